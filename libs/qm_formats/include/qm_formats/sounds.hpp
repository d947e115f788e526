// The sound bank ("sounds.bin"): recorded 16-bit mono sounds with their mixer
// bus, gain, stereo spread and sample rate, and the named events the game
// plays, each picking among one to eight of those sounds.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "qm_formats/file.hpp"

namespace qm_formats::sounds {

inline constexpr std::uint64_t kMaxSounds = 512;
inline constexpr std::uint64_t kMaxEvents = 512;
inline constexpr std::uint64_t kMaxSamples = 480'000;
inline constexpr std::size_t kMaxNameBytes = 64;
inline constexpr std::size_t kMaxEventSounds = 8;

struct PackedSound {
    std::string name;  // 1..64 of a..z, 0..9, '.', '_'; unique
    std::uint8_t bus = 0;  // 0..3
    float gain = 0;        // 0..4
    float spread = 0;      // 0..0.5
    std::uint32_t rate = 0;  // samples per second, 8,000..96,000
    std::vector<std::int16_t> samples;  // 1..480,000, mono

    friend bool operator==(const PackedSound&, const PackedSound&) = default;
};

struct SoundPack {
    std::vector<PackedSound> sounds;
    // Event name to 1..8 indices into `sounds`.
    std::map<std::string, std::vector<std::uint16_t>> events;

    static Decoded<SoundPack> decode(std::span<const std::uint8_t> bytes);
    Checked validate() const;

    friend bool operator==(const SoundPack&, const SoundPack&) = default;
};

}  // namespace qm_formats::sounds
