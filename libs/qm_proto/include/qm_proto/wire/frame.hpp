// Frames of the world stream and the opening exchange on it.
//
// A frame is a u32 little-endian length (the type and the payload: payload
// length + 2), a u16 type and the payload. The first frame of each direction is
// a hello (the world may answer with a refusal instead); everything after it
// is one of the world's frames 0x100..0x121 or the client's 0x200..0x202 and
// 0x210..0x214.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "qm_core/ids.hpp"
#include "qm_proto/wire/bits.hpp"
#include "qm_proto/world_ticket.hpp"

namespace qm_proto::wire::frame {

using SessionId = std::array<std::uint8_t, 16>;
using Secret = std::array<std::uint8_t, 32>;
using Proof = std::array<std::uint8_t, 32>;

// The framing and world schema this client speaks; the world's hello must
// carry the same schema.
inline constexpr std::uint16_t kFraming = 1;
inline constexpr std::uint16_t kSchema = 35;

// Frame types whose payload this library or the world client names.
namespace types {
inline constexpr std::uint16_t kClientHello = 1;
inline constexpr std::uint16_t kServerHello = 2;
inline constexpr std::uint16_t kRefusal = 3;
inline constexpr std::uint16_t kPlayEvent = 0x107;
inline constexpr std::uint16_t kChatEvent = 0x108;
inline constexpr std::uint16_t kSettingsAnswer = 0x10c;
inline constexpr std::uint16_t kNewMail = 0x110;
inline constexpr std::uint16_t kAuctionPage = 0x111;
inline constexpr std::uint16_t kMarketReply = 0x112;
inline constexpr std::uint16_t kServicePanel = 0x113;
inline constexpr std::uint16_t kTownsfolkEvent = 0x116;
inline constexpr std::uint16_t kIntent = 0x200;
inline constexpr std::uint16_t kPlayRequest = 0x201;
inline constexpr std::uint16_t kSettingsRequest = 0x202;
inline constexpr std::uint16_t kAuctionQuery = 0x210;
// Service requests by the action's group: mail and shrine, auction, vendor.
inline constexpr std::uint16_t kServiceRequest = 0x211;
inline constexpr std::uint16_t kAuctionRequest = 0x212;
inline constexpr std::uint16_t kTownsfolkRequest = 0x213;
inline constexpr std::uint16_t kVendorRequest = 0x214;
}  // namespace types

// TLS keying-material export behind the resume proof: this label, an empty
// context and 32 bytes. The world service derives the same bytes under the
// same label, so the value is part of the protocol and may never change alone.
inline constexpr std::string_view kResumeExporterLabel = "EXPORTER-quillmarn-world-resume";
inline constexpr std::size_t kResumeExportLength = 32;
static_assert(kResumeExporterLabel.size() == 31);

// A whole frame: the length, the type and a copy of the payload.
bits::Bytes frame(std::uint16_t type, std::span<const std::uint8_t> payload);

// The client's first frame.
struct ClientHello {
    // Values chosen by the client's tier; their meaning belongs to the world.
    std::uint8_t p1 = 0;
    std::uint16_t p2 = 0;
    std::uint16_t p3 = 0;

    // Form 0: a new session with a signed world ticket.
    struct NewSession {
        qm_core::ContentStamp stamp;
        SignedWorldTicket ticket;
    };
    // Form 1: the resumption of a held session.
    struct Resumption {
        SessionId session_id{};
        Proof proof{};
        std::uint32_t events_received = 0;
    };
    std::variant<NewSession, Resumption> form;

    // The whole frame of type 1. A ticket whose payload or signature is longer
    // than the hello's u16 lengths can describe is refused rather than sent
    // with its length cut.
    bits::Wire<bits::Bytes> encode() const;
};

inline constexpr const char kTicketTooLong[] = "world ticket too long for the hello";

// The world's hello: the parameters of the session.
struct ServerHello {
    std::uint16_t schema = 0;
    std::uint16_t tick_hz = 0;
    // World clock rate in 1/4096 units, in force from clock_tick on.
    std::uint16_t clock_rate = 0;
    std::uint32_t clock_tick = 0;
    // Width of slot numbers in datagrams and events, 1 to 16.
    std::uint8_t slot_bits = 0;
    std::uint16_t characters = 0;
    std::uint16_t radius_m = 0;
    // Carried with the hello copy; nothing in this client depends on them.
    std::uint16_t field8 = 0;
    std::uint8_t field9 = 0;
    std::uint64_t entity = 0;
    SessionId session_id{};
    Secret resume_secret{};
    std::uint16_t field13 = 0;
    std::uint32_t intents_received = 0;
    std::uint32_t field15 = 0;

    // The payload of a type 2 frame. The schema is not checked here: the
    // world client compares it with its own.
    static bits::Wire<ServerHello> decode(std::span<const std::uint8_t> payload);

    friend bool operator==(const ServerHello&, const ServerHello&) = default;
};

// The world's refusal of a hello.
struct Refusal {
    enum class Kind : std::uint8_t {
        kMalformed,
        kFraming,
        kSchema,
        kTicket,
        kTicketUsed,
        kOtherWorld,
        kStamp,
        kFull,
        kResumeUnknown,
        kSessionEnded,
        kUnavailable,
    };
    Kind kind = Kind::kUnavailable;
    // The content the world runs (kStamp only).
    qm_core::ContentStamp stamp;
    // Place in the queue (kFull only).
    std::uint32_t place = 0;

    // The payload of a type 3 frame; bytes after the code's fields are ignored.
    static bits::Wire<Refusal> decode(std::span<const std::uint8_t> payload);

    friend bool operator==(const Refusal&, const Refusal&) = default;
};

// HMAC-SHA-256 keyed with the held session's resume secret over the bytes
// exported from the new connection's TLS session (kResumeExporterLabel).
Proof resume_proof(const Secret& resume_secret, std::span<const std::uint8_t, kResumeExportLength> exported);

}  // namespace qm_proto::wire::frame
