// The TLS library's half of a client configuration.
#pragma once

#include <gnutls/gnutls.h>

#include "qm_net/quic_config.hpp"

namespace qm_net {

struct QuicClientConfig::Tls {
    // Holds the two pinned roots as its only trust anchors.
    gnutls_certificate_credentials_t credentials = nullptr;
    // TLS 1.3 only, with the library's default suites and groups; the
    // middlebox compatibility mode has no place in QUIC.
    gnutls_priority_t priority = nullptr;

    Tls() = default;
    Tls(const Tls&) = delete;
    Tls& operator=(const Tls&) = delete;
    ~Tls() {
        if (priority != nullptr) gnutls_priority_deinit(priority);
        if (credentials != nullptr) gnutls_certificate_free_credentials(credentials);
    }
};

inline constexpr const char* kTls13Priority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

}  // namespace qm_net
