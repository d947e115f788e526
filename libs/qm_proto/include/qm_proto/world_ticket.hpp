// The world service to connect to and the signed ticket that opens a new
// session with it. Only read; the client passes the ticket on unchanged.
#pragma once

#include <cstddef>
#include <string>

#include "qm_json/json.hpp"
#include "qm_proto/login_values.hpp"

namespace qm_proto {

struct WorldAddress {
    std::string server;       // host:port
    std::string server_name;  // the name the world's certificate must carry

    friend bool operator==(const WorldAddress&, const WorldAddress&) = default;
};

struct SignedWorldTicket {
    // The new-session hello gives payload and signature a 16-bit length each.
    static constexpr std::size_t kMaxHelloBytes = 65'535;

    Bytes payload;
    Bytes signature;

    // Whether a hello can carry the ticket. The reader accepts byte strings of
    // any length, so the world client must ask before it builds a hello, and
    // treats a ticket that does not fit as no ticket at all.
    bool fits_hello() const { return payload.size() <= kMaxHelloBytes && signature.size() <= kMaxHelloBytes; }

    friend bool operator==(const SignedWorldTicket&, const SignedWorldTicket&) = default;
};

constexpr auto describe(qm_json::Tag<WorldAddress>) {
    return qm_json::record<WorldAddress>("WorldAddress", qm_json::field("server", &WorldAddress::server),
                                         qm_json::field("server_name", &WorldAddress::server_name));
}

constexpr auto describe(qm_json::Tag<SignedWorldTicket>) {
    return qm_json::record<SignedWorldTicket>("SignedWorldTicket",
                                              qm_json::field("payload", &SignedWorldTicket::payload),
                                              qm_json::field("signature", &SignedWorldTicket::signature));
}

}  // namespace qm_proto
