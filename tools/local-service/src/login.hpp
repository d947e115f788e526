// The login service's answers: sign-in by a code sent to an e-mail address or
// a phone (the code is printed on the service's console, never sent),
// device-token resume and logout, added sign-in methods, the service notice
// and an announced stop, the settings exchange, the release check, the pack
// offer and signed world tickets.
//
// Passkeys: a signed-in account may add one, either from the offer that
// follows a code sign-in (when the service makes offers) or from the
// settings' add-method flow, and then signs in with it. Each passkey
// challenge is good for one proof.
//
// What the client never asks of this service is refused in the client's own
// terms: the Apple sign-ins and a new account made by a passkey alone are
// "method_disabled", a request it cannot read is "invalid_request", another
// protocol version "outdated".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console.hpp"
#include "passkeys.hpp"
#include "qm_proto/login_response.hpp"
#include "settings_store.hpp"
#include "stop_board.hpp"
#include "tickets.hpp"

namespace qm_local_service {

// A sign-in flow lives this long after its start.
inline constexpr std::int64_t kFlowSeconds = 600;
// Wrong codes a flow takes before it ends.
inline constexpr std::uint32_t kCodeAttempts = 3;
// Codes one address may be sent within the window; the next start is
// refused as rate limited until the oldest of them leaves the window.
inline constexpr std::size_t kCodesPerWindow = 3;
inline constexpr std::int64_t kCodeWindowSeconds = 60;
// A session token's life.
inline constexpr std::int64_t kSessionSeconds = 12 * 3600;
// How long the passkey offer after a code sign-in stays open.
inline constexpr std::int64_t kPasskeyOfferSeconds = 300;
// The relying party the client's passkey presenter is built for unless told
// otherwise.
inline constexpr std::string_view kDefaultRpId = "localhost";

struct LoginSetup {
    qm_proto::PackOffer offer;     // the pack in use, with its manifest's address
    qm_proto::WorldAddress world;  // where a ticket's holder connects
    std::string world_name;        // named in every ticket
    std::optional<std::string> fixed_code;  // else six random digits per start
    std::optional<qm_proto::WorldNotice> notice;
    std::optional<qm_proto::ReleaseOffer> release;  // offered to older games
    // The relying party of every passkey; client data must name its HTTPS
    // origin.
    std::string rp_id = std::string(kDefaultRpId);
    // Offer a passkey after a code sign-in to an account that has none.
    bool offer_passkey = false;
    // Sign in with Apple through the browser: a start of "apple_web" sends
    // the browser to this page (an address with no query), which stands in
    // for Apple's and returns at once with the flow's hand-off value. Empty:
    // the method is disabled.
    std::string browser_page;
    std::function<std::int64_t()> unix_now;     // none: the system clock
    std::function<Steady::time_point()> steady_now;  // none: the steady clock
};

class LoginDesk {
public:
    LoginDesk(LoginSetup setup, const TicketSigner& signer, const StopBoard& stops, Console& console);

    // The answer to one request body (the bytes after its length prefix),
    // from the connection numbered `connection`: the passkey offer lives on
    // the connection of the sign-in that made it, as the client asks for it
    // without naming the account.
    qm_proto::LoginResponse answer(std::string_view body, std::size_t connection = 0);

    // Where ticket holders connect; set before the first request, once the
    // world's port is known.
    void set_world(qm_proto::WorldAddress world) {
        const std::lock_guard lock(mutex_);
        setup_.world = std::move(world);
    }

    // The last code sent to the address, while its flow lives.
    std::optional<std::string> code_for(std::string_view address) const;

    // The browser page's answer to its query ("state=...&port=...", and
    // "&cancel=1" for a player who turned Apple's page down): the address on
    // the game's loopback listener the browser returns to, with the flow's
    // hand-off value or the error "cancelled"; none for a state no living
    // browser flow has or a port that is no number.
    std::optional<std::string> browser_return(std::string_view query) const;

    // For the world: an account's settings and the name its character goes by.
    qm_proto::settings::Reply settings(std::uint64_t account, const qm_proto::settings::Operation& operation);
    std::string display_name(std::uint64_t account) const;

    struct Account {
        std::uint64_t id = 0;
        std::string display_name;
        std::vector<std::string> methods;  // as the identity lists them
        SettingsStore settings;
        std::vector<passkeys::Credential> passkeys;
    };
    // What a flow's proof must be.
    enum class Proof : std::uint8_t { kCode, kPasskey, kPasskeyCreate, kBrowser };
    struct Flow {
        std::string method;
        std::string address;
        std::string code;
        std::int64_t expires_at = 0;
        std::uint32_t attempts_left = kCodeAttempts;
        std::optional<std::uint64_t> adding_to;  // an add-method or enrolment flow's account
        Proof proof = Proof::kCode;
        passkeys::Bytes challenge;                 // a passkey flow's
        std::vector<passkeys::Bytes> allowed;      // a sign-in's allow list; empty: any of the service's
        bool from_offer = false;                   // an enrolment answered with "passkey_added"
        std::string state;                         // a browser flow's, and the hand-off it returns with
        std::string handoff;
    };
    struct Offer {
        std::uint64_t account = 0;
        std::int64_t expires_at = 0;
    };
    struct Session {
        std::uint64_t account = 0;
        std::int64_t expires = 0;
    };

    // The handlers, one per request; the lock is held.
    struct Handlers;

private:
    std::int64_t now() const;
    Steady::time_point steady_now() const;

    LoginSetup setup_;
    const TicketSigner& signer_;
    const StopBoard& stops_;
    Console& console_;

    mutable std::mutex mutex_;
    std::map<std::uint64_t, Account> accounts_;
    std::map<std::string, std::uint64_t, std::less<>> addresses_;  // e-mail or phone → account
    std::map<std::string, Flow, std::less<>> flows_;
    std::map<std::string, std::vector<std::int64_t>, std::less<>> codes_sent_;  // address → send times
    std::map<std::string, Session, std::less<>> sessions_;
    std::map<std::string, std::uint64_t, std::less<>> devices_;  // device token → account
    std::map<passkeys::Bytes, std::uint64_t> credentials_;        // passkey id → account
    std::map<std::size_t, Offer> offers_;                         // connection → open passkey offer
    std::uint64_t next_account_ = 1;
};

}  // namespace qm_local_service
