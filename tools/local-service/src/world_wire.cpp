/*
 * Reads the client's hello, intent and input payloads into structures and writes the server's
 * messages as bytes. Reading goes through one helper that remembers the first failure, so a reader
 * can take its fields in a straight line and ask only at the end whether they were good. Each
 * writer fills a bit writer of its own and hands over its bytes; no state is shared between calls.
 * The order and width of every field are the format itself, so a change here has to be matched on
 * the other side.
 */
#include "world_wire.hpp"

#include <algorithm>
#include <variant>

#include "qm_proto/testing/wire.hpp"

namespace qm_local_service::wire {
namespace {

using bits::BitReader;
using bits::BitWriter;
using bits::WireError;

// The failures this code finds itself; the others come from the bit reader.
constexpr char kUnknownHelloForm[] = "unknown hello form";
constexpr char kNotInputs[] = "not an input datagram";
constexpr char kUnknownTargetForm[] = "unknown intent target";

// The reads of one payload: every field of a straight sequence, the first
// failure kept and every later read giving 0.
class Fields {
public:
    explicit Fields(std::span<const std::uint8_t> bytes) : in_(bytes) {}

    // After a failure every read gives 0 without touching the reader. A 0 may therefore stand for
    // a missing field, and nothing read may be acted on before finish has said the payload is
    // good.
    std::uint64_t get(std::uint32_t n) {
        if (error_) return 0;
        auto v = in_.get(n);
        if (!v) {
            error_ = v.error();
            return 0;
        }
        return *v;
    }
    std::uint8_t u8() { return static_cast<std::uint8_t>(get(8)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(get(16)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(get(32)); }
    std::uint64_t u64() { return get(64); }
    // Gives an empty result after a failure, so a length that runs past the payload ends as an
    // error and not as a short field.
    bits::Bytes bytes(std::size_t n) {
        if (error_) return {};
        auto b = in_.get_bytes(n);
        if (!b) {
            error_ = b.error();
            return {};
        }
        return std::move(*b);
    }
    template <std::size_t N>
    std::array<std::uint8_t, N> array() {
        // Stays all zero when the bytes could not be read; the size test keeps the copy from
        // running on an empty result.
        std::array<std::uint8_t, N> out{};
        const bits::Bytes b = bytes(N);
        if (b.size() == N) std::copy(b.begin(), b.end(), out.begin());
        return out;
    }
    // Keeps an earlier failure: when a payload ends too soon, the caller hears that and not a
    // complaint about the 0 read in its place.
    void fail(const char* text) {
        if (!error_) error_ = WireError(text);
    }
    // The end of the payload; the result, or the first failure.
    template <class T>
    bits::Wire<T> finish(T&& value) {
        // The end is checked only if every read went well, so its error cannot hide the real one.
        // Callers pass an rvalue, which makes T the plain type and lets the value be moved out.
        if (!error_) {
            if (auto end = in_.end(); !end) error_ = end.error();
        }
        if (error_) return std::unexpected(*error_);
        return std::move(value);
    }

private:
    BitReader in_;
    // Set once and never cleared; it decides what every later read and finish return.
    std::optional<WireError> error_;
};

// One input takes 60 bits: two angles of 16, three axes of 8 and four flags of 1. The next field
// therefore does not start on a byte boundary. Signed values are two's complement, so an axis byte
// of 0xff is -1.
qm_move::QuantizedInput read_input(Fields& in) {
    qm_move::QuantizedInput i;
    i.yaw = in.u16();
    i.pitch = static_cast<std::int16_t>(in.u16());
    i.forward = static_cast<std::int8_t>(in.u8());
    i.left = static_cast<std::int8_t>(in.u8());
    i.up = static_cast<std::int8_t>(in.u8());
    // On the wire in the order first, third, fourth, second.
    i.jump = static_cast<std::uint8_t>(in.get(1));
    i.climb = static_cast<std::uint8_t>(in.get(1));
    i.fly = static_cast<std::uint8_t>(in.get(1));
    i.roll = static_cast<std::uint8_t>(in.get(1));
    return i;
}

// One length byte and then the text without a terminator. The length counts bytes, so a character
// outside ASCII in UTF-8 counts more than once.
void write_text(BitWriter& w, std::string_view text) {
    // The formats cap every text well below 256 bytes; the callers check.
    w.write(text.size(), 8);
    w.write_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// A slot outside the packed lists takes whole bytes: with slot_bits 10 it is written in 16 bits
// here, but in exactly 10 by slot_changes. The two must not be swapped.
void write_slot_ref(BitWriter& w, std::uint16_t slot, std::uint8_t slot_bits) {
    w.write(slot, slot_bits <= 8 ? 8 : 16);
}

// Always 13 bytes. Three messages share this layout, so a change here changes all of them.
void write_switch_change(BitWriter& w, const schema::SwitchChange& c) {
    w.write(c.tick, 32);
    w.write(c.id, 64);
    w.write(c.on ? 1 : 0, 8);
}

}  // namespace

// Reads the fields common to both forms, then those of the form named by one byte: 0 opens a new
// session, 1 takes up an earlier one. A payload cut off before that byte reads as form 0, but
// finish still returns the failure.
bits::Wire<Hello> read_client_hello(std::span<const std::uint8_t> payload) {
    Fields in(payload);
    Hello h;
    h.framing = in.u16();
    h.schema = in.u16();
    h.hello.p1 = in.u8();
    h.hello.p2 = in.u16();
    h.hello.p3 = in.u16();
    const std::uint8_t form = in.u8();
    if (form == 0) {
        frame::ClientHello::NewSession s;
        s.stamp.bytes = in.array<32>();
        // The length is read as the argument, so it is taken from the payload before the bytes it
        // counts. The signature has a length of its own and must be read in a separate statement
        // after this one.
        s.ticket.payload = in.bytes(in.u16());
        s.ticket.signature = in.bytes(in.u16());
        h.hello.form = std::move(s);
    } else if (form == 1) {
        frame::ClientHello::Resumption r;
        r.session_id = in.array<16>();
        r.proof = in.array<32>();
        r.events_received = in.u32();
        h.hello.form = r;
    } else {
        // Only marks the failure; finish then returns it in place of a half-filled hello.
        in.fail(kUnknownHelloForm);
    }
    return in.finish(std::move(h));
}

// The target byte decides whether a value follows: 0 and 1 carry none, 3 is followed by 32 bits.
// Any other byte, 2 included, is refused. The tick comes last and so moves by four bytes with the
// form.
bits::Wire<schema::Intent> read_intent(std::span<const std::uint8_t> payload) {
    Fields in(payload);
    schema::Intent i;
    i.action = in.u32();
    i.number = in.u32();
    const std::uint8_t target = in.u8();
    if (target == 0 || target == 1) {
        i.target = static_cast<schema::Intent::TargetForm>(target);
    } else if (target == 3) {
        i.target = schema::Intent::TargetForm::kValue;
        i.target_value = in.u32();
    } else {
        in.fail(kUnknownTargetForm);
    }
    i.tick = in.u32();
    return in.finish(std::move(i));
}

// A fixed head of 176 bits, a count, and one to eight inputs. Repeats are cheap: eight equal
// inputs take 3 + 60 + 7 = 70 bits after the head.
bits::Wire<Inputs> read_inputs(std::span<const std::uint8_t> datagram) {
    Fields in(datagram);
    Inputs d;
    if (in.u8() != qm_proto::wire::datagram::kInputs) in.fail(kNotInputs);
    d.report = in.u16();
    const std::uint8_t flags = in.u8();
    // The claim's sequence and mask are on the wire in every datagram and must be read even when
    // the flag says there is no claim, or all later fields would shift.
    const std::uint16_t claim_sequence = in.u16();
    const std::uint64_t claim_mask = in.u64();
    if ((flags & 1) != 0) d.claim = qm_proto::wire::datagram::Claim{claim_mask, claim_sequence};
    d.command_flag = (flags & 2) != 0;
    d.events_received = in.u32();
    d.tick = in.u32();
    // Three bits hold the count less one: 0 means one input and 7 means eight. There is always a
    // first input, and the list cannot grow beyond eight.
    const std::size_t count = static_cast<std::size_t>(in.get(3)) + 1;
    d.inputs.reserve(count);
    // The first input is always sent in full, which gives the loop below something to repeat.
    d.inputs.push_back(read_input(in));
    for (std::size_t i = 1; i < count; ++i) {
        // A set bit repeats the input before it.
        if (in.get(1) != 0) {
            d.inputs.push_back(d.inputs.back());
        } else {
            // After a failed read the bit is 0 and this adds empty inputs. The loop still ends
            // after at most seven rounds, and finish throws the list away.
            d.inputs.push_back(read_input(in));
        }
    }
    return in.finish(std::move(d));
}

// Slots are packed at exactly slot_bits each, with no padding between them, so the reader must use
// the same width. Each list has an 8-bit count and may hold at most 255 entries.
bits::Bytes slot_changes(const schema::SlotChanges& e, std::uint8_t slot_bits) {
    BitWriter w;
    w.write(e.tick, 32);
    w.write(e.released.size(), 8);
    for (const std::uint16_t slot : e.released) w.write(slot, slot_bits);
    w.write(e.assigned.size(), 8);
    for (const schema::SlotAssignment& a : e.assigned) {
        w.write(a.slot, slot_bits);
        w.write(a.entity, 64);
        w.write(a.kind, 8);
        w.write(a.value, 16);
    }
    return w.take();
}

// The full state of switches and trees followed by two lists of changes, each of the four with a
// 32-bit count. An entry in the last list has a tick of its own before the fields of a tree state.
bits::Bytes switch_and_tree_states(const schema::SwitchAndTreeStates& e) {
    BitWriter w;
    w.write(e.tick, 32);
    w.write(e.time, 64);
    w.write(e.switches.size(), 32);
    for (const schema::SwitchState& s : e.switches) {
        w.write(s.id, 64);
        w.write(s.on ? 1 : 0, 8);
    }
    w.write(e.trees.size(), 32);
    for (const schema::TreeStage& t : e.trees) {
        w.write(t.site, 64);
        w.write(t.species, 16);
        w.write(t.stage, 8);
    }
    w.write(e.switch_changes.size(), 32);
    for (const schema::SwitchChange& c : e.switch_changes) write_switch_change(w, c);
    w.write(e.tree_changes.size(), 32);
    for (const schema::TreeStageChange& c : e.tree_changes) {
        w.write(c.tick, 32);
        w.write(c.site, 64);
        w.write(c.species, 16);
        w.write(c.stage, 8);
    }
    return w.take();
}

// The byte after the tick says whether a change follows: 5 bytes without one, 18 with it.
bits::Bytes switch_change_at(const schema::SwitchChangeAt& e) {
    BitWriter w;
    w.write(e.tick, 32);
    w.write(e.change ? 1 : 0, 8);
    if (e.change) write_switch_change(w, *e.change);
    return w.take();
}

bits::Bytes slot_name(const schema::SlotName& e, std::uint8_t slot_bits) {
    BitWriter w;
    write_slot_ref(w, e.slot, slot_bits);
    write_text(w, e.name);
    return w.take();
}

// Only a countdown has the reason and the seconds; for other kinds the text follows the kind byte
// directly.
bits::Bytes announcement(const schema::Announcement& e) {
    BitWriter w;
    w.write(static_cast<std::uint8_t>(e.kind), 8);
    if (e.kind == schema::Announcement::Kind::kCountdown) {
        // Stored 0 to 2, sent 1 to 3.
        w.write(static_cast<std::uint8_t>(e.reason) + 1, 8);
        w.write(e.seconds, 32);
    }
    write_text(w, e.text);
    return w.take();
}

bits::Bytes notice(const schema::Notice& e) {
    BitWriter w;
    w.write(e.code, 32);
    return w.take();
}

// The values go out with no count before them, so the reader has to know how many there are. A
// byte then tells whether the tail follows.
bits::Bytes progress(const schema::Progress& e) {
    BitWriter w;
    w.write(e.word, 16);
    for (const std::uint64_t v : e.values) w.write(v, 64);
    w.write(e.value, 32);
    w.write(e.tail ? 1 : 0, 8);
    if (e.tail) {
        w.write(e.tail->value, 64);
        w.write(e.tail->byte, 8);
        w.write(e.tail->word, 16);
        // A missing place goes out as an empty text, so the reader cannot tell it from one that is
        // present but empty.
        write_text(w, e.tail->place.value_or(std::string()));
    }
    return w.take();
}

// Each line is a head byte, the slots of those parties that have one, an amount, and a body whose
// layout depends on the kind. No length is written, so a reader that gets one kind wrong loses
// every line after it. The count is 8 bits, for at most 255 lines.
bits::Bytes combat_lines(const schema::CombatLines& e, std::uint8_t slot_bits) {
    BitWriter w;
    w.write(e.tick, 32);
    w.write(e.lines.size(), 8);
    const auto point = [&](const schema::Blow& b) {
        // Goes through 32 unsigned bits first, so a negative coordinate does not widen to 64 bits:
        // -1 is written as 0xffffffff.
        for (const std::int32_t c : b.point) w.write(static_cast<std::uint32_t>(c), 32);
    };
    for (const schema::Blow& b : e.lines) {
        const auto form = [](const schema::Party& p) { return static_cast<std::uint32_t>(p.form) & 3u; };
        // Kind in the low four bits, the attacker's form in bits 4 and 5, the target's in bits 6
        // and 7. Kind 3 with forms 1 and 2 gives 3 + 16 + 128 = 147.
        w.write((b.kind & 0x0fu) | form(b.attacker) << 4 | form(b.target) << 6, 8);
        // The slots have no marks of their own: the forms in the head byte tell the reader which
        // of them follow, attacker first.
        if (b.attacker.form == schema::Party::Form::kSlot) write_slot_ref(w, b.attacker.slot, slot_bits);
        if (b.target.form == schema::Party::Form::kSlot) write_slot_ref(w, b.target.slot, slot_bits);
        // 0xffff stands for no amount, so a real amount has to stay below it to be told apart.
        w.write(b.amount.value_or(0xffff), 16);
        switch (b.kind) {
            case 0:
            case 5: w.write(b.bytes[0], 8); break;
            case 1: {
                // Three bytes, so the value has to stay below 16,777,216.
                w.write(b.value, 24);
                w.write(b.bytes[0], 8);
                // Only 0, 1, 2 and 5 are read back.
                const std::uint32_t flags = b.flags[2] ? 5u : (b.flags[0] ? 1u : 0u) | (b.flags[1] ? 2u : 0u);
                w.write(flags, 8);
                break;
            }
            case 3: w.write(b.value, 24); break;
            case 4:
                w.write(b.bytes[0], 8);
                w.write(b.words[0], 16);
                w.write(b.words[1], 16);
                break;
            case 6:
                w.write(b.value, 24);
                w.write(b.bytes[0], 8);
                w.write(b.flags[0] ? 1 : 0, 8);
                break;
            case 7:
                w.write(b.words[0], 16);
                w.write(b.flags[0] ? 1 : 0, 8);
                break;
            case 10:
                w.write(b.flags[0] ? 1 : 0, 8);
                point(b);
                w.write(b.words[0], 16);
                w.write(b.bytes[0], 8);
                w.write(b.angle, 16);
                w.write(b.bytes[1], 8);
                w.write(b.bytes[2], 8);
                break;
            case 11:
                w.write(b.bytes[0], 8);
                w.write(b.bytes[1], 8);
                break;
            case 12:
                point(b);
                w.write(b.words[0], 16);
                break;
            // Kinds without a case, such as 2, 8 and 9, end after the amount.
            default: break;
        }
    }
    return w.take();
}

bits::Bytes switch_changes(const schema::SwitchChanges& e) {
    BitWriter w;
    w.write(e.changes.size(), 32);
    for (const schema::SwitchChange& c : e.changes) write_switch_change(w, c);
    return w.take();
}

// Entries go out in groups with a 16-bit count, closed by a count of 0. 70,000 entries make groups
// of 65,535 and 4,465; an empty list is just the base tick and the closing 0.
bits::Bytes litter_list(std::uint32_t base_tick, std::span<const qm_proto::world::LitterEntry> entries) {
    // An age that does not fit 13 bits is this escape and the time in full.
    constexpr std::uint32_t kAgeEscape = 8191;
    BitWriter w;
    w.write(base_tick, 32);
    for (std::size_t first = 0; first < entries.size();) {
        const std::size_t n = std::min<std::size_t>(entries.size() - first, 0xffff);
        w.write(n, 16);
        for (const qm_proto::world::LitterEntry& e : entries.subspan(first, n)) {
            w.write(e.a, 32);
            w.write(e.b, 32);
            w.write(e.c, 16);
            w.write(e.d, 8);
            // These 3 bits and the 13 of the age fill two bytes, so an entry takes 13 bytes, or 17
            // with the time in full.
            w.write(e.e & 7u, 3);
            // Unsigned, so a time after the base tick wraps to a huge age and takes the escape.
            // Base 1,000 and time 900 give age 100; time 1,001 gives 0xffffffff and is sent in
            // full. The largest short age is 8,190.
            const std::uint32_t age = base_tick - e.time;
            if (age < kAgeEscape) {
                w.write(age, 13);
            } else {
                w.write(kAgeEscape, 13);
                w.write(e.time, 32);
            }
        }
        first += n;
    }
    w.write(0, 16);  // the end of the groups
    return w.take();
}

bits::Bytes mover_change(const schema::Timed109& e) {
    BitWriter w;
    w.write(e.entity, 64);
    w.write(e.tick, 32);
    w.write(e.mount, 16);
    return w.take();
}

// Values beyond 65,535 are dropped, so that the count always agrees with what follows it.
bits::Bytes words(const schema::Words& e) {
    BitWriter w;
    const std::size_t n = std::min<std::size_t>(e.values.size(), 0xffff);
    w.write(n, 16);
    for (std::size_t i = 0; i < n; ++i) w.write(e.values[i], 16);
    return w.take();
}

bits::Bytes flight_start(const schema::Timed10B& e) {
    BitWriter w;
    w.write(e.entity, 64);
    w.write(e.number, 32);
    w.write(e.value, 64);
    w.write_bool(e.flag);
    w.write(e.word, 16);
    w.write(e.byte, 8);
    return w.take();
}

// The words have no count, so their number is part of the format.
bits::Bytes slot_words(const schema::SlotWords& e, std::uint8_t slot_bits) {
    BitWriter w;
    write_slot_ref(w, e.slot, slot_bits);
    w.write(e.value, 32);
    for (const std::uint16_t word : e.words) w.write(word, 16);
    return w.take();
}

// The same 15-byte layout as an entry of tree_changes in switch_and_tree_states; the two are
// written separately and have to be kept alike.
bits::Bytes tree_site_change(const schema::TreeSiteChange& e) {
    BitWriter w;
    w.write(e.change.tick, 32);
    w.write(e.change.site, 64);
    w.write(e.change.species, 16);
    w.write(e.change.stage, 8);
    return w.take();
}

// The count comes before the base tick here, the other way round from litter_list, and there is
// one group with no closing 0. Pushes beyond 65,535 are left out.
bits::Bytes litter_pushes(std::uint32_t base_tick, std::span<const schema::LitterPush> pushes) {
    BitWriter w;
    const std::size_t n = std::min<std::size_t>(pushes.size(), 0xffff);
    w.write(n, 16);
    w.write(base_tick, 32);
    for (std::size_t i = 0; i < n; ++i) qm_proto::testing::write_push(w, pushes[i]);
    return w.take();
}

bits::Bytes special_events(const schema::SpecialEvents& e) {
    BitWriter w;
    // The cut is made before the count is written, so the count matches the events that follow.
    const std::size_t n = std::min(e.events.size(), schema::kMaxSpecialEvents);
    w.write(n, 8);
    for (std::size_t i = 0; i < n; ++i) {
        const schema::SpecialEvent& s = e.events[i];
        write_text(w, s.name);
        write_text(w, s.text);
        write_text(w, s.place);
        // The signed times are sent as their 64-bit two's complement pattern, which keeps times
        // before zero intact.
        w.write(static_cast<std::uint64_t>(s.start), 64);
        w.write(static_cast<std::uint64_t>(s.end), 64);
    }
    return w.take();
}

// The 64-bit key goes as two halves, the low one first. The cells follow with no length of their
// own, so they have to agree with the width and height sent before them.
bits::Bytes discovery_grid(const schema::DiscoveryGrid& e) {
    BitWriter w;
    w.write(e.grid.key & 0xffff'ffffu, 32);
    w.write(e.grid.key >> 32, 32);
    w.write(e.grid.width, 16);
    w.write(e.grid.height, 16);
    w.write_bytes(e.grid.cells);
    return w.take();
}

bits::Bytes discovered_cells(const schema::DiscoveredCells& e) {
    BitWriter w;
    w.write(e.cells.size(), 16);
    // Twenty bits hold cell numbers up to 1,048,575. They are packed without padding, so two cells
    // take 40 bits after the count.
    for (const std::uint32_t cell : e.cells) w.write(cell, 20);
    return w.take();
}

// Pushes and kicks share one list in their given order, at most 255 of them. Only the low byte of
// the tick is sent, so the reader has to work out the rest from a tick it knows.
bits::Bytes litter_kicks(const schema::LitterKicks& e) {
    BitWriter w;
    const std::size_t n = std::min<std::size_t>(e.entries.size(), 0xff);
    w.write(n, 8);
    w.write(e.tick_low, 8);
    for (std::size_t i = 0; i < n; ++i) {
        std::visit(
            [&](const auto& entry) {
                using E = std::decay_t<decltype(entry)>;
                if constexpr (std::is_same_v<E, schema::LitterPush>) {
                    // The leading true belongs to a push only. The kick branch leaves all its bits
                    // to write_kick, so the two branches are not alike.
                    w.write_bool(true);
                    qm_proto::testing::write_push(w, entry);
                } else {
                    qm_proto::testing::write_kick(w, entry);
                }
            },
            e.entries[i]);
    }
    return w.take();
}

bits::Bytes slot_value(const schema::SlotValue& e, std::uint8_t slot_bits) {
    BitWriter w;
    write_slot_ref(w, e.slot, slot_bits);
    w.write(e.value, 16);
    return w.take();
}

// Only two kinds carry more than the 16-bit code: kStamp adds the stamp's bytes and kFull a 32-bit
// place. The code is the kind's number plus one, so reordering the kinds would change what is
// sent.
bits::Bytes refusal(const frame::Refusal& r) {
    using Kind = frame::Refusal::Kind;
    BitWriter w;
    // Codes 1 to 10 in the order of the kinds; Unavailable stands for any
    // other code and goes as 11.
    w.write(static_cast<std::uint16_t>(static_cast<std::uint8_t>(r.kind) + 1), 16);
    if (r.kind == Kind::kStamp) w.write_bytes(r.stamp.bytes);
    if (r.kind == Kind::kFull) w.write(r.place, 32);
    return w.take();
}

}  // namespace qm_local_service::wire
