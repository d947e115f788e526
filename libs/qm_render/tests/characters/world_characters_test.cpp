// The sample pack's characters in the world renderer's own frames: the local
// character, a townsfolk and a rider on a mount, near and far, drawn by the
// character pipelines into the shadow and main passes; each is found where
// its position projects, in its body's colours, and a change of gear shows
// once the worker has baked it. The pictures are left in the test's output
// folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "../world/world_fixture.hpp"
#include "qm_render/character/pose.hpp"
#include "qm_render/gpu/image.hpp"
#include "qm_render/math.hpp"
#include "qm_sample_pack/sample_pack.hpp"

namespace qm_render::gpu {
namespace {

using character::CharacterDraw;
using testing::mean_colour;
using Rgb = std::array<double, 3>;

constexpr std::uint32_t kWidth = 480;
constexpr std::uint32_t kHeight = 270;
// The camera: 1.7 m above the ground at (x, z), looking along +x.
constexpr double kCameraX = 120;
constexpr double kCameraZ = 120;
// How far a seen colour's channel shares may lie from the texture's.
constexpr double kHue = 0.16;

class WorldCharacters : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gpu_ = testing::world_gpu(kWidth, kHeight); }
    static void TearDownTestSuite() { gpu_.reset(); }
    void SetUp() override { ASSERT_TRUE(gpu_ && gpu_->renderer && gpu_->renderer->has_world()); }

    static Renderer& renderer() { return *gpu_->renderer; }
    static const scene::Pack& pack() { return *renderer().state().world->pack; }
    static double ground(double x, double z) { return *pack().ground(x, z); }

    static DrawRecord view(std::span<const CharacterDraw> characters) {
        DrawRecord record = testing::record_at({kCameraX, ground(kCameraX, kCameraZ) + 1.7, kCameraZ}, 0.0, -0.05,
                                               testing::equinox_day_at(6));
        record.characters = characters;
        return record;
    }

    static RgbaImage shot(const std::string& name, const DrawRecord& record) {
        RgbaImage image = testing::render(renderer(), record);
        auto written = write_png(testing::output_folder("world_characters") / (name + ".png"), image);
        EXPECT_TRUE(written) << written.error();
        return image;
    }

    // A character of `body` standing on the ground at (x, z), facing the
    // camera: the figures look along their -z, which heading -pi/2 turns to -x.
    static CharacterDraw standing(std::size_t body, double x, double z, std::uint64_t id) {
        CharacterDraw d;
        d.body = body;
        d.entity = id;
        d.position = {x, ground(x, z), z};
        d.heading = -static_cast<float>(M_PI / 2);
        const auto& clips = pack().bodies[body].clips;
        for (std::size_t i = 0; i < clips.size(); ++i) {
            if (clips[i].name == "idle") d.base_clip = i;
        }
        return d;
    }

    static inline std::unique_ptr<testing::WorldGpu> gpu_;
};

struct Box {
    std::uint32_t x0, y0, x1, y1;
};

// A box of the picture round where a world point appears.
std::optional<Box> box_at(const DrawRecord& record, const std::array<double, 3>& world, std::uint32_t half) {
    const math::Mat4 m = record.camera.view_projection(static_cast<float>(kWidth) / kHeight);
    const math::Vec4 p = math::transform(m, {static_cast<float>(world[0] - record.camera.position[0]),
                                             static_cast<float>(world[1] - record.camera.position[1]),
                                             static_cast<float>(world[2] - record.camera.position[2]), 1});
    if (!(p[3] > 0)) return std::nullopt;
    const double x = (p[0] / p[3] + 1) / 2 * kWidth;
    const double y = (1 - p[1] / p[3]) / 2 * kHeight;
    if (x < half || y < half || x + half >= kWidth || y + half >= kHeight) return std::nullopt;
    const auto ix = static_cast<std::uint32_t>(x);
    const auto iy = static_cast<std::uint32_t>(y);
    return Box{ix - half, iy - half, ix + half + 1, iy + half + 1};
}

Rgb colour_at(const RgbaImage& image, const Box& b) { return mean_colour(image, b.x0, b.y0, b.x1, b.y1); }

// The share of each channel in a colour: its hue and saturation, whatever
// the light.
Rgb chroma(const Rgb& c) {
    const double sum = c[0] + c[1] + c[2] + 1e-9;
    return {c[0] / sum, c[1] / sum, c[2] / sum};
}
double chroma_distance(const Rgb& a, const Rgb& b) {
    const Rgb x = chroma(a), y = chroma(b);
    return std::abs(x[0] - y[0]) + std::abs(x[1] - y[1]) + std::abs(x[2] - y[2]);
}
double difference(const Rgb& a, const Rgb& b) {
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

// The colour of a body's level-0 texture at the middle of texture cell
// (column, row) of its 4 x 4 grid of bone cells.
Rgb texture_cell(const qm_formats::character::CharacterBody& body, int column, int row) {
    const auto& level = body.levels[0];
    const std::size_t c = level.texture_side / 4;
    const std::size_t at = ((row * c + c / 2) * level.texture_side + column * c + c / 2) * 4;
    return {double(level.texels[at]), double(level.texels[at + 1]), double(level.texels[at + 2])};
}

// Chest cell of the people figures: column 2 of row 0.
Rgb shirt_of(const qm_formats::character::CharacterBody& body) { return texture_cell(body, 2, 0); }

TEST_F(WorldCharacters, TheLocalCharacterATownsfolkAndARiderStandWhereTheyAre) {
    const scene::Pack& p = pack();
    const std::size_t local = p.player_body(1, 1, 1);
    ASSERT_FALSE(p.townsfolk_bodies.empty());
    const std::size_t townsfolk = p.townsfolk_bodies.begin()->second;
    const std::size_t rider_body = p.player_body(3, 1, 1);

    std::vector<CharacterDraw> draws;
    // Near: 6 to 9 m, level 0.
    draws.push_back(standing(local, kCameraX + 6, kCameraZ - 1.3, 1));
    draws.push_back(standing(townsfolk, kCameraX + 6, kCameraZ + 1.3, 2));
    // The mount shows the camera its side (heading 0: it looks along -z).
    CharacterDraw rider = standing(rider_body, kCameraX + 9, kCameraZ + 4, 3);
    rider.heading = 0;
    character::riding_draws(p, rider, 1, "idle", draws, 0.0f);
    ASSERT_EQ(draws.size(), 4u) << "rider and mount";
    // Far: 40 m, level 2.
    draws.push_back(standing(local, kCameraX + 40, kCameraZ - 3, 11));
    draws.push_back(standing(townsfolk, kCameraX + 40, kCameraZ + 3, 12));

    const RgbaImage empty = shot("none", view({}));
    const DrawRecord record = view(draws);
    const RgbaImage image = shot("local_townsfolk_rider", record);
    const Counters counters = renderer().state().counters;

    // Every figure shows where it stands, in its shirt's colour: the chest
    // of a person is 0.72 of its height up.
    // The shade's cool ambient and, far away, the outline tint what is seen
    // a little; another body colour would lie 0.3 or more away.
    const struct {
        std::size_t draw;
        double height;
        std::uint32_t half;
        const char* what;
    } figures[] = {{0, 0.72, 2, "local character"}, {1, 0.72, 2, "townsfolk"}, {4, 0.72, 0, "far local character"},
                   {5, 0.72, 0, "far townsfolk"}};
    for (const auto& f : figures) {
        const CharacterDraw& d = draws[f.draw];
        const auto& body = p.bodies[d.body];
        const auto box = box_at(record, {d.position[0], d.position[1] + f.height * body.height, d.position[2]}, f.half);
        ASSERT_TRUE(box) << f.what;
        const Rgb seen = colour_at(image, *box);
        EXPECT_GT(difference(seen, colour_at(empty, *box)), 20) << f.what << " is drawn";
        EXPECT_LT(chroma_distance(seen, shirt_of(body)), kHue) << f.what << " wears its shirt";
    }
    // The rider sits above its mount's back; the mount's hide shows on its
    // hind quarters, clear of the rider's legs.
    const CharacterDraw& seated = draws[2];
    const CharacterDraw& mount = draws[3];
    const auto& mount_body = p.bodies[mount.body];
    EXPECT_GT(seated.position[1], mount.position[1] + 0.5) << "lifted onto the saddle";
    const auto flank = box_at(record, {mount.position[0], mount.position[1] + 0.8 * 1.5, mount.position[2] + 0.55}, 2);
    ASSERT_TRUE(flank);
    EXPECT_GT(difference(colour_at(image, *flank), colour_at(empty, *flank)), 20) << "the mount is drawn";
    EXPECT_LT(chroma_distance(colour_at(image, *flank), texture_cell(mount_body, 0, 0)), kHue) << "in its hide";
    const auto seat = box_at(record, {seated.position[0], seated.position[1] + 0.72 * p.bodies[seated.body].height,
                                      seated.position[2]}, 1);
    ASSERT_TRUE(seat);
    EXPECT_LT(chroma_distance(colour_at(image, *seat), shirt_of(p.bodies[seated.body])), kHue) << "the rider";

    // Close up, the rider sits astride, its shirt above the mount's back.
    DrawRecord close = view(draws);
    close.camera.position = {mount.position[0] - 4.5, mount.position[1] + 1.9, mount.position[2]};
    close.camera.pitch = -0.1;  // at the mount's side, a little above the rider's knees
    const RgbaImage near_image = shot("rider_close_up", close);
    const auto chest = box_at(close, {seated.position[0], seated.position[1] + 0.72 * p.bodies[seated.body].height,
                                      seated.position[2]}, 3);
    ASSERT_TRUE(chest);
    EXPECT_LT(chroma_distance(colour_at(near_image, *chest), shirt_of(p.bodies[seated.body])), kHue) << "the rider's shirt";

    EXPECT_EQ(counters.characters, 6u);
    EXPECT_EQ(counters.other_bodies_at_level[0], 3u);
    EXPECT_EQ(counters.mount_bodies_at_level[0], 1u);
    EXPECT_EQ(counters.other_bodies_at_level[2], 2u);
    EXPECT_GT(counters.character_triangles, 0u);
    EXPECT_GT(counters.character_shadow_draws, 0u) << "at noon the characters cast shadows";
}

TEST_F(WorldCharacters, AFaceLooksAtTheCamera) {
    const scene::Pack& p = pack();
    const std::size_t body = p.player_body(1, 1, 1);
    const CharacterDraw d = standing(body, kCameraX + 1.6, kCameraZ, 31);
    DrawRecord record = view(std::span(&d, 1));
    record.camera.position[1] = d.position[1] + 0.92 * p.bodies[body].height;
    record.camera.pitch = 0;
    shot("face", record);
}

TEST_F(WorldCharacters, AGearChangeShowsOnceBaked) {
    const scene::Pack& p = pack();
    const std::size_t body = p.player_body(2, 1, 1);
    CharacterDraw dressed = standing(body, kCameraX + 5, kCameraZ, 21);
    dressed.gear[qm_sample_pack::kTunicSlot] = qm_sample_pack::kTunicGear;
    const DrawRecord record = view(std::span(&dressed, 1));
    const auto chest = box_at(record, {dressed.position[0], dressed.position[1] + 0.72 * p.bodies[body].height,
                                       dressed.position[2]}, 2);
    ASSERT_TRUE(chest);

    // The first frame asks for the look and shows the bare body.
    const RgbaImage bare = shot("before_the_tunic", record);
    EXPECT_LT(chroma_distance(colour_at(bare, *chest), shirt_of(p.bodies[body])), kHue) << "the shirt";
    // Frames go on until the worker's bake is in (a few seconds at most).
    RgbaImage dressed_image;
    std::uint32_t wanted = 0;
    for (int frame = 0; frame < 300 && wanted == 0; ++frame) {
        dressed_image = testing::render(renderer(), record);
        wanted = renderer().state().counters.characters_with_wanted_look;
        if (wanted == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(wanted, 1u) << "the tunic was baked and taken in";
    dressed_image = shot("in_the_tunic", record);
    const Rgb linen = {176, 160, 120};
    EXPECT_LT(chroma_distance(colour_at(dressed_image, *chest), linen), 0.08) << "the tunic's linen";
    EXPECT_GT(difference(colour_at(dressed_image, *chest), colour_at(bare, *chest)), 20);
    EXPECT_GT(renderer().state().counters.character_mesh_memory, 0u);
}

}  // namespace
}  // namespace qm_render::gpu
