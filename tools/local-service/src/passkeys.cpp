/*
 * Checks the two passkey ceremonies, registration and sign-in, against the challenge, origin and
 * relying party the caller supplies. Both first compare the client's JSON, then walk the
 * authenticator data with a small bounds-checked CBOR reader. Registration takes a P-256 key out
 * of the attestation object and returns it as an uncompressed point with its id and counter;
 * sign-in rebuilds the OpenSSL key from that point, verifies the signature and returns the new
 * counter. Nothing is kept between calls, so the caller stores the credential and its counter. Bad
 * input comes back as a refusal, while a failure of hashing, randomness or verification setup
 * throws.
 */
#include "passkeys.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include "qm_json/json.hpp"

namespace qm_local_service::passkeys {
namespace {

// The offsets follow on from each other: 32 bytes of hash at 0, one flag byte at 32, four counter
// bytes at 33 to 36, which makes 37.
constexpr std::size_t kRpHashAt = 0;
constexpr std::size_t kFlagsAt = 32;
constexpr std::size_t kCounterAt = 33;
constexpr std::size_t kFixedLength = 37;  // rp id hash, flags, counter
constexpr std::size_t kAaguidLength = 16;
// One format byte and two coordinates: 1 + 32 + 32 = 65.
constexpr std::size_t kPointLength = 65;
constexpr std::size_t kCoordinateLength = 32;
// Deeper CBOR than this is refused: nothing a passkey carries nests far.
constexpr int kMaxDepth = 8;
// Members of a map this service reads (the attestation object, a COSE key).
constexpr std::uint64_t kMaxMembers = 16;

// Two kinds of refusal: unreadable is for input that is malformed or lacks a part, mismatch for
// input that reads well but holds a value this ceremony does not accept.
std::unexpected<Refusal> unreadable(std::string why) { return std::unexpected(Refusal{Fault::kUnreadable, std::move(why)}); }
std::unexpected<Refusal> mismatch(std::string why) { return std::unexpected(Refusal{Fault::kMismatch, std::move(why)}); }

// CBOR as authenticators write it: definite lengths only; the argument of
// each head in 0, 1, 2, 4 or 8 bytes.
enum Major : std::uint8_t { kUnsigned = 0, kNegative = 1, kByteString = 2, kTextString = 3, kArray = 4, kMap = 5,
                            kTagged = 6, kSimple = 7 };

// What the argument means depends on the major type: an integer's value, a string's length in
// bytes, an array's or a map's count, or a tag's number.
struct Head {
    std::uint8_t major = 0;
    std::uint64_t argument = 0;
};

// A forward-only cursor over bytes it does not own; the spans and views it hands out point into
// the input and live only as long as that does. A failed read may already have moved past a head,
// so callers give up on the first failure and do not retry.
class Cbor {
public:
    explicit Cbor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Cannot wrap below zero, because at_ only moves after a check that enough bytes remain.
    std::size_t left() const { return bytes_.size() - at_; }
    std::size_t position() const { return at_; }

    // The top three bits of the first byte are the major type, the low five the argument or the
    // size of it. 0xA5 is a map of 5 members; 0x58 0x41 is major 2 with 24, so one more byte
    // follows and gives a byte string of 65.
    std::optional<Head> head() {
        if (left() < 1) return std::nullopt;
        const std::uint8_t first = bytes_[at_++];
        Head h{static_cast<std::uint8_t>(first >> 5), first & 0x1fu};
        if (h.argument < 24) return h;
        if (h.argument > 27) return std::nullopt;  // reserved, or an indefinite length
        // 24, 25, 26 and 27 mean 1, 2, 4 and 8 further bytes.
        const std::size_t n = std::size_t{1} << (h.argument - 24);
        if (left() < n) return std::nullopt;
        h.argument = 0;
        // Most significant byte first: 0x19 0x01 0x00 reads as 256.
        for (std::size_t i = 0; i < n; ++i) h.argument = h.argument << 8 | bytes_[at_++];
        return h;
    }

    // The payload of a byte or text string whose head was read.
    std::optional<std::span<const std::uint8_t>> payload(std::uint64_t length) {
        // Compared in 64 bits before any narrowing, so a huge claimed length is refused instead of
        // being cut down to a small one.
        if (length > left()) return std::nullopt;
        const auto out = bytes_.subspan(at_, static_cast<std::size_t>(length));
        at_ += static_cast<std::size_t>(length);
        return out;
    }

    std::optional<std::span<const std::uint8_t>> byte_string() {
        const auto h = head();
        if (!h || h->major != kByteString) return std::nullopt;
        return payload(h->argument);
    }

    std::optional<std::string_view> text_string() {
        const auto h = head();
        if (!h || h->major != kTextString) return std::nullopt;
        const auto p = payload(h->argument);
        if (!p) return std::nullopt;
        // A view of the raw bytes; they are not checked to be UTF-8, which is enough for comparing
        // with known names.
        return std::string_view(reinterpret_cast<const char*>(p->data()), p->size());
    }

    // A map's member count, bounded by what a member takes at least (two
    // bytes) so that a forged count cannot make anyone loop or allocate.
    std::optional<std::uint64_t> map(std::uint64_t most) {
        const auto h = head();
        // Halving what is left avoids doubling the count, which could overflow. A count of 5 needs
        // at least 10 bytes to remain.
        if (!h || h->major != kMap || h->argument > most || h->argument > left() / 2) return std::nullopt;
        return h->argument;
    }

    // An integer key or value: unsigned, or negative (-1 - argument).
    std::optional<std::int64_t> integer() {
        const auto h = head();
        if (!h || (h->major != kUnsigned && h->major != kNegative)) return std::nullopt;
        // With the argument at most INT64_MAX, -1 - v reaches INT64_MIN at the lowest and cannot
        // overflow. The byte 0x26 is major 1 with argument 6, so it reads as -7.
        if (h->argument > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        const auto v = static_cast<std::int64_t>(h->argument);
        return h->major == kUnsigned ? v : -1 - v;
    }

    // Steps over one whole item of any kind; nothing is allocated.
    bool skip(int depth = 0) {
        // The outermost item is at depth 0, so items down to depth 8 pass and a ninth level of
        // nesting is refused. This bounds the recursion whatever the input claims.
        if (depth > kMaxDepth) return false;
        const auto h = head();
        if (!h) return false;
        switch (h->major) {
            case kUnsigned:
            case kNegative: return true;
            case kByteString:
            case kTextString: return payload(h->argument).has_value();
            case kArray:
                // Each element takes at least one byte, so a larger count cannot be true and is
                // refused before the loop.
                if (h->argument > left()) return false;
                for (std::uint64_t i = 0; i < h->argument; ++i) {
                    if (!skip(depth + 1)) return false;
                }
                return true;
            case kMap:
                if (h->argument > left() / 2) return false;
                for (std::uint64_t i = 0; i < h->argument; ++i) {
                    // Each member is a key and then a value, both of any kind.
                    if (!skip(depth + 1) || !skip(depth + 1)) return false;
                }
                return true;
            // A tag stands before exactly one item, and counts as a level so that a long chain of
            // tags also meets the depth limit.
            case kTagged: return skip(depth + 1);
            default: return true;  // simple values and floats: the head was all
        }
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// These deleters let unique_ptr own OpenSSL's C objects, so the many early returns below release
// whatever had been made by then.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 32> out{};
    unsigned int n = 0;
    // A failed digest is the service's trouble and not the proof's, so it throws and is not
    // reported as a refusal.
    if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr) != 1 || n != out.size()) {
        throw std::runtime_error("SHA-256 failed");
    }
    return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A P-256 public key from its uncompressed point; none for a point that is
// not on the curve.
Pkey p256_key(std::span<const std::uint8_t> point) {
    // The builder only refers to the point's bytes; OSSL_PARAM_BLD_to_param copies them into the
    // parameters the key is made from.
    const std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> build(OSSL_PARAM_BLD_new());
    if (!build || OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "P-256", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1) {
        return nullptr;
    }
    const std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(build.get()));
    const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
    EVP_PKEY* made = nullptr;
    // A refused point leaves its reasons on the thread's error queue, where
    // nobody reads them: they go with the refusal.
    if (EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    // Owned from here on, so a key that fails the check below is freed on the way out.
    Pkey key(made);
    const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    // Importing the parameters is not relied on alone: this validates the finished public key
    // before anyone verifies with it.
    if (!check || EVP_PKEY_public_check(check.get()) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return key;
}

// The client data members a ceremony checks; a client may write others.
struct ClientData {
    std::string type;
    std::string challenge;
    std::string origin;
};

// The record is left open because browsers add members of their own, such as crossOrigin.
constexpr auto describe(qm_json::Tag<ClientData>) {
    using qm_json::field;
    return qm_json::record<ClientData>("ClientData", field("type", &ClientData::type),
                                       field("challenge", &ClientData::challenge), field("origin", &ClientData::origin))
        .open();
}

std::expected<void, Refusal> check_client_data(const Bytes& json, std::string_view type, const Ceremony& ceremony) {
    const auto data = qm_json::read<ClientData>(
        std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
    if (!data) return unreadable("client data is not its JSON object");
    // The type keeps a proof made for registration from passing as a sign-in, and the other way
    // round.
    if (data->type != type) return mismatch("client data is of another ceremony");
    // The client writes the challenge as unpadded base64url, so the expected bytes are encoded the
    // same way and the texts compared exactly.
    if (data->challenge != base64url(ceremony.challenge)) return mismatch("client data names another challenge");
    if (data->origin != ceremony.origin) return mismatch("client data names another origin");
    return {};
}

// The authenticator data, walked in its byte order: rp id hash, flags,
// counter, then the attested credential when flagged (AAGUID, id length, id,
// COSE key) and extensions when flagged; nothing may follow.
struct AuthenticatorData {
    std::span<const std::uint8_t> rp_id_hash;
    std::uint8_t flags = 0;
    std::uint32_t sign_count = 0;
    std::span<const std::uint8_t> credential_id;
    std::span<const std::uint8_t> credential_key;  // the COSE key's bytes
};

std::expected<AuthenticatorData, Refusal> read_authenticator_data(std::span<const std::uint8_t> bytes) {
    // This one test covers all the fixed offsets read below. The spans in the result point into
    // the input, which must outlive them.
    if (bytes.size() < kFixedLength) return unreadable("authenticator data is too short");
    AuthenticatorData out;
    out.rp_id_hash = bytes.subspan(kRpHashAt, 32);
    out.flags = bytes[kFlagsAt];
    // The counter is big-endian: 00 00 01 02 gives 258.
    out.sign_count = std::uint32_t{bytes[kCounterAt]} << 24 | std::uint32_t{bytes[kCounterAt + 1]} << 16 |
                     std::uint32_t{bytes[kCounterAt + 2]} << 8 | bytes[kCounterAt + 3];
    std::size_t at = kFixedLength;
    if ((out.flags & kAttestedData) != 0) {
        // Room for the AAGUID and the two length bytes, 18 in all. The subtraction cannot wrap, as
        // at never passes the end.
        if (bytes.size() - at < kAaguidLength + 2) return unreadable("attested credential data is too short");
        at += kAaguidLength;
        // Big-endian again. With a 32-byte id (00 20) the id starts at 37 + 16 + 2 = 55 and the
        // key at 87; a 77-byte key then ends at 164.
        const std::size_t length = std::size_t{bytes[at]} << 8 | bytes[at + 1];
        at += 2;
        if (length == 0 || length > kMaxCredentialId) return unreadable("credential id length is out of range");
        if (bytes.size() - at < length) return unreadable("credential id runs past the authenticator data");
        out.credential_id = bytes.subspan(at, length);
        at += length;
        // The key carries no length of its own, so stepping over one CBOR item is what finds its
        // end. Its members are not judged here but in read_cose_p256.
        Cbor key(bytes.subspan(at));
        if (!key.skip()) return unreadable("credential public key is not one CBOR item");
        out.credential_key = bytes.subspan(at, key.position());
        at += key.position();
    }
    if ((out.flags & kExtensionData) != 0) {
        // skip() accepts any kind of item, so the head is looked at first to insist on a map. That
        // moves this cursor, which is why a second one starts again from the same place to measure
        // the whole. The extensions' contents are not used.
        Cbor extensions(bytes.subspan(at));
        const auto h = extensions.head();
        if (!h || h->major != kMap) return unreadable("extensions are not a CBOR map");
        Cbor whole(bytes.subspan(at));
        if (!whole.skip()) return unreadable("extensions are not one CBOR item");
        at += whole.position();
    }
    // Every byte must be accounted for, so data with a part its flags do not announce is refused.
    if (at != bytes.size()) return unreadable("bytes follow the authenticator data");
    return out;
}

// A COSE key as passkeys here use it: kty 2 (EC2), alg -7 (ES256), crv 1
// (P-256), x and y of 32 bytes each; any other member is refused, and so is
// a member given twice. The uncompressed point.
std::expected<Bytes, Refusal> read_cose_p256(std::span<const std::uint8_t> bytes) {
    // The bytes must be exactly one CBOR item, as read_authenticator_data cuts them; what follows
    // the map is not looked at here.
    Cbor in(bytes);
    const auto members = in.map(kMaxMembers);
    if (!members) return unreadable("credential public key is not a COSE map");
    // An empty optional also means "not seen yet", which is how repeated and absent members are
    // both caught.
    std::optional<std::int64_t> kty, alg, crv;
    std::optional<std::span<const std::uint8_t>> x, y;
    for (std::uint64_t i = 0; i < *members; ++i) {
        const auto label = in.integer();
        if (!label) return unreadable("COSE key label is not an integer");
        // False stands for a repeated member as well as for one of the wrong kind, hence the
        // shared message after the switch.
        const auto take_int = [&](std::optional<std::int64_t>& slot) {
            if (slot) return false;
            slot = in.integer();
            return slot.has_value();
        };
        const auto take_coordinate = [&](std::optional<std::span<const std::uint8_t>>& slot) {
            if (slot) return false;
            slot = in.byte_string();
            return slot.has_value();
        };
        bool taken = false;
        switch (*label) {
            case 1: taken = take_int(kty); break;
            case 3: taken = take_int(alg); break;
            case -1: taken = take_int(crv); break;
            case -2: taken = take_coordinate(x); break;
            // Only a byte string is taken, so a compressed key, whose y is a true or false, is
            // refused here.
            case -3: taken = take_coordinate(y); break;
            default: return mismatch("COSE key has member " + std::to_string(*label));
        }
        if (!taken) return unreadable("COSE key member " + std::to_string(*label) + " is unreadable or repeated");
    }
    if (!kty || !alg || !crv || !x || !y) return unreadable("COSE key lacks a member");
    if (*kty != 2 || *alg != -7 || *crv != 1) return mismatch("credential key is not ES256 on P-256");
    if (x->size() != kCoordinateLength || y->size() != kCoordinateLength) {
        return unreadable("COSE key coordinates are not 32 bytes");
    }
    Bytes point;
    point.reserve(kPointLength);
    // 0x04 marks an uncompressed point, x then y. This 65-byte form is what the credential stores
    // and what p256_key takes at each later sign-in.
    point.push_back(0x04);
    point.insert(point.end(), x->begin(), x->end());
    point.insert(point.end(), y->begin(), y->end());
    // The key is made only to test the point and is dropped at once, so that a bad one is refused
    // at registration and not at the first sign-in.
    if (!p256_key(point)) return mismatch("credential key is not a point on P-256");
    return point;
}

// The attestation object's three members, in any order, each once.
std::expected<std::span<const std::uint8_t>, Refusal> read_attestation_none(const Bytes& object) {
    Cbor in(object);
    const auto members = in.map(kMaxMembers);
    if (!members) return unreadable("attestation object is not a CBOR map");
    // Each branch below also asks that its member is still unset, so a repeated key falls through
    // to the last branch and is refused.
    std::optional<std::string_view> fmt;
    std::optional<std::span<const std::uint8_t>> auth_data;
    bool statement = false;
    for (std::uint64_t i = 0; i < *members; ++i) {
        const auto key = in.text_string();
        if (!key) return unreadable("attestation object key is not a text");
        if (*key == "fmt" && !fmt) {
            fmt = in.text_string();
            if (!fmt) return unreadable("attestation format is not a text");
        } else if (*key == "authData" && !auth_data) {
            auth_data = in.byte_string();
            if (!auth_data) return unreadable("authenticator data is not a byte string");
        } else if (*key == "attStmt" && !statement) {
            // "none" carries an empty statement.
            const auto entries = in.map(kMaxMembers);
            if (!entries) return unreadable("attestation statement is not a CBOR map");
            // An empty map is its head alone, so once the count is known to be 0 the cursor
            // already stands at the next key.
            if (*entries != 0) return mismatch("attestation statement of \"none\" is not empty");
            statement = true;
        } else {
            return unreadable("attestation object has an unknown or repeated member");
        }
    }
    if (in.left() != 0) return unreadable("bytes follow the attestation object");
    if (!fmt || !auth_data || !statement) return unreadable("attestation object lacks a member");
    // The service asks for no attestation, so it takes none.
    if (*fmt != "none") return mismatch("attestation format is not \"none\"");
    // Points into the attestation object, which the caller must keep alive while it reads the
    // data.
    return *auth_data;
}

std::expected<void, Refusal> check_party(const AuthenticatorData& data, const Ceremony& ceremony) {
    // The authenticator reports only the hash of the party's id, so the expected id is hashed to
    // compare. Registration and sign-in both pass through here.
    const auto hash = sha256(bytes_of(ceremony.rp_id));
    if (!std::ranges::equal(data.rp_id_hash, hash)) return mismatch("authenticator data is for another party");
    if ((data.flags & kUserPresent) == 0) return mismatch("the user was not present");
    return {};
}

}  // namespace

std::string origin_of(std::string_view rp_id) { return "https://" + std::string(rp_id); }

Bytes random_challenge() {
    Bytes out(kChallengeBytes);
    // Throws when no randomness is to be had, since a buffer still full of zeros would be a
    // predictable challenge.
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) throw std::runtime_error("no random bytes");
    return out;
}

// Unpadded base64url, the form client data uses; check_client_data compares against it, so adding
// "=" would make challenges whose length is not a multiple of three fail.
std::string base64url(const Bytes& bytes) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Three bytes make 24 bits, taken as four groups of six from the top.
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left gives two characters, two bytes give three. FB FF splits into 62, 63 and 60,
    // so "-_8".
    if (rest > 0) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        if (rest == 2) out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

// The attestation object wraps the authenticator data, which wraps the key, so each reader's
// result feeds the next and the first refusal is returned as it is. The counter reported now
// becomes the starting point for later sign-ins.
std::expected<Credential, Refusal> check_registration(const qm_proto::SignInProof::PasskeyCreate& proof,
                                                      const Ceremony& ceremony) {
    if (auto client = check_client_data(proof.client_data_json, "webauthn.create", ceremony); !client) {
        return std::unexpected(client.error());
    }
    const auto auth_data = read_attestation_none(proof.attestation_object);
    if (!auth_data) return std::unexpected(auth_data.error());
    const auto data = read_authenticator_data(*auth_data);
    if (!data) return std::unexpected(data.error());
    if (auto party = check_party(*data, ceremony); !party) return std::unexpected(party.error());
    // Must come before the id and the key are used: without this flag both spans are empty.
    if ((data->flags & kAttestedData) == 0) return unreadable("authenticator data holds no credential");
    // The id is given twice, by the client and inside the authenticator data; they must agree, as
    // the credential is stored under the client's copy with the attested key.
    if (!std::ranges::equal(data->credential_id, proof.credential_id)) {
        return mismatch("the attested credential is not the one named");
    }
    auto point = read_cose_p256(data->credential_key);
    if (!point) return std::unexpected(point.error());
    return Credential{proof.credential_id, std::move(*point), data->sign_count};
}

// The caller picks the stored credential and must save the returned counter into it, because the
// next call compares against that value.
std::expected<std::uint32_t, Refusal> check_assertion(const qm_proto::SignInProof::Passkey& proof,
                                                      const Credential& credential, const Ceremony& ceremony) {
    if (auto client = check_client_data(proof.client_data_json, "webauthn.get", ceremony); !client) {
        return std::unexpected(client.error());
    }
    const auto data = read_authenticator_data(proof.authenticator_data);
    if (!data) return std::unexpected(data.error());
    // Attested credentials belong to registration; a sign-in's data is the fixed 37 bytes, with
    // extensions if flagged.
    if ((data->flags & kAttestedData) != 0) return unreadable("a sign-in's authenticator data attests a credential");
    if (auto party = check_party(*data, ceremony); !party) return std::unexpected(party.error());

    const Pkey key = p256_key(credential.public_key);
    if (!key) return mismatch("the stored key is unusable");
    // The authenticator signs its own data followed by the SHA-256 of the client's JSON, so the
    // message is rebuilt from the bytes as received: 37 + 32 = 69 without extensions. Parsing and
    // rewriting the JSON could change the hash.
    Bytes message = proof.authenticator_data;
    const auto client_hash = sha256(proof.client_data_json);
    message.insert(message.end(), client_hash.begin(), client_hash.end());
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // The verifier applies SHA-256 to the message itself, so it is handed over unhashed. A failure
    // to start is not the proof's doing and throws.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        throw std::runtime_error("ECDSA verification could not start");
    }
    // Anything but 1 (a wrong signature, or one that is not DER) refuses.
    if (EVP_DigestVerify(ctx.get(), proof.signature.data(), proof.signature.size(), message.data(), message.size()) !=
        1) {
        // OpenSSL's reasons are dropped with the refusal, so they do not turn up in a later call
        // on this thread.
        ERR_clear_error();
        return mismatch("the signature does not verify");
    }
    // An authenticator that counts nothing reports 0 every time; one that
    // counts must move on, or the credential may have been copied.
    if ((data->sign_count != 0 || credential.sign_count != 0) && data->sign_count <= credential.sign_count) {
        // With 5 stored, a report of 5, 4 or 0 is refused and 6 passes; with 0 stored, 0 passes
        // again and so does any higher count.
        return mismatch("the signature counter went back");
    }
    return data->sign_count;
}

}  // namespace qm_local_service::passkeys
