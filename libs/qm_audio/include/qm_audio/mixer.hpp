// The mix: short mono sounds played as voices into one stereo stream, with
// distance gain, equal-power pan, a voice limit and a soft clipper, driven by
// the commands the game sends through the channel (feed.hpp).
//
// The mixer belongs to the output stream's data callback and runs on the
// audio thread only: it takes no locks and, once made, allocates nothing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace qm_audio {

// A world position in metres, y up.
using Position = std::array<float, 3>;

// One mono sound ready to play. The samples are immutable and shared by the
// table that made them and every voice playing them; the last reference to go
// frees them, which may be on the audio thread.
struct Sound {
    std::shared_ptr<const std::vector<float>> samples;
    std::uint32_t sample_rate = 0;

    std::size_t size() const { return samples ? samples->size() : 0; }
};

// The volume group of a sound; the value is the index of its volume, so only
// these four values may reach the mixer (the sound table maps any other bus
// to Effects).
enum class Group : std::uint8_t { Effects = 0, Creatures = 1, Voices = 2, Interface = 3 };
inline constexpr std::size_t kGroups = 4;

struct PlaySound {
    std::optional<Position> position;  // absent: heard without direction or distance
    Sound sound;
    float gain = 1.0f;
    float pitch = 1.0f;   // playback rate factor
    float jitter = 0.0f;  // largest random relative change of pitch, up to 0.5
    Group group = Group::Effects;
};

// An in-process value moved through the channel, never serialized.
struct Command {
    struct Play {
        PlaySound request;
    };
    struct Listener {
        float x = 0;
        float y = 0;
        float z = 0;
        float yaw = 0;  // radians
    };
    struct GroupVolume {
        float volume = 1.0f;
        Group group = Group::Effects;
    };
    struct MasterVolume {
        float volume = 1.0f;
    };
    struct Mute {
        bool muted = false;
    };
    struct StopAfter {
        float seconds = 0;
    };

    std::variant<Play, Listener, GroupVolume, MasterVolume, Mute, StopAfter> kind;
};

// Left and right gain.
struct Gains {
    float left = 0;
    float right = 0;

    friend bool operator==(const Gains&, const Gains&) = default;
};

// One playing sound. A voice never moves.
struct Voice {
    std::optional<Position> position;
    Sound sound;
    double step = 0;    // source samples per output frame
    double cursor = 0;  // play position in source samples
    std::optional<Gains> previous;  // gains reached at the end of the last buffer
    float gain = 0;     // never below 0
    Group group = Group::Effects;
};

class Mixer {
public:
    static constexpr std::size_t kMaxVoices = 32;
    static constexpr std::uint32_t kJitterSeed = 0x12345678;

    // `device_rate` is raised to 1 when 0.
    explicit Mixer(std::uint32_t device_rate);

    void apply(Command command);
    // True when the request became a voice; false when it was refused or lost
    // to the voice limit.
    bool play(PlaySound request);
    // Fills interleaved stereo floats (left, right, ...); the previous content
    // is ignored. An odd last float stays 0.
    void render(std::span<float> out);
    // The gains a voice of this group, position and gain has now.
    Gains gains(Group group, const std::optional<Position>& position, float gain) const;

    const std::vector<Voice>& voices() const { return voices_; }
    const Position& listener() const { return listener_; }
    float listener_yaw() const { return listener_yaw_; }
    std::optional<std::uint64_t> stop_countdown() const { return stop_countdown_; }
    float group_volume(Group group) const { return group_volumes_[static_cast<std::size_t>(group)]; }
    float master_volume() const { return master_volume_; }
    bool muted() const { return muted_; }
    std::uint32_t device_rate() const { return device_rate_; }
    std::uint32_t jitter_state() const { return jitter_state_; }

private:
    float next_jitter_draw();

    std::optional<std::uint64_t> stop_countdown_;
    std::vector<Voice> voices_;
    std::array<float, kGroups> group_volumes_{1.0f, 1.0f, 1.0f, 1.0f};
    Position listener_{0, 0, 0};
    float listener_yaw_ = 0;
    std::uint32_t device_rate_;
    float master_volume_ = 1.0f;
    std::uint32_t jitter_state_ = kJitterSeed;
    bool muted_ = false;
};

// The soft clipper applied to every mixed float: unchanged up to 0.75, then a
// curve with slope 1 at 0.75 approaching magnitude 1.
float soft_clip(float x);

}  // namespace qm_audio
