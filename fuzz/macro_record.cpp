// The macro record reader on arbitrary bytes: it must refuse or decode without
// fault, and whatever it decodes must encode back to the very same bytes (the
// record has one form per macro) and decode again to the same macro.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qm_core/macros.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using qm_core::macros::Macro;
    const std::span<const std::uint8_t> record(data, size);
    const auto macro = Macro::decode(record);
    if (!macro) return 0;
    const auto encoded = macro->encode();
    if (!encoded) std::abort();
    if (encoded->size() != size || !std::equal(encoded->begin(), encoded->end(), record.begin())) std::abort();
    const auto again = Macro::decode(*encoded);
    if (!again || !(*again == *macro)) std::abort();
    return 0;
}
