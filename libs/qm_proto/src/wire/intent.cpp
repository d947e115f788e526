/*
 * Writes an intent as 13 bytes, or as 17 when its target form carries a 32-bit value.
 */
#include "qm_proto/wire/intent.hpp"

namespace qm_proto::wire::schema {

bits::Bytes Intent::encode() const {
    bits::BitWriter w;
    w.write(action, 32);
    w.write(number, 32);
    w.write(static_cast<std::uint8_t>(target), 8);
    if (target == TargetForm::kValue) w.write(target_value, 32);
    w.write(tick, 32);
    return w.take();
}

}  // namespace qm_proto::wire::schema
