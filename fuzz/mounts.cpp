// The mount table reader on any bytes: no crash, and every table it accepts
// is written back and read again to the same table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qm_formats/continent.hpp"
#include "qm_formats/testing/continent.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using qm_formats::continent::MountTable;
    const auto table = MountTable::decode(std::span<const std::uint8_t>(data, size));
    if (!table) return 0;
    // Records may come in any order in the file; the writer puts them in code order.
    const auto again = MountTable::decode(qm_formats::testing::mount_table_bytes(*table));
    if (!again || *again != *table) std::abort();
    return 0;
}
