// The login service's answers: sign-in by a code sent to an e-mail address or
// a phone (the code is printed on the service's console, never sent),
// device-token resume and logout, added sign-in methods, the service notice
// and an announced stop, the settings exchange, the release check, the pack
// offer and signed world tickets.
//
// What the client never asks of this service is refused in the client's own
// terms: passkeys and the Apple sign-ins are "method_disabled" (this machine
// has no native sheets to carry them out), a request it cannot read is
// "invalid_request", another protocol version "outdated".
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

struct LoginSetup {
    qm_proto::PackOffer offer;     // the pack in use, with its manifest's address
    qm_proto::WorldAddress world;  // where a ticket's holder connects
    std::string world_name;        // named in every ticket
    std::optional<std::string> fixed_code;  // else six random digits per start
    std::optional<qm_proto::WorldNotice> notice;
    std::optional<qm_proto::ReleaseOffer> release;  // offered to older games
    std::function<std::int64_t()> unix_now;     // none: the system clock
    std::function<Steady::time_point()> steady_now;  // none: the steady clock
};

class LoginDesk {
public:
    LoginDesk(LoginSetup setup, const TicketSigner& signer, const StopBoard& stops, Console& console);

    // The answer to one request body (the bytes after its length prefix).
    qm_proto::LoginResponse answer(std::string_view body);

    // Where ticket holders connect; set before the first request, once the
    // world's port is known.
    void set_world(qm_proto::WorldAddress world) {
        const std::lock_guard lock(mutex_);
        setup_.world = std::move(world);
    }

    // The last code sent to the address, while its flow lives.
    std::optional<std::string> code_for(std::string_view address) const;

    // For the world: an account's settings and the name its character goes by.
    qm_proto::settings::Reply settings(std::uint64_t account, const qm_proto::settings::Operation& operation);
    std::string display_name(std::uint64_t account) const;

    struct Account {
        std::uint64_t id = 0;
        std::string display_name;
        std::vector<std::string> methods;  // as the identity lists them
        SettingsStore settings;
    };
    struct Flow {
        std::string method;
        std::string address;
        std::string code;
        std::int64_t expires_at = 0;
        std::uint32_t attempts_left = kCodeAttempts;
        std::optional<std::uint64_t> adding_to;  // an add-method flow's account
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
    std::uint64_t next_account_ = 1;
};

}  // namespace qm_local_service
