// A conversation with a townsfolk resident: the player's requests (frame
// 0x213) and the world's events (frame 0x116). A conversation is numbered by
// the press number of the greeting that opened it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qm_json/json.hpp"
#include "qm_proto/wire/bits.hpp"
#include "qm_proto/wire/named.hpp"

namespace qm_proto::wire::schema::play {

namespace townsfolk {

// Lines of the conversation.
struct Text {
    std::string text;  // the words as they stand
    friend bool operator==(const Text&, const Text&) = default;
};
struct Key {
    std::string id;  // a UI text id, looked up by the panel layer
    friend bool operator==(const Key&, const Key&) = default;
};

}  // namespace townsfolk

struct TownsfolkText {
    using Text = townsfolk::Text;
    using Key = townsfolk::Key;

    std::variant<Text, Key> value;

    // A Text that is not blank and holds no control character; a Key that is
    // not empty and holds only ASCII letters, digits, "-", "." and "_".
    bool is_valid() const;

    friend bool operator==(const TownsfolkText&, const TownsfolkText&) = default;
};

namespace townsfolk {

// States of the conversation.
struct Pending {
    friend bool operator==(const Pending&, const Pending&) = default;
};
struct Reply {
    TownsfolkText reply;
    std::vector<TownsfolkText> quick_picks;  // the answers offered to the player
    friend bool operator==(const Reply&, const Reply&) = default;
};
struct Closed {
    friend bool operator==(const Closed&, const Closed&) = default;
};

// Actions of the player.
struct Greet {
    std::uint64_t resident = 0;  // never 0
    friend bool operator==(const Greet&, const Greet&) = default;
};
// Answers a Reply with one of its quick picks.
struct QuickPick {
    std::uint32_t reply = 0;  // never 0
    std::uint8_t index = 0;
    friend bool operator==(const QuickPick&, const QuickPick&) = default;
};
struct Line {
    std::string text;  // typed by the player
    friend bool operator==(const Line&, const Line&) = default;
};
struct Close {
    friend bool operator==(const Close&, const Close&) = default;
};

}  // namespace townsfolk

struct TownsfolkState {
    using Pending = townsfolk::Pending;
    using Reply = townsfolk::Reply;
    using Closed = townsfolk::Closed;

    std::variant<Pending, Reply, Closed> value;

    friend bool operator==(const TownsfolkState&, const TownsfolkState&) = default;
};

struct TownsfolkAction {
    using Greet = townsfolk::Greet;
    using QuickPick = townsfolk::QuickPick;
    using Line = townsfolk::Line;
    using Close = townsfolk::Close;

    std::variant<Greet, QuickPick, Line, Close> value;

    friend bool operator==(const TownsfolkAction&, const TownsfolkAction&) = default;
};

// The most bytes of a request's JSON text, and of an event's payload.
inline constexpr std::size_t kMaxTownsfolkRequest = 4096;
inline constexpr std::size_t kMaxTownsfolkEvent = std::size_t{16} << 20;

struct TownsfolkRequest {
    std::uint32_t press = 0;  // never 0
    std::uint32_t after = 0;  // the world tick of the press, passed through
    std::uint8_t source = 0;  // 0 or 1: direct player input
    std::uint32_t conversation = 0;  // never 0; a Greet opens the one numbered by its press
    TownsfolkAction action;

    // The payload of a frame of type 0x213: the request checked, then its
    // compact JSON text.
    bits::Wire<bits::Bytes> encode() const;

    friend bool operator==(const TownsfolkRequest&, const TownsfolkRequest&) = default;
};

struct TownsfolkEvent {
    std::uint32_t press = 0;         // of the request this answers; never 0
    std::uint32_t conversation = 0;  // never 0
    std::uint64_t resident = 0;      // never 0
    std::uint32_t input_max_characters = 0;  // the most characters of a typed line
    // 0, or the code of the game notice shown as the UI text "game_<code>".
    std::uint32_t error = 0;
    TownsfolkState state;

    // The whole payload of a frame of type 0x116. A Reply must offer at least
    // one quick pick, and every line of it must be valid.
    static bits::Wire<TownsfolkEvent> decode(std::span<const std::uint8_t> payload);

    friend bool operator==(const TownsfolkEvent&, const TownsfolkEvent&) = default;
};

inline constexpr const char kInvalidTownsfolkIntent[] = "invalid townsfolk intent";
inline constexpr const char kUnencodableTownsfolkRequest[] = "unencodable townsfolk request";
inline constexpr const char kTownsfolkRequestTooLong[] = "townsfolk request exceeds frame limit";
inline constexpr const char kTownsfolkEventTooLong[] = "townsfolk event exceeds frame limit";
inline constexpr const char kInvalidTownsfolkEvent[] = "invalid townsfolk event";
inline constexpr const char kInvalidTownsfolkIdentity[] = "invalid townsfolk event identity";
inline constexpr const char kInvalidTownsfolkReply[] = "invalid townsfolk reply";

constexpr auto describe(qm_json::Tag<TownsfolkText>) {
    return named::enumeration("TownsfolkText", &TownsfolkText::value,
                              named::value<townsfolk::Text>("Text", &townsfolk::Text::text),
                              named::value<townsfolk::Key>("Key", &townsfolk::Key::id));
}

constexpr auto describe(qm_json::Tag<TownsfolkState>) {
    using qm_json::field;
    using townsfolk::Reply;
    return named::enumeration("TownsfolkState", &TownsfolkState::value, named::unit<townsfolk::Pending>("Pending"),
                              named::members<Reply>("Reply", field("reply", &Reply::reply),
                                                    field("quick_picks", &Reply::quick_picks)),
                              named::unit<townsfolk::Closed>("Closed"));
}

constexpr auto describe(qm_json::Tag<TownsfolkAction>) {
    using qm_json::field;
    namespace t = townsfolk;
    return named::enumeration(
        "TownsfolkAction", &TownsfolkAction::value,
        named::members<t::Greet>("Greet", field("resident", &t::Greet::resident)),
        named::members<t::QuickPick>("QuickPick", field("reply", &t::QuickPick::reply),
                                     field("index", &t::QuickPick::index)),
        named::members<t::Line>("Line", field("text", &t::Line::text)), named::unit<t::Close>("Close"));
}

constexpr auto describe(qm_json::Tag<TownsfolkRequest>) {
    using qm_json::field;
    using R = TownsfolkRequest;
    return qm_json::record<R>("TownsfolkRequest", field("press", &R::press), field("after", &R::after),
                              field("source", &R::source), field("conversation", &R::conversation),
                              field("action", &R::action));
}

constexpr auto describe(qm_json::Tag<TownsfolkEvent>) {
    using qm_json::field;
    using E = TownsfolkEvent;
    return qm_json::record<E>("TownsfolkEvent", field("press", &E::press), field("conversation", &E::conversation),
                              field("resident", &E::resident),
                              field("input_max_characters", &E::input_max_characters), field("error", &E::error),
                              field("state", &E::state));
}

}  // namespace qm_proto::wire::schema::play
