/*
 * Builds the shared fixtures: a default body, small tiles and worlds, and a loop that steps a
 * character through a world. Tiles go from flat_server_tile or shaped_tile into world_of, which
 * either returns the built world or throws, so a test that holds a World knows its build
 * succeeded. flat_world and the one-argument world_of both end in the two-argument one.
 * sample_world stops at the content data and leaves the build to its caller. Its random parts come
 * from one seeded generator, so the order and number of the draws are part of its result.
 */
#include "qm_move/testing/scenes.hpp"

#include <stdexcept>
#include <string>

#include "qm_formats/testing/continent.hpp"
#include "qm_formats/testing/tile.hpp"

namespace qm_move::testing {

// The values are positional: the snap distance 0.3 stands between the ordinary step 0.5 and the
// steep step 0.2.
Parameters person() { return {0.4f, 1.8f, 0.5f, 0.3f, 0.2f, 0.7f, 20.0f, 7.0f, 1.2f}; }

StepParameters step_parameters(const Parameters& body, std::array<float, 5> speeds, float tick_seconds,
                               RollParameters roll, bool may_fly) {
    return StepParameters::derive(body, speeds, tick_seconds, roll, may_fly);
}

tile::ServerTile shaped_tile(std::int32_t x, std::int32_t z, const std::function<float(float, float)>& height) {
    tile::ServerTile t;
    t.x = x;
    t.z = z;
    t.heights.resize(tile::kSampleCount);
    for (std::size_t j = 0; j < tile::kSamplesPerSide; ++j) {
        for (std::size_t i = 0; i < tile::kSamplesPerSide; ++i) {
            // x runs fastest, so sample (1, 1) has index kSamplesPerSide + 1. The last column lies
            // at the world x of the next tile's first column, so neighbours agree on their shared
            // edge as long as height depends on the position alone.
            t.heights[i + tile::kSamplesPerSide * j] =
                height(512.0f * static_cast<float>(x) + 4.0f * static_cast<float>(i),
                       512.0f * static_cast<float>(z) + 4.0f * static_cast<float>(j));
        }
    }
    return t;
}

State standing(float x, float y, float z) {
    State s;
    s.position = {x, y, z};
    s.grounded = true;
    s.mode = Mode::Walk;
    return s;
}

QuantizedInput walking(std::int8_t forward, std::int8_t left, std::uint16_t yaw) {
    QuantizedInput q;
    q.forward = forward;
    q.left = left;
    q.yaw = yaw;
    return q;
}

StepResult run(const World& w, State state, const std::function<QuantizedInput(int)>& input,
               const StepParameters& params, int ticks) {
    StepResult r;
    r.state = state;
    // Each step starts from the state the last one returned, and only the final result is kept.
    // With 0 ticks nothing is stepped and the result carries just the given state.
    for (int tick = 0; tick < ticks; ++tick) r = w.step(r.state, input(tick), params);
    return r;
}

World world_of(std::vector<tile::ServerTile> tiles, const continent::Continent& c) {
    auto world = World::build(std::move(tiles), c);
    if (!world) throw std::invalid_argument("fixture world: " + std::string(text(world.error())));
    // *world is an lvalue, so without the move the return would ask for a copy of the whole world.
    return std::move(*world);
}

World flat_world(std::vector<tile::Prism> prisms) {
    auto t = qm_formats::testing::flat_server_tile(0, 0);
    t.prisms = std::move(prisms);
    return world_of({t});
}

World world_of(std::vector<tile::ServerTile> tiles) {
    return world_of(std::move(tiles), qm_formats::testing::empty_continent());
}

}  // namespace qm_move::testing

namespace qm_move::testing {

namespace {

// splitmix64: the same numbers on every build.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        // The state is a plain counter that advances by a fixed step and wraps modulo 2^64; the
        // mixing below works on a copy and never feeds back into it.
        std::uint64_t z = (state += 0x9E37'79B9'7F4A'7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58'476D'1CE4'E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D0'49BB'1331'11EBull;
        return z ^ (z >> 31);
    }
    // A multiple of 1/16 in [lo, lo + span).
    float sixteenths(float lo, std::uint32_t span) {
        // With lo = 1 and span = 3 the remainder is 0 to 47, which gives 1 to 3.9375. The span
        // must not be 0, as it is the divisor of the remainder.
        return lo + static_cast<float>(next() % (span * 16)) / 16.0f;
    }
};

}  // namespace

SampleWorld sample_world(std::uint32_t count, std::uint32_t colliders, std::uint64_t seed) {
    namespace ft = qm_formats::testing;
    Random random{seed};
    SampleWorld out;
    out.continent = ft::empty_continent(300.0f);
    // Ids run on across tiles, because the build takes equal ids in two tiles for one collider and
    // refuses them when their shapes differ.
    std::uint64_t id = 1;
    for (std::uint32_t tz = 0; tz < count; ++tz) {
        for (std::uint32_t tx = 0; tx < count; ++tx) {
            // Rolling hills from exact products and a steep bank near each tile's middle.
            auto t = shaped_tile(static_cast<std::int32_t>(tx), static_cast<std::int32_t>(tz), [](float x, float z) {
                const float a = x * (1.0f / 64.0f);
                const float b = z * (1.0f / 128.0f);
                // Subtracting the truncated value leaves the fraction, which holds only for
                // coordinates of 0 and up; tiles start at (0, 0). On x the ground climbs from 0 to
                // 5.625 at 60 m and drops back to 0 at 64 m.
                const float hills = (a - static_cast<float>(static_cast<int>(a))) * 6.0f +
                                    (b - static_cast<float>(static_cast<int>(b))) * 3.0f;
                const float local_x = x - 512.0f * static_cast<float>(static_cast<int>(x / 512.0f));
                // The samples at 260, 264 and 268 m are raised by 8, 16 and 24 m and the one at
                // 272 m by nothing, so the bank ends in a 24 m drop across one cell.
                const float bank = local_x > 256 && local_x < 272 ? (local_x - 256.0f) * 2.0f : 0.0f;
                return hills + bank;
            });
            for (std::uint32_t i = 0; i < 6; ++i) ft::set_cell(t.holes, 10 + i, 100);
            // Wet and dry tiles alternate like a chessboard, starting with a wet tile at (0, 0).
            if ((tx + tz) % 2 == 0) {
                t.water = ft::water_layer(2.5f);
                for (std::uint32_t z = 20; z < 40; ++z) {
                    for (std::uint32_t x = 60; x < 90; ++x) ft::set_cell(t.water->cells, x, z);
                }
            }
            const float ox = 512.0f * static_cast<float>(tx);
            const float oz = 512.0f * static_cast<float>(tz);
            for (std::uint32_t k = 0; k < colliders; ++k) {
                // Braces evaluate their parts from left to right, so x is drawn before z with
                // every compiler; function arguments would not promise that. Centres stay 8 to
                // 503.9375 m into the tile and the widest footprint below reaches 7.9375 m, so no
                // collider crosses a tile border.
                const tile::Vec2 centre{ox + random.sixteenths(8, 496), oz + random.sixteenths(8, 496)};
                const float bottom = random.sixteenths(-2, 4);
                // Drawn for each collider, even for the trunk and water cases that ignore it.
                // Skipping the draw there would shift every later number.
                const float height = random.sixteenths(0.5f, 6);
                switch (random.next() % 9) {
                    case 0:
                    case 1: t.prisms.push_back(ft::box_prism(id, centre, random.sixteenths(0.5f, 4), bottom, bottom + height)); break;
                    case 2: {
                        auto ramp = ft::box_prism(id, centre, random.sixteenths(1, 3), bottom, bottom + height);
                        // The top is the plane 0.25 x - 0.125 z + c, with c chosen so that it
                        // passes 2 m above bottom + height at the centre. The lowest corner is
                        // 0.375 times the half width below that, at most about 1.48 m, so the
                        // whole top stays above bottom + height.
                        ramp.top = {0.25f, -0.125f, bottom + height - 0.25f * centre.x + 0.125f * centre.z + 2};
                        t.prisms.push_back(ramp);
                        break;
                    }
                    case 3: {
                        auto octagon = ft::box_prism(id, centre, 1, bottom, bottom + height);
                        const float r = random.sixteenths(1, 3);
                        // Half of a sixteenth is still exact in a float. With r = 2 the corners
                        // are (2, -1), (2, 1), (1, 2) and so on, running round from +x towards +z;
                        // they replace the box's four.
                        const float d = r * 0.5f;
                        octagon.vertex_count = 8;
                        octagon.vertices = {{{centre.x + r, centre.z - d}, {centre.x + r, centre.z + d},
                                             {centre.x + d, centre.z + r}, {centre.x - d, centre.z + r},
                                             {centre.x - r, centre.z + d}, {centre.x - r, centre.z - d},
                                             {centre.x - d, centre.z - r}, {centre.x + d, centre.z - r}}};
                        t.prisms.push_back(octagon);
                        break;
                    }
                    case 4: t.cylinders.push_back(ft::upright_cylinder(id, centre, random.sixteenths(0.25f, 2), bottom, bottom + height)); break;
                    case 5: {
                        auto door = ft::box_prism(id, centre, 1.5f, bottom, bottom + height);
                        // Only 16 ids exist for all doors, so one switch can turn several of them
                        // at once.
                        door.switch_id = 1 + random.next() % 16;
                        t.prisms.push_back(door);
                        break;
                    }
                    case 6: {
                        auto trunk = ft::upright_cylinder(id, centre, 0.5f, bottom, bottom + 12);
                        // The top bit keeps trunk switches apart from door switches 1 to 16, and
                        // the collider id makes each trunk's switch its own.
                        trunk.switch_id = (std::uint64_t{1} << 63) | id;
                        t.cylinders.push_back(trunk);
                        break;
                    }
                    case 7: {
                        auto water = ft::box_prism(id, centre, random.sixteenths(2, 6), bottom - 3, bottom + 1);
                        water.kind = tile::ColliderKind::water_volume;
                        t.prisms.push_back(water);
                        break;
                    }
                    default: {
                        auto ladder = ft::box_prism(id, centre, 0.5f, bottom, bottom + height + 2);
                        ladder.kind = tile::ColliderKind::climb_surface;
                        t.prisms.push_back(ladder);
                        break;
                    }
                }
                ++id;
            }
            out.tiles.push_back(std::move(t));
        }
    }
    // The far edge of the world on both axes. With 3 tiles it is 1536, which puts the second
    // platform at x = 1436 and the no-fly area at (768, 768).
    const float far = 512.0f * static_cast<float>(count);
    out.continent.platforms.push_back(ft::shuttle_platform(3, {100, 8, 100}, {180, 12, 140}));
    out.continent.platforms.push_back(ft::shuttle_platform(9, {far - 100, 4, 60}, {far - 100, 4, 200}, 5, 300));
    out.continent.flight.no_fly_areas.push_back(ft::square_no_fly_area(1, {far * 0.5f, far * 0.5f}, 20));
    out.continent.trees.species = {ft::tree_species(1), ft::tree_species(2)};
    return out;
}

}  // namespace qm_move::testing
