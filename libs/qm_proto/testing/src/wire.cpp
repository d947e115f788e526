#include "qm_proto/testing/wire.hpp"

namespace qm_proto::testing {

Bytes server_hello(const wire::frame::ServerHello& h) {
    BitWriter w;
    w.write(h.schema, 16);
    w.write(h.tick_hz, 16);
    w.write(h.clock_rate, 16);
    w.write(h.clock_tick, 32);
    w.write(h.slot_bits, 8);
    w.write(h.characters, 16);
    w.write(h.radius_m, 16);
    w.write(h.field8, 16);
    w.write(h.field9, 8);
    w.write(h.entity, 64);
    w.write_bytes(h.session_id);
    w.write_bytes(h.resume_secret);
    w.write(h.field13, 16);
    w.write(h.intents_received, 32);
    w.write(h.field15, 32);
    return w.take();
}

wire::frame::ServerHello sample_hello(std::uint8_t slot_bits) {
    wire::frame::ServerHello h;
    h.schema = 35;
    h.tick_hz = 20;
    h.clock_rate = 4096;
    h.clock_tick = 1000;
    h.slot_bits = slot_bits;
    h.characters = 12;
    h.radius_m = 160;
    h.field8 = 0x0808;
    h.field9 = 9;
    h.entity = 0x0102030405060708;
    for (std::size_t i = 0; i < h.session_id.size(); ++i) h.session_id[i] = static_cast<std::uint8_t>(0xa0 + i);
    for (std::size_t i = 0; i < h.resume_secret.size(); ++i) h.resume_secret[i] = static_cast<std::uint8_t>(i * 7);
    h.field13 = 0x1313;
    h.intents_received = 4;
    h.field15 = 0x15151515;
    return h;
}

namespace {

bool fits_signed(std::int64_t value, std::uint32_t bits) {
    const std::int64_t half = std::int64_t{1} << (bits - 1);
    return value >= -half && value < half;
}

void pad(BitWriter& w) {
    if (w.offset() != 0) w.write(0, 8 - w.offset());
}

}  // namespace

void write_push(BitWriter& w, const wire::schema::LitterPush& p, std::optional<std::uint8_t> relative_back) {
    std::uint32_t mask = 0;
    for (std::uint32_t i = 0; i < 25; ++i) {
        if (p.amounts[i] != 0) mask |= 1u << i;
    }
    w.write(mask, 25);
    for (std::uint32_t i = 0; i < 25; ++i) {
        if (p.amounts[i] != 0) w.write(p.amounts[i], 11);
    }
    const std::uint64_t id = p.mover & ~wire::schema::LitterPush::kMoverFlag;
    const bool long_id = id >= (1u << 24);
    w.write_bool((p.mover & wire::schema::LitterPush::kMoverFlag) != 0);
    w.write_bool(long_id);
    w.write(id, long_id ? 63 : 24);
    const bool wide = !fits_signed(p.offset_x, 8) || !fits_signed(p.offset_z, 8);
    w.write_bool(wide);
    w.write(static_cast<std::uint32_t>(p.offset_x), wide ? 32 : 8);
    w.write(static_cast<std::uint32_t>(p.offset_z), wide ? 32 : 8);
    w.write(p.w, 16);
    w.write(p.h, 3);
    w.write(p.strength, 8);
    w.write_bool(!relative_back);
    if (relative_back) {
        w.write(*relative_back, 8);
    } else {
        w.write(p.tick, 32);
    }
    w.write(p.follow_count, 8);
    if (p.follow_count != 0) {
        w.write(p.follow_kind, 3);
        w.write_bool(true);
        w.write(p.follow_tick, 32);
    }
    pad(w);
}

wire::schema::LitterPush sample_push() {
    wire::schema::LitterPush p;
    p.amounts[0] = 1;
    p.amounts[12] = 2047;
    p.amounts[24] = 300;
    p.mover = 0x123456;
    p.offset_x = -3;
    p.offset_z = 100;
    p.w = 0xbeef;
    p.h = 5;
    p.strength = 200;
    p.tick = 77'000;
    p.tick_after = 77'002;
    return p;
}

void write_kick(BitWriter& w, const wire::schema::CountedKick& k) {
    w.write_bool(false);
    w.write_bool(true);
    w.write_bool(k.flag_a);
    w.write_bool(k.flag_b);
    w.write(k.cell, 16);
    w.write(k.value, 3);
    w.write(k.amount, 8);
    w.write_bool(k.flag_c);
    if (k.full_tick) {
        w.write(0x3fff, 14);
        w.write(k.tick, 32);
    } else {
        w.write(k.tick, 14);
    }
    pad(w);
}

void write_kick(BitWriter& w, const wire::schema::SingleKick& k) {
    w.write_bool(false);
    w.write_bool(false);
    w.write_bool(k.flag_a);
    w.write_bool(k.flag_b);
    w.write(k.cell, 16);
    w.write(k.value, 3);
    w.write(k.amount, 8);
    w.write(k.extra, 8);
    w.write_bool(k.tick.has_value());
    if (k.tick) w.write(*k.tick, 32);
    pad(w);
}

}  // namespace qm_proto::testing
