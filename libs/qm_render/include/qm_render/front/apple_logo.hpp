// The Apple logo of the Sign in with Apple button: an outline stored as path
// text, and its 8-bit coverage mask at any pixel size, which the front
// encoder places in the glyph atlas and draws like a glyph.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace qm_render::front::apple_logo {

struct Point {
    float x = 0;
    float y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};
// Contours in logo units: the stored coordinates less (20.5, 16), so the
// logo fills the box 0..15 by 0..19, x right, y down.
using Contour = std::vector<Point>;
using Contours = std::vector<Contour>;

// The stored outline: the leaf, then the body, each an M, cubic C segments and Z.
extern const std::string_view kOutline;

// Applies one command letter with the numbers gathered for it, then empties
// `pending`. M takes exactly 2 numbers, C exactly 6; anything else applies
// nothing. A C before any M stops the program ("path starts with M").
void parse_path(char command, std::vector<float>& pending, Contours& contours);

// The whole path text as contours.
Contours parse(std::string_view text);

// Every edge of every contour in order, in pixels (x s + 1, y s + 1), each
// contour closed by an edge from its last point to its first.
void edges(const Contours& contours, float scale, const std::function<void(Point, Point)>& edge);

struct Mask {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> coverage;  // rows from the top
};

// The mask of `contours` at `scale` pixels a unit: ceil(15 s) + 2 by
// ceil(19 s) + 2 pixels, 4 x 4 samples a pixel, non-zero winding.
Mask rasterize_contours(const Contours& contours, float scale);

// The logo `pixels` high (at least 1 taken): s = pixels / 19.
Mask rasterize(std::uint16_t pixels);

}  // namespace qm_render::front::apple_logo
