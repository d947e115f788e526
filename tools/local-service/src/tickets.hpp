// World tickets: what the login service vouches for when it lets an account
// into the world, signed so that the world service can check it came from the
// login service and was not changed. The client carries tickets unread.
//
// The payload is compact JSON:
//   {"account":7,"world":"local","stamp":[32 bytes],"issued":1700000000,
//    "expires":1700000120,"nonce":"<32 hex digits>"}
// and the signature is ECDSA P-256 over SHA-256 of the payload, DER-encoded.
// The signing key is made when the service starts and never leaves its
// memory: both services run in the one process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qm_core/ids.hpp"
#include "qm_proto/world_ticket.hpp"

namespace qm_local_service {

struct TicketContent {
    std::uint64_t account = 0;
    std::string world;
    qm_core::ContentStamp stamp;
    std::int64_t issued = 0;   // unix seconds
    std::int64_t expires = 0;  // unix seconds
    std::string nonce;         // unique per ticket: a ticket opens one session

    friend bool operator==(const TicketContent&, const TicketContent&) = default;
};

// A ticket's life from its issue: long enough for a pack check and a
// connection attempt, short enough that a leaked one soon stops working.
inline constexpr std::int64_t kTicketSeconds = 120;

class TicketSigner {
public:
    // A fresh signing key; throws only when the crypto library cannot make one.
    TicketSigner();
    ~TicketSigner();
    TicketSigner(const TicketSigner&) = delete;
    TicketSigner& operator=(const TicketSigner&) = delete;

    qm_proto::SignedWorldTicket sign(const TicketContent& content) const;
    // The content of a ticket this signer signed and nobody changed; none
    // for any other bytes. Expiry and reuse are the caller's checks.
    std::optional<TicketContent> verify(const qm_proto::SignedWorldTicket& ticket) const;

private:
    struct Key;
    std::unique_ptr<Key> key_;
};

// 16 random bytes as 32 lowercase hex digits, for tokens, flow ids and nonces.
std::string random_token();

}  // namespace qm_local_service
