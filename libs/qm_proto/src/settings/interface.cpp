#include "qm_proto/settings/interface.hpp"

#include <algorithm>
#include <cmath>

namespace qm_proto::settings {
namespace {

// NaN and the infinities fall outside every range.
bool within(float value, ScaleRange range) { return value >= range.low && value <= range.high; }

}  // namespace

float kept_within(float value, ScaleRange range, float fallback) {
    return std::clamp(std::isfinite(value) ? value : fallback, range.low, range.high);
}

bool interface_acceptable(std::span<const std::uint8_t> value) {
    qm_json::Reader r(value);
    // The reader would also take the array form; the section is an object.
    if (r.peek() != '{') return false;
    Interface record;
    if (!qm_json::Kind<Interface>::read(r, record) || !r.finish()) return false;
    const Volumes& v = record.volumes;
    return within(record.text_scale, kTextScaleRange) && within(record.hud_scale, kHudScaleRange) &&
           within(record.camera_sensitivity, kCameraSensitivityRange) &&
           within(record.gamepad_deadzone, kGamepadDeadzoneRange) && v.master <= kMaxVolume &&
           v.effects <= kMaxVolume && v.creatures <= kMaxVolume && v.voices <= kMaxVolume &&
           v.interface <= kMaxVolume;
}

}  // namespace qm_proto::settings
