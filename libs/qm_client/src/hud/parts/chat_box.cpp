/*
 * Draws the chat area of the HUD by appending panels, icons and text runs to the frame. While the
 * player types or reads, the open box is built from top to bottom: tabs, toggles, message list,
 * quick replies, then the writing controls. Otherwise only lines that still have life left are
 * drawn, as a fading overlay. Both paths read the chat state and a finished layout and change
 * neither. The message rectangle is a local copy that the stop notice and the newest-line pill
 * shrink before any line is measured, so that order matters.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "qm_client/hud/parts.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::hud::parts {
namespace {

using qm_render::front::Panel;
using qm_render::front::rgb8;
using qm_render::front::text::text_height;
using qm_render::front::text::text_width;

constexpr Ink kClear{0, 0, 0, 0};
// Indexed by tab, not by channel: entry 0 stands for no filter, so channel c has its name at c +
// 1. Whisper is channel 1 and therefore entry 2, which is also its slot in chat.unread.
constexpr const char* kChannelNames[4] = {"hud_channel_all", "hud_channel_say", "hud_channel_whisper",
                                          "hud_channel_system"};
constexpr const char* kQuickReplies[3] = {"hud_quick_on_my_way", "hud_quick_thanks", "hud_quick_wait"};
// Shared by the backing panel, its shadow and the text halo of a ghost line, each with its own
// alpha. It stays dark by day too, which is why ghost_inks needs no day variant.
constexpr Ink kGhostGround = rgb8(8, 14, 11);

struct LineInks {
    Ink sender;
    Ink text;
};

// Channels above 1 all land in the default case, where sender and text share one ink.
LineInks open_inks(std::uint8_t channel, bool day) {
    switch (channel) {
        case 0: return day ? LineInks{rgb8(36, 51, 42), rgb8(47, 63, 53)} : LineInks{rgb8(243, 240, 226), rgb8(229, 227, 214)};
        case 1: return day ? LineInks{rgb8(31, 94, 80), rgb8(36, 51, 42)} : LineInks{rgb8(134, 225, 187), rgb8(242, 240, 228)};
        default: {
            const Ink ink = day ? rgb8(180, 90, 28) : rgb8(240, 182, 115);
            return {ink, ink};
        }
    }
}

LineInks ghost_inks(std::uint8_t channel) {
    switch (channel) {
        case 0: return {rgb8(248, 246, 238), rgb8(243, 241, 231)};
        case 1: return {rgb8(134, 225, 187), rgb8(246, 244, 236)};
        default: return {rgb8(240, 190, 116), rgb8(240, 190, 116)};
    }
}

// The last run's alignment, when `put_text` appended one.
void align_last(FrontFrame& f, bool appended, std::uint8_t align) {
    // put_text may append nothing. Without the test, back() would restyle a run that belongs to
    // something else, or be undefined on an empty list.
    if (appended) f.text_runs.back().align = align;
}

// Trimmed of Unicode white space: ASCII white space, NBSP and the general
// punctuation spaces are what a chat line can hold in practice.
bool blank(const std::string& text) {
    // Each round skips one whole UTF-8 white space sequence, and the first byte that starts none
    // of them ends the walk with false. Empty text never enters the loop and so counts as blank.
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
            ++i;
            continue;
        }
        // The length test comes before the look at the next byte. A sequence cut off at the end of
        // the string is therefore not read past its end; it falls through and counts as content.
        if (c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) == 0xA0 ||
                                                 static_cast<unsigned char>(text[i + 1]) == 0x85)) {
            i += 2;
            continue;
        }
        if (c == 0xE2 && i + 2 < text.size()) {
            const unsigned char b = static_cast<unsigned char>(text[i + 1]);
            const unsigned char d = static_cast<unsigned char>(text[i + 2]);
            // With second byte 0x80, a third byte up to 0x8A covers U+2000 to U+200A, and 0xA8,
            // 0xA9 and 0xAF are U+2028, U+2029 and U+202F. The pair 0x81 0x9F is U+205F. The zero
            // width space U+200B lies just past the range and counts as content.
            if ((b == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) || (b == 0x81 && d == 0x9F)) {
                i += 3;
                continue;
            }
        }
        // U+3000, the full-width space of East Asian text.
        if (c == 0xE3 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            static_cast<unsigned char>(text[i + 2]) == 0x80) {
            i += 3;
            continue;
        }
        // U+1680, the Ogham space mark.
        if (c == 0xE1 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x9A &&
            static_cast<unsigned char>(text[i + 2]) == 0x80) {
            i += 3;
            continue;
        }
        return false;
    }
    return true;
}

void open_box(Painter& p) {
    FrontFrame& f = p.frame;
    const layout::Layout& l = p.layout;
    const ChatState& chat = p.hud.chat;
    const Theme& t = p.theme;
    // Literal lengths below are in layout units and are multiplied by u. Icon sizes also take ts,
    // so that they grow with the text beside them.
    const float u = l.unit;
    const float ts = l.text_scale;
    const bool day = f.day;

    // 1. Box.
    Panel body = box(l.chat, 14 * u, day ? rgb8(243, 241, 230, 230.0f / 255.0f) : rgb8(22, 31, 27, 224.0f / 255.0f),
                     t.panel_edge, u);
    body.shadow = Panel::Shadow{t.shadow.ink, t.shadow.dx * u, t.shadow.dy * u, t.shadow.blur * u};
    f.panels.push_back(body);

    // Turns the filter into a tab index: no filter gives 0, channel 1 gives 2. The cap at 2 before
    // the addition keeps the result within the four channel names even for a larger channel
    // number.
    const std::size_t selected = chat.filter_on ? std::min<std::size_t>(chat.filter_channel, 2) + 1 : 0;

    // 2. Tabs.
    if (!l.chat_tabs.empty()) {
        const Rect& first = l.chat_tabs.front();
        const Rect& last = l.chat_tabs.back();
        // One rule along the bottom edge, drawn from the first tab to the last so that it also
        // bridges the gaps between them.
        f.panels.push_back(box({first.x, first.y + first.h - u, last.right() - first.x, u}, 0, t.panel_edge, kClear, 0));
        // A lone tab stands for the current choice: it shows the name and unread count of the
        // selected entry instead of entry 0, and is drawn as selected.
        const bool single = l.chat_tabs.size() == 1;
        const PixelStyle tiny = pixels(l, t.tiny_text);
        const PixelStyle small = pixels(l, t.small_text);
        // Tabs past the fourth have no channel name to index, so they are not drawn.
        const std::size_t shown_tabs = std::min<std::size_t>(l.chat_tabs.size(), 4);
        for (std::size_t i = 0; i < shown_tabs; ++i) {
            const Rect r = l.chat_tabs[i];
            highlight(p, r, kChatTabPart, i, false, 4);
            const std::size_t k = single ? selected : i;
            std::string label = strings::text(kChannelNames[k]);
            if (single) label = strings::format("hud_chat_showing", {{"channel", label}});
            float bw = 0;
            // The unfiltered tab carries no badge. The badge width is estimated from the digit
            // count, one text size per digit: with u = 1, size 10 and a count of 12, bw is 12 + 2
            // * 10 = 32. The pill takes 28 of that and leaves 4 free at the right edge.
            if (k != 0 && chat.unread[k] > 0) {
                const std::string count = std::to_string(chat.unread[k]);
                bw = 12 * u + static_cast<float>(count.size()) * tiny.size;
                const float bh = 4 * u + tiny.line;
                const Rect pill{r.x + r.w - bw, r.y + (r.h - bh) / 2, bw - 4 * u, bh};
                f.panels.push_back(box(pill, 999 * u, t.accent, kClear, 0));
                align_last(f, put_text(f, l, count, {pill.x, pill.y + std::max((bh - tiny.line) / 2, 0.0f), pill.w, tiny.line},
                                       t.tiny_text, t.on_accent),
                           1);
            }
            const bool is_selected = single || i == selected;
            // The label gets the width left of the badge, so the two do not overlap. The max with
            // 0 keeps text taller than the tab from starting above it.
            const Rect label_rect{r.x, r.y + std::max((r.h - small.line) / 2, 0.0f), r.w - bw, small.line};
            align_last(f,
                       put_text(f, l, label, label_rect,
                                with_face(t.small_text, is_selected ? FontWeight::SemiBold : FontWeight::Regular),
                                is_selected ? t.text : t.text_soft),
                       1);
            if (is_selected) f.panels.push_back(box({r.x + 6 * u, r.y + r.h - 2 * u, r.w - 12 * u, 2 * u}, u, t.accent, kClear, 0));
        }
    }

    // 3. Pin and expand.
    const struct {
        // Refers to the optionals inside the layout instead of copying them; a toggle whose rect
        // is absent is skipped.
        const std::optional<Rect>& rect;
        std::uint8_t part;
        bool on;
        HudIcon glyph;
    } toggles[] = {{l.pin, kChatPinPart, chat.pinned, 35}, {l.expand, kChatExpandPart, chat.expanded, 36}};
    for (const auto& b : toggles) {
        if (!b.rect) continue;
        const Rect r = *b.rect;
        highlight(p, r, b.part, 0, false, 4);
        if (b.on) f.panels.push_back(box(r, 4 * u, t.accent.with_alpha(t.accent.a * 0.16f), kClear, 0));
        const float s = std::min({16 * u * ts, r.w, r.h});
        icon(f, b.glyph, r.x + (r.w - s) / 2, r.y + (r.h - s) / 2, s, b.on ? t.accent : t.text_soft);
    }

    // 4. The message area.
    Rect L = l.chat_list;
    highlight(p, L, kChatLinesPart, 0, false, 4);

    // 5. Planned-stop notice.
    if (chat.planned_stop && chat.expanded && (selected == 0 || selected == 3)) {
        const PixelStyle small = pixels(l, t.small_text);
        const float lp = small.line;
        const float sp = small.size;
        const float is = std::min(15 * u * ts, lp);
        const float ix = L.x + 10 * u;
        const float tx = ix + is + 6 * u;
        const float tw = std::max(L.x + L.w - 10 * u - tx, 1.0f);
        // Turns the wrapped height into a line count and holds it to one or two. With size 20 a
        // line is 27 high, so a height of 81 gives 3 and is cut to 2.
        const float n = std::clamp(std::round(text_height(*chat.planned_stop, tw, small.face, sp, 0) / (sp * 1.35f)),
                                   1.0f, 2.0f);
        f.panels.push_back(box({L.x, L.y, L.w, std::min(12 * u + n * lp, L.h)}, 5 * u, t.sunken, t.caution, 1.2f * u));
        icon(f, 47, ix, L.y + 6 * u + (lp - is) / 2, is, t.caution);
        put_text(f, l, *chat.planned_stop, {tx, L.y + 6 * u, tw, n * lp}, t.small_text, t.text);
        // The notice height plus a gap of 6 units leaves the top of the list. The cap at L.h keeps
        // the remaining height from going negative in a very low box.
        const float d = std::min(6 * u + 12 * u + n * lp, L.h);
        L.y += d;
        L.h -= d;
    }

    // 6.
    const bool newest_pill = l.new_lines && chat.newer != 0;
    // The list ends 4 units above the pill, so the lowest line is not covered by it.
    if (newest_pill) L.h = std::max(l.new_lines->y - 4 * u - L.y, 0.0f);

    // 7 and 8. The lines area.
    const PixelStyle body_px = pixels(l, t.body_text);
    // Link states 1 and 3 replace the lines with a status text; the others show the lines.
    if (chat.link == 1) {
        const float s = 16 * u * ts;
        icon(f, 44, L.x, L.y, s, t.quiet);
        put_text(f, l, strings::text("hud_chat_reconnecting"), {L.x + s + 8 * u, L.y, L.w - s - 8 * u, L.h}, t.body_text,
                 t.quiet);
    } else if (chat.link == 3) {
        put_text(f, l, strings::text("hud_loading_messages"), L, t.body_text, t.text_soft);
    } else {
        // Points into chat.lines, which this function does not change, so the pointers hold until
        // the rows are drawn.
        std::vector<const ChatLine*> matching;
        for (const ChatLine& line : chat.lines) {
            if (!chat.filter_on || line.channel == chat.filter_channel) matching.push_back(&line);
        }
        // Only the whisper filter has a text for an empty list; the other views stay bare.
        if (matching.empty()) {
            if (chat.filter_on && chat.filter_channel == 1) {
                put_text(f, l, strings::text("hud_no_whispers"), L, t.body_text, t.text_soft);
            }
        } else if (chat.newer < matching.size()) {
            const float px = body_px.size;
            const float lp = body_px.line;
            struct Row {
                const ChatLine* line;
                float sw, tw, rh;
            };
            std::vector<Row> rows;
            float total = 0;
            // chat.newer counts the matching lines below the view. With 10 matches and newer at 3,
            // n starts at 7 and the first row taken is index 6. The subtraction cannot wrap
            // because the branch requires newer to be below the match count.
            for (std::size_t n = matching.size() - static_cast<std::size_t>(chat.newer); n-- > 0;) {
                const ChatLine& line = *matching[n];
                const float sw = line.sender.empty() ? 0.0f : text_width(line.sender, FontWeight::SemiBold, px, 0) + 6 * u;
                // A long sender name could leave no room for the text, so the text keeps at least
                // three text sizes of width; whatever then passes the list edge is clipped.
                const float tw = std::max(L.w - sw, 3 * px);
                const float rh = std::max(text_height(line.text, tw, body_px.face, px, 0), lp);
                // Rows are gathered from newest to oldest until one does not fit, with half a unit
                // of frame length as tolerance for rounding. The newest row is taken even when it
                // is taller than the list, so the view does not go empty.
                if (!rows.empty() && !(total + rh <= L.h + 0.5f)) break;
                rows.push_back({&line, sw, tw, rh});
                total += rh + 2 * u;
            }
            // Sits the rows on the bottom of the list. total holds a gap after the last row too,
            // so 2 * u is added back. If the rows are too tall, the start stays at the top edge.
            float y = L.y + std::max(L.h - total + 2 * u, 0.0f);
            for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
                const LineInks inks = open_inks(it->line->channel, day);
                // The height is cut at the list's end, which matters for a single row taller than
                // the list.
                const Rect clip{L.x, y, L.w, std::min(it->rh, L.y + L.h - y)};
                if (it->sw > 0 &&
                    put_text(f, l, it->line->sender, {L.x, y, it->sw, it->rh}, with_face(t.body_text, FontWeight::SemiBold),
                             inks.sender)) {
                    f.text_runs.back().clip = clip;
                }
                if (put_text(f, l, it->line->text, {L.x + it->sw, y, it->tw + u, it->rh}, t.body_text, inks.text)) {
                    f.text_runs.back().clip = clip;
                }
                y += it->rh + 2 * u;
            }
        }
    }

    // 9. Jump to the newest line.
    if (newest_pill) {
        const Rect P = *l.new_lines;
        f.panels.push_back(box(P, 999 * u, t.accent, kClear, 0));
        // highlight takes its radius in layout units, while box takes it already multiplied by u.
        highlight(p, P, kChatNewestPart, 0, false, 999);
        const float s = 12 * u * ts;
        icon(f, 34, P.x + 10 * u, P.y + (P.h - s) / 2, s, t.on_accent);
        const PixelStyle tiny = pixels(l, t.tiny_text);
        align_last(f,
                   put_text(f, l, strings::text("hud_chat_newest"),
                            {P.x + 10 * u + s, P.y + std::max((P.h - tiny.line) / 2, 0.0f), P.w - 20 * u - s, P.h},
                            t.tiny_text, t.on_accent),
                   1);
    }

    // 10. Quick replies.
    const PixelStyle small = pixels(l, t.small_text);
    for (std::size_t i = 0; i < l.chat_keys.size(); ++i) {
        const Rect r = l.chat_keys[i];
        f.panels.push_back(box(r, 999 * u, t.raised, t.edge, u));
        highlight(p, r, kQuickReplyPart, i, false, 999);
        // Keys beyond the third reuse the last label, but the highlight above still gets the real
        // index.
        if (put_text(f, l, strings::text(kQuickReplies[std::min<std::size_t>(i, 2)]),
                     {r.x + 6 * u, r.y + std::max((r.h - small.line) / 2, 0.0f), r.w - 12 * u, r.h}, t.small_text, t.text)) {
            auto& run = f.text_runs.back();
            run.align = 1;
            // A reply stays on one line and is cut at the key's edge when it is too long.
            run.wrap = false;
            run.clip = r;
        }
    }

    // 11. The system channel cannot be written to.
    if (chat.filter_channel == 2) {
        if (l.field) {
            put_text(f, l, strings::text("hud_system_read_only"), {l.chat.x + 12 * u, l.field->y, l.chat.w - 24 * u, l.field->h},
                     t.small_text, t.text_soft);
        }
        return;
    }

    // 12. Channel picker.
    if (l.picker) {
        const Rect r = *l.picker;
        f.panels.push_back(box(r, 4 * u, t.raised, t.edge, u));
        highlight(p, r, kChannelPart, 0, false, 4);
        // The width taken off is the arrow icon plus 20 units: 8 on the left, 8 on the right and 4
        // between label and icon.
        put_text(f, l, chat.channel_label,
                 {r.x + 8 * u, r.y + std::max((r.h - body_px.line) / 2, 0.0f), std::max(r.w - 20 * u - 16 * u * ts, 1.0f), r.h},
                 t.body_text, t.text);
        const float s = 16 * u * ts;
        icon(f, 13, r.x + r.w - s - 8 * u, r.y + (r.h - s) / 2, s, t.text);
    }

    // The even link states accept input; 1 and 3, which hid the lines above, do not.
    const bool ready = chat.link % 2 == 0;

    // 13. Input field.
    if (l.field) {
        const Rect F = *l.field;
        const bool error = !chat.error.empty();
        // An error decides the border before the ready state does, and doubles its width.
        f.panels.push_back(box(F, 4 * u, ready ? t.raised : t.sunken, error ? t.danger : (ready ? t.edge : t.hairline),
                               error ? 2 * u : u));
        highlight(p, F, kChatFieldPart, 0, false, 4);
        std::string shown = chat.input;
        Ink ink = t.text;
        if (shown.empty()) {
            shown = strings::text(chat.filter_channel == 1 && chat.whisper_target.empty() ? "hud_name_message" : "hud_message");
            ink = t.text_off;
        }
        const KeyCap enter{"Enter", 0};
        float hw = 0;
        const float ch = std::max(F.h - 12 * u, 1.0f);
        // The Enter cap appears only with keyboard and mouse and while input is accepted.
        // Otherwise hw stays 0 and the text gets the whole field.
        if (l.input == layout::kKeyboardMouse && ready) {
            TextStyle cap_style = t.tiny_text;
            cap_style.face = FontWeight::Bold;
            hw = cap_width(enter, pixels(l, cap_style).size, u, ch) + 8 * u;
        }
        const float aw = std::max(F.w - 24 * u - hw, 1.0f);
        // Measured from the real input, not from the placeholder, so an empty field puts the caret
        // at the start of the text.
        const float iw = text_width(chat.input, body_px.face, body_px.size, 0);
        const float lp = body_px.line;
        if (put_text(f, l, shown, {F.x + 12 * u, F.y + (F.h - lp) / 2, F.w - 24 * u, F.h}, t.body_text, ink)) {
            // The scroll keeps the end of a long input in view.
            auto& run = f.text_runs.back();
            run.wrap = false;
            // Leaves 2 units for the caret. With u = 1, aw = 200 and iw = 250 the scroll is 52, so
            // the text ends at 198, which is also where the caret is placed below.
            run.scroll = std::max(iw - aw + 2 * u, 0.0f);
            // Ends before the key cap, so scrolled text does not run under it.
            run.clip = Rect{F.x + 4 * u, F.y + 4 * u, std::max(std::max(F.w - 8 * u, 0.0f) - hw, 0.0f), std::max(F.h - 8 * u, 0.0f)};
        }
        if (hw > 0) key_cap(p, {F.x + F.w - hw, F.y + (F.h - ch) / 2}, enter, ch);
        if (ready && names(p.hud.focused, kChatFieldPart, 0)) {
            // Follows the end of the input until that passes the visible width, then stays at aw -
            // 2 * u while the text scrolls beneath it.
            f.panels.push_back(box({F.x + 12 * u + std::min(iw, std::max(aw - 2 * u, 0.0f)), F.y + (F.h - lp) / 2, u, lp}, 0,
                                   t.text, kClear, 0));
        }
        if (error) {
            const float slp = small.line;
            icon(f, 43, l.chat.x + 12 * u, F.y - slp - 4 * u, 16 * u * ts, t.danger);
            put_text(f, l, chat.error, {l.chat.x + 36 * u, F.y - slp - 4 * u, l.chat.w - 48 * u, slp},
                     with_face(t.small_text, FontWeight::Medium), t.danger);
        }
    }

    // 14. Send button.
    if (l.send) {
        const Rect S = *l.send;
        // Input of white space alone leaves the button disabled, as does a link that is not ready.
        const bool enabled = !blank(chat.input) && ready;
        if (enabled) {
            f.panels.push_back(box(S, 8 * u, names(p.hud.pressed, kSendPart, 0) ? t.pressed : t.text, kClear, 0));
        } else {
            f.panels.push_back(box(S, 8 * u, t.sunken, t.hairline, u));
        }
        highlight(p, S, kSendPart, 0, false, 8);
        align_last(f,
                   put_text(f, l, strings::text("chat_send"), {S.x, S.y + std::max((S.h - body_px.line) / 2, 0.0f), S.w, S.h},
                            with_face(t.body_text, FontWeight::Medium), enabled ? t.panel : t.text_off),
                   1);
    }
}

void ghost_lines(Painter& p) {
    FrontFrame& f = p.frame;
    const layout::Layout& l = p.layout;
    const Rect G = l.ghost;
    // Written as negations so that a NaN size is turned away along with zero and negative ones.
    if (!(G.w > 0) || !(G.h > 0)) return;
    const float u = l.unit;
    const PixelStyle body = pixels(l, p.theme.body_text);
    const float px = body.size;
    const float lp = body.line;
    const float aw = std::max(G.w - 12 * u, 1.0f);
    struct Row {
        const ChatLine* line;
        float sw, tw, rh;
    };
    std::vector<Row> rows;
    float used = 0;
    const auto& lines = p.hud.chat.lines;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        // Skips rather than stops, since an older line may still have life left.
        if (!(it->life > 0)) continue;
        // Stops once less than one text line of height remains, with a small tolerance for
        // rounding.
        if (!(G.h - used + 0.5f >= lp)) break;
        const float sw = it->sender.empty() ? 0.0f : text_width(it->sender, FontWeight::SemiBold, px, 0) + 6 * u;
        const float tw = std::max(aw - sw, 3 * px);
        const float h = text_height(it->text, tw, body.face, px, 0);
        // A ghost line takes one or two text lines, and falls back to one if two do not fit. With
        // G.h = 50 and lp = 20, a one-line message leaves 30, so a two-line message before it is
        // cut to 20, and the remaining 10 ends the loop.
        float rh = std::clamp(h, lp, 2 * lp);
        if (rh > G.h - used + 0.5f) rh = lp;
        rows.push_back({&*it, sw, tw, rh});
        used += rh;
    }
    // The block hangs from the top of its area when it sits under the vitals, and otherwise rests
    // on the bottom.
    float y = l.ghost_under_vital ? G.y : G.y + G.h - used;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        // Life above 1 means full strength; the last unit of life fades the line out.
        const float a = std::clamp(it->line->life, 0.0f, 1.0f);
        const float cw = text_width(it->line->text, body.face, px, 0);
        // The backing hugs the text: it uses the unwrapped width when that is shorter than the
        // column, and never exceeds the ghost area.
        Panel ground = box({G.x, y, std::min(12 * u + it->sw + u + std::min(cw, it->tw), G.w), it->rh}, 8 * u,
                           kGhostGround.with_alpha(0.26f * a), kClear, 0);
        ground.shadow = Panel::Shadow{kGhostGround.with_alpha(0.2f * a), 0, 0, 8 * u};
        f.panels.push_back(ground);
        const LineInks inks = ghost_inks(it->line->channel);
        // Changes the last run, so it may only be called right after put_text returned true. The
        // clip hides text lines beyond the row height chosen above.
        auto halo = [&](Rect own) {
            auto& run = f.text_runs.back();
            run.shadow = kGhostGround.with_alpha(0.94f * a);
            run.clip = own;
        };
        if (it->sw > 0) {
            const Rect r{G.x + 6 * u, y, it->sw, it->rh};
            if (put_text(f, l, it->line->sender, r, with_face(p.theme.body_text, FontWeight::SemiBold),
                         inks.sender.with_alpha(a))) {
                halo(r);
            }
        }
        // The extra unit of width keeps text that just fits its measured column from wrapping
        // through rounding.
        const Rect r{G.x + 6 * u + it->sw, y, it->tw + u, it->rh};
        if (put_text(f, l, it->line->text, r, p.theme.body_text, inks.text.with_alpha(a))) halo(r);
        y += it->rh;
    }
}

}  // namespace

void chat_box(Painter& p) {
    if (p.hud.chat.typing || p.hud.chat.reading) {
        open_box(p);
    } else {
        ghost_lines(p);
    }
}

}  // namespace qm_client::hud::parts
