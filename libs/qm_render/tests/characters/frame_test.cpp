// The characters of a frame on the CPU: levels by distance, looks with their
// fallback, culling, the floor lift by clip class, the blink and talk, the
// bone slots and the see-through window; and the clip classes themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gpu/characters.hpp"
#include "qm_formats/testing/character.hpp"
#include "qm_formats/testing/gear.hpp"
#include "qm_render/camera/camera.hpp"

namespace qm_render::gpu {
namespace {

namespace ch = qm_formats::character;
using character::CharacterDraw;

// A clip of one frame in the bind pose.
ch::Clip still(std::string name, std::size_t bones = 1, std::size_t frames = 1) {
    return qm_formats::testing::still_clip(std::move(name), bones, frames);
}

// A body 1.8 m tall whose one triangle reaches 0.5 m below its origin, with
// three levels (or `levels`) and the clips idle, ride, dance and climb_top.
ch::CharacterBody body(std::size_t levels = 3) {
    ch::CharacterBody b = qm_formats::testing::minimal_body();
    ch::CharacterLod lod = b.levels[0];
    lod.vertices[0].position = {0, -0.5f, 0};
    lod.vertices[1].position = {0.5f, 1, 0};
    lod.vertices[2].position = {0, 1.5f, 0};
    b.levels.assign(levels, lod);
    b.clips = {still("idle"), still("ride"), still("dance"), still("climb_top", 1, 11)};
    return b;
}

// The CPU side of uploaded levels: their floor meshes and index counts.
WorldCharacters cpu_characters(const scene::Pack& pack) {
    WorldCharacters w;
    WorldCharactersData data = world_characters_data(pack, pack.bodies.size(), false);
    w.slot_bodies = data.slot_bodies;
    for (auto& slot : data.lods) {
        auto& levels = w.lods.emplace_back();
        for (CharacterLodData& level : slot) {
            CharacterLodGpu gpu;
            gpu.floor_mesh = level.floor_mesh;
            gpu.index_count = level.index_count;
            gpu.texel_count = level.texel_count;
            levels.push_back(std::move(gpu));
        }
    }
    return w;
}

// A camera at the origin looking along +x, 90 degrees wide.
struct Scene {
    scene::Pack pack;
    WorldCharacters characters;
    camera::Camera camera;
    Mat4 view_proj{};
    std::optional<camera::Frustum> frustum;

    Scene() {
        pack.bodies = {body(), body(2)};
        camera.fov_y = 1.5707964f;
        view_proj = camera.view_projection(1.0f);
        frustum.emplace(view_proj);
        characters = cpu_characters(pack);
    }
    CharacterView view(float seconds = 0) const {
        CharacterView v;
        v.camera = camera.position;
        v.frustum = &*frustum;
        v.view_proj = view_proj;
        v.fov_y = camera.fov_y;
        v.near = camera.near;
        v.seconds = seconds;
        return v;
    }
    CharacterFrame plan(std::span<const CharacterDraw> draws, GearCache* gear = nullptr, float seconds = 0,
                        Counters* out = nullptr) const {
        Counters counters;
        const CharacterWorld world{&pack, &characters, gear};
        CharacterFrame frame = plan_characters(world, draws, view(seconds), counters);
        if (out != nullptr) *out = counters;
        return frame;
    }
};

CharacterDraw at(double x, std::uint64_t body = 0, std::uint64_t clip = 0) {
    CharacterDraw d;
    d.body = body;
    d.position = {x, 0, 0};
    d.base_clip = clip;
    d.entity = 1;
    return d;
}

float f32_at(const std::vector<std::uint8_t>& bytes, std::size_t index) {
    float v = 0;
    std::memcpy(&v, bytes.data() + 4 * index, 4);
    return v;
}

// The model matrix's y translation of a group (its bones are the identity).
float lifted_y(const CharacterFrame& frame, std::size_t group) {
    return f32_at(frame.bones, (std::size_t{frame.groups[group].bone_slot} + 1) * 16 + 13);
}

TEST(CharacterFrame, LevelsFollowTheDistance) {
    const Scene s;
    const struct {
        double x;
        std::uint64_t body;
        std::uint32_t lod;
    } cases[] = {{12.0, 0, 0}, {12.01, 0, 1}, {35.0, 0, 1}, {35.01, 0, 2}, {40, 1, 1}};
    for (const auto& c : cases) {
        const CharacterDraw draw = at(c.x, c.body);
        const CharacterFrame frame = s.plan(std::span(&draw, 1));
        ASSERT_EQ(frame.groups.size(), 1u) << c.x;
        EXPECT_EQ(frame.groups[0].lod, c.lod) << c.x;
        EXPECT_FLOAT_EQ(frame.groups[0].distance, static_cast<float>(c.x));
    }
    // Full detail draws everyone at level 0.
    Scene full;
    const CharacterDraw far = at(100);
    CharacterView v = full.view();
    v.full_detail = true;
    Counters counters;
    const CharacterWorld world{&full.pack, &full.characters, nullptr};
    EXPECT_EQ(plan_characters(world, std::span(&far, 1), v, counters).groups[0].lod, 0u);
}

TEST(CharacterFrame, SkipsUnknownBodiesAndWhatTheCameraCannotSee) {
    const Scene s;
    const CharacterDraw draws[] = {at(5, 7), at(-5), at(5), at(0.2)};
    Counters counters;
    const CharacterFrame frame = s.plan(draws, nullptr, 0, &counters);
    // Body 7 does not exist; behind the camera is culled; (0.2, 0, 0) lies
    // within the body's box, which reaches the camera.
    ASSERT_EQ(frame.groups.size(), 2u);
    EXPECT_FLOAT_EQ(frame.groups[0].distance, 5.0f);
    EXPECT_EQ(counters.characters, 2u);
    EXPECT_EQ(counters.other_bodies_at_level[0], 2u);
}

TEST(CharacterFrame, TheFloorLiftFollowsTheClipClass) {
    Scene s;
    // idle rests on the floor: raised 0.5 m (and a hair); riding and an
    // unknown clip stay where they are.
    const CharacterDraw draws[] = {at(5, 0, 0), at(6, 0, 1), at(7, 0, 2)};
    const CharacterFrame frame = s.plan(draws);
    ASSERT_EQ(frame.groups.size(), 3u);
    EXPECT_NEAR(lifted_y(frame, 0), 0.50005f, 1e-6f);
    EXPECT_EQ(lifted_y(frame, 1), 0.0f);
    EXPECT_EQ(lifted_y(frame, 2), 0.0f);

    // climb_top over a ledge counts only what lies within 0.14 h of the cut:
    // the whole triangle here is at z = 0, so it lifts as well.
    const CharacterDraw climbing = at(5, 0, 3);
    EXPECT_NEAR(lifted_y(s.plan(std::span(&climbing, 1)), 0), 0.50005f, 1e-6f);

    // A mount or a creature is never lifted.
    s.pack.mount_bodies[1] = {0, {}};
    const CharacterFrame mounted = s.plan(std::span(draws, 1));
    EXPECT_EQ(lifted_y(mounted, 0), 0.0f);
    s.pack.mount_bodies.clear();
    s.pack.creature_bodies[3] = 0;
    EXPECT_EQ(lifted_y(s.plan(std::span(draws, 1)), 0), 0.0f);
}

TEST(CharacterFrame, ABlendedClipDecidesTheClassByItsWeight) {
    Scene s;
    CharacterDraw draw = at(5, 0, 2);  // dance: no lift
    draw.fade = {1, 0, 0, 0.5f};       // half idle: the larger class, 1
    EXPECT_NEAR(lifted_y(s.plan(std::span(&draw, 1)), 0), 0.50005f, 1e-6f);
    draw = at(5, 0, 0);   // idle
    draw.fade = {1, 1, 0, 1.0f};  // wholly riding: 3, no lift
    EXPECT_EQ(lifted_y(s.plan(std::span(&draw, 1)), 0), 0.0f);
}

TEST(CharacterFrame, BoneSlotsRunOnAndCarryTintAndExpression) {
    Scene s;
    CharacterDraw first = at(5);
    first.tint = {0.1f, 0.2f, 0.3f, 0.4f};
    CharacterDraw second = at(6);
    second.entity = 2;
    second.face = 1;
    const CharacterDraw draws[] = {first, second};
    // A moment at which character 2 is not blinking but talks with its mouth open.
    float t = 0;
    while (expression_at(2, true, t) != 2 || expression_at(1, false, t) != 0) t += 0.01f;
    const CharacterFrame frame = s.plan(draws, nullptr, t);
    ASSERT_EQ(frame.groups.size(), 2u);
    EXPECT_EQ(frame.groups[0].bone_slot, 0u);
    EXPECT_EQ(frame.groups[1].bone_slot, 2u);  // one palette bone + the tint slot
    EXPECT_EQ(frame.bones.size(), 4u * 64);
    EXPECT_EQ(f32_at(frame.bones, 0), 0.1f);
    EXPECT_EQ(f32_at(frame.bones, 3), 0.4f);
    EXPECT_EQ(f32_at(frame.bones, 4), 0.0f);
    EXPECT_EQ(f32_at(frame.bones, 2 * 16 + 4), 2.0f);
}

TEST(CharacterFrame, EachCharacterBlinksBrieflyOnItsOwnPhase) {
    // Over 60 s a character's eyes are closed 0.13 s in every period of 3 to
    // 5.5 s; two characters do not blink together all the time.
    for (std::uint64_t id : {1ull, 2ull, 123456789ull}) {
        int closed = 0;
        for (int i = 0; i < 60'000; ++i) closed += expression_at(id, false, static_cast<float>(i) / 1000) == 1;
        EXPECT_GE(closed, 60'000 / 5500 * 130 - 130) << id;
        EXPECT_LE(closed, 60'000 / 3000 * 130 + 130) << id;
    }
    int together = 0;
    for (int i = 0; i < 60'000; ++i) {
        const float t = static_cast<float>(i) / 1000;
        together += expression_at(1, false, t) == 1 && expression_at(2, false, t) == 1;
    }
    EXPECT_LT(together, 1'000);
    // A talking mouth is open 55 % of the time it is not blinking.
    int open = 0, talking = 0;
    for (int i = 0; i < 10'000; ++i) {
        const std::uint8_t e = expression_at(5, true, static_cast<float>(i) / 1000);
        if (e == 1) continue;
        ++talking;
        open += e == 2;
    }
    EXPECT_NEAR(static_cast<double>(open) / talking, 0.55, 0.02);
    EXPECT_EQ(expression_at(5, false, std::nanf("")), expression_at(5, false, 0));
}

TEST(CharacterFrame, TheFirstCharacterAskingOpensTheWindow) {
    const Scene s;
    // Its window point lies within h / 2 of the camera: it opens nothing.
    CharacterDraw near = at(0.1);
    near.position[1] = -1.3;
    near.renderer_value = 1;
    CharacterDraw first = at(10);
    first.renderer_value = 0.5f;
    CharacterDraw second = at(20);
    second.renderer_value = 1;
    const CharacterDraw draws[] = {near, first, second};
    const CharacterFrame frame = s.plan(draws);
    // q = (10, 0.5 + 0.99, 0) relative, straight ahead: the centre is on the
    // screen's middle column; the radius is 0.75 h x 0.5 / (w tan 45).
    const float lift = 0.50005f;
    const float qy = lift + 0.55f * 1.8f;
    EXPECT_NEAR(frame.window[0], 0.0f, 1e-6f);
    EXPECT_NEAR(frame.window[1], qy / 10.0f, 1e-5f);
    EXPECT_NEAR(frame.window[2], 0.75f * 1.8f * 0.5f / 10.0f, 1e-5f);
    // The depth is that of a point 0.35 h nearer than q.
    const float distance = std::sqrt(100.0f + qy * qy);
    const float k = 1 - 0.35f * 1.8f / distance;
    const auto clip = math::transform(s.view_proj, {10 * k, qy * k, 0, 1});
    EXPECT_NEAR(frame.window[3], clip[2] / clip[3], 1e-6f);

    const CharacterDraw alone[] = {near};
    EXPECT_EQ(s.plan(alone).window, (Vec4{0, 0, 0, 0}));
}

// ---- looks from the gear cache ---------------------------------------------------

struct Gear {
    GearCache::Requests::Receiver requests;
    GearCache::Results::Sender results;
    std::unique_ptr<GearCache> cache;

    Gear() {
        auto [request_sender, request_receiver] = GearCache::Requests::make(kBakeRequestCapacity);
        auto [result_sender, result_receiver] = GearCache::Results::make(100);
        requests = std::move(request_receiver);
        results = std::move(result_sender);
        cache = std::make_unique<GearCache>(std::move(request_sender), std::move(result_receiver));
    }
    // The bake of a request arrives and is taken in (each look with 3 floor points).
    void answer(const BakeRequest& request) {
        gear::BakedLod level = *gear::BakedLod::bare_with_face(body().levels[0], nullptr);
        results.send({request.key, request.lod, level});
        const GearCache::Upload upload = [](const gear::BakedLod& l) -> Result<CharacterLodGpu> {
            CharacterLodGpu g;
            g.floor_mesh = character::FloorMesh::build(l.vertices, l.indices);
            g.index_count = static_cast<std::uint32_t>(l.indices.size());
            return g;
        };
        ASSERT_TRUE(cache->intake(true, upload));
    }
};

CharacterDraw dressed(std::uint32_t hat) {
    CharacterDraw d = at(5);
    d.gear[0] = hat;
    return d;
}

TEST(CharacterFrame, AGearChangeKeepsTheOldLookUntilTheNewOneIsIn) {
    Scene s;
    s.pack.builds = {scene::CharacterBuild{0, 2, {}}};
    Gear g;
    const CharacterDraw red = dressed(5);
    Counters counters;
    CharacterFrame frame = s.plan(std::span(&red, 1), g.cache.get(), 0, &counters);
    // Asked for, drawn bare meanwhile.
    const std::optional<BakeRequest> asked = g.requests.try_receive();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->key.body, 0u);
    EXPECT_EQ(asked->key.gear[0], 5u);
    EXPECT_FALSE(frame.groups[0].key);
    EXPECT_EQ(counters.characters_with_wanted_look, 0u);
    // Asked for once while pending.
    s.plan(std::span(&red, 1), g.cache.get());
    EXPECT_FALSE(g.requests.try_receive());

    g.answer(*asked);
    frame = s.plan(std::span(&red, 1), g.cache.get(), 0, &counters);
    ASSERT_TRUE(frame.groups[0].key);
    EXPECT_EQ(frame.groups[0].key->gear[0], 5u);
    EXPECT_EQ(counters.characters_with_wanted_look, 1u);

    // The hat changes: the red look stays until the blue one arrives.
    const CharacterDraw blue = dressed(6);
    frame = s.plan(std::span(&blue, 1), g.cache.get());
    ASSERT_TRUE(frame.groups[0].key);
    EXPECT_EQ(frame.groups[0].key->gear[0], 5u);
    const std::optional<BakeRequest> blue_asked = g.requests.try_receive();
    ASSERT_TRUE(blue_asked);
    g.answer(*blue_asked);
    frame = s.plan(std::span(&blue, 1), g.cache.get());
    EXPECT_EQ(frame.groups[0].key->gear[0], 6u);

    // Taking everything off forgets the look: a later change shows bare.
    const CharacterDraw bare = at(5);
    EXPECT_FALSE(s.plan(std::span(&bare, 1), g.cache.get()).groups[0].key);
    const CharacterDraw green = dressed(7);
    EXPECT_FALSE(s.plan(std::span(&green, 1), g.cache.get()).groups[0].key);
}

TEST(CharacterFrame, LooksAreAskedForOutsideTheViewAndOnlyForBuiltBodies) {
    Scene s;
    s.pack.builds = {scene::CharacterBuild{1, 2, {}}};  // body 0 in no build
    Gear g;
    CharacterDraw behind = dressed(5);
    behind.position = {-5, 0, 0};
    behind.body = 1;
    EXPECT_TRUE(s.plan(std::span(&behind, 1), g.cache.get()).groups.empty());
    EXPECT_TRUE(g.requests.try_receive()) << "asked for although culled";
    const CharacterDraw unbuilt = dressed(5);
    EXPECT_FALSE(s.plan(std::span(&unbuilt, 1), g.cache.get()).groups[0].key);
    EXPECT_FALSE(g.requests.try_receive());
}

// ---- clip classes and blended rows -------------------------------------------------

TEST(CharacterClipClass, NamesDecideAndClimbingTopsTurnToResting) {
    ch::CharacterBody b = body();
    b.clips.push_back(still("melee_heavy_finisher"));
    b.clips.push_back(still("melee_heavy_finisherx"));
    b.clips.push_back(still("ru"));
    b.clips.push_back(still("Idle"));
    b.clips.push_back(ch::Clip{});  // no frames
    const struct {
        std::uint64_t clip;
        float time;
        std::uint8_t want;
    } cases[] = {{0, 0, 1}, {1, 0, 3}, {2, 0, 0}, {4, 0, 1}, {5, 0, 0}, {6, 0, 0}, {7, 0, 0}, {8, 0, 1}, {99, 0, 1},
                 // climb_top: 11 frames at 30 per second, 80 % is 0.26667 s.
                 {3, 0.26f, 2}, {3, 0.27f, 1}};
    for (const auto& c : cases) EXPECT_EQ(character::clip_class(b, c.clip, c.time), c.want) << c.clip << " " << c.time;
}

TEST(CharacterBlendBones, SumsTheWeightedRowsOfTheNamedBones) {
    character::FloorGroup group;
    group.bones = {0, 1, 5, 0};
    group.weights = {51, 204, 0, 0};  // 0.2 and 0.8; slot 2 weighs nothing
    std::vector<math::Mat4> bones(3, math::kIdentity);
    bones[2][13] = 10;  // bone 2 moves up by 10
    const std::vector<std::uint8_t> palette = {0, 2};
    const math::Vec4 r = character::blend_bones(group, bones, palette, 1);
    EXPECT_NEAR(r[1], 1.0f, 1e-6f);
    EXPECT_NEAR(r[3], 8.0f, 1e-5f);
    // A slot beyond the palette or a bone without a matrix adds nothing.
    group.bones = {7, 0, 0, 0};
    group.weights = {255, 0, 0, 0};
    EXPECT_EQ(character::blend_bones(group, bones, palette, 1), (math::Vec4{0, 0, 0, 0}));
}

}  // namespace
}  // namespace qm_render::gpu
