// Any bytes read as a login answer (and as a sign-in sheet's proof): either
// refused, or written and read back to the same value and the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "qm_proto/login_response.hpp"
#include "qm_proto/proof.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto answer = qm_proto::read_login_response(std::span(data, size))) {
        const std::string text = qm_json::to_json(*answer);
        const auto again = qm_proto::read_login_response(text);
        if (!again || !(*again == *answer) || qm_json::to_json(*again) != text) std::abort();
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto proof = qm_proto::SignInProof::deserialize(text)) {
        std::string written;
        proof->serialize(written);
        const auto again = qm_proto::SignInProof::deserialize(written);
        if (!again || !(*again == *proof)) std::abort();
    }
    return 0;
}
