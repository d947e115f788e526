/*
 * Decides which place names and service marks show on the world map, where name boxes go, and
 * which item the pointer, the crosshair or stepping picks out. World positions become screen
 * points through an eased view; label_layout turns them into boxes, which hover tests and the
 * undirected cycle of next_mark uses as its list of places. The focus that next_mark writes is
 * what hover reports when no gamepad is in use. Labels and focus refer to places by index, so
 * labels must come from the same input they are used with. Separately, nearest_place ties markers
 * and the location line to a nearby place.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "map/screen_detail.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::map {

using detail::cell_explored;
using detail::position_of;
using qm_render::front::text::text_width;

// The lowest bit of the kind separates areas from single places: kinds 1 and 3 are areas, 0 and 2
// are not.
bool is_area(const PlaceLabel& place) { return (static_cast<std::uint8_t>(place.kind) & 1) != 0; }

// Returns a pointer into the given vector, so it lasts only as long as that vector is left
// unchanged. The result is null when no single place lies within 400 of the point.
const PlaceLabel* nearest_place(const std::vector<PlaceLabel>& places, double x, double y) {
    const PlaceLabel* best = nullptr;
    double best_d = 0;
    for (const PlaceLabel& p : places) {
        if (is_area(p)) continue;
        const double d = std::hypot(static_cast<double>(p.position[0]) - x, static_cast<double>(p.position[1]) - y);
        // Written as a negated test so that a NaN distance is refused too; exactly 400 still
        // counts.
        if (!(d <= 400)) continue;
        // The strict comparison lets the earlier of two equally near places win.
        if (best == nullptr || d < best_d) {
            best = &p;
            best_d = d;
        }
    }
    return best;
}

PlaceServices::PlaceServices(const std::vector<MapMarker>& markers, const std::vector<PlaceLabel>& places, const PlaceLabel& place)
    : markers_(markers), places_(places), place_(place) {}

// Walks the markers once, keeping its position in at_ between calls, and returns those whose
// nearest place equals place_. A marker that lies closer to another place belongs to that one,
// even when it is within range of both.
const MapMarker* PlaceServices::next_marker() {
    while (at_ < markers_.size()) {
        // The position moves on before the test, so the next call resumes after the marker
        // returned here.
        const MapMarker& m = markers_[at_++];
        const PlaceLabel* owner = nearest_place(places_, m.x, m.y);
        if (owner != nullptr && *owner == place_) return &m;
    }
    return nullptr;
}

// An empty result means the markers are used up, and further calls keep returning it because at_
// is never set back.
std::optional<std::string> PlaceServices::next() {
    const MapMarker* m = next_marker();
    if (m == nullptr) return std::nullopt;
    return strings::text(m->key);
}

// A known, non-empty name wins over the search by distance; with neither, the line is an empty
// string.
std::string location_line(const std::optional<std::string>& here, const std::vector<PlaceLabel>& places, double x, double y) {
    if (here && !here->empty()) return *here;
    const PlaceLabel* near = nearest_place(places, x, y);
    return near != nullptr ? near->name : std::string();
}

// Areas come before places, then whatever is nearer the middle of the screen. Without a picture
// there are no screen points, so the items within each group count as equal.
bool MapScreen::label_order(const MapInput& in, std::size_t a, std::size_t b) const {
    const PlaceLabel& pa = in.places[a];
    const PlaceLabel& pb = in.places[b];
    if (is_area(pa) != is_area(pb)) return is_area(pa);
    if (in.picture == nullptr) return false;
    const Eased v = eased(in);
    const auto distance = [&](const PlaceLabel& p) {
        const Point s = screen_point(in, v, p.position[0], p.position[1]);
        return std::hypot(s.x - in.width / 2, s.y - in.height / 2);
    };
    // A total order: NaN distances sort last and equal ones keep their order.
    const float da = distance(pa);
    const float db = distance(pb);
    if (std::isnan(da) || std::isnan(db)) return !std::isnan(da) && std::isnan(db);
    return da < db;
}

std::vector<MapLabel> MapScreen::label_layout(const MapInput& in, const Theme& theme) const {
    return label_layout(in, theme, eased(in));
}

// Places boxes greedily: each candidate is kept only if it fits and stays clear of the boxes
// already accepted, so the sort order decides which name survives a collision. Passing the view in
// lets next_mark lay out labels for a view other than the current one.
std::vector<MapLabel> MapScreen::label_layout(const MapInput& in, const Theme& theme, const Eased& v) const {
    std::vector<MapLabel> out;
    if (in.picture == nullptr) return out;
    const float u = in.unit;
    const float tu = u * in.text_scale;
    std::vector<std::size_t> order(in.places.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The order is taken with the same view the boxes are placed with.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const PlaceLabel& pa = in.places[a];
        const PlaceLabel& pb = in.places[b];
        if (is_area(pa) != is_area(pb)) return is_area(pa);
        const auto distance = [&](const PlaceLabel& p) {
            const Point s = screen_point(in, v, p.position[0], p.position[1]);
            return std::hypot(s.x - in.width / 2, s.y - in.height / 2);
        };
        const float da = distance(pa);
        const float db = distance(pb);
        if (std::isnan(da) || std::isnan(db)) return !std::isnan(da) && std::isnan(db);
        return da < db;
    });
    const float m = 4 * u;
    const float left = in.left();
    const float top = in.top();
    const float right = in.width - in.right();
    const float bottom = in.height - in.bottom();
    for (const std::size_t i : order) {
        const PlaceLabel& place = in.places[i];
        const bool area = is_area(place);
        // Areas are named in the two wider steps and single places in the two closer ones, so both
        // kinds meet only at kFar.
        const bool shown = area ? view.step == kFar || view.step == kWhole : view.step == kNear || view.step == kFar;
        if (!shown || !cell_explored(in, place.position[0], place.position[1])) continue;
        MapLabel label;
        label.text = area ? detail::upper(place.name) : place.name;
        label.place = i;
        label.size = area ? 17.0f : 15.0f;
        label.line = area ? 22.0f : 20.0f;
        label.area = area;
        const float s = label.size * tu;
        const float line = label.line * tu;
        label.spacing = area ? 0.08f * s : 0.0f;
        const float w = 12 * u + text_width(label.text, FontWeight::Medium, s, label.spacing);
        // At unit 1 and text scale 1 a place gets a box 20 + 2 = 22 high, and an area one of 22 +
        // 2 = 24.
        const float h = 2 * u + line;
        const Point p = screen_point(in, v, place.position[0], place.position[1]);
        float x = 0;
        float y = 0;
        if (area) {
            float cx = p.x;
            float cy = p.y;
            // An area whose point is on the free part of the screen has its box pushed inwards to
            // stay whole. One whose point is outside is not pulled in, and the bounds test below
            // can then drop it.
            if (left <= p.x && p.x < right && top <= p.y && p.y < bottom) {
                const float lo_x = left + 8 * u + w / 2;
                const float lo_y = top + 8 * u + h / 2;
                // The upper bound is raised to at least the lower one, because std::clamp needs
                // them in order; a name wider than the free space would otherwise reverse them.
                cx = std::clamp(cx, lo_x, std::max(right - 8 * u - w / 2, lo_x));
                cy = std::clamp(cy, lo_y, std::max(bottom - 8 * u - h / 2, lo_y));
            }
            x = cx - w / 2;
            y = cy - h / 2;
        } else {
            x = p.x - w / 2;
            // The box of a place sits above its point with a gap of 14 units, leaving room for the
            // mark itself.
            y = p.y - 14 * u - h;
        }
        // All four edges must hold, so NaN coordinates fail here as well.
        if (!(left <= x && top <= y && x + w <= right && y + h <= bottom)) continue;
        if (!is_clear(in, theme, {x, y}, m) || !is_clear(in, theme, {x + w, y + h}, m)) continue;
        // Two boxes collide when they come closer than the margin on both axes. With a margin of 4
        // and a box ending at 50, one starting at 53 is crowded and one starting at 54 is not.
        const bool crowded = std::any_of(out.begin(), out.end(), [&](const MapLabel& b) {
            const Rect r = b.rect;
            return x < r.right() + m && r.x < x + w + m && y < r.bottom() + m && r.y < y + h + m;
        });
        if (crowded) continue;
        label.rect = {x, y, w, h};
        out.push_back(std::move(label));
    }
    return out;
}

// Finds the explored marker nearest to the point, at the kNear step only. The reach grows for
// touch and more for a gamepad, and a gamepad takes precedence when both flags are set; equal
// distances go to the lower index.
std::optional<std::size_t> MapScreen::mark_at(const MapInput& in, Point p) const {
    if (view.step != kNear || in.picture == nullptr || in.markers.empty()) return std::nullopt;
    const float u = in.unit;
    const float r = u * (in.gamepad ? 24.0f : in.touch ? 22.0f : 14.0f);
    const Eased v = eased(in);
    std::optional<std::size_t> best;
    float best_d = 0;
    for (std::size_t i = 0; i < in.markers.size(); ++i) {
        const MapMarker& m = in.markers[i];
        if (!cell_explored(in, m.x, m.y)) continue;
        const Point s = screen_point(in, v, m.x, m.y);
        const float d = std::hypot(s.x - p.x, s.y - p.y);
        if (!(d <= r)) continue;
        if (!best || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

// Returns the distance along with the focus so that callers can compare several hits; a NaN
// distance counts as a miss.
std::optional<std::pair<MapFocus, float>> MapScreen::point_near_pointer(const MapInput& in, Point pointer, float radius,
                                                                        const Candidate& c) const {
    if (in.picture == nullptr) return std::nullopt;
    const Point s = screen_point(in, eased(in), c.x, c.y);
    const float d = std::hypot(s.x - pointer.x, s.y - pointer.y);
    if (!(d <= radius)) return std::nullopt;
    return std::make_pair(c.focus, d);
}

// With a gamepad the middle of the screen acts as the pointer and the stored focus is ignored.
// Otherwise a stored focus comes first, and the pointer is consulted only when there is none.
std::optional<MapFocus> MapScreen::hover(const MapInput& in, const std::vector<MapLabel>& labels) const {
    const float u = in.unit;
    const float r = u * (in.gamepad ? 24.0f : 18.0f);
    if (in.gamepad) {
        const Point centre{in.width / 2, in.height / 2};
        std::vector<Candidate> candidates{{MapFocus{MapFocus::Kind::Player, 0}, in.player_x, in.player_y}};
        if (view.step == kNear) {
            for (std::size_t i = 0; i < in.markers.size(); ++i) {
                const MapMarker& m = in.markers[i];
                if (cell_explored(in, m.x, m.y)) candidates.push_back({MapFocus{MapFocus::Kind::Marker, i}, m.x, m.y});
            }
        }
        if (view.step == kNear || view.step == kFar) {
            for (std::size_t i = 0; i < in.places.size(); ++i) {
                const PlaceLabel& p = in.places[i];
                // Only places whose name was really laid out can be picked, so a name dropped for
                // crowding cannot be hit by the crosshair.
                const bool labelled = std::any_of(labels.begin(), labels.end(), [&](const MapLabel& l) { return l.place == i; });
                if (!is_area(p) && labelled && cell_explored(in, p.position[0], p.position[1])) {
                    candidates.push_back({MapFocus{MapFocus::Kind::Place, i}, p.position[0], p.position[1]});
                }
            }
        }
        std::optional<std::pair<MapFocus, float>> best;
        for (const Candidate& c : candidates) {
            const auto near = point_near_pointer(in, centre, r, c);
            // The strict comparison favours the earlier candidate on a tie: the player, then
            // markers, then places.
            if (near && (!best || near->second < best->second)) best = near;
        }
        if (!best) return std::nullopt;
        return best->first;
    }
    if (focus) {
        // A focused marker or place must still have a position in an explored cell. If not,
        // nothing is reported, and the pointer is not tried instead.
        if (focus->kind == MapFocus::Kind::Marker || focus->kind == MapFocus::Kind::Place) {
            const auto at = position_of(in, *focus);
            if (!at || !cell_explored(in, (*at)[0], (*at)[1])) return std::nullopt;
        }
        return focus;
    }
    if (!in.pointer) return std::nullopt;
    const Point p = *in.pointer;
    // The player is tested first, then markers, then name boxes, so the first kind that matches
    // wins even if a later one lies nearer.
    if (point_near_pointer(in, p, r, {MapFocus{MapFocus::Kind::Player, 0}, in.player_x, in.player_y})) {
        return MapFocus{MapFocus::Kind::Player, 0};
    }
    if (const auto marker = mark_at(in, p)) return MapFocus{MapFocus::Kind::Marker, *marker};
    if (view.step == kWhole) return std::nullopt;
    for (const MapLabel& l : labels) {
        if (!l.area && detail::inside(l.rect, p)) return MapFocus{MapFocus::Kind::Place, l.place};
    }
    return std::nullopt;
}

// Without a direction this steps through a list ordered by distance from the middle and ending in
// Close; with one it jumps to the nearest item on that side. Either way the new focus is then
// brought into view if needed.
void MapScreen::next_mark(const MapInput& in, bool backwards, std::optional<std::array<float, 2>> direction) {
    const float u = in.unit;
    const Theme& th = theme(in.day);
    // The cycle keeps using the view it began with. Ordering by the current view would reshuffle
    // the list whenever the map moves between two steps, and items could be skipped or repeated.
    if (!direction && !saved) saved = view;
    const MapView used = direction ? view : *saved;
    const bool picture = in.picture != nullptr;
    // The floor keeps the divisions below defined when the unit is zero.
    const double u64 = std::max(in.unit, 0.01f);
    const Eased v = picture ? Eased{used.cx, used.cy,
                                    used.scale(in.width / u64, in.height / u64, in.picture->width_metres(), in.picture->height_metres())}
                            : Eased{used.cx, used.cy, 1};
    // label_layout reads the step from the object itself, so it runs on a copy holding the chosen
    // view, with any running easing removed. The real view stays untouched.
    MapScreen at_view = *this;
    at_view.view = used;
    at_view.easing.reset();
    const std::vector<MapLabel> labels = at_view.label_layout(in, th, v);

    std::vector<Candidate> candidates{{MapFocus{MapFocus::Kind::Player, 0}, in.player_x, in.player_y}};
    if (used.step == kNear) {
        for (std::size_t i = 0; i < in.markers.size(); ++i) {
            candidates.push_back({MapFocus{MapFocus::Kind::Marker, i}, in.markers[i].x, in.markers[i].y});
        }
    }
    if (used.step == kNear || used.step == kFar) {
        for (std::size_t i = 0; i < in.places.size(); ++i) {
            const PlaceLabel& p = in.places[i];
            // A directed jump considers towns whether or not their names are drawn; the cycle
            // takes only single places that have a label.
            const bool take = direction ? p.kind == qm_render::place::PlaceKind::town
                                        : !is_area(p) && std::any_of(labels.begin(), labels.end(),
                                                                     [&](const MapLabel& l) { return l.place == i; });
            if (take) candidates.push_back({MapFocus{MapFocus::Kind::Place, i}, p.position[0], p.position[1]});
        }
    }

    const Rect title_bar = title(in, th);
    const float hint_h = in.touch ? 0.0f : hint_rect(in, th).h;
    const float bottom_limit = in.height - in.bottom() - hint_h;
    const auto screen_buttons = buttons(in);
    // Which candidates stay in the cycle.
    const auto visible = [&](const Candidate& c) {
        if (c.focus.kind != MapFocus::Kind::Player && !cell_explored(in, c.x, c.y)) return false;
        // A directed jump may reach items beyond the screen edges. The cycle goes on to require a
        // point on the free part of the screen, not under the title or a button.
        if (direction) return true;
        if (!picture) return false;
        const Point p = screen_point(in, v, c.x, c.y);
        if (!(in.left() <= p.x && p.x <= in.width - in.right() && in.top() <= p.y && p.y <= bottom_limit - 26 * u)) return false;
        if (detail::inside(title_bar, p)) return false;
        return std::none_of(screen_buttons.begin(), screen_buttons.end(), [&](const auto& b) { return detail::inside(b.second, p); });
    };
    std::vector<Candidate> kept;
    for (const Candidate& c : candidates) {
        if (visible(c)) kept.push_back(c);
    }
    const auto distance = [&](const Candidate& c) -> float {
        if (!picture) return std::numeric_limits<float>::infinity();
        const Point p = screen_point(in, v, c.x, c.y);
        return std::hypot(p.x - in.width / 2, p.y - in.height / 2);
    };
    // Marks and the player precede places, and each group runs outwards from the middle. Putting
    // NaN last keeps the comparison consistent, which std::stable_sort requires.
    std::stable_sort(kept.begin(), kept.end(), [&](const Candidate& a, const Candidate& b) {
        const bool pa = a.focus.kind == MapFocus::Kind::Place;
        const bool pb = b.focus.kind == MapFocus::Kind::Place;
        if (pa != pb) return !pa;
        const float da = distance(a);
        const float db = distance(b);
        if (std::isnan(da) || std::isnan(db)) return !std::isnan(da) && std::isnan(db);
        return da < db;
    });

    if (direction) {
        const Candidate* best = nullptr;
        float best_d = 0;
        for (const Candidate& c : kept) {
            const Point p = screen_point(in, v, c.x, c.y);
            const float ox = p.x - in.width / 2;
            const float oy = p.y - in.height / 2;
            // The dot product keeps what lies ahead of the middle. For direction (1, 0) an offset
            // of (30, 200) passes with 30, while (0, 0) fails, so an item already centred is not
            // chosen again.
            if (!(ox * (*direction)[0] + oy * (*direction)[1] > 1)) continue;
            const float d = distance(c);
            if (best == nullptr || d < best_d) {
                best = &c;
                best_d = d;
            }
        }
        if (best == nullptr) {
            focus.reset();
            return;
        }
        focus = best->focus;
    } else {
        // Close is appended after sorting, so it is always last and the list is never empty, which
        // the modulo and front() below rely on.
        kept.push_back({MapFocus{MapFocus::Kind::Close, 0}, 0, 0});
        const std::size_t n = kept.size();
        std::optional<std::size_t> at;
        if (focus) {
            for (std::size_t j = 0; j < n; ++j) {
                const MapFocus& f = kept[j].focus;
                const bool indexed = f.kind == MapFocus::Kind::Marker || f.kind == MapFocus::Kind::Place;
                // The player and Close exist once each and match by kind alone; markers and places
                // must also match by index.
                if (f.kind == focus->kind && (!indexed || f.index == focus->index)) {
                    at = j;
                    break;
                }
            }
        }
        if (at) {
            // Adding n before subtracting keeps the unsigned index from wrapping below zero. With
            // four entries, stepping back from 0 gives (0 + 3) % 4 = 3, and forward from 3 gives
            // 0.
            focus = kept[backwards ? (*at + n - 1) % n : (*at + 1) % n].focus;
        } else {
            focus = backwards ? kept.back().focus : kept.front().focus;
        }
    }

    // Bring the focus into view when it lies near the edges, and always on a
    // controller, whose crosshair stays in the middle.
    if (focus->kind == MapFocus::Kind::Close) return;
    const auto at = position_of(in, *focus);
    if (!at) return;
    float reach = 26 * u;
    if (focus->kind == MapFocus::Kind::Place) {
        // Half the name's width plus 10 units: a name 100 wide at unit 1 needs 60 on each side of
        // its point.
        reach = 10 * u + 0.5f * text_width(in.places[focus->index].name, FontWeight::Medium, 15 * u * in.text_scale, 0);
    }
    // Uses the view now on screen, not the saved one, since the question is whether the item is
    // visible at present.
    const Point p = screen_point(in, eased(in), (*at)[0], (*at)[1]);
    if (p.x - reach < in.left() || p.x + reach > in.width - in.right() || p.y - 48 * u < title_bar.bottom() ||
        p.y + 26 * u > bottom_limit || in.gamepad) {
        ease_to(in, (*at)[0], (*at)[1]);
    }
}

}  // namespace qm_client::map
