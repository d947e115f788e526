// The world link thread's messages to the session thread, and the channel
// that carries them.
//
// For one run of the world client the messages follow one grammar: any
// number of Queued and (after a first session) Reconnecting while
// connecting; SessionSet for each session set; between a SessionSet and the
// next Reconnecting or Ended any mix of Play, Event, Townsfolk, Chat,
// NewMail, ServicePanel, SliceApplied and LinkStats; Ended exactly once, last.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "qm_core/channel.hpp"
#include "qm_core/ids.hpp"
#include "qm_net/quic.hpp"
#include "qm_proto/wire/chat.hpp"
#include "qm_proto/wire/event.hpp"
#include "qm_proto/wire/frame.hpp"
#include "qm_proto/wire/play_event.hpp"
#include "qm_proto/wire/replica.hpp"
#include "qm_proto/wire/service_replies.hpp"
#include "qm_proto/wire/townsfolk.hpp"

namespace qm_net::walk::network {

namespace schema = qm_proto::wire::schema;

// Why a run of the world client ended. The codes are the ones the session
// thread and its end texts are keyed on; they never change meaning.
class EndReason {
public:
    enum class Code : std::uint32_t {
        kStopped = 0,            // the session asked, or the world closed with code 0
        kBanned = 1,             // world close code 2
        kElsewhere = 2,          // 3
        kSessionClosed = 3,      // 7
        kProtocolViolation = 4,  // 4
        kReplaced = 5,           // 5
        kNotReading = 6,         // 6
        kRetriesExhausted = 7,   // the world stayed busy, or the content never settled
        kRejected = 8,           // the ticket or the sign-in is no good
        kRefused = 9,            // a final refusal of the hello, carried along
        kError = 10,             // a failure, with its text
    };

    static EndReason of(Code code) { return EndReason(code, std::nullopt, {}); }
    static EndReason refused(qm_proto::wire::frame::Refusal refusal) {
        return EndReason(Code::kRefused, refusal, {});
    }
    static EndReason error(std::string text) { return EndReason(Code::kError, std::nullopt, std::move(text)); }

    // The end reason of a close by the world with an application code; none
    // for the codes after which the client reconnects (1, and 8 and above).
    static std::optional<EndReason> of_close_code(std::uint64_t code);

    Code code() const { return code_; }
    // Only for kRefused.
    const std::optional<qm_proto::wire::frame::Refusal>& refusal() const { return refusal_; }
    // Only for kError.
    const std::string& text() const { return text_; }

    friend bool operator==(const EndReason&, const EndReason&) = default;

private:
    EndReason(Code code, std::optional<qm_proto::wire::frame::Refusal> refusal, std::string text)
        : code_(code), refusal_(std::move(refusal)), text_(std::move(text)) {}
    Code code_;
    std::optional<qm_proto::wire::frame::Refusal> refusal_;
    std::string text_;
};

// The large decoded records travel boxed, so that every message stays small
// however large the world's records grow; a message is moved, never shared.
struct Play {
    std::unique_ptr<schema::play::PlayEvent> event;
};
struct SessionSet {
    std::unique_ptr<qm_proto::wire::frame::ServerHello> hello;
    qm_core::ContentStamp stamp;  // of the last ticket used; zero before the first
    bool resumed = false;
};
struct Event {
    std::unique_ptr<schema::Event> event;
};
struct Townsfolk {
    std::unique_ptr<schema::play::TownsfolkEvent> event;
};
struct Chat {
    std::unique_ptr<schema::play::ChatEvent> event;
};
struct NewMail {
    std::uint64_t value = 0;
};
struct ServicePanel {
    std::unique_ptr<schema::play::ServicePanel> panel;
};
struct SliceApplied {
    std::unique_ptr<qm_proto::wire::replica::Slice> slice;
    std::chrono::steady_clock::time_point handled{};
    std::size_t size = 0;  // bytes of the datagram; 0 for a held one applied later
};
struct Reconnecting {
    bool stopping = false;  // the world closed with code 1
};
struct Queued {
    std::uint32_t position = 0;
};
// What the transport counted since the connection opened.
struct LinkStats {
    LinkCounters counters;
};
struct Ended {
    EndReason reason = EndReason::of(EndReason::Code::kStopped);
    // applied, held, held_dropped, stale, duplicate, undecodable; zero when no
    // session was ever set.
    qm_proto::wire::replica::Counters counters;
};

struct LinkMessage {
    std::variant<Play, SessionSet, Event, Townsfolk, Chat, NewMail, ServicePanel, SliceApplied, Reconnecting, Queued,
                 LinkStats, Ended>
        value;
};

static_assert(sizeof(LinkMessage) <= 280, "a link message must stay small enough to move cheaply");

// The channel from the world link thread to the session thread.
using LinkChannel = qm_core::Channel<LinkMessage>;
using LinkSender = LinkChannel::Sender;
using LinkReceiver = LinkChannel::Receiver;

inline std::pair<LinkSender, LinkReceiver> make_link_channel() { return LinkChannel::make(); }

}  // namespace qm_net::walk::network

namespace qm_net::world_client {

// Sends one message; a receiver that is gone is not an error: the message is
// dropped and the world client carries on.
inline void send_link(walk::network::LinkSender& sender, walk::network::LinkMessage message) {
    (void)sender.send(std::move(message));
}

}  // namespace qm_net::world_client
