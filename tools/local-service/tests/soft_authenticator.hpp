// A security key in software for the tests: an OpenSSL P-256 key that makes
// a passkey's attestation object and signs assertions, with the client's own
// client data and attestation wrapping, so that what the service checks is
// byte for byte what the client sends. Every part a test may want to spoil
// is a field of the shape it builds from.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include "qm_native/webauthn.hpp"
#include "qm_proto/challenge.hpp"
#include "qm_proto/proof.hpp"

namespace qm_local_service::soft {

using Bytes = std::vector<std::uint8_t>;

// CBOR as an authenticator writes it.
inline void put_head(Bytes& out, std::uint8_t major, std::uint64_t n) {
    const auto first = static_cast<std::uint8_t>(major << 5);
    if (n < 24) {
        out.push_back(static_cast<std::uint8_t>(first | n));
        return;
    }
    int bytes = n <= 0xff ? 1 : n <= 0xffff ? 2 : n <= 0xffffffffu ? 4 : 8;
    out.push_back(static_cast<std::uint8_t>(first | (bytes == 1 ? 24 : bytes == 2 ? 25 : bytes == 4 ? 26 : 27)));
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}
inline void put_int(Bytes& out, std::int64_t v) {
    if (v >= 0) {
        put_head(out, 0, static_cast<std::uint64_t>(v));
    } else {
        put_head(out, 1, static_cast<std::uint64_t>(-1 - v));
    }
}
inline void put_bytes(Bytes& out, const Bytes& b) {
    put_head(out, 2, b.size());
    out.insert(out.end(), b.begin(), b.end());
}
inline void put_text(Bytes& out, std::string_view t) {
    put_head(out, 3, t.size());
    out.insert(out.end(), t.begin(), t.end());
}

inline Bytes sha256(const Bytes& data) {
    Bytes out(32);
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr) != 1) throw std::runtime_error("sha256");
    return out;
}
inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// What a ceremony's answer is built from; a test changes a field to spoil it.
struct Shape {
    std::string type;           // client data type; empty: the ceremony's own
    std::string origin;         // empty: the party's HTTPS origin
    std::optional<Bytes> challenge;  // none: the one asked
    std::string rp_id;          // hashed into the authenticator data; empty: the one asked
    std::uint8_t flags = 0x05;  // user present and verified
    std::int64_t alg = -7;      // COSE key members
    std::int64_t crv = 1;
    std::size_t x_length = 32;
    bool off_curve = false;
};

class SoftAuthenticator {
public:
    explicit SoftAuthenticator(std::uint8_t id_byte = 0xc1) : key_(EVP_EC_gen("P-256")), id_(48, id_byte) {
        if (!key_) throw std::runtime_error("no P-256 key");
    }

    const Bytes& id() const { return id_; }
    std::uint32_t counter() const { return counter_; }
    void set_counter(std::uint32_t c) { counter_ = c; }

    // The COSE key of the public point.
    Bytes cose_key(const Shape& shape) const {
        Bytes x = coordinate(OSSL_PKEY_PARAM_EC_PUB_X), y = coordinate(OSSL_PKEY_PARAM_EC_PUB_Y);
        if (shape.off_curve) y.back() ^= 0x01;
        x.resize(shape.x_length);
        Bytes out;
        put_head(out, 5, 5);
        put_int(out, 1);
        put_int(out, 2);
        put_int(out, 3);
        put_int(out, shape.alg);
        put_int(out, -1);
        put_int(out, shape.crv);
        put_int(out, -2);
        put_bytes(out, x);
        put_int(out, -3);
        put_bytes(out, y);
        return out;
    }

    // The authenticator data of a registration (with the attested
    // credential) or of an assertion.
    Bytes authenticator_data(const std::string& rp_id, const Shape& shape, bool attested) const {
        Bytes out = sha256(bytes_of(shape.rp_id.empty() ? rp_id : shape.rp_id));
        out.push_back(static_cast<std::uint8_t>(shape.flags | (attested ? 0x40 : 0)));
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(counter_ >> (8 * i)));
        if (attested) {
            out.insert(out.end(), 16, 0xaa);  // the key's model, which the client blanks
            out.push_back(static_cast<std::uint8_t>(id_.size() >> 8));
            out.push_back(static_cast<std::uint8_t>(id_.size()));
            out.insert(out.end(), id_.begin(), id_.end());
            const Bytes key = cose_key(shape);
            out.insert(out.end(), key.begin(), key.end());
        }
        return out;
    }

    std::string client_data(std::string_view type, const Bytes& challenge, const std::string& rp_id,
                            const Shape& shape) const {
        std::string json = qm_native::webauthn::client_data_json(shape.type.empty() ? type : shape.type,
                                                                 shape.challenge.value_or(challenge), rp_id);
        if (!shape.origin.empty()) {
            const std::string from = "https://" + rp_id;
            json.replace(json.find(from), from.size(), shape.origin);
        }
        return json;
    }

    qm_proto::SignInProof::PasskeyCreate make(const qm_proto::SignInChallenge::PasskeyCreate& asked,
                                              const Shape& shape = {}) const {
        const std::string json = client_data(qm_native::webauthn::kCreate, asked.challenge, asked.rp_id, shape);
        auto object = qm_native::webauthn::attestation_object_none(authenticator_data(asked.rp_id, shape, true));
        if (!object) throw std::runtime_error("no attestation object");
        return {id_, bytes_of(json), *object};
    }

    // Each assertion moves the counter on, as a counting key does.
    qm_proto::SignInProof::Passkey sign(const qm_proto::SignInChallenge::Passkey& asked, const Bytes& user_handle,
                                        const Shape& shape = {}) {
        const std::string json = client_data(qm_native::webauthn::kGet, asked.challenge, asked.rp_id, shape);
        auto [data, signed_data] = assert_over(asked.rp_id, json, shape);
        return {id_, bytes_of(json), std::move(data), std::move(signed_data), user_handle};
    }

    // A key's own part of an assertion whose client data the caller made (as
    // the game's sheet presenter makes it): the authenticator data and the
    // signature over it and the client data's SHA-256. Moves the counter on.
    std::pair<Bytes, Bytes> assert_over(const std::string& rp_id, std::string_view client_data_json,
                                        const Shape& shape = {}) {
        ++counter_;
        Bytes data = authenticator_data(rp_id, shape, false);
        Bytes message = data;
        const Bytes hash = sha256(bytes_of(client_data_json));
        message.insert(message.end(), hash.begin(), hash.end());
        return {std::move(data), signature(message)};
    }

private:
    struct Free {
        void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
        void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
        void operator()(BIGNUM* p) const { BN_free(p); }
    };

    Bytes coordinate(const char* name) const {
        BIGNUM* raw = nullptr;
        if (EVP_PKEY_get_bn_param(key_.get(), name, &raw) != 1) throw std::runtime_error("no coordinate");
        const std::unique_ptr<BIGNUM, Free> n(raw);
        Bytes out(32);
        if (BN_bn2binpad(n.get(), out.data(), static_cast<int>(out.size())) != 32) throw std::runtime_error("coordinate");
        return out;
    }

    Bytes signature(const Bytes& message) const {
        const std::unique_ptr<EVP_MD_CTX, Free> ctx(EVP_MD_CTX_new());
        std::size_t n = 0;
        if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
            EVP_DigestSign(ctx.get(), nullptr, &n, message.data(), message.size()) != 1) {
            throw std::runtime_error("no signature");
        }
        Bytes out(n);
        if (EVP_DigestSign(ctx.get(), out.data(), &n, message.data(), message.size()) != 1) {
            throw std::runtime_error("no signature");
        }
        out.resize(n);
        return out;
    }

    std::unique_ptr<EVP_PKEY, Free> key_;
    Bytes id_;
    std::uint32_t counter_ = 0;
};

}  // namespace qm_local_service::soft
