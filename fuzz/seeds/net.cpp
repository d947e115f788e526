// Seeds of the pin-file and ".verified" harnesses: well-formed texts and the
// near misses their readers must skip or refuse.
#include <string>

#include "registry.hpp"

namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

const qm_fuzz::Register kPem{"pem", [] {
    const std::string cert = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIQ\nAAEC\n-----END CERTIFICATE-----\n";
    const std::string key = "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49\n-----END PRIVATE KEY-----\n";
    return qm_fuzz::Seeds{
        bytes(cert),
        bytes("text before\n" + key + cert + "\r\n" + cert),
        bytes("-----BEGIN CERTIFICATE-----\nAAE=\n"),
        bytes("-----BEGIN CERTIFICATE-----\nA===\n-----END CERTIFICATE-----\n"),
        bytes("-----BEGIN CERTIFICATE-----\nAAEC\n-----END PRIVATE KEY-----\n"),
    };
}};

const qm_fuzz::Register kVerified{"verified", [] {
    const std::string hash(64, 'a');
    const std::string upper(64, 'F');
    return qm_fuzz::Seeds{
        bytes(hash + " 12 tile_0_0.bin\n" + upper + " 0 sub/with blank.bin\r\n"),
        bytes(hash + " 1 a.bin\n" + hash + " 2 a.bin\n" + hash.substr(1) + " 3 b.bin\n"),
        bytes(hash + " 18446744073709551615 ../up.bin\n" + hash + " 5 /abs\n" + hash + " 5"),
    };
}};

}  // namespace
