// The pack's figures: people, mounts and creatures built from boxes, one box
// a bone, each skinned wholly to its bone so that every clip visibly moves
// it; the gear of every build authored on the build's first body; and the
// faces of the peoples, whose blinking and talking pictures differ from the
// body's texture only round the eyes and the mouth.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>

#include "parts.hpp"
#include "qm_core/math.hpp"
#include "qm_formats/character.hpp"
#include "qm_formats/gear.hpp"
#include "qm_formats/testing/character.hpp"
#include "qm_formats/testing/gear.hpp"

namespace qm_sample_pack {
namespace {

using namespace qm_formats;
using character::CharacterBody;
using character::CharacterLod;
using character::Pose;
using character::Quaternion;

namespace math = qm_core::math;

using Rgba = std::array<std::uint8_t, 4>;

constexpr double kPi = 3.14159265358979323846;

// Texture sides of the three levels of detail: bodies and faces, and gear.
constexpr std::array<std::uint16_t, 3> kBodySides = {64, 32, 16};
constexpr std::array<std::uint16_t, 3> kGearSides = {16, 8, 4};
// Body textures are a grid of 4 x 4 cells, one cell for each bone's box.
constexpr int kCellsPerSide = 4;

// ---- geometry ------------------------------------------------------------------

Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 scaled(const Vec3& a, float k) { return {a[0] * k, a[1] * k, a[2] * k}; }

float length(const Vec3& a) { return static_cast<float>(math::sqrt(double{a[0]} * a[0] + a[1] * a[1] + a[2] * a[2])); }

// A unit vector as the file's signed bytes, the fourth byte 0.
std::array<std::int8_t, 4> packed_normal(const Vec3& n) {
    const float l = length(n);
    std::array<std::int8_t, 4> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        out[i] = static_cast<std::int8_t>(std::lround(std::clamp(n[i] / l, -1.0f, 1.0f) * 127.0f));
    }
    return out;
}

// A rectangle of a texture, in texels.
struct Rect {
    double x0, y0, x1, y1;
};

// The rectangle of cell (column, row) of a body texture, half a texel in on
// every side so that its triangles cover only the cell's own texels.
Rect cell_rect(int cell, std::uint16_t side) {
    const double c = static_cast<double>(side) / kCellsPerSide;
    const int column = cell % kCellsPerSide, row = cell / kCellsPerSide;
    return {column * c + 0.5, row * c + 0.5, (column + 1) * c - 0.5, (row + 1) * c - 0.5};
}

Rect whole_rect(std::uint16_t side) { return {0.5, 0.5, side - 0.5, side - 0.5}; }

std::uint16_t uv_of(double texels, std::uint16_t side) {
    return static_cast<std::uint16_t>(std::lround(std::clamp(texels / side, 0.0, 1.0) * 65'535.0));
}

// One level of detail being built, box by box.
class LodBuilder {
public:
    LodBuilder(std::vector<std::uint8_t> palette, std::uint16_t side) : side_(side) {
        lod_.palette = std::move(palette);
        lod_.texture_side = side;
    }

    // A box [lo, hi] skinned to palette slot `slot`; its faces show `rect`,
    // the -z face (figures look along -z) `front` when given.
    void box(const Vec3& lo, const Vec3& hi, std::uint8_t slot, const Rect& rect, const Rect* front = nullptr,
             std::uint8_t material = 0) {
        const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
        const Vec3 centre = scaled(add(lo, hi), 0.5f);
        // Each face seen from outside: its top-left corner, then the edges
        // to the right and down; the outward normal is down x right.
        const struct {
            Vec3 origin, right, down;
            bool front;
        } faces[] = {
            {{lo[0], hi[1], hi[2]}, {dx, 0, 0}, {0, -dy, 0}, false},   // +z
            {{hi[0], hi[1], lo[2]}, {-dx, 0, 0}, {0, -dy, 0}, true},   // -z
            {{hi[0], hi[1], hi[2]}, {0, 0, -dz}, {0, -dy, 0}, false},  // +x
            {{lo[0], hi[1], lo[2]}, {0, 0, dz}, {0, -dy, 0}, false},   // -x
            {{lo[0], hi[1], lo[2]}, {dx, 0, 0}, {0, 0, dz}, false},    // +y
            {{lo[0], lo[1], hi[2]}, {dx, 0, 0}, {0, 0, -dz}, false},   // -y
        };
        for (const auto& f : faces) {
            const Rect& r = f.front && front != nullptr ? *front : rect;
            const Vec3 n = {f.down[1] * f.right[2] - f.down[2] * f.right[1],
                            f.down[2] * f.right[0] - f.down[0] * f.right[2],
                            f.down[0] * f.right[1] - f.down[1] * f.right[0]};
            const auto first = static_cast<std::uint16_t>(lod_.vertices.size());
            for (int corner = 0; corner < 4; ++corner) {
                const bool right = corner & 1, down = corner & 2;
                Vec3 p = f.origin;
                if (right) p = add(p, f.right);
                if (down) p = add(p, f.down);
                character::CharacterVertex v;
                v.position = p;
                v.normal = packed_normal(n);
                v.hull_normal = packed_normal(add(p, scaled(centre, -1.0f)));
                v.bones = {slot, 0, 0, 0};
                v.weights = {255, 0, 0, 0};
                v.material = material;
                v.uv = {uv_of(right ? r.x1 : r.x0, side_), uv_of(down ? r.y1 : r.y0, side_)};
                lod_.vertices.push_back(v);
            }
            const std::uint16_t i00 = first, i10 = first + 1, i01 = first + 2, i11 = first + 3;
            lod_.indices.insert(lod_.indices.end(), {i00, i01, i11, i00, i11, i10});
        }
    }

    CharacterLod take(std::vector<std::uint8_t> texels) {
        lod_.texels = std::move(texels);
        return std::move(lod_);
    }

private:
    std::uint16_t side_;
    CharacterLod lod_;
};

// ---- textures ------------------------------------------------------------------

Rgba shade(const Rgba& c, int percent) {
    Rgba out = c;
    for (std::size_t i = 0; i < 3; ++i) out[i] = static_cast<std::uint8_t>(c[i] * percent / 100);
    return out;
}

// What one cell of a body texture shows: an upper and a lower colour split
// at a fraction of its height, a darker rim, and a face when asked.
struct CellPaint {
    Rgba upper;
    Rgba lower;
    double split = 1.0;  // the share of rows in the upper colour
    bool face = false;
};

// A face's features, by texel of its cell of side c: the eyes on one row
// and the mouth a little lower, found from the cell's size so that every
// level of detail has them.
struct Features {
    int c;
    bool eye(int x, int y) const {
        const int row = c * 7 / 16, width = std::max(1, c / 8);
        return y == row && ((x >= c / 4 && x < c / 4 + width) || (x >= 3 * c / 4 - width && x < 3 * c / 4));
    }
    bool mouth(int x, int y) const { return y == c * 11 / 16 && x >= 3 * c / 8 && x < std::max(3 * c / 8 + 1, 5 * c / 8); }
};

constexpr Rgba kEye = {240, 240, 235, 255};
constexpr Rgba kLips = {150, 70, 70, 255};
constexpr Rgba kOpenMouth = {60, 20, 25, 255};

// The three pictures of a body texture: at rest, blinking, talking.
struct BodyPictures {
    std::vector<std::uint8_t> rest, blink, talk;
};

BodyPictures paint_body(std::uint16_t side, const std::array<CellPaint, 16>& cells, const Rgba& skin) {
    const std::size_t bytes = std::size_t{side} * side * 4;
    BodyPictures p{std::vector<std::uint8_t>(bytes), std::vector<std::uint8_t>(bytes), std::vector<std::uint8_t>(bytes)};
    const int c = side / kCellsPerSide;
    const Features features{c};
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const CellPaint& cell = cells[(y / c) * kCellsPerSide + x / c];
            const int cx = x % c, cy = y % c;
            Rgba colour = (cy + 0.5) / c < cell.split ? cell.upper : cell.lower;
            if (cx == 0 || cy == 0 || cx == c - 1 || cy == c - 1) colour = shade(colour, 85);
            Rgba blink = colour, talk = colour;
            if (cell.face && features.eye(cx, cy)) {
                colour = talk = kEye;
                blink = shade(skin, 90);  // lids closed
            }
            if (cell.face && features.mouth(cx, cy)) {
                colour = blink = kLips;
                talk = kOpenMouth;
            }
            const std::size_t at = (std::size_t(y) * side + x) * 4;
            std::copy(colour.begin(), colour.end(), p.rest.begin() + at);
            std::copy(blink.begin(), blink.end(), p.blink.begin() + at);
            std::copy(talk.begin(), talk.end(), p.talk.begin() + at);
        }
    }
    return p;
}

// A gear texture: the piece's colour with a band of its trim across.
std::vector<std::uint8_t> paint_gear(std::uint16_t side, const Rgba& colour, const Rgba& trim) {
    std::vector<std::uint8_t> texels(std::size_t{side} * side * 4);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const Rgba& c = (y >= side / 2 && y < side / 2 + std::max(1, side / 8)) ? trim : colour;
            std::copy(c.begin(), c.end(), texels.begin() + (std::size_t(y) * side + x) * 4);
        }
    }
    return texels;
}

// ---- rigs ----------------------------------------------------------------------

// One bone of a figure and the box it carries in the bind pose.
struct RigBone {
    std::string name;
    std::uint8_t parent;
    Vec3 head, tail;  // bind position and end point, model space
    Vec3 lo, hi;      // the box
    int cell;         // its texture cell
    int front_cell;   // the cell of its -z face, the front
};

struct Rig {
    std::vector<RigBone> bones;
    std::array<CellPaint, 16> cells;
    Rgba skin;
    float height;
};

// A box round the segment from a to b, r wider on every side.
std::pair<Vec3, Vec3> around(const Vec3& a, const Vec3& b, float r) {
    return {Vec3{std::min(a[0], b[0]) - r, std::min(a[1], b[1]) - r, std::min(a[2], b[2]) - r},
            Vec3{std::max(a[0], b[0]) + r, std::max(a[1], b[1]) + r, std::max(a[2], b[2]) + r}};
}

void add_bone(Rig& rig, std::string name, std::uint8_t parent, Vec3 head, Vec3 tail, float radius, int cell,
              int front_cell = -1) {
    const auto [lo, hi] = around(head, tail, radius);
    rig.bones.push_back({std::move(name), parent, head, tail, lo, hi, cell, front_cell < 0 ? cell : front_cell});
}

void add_box_bone(Rig& rig, std::string name, std::uint8_t parent, Vec3 head, Vec3 tail, Vec3 lo, Vec3 hi, int cell,
                  int front_cell = -1) {
    rig.bones.push_back({std::move(name), parent, head, tail, lo, hi, cell, front_cell < 0 ? cell : front_cell});
}

// The proportions and colours of one person.
struct Person {
    float height;   // metres
    float breadth;  // shoulders and hips, 1 for the common build
    float girth;    // limbs and trunk
    Rgba skin, hair, shirt, trousers, shoes;
};

// Bone numbers of every person's skeleton.
enum PersonBone : std::uint8_t {
    kPelvis, kSpine, kChest, kHead, kArmL, kHandL, kArmR, kHandR, kThighL, kShinL, kThighR, kShinR, kPersonBones
};
// The upper body moved by the wave and nod clips: spine and everything above.
constexpr std::uint64_t kUpperBody = 0b1111'1110;
// The cell of the head's back, sides and top.
constexpr int kHairCell = 12;

Rig person_rig(const Person& p) {
    const float s = p.height / 1.8f, b = s * p.breadth, g = s * p.girth;
    Rig rig;
    rig.skin = p.skin;
    rig.height = p.height;
    const auto at = [&](float x, float y) { return Vec3{x, y * s, 0}; };
    add_box_bone(rig, "pelvis", character::kRootParent, at(0, 0.95f), at(0, 1.05f), {-0.16f * b, 0.9f * s, -0.1f * g},
                 {0.16f * b, 1.05f * s, 0.1f * g}, kPelvis);
    add_box_bone(rig, "spine", kPelvis, at(0, 1.05f), at(0, 1.3f), {-0.15f * b, 1.05f * s, -0.09f * g},
                 {0.15f * b, 1.3f * s, 0.09f * g}, kSpine);
    add_box_bone(rig, "chest", kSpine, at(0, 1.3f), at(0, 1.52f), {-0.19f * b, 1.3f * s, -0.11f * g},
                 {0.19f * b, 1.52f * s, 0.11f * g}, kChest);
    add_box_bone(rig, "head", kChest, at(0, 1.55f), at(0, 1.8f), {-0.1f * s, 1.55f * s, -0.11f * s},
                 {0.1f * s, 1.8f * s, 0.11f * s}, kHairCell, kHead);
    // Figures look along -z, so their right hand is on +x. An arm is one
    // rigid piece from the shoulder to the wrist; the hand hangs below it.
    for (int side = 0; side < 2; ++side) {
        const float m = side == 0 ? -1.0f : 1.0f;
        const auto arm = static_cast<std::uint8_t>(side == 0 ? kArmL : kArmR);
        add_bone(rig, side == 0 ? "arm_l" : "arm_r", kChest, at(m * 0.25f * b, 1.48f), at(m * 0.28f * b, 0.93f),
                 0.05f * g, arm);
        add_bone(rig, side == 0 ? "hand_l" : "hand_r", arm, at(m * 0.28f * b, 0.93f), at(m * 0.29f * b, 0.8f),
                 0.04f * g, arm + 1);
    }
    for (int side = 0; side < 2; ++side) {
        const float m = side == 0 ? -1.0f : 1.0f;
        const auto thigh = static_cast<std::uint8_t>(side == 0 ? kThighL : kThighR);
        add_bone(rig, side == 0 ? "thigh_l" : "thigh_r", kPelvis, at(m * 0.09f * b, 0.92f), at(m * 0.1f * b, 0.5f),
                 0.07f * g, thigh);
        add_bone(rig, side == 0 ? "shin_l" : "shin_r", thigh, at(m * 0.1f * b, 0.5f), at(m * 0.1f * b, 0.06f),
                 0.06f * g, thigh + 1);
    }
    for (CellPaint& cell : rig.cells) cell = {p.skin, p.skin};
    rig.cells[kPelvis] = {p.trousers, p.trousers};
    rig.cells[kSpine] = rig.cells[kChest] = {p.shirt, p.shirt};
    rig.cells[kHead] = {p.hair, p.skin, 0.25, true};
    rig.cells[kHairCell] = {p.hair, p.skin, 0.5};
    rig.cells[kArmL] = rig.cells[kArmR] = {p.shirt, p.skin, 0.7};
    rig.cells[kHandL] = rig.cells[kHandR] = {p.skin, p.skin};
    rig.cells[kThighL] = rig.cells[kThighR] = {p.trousers, p.trousers};
    rig.cells[kShinL] = rig.cells[kShinR] = {p.trousers, p.shoes, 0.75};
    return rig;
}

// Bone numbers of the four-legged beasts; wings and the saddle follow the
// common ones when the beast has them.
enum BeastBone : std::uint8_t { kBody, kNeck, kSnout, kLegFL, kLegFR, kLegBL, kLegBR, kTail, kBeastBones };

struct Beast {
    float shoulder;  // height of the back, metres
    float length;    // of the body
    float width;     // half the body's width
    bool saddle;
    bool wings;
    Rgba hide, mane, hooves;
};

Rig beast_rig(const Beast& b) {
    Rig rig;
    rig.skin = b.hide;
    const float h = b.shoulder, l = b.length / 2, w = b.width;
    add_box_bone(rig, "body", character::kRootParent, {0, h, -l}, {0, h, l}, {-w, h - 0.3f * h, -l},
                 {w, h + 0.1f * h, l}, kBody);
    add_bone(rig, "neck", kBody, {0, h, l - 0.1f * h}, {0, h + 0.4f * h, l + 0.15f * h}, 0.12f * h, kNeck);
    add_bone(rig, "head", kNeck, {0, h + 0.4f * h, l + 0.15f * h}, {0, h + 0.3f * h, l + 0.45f * h}, 0.1f * h, kSnout,
             kSnout);
    const float leg = 0.06f * h + 0.03f;
    add_bone(rig, "leg_fl", kBody, {w * 0.7f, h * 0.75f, l * 0.8f}, {w * 0.7f, 0.0f, l * 0.8f}, leg, kLegFL);
    add_bone(rig, "leg_fr", kBody, {-w * 0.7f, h * 0.75f, l * 0.8f}, {-w * 0.7f, 0.0f, l * 0.8f}, leg, kLegFR);
    add_bone(rig, "leg_bl", kBody, {w * 0.7f, h * 0.75f, -l * 0.8f}, {w * 0.7f, 0.0f, -l * 0.8f}, leg, kLegBL);
    add_bone(rig, "leg_br", kBody, {-w * 0.7f, h * 0.75f, -l * 0.8f}, {-w * 0.7f, 0.0f, -l * 0.8f}, leg, kLegBR);
    add_bone(rig, "tail", kBody, {0, h, -l}, {0, h - 0.3f * h, -l - 0.2f * h}, 0.04f * h + 0.01f, kTail);
    if (b.saddle) {
        add_box_bone(rig, "saddle", kBody, {0, h + 0.1f * h, 0}, {0, h + 0.2f * h, 0}, {-w - 0.02f, h, -0.25f * l},
                     {w + 0.02f, h + 0.16f * h, 0.25f * l}, 8);
    }
    if (b.wings) {
        const float span = 1.6f * b.length;
        add_box_bone(rig, "wing_l", kBody, {w, h, 0}, {w + span, h + 0.1f * h, 0}, {w, h - 0.02f, -0.3f * l},
                     {w + span, h + 0.04f, 0.3f * l}, 9);
        add_box_bone(rig, "wing_r", kBody, {-w, h, 0}, {-w - span, h + 0.1f * h, 0}, {-w - span, h - 0.02f, -0.3f * l},
                     {-w, h + 0.04f, 0.3f * l}, 10);
    }
    for (CellPaint& cell : rig.cells) cell = {b.hide, b.hide};
    rig.cells[kNeck] = {b.mane, b.hide, 0.3};
    rig.cells[kSnout] = {b.hide, b.hide, 1.0, true};
    for (int leg_cell : {kLegFL, kLegFR, kLegBL, kLegBR}) rig.cells[leg_cell] = {b.hide, b.hooves, 0.85};
    rig.cells[kTail] = {b.mane, b.mane};
    rig.cells[8] = {{110, 60, 30, 255}, {90, 50, 25, 255}, 0.5};
    rig.cells[9] = rig.cells[10] = {b.mane, b.hide, 0.4};
    rig.height = h + 0.4f * h + 0.1f * h;
    // Built head to +z with the left on +x; turned half round, the beast
    // looks along -z with its left on -x as the people do.
    for (RigBone& r : rig.bones) {
        r.head = {-r.head[0], r.head[1], -r.head[2]};
        r.tail = {-r.tail[0], r.tail[1], -r.tail[2]};
        const Vec3 lo = r.lo;
        r.lo = {-r.hi[0], r.lo[1], -r.hi[2]};
        r.hi = {-lo[0], r.hi[1], -lo[2]};
    }
    return rig;
}

// ---- clips ---------------------------------------------------------------------

constexpr Quaternion kIdentity = {1, 0, 0, 0};  // (w, x, y, z)

double radians(double degrees) { return degrees * kPi / 180.0; }

// A turn about one axis (0 x, 1 y, 2 z), degrees.
Quaternion turn(int axis, double degrees) {
    const double half = radians(degrees) / 2;
    Quaternion q = {static_cast<float>(math::cos(half)), 0, 0, 0};
    q[1 + axis] = static_cast<float>(math::sin(half));
    return q;
}

// Hamilton product of (w, x, y, z) quaternions: b applied first.
Quaternion product(const Quaternion& a, const Quaternion& b) {
    return {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3], a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
            a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1], a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}

Pose rest(std::size_t bones) {
    Pose p;
    p.root_rotation = kIdentity;
    p.rotations.assign(bones, kIdentity);
    return p;
}

// A clip of `frames` poses, each made from its phase 0..1 round the cycle.
character::Clip clip(std::string name, std::uint8_t rate, float speed, std::size_t frames, std::size_t bones,
                     const std::function<void(Pose&, double)>& pose_at) {
    character::Clip c;
    c.name = std::move(name);
    c.frame_rate = rate;
    c.speed = speed;
    for (std::size_t f = 0; f < frames; ++f) {
        Pose p = rest(bones);
        pose_at(p, static_cast<double>(f) / static_cast<double>(frames));
        c.frames.push_back(std::move(p));
    }
    return c;
}

double wave_of(double phase, double shift = 0) { return math::sin(2 * kPi * (phase + shift)); }

// Legs and arms swinging in opposition. A positive turn about x carries a
// hanging limb forward (toward -z), a positive turn about z toward +x (the
// figure's right); knees bend back.
void stride(Pose& p, double phase, double legs, double arms, double bob) {
    const double s = wave_of(phase);
    p.rotations[kThighL] = turn(0, -legs * s);
    p.rotations[kThighR] = turn(0, legs * s);
    p.rotations[kShinL] = turn(0, -0.8 * legs * std::max(0.0, -wave_of(phase, 0.1)));
    p.rotations[kShinR] = turn(0, -0.8 * legs * std::max(0.0, wave_of(phase, 0.1)));
    p.rotations[kArmL] = turn(0, arms * s);
    p.rotations[kArmR] = turn(0, -arms * s);
    p.root_offset = {0, static_cast<float>(bob * std::fabs(s)), 0};
}

std::vector<character::Clip> person_clips() {
    const std::size_t n = kPersonBones;
    character::Clip walk = clip("walk", 16, 1.4f, 16, n, [](Pose& p, double t) { stride(p, t, 25, 20, 0.03); });
    walk.marks = {{"step_l", 0}, {"step_r", 8}};
    character::Clip run = clip("run", 18, 4.5f, 12, n, [](Pose& p, double t) {
        stride(p, t, 45, 40, 0.06);
        p.rotations[kSpine] = turn(0, -10);  // leaning into the run
    });
    run.marks = {{"step_l", 0}, {"step_r", 6}};
    character::Clip nod = clip("nod", 8, 0, 8, n, [](Pose& p, double t) { p.rotations[kHead] = turn(0, 12 * wave_of(t)); });
    nod.additive = true;
    // An overhead swing of the right arm: raised high, brought down in front
    // (it connects at frame 6 of 12, a quarter second in) and back to rest.
    character::Clip attack = clip("attack", 24, 0, 12, n, [](Pose& p, double t) {
        double arm = 0;
        if (t < 0.3) arm = 160 * (t / 0.3);
        else if (t < 0.5) arm = 160 - 90 * ((t - 0.3) / 0.2);
        else arm = 70 * (1 - (t - 0.5) / 0.5);
        p.rotations[kArmR] = turn(0, arm);
        p.rotations[kChest] = turn(1, -0.1 * arm);
    });
    attack.marks = {{"land", 6}};
    // A dodge roll: tucked, the body turns once forward over its shoulders
    // (a negative turn about x carries the head toward -z), lifted clear of
    // the ground while upside down.
    character::Clip roll = clip("roll", 20, 0, 16, n, [](Pose& p, double t) {
        const double tuck = math::sin(kPi * t);
        p.root_rotation = turn(0, -360 * t);
        p.root_offset = {0, static_cast<float>(0.9 * tuck), 0};
        p.rotations[kSpine] = turn(0, -35 * tuck);
        p.rotations[kThighL] = p.rotations[kThighR] = turn(0, 100 * tuck);
        p.rotations[kShinL] = p.rotations[kShinR] = turn(0, -120 * tuck);
        p.rotations[kArmL] = p.rotations[kArmR] = turn(0, 70 * tuck);
    });
    return {
        clip("idle", 12, 0, 24, n,
             [](Pose& p, double t) {
                 p.rotations[kChest] = turn(0, 2 * wave_of(t));
                 p.rotations[kHead] = turn(1, 3 * wave_of(t, 0.25));
             }),
        walk,
        run,
        clip("jump_air", 10, 0, 1, n,
             [](Pose& p, double) {
                 p.rotations[kArmL] = turn(2, -40);
                 p.rotations[kArmR] = turn(2, 40);
                 p.rotations[kThighL] = turn(0, 30);
                 p.rotations[kShinL] = turn(0, -40);
             }),
        clip("ride", 10, 0, 2, n,
             [](Pose& p, double t) {
                 // Astride: thighs forward and apart, shins hanging.
                 p.rotations[kThighL] = product(turn(2, -12), turn(0, 80));
                 p.rotations[kThighR] = product(turn(2, 12), turn(0, 80));
                 p.rotations[kShinL] = p.rotations[kShinR] = turn(0, -75);
                 p.rotations[kSpine] = turn(0, 3 * wave_of(t));
             }),
        clip("wave", 8, 0, 12, n,
             [](Pose& p, double t) {
                 p.rotations[kArmR] = turn(2, 150);
                 p.rotations[kHandR] = turn(2, 25 * wave_of(t));
             }),
        nod,
        attack,
        roll,
        // Seated on the ground, the legs out before the body: the pelvis let
        // down onto the ground, the thighs brought forward level, the arms
        // reaching for the knees, a breath in the chest.
        clip("sit", 8, 0, 16, n,
             [](Pose& p, double t) {
                 p.root_offset = {0, -0.78f, 0};
                 p.rotations[kThighL] = p.rotations[kThighR] = turn(0, 90);
                 p.rotations[kArmL] = p.rotations[kArmR] = turn(0, 40);
                 p.rotations[kChest] = turn(0, 2 * wave_of(t));
             }),
    };
}

void gallop(Pose& p, double phase, double legs) {
    const double s = wave_of(phase);
    p.rotations[kLegFL] = p.rotations[kLegBR] = turn(0, legs * s);
    p.rotations[kLegFR] = p.rotations[kLegBL] = turn(0, -legs * s);
    p.rotations[kTail] = turn(1, 10 * wave_of(phase, 0.25));
}

std::vector<character::Clip> beast_clips(const Beast& b, std::size_t bones, float walk_speed, float run_speed) {
    std::vector<character::Clip> clips = {
        clip("idle", 8, 0, 16, bones,
             [](Pose& p, double t) {
                 p.rotations[kNeck] = turn(0, 4 * wave_of(t));
                 p.rotations[kTail] = turn(1, 15 * wave_of(t));
             }),
        clip("walk", 12, walk_speed, 12, bones, [](Pose& p, double t) { gallop(p, t, 20); }),
        clip("run", 16, run_speed, 8, bones, [](Pose& p, double t) { gallop(p, t, 40); }),
        clip("death", 10, 0, 10, bones,
             // Rolled onto its side about its feet, the body lies a half
             // width above the ground (lowered, it sank out of sight).
             [w = b.width](Pose& p, double t) {
                 p.root_rotation = turn(2, 90 * t);
                 p.root_offset = {0, static_cast<float>(w * t), 0};
             }),
    };
    // A slow lunge with the head down: gathered, thrown forward (it connects
    // at frame 9 of 16, over half a second in) and drawn back.
    character::Clip attack = clip("attack", 16, 0, 16, bones, [h = b.shoulder](Pose& p, double t) {
        const double reach = t < 0.5625 ? math::sin(0.5 * kPi * t / 0.5625) : math::cos(0.5 * kPi * (t - 0.5625) / 0.4375);
        p.rotations[kNeck] = turn(0, 30 * reach);
        p.root_offset = {0, 0, static_cast<float>(0.25 * h * reach)};
    });
    attack.marks = {{"land", 9}};
    clips.push_back(std::move(attack));
    // Back onto its feet from where "death" left it on its side.
    clips.push_back(clip("get_up", 10, 0, 10, bones, [w = b.width](Pose& p, double t) {
        p.root_rotation = turn(2, 90 * (1 - t));
        p.root_offset = {0, static_cast<float>(w * (1 - t)), 0};
    }));
    if (b.wings) {
        const std::uint8_t wing_l = b.saddle ? kBeastBones + 1 : kBeastBones;
        const auto flap = [wing_l](double depth) {
            return [wing_l, depth](Pose& p, double t) {
                p.rotations[wing_l] = turn(2, depth * wave_of(t));
                p.rotations[wing_l + 1] = turn(2, -depth * wave_of(t));
            };
        };
        clips.push_back(clip("fly", 12, run_speed, 12, bones, flap(40)));
        clips.push_back(clip("fly_hover", 16, 0, 16, bones, flap(60)));
        // A flight's parts: deep beats with the head raised to climb away,
        // the wings held out still to glide, and the wings thrown forward
        // with the forelegs reaching down to land.
        clips.push_back(clip("take_off", 16, 0, 16, bones, [wing_l](Pose& p, double t) {
            p.rotations[wing_l] = turn(2, 70 * wave_of(t));
            p.rotations[wing_l + 1] = turn(2, -70 * wave_of(t));
            p.rotations[kNeck] = turn(0, -20);
        }));
        clips.push_back(clip("glide", 8, 0, 8, bones, [wing_l](Pose& p, double t) {
            p.rotations[wing_l] = turn(2, 5 + 3 * wave_of(t));
            p.rotations[wing_l + 1] = turn(2, -5 - 3 * wave_of(t));
        }));
        clips.push_back(clip("land", 12, 0, 12, bones, [wing_l](Pose& p, double t) {
            p.rotations[wing_l] = product(turn(0, -40), turn(2, 50 * wave_of(t)));
            p.rotations[wing_l + 1] = product(turn(0, -40), turn(2, -50 * wave_of(t)));
            p.rotations[kLegFL] = p.rotations[kLegFR] = turn(0, -30);
        }));
    }
    return clips;
}

// ---- bodies, gear and faces ----------------------------------------------------

std::vector<std::uint8_t> whole_palette(std::size_t bones) {
    std::vector<std::uint8_t> palette(bones);
    for (std::size_t i = 0; i < bones; ++i) palette[i] = static_cast<std::uint8_t>(i);
    return palette;
}

struct Figure {
    CharacterBody body;
    std::array<BodyPictures, 3> pictures;  // per level of detail
};

Figure figure_of(const Rig& rig, std::uint32_t code, std::vector<character::Clip> clips) {
    Figure f;
    CharacterBody& b = f.body;
    b.code = code;
    b.height = rig.height;
    for (const RigBone& r : rig.bones) {
        b.bones.push_back({r.name, r.parent, {r.head[0], r.head[1], r.head[2], r.tail[0], r.tail[1], r.tail[2]}});
    }
    for (std::size_t level = 0; level < 3; ++level) {
        const std::uint16_t side = kBodySides[level];
        LodBuilder lod(whole_palette(rig.bones.size()), side);
        for (std::size_t i = 0; i < rig.bones.size(); ++i) {
            const RigBone& r = rig.bones[i];
            const Rect front = cell_rect(r.front_cell, side);
            lod.box(r.lo, r.hi, static_cast<std::uint8_t>(i), cell_rect(r.cell, side), &front);
        }
        f.pictures[level] = paint_body(side, rig.cells, rig.skin);
        b.levels.push_back(lod.take(f.pictures[level].rest));
    }
    b.clips = std::move(clips);
    return f;
}

Figure person(const Person& p) {
    Figure f = figure_of(person_rig(p), 0, person_clips());
    f.body.upper_body_mask = kUpperBody;
    f.body.sockets = {{"weapon", kHandR, {0, -0.1f, 0}}, {"back", kChest, {0, 0, -0.15f}}};
    return f;
}

Figure beast(const Beast& b, std::uint32_t code, float walk_speed, float run_speed) {
    const Rig rig = beast_rig(b);
    return figure_of(rig, code, beast_clips(b, rig.bones.size(), walk_speed, run_speed));
}

constexpr Rgba kFelt = {70, 50, 40, 255};
constexpr Rgba kLinen = {176, 160, 120, 255};
constexpr Rgba kIndigo = {50, 60, 110, 255};
constexpr Rgba kBrass = {190, 150, 60, 255};
constexpr Rgba kSteel = {170, 175, 185, 255};
constexpr Rgba kLeather = {100, 60, 30, 255};

// A gear family over bones of the base body, one box per bone: the box
// round the body's own, grown by `grow` metres, or the box given.
gear::GearFamily gear_family(std::uint8_t slot, std::vector<std::uint8_t> bones, std::vector<std::uint8_t> hidden,
                             const std::function<void(LodBuilder&, std::uint16_t)>& boxes, const Rgba& colour,
                             const Rgba& trim) {
    gear::GearFamily family;
    family.slot = slot;
    family.hidden_bones = std::move(hidden);
    for (std::size_t level = 0; level < 3; ++level) {
        LodBuilder lod(bones, kGearSides[level]);
        boxes(lod, kGearSides[level]);
        family.levels[level] = lod.take(paint_gear(kGearSides[level], colour, trim));
    }
    return family;
}

// The build's gear, fitted to its first body.
gear::GearFile gear_for(const Rig& base) {
    const auto grown = [&](std::uint8_t bone, float grow) {
        const RigBone& r = base.bones[bone];
        return std::pair<Vec3, Vec3>{add(r.lo, {-grow, -grow, -grow}), add(r.hi, {grow, grow, grow})};
    };
    const RigBone& head = base.bones[kHead];
    const RigBone& hand = base.bones[kHandR];
    gear::GearFile file;
    file.version = 2;  // seven slots: the seventh holds the weapon
    file.families[kHatGear] = gear_family(
        kHatSlot, {kHead}, {},
        [&](LodBuilder& lod, std::uint16_t side) {
            const float top = head.hi[1], w = head.hi[0] + 0.02f, d = head.hi[2] + 0.02f;
            lod.box({-w, top - 0.04f, -d}, {w, top + 0.1f, d}, 0, whole_rect(side));
            lod.box({-w - 0.06f, top - 0.05f, -d - 0.06f}, {w + 0.06f, top - 0.03f, d + 0.06f}, 0, whole_rect(side));
        },
        kFelt, kBrass);
    file.families[kTunicGear] = gear_family(
        kTunicSlot, {kSpine, kChest}, {kSpine, kChest},
        [&](LodBuilder& lod, std::uint16_t side) {
            for (std::uint8_t slot = 0; slot < 2; ++slot) {
                const auto [lo, hi] = grown(slot == 0 ? kSpine : kChest, 0.02f);
                lod.box(lo, hi, slot, whole_rect(side), nullptr, 1);
            }
        },
        kLinen, kLeather);
    file.families[kTrousersGear] = gear_family(
        kTrousersSlot, {kPelvis, kThighL, kThighR}, {kPelvis, kThighL, kThighR},
        [&](LodBuilder& lod, std::uint16_t side) {
            const std::uint8_t bones[] = {kPelvis, kThighL, kThighR};
            for (std::uint8_t slot = 0; slot < 3; ++slot) {
                const auto [lo, hi] = grown(bones[slot], 0.015f);
                lod.box(lo, hi, slot, whole_rect(side), nullptr, 1);
            }
        },
        kIndigo, kLeather);
    // The sword is held forward, along -z, from a grip just below the wrist:
    // where the combat presentation takes the blade's two ends.
    const float k = base.height / 1.7742f;
    const Vec3 grip = {hand.head[0] + 0.45f * (hand.tail[0] - hand.head[0]), hand.head[1] - 0.014f * k,
                       hand.head[2] - 0.005f * k};
    const float near = grip[2] - 0.073f * k, far = grip[2] - 0.513f * k;
    file.families[kSwordGear] = gear_family(
        kSwordSlot, {kHandR}, {},
        [&](LodBuilder& lod, std::uint16_t side) {
            lod.box({grip[0] - 0.02f, grip[1] - 0.02f, near}, {grip[0] + 0.02f, grip[1] + 0.02f, grip[2] + 0.03f}, 0,
                    whole_rect(side), nullptr, 2);
            lod.box({grip[0] - 0.012f, grip[1] - 0.09f, near - 0.012f}, {grip[0] + 0.012f, grip[1] + 0.09f, near}, 0,
                    whole_rect(side), nullptr, 2);
            lod.box({grip[0] - 0.006f, grip[1] - 0.025f, far}, {grip[0] + 0.006f, grip[1] + 0.025f, near - 0.012f}, 0,
                    whole_rect(side), nullptr, 2);
        },
        kSteel, kBrass);
    return file;
}

character::FaceFile face_of(const Figure& f) {
    character::FaceFile faces;
    for (std::size_t level = 0; level < 3; ++level) {
        faces.levels.push_back({kBodySides[level], f.pictures[level].blink, f.pictures[level].talk});
    }
    return faces;
}

constexpr Rgba rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }

// The six peoples as they look in their first form; the second form is a
// little slighter, with its own shirt.
struct People {
    Person first;
    Rgba second_shirt;
};

const People kPeoples[6] = {
    {{1.70f, 1.15f, 1.25f, rgb(200, 160, 120), rgb(90, 60, 30), rgb(120, 90, 50), rgb(80, 70, 50), rgb(60, 40, 20)},
     rgb(150, 100, 60)},  // bole
    {{1.90f, 0.90f, 0.85f, rgb(225, 190, 160), rgb(200, 170, 90), rgb(70, 120, 80), rgb(60, 80, 60), rgb(50, 40, 30)},
     rgb(90, 140, 100)},  // sedge
    {{1.78f, 1.00f, 1.00f, rgb(170, 120, 90), rgb(40, 30, 25), rgb(150, 80, 60), rgb(90, 70, 60), rgb(40, 30, 20)},
     rgb(170, 100, 80)},  // marl
    {{1.60f, 1.20f, 1.20f, rgb(190, 150, 130), rgb(110, 110, 110), rgb(100, 100, 130), rgb(70, 70, 80),
      rgb(50, 50, 50)},
     rgb(120, 120, 150)},  // cairn
    {{1.95f, 1.20f, 1.10f, rgb(140, 100, 80), rgb(20, 20, 20), rgb(110, 40, 40), rgb(60, 50, 50), rgb(30, 20, 20)},
     rgb(140, 60, 60)},  // skarn
    {{1.75f, 0.95f, 0.90f, rgb(230, 205, 185), rgb(160, 60, 30), rgb(60, 90, 130), rgb(70, 60, 50), rgb(60, 50, 40)},
     rgb(80, 110, 160)},  // flint
};

Person second_form(const People& people) {
    Person p = people.first;
    p.height *= 0.94f;
    p.breadth *= 0.92f;
    p.girth *= 0.9f;
    p.shirt = people.second_shirt;
    return p;
}

PackFile characters(std::string name, const std::vector<Figure>& figures) {
    character::CharacterFile file;
    for (const Figure& f : figures) file.bodies.push_back(f.body);
    return {std::move(name), testing::character_bytes(file)};
}

// A build's character and gear files: its gear fits the first of its bodies.
void add_build(std::vector<PackFile>& files, const std::string& characters_name, const std::string& gear_name,
               const std::vector<Person>& people) {
    std::vector<Figure> figures;
    for (const Person& p : people) figures.push_back(person(p));
    files.push_back(characters(characters_name, figures));
    files.push_back({gear_name, testing::gear_bytes(gear_for(person_rig(people.front())))});
}

}  // namespace

std::vector<PackFile> figure_files() {
    std::vector<PackFile> files;
    // The canonical build and the reed build, whom the townsfolk wear.
    add_build(files, "characters.bin", "gear.bin",
              {{1.80f, 1.15f, 1.15f, rgb(205, 165, 130), rgb(80, 50, 30), rgb(130, 60, 40), rgb(70, 60, 45),
                rgb(50, 35, 20)},
               {1.74f, 1.10f, 1.20f, rgb(160, 115, 85), rgb(30, 25, 20), rgb(60, 90, 60), rgb(80, 65, 50),
                rgb(45, 30, 20)}});
    add_build(files, "characters-reed.bin", "gear-reed.bin",
              {{1.86f, 0.88f, 0.85f, rgb(215, 180, 150), rgb(180, 150, 100), rgb(200, 190, 160), rgb(110, 90, 60),
                rgb(70, 50, 30)}});
    for (int form = 1; form <= 2; ++form) {
        for (int people = 1; people <= 6; ++people) {
            const People& kind = kPeoples[people - 1];
            const Person p = form == 1 ? kind.first : second_form(kind);
            const Figure f = person(p);
            const character::PeopleFiles names = *character::people_files(people, form);
            files.push_back(characters(names.characters, {f}));
            files.push_back({names.gear, testing::gear_bytes(gear_for(person_rig(p)))});
            files.push_back({*character::people_faces_file(people, form), testing::face_bytes(face_of(f))});
        }
    }
    // The mounts of "mounts.bin" by their codes, each with a saddle; the
    // second flies.
    const Beast horse{1.5f, 1.7f, 0.3f, true, false, rgb(120, 80, 50), rgb(40, 30, 25), rgb(30, 30, 30)};
    const Beast griffin{1.3f, 1.6f, 0.32f, true, true, rgb(180, 150, 90), rgb(240, 235, 220), rgb(90, 80, 60)};
    files.push_back(characters("mount-bodies.bin", {beast(horse, 1, 1.8f, 9.0f), beast(griffin, 2, 1.6f, 12.0f)}));
    const Beast boar{0.6f, 1.0f, 0.22f, false, false, rgb(90, 70, 55), rgb(50, 40, 30), rgb(40, 35, 30)};
    const Beast crow{0.25f, 0.35f, 0.08f, false, true, rgb(30, 30, 35), rgb(20, 20, 25), rgb(200, 170, 60)};
    files.push_back(characters("creature-bodies.bin", {beast(boar, kBoarCreature, 1.2f, 5.0f),
                                                       beast(crow, kCrowCreature, 0.6f, 6.0f)}));
    return files;
}

}  // namespace qm_sample_pack
