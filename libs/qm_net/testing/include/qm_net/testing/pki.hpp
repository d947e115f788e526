// Certificates made at test time: root authorities and the server identities
// they sign, so tests pin roots of their own and serve chains that lead to
// them or not.
#pragma once

#include <string>
#include <string_view>

#include "qm_net/certificates.hpp"

namespace qm_net::testing {

// A server's certificate chain (leaf first) and its private key, both PEM.
struct Identity {
    std::string chain_pem;
    std::string key_pem;
};

class Authority {
public:
    // A new self-signed root with a fresh ECDSA P-256 key.
    static Authority create(std::string_view common_name);
    // A root kept outside the process (the development roots): its
    // certificate and its private key, both PEM. Throws when either cannot be
    // read or the key is not the certificate's.
    static Authority from_pem(std::string cert_pem, std::string key_pem);

    const std::string& pem() const { return cert_pem_; }
    Certificate der() const;

    // A leaf for the host name (a DNS subject alternative name), signed by
    // this root, valid from an hour ago for thirty days.
    Identity issue(std::string_view host) const;

private:
    std::string cert_pem_;
    std::string key_pem_;
};

// The roots of a test process, made once: the two a client pins and one it
// does not know.
struct TestRoots {
    Authority active = Authority::create("Active Test Root");
    Authority backup = Authority::create("Backup Test Root");
    Authority stranger = Authority::create("Stranger Test Root");
};

const TestRoots& test_roots();

}  // namespace qm_net::testing
