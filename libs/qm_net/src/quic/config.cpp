/*
 * Builds the immutable TLS and transport settings that QUIC client connections share.
 * build_client_config loads two trust roots and the cipher priorities, then tries them on a
 * throwaway session, so that unusable settings fail here and not at the first connection. The two
 * client_config functions differ only in the application protocol and transport limits they pass.
 */
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "qm_net/quic_config.hpp"
#include "qm_net/world.hpp"
#include "tls.hpp"

namespace qm_net {
namespace {

Error tls_error(int code) { return Error(gnutls_strerror(code)); }

// QUIC needs a TLS 1.3 initial suite from the settings: a throwaway session
// set up as a QUIC client tells whether the library can give one.
Result<void> check_usable_for_quic(const QuicClientConfig::Tls& tls) {
    gnutls_session_t session = nullptr;
    // The same flags, helper call and priorities as for a real connection, so the outcome holds
    // for that one as well.
    if (const int rv = gnutls_init(&session, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA); rv != 0) {
        return std::unexpected(tls_error(rv));
    }
    Result<void> outcome;
    if (ngtcp2_crypto_gnutls_configure_client_session(session) != 0) {
        outcome = std::unexpected(Error("the TLS settings cannot carry QUIC"));
    } else if (const int rv = gnutls_priority_set(session, tls.priority); rv != 0) {
        outcome = std::unexpected(tls_error(rv));
    }
    // Reached on success and on failure alike, which is why errors are kept in outcome instead of
    // being returned at once.
    gnutls_deinit(session);
    return outcome;
}

}  // namespace

QuicClientConfig::QuicClientConfig(std::string alpn, TransportSettings transport, std::unique_ptr<Tls> tls)
    : alpn_(std::move(alpn)), transport_(transport), tls_(std::move(tls)) {}

// Destroying the unique_ptr needs Tls as a complete type, which it is in this file.
QuicClientConfig::~QuicClientConfig() = default;

Result<SharedQuicConfig> build_client_config(Certificate active, Certificate backup, std::string_view alpn,
                                             const TransportSettings& transport) {
    // Compares the encoded bytes.
    if (active == backup) return std::unexpected(Error("active and backup roots must differ"));
    auto tls = std::make_unique<QuicClientConfig::Tls>();
    if (const int rv = gnutls_certificate_allocate_credentials(&tls->credentials); rv != 0) {
        return std::unexpected(tls_error(rv));
    }
    // Only these two anchors: the system's and any built-in roots are never
    // loaded into the credentials.
    for (Certificate* root : {&active, &backup}) {
        // A GnuTLS datum holds its size as unsigned; a larger buffer would be cut short by the
        // cast below.
        if (root->size() > 0xffff'ffffu) return std::unexpected(Error("the root is not a certificate"));
        const gnutls_datum_t der{root->data(), static_cast<unsigned>(root->size())};
        const int added = gnutls_certificate_set_x509_trust_mem(tls->credentials, &der, GNUTLS_X509_FMT_DER);
        if (added < 0) return std::unexpected(tls_error(added));
        // The call returns how many certificates it added, so 0 is no error code but still means
        // that no root was read.
        if (added != 1) return std::unexpected(Error("the root is not a certificate"));
    }
    if (const int rv = gnutls_priority_init(&tls->priority, kTls13Priority, nullptr); rv != 0) {
        return std::unexpected(tls_error(rv));
    }
    if (auto usable = check_usable_for_quic(*tls); !usable) return std::unexpected(std::move(usable.error()));
    return std::make_shared<const QuicClientConfig>(std::string(alpn), transport, std::move(tls));
}

Result<SharedQuicConfig> client_config(Certificate active, Certificate backup) {
    return build_client_config(std::move(active), std::move(backup), kLoginAlpn, kLoginTransport);
}

namespace world {

Result<SharedQuicConfig> client_config(Certificate active, Certificate backup) {
    return build_client_config(std::move(active), std::move(backup), kWorldAlpn, kWorldTransport);
}

}  // namespace world
}  // namespace qm_net
