// FIDO2 security keys on USB HID through libfido2.
#include <fido.h>

#include <string.h>

#include <mutex>

#include "qm_native/fido2.hpp"
#include "qm_native/pin_prompt.hpp"
#include "qm_native/webauthn.hpp"

namespace qm_native::fido2 {
namespace {

// The key's own wait for a touch ends sooner; this bounds a key that stops
// answering.
constexpr int kTimeoutMs = 120000;
constexpr std::size_t kMaxKeysListed = 16;

constexpr std::string_view kPinQuestion = "Enter the PIN of your security key to sign in to Quillmarn.";

// A key verifies the player with its own sensor (a fingerprint) or with its
// PIN; a key with neither set up cannot.
enum class Verify : std::uint8_t { kSensor, kPin, kImpossible };

Verify how_to_verify(fido_dev_t* dev) {
    if (fido_dev_has_uv(dev)) return Verify::kSensor;
    if (fido_dev_has_pin(dev)) return Verify::kPin;
    return Verify::kImpossible;
}

// A PIN that is wiped when it goes.
struct Pin {
    std::string text;
    ~Pin() { explicit_bzero(text.data(), text.size()); }
    const char* get() const { return text.empty() ? nullptr : text.c_str(); }
};

Failure failure_of(int code) {
    switch (code) {
        case FIDO_ERR_KEEPALIVE_CANCEL:
        case FIDO_ERR_OPERATION_DENIED: return Failure::kCancelled;
        default: return Failure::kFailed;
    }
}

Bytes copy(const unsigned char* p, std::size_t n) { return p == nullptr ? Bytes{} : Bytes(p, p + n); }

class Key final : public Authenticator {
public:
    explicit Key(fido_dev_t* dev) : dev_(dev) {}
    ~Key() override {
        fido_dev_close(dev_);
        fido_dev_free(&dev_);
    }

    std::expected<Assertion, Failure> get_assertion(const AssertionRequest& request) override {
        fido_assert_t* a = fido_assert_new();
        if (a == nullptr) return std::unexpected(Failure::kFailed);
        const auto done = [&](auto result) {
            fido_assert_free(&a);
            return result;
        };
        const auto* client = reinterpret_cast<const unsigned char*>(request.client_data_json.data());
        if (fido_assert_set_clientdata(a, client, request.client_data_json.size()) != FIDO_OK ||
            fido_assert_set_rp(a, request.relying_party.c_str()) != FIDO_OK) {
            return done(std::expected<Assertion, Failure>(std::unexpected(Failure::kFailed)));
        }
        for (const Bytes& id : request.allowed_credentials) {
            if (fido_assert_allow_cred(a, id.data(), id.size()) != FIDO_OK) {
                return done(std::expected<Assertion, Failure>(std::unexpected(Failure::kFailed)));
            }
        }
        Pin pin;
        if (request.user_verification) {
            if (const auto verified = verify([&] { return fido_assert_set_uv(a, FIDO_OPT_TRUE); }, pin); !verified) {
                return done(std::expected<Assertion, Failure>(std::unexpected(verified.error())));
            }
        }
        const int code = pending([&] { return fido_dev_get_assert(dev_, a, pin.get()); });
        if (code != FIDO_OK || fido_assert_count(a) == 0) {
            return done(std::expected<Assertion, Failure>(std::unexpected(failure_of(code))));
        }
        // With several passkeys for the party on the key, the first one signs
        // in (the key lists the most recent first).
        Assertion out;
        out.credential_id = copy(fido_assert_id_ptr(a, 0), fido_assert_id_len(a, 0));
        // libfido2 hands the authenticator data over as the CBOR byte string
        // the key sent; the service reads the bytes inside it.
        const auto data = webauthn::cbor_byte_string(copy(fido_assert_authdata_ptr(a, 0), fido_assert_authdata_len(a, 0)));
        if (!data) return done(std::expected<Assertion, Failure>(std::unexpected(Failure::kFailed)));
        out.authenticator_data = *data;
        out.signature = copy(fido_assert_sig_ptr(a, 0), fido_assert_sig_len(a, 0));
        if (fido_assert_user_id_len(a, 0) > 0) {
            out.user_handle = copy(fido_assert_user_id_ptr(a, 0), fido_assert_user_id_len(a, 0));
        }
        return done(std::expected<Assertion, Failure>(std::move(out)));
    }

    std::expected<Registration, Failure> make_credential(const RegistrationRequest& request) override {
        fido_cred_t* c = fido_cred_new();
        if (c == nullptr) return std::unexpected(Failure::kFailed);
        const auto done = [&](auto result) {
            fido_cred_free(&c);
            return result;
        };
        const auto refused = [&] { return done(std::expected<Registration, Failure>(std::unexpected(Failure::kFailed))); };
        const auto* client = reinterpret_cast<const unsigned char*>(request.client_data_json.data());
        if (fido_cred_set_type(c, COSE_ES256) != FIDO_OK ||
            fido_cred_set_clientdata(c, client, request.client_data_json.size()) != FIDO_OK ||
            fido_cred_set_rp(c, request.relying_party.c_str(), request.relying_party.c_str()) != FIDO_OK ||
            fido_cred_set_user(c, request.user_id.data(), request.user_id.size(), request.user_name.c_str(),
                               request.user_name.c_str(), nullptr) != FIDO_OK ||
            // A passkey lives on the key, so a later sign-in needs no name.
            fido_cred_set_rk(c, FIDO_OPT_TRUE) != FIDO_OK) {
            return refused();
        }
        for (const Bytes& id : request.excluded_credentials) {
            if (fido_cred_exclude(c, id.data(), id.size()) != FIDO_OK) return refused();
        }
        Pin pin;
        if (request.user_verification) {
            if (const auto verified = verify([&] { return fido_cred_set_uv(c, FIDO_OPT_TRUE); }, pin); !verified) {
                return done(std::expected<Registration, Failure>(std::unexpected(verified.error())));
            }
        }
        const int code = pending([&] { return fido_dev_make_cred(dev_, c, pin.get()); });
        if (code != FIDO_OK) return done(std::expected<Registration, Failure>(std::unexpected(failure_of(code))));
        Registration out;
        out.credential_id = copy(fido_cred_id_ptr(c), fido_cred_id_len(c));
        out.authenticator_data = copy(fido_cred_authdata_raw_ptr(c), fido_cred_authdata_raw_len(c));
        return done(std::expected<Registration, Failure>(std::move(out)));
    }

    void cancel() override {
        pin_prompt_.cancel();
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
        if (busy_) fido_dev_cancel(dev_);
    }

private:
    // Asks for the player's verification: the key's sensor through the
    // request's option, or the key's PIN from the player, which then proves
    // it (the option stays unset with a PIN).
    template <class SetOption>
    std::expected<void, Failure> verify(SetOption&& set_option, Pin& pin) {
        switch (how_to_verify(dev_)) {
            case Verify::kSensor:
                if (set_option() != FIDO_OK) return std::unexpected(Failure::kFailed);
                return {};
            case Verify::kPin: {
                auto asked = pin_prompt_.ask(kPinQuestion);
                if (!asked) {
                    return std::unexpected(asked.error() == PinPrompt::Failure::kCancelled ? Failure::kCancelled
                                                                                        : Failure::kFailed);
                }
                pin.text = *asked;
                explicit_bzero(asked->data(), asked->size());
                return {};
            }
            case Verify::kImpossible: break;
        }
        return std::unexpected(Failure::kFailed);
    }

    // Runs one request to the key; a cancel that came before it starts ends
    // it at once.
    template <class F>
    int pending(F&& request) {
        {
            const std::lock_guard lock(mutex_);
            if (cancelled_) return FIDO_ERR_KEEPALIVE_CANCEL;
            busy_ = true;
        }
        const int code = request();
        const std::lock_guard lock(mutex_);
        busy_ = false;
        return code;
    }

    fido_dev_t* dev_;
    PinPrompt pin_prompt_;
    std::mutex mutex_;
    bool busy_ = false;       // under mutex_
    bool cancelled_ = false;  // under mutex_
};

}  // namespace

std::unique_ptr<Authenticator> open_first_key() {
    static std::once_flag init;
    std::call_once(init, [] { fido_init(0); });  // no debug output: requests carry account data

    fido_dev_info_t* list = fido_dev_info_new(kMaxKeysListed);
    if (list == nullptr) return nullptr;
    std::size_t found = 0;
    std::unique_ptr<Authenticator> key;
    if (fido_dev_info_manifest(list, kMaxKeysListed, &found) == FIDO_OK) {
        for (std::size_t i = 0; i < found && !key; ++i) {
            const char* path = fido_dev_info_path(fido_dev_info_ptr(list, i));
            fido_dev_t* dev = fido_dev_new();
            if (dev == nullptr) continue;
            // A key that speaks only the older U2F protocol cannot hold passkeys.
            if (path != nullptr && fido_dev_open(dev, path) == FIDO_OK) {
                if (fido_dev_is_fido2(dev) && fido_dev_set_timeout(dev, kTimeoutMs) == FIDO_OK) {
                    key = std::make_unique<Key>(dev);
                    continue;
                }
                fido_dev_close(dev);
            }
            fido_dev_free(&dev);
        }
    }
    fido_dev_info_free(&list, kMaxKeysListed);
    return key;
}

}  // namespace qm_native::fido2
