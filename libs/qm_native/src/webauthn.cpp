/*
 * Builds the byte formats a passkey exchange needs: unpadded base64url, the client data JSON, and
 * a CBOR attestation object with the "none" format; it also unwraps a CBOR byte string. The
 * functions share no state. Those that return an optional give none when the input does not have
 * the expected shape.
 */
#include "qm_native/webauthn.hpp"

#include <algorithm>

#include "qm_json/writer.hpp"

namespace qm_native::webauthn {
namespace {

// Authenticator data: relying-party hash (32), flags (1), signature count (4),
// then, with the attested-credential flag, the key model's AAGUID (16).
constexpr std::size_t kFlagsAt = 32;
constexpr std::size_t kAaguidAt = 37;
constexpr std::size_t kAaguidLength = 16;
constexpr std::uint8_t kAttestedCredential = 0x40;

// Writes a CBOR head: the major type in the top three bits, then the length in its shortest form,
// big-endian, as canonical CBOR demands. For major 2, length 5 gives 45, length 200 gives 58 C8
// and length 300 gives 59 01 2C, all in hex.
void put_head(Bytes& out, std::uint8_t major, std::uint64_t length) {
    const auto m = static_cast<std::uint8_t>(major << 5);
    if (length < 24) {
        out.push_back(static_cast<std::uint8_t>(m | length));
        return;
    }
    int bytes = 8;
    std::uint8_t info = 27;
    if (length <= 0xff) {
        bytes = 1, info = 24;
    } else if (length <= 0xffff) {
        bytes = 2, info = 25;
    } else if (length <= 0xffffffffu) {
        bytes = 4, info = 26;
    }
    out.push_back(static_cast<std::uint8_t>(m | info));
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
}

void put_text(Bytes& out, std::string_view text) {
    put_head(out, 3, text.size());
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

std::string base64url(const Bytes& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // The exact length without padding: 1, 2 and 3 bytes give 2, 3 and 4 characters.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One or two bytes are left over; the missing low bits count as zero and no "=" is added. The
    // single byte 0xFF becomes "_w".
    if (rest > 0) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        if (rest == 2) out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::string client_data_json(std::string_view type, const Bytes& challenge, std::string_view relying_party) {
    std::string out;
    qm_json::Writer w(out);
    w.begin_object();
    w.key("type");
    w.string(type);
    w.key("challenge");
    w.string(base64url(challenge));
    w.key("origin");
    w.string(std::string("https://").append(relying_party));
    w.key("crossOrigin");
    w.boolean(false);
    w.end_object();
    return out;
}

std::optional<Bytes> attestation_object_none(Bytes authenticator_data) {
    // At least 53 bytes are needed, which also covers the read of the flags and the fill below.
    if (authenticator_data.size() < kAaguidAt + kAaguidLength) return std::nullopt;
    // Without this flag no AAGUID follows the count, and the fill would overwrite something else.
    if ((authenticator_data[kFlagsAt] & kAttestedCredential) == 0) return std::nullopt;
    // With "none" attestation the key model is not disclosed, so its id is zeroed. The rest, the
    // credential included, stays as the key gave it.
    std::fill_n(authenticator_data.begin() + kAaguidAt, kAaguidLength, std::uint8_t{0});

    Bytes out;
    out.reserve(authenticator_data.size() + 32);
    // Canonical order puts shorter names first: "fmt", "attStmt", "authData".
    put_head(out, 5, 3);  // a map of three members, in canonical order
    put_text(out, "fmt");
    put_text(out, "none");
    put_text(out, "attStmt");
    put_head(out, 5, 0);
    put_text(out, "authData");
    put_head(out, 2, authenticator_data.size());
    out.insert(out.end(), authenticator_data.begin(), authenticator_data.end());
    return out;
}

// Accepts input that is exactly one byte string. Hex 43 01 02 03 gives the three bytes 01 02 03,
// while one byte more or fewer gives none.
std::optional<Bytes> cbor_byte_string(const Bytes& cbor) {
    if (cbor.empty() || (cbor[0] >> 5) != 2) return std::nullopt;
    const std::uint8_t info = cbor[0] & 0x1f;
    std::size_t head = 1;
    std::uint64_t length = info;
    if (info >= 24) {
        if (info > 27) return std::nullopt;  // indefinite lengths are not canonical
        // 24, 25, 26 and 27 stand for 1, 2, 4 and 8 length bytes.
        const std::size_t bytes = std::size_t{1} << (info - 24);
        if (cbor.size() < 1 + bytes) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | cbor[1 + i];
        head += bytes;
    }
    // The size is at least `head` by now, so the subtraction cannot wrap; adding `head` to a huge
    // length could.
    if (length != cbor.size() - head) return std::nullopt;
    return Bytes(cbor.begin() + static_cast<std::ptrdiff_t>(head), cbor.end());
}

}  // namespace qm_native::webauthn
