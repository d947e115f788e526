// Pin files: the PEM files that name the only root certificates the client
// trusts for its services.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "qm_net/error.hpp"

namespace qm_net {

// One DER-encoded X.509 certificate.
using Certificate = std::vector<std::uint8_t>;

// Every CERTIFICATE section of a PEM text, in order; sections of other types
// are stepped over. A section without its end line, with an end line of
// another type, or whose body is not base64 is a failure. No section at all
// is an empty list, not a failure.
Result<std::vector<Certificate>> read_pem_certificates(std::string_view text);

// The largest pin file read: room for a whole system certificate bundle.
inline constexpr std::uint64_t kMaxCertificateFileBytes = 4 * 1'048'576;

// Reads one pin file: its certificates as read_pem_certificates gives them;
// a file without one fails with "certificate file has no PEM certificates",
// an unreadable one with "read certificate file" over the system's error.
// How many a caller needs is the caller's check.
Result<std::vector<Certificate>> load_certificates(const std::filesystem::path& path);

}  // namespace qm_net
