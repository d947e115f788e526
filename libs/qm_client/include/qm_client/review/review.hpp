// The HUD review tool: the HUD drawn from sample data without a world, in a
// window the reviewer steps through with keys, as PNG pictures of fixed
// variations, or swept over every screen, theme, scale and state for layout
// faults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qm_client/error.hpp"
#include "qm_client/review/sample.hpp"
#include "qm_render/front/frame.hpp"
#include "qm_render/front/gpu.hpp"
#include "qm_render/window.hpp"

namespace qm_client::review {

// The window whose title bar names the current choice.
class TitledWindow {
public:
    virtual ~TitledWindow() = default;
    virtual void set_title(std::string_view title) = 0;
};

inline constexpr std::uint8_t kCaseCount = 8;
inline constexpr std::uint8_t kWeatherCount = 5;

// The review state the title reads.
struct Review {
    TitledWindow* window = nullptr;  // none before the window exists
    std::uint8_t case_index = 0;     // 0..7
    bool day = false;
    float text_scale = 1;
    std::uint8_t input = 0;  // 0 keyboard, 1 gamepad, 2 remote, 3 touch
    bool chat_open = false;
    std::uint8_t weather = 0;  // 0..4: clear, cloudy, rain, snow, wind

    // The title of the current choice. The review tool never stores a case
    // or weather index out of range: one is a programming error and stops
    // the program.
    std::string title() const;
    // Sets the title on the window; nothing before the window exists.
    void update_title() const;

    // What a key press did to the choice.
    enum class Step : std::uint8_t { kNothing, kChanged, kExit };
    // One key press (repeats do nothing): arrows step the case, Escape ends
    // the review, + = - the text scale, c the chat, i the input, t the
    // theme, w the weather.
    Step key(const qm_render::window::Event& event);
    // Moves to case `index` with its theme, input kind and chat flag.
    void choose_case(std::uint8_t index);

    // The sample HUD of the current choice, with the weather as its sky.
    Sample current() const;
};

// The review HUD frame: a backdrop of the theme's colour over the whole
// window, then the HUD of `s` laid out on its input. With `glance` the
// minimap's glance line (season, day, weather, moonlight) is drawn too.
// The layout input of `s` with what its HUD state shows: the chat's open
// flags and layout, and whether a prompt (or the downed panel) is up.
hud::layout::LayoutInput shown_input(const Sample& s);
qm_render::front::FrontFrame hud_frame(const Sample& s, bool day, bool glance = false);
// The minimap glance line of `s` alone, on a clear frame of its window.
qm_render::front::FrontFrame glance_frame(const Sample& s, bool day);

// Writes `picture` as an 8-bit RGBA PNG at `path`.
Status write_png(const std::filesystem::path& path, const qm_render::front::gpu::RgbaCapture& picture);

// Draws `frame` headless at the frame's size, writes it to `path` and
// prints "hud_capture=PATH size=WxH adapter=NAME" (without the adapter part
// when `adapter` is false).
Status capture(qm_render::front::gpu::FrontRenderer& renderer, const qm_render::front::FrontFrame& frame,
               const std::filesystem::path& path, std::ostream& out, bool adapter = true, bool print = true);

// The picture sets, each into `dir` (made with its parents when missing),
// over every preset or only those of `only`.
Status pose_pictures(const std::filesystem::path& dir, std::ostream& out, std::span<const std::size_t> only = {});
Status alert_pictures(const std::filesystem::path& dir, std::ostream& out, std::span<const std::size_t> only = {});
Status level_pictures(const std::filesystem::path& dir, std::ostream& out, std::span<const std::size_t> only = {});
Status npc_pictures(const std::filesystem::path& dir, std::ostream& out);
Status shrine_pictures(const std::filesystem::path& dir, std::ostream& out);
// The townsfolk panel on one of its review pages ("overview", "quests",
// "shop", "talk", "shop-buyback", "shop-selling", "overview-far",
// "overview-text2", "shop-text2") with the sample resident, and the shrine
// panel on one of its pages ("folio", "folio-text2", "other-faith",
// "too-far"), each over the review backdrop.
qm_render::front::FrontFrame npc_review_frame(hud::layout::LayoutInput in, bool day, std::string_view page, bool in_range,
                                              float text_scale);
qm_render::front::FrontFrame shrine_review_frame(hud::layout::LayoutInput in, bool day, std::string_view page,
                                                 float text_scale);
// Every capture set into `dir`.
Status captures(const std::filesystem::path& dir, std::ostream& out);
// The glyph sheet of key caps at `text_scale`.
qm_render::front::FrontFrame glyph_sheet(bool day, float text_scale);

// One "hud_pose=" line per screen preset.
void poses(std::ostream& out);

// The layout sweep's totals.
struct SweepTotals {
    std::uint64_t rows = 0;
    std::uint64_t with_faults = 0;
    std::uint32_t excepted_with_faults = 0;
};
// Sweeps every preset, look, text scale, HUD scale and state, printing a
// row per combination, the faults under each with `faults`, and a summary.
SweepTotals sweep(bool faults, std::ostream& out);

// The faults of one laid-out HUD, as the sweep counts them.
struct RowFaults {
    std::uint32_t overlap = 0;
    std::uint32_t outside = 0;
    std::uint32_t small = 0;
    std::uint32_t cut = 0;
    std::uint32_t missing = 0;
    std::vector<std::string> details;
    std::uint32_t total() const { return overlap + outside + small + cut + missing; }
};
// Checks `layout` (laid out from `measured`) and the text runs of `frame`.
RowFaults check_layout(const hud::layout::LayoutInput& measured, const hud::layout::Layout& layout,
                       const qm_render::front::FrontFrame& frame);
// Whether a row is accepted with its faults.
bool excepted(std::string_view preset, std::string_view state, float hud_scale, float text_scale);
// A number as the sweep writes rectangles' numbers: shortest form that
// reads back, at least one digit after the point.
std::string sweep_number(float value);

// The interactive review: its window until Escape, a close request or a
// draw error (returned).
Status run_window();

}  // namespace qm_client::review
