// Pane drawing: one laid-out layer as panels, text runs and HUD icon runs of
// the frame's drawing list, with the hover, pressed and focus looks.
#include <algorithm>

#include "measure.hpp"
#include "qm_client/pane.hpp"
#include "qm_client/strings.hpp"
#include "qm_client/theme.hpp"

namespace qm_client::pane {
namespace {

using measure::FontWeight;
using measure::lines;
using measure::width;
using qm_render::front::Color;
using qm_render::front::Panel;
using qm_render::front::TextRun;
using qm_render::front::icons::HudIconRun;

// HUD icons the framework draws.
constexpr std::uint8_t kIconCross = 25;
constexpr std::uint8_t kIconCheck = 26;
constexpr std::uint8_t kIconWarning = 42;
constexpr std::uint8_t kIconStop = 43;
constexpr std::uint8_t kIconQuiet = 44;
constexpr std::uint8_t kIconChevron = 98;

// Icons, caps, chips, the slider and the switch are drawn only when they lie
// wholly inside the view, give or take this much.
constexpr float kVisibleSlack = 0.5f;

// Fully transparent, passed as the fill of boxes that are only an outline and as the edge of boxes
// without a border.
constexpr Color kClear{0, 0, 0, 0};

// The part shared by both rectangles: {0, 0, 10, 10} and {6, 4, 10, 10} give {6, 4, 4, 6}.
// Rectangles that only touch give nothing, and since the tests are negated, a NaN edge gives
// nothing too, so a caller never gets an empty box.
std::optional<Rect> intersect(const Rect& a, const Rect& b) {
    const float x0 = std::max(a.x, b.x);
    const float y0 = std::max(a.y, b.y);
    const float x1 = std::min(a.right(), b.right());
    const float y1 = std::min(a.bottom(), b.bottom());
    if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

// Moves each side out by the given amount, so width and height grow by twice that.
Rect grown(const Rect& r, float by) { return {r.x - by, r.y - by, r.w + 2 * by, r.h + 2 * by}; }

// Plain has no mark of its own and shares the warning with Caution. notice and row test for Plain
// before they ask for an icon, while the badge in draw does not, so a Plain badge shows the
// warning.
std::uint8_t tone_icon(Tone tone) {
    switch (tone) {
        case Tone::Good: return kIconCheck;
        case Tone::Danger: return kIconStop;
        case Tone::Quiet: return kIconQuiet;
        case Tone::Plain:
        case Tone::Caution: break;
    }
    return kIconWarning;
}

// Everything the drawing of one layer reads.
struct Painter {
    // The painter keeps references to the list, theme and frame, which must outlive it. u scales
    // gaps, radii and borders; t also carries the text scale and sizes text and whatever must grow
    // with it. draw fills these members by position, and as u and t are both floats, swapping them
    // would compile without complaint.
    FrontFrame& list;
    const Theme& theme;
    const Frame& frame;
    const Rect view;
    const float u;
    const float t;
    const bool hover_on;  // no cover: hover and focus looks are shown

    // Plain stands for the caller's own colour: notes pass the soft text colour, row values the
    // full one.
    Color tone_ink(Tone tone, Color plain) const {
        switch (tone) {
            case Tone::Plain: return plain;
            case Tone::Good: return theme.good;
            case Tone::Caution: return theme.caution;
            case Tone::Danger: return theme.danger;
            case Tone::Quiet: return theme.quiet;
        }
        return plain;
    }

    // False under a cover or without a pointer. The pressed looks are chosen only after this test
    // has passed, so they disappear along with the hover looks.
    bool hovered(const Rect& r) const { return hover_on && frame.pointer && holds(r, *frame.pointer); }
    bool visible(const Rect& r) const { return view.contains(r, kVisibleSlack); }

    // Panels are appended in call order, and the methods below rely on that: ground first, then
    // fill, marks and rings. The border belongs to the same panel as the fill, so an outline over
    // something already added needs a second box with a clear fill.
    void box(const Rect& r, float radius, Color fill, Color edge, float edge_width,
             std::optional<Panel::Dash> dash = std::nullopt, bool shadow = false) {
        Panel p;
        p.rect = r;
        p.radius = radius;
        p.fill = fill;
        p.border = edge;
        p.border_width = edge_width;
        p.rounded = true;
        p.dash = dash;
        if (shadow) p.shadow = Panel::Shadow{theme.shadow.ink, theme.shadow.dx, theme.shadow.dy, theme.shadow.blur};
        list.panels.push_back(p);
    }
    // A box clipped to the view; dropped when nothing of it shows.
    void clipped_box(const Rect& r, float radius, Color fill, Color edge, float edge_width,
                     std::optional<Panel::Dash> dash = std::nullopt) {
        // The clipped rectangle is drawn as a whole box with its own rounded corners and border.
        // One that spans 90 to 130 in a view ending at 110 becomes a complete box from 90 to 110,
        // not one with its lower edge cut off.
        if (auto c = intersect(r, view)) box(*c, radius, fill, edge, edge_width, dash);
    }
    void plain(const Rect& r, Color fill) {
        Panel p;
        p.rect = r;
        p.fill = fill;
        list.panels.push_back(p);
    }
    void clipped_plain(const Rect& r, Color fill) {
        if (auto c = intersect(r, view)) plain(*c, fill);
    }
    // No clip goes with an icon, so the methods that draw spots must test visibility before
    // calling this.
    void icon(float x, float y, float size, Color ink, std::uint8_t kind) {
        list.hud_icons.push_back(HudIconRun{x, y, size, ink, 0, kind});
    }
    // A text run with letter spacing 0 and no offset, clipped to the view
    // unless told otherwise.
    void text(std::string_view s, const Rect& r, float size, float line, FontWeight face, Color ink,
              std::uint8_t align = 0, bool wrap = true, std::optional<Rect> clip = std::nullopt, float scroll = 0) {
        TextRun run;
        run.text = std::string(s);
        run.line_height = line;
        run.rect = r;
        run.color = ink;
        run.clip = clip ? clip : view;
        run.size = size;
        run.scroll = scroll;
        run.wrap = wrap;
        run.align = align;
        run.weight = face;
        list.text_runs.push_back(std::move(run));
    }
    // The ring lies on the rectangle itself, not around it, so it needs no room outside the spot,
    // and it shrinks to the part inside the view.
    void focus_outline(const Rect& r) {
        if (auto c = intersect(r, view)) box(*c, 8 * u, kClear, theme.accent, 2 * u);
    }
    void separator(const Rect& r) { clipped_plain({r.x, r.bottom() - u, r.w, u}, theme.hairline); }

    // A key cap at (x, y); returns the width to advance by.
    float cap(const Cap& c, float x, float y) {
        // The width is returned even when the cap is not drawn, so the caps after it keep their
        // places. A key is its label plus 12u, but at least 22t: with u and t at 1, a label 6 wide
        // gives 22 and one 20 wide gives 32.
        switch (c.kind) {
            case Cap::Kind::Key: {
                const float w = std::max(width(c.label, 13 * t, FontWeight::Medium) + 12 * u, 22 * t);
                const Rect r{x, y, w, 22 * t};
                if (visible(r)) {
                    box(r, 4 * u, theme.panel, theme.edge, u);
                    text(c.label, {x, y + 2 * t, w, 18 * t}, 13 * t, 18 * t, FontWeight::Medium, theme.text, 1);
                }
                return w;
            }
            case Cap::Kind::Plus: {
                const float w = width("+", 13 * t, FontWeight::Regular);
                const Rect r{x, y + 2 * t, w, 18 * t};
                if (visible(r)) text("+", r, 13 * t, 18 * t, FontWeight::Regular, theme.text_soft, 1);
                return w;
            }
            case Cap::Kind::Blank: {
                const Rect r{x, y, 22 * t, 22 * t};
                if (visible(r)) box(r, 4 * u, kClear, theme.edge, u, Panel::Dash{4 * u, 3 * u});
                return 22 * t;
            }
        }
        // Reached only by a kind that none of the cases names; it takes no room.
        return 0;
    }
    // The caps of one press side by side from x; returns the width drawn.
    float press(const Press& p, float x, float y) {
        // Gaps of 4u go between caps, not before the first: widths 22, 8 and 22 with u at 1 come
        // to 60. row and capture place their caps by Metrics::caps_width before calling this, so a
        // change to a width or gap here has to be matched there, or the caps drift from their
        // place.
        float at = x;
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (i > 0) at += 4 * u;
            at += cap(p[i], at, y);
        }
        return at - x;
    }
    void emblem(const Emblem& e, const Rect& square, Color fill, Color edge, float edge_width, Color content) {
        // The test covers box and content together, so a cell scrolled partly out of view shows
        // neither.
        if (!visible(square)) return;
        box(square, 4 * u, fill, edge, edge_width);
        if (e.kind == Emblem::Kind::Icon) {
            // The icon keeps at least 4u free on each side: with u and t at 1, a square of 32
            // holds an icon of 20 and a square of 24 one of 16.
            const float size = std::min(20 * t, square.w - 8 * u);
            icon(square.x + (square.w - size) / 2, square.y + (square.h - size) / 2, size, content, e.icon);
        } else {
            // The vertical centring takes the width for the height, so callers have to pass a real
            // square.
            text(e.text, {square.x, square.y + (square.w - 18 * t) / 2, square.w, 18 * t}, 13 * t, 18 * t,
                 FontWeight::Medium, content, 1, false);
        }
    }
    void segments(const std::vector<Rect>& rects, const std::vector<std::string>& options, std::size_t selected) {
        // Stops at the shorter of the two lists, so options and rectangles that differ in number
        // are never read past their end. A selected index beyond the list leaves every segment
        // unchosen.
        for (std::size_t k = 0; k < rects.size() && k < options.size(); ++k) {
            const Rect& s = rects[k];
            const bool chosen = k == selected;
            // Chosen wins over hovered, and its text turns to the panel colour to stand out on the
            // dark or light text colour used as fill.
            const Color fill = chosen ? theme.text : hovered(s) ? theme.sunken : theme.panel;
            clipped_box(s, 6 * u, fill, theme.edge, u);
            text(options[k], {s.x, s.y + (s.h - 20 * t) / 2, s.w, 20 * t}, 15 * t, 20 * t, FontWeight::Medium,
                 chosen ? theme.panel : theme.text, 1);
        }
    }

    void heading(const Heading& h, const Rect& r) {
        // The line sits on the bottom of the rectangle; any extra height becomes space above the
        // heading.
        text(h.text, {r.x, r.bottom() - 18 * t, r.w, 18 * t}, 13 * t, 18 * t, FontWeight::Medium, theme.text_soft);
    }
    void note(const Note& n, const Rect& r) {
        text(n.text, r, 13 * t, 18 * t, FontWeight::Regular, tone_ink(n.tone, theme.text_soft));
    }
    void notice(const Notice& n, const SpotGeometry& spot, bool focused) {
        const Rect& r = spot.rect;
        // alert decides only the frame. The icon and its colour follow the tone, so either can be
        // set without the other.
        if (n.alert) {
            clipped_box(r, 8 * u, theme.sunken, theme.danger, 2 * u);
        } else {
            clipped_box(r, 8 * u, theme.sunken, theme.hairline, u);
        }
        if (n.tone != Tone::Plain) {
            // The extra t centres the 16t icon on the first text line, which is 18t high.
            const Rect mark{r.x + 12 * u, r.y + 8 * u + t, 16 * t, 16 * t};
            if (visible(mark)) icon(mark.x, mark.y, mark.w, tone_ink(n.tone, theme.text), tone_icon(n.tone));
        }
        // The icon column stays reserved even without an icon.
        const float tx = r.x + 20 * u + 16 * t;
        // Lines are counted at the same width, size and weight as the run below is drawn with. If
        // these differ, the run's height no longer fits its wrapped text.
        const int n_lines = lines(n.text, 13 * t, FontWeight::Regular, r.x + r.w - 12 * u - tx);
        text(n.text, {tx, r.y + 8 * u, r.x + r.w - 12 * u - tx, 18 * t * static_cast<float>(n_lines)}, 13 * t,
             18 * t, FontWeight::Regular, theme.text);
        // The button needs both an action and a rectangle from the layout. Focus rings the button
        // alone, not the whole notice.
        if (n.action && !spot.items.empty()) {
            const Rect& b = spot.items[0];
            clipped_box(b, 8 * u, hovered(b) ? theme.panel : theme.raised, theme.edge, u);
            if (focused) focus_outline(b);
            text(*n.action, {b.x, b.y + (b.h - 20 * t) / 2, b.w, 20 * t}, 15 * t, 20 * t, FontWeight::Medium,
                 theme.text, 1);
        }
    }

    // Works from the right edge inwards: c starts at the right padding, and chevron, value and
    // caps each move it left by the room they use. What remains between the left padding or emblem
    // and c goes to label and hint. A new item on the right must therefore lower c as well, or the
    // label runs beneath it.
    void row(const Row& w, const SpotGeometry& spot, bool element, bool focused) {
        const Rect& r = spot.rect;
        const float d = r.w - 24 * u;
        const float x1 = r.x + 12 * u;
        // Only rows that are elements react to the pointer. The fill is added before the
        // separator, conflict bar and focus ring so that it does not cover them.
        if (element && hovered(r)) clipped_box(r, 6 * u, frame.pressed ? theme.pressed : theme.raised, kClear, 0);
        separator(r);
        if (w.conflict) clipped_plain({r.x, r.y, 3 * u, r.h}, theme.danger);
        if (focused) focus_outline(r);

        // Top of the 22t line that holds the controls. With u and t at 1, a row at 100 that is 56
        // high puts it at 117; a stacked row 80 high puts it at 150, 8 above the bottom, leaving
        // the upper part to the label.
        const float y0 = spot.stacked ? r.bottom() - 8 * u - 22 * t : r.y + (r.h - 22 * t) / 2;
        float c = r.right() - 12 * u;
        if (w.chevron) {
            const Rect mark{c - 9 * u, y0 + (22 * t - 9 * u) / 2, 9 * u, 9 * u};
            if (visible(mark)) icon(mark.x, mark.y, mark.w, theme.text_soft, kIconChevron);
            // 9u for the mark and 7u of gap.
            c -= 16 * u;
        }
        if (w.value) {
            const float vw = width(*w.value, 13 * t, FontWeight::Medium);
            // Two pixels of slack keep the measured text on one line.
            text(*w.value, {c - vw, y0 + 2 * t, vw + 2, 18 * t}, 13 * t, 18 * t, FontWeight::Medium,
                 tone_ink(w.value_tone, theme.text));
            // The chip reaches 4u past c on the right. With c at 300, a text 40 wide and u at 1,
            // the text spans 260 to 300, the chip 252 to 304, and c moves to 248. Text and panels
            // go to separate lists, which is why the chip can be added after its text.
            if (w.value_tone == Tone::Plain) {
                const Rect chip{c - vw - 8 * u, y0, vw + 12 * u, 22 * t};
                if (visible(chip)) box(chip, 4 * u, theme.sunken, theme.edge, u);
                c -= vw + 12 * u;
            } else {
                // A toned value has an icon in place of the chip. With c at 300, a text 40 wide
                // and u and t at 1, the icon spans 240 to 256, the text 260 to 300, and c moves to
                // 236.
                const Rect mark{c - vw - 4 * u - 16 * t, y0 + 3 * t, 16 * t, 16 * t};
                if (visible(mark)) icon(mark.x, mark.y, mark.w, tone_ink(w.value_tone, theme.text), tone_icon(w.value_tone));
                c -= vw + 8 * u + 16 * t;
            }
        }
        // This chip takes the place of the presses, which are not drawn when it is set. The 20u
        // are 8u of padding at each end and 4u between icon and text.
        if (w.empty_caps) {
            const float wp = 16 * t + width(*w.empty_caps, 13 * t, FontWeight::Medium) + 20 * u;
            c -= wp;
            const Rect chip{c, y0, wp, 22 * t};
            if (visible(chip)) box(chip, 4 * u, kClear, theme.edge, u, Panel::Dash{4 * u, 3 * u});
            const Rect mark{c + 8 * u, y0 + 3 * t, 16 * t, 16 * t};
            if (visible(mark)) icon(mark.x, mark.y, mark.w, theme.caution, kIconWarning);
            const float tx = c + 8 * u + 16 * t + 4 * u;
            text(*w.empty_caps, {tx, y0 + 2 * t, width(*w.empty_caps, 13 * t, FontWeight::Medium) + 2, 18 * t},
                 13 * t, 18 * t, FontWeight::Medium, theme.text);
        } else if (!w.presses.empty()) {
            const Metrics k{u, t, frame.min_target, 14 * u};
            // The whole width is taken off first, so the presses can be drawn left to right and
            // still end at the old c. They stand 12u apart, against 4u between the caps of one
            // press.
            c -= k.caps_width(w.presses, std::nullopt);
            float at = c;
            for (std::size_t i = 0; i < w.presses.size(); ++i) {
                if (i > 0) at += 12 * u;
                at += press(w.presses[i], at, y0);
            }
        }

        float lx = x1;
        if (w.emblem) {
            const Rect square{x1, r.y + (r.h - 32 * t) / 2, 32 * t, 32 * t};
            emblem(*w.emblem, square, theme.panel, theme.edge, u, theme.text);
            lx = x1 + 32 * t + 10 * u;
        }
        // Beside the controls the label stops 12u short of them: with c at 248, the row at 0 and u
        // at 1, it runs from 12 to 236. The floor of 1 keeps the width positive when the controls
        // use up the row. A stacked label has the full inner width, less the emblem.
        const float lw = spot.stacked ? d - (w.emblem ? 32 * t + 10 * u : 0.0f) : std::max(c - 12 * u - lx, 1.0f);
        const float label_h = 20 * t * static_cast<float>(lines(w.label, 15 * t, FontWeight::Regular, lw));
        const float hint_h =
            w.hint.empty() ? 0.0f : 18 * t * static_cast<float>(lines(w.hint, 13 * t, FontWeight::Regular, lw));
        // Label and hint are centred as one block: 20 and 18 high in a row of 56, they start 9
        // down.
        const float top = spot.stacked ? r.y + 8 * u : r.y + (r.h - label_h - hint_h) / 2;
        text(w.label, {lx, top, lw, label_h}, 15 * t, 20 * t, w.strong ? FontWeight::Medium : FontWeight::Regular,
             theme.text);
        if (!w.hint.empty()) {
            text(w.hint, {lx, top + label_h, lw, hint_h}, 13 * t, 18 * t, FontWeight::Regular, theme.text_soft);
        }
    }

    void slider(const Slider& s, const SpotGeometry& spot, bool focused) {
        const Rect& r = spot.rect;
        const float d = r.w - 24 * u;
        const float x1 = r.x + 12 * u;
        separator(r);
        if (focused) focus_outline(r);
        // The track's rectangle comes from the layout, and all that follows is placed by it.
        // Without it only the separator and focus ring are drawn.
        if (spot.items.empty()) return;
        const Rect& track = spot.items[0];
        const float label_w = spot.stacked ? d : std::max(track.x - 16 * u - x1, 1.0f);
        // Only the note may wrap, so only its lines are counted; the label always gets a single
        // line.
        const float note_h = s.note.empty()
                                 ? 0.0f
                                 : 18 * t * static_cast<float>(lines(s.note, 13 * t, FontWeight::Regular, label_w));
        const float top = spot.stacked ? r.y + 8 * u : r.y + (r.h - 20 * t - note_h) / 2;
        text(s.label, {x1, top, label_w, 20 * t}, 15 * t, 20 * t, FontWeight::Regular, theme.text);
        if (!s.note.empty()) {
            text(s.note, {x1, top + 20 * t, label_w, note_h}, 13 * t, 18 * t, FontWeight::Regular, theme.text_soft);
        }
        if (visible(track)) {
            // The bar is 4u high and centred in the track rectangle, whose full height answers to
            // the pointer.
            const float by = track.y + (track.h - 4 * u) / 2;
            box({track.x, by, track.w, 4 * u}, 2 * u, theme.edge, kClear, 0);
            // The clamp keeps the fill on the track for a fraction out of range. With the track at
            // 200, 160 wide, a fraction of 0.25 fills 40 and, with t at 1, puts the thumb at 230
            // to 250. At either end half of the thumb hangs over the track.
            const float filled = track.w * std::clamp(s.fraction, 0.0f, 1.0f);
            box({track.x, by, filled, 4 * u}, 2 * u, theme.text, kClear, 0);
            // The default's tick lies below the bar, centred on its place: a mark of 0.5 on that
            // track gives 279 to 281 with u at 1.
            plain({track.x + std::clamp(s.default_mark, 0.0f, 1.0f) * track.w - u, by + 9 * u, 2 * u, 5 * u},
                  theme.edge);
            const bool over = hovered(track);
            const Color thumb = over && frame.pressed ? theme.text : over ? theme.sunken : theme.raised;
            const float cx = track.x + filled;
            const float cy = by + 2 * u;
            box({cx - 10 * t, cy - 10 * t, 20 * t, 20 * t}, 10 * t, thumb, theme.text, 2 * u);
        }
        // Outside the visibility test, as a text run is clipped to the view anyway. Right
        // alignment in a fixed 48t keeps the figure's end in place as the value changes.
        text(s.value_text, {track.right() + 8 * u, track.y + (track.h - 20 * t) / 2, 48 * t, 20 * t}, 15 * t, 20 * t,
             FontWeight::Medium, theme.text, 2, false);
    }

    void choice(const Choice& ch, const SpotGeometry& spot, bool focused) {
        const Rect& r = spot.rect;
        separator(r);
        if (focused) focus_outline(r);
        const float top = spot.stacked ? r.y + 8 * u : r.y + (r.h - 20 * t) / 2;
        text(ch.label, {r.x + 12 * u, top, r.w - 24 * u, 20 * t}, 15 * t, 20 * t, FontWeight::Regular, theme.text);
        // A choice becomes a switch only when its two options are exactly the off and on strings,
        // in that order. The order matters because index 1 is then read as on. Any other pair, or
        // a change to just one side of the comparison, falls back to segments.
        const bool is_switch = ch.options.size() == 2 && spot.items.size() == 2 &&
                               ch.options[0] == strings::text("controls_off") &&
                               ch.options[1] == strings::text("controls_on");
        if (!is_switch) {
            segments(spot.items, ch.options, ch.selected);
            return;
        }
        // The switch ends where the second segment would, so the layout need not know of it. With
        // e at 400 and t at 1, the track spans 354 to 400 and the knob 377 to 397 when on, 357 to
        // 377 when off: 3 clear of the nearer end.
        const float e = spot.items[1].right();
        const float cy = spot.items[0].y + spot.items[0].h / 2;
        const bool on = ch.selected == 1;
        const Rect track{e - 46 * t, cy - 13 * t, 46 * t, 26 * t};
        if (visible(track)) {
            box(track, 13 * t, on ? theme.accent : theme.sunken, on ? theme.accent : theme.edge, u);
            const float kx = on ? e - 3 * t - 20 * t : e - 46 * t + 3 * t;
            box({kx, cy - 10 * t, 20 * t, 20 * t}, 10 * t, on ? theme.on_accent : theme.panel, theme.edge,
                on ? 0.0f : u);
        }
        // Guards the lookup against a selected index past the options. The word ends 8t left of
        // the track.
        if (ch.selected < ch.options.size()) {
            text(ch.options[ch.selected], {e - 46 * t - 60 * t, cy - 9 * t, 52 * t, 18 * t}, 13 * t, 18 * t,
                 FontWeight::Medium, theme.text_soft, 2, false);
        }
    }

    void tabs(const Tabs& tb, const SpotGeometry& spot, bool focused) {
        separator(spot.rect);
        for (std::size_t k = 0; k < tb.options.size() && k < spot.items.size(); ++k) {
            const Rect& tab = spot.items[k];
            const bool chosen = k == tb.selected;
            // The chosen tab has no hover look; its underline and heavier face mark it.
            if (hovered(tab) && !chosen) clipped_box({tab.x, tab.y + 2 * u, tab.w, tab.h - 6 * u}, 6 * u, theme.raised, kClear, 0);
            text(tb.options[k], {tab.x, tab.y + (tab.h - 20 * t) / 2 - u, tab.w, 20 * t}, 15 * t, 20 * t,
                 chosen ? FontWeight::SemiBold : FontWeight::Medium, chosen ? theme.text : theme.text_soft, 1, false);
            if (chosen) {
                // Measured in the same heavier face as the chosen label, with 12u added, and never
                // wider than the tab.
                const float uw = std::min(12 * u + width(tb.options[k], 15 * t, FontWeight::SemiBold), tab.w);
                if (auto c = intersect({tab.x + (tab.w - uw) / 2, tab.bottom() - 2 * u, uw, 2 * u}, view)) {
                    box(*c, u, theme.accent, kClear, 0);
                }
            }
        }
        // Focus rings the whole strip, as the tabs form one spot; the underline tells which is
        // chosen.
        if (focused) focus_outline(spot.rect);
    }

    void button(const Button& b, const Rect& r, bool focused) {
        const bool over = !b.disabled && hovered(r);
        Color fill = theme.raised;
        Color edge = theme.edge;
        Color ink = theme.text;
        std::optional<Panel::Dash> dash;
        // Disabled comes first and so overrides primary, and over is already false for it, so no
        // pointer look can show.
        if (b.disabled) {
            fill = theme.sunken;
            edge = theme.hairline;
            ink = theme.text_off;
            dash = Panel::Dash{4 * u, 3 * u};
        } else if (b.primary) {
            fill = over && frame.pressed ? theme.text : theme.accent;
            ink = theme.on_accent;
        } else if (over) {
            // The pressed fill needs the panel colour as ink; merely hovered keeps the usual text
            // colour.
            fill = frame.pressed ? theme.pressed : theme.sunken;
            if (frame.pressed) ink = theme.panel;
        }
        const auto clip = intersect(r, view);
        if (clip) box(*clip, 8 * u, fill, edge, u, dash);
        if (focused && clip) {
            // The ring lies 2u outside the button. The view is grown by the same amount, or a
            // button flush with the view's edge would lose that side of its ring. Testing clip
            // first means a button out of sight gets no ring.
            if (auto ring = intersect(grown(*clip, 2 * u), grown(view, 2 * u))) {
                box(*ring, 10 * u, kClear, theme.accent, 2 * u);
            }
        }
        text(b.label, {r.x + 8 * u, r.y + (r.h - 20 * t) / 2, r.w - 16 * u, 20 * t}, 15 * t, 20 * t,
             FontWeight::Medium, ink, 1, false);
    }

    void field(const Field& f, const Rect& r, bool focused) {
        text(f.label, {r.x, r.y, r.w, 16 * t}, 12 * t, 16 * t, FontWeight::Medium, theme.text_soft, 0);
        // Shares the label's line and rectangle: the label is aligned left, the counter right.
        text(f.counter, {r.x, r.y, r.w, 16 * t}, 12 * t, 16 * t, FontWeight::Regular,
             f.invalid ? theme.danger : theme.text_soft, 2);
        const Rect box_rect{r.x, r.y + 16 * t + 4 * u, r.w, r.h - 16 * t - 4 * u};
        // Invalid wins over focused for the colour, and either one doubles the border.
        const Color edge = f.invalid ? theme.danger : focused ? theme.accent : theme.edge;
        clipped_box(box_rect, 8 * u, theme.raised, edge, f.invalid || focused ? 2 * u : u);
        const float vw = width(f.value, 15 * t, FontWeight::Regular);
        // The inner width leaves 10u at each side. With u at 1 and a field 200 wide it is 180; a
        // value 250 wide is then scrolled by 74, which puts the caret 187 from the field's left,
        // still inside the padding. A value 100 wide is not scrolled and has its caret at 111.
        const float inner = r.w - 20 * u;
        // The end of a long value stays in view.
        const float offset = std::max(4 * u + vw - inner, 0.0f);
        const Rect value{r.x + 10 * u, box_rect.y + box_rect.h / 2 - 10 * t, inner, 20 * t};
        // Clipped to the value's own rectangle, not just the view, so a scrolled value does not
        // run over the padding.
        if (auto clip = intersect(value, view)) {
            text(f.value, value, 15 * t, 20 * t, FontWeight::Regular, theme.text, 0, false, *clip, offset);
        }
        // The caret stands at the end of the value and must use the same offset as the text, or
        // the two part once the value scrolls.
        if (focused) {
            const Rect caret{r.x + 10 * u + vw - offset + u, value.y, 1.5f * u, 20 * t};
            if (visible(caret)) plain(caret, theme.text);
        }
    }

    void capture(const Capture& c, const Rect& r) {
        clipped_box(r, 8 * u, theme.raised, theme.edge, 2 * u, Panel::Dash{6 * u, 4 * u});
        if (c.caps.empty()) {
            text(c.prompt, {r.x, r.y + (r.h - 20 * t) / 2, r.w, 20 * t}, 15 * t, 20 * t, FontWeight::Regular,
                 theme.text_soft, 1);
            return;
        }
        const Metrics k{u, t, frame.min_target, 14 * u};
        // caps_width measures a list of presses, so the single press is wrapped in an array of
        // one. Its result centres the caps.
        const Press caps[] = {c.caps};
        const float total = k.caps_width(caps, std::nullopt);
        press(c.caps, r.x + (r.w - total) / 2, r.y + (r.h - 22 * t) / 2);
    }

    void progress(const Progress& p, const Rect& r) {
        if (!visible(r)) return;
        box(r, 2 * u, theme.hairline, kClear, 0);
        const float filled = r.w * std::clamp(p.fraction, 0.0f, 1.0f);
        // A fill of half a pixel or less is left out, so a fraction of zero shows just the ground.
        if (filled > 0.5f) box({r.x, r.y, filled, r.h}, 2 * u, theme.text, kClear, 0);
    }

    void slots(const Slots& s, const SpotGeometry& spot, bool focused) {
        for (std::size_t k = 0; k < s.items.size() && k < spot.items.size(); ++k) {
            const Slot& item = s.items[k];
            const Rect& cell = spot.items[k];
            Color fill = theme.sunken;
            Color content = theme.text_off;
            Color edge = theme.hairline;
            // An unavailable slot keeps its muted colours under the pointer. It can still be the
            // selected one, and then gets the strong edge below.
            if (!item.unavailable) {
                const bool over = hovered(cell);
                fill = over && frame.pressed ? theme.pressed : over ? theme.sunken : theme.raised;
                content = theme.text;
                edge = theme.edge;
            }
            const bool chosen = k == s.selected;
            emblem(item.emblem, cell, fill, chosen ? theme.text : edge, chosen ? 2 * u : u, content);
            if (chosen && focused) {
                const Rect ring{cell.x - 3 * u, cell.y - 3 * u, cell.w + 6 * u, cell.h + 6 * u};
                // The cell is tested, not the ring, which reaches 3u beyond it: a cell at the
                // view's edge keeps its ring, and a cell that emblem left out gets none.
                if (visible(cell)) box(ring, 6 * u, kClear, theme.accent, 2 * u);
            }
        }
    }
};

}  // namespace

// Adds 8 at the left, top and right and 20 at the bottom: {100, 100, 300, 200} becomes {92, 92,
// 316, 228}. These amounts do not scale with the frame's unit.
Rect dialog_cover(const Rect& p) { return {p.x - 8, p.y - 8, p.w + 16, p.h + 28}; }

// Draws the panel, back button, title and badge, then the spots in order. The geometry has to come
// from this same shape and frame, since text is measured again here with the frame's unit and text
// scale. focus is an index into the geometry's spots, not into the shape's bodies, or kBackFocus.
// A cover turns off hover and focus looks and drops the spots it overlaps.
void draw(FrontFrame& list, const Shape& shape, const Geometry& g, const Frame& frame, std::optional<std::size_t> focus,
          std::optional<Rect> cover) {
    const Theme& th = theme(frame.day);
    const float u = frame.unit;
    const float t = frame.unit * frame.text_scale;
    Painter p{list, th, frame, g.view, u, t, !cover.has_value()};
    // The focus look shows only without a cover and never on touch input.
    const bool focus_on = !cover && !frame.touch();
    // An empty focus equals no index, so nothing is focused then.
    const auto focused = [&](std::size_t at) { return focus_on && focus == at; };

    // Added first so that the rest lies over it; the only box here that casts a shadow.
    p.box(g.panel, 14 * u, th.panel, shape.dialog ? th.edge : th.panel_edge, u, std::nullopt, true);

    if (g.back && shape.back) {
        const Rect& b = *g.back;
        const bool over = p.hovered(b);
        p.box(b, 8 * u, over && frame.pressed ? th.pressed : over ? th.sunken : th.raised, th.edge, u);
        // A second, clear box adds the ring and leaves the fill below as it is.
        if (focused(kBackFocus)) p.box(b, 8 * u, kClear, th.accent, 2 * u);
        if (frame.touch()) {
            const float s = 16 * u;
            p.icon(b.x + (b.w - s) / 2, b.y + (b.h - s) / 2, s, th.text, kIconCross);
        } else {
            // The button's own rectangle is the clip; by default the label would be clipped to the
            // view, which is the area of the spots.
            p.text(*shape.back, {b.x, b.y + (b.h - 20 * t) / 2, b.w, 20 * t}, 15 * t, 20 * t, FontWeight::Medium,
                   th.text, 1, true, b);
        }
    }

    const Rect& title = g.title;
    // The back button takes its room from the right of the title: 600 wide with a button of 90 and
    // u at 1 leaves 502.
    const float title_room = title.w - (g.back ? g.back->w + 8 * u : 0.0f);
    float title_size = 19 * t;
    float title_middle = title.y + 12 * t;
    if (shape.dialog) {
        // A dialog's title may wrap over the whole title rectangle, while a screen's title below
        // stays on one line and is cut at its end.
        p.text(shape.title, title, 19 * t, 24 * t, FontWeight::SerifSemibold, th.text, 0, true, title);
    } else {
        // Always 26t on a 32t line: a screen title is at least 40t high.
        const float s = std::clamp(title.h / t, 25.0f, 32.0f);
        // The type is 6t smaller than its line. With t at 1, a title 40 high gives a line of 32
        // and type of 26, one 28 high gives 28 and 22, and one 20 high stops at 25 and 19.
        title_size = (s - 6) * t;
        title_middle = title.y + title.h / 2;
        const Rect line{title.x, title_middle - s * t / 2, title_room, s * t};
        p.text(shape.title, line, title_size, s * t, FontWeight::SerifSemibold, th.text, 0, false, line);
    }
    if (shape.badge) {
        const float Wc = 16 * t + width(*shape.badge, 12 * t, FontWeight::Medium) + 16 * u;
        // The badge follows the title by 8u, but its right edge stays within the title's room.
        // With the title at 20, 502 of room, text 450 wide and a badge of 100, it starts at 422
        // instead of 478.
        const float x = std::min(title.x + width(shape.title, title_size, FontWeight::SerifSemibold) + 8 * u,
                                 title.x + title_room - Wc);
        const Rect chip{x, title_middle - 11 * t, Wc, 22 * t};
        p.box(chip, 4 * u, th.sunken, th.edge, u);
        p.icon(x + 6 * u, title_middle - 7 * t, 14 * t, p.tone_ink(shape.badge_tone, th.text_soft),
               tone_icon(shape.badge_tone));
        const Rect words{x + 6 * u + 14 * t + 4 * u, title_middle - 8 * t, Wc - 10 * u - 14 * t, 16 * t};
        p.text(*shape.badge, words, 12 * t, 16 * t, FontWeight::Medium, th.text, 0, false, words);
    }

    for (std::size_t i = 0; i < g.spots.size(); ++i) {
        const SpotGeometry& spot = g.spots[i];
        // Spots wholly outside the view are skipped; those partly inside go on and are clipped
        // piece by piece.
        if (!spot.rect.overlaps(g.view)) continue;
        // A spot that touches the cover's area is left out entirely, even where part of it would
        // show beside the cover.
        if (cover && spot.rect.overlaps(*cover)) continue;
        // An index beyond the bodies throws here instead of reading past the end.
        const Body& body = *shape.bodies.at(spot.index);
        // The elements may be fewer than the bodies; a body without an entry is not interactive
        // and gets no focus look.
        const bool element = spot.index < shape.elements.size() && shape.elements[spot.index];
        const bool f = element && focused(i);
        // Picks the method by the body's type at compile time. A new kind of body needs its own
        // line here: without one it compiles and draws nothing.
        std::visit(
            [&](const auto& part) {
                using T = std::decay_t<decltype(part)>;
                if constexpr (std::is_same_v<T, Heading>) p.heading(part, spot.rect);
                if constexpr (std::is_same_v<T, Note>) p.note(part, spot.rect);
                if constexpr (std::is_same_v<T, Notice>) p.notice(part, spot, f);
                if constexpr (std::is_same_v<T, Row>) p.row(part, spot, element, f);
                if constexpr (std::is_same_v<T, Slider>) p.slider(part, spot, f);
                if constexpr (std::is_same_v<T, Choice>) p.choice(part, spot, f);
                if constexpr (std::is_same_v<T, Tabs>) p.tabs(part, spot, f);
                if constexpr (std::is_same_v<T, Button>) p.button(part, spot.rect, f);
                if constexpr (std::is_same_v<T, Field>) p.field(part, spot.rect, f);
                if constexpr (std::is_same_v<T, Capture>) p.capture(part, spot.rect);
                if constexpr (std::is_same_v<T, Progress>) p.progress(part, spot.rect);
                if constexpr (std::is_same_v<T, Slots>) p.slots(part, spot, f);
            },
            body);
    }
}

}  // namespace qm_client::pane
