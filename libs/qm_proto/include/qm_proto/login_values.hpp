// The value kinds every login message shares: byte strings, 32-byte digests,
// the content stamp and the sign-in method name.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "qm_core/ids.hpp"
#include "qm_json/json.hpp"
#include "qm_proto/sign_in_value.hpp"

namespace qm_proto {

// A JSON array of numbers 0 to 255, one per byte; never a text.
using Bytes = std::vector<std::uint8_t>;
// A SHA-256 digest: an array of exactly 32 such numbers.
using Digest = std::array<std::uint8_t, 32>;

}  // namespace qm_proto

// The stamp travels as a digest, its first byte first.
template <>
struct qm_json::Kind<qm_core::ContentStamp> {
    static bool read(Reader& r, qm_core::ContentStamp& out) { return Kind<qm_proto::Digest>::read(r, out.bytes); }
    static void write(Writer& w, const qm_core::ContentStamp& value) { Kind<qm_proto::Digest>::write(w, value.bytes); }
};

// A method is written as the string of its name; the client never reads one
// alone (a payload's kind is read with the payload).
template <>
struct qm_json::Kind<qm_proto::sign_in_value::SignInMethod> {
    static void write(Writer& w, const qm_proto::sign_in_value::SignInMethod& value) { w.string(value.as_str()); }
};
