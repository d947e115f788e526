// Pane layout: a layer's parts laid out into its panel, the spots of its
// parts, its title and view rectangles and its scroll extent.
#include <algorithm>
#include <cmath>

#include "measure.hpp"
#include "qm_client/pane.hpp"

namespace qm_client::pane {
namespace {

using measure::FontWeight;
using measure::lines;
using measure::width;

// Gathers the call operators of several lambdas into one object, so std::visit picks the lambda by
// the type the Body holds. There is no catch-all among those passed in lay_part, so a new Body
// alternative without its own lambda fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Everything one part's layout needs from the layer and the frame.
struct Context {
    Metrics k;
    float p = 0;  // inset
    float o = 0;  // inner width
    float d = 0;  // width inside a part's 12u side margins
    float r = 0;  // right edge of that area
    float B = 0;  // control height
    float A = 0;  // row and button height
};

// The outcome for one part: its height, the rectangles of its inner controls, and whether its
// label has a line of its own apart from the control. The item rectangles already include the
// part's y, so they must be shifted together with the part.
struct Laid {
    float h = 0;
    std::vector<Rect> items;
    bool stacked = false;
};

// Lays out one part whose top is at y, counted from the top of the content. Item x values count
// from the panel's left edge; lay_out later turns both into screen coordinates. Only a heading
// looks at first, to drop the 6u above it.
Laid lay_part(const Context& c, const Body& body, float y, bool first) {
    const float u = c.k.u;
    const float t = c.k.t;
    const float m = c.k.m;
    return std::visit(
        Overloaded{
            [&](const Heading&) { return Laid{18 * t + (first ? 0.0f : 6 * u), {}, false}; },
            [&](const Note& note) {
                return Laid{18 * t * static_cast<float>(lines(note.text, 13 * t, FontWeight::Regular, c.o)), {}, false};
            },
            [&](const Notice& notice) {
                const int n = lines(notice.text, 13 * t, FontWeight::Regular, c.o - 32 * u - 16 * t);
                Laid out{16 * u + std::max(18 * t * static_cast<float>(n), 16 * t), {}, false};
                if (notice.action) {
                    // The button's top is read from out.h before the height grows, so this must
                    // come before the addition below. The growth of 8u plus the button leaves 8u
                    // under it.
                    out.items.push_back({c.p + 12 * u, y + out.h, c.d, c.B});
                    out.h += 8 * u + c.B;
                }
                return out;
            },
            [&](const Row& row) {
                float right = 0;
                // The parts at the right edge add up here; zero means there are none, and such a
                // row is never stacked.
                if (!row.presses.empty() || row.empty_caps) right = c.k.caps_width(row.presses, row.empty_caps);
                if (row.value) right += 20 * t + width(*row.value, 13 * t, FontWeight::Medium);
                if (row.chevron) right += 16 * u;
                const float emblem = row.emblem ? 32 * t + 10 * u : 0.0f;
                const float available = c.d - emblem;
                // The row stacks when the unwrapped label, a 12u gap and the right-hand parts do
                // not fit side by side. With u = t = 1, 300 available and 100 at the right, a
                // label of 200 needs 312 and stacks, while one of 180 needs 292 and stays on one
                // line.
                const bool stacked =
                    right > 0 && available < right + 12 * u + width(row.label, 15 * t, FontWeight::Regular);
                const float label_width = stacked ? available : available - right - 12 * u;
                float text = 20 * t * static_cast<float>(lines(row.label, 15 * t, FontWeight::Regular, label_width));
                if (!row.hint.empty()) {
                    text += 18 * t * static_cast<float>(lines(row.hint, 13 * t, FontWeight::Regular, label_width));
                }
                if (stacked) text += 22 * t + 4 * u;
                // The taller of text and emblem gets 16u of padding, with c.A as the floor. With u
                // = t = 1 and a minimum target below 40, a one-line label gives 36 and is raised
                // to 40; a one-line hint makes it 54.
                const float h = std::max(16 * u + std::max(text, row.emblem ? 32 * t : 0.0f), c.A);
                return Laid{h, {}, stacked};
            },
            [&](const Slider& slider) {
                const float track = std::max(168 * t, 120 * u);
                // The width needed on one line: label, 16u gap, 48t for the value, 8u gap and
                // track. With u = t = 1 all but the label takes 240, so in a width of 300 a label
                // of 60 still fits and a longer one stacks.
                const float line = 16 * u + width(slider.label, 15 * t, FontWeight::Regular) + 48 * t + 8 * u + track;
                const bool stacked = line > c.d;
                // When stacked, the track shrinks if it must, so that its left edge does not pass
                // the part's 12u side margin.
                const float tw = stacked ? std::min(track, c.d - 8 * u - 48 * t) : track;
                float note = 0;
                if (!slider.note.empty()) {
                    const float limit = stacked ? c.d : c.d - (48 * t + 8 * u + track) - 16 * u;
                    note = 18 * t * static_cast<float>(lines(slider.note, 13 * t, FontWeight::Regular, limit));
                }
                const float block = 16 * u + note + 20 * t;
                // The item is at least the minimum target high, so it can be taller than the 24t
                // line it stands for.
                const float G = std::max(24 * t, m);
                Laid out;
                out.stacked = stacked;
                float top = 0;
                if (stacked) {
                    out.h = G + 4 * u + block;
                    // Measured up from the bottom edge, which leaves 8u under the track; out.h has
                    // to be set first.
                    top = y + out.h - 8 * u - G;
                } else {
                    out.h = std::max({block, 48 * t, m});
                    top = y + (out.h - G) / 2;
                }
                // The track ends where the value text begins.
                const float right_end = c.r - 48 * t - 8 * u;
                out.items.push_back({right_end - tw, top, tw, G});
                return out;
            },
            [&](const Choice& choice) {
                std::vector<float> widths;
                float sum = 0;
                for (const std::string& option : choice.options) {
                    // An option is never narrower than the minimum target or 44u, however short
                    // its text.
                    widths.push_back(std::max({24 * u + width(option, 15 * t, FontWeight::Medium), m, 44 * u}));
                    sum += widths.back();
                }
                Laid out;
                const float n = static_cast<float>(choice.options.size());
                if (sum > c.d) {
                    // Too wide even alone: one option per line, full width.
                    out.h = 20 * u + 20 * t + n * c.B;
                    out.stacked = true;
                    // Options start 12u + 20t below the part's top, under the label. With u = t =
                    // 1 and c.B = 32, three options start at 32, 64 and 96 and end at 128, which
                    // leaves 8 of the height of 136.
                    for (std::size_t k = 0; k < widths.size(); ++k) {
                        out.items.push_back(
                            {c.p + 12 * u, y + 8 * u + 20 * t + 4 * u + static_cast<float>(k) * c.B, c.d, c.B});
                    }
                    return out;
                }
                // Here the options fit on one line by themselves; the question left is whether the
                // label fits beside them with a 16u gap.
                out.stacked = sum + 16 * u + width(choice.label, 15 * t, FontWeight::Regular) > c.d;
                float top = 0;
                if (out.stacked) {
                    out.h = 20 * u + 20 * t + c.B;
                    top = y + 12 * u + 20 * t;
                } else {
                    out.h = std::max(16 * u + c.B, 48 * t);
                    top = y + (out.h - c.B) / 2;
                }
                // Starting at the right edge less the sum makes the last option end exactly at
                // c.r, with no gaps between options.
                float x = c.r - sum;
                for (const float w : widths) {
                    out.items.push_back({x, top, w, c.B});
                    x += w;
                }
                return out;
            },
            [&](const Tabs& tabs) {
                const float h = std::max(36 * t, m);
                // The floor of one avoids a division by zero when there are no options.
                const float cell = c.o / static_cast<float>(std::max<std::size_t>(tabs.options.size(), 1));
                Laid out{h, {}, false};
                for (std::size_t k = 0; k < tabs.options.size(); ++k) {
                    out.items.push_back({c.p + static_cast<float>(k) * cell, y, cell, h});
                }
                return out;
            },
            [&](const Button&) { return Laid{c.A, {}, false}; },
            [&](const Field&) { return Laid{4 * u + 16 * t + c.A, {}, false}; },
            [&](const Capture&) { return Laid{56 * t, {}, false}; },
            [&](const Progress&) { return Laid{4 * u, {}, false}; },
            [&](const Slots& slots) {
                const float side = std::max(48 * t, m);
                const float pitch = side + 8 * u;
                const std::size_t n = slots.items.size();
                // At least one column, and never more columns than items.
                const std::size_t most = std::max<std::size_t>(n, 1);
                // A row of cells has one gap fewer than cells, so one gap is added to the width
                // before dividing. With u = t = 1, side 48 and width 332, 340 / 56 gives 6
                // columns, which take 328.
                const float fit = std::floor((c.o + 8 * u) / pitch);
                std::size_t columns = 1;
                // The comparison is made in floating point, so the cast below is reached only by
                // values between 1 and the item count. A negative or huge quotient would be
                // undefined behaviour to convert.
                if (fit >= static_cast<float>(most)) {
                    columns = most;
                } else if (fit > 1) {
                    columns = static_cast<std::size_t>(fit);
                }
                // Rounds up: 14 items in 6 columns make 3 rows. The floor of one gives an empty
                // grid the height of one row and keeps rows - 1 from wrapping around.
                const std::size_t rows = std::max<std::size_t>(1, (n + columns - 1) / columns);
                Laid out{side * static_cast<float>(rows) + 8 * u * static_cast<float>(rows - 1), {}, false};
                for (std::size_t j = 0; j < n; ++j) {
                    out.items.push_back({c.p + pitch * static_cast<float>(j % columns),
                                         y + pitch * static_cast<float>(j / columns), side, side});
                }
                return out;
            },
        },
        body);
}

Rect moved(Rect r, float dx, float dy) { return {r.x + dx, r.y + dy, r.w, r.h}; }

}  // namespace

// Lengths in t follow the text scale, lengths in u do not. With a unit of 2 and a text scale of
// 1.5, u is 2, t is 3 and the inset is 28.
Metrics Metrics::of(const Frame& frame) {
    const float u = frame.unit;
    return {u, u * frame.text_scale, frame.min_target, 14 * u};
}

// A placeholder replaces the presses entirely. Otherwise presses stand 12u apart and the caps
// within one 4u apart; no presses give zero.
float Metrics::caps_width(std::span<const Press> presses, const std::optional<std::string>& placeholder) const {
    // Room for the caution icon and the chip's margins around the text.
    if (placeholder) return 16 * t + width(*placeholder, 13 * t, FontWeight::Medium) + 20 * u;
    float total = 0;
    for (std::size_t i = 0; i < presses.size(); ++i) {
        if (i > 0) total += 12 * u;
        const Press& press = presses[i];
        for (std::size_t j = 0; j < press.size(); ++j) {
            if (j > 0) total += 4 * u;
            switch (press[j].kind) {
                case Cap::Kind::Key:
                    // A short label still gets 22t, the width of a blank cap.
                    total += std::max(12 * u + width(press[j].label, 13 * t, FontWeight::Medium), 22 * t);
                    break;
                case Cap::Kind::Plus: total += width("+", 13 * t, FontWeight::Regular); break;
                case Cap::Kind::Blank: total += 22 * t; break;
            }
        }
    }
    return total;
}

// The cases are positions in the Body variant, so reordering its alternatives means renumbering
// them here. An alternative added at the end falls into the default and takes an id.
bool takes_id(const Body& body) {
    switch (body.index()) {
        case 0:   // Heading
        case 1:   // Note
        case 9:   // Capture
        case 10:  // Progress
            return false;
        case 2: return std::get<Notice>(body).action.has_value();
        case 7: return !std::get<Button>(body).disabled;
        default: return true;
    }
}

// Works in two passes, because the panel's height and position can depend on the total content
// height. Parts are first stacked from y = 0, then the panel is placed, and last every spot is
// moved to its screen position with the scroll applied.
Geometry lay_out(const Shape& shape, const Frame& frame, float scroll) {
    Context c;
    c.k = Metrics::of(frame);
    const float u = c.k.u;
    const float t = c.k.t;
    const float m = c.k.m;
    c.p = c.k.inset;
    const bool phone = frame.screen_kind == kPhone;
    // The window's shape decides this, not the frame's, and a square window counts as landscape.
    const bool landscape = frame.window_width >= frame.window_height;

    float W = 0;
    if (shape.dialog) {
        W = std::min(phone && landscape ? t * 520 : t * 360, frame.frame.w);
    } else if (phone && !landscape) {
        W = frame.frame.w;
    } else {
        W = std::min(t * shape.width, frame.frame.w);
    }
    c.o = W - 2 * c.p;
    c.d = c.o - 24 * u;
    c.r = c.p + c.o - 12 * u;
    c.B = std::max(32 * t, m);
    c.A = std::max(40 * t, m);

    // A dialog's title may wrap and grows by 22t per line; other layers have a title bar of fixed
    // height.
    const float T = shape.dialog
                        ? 22 * t * static_cast<float>(lines(shape.title, 17 * t, FontWeight::SerifSemibold, c.o))
                        : std::max(40 * t, m);

    Geometry g;
    g.spots.reserve(shape.bodies.size());
    float y = 0;
    for (std::size_t i = 0; i < shape.bodies.size(); ++i) {
        const Body& body = *shape.bodies[i];
        // A run of rows forms one list: no gap between consecutive rows.
        const bool rows_touch =
            i > 0 && std::holds_alternative<Row>(body) && std::holds_alternative<Row>(*shape.bodies[i - 1]);
        if (i > 0 && !rows_touch) y += 8 * u;
        Laid laid = lay_part(c, body, y, i == 0);
        // Only the items are moved out of laid, so its height is still valid for the next line.
        // The index ties the spot back to its body in the shape.
        g.spots.push_back({std::move(laid.items), i, Rect{c.p, y, c.o, laid.h}, laid.stacked});
        y += laid.h;
    }
    g.content = y;

    // 14u above the title, 8u below it and 14u below the content.
    const float H = 36 * u + T;
    const Rect& f = frame.frame;
    float Y0 = f.y;
    float P = f.h;
    if (shape.dialog) {
        P = std::min(H + g.content, f.h);
        Y0 = f.y + (f.h - P) / 2;
    } else if (frame.screen_kind == kDesktop && frame.band) {
        Y0 = frame.band->first;
        // The panel keeps to the band but always has room for the title and one row of height c.A.
        // With H = 76, c.A = 40 and a band 50 high, it may reach 116 and so extend past the band's
        // end.
        P = std::min(H + g.content, std::max(frame.band->second - frame.band->first, H + c.A));
    } else if (phone && !landscape) {
        P = std::min(H + g.content, f.h);
    }
    const float X0 = f.x + (f.w - W) / 2;

    g.panel = {X0, Y0, W, P};
    g.title = {X0 + c.p, Y0 + c.p, c.o, T};
    // The inset above the title, this 8u and an equal inset below the content make up the 36u in
    // H, so a change to the inset in Metrics::of must be made there too.
    const float Yc = Y0 + c.p + T + 8 * u;
    g.view = {X0, Yc, W, std::max(P - H, 0.0f)};

    // The inner max keeps the upper bound from going below zero, which std::clamp does not allow.
    // Content of 500 in a view of 300 limits a scroll of 260 to 200; content that fits does not
    // scroll.
    const float offset = std::clamp(scroll, 0.0f, std::max(g.content - g.view.h, 0.0f));
    // Nothing is clipped here: a spot scrolled out keeps its full rectangle outside the view, and
    // users of the geometry must test for overlap.
    for (SpotGeometry& spot : g.spots) {
        spot.rect = moved(spot.rect, X0, Yc - offset);
        for (Rect& item : spot.items) item = moved(item, X0, Yc - offset);
    }

    if (shape.back) {
        // With touch the button is a square as high as the title; otherwise its text sets the
        // width.
        const float Wb = frame.touch() ? T : 24 * u + width(*shape.back, 15 * t, FontWeight::Medium);
        g.back = Rect{X0 + W - c.p - Wb, Y0 + c.p, Wb, T};
    }
    return g;
}

}  // namespace qm_client::pane
