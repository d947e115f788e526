/*
 * Builds X.509 certificates with GnuTLS. An authority holds its certificate and key as PEM text
 * and parses them again for each operation, so it copies like a plain value and no GnuTLS handle
 * outlives a call. Roots and leaves share one routine for their common fields, then differ in
 * constraints, usage and signer. GnuTLS failures that are checked become exceptions naming the
 * failed step.
 */
#include "qm_net/testing/pki.hpp"

#include <array>
#include <ctime>
#include <stdexcept>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

namespace qm_net::testing {
namespace {

void check(int rv, const char* what) {
    if (rv < 0) throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(rv));
}

// Copies a buffer that GnuTLS allocated and frees it, so the datum must not be used afterwards.
std::string take(gnutls_datum_t datum) {
    std::string out(reinterpret_cast<const char*>(datum.data), datum.size);
    gnutls_free(datum.data);
    return out;
}

// Borrows the text without copying: the string must outlive the datum and stay unchanged. The cast
// is there because the C struct has no const pointer.
gnutls_datum_t view(const std::string& text) {
    return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())), static_cast<unsigned>(text.size())};
}

// Owns one GnuTLS key handle. It is passed by reference, since a copy would free the same handle
// twice.
struct Key {
    gnutls_x509_privkey_t handle = nullptr;
    Key() { check(gnutls_x509_privkey_init(&handle), "key"); }
    ~Key() { gnutls_x509_privkey_deinit(handle); }
    void generate() {
        // The bits argument carries the curve itself here, encoded by the macro, rather than a key
        // length.
        check(gnutls_x509_privkey_generate(handle, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
              "generate key");
    }
    std::string pem() const {
        gnutls_datum_t out{};
        check(gnutls_x509_privkey_export2(handle, GNUTLS_X509_FMT_PEM, &out), "export key");
        return take(out);
    }
};

struct Crt {
    gnutls_x509_crt_t handle = nullptr;
    Crt() { check(gnutls_x509_crt_init(&handle), "certificate"); }
    ~Crt() { gnutls_x509_crt_deinit(handle); }
    std::string exported(gnutls_x509_crt_fmt_t format) const {
        gnutls_datum_t out{};
        check(gnutls_x509_crt_export2(handle, format, &out), "export certificate");
        return take(out);
    }
};

// The fields every certificate here shares.
void fill(Crt& crt, Key& key, std::string_view common_name) {
    std::array<unsigned char, 16> serial{};
    gnutls_rnd(GNUTLS_RND_NONCE, serial.data(), serial.size());
    // A serial is a signed DER integer and must be positive, so the top bit is cleared: a first
    // byte of 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    const std::time_t now = std::time(nullptr);
    check(gnutls_x509_crt_set_version(crt.handle, 3), "version");
    check(gnutls_x509_crt_set_serial(crt.handle, serial.data(), serial.size()), "serial");
    check(gnutls_x509_crt_set_activation_time(crt.handle, now - 3600), "activation");
    check(gnutls_x509_crt_set_expiration_time(crt.handle, now + 30 * 86'400), "expiration");
    check(gnutls_x509_crt_set_dn_by_oid(crt.handle, GNUTLS_OID_X520_COMMON_NAME, 0, common_name.data(),
                                        static_cast<unsigned>(common_name.size())),
          "name");
    // The key has to be set before the key id is asked for, because the id is computed from the
    // certificate's public key.
    check(gnutls_x509_crt_set_key(crt.handle, key.handle), "key");
    std::array<unsigned char, 64> id{};
    std::size_t id_size = id.size();
    check(gnutls_x509_crt_get_key_id(crt.handle, 0, id.data(), &id_size), "key id");
    check(gnutls_x509_crt_set_subject_key_id(crt.handle, id.data(), id_size), "subject key id");
}

}  // namespace

Authority Authority::create(std::string_view common_name) {
    Key key;
    key.generate();
    Crt crt;
    fill(crt, key, common_name);
    // Marks the certificate as an authority; -1 sets no limit on the length of the chain below it.
    check(gnutls_x509_crt_set_basic_constraints(crt.handle, 1, -1), "constraints");
    check(gnutls_x509_crt_set_key_usage(crt.handle, GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN), "usage");
    // Issuer and subject are the same certificate, which makes the root self-signed. Signing comes
    // last because the signature covers the fields set before it.
    check(gnutls_x509_crt_sign2(crt.handle, crt.handle, key.handle, GNUTLS_DIG_SHA256, 0), "sign");
    Authority a;
    a.cert_pem_ = crt.exported(GNUTLS_X509_FMT_PEM);
    a.key_pem_ = key.pem();
    return a;
}

Authority Authority::from_pem(std::string cert_pem, std::string key_pem) {
    Crt crt;
    const gnutls_datum_t cert = view(cert_pem);
    check(gnutls_x509_crt_import(crt.handle, &cert, GNUTLS_X509_FMT_PEM), "import root");
    Key key;
    const gnutls_datum_t key_text = view(key_pem);
    check(gnutls_x509_privkey_import2(key.handle, &key_text, GNUTLS_X509_FMT_PEM, nullptr, 0), "import root key");
    // The key must be the certificate's: a leaf signed with another key would
    // fail every client's chain check much later and far from the cause.
    std::array<unsigned char, 64> crt_id{};
    std::size_t crt_id_size = crt_id.size();
    check(gnutls_x509_crt_get_key_id(crt.handle, 0, crt_id.data(), &crt_id_size), "root key id");
    std::array<unsigned char, 64> key_id{};
    std::size_t key_id_size = key_id.size();
    check(gnutls_x509_privkey_get_key_id(key.handle, 0, key_id.data(), &key_id_size), "key id");
    // Both arrays start zeroed, so comparing them whole is right even though the ids fill just the
    // first part.
    if (crt_id_size != key_id_size || crt_id != key_id) throw std::runtime_error("the key is not the root's");
    Authority a;
    a.cert_pem_ = crt.exported(GNUTLS_X509_FMT_PEM);
    // Kept in the form issue() reads back.
    a.key_pem_ = key.pem();
    return a;
}

Certificate Authority::der() const {
    Crt crt;
    const gnutls_datum_t pem = view(cert_pem_);
    check(gnutls_x509_crt_import(crt.handle, &pem, GNUTLS_X509_FMT_PEM), "import");
    const std::string der = crt.exported(GNUTLS_X509_FMT_DER);
    return Certificate(der.begin(), der.end());
}

// Makes a new key and certificate on each call, so two identities for the same host differ. The
// returned chain holds the leaf alone; a client has to have the root already.
Identity Authority::issue(std::string_view host) const {
    Crt issuer;
    const gnutls_datum_t issuer_pem = view(cert_pem_);
    check(gnutls_x509_crt_import(issuer.handle, &issuer_pem, GNUTLS_X509_FMT_PEM), "import issuer");
    Key issuer_key;
    const gnutls_datum_t issuer_key_pem = view(key_pem_);
    check(gnutls_x509_privkey_import(issuer_key.handle, &issuer_key_pem, GNUTLS_X509_FMT_PEM), "import issuer key");

    Key key;
    key.generate();
    Crt crt;
    fill(crt, key, host);
    check(gnutls_x509_crt_set_basic_constraints(crt.handle, 0, -1), "constraints");
    check(gnutls_x509_crt_set_key_usage(crt.handle, GNUTLS_KEY_DIGITAL_SIGNATURE), "usage");
    check(gnutls_x509_crt_set_key_purpose_oid(crt.handle, GNUTLS_KP_TLS_WWW_SERVER, 0), "purpose");
    // Clients match the host name against this entry, not against the common name that fill() set.
    check(gnutls_x509_crt_set_subject_alt_name(crt.handle, GNUTLS_SAN_DNSNAME, host.data(),
                                               static_cast<unsigned>(host.size()), GNUTLS_FSAN_SET),
          "alternative name");
    std::array<unsigned char, 64> issuer_id{};
    std::size_t issuer_id_size = issuer_id.size();
    // The leaf names its issuer by the root's subject key id. A root loaded through from_pem()
    // without that extension makes this step throw.
    check(gnutls_x509_crt_get_subject_key_id(issuer.handle, issuer_id.data(), &issuer_id_size, nullptr), "issuer id");
    check(gnutls_x509_crt_set_authority_key_id(crt.handle, issuer_id.data(), issuer_id_size), "authority id");
    check(gnutls_x509_crt_sign2(crt.handle, issuer.handle, issuer_key.handle, GNUTLS_DIG_SHA256, 0), "sign");
    return {crt.exported(GNUTLS_X509_FMT_PEM), key.pem()};
}

const TestRoots& test_roots() {
    // Made on first use, with thread-safe initialisation by the language, and then kept, so pins
    // and served certificates agree throughout the process.
    static const TestRoots roots;
    return roots;
}

}  // namespace qm_net::testing
