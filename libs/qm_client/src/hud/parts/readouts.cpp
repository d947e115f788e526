/*
 * Draws the HUD's status readouts and its single action slots, and fits alert text to the room it
 * has. readouts() walks down the vital rectangle with a running y: connection banner or first
 * alert, then breath meter, then level card, each moving y by its height plus 8u. It runs for two
 * layers; both passes lay out the banner and alert, but only one keeps them. fit_lines() measures
 * and shortens the alert before its card is sized, using the white-space and UTF-8 helpers through
 * ellipsize(). slot() stands apart and draws one slot from p.hud.slots.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "hud/parts/steps.hpp"
#include "qm_client/hud/parts.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::hud::parts {
namespace {

using qm_render::front::Panel;
using qm_render::front::rgb8;
using qm_render::front::text::text_height;
using qm_render::front::text::text_width;

// Passed to box() where a panel needs no visible border, and used as the fill of an empty slot.
constexpr Ink kClear{0, 0, 0, 0};
constexpr Ink kAlertFill = rgb8(49, 39, 29, 245.0f / 255.0f);
constexpr Ink kAlertInk = rgb8(255, 225, 188);
constexpr Ink kAlertBorder = rgb8(219, 167, 115);

Panel::Shadow theme_shadow(const Theme& t, float u) {
    return {t.shadow.ink, t.shadow.dx * u, t.shadow.dy * u, t.shadow.blur * u};
}

// Exactly 15 already takes the second colour. Zero, negative values and NaN fail both tests and
// take the last one.
Ink breath_ink(float left, bool day) {
    if (left > 15) return day ? rgb8(75, 143, 156) : rgb8(104, 190, 202);
    if (left > 0) return day ? rgb8(212, 137, 42) : rgb8(240, 182, 115);
    return day ? rgb8(181, 71, 67) : rgb8(224, 122, 114);
}

// Whole seconds left, rounded up; never negative.
std::string seconds_left(float left) {
    // Written as a negated test so that NaN also reads as "0".
    if (!(left > 0)) return "0";
    const double up = std::ceil(static_cast<double>(left));
    // Caps huge values, infinity included, before the cast; converting a double that does not fit
    // the integer type is undefined.
    if (up >= 4294967295.0) return "4294967295";
    return std::to_string(static_cast<std::uint64_t>(up));
}

// Turns a measured height back into a line count, at 1.35 times the font size per line. With size
// 13 a line is 17.55, so a height of 35.1 gives 2; rounding absorbs small measuring differences.
float lines_of(float height, float size) {
    if (!(size > 0)) return 0;
    return std::round(height / (size * 1.35f));
}

// Cuts back to the start of a UTF-8 character.
std::size_t boundary(std::string_view text, std::size_t cut) {
    // A cut past the end becomes the full length, which is already a boundary. In a text that
    // starts with a two-byte character, a cut of 1 moves back to 0.
    cut = std::min(cut, text.size());
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

// The byte length of the Unicode white-space character that starts at
// `at`, or 0 when none starts there.
std::size_t space_at(std::string_view s, std::size_t at) {
    if (at >= s.size()) return 0;
    // The bytes are compared as unsigned char, because plain char may be signed and would make
    // bytes above 0x7F negative.
    const unsigned char a = static_cast<unsigned char>(s[at]);
    if (a == ' ' || (a >= 0x09 && a <= 0x0D)) return 1;
    if (at + 1 >= s.size()) return 0;
    const unsigned char b = static_cast<unsigned char>(s[at + 1]);
    if (a == 0xC2 && (b == 0xA0 || b == 0x85)) return 2;
    if (at + 2 >= s.size()) return 0;
    const unsigned char c = static_cast<unsigned char>(s[at + 2]);
    if ((a == 0xE2 && b == 0x80 && (c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF)) ||
        (a == 0xE2 && b == 0x81 && c == 0x9F) || (a == 0xE3 && b == 0x80 && c == 0x80) ||
        (a == 0xE1 && b == 0x9A && c == 0x80)) {
        return 3;
    }
    return 0;
}

// Tries the last one, two and three bytes. The match must be exactly n bytes long, so the
// character found ends where the text ends. width is written only when the result is true.
bool ends_in_space(std::string_view s, std::size_t& width) {
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        if (space_at(s, s.size() - n) == n) {
            width = n;
            return true;
        }
    }
    return false;
}

}  // namespace

// Steps the cut back to a whole character, then strips trailing white space so the ellipsis
// touches the last word: "ab  cd" cut at 4 gives "ab…". The ellipsis is added even when nothing
// was cut off, and a cut of 0 gives the ellipsis alone.
std::string ellipsize(std::string_view text, std::size_t cut) {
    std::string_view kept = text.substr(0, boundary(text, cut));
    std::size_t width = 0;
    while (ends_in_space(kept, width)) kept.remove_suffix(width);
    std::string out(kept);
    out += "…";
    return out;
}

// Sums the positive lengths with 8 units between neighbours; other entries take neither room nor a
// gap. {10, 0, 20, 0} at unit 1 gives 10 + 20 + 8 = 38.
float row_length(const std::array<float, 4>& lengths, float unit) {
    float sum = 0;
    int count = 0;
    for (float l : lengths) {
        if (l > 0) {
            sum += l;
            ++count;
        }
    }
    return count == 0 ? 0.0f : sum + 8 * unit * static_cast<float>(count - 1);
}

// The title stays empty, so fit_lines() gives it no height and the card shows only the text.
Alert sample_warning(std::string_view text) {
    return {"", strings::format("announce_warning", {{"text", text}}), 0, 42};
}

// Formats in two steps: the time goes into the restart line, and that line is then joined with the
// extra words. The urgent flag lands in bit 0, the bit readouts() tests.
Alert sample_countdown(std::string_view time, std::string_view text, bool urgent) {
    const std::string line = strings::format("announce_countdown_restart", {{"time", time}});
    return {"", strings::format("announce_with_words", {{"line", line}, {"text", text}}),
            static_cast<std::uint8_t>(urgent ? 1 : 0), 47};
}

// Finds the text and heights that readouts() uses to size the alert card. The width, font size and
// line height here must agree with the small_text drawn there, or the drawn text will wrap
// differently from the measured one.
FittedAlert fit_lines(const layout::Layout& layout, const Alert& alert, float width) {
    const float u = layout.unit;
    const float tu = u * layout.text_scale;
    // Takes off 12u of padding on each side, the icon's 18 scaled units and a 6u gap: a width of
    // 300 at unit 1 and scale 1 leaves 252.
    const float w = std::max(width - 24 * u - 18 * tu - 6 * u, 1.0f);
    const float size = 13 * tu;
    // A phone with text scaled to 1.5 or more allows one body line; every other layout allows two.
    const float allowed = layout.screen == layout::kPhone && layout.text_scale >= 1.5f ? 1.0f : 2.0f;
    auto lines = [&](std::string_view text, FontWeight face) { return lines_of(text_height(text, w, face, size, 0), size); };

    FittedAlert out;
    out.text = alert.text;
    if (lines(out.text, FontWeight::Regular) > allowed) {
        // The longest cut at a word boundary whose ellipsised text fits. A
        // longer prefix never takes fewer lines, so the cuts are searched by
        // halves: an alert from the world may be long, and every try shapes.
        std::vector<std::size_t> cuts;
        // Every white-space character is a place to cut, not only the
        // ASCII space: the world's texts come in every language.
        for (std::size_t i = 0; i < alert.text.size();) {
            const std::size_t width = space_at(alert.text, i);
            if (width > 0) cuts.push_back(i);
            // Stepping byte by byte through other characters is enough, since no UTF-8
            // continuation byte can begin a white-space match.
            i += std::max<std::size_t>(width, 1);
        }
        // The fallback when no cut fits. A text that is too long and has no white space therefore
        // shrinks to the ellipsis alone.
        out.text = ellipsize(alert.text, 0);
        std::size_t lo = 0;
        std::size_t hi = cuts.size();
        // Cuts before lo are known to fit and cuts from hi on are known not to. With seven cuts of
        // which the first three fit, mid goes 3 (too long), 1 (fits), 2 (fits), and the third
        // cut's text is kept.
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            std::string candidate = ellipsize(alert.text, cuts[mid]);
            if (lines(candidate, FontWeight::Regular) <= allowed) {
                out.text = std::move(candidate);
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
    }
    // The title is not shortened or capped, so a wrapping title makes the card taller. Each line
    // counts 18 scaled units.
    out.title_height = alert.title.empty() ? 0.0f : lines(alert.title, FontWeight::Medium) * 18 * tu;
    // An empty body is no line at all; shaping "" would still give one.
    out.text_height = out.text.empty() ? 0.0f : std::min(lines(out.text, FontWeight::Regular), allowed) * 18 * tu;
    return out;
}

// Only the front alert is looked at, so an empty one hides those behind it. The pointer refers
// into hud.alerts and lasts only as long as that element stays in place.
const Alert* steps::shown_alert(const HudState& hud) {
    if (hud.connection != 0 || hud.alerts.empty()) return nullptr;
    const Alert& first = hud.alerts.front();
    return first.title.empty() && first.text.empty() ? nullptr : &first;
}

void readouts(Painter& p, bool alert_layer) {
    FrontFrame& f = p.frame;
    const layout::Layout& l = p.layout;
    const HudState& hud = p.hud;
    const Theme& t = p.theme;
    const float u = l.unit;
    const float ts = l.text_scale;
    const Rect V = l.vital;
    const PixelStyle small = pixels(l, t.small_text);
    const float sp = small.size;
    const float lp = small.line;
    float y = V.y;

    // Taken before the banner and the card so that the pass that must not show them can cut the
    // lists back to this point.
    const Mark before = mark(f);
    // Connection banner.
    if (hud.connection != 0) {
        const bool loading = hud.connection == 3;
        const float hb = 12 * u + 18 * u * ts;
        const std::string text = strings::text(loading ? "hud_loading_character" : "hud_reconnecting");
        const float tw = text_width(text, FontWeight::Medium, sp, 0);
        // The loading banner has no icon, so the icon's width and its gap both drop to zero and
        // the text moves left.
        const float is = loading ? 0.0f : lp;
        const float g = loading ? 0.0f : 6 * u;
        // The banner hugs its text, with u of slack, until it reaches the full width; after that
        // the text box below gets narrower.
        const Rect banner{V.x, y, std::min(24 * u + is + g + tw + u, V.w), hb};
        Panel panel = box(banner, hb / 2, loading ? t.glass : kAlertFill, loading ? t.panel_edge : kAlertBorder, u);
        panel.shadow = theme_shadow(t, u);
        f.panels.push_back(panel);
        const Ink ink = loading ? t.text_soft : kAlertInk;
        if (!loading) icon(f, 44, V.x + 12 * u, y + (hb - lp) / 2, lp, ink);
        const float tx = V.x + 12 * u + is + g;
        put_text(f, l, text, {tx, y + (hb - lp) / 2, std::max(banner.right() - 12 * u - tx, 1.0f), lp},
                 with_face(t.small_text, FontWeight::Medium), ink);
        y += hb + 8 * u;
    }
    // The first alert, only while connected.
    if (const Alert* shown = steps::shown_alert(hud)) {
        const Alert& alert = *shown;
        const FittedAlert fitted = fit_lines(l, alert, V.w);
        // Only the lowest bit decides urgency; other bits have no effect here.
        const bool urgent = (alert.urgent & 1) != 0;
        // The card has 8u of padding above and below the fitted lines, so one title line and two
        // body lines at unit 1 and scale 1 make 16 + 18 + 36 = 70.
        const float ch = 16 * u + fitted.title_height + fitted.text_height;
        Panel card = box({V.x, y, V.w, ch}, 8 * u, kAlertFill, urgent ? t.danger : kAlertBorder, urgent ? 2 * u : u);
        card.shadow = theme_shadow(t, u);
        f.panels.push_back(card);
        if (urgent) f.panels.push_back(box({V.x + 3 * u, y + 6 * u, 4 * u, ch - 12 * u}, 2 * u, t.danger, kClear, 0));
        // Reusing the card's border colour lets the icon turn to the danger colour together with
        // an urgent card.
        icon(f, alert.icon, V.x + 12 * u, y + 8 * u, lp, card.border);
        const float tx = V.x + 12 * u + lp + 6 * u;
        const float tw = std::max(V.x + V.w - 12 * u - tx, 1.0f);
        if (fitted.title_height > 0) {
            put_text(f, l, alert.title, {tx, y + 8 * u, tw, fitted.title_height}, with_face(t.small_text, FontWeight::Medium),
                     kAlertInk);
        }
        if (fitted.text_height > 0) {
            put_text(f, l, fitted.text, {tx, y + 8 * u + fitted.title_height, tw, fitted.text_height}, t.small_text, kAlertInk);
        }
        y += ch + 8 * u;
    }
    // Only one of the two passes keeps the banner and the card; the other
    // still leaves their room, so the column below never jumps.
    if (alert_layer != hud.readouts_on_alert_layer) {
        // Shrinks the three lists to their marked sizes but leaves y where it is, which is what
        // keeps the room reserved.
        f.panels.resize(before.panels);
        f.text_runs.resize(before.texts);
        f.hud_icons.resize(before.icons);
    }
    // The breath meter and level card belong to the other pass alone; without this return both
    // passes would draw them.
    if (alert_layer) return;

    // Breath meter.
    if (hud.breath.shown) {
        const float left = hud.breath.left;
        const float hr = 22 * u + 24 * u * ts;
        Panel card = box({V.x, y, V.w, hr}, 14 * u, t.glass, t.panel_edge, u);
        card.shadow = theme_shadow(t, u);
        f.panels.push_back(card);
        // A full value of zero or less gives an empty bar instead of a division by zero.
        const float fraction = hud.breath.full > 0 ? std::clamp(left / hud.breath.full, 0.0f, 1.0f) : 0.0f;
        const Ink bar = breath_ink(left, f.day);
        const std::string readout = strings::format("hud_breath_readout", {{"seconds", seconds_left(left)}});
        const float rw = text_width(readout, small.face, sp, 0);
        // The same test as in seconds_left(), so the "out" label, the "0" readout and the last bar
        // colour appear together.
        const bool out = !(left > 0);
        put_text(f, l, strings::text(out ? "hud_breath_out" : "hud_breath"),
                 {V.x + 12 * u, y + 8 * u, std::max(V.w - 24 * u - rw - 8 * u, 1.0f), lp},
                 with_face(t.small_text, FontWeight::Medium), out ? bar : t.text);
        put_text(f, l, readout, {V.x + V.w - 12 * u - rw, y + 8 * u, rw + u, lp}, t.small_text, t.text_soft);
        const float bh = 6 * u * ts;
        const Rect track{V.x + 12 * u, y + hr - 8 * u - bh, std::max(V.w - 24 * u, 1.0f), bh};
        f.panels.push_back(box(track, 3 * u, t.sunken, kClear, 0));
        if (track.w * fraction > 0) f.panels.push_back(box({track.x, track.y, track.w * fraction, bh}, 3 * u, bar, kClear, 0));
        y += hr + 8 * u;
    }

    // Level card and experience bar.
    if (hud.level) {
        const LevelReadout& level = *hud.level;
        const float hl = 12 * u + 18 * u * ts;
        // Leaves the card out when it would run past the bottom of the vital rectangle, with half
        // a pixel allowed for rounding. The banner, alert and breath meter above can each push it
        // out.
        if (!(y + hl <= V.y + V.h + 0.5f)) return;
        const std::string text = strings::format("level_banner", {{"level", std::to_string(level.level)}});
        const float lw = text_width(text, FontWeight::Medium, sp, 0);
        // With no experience needed there is no bar, so the card shrinks to its label; otherwise
        // it spans the full width.
        const float cw = level.needed != 0 ? V.w : std::min(24 * u + lw + u, V.w);
        Panel card = box({V.x, y, cw, hl}, hl / 2, t.glass, t.panel_edge, u);
        card.shadow = theme_shadow(t, u);
        f.panels.push_back(card);
        put_text(f, l, text, {V.x + 12 * u, y + (hl - lp) / 2, std::max(std::min(u + lw, cw - 24 * u), 1.0f), lp},
                 with_face(t.small_text, FontWeight::Medium), t.text);
        // Also keeps zero out of the divisions below.
        if (level.needed == 0) return;
        // The bar's right limit. A gain text is set against this edge and then pushes the limit
        // left by its width and a gap.
        float right = V.x + cw - 12 * u;
        if (level.gain) {
            const float gw = text_width(*level.gain, small.face, sp, 0);
            put_text(f, l, *level.gain, {right - u - gw, y + (hl - lp) / 2, u + gw, lp}, t.small_text,
                     t.accent.with_alpha(t.accent.a * std::clamp(level.gain_fade, 0.0f, 1.0f)));
            right -= u + gw + 8 * u;
        } else {
            right -= 8 * u;
        }
        const float bx = V.x + 12 * u + u + lw + 8 * u;
        const float bw = std::max(right - bx, 0.0f);
        // In a narrow card the label and gain text come first, and a bar shorter than 8u is
        // skipped.
        if (bw < 8 * u) return;
        const float bh = 6 * u * ts;
        const float by = y + (hl - bh) / 2;
        const double needed = static_cast<double>(level.needed);
        const float filled = static_cast<float>(std::min(static_cast<double>(level.experience) / needed, 1.0));
        // Adds with a ceiling, because an unsigned sum that wrapped round would show almost no
        // rested share.
        const std::uint64_t with_rest = level.rested > std::numeric_limits<std::uint64_t>::max() - level.experience
                                            ? std::numeric_limits<std::uint64_t>::max()
                                            : level.experience + level.rested;
        // Never below filled, so the rested part cannot have a negative width. With 300
        // experience, 200 rested and 1000 needed, filled is 0.3 and rested 0.5, and the paler
        // segment covers the 0.2 between them.
        const float rested = std::clamp(static_cast<float>(static_cast<double>(with_rest) / needed), filled, 1.0f);
        f.panels.push_back(box({bx, by, bw, bh}, 3 * u, t.sunken, kClear, 0));
        if (rested > filled) {
            f.panels.push_back(
                box({bx + filled * bw, by, (rested - filled) * bw, bh}, 3 * u, t.accent.with_alpha(t.accent.a * 0.35f), kClear, 0));
        }
        if (filled > 0) f.panels.push_back(box({bx, by, filled * bw, bh}, 3 * u, t.accent, kClear, 0));
    }
}

// Layers one slot: frame, content, key label, count, uses and corner mark. State 1 is drawn dashed
// and dimmed, state 2 with a danger border and corner icon, and state 3 with loading dots in place
// of its content. With more set, the same frame holds a fixed icon instead.
void slot(Painter& p, Rect rect, std::size_t index, bool more) {
    FrontFrame& f = p.frame;
    const layout::Layout& l = p.layout;
    const Theme& t = p.theme;
    const float u = l.unit;
    const float ts = l.text_scale;
    // An index above 23 reads the last slot's state, which keeps the lookup inside the array.
    const SlotState& s = p.hud.slots[std::min<std::size_t>(index, 23)];
    const std::uint8_t part = more ? kMorePart : kSlotPart;
    const bool pressed = names(p.hud.pressed, part, index);
    // Blank means no icon, no letters and state 0. The "more" button is never blank, whatever its
    // slot state holds.
    const bool is_blank = !more && s.icon == 255 && !s.letters && s.state == 0;

    Ink fill = kClear;
    // A press comes first, so even a blank slot gets a fill while held down.
    if (pressed) {
        fill = f.day ? t.sunken : t.raised;
    } else if (!is_blank) {
        fill = s.state == 1 ? t.sunken : t.raised;
    }
    Ink border = t.edge;
    float width = u;
    // The danger border wins over the armed one when a slot is both.
    if (s.state == 2 && !is_blank) {
        border = t.danger;
        width = 2 * u;
    } else if (s.armed) {
        border = t.accent;
        width = 2 * u;
    } else if (is_blank) {
        border = t.panel_edge;
    }
    Panel panel = box(rect, 4 * u, fill, border, width);
    // Must come before push_back, which stores a copy of the panel.
    if (s.state == 1) dash(l, panel);
    f.panels.push_back(panel);
    highlight(p, rect, part, index, false, 4);
    const Ink content = s.state == 1 ? t.text_off : t.text;

    if (more) {
        const float size = 20 * u * ts;
        icon(f, 11, rect.x + (rect.w - size) / 2, rect.y + (rect.h - size) / 2, size, content);
        // Returns early so that the button shows no key, count, uses or corner mark.
        return;
    }
    const PixelStyle small = pixels(l, t.small_text);
    const PixelStyle tiny = pixels(l, t.tiny_text);
    auto centred = [&](std::string text, TextStyle style, Ink ink, float line) {
        // The alignment is set only when put_text() reports a run; otherwise back() would be an
        // earlier, unrelated run or an empty list.
        if (put_text(f, l, std::move(text), {rect.x, rect.y + std::max((rect.h - line) / 2, 0.0f), rect.w, line}, style, ink)) {
            f.text_runs.back().align = 1;
        }
    };
    if (s.state == 3) {
        centred(strings::text("hud_loading_dots"), t.body_text, t.text_soft, pixels(l, t.body_text).line);
    } else if (s.icon != 255) {
        const float size = std::min(20 * u * ts, rect.w - 8 * u);
        icon(f, s.icon, rect.x + (rect.w - size) / 2, rect.y + (rect.h - size) / 2, size, content);
    } else if (s.letters) {
        std::string two;
        std::size_t chars = 0;
        // Keeps the first two characters, not bytes: each lead byte is counted and the third one
        // ends the loop, while continuation bytes are copied along with their lead.
        for (std::size_t i = 0; i < s.letters->size(); ++i) {
            const bool lead = (static_cast<unsigned char>((*s.letters)[i]) & 0xC0) != 0x80;
            if (lead && ++chars > 2) break;
            two += (*s.letters)[i];
        }
        centred(two, with_face(t.small_text, FontWeight::Medium), content, small.line);
    }
    if (l.input == layout::kKeyboardMouse) {
        // Slots 0 to 7 show the bare key, 8 to 15 add "S·" and the rest "C·"; index 9 with key "2"
        // reads "S·2".
        const char* prefix = index < 8 ? "" : (index < 16 ? "S·" : "C·");
        put_text(f, l, prefix + s.key, {rect.x + 4 * u, rect.y + 2 * u, rect.w - 8 * u, tiny.line},
                 with_face(t.tiny_text, FontWeight::Bold), t.text_soft);
    }
    if (s.count) {
        if (put_text(f, l, std::to_string(*s.count), {rect.x + 4 * u, rect.y + rect.h - tiny.line - 3 * u, rect.w - 8 * u, tiny.line},
                     with_face(t.tiny_text, FontWeight::Medium), content)) {
            f.text_runs.back().align = 2;
        }
    }
    if (s.uses) {
        const std::string text = std::to_string(s.uses->first) + "/" + std::to_string(s.uses->second);
        const float tw = text_width(text, tiny.face, tiny.size, 0);
        // The pill hugs its text with 3u on each side, but stays within the slot less 2u at either
        // edge.
        const Rect pill{rect.x + 2 * u, rect.y + rect.h - tiny.line - 2 * u, std::min(tw + 6 * u, rect.w - 4 * u), tiny.line};
        f.panels.push_back(box(pill, 3 * u, t.glass, kClear, 0));
        if (put_text(f, l, text, pill, t.tiny_text, t.text)) f.text_runs.back().align = 1;
    }
    if (s.state == 2) {
        const float size = 12 * u * ts;
        icon(f, 43, rect.x + rect.w - size - 3 * u, rect.y + rect.h - size - 3 * u, size, t.danger);
    }
}

}  // namespace qm_client::hud::parts
