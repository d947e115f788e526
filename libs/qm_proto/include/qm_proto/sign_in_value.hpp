// Sign-in values: the name of a sign-in method, and the payload that carries
// a challenge or proof of a method this client does not know through it
// unchanged.
//
// A payload is a JSON object kept whole with its members sorted by name and
// written back in one canonical compact form, so its size is measured on that
// form, never on how the sender spaced or escaped it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qm_json/number.hpp"
#include "qm_json/value.hpp"
#include "qm_json/writer.hpp"

namespace qm_proto::sign_in_value {

// The refusal of a sign-in value reader: one fixed text.
class Refusal {
public:
    constexpr explicit Refusal(const char* text) : text_(text) {}
    constexpr std::string_view text() const { return text_; }
    friend constexpr bool operator==(const Refusal& a, const Refusal& b) { return a.text() == b.text(); }

private:
    const char* text_;
};

// The name of a sign-in method: 1 to 64 bytes of a-z, 0-9 and '_', beginning
// with a letter, held inline and zero-padded so that equal names are equal
// buffers.
class SignInMethod {
public:
    static constexpr std::size_t kMaxLength = 64;

    // None when the text is not a valid name.
    static constexpr std::optional<SignInMethod> from_name(std::string_view name) {
        if (name.empty() || name.size() > kMaxLength || name[0] < 'a' || name[0] > 'z') return std::nullopt;
        SignInMethod method;
        for (std::size_t i = 0; i < name.size(); ++i) {
            const char c = name[i];
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
            method.bytes_[i] = c;
        }
        method.length_ = static_cast<std::uint8_t>(name.size());
        return method;
    }

    constexpr std::string_view as_str() const { return std::string_view(bytes_.data(), length_); }
    // One of the six challenge kinds this client carries out.
    bool is_supported() const;

    friend constexpr bool operator==(const SignInMethod&, const SignInMethod&) = default;

private:
    constexpr SignInMethod() = default;

    std::array<char, kMaxLength> bytes_{};
    std::uint8_t length_ = 0;
};

inline constexpr SignInMethod kEmailCode = *SignInMethod::from_name("email_code");
inline constexpr SignInMethod kTextCode = *SignInMethod::from_name("text_code");
inline constexpr SignInMethod kPasskey = *SignInMethod::from_name("passkey");
inline constexpr SignInMethod kPasskeyCreate = *SignInMethod::from_name("passkey_create");
inline constexpr SignInMethod kApple = *SignInMethod::from_name("apple");
inline constexpr SignInMethod kAppleWeb = *SignInMethod::from_name("apple_web");

struct SignInMember;

// One JSON value. Numbers keep the reader's forms (unsigned, negative or a
// finite double); an object's members are sorted by the unsigned bytes of
// their names, a shorter name before a longer one it begins, and no name
// occurs twice.
struct SignInValue {
    using Array = std::vector<SignInValue>;
    using Object = std::vector<SignInMember>;

    // null, boolean, number, string, array, object.
    std::variant<std::monostate, bool, qm_json::Number, std::string, Array, Object> value;

    friend bool operator==(const SignInValue& a, const SignInValue& b);
};

struct SignInMember {
    std::string name;
    SignInValue value;

    friend bool operator==(const SignInMember&, const SignInMember&) = default;
};

inline bool operator==(const SignInValue& a, const SignInValue& b) { return a.value == b.value; }

// The canonical compact text of a payload holds at most this many bytes.
inline constexpr std::size_t kMaxPayloadBytes = 65'024;

// A challenge or proof of an unknown kind: the members of one object, "kind"
// among them, whose "kind" is a valid method name that is neither one of the
// six known methods nor "code", and whose canonical text fits the limit. Only
// read_payload builds one.
class SignInPayload {
public:
    const SignInValue::Object& members() const { return members_; }
    // The method its "kind" names.
    SignInMethod kind() const;

    friend bool operator==(const SignInPayload&, const SignInPayload&) = default;

private:
    friend std::expected<SignInPayload, Refusal> read_payload(const qm_json::Value& value);
    explicit SignInPayload(SignInValue::Object members) : members_(std::move(members)) {}

    SignInValue::Object members_;
};

// A parsed value as a sign-in value: "invalid JSON number" for a non-finite
// double, "duplicate sign-in payload field" for a name repeated in any object.
std::expected<SignInValue, Refusal> parse(const qm_json::Value& value);

// The checks of a payload in their fixed order: parse, "invalid sign-in
// payload", "invalid sign-in payload kind", "invalid known sign-in payload",
// "sign-in payload exceeds limit".
std::expected<SignInPayload, Refusal> read_payload(const qm_json::Value& value);

// The canonical compact text: no whitespace, members in their sorted order,
// doubles in their shortest form (100.0, 1e+16, -0.0).
void write_value(std::string& out, const SignInValue& value);
void write_object(std::string& out, const SignInValue::Object& members);
void write_object(std::string& out, const SignInPayload& payload);
// The same as one value of a message being written.
void write_object(qm_json::Writer& out, const SignInPayload& payload);
std::string to_json(const SignInPayload& payload);

}  // namespace qm_proto::sign_in_value
