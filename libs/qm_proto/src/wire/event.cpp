/*
 * Turns an event frame's type and payload into an Event holding one of many record types.
 * Event::decode picks the reader: a few types are JSON records, the others are bit-packed and go
 * through packed or packed_checked. The packed readers share a Fields object that remembers a
 * failure, so they may return half-filled records, which packed drops when in.ok() is false. Rules
 * on a record's content, such as text length, run after the whole payload has been read.
 */
#include "qm_proto/wire/event.hpp"

#include "fields.hpp"
#include "litter_readers.hpp"
#include "json_payload.hpp"
#include "text_rules.hpp"

namespace qm_proto::wire::schema {

namespace {

// Minimum entry sizes of the dynamic state lists, in bytes.
constexpr std::uint64_t kSwitchEntryBytes = 9;
constexpr std::uint64_t kTreeEntryBytes = 11;
// Both timed entries are 4 bytes longer than their untimed forms: 9 + 4 and 11 + 4.
constexpr std::uint64_t kTimedSwitchEntryBytes = 13;
constexpr std::uint64_t kTimedTreeEntryBytes = 15;

constexpr std::size_t kMaxSlotName = 48;
// At one bit per cell this is room for 1,048,576 cells, such as a 1024 by 1024 grid.
constexpr std::size_t kMaxDiscoveryBytes = 131'072;
constexpr std::size_t kMaxDiscoveredCells = 1024;
constexpr std::size_t kMaxAnnouncementText = 200;
constexpr std::size_t kMaxSpecialEventName = 64;
constexpr std::size_t kMaxSpecialEventText = 240;
constexpr std::size_t kMaxSpecialEventPlace = 64;

constexpr char kInvalidCombatLine[] = "invalid combat line";

// The whole payload is one JSON record; the reader's own message is dropped
// for the event's fixed text.
template <class T>
bits::Wire<Event> json_event(std::span<const std::uint8_t> payload, const char* refusal) {
    auto record = read_json<T>(payload);
    if (!record) return std::unexpected(bits::WireError(refusal));
    return Event{std::move(*record)};
}

// Slot numbers that are not exactly slot_bits wide are rounded to a byte or
// two.
std::uint16_t slot_ref(Fields& in, std::uint8_t slot_bits) {
    // A width of 8 reads 8 bits and a width of 10 reads 16. The lists in read_slot_changes get the
    // unrounded slot_bits instead, so the two forms must not be mixed.
    return static_cast<std::uint16_t>(in.bits(slot_bits <= 8 ? 8 : 16));
}

// The checked count, then the list reader: `entry_bits` per entry must fit.
template <class T>
std::vector<T> counted(Fields& in, std::uint64_t count, std::uint64_t entry_bits,
                       bits::Wire<std::vector<T>> (*read)(bits::BitReader&, std::size_t)) {
    // The count is tested against the bits left before the list reader sees it, so a large count
    // in a short payload cannot drive a large allocation.
    const std::size_t n = in.count(count, entry_bits);
    return in.adopt(read(in.reader(), n));
}

SlotChanges read_slot_changes(Fields& in, std::uint8_t slot_bits) {
    SlotChanges e;
    e.tick = in.u32();
    // u8 counts: the list readers bound their storage by the bits left.
    const std::uint8_t released = in.u8();
    // After a failed count read, the list reader is asked for zero entries.
    e.released = in.adopt(read_slots(in.reader(), in.ok() ? released : 0, slot_bits));
    const std::uint8_t assigned = in.u8();
    e.assigned = in.adopt(read_claims(in.reader(), in.ok() ? assigned : 0, slot_bits));
    return e;
}

SwitchAndTreeStates read_switch_and_tree_states(Fields& in) {
    SwitchAndTreeStates e;
    e.tick = in.u32();
    e.time = in.u64();
    // Each count stands directly before its own list, so these four calls must keep their order;
    // each test covers only the bits left after that count.
    e.switches = counted(in, in.u32(), kSwitchEntryBytes * 8, read_switch_states);
    e.trees = counted(in, in.u32(), kTreeEntryBytes * 8, read_tree_stages);
    e.switch_changes = counted(in, in.u32(), kTimedSwitchEntryBytes * 8, read_switch_changes);
    e.tree_changes = counted(in, in.u32(), kTimedTreeEntryBytes * 8, read_tree_stage_changes);
    return e;
}

SwitchChangeAt read_switch_change_at(Fields& in) {
    SwitchChangeAt e;
    e.tick = in.u32();
    const std::uint8_t form = in.u8();
    if (!in.check(form <= 1, kInvalidFlagByte)) return e;
    if (form == 1) {
        std::vector<SwitchChange> one = in.adopt(read_switch_changes(in.reader(), 1));
        // A failed read may leave the list empty, so front() is reached only while the reader is
        // still good.
        if (in.ok()) e.change = one.front();
    }
    return e;
}

Words read_words(Fields& in) {
    Words e;
    const std::uint16_t count = in.u16();
    // Bounds the reservation by what the payload can hold: a count of 65535 with 32 bits left
    // reserves 2 words. The loop then stops at the first failed read.
    e.values.reserve(std::min<std::uint64_t>(count, in.remaining_bits() / 16));
    for (std::size_t i = 0; i < count && in.ok(); ++i) e.values.push_back(in.u16());
    return e;
}

// Shared by the two push events, which differ only in record type. The count comes before the base
// tick but is tested after it, so that the minimum size is compared with the bits left for the
// entries alone. Each push is read relative to that base tick.
template <class Pushes>
Pushes read_pushes(Fields& in) {
    Pushes e;
    const std::size_t count = in.u16();
    e.base_tick = in.u32();
    const std::size_t n = in.count(count, detail::kPushMinBits);
    e.pushes.reserve(n);
    for (std::size_t i = 0; i < n && in.ok(); ++i) e.pushes.push_back(detail::read_push(in, true, e.base_tick));
    return e;
}

SlotName read_slot_name(Fields& in, std::uint8_t slot_bits) {
    SlotName e;
    e.slot = slot_ref(in, slot_bits);
    const std::uint8_t length = in.u8();
    // The length is in bytes and is tested before the name is read; an empty name is refused.
    if (!in.check(length >= 1 && length <= kMaxSlotName, "name length out of range")) return e;
    const bits::Bytes raw = in.bytes(length);
    e.name.assign(raw.begin(), raw.end());
    in.check(qm_core::is_utf8(e.name), "name is not text");
    return e;
}

SpecialEvents read_special_events(Fields& in) {
    static constexpr char kNotText[] = "special event text is not text";
    SpecialEvents e;
    const std::uint8_t count = in.u8();
    // The limit comes before the reservation. A count of 0 passes and gives an empty list.
    if (!in.check(count <= kMaxSpecialEvents, "too many special events")) return e;
    e.events.reserve(count);
    for (std::size_t i = 0; i < count && in.ok(); ++i) {
        SpecialEvent s;
        s.name = in.text(kNotText);
        s.text = in.text(kNotText);
        s.place = in.text(kNotText);
        // The times travel as unsigned 64-bit values; one with the top bit set turns negative
        // here, and SpecialEvent::check refuses a negative start.
        s.start = static_cast<std::int64_t>(in.u64());
        s.end = static_cast<std::int64_t>(in.u64());
        e.events.push_back(std::move(s));
    }
    return e;
}

DiscoveryGrid read_discovery_grid(Fields& in) {
    DiscoveryGrid e;
    const std::uint64_t a = in.u32();
    const std::uint64_t b = in.u32();
    const std::uint16_t width = in.u16();
    const std::uint16_t height = in.u16();
    // Rounds up to whole bytes: 10 by 3 is 30 cells, so 4 bytes. A zero width or height gives 0
    // bytes and fails the next check.
    const std::uint64_t byte_count = (std::uint64_t{width} * height + 7) / 8;
    if (!in.check(byte_count >= 1 && byte_count <= kMaxDiscoveryBytes, "discovery grid is empty or too large")) {
        return e;
    }
    const bits::Bytes cells = in.bytes(static_cast<std::size_t>(byte_count));
    if (!in.ok()) return e;
    // Packs the two words as from_cells expects: a is the low half of the key, and width is the
    // low half of the size. With a = 1 and b = 2 the key is 0x0000000200000001. from_cells then
    // applies its own limit on the number of cells.
    e.grid = in.adopt(discovery::Discovery::from_cells(a | (b << 32), width | (std::uint32_t{height} << 16), cells));
    return e;
}

DiscoveredCells read_discovered(Fields& in) {
    DiscoveredCells e;
    const std::uint16_t count = in.u16();
    // An event with no cells is refused, as is one above the limit, before the list reader runs.
    if (!in.check(count >= 1 && count <= kMaxDiscoveredCells, "discovered cells are none or too many")) return e;
    e.cells = in.adopt(read_discovered_cells(in.reader(), count));
    return e;
}

LitterKicks read_litter_kicks(Fields& in) {
    LitterKicks e;
    // The tick byte lies between the count and the entries, so the count is kept until counted can
    // compare it with the bits that follow.
    const std::uint8_t count = in.u8();
    e.tick_low = in.u8();
    e.entries = counted(in, count, kKickEntryMinBits, read_kick_entries);
    return e;
}

Announcement read_announcement(Fields& in) {
    Announcement e;
    const std::uint8_t kind = in.u8();
    if (!in.check(kind >= 1 && kind <= 4, "unknown announcement")) return e;
    e.kind = static_cast<Announcement::Kind>(kind);
    // Only a countdown carries a reason and seconds; for the other kinds the text follows the kind
    // byte directly.
    if (e.kind == Announcement::Kind::kCountdown) {
        const std::uint8_t reason = in.u8();
        if (!in.check(reason >= 1 && reason <= 3, "unknown stop reason")) return e;
        // The wire numbers reasons from 1 and the enum from 0, so 3 on the wire is stored as 2.
        e.reason = static_cast<Announcement::Reason>(reason - 1);
        e.seconds = in.u32();
    }
    e.text = in.text("announcement is not text");
    // A cancelled announcement still has a text field on the wire, but it must be empty.
    in.check(e.kind != Announcement::Kind::kCancelled || e.text.empty(), "unknown announcement");
    return e;
}

Party read_party(Fields& in, std::uint8_t form, std::uint8_t slot_bits) {
    Party p;
    // The form is two bits wide, so 3 is the one value to refuse. Of the remaining forms only
    // kSlot is followed by a slot number.
    in.check(form != 3, kInvalidCombatLine);
    p.form = static_cast<Party::Form>(form);
    if (p.form == Party::Form::kSlot) p.slot = slot_ref(in, slot_bits);
    return p;
}

bool read_bool_byte(Fields& in) {
    const std::uint8_t byte = in.u8();
    // Values above 1 are refused, not taken as true.
    in.check(byte <= 1, kInvalidCombatLine);
    return byte == 1;
}

void read_point(Fields& in, Blow& b) {
    for (std::int32_t& c : b.point) c = in.i32();
}

// Reads one combat line: a head byte, an optional amount, then fields that depend on the kind. The
// bytes, words and flags members are general storage whose use changes with the kind, so a new
// kind must be read in exact wire order or the lines after it are misread.
Blow read_blow(Fields& in, std::uint8_t slot_bits) {
    Blow b;
    const std::uint8_t head = in.u8();
    b.kind = head & 0x0f;
    if (!in.check(b.kind <= 13, kInvalidCombatLine)) return b;
    // The head packs three values: 0x61 is kind 1, attacker form 2 and target form 1. Slot numbers
    // follow in that order, attacker first.
    b.attacker = read_party(in, (head >> 4) & 3, slot_bits);
    b.target = read_party(in, (head >> 6) & 3, slot_bits);
    const std::uint16_t amount = in.u16();
    // 0xffff marks a line without an amount, so 65534 is the largest that can be sent.
    if (amount != 0xffff) b.amount = amount;
    switch (b.kind) {
        case 0:
        case 5: b.bytes[0] = in.u8(); break;
        case 1: {
            b.value = static_cast<std::uint32_t>(in.bits(24));
            b.bytes[0] = in.u8();
            const std::uint8_t flags = in.u8();
            // Bits 0 and 1 exclude each other, and bit 2 comes only together with bit 0. So 5 sets
            // the first and third flags, and 2 sets the second alone.
            in.check(flags == 0 || flags == 1 || flags == 2 || flags == 5, kInvalidCombatLine);
            b.flags = {(flags & 1) != 0, (flags & 2) != 0, flags >= 4};
            break;
        }
        case 3: b.value = static_cast<std::uint32_t>(in.bits(24)); break;
        case 4:
            b.bytes[0] = in.u8();
            b.words[0] = in.u16();
            b.words[1] = in.u16();
            break;
        case 6:
            b.value = static_cast<std::uint32_t>(in.bits(24));
            b.bytes[0] = in.u8();
            b.flags[0] = read_bool_byte(in);
            break;
        case 7:
            b.words[0] = in.u16();
            b.flags[0] = read_bool_byte(in);
            break;
        case 10:
            b.flags[0] = read_bool_byte(in);
            read_point(in, b);
            b.words[0] = in.u16();
            b.bytes[0] = in.u8();
            b.angle = in.u16();
            // Both ends are allowed, so 0 and 360 are each accepted.
            in.check(b.angle <= 360, kInvalidCombatLine);
            b.bytes[1] = in.u8();
            // When the flag is set, the second byte must be zero; it is still present on the wire.
            in.check(!b.flags[0] || b.bytes[1] == 0, kInvalidCombatLine);
            b.bytes[2] = in.u8();
            break;
        case 11:
            b.bytes[0] = in.u8();
            b.bytes[1] = in.u8();
            break;
        case 12:
            read_point(in, b);
            b.words[0] = in.u16();
            break;
        default: break;  // 2, 8, 9, 13: nothing follows the amount
    }
    return b;
}

CombatLines read_combat_lines(Fields& in, std::uint8_t slot_bits) {
    CombatLines e;
    e.tick = in.u32();
    const std::uint8_t count = in.u8();
    // Lines vary in length, so the count cannot be compared with an exact size. It is limited
    // here, and the loop ends at the first line that fails.
    if (!in.check(count >= 1 && count <= kMaxCombatLines, "combat line count out of range")) return e;
    e.lines.reserve(count);
    for (std::size_t i = 0; i < count && in.ok(); ++i) e.lines.push_back(read_blow(in, slot_bits));
    return e;
}

Progress read_progress(Fields& in) {
    Progress e;
    e.word = in.u16();
    for (std::uint64_t& v : e.values) v = in.u64();
    e.value = in.u32();
    const std::uint8_t form = in.u8();
    // Both a bad form and form 0 return here without a tail; packed tells them apart by the error
    // kept in the reader.
    if (!in.check(form <= 1, "invalid progress") || form == 0) return e;
    Progress::Tail tail;
    tail.value = in.u64();
    tail.byte = in.u8();
    tail.word = in.u16();
    const std::uint8_t length = in.u8();
    if (!in.check(length <= kMaxPlaceName, "place name too long")) return e;
    const bits::Bytes raw = in.bytes(length);
    std::string place(raw.begin(), raw.end());
    in.check(qm_core::is_utf8(place), "place name is not text");
    // A zero length is valid and leaves the place unset instead of storing an empty string.
    if (!place.empty()) tail.place = std::move(place);
    e.tail = std::move(tail);
    return e;
}

// A bit-packed event: its reader, then the end of the payload, then the
// record's own rule.
template <class T, class Read>
bits::Wire<Event> packed(std::span<const std::uint8_t> payload, Read read) {
    bits::BitReader reader(payload);
    Fields in(reader);
    T value = read(in);
    // Runs even after a failed read, and the single test below then covers both the record and
    // what is left of the payload.
    in.end();
    if (!in.ok()) return std::unexpected(in.error());
    return Event{std::move(value)};
}

// A packed event whose record has a rule of its own, checked once the whole
// payload has been read.
template <class T, class Read, class Check>
bits::Wire<Event> packed_checked(std::span<const std::uint8_t> payload, Read read, Check check) {
    auto event = packed<T>(payload, read);
    if (!event) return event;
    // std::get cannot throw here, since packed<T> has just stored a T in the event.
    if (bits::Checked ok = check(std::get<T>(event->value)); !ok) return std::unexpected(ok.error());
    return event;
}

bits::Checked check_special_events(const SpecialEvents& e) {
    for (const SpecialEvent& s : e.events) {
        // Stops at the first event that breaks a rule and returns that error for the whole list.
        if (bits::Checked ok = SpecialEvent::check(s); !ok) return ok;
    }
    return {};
}

bool is_clean_line(std::string_view text, std::size_t max_bytes) {
    // The limit counts bytes, not characters, so text outside ASCII reaches it sooner.
    return text.size() <= max_bytes && is_trimmed(text) && !has_control_character(text);
}

}  // namespace

bits::Checked SpecialEvent::check(const SpecialEvent& e) {
    // The test for emptiness applies to the name alone; text and place go only through the line
    // rules.
    if (e.name.empty() || !is_clean_line(e.name, kMaxSpecialEventName)) {
        return std::unexpected(bits::WireError("special event name is empty, too long or not one clean line"));
    }
    if (!is_clean_line(e.text, kMaxSpecialEventText)) {
        return std::unexpected(bits::WireError("special event text is too long or not one clean line"));
    }
    if (!is_clean_line(e.place, kMaxSpecialEventPlace)) {
        return std::unexpected(bits::WireError("special event place is too long or not one clean line"));
    }
    // Start and end must differ, so an event from 100 to 100 is refused while one from 100 to 101
    // passes.
    if (e.start < 0 || e.start >= e.end) {
        return std::unexpected(bits::WireError("special event must end after it starts"));
    }
    return {};
}

bits::Checked Announcement::check_text(std::string_view text, bool empty_allowed) {
    // The tests run in a fixed order, so a text that breaks several rules reports the first:
    // empty, too long, control characters, then spaces at the ends.
    if (text.empty() && !empty_allowed) return std::unexpected(bits::WireError("an announcement needs a text"));
    if (text.size() > kMaxAnnouncementText) {
        return std::unexpected(bits::WireError("an announcement's text is 200 bytes at most"));
    }
    if (has_control_character(text)) {
        return std::unexpected(bits::WireError("an announcement's text is one line with no control characters"));
    }
    if (!is_trimmed(text)) return std::unexpected(bits::WireError("an announcement's text has no space at its ends"));
    return {};
}

bits::Checked Announcement::check(const Announcement& a) {
    switch (a.kind) {
        // Nothing is checked for this kind here, because read_announcement has already required
        // its text to be empty.
        case Kind::kCancelled: return {};
        case Kind::kCountdown:
            if (a.seconds > kMaxCountdownSeconds) {
                return std::unexpected(bits::WireError("a countdown is a week at most"));
            }
            // A countdown may go without text, unlike the kinds in the default branch.
            return check_text(a.text, true);
        default: return check_text(a.text, false);
    }
}

bits::Wire<Event> Event::decode(std::uint16_t frame_type, std::span<const std::uint8_t> payload,
                                std::uint8_t slot_bits) {
    // The frame type alone picks the record, and an unknown one is refused without reading the
    // payload. The lambdas capture slot_bits by reference, which holds because packed calls them
    // before it returns.
    switch (frame_type) {
        case 0x100: return json_event<Welcome>(payload, kInvalidWelcome);
        case 0x101: return packed<SlotChanges>(payload, [&](Fields& in) { return read_slot_changes(in, slot_bits); });
        case 0x102: return packed<SwitchAndTreeStates>(payload, read_switch_and_tree_states);
        case 0x103:
            return packed<SwitchChanges>(payload, [](Fields& in) {
                return SwitchChanges{counted(in, in.u32(), kTimedSwitchEntryBytes * 8, read_switch_changes)};
            });
        case 0x104: return json_event<Environment>(payload, kInvalidEnvironment);
        case 0x105:
            // Types 0x105 and 0x11c share one list reader but are wrapped in different records, so
            // the receiver can still tell which list arrived.
            return packed<LitterListFirst>(payload, [](Fields& in) { return LitterListFirst{detail::read_litter_list(in)}; });
        case 0x106: return packed<SwitchChangeAt>(payload, read_switch_change_at);
        case 0x109:
            return packed<Timed109>(payload, [](Fields& in) {
                Timed109 e;
                // The fields are read in wire order, one statement each, so moving a line changes
                // the format.
                e.entity = in.u64();
                e.tick = in.u32();
                e.mount = in.u16();
                return e;
            });
        case 0x10a: return packed<Words>(payload, read_words);
        case 0x10b:
            return packed<Timed10B>(payload, [](Fields& in) {
                Timed10B e;
                e.entity = in.u64();
                e.number = in.u32();
                e.value = in.u64();
                // The flag takes one bit, so the word and byte after it are not byte-aligned. The
                // fields add up to 185 bits, which leaves 7 bits of padding in a 24-byte payload.
                e.flag = in.flag();
                e.word = in.u16();
                e.byte = in.u8();
                return e;
            });
        case 0x10d:
            return packed<SlotWords>(payload, [&](Fields& in) {
                SlotWords e;
                e.slot = slot_ref(in, slot_bits);
                e.value = in.u32();
                for (std::uint16_t& w : e.words) w = in.u16();
                return e;
            });
        case 0x10e: return packed<ForestChunk>(payload, detail::read_forest_chunk);
        case 0x10f:
            return packed<TreeSiteChange>(payload, [](Fields& in) {
                std::vector<TreeStageChange> one = in.adopt(read_tree_stage_changes(in.reader(), 1));
                // On failure a default change fills the record, because the list may have no first
                // entry; packed then returns the error instead.
                return TreeSiteChange{in.ok() ? one.front() : TreeStageChange{}};
            });
        case 0x114: return packed<LitterPushesFirst>(payload, read_pushes<LitterPushesFirst>);
        case 0x115: return packed<LitterPushesSecond>(payload, read_pushes<LitterPushesSecond>);
        case 0x117: return packed<SlotName>(payload, [&](Fields& in) { return read_slot_name(in, slot_bits); });
        case 0x118: return packed_checked<SpecialEvents>(payload, read_special_events, check_special_events);
        case 0x119: return packed<DiscoveryGrid>(payload, read_discovery_grid);
        case 0x11a: return packed<DiscoveredCells>(payload, read_discovered);
        case 0x11b: return packed<LitterKicks>(payload, read_litter_kicks);
        case 0x11c:
            return packed<LitterListSecond>(payload, [](Fields& in) { return LitterListSecond{detail::read_litter_list(in)}; });
        case 0x11d:
            return packed<Notice>(payload, [](Fields& in) {
                Notice e{in.u32()};
                // Zero is refused here, within the reader, so no separate check function is
                // needed.
                in.check(e.code != 0, "a notice needs a string code");
                return e;
            });
        // Announcement::check runs on the finished record; the reader itself has tested only the
        // kind, the reason and that the text is valid.
        case 0x11e: return packed_checked<Announcement>(payload, read_announcement, Announcement::check);
        case 0x11f:
            return packed<CombatLines>(payload, [&](Fields& in) { return read_combat_lines(in, slot_bits); });
        case 0x120:
            return packed<SlotValue>(payload, [&](Fields& in) {
                SlotValue e;
                e.slot = slot_ref(in, slot_bits);
                e.value = in.u16();
                return e;
            });
        case 0x121: return packed<Progress>(payload, read_progress);
        default: return std::unexpected(bits::WireError(kUnknownEventKind));
    }
}

}  // namespace qm_proto::wire::schema
