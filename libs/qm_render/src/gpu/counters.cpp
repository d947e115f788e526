/*
 * Formats a set of render counters as one line of text and judges it against the limits of a tier.
 * Counters::line picks the TV or desktop budget, compares triangles, draws, shadow draws and
 * texture memory with it, and then builds the text in pieces through append. Times, plants, chunks
 * and characters are printed but do not affect the verdict at the end.
 */
#include "qm_render/gpu/counters.hpp"

#include <cstdarg>
#include <cstdio>

namespace qm_render::gpu {
namespace {

struct Budget {
    const char* name;
    std::uint64_t triangles;
    std::uint64_t texture_mb;
    std::uint32_t draws;
    std::uint32_t shadow_draws;
};

constexpr Budget kTvBudget{"Apple TV", 1'000'000, 192, 800, 250};
constexpr Budget kDesktopBudget{"desktop", 2'100'000, 384, 1'500, 500};
constexpr double kBytesPerMb = 1'048'576.0;

// The attribute lets the compiler check each call's arguments against its format, as it does for
// printf.
[[gnu::format(printf, 2, 3)]] void append(std::string& out, const char* format, ...) {
    char buffer[160];
    std::va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0) return;
    // vsnprintf returns the length without the terminator, so 159 characters still fit the
    // 160-byte buffer while 160 go on to the wide string.
    if (static_cast<std::size_t>(length) < sizeof buffer) {
        out.append(buffer, static_cast<std::size_t>(length));
        return;
    }
    // Only a huge float can outgrow the buffer; write it at its full length.
    std::string wide(static_cast<std::size_t>(length) + 1, '\0');
    // The first vsnprintf used up the argument list, so it must be started again before a second
    // pass.
    va_start(args, format);
    std::vsnprintf(wide.data(), wide.size(), format, args);
    va_end(args);
    out.append(wide.data(), static_cast<std::size_t>(length));
}

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / kBytesPerMb; }

std::string gpu_text(const Counters& c) {
    if (c.gpu_measured == 0) return "not measured";
    std::string passes;
    for (const float ms : c.pass_ms) {
        // Written as a negation so that NaN is skipped along with zero and negative times.
        if (!(ms > 0)) continue;  // a pass without a time
        if (!passes.empty()) passes += ", ";
        append(passes, "%.2f", static_cast<double>(ms));
    }
    std::string text;
    append(text, "%.2f ms (passes %s)", static_cast<double>(c.gpu_total_ms), passes.c_str());
    return text;
}

}  // namespace

std::string Counters::line(bool desktop) const {
    const Budget& b = desktop ? kDesktopBudget : kTvBudget;
    const std::uint64_t texture_limit = b.texture_mb * 1'048'576;
    // The limits are inclusive, and main and shadow triangles share one: 700,000 + 300,000 still
    // fits the TV budget of 1,000,000.
    const bool within = main_triangles + shadow_triangles <= b.triangles && main_draws <= b.draws &&
                        shadow_draws <= b.shadow_draws && texture_memory <= texture_limit;
    const auto u = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    std::string out;
    append(out, "%s tier: triangles %llu + %llu shadow / %llu (main: terrain %llu, far forest %llu, plants %llu); ",
           b.name, u(main_triangles), u(shadow_triangles), u(b.triangles), u(terrain_triangles),
           u(far_forest_triangles), u(plant_triangles));
    append(out, "draws %u / %u (far forest %u), shadow %u / %u; ", main_draws, b.draws, far_forest_draws, shadow_draws,
           b.shadow_draws);
    append(out, "textures %.1f / %llu MB; ", megabytes(texture_memory), u(b.texture_mb));
    append(out, "plants %u, tufts %u, leaves %u resting + %u moving, ", plants, tufts, leaves_resting, leaves_moving);
    append(out, "far chunks %u (%.1f MB, slowest build %.2f ms), ", far_chunks, megabytes(far_chunk_memory),
           static_cast<double>(slowest_far_chunk_ms));
    append(out, "forest chunks in view %u (%u bare); ", forest_chunks_in_view, bare_forest_chunks);
    append(out, "characters %u (%.1f MB of meshes); ", characters, megabytes(character_mesh_memory));
    append(out, "CPU %.2f ms; GPU ", static_cast<double>(cpu_ms));
    out += gpu_text(*this);
    out += within ? "; within budget" : "; OVER BUDGET";
    return out;
}

}  // namespace qm_render::gpu
