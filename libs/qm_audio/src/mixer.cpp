#include "qm_audio/mixer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "lcg.hpp"
#include "qm_core/math.hpp"

namespace qm_audio {
namespace {

namespace math = qm_core::math;

constexpr float kQuarterPi = 3.1415927f / 4.0f;
constexpr float kSqrt2 = 1.4142135f;
// Full level within 2 m, silence from 40 m, a linear fade over the last 10 m.
constexpr float kNearDistance = 2.0f;
constexpr float kSilentDistance = 40.0f;
constexpr float kFadeLength = 10.0f;
// Below this horizontal distance a source is heard from the centre.
constexpr float kCentreDistance = 1e-6f;
constexpr float kMaxJitter = 0.5f;
constexpr float kMaxStopSeconds = 10.0f;
constexpr float kClipKnee = 0.75f;

// Volumes arrive from settings and may be anything: out of range is clamped,
// not-a-number and infinities mean silence.
float clamp_unit(float value, float high) { return std::isfinite(value) ? std::clamp(value, 0.0f, high) : 0.0f; }

// A key whose signed order is IEEE-754 total order (-NaN < -inf < ... < -0 < +0
// < ... < +inf < NaN), so the quietest voice is well defined for any gains.
std::int32_t total_order_key(float x) {
    const auto bits = std::bit_cast<std::int32_t>(x);
    return bits < 0 ? bits ^ 0x7fffffff : bits;
}

bool finished(const Voice& voice) { return !(voice.cursor < static_cast<double>(voice.sound.size())); }

}  // namespace

Mixer::Mixer(std::uint32_t device_rate) : device_rate_(std::max<std::uint32_t>(device_rate, 1)) {
    voices_.reserve(kMaxVoices);
}

Gains Mixer::gains(Group group, const std::optional<Position>& position, float gain) const {
    const float base = gain * group_volumes_[static_cast<std::size_t>(group)] * master_volume_;
    if (!position) return {base, base};
    const float dx = (*position)[0] - listener_[0];
    const float dy = (*position)[1] - listener_[1];
    const float dz = (*position)[2] - listener_[2];
    const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Written so that a not-a-number distance (a non-finite position) is silent.
    if (!(distance < kSilentDistance)) return {0, 0};
    const float attenuation = std::min(kNearDistance / std::max(distance, kNearDistance), 1.0f);
    const float fade = std::clamp((kSilentDistance - distance) / kFadeLength, 0.0f, 1.0f);
    // Panning is horizontal only; within 1 m it is drawn towards the centre.
    // The listener faces along (cos yaw, sin yaw) as the walk camera does, so
    // its right ear points along (sin yaw, -cos yaw): the screen's right.
    const float horizontal = std::hypot(dx, dz);
    float angle = kQuarterPi;
    if (horizontal > kCentreDistance) {
        const float side = (dx * math::sinf(listener_yaw_) - dz * math::cosf(listener_yaw_)) / horizontal;
        angle = (1.0f + std::min(horizontal, 1.0f) * side) * kQuarterPi;
    }
    // Equal power: at the centre each channel carries the unpanned level.
    const float amplitude = base * attenuation * fade * kSqrt2;
    return {amplitude * math::cosf(angle), amplitude * math::sinf(angle)};
}

float Mixer::next_jitter_draw() {
    jitter_state_ = detail::lcg_next(jitter_state_);
    return static_cast<float>(jitter_state_ >> 8) / 16777216.0f * 2.0f - 1.0f;
}

bool Mixer::play(PlaySound request) {
    // A refused request is released when it goes out of scope here.
    if (muted_ || request.sound.size() == 0 || !std::isfinite(request.gain)) return false;
    if (!(std::isfinite(request.pitch) && request.pitch > 0)) return false;
    const float jitter = clamp_unit(request.jitter, kMaxJitter);
    // The generator advances for every accepted request, jitter 0 included,
    // so a voice's pitch does not depend on which earlier requests had jitter.
    const float draw = next_jitter_draw();
    const float factor = request.pitch * (1.0f + jitter * draw);
    const double step =
        static_cast<double>(factor) * static_cast<double>(request.sound.sample_rate) / static_cast<double>(device_rate_);

    Voice voice;
    voice.position = request.position;
    voice.sound = std::move(request.sound);
    voice.step = step;
    voice.gain = request.gain > 0 ? request.gain : 0.0f;
    voice.group = request.group;
    if (voices_.size() < kMaxVoices) {
        voices_.push_back(std::move(voice));
        return true;
    }

    // The limit is full: the new voice takes the quietest one's place only
    // when strictly louder; among equals the earliest started gives way.
    const auto loudness = [this](const Voice& v) {
        const Gains g = gains(v.group, v.position, v.gain);
        return total_order_key(std::max(g.left, g.right));
    };
    std::size_t quietest = 0;
    std::int32_t quietest_loudness = loudness(voices_[0]);
    for (std::size_t i = 1; i < voices_.size(); ++i) {
        const std::int32_t l = loudness(voices_[i]);
        if (l < quietest_loudness) {
            quietest = i;
            quietest_loudness = l;
        }
    }
    if (loudness(voice) <= quietest_loudness) return false;
    voices_[quietest] = std::move(voice);
    return true;
}

void Mixer::apply(Command command) {
    struct Apply {
        Mixer& m;
        void operator()(Command::Play& c) const { m.play(std::move(c.request)); }
        void operator()(const Command::Listener& c) const {
            m.listener_ = {c.x, c.y, c.z};
            m.listener_yaw_ = c.yaw;
        }
        void operator()(const Command::GroupVolume& c) const {
            m.group_volumes_[static_cast<std::size_t>(c.group)] = clamp_unit(c.volume, 1.0f);
        }
        void operator()(const Command::MasterVolume& c) const { m.master_volume_ = clamp_unit(c.volume, 1.0f); }
        void operator()(const Command::Mute& c) const {
            m.muted_ = c.muted;
            if (c.muted) m.voices_.clear();
        }
        void operator()(const Command::StopAfter& c) const {
            const float seconds = clamp_unit(c.seconds, kMaxStopSeconds);
            // At most 10 s × 2^32 frames: far inside 64 bits.
            m.stop_countdown_ =
                static_cast<std::uint64_t>(static_cast<double>(seconds) * static_cast<double>(m.device_rate_));
        }
    };
    std::visit(Apply{*this}, command.kind);
}

void Mixer::render(std::span<float> out) {
    std::fill(out.begin(), out.end(), 0.0f);
    const std::size_t frames = out.size() / 2;
    if (frames == 0 || muted_) return;
    if (stop_countdown_) {
        // An expired countdown keeps the mix silent, dropping whatever was
        // played meanwhile, until the game re-arms it.
        if (*stop_countdown_ == 0) {
            voices_.clear();
            return;
        }
        *stop_countdown_ -= std::min<std::uint64_t>(*stop_countdown_, frames);
    }

    const float frame_count = static_cast<float>(frames);
    for (Voice& voice : voices_) {
        // A change of listener or volume glides over this buffer; a new voice
        // starts at its gains.
        const Gains target = gains(voice.group, voice.position, voice.gain);
        const Gains start = voice.previous.value_or(target);
        voice.previous = target;
        const std::vector<float>& samples = *voice.sound.samples;
        const double count = static_cast<double>(samples.size());
        for (std::size_t k = 1; k <= frames; ++k) {
            // Compared as doubles first: the cursor is truncated only once it
            // is known to index a sample.
            if (!(voice.cursor < count)) break;
            const auto i = static_cast<std::size_t>(voice.cursor);
            const float s0 = samples[i];
            const float s1 = i + 1 < samples.size() ? samples[i + 1] : 0.0f;
            const auto fraction = static_cast<float>(voice.cursor - static_cast<double>(i));
            const float value = s0 + (s1 - s0) * fraction;
            const float weight = static_cast<float>(k) / frame_count;
            const float left = start.left + (target.left - start.left) * weight;
            const float right = start.right + (target.right - start.right) * weight;
            out[2 * (k - 1)] += left * value;
            out[2 * (k - 1) + 1] += right * value;
            voice.cursor += voice.step;
        }
    }
    std::erase_if(voices_, finished);
    for (float& x : out) x = soft_clip(x);
}

float soft_clip(float x) {
    const float magnitude = std::fabs(x);
    if (!(magnitude > kClipKnee)) return x;
    const float excess = (magnitude - kClipKnee) * 4.0f;
    const float clipped = kClipKnee + 0.25f * excess / (excess + 1.0f);
    return x < 0 ? -clipped : clipped;
}

}  // namespace qm_audio
