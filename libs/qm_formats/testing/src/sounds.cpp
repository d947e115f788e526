/*
 * Writes a sound pack as file bytes, the sounds first and then the named events with their lists
 * of indices, and builds a sound with a ramp of samples.
 */
#include "qm_formats/testing/sounds.hpp"

namespace qm_formats::testing {

Bytes sound_pack_bytes(const sounds::SoundPack& pack) {
    ByteWriter w;
    w.header("QMSN", 1).u16(static_cast<std::uint16_t>(pack.sounds.size()));
    for (const sounds::PackedSound& s : pack.sounds) {
        w.u8(static_cast<std::uint8_t>(s.name.size())).text(s.name).u8(s.bus).f32(s.gain).f32(s.spread).u32(s.rate);
        w.u32(static_cast<std::uint32_t>(s.samples.size()));
        for (std::int16_t v : s.samples) w.i16(v);
    }
    w.u16(static_cast<std::uint16_t>(pack.events.size()));
    for (const auto& [name, indices] : pack.events) {
        w.u8(static_cast<std::uint8_t>(name.size())).text(name).u8(static_cast<std::uint8_t>(indices.size()));
        for (std::uint16_t i : indices) w.u16(i);
    }
    return w.take();
}

sounds::PackedSound short_sound(std::string name, std::size_t samples) {
    sounds::PackedSound s;
    s.name = std::move(name);
    s.gain = 1.0f;
    s.spread = 0.25f;
    s.rate = 22'050;
    s.samples.resize(samples);
    // Starts at -30,000 and climbs by 997; sample 62 is 31,814, and sample 63 passes the i16 range
    // and wraps to -32,725.
    for (std::size_t i = 0; i < samples; ++i) s.samples[i] = static_cast<std::int16_t>(i * 997 - 30'000);
    return s;
}

}  // namespace qm_formats::testing
