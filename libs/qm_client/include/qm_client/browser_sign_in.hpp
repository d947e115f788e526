// The browser hand-off of Sign in with Apple: a one-shot web listener on the
// loopback interface that the browser returns to, the check that turns the
// service's address into the address the browser opens, and the launch of
// the user's browser.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "qm_core/channel.hpp"

namespace qm_client::browser_sign_in {

struct Outcome {
    enum class Kind : std::uint8_t { Handoff, Cancelled, Failed };
    Kind kind = Kind::Failed;
    std::string handoff;  // Handoff only: 1 to 512 unreserved characters
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

class Listener {
public:
    // Binds 127.0.0.1 on a port the system chooses and starts the detached
    // thread "browser-sign-in", which ends after one outcome, at the
    // deadline, or when the listener is dropped.
    static std::expected<Listener, std::error_code> open(std::string expected_state,
                                                          std::chrono::steady_clock::duration lifetime);

    Listener(Listener&&) noexcept = default;
    Listener& operator=(Listener&&) noexcept;
    ~Listener();

    // The outcome, once it has arrived; never waits.
    std::optional<Outcome> poll();
    std::uint16_t port() const { return port_; }
    // Ends the thread at its next check.
    void stop();

private:
    Listener(qm_core::Channel<Outcome>::Receiver outcome, std::shared_ptr<std::atomic<bool>> stop, std::uint16_t port)
        : outcome_(std::move(outcome)), stop_(std::move(stop)), port_(port) {}

    qm_core::Channel<Outcome>::Receiver outcome_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::uint16_t port_ = 0;
};

// The answer to one request head, decided byte for byte (nothing is
// percent-decoded).
struct Answer {
    std::string response;  // status line, headers and body
    std::optional<Outcome> outcome;
};
Answer answer(std::string_view request, std::string_view expected_state);

// The value of the first "key=value" pair of the query whose key is `key`.
std::optional<std::string_view> query_value(std::string_view query, std::string_view key);

// The service's address with "&port=<port>" appended, or none when it is not
// a plain secure address with a query that is safe to hand to the browser.
std::optional<std::string> address(std::string_view service_address, std::uint16_t port);

// A started opener, as the main thread follows it without waiting: it has
// failed once it ended with a status other than 0 (or by a signal), which
// means no browser took the address. One that still runs, or ended well, has
// not. A default one never fails: an opener that reports nothing.
class Opening {
public:
    Opening() = default;
    explicit Opening(qm_core::Channel<int>::Receiver ended) : ended_(std::move(ended)) {}
    // Never waits.
    bool failed();

private:
    qm_core::Channel<int>::Receiver ended_;
    bool failed_ = false;
};

// Opens addresses in the user's browser without waiting for it: a browser
// may stay in the foreground for as long as the player uses it, and the
// window must go on drawing meanwhile. Every program it starts is reaped
// when it ends by the launcher's own thread ("browser-reaper", started with
// the first address), which hands its exit status to the opening and ends
// with the launcher; a program still running then is the system's to reap
// once the game has ended.
class Launcher {
public:
    explicit Launcher(std::string program = "/usr/bin/xdg-open");
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;
    ~Launcher();

    // Starts the program with the address as its one argument, never through
    // a shell. None when it did not start; how it ends is not waited for.
    std::optional<Opening> open(const std::string& address);

    struct Reaper;

private:
    std::string program_;
    std::unique_ptr<Reaper> reaper_;
};

using Opener = std::function<std::optional<Opening>(const std::string&)>;

struct Started {
    Listener listener;
    std::string address;
    Opening opening;
};

// Builds the final address and opens it; on any failure the listener is
// stopped and dropped.
std::optional<Started> start(std::string_view service_address, Listener listener, const Opener& opener);

}  // namespace qm_client::browser_sign_in
