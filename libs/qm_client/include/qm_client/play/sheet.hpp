// The sheets of the panel layer: which one is open, its flat widget list
// (rebuilt whole after every change), what each widget does, and the small
// records that live beside the list (the press on a widget, the touch hold,
// the delete dialog, the announced stop).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qm_client/play/market.hpp"
#include "qm_proto/wire/play_request.hpp"
#include "qm_render/front/frame.hpp"

namespace qm_client::play {

namespace wire = qm_proto::wire::schema::play;
using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Rect = qm_render::front::Box;

struct Sheet {
    enum class Kind : std::uint8_t { Market, Characters, Items, FlightPoints, Chat };
    Kind kind = Kind::Characters;
    std::vector<std::uint16_t> points;  // FlightPoints: the offered point ids in the world's order

    friend bool operator==(const Sheet&, const Sheet&) = default;
};

// What activating a widget does: a variant and its payload.
enum class Act : std::uint8_t {
    Pane, Market, Request, Slot, UseHeld, SplitStart, SplitFewer, SplitMore, SplitConfirm, DestroyStart,
    DestroyConfirm, TradeStart, TradeWith, PutBack, NameField, People, Form, LookPrevious, LookNext, Look,
    ClearName, Key, KeyboardCase, KeyboardSpace, KeyboardErase, KeyboardDone, CreateCharacter, ChatTitle,
    ChatSend, Close, Dismiss, Back, EnterWorld, DeleteCharacter, DeleteField, ConfirmDelete, CancelDelete,
    DeletedOk, TryAgain, DeletingNote,
};

struct SheetAction {
    Act kind = Act::Close;
    wire::PlayRequest request;  // Request
    market::Control control;    // Market
    std::uint8_t a = 0;         // Pane 0 bags / 1 bank; People; Form; Look direction
    std::uint8_t b = 0;         // Look part (0 class, 1 faith)
    std::uint16_t container = 0;  // Slot
    std::uint16_t slot = 0;
    std::uint32_t character = 0;  // Key: a code point
    std::int64_t id = 0;          // TradeWith: a character id

    static SheetAction of(Act kind) {
        SheetAction out;
        out.kind = kind;
        return out;
    }
    static SheetAction play(wire::PlayAction action);
    static SheetAction market(market::Control control);
    static SheetAction slot_at(std::uint16_t container, std::uint16_t slot);
    static SheetAction byte(Act kind, std::uint8_t a, std::uint8_t b = 0);
    static SheetAction key(char32_t character);
    static SheetAction trade_with(std::int64_t character);

    // The character id of a Select request, when this is one.
    std::optional<std::int64_t> selects() const;
    bool is_request() const { return kind == Act::Request; }

    // Equal variants with equal payloads.
    friend bool operator==(const SheetAction& x, const SheetAction& y);
};

// Focus links in this order.
enum Link : std::size_t { kNext = 0, kPrevious = 1, kUp = 2, kDown = 3, kLeft = 4, kRight = 5 };

struct Widget {
    std::string label;
    std::string detail;
    SheetAction action;
    std::array<std::size_t, 6> links{};
    Rect place;  // sheet units (cells on the item sheets); zero unless a layout sets it
};

// One tab line of a laid-out item container, in cells.
struct Block {
    std::string text;
    Rect rect;
};

// The primary press on a sheet widget.
struct SheetPress {
    SheetAction action;
    std::array<float, 2> at{};
    bool picked = false;
    bool same_item = false;
    bool moved = false;
};

struct TouchHold {
    enum class State : std::uint8_t { None, Fresh, Taken };
    State state = State::None;
    Instant start{};
    std::array<float, 2> position{};
    bool cancelled = false;
    bool fired = false;
};

// How long the deletion dialog waits for the world before it gives up.
inline constexpr std::chrono::seconds kDeleteAnswerWait{10};

struct DeleteDialog {
    std::string name;
    std::string typed;
    Instant sent_at{};
    std::int64_t character = 0;
    std::uint32_t press = 0;
    float body_scroll = 0;
    std::uint8_t stage = 0;  // 0 checking, 1 confirm, 2 deleting, 3 refused, 4 and above failed
};

// A planned stop of the world.
struct StopAnnouncement {
    std::uint8_t kind = 0;  // 0 restart, 1 update, 2 maintenance
    std::string text;
    Instant deadline{};
    std::uint64_t next_milestone = 0;  // 7: none left
    bool pill_shown = false;
    bool one_minute_cue = false;
    bool zero_cue = false;
};

struct RecentLine {
    std::string text;
    Instant added{};
};

// The six bytes of `typed` spell "delete", ASCII letters compared without case.
bool reads_delete(std::string_view typed);

}  // namespace qm_client::play
