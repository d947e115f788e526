/*
 * Pins the wire format of the world events by building payloads by hand and checking what the
 * decoder makes of them. Builders such as dynamic_state, special_events, announcement, combat and
 * progress write fields bit by bit through payload and take their counts, forms or sizes as
 * arguments, so a test can make a header disagree with its body. The bytes then go with a frame
 * type and a slot width to decoded, which compares values, or to result_of, which compares the
 * exact error text. Rewording an error in the decoder therefore breaks these tests. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "event_cases.hpp"

namespace qm_proto::wire::schema {
namespace {

using bits::BitWriter;
using bits::Bytes;

Bytes payload(const std::function<void(BitWriter&)>& write) { return testing::written(write); }

// Strings travel as one length byte followed by the raw bytes with no terminator, so 255 bytes is
// the longest this helper can express. The length is not checked here, which lets tests send
// strings over a field's own limit.
void text(BitWriter& w, std::string_view s) {
    w.write(s.size(), 8);
    w.write_bytes(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

TEST(EventDecode, FrameTypesOutsideTheTableAreUnknown) {
    // The list covers gaps between decoded types as well as both ends, 0x0122 being one past the
    // Progress type. The four zero bytes must not matter: the type is refused whatever the payload
    // holds.
    for (std::uint16_t type : {0x0000, 0x0002, 0x00ff, 0x0107, 0x0108, 0x010c, 0x0110, 0x0111, 0x0112, 0x0113,
                               0x0116, 0x0122, 0x0200, 0xffff}) {
        EXPECT_EQ(result_of(type, Bytes{0, 0, 0, 0}), "unknown event kind") << std::hex << type;
    }
}

TEST(SlotChanges, ReleasedSlotsAreSlotBitsWide) {
    // Six bytes are the smallest form: a 32-bit tick and two zero count bytes. With no entries the
    // slot width has no effect on the size.
    EXPECT_EQ(decoded<SlotChanges>(0x101, Bytes{1, 0, 0, 0, 0, 0}, 5), (SlotChanges{1, {}, {}}));

    // Slots are packed at exactly slot_bits, here 5, so everything after the first slot list is
    // off byte boundaries. After the tick come 8 + 10 + 8 + 5 + 88 = 119 bits, which fill 15 bytes
    // with one padding bit. The value 30 needs all five bits, so a narrower read would show.
    const Bytes bytes = payload([](BitWriter& w) {
        w.write(500, 32);
        w.write(2, 8);
        w.write(3, 5);
        w.write(30, 5);
        w.write(1, 8);
        w.write(17, 5);
        w.write(0x0abc, 64);
        w.write(4, 8);
        w.write(0x1234, 16);
    });
    EXPECT_EQ(bytes.size(), 4u + 1 + 2 + 12);  // 10 + 8 + 5 + 88 bits after the tick
    const SlotChanges e = decoded<SlotChanges>(0x101, bytes, 5);
    EXPECT_EQ(e.tick, 500u);
    EXPECT_EQ(e.released, (std::vector<std::uint16_t>{3, 30}));
    EXPECT_EQ(e.assigned, (std::vector<SlotAssignment>{{17, 0x0abc, 4, 0x1234}}));
}

TEST(SlotChanges, CountBeyondThePayloadIsTruncated) {
    // The first payload claims 255 released slots and the second claims none released but 255
    // assigned. Both end right after the count, so each list's own reads must notice the end.
    EXPECT_EQ(result_of(0x101, Bytes{0, 0, 0, 0, 255}, 16), "truncated");
    EXPECT_EQ(result_of(0x101, Bytes{0, 0, 0, 0, 0, 255}, 16), "truncated");
}

// Each nonzero count writes just one entry, whatever its value, so a count of 0xffffffff yields a
// short frame with a false claim. The last list gets no entry from here: a caller passing a
// nonzero timed_trees supplies the bytes through entries, or leaves them out on purpose.
Bytes dynamic_state(std::uint32_t switches, std::uint32_t trees, std::uint32_t timed_switches,
                    std::uint32_t timed_trees, const std::function<void(BitWriter&)>& entries = {}) {
    return payload([&](BitWriter& w) {
        w.write(900, 32);
        w.write(0x1122334455667788, 64);
        w.write(switches, 32);
        if (switches != 0) {
            w.write(0x42, 64);
            w.write(1, 8);
        }
        w.write(trees, 32);
        if (trees != 0) {
            // A tree entry is 11 bytes: 64-bit id, 16-bit word and stage byte. The timed form puts
            // a 32-bit tick in front, which makes 15.
            w.write(0x8000000100020003, 64);
            w.write(0x0007, 16);
            w.write(7, 8);
        }
        w.write(timed_switches, 32);
        if (timed_switches != 0) {
            w.write(950, 32);
            w.write(0x43, 64);
            w.write(0, 8);
        }
        w.write(timed_trees, 32);
        if (entries) entries(w);
    });
}

TEST(SwitchAndTreeStates, DecodesTheFourListsInOrder) {
    // The callback fills the fourth list, since dynamic_state writes only its count. Each list
    // gets different ids and ticks, so two lists swapped in the decoder would fail the comparison.
    const SwitchAndTreeStates e = decoded<SwitchAndTreeStates>(0x102, dynamic_state(1, 1, 1, 1, [](BitWriter& w) {
        w.write(960, 32);
        w.write(0x8000000100020004, 64);
        w.write(0x0008, 16);
        w.write(15, 8);
    }));
    EXPECT_EQ(e.tick, 900u);
    EXPECT_EQ(e.time, 0x1122334455667788u);
    EXPECT_EQ(e.switches, (std::vector<SwitchState>{{0x42, true}}));
    EXPECT_EQ(e.trees, (std::vector<TreeStage>{{0x8000000100020003, 7, 7}}));
    EXPECT_EQ(e.switch_changes, (std::vector<SwitchChange>{{950, 0x43, false}}));
    EXPECT_EQ(e.tree_changes, (std::vector<TreeStageChange>{{960, 0x8000000100020004, 8, 15}}));
}

TEST(SwitchAndTreeStates, HugeCountInAShortFrameIsRefusedBeforeAllocating) {
    // Each call puts the huge count in a different list, because each list needs its own check
    // against the bytes left. Without it a few dozen bytes could ask for four billion entries. The
    // distinct error text shows that the count was refused before any entry was read.
    EXPECT_EQ(result_of(0x102, dynamic_state(0xffffffff, 0, 0, 0)), "count exceeds frame");
    EXPECT_EQ(result_of(0x102, dynamic_state(0, 0xffffffff, 0, 0)), "count exceeds frame");
    EXPECT_EQ(result_of(0x102, dynamic_state(0, 0, 0xffffffff, 0)), "count exceeds frame");
    EXPECT_EQ(result_of(0x102, dynamic_state(0, 0, 0, 0xffffffff)), "count exceeds frame");
    // One entry more than the bytes left can hold: the 15-byte check, not a
    // truncated read.
    EXPECT_EQ(result_of(0x102, dynamic_state(0, 0, 0, 2, [](BitWriter& w) { w.write_bytes(Bytes(29, 0)); })),
              "count exceeds frame");
    // Type 0x103 needs the same guard: four 0xff bytes are followed by just three more.
    EXPECT_EQ(result_of(0x103, Bytes{0xff, 0xff, 0xff, 0xff, 1, 2, 3}), "count exceeds frame");
}

TEST(SwitchAndTreeStates, ChecksFlagBytesAndStages) {
    // One switch with the given flag and three empty lists. The frame is otherwise complete, so
    // the flag byte alone decides the result.
    const auto with_flag = [](std::uint8_t flag) {
        return payload([&](BitWriter& w) {
            w.write(900, 32);
            w.write(0, 64);
            w.write(1, 32);
            w.write(5, 64);
            w.write(flag, 8);
            w.write(0, 32);
            w.write(0, 32);
            w.write(0, 32);
        });
    };
    EXPECT_EQ(result_of(0x102, with_flag(0)), "ok");
    EXPECT_EQ(result_of(0x102, with_flag(1)), "ok");
    EXPECT_EQ(result_of(0x102, with_flag(2)), "invalid flag byte");

    // The counter is unsigned rather than a byte, which would wrap at 255 and never end the loop.
    // Stages 0 to 7 and 15 pass; 8 to 14 and everything from 16 up are refused.
    for (unsigned stage = 0; stage < 256; ++stage) {
        const Bytes bytes = payload([&](BitWriter& w) {
            w.write(1, 32);
            w.write(6, 64);
            w.write(3, 16);
            w.write(stage, 8);
        });
        const bool valid = stage <= 7 || stage == 15;
        EXPECT_EQ(result_of(0x10f, bytes), valid ? "ok" : "invalid tree site stage") << stage;
    }
}

TEST(SwitchChangeAt, FormIsNothingOrOneTimedSwitchEntry) {
    // The fifth byte says whether an entry follows the tick. Zero ends the event there and leaves
    // the optional empty.
    EXPECT_EQ(decoded<SwitchChangeAt>(0x106, Bytes{9, 0, 0, 0, 0}), (SwitchChangeAt{9, {}}));
    const Bytes one = payload([](BitWriter& w) {
        w.write(9, 32);
        w.write(1, 8);
        w.write(10, 32);
        w.write(0x77, 64);
        w.write(1, 8);
    });
    EXPECT_EQ(decoded<SwitchChangeAt>(0x106, one), (SwitchChangeAt{9, SwitchChange{10, 0x77, true}}));
    EXPECT_EQ(result_of(0x106, Bytes{9, 0, 0, 0, 2}), "invalid flag byte");
    // Flag 1 promises a 13-byte entry (tick, id, flag) but one byte is left. This is a short read,
    // not a bad flag.
    EXPECT_EQ(result_of(0x106, Bytes{9, 0, 0, 0, 1, 0}), "truncated");
}

TEST(EventDecode, FixedRecordsDecodeInWireOrder) {
    // Each field gets a different value, so two fields read in the wrong order cannot pass
    // unnoticed.
    EXPECT_EQ(decoded<Timed109>(0x109, payload([](BitWriter& w) {
                  w.write(0x5566, 64);
                  w.write(77, 32);
                  w.write(3, 16);
              })),
              (Timed109{0x5566, 77, 3}));
    // The leading 16-bit word is the count, low byte first: 2, 0 means two words, and 0x34, 0x12
    // reads as 0x1234.
    EXPECT_EQ(decoded<Words>(0x10a, Bytes{2, 0, 0x34, 0x12, 0xff, 0xff}).values,
              (std::vector<std::uint16_t>{0x1234, 0xffff}));
    // The single-bit field pushes the 16-bit and 8-bit fields after it off byte boundaries, so
    // they must be read as bits and not as whole bytes.
    EXPECT_EQ(decoded<Timed10B>(0x10b, payload([](BitWriter& w) {
                  w.write(1, 64);
                  w.write(2, 32);
                  w.write(3, 64);
                  w.write(1, 1);
                  w.write(4, 16);
                  w.write(5, 8);
              })),
              (Timed10B{1, 2, 3, true, 4, 5}));
    // With 9 slot bits the slot takes a full 16 bits, unlike the tightly packed slots of
    // SlotChanges. The seven words have no count in front: their number is fixed.
    EXPECT_EQ(decoded<SlotWords>(0x10d, payload([](BitWriter& w) {
                  w.write(300, 16);
                  w.write(8, 32);
                  for (int i = 1; i <= 7; ++i) w.write(i, 16);
              }), 9),
              (SlotWords{300, 8, {1, 2, 3, 4, 5, 6, 7}}));
    // The same type changes length with the slot width: 200 fits in one byte at 8 bits, while at 9
    // bits the slot is 0x2c, 0x01, which is 0x012c or 300.
    EXPECT_EQ(decoded<SlotValue>(0x120, Bytes{200, 0x34, 0x12}, 8), (SlotValue{200, 0x1234}));
    EXPECT_EQ(decoded<SlotValue>(0x120, Bytes{0x2c, 0x01, 0x34, 0x12}, 9), (SlotValue{300, 0x1234}));
}

TEST(EventDecode, WordsCountBeyondThePayloadIsTruncated) {
    // The count claims 65535 words and one is present. This list reports a short read, where the
    // 32-bit counts of 0x102 report that the count exceeds the frame.
    EXPECT_EQ(result_of(0x10a, Bytes{0xff, 0xff, 1, 0}), "truncated");
}

TEST(EventDecode, EveryPackedEventEndsOnItsLastByte) {
    // A notice is four bytes, so the fifth is refused even though it is zero.
    EXPECT_EQ(result_of(0x11d, Bytes{5, 0, 0, 0, 0}), "trailing bytes");
    // Timed10B is 25 bytes and one bit: the last byte's seven padding bits.
    Bytes timed = payload([](BitWriter& w) {
        // These fields add up to 185 bits, which is 24 bytes with one bit used in the last.
        w.write(0, 64);
        w.write(0, 32);
        w.write(0, 64);
        w.write(0, 1);
        w.write(0, 16);
        w.write(0, 8);
    });
    EXPECT_EQ(result_of(0x10b, timed), "ok");
    // Bits fill a byte from the lowest up, so 0x80 falls in the unused part of the last byte.
    // Padding must be zero, which leaves one valid encoding for a given event.
    timed.back() |= 0x80;
    EXPECT_EQ(result_of(0x10b, timed), "nonzero padding");
}

TEST(SlotName, SlotRefIsOneByteUpToEightSlotBitsElseTwo) {
    const Bytes narrow = payload([](BitWriter& w) {
        w.write(200, 8);
        text(w, "Ada");
    });
    EXPECT_EQ(decoded<SlotName>(0x117, narrow, 8), (SlotName{200, "Ada"}));
    const Bytes wide = payload([](BitWriter& w) {
        w.write(300, 16);
        text(w, "Ada");
    });
    EXPECT_EQ(decoded<SlotName>(0x117, wide, 9), (SlotName{300, "Ada"}));
}

TEST(SlotName, NameIsOneTo48BytesOfText) {
    // The slot is written as one byte, so these payloads must be decoded with slot_bits of 8 or
    // less, as the calls below do.
    const auto named = [](std::string_view name) {
        return payload([&](BitWriter& w) {
            w.write(1, 8);
            text(w, name);
        });
    };
    EXPECT_EQ(result_of(0x117, named(""), 8), "name length out of range");
    EXPECT_EQ(result_of(0x117, named(std::string(49, 'a')), 8), "name length out of range");
    EXPECT_EQ(result_of(0x117, named(std::string(48, 'a')), 8), "ok");
    // 0xc3 opens a two-byte UTF-8 sequence and "(" cannot continue it. The length of 2 is in
    // range, so the text check is what refuses it.
    EXPECT_EQ(result_of(0x117, named("\xc3("), 8), "name is not text");
}

// The defaults form a valid entry. A test can spoil one field and know that the resulting error
// comes from that field.
struct SpecialEntry {
    std::string name = "Harvest fair";
    std::string text = "Bring apples";
    std::string place = "Old mill";
    std::uint64_t start = 100;
    std::uint64_t end = 200;
};

// The count is written as passed and not taken from entries, so the caller must keep the two in
// step for a well-formed payload.
Bytes special_events(const std::vector<SpecialEntry>& entries, std::size_t count) {
    return payload([&](BitWriter& w) {
        w.write(count, 8);
        for (const SpecialEntry& e : entries) {
            text(w, e.name);
            text(w, e.text);
            text(w, e.place);
            w.write(e.start, 64);
            w.write(e.end, 64);
        }
    });
}

TEST(SpecialEvents, DecodesAndChecksEachEntry) {
    const SpecialEvents e = decoded<SpecialEvents>(0x118, special_events({{}, {}}, 2));
    ASSERT_EQ(e.events.size(), 2u);
    EXPECT_EQ(e.events[1], (SpecialEvent{"Harvest fair", "Bring apples", "Old mill", 100, 200}));

    // The edit is a plain function pointer, which works because the lambdas in the table capture
    // nothing.
    struct Case {
        const char* name;
        void (*edit)(SpecialEntry&);
        std::string_view error;
    };
    // Limits are in bytes: 64 for name and place, 240 for text, and only the name must not be
    // empty. A no-break space counts as a space at the ends. Its literal is split before "Fair"
    // because F and a are hex digits and would extend the \xa0 escape. The all-ones start would be
    // -1, before 200, if read as signed, yet it is refused. Byte 0xff cannot occur in UTF-8, and a
    // bad place shares its error with the other strings.
    const Case cases[] = {
        {"empty name", [](SpecialEntry& e) { e.name = ""; }, "special event name is empty, too long or not one clean line"},
        {"65-byte name", [](SpecialEntry& e) { e.name = std::string(65, 'n'); },
         "special event name is empty, too long or not one clean line"},
        {"trailing space", [](SpecialEntry& e) { e.name = "Fair "; },
         "special event name is empty, too long or not one clean line"},
        {"leading no-break space", [](SpecialEntry& e) { e.name = "\xc2\xa0" "Fair"; },
         "special event name is empty, too long or not one clean line"},
        {"C1 control in name", [](SpecialEntry& e) { e.name = "Fa\xc2\x85ir"; },
         "special event name is empty, too long or not one clean line"},
        {"empty text", [](SpecialEntry& e) { e.text = ""; }, "ok"},
        {"241-byte text", [](SpecialEntry& e) { e.text = std::string(241, 't'); },
         "special event text is too long or not one clean line"},
        {"tab in text", [](SpecialEntry& e) { e.text = "a\tb"; },
         "special event text is too long or not one clean line"},
        {"65-byte place", [](SpecialEntry& e) { e.place = std::string(65, 'p'); },
         "special event place is too long or not one clean line"},
        {"start equals end", [](SpecialEntry& e) { e.start = e.end; }, "special event must end after it starts"},
        {"negative start", [](SpecialEntry& e) { e.start = ~std::uint64_t{0}; },
         "special event must end after it starts"},
        {"not text", [](SpecialEntry& e) { e.place = "\xff"; }, "special event text is not text"},
    };
    // The edited entry comes second, after a valid one, so checks that stopped at the first entry
    // would fail here.
    for (const Case& c : cases) {
        SpecialEntry entry;
        c.edit(entry);
        EXPECT_EQ(result_of(0x118, special_events({{}, entry}, 2)), c.error) << c.name;
    }
}

TEST(SpecialEvents, AtMost64) {
    EXPECT_EQ(result_of(0x118, special_events(std::vector<SpecialEntry>(64), 64)), "ok");
    // All 65 entries are really present, so the limit refuses the payload and not a short read.
    EXPECT_EQ(result_of(0x118, special_events(std::vector<SpecialEntry>(65), 65)), "too many special events");
}

// The stop pair, a reason byte and 32-bit seconds, sits between kind and text and is written only
// when given. Kind 3 needs it; the other kinds go straight to the text.
Bytes announcement(std::uint8_t kind, std::optional<std::pair<std::uint8_t, std::uint32_t>> stop,
                   std::string_view body) {
    return payload([&](BitWriter& w) {
        w.write(kind, 8);
        if (stop) {
            w.write(stop->first, 8);
            w.write(stop->second, 32);
        }
        text(w, body);
    });
}

TEST(Announcement, KindsReasonsAndTextRules) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string_view error;
    };
    // Kinds 1 and 2 need a text, a countdown may go without, and kind 4 must have none: with one
    // it counts as unknown. A week is 7 * 86,400 = 604,800 seconds and is still allowed. The last
    // case cuts a three-byte UTF-8 sequence after two bytes.
    const Case cases[] = {
        {"line", announcement(1, {}, "Doors open at dusk"), "ok"},
        {"warning", announcement(2, {}, "Storm"), "ok"},
        {"line without text", announcement(1, {}, ""), "an announcement needs a text"},
        {"201 bytes", announcement(2, {}, std::string(201, 'x')), "an announcement's text is 200 bytes at most"},
        {"200 bytes", announcement(2, {}, std::string(200, 'x')), "ok"},
        {"newline", announcement(1, {}, "a\nb"), "an announcement's text is one line with no control characters"},
        {"DEL", announcement(1, {}, "a\x7f"), "an announcement's text is one line with no control characters"},
        {"space at the end", announcement(1, {}, "Storm "), "an announcement's text has no space at its ends"},
        {"countdown", announcement(3, {{2, 604'800}}, "Restart"), "ok"},
        {"countdown without text", announcement(3, {{1, 60}}, ""), "ok"},
        {"countdown of a week and a second", announcement(3, {{1, 604'801}}, ""), "a countdown is a week at most"},
        {"stop reason 0", announcement(3, {{0, 60}}, ""), "unknown stop reason"},
        {"stop reason 4", announcement(3, {{4, 60}}, ""), "unknown stop reason"},
        {"cancelled", announcement(4, {}, ""), "ok"},
        {"cancelled with text", announcement(4, {}, "x"), "unknown announcement"},
        {"kind 0", announcement(0, {}, "x"), "unknown announcement"},
        {"kind 5", announcement(5, {}, "x"), "unknown announcement"},
        {"not text", announcement(1, {}, "\xe2\x82"), "announcement is not text"},
    };
    for (const Case& c : cases) EXPECT_EQ(result_of(0x11e, c.bytes), c.error) << c.name;
    // Checks the mapping from wire numbers to enumerators, which the error table cannot show: kind
    // 3 is kCountdown and reason 2 is kUpdate.
    const Announcement stop = decoded<Announcement>(0x11e, announcement(3, {{2, 90}}, "Update"));
    EXPECT_EQ(stop.kind, Announcement::Kind::kCountdown);
    EXPECT_EQ(stop.reason, Announcement::Reason::kUpdate);
    EXPECT_EQ(stop.seconds, 90u);
    EXPECT_EQ(stop.text, "Update");
}

// The cell byte count is separate from width and height, so a test can send too few or too many
// bytes for the stated size.
Bytes discovery(std::uint16_t width, std::uint16_t height, std::size_t cell_bytes) {
    return payload([&](BitWriter& w) {
        w.write(0x11, 32);
        w.write(0x22, 32);
        w.write(width, 16);
        w.write(height, 16);
        w.write_bytes(Bytes(cell_bytes, 0xa5));
    });
}

TEST(DiscoveryGrid, ReadsExactlyTheCellBytesOfItsSize) {
    // One bit per cell: 1024 * 1024 / 8 = 131,072 bytes, the largest grid accepted here.
    const DiscoveryGrid big = decoded<DiscoveryGrid>(0x119, discovery(1024, 1024, 131'072));
    EXPECT_EQ(big.grid.cells.size(), 131'072u);
    // The first 32-bit word becomes the low half of the key and the second the high half.
    EXPECT_EQ(big.grid.key, 0x0000002200000011u);
    // 1025 * 1024 / 8 is exactly 131,200, so the byte count matches and the size itself is what
    // gets refused.
    EXPECT_EQ(result_of(0x119, discovery(1025, 1024, 131'200)), "discovery grid is empty or too large");
    EXPECT_EQ(result_of(0x119, discovery(0, 5, 0)), "discovery grid is empty or too large");
    // Nine cells round up to two bytes. The seven spare bits of the second byte are kept as
    // received: 0xa5 has some of them set and is neither masked nor refused.
    EXPECT_EQ(decoded<DiscoveryGrid>(0x119, discovery(3, 3, 2)).grid,
              (discovery::Discovery{0x0000002200000011, 3, 3, {0xa5, 0xa5}}));
    EXPECT_EQ(result_of(0x119, discovery(3, 3, 1)), "truncated");
    EXPECT_EQ(result_of(0x119, discovery(3, 3, 3)), "trailing bytes");
}

TEST(DiscoveryGrid, FromCellsRefusesSizesThatDoNotFit) {
    const Bytes two(2, 0);
    // The second argument packs both dimensions into one word, 16 bits each. 3 by 3 needs 9 bits
    // and fits two bytes, while 3 by 6 needs 18 bits and would take three.
    EXPECT_TRUE(discovery::Discovery::from_cells(1, 3 | (3u << 16), two).has_value());
    EXPECT_EQ(discovery::Discovery::from_cells(1, 3 | (6u << 16), two).error().text(),
              "discovery grid does not fit its size");
    EXPECT_EQ(discovery::Discovery::from_cells(1, 0, {}).error().text(), "discovery grid does not fit its size");
    // The byte count is right for 2048 by 1024, so a size limit applies here too and not just a
    // length match.
    EXPECT_EQ(discovery::Discovery::from_cells(1, 2048 | (1024u << 16), Bytes(262'144)).error().text(),
              "discovery grid does not fit its size");
}

TEST(DiscoveredCells, OneTo1024CellsOf20Bits) {
    // The cells are packed without gaps: 16 + 3 * 20 = 76 bits, or ten bytes with four padding
    // bits. 0xfffff fills all 20 bits, so a neighbour read at the wrong offset would show.
    const Bytes three = payload([](BitWriter& w) {
        w.write(3, 16);
        w.write(0xfffff, 20);
        w.write(0, 20);
        w.write(0x12345, 20);
    });
    EXPECT_EQ(decoded<DiscoveredCells>(0x11a, three).cells, (std::vector<std::uint32_t>{0xfffff, 0, 0x12345}));
    EXPECT_EQ(result_of(0x11a, Bytes{0, 0}), "discovered cells are none or too many");
    EXPECT_EQ(result_of(0x11a, payload([](BitWriter& w) {
                  w.write(1025, 16);
                  // 1025 cells need 20,500 bits, which is 2563 bytes. The payload is long enough,
                  // so only the count can be at fault.
                  w.write_bytes(Bytes(2563, 0));
              })),
              "discovered cells are none or too many");
    // Two cells need five bytes after the count and three are given.
    EXPECT_EQ(result_of(0x11a, Bytes{2, 0, 0, 0, 0}), "truncated");
}

TEST(Notice, NeedsANonzeroCode) {
    EXPECT_EQ(decoded<Notice>(0x11d, Bytes{42, 0, 0, 0}).code, 42u);
    // Zero is refused although the frame has the right length, so a decoded notice has a nonzero
    // code.
    EXPECT_EQ(result_of(0x11d, Bytes{0, 0, 0, 0}), "a notice needs a string code");
}

// One combat line with the given head and kind payload, attacker and target
// as slots of slot_bits 8.
Bytes combat(std::uint8_t head, const std::function<void(BitWriter&)>& body, std::uint8_t count = 1) {
    return payload([&](BitWriter& w) {
        w.write(1234, 32);
        w.write(count, 8);
        for (std::uint8_t i = 0; i < count; ++i) {
            w.write(head, 8);
            // The head byte holds three fields: kind in bits 0 to 3, attacker form in bits 4 and
            // 5, target form in bits 6 and 7. Only form 1 brings a slot byte, attacker first. For
            // 0x50 | 1 the kind is 1 and both slots follow.
            if (((head >> 4) & 3) == 1) w.write(7, 8);
            if (((head >> 6) & 3) == 1) w.write(9, 8);
            // An amount of 0xffff stands for no amount, and the decoder turns it into an empty
            // optional.
            w.write(0xffff, 16);
            if (body) body(w);
        }
    });
}

// Body of a kind 10 line, 20 bytes long. The must_be_zero byte is bound to zero only when flag is
// 1; with flag 0 another value is accepted and kept. Negative coordinates go out as their 32-bit
// two's complement pattern.
void area(BitWriter& w, std::uint8_t flag, std::uint16_t angle, std::uint8_t must_be_zero) {
    w.write(flag, 8);
    w.write(static_cast<std::uint32_t>(-64), 32);
    w.write(128, 32);
    w.write(static_cast<std::uint32_t>(-1), 32);
    w.write(10, 16);
    w.write(3, 8);
    w.write(angle, 16);
    w.write(must_be_zero, 8);
    w.write(4, 8);
}

TEST(CombatLines, DecodesPartiesAmountAndKindPayload) {
    // The head is 0x9a: kind 10, attacker form 1 with slot 7, target form 2 without a slot. The
    // angle of 360 is the highest accepted, and the 2 passes because the flag is 0.
    const CombatLines e = decoded<CombatLines>(0x11f, combat(0x10 | 0x80 | 10, [](BitWriter& w) { area(w, 0, 360, 2); }), 8);
    EXPECT_EQ(e.tick, 1234u);
    ASSERT_EQ(e.lines.size(), 1u);
    const Blow& b = e.lines[0];
    EXPECT_EQ(b.kind, 10);
    EXPECT_EQ(b.attacker, (Party{Party::Form::kSlot, 7}));
    EXPECT_EQ(b.target, (Party{Party::Form::kWithoutSlot, 0}));
    EXPECT_FALSE(b.amount.has_value());
    EXPECT_EQ(b.point, (std::array<std::int32_t, 3>{-64, 128, -1}));
    EXPECT_EQ(b.words[0], 10);
    EXPECT_EQ(b.bytes, (std::array<std::uint8_t, 3>{3, 2, 4}));
    EXPECT_EQ(b.angle, 360);

    const Blow hit = decoded<CombatLines>(0x11f, combat(0x50 | 1, [](BitWriter& w) {
                         w.write(0x0a0b0c, 24);
                         w.write(6, 8);
                         w.write(5, 8);
                     }), 8).lines.at(0);
    EXPECT_EQ(hit.value, 0x0a0b0cu);
    // The flags byte 5 is binary 101, read from the lowest bit up: true, false, true. The 6
    // written before it is a separate byte.
    EXPECT_EQ(hit.flags, (std::array<bool, 3>{true, false, true}));
    EXPECT_EQ(hit.target, (Party{Party::Form::kSlot, 9}));
}

TEST(CombatLines, RefusesWhatNoLineCanBe) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string_view error;
    };
    // The inner lambda copies v, because the outer parameter is gone by the time combat runs the
    // body.
    const auto bytes8 = [](std::uint8_t v) { return [v](BitWriter& w) { w.write(v, 8); }; };
    // Kinds end at 13. In the flags byte of kind 1, bits 0 and 1 exclude each other: 3 is refused
    // while 2 alone passes. Kinds 2 and 13 have nothing after the amount, so an empty body is
    // complete and the form and count cases fail for their own reason. A frame carries 1 to 64
    // lines.
    const Case cases[] = {
        {"angle 361", combat(10, [](BitWriter& w) { area(w, 0, 361, 0); }), "invalid combat line"},
        {"flagged area with a nonzero byte", combat(10, [](BitWriter& w) { area(w, 1, 0, 1); }), "invalid combat line"},
        {"flagged area", combat(10, [](BitWriter& w) { area(w, 1, 0, 0); }), "ok"},
        {"attacker form 3", combat(0x30 | 2, {}), "invalid combat line"},
        {"target form 3", combat(0xc0 | 2, {}), "invalid combat line"},
        {"kind 14", combat(14, {}), "invalid combat line"},
        {"kind 15", combat(15, {}), "invalid combat line"},
        {"bool byte 2", combat(7, [](BitWriter& w) { w.write(1, 16); w.write(2, 8); }), "invalid combat line"},
        {"flags 3", combat(1, [](BitWriter& w) { w.write(0, 24); w.write(0, 8); w.write(3, 8); }), "invalid combat line"},
        {"flags 2", combat(1, [](BitWriter& w) { w.write(0, 24); w.write(0, 8); w.write(2, 8); }), "ok"},
        {"kind 5", combat(5, bytes8(1)), "ok"},
        {"kind 13", combat(13, {}), "ok"},
        {"no lines", combat(2, {}, 0), "combat line count out of range"},
        {"65 lines", combat(2, {}, 65), "combat line count out of range"},
        {"64 lines", combat(2, {}, 64), "ok"},
    };
    for (const Case& c : cases) EXPECT_EQ(result_of(0x11f, c.bytes, 8), c.error) << c.name;
}

// Form 1 is the only one that appends a tail, so any other form yields a payload ending at the
// form byte. An empty place is still written, as a zero length byte.
Bytes progress(std::uint8_t form, std::string_view place = "") {
    return payload([&](BitWriter& w) {
        w.write(2, 16);
        w.write(3, 64);
        w.write(4, 64);
        w.write(5, 64);
        w.write(6, 32);
        w.write(form, 8);
        if (form == 1) {
            w.write(7, 64);
            w.write(8, 8);
            w.write(9, 16);
            text(w, place);
        }
    });
}

TEST(Progress, TailIsOptionalAndAnEmptyPlaceIsNone) {
    const Progress plain = decoded<Progress>(0x121, progress(0));
    EXPECT_EQ(plain.word, 2);
    EXPECT_EQ(plain.values, (std::array<std::uint64_t, 3>{3, 4, 5}));
    EXPECT_EQ(plain.value, 6u);
    EXPECT_FALSE(plain.tail.has_value());

    const Progress named = decoded<Progress>(0x121, progress(1, "Old mill"));
    EXPECT_EQ(named.tail, (Progress::Tail{7, 8, 9, "Old mill"}));
    // A zero-length place decodes to an empty optional and not to an empty string, so callers need
    // to test just one thing.
    EXPECT_EQ(decoded<Progress>(0x121, progress(1)).tail, (Progress::Tail{7, 8, 9, std::nullopt}));

    EXPECT_EQ(result_of(0x121, progress(2)), "invalid progress");
    EXPECT_EQ(result_of(0x121, progress(1, std::string(65, 'p'))), "place name too long");
    EXPECT_EQ(result_of(0x121, progress(1, std::string(64, 'p'))), "ok");
    // 0xc0 0x80 is an overlong encoding of the zero character, which UTF-8 forbids, so the text
    // check must do more than match lead and continuation bytes.
    EXPECT_EQ(result_of(0x121, progress(1, "\xc0\x80")), "place name is not text");
}

}  // namespace
}  // namespace qm_proto::wire::schema
