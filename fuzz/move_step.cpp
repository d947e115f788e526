// The movement step on arbitrary states, inputs and world changes: it must
// not crash, hit undefined behaviour or hang, and it must give the same bits
// when asked twice.
//
// Input: a world selector, the tick's switch and trunk changes, the platform
// time (base, tick count, step), a state, step parameters, then eight-byte
// quantized inputs, one per tick (48 at most).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "qm_core/litter.hpp"
#include "qm_move/testing/scenes.hpp"

namespace {

using namespace qm_move;
using qm_formats::tile::ColliderKind;

struct Reader {
    std::span<const std::uint8_t> bytes;
    template <class T>
    T read() {
        T value{};
        const std::size_t n = std::min(sizeof(T), bytes.size());
        std::memcpy(&value, bytes.data(), n);
        bytes = bytes.subspan(n);
        return value;
    }
    float f32() { return std::bit_cast<float>(read<std::uint32_t>()); }
    // A value in [lo, hi], from the raw bits when they fall there.
    float ranged(float lo, float hi, float otherwise) {
        const float v = f32();
        return v >= lo && v <= hi ? v : otherwise;
    }
};

// The three instances of the step: no water, terrain water only, water volumes.
World make_world(int kind) {
    testing::SampleWorld s = testing::sample_world(2, 40, 11);
    for (auto& t : s.tiles) {
        if (kind == 0) t.water.reset();
        for (auto& p : t.prisms) {
            if (kind != 2 && p.kind == ColliderKind::water_volume) p.kind = ColliderKind::solid;
        }
    }
    return testing::world_of(std::move(s.tiles), s.continent);
}

World& world(int kind) {
    static std::unique_ptr<World> worlds[3];
    if (!worlds[kind]) worlds[kind] = std::make_unique<World>(make_world(kind));
    return *worlds[kind];
}

bool same(const StepResult& a, const StepResult& b) {
    auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    const State& x = a.state;
    const State& y = b.state;
    return bits(x.position.x) == bits(y.position.x) && bits(x.position.y) == bits(y.position.y) &&
           bits(x.position.z) == bits(y.position.z) && bits(x.vertical_speed) == bits(y.vertical_speed) &&
           x.grounded == y.grounded && x.mode == y.mode && bits(x.slide_velocity.x) == bits(y.slide_velocity.x) &&
           bits(x.slide_velocity.z) == bits(y.slide_velocity.z) && x.platform == y.platform &&
           x.roll.ticks_left == y.roll.ticks_left && x.roll.direction == y.roll.direction &&
           x.roll.cooldown_left == y.roll.cooldown_left && x.roll.buffer_left == y.roll.buffer_left &&
           a.collisions == b.collisions && a.blocked == b.blocked && a.pushed == b.pushed && a.slid == b.slid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{std::span(data, size)};
    World& w = world(in.read<std::uint8_t>() % 3);

    // Switch states, one bit each, then a few marked changes and trunks.
    const auto ids = w.switch_ids();
    std::vector<SwitchChange> states;
    std::uint64_t bits = in.read<std::uint64_t>();
    for (std::size_t i = 0; i < ids.size(); ++i) states.push_back({ids[i], ((bits >> (i % 64)) & 1) != 0});
    if (!w.set_switch_states(states)) std::abort();
    std::vector<SwitchChange> changes;
    std::vector<Trunk> trunks;
    for (int i = in.read<std::uint8_t>() % 4; i > 0; --i) {
        const std::uint64_t id = ids.empty() ? 0 : ids[in.read<std::uint16_t>() % ids.size()];
        const std::uint8_t what = in.read<std::uint8_t>();
        if (what & 1) {
            trunks.push_back({id, {in.f32(), in.f32()}});
        } else {
            changes.push_back({id, (what & 2) != 0});
        }
    }
    if (!w.begin_tick_with_trunks(changes, trunks)) {
        // An id that is not a trunk switch: nothing changed; the changes alone are valid.
        if (!w.begin_tick_with_trunks(changes, {})) std::abort();
    }
    // The session's platform times: a base of the world's choosing, a signed
    // tick count from the base tick and a step of 1 to 65,536 units.
    const std::uint64_t base = in.read<std::uint64_t>();
    const std::int32_t ticks = in.read<std::int32_t>();
    const std::uint32_t step = in.read<std::uint16_t>() + 1u;
    const std::uint64_t time = dynamic::time_after(base, ticks, step);
    w.set_platform_time(time, dynamic::time_after(time, 1, step));

    State state;
    state.position = {in.f32(), in.f32(), in.f32()};
    state.vertical_speed = in.f32();
    const std::uint8_t flags = in.read<std::uint8_t>();
    state.grounded = flags & 1;
    state.mode = static_cast<Mode>((flags >> 1) % 5);
    state.slide_velocity = {in.f32(), in.f32()};
    if (flags & 0x10) {
        const auto runtimes = w.platforms().runtimes();
        state.platform = (flags & 0x20) && !runtimes.empty() ? runtimes[flags % runtimes.size()].platform.id
                                                             : in.read<std::uint64_t>();
    }
    state.roll = {in.read<std::uint8_t>(), in.read<std::uint16_t>(), in.read<std::uint8_t>(), in.read<std::uint8_t>()};

    // A valid body and sane tuning, as the session accepts them.
    Parameters body = testing::person();
    body.radius = in.ranged(0.01f, 2.0f, body.radius);
    body.height = in.ranged(body.radius, 4.0f, body.height);
    body.step_height = in.ranged(0, body.height * 0.9f, body.step_height * body.height / 1.8f);
    body.steep_step_height = in.ranged(0, body.step_height, 0);
    body.snap_distance = in.ranged(0, 2, body.snap_distance);
    body.min_ground_normal = in.ranged(0.01f, 1, body.min_ground_normal);
    body.gravity = in.ranged(0, 100, body.gravity);
    body.jump_speed = in.ranged(0, 50, body.jump_speed);
    body.swim_depth = in.ranged(0.01f, body.height * 0.99f, body.height * 0.6f);
    if (!body.is_valid()) return 0;
    // Tuning within what a mover record holds; the states stay arbitrary.
    std::array<float, 5> speeds{};
    for (float& s : speeds) s = in.ranged(0, 100, 5);
    const float tick = in.ranged(1e-3f, 0.1f, 1.0f / 30);
    RollParameters roll{in.f32(), in.read<std::uint8_t>(), in.read<std::uint8_t>(), in.read<std::uint8_t>()};
    const StepParameters params = testing::step_parameters(body, speeds, tick, roll, (flags & 0x40) != 0);

    for (int ticks = 0; ticks < 48 && !in.bytes.empty(); ++ticks) {
        QuantizedInput q;
        q.yaw = in.read<std::uint16_t>();
        q.pitch = in.read<std::int16_t>();
        q.forward = in.read<std::int8_t>();
        q.left = in.read<std::int8_t>();
        q.up = in.read<std::int8_t>();
        const std::uint8_t b = in.read<std::uint8_t>();
        q.jump = b & 1;
        q.roll = (b >> 1) & 1;
        q.climb = (b >> 2) & 1;
        q.fly = (b >> 3) & 1;
        const StepResult r = w.step(state, q, params);
        if (!same(r, w.step(state, q, params))) std::abort();
        state = r.state;
        // The litter cell the session takes of every state it steps to.
        (void)qm_core::litter::CellKey::from_world_metres(state.position.x, state.position.z);
    }
    return 0;
}
