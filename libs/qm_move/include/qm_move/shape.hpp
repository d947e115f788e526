// A collider ready for contact tests, and the two primitives every collision
// question goes through: a horizontal circle against one shape, and a point
// inside one shape. The evaluation orders below are part of the contract with
// the world service's mover.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "qm_move/records.hpp"

namespace qm_move {

// The current kind of a shape.
enum class ShapeKind : std::uint8_t {
    solid = 0,
    water_volume = 1,
    climb_surface = 2,
    no_fly = 3,
    off = 4,  // switched off: never collides
};

// One footprint edge, from its start to the next edge's start.
struct Edge {
    float start_x = 0;
    float start_z = 0;
    float normal_x = 0;  // outward unit normal, whatever the winding
    float normal_z = 0;
    float inverse_length2 = 0;
};

// Edges 5 to 8 of a footprint, kept outside the shape.
using EdgeBlock = std::array<Edge, 4>;

inline constexpr std::uint32_t kNoLink = 0xFFFF'FFFF;
// A link with this bit names a moving platform: bits 0..30 are its runtime index.
inline constexpr std::uint32_t kPlatformLink = 0x8000'0000;
inline constexpr std::uint32_t kNoEdgeBlock = 0xFFFF'FFFF;

// A vertical prism over a convex footprint, or an upright cylinder; top plane
// c + (a x + b z), flat bottom. Two cache lines.
struct alignas(64) Shape {
    float bottom = 0;
    float a = 0;
    float b = 0;
    float c = 0;
    float slope = 1;  // top slope factor 1 / sqrt((a a + 1) + b b)
    // kNoLink; below the switch count: index of the shape's switch; with
    // kPlatformLink: a moving platform's shape.
    std::uint32_t link = kNoLink;
    std::uint8_t vertex_count = 0;  // 3..8 for prisms, 0 for cylinders
    ShapeKind kind = ShapeKind::solid;
    ShapeKind authored_kind = ShapeKind::solid;
    std::uint8_t round = 0;
    float centre_x = 0;
    float centre_z = 0;
    float radius = 0;
    std::uint32_t more_edges = kNoEdgeBlock;  // index of edges 5..8 when vertex_count > 4
    std::array<Edge, 4> edges{};

    float top_at(float x, float z) const { return c + (a * x + b * z); }
    bool flat_top() const { return a == 0 && b == 0; }
};

static_assert(sizeof(Shape) == 128);

// A shape's edges, wherever they are kept.
class ShapeEdges {
public:
    ShapeEdges(const Shape& shape, std::span<const EdgeBlock> blocks)
        : shape_(shape), more_(shape.vertex_count > 4 ? blocks[shape.more_edges].data() : nullptr) {}
    std::uint32_t size() const { return shape_.round ? 0 : shape_.vertex_count; }
    const Edge& operator[](std::uint32_t i) const { return i < 4 ? shape_.edges[i] : more_[i - 4]; }

private:
    const Shape& shape_;
    const Edge* more_;
};

// A circle against a shape.
struct Contact {
    bool hit = false;
    float push_x = 0;  // the move that takes the circle out of the shape
    float push_z = 0;
    float contact_x = 0;  // the boundary point nearest the centre, or the centre inside a polygon
    float contact_z = 0;
};

// A shape's registration in a grid cell: the shape's horizontal bounding box,
// and the first grid column and row it is registered in, so that a walk over
// several cells examines each shape once, in the first cell of the walk's
// range that the shape covers.
struct Item {
    float min_x = 0;
    float min_z = 0;
    float max_x = 0;
    float max_z = 0;
    std::uint32_t shape = 0;
    std::uint16_t first_column = 0;
    std::uint16_t first_row = 0;

    // The box widened by r contains (x, z); sums and differences as written.
    bool near(float x, float z, float r) const {
        return min_x - r <= x && x <= r + max_x && min_z - r <= z && z <= r + max_z;
    }
};

// The world's shapes and the edge blocks of their footprints past four.
struct Shapes {
    std::vector<Shape> list;
    std::vector<EdgeBlock> blocks;

    ShapeEdges edges(const Shape& shape) const { return ShapeEdges(shape, blocks); }
    ShapeEdges edges(std::uint32_t index) const { return ShapeEdges(list[index], blocks); }
};

Contact contact_test(const Shape& shape, const ShapeEdges& edges, float x, float z, float r);
bool point_test(const Shape& shape, const ShapeEdges& edges, float x, float z);

// Fills the edges of a footprint of n vertices (3..8), in order, into the
// shape's own four and, past four, the block. Normals point outwards for
// either winding.
void set_footprint(Shape& shape, std::span<const Planar> vertices, EdgeBlock* more);

}  // namespace qm_move
