// The review's pictures: the HUD frame over a plain backdrop, drawn by a
// headless renderer, read back and written as PNG files, one line printed
// per picture so that scripts can collect them.
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>

#include "qm_client/hud/parts.hpp"
#include "qm_client/minimap.hpp"
#include "qm_client/review/review.hpp"
#include "qm_render/gpu/image.hpp"

namespace qm_client::review {
namespace {

namespace front = qm_render::front;
using front::FrontFrame;
using front::gpu::FrontRenderer;

// The backdrop mode itself is drawn at opacity 0, so these opaque colours give a picture its
// ground. They go into a frame as a window-sized panel ahead of the other parts.
constexpr front::Color kDayBackdrop{0.57f, 0.68f, 0.74f, 1.0f};
constexpr front::Color kNightBackdrop{0.07f, 0.11f, 0.15f, 1.0f};
// The loops below pass t == 0 as the day flag, so day must stay at index 0, or file names and
// themes would disagree.
constexpr const char* kThemes[2] = {"day", "night"};

// A frame of the window's size that draws only what is put in it: no
// moving sky, no animation.
FrontFrame plain_frame(float width, float height, bool day) {
    FrontFrame f;
    f.width = width;
    f.height = height;
    f.day = day;
    f.still = true;
    f.backdrop_still = true;
    f.sky_time = 1.7e9;
    f.backdrop_mode = front::kBackdropPlain;
    f.backdrop_opacity = 0;
    return f;
}

// The HUD state has to be final by now: measure() takes sizes from it, and a layout made before a
// scene change would still hold the earlier ones.
hud::layout::Layout lay_out(const hud::layout::LayoutInput& in, const hud::parts::HudState& hud) {
    return hud::layout::Layout::make(hud::parts::measure(in, hud));
}

// A scene that sets weather or moon_steps reaches the glance readout through here.
minimap::Glance glance_of(const Sample& s) {
    return minimap::Glance{s.season, s.season_day, s.weather, s.moon_steps, 0};
}

void draw_glance(FrontFrame& f, const hud::layout::Layout& l, const Sample& s, bool day) {
    minimap::MiniInput mini;
    mini.day = day;
    (void)minimap::glance_frame(f, l, glance_of(s), mini);
}

std::string two_digits(std::size_t i) {
    char text[8];
    std::snprintf(text, sizeof text, "%02zu", i);
    return text;
}

// Two fixed decimals: 2 gives 2.00. Scales that agree to two decimals would share a file name.
std::string scale_text(float scale) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(scale));
    return text;
}

Status make_folder(const std::filesystem::path& dir) {
    // The error_code overload reports trouble through error instead of throwing, and a folder that
    // already exists counts as success.
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return fail("cannot create " + dir.string() + ": " + error.message());
    return {};
}

Result<FrontRenderer> headless(std::uint32_t width, std::uint32_t height) {
    auto made = FrontRenderer::headless(width, height);
    if (!made) return fail(made.error());
    return std::move(*made);
}

// Cuts the fraction off, so 667.9 gives 667. Values below 1, values from 16384 up and NaN give 1.
// The test comes before the cast because converting a float that does not fit the integer type is
// undefined.
std::uint32_t pixels_of(float v) { return v >= 1 && v < 16384 ? static_cast<std::uint32_t>(v) : 1; }

// One picture set: every preset in order with its own renderer, both
// themes, and the set's own variants inside.
template <class Body>
Status each_preset(const std::filesystem::path& dir, std::span<const std::size_t> only, Body&& body) {
    if (auto made = make_folder(dir); !made) return made;
    for (std::size_t i = 0; i < kPresetCount; ++i) {
        // An empty list means every preset. Otherwise the listed ones are drawn in preset order,
        // whatever the order of the list, and an index past the last preset is passed over without
        // an error.
        if (!only.empty() && std::find(only.begin(), only.end(), i) == only.end()) continue;
        const hud::layout::LayoutInput in = preset_input(i);
        // preset_input() has already doubled a phone's window, so a phone of 402 by 874 points
        // gets a renderer of 804 by 1748.
        auto renderer = headless(pixels_of(in.window.w), pixels_of(in.window.h));
        if (!renderer) return std::unexpected(std::move(renderer.error()));
        const std::string stem = two_digits(i) + "-" + std::string(presets()[i].name);
        for (int t = 0; t < 2; ++t) {
            // The first failure ends the whole set; pictures written before it stay on disk.
            if (auto done = body(*renderer, in, stem, t == 0, kThemes[t]); !done) return done;
        }
    }
    return {};
}

// The pointer leads into the table behind scene_groups(), which lives as long as the program. No
// match gives null.
const SceneGroup* group_named(std::string_view name) {
    for (const SceneGroup& g : scene_groups()) {
        if (g.group == name) return &g;
    }
    return nullptr;
}

Status scene_set(const std::filesystem::path& dir, std::ostream& out, std::string_view group,
                 std::span<const std::size_t> only) {
    // The body reads g without a test, so group has to be a name that scene_groups() lists, as
    // alert and level are.
    const SceneGroup* g = group_named(group);
    return each_preset(dir, only, [&](FrontRenderer& r, const hud::layout::LayoutInput& in, const std::string& stem, bool day,
                                const char* theme) -> Status {
        for (std::string_view variant : g->variants) {
            // scene() changes the sample in place, so a reused sample would carry one variant's
            // changes into the next.
            Sample s = sample(in);
            scene(s, group, variant);
            const auto path = dir / (stem + "-" + std::string(variant) + "-" + theme + ".png");
            if (auto done = capture(r, hud_frame(s, day), path, out); !done) return done;
        }
        return {};
    });
}

// The five roll readout states the touch pictures show.
struct RollState {
    const char* name;
    std::uint8_t state;
    float left;
    float total;
};
constexpr RollState kRollStates[] = {
    {"rest", hud::parts::kRollReady, 0, 0},        {"cooling-start", hud::parts::kRollCooling, 2.0f, 2.0f},
    {"cooling", hud::parts::kRollCooling, 1.4f, 2.0f}, {"cooling-end", hud::parts::kRollCooling, 0.1f, 2.0f},
    {"off", 2, 0, 0},
};

// No match gives kReviewCases, and review_case() answers that index with the plain desktop. A
// misspelt name therefore yields desktop pictures, not an error.
std::size_t case_named(std::string_view name) {
    for (std::size_t i = 0; i < kReviewCases; ++i) {
        if (review_case(i).name == name) return i;
    }
    return kReviewCases;
}

}  // namespace

// The layout input with what the HUD state shows: the chat's open flags,
// its layout and whether a prompt is up.
hud::layout::LayoutInput shown_input(const Sample& s) {
    // The flags are read from the HUD state again because scene() may have changed it since
    // sample() used the input. The quiet chat scene clears reading, for example, so chat_pinned
    // becomes 0 here even where the case set it to 1.
    hud::layout::LayoutInput in = s.input;
    in.chat_open = s.hud.chat.typing ? 1 : 0;
    in.chat_pinned = s.hud.chat.reading ? 1 : 0;
    in.chat_tall = s.hud.chat.expanded ? 1 : 0;
    in.prompt_shown = s.hud.prompt ? 1 : 0;
    in.downed = s.hud.prompt && s.hud.prompt->downed ? 1 : 0;
    return in;
}

// The HUD and the optional glance readout are placed with one layout, made from the finished HUD
// state.
FrontFrame hud_frame(const Sample& s, bool day, bool glance) {
    const hud::layout::Layout l = lay_out(shown_input(s), s.hud);
    FrontFrame f = plain_frame(s.input.window.w, s.input.window.h, day);
    // Taken from the layout, not the input, so text is drawn at the scale the parts were placed
    // with.
    f.text_scale = l.text_scale;
    f.panels.push_back(hud::parts::box({0, 0, f.width, f.height}, 0, day ? kDayBackdrop : kNightBackdrop,
                                  front::Color{}, 0));
    hud::parts::draw(f, l, s.hud);
    if (glance) draw_glance(f, l, s, day);
    return f;
}

// Lays out the whole HUD but draws only the glance readout, which therefore lands where
// hud_frame() would put it for the same sample.
FrontFrame glance_frame(const Sample& s, bool day) {
    const hud::layout::Layout l = lay_out(shown_input(s), s.hud);
    FrontFrame f = plain_frame(s.input.window.w, s.input.window.h, day);
    f.panels.push_back(hud::parts::box({0, 0, f.width, f.height}, 0, day ? kDayBackdrop : kNightBackdrop,
                                  front::Color{}, 0));
    draw_glance(f, l, s, day);
    return f;
}

Status write_png(const std::filesystem::path& path, const front::gpu::RgbaCapture& picture) {
    auto written = qm_render::gpu::write_png(path, {picture.width, picture.height, picture.pixels});
    if (!written) return fail(written.error());
    return {};
}

Status capture(FrontRenderer& renderer, const FrontFrame& frame, const std::filesystem::path& path, std::ostream& out,
               bool adapter, bool print) {
    const std::uint32_t w = pixels_of(frame.width);
    const std::uint32_t h = pixels_of(frame.height);
    // One renderer may serve frames of different sizes: captures() goes from a 1920 by 1080
    // desktop to a 402 by 874 phone with the same one.
    if (renderer.width() != w || renderer.height() != h) {
        if (auto resized = renderer.resize(w, h); !resized) return fail(resized.error());
    }
    auto shot = renderer.capture_layers_rgba({frame});
    if (!shot) return fail(shot.error());
    if (auto written = write_png(path, *shot); !written) return written;
    // The file has been written before its line is printed, so a script can open the picture as
    // soon as it reads the line. With print false the file is still written.
    if (!print) return {};
    out << "hud_capture=" << path.string() << " size=" << shot->width << "x" << shot->height;
    if (adapter) out << " adapter=" << renderer.adapter_text();
    out << '\n';
    // Without the flush, a script at the other end of a pipe could get the lines late and in one
    // block.
    out.flush();
    return {};
}

Status pose_pictures(const std::filesystem::path& dir, std::ostream& out, std::span<const std::size_t> only) {
    // Shared by reference across presets and themes, so only the first HUD picture of the run
    // prints a line, with the adapter text. The other files are written silently.
    bool first = true;
    return each_preset(dir, only, [&](FrontRenderer& r, const hud::layout::LayoutInput& in, const std::string& stem, bool day,
                                const char* theme) -> Status {
        const Sample s = sample(in);
        if (auto done = capture(r, hud_frame(s, day), dir / (stem + "-" + theme + ".png"), out, true, first); !done) {
            return done;
        }
        first = false;
        return capture(r, glance_frame(s, day), dir / (stem + "-glance-" + theme + ".png"), out, true, false);
    });
}

Status alert_pictures(const std::filesystem::path& dir, std::ostream& out, std::span<const std::size_t> only) {
    // Four variants in two themes make eight pictures for each chosen preset; the level set below
    // has six variants and so makes twelve.
    return scene_set(dir, out, "alert", only);
}

Status level_pictures(const std::filesystem::path& dir, std::ostream& out, std::span<const std::size_t> only) {
    return scene_set(dir, out, "level", only);
}

FrontFrame glyph_sheet(bool day, float text_scale) {
    // The height grows with the text but stays at 80 or more: scales 0.75 and 1 give 80, scale 2
    // gives 160. The width is 900 at every scale, so added caps must still fit the row at the
    // largest one.
    const float height = std::max(text_scale, 1.0f) * 80;
    hud::layout::LayoutInput in;
    in.window = {900, height};
    in.text_scale = text_scale;
    const hud::layout::Layout l = hud::layout::Layout::make(in);
    FrontFrame f = plain_frame(900, height, day);
    f.panels.push_back(hud::parts::box({0, 0, f.width, f.height}, 0, day ? kDayBackdrop : kNightBackdrop,
                                  front::Color{}, 0));
    struct Cap {
        const char* label;
        hud::parts::HintShape shape;
    };
    constexpr Cap kSingles[] = {{"", 12},  {"", 13},    {"", 14},     {"", 15},     {"", 11},     {"LT", 6},
                                {"RT", 6}, {"LB", 2},   {"L", 7},     {"R", 7},     {"LS", 8},    {"RS", 8},
                                {"Menu", 9}, {"View", 10}, {"Back", 5}, {"A", 1},     {"G", 0}};
    const float cap = 20 * text_scale;
    float x = 16;
    for (const Cap& c : kSingles) {
        const hud::parts::KeyCap one{c.label, c.shape};
        // draw_hints() returns the width it used, so x moves past the cap just drawn plus a gap of
        // 12.
        x += hud::parts::draw_hints(f, l, {x, 12}, std::span(&one, 1), cap) + 12;
    }
    const std::vector<hud::parts::KeyCap> chords[3] = {
        {{"Shift", 0}, {"", 12}}, {{"LB", 2}, {"A", 1}}, {{"Ctrl", 0}, {"Shift", 0}, {"Alt", 0}, {"Q", 0}}};
    x = 16;
    // The second row has to clear the first at every scale. At scale 2 it starts at 76, while the
    // first starts at 12 with caps of 40; at 0.75 it starts at 36, against 12 with caps of 15.
    for (const auto& chord : chords) x += hud::parts::draw_hints(f, l, {x, 32 * text_scale + 12}, chord, cap) + 24;
    return f;
}

Status captures(const std::filesystem::path& dir, std::ostream& out) {
    if (auto made = make_folder(dir); !made) return made;
    // Only a starting size, since capture() resizes the renderer when a frame differs from it.
    auto renderer = headless(1920, 1080);
    if (!renderer) return std::unexpected(std::move(renderer.error()));
    FrontRenderer& r = *renderer;
    const auto shot = [&](const Sample& s, bool day, const std::string& name, bool glance = false) {
        return capture(r, hud_frame(s, day, glance), dir / name, out);
    };

    // The eight cases as the reviewer first sees them.
    for (std::size_t i = 0; i < kReviewCases; ++i) {
        const ReviewCase c = review_case(i);
        if (auto done = shot(sample(c.input), c.day, std::string(c.name) + ".png"); !done) return done;
    }
    // Every scene on the desktop, in the day theme and then the night theme.
    const hud::layout::LayoutInput desktop = review_case(kReviewCases).input;
    for (int t = 0; t < 2; ++t) {
        for (const SceneGroup& g : scene_groups()) {
            for (std::string_view v : g.variants) {
                // desktop comes from an index one past the last case, which review_case() answers
                // with a bare 1920 by 1080 screen.
                Sample s = sample(desktop);
                scene(s, g.group, v);
                const std::string name = std::string(g.group) + "-" + std::string(v) + "-" + kThemes[t] + ".png";
                // Only the sky scenes change the weather or the moon, so the glance readout is
                // added for that group alone.
                if (auto done = shot(s, t == 0, name, g.group == "sky"); !done) return done;
            }
        }
    }
    // Low breath and downed on every case.
    for (std::size_t i = 0; i < kReviewCases; ++i) {
        const ReviewCase c = review_case(i);
        for (const char* variant : {"low", "downed"}) {
            Sample s = sample(c.input);
            scene(s, "breath", variant);
            if (auto done = shot(s, c.day, "breath-" + std::string(c.name) + "-" + variant + ".png"); !done) return done;
        }
    }
    // The roll readout's states on the touch phones.
    for (const char* name : {"iphone-portrait", "iphone-landscape"}) {
        const ReviewCase c = review_case(case_named(name));
        for (int t = 0; t < 2; ++t) {
            for (const RollState& roll : kRollStates) {
                for (float scale : {1.0f, 1.25f, 2.0f}) {
                    // The scale goes into a copy because c serves the other scales too, and it is
                    // set before sample() takes the input over.
                    hud::layout::LayoutInput in = c.input;
                    in.text_scale = scale;
                    Sample s = sample(in);
                    s.hud.roll_state = roll.state;
                    s.hud.roll_left = roll.left;
                    s.hud.roll_total = roll.total;
                    if (roll.state > hud::parts::kRollCooling) s.hud.roll_text = hud::parts::reason(hud::parts::RollBlock::Mounted);
                    // Two phones, two themes, five states and three scales make 60 files, so the
                    // name has to carry all four parts to keep them apart.
                    const std::string file = "roll-" + std::string(name) + "-" + kThemes[t] + "-" + roll.name + "-" +
                                             scale_text(scale) + ".png";
                    if (auto done = shot(s, t == 0, file); !done) return done;
                }
            }
        }
    }
    // Key-cap glyph sheets.
    for (int t = 0; t < 2; ++t) {
        for (float scale : {0.75f, 1.0f, 2.0f}) {
            const std::string file = "glyphs-" + std::string(kThemes[t]) + "-" + scale_text(scale) + ".png";
            if (auto done = capture(r, glyph_sheet(t == 0, scale), dir / file, out, false); !done) return done;
        }
    }
    // The sky readout's weathers.
    for (const char* name : {"mac-keyboard", "tv-remote", "iphone-portrait", "iphone-landscape"}) {
        const ReviewCase c = review_case(case_named(name));
        for (int t = 0; t < 2; ++t) {
            for (std::string_view weather : weather_names()) {
                for (float scale : {0.75f, 1.0f, 2.0f}) {
                    hud::layout::LayoutInput in = c.input;
                    in.text_scale = scale;
                    Sample s = sample(in);
                    // Sets the weather alone; season and moon stay as sample() made them.
                    scene(s, "sky", weather);
                    const std::string file = "sky-" + std::string(name) + "-" + kThemes[t] + "-" + std::string(weather) +
                                             "-" + scale_text(scale) + ".png";
                    if (auto done = shot(s, t == 0, file, true); !done) return done;
                }
            }
        }
    }
    return {};
}

// Prints where a preset's cutout ends up after its turns, without drawing. Sizes are in the
// preset's own units, so a phone reads 402x874 here while its picture is twice that each way.
void poses(std::ostream& out) {
    static constexpr const char* kCutouts[3] = {"None", "Island", "HingeCamera"};
    for (std::size_t i = 0; i < kPresetCount; ++i) {
        const Preset& preset = presets()[i];
        const Pose p = pose(preset);
        char numbers[256];
        // The middle is the corner plus half the size: a cutout at x 138 that is 126 wide has its
        // middle at 201.
        std::snprintf(numbers, sizeof numbers, "%.1f,%.1f,%.1f,%.1f middle=%.1f,%.1f", static_cast<double>(p.cutout.x),
                      static_cast<double>(p.cutout.y), static_cast<double>(p.cutout.w), static_cast<double>(p.cutout.h),
                      static_cast<double>(p.cutout.x + p.cutout.w / 2), static_cast<double>(p.cutout.y + p.cutout.h / 2));
        // A cutout_kind past the three names reads as None. The cast makes turns print as a
        // number, since a byte-sized integer would go to the stream as a character.
        out << "hud_pose=" << preset.name << " size=" << p.width << "x" << p.height
            << " cutout=" << kCutouts[preset.cutout_kind < 3 ? preset.cutout_kind : 0] << " box=" << numbers
            << " turns=" << static_cast<unsigned>(preset.turns) << " compass=" << compass_placement(i) << '\n';
    }
    out.flush();
}

}  // namespace qm_client::review
