// Any bytes read as each of the world's service answers (settings response,
// auction page, market reply, service panel): either refused, or written and
// read back to the same record and the same text. None of them holds a float,
// so every record that reads must read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "qm_proto/settings.hpp"
#include "qm_proto/wire/service_replies.hpp"

namespace {

namespace play = qm_proto::wire::schema::play;

template <class T>
void check(std::span<const std::uint8_t> input) {
    const auto record = T::from_json(input);
    if (!record) return;
    const std::string text = qm_json::to_json(*record);
    const auto again = T::from_json(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!again || !(*again == *record) || qm_json::to_json(*again) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    check<qm_proto::settings::Response>(input);
    check<play::AuctionPage>(input);
    check<play::MarketReply>(input);
    check<play::ServicePanel>(input);
    return 0;
}
