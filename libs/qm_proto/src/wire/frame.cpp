/*
 * Builds and reads the messages that open a session. An outgoing frame is a little-endian 32-bit
 * length, a 16-bit type and the payload, where the length counts the type but not itself. The
 * decoders take the payload alone, run a Fields reader over it and return the value or the first
 * failure. A separate function computes the keyed proof for resuming.
 */
#include "qm_proto/wire/frame.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "fields.hpp"

namespace qm_proto::wire::frame {

namespace {

constexpr std::size_t kHeaderBytes = 6;

// Writes over four existing bytes, lowest first; `out` must already reach to `at + 4`.
void put_u32(bits::Bytes& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

bits::Bytes frame(std::uint16_t type, std::span<const std::uint8_t> payload) {
    // The length field holds the payload size plus 2, and the limit leaves room for that sum in 32
    // bits.
    if (payload.size() > std::numeric_limits<std::uint32_t>::max() - 2) {
        throw std::length_error("a frame payload is below 4 GiB");
    }
    bits::Bytes out(kHeaderBytes + payload.size());
    // A 5-byte payload gives length 7 in an 11-byte frame.
    put_u32(out, 0, static_cast<std::uint32_t>(payload.size() + 2));
    out[4] = static_cast<std::uint8_t>(type);
    out[5] = static_cast<std::uint8_t>(type >> 8);
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!payload.empty()) std::memcpy(out.data() + kHeaderBytes, payload.data(), payload.size());
    return out;
}

bits::Wire<bits::Bytes> ClientHello::encode() const {
    bits::BitWriter w;
    // Room for the length and type, filled in once the payload is known, so
    // the frame is built in one buffer.
    w.write(0, 32);
    w.write(types::kClientHello, 16);
    w.write(kFraming, 16);
    w.write(kSchema, 16);
    w.write(p1, 8);
    w.write(p2, 16);
    w.write(p3, 16);
    if (const auto* fresh = std::get_if<NewSession>(&form)) {
        // Both ticket sizes go into 16-bit fields, so an oversized ticket is refused before any of
        // it is written.
        if (!fresh->ticket.fits_hello()) return std::unexpected(bits::WireError(kTicketTooLong));
        w.write(0, 8);
        w.write_bytes(fresh->stamp.bytes);
        w.write(fresh->ticket.payload.size(), 16);
        w.write_bytes(fresh->ticket.payload);
        w.write(fresh->ticket.signature.size(), 16);
        w.write_bytes(fresh->ticket.signature);
    } else {
        const auto& resumed = std::get<Resumption>(form);
        w.write(1, 8);
        w.write_bytes(resumed.session_id);
        w.write_bytes(resumed.proof);
        w.write(resumed.events_received, 32);
    }
    bits::Bytes out = w.take();
    // Gives the same value as `payload.size() + 2` in frame().
    put_u32(out, 0, static_cast<std::uint32_t>(out.size() - 4));
    return out;
}

bits::Wire<ServerHello> ServerHello::decode(std::span<const std::uint8_t> payload) {
    bits::BitReader reader(payload);
    Fields in(reader);
    ServerHello h;
    h.schema = in.u16();
    h.tick_hz = in.u16();
    h.clock_rate = in.u16();
    h.clock_tick = in.u32();
    h.slot_bits = in.u8();
    h.characters = in.u16();
    h.radius_m = in.u16();
    h.field8 = in.u16();
    h.field9 = in.u8();
    h.entity = in.u64();
    h.session_id = in.array<16>();
    h.resume_secret = in.array<32>();
    h.field13 = in.u16();
    h.intents_received = in.u32();
    h.field15 = in.u32();
    in.end();
    // The slot width bounds are those that the constructor of replica::View insists on. After a
    // short read this check is ignored and the truncation stays the reported error.
    in.check(h.tick_hz != 0 && h.clock_rate != 0 && h.slot_bits >= 1 && h.slot_bits <= 16, "invalid server hello");
    return in.finish(std::move(h));
}

bits::Wire<Refusal> Refusal::decode(std::span<const std::uint8_t> payload) {
    bits::BitReader reader(payload);
    Fields in(reader);
    const std::uint16_t code = in.u16();
    // A failed read yields 0, which the switch would turn into kUnavailable.
    if (!in.ok()) return std::unexpected(in.error());
    Refusal r;
    switch (code) {
        case 1: r.kind = Kind::kMalformed; break;
        case 2: r.kind = Kind::kFraming; break;
        case 3: r.kind = Kind::kSchema; break;
        case 4: r.kind = Kind::kTicket; break;
        case 5: r.kind = Kind::kTicketUsed; break;
        case 6: r.kind = Kind::kOtherWorld; break;
        case 7:
            r.kind = Kind::kStamp;
            r.stamp.bytes = in.array<32>();
            break;
        case 8:
            r.kind = Kind::kFull;
            // The place is optional: a 2-byte payload leaves it unset, a 6-byte one supplies it.
            if (reader.remaining_bits() >= 32) r.place = in.u32();
            break;
        case 9: r.kind = Kind::kResumeUnknown; break;
        case 10: r.kind = Kind::kSessionEnded; break;
        // Codes outside 1 to 10 are accepted as kUnavailable rather than refused.
        default: r.kind = Kind::kUnavailable; break;
    }
    return in.finish(std::move(r));
}

// HMAC-SHA-256 keyed with the secret; any digest length other than that of Proof counts as a
// failure.
Proof resume_proof(const Secret& resume_secret, std::span<const std::uint8_t, kResumeExportLength> exported) {
    Proof proof{};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), resume_secret.data(), static_cast<int>(resume_secret.size()), exported.data(),
             exported.size(), proof.data(), &length) == nullptr ||
        length != proof.size()) {
        // HMAC-SHA-256 over fixed-size inputs fails only when memory runs out.
        throw std::bad_alloc();
    }
    return proof;
}

}  // namespace qm_proto::wire::frame
