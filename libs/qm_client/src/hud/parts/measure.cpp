/*
 * Works out how much room the HUD's words need, so that the layout can be made around them.
 * measure() builds a first Layout for its unit and text scale, turns labels, prompt, cast, chat
 * and alert into pixel sizes in the LayoutInput, and builds the layout again where a height
 * depends on a width found before. The helpers repeat the paddings and line heights of the parts
 * they size, so a change to a part's spacing has to be made here as well. more_slots and
 * prompt_size are usable on their own with a finished layout.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "hud/parts/steps.hpp"
#include "qm_client/hud/parts.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::hud::parts {
namespace {

using layout::Layout;
using layout::LayoutInput;
using layout::Size;
using qm_render::front::text::text_height;
using qm_render::front::text::text_width;

// A text size of the HUD rule in pixels: size x u x ts, a size under 13
// raised to 13 on a television.
float px(const Layout& l, float size) {
    if (l.screen == layout::kTelevision && size < 13) size = 13;
    return size * l.unit * l.text_scale;
}

float width_at(const Layout& l, std::string_view text, float size, FontWeight face) {
    return text_width(text, face, px(l, size), 0);
}

// Lines of `text` wrapped to `width` at pixel size `size`: the wrapped
// height over the line advance, rounded, at least 1.
float lines_at(std::string_view text, float width, float size, FontWeight face) {
    // The negated test also catches a size that is not a number, and it keeps the division below
    // away from zero.
    if (!(size > 0)) return 1;
    // At size 20 a line advances 27 pixels, so a wrapped height of 54 gives 2 lines. Rounding
    // absorbs small differences in the measured height.
    const float n = std::round(text_height(text, std::max(width, 1.0f), face, size, 0) / (size * 1.35f));
    return std::max(n, 1.0f);
}

std::string upper(std::string text) {
    // toupper needs a value in the unsigned char range, and a plain char may be negative. It works
    // byte by byte, so it does not handle letters of several bytes as characters.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
    // Compares before adding, because the sum itself would wrap round to a small number.
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The prompt's measured size by its form.
Size measure_prompt(const Layout& l, float d, const Prompt& prompt) {
    const float u = l.unit;
    const float ts = l.text_scale;
    const bool tv = l.screen == layout::kTelevision;
    const float greatest = l.prompt_room;
    if (prompt.downed) {
        // The downed form has a fixed width, cut to the prompt room, and grows downwards: 24 units
        // of margin on each side leave w - 48u for the wrapped title and detail. The title sits in
        // a button that is at least 44 minimum units high on touch.
        const float w = std::min(320 * u * ts, greatest);
        const float title_lines = lines_at(prompt.title, w - 48 * u, px(l, 17), FontWeight::Medium);
        const float detail_lines = lines_at(prompt.detail, w - 48 * u, px(l, 15), FontWeight::Medium);
        const float button = std::max(20 * u + 22 * u * ts * title_lines, l.input == layout::kTouch ? 44 * d : 0.0f);
        const float caption = (tv ? 18 : 16) * u * ts;
        return {w, 20 * u + caption + 12 * u + 20 * u * ts * detail_lines + 12 * u + button + 20 * u};
    }
    if (prompt.state == kPromptError && !prompt.detail.empty()) {
        const float limit = std::min(360 * u * ts, greatest);
        // The box adds 29 units to the text but the wrap below takes off only 28, so a detail
        // under the limit has one unit to spare and does not wrap through rounding.
        const float w = std::min(29 * u + width_at(l, prompt.detail, 13, FontWeight::Medium), limit);
        const float lines = lines_at(prompt.detail, std::max(1.0f, w - 28 * u), px(l, 13), FontWeight::Medium);
        return {w, 16 * u + 18 * u * ts * lines};
    }
    const PromptSize plain = prompt_size(d, l, prompt);
    if (!prompt.progress) return {plain.width, plain.height};
    // Progress needs a bar under the plain prompt: the box is widened to 224 units, or to the
    // prompt room if that is less, and gets a gap and the bar's height.
    return {std::max(plain.width, std::min(224 * u, greatest)), plain.height + 6 * u + 6 * u * ts};
}

// The chat box's height for the lines in view.
float chat_box_height(const Layout& l, float d, const ChatState& chat) {
    const float u = l.unit;
    const float ts = l.text_scale;
    const float row_min = l.input == layout::kTouch ? 44 * d : 32 * u;
    std::vector<const ChatLine*> matching;
    for (const ChatLine& line : chat.lines) {
        if (!chat.filter_on || line.channel == chat.filter_channel) matching.push_back(&line);
    }
    // The window is the last (scroll + 6) lines; its first 6 are measured.
    const std::uint64_t want = saturating_sum(chat.newer, 6);
    const std::size_t start = want >= matching.size() ? 0 : matching.size() - static_cast<std::size_t>(want);
    const std::size_t end = std::min(matching.size(), start + 6);
    const float size = px(l, 15);
    float body = 0;
    for (std::size_t i = start; i < end; ++i) {
        const ChatLine& line = *matching[i];
        const char* label = line.channel == 0 ? "hud_channel_say" : line.channel == 1 ? "hud_channel_whisper" : "hud_channel_system";
        std::string prefix = strings::text(label);
        if (!line.sender.empty()) prefix += " " + line.sender;
        const float prefix_width = text_width(prefix, FontWeight::Medium, size, 0);
        // The text wraps in what the channel and sender prefix leaves of the row, but never in
        // less than three font sizes, so a long name cannot push the width to zero or below.
        const float wrap = std::max(3 * size, l.chat.w - 24 * u - prefix_width - 6 * u);
        const float row = std::max(text_height(line.text, wrap, FontWeight::Regular, size, 0), row_min);
        body += row + (i > start ? 4 * u : 0.0f);
    }
    // An empty chat still keeps the height of one row.
    body = std::max(body, row_min);
    if (chat.planned_stop) body += 4 * u + 18 * u * ts;
    return 52 * u + 2 * std::max(32 * u * ts, row_min) + body;
}

// Every rectangle the layout keeps, except the readouts column itself.
std::vector<Rect> others(const Layout& l) {
    std::vector<Rect> rects = l.keep().rects;
    // This relies on keep() listing the readouts column first whenever that column has an area. If
    // the order there changes, the wrong rectangle is dropped and the fit test in measure()
    // compares the wrong parts.
    if (!rects.empty() && l.vital.w > 0 && l.vital.h > 0) rects.erase(rects.begin());
    return rects;
}

}  // namespace

std::vector<layout::SlotRect> more_slots(const layout::Layout& l) {
    std::vector<layout::SlotRect> out;
    if (!l.dock) return out;
    const float u = l.unit;
    const float m = 12 * u;
    const float g = 8 * u;
    const Rect area = l.safe;
    const float a = std::max(area.w - 2 * m, 1.0f);
    const float s = 48 * u * l.text_scale;
    const float fit = std::max(1.0f, std::floor((a + g) / (s + g)));
    // A row holds 8 slots or at most 4, and 1, 2, 3, 4 and 8 all divide 24, so the last row is
    // full. At unit and text scale 1, a safe width of 500 fits 8 and gives 3 rows; a width of 400
    // fits 6, which drops to 4 columns and 6 rows.
    const int columns = fit >= 8 ? 8 : static_cast<int>(std::min(fit, 4.0f));
    const int rows = 24 / columns + (24 % columns != 0 ? 1 : 0);
    const float c = static_cast<float>(columns);
    // The slot shrinks only when not even one fits at full size; otherwise the column count
    // already leaves room for s.
    const float e = std::min(s, (a - g * (c - 1)) / c);
    const float grid_w = g * (c - 1) + e * c;
    const float grid_h = e * static_cast<float>(rows) + g * static_cast<float>(rows - 1);
    const float x0 = area.x + (area.w - grid_w) / 2;
    // The grid stands above the dock with a margin and a gap, but its top is held inside the safe
    // area when there are too many rows.
    const float y0 = std::max(l.dock->y - grid_h - m - g, area.y + m);
    out.reserve(24);
    for (int i = 0; i < 24; ++i) {
        const float column = static_cast<float>(i % columns);
        const float row = static_cast<float>(i / columns);
        out.push_back({{x0 + (g + e) * column, y0 + (g + e) * row, e, e}, static_cast<std::uint64_t>(i)});
    }
    return out;
}

PromptSize prompt_size(float min_unit, const layout::Layout& l, const Prompt& prompt) {
    const float u = l.unit;
    const float ts = l.text_scale;
    const float greatest = l.prompt_room;
    const float title_line = 22 * u * ts;
    const bool cap_shown = l.input != layout::kTouch && prompt.state != kPromptBusy;
    // A missing key is measured as an empty KeyCap, which cap_width treats as a dash, so the cap
    // still has a width when no key is bound.
    const float kc = cap_shown ? cap_width(prompt.key.value_or(KeyCap{}), l, title_line) + 8 * u : 0.0f;
    const bool no_key = cap_shown && (!prompt.key || prompt.key->label.empty());
    std::string title;
    if (prompt.state == kPromptBusy) {
        title = prompt.work.empty() ? strings::text("hud_opening") : prompt.work;
    } else if (no_key) {
        title = strings::text("hud_no_key");
    } else {
        title = prompt.title;
    }
    PromptSize out;
    float content = 0;
    if (no_key) {
        content = 24 * u * ts + width_at(l, title, 17, FontWeight::Medium);
    } else {
        content = 8 * u + width_at(l, title, 17, FontWeight::Medium) + width_at(l, prompt.second, 15, FontWeight::Regular) +
                  4 * u;
        // The second text moves under the title when one line would be too wide. At unit 1 with kc
        // 38, a title of 180 and a second text of 90, the line needs 24 + 38 + 8 + 180 + 90 + 4 =
        // 344; in a room of 320 it takes a second row and the width stays 320.
        out.second_row = !prompt.second.empty() && 24 * u + kc + content > greatest;
    }
    out.width = std::min(24 * u + kc + content, greatest);
    float detail = 0;
    if (!prompt.detail.empty()) {
        const float wrapped = text_height(prompt.detail, std::max(out.width - 48 * u, 1.0f), FontWeight::Medium, px(l, 13), 0);
        detail = 4 * u + std::max(wrapped, 18 * u * ts);
    }
    const float second = out.second_row ? 2 * u + 20 * u * ts : 0.0f;
    const float minimum = l.input == layout::kTouch ? 44 * min_unit : 40 * u;
    out.height = std::max(16 * u + title_line + second + detail, minimum);
    return out;
}

layout::LayoutInput measure(layout::LayoutInput in, const HudState& hud) {
    // These two are set again only while a cast is shown, so sizes from an earlier call must go
    // before the first layout. Other fields set under a condition below keep the caller's value
    // when the condition fails.
    in.cast_size.reset();
    in.prompt_size.reset();
    Layout l = Layout::make(in);
    const float u = l.unit;
    const float ts = l.text_scale;
    const float d = std::max(in.unit, 0.01f);
    const bool keyboard = l.input == layout::kKeyboardMouse;

    // Openers, buttons and the chat row's fixed labels.
    const float opener_h = std::max(16 * u + 22 * u * ts, 44 * d);
    in.extra = Size{std::max(8 * u + 24 * u + 16 * u * ts + width_at(l, strings::text("items_open"), 17, FontWeight::Medium), 44 * d),
                    opener_h};
    in.jump_width = std::max(8 * u + 24 * u + 20 * u * ts + width_at(l, strings::text("jump"), 17, FontWeight::Medium), 44 * d);
    if (keyboard) {
        std::array<float, 3> labels{};
        const char* keys[3] = {"bar_tier_base", "bar_tier_shift", "bar_tier_ctrl"};
        for (std::size_t i = 0; i < 3; ++i) labels[i] = width_at(l, upper(strings::text(keys[i])), 12, FontWeight::Bold) + 12 * u;
        in.tier_labels = labels;
    }
    // The roll label gives way to a countdown, so the widths below take the wider of the label and
    // this sample.
    const std::string sample = strings::format("hud_roll_seconds", {{"seconds", "2.0"}});
    if (!hud.roll_text.empty() && !hud.jump_text.empty()) {
        const float pad = u * (14 * in.text_scale + 26);
        const float roll = std::max(width_at(l, hud.roll_text, 13, FontWeight::Medium), width_at(l, sample, 13, FontWeight::Medium));
        in.pill_widths = std::make_pair(pad + roll, pad + std::max(width_at(l, hud.jump_text, 13, FontWeight::Medium), 0.0f));
    }
    in.roll_width = std::max(8 * u + 24 * u + 20 * u * ts +
                                 std::max(width_at(l, strings::text("action_roll"), 17, FontWeight::Medium),
                                          width_at(l, sample, 17, FontWeight::Medium)),
                             44 * d);
    in.send_width = std::max({24 * u + width_at(l, strings::text("chat_send"), 15, FontWeight::Medium), 50 * u, 44 * d});
    float tab = 0;
    for (const char* key : {"hud_channel_all", "hud_channel_say", "hud_channel_whisper", "hud_channel_system"}) {
        tab = std::max(tab, width_at(l, strings::text(key), 13, FontWeight::SemiBold));
    }
    in.tab_label = tab;
    in.picker_width = 16 * u * ts + 22 * u + width_at(l, hud.chat.channel_label, 15, FontWeight::Regular);

    // The prompt, and the cast readout stacked over it.
    std::optional<Size> prompt;
    if (hud.prompt) {
        prompt = measure_prompt(l, d, *hud.prompt);
        in.downed = hud.prompt->downed ? 1 : 0;
    }
    if (hud.cast) {
        const Size cast{std::min(240 * u * ts, l.safe.w), 6 * u * ts + 22 * u + 18 * u * ts};
        in.cast_size = cast;
        if (prompt) {
            in.prompt_size = *prompt;
            // The layout gets one block for both: the wider width, and the heights with a gap of 8
            // units between. At unit 1 a cast of 240 x 46 over a prompt of 200 x 38 makes 240 x
            // 92, while prompt_size keeps the prompt's own share.
            prompt = Size{std::max(prompt->w, cast.w), cast.h + 8 * u + prompt->h};
        } else {
            prompt = cast;
        }
    }
    if (prompt) {
        in.prompt_width = prompt->w;
        in.prompt_height = prompt->h;
    }

    // The chat opener and the interface button.
    const std::uint64_t unread = saturating_sum(saturating_sum(hud.chat.unread[1], hud.chat.unread[2]), hud.chat.unread[3]);
    float chat = 24 * u + width_at(l, strings::text("chat_open"), 17, FontWeight::Medium);
    if (keyboard && hud.chat_key_hint) chat += 8 * u + cap_width(*hud.chat_key_hint, l, 0);
    if (unread > 0) {
        chat += 16 * u + width_at(l, strings::with_count("hud_chat_new", unread), 12, FontWeight::Regular);
    }
    in.chat_width = chat;
    if (hud.interface_hint) {
        in.hint_width = 36 * u + cap_width(*hud.interface_hint, l, 0) + width_at(l, strings::text("hud_interface"), 17, FontWeight::Medium);
    }

    // The readouts column: status line, first alert, breath.
    const float status = hud.connection != 0 ? 12 * u + 18 * u * ts : 0.0f;
    const float breath = hud.breath.shown ? 6 * u * ts + 22 * u + 18 * u * ts : 0.0f;
    const Alert* alert = steps::shown_alert(hud);
    if (alert && l.screen != layout::kPhone) {
        const Alert& first = *alert;
        const float text = std::max(width_at(l, first.title, 13, FontWeight::Medium), width_at(l, first.text, 13, FontWeight::Regular));
        const float w = std::clamp(u + 6 * u + 18 * u * ts + 24 * u + text, 192 * u * ts, 320 * u * ts);
        in.vital_width = std::min(w, l.safe.w);
    }
    // The alert's text wraps to the column's final width, which is known only from a layout that
    // already has the widths above.
    l = Layout::make(in);
    float alert_h = 0;
    // The alert adds height only when there is no status line, as the status takes its place in
    // the column.
    if (alert && status == 0) {
        const FittedAlert fitted = fit_lines(l, *alert, l.vital.w);
        alert_h = fitted.title_height + fitted.text_height + 16 * u;
    }
    in.vital_height = row_length({status, alert_h, breath, 0}, u);

    if (hud.chat.typing || hud.chat.reading) in.chat_height = chat_box_height(l, d, hud.chat);

    // The experience line joins the column only where it fits without
    // moving or covering any other part.
    if (hud.level) {
        // The larger column is tried on a copy and adopted only if the other kept rectangles stay
        // exactly where they were and the column overlaps neither them nor the compass. Otherwise
        // the input stays as measured without the line.
        const Layout before = Layout::make(in);
        LayoutInput grown = in;
        grown.vital_height = row_length({status, alert_h, breath, 12 * u + 18 * u * ts}, u);
        const Layout after = Layout::make(grown);
        const std::vector<Rect> was = others(before);
        const std::vector<Rect> now = others(after);
        bool fits = was == now;
        for (const Rect& r : now) fits = fits && !after.vital.overlaps(r);
        fits = fits && !after.vital.overlaps(after.compass.instrument_rect()) &&
               !after.vital.overlaps(after.compass.lobe_rect());
        if (fits) in = grown;
    }
    return in;
}

}  // namespace qm_client::hud::parts
