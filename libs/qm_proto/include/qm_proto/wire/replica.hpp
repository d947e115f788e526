// The client's replica of the world's entity slots, fed with snapshot slices.
//
// Slices arrive unordered and may be lost. Each accepted slice extends the
// window of received sequences; the client acknowledges that window in every
// input datagram (a claim, kept by report number), and the world codes later
// states as deltas against a state of a claimed sequence. A slice naming a slot
// that has no entity yet is held until the slot assignment arrives on the
// reliable stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "qm_proto/wire/bits.hpp"
#include "qm_proto/wire/datagram.hpp"
#include "qm_proto/wire/entity.hpp"
#include "qm_proto/wire/frame.hpp"
#include "qm_proto/wire/intent.hpp"
#include "qm_proto/wire/lists.hpp"
#include "qm_proto/wire/play_request.hpp"

namespace qm_proto::wire::replica {

// The 32-bit value whose low 16 bits are `wire` and which lies nearest to
// `reference`. Of two equally near candidates the smaller wins; the value
// above the reference's block wins only when strictly nearer.
std::uint32_t extend_sequence(std::uint16_t wire, std::uint32_t reference);

// One entity whose state advanced with a slice.
struct Update {
    schema::EntityState state;
    std::uint64_t entity = 0;
    std::uint32_t tick = 0;
    std::uint16_t slot = 0;
    friend bool operator==(const Update&, const Update&) = default;
};

// One applied snapshot slice.
struct Slice {
    schema::Own own;
    std::vector<Update> updates;
    datagram::SnapshotHeader header;
    std::uint32_t sequence = 0;  // the header's sequence extended to 32 bits
};

struct Held {};
struct Stale {};
struct Duplicate {};
using Received = std::variant<Slice, Held, Stale, Duplicate>;

// The slice counters of a session.
struct Counters {
    std::uint64_t applied = 0;
    std::uint64_t held = 0;
    std::uint64_t held_dropped = 0;
    std::uint64_t stale = 0;
    std::uint64_t duplicate = 0;
    std::uint64_t undecodable = 0;
    friend bool operator==(const Counters&, const Counters&) = default;
};

// What the next input datagram acknowledges.
struct Report {
    std::uint16_t number = 0;  // low 16 bits of the report number
    std::optional<datagram::Claim> claim;
};

// States of one slot by slice sequence, ascending, at most kLength of them.
// Sequences and states are kept apart: every slice reads the newest and the
// oldest sequence of every slot it names, and those stay in a small array.
class History {
public:
    static constexpr std::size_t kLength = 256;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Oldest first.
    std::uint32_t sequence(std::size_t i) const { return sequences_[slot_of(i)]; }
    const schema::EntityState& state(std::size_t i) const { return states_[slot_of(i)]; }

    // Inserts at the entry's sorted place (after equal sequences); when the
    // history is full the oldest entry goes, which is the new one when it is
    // older than all others.
    void insert(std::uint32_t sequence, const schema::EntityState& state);
    void drop_older_than(std::uint32_t sequence);
    void clear();
    // Starts loading the place the next newest state will be written to. A
    // full ring writes over a line last touched hundreds of slices ago, and
    // the slice loop has a whole datagram to decode before it writes.
    void prefetch_insert() const {
        if (!states_.empty()) __builtin_prefetch(&states_[slot_of(size_)], 1);
    }

private:
    std::size_t slot_of(std::size_t i) const { return (head_ + i) & (sequences_.size() - 1); }
    void grow();

    // Rings of equal size: 0 or a power of two up to kLength.
    std::vector<std::uint32_t> sequences_;
    std::vector<schema::EntityState> states_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

struct SlotEntry {
    bool assigned = false;
    std::uint64_t entity = 0;
    std::uint32_t assigned_tick = 0;
    std::uint32_t current_tick = 0;
    std::optional<schema::EntityState> current;
    History history;
    bool released = false;
    std::uint32_t released_tick = 0;
};

class View {
public:
    static constexpr std::size_t kMaxClaims = 256;
    static constexpr std::size_t kMaxHeld = 64;
    // Sequences further behind the newest one than this never serve as
    // baselines again.
    static constexpr std::uint32_t kHistorySequences = 1024;

    // A view for a new session; the hello's slot_bits must be 1 to 16 (a
    // decoded hello always is).
    explicit View(const frame::ServerHello& hello);

    // One snapshot datagram. With `retry` set (a held datagram tried again)
    // a datagram that must wait is not stored again.
    bits::Wire<Received> receive(std::span<const std::uint8_t> datagram, bool retry = false);
    // Tries every held datagram again, in arrival order; those still waiting
    // stay when their tick is within `window` of the newest tick seen.
    std::vector<Slice> retry_held(std::uint32_t window);
    // Releases, then assignments, at `tick`; nothing changes when any slot is
    // outside the table ("slot out of range").
    bits::Checked apply_slots(std::uint32_t tick, std::span<const std::uint16_t> released,
                              std::span<const schema::SlotAssignment> assigned);
    // The session goes on over a new connection: the sequence window, claims,
    // report numbers, held datagrams and histories start again; slots, current
    // states, the newest tick and the counters stay.
    void restart_link();
    // A resumed session's new hello: a new session id and resume secret for
    // the next resumption. The slot table stays as it is: the session, and
    // with it the width of its slot numbers, is the same.
    void adopt_hello(const frame::ServerHello& hello) {
        const std::uint8_t bits = hello_.slot_bits;
        hello_ = hello;
        hello_.slot_bits = bits;
    }
    // The acknowledgement for the next input datagram.
    Report report();

    const frame::ServerHello& hello() const { return hello_; }
    std::uint8_t slot_bits() const { return hello_.slot_bits; }
    std::size_t slot_count() const { return slots_.size(); }
    const SlotEntry& slot(std::size_t index) const { return slots_.at(index); }
    bool has_last() const { return have_last_; }
    std::uint32_t last_sequence() const { return last_; }
    std::uint64_t received_mask() const { return mask_; }
    std::uint32_t newest_tick() const { return newest_tick_; }
    std::uint32_t report_counter() const { return report_counter_; }
    std::size_t held_count() const { return held_.size(); }
    std::size_t claim_count() const { return claims_.size(); }

    // Counted by the world client for datagrams from the connection; the view
    // itself counts only the held datagrams it drops.
    Counters counters;
    // World events decoded in this session, counted by the world client and
    // sent in a resumption hello and every input datagram.
    std::uint32_t events_received = 0;
    // Intents sent in this session, kept for re-sending after a resumption.
    std::vector<schema::Intent> kept_intents;
    // Play requests sent in this session that no play or chat event has
    // answered by their press number yet, re-sent whole after a resumption.
    std::vector<schema::play::PlayRequest> pending_play_requests;

private:
    struct HeldDatagram {
        std::uint32_t tick = 0;
        std::vector<std::uint8_t> bytes;
    };
    struct Kept {
        std::uint16_t slot = 0;
        schema::EntityState state;
    };

    const datagram::Claim* find_claim(std::uint32_t report) const;
    void hold(std::span<const std::uint8_t> datagram, std::uint32_t tick);
    void accept_sequence(std::uint32_t sequence);

    std::vector<SlotEntry> slots_;
    std::deque<std::pair<std::uint32_t, datagram::Claim>> claims_;
    std::deque<HeldDatagram> held_;
    bool have_last_ = false;
    std::uint32_t last_ = 0;
    std::uint64_t mask_ = 0;
    std::uint32_t report_counter_ = 0;
    std::uint32_t newest_tick_ = 0;
    frame::ServerHello hello_;
    // The slices of the datagram being decoded; kept to reuse its storage.
    std::vector<Kept> kept_;
};

inline constexpr const char kSlotOutOfRange[] = "slot out of range";

}  // namespace qm_proto::wire::replica
