/*
 * Builds one frame of the map screen as panels, texts and icons appended to a FrontFrame.
 * MapScreen::frame sets the order: ground and picture, the explored edge, labels, markers, the
 * player, the hovered item with its card, the crosshair, then the header. One eased view serves
 * the picture, edge, labels and markers alike, so they stay aligned while the view moves. Boundary
 * turns the explored bits into merged runs and then into dashes, while the two card functions
 * measure their wrapped text before placing it. Sizes are multiples of the unit, and text sizes
 * also take the text scale.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "map/screen_detail.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::map {
namespace {

using detail::add_icon;
using detail::add_text;
using detail::cell_explored;
using detail::lines;
using detail::position_of;
using qm_render::front::Color;
using qm_render::front::FontWeight;
using qm_render::front::Panel;
using qm_render::front::text::text_width;

// The most dashes one Boundary adds to a frame. Once it is reached, the rest of the edge is left
// undrawn.
constexpr std::size_t kMostDashes = 6000;

// Maps 0..255 to 0..1 with full opacity, so 255 gives 1.0 and 51 gives 0.2.
Color rgb(const Rgb& c) {
    return {static_cast<float>(c.r) / 255.0f, static_cast<float>(c.g) / 255.0f, static_cast<float>(c.b) / 255.0f, 1};
}

// The square centred on p with sides of 2 * half.
Rect around(Point p, float half) { return {p.x - half, p.y - half, 2 * half, 2 * half}; }

// The dashed edge between explored and unexplored cells.
class Boundary {
public:
    // Keeps references only, so all four arguments must outlive the object.
    Boundary(const MapInput& in, const Eased& v, const Theme& th, FrontFrame& f) : in_(in), v_(v), th_(th), f_(f) {}

    // Needs in.explored to be non-null; frame() checks that first. Every column boundary in view
    // is walked, then every row boundary, and each stretch of edge is drawn as one run.
    void draw() {
        const ExploredCells& e = *in_.explored;
        // The floor keeps a zero unit from dividing by zero. Half the view in metres follows: a
        // width of 800, unit 2 and scale 0.5 give 800 / 2 / 2 / 0.5 = 400.
        const double u = std::max(in_.unit, 0.01f);
        const double half_w = in_.width / u / 2 / v_.scale;
        const double half_h = in_.height / u / 2 / v_.scale;
        // The cells of the visible area, one more on each side, kept to the
        // grid and one cell around it.
        const auto cell = [](double metres, std::int32_t origin) {
            // World cell number less the grid's origin, so 0 is the grid's first column or row. A
            // value that is not finite becomes 0, since casting it to an integer later would be
            // undefined.
            const double c = std::floor(metres / ExploredCells::kCellMetres) - origin;
            return std::isfinite(c) ? c : 0.0;
        };
        // Clamps while still in double, so a far-off view cannot overflow the cast. The ends -1
        // and size are cells just outside the grid; they count as unexplored, which gives explored
        // cells at the grid's rim an edge too. With size 100, cells 97 to 120 become 96 to 100.
        const auto range = [](double lo, double hi, double size) {
            const double a = std::clamp(lo - 1, -1.0, size);
            const double b = std::clamp(hi + 1, -1.0, size);
            return std::pair<std::int64_t, std::int64_t>{static_cast<std::int64_t>(a), static_cast<std::int64_t>(b)};
        };
        const auto [c0, c1] = range(cell(v_.cx - half_w, e.origin_x), cell(v_.cx + half_w, e.origin_x), e.width);
        const auto [r0, r1] = range(cell(v_.cy - half_h, e.origin_y), cell(v_.cy + half_h, e.origin_y), e.height);
        // Edges between columns i - 1 and i, run along each column boundary.
        for (std::int64_t i = c0; i <= c1 + 1 && count_ < kMostDashes; ++i) {
            // For a fixed boundary i, the run goes over the rows j, comparing the cells to its
            // left and right.
            run_along(r0, r1, [&](std::int64_t j) { return side(i - 1, j, i, j); },
                      [&](std::int64_t j0, std::int64_t j1, int unexplored) { vertical(i, j0, j1, unexplored); });
        }
        for (std::int64_t j = r0; j <= r1 + 1 && count_ < kMostDashes; ++j) {
            run_along(c0, c1, [&](std::int64_t i) { return side(i, j - 1, i, j); },
                      [&](std::int64_t i0, std::int64_t i1, int unexplored) { horizontal(j, i0, i1, unexplored); });
        }
    }

private:
    // Cells outside the grid, or past the end of a short bit array, count as unexplored. Bits run
    // row by row, lowest bit first: with width 10, cell (3, 2) is n = 23, so byte 2, bit 7.
    bool explored(std::int64_t cx, std::int64_t cy) const {
        const ExploredCells& e = *in_.explored;
        if (cx < 0 || cy < 0 || cx >= e.width || cy >= e.height) return false;
        const auto n = static_cast<std::uint64_t>(cx) + static_cast<std::uint64_t>(cy) * e.width;
        return n / 8 < e.bits.size() && ((e.bits[n / 8] >> (n % 8)) & 1) != 0;
    }
    // 0 no edge; -1 the first cell is the unexplored one; +1 the second.
    int side(std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by) const {
        const bool a = explored(ax, ay);
        const bool b = explored(bx, by);
        if (a == b) return 0;
        return a ? 1 : -1;
    }
    // Joins neighbouring cells with the same side value into one run and emits it with both ends
    // inclusive. Sides 0, 1, 1, -1, 0 from index 0 emit (1, 2, 1) and then (3, 3, -1); zeros emit
    // nothing.
    template <class Side, class Emit>
    void run_along(std::int64_t from, std::int64_t to, Side side_at, Emit emit) {
        std::int64_t start = from;
        int current = 0;
        for (std::int64_t k = from; k <= to + 1; ++k) {
            // The extra step past the end reads as no edge, which flushes a run that reaches the
            // last cell.
            const int s = k <= to ? side_at(k) : 0;
            if (s != current) {
                if (current != 0) emit(start, k - 1, current);
                start = k;
                current = s;
            }
        }
    }
    Point at(double x, double y) const { return MapScreen::screen_point(in_, v_, x, y); }
    // The low edge of column i in world metres, undoing the origin shift made in draw(). The high
    // edge is therefore metres_x(i + 1).
    double metres_x(std::int64_t i) const { return static_cast<double>(in_.explored->origin_x + i) * ExploredCells::kCellMetres; }
    double metres_y(std::int64_t j) const { return static_cast<double>(in_.explored->origin_y + j) * ExploredCells::kCellMetres; }

    void vertical(std::int64_t i, std::int64_t j0, std::int64_t j1, int unexplored) {
        const float u = in_.unit;
        const Point a = at(metres_x(i), metres_y(j1 + 1));  // top on the screen
        const Point b = at(metres_x(i), metres_y(j0));
        // The band lies on the unexplored cell's side: left for the first cell.
        const float x = unexplored < 0 ? a.x - 2 * u : a.x;
        // Anchoring the pattern at the world origin ties the dashes to the ground, so they move
        // with the map and do not slide along the edge as it pans.
        dashes(a.y, b.y, at(0, 0).y, in_.height, [&](float s, float e) { return Rect{x, s, 2 * u, e - s}; });
    }
    // The run covers cells i0 to i1 inclusive, so its right end is the low edge of column i1 + 1.
    void horizontal(std::int64_t j, std::int64_t i0, std::int64_t i1, int unexplored) {
        const float u = in_.unit;
        const Point a = at(metres_x(i0), metres_y(j));
        const Point b = at(metres_x(i1 + 1), metres_y(j));
        // The first cell lies south, drawn below the edge.
        const float y = unexplored < 0 ? a.y : a.y - 2 * u;
        dashes(a.x, b.x, at(0, 0).x, in_.width, [&](float s, float e) { return Rect{s, y, e - s, 2 * u}; });
    }
    // Lays dashes of 6 units with gaps of 4 along one axis; `make` supplies the other axis. With u
    // = 1, anchor 0 and a run from 12 to 35 on a larger screen, the dashes are 12-16, 20-26 and
    // 30-35.
    template <class Make>
    void dashes(float from, float to, float anchor, float extent, Make make) {
        const float u = in_.unit;
        // Clipping to the screen plus one period on each side bounds the loop for runs that reach
        // far beyond the view.
        const float lo = std::max(std::min(from, to), -10 * u);
        const float hi = std::min(std::max(from, to), extent + 10 * u);
        // Written as a negation so that a NaN bound returns here as well.
        if (!(hi > lo)) return;
        const float period = 10 * u;
        double k = std::floor((lo - anchor) / period);
        // Each start is computed afresh from k, so rounding errors do not add up along a long run.
        for (float start = anchor + static_cast<float>(k) * period; start < hi && count_ < kMostDashes;
             k += 1, start = anchor + static_cast<float>(k) * period) {
            const float s = std::max(start, lo);
            const float e = std::min(start + 6 * u, hi);
            // The clipped start can fall in a gap: with u = 1, anchor 0 and lo = 17, the first
            // dash would end at 16.
            if (!(e > s)) continue;
            f_.panels.push_back(detail::panel(make(s, e), 0, th_.edge, th_.edge, 0));
            ++count_;
        }
    }

    const MapInput& in_;
    const Eased& v_;
    const Theme& th_;
    FrontFrame& f_;
    // Shared by the column and row passes, so the cap holds for their sum.
    std::size_t count_ = 0;
};

struct CardRow {
    std::uint8_t icon = 0;
    std::string text;
};

// Places the card centred above p, or below it when the top lacks room. Rows take the place of the
// body in the measurements, so a caller should fill only one of them.
void info_card(FrontFrame& f, const MapInput& in, const Theme& th, Point p, const std::string& title,
               std::optional<std::uint8_t> icon, const std::string& body, const std::vector<CardRow>& rows) {
    const float u = in.unit;
    const float t = in.text_scale;
    const float tu = u * t;
    // The title's indent: a 20 unit icon and an 8 unit gap.
    const float c = icon ? 28 * u : 0.0f;
    const float title_w = text_width(title, FontWeight::Medium, 17 * tu, 0);
    float content_w = text_width(body, FontWeight::Regular, 13 * tu, 0);
    if (!rows.empty()) {
        content_w = 0;
        // 24 units are the row's 16 unit icon and the gap of 8 before its text.
        for (const CardRow& r : rows) content_w = std::max(content_w, 24 * u + text_width(r.text, FontWeight::Regular, 13 * tu, 0));
    }
    // The content is capped at 260 scaled units, then 12 units of padding go on each side and the
    // sum is held between the side insets. At unit and text scale 1, content of 128 gives a card
    // 152 wide.
    const float inner = std::min(std::max(c + title_w, content_w), 260 * u * t);
    const float cw = std::min(24 * u + inner, std::max(in.width - in.right() - in.left(), 1.0f));
    const float title_h = 22 * tu * lines(title, std::max(cw - 24 * u - c, 1.0f), 17 * tu, FontWeight::Medium);
    const float body_h = body.empty() ? 0.0f : 18 * tu * lines(body, std::max(cw - 24 * u, 1.0f), 13 * tu, FontWeight::Regular);
    std::vector<float> row_h;
    float rows_h = 0;
    for (const CardRow& r : rows) {
        row_h.push_back(18 * tu * lines(r.text, std::max(cw - 48 * u, 1.0f), 13 * tu, FontWeight::Regular));
        rows_h += row_h.back();
    }
    // Padding of 8 units above and below, with the total capped to the height between the insets;
    // the drawing below copes with text that no longer fits.
    const float ch = std::min(16 * u + title_h + (rows.empty() ? body_h : rows_h), std::max(in.height - in.top() - in.bottom(), 1.0f));
    // The lower bound wins when the two cross.
    const float x = std::max(std::min(p.x - cw / 2, in.width - in.right() - cw), in.left());
    // Clears an 18 unit marker radius and an 8 unit gap. With u = 1, p.y = 60 and ch = 50, y would
    // be -16, so with a top inset of 0 the card flips to 60 + 26 = 86.
    float y = p.y - 18 * u - 8 * u - ch;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    if (y < in.top()) y = std::clamp(p.y + 26 * u, in.top(), std::max(in.height - in.bottom() - ch, in.top()));
    f.panels.push_back(detail::panel({x, y, cw, ch}, 8 * u, th.glass, th.panel_edge, u));
    if (icon) add_icon(f, *icon, x + 12 * u, y + 8 * u, 20 * u, th.text);
    add_text(f, title, {x + 12 * u + c, y + 8 * u, std::max(cw - 24 * u - c, 1.0f), std::min(title_h, ch - 16 * u)}, 17 * tu, 22 * tu,
             FontWeight::Medium, th.text, 0, true);
    if (!body.empty() && ch > 16 * u + title_h) {
        add_text(f, body, {x + 12 * u, y + 8 * u + title_h, std::max(cw - 24 * u, 1.0f), std::min(body_h, ch - 16 * u - title_h)},
                 13 * tu, 18 * tu, FontWeight::Regular, th.text_soft, 0, true);
    }
    float ry = y + 8 * u + title_h;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Stops at the first row that would enter the bottom padding, so the rows shown are whole
        // and in order.
        if (ry + row_h[i] > y + ch - 8 * u) break;
        add_icon(f, rows[i].icon, x + 12 * u, ry, 16 * u, th.text_soft);
        add_text(f, rows[i].text, {x + 36 * u, ry, std::max(cw - 48 * u, 1.0f), row_h[i]}, 13 * tu, 18 * tu, FontWeight::Regular,
                 th.text_soft, 0, true);
        ry += row_h[i];
    }
}

// Centres the card between the side insets and rests it 24 units above whatever lies lowest on the
// screen: the bottom inset, the buttons or the hints.
void empty_card(FrontFrame& f, const MapInput& in, const Theme& th) {
    const float u = in.unit;
    const float tu = u * in.text_scale;
    const std::string title = strings::text("map_nothing");
    const std::string body = strings::text("map_fills_in");
    const float span = std::max(in.width - in.right() - in.left(), 1.0f);
    const float w = std::min(24 * u + std::max(16 * u + 6 * u + text_width(title, FontWeight::Regular, 15 * tu, 0),
                                               text_width(body, FontWeight::Regular, 13 * tu, 0)),
                             span);
    const float title_h = 20 * tu * lines(title, std::max(w - 24 * u - 22 * u, 1.0f), 15 * tu, FontWeight::Regular);
    const float body_h = 18 * tu * lines(body, std::max(w - 24 * u, 1.0f), 13 * tu, FontWeight::Regular);
    float limit = in.height - in.bottom();
    // Takes the topmost of these buttons as the limit. Close is left out, so its position does not
    // push the card up.
    for (const auto& [button, rect] : MapScreen::buttons(in)) {
        if (button != MapButton::Close) limit = std::min(limit, rect.y);
    }
    if (!in.touch && !in.hints.empty()) limit = std::min(limit, MapScreen::hint_rect(in, th).y);
    const float h = std::min(16 * u + title_h + body_h, std::max(limit - 24 * u - in.top(), 1.0f));
    // With limit 600, u = 1 and h = 60 the card starts at 516. On a short screen the top inset
    // wins.
    const float y = std::max(limit - 24 * u - h, in.top());
    const float x = in.left() + (span - w) / 2;
    f.panels.push_back(detail::panel({x, y, w, h}, 8 * u, th.glass, th.panel_edge, u));
    // Centres the 16 unit icon on the title's first line, whose height follows the text scale: at
    // u = 1 and scale 1.5 the offset is (30 - 16) / 2 = 7.
    add_icon(f, 15, x + 12 * u, y + 8 * u + (20 * tu - 16 * u) / 2, 16 * u, th.text);
    add_text(f, title, {x + 12 * u + 22 * u, y + 8 * u, std::max(w - 24 * u - 22 * u, 1.0f), title_h}, 15 * tu, 20 * tu,
             FontWeight::Regular, th.text, 0, true);
    if (h > 16 * u + title_h) {
        add_text(f, body, {x + 12 * u, y + 8 * u + title_h, std::max(w - 24 * u, 1.0f), std::min(body_h, h - 16 * u - title_h)}, 13 * tu,
                 18 * tu, FontWeight::Regular, th.text_soft, 0, true);
    }
}

}  // namespace

// Changes nothing in the screen itself. The hover card is appended to card_layer when given,
// otherwise to the returned frame. Without a picture the function returns early and leaves
// card_layer untouched.
FrontFrame MapScreen::frame(const MapInput& in, FrontFrame* card_layer) const {
    const Theme& th = theme(in.day);
    const Palette& palette = map::palette(in.day);
    const float u = in.unit;
    const float tu = u * in.text_scale;
    FrontFrame f;
    f.width = in.width;
    f.height = in.height;
    f.insets = in.margins;
    f.day = in.day;
    f.text_scale = in.text_scale;
    const float W = in.width;
    const float H = in.height;

    if (in.picture == nullptr) {
        const Color ground = in.day ? th.hairline : th.sunken;
        f.panels.push_back(detail::panel({0, 0, W, H}, 0, ground, ground, 0));
        add_text(f, strings::text("map_reading"), {0, H / 2 - 11 * u, W, 22 * tu}, 17 * tu, 22 * tu, FontWeight::Medium, th.text_soft, 1,
                 false);
        header(f, focus, view.step, in, th, true);
        return f;
    }

    const MapPicture& pic = *in.picture;
    const Eased v = eased(in);
    // 1. The picture window over the ground colour. The window shows only
    // the picture's own texels: beyond them lie the sheet's edge (whose
    // texels a sampler would smear out) and other pictures' regions.
    {
        const double uu = std::max(in.unit, 0.01f);
        // The view's size in texels. A width of 800, unit 2, scale 0.5 and mpp 4 give 400 / 2 =
        // 200.
        const double w = (W / uu) / (v.scale * pic.mpp);
        const double h = (H / uu) / (v.scale * pic.mpp);
        // The sheet position of the screen's top left corner. The y term is reversed because world
        // y grows upwards while texel rows grow downwards.
        const double ox = in.sheet[0] + (v.cx - pic.left) / pic.mpp - w / 2;
        const double oy = in.sheet[1] + (pic.top - v.cy) / pic.mpp - h / 2;
        const Color ground = rgb(palette[in.explored != nullptr ? kUnexplored : kWater]);
        f.panels.push_back(detail::panel({0, 0, W, H}, 0, ground, ground, 0));
        const double x0 = std::max(ox, static_cast<double>(in.sheet[0]));
        const double y0 = std::max(oy, static_cast<double>(in.sheet[1]));
        const double x1 = std::min(ox + w, static_cast<double>(in.sheet[0]) + pic.w);
        const double y1 = std::min(oy + h, static_cast<double>(in.sheet[1]) + pic.h);
        // Fails when the picture lies wholly outside the view, leaving just the ground; it also
        // guards the divisions by w and h below.
        if (x1 > x0 && y1 > y0 && w > 0 && h > 0) {
            // Maps the clipped texels back to the screen. With w = 200 on an 800 wide screen, a
            // picture starting 50 texels into the view begins at 200, and the ground shows to its
            // left.
            const Rect on_screen{static_cast<float>((x0 - ox) / w * W), static_cast<float>((y0 - oy) / h * H),
                                 static_cast<float>((x1 - x0) / w * W), static_cast<float>((y1 - y0) / h * H)};
            Panel window = detail::panel(on_screen, 0, Color{0, 0, 0, 0}, Color{0, 0, 0, 0}, 0);
            window.picture = Panel::Picture{
                {static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1 - x0), static_cast<float>(y1 - y0)}, 0, 1};
            f.panels.push_back(window);
        }
    }
    // The null check is required, as Boundary dereferences the explored cells.
    if (in.explored != nullptr) Boundary(in, v, th, f).draw();

    // 2. Labels, markers, the player, highlights and the card.
    const std::vector<MapLabel> labels = label_layout(in, th, v);
    // Tested against the same label layout that is drawn next, so the highlight matches what is on
    // screen.
    const std::optional<MapFocus> hovered = hover(in, labels);
    for (const MapLabel& l : labels) {
        if (hovered && hovered->kind == MapFocus::Kind::Place && hovered->index == l.place) {
            f.panels.push_back(detail::panel(l.rect, 4 * u, th.raised, th.edge, u));
            f.panels.push_back(detail::ring({l.rect.x - 4 * u, l.rect.y - 4 * u, l.rect.w + 8 * u, l.rect.h + 8 * u}, 6 * u, th.accent, 2 * u));
        }
        add_text(f, l.text, {l.rect.x, l.rect.y + u, l.rect.w, l.line * tu}, l.size * tu, l.line * tu, FontWeight::Medium,
                 l.area ? th.text_soft : th.text, 1, false, l.spacing);
    }
    if (view.step == kNear) {
        for (std::size_t i = 0; i < in.markers.size(); ++i) {
            const MapMarker& m = in.markers[i];
            // The hovered marker is left to the card step below, which draws it larger, at 18
            // units in place of 14, with rings around it.
            if (hovered && hovered->kind == MapFocus::Kind::Marker && hovered->index == i) continue;
            if (!cell_explored(in, m.x, m.y)) continue;
            const Point p = screen_point(in, v, m.x, m.y);
            if (!is_clear(in, th, p, 14 * u)) continue;
            f.panels.push_back(detail::panel(around(p, 14 * u), 14 * u, th.raised, th.text, 2 * u));
            add_icon(f, m.icon, p.x - 8 * u, p.y - 8 * u, 16 * u, th.text);
        }
    }
    const Point me = screen_point(in, v, in.player_x, in.player_y);
    // Outside the zoom check above, so the player can show at every step, and added after the
    // markers so that its panel lies over theirs.
    if (is_clear(in, th, me, 18 * u)) {
        f.panels.push_back(detail::panel(around(me, 18 * u), 18 * u, th.text, th.panel, 2 * u));
        add_icon(f, 16, me.x - 10 * u, me.y - 10 * u, 20 * u, th.panel, in.heading);
    }
    const auto outlines = [&](Point p) {
        f.panels.push_back(detail::ring(around(p, 22 * u), 22 * u, th.panel, 2 * u));
        f.panels.push_back(detail::ring(around(p, 24 * u), 24 * u, th.accent, 2 * u));
    };
    // The card lies over everything of the map around it, the markers'
    // icons included; a frame draws its icons over all its panels, so a
    // caller that draws layers takes it as a layer of its own.
    FrontFrame& card = card_layer != nullptr ? *card_layer : f;
    // The layer gets the same size and insets as the map frame, so the card's coordinates mean the
    // same in both.
    if (card_layer != nullptr) {
        card.width = f.width;
        card.height = f.height;
        card.insets = f.insets;
        card.day = f.day;
        card.text_scale = f.text_scale;
    }
    if (hovered && hovered->kind != MapFocus::Kind::Close) {
        const auto at = position_of(in, *hovered);
        if (at) {
            const Point p = screen_point(in, v, (*at)[0], (*at)[1]);
            switch (hovered->kind) {
                case MapFocus::Kind::Marker: {
                    // Leaves the whole case: a marker too close to something else gets neither
                    // highlight nor card. The player's card below appears even when its rings are
                    // left out.
                    if (!is_clear(in, th, p, 26 * u)) break;
                    const MapMarker& m = in.markers[hovered->index];
                    f.panels.push_back(detail::panel(around(p, 18 * u), 18 * u, th.text, th.panel, 2 * u));
                    add_icon(f, m.icon, p.x - 10 * u, p.y - 10 * u, 20 * u, th.panel);
                    outlines(p);
                    const PlaceLabel* place = nearest_place(in.places, m.x, m.y);
                    info_card(card, in, th, p, strings::text(m.key), m.icon, place ? place->name : std::string(), {});
                    break;
                }
                case MapFocus::Kind::Player:
                    if (is_clear(in, th, p, 26 * u)) outlines(p);
                    info_card(card, in, th, p, strings::text("map_you_are_here"), std::nullopt, in.location, {});
                    break;
                case MapFocus::Kind::Place: {
                    const PlaceLabel& place = in.places[hovered->index];
                    // One row per kind of service, the first marker of it.
                    std::vector<CardRow> rows;
                    std::vector<std::string_view> kinds;
                    PlaceServices services = services_at_marker(in, place);
                    while (const MapMarker* m = services.next_marker()) {
                        // Markers with keys A, B, A give two rows, in the order the keys first
                        // appear.
                        if (std::find(kinds.begin(), kinds.end(), m->key) != kinds.end()) continue;
                        kinds.push_back(m->key);
                        rows.push_back({m->icon, strings::text(m->key)});
                    }
                    // Exactly one of body and rows is filled, as info_card expects.
                    info_card(card, in, th, p, place.name, std::nullopt,
                              rows.empty() ? strings::text("map2_no_services") : std::string(),
                              rows);
                    break;
                }
                case MapFocus::Kind::Close: break;
            }
        }
    }

    // 3. The controller's crosshair.
    if (in.gamepad) {
        // Fixed at the screen's centre, independent of the eased view. The text-coloured ring sits
        // between two panel-coloured ones, which sets it off from the map on both sides.
        const Point c{W / 2, H / 2};
        f.panels.push_back(detail::ring(around(c, 16 * u), 16 * u, th.panel, 2 * u));
        f.panels.push_back(detail::ring(around(c, 14 * u), 14 * u, th.text, 2 * u));
        f.panels.push_back(detail::ring(around(c, 12 * u), 12 * u, th.panel, 2 * u));
        f.panels.push_back(detail::panel(around(c, 2 * u), 2 * u, th.text, th.text, 0));
    }
    header(f, focus, view.step, in, th, false);
    // An empty bit array passes too, since all_of is true for an empty range. The card goes into
    // the map frame, not into card_layer.
    if (in.explored != nullptr &&
        std::all_of(in.explored->bits.begin(), in.explored->bits.end(), [](std::uint8_t b) { return b == 0; })) {
        empty_card(f, in, th);
    }
    return f;
}

}  // namespace qm_client::map
