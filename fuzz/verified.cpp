// Any bytes read as a pack folder's ".verified" record: the record written
// again reads back to the same record, and writing it twice gives one text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qm_net/packs/verified.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qm_net::packs::VerifiedMap record = qm_net::packs::parse_verified(text);
    const std::string written = qm_net::packs::format_verified(record);
    const qm_net::packs::VerifiedMap again = qm_net::packs::parse_verified(written);
    if (again != record || qm_net::packs::format_verified(again) != written) std::abort();
    return 0;
}
