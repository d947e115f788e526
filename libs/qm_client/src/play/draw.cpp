// The drawing helpers the sheets share.
#include "qm_client/play/draw.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "play/text.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::play {
namespace {

using qm_render::front::FontWeight;
namespace ftext = qm_render::front::text;

// Fully transparent, for panels that show only their border.
constexpr Ink kClear{0, 0, 0, 0};

}  // namespace

// Lets callers pick a theme colour by number. Numbers outside 0 to 17, negative ones included,
// give the shadow's ink instead of failing, so a mistyped number shows up only as a wrong colour.
Ink theme_ink(const Theme& t, int n) {
    switch (n) {
        case 0: return t.panel;
        case 1: return t.raised;
        case 2: return t.sunken;
        case 3: return t.glass;
        case 4: return t.panel_edge;
        case 5: return t.text;
        case 6: return t.text_soft;
        case 7: return t.text_off;
        case 8: return t.hairline;
        case 9: return t.edge;
        case 10: return t.accent;
        case 11: return t.on_accent;
        case 12: return t.good;
        case 13: return t.caution;
        case 14: return t.danger;
        case 15: return t.quiet;
        case 16: return t.deep;
        case 17: return t.pressed;
        default: return t.shadow.ink;
    }
}

const Theme& theme_of(bool day) { return theme(day); }

Ink gold_ink(bool day) { return day ? Ink{0.8314f, 0.6275f, 0.2275f, 1} : Ink{0.8863f, 0.7059f, 0.3294f, 1}; }
Ink silver_ink(bool day) { return day ? Ink{0.6784f, 0.7137f, 0.7608f, 1} : Ink{0.7608f, 0.7961f, 0.8392f, 1}; }
Ink copper_ink(bool day) { return day ? Ink{0.7608f, 0.4549f, 0.2824f, 1} : Ink{0.8314f, 0.5373f, 0.3686f, 1}; }

qm_render::front::Panel panel(Rect rect, float radius, Ink fill, Ink border, float border_width) {
    qm_render::front::Panel p;
    p.rect = rect;
    p.radius = radius;
    p.fill = fill;
    p.border = border;
    p.border_width = border_width;
    p.rounded = true;
    return p;
}

// Clamps each edge of rect into clip and reports whether none of them moved. Exact comparison
// works because clamp hands back an unmoved value unaltered. Shared edges count as within: in a
// clip from 0 to 100, a rect from 90 to 100 passes and one from 90 to 110 does not. The clip's
// width and height must not be negative, as clamp needs its lower limit to be no greater than the
// upper.
bool rect_within(Rect rect, Rect clip) {
    const float x = std::clamp(rect.x, clip.x, clip.x + clip.w);
    const float y = std::clamp(rect.y, clip.y, clip.y + clip.h);
    const float right = std::clamp(rect.x + rect.w, clip.x, clip.x + clip.w);
    const float bottom = std::clamp(rect.y + rect.h, clip.y, clip.y + clip.h);
    return x == rect.x && y == rect.y && right == rect.x + rect.w && bottom == rect.y + rect.h;
}

// Wraps a label in the box and shrinks its text until the widest single word fits, since wrapping
// cannot help a word wider than the box. A count above 1 gets a band of its own at the bottom,
// which the label may not enter.
void push_fitted_label(FrontFrame& frame, Rect box, std::string_view label, std::int64_t count, Ink ink, float size) {
    const float band = 1.3f * size;
    const float h = count > 1 ? std::max(box.h - band, 1.0f) : box.h;
    float widest = 0;
    std::size_t at = 0;
    const std::string owned(label);
    while (at < owned.size()) {
        // Words are split at any Unicode white space.
        std::size_t end = at;
        std::string word;
        while (end < owned.size()) {
            const auto seq = qm_core::utf8::decode_or_replace(owned, end);
            if (text::is_white_space(seq.code_point)) break;
            // The original bytes are copied, not the decoded character, so the measured word is
            // what the run will hold.
            word.append(owned, end, seq.length);
            end += seq.length;
        }
        if (!word.empty()) widest = std::max(widest, ftext::text_width(word, FontWeight::Medium, size, 0));
        // Leading white space leaves the word empty. The loop below then steps over the white
        // space, so at moves on in either case.
        at = end;
        while (at < owned.size()) {
            const auto seq = qm_core::utf8::decode_or_replace(owned, at);
            if (!text::is_white_space(seq.code_point)) break;
            at += seq.length;
        }
    }
    // Width is taken to grow in step with size: a word 60 wide at size 12 in a box 40 wide gives
    // 12 * 40 / 60 = 8. Below 6 the text stops shrinking and the clip cuts it instead.
    const float fitted = widest > box.w && widest > 0 ? std::max(size * box.w / widest, 6.0f) : size;
    qm_render::front::TextRun run;
    run.text = owned;
    run.rect = {box.x, box.y, box.w, h};
    run.color = ink;
    run.clip = run.rect;
    run.size = fitted;
    run.wrap = true;
    run.align = 0;
    run.weight = FontWeight::Medium;
    frame.text_runs.push_back(std::move(run));
    if (count > 1) {
        qm_render::front::TextRun n;
        n.text = text::signed_decimal(count);
        n.rect = {box.x, box.y + box.h - band, box.w, band};
        n.color = ink;
        // The count keeps the full size, because the band's height was worked out from it and not
        // from the shrunken label.
        n.size = size;
        n.align = 2;
        n.weight = FontWeight::SemiBold;
        frame.text_runs.push_back(std::move(n));
    }
}

// Draws one slot: a filled panel with its label when there is one, otherwise a dashed outline
// without fill. Muting changes only the label's ink, and focus adds a second ring outside the
// slot.
void push_slot(FrontFrame& frame, Rect rect, const std::optional<SlotLabel>& label, float s, bool focused, bool muted,
               bool day) {
    const Theme& t = theme_of(day);
    const float r = std::min(0.14f * rect.w, 11 * s);
    auto body = panel(rect, r, label ? theme_ink(t, 1) : kClear, focused ? theme_ink(t, 10) : theme_ink(t, 9),
                      focused ? 1.5f * s : std::max(s, 1.0f));
    if (!label) body.dash = qm_render::front::Panel::Dash{4 * s, 3 * s};
    frame.panels.push_back(body);
    if (focused) {
        frame.panels.push_back(panel({rect.x - 1.5f * s, rect.y - 1.5f * s, rect.w + 3 * s, rect.h + 3 * s}, r + 1.5f * s,
                                     kClear, theme_ink(t, 10), 1.5f * s));
    }
    if (label) {
        const float p = std::max(0.08f * rect.w, 2.0f);
        // The size follows the slot's width between 8 and 13 * s: a slot 64 wide at s = 1 gets
        // 12.16. The upper limit is applied last, so it wins when 13 * s is below 8.
        const float size = std::min(std::max(0.19f * rect.w, 8.0f), 13 * s);
        push_fitted_label(frame, {rect.x + p, rect.y + p, rect.w - 2 * p, rect.h - 2 * p}, label->text, label->count,
                          muted ? theme_ink(t, 7) : theme_ink(t, 5), size);
    }
}

// Expects the tabs in order from left to right and on one line, because the hairline runs from the
// first rect to the last and takes its height from the first.
void push_tabs(FrontFrame& frame, const std::vector<Tab>& tabs, float s, bool day) {
    if (tabs.empty()) return;
    const Theme& t = theme_of(day);
    const Rect& first = tabs.front().rect;
    const Rect& last = tabs.back().rect;
    const float bottom = first.y + first.h;
    frame.panels.push_back(panel({first.x, bottom - s, last.x + last.w - first.x, s}, 0, theme_ink(t, 8), kAccent, 0));
    for (const Tab& tab : tabs) {
        qm_render::front::TextRun run;
        run.text = tab.label;
        // The text box ends 3 * s above the tab's bottom, clear of the 2 * s underline of the
        // selected tab.
        run.rect = {tab.rect.x, tab.rect.y, tab.rect.w, tab.rect.h - 3 * s};
        run.color = tab.selected ? theme_ink(t, 5) : theme_ink(t, 6);
        run.clip = tab.rect;
        run.size = 13 * s;
        run.align = 1;
        run.weight = tab.selected ? FontWeight::SemiBold : FontWeight::Medium;
        frame.text_runs.push_back(std::move(run));
        if (tab.selected) {
            // The underline follows the label's width plus 8 * s, measured in the selected weight,
            // and never grows wider than its tab.
            const float u = std::min(ftext::text_width(tab.label, FontWeight::SemiBold, 13 * s, 0) + 8 * s, tab.rect.w);
            frame.panels.push_back(
                panel({tab.rect.x + (tab.rect.w - u) / 2, bottom - 2 * s, u, 2 * s}, s, theme_ink(t, 10), kAccent, 0));
        }
    }
}

// Queues a control instead of drawing panels and text itself. Kind 1 makes a link and other values
// a button, and a true state marks it disabled.
void push_text_spot(FrontFrame& frame, Rect rect, std::string_view label, std::uint8_t kind, bool state, bool focused,
                    float size) {
    qm_render::front::Control c;
    c.kind = kind == 1 ? qm_render::front::ControlKind::Link : qm_render::front::ControlKind::Button;
    c.label = std::string(label);
    c.rect = rect;
    c.size = size;
    c.focused = focused;
    c.disabled = state;
    frame.controls.push_back(std::move(c));
}

// Draws an amount as coin discs with numbers, ending at right, and returns the width used so that
// a caller can place something to its left. Despite its name, baseline is the vertical middle of
// both discs and numbers.
float push_coins(FrontFrame& frame, std::int64_t amount, bool day, float right, float baseline, float size) {
    const Theme& t = theme_of(day);
    // The magnitude of the smallest amount is one above the largest.
    const std::uint64_t whole = amount < 0 ? static_cast<std::uint64_t>(-(amount + 1)) + 1 : static_cast<std::uint64_t>(amount);
    // 12345 becomes 1 gold, 23 silver and 45 copper.
    const std::uint64_t gold = whole / 10000;
    const std::uint64_t silver = (whole / 100) % 100;
    const std::uint64_t copper = whole % 100;
    struct Part {
        std::uint64_t value;
        Ink ink;
    };
    std::vector<Part> parts;  // largest first
    // Parts that are zero are left out, so 10005 shows 1 gold and 5 copper. An amount of zero
    // still shows a copper 0, so parts is never empty.
    if (whole >= 10000) {
        parts.push_back({gold, gold_ink(day)});
        if (silver != 0) parts.push_back({silver, silver_ink(day)});
        if (copper != 0) parts.push_back({copper, copper_ink(day)});
    } else if (silver != 0) {
        parts.push_back({silver, silver_ink(day)});
        if (copper != 0) parts.push_back({copper, copper_ink(day)});
    } else {
        parts.push_back({copper, copper_ink(day)});
    }
    const float d = std::max(0.62f * size, 6.0f);
    const float gap = 0.3f * size;
    float c = right;
    float last_x = right;
    // Goes from the smallest coin to the largest, since the row is built leftwards from its right
    // end.
    for (std::size_t i = parts.size(); i-- > 0;) {
        std::string number = text::decimal(parts[i].value);
        // The sign goes on the largest part alone, which stands leftmost: -250 reads as -2 silver
        // and 50 copper.
        if (i == 0 && amount < 0) number = "-" + number;
        const Ink edge{parts[i].ink.r * 0.62f, parts[i].ink.g * 0.62f, parts[i].ink.b * 0.62f, 1};
        frame.panels.push_back(panel({c - d, baseline - d / 2, d, d}, d / 2, parts[i].ink, edge, 1));
        const float tw = ftext::text_width(number, FontWeight::SemiBold, size, 0);
        qm_render::front::TextRun run;
        run.text = std::move(number);
        run.rect = {c - d - 0.15f * size - (tw + 1), baseline - 0.7f * size, tw + 1, 1.4f * size};
        run.color = theme_ink(t, 5);
        run.size = size;
        run.weight = FontWeight::SemiBold;
        last_x = run.rect.x;
        c = run.rect.x - gap;
        frame.text_runs.push_back(std::move(run));
    }
    return right - last_x;
}

std::string with_name(std::string_view key, std::string_view name) { return strings::format(key, {{"name", name}}); }

// Literal text is passed on as it is, while a key is looked up in the strings. An unknown key
// gives nullopt, which leaves it to the caller to choose what to show.
std::optional<std::string> townsfolk_text(const qm_proto::wire::schema::play::TownsfolkText& line) {
    if (const auto* literal = std::get_if<qm_proto::wire::schema::play::TownsfolkText::Text>(&line.value)) {
        return literal->text;
    }
    const auto& key = std::get<qm_proto::wire::schema::play::TownsfolkText::Key>(line.value);
    const auto found = strings::find(key.id);
    if (!found) return std::nullopt;
    return std::string(*found);
}

}  // namespace qm_client::play
