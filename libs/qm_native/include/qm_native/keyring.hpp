// Secrets kept in the desktop's keyring: the small interface the device
// token is kept through, with one implementation on the Secret Service
// (libsecret) and fakes in the tests.
//
// A keyring that is absent, unreachable, has no default collection or keeps
// it locked does not answer: the calls never bring up an unlock prompt, so
// they never wait for the player.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qm_native::keyring {

// One item: a secret under a service name (reverse-DNS) and an account.
struct Item {
    std::string service;
    std::string account;
    std::string label;  // what the keyring's own tools show
};

// The keyring did not answer.
struct NoKeyring {};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The item's secret, none when the keyring holds no such item.
    virtual std::expected<std::optional<std::string>, NoKeyring> lookup(const Item& item) = 0;
    // True when the keyring now holds the secret (replacing an older one).
    virtual bool store(const Item& item, std::string_view secret) = 0;
    // True when the keyring answered (whether or not it held the item).
    virtual bool clear(const Item& item) = 0;
};

// The Secret Service on the session bus named by the environment
// (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus). Without either it
// never answers, and no bus is started for it.
std::unique_ptr<SecretStore> secret_service();

// The desktop's keyring for the whole process: created on first use, never
// released.
SecretStore& desktop_keyring();

}  // namespace qm_native::keyring
