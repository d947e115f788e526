// Seeds of the movement step harness: a walker, a faller, a swimmer, a climber
// and a flyer on the harness's sample worlds, and two at the far ends of what
// the world may send.
#include "qm_formats/testing/bytes.hpp"
#include "registry.hpp"

namespace {

using qm_formats::testing::ByteWriter;

struct Seed {
    std::uint8_t world;
    float x, y, z, vertical_speed;
    std::uint8_t flags;  // bit 0 grounded, bits 1.. mode, 0x40 may fly
    std::int8_t forward, left, up;
    std::uint8_t buttons;  // jump 1, roll 2, climb 4, fly 8
    std::uint64_t platform_base = 1'000;
    std::int32_t platform_ticks = 0;
};

std::vector<std::uint8_t> seed(const Seed& s) {
    ByteWriter w;
    w.u8(s.world).u64(~std::uint64_t{0}).u8(0).u64(s.platform_base).i32(s.platform_ticks).u16(0);
    w.f32(s.x).f32(s.y).f32(s.z).f32(s.vertical_speed).u8(s.flags).f32(0).f32(0);
    w.u8(0).u16(0).u8(0).u8(0);
    for (float v : {0.4f, 1.8f, 0.5f, 0.2f, 0.3f, 0.7f, 20.0f, 7.0f, 1.2f}) w.f32(v);
    for (float v : {5.0f, 3.0f, 2.0f, 1.5f, 10.0f}) w.f32(v);
    w.f32(1.0f / 30).f32(4.0f).u8(8).u8(10).u8(6);
    for (int tick = 0; tick < 90; ++tick) {
        w.u16(static_cast<std::uint16_t>(tick * 300)).i16(static_cast<std::int16_t>(tick * 200 - 9'000));
        w.u8(static_cast<std::uint8_t>(s.forward)).u8(static_cast<std::uint8_t>(s.left)).u8(static_cast<std::uint8_t>(s.up));
        w.u8(tick % 30 == 5 ? static_cast<std::uint8_t>(s.buttons | 2) : s.buttons);
    }
    return w.take();
}

const qm_fuzz::Register kMoveStep{"move_step", [] {
    return qm_fuzz::Seeds{
        seed({0, 100, 6, 100, 0, 0x01, 127, 0, 0, 0}),
        seed({1, 300, 20, 260, -5, 0x02, 90, 90, 0, 1}),
        seed({2, 70, 1, 100, 0, 0x04, 127, 0, 60, 0}),
        seed({2, 420, 2, 700, 0, 0x06, 127, 0, 127, 4}),
        seed({0, 512, 30, 512, 0, 0x48, 127, -40, 50, 8}),
        // A walker far beyond any tile whose centimetres an i64 holds.
        seed({0, 1e30f, 6, -1e30f, 0, 0x01, 127, 0, 0, 0}),
        // A platform base time the world put just below 2^63, stepped past it.
        seed({0, 100, 6, 100, 0, 0x01, 127, 0, 0, 0, (std::uint64_t{1} << 63) - 10, 1}),
    };
}};

}  // namespace
