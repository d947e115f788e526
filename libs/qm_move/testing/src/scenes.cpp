#include "qm_move/testing/scenes.hpp"

#include <stdexcept>
#include <string>

#include "qm_formats/testing/continent.hpp"

namespace qm_move::testing {

Parameters person() { return {0.4f, 1.8f, 0.5f, 0.3f, 0.2f, 0.7f, 20.0f, 7.0f, 1.2f}; }

StepParameters step_parameters(const Parameters& body, std::array<float, 5> speeds, float tick_seconds,
                               RollParameters roll, bool may_fly) {
    StepParameters p;
    p.body = body;
    p.speeds = speeds;
    p.tick_seconds = tick_seconds;
    p.gravity_step = tick_seconds * body.gravity;
    const float limit = 0.75f * body.radius;
    p.max_substep = limit < 0.3f ? limit : 0.3f;
    p.roll = roll;
    p.may_fly = may_fly;
    return p;
}

tile::ServerTile shaped_tile(std::int32_t x, std::int32_t z, const std::function<float(float, float)>& height) {
    tile::ServerTile t;
    t.x = x;
    t.z = z;
    t.heights.resize(tile::kSampleCount);
    for (std::size_t j = 0; j < tile::kSamplesPerSide; ++j) {
        for (std::size_t i = 0; i < tile::kSamplesPerSide; ++i) {
            t.heights[i + tile::kSamplesPerSide * j] =
                height(512.0f * static_cast<float>(x) + 4.0f * static_cast<float>(i),
                       512.0f * static_cast<float>(z) + 4.0f * static_cast<float>(j));
        }
    }
    return t;
}

World world_of(std::vector<tile::ServerTile> tiles, const continent::Continent& c) {
    auto world = World::build(std::move(tiles), c);
    if (!world) throw std::invalid_argument("fixture world: " + std::string(text(world.error())));
    return std::move(*world);
}

World world_of(std::vector<tile::ServerTile> tiles) {
    return world_of(std::move(tiles), qm_formats::testing::empty_continent());
}

}  // namespace qm_move::testing
