/*
 * Loads a PEM file as a list of certificates, through a size-limited read and then the parser,
 * whose own failure is returned unchanged.
 */
#include "qm_net/certificates.hpp"

#include "qm_core/file.hpp"

namespace qm_net {

Result<std::vector<Certificate>> load_certificates(const std::filesystem::path& path) {
    const auto text = qm_core::read_regular_file_text(path, kMaxCertificateFileBytes);
    if (!text) {
        return std::unexpected(
            Error(qm_core::read_failure_text(text.error(), kMaxCertificateFileBytes)).context("read certificate file"));
    }
    auto certificates = read_pem_certificates(*text);
    // A successful result therefore holds at least one certificate.
    if (certificates && certificates->empty()) {
        return std::unexpected(Error("certificate file has no PEM certificates"));
    }
    return certificates;
}

}  // namespace qm_net
