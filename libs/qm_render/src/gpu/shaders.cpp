/*
 * Assembles the WGSL text of the world renderer's modules and compiles it on the device.
 * create_shader_modules walks kWorldModules, gets each text from module_source and stores the
 * compiled module in the matching member. Templates pass through fill_template, which asks
 * stored_insert for the text behind each marker.
 */
#include "gpu/shaders.hpp"

#include <cstdio>
#include <cstdlib>

namespace qm_render::gpu {
namespace stored {
// A const at namespace scope has internal linkage by default; extern makes these names refer to
// the definitions in another source file.
extern const std::string_view kPrelude;
extern const std::string_view kSpherical;
extern const std::string_view kLoomClouds;
extern const std::string_view kTerrain;
extern const std::string_view kFoliage;
extern const std::string_view kWorld;
extern const std::string_view kCharacter;
extern const std::string_view kPost;
extern const std::string_view kPlanetZoom;
}  // namespace stored

namespace {

// The trailing space belongs to the marker: a line with nothing after "//!insert" does not match
// and stays in the text as a plain WGSL comment.
constexpr std::string_view kMarker = "//!insert ";

std::string_view stored_insert(std::string_view name) {
    if (name == "spherical") return stored::kSpherical;
    if (name == "loom_clouds") return stored::kLoomClouds;
    if (name == "planet_zoom") return stored::kPlanetZoom;
    // A string_view need not end in a zero byte, hence the explicit length. Aborting means the
    // caller never gets a missing text back.
    std::fprintf(stderr, "quillmarn: unknown shader insertion \"%.*s\"\n", static_cast<int>(name.size()), name.data());
    std::abort();
}

}  // namespace

const char* module_label(WorldModule module) {
    switch (module) {
        case WorldModule::terrain: return "terrain";
        case WorldModule::foliage: return "foliage";
        case WorldModule::world: return "world";
        case WorldModule::post: return "post";
        case WorldModule::character: return "character";
    }
    return "world";
}

// Goes through the text line by line. The marker must start the line, and the rest of that line is
// the name, so a trailing blank would make it a different name. Inserted text is not searched for
// further markers. With an insert that returns "Q", "a\n//!insert x\nb" becomes "a\nQ\nb".
std::string fill_template(std::string_view text, std::string_view (*insert)(std::string_view name)) {
    std::string out;
    out.reserve(text.size() * 2);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        if (line.starts_with(kMarker)) {
            out += insert(line.substr(kMarker.size()));
        } else {
            out += line;
        }
        // A last line without a line break gets none added; `at` then lands past the end and the
        // loop stops.
        if (end < text.size()) out += '\n';
        at = end + 1;
    }
    return out;
}

std::string filled_prelude() { return fill_template(stored::kPrelude, stored_insert); }

std::string module_source(WorldModule module) {
    switch (module) {
        case WorldModule::terrain: return filled_prelude() + std::string(stored::kTerrain);
        case WorldModule::foliage: return filled_prelude() + std::string(stored::kFoliage);
        case WorldModule::world: return filled_prelude() + std::string(stored::kWorld);
        case WorldModule::character: return filled_prelude() + std::string(stored::kCharacter);
        case WorldModule::post: return fill_template(stored::kPost, stored_insert);
    }
    return {};
}

// Stops at the first module that fails to compile. A new WorldModule needs a case here, in
// module_source and in module_label, and an entry in kWorldModules.
Result<ShaderModules> create_shader_modules(Device& device) {
    ShaderModules modules;
    for (WorldModule module : kWorldModules) {
        auto made = device.create_shader(module_label(module), module_source(module));
        if (!made) return std::unexpected(made.error());
        switch (module) {
            case WorldModule::terrain: modules.terrain = std::move(*made); break;
            case WorldModule::foliage: modules.foliage = std::move(*made); break;
            case WorldModule::world: modules.world = std::move(*made); break;
            case WorldModule::post: modules.post = std::move(*made); break;
            case WorldModule::character: modules.character = std::move(*made); break;
        }
    }
    return modules;
}

}  // namespace qm_render::gpu
