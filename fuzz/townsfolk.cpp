// The townsfolk reader on any bytes: refused with a message and a place, or
// read, validated without a crash, and written back to a text that reads to
// the same table and writes to the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "qm_formats/townsfolk.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using qm_formats::townsfolk::TownsfolkTable;
    const auto table = TownsfolkTable::parse(std::span<const std::uint8_t>(data, size));
    if (!table) {
        if (table.error().message().empty() || table.error().line() == 0) std::abort();
        return 0;
    }
    (void)table->validate();
    const std::string text = qm_json::to_json(*table);
    const auto again = TownsfolkTable::parse(text);
    if (!again || !(*again == *table)) std::abort();
    if (qm_json::to_json(*again) != text) std::abort();
    return 0;
}
