/*
 * Turns an encoded server tile into a flat list of coloured triangles, centred and scaled for
 * viewing, and packs them as bytes. from_tile_bytes decodes the tile, adds ground and solid
 * prisms, then moves and scales the whole by the framing box, which must be complete before the
 * first vertex is changed. Triangles share no vertices, as each corner carries its own face's
 * normal. vertex_bytes writes the finished vertices out as little-endian floats.
 */
#include "qm_render/mesh.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "le_bytes.hpp"
#include "qm_formats/tile.hpp"

namespace qm_render {
namespace {

using V3 = std::array<float, 3>;

constexpr V3 kGroundColour{0.16f, 0.33f, 0.27f};
constexpr V3 kPrismColour{0.8f, 0.53f, 0.23f};
constexpr float kTileMetres = 512;
constexpr float kCellMetres = 4;
constexpr float kFramedSize = 1.8f;
constexpr float kSmallestExtent = 0.01f;

V3 minus(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// A degenerate triangle (zero or non-finite cross product) faces up.
V3 face_normal(const V3& a, const V3& b, const V3& c) {
    const V3 u = minus(b, a);
    const V3 v = minus(c, a);
    const V3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!(length > 0) || !std::isfinite(length)) return {0, 1, 0};
    return {n[0] / length, n[1] / length, n[2] / length};
}

void add_triangle(std::vector<MeshVertex>& out, const V3& a, const V3& b, const V3& c, const V3& colour) {
    const V3 n = face_normal(a, b, c);
    out.push_back({a, n, colour});
    out.push_back({b, n, colour});
    out.push_back({c, n, colour});
}

struct Box {
    // Starts inside out so that the first point sets both bounds.
    V3 low{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
           std::numeric_limits<float>::infinity()};
    V3 high{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
            -std::numeric_limits<float>::infinity()};
    void take(const V3& p) {
        for (int i = 0; i < 3; ++i) {
            // std::min and std::max keep the earlier bound when p[i] is NaN, so a bad point does
            // not spoil the box; the finite check after scaling catches it.
            low[i] = std::min(low[i], p[i]);
            high[i] = std::max(high[i], p[i]);
        }
    }
};

void add_ground(const qm_formats::tile::ServerTile& tile, std::vector<MeshVertex>& out) {
    const float corner_x = kTileMetres * static_cast<float>(tile.x);
    const float corner_z = kTileMetres * static_cast<float>(tile.z);
    const auto h = [&](std::uint32_t x, std::uint32_t z) {
        // Heights belong to cell corners, row by row along x, so the last cell reads one sample
        // beyond its own index each way.
        return tile.heights[static_cast<std::size_t>(z) * qm_formats::tile::kSamplesPerSide + x];
    };
    for (std::uint32_t z = 0; z < qm_formats::tile::kCellsPerSide; ++z) {
        for (std::uint32_t x = 0; x < qm_formats::tile::kCellsPerSide; ++x) {
            if (tile.holes.get(x, z)) continue;
            const float x0 = corner_x + kCellMetres * static_cast<float>(x);
            const float x1 = x0 + kCellMetres;
            const float z0 = corner_z + kCellMetres * static_cast<float>(z);
            const float z1 = z0 + kCellMetres;
            const V3 p00{x0, h(x, z), z0};
            const V3 p10{x1, h(x + 1, z), z0};
            const V3 p01{x0, h(x, z + 1), z1};
            const V3 p11{x1, h(x + 1, z + 1), z1};
            // This corner order makes level ground face up: the edges (0, 0, 4) and (4, 0, 0)
            // cross to (0, 16, 0).
            add_triangle(out, p00, p01, p10, kGroundColour);
            add_triangle(out, p10, p01, p11, kGroundColour);
        }
    }
}

// Returns whether any prism was drawn; its top and bottom points frame the model.
bool add_prisms(const qm_formats::tile::ServerTile& tile, std::vector<MeshVertex>& out, Box& framing) {
    bool drawn = false;
    for (const auto& prism : tile.prisms) {
        if (prism.kind != qm_formats::tile::ColliderKind::solid) continue;
        const std::size_t n = prism.vertex_count;
        if (n < 3 || n > prism.vertices.size()) continue;  // the decoder refuses such prisms
        std::array<V3, 8> top{};
        std::array<V3, 8> bottom{};
        for (std::size_t k = 0; k < n; ++k) {
            const auto& p = prism.vertices[k];
            // The top is a sloping plane: a constant of 3 with an x slope of 0.5 is 5 high at x =
            // 4. The bottom is level.
            top[k] = {p.x, prism.top.constant + prism.top.x * p.x + prism.top.z * p.z, p.z};
            bottom[k] = {p.x, prism.y_min, p.z};
            framing.take(top[k]);
            framing.take(bottom[k]);
        }
        // A fan from corner 0 covers a convex outline with n - 2 triangles.
        for (std::size_t k = 1; k + 1 < n; ++k) add_triangle(out, top[0], top[k], top[k + 1], kPrismColour);
        // The last two corners are swapped so that the underside faces the opposite way to the
        // top.
        for (std::size_t k = 1; k + 1 < n; ++k) add_triangle(out, bottom[0], bottom[k + 1], bottom[k], kPrismColour);
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t j = (k + 1) % n;
            add_triangle(out, bottom[k], bottom[j], top[j], kPrismColour);
            add_triangle(out, bottom[k], top[j], top[k], kPrismColour);
        }
        drawn = true;
    }
    return drawn;
}

}  // namespace

std::expected<Mesh, std::string> Mesh::from_tile_bytes(std::span<const std::uint8_t> bytes) {
    auto decoded = qm_formats::tile::ServerTile::decode(bytes);
    if (!decoded) return std::unexpected(std::string(decoded.error().text()));
    const auto& tile = *decoded;

    Mesh mesh;
    // Kept because centring removes the tile's place in the world from the vertices.
    mesh.tile_x = tile.x;
    mesh.tile_z = tile.z;
    add_ground(tile, mesh.vertices);
    Box framing;
    const bool prisms = add_prisms(tile, mesh.vertices, framing);
    if (mesh.vertices.empty()) return std::unexpected(std::string("exported tile has no drawable terrain or solid geometry"));
    // When prisms are drawn they alone set the frame, and ground around them may reach past it.
    if (!prisms) {
        for (const auto& v : mesh.vertices) framing.take(v.position);
    }

    V3 centre{};
    // A floor under the extent keeps the division below from being by zero when the framed points
    // coincide.
    float extent = kSmallestExtent;
    for (int i = 0; i < 3; ++i) {
        centre[i] = (framing.low[i] + framing.high[i]) / 2;
        extent = std::max(extent, framing.high[i] - framing.low[i]);
    }
    for (auto& v : mesh.vertices) {
        for (int i = 0; i < 3; ++i) {
            // One scale serves all axes, so shapes and normals stay true. The longest framed side
            // becomes 1.8: with an extent of 10, a point 5 from the centre lands at 0.9.
            v.position[i] = (v.position[i] - centre[i]) / extent * kFramedSize;
            if (!std::isfinite(v.position[i])) {
                return std::unexpected(std::string("exported geometry exceeds the renderable coordinate range"));
            }
        }
    }
    return mesh;
}

std::vector<std::uint8_t> Mesh::vertex_bytes() const {
    std::vector<std::uint8_t> out;
    out.reserve(vertices.size() * kMeshVertexBytes);
    const auto put = [&](const V3& values) {
        for (const float f : values) put_f32(out, f);
    };
    for (const auto& v : vertices) {
        put(v.position);
        put(v.normal);
        put(v.colour);
    }
    return out;
}

}  // namespace qm_render
