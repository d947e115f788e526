// The ticket provider of the world entry: it makes sure the local content
// pack is the release the login service names, downloading it when content
// is missing or stale, and then asks for a world ticket for it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "qm_core/ids.hpp"
#include "qm_net/client_config.hpp"
#include "qm_net/login_client.hpp"
#include "qm_net/no_ticket.hpp"
#include "qm_net/packs/storage.hpp"
#include "qm_net/packs/sync.hpp"
#include "qm_proto/world_ticket.hpp"

namespace qm_net::packs {

// The world protocol's schema, named in both requests.
inline constexpr std::uint16_t kWorldSchema = 35;
// Ticket requests answered with stale content before a call gives up.
inline constexpr int kMaxTicketRequests = 6;
// The reason given when the local "manifest.bin" reads but does not decode.
inline constexpr const char kDamagedContent[] = "the local content is damaged";

// A ticket and the stamp of the release it was issued for.
struct EntryTicket {
    qm_proto::SignedWorldTicket ticket;
    qm_core::ContentStamp stamp;

    friend bool operator==(const EntryTicket&, const EntryTicket&) = default;
};

using TicketOutcome = std::expected<EntryTicket, world_client::NoTicket>;

// Shared and callable from any thread; each call is a new task for the
// caller's runtime, which keeps nothing once it ends.
using TicketProvider = std::function<asio::awaitable<TicketOutcome>()>;

struct ProviderOptions {
    login_client::Options login{};
    SyncOptions sync{};
    // How a call's first look at the folder proves its files: every file
    // read again when the world found one of them damaged, so that all the
    // damaged ones are fetched in that call.
    Proof proof = Proof::kRecorded;
};

// The provider for one signed-in session: the pack folder, the session's
// token, the login service's record and the world asked for. Events go to
// the callback (thread-safe: a download calls it from every worker).
TicketProvider entry_tickets(std::filesystem::path folder, std::string session_token, ClientConfig config,
                             std::optional<std::string> world, ProgressCallback callback,
                             ProviderOptions options = {});

}  // namespace qm_net::packs
