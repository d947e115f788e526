// World event decoding on arbitrary payloads. The first byte picks the frame
// type among the world's event range (and a few outside it), the second the
// slot width; the rest is the payload. Decoding must not crash, must not read
// or allocate beyond what the payload describes, and must give the same
// answer twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qm_proto/wire/event.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint16_t type = static_cast<std::uint16_t>(0x100 + data[0] % 0x24);
    const std::uint8_t slot_bits = static_cast<std::uint8_t>(1 + data[1] % 16);
    const std::span<const std::uint8_t> payload(data + 2, size - 2);
    const auto first = qm_proto::wire::schema::Event::decode(type, payload, slot_bits);
    const auto second = qm_proto::wire::schema::Event::decode(type, payload, slot_bits);
    if (first.has_value() != second.has_value()) std::abort();
    if (first ? !(*first == *second) : !(first.error() == second.error())) std::abort();
    return 0;
}
