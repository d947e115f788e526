/*
 * Obtains an entry ticket from the login service for the content in a local folder, bringing that
 * folder up to date first when needed. entry_tickets puts its arguments into one shared Provider
 * and returns a callable; each call runs provide, which asks for a pack offer if the folder is
 * incomplete, syncs to that offer, then requests a ticket with the hash of the manifest on disk. A
 * stale-content answer carries a new offer and starts another round, up to kMaxTicketRequests
 * ticket requests.
 */
#include "qm_net/packs/tickets.hpp"

#include <memory>

#include "qm_core/file.hpp"
#include "qm_net/packs/storage.hpp"

namespace qm_net::packs {
namespace {

using qm_formats::manifest::Manifest;
using qm_proto::LoginRequest;
using qm_proto::LoginResponse;
using world_client::NoTicket;

constexpr std::size_t kMaxServer = 512;
constexpr std::size_t kMaxServerName = 253;

// Shared as const between the callable and each running provide, so requests copy the token and
// world out of it and a later call finds them intact.
struct Provider {
    std::filesystem::path folder;
    std::string session_token;
    ClientConfig config;
    std::optional<std::string> world;
    ProgressCallback callback;
    ProviderOptions options;
};

// "manifest.bin" as bytes; none when it cannot be read, or is larger than
// any manifest that decodes.
std::optional<std::vector<std::uint8_t>> manifest_file(const std::filesystem::path& folder) {
    auto bytes = qm_core::read_file_bytes(folder / kManifestFile, qm_formats::manifest::kMaxManifestBytes);
    // Empty bytes instead of none let provide report damaged content here, and missing content
    // only when the file cannot be read.
    if (!bytes && qm_core::is_too_large(bytes.error())) return std::vector<std::uint8_t>{};  // cannot decode
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// Whether the folder already holds the offered release, whole.
bool holds(const std::filesystem::path& folder, const qm_proto::PackOffer& offer) {
    const auto bytes = manifest_file(folder);
    // The hash goes first, so missing is only asked about a manifest that is byte for byte the
    // offered one.
    if (!bytes || qm_formats::manifest::sha256(*bytes) != offer.manifest_hash) return false;
    const auto manifest = Manifest::decode(*bytes);
    return manifest && missing(folder, *manifest).empty();
}

// Both limits are inclusive: a server of 512 bytes passes, one of 513 does not.
bool usable(const qm_proto::WorldAddress& address) {
    return !address.server.empty() && address.server.size() <= kMaxServer && !address.server_name.empty() &&
           address.server_name.size() <= kMaxServerName;
}

// Every request is built before the co_await that sends it: g++ 12 destroys
// a braced temporary given to a coroutine inside a co_await expression twice.
asio::awaitable<TicketOutcome> provide(std::shared_ptr<const Provider> p) {
    p->callback(EntryEvent{EntryEvent::Checking{}});
    std::optional<qm_proto::PackOffer> held;
    const auto local = local_manifest(p->folder);
    // A complete folder skips the pack request and leaves held empty, so the first round goes
    // straight to the ticket request.
    if (!local || !missing(p->folder, *local, p->options.proof).empty()) {
        LoginRequest request{LoginRequest::Pack{p->session_token, p->world, kWorldSchema}};
        auto answer = co_await login_client::exchange(p->config, std::move(request), p->options.login);
        if (!answer) co_return std::unexpected(std::move(answer.error()));
        const auto* pack = std::get_if<LoginResponse::Pack>(&answer->value);
        if (pack == nullptr) co_return std::unexpected(NoTicket::reason("login gave no pack answer"));
        held = pack->pack;
    }
    // The count covers ticket requests only; the pack request above is not part of it.
    for (int requests = 1;; ++requests) {
        if (held && !holds(p->folder, *held)) {
            auto synced = co_await sync(p->folder, *held, p->callback, p->options.sync);
            if (!synced) {
                if (synced.error().refusal()) p->callback(EntryEvent{EntryEvent::Refused{synced.error().text()}});
                co_return std::unexpected(NoTicket::reason(synced.error().text()));
            }
            p->callback(EntryEvent{EntryEvent::Synced{*synced}});
        }
        // Read back from disk after a sync, so that the hash sent and the stamp returned with the
        // ticket come from the same bytes.
        const auto bytes = manifest_file(p->folder);
        if (!bytes) co_return std::unexpected(NoTicket::reason("there is no local content"));
        const auto manifest = Manifest::decode(*bytes);
        if (!manifest) co_return std::unexpected(NoTicket::reason(kDamagedContent));

        LoginRequest request{
            LoginRequest::Ticket{p->session_token, qm_formats::manifest::sha256(*bytes), p->world, kWorldSchema}};
        auto answer = co_await login_client::exchange(p->config, std::move(request), p->options.login);
        if (!answer) co_return std::unexpected(std::move(answer.error()));
        if (auto* granted = std::get_if<LoginResponse::Ticket>(&answer->value)) {
            // An address that cannot be used is dropped without a word.
            if (granted->world && usable(*granted->world)) {
                p->callback(EntryEvent{EntryEvent::World{*granted->world}});
            }
            p->callback(EntryEvent{EntryEvent::Ticket{}});
            co_return EntryTicket{std::move(granted->ticket), manifest->stamp};
        }
        auto* stale = std::get_if<LoginResponse::StaleContent>(&answer->value);
        if (stale == nullptr) co_return std::unexpected(NoTicket::reason("login gave no ticket"));
        held = std::move(stale->pack);
        // With a limit of 2, a second stale answer ends here, before its offer is synced.
        if (requests == kMaxTicketRequests) co_return std::unexpected(NoTicket::unsettled());
    }
}

}  // namespace

TicketProvider entry_tickets(std::filesystem::path folder, std::string session_token, ClientConfig config,
                             std::optional<std::string> world, ProgressCallback callback, ProviderOptions options) {
    auto provider = std::make_shared<const Provider>(Provider{std::move(folder), std::move(session_token),
                                                              std::move(config), std::move(world),
                                                              std::move(callback), std::move(options)});
    // The lambda is no coroutine itself: provide takes the pointer by value into its own frame, so
    // a running request outlives the callable.
    return [provider] { return provide(provider); };
}

}  // namespace qm_net::packs
