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

}  // namespace qm_proto::testing
