/*
 * Applies snapshot datagrams to a table of entity slots. A datagram is decoded completely against
 * earlier states in the slots' histories, and only then is its sequence marked, its states stored
 * and its updates returned. One that names a slot not yet assigned is held, and can succeed on a
 * retry after the assignment is applied. Each report records what has arrived, and a later
 * snapshot names a report as the basis for its baselines.
 */
#include "qm_proto/wire/replica.hpp"

#include <algorithm>
#include <stdexcept>

#include "entity_readers.hpp"
#include "fields.hpp"

namespace qm_proto::wire::replica {

namespace {

// Width of the received mask, in which bit k stands for the sequence `last_ - 1 - k`.
constexpr std::uint32_t kWindow = 64;

std::uint64_t distance(std::int64_t a, std::int64_t b) { return static_cast<std::uint64_t>(a > b ? a - b : b - a); }

}  // namespace

// Finds the sequence nearest to the reference that has these low 16 bits. With wire 5 and
// reference 0x1fffe, 0x10005 is 65529 away and 0x20005 only 7, so the latter wins. At equal
// distance the lower one is taken.
std::uint32_t extend_sequence(std::uint16_t wire, std::uint32_t reference) {
    const std::int64_t r = reference;
    const std::int64_t c = (r & ~std::int64_t{0xffff}) | wire;
    std::int64_t best = c;
    if (reference >= 0x10000 && distance(c - 0x10000, r) <= distance(c, r)) best = c - 0x10000;
    // Sequences are 32-bit: the block above the largest one does not exist.
    if (c + 0x10000 <= 0xffffffff && distance(c + 0x10000, r) < distance(best, r)) best = c + 0x10000;
    return static_cast<std::uint32_t>(best);
}

void History::grow() {
    const std::size_t capacity = sequences_.empty() ? 4 : sequences_.size() * 2;
    std::vector<std::uint32_t> sequences(capacity);
    std::vector<schema::EntityState> states(capacity);
    // Entries are copied in sequence order, so a ring that had wrapped starts again at index 0 of
    // the larger storage.
    for (std::size_t i = 0; i < size_; ++i) {
        sequences[i] = sequence(i);
        states[i] = state(i);
    }
    sequences_ = std::move(sequences);
    states_ = std::move(states);
    head_ = 0;
}

void History::insert(std::uint32_t sequence, const schema::EntityState& state) {
    std::size_t place = size_;
    while (place > 0 && this->sequence(place - 1) > sequence) --place;
    if (size_ == kLength) {
        // Older than everything in a full history: storing it would push out a newer state.
        if (place == 0) return;
        // Dropping the oldest moves every index down by one, `place` included.
        head_ = slot_of(1);
        --size_;
        --place;
    } else if (size_ == sequences_.size()) {
        grow();
    }
    // Runs from the top so that no entry is overwritten before it has moved: when 8 joins 5, 7, 9,
    // the 9 moves up first.
    for (std::size_t i = size_; i > place; --i) {
        sequences_[slot_of(i)] = sequences_[slot_of(i - 1)];
        states_[slot_of(i)] = states_[slot_of(i - 1)];
    }
    sequences_[slot_of(place)] = sequence;
    states_[slot_of(place)] = state;
    ++size_;
}

void History::drop_older_than(std::uint32_t sequence) {
    while (size_ > 0 && this->sequence(0) < sequence) {
        head_ = slot_of(1);
        --size_;
    }
}

void History::clear() {
    sequences_.clear();
    states_.clear();
    head_ = 0;
    size_ = 0;
}

View::View(const frame::ServerHello& hello) : hello_(hello) {
    if (hello.slot_bits < 1 || hello.slot_bits > 16) throw std::invalid_argument("slot_bits is 1 to 16");
    // Width 4 gives 15 slots, 0 to 14; the all-ones index stays out of range.
    slots_.resize((std::size_t{1} << hello.slot_bits) - 1);
}

const datagram::Claim* View::find_claim(std::uint32_t report) const {
    for (auto it = claims_.rbegin(); it != claims_.rend(); ++it) {
        if (it->first == report) return &it->second;
    }
    return nullptr;
}

void View::hold(std::span<const std::uint8_t> datagram, std::uint32_t tick) {
    if (held_.size() == kMaxHeld) {
        held_.pop_front();
        ++counters.held_dropped;
    }
    held_.push_back(HeldDatagram{tick, {datagram.begin(), datagram.end()}});
    newest_tick_ = std::max(newest_tick_, tick);
}

void View::accept_sequence(std::uint32_t s) {
    if (!have_last_) {
        have_last_ = true;
        last_ = s;
    } else if (s > last_) {
        const std::uint32_t d = s - last_;
        if (d < kWindow) {
            // Last 10 with 9 received has mask 1. When 12 arrives, the shift by 2 puts 9 at bit 2
            // and 10 is added at bit 1; bit 0 stays clear for 11.
            mask_ = (mask_ << d) | (std::uint64_t{1} << (d - 1));
        } else {
            // Shifting a 64-bit value by 64 is undefined, so this distance is handled apart: only
            // the old last sequence still fits, at bit 63.
            mask_ = d == kWindow ? std::uint64_t{1} << 63 : 0;
        }
        last_ = s;
    } else {
        // Needs `s` below `last_` and at most 64 behind, which receive ensures by returning early
        // on stale and duplicate sequences.
        mask_ |= std::uint64_t{1} << (last_ - s - 1);
    }
}

namespace {

// The newest state of the history that the claim acknowledged: its own last
// sequence or one the claim's mask marks as received.
const schema::EntityState* find_baseline(const History& history, const datagram::Claim& claim) {
    for (std::size_t i = history.size(); i-- > 0;) {
        const std::uint32_t s = history.sequence(i);
        if (s == claim.last_sequence) return &history.state(i);
        // The distance test also keeps the shift within 0 to 63. Last sequence 100 with bit 2 set
        // acknowledges 97.
        if (s < claim.last_sequence && claim.last_sequence - s <= kWindow &&
            ((claim.received_mask >> (claim.last_sequence - s - 1)) & 1) != 0) {
            return &history.state(i);
        }
    }
    return nullptr;
}

}  // namespace

bits::Wire<Received> View::receive(std::span<const std::uint8_t> datagram, bool retry) {
    bits::BitReader reader(datagram);
    const auto header = datagram::SnapshotHeader::decode(reader);
    if (!header) return std::unexpected(header.error());
    const std::uint32_t tick = header->tick;
    const std::uint32_t sequence = have_last_ ? extend_sequence(header->sequence, last_) : header->sequence;
    if (have_last_ && sequence <= last_) {
        const std::uint32_t behind = last_ - sequence;
        if (behind > kWindow) return Stale{};
        if (behind == 0 || ((mask_ >> (behind - 1)) & 1) != 0) return Duplicate{};
    }

    Fields in(reader);
    const std::uint8_t count = in.u8();
    schema::Own own = schema::detail::read_own(in);
    if (!in.ok()) return std::unexpected(in.error());

    const std::uint8_t slot_bits = hello_.slot_bits;
    const datagram::Claim* basis = nullptr;
    bool basis_found = false;
    // Decoded states are parked here, so an error in a later entry leaves the slots as they were.
    kept_.clear();
    kept_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t index = static_cast<std::uint16_t>(in.bits(slot_bits));
        if (!in.ok()) return std::unexpected(in.error());
        if (index >= slots_.size()) return std::unexpected(bits::WireError(kSlotOutOfRange));
        const SlotEntry& slot = slots_[index];
        if (!slot.assigned) {
            // For a slot released at tick 50, a datagram of tick 50 or earlier is stale, while one
            // of 51 may belong to an assignment still to come.
            if (slot.released && slot.released_tick >= tick) return Stale{};
            if (!retry) hold(datagram, tick);
            // The sequence is not marked as received, so a retry does not take it for a duplicate
            // and no report claims it.
            return Held{};
        }
        if (slot.assigned_tick > tick) return Stale{};
        slot.history.prefetch_insert();
        const schema::EntityState* baseline = nullptr;
        if (in.flag()) {
            if (!header->has_basis) return std::unexpected(bits::WireError("baseline without a basis"));
            // The whole datagram has one basis, so it is looked up once, at the first entry that
            // needs it.
            if (!basis_found) {
                const std::uint32_t reference = report_counter_ == 0 ? 0 : report_counter_ - 1;
                basis = find_claim(extend_sequence(header->basis, reference));
                basis_found = true;
            }
            if (basis == nullptr) return std::unexpected(bits::WireError("basis report unknown"));
            baseline = find_baseline(slot.history, *basis);
            if (baseline == nullptr) return std::unexpected(bits::WireError("baseline missing"));
        }
        kept_.push_back(Kept{index, schema::detail::read_entity_state(in, baseline, slot_bits)});
        if (!in.ok()) return std::unexpected(in.error());
    }
    in.end();
    if (!in.ok()) return std::unexpected(in.error());

    // Nothing above changed the view; from here on the slice is applied.
    accept_sequence(sequence);
    newest_tick_ = std::max(newest_tick_, tick);
    const std::uint32_t oldest = last_ < kHistorySequences ? 0 : last_ - kHistorySequences;
    Slice slice{std::move(own), {}, *header, sequence};
    slice.updates.reserve(kept_.size());
    for (const Kept& k : kept_) {
        SlotEntry& slot = slots_[k.slot];
        slot.history.insert(sequence, k.state);
        slot.history.drop_older_than(oldest);
        // A late datagram still enters the history, where it can serve as a baseline, but it
        // neither turns the current state back nor yields an update.
        if (!slot.current || slot.current_tick < tick) {
            slot.current = k.state;
            slot.current_tick = tick;
            Update& update = slice.updates.emplace_back();
            update.state = k.state;
            update.entity = slot.entity;
            update.tick = tick;
            update.slot = k.slot;
        }
    }
    return slice;
}

std::vector<Slice> View::retry_held(std::uint32_t window) {
    std::vector<Slice> applied;
    std::deque<HeldDatagram> waiting;
    waiting.swap(held_);
    for (HeldDatagram& h : waiting) {
        // Entries that must wait longer go back into `held_` in this loop, not inside receive, and
        // only while recent enough: with window 30 and newest tick 100, tick 70 stays and 69 is
        // dropped.
        auto outcome = receive(h.bytes, true);
        if (outcome && std::holds_alternative<Slice>(*outcome)) {
            applied.push_back(std::get<Slice>(std::move(*outcome)));
            ++counters.applied;
        } else if (outcome && std::holds_alternative<Held>(*outcome) &&
                   std::uint64_t{h.tick} + window >= newest_tick_) {
            held_.push_back(std::move(h));
        } else {
            ++counters.held_dropped;
        }
    }
    return applied;
}

bits::Checked View::apply_slots(std::uint32_t tick, std::span<const std::uint16_t> released,
                                std::span<const schema::SlotAssignment> assigned) {
    // All indices are checked before any slot changes, so an error leaves the table untouched.
    for (std::uint16_t s : released) {
        if (s >= slots_.size()) return std::unexpected(bits::WireError(kSlotOutOfRange));
    }
    for (const schema::SlotAssignment& a : assigned) {
        if (a.slot >= slots_.size()) return std::unexpected(bits::WireError(kSlotOutOfRange));
    }
    for (std::uint16_t s : released) {
        SlotEntry& slot = slots_[s];
        slot.history.clear();
        slot.current.reset();
        slot.assigned = false;
        slot.released = true;
        slot.released_tick = tick;
    }
    // Assignments follow releases, so a slot named in both ends up assigned.
    for (const schema::SlotAssignment& a : assigned) {
        SlotEntry& slot = slots_[a.slot];
        slot.history.clear();
        slot.current.reset();
        slot.assigned = true;
        slot.entity = a.entity;
        slot.assigned_tick = tick;
        slot.released = false;
    }
    return {};
}

// Forgets what was numbered on the old link: sequences, reports, held datagrams and histories.
// Slot assignments and current states stay.
void View::restart_link() {
    have_last_ = false;
    last_ = 0;
    mask_ = 0;
    claims_.clear();
    report_counter_ = 0;
    held_.clear();
    for (SlotEntry& slot : slots_) slot.history.clear();
}

Report View::report() {
    // The number advances even without a claim. The report carries its low 16 bits, while
    // `claims_` keeps the full number for find_claim.
    const std::uint32_t number = report_counter_++;
    Report r{static_cast<std::uint16_t>(number), std::nullopt};
    if (have_last_) {
        // A later baseline that rests on a claim dropped here fails with "basis report unknown".
        if (claims_.size() == kMaxClaims) claims_.pop_front();
        const datagram::Claim claim{mask_, last_};
        claims_.emplace_back(number, claim);
        r.claim = claim;
    }
    return r;
}

}  // namespace qm_proto::wire::replica
