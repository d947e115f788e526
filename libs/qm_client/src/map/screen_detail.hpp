// Helpers the map screen's files share. Private to the map.
#pragma once

#include <string>
#include <string_view>

#include "qm_client/map/screen.hpp"

namespace qm_client::map::detail {

using qm_render::front::Color;
using qm_render::front::FontWeight;
using qm_render::front::Panel;
using qm_render::front::TextRun;

// A panel with a corner radius and a border.
Panel panel(Rect rect, float radius, Color fill, Color border, float border_width);
// An outline without fill.
Panel ring(Rect rect, float radius, Color border, float border_width);
void add_text(FrontFrame& frame, std::string text, Rect box, float size, float line, FontWeight face, Color ink,
              std::uint8_t align, bool wrap, float spacing = 0);
void add_icon(FrontFrame& frame, std::uint8_t kind, float x, float y, float size, Color ink, float turn = 0);
// Lines of `text` at pixel size `size` wrapped to `width`: max(1, nearest(height / (size x 1.35))).
float lines(std::string_view text, float width, float size, FontWeight face, float spacing = 0);
// nearest(v): halves away from zero.
double nearest(double v);
// The map position of a focus candidate, when the input still holds it.
std::optional<std::array<double, 2>> position_of(const MapInput& in, const MapFocus& focus);
// Whether the map point's 64 m cell is explored (no grid: everything is).
bool cell_explored(const MapInput& in, double x, double y);
// The name in upper case: ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic letters by their simple mappings; other characters as they are.
std::string upper(std::string_view text);
bool inside(Rect r, Point p);
// A button drawn but not answering: the square ones while the picture is
// read, zoom in at near and zoom out at whole.
bool disabled(MapButton button, std::uint8_t step, bool reading);

}  // namespace qm_client::map::detail
