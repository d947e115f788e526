// A desktop keyring of the test's own: a private D-Bus session bus (nothing
// on it can be started on demand) with an unlocked gnome-keyring on it, in a
// folder of its own, so tests never touch the user's keyring.
#pragma once

#include <expected>
#include <string>

namespace qm_native::testing {

// The process's keyring, started on first use and made the process's
// session bus (DBUS_SESSION_BUS_ADDRESS); the daemons end with the process.
// The error says why it could not start (for a test to skip with).
std::expected<std::string, std::string> process_keyring();

// Clears and later restores the variables that name a session bus, so that
// no keyring can be reached while it lives.
class NoSessionBus {
public:
    NoSessionBus();
    ~NoSessionBus();
    NoSessionBus(const NoSessionBus&) = delete;
    NoSessionBus& operator=(const NoSessionBus&) = delete;

private:
    std::string address_;
    std::string runtime_;
    bool had_address_ = false;
    bool had_runtime_ = false;
};

}  // namespace qm_native::testing
