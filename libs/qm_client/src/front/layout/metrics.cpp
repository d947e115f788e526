/*
 * Turns the window size, settings and screen state held in State into the measurements, colours
 * and base frame that the front screens are laid out with. metrics() comes first: it takes its
 * margins from safe_insets() on framed screens and from fixed proportions elsewhere, and its
 * result feeds base_frame(), the version line and the notice heading. The push functions append
 * records to a frame the caller owns. A card is built between marks() and fit_card_vertically(),
 * which uses the recorded counts to move only what was added since. The remaining helpers work out
 * key columns, labels and scroll offsets.
 */
#include "qm_client/front/layout/metrics.hpp"

#include "front/state.hpp"

#include <algorithm>
#include <cmath>

#include "qm_client/build.hpp"
#include "qm_client/front/status.hpp"
#include "qm_client/hud/layout.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::front::layout {
namespace {

using qm_render::front::FontWeight;
using qm_render::front::Panel;
using qm_render::front::TextRun;

// Maps byte channels to the 0 to 1 range by plain division, with no gamma step. Alpha defaults to
// opaque; 217, for example, becomes about 0.85.
constexpr Color rgb(int r, int g, int b, int a = 255) {
    return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f,
            static_cast<float>(a) / 255.0f};
}

// palette() copies either this table or kNight whole, and callers pick colours by index, so an
// entry must keep the same slot in both tables.
constexpr std::array<Color, 16> kDay{rgb(243, 239, 229), rgb(250, 247, 239), rgb(234, 229, 216),
                                     rgb(243, 239, 229, 217), rgb(10, 26, 42, 102), rgb(10, 26, 42),
                                     rgb(63, 83, 97), rgb(77, 94, 104), rgb(211, 204, 188),
                                     rgb(94, 112, 121), rgb(0, 123, 167), rgb(255, 255, 255),
                                     rgb(32, 93, 79), rgb(109, 77, 8), rgb(137, 58, 52),
                                     rgb(67, 87, 100)};
constexpr std::array<Color, 16> kNight{rgb(40, 37, 34), rgb(52, 48, 44), rgb(33, 31, 29),
                                       rgb(30, 28, 26, 224), rgb(245, 237, 227, 89), rgb(245, 237, 227),
                                       rgb(208, 193, 181), rgb(184, 171, 160), rgb(81, 75, 68),
                                       rgb(163, 146, 133), rgb(242, 180, 127), rgb(49, 32, 22),
                                       rgb(168, 195, 153), rgb(233, 209, 116), rgb(243, 156, 155),
                                       rgb(189, 176, 166)};

}  // namespace

// Compares the underlying value of the screen, so the order of the Screen enumerators decides
// which screens count as framed. A saved screen turns framing off unless an update check was
// requested.
bool is_framed(const State& app) {
    return (!app.saved_screen || app.update_check_requested) &&
           static_cast<std::uint8_t>(app.screen) < 3;
}

// Text and HUD scale are fixed at 1, so the user's text size never moves the frame. The unit is 1
// at a window height of 1080.
hud::layout::SafeFrame hud_safe_frame(const State& app) {
    hud::layout::LayoutInput input;
    input.window = {app.window[0], app.window[1]};
    input.unit = app.window[1] / 1080.0f;
    input.screen = app.television ? hud::layout::kTelevision : hud::layout::kDesktop;
    input.text_scale = 1;
    input.hud_scale = 1;
    return input.frame();
}

// Gives a default-constructed frame on unframed screens, whereas hud_safe_frame() computes one for
// every screen.
hud::layout::SafeFrame safe_layout(const State& app) {
    if (!is_framed(app)) return {};
    return hud_safe_frame(app);
}

// Uses hud_safe_frame() directly, so the preview area is the same whether or not the current
// screen is framed.
Box hud_preview(const State& app) {
    const hud::layout::SafeFrame f = hud_safe_frame(app);
    return Box{f.left, f.top, app.window[0] - f.left - f.right, app.window[1] - f.top - f.bottom};
}

// The order is top, left, bottom, right; metrics() reads the entries by index and depends on it.
std::array<float, 4> safe_insets(const State& app) {
    const hud::layout::SafeFrame f = safe_layout(app);
    return {f.top, f.left, f.bottom, f.right};
}

// Sizes scale from the window height; the width only enters through content_width. The compact
// flag is stored for later callers and changes no measurement here.
Metrics metrics(const State& app, bool compact) {
    const float W = app.window[0];
    const float H = app.window[1];
    const float ts = app.settings.text_scale;
    const bool tv = app.television;
    Metrics m;
    m.framed = is_framed(app);
    const bool T = m.framed;
    // Framed screens scale freely from a height of 1080, while the others scale from 900 within
    // limits: a height of 1080 gives 1.2, and anything from 1350 up gives 1.5.
    m.unit = T ? H / 1080 * (tv ? 1.75f : 1.0f) : std::clamp(H / 900, 0.8f, 1.5f);
    const float s = m.unit;
    // Television enlargement is applied once: framed screens already have it in the unit, so only
    // unframed ones get it through the text scale.
    m.text_scale = !T && tv ? ts * 1.28f : ts;
    m.body = (T ? 17.0f : 16.5f) * s * m.text_scale;
    m.small = T ? 13 * s * ts : 0.72f * m.body;
    m.line = 1.35f * m.body;
    // The second bound keeps a button taller than its label when text is enlarged. Unframed at
    // height 900 with text scale 2, body is 33, so the height is 56.55 rather than 44.
    m.button_height = std::max((T ? 36.0f : 44.0f) * s, 1.35f * m.body + 12);
    m.gap = (T ? 8.0f : 10.0f) * s;
    if (T) {
        const auto in = safe_insets(app);
        // The larger of each opposite pair is used on both sides, so the content stays centred
        // even when the safe frame is uneven.
        m.inset_v = std::max(in[0], in[2]);
        m.inset_h = std::max(in[1], in[3]);
        m.margin_x = m.inset_h;
        m.margin_y = m.inset_v;
        m.version_height = s * (20 * ts + 4);
    } else {
        m.margin_x = tv ? 86 * H / 1080 : 32 * s;
        m.margin_y = tv ? 54 * H / 1080 : 28 * s;
        m.version_height = 1.4f * m.small + 4 * s;
    }
    // Room for the version line and one gap is taken off the bottom, so content laid out down to
    // content_bottom stays clear of it.
    m.content_bottom = H - m.margin_y - m.version_height - m.gap;
    m.content_width = W - 2 * m.margin_x;
    m.content_height = m.content_bottom - m.margin_y;
    m.compact = compact;
    m.content_top = m.margin_y;
    return m;
}

// Only the system theme consults the platform's dark appearance; an explicit night theme ignores
// it, and any other value gives day.
Palette palette(const State& app) {
    const auto theme = app.settings.theme;
    const bool night = theme == settings::Theme::kNight || (theme == settings::Theme::kSystem && app.dark_appearance);
    Palette p;
    p.day = !night;
    p.colors = night ? kNight : kDay;
    p.backdrop_primary = night ? rgb(245, 240, 234) : rgb(10, 26, 42);
    p.backdrop_secondary = night ? rgb(201, 193, 180) : rgb(61, 78, 96);
    p.flat_card = night ? rgb(245, 240, 234) : rgb(248, 244, 238);
    return p;
}

// Copies the per-frame state that does not depend on a particular screen's content. push_heading()
// later reads the day flag set here to choose its colours.
FrontFrame base_frame(const State& app, const Metrics& m, const Palette& p) {
    FrontFrame f;
    f.width = app.window[0];
    f.height = app.window[1];
    f.insets = {m.inset_v, m.inset_h, m.inset_v, m.inset_h};
    f.time = app.backdrop_clock;
    f.pointer = app.pointer;
    f.sky = qm_core::orbit::OrbitSettings{};
    f.sun_label = strings::text("sun");
    f.planet_label = strings::text("planet");
    f.text_scale = app.settings.text_scale;
    f.progress = app.progress;
    f.day = p.day;
    f.pointer_parallax = app.pointer_mode;
    f.still = app.reduce_motion;
    f.backdrop_still = app.settings.reduce_flashing;
    f.single_pass = app.single_pass;
    f.tv = app.television;
    // Takes the framed state, not m.compact, so the argument given to metrics() does not affect
    // this flag.
    f.compact = m.framed;
    // The local scene is the renderer's tile viewer over the backdrop.
    if (app.screen == Screen::LocalScene) f.backdrop_mode = qm_render::front::kBackdropLocalTile;
    return f;
}

// Reads frame.height and frame.width, so the frame must have been through base_frame() first.
// Framed screens get a bordered box at the bottom left, the others bare text at the bottom right.
void push_version_line(FrontFrame& frame, const Metrics& m, const Palette& p) {
    namespace text = qm_render::front::text;
    const float s = m.unit;
    const float H = frame.height;
    const std::string line = strings::format("release_version", {{"name", build::kReleaseName}});
    // The 16 units are the 8 units of padding on either side of the text in the framed box. The
    // cap at content_width keeps a long release name inside the margins.
    const float w = std::min((m.framed ? 16 * s : 4) + text::text_width(line, FontWeight::Regular, m.small, 0),
                             m.content_width);
    TextRun run;
    run.text = line;
    run.size = m.small;
    run.wrap = true;
    run.weight = FontWeight::Regular;
    if (m.framed) {
        const float h = std::max(m.version_height, 1.4f * m.small);
        Panel panel;
        panel.rect = Box{m.margin_x, H - m.margin_y - h, w, h};
        panel.radius = 4 * s;
        panel.fill = p[0];
        panel.border = p[9];
        panel.border_width = 1;
        panel.rounded = true;
        frame.panels.push_back(panel);
        run.rect = Box{m.margin_x + 8 * s, H - m.margin_y - h + 2 * s, std::max(w - 16 * s, 1.0f), 1.4f * m.small};
        run.color = p[6];
    } else {
        // The rectangle is 1.4 small sizes tall and starts 0.7 above the middle of the bottom
        // margin, which centres the line in that margin.
        run.rect = Box{frame.width - m.margin_x - w, H - m.margin_y / 2 - 0.7f * m.small, w, 1.4f * m.small};
        run.align = 2;
        run.color = p.backdrop_secondary;
    }
    frame.text_runs.push_back(std::move(run));
}

// Fits a 300 by 50 design into the box: a 48 wide mark, a gap of 14 and a 238 wide word. A 600 by
// 80 box gives a scale of 1.6, so the brand is 480 wide and centring shifts it right by 60. The
// lower limit keeps the scale positive for an empty box.
void push_brand(std::vector<Brand>& brands, bool centre, Box box) {
    const float k = std::max(std::min(box.w / 300, box.h / 50), 0.01f);
    const float word_h = 238 * k * 57 / 300;
    float x = box.x;
    if (centre) x += (box.w - (238 * k + 48 * k + 14 * k)) / 2;
    const float r = std::max(50 * k, word_h);
    // The renderer draws both records as the brand (ring off); only their
    // boxes tell the mark from the word mark.
    Brand mark;
    mark.rect = Box{x, box.y + (r - 50 * k) / 2, 48 * k, 50 * k};
    Brand word;
    word.rect = Box{x + 48 * k + 14 * k, box.y + 2 * k + (r - word_h) / 2, 238 * k, word_h};
    brands.push_back(mark);
    brands.push_back(word);
}

std::size_t keyboard_columns(const State& app) {
    const float W = app.window[0];
    const float u = std::clamp(app.window[1] / 900, 0.8f, 1.5f);
    const float key = 12 * u + (app.television ? 1.22f : 1.0f) * app.settings.text_scale * 22 * u * 1.3f + 32;
    // One extra gap of 12 units is added to the row because n keys have only n - 1 gaps between
    // them.
    const float n = std::floor((12 * u + std::min(820 * u, W - 64 * u) - 56 * u) / key);
    // Clamped before the cast: a tiny or huge window gives any float here.
    return static_cast<std::size_t>(std::clamp(std::isnan(n) ? 4.0f : n, 4.0f, 10.0f));
}

// The optional part goes below the text although it is the first parameter. A present but empty
// string still adds the line break.
std::string two_line_label(const std::optional<std::string>& second, std::string_view text) {
    std::string out(text);
    if (second) {
        out += '\n';
        out += *second;
    }
    return out;
}

namespace {

NoticeInput notice_input(const State& app, const Metrics& m, const std::optional<Box>& card) {
    NoticeInput in;
    in.content_width = m.content_width;
    in.unit = m.unit;
    in.text_scale = m.text_scale;
    in.left = m.margin_x;
    // The heading may stand beside a card that leaves it room on the left.
    if (card && !m.compact && card->x > 260 * m.unit + m.margin_x) in.right_limit = card->x;
    in.television = app.television;
    in.compact = m.compact;
    return in;
}

// Comparisons are strict, so boxes that merely share an edge do not overlap.
bool overlaps(const Box& a, const Box& b) {
    return a.x < b.right() && a.right() > b.x && a.y < b.bottom() && a.bottom() > b.y;
}

}  // namespace

// Decides whether a notice is shown and how much height to keep for it, without drawing. An empty
// plan means no heading.
HeadingPlan plan_heading(const State& app, const Metrics& m, const std::optional<entry_notice::Line>& line) {
    HeadingPlan plan;
    if (!line || !(is_framed(app))) return plan;
    // The status card may show the same words as its detail; the heading
    // gives way only to what the card actually shows.
    if (app.screen == Screen::Progress) {
        const std::optional<std::string> detail = status_screen(app).detail;
        if (detail && line->body == *detail) return plan;
    }
    plan.line = line;
    // Only compact layouts stack the heading above the content, so only they reserve height. The
    // same fit_text() measurement is used when the heading is drawn, which keeps the two heights
    // equal.
    if (m.compact) plan.reserved = fit_text(*line, notice_input(app, m, std::nullopt), m.margin_y).card.h;
    return plan;
}

// Returns true when the heading drawn in a non-compact layout collides with the card recorded in
// label_bounds. The heading has already been added to the frame by then.
bool push_notice_heading(ScreenLayout& out, const State& app, const Metrics& m, const entry_notice::Line& line) {
    const std::optional<Box> card = out.frame.label_bounds;
    const NoticeCard heading = push_heading(out.frame, line, notice_input(app, m, card), m.margin_y);
    return !m.compact && card && overlaps(heading.card, *card);
}

// Values are matched to the CardMarks fields by position, so this order must follow the struct.
// Take the marks before adding the card's first element.
CardMarks marks(const ScreenLayout& out) {
    const FrontFrame& f = out.frame;
    return {f.panels.size(), f.text_runs.size(), f.controls.size(), f.brands.size(), f.hud_icons.size(),
            out.focus_rects.size(), out.spots.size()};
}

// Shrinks a card to its content and centres it between content_top and content_bottom. Scrolled
// cards, and cards whose content fills them, stay as they are. With top 40, bottom 640 and content
// 400 high, everything moves down by 100.
void fit_card_vertically(ScreenLayout& out, const CardMarks& from, std::size_t card_panel, float content_height,
                         const Metrics& m, float scroll) {
    FrontFrame& f = out.frame;
    if (scroll != 0 || card_panel >= f.panels.size()) return;
    Panel& card = f.panels[card_panel];
    if (!(content_height < card.rect.h)) return;
    card.rect.h = content_height;
    const float dy = (m.content_top + m.content_bottom - content_height) / 2 - m.content_top;
    for (std::size_t i = from.panels; i < f.panels.size(); ++i) f.panels[i].rect.y += dy;
    for (std::size_t i = from.text_runs; i < f.text_runs.size(); ++i) {
        TextRun& run = f.text_runs[i];
        run.rect.y += dy;
        // The clip has to move with its text and take the new card height, or it would cut the
        // text at the old position.
        if (run.clip) {
            run.clip->y += dy;
            run.clip->h = content_height;
        }
    }
    for (std::size_t i = from.controls; i < f.controls.size(); ++i) f.controls[i].rect.y += dy;
    for (std::size_t i = from.brands; i < f.brands.size(); ++i) f.brands[i].rect.y += dy;
    for (std::size_t i = from.icons; i < f.hud_icons.size(); ++i) f.hud_icons[i].y += dy;
    for (std::size_t i = from.focus; i < out.focus_rects.size(); ++i) out.focus_rects[i].y += dy;
    // The pointer finds controls by their hit spots: they move with the controls.
    for (std::size_t i = from.spots; i < out.spots.size(); ++i) out.spots[i].rect.y += dy;
    if (f.label_bounds) f.label_bounds = card.rect;
}

// Returns the scroll offset that brings the rectangle into the band, never scrolling up past 0.
// With scroll 100, band 60 to 300 and a rectangle at 20 of height 50, the result is 60. A
// rectangle taller than the band ends with its bottom edge aligned: height 300 gives 120.
float follow(float scroll, Box rect, float band_top, float band_bottom) {
    if (rect.y < band_top) {
        const float lowered = std::max(scroll - (band_top - rect.y), 0.0f);
        // The rectangle moved down by what the scroll gave back.
        const float bottom = rect.bottom() + (scroll - lowered);
        scroll = lowered;
        if (bottom > band_bottom) scroll += bottom - band_bottom;
    } else if (rect.bottom() > band_bottom) {
        scroll += rect.bottom() - band_bottom;
    }
    return scroll;
}

}  // namespace qm_client::front::layout
