// The sound bank reader on any bytes: no crash, and every bank it accepts is
// written back and read again to the same bank.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qm_formats/sounds.hpp"
#include "qm_formats/testing/sounds.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using qm_formats::sounds::SoundPack;
    const auto pack = SoundPack::decode(std::span<const std::uint8_t>(data, size));
    if (!pack) return 0;
    // Events may come in any order in the file; the writer puts them in name order.
    const auto again = SoundPack::decode(qm_formats::testing::sound_pack_bytes(*pack));
    if (!again || *again != *pack) std::abort();
    return 0;
}
