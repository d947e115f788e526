// Drawn characters posed for the fight: where a bone or the weapon in the
// right hand is this frame, how close a strike comes to a body, and how far
// an attacker must shift so that its clip's strike meets its target.
#include <algorithm>
#include <limits>
#include <numbers>

#include "qm_client/walk/characters/blows.hpp"
#include "qm_core/math.hpp"

namespace qm_client::walk::blows {
namespace {

namespace math = qm_core::math;
namespace ch = qm_render::character;
using Body = qm_formats::character::CharacterBody;
using Point = std::array<double, 3>;

// The bone radius of a body without its own.
constexpr double kBoneRadius = 0.08;
// How deep into the body a strike is aimed, and how far a lean may shift.
constexpr double kContactDepth = 0.02;
constexpr double kLeanReach = 0.35;

const Body* body_of(const qm_render::scene::Pack& pack, const ch::CharacterDraw& draw) {
    if (draw.body >= pack.bodies.size()) return nullptr;
    return &pack.bodies[draw.body];
}

std::optional<std::size_t> bone_named(const Body& body, std::string_view name) {
    for (std::size_t i = 0; i < body.bones.size(); ++i) {
        if (body.bones[i].name == name) return i;
    }
    return std::nullopt;
}

// The first of the striking bones the body has.
std::optional<std::size_t> striking_bone(const Body& body) {
    for (const char* name : {"hand_r", "jaw", "head"}) {
        if (auto b = bone_named(body, name)) return b;
    }
    return std::nullopt;
}

// A model point posed by a bone's matrix, turned by the heading and placed
// at the draw's position.
Point placed(const qm_render::math::Mat4& matrix, const std::array<float, 3>& p, const ch::CharacterDraw& draw) {
    const qm_render::math::Vec4 posed = qm_render::math::transform(matrix, {p[0], p[1], p[2], 1});
    const double f = draw.heading;
    const double c = math::cos(f), s = math::sin(f);
    const double x = posed[0], y = posed[1], z = posed[2];
    return {draw.position[0] + (x * c - z * s), draw.position[1] + y, draw.position[2] + (x * s + z * c)};
}

std::array<float, 3> head_of(const qm_formats::character::Bone& b) { return {b.rest[0], b.rest[1], b.rest[2]}; }
std::array<float, 3> tail_of(const qm_formats::character::Bone& b) { return {b.rest[3], b.rest[4], b.rest[5]}; }

// Every bone of a posed draw as a segment with its radius.
struct Capsule {
    Point head{};
    Point tail{};
    double radius = kBoneRadius;
};

std::vector<Capsule> capsules(const Body& body, const ch::CharacterDraw& draw) {
    const std::vector<qm_render::math::Mat4> bones = ch::bone_matrices(body, ch::pose_for(body, draw));
    std::vector<Capsule> out;
    const std::size_t n = std::min(bones.size(), body.bones.size());
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        Capsule c;
        c.head = placed(bones[i], head_of(body.bones[i]), draw);
        c.tail = placed(bones[i], tail_of(body.bones[i]), draw);
        if (i < body.ragdoll.size()) c.radius = body.ragdoll[i].radius;
        out.push_back(c);
    }
    return out;
}

double capsule_distance(const Point& p, const Capsule& c) {
    const double ax = c.tail[0] - c.head[0], ay = c.tail[1] - c.head[1], az = c.tail[2] - c.head[2];
    const double length2 = ax * ax + ay * ay + az * az;
    double t = 0;
    if (length2 > 1e-12) {
        t = ((p[0] - c.head[0]) * ax + (p[1] - c.head[1]) * ay + (p[2] - c.head[2]) * az) / length2;
        t = std::clamp(t, 0.0, 1.0);
    }
    const double dx = p[0] - (c.head[0] + ax * t), dy = p[1] - (c.head[1] + ay * t), dz = p[2] - (c.head[2] + az * t);
    return math::sqrt(dx * dx + dy * dy + dz * dz) - c.radius;
}

std::optional<double> nearest(const Point& p, std::span<const Capsule> body) {
    if (body.empty()) return std::nullopt;
    double best = std::numeric_limits<double>::infinity();
    for (const Capsule& c : body) best = std::min(best, capsule_distance(p, c));
    return best;
}

// The striking point of the attacker: the tail of its hand, jaw or head.
std::optional<Point> striking_point(const Body& body, const ch::CharacterDraw& draw) {
    const auto bone = striking_bone(body);
    if (!bone) return std::nullopt;
    const std::vector<qm_render::math::Mat4> bones = ch::bone_matrices(body, ch::pose_for(body, draw));
    if (*bone >= bones.size()) return std::nullopt;
    return placed(bones[*bone], tail_of(body.bones[*bone]), draw);
}

}  // namespace

std::optional<Point> bone_point(const qm_render::scene::Pack& pack, const ch::CharacterDraw& draw, std::size_t bone,
                                bool tail) {
    const Body* body = body_of(pack, draw);
    if (body == nullptr || bone >= body->bones.size()) return std::nullopt;
    const std::vector<qm_render::math::Mat4> bones = ch::bone_matrices(*body, ch::pose_for(*body, draw));
    if (bone >= bones.size()) return std::nullopt;
    const auto& b = body->bones[bone];
    return placed(bones[bone], tail ? tail_of(b) : head_of(b), draw);
}

std::optional<std::pair<Point, Point>> weapon_segment(const qm_render::scene::Pack& pack, const ch::CharacterDraw& draw) {
    if (draw.gear[6] == 0) return std::nullopt;
    const Body* body = body_of(pack, draw);
    if (body == nullptr) return std::nullopt;
    const auto hand = bone_named(*body, "hand_r");
    if (!hand) return std::nullopt;
    const std::vector<qm_render::math::Mat4> bones = ch::bone_matrices(*body, ch::pose_for(*body, draw));
    if (*hand >= bones.size()) return std::nullopt;
    // The blade's grip in the hand and its length, scaled by the body's height.
    const float k = body->height / 1.7742f;
    const auto h = head_of(body->bones[*hand]);
    const auto t = tail_of(body->bones[*hand]);
    const std::array<float, 3> grip{h[0] + 0.45f * (t[0] - h[0]), h[1] - 0.014f * k, h[2] - 0.005f * k};
    const std::array<float, 3> near{grip[0], grip[1], grip[2] - 0.073f * k};
    const std::array<float, 3> far{grip[0], grip[1], grip[2] - 0.513f * k};
    return std::pair{placed(bones[*hand], near, draw), placed(bones[*hand], far, draw)};
}

std::optional<double> contact_distance(const qm_render::scene::Pack& pack, const ch::CharacterDraw& attacker,
                                       const ch::CharacterDraw& target) {
    const Body* a = body_of(pack, attacker);
    const Body* b = body_of(pack, target);
    if (a == nullptr || b == nullptr) return std::nullopt;
    const auto strike = striking_point(*a, attacker);
    if (!strike) return std::nullopt;
    return nearest(*strike, capsules(*b, target));
}

std::optional<std::array<double, 2>> swing_offset(const qm_render::scene::Pack& pack, const ch::CharacterDraw& attacker,
                                                  const ch::CharacterDraw& target, std::string_view clip, float time) {
    const Body* a = body_of(pack, attacker);
    const Body* b = body_of(pack, target);
    if (a == nullptr || b == nullptr) return std::nullopt;
    std::optional<std::size_t> clip_index;
    for (std::size_t i = 0; i < a->clips.size(); ++i) {
        if (a->clips[i].name == clip) {
            clip_index = i;
            break;
        }
    }
    if (!clip_index) return std::nullopt;
    const double dx = target.position[0] - attacker.position[0];
    const double dz = target.position[2] - attacker.position[2];
    const double length = math::sqrt(dx * dx + dz * dz);
    if (!(length >= 0.001)) return std::nullopt;
    const double ux = dx / length, uz = dz / length;
    // The target's body is posed once; the attacker is tried at shifts along
    // the line between them, facing the target and playing only the clip.
    const std::vector<Capsule> body = capsules(*b, target);
    ch::CharacterDraw test = attacker;
    test.base_clip = *clip_index;
    test.base_time = time;
    test.fade = {};
    test.upper = {};
    test.additive = {};
    test.lean = 0;
    test.face = 0;
    test.tint = {};
    test.heading = static_cast<float>(math::atan2(dz, dx) + std::numbers::pi / 2);
    const auto depth_at = [&](double d) -> std::optional<double> {
        test.position = {attacker.position[0] + d * ux, attacker.position[1], attacker.position[2] + d * uz};
        const auto strike = striking_point(*a, test);
        if (!strike) return std::nullopt;
        const auto c = nearest(*strike, body);
        if (!c) return std::nullopt;
        return *c + kContactDepth;
    };
    const auto along = [&](double d) { return std::array<double, 2>{d * ux, d * uz}; };
    const auto forward = depth_at(kLeanReach);
    if (!forward) return std::nullopt;
    // Even the full step forward does not reach: lean all the way.
    if (*forward > 0) return along(kLeanReach);
    const auto back = depth_at(-kLeanReach);
    if (!back) return std::nullopt;
    if (*back < 0) return along(-kLeanReach);
    double low = -kLeanReach, high = kLeanReach;
    for (int i = 0; i < 12; ++i) {
        const double middle = (low + high) / 2;
        const auto c = depth_at(middle);
        if (!c) return std::nullopt;
        if (*c > 0) low = middle;
        else high = middle;
    }
    return along((low + high) / 2);
}

}  // namespace qm_client::walk::blows

namespace qm_client::walk::blows {

std::optional<double> attack_contact(const qm_render::scene::Pack& pack, const ch::CharacterDraw& attacker,
                                     const ch::CharacterDraw& target) {
    if (attacker.body >= pack.bodies.size()) return std::nullopt;
    const Body& body = pack.bodies[attacker.body];
    const auto clip = std::ranges::find(body.clips, std::string_view("attack"), &qm_formats::character::Clip::name);
    if (clip == body.clips.end()) return std::nullopt;
    // The blow as it lands: the clip at its "land" mark (without one, where
    // a plain swing lands), facing the target.
    float time = 0.26666668f;
    if (const auto land = clip->mark("land")) {
        time = static_cast<float>(*land) / static_cast<float>(std::max<std::uint8_t>(clip->frame_rate, 1));
    }
    ch::CharacterDraw test = attacker;
    test.base_clip = static_cast<std::uint64_t>(clip - body.clips.begin());
    test.base_time = time;
    test.fade = {};
    test.upper = {};
    test.additive = {};
    test.lean = 0;
    test.face = 0;
    test.tint = {};
    const double dx = target.position[0] - attacker.position[0];
    const double dz = target.position[2] - attacker.position[2];
    test.heading = static_cast<float>(math::atan2(dz, dx) + std::numbers::pi / 2);
    return contact_distance(pack, test, target);
}

}  // namespace qm_client::walk::blows
