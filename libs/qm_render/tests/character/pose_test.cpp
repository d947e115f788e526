// Posing bodies: sampling and wrapping, the blends, the layers of a draw with
// the upper-body mask, the lean, the bone matrices, the skinning block and a
// rider set on its mount's saddle.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "qm_formats/testing/character.hpp"
#include "qm_render/character/pose.hpp"
#include "qm_render/scene/pack.hpp"

namespace qm_render::character {
namespace {

using fmt::character::Bone;
using fmt::character::CharacterBody;
using fmt::character::Clip;

// A rotation by `angle` about a unit axis, (w, x, y, z).
Quaternion about(float angle, float x, float y, float z) {
    const float s = std::sin(angle / 2);
    return {std::cos(angle / 2), s * x, s * y, s * z};
}

void expect_near(const Quaternion& a, const Quaternion& b, const char* what, float tolerance = 1e-5f) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << what << " component " << i;
}

Pose posed(std::size_t bones, float root_x, const Quaternion& rotation = kIdentity) {
    Pose p;
    p.root_offset = {root_x, 0, 0};
    p.root_rotation = kIdentity;
    p.rotations.assign(bones, rotation);
    return p;
}

// Frame i has its root at x = i, so the sampled root tells where the clip was read.
Clip counted_clip(std::string name, std::size_t frames, std::uint8_t rate, std::size_t bones = 1) {
    Clip c;
    c.name = std::move(name);
    c.frame_rate = rate;
    for (std::size_t i = 0; i < frames; ++i) c.frames.push_back(posed(bones, static_cast<float>(i)));
    return c;
}

Bone bone(std::string name, std::uint8_t parent, float x = 0, float y = 0, float z = 0) {
    Bone b;
    b.name = std::move(name);
    b.parent = parent;
    b.rest = {x, y, z, 0, 0, 0};
    return b;
}

TEST(CharacterPose, NlerpTurnsTheSecondRotationToTheFirstsSide) {
    const Quaternion q = about(0.7f, 0, 1, 0);
    const Quaternion minus = {-q[0], -q[1], -q[2], -q[3]};
    expect_near(nlerp(q, minus, 0.5f), q, "q with -q");
    expect_near(nlerp(kIdentity, about(1.0f, 1, 0, 0), 0.5f), about(0.5f, 1, 0, 0), "halfway");
    // Opposite weights of no length: the identity, not a division by zero.
    expect_near(nlerp({0, 0, 0, 0}, {0, 0, 0, 0}, 0.5f), kIdentity, "zero");
}

TEST(CharacterPose, SamplingWrapsRoundTheClip) {
    const Clip clip = counted_clip("walk_loop", 10, 30);
    struct Case {
        float time;
        float root;
    };
    const Case cases[] = {
        {0, 0},
        {1.0f / 3, 0},  // 10 mod 10: frame 0 again
        {0.05f, 1.5f},
        {-1, 0},
        {0.3166667f, 4.5f},  // 9.5: halfway from the last frame back to the first
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 0},
    };
    for (const Case& c : cases) EXPECT_NEAR(sample(clip, c.time).root_offset[0], c.root, 1e-4f) << c.time;

    Clip still = counted_clip("idle", 1, 30);
    still.frames[0].root_offset = {3, 4, 5};
    EXPECT_EQ(sample(still, 12.5f), still.frames[0]);
}

TEST(CharacterPose, MixesOverTheCommonBonesAndMaskedMixesClamp) {
    const Quaternion turn = about(1.0f, 0, 0, 1);
    const Pose a = posed(3, 0);
    const Pose b = posed(2, 4, turn);
    const Pose half = mix(a, b, 0.5f);
    ASSERT_EQ(half.rotations.size(), 2u);
    EXPECT_EQ(half.root_offset[0], 2.0f);
    expect_near(half.rotations[1], about(0.5f, 0, 0, 1), "half");
    // mix itself does not clamp: t = 2 runs on past b.
    EXPECT_EQ(mix(a, b, 2).root_offset[0], 8.0f);

    const Pose masked = mix_masked(a, b, 0b10, 5.0f, -1.0f);
    expect_near(masked.rotations[0], kIdentity, "outside the mask: weight 0");
    expect_near(masked.rotations[1], turn, "in the mask: weight 1");
    EXPECT_EQ(masked.root_offset[0], 0.0f);
}

TEST(CharacterPose, WhichClipsLoopOnALayer) {
    struct Case {
        const char* name;
        bool loops;
    };
    const Case cases[] = {
        {"walk_loop", true}, {"_loop", true},  {"loop", false},          {"walk_loop2", false},
        {"cast", true},      {"Cast", false},  {"casting", false},       {"block_brace", true},
        {"torch_hold_idle", true}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(loops_on_layer(c.name), c.loops) << c.name;
}

// root, spine, head under the spine, leg under the root.
CharacterBody upright_body() {
    CharacterBody body;
    body.bones = {bone("root", 255), bone("spine", 0, 0, 1, 0), bone("head", 1, 0, 1.6f, 0), bone("leg", 0, 0, 0.8f, 0)};
    return body;
}

TEST(CharacterPose, UpperBodyMaskIsTheSpineAndBelowUnlessGiven) {
    CharacterBody body = upright_body();
    EXPECT_EQ(upper_body_mask(body), 0b0110u);
    body.bones[1].name = "torso";
    EXPECT_EQ(upper_body_mask(body), 0u);
    body.upper_body_mask = 0b1000;
    EXPECT_EQ(upper_body_mask(body), 0b1000u);
}

TEST(CharacterPose, BaseAndFade) {
    CharacterBody body = upright_body();
    body.clips = {counted_clip("idle_loop", 4, 10, 4), counted_clip("run_loop", 4, 10, 4)};
    body.clips[1].frames.assign(4, posed(4, 7, about(0.4f, 1, 0, 0)));

    CharacterDraw draw;
    draw.base_clip = 0;
    draw.base_time = 0.15f;
    EXPECT_NEAR(pose_for(body, draw).root_offset[0], 1.5f, 1e-5f);

    draw.fade = {1, 1, 0, 2.0f};  // a weight above 1 blends fully
    EXPECT_NEAR(pose_for(body, draw).root_offset[0], 7.0f, 1e-5f);
    draw.fade.weight = 0;
    EXPECT_NEAR(pose_for(body, draw).root_offset[0], 1.5f, 1e-5f);
    draw.fade = {0, 1, 0, 1};  // not present
    EXPECT_NEAR(pose_for(body, draw).root_offset[0], 1.5f, 1e-5f);

    // No clip at the index: the bind pose.
    draw.base_clip = 9;
    EXPECT_EQ(pose_for(body, draw), bind_pose(body));
}

TEST(CharacterPose, UpperLayerFollowsTheMask) {
    const Quaternion wave = about(0.8f, 0, 0, 1);
    CharacterBody body = upright_body();
    body.clips = {counted_clip("idle_loop", 1, 10, 4), counted_clip("wave_loop", 1, 10, 4)};
    body.clips[1].frames[0] = posed(4, 2, wave);

    CharacterDraw draw;
    draw.upper = {1, 1, 0, 1.0f, 0.25f};
    Pose pose = pose_for(body, draw);
    expect_near(pose.rotations[1], wave, "spine");
    expect_near(pose.rotations[2], wave, "head");
    expect_near(pose.rotations[3], nlerp(kIdentity, wave, 0.25f), "leg: the whole-body share");
    EXPECT_NEAR(pose.root_offset[0], 0.5f, 1e-6f);

    // Without a spine the layer's weight reaches every bone.
    body.bones[1].name = "torso";
    pose = pose_for(body, draw);
    for (std::size_t i = 0; i < 4; ++i) expect_near(pose.rotations[i], wave, "every bone");
    EXPECT_NEAR(pose.root_offset[0], 2.0f, 1e-6f);
}

TEST(CharacterPose, ANonLoopingLayerHoldsItsLastFrame) {
    CharacterBody body = upright_body();
    body.bones[1].name = "torso";  // no mask: the root follows the layer too
    body.clips = {counted_clip("idle_loop", 1, 10, 4), counted_clip("swing", 3, 10, 4)};
    CharacterDraw draw;
    draw.upper = {1, 1, 100.0f, 1.0f, 0};
    // Held at 0.2 - 0.0001 s: frame 1.999, not wrapped back to frame 0.
    EXPECT_NEAR(pose_for(body, draw).root_offset[0], 1.999f, 1e-4f);
    // Looping, it wraps: frame 1000 mod 3.
    body.clips[1].name = "swing_loop";
    EXPECT_NEAR(pose_for(body, draw).root_offset[0], 1.0f, 1e-4f);
}

TEST(CharacterPose, LeanTurnsSpineAndChestOnlyUnderAnUpperLayer) {
    CharacterBody body = upright_body();
    body.clips = {counted_clip("idle_loop", 1, 10, 4), counted_clip("aim_loop", 1, 10, 4)};
    CharacterDraw draw;
    draw.lean = 0.3f;
    EXPECT_EQ(pose_for(body, draw), bind_pose(body));

    draw.upper = {1, 1, 0, 0.5f, 1.0f};
    const Pose pose = pose_for(body, draw);
    // G = 0.5 x 0.3; the turn is (cos G/4, sin G/4, 0, 0), normalised.
    const float g = 0.15f;
    expect_near(pose.rotations[1], {std::cos(g / 4), std::sin(g / 4), 0, 0}, "spine", 1e-6f);
    expect_near(pose.rotations[2], kIdentity, "head");

    // The lean is held to 35 degrees.
    draw.upper.weight = 1;
    draw.lean = 5;
    const float limit = 0.6108653f;
    expect_near(pose_for(body, draw).rotations[1], {std::cos(limit / 4), std::sin(limit / 4), 0, 0}, "held", 1e-6f);
}

TEST(CharacterPose, AdditiveLayerAddsTheTurnFromItsFirstFrame) {
    const Quaternion start = about(0.2f, 0, 1, 0);
    const Quaternion end = about(0.2f + 0.6f, 0, 1, 0);
    CharacterBody body = upright_body();
    body.bones[1].name = "torso";  // mask 0: every bone with a parent
    Clip nod = counted_clip("nod", 2, 1, 4);
    nod.frames[0].rotations.assign(4, start);
    nod.frames[1].rotations.assign(4, end);
    const Quaternion base_turn = about(0.5f, 1, 0, 0);
    Clip base = counted_clip("idle_loop", 1, 10, 4);
    base.frames[0].rotations.assign(4, base_turn);
    body.clips = {base, nod};

    CharacterDraw draw;
    draw.additive = {1, 1, 5.0f, 0.5f};  // held at its end: 1 - 0.0001 s
    const Pose pose = pose_for(body, draw);
    expect_near(pose.rotations[0], base_turn, "the root bone has no parent");
    // d = conj(start) x sample = 0.6 rad about y (a hair less), half of it by the weight.
    const Quaternion d = about(0.3f * 0.9999f, 0, 1, 0);
    const Quaternion want = {base_turn[0] * d[0], base_turn[1] * d[0], base_turn[0] * d[2], base_turn[1] * d[2]};
    for (std::size_t i = 1; i < 4; ++i) expect_near(pose.rotations[i], want, "with a parent", 1e-4f);
}

TEST(CharacterPose, BoneMatricesMapBindSpaceToPosedSpace) {
    CharacterBody body;
    body.bones = {bone("root", 255), bone("arm", 0, 0, 1, 0), bone("hand", 1, 0, 2, 0)};
    Pose pose = bind_pose(body);
    pose.root_offset = {5, 0, 0};
    pose.rotations[1] = about(static_cast<float>(M_PI / 2), 0, 0, 1);
    const std::vector<math::Mat4> m = bone_matrices(body, pose);
    ASSERT_EQ(m.size(), 3u);
    const auto at = [&](std::size_t b, float x, float y, float z) { return math::transform(m[b], {x, y, z, 1}); };
    // The arm turns a quarter about its joint at (0, 1, 0): (0, 2, 0) goes to (-1, 1, 0), then the root moves it.
    const math::Vec4 hand = at(2, 0, 2, 0);
    EXPECT_NEAR(hand[0], 4, 1e-6f);
    EXPECT_NEAR(hand[1], 1, 1e-6f);
    const math::Vec4 joint = at(1, 0, 1, 0);
    EXPECT_NEAR(joint[0], 5, 1e-6f);
    EXPECT_NEAR(joint[1], 1, 1e-6f);
    // A pose with fewer bones leaves the rest unturned.
    pose.rotations.resize(1);
    EXPECT_EQ(bone_matrices(body, pose)[2], bone_matrices(body, pose)[0]);
}

// Posing reads (w, x, y, z): a pose made with the reader's defaults, and a
// clip of the test writers' identity poses, leave every bone where it was
// bound rather than turned half round.
TEST(CharacterPose, DefaultAndWrittenIdentityPosesKeepTheBindPose) {
    CharacterBody body;
    body.bones = {bone("root", 255), bone("arm", 0, 0, 1, 0)};
    Pose defaulted;
    defaulted.rotations.assign(2, kIdentity);
    for (const Pose& pose : {defaulted, fmt::testing::rest_pose(2)}) {
        for (const math::Mat4& m : bone_matrices(body, pose)) EXPECT_EQ(m, math::kIdentity);
    }
    const Clip still = fmt::testing::still_clip("idle", 2, 3);
    for (const math::Mat4& m : bone_matrices(body, sample(still, 0.05f))) EXPECT_EQ(m, math::kIdentity);
}

float f32_at(const std::vector<std::uint8_t>& bytes, std::size_t index) {
    float v = 0;
    std::memcpy(&v, bytes.data() + 4 * index, 4);
    return v;
}

TEST(CharacterPose, SkinningBlockIsTintExpressionThenPaletteMatrices) {
    math::Mat4 model = math::kIdentity;
    model[12] = 10;  // moved along x
    math::Mat4 lifted = math::kIdentity;
    lifted[13] = 2;
    const std::vector<math::Mat4> bones = {math::kIdentity, lifted};
    const std::vector<std::uint8_t> palette = {1, 0, 7};  // 7 has no matrix
    std::vector<std::uint8_t> out = {0xaa};
    skin_vertices(out, {0.1f, 0.2f, 0.3f, 0.4f}, 2, model, bones, palette);
    ASSERT_EQ(out.size(), 1 + 4 * (16 + 16 * 3));
    out.erase(out.begin());
    EXPECT_EQ(f32_at(out, 0), 0.1f);
    EXPECT_EQ(f32_at(out, 3), 0.4f);
    EXPECT_EQ(f32_at(out, 4), 2.0f);
    for (std::size_t i = 5; i < 16; ++i) EXPECT_EQ(f32_at(out, i), 0.0f) << i;
    const math::Mat4 first = math::mul(model, lifted);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(f32_at(out, 16 + i), first[i]) << i;
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(f32_at(out, 32 + i), model[i]) << i;
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(f32_at(out, 48 + i), model[i]) << i;
}

TEST(CharacterPose, RiderSitsOnTheSaddle) {
    CharacterBody rider;
    rider.bones = {bone("root", 255), bone("pelvis", 0, 0, 1, 0)};
    rider.clips = {counted_clip("stand_loop", 1, 10, 2), counted_clip("ride", 1, 10, 2)};
    rider.clips[1].frames[0].root_offset = {0, 0, 0};
    CharacterBody horse;
    horse.bones = {bone("root", 255), bone("saddle", 0, 0, 1.5f, 0)};
    horse.clips = {counted_clip("idle_loop", 1, 10, 2), counted_clip("trot", 1, 10, 2)};
    horse.clips[0].frames[0].root_offset = {0, 0, 0};
    horse.clips[1].frames[0].root_offset = {0, 0, 1};  // the trot carries the saddle forward

    scene::Pack pack;
    pack.bodies = {rider, horse};
    pack.builds = {scene::CharacterBuild{0, 1, {}}};
    fmt::continent::Mount mount;
    mount.parameters[kSeatOffset] = 0;
    mount.parameters[kSeatOffset + 1] = 0.1f;
    mount.parameters[kSeatOffset + 2] = 0.2f;
    pack.mount_bodies.emplace(5, scene::MountBody{1, mount});

    CharacterDraw draw;
    draw.body = 0;
    draw.position = {100, 20, -50};
    draw.fade = {1, 0, 0, 1};
    draw.gear = {3, 0, 0, 0, 0, 0, 9};
    draw.renderer_value = 0.5f;

    std::vector<CharacterDraw> out;
    riding_draws(pack, draw, 6, "trot", out, 0);  // unknown mount
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], draw);

    out.clear();
    riding_draws(pack, draw, 5, "trot", out, 0.25f);
    ASSERT_EQ(out.size(), 2u);
    const CharacterDraw& seated = out[0];
    const CharacterDraw& steed = out[1];
    EXPECT_EQ(seated.base_clip, 1u);
    EXPECT_EQ(seated.base_time, 0.25f);
    EXPECT_EQ(seated.fade.present, 0u);
    EXPECT_EQ(seated.gear, draw.gear);
    // Saddle (0, 1.5 + 0.1, 1 + 0.2) less the pelvis (0, 1, 0).
    EXPECT_NEAR(seated.position[0], 100.0, 1e-5);
    EXPECT_NEAR(seated.position[1], 20.6, 1e-5);
    EXPECT_NEAR(seated.position[2], -48.8, 1e-5);
    EXPECT_EQ(steed.body, 1u);
    EXPECT_EQ(steed.base_clip, 1u);
    EXPECT_EQ(steed.base_time, 0.25f);
    EXPECT_EQ(steed.gear, (std::array<std::uint32_t, 7>{}));
    EXPECT_EQ(steed.renderer_value, 0.0f);
    EXPECT_EQ(steed.position, draw.position);

    // Turned a quarter, the saddle's forward offset points along -x.
    draw.heading = static_cast<float>(M_PI / 2);
    out.clear();
    riding_draws(pack, draw, 5, "gallop", out, 0);  // no such clip: clip 0
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].base_clip, 0u);
    EXPECT_NEAR(out[0].position[0], 100 - 0.2, 1e-5);
    EXPECT_NEAR(out[0].position[2], -50.0, 1e-5);

    // Without a saddle, a ride clip or the canonical bodies the rider stays alone.
    for (int broken = 0; broken < 3; ++broken) {
        scene::Pack other = pack;
        if (broken == 0) other.bodies[1].bones[1].name = "seat";
        if (broken == 1) other.bodies[0].clips[1].name = "sit";
        if (broken == 2) other.builds.clear();
        out.clear();
        riding_draws(other, draw, 5, "trot", out, 0);
        ASSERT_EQ(out.size(), 1u) << broken;
        EXPECT_EQ(out[0], draw) << broken;
    }
}

}  // namespace
}  // namespace qm_render::character
