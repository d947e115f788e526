// The world's hello and refusal decoders on arbitrary payloads: no crash, no
// undefined behaviour, and a hello that decodes is exactly the bytes its
// fields write back to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qm_proto/testing/wire.hpp"
#include "qm_proto/wire/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> payload(data, size);
    if (const auto hello = qm_proto::wire::frame::ServerHello::decode(payload)) {
        const auto written = qm_proto::testing::server_hello(*hello);
        if (written.size() != size || !std::equal(written.begin(), written.end(), data)) std::abort();
        if (hello->tick_hz == 0 || hello->clock_rate == 0 || hello->slot_bits < 1 || hello->slot_bits > 16) std::abort();
    }
    if (const auto refusal = qm_proto::wire::frame::Refusal::decode(payload)) {
        if (size < 2) std::abort();
    }
    return 0;
}
