// Any bytes read as a pin file: certificates or one failure, never a crash;
// a text that reads keeps reading the same with a second copy after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qm_net/certificates.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto certificates = qm_net::read_pem_certificates(text);
    if (certificates && !text.empty() && text.back() == '\n') {
        const std::string twice = std::string(text) + std::string(text);
        const auto doubled = qm_net::read_pem_certificates(twice);
        if (!doubled || doubled->size() != 2 * certificates->size()) std::abort();
    }
    return 0;
}
