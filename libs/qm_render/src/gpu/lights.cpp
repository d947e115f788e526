/*
 * Turns the lights of the loaded tiles into one list sorted by distance, then derives the storage
 * bytes, the glow list and the cell grid from that list. gather_lights comes first: the grid's
 * entries and Glow::index are positions in its result, so the list must not be reordered or
 * filtered between the calls. The later steps walk it from the front, which is why their caps keep
 * the nearest lights without comparing distances. No state is kept between calls.
 */
#include "gpu/lights.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "float_order.hpp"
#include "le_bytes.hpp"

namespace qm_render::gpu {
namespace {

constexpr float kLanternGlobe = 0.15f;

// The cells [first, end) a light's square covers along one axis: floor of the
// square's sides in cells, clamped to the grid before any conversion so that
// far or non-finite values cover nothing.
struct Span {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
};
// With origin 0, a light at 40 with radius 10 spans 30 to 50 m: low is 0, high is 1 + 1 = 2, so it
// covers cells 0 and 1.
Span covered(float centre, float radius, float origin) {
    const float low = std::floor((centre - radius - origin) / kLightCellMetres);
    const float high = std::floor((centre + radius - origin) / kLightCellMetres) + 1;
    constexpr float kSide = static_cast<float>(kLightCellsPerSide);
    // The tests are negated so that a NaN, which fails each comparison, also ends here with the
    // empty span.
    if (!(low < kSide) || !(high > 0) || !(low < high)) return {};
    return {static_cast<std::uint32_t>(std::max(low, 0.0f)), static_cast<std::uint32_t>(std::min(high, kSide))};
}

}  // namespace

float packed_light_word(std::uint8_t kind, std::uint8_t value, std::uint32_t seed) {
    // The three fields cannot overlap: kind and value together reach at most 3 + 1020 = 1023, just
    // under the seed's step of 1024. Kind 1, value 200 and seed 5 give 1 + 800 + 5120 = 5921.
    const std::uint32_t word = (kind & 3u) + 4u * value + 1024u * (seed & 0x3fffu);
    return static_cast<float>(word);
}

std::vector<FrameLight> gather_lights(std::span<const TileLights> tiles) {
    std::vector<FrameLight> out;
    for (const TileLights& tile : tiles) {
        for (const auto& l : tile.lights) {
            FrameLight f;
            for (int i = 0; i < 3; ++i) f.position[i] = tile.origin[i] + l.position[i];
            // The square sorts the same way as the distance, so no root is taken.
            f.key = f.position[0] * f.position[0] + f.position[1] * f.position[1] + f.position[2] * f.position[2];
            f.radius = l.radius;
            f.colour = {l.colour[0], l.colour[1], l.colour[2]};
            f.packed = packed_light_word(l.kind, l.value, l.seed);
            f.lantern = l.kind == 1;
            f.mist = l.mist_radius;
            out.push_back(f);
        }
    }
    // Stable, so lights at equal distance keep their tile order from frame to frame. The
    // integer-like total order also places NaN keys, which a plain float comparison could not sort
    // validly.
    std::ranges::stable_sort(out, {}, [](const FrameLight& f) { return total_order_key(f.key); });
    // Cutting is only right after the sort, as it drops the tail.
    if (out.size() > kMaxLights) out.resize(kMaxLights);
    return out;
}

std::vector<std::uint8_t> light_bytes(std::span<const FrameLight> lights) {
    std::vector<std::uint8_t> out;
    out.reserve(lights.size() * kLightBytes);
    for (const FrameLight& f : lights) {
        const float values[8] = {f.position[0], f.position[1], f.position[2], f.radius,
                                 f.colour[0],   f.colour[1],   f.colour[2],   f.packed};
        for (const float v : values) put_f32(out, v);
    }
    return out;
}

std::vector<Glow> glows(std::span<const FrameLight> lights) {
    std::vector<Glow> out;
    for (std::size_t i = 0; i < lights.size() && out.size() < kMaxGlows; ++i) {
        const FrameLight& f = lights[i];
        // Written as a negation so that a NaN mist counts as none.
        if (!f.lantern && !(f.mist > 0)) continue;
        // The index is the light's place in the full list, not among the glows. A lantern with 0.1
        // m of mist gets radius 0.15, one with 2 m gets 2.
        out.push_back({static_cast<std::uint32_t>(i), f.mist, f.position,
                       std::max(f.lantern ? kLanternGlobe : 0.0f, f.mist)});
    }
    return out;
}

LightGrid light_grid(std::span<const FrameLight> lights, float gx, float gz) {
    std::array<std::vector<std::uint32_t>, kLightGridCells> cells;
    const std::size_t kept = std::min(lights.size(), kMaxLights);
    for (std::size_t i = 0; i < kept; ++i) {
        const FrameLight& f = lights[i];
        const Span columns = covered(f.position[0], f.radius, gx);
        const Span rows = covered(f.position[2], f.radius, gz);
        for (std::uint32_t row = rows.first; row < rows.end; ++row) {
            for (std::uint32_t column = columns.first; column < columns.end; ++column) {
                auto& list = cells[row * kLightCellsPerSide + column];
                // Lights arrive nearest first, so a full cell turns away only farther ones.
                if (list.size() < kLightsPerCell) list.push_back(static_cast<std::uint32_t>(i));
            }
        }
    }
    LightGrid grid{};
    std::uint32_t next = kLightGridListStart;
    for (std::uint32_t c = 0; c < kLightGridCells; ++c) {
        // The lists are packed without gaps: counts 3 and 2 in the first two cells put the starts
        // at 512, 515 and 517. An empty cell gets count 0 and shares its start with the next cell.
        grid[2 * c] = next;
        grid[2 * c + 1] = static_cast<std::uint32_t>(cells[c].size());
        for (const std::uint32_t index : cells[c]) grid[next++] = index;
    }
    return grid;
}

}  // namespace qm_render::gpu
