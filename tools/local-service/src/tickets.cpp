/*
 * Turns ticket contents into signed JSON and back, and makes random tokens. sign serializes the
 * content and signs exactly those bytes; verify checks the signature over the received bytes
 * before parsing them. Both use the key made in the constructor, so a ticket verifies only with
 * the signer that issued it. Failing to sign throws, while a ticket that does not verify gives
 * nullopt.
 */
#include "tickets.hpp"

#include <array>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "pack.hpp"
#include "qm_json/json.hpp"
#include "qm_proto/login_values.hpp"

namespace qm_local_service {

constexpr auto describe(qm_json::Tag<TicketContent>) {
    using qm_json::field;
    return qm_json::record<TicketContent>(
        "TicketContent", field("account", &TicketContent::account), field("world", &TicketContent::world),
        field("stamp", &TicketContent::stamp), field("issued", &TicketContent::issued),
        field("expires", &TicketContent::expires), field("nonce", &TicketContent::nonce));
}

namespace {

// Frees the context on every way out, throws included. The handle may be null after a failed
// allocation, so users test it first.
struct DigestContext {
    EVP_MD_CTX* handle = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(handle); }
};

}  // namespace

struct TicketSigner::Key {
    EVP_PKEY* handle = nullptr;
    ~Key() { EVP_PKEY_free(handle); }
};

TicketSigner::TicketSigner() : key_(std::make_unique<Key>()) {
    key_->handle = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (key_->handle == nullptr) throw std::runtime_error("cannot make the ticket signing key");
}

// Defaulted here because unique_ptr needs the complete Key to delete it.
TicketSigner::~TicketSigner() = default;

qm_proto::SignedWorldTicket TicketSigner::sign(const TicketContent& content) const {
    qm_proto::SignedWorldTicket ticket;
    const std::string payload = qm_json::to_json(content);
    ticket.payload.assign(payload.begin(), payload.end());
    DigestContext context;
    std::size_t size = 0;
    // With a null buffer, EVP_DigestSign reports only the largest size the signature may take.
    if (context.handle == nullptr ||
        EVP_DigestSignInit(context.handle, nullptr, EVP_sha256(), nullptr, key_->handle) != 1 ||
        EVP_DigestSign(context.handle, nullptr, &size, ticket.payload.data(), ticket.payload.size()) != 1) {
        throw std::runtime_error("cannot sign a world ticket");
    }
    ticket.signature.resize(size);
    if (EVP_DigestSign(context.handle, ticket.signature.data(), &size, ticket.payload.data(), ticket.payload.size()) !=
        1) {
        throw std::runtime_error("cannot sign a world ticket");
    }
    // DER-encoded ECDSA signatures vary in length: if 72 bytes were reserved and 70 written, the
    // last two must go.
    ticket.signature.resize(size);
    return ticket;
}

std::optional<TicketContent> TicketSigner::verify(const qm_proto::SignedWorldTicket& ticket) const {
    DigestContext context;
    // Only 1 means a match; OpenSSL can also return negative values for errors, so a plain truth
    // test would accept those.
    if (context.handle == nullptr ||
        EVP_DigestVerifyInit(context.handle, nullptr, EVP_sha256(), nullptr, key_->handle) != 1 ||
        EVP_DigestVerify(context.handle, ticket.signature.data(), ticket.signature.size(), ticket.payload.data(),
                         ticket.payload.size()) != 1) {
        return std::nullopt;
    }
    const std::string_view text(reinterpret_cast<const char*>(ticket.payload.data()), ticket.payload.size());
    auto content = qm_json::read<TicketContent>(text);
    if (!content) return std::nullopt;
    return std::move(*content);
}

std::string random_token() {
    std::array<std::uint8_t, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("no random bytes");
    return hex(bytes);
}

}  // namespace qm_local_service
