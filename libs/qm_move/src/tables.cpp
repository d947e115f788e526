#include "qm_move/tables.hpp"

#include <bit>
#include <cmath>

#include "arith.hpp"

namespace qm_move {

namespace {

// 2 pi / 65,536 and (pi / 2) / 32,767, rounded to single precision.
constexpr float kYawStep = std::bit_cast<float>(0x38C9'0FDBu);
constexpr float kPitchStep = std::bit_cast<float>(0x3849'116Du);
// 65,536 / (2 pi) in single precision.
constexpr float kTurnsPerRadian = std::bit_cast<float>(0x4622'F983u);

using Entries = std::array<SinCos, 65'536>;

Entries build(TrigTable::Kind kind) {
    Entries table{};
    for (std::uint32_t i = 0; i < table.size(); ++i) {
        const float a = kind == TrigTable::Kind::yaw
                            ? static_cast<float>(i) * kYawStep
                            : static_cast<float>(static_cast<std::int16_t>(static_cast<std::uint16_t>(i))) * kPitchStep;
        table[i] = {qm_core::math::sinf(a), qm_core::math::cosf(a)};
    }
    return table;
}

}  // namespace

const std::array<SinCos, 65'536>& TrigTable::entries() const {
    // Function-local statics: the first use builds the table while any other
    // thread asking for it waits.
    if (kind_ == Kind::yaw) {
        static const Entries yaw = build(Kind::yaw);
        return yaw;
    }
    static const Entries pitch = build(Kind::pitch);
    return pitch;
}

std::uint16_t heading_of(float x, float z) {
    const float turns = qm_core::math::atan2f(z, x) * kTurnsPerRadian;
    if (turns != turns) return 0;
    // |turns| is at most about 32,768: the conversion is in range.
    const auto rounded = static_cast<std::int32_t>(std::round(turns));
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(rounded) & 0xFFFF);
}

}  // namespace qm_move
