/*
 * Builds small item tables and service point lists as raw bytes, decodes them, and checks either
 * the resulting structures or the exact error text. The local builders write the given fields
 * without judging them, so a case can hold a broken record, and the patch helpers then alter
 * single bytes of a good file. Many bad inputs break two rules at once, and the expected text pins
 * which check runs first. Other tests call validation, the version rule and the lookup directly on
 * structures, with no bytes involved. The last test of each half writes a structure out and
 * expects decoding to give the same one back.
 */
#include "qm_formats/items.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "decode_cases.hpp"
#include "qm_formats/testing/bytes.hpp"
#include "qm_formats/testing/items.hpp"

namespace qm_formats::items {
namespace {

using testing::ByteWriter;
using testing::Bytes;
using testing::text_of;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// A test for radius above zero would let positive infinity through, so the infinite radius case
// needs this value to show that finiteness is checked as well.
constexpr float kInf = std::numeric_limits<float>::infinity();


// An item record as the table lays it out: 19 bytes, and in version 3 four
// more (armour weight, weapon kind, value E).
struct Record {
    // The defaults form a valid plain item that a version 1 file can hold, so a case names just
    // the fields it changes. A slot of -1 is how the file says "no slot", and it decodes to an
    // empty optional. The value A default of 10 lies inside the accepted 1 to 1,000, and value C
    // has to be nonzero.
    std::uint16_t code = 1;
    std::uint8_t item_class = 0;
    std::uint16_t a = 10, b = 0;
    std::int16_t slot = -1;
    std::uint16_t c = 1;
    std::uint32_t d = 0, flags = 0;
    std::uint8_t armour = 0, weapon = 0;
    std::uint16_t e = 0;
};

// Field order and widths here are the layout the decoder is tested against. Within a record, the
// class is at offset 2, the slot at 7, value D at 11 and the flags at 15. The armour weight
// follows at 19, the weapon kind at 20 and value E at 21. Changing a width moves the offsets used
// by the patching cases.
Bytes item_file(std::uint16_t version, std::initializer_list<Record> records) {
    ByteWriter w;
    // The header takes 8 bytes, with the version at offset 4, and the count follows at offset 8,
    // so records start at byte 12. The count written is the true one; cases that need a wrong
    // count patch it afterwards.
    w.header("QMIT", version).u32(static_cast<std::uint32_t>(records.size()));
    for (const Record& r : records) {
        w.u16(r.code).u8(r.item_class).u16(r.a).u16(r.b).i16(r.slot).u16(r.c).u32(r.d).u32(r.flags);
        // Armour weight, weapon kind and value E are dropped without notice for versions 1 and 2,
        // even when the record sets them.
        if (version == 3) w.u8(r.armour).u8(r.weapon).u16(r.e);
    }
    return w.take();
}

std::string_view items_error(const Bytes& bytes) { return text_of(ItemTable::decode(bytes)); }

// A valid class 3 item for slot 0 that needs version 3. Most of its nonzero values differ from one
// another, so a decoder that mixed up two fields would be likely to fail the comparison.
constexpr Record kHelmet{.code = 9, .item_class = 3, .a = 200, .slot = 0, .c = 4, .d = 55, .flags = 1, .armour = 2, .e = 3};

TEST(ItemTable, MinimalFileIsEmptyVersionOne) {
    const Bytes bytes = item_file(1, {});
    ASSERT_EQ(bytes.size(), 12u);
    const auto t = ItemTable::decode(bytes);
    ASSERT_TRUE(t.has_value()) << t.error();
    EXPECT_TRUE(t->items.empty());
    // An empty table needs version 1, so the same empty content under version 2 is refused: the
    // version has to equal what the items need, not merely be high enough.
    EXPECT_EQ(items_error(item_file(2, {})), "item file version does not match its slots");
}

TEST(ItemTable, ReadsRecordsOfBothSizes) {
    const Bytes v1 = item_file(1, {{.code = 3, .item_class = 2, .a = 1'000, .c = 7}, {.code = 8, .b = 0, .c = 2}});
    ASSERT_EQ(v1.size(), 12u + 2 * 19);
    const auto t1 = ItemTable::decode(v1);
    ASSERT_TRUE(t1.has_value()) << t1.error();
    ASSERT_EQ(t1->items.size(), 2u);
    // The default slot of -1 must come back as an empty optional, and the three fields missing
    // from a version 1 record must read as zero.
    EXPECT_EQ(t1->items[0], (ItemDef{3, 2, 1'000, 0, std::nullopt, 7, 0, 0, 0, 0, 0}));
    EXPECT_EQ(t1->items[1].code, 8);

    const Bytes v3 = item_file(3, {kHelmet, {.code = 10, .item_class = 3, .a = 5, .slot = 7, .c = 1, .d = 9, .flags = 1, .weapon = 21}});
    ASSERT_EQ(v3.size(), 12u + 2 * 23);
    const auto t3 = ItemTable::decode(v3);
    ASSERT_TRUE(t3.has_value()) << t3.error();
    EXPECT_EQ(t3->items[0], (ItemDef{9, 3, 200, 0, std::int16_t{0}, 4, 55, 1, 2, 0, 3}));
    EXPECT_EQ(t3->items[1].slot, std::int16_t{7});
    EXPECT_EQ(t3->items[1].weapon_kind, 21);
}

// Reading goes header, count, record fields, then leftover bytes, and validation follows last. A
// case with two errors proves one step of that order: with class 9 and armour weight 9 in the same
// record, the class is reported, because it is read first.
TEST(ItemTable, ChecksInTheFixedOrder) {
    // One 23-byte record gives a 35-byte file. Claiming two records, or shortening the file, must
    // fail on the section length before a record is read. The size check therefore has to use the
    // record size of the file's version, since a 19-byte size would let a slightly shortened
    // record through.
    const Bytes good = item_file(3, {kHelmet});
    // Patches add the field's offset to this, so the class byte is at 14, the armour weight at 31
    // and the weapon kind at 32.
    constexpr std::size_t kRecordAt = 12;
    testing::expect_decoded(testing::header_cases(good, 3, kUnsupported), &ItemTable::decode);
    testing::expect_decoded(
        {
            {"version 0x0103", testing::patched_u16(good, 4, 0x0103), "unsupported format or version"},
            {"count missing", Bytes(good.begin(), good.begin() + 11), "truncated record"},
            {"count 65,536", testing::patched_u32(item_file(1, {}), 8, 65'536), "invalid section length"},
            {"count beyond the bytes", testing::patched_u32(good, 8, 2), "invalid section length"},
            {"count beyond version 3 records", testing::truncated(good), "invalid section length"},
            {"class 5", testing::patched_u8(good, kRecordAt + 2, 5), "unknown item class"},
            {"armour weight 4", testing::patched_u8(good, kRecordAt + 19, 4), "unknown armour weight"},
            {"weapon kind 22", testing::patched_u8(good, kRecordAt + 20, 22), "unknown weapon kind"},
            {"class before armour", testing::patched_u8(testing::patched_u8(good, kRecordAt + 19, 9), kRecordAt + 2, 9),
             "unknown item class"},
            {"armour before weapon", testing::patched_u8(testing::patched_u8(good, kRecordAt + 20, 99), kRecordAt + 19, 9),
             "unknown armour weight"},
            {"one extra byte", testing::appended(good), "trailing bytes"},
            {"trailing before validation", testing::appended(item_file(1, {{.code = 0}})), "trailing bytes"},
            {"the good file", good, "ok"},
        },
        &ItemTable::decode);
}

// Three stages follow one another once the bytes are read: code order, item definitions, then the
// match between version and content. Codes 6 and 5 with a zero value C in the first item report
// the order, while a zero value C in a version 2 file reports the definition. In the version 2
// equipment case the armour weight and value E are never written, yet flags 1 alone still calls
// for version 3.
TEST(ItemTable, ValidationThenTheVersion) {
    testing::expect_decoded(
        {
            {"plain items in version 1", item_file(1, {{.code = 1}, {.code = 2, .item_class = 2}}), "ok"},
            {"plain items in version 2", item_file(2, {{.code = 1}, {.code = 2, .item_class = 2}}),
             "item file version does not match its slots"},
            {"plain items in version 3", item_file(3, {{.code = 1}}), "item file version does not match its slots"},
            {"equipment in version 3", item_file(3, {kHelmet}), "ok"},
            {"equipment in version 2", item_file(2, {kHelmet}), "item file version does not match its slots"},
            {"codes 5, 5", item_file(1, {{.code = 5}, {.code = 5}}), "item codes must be unique and sorted"},
            {"codes 6, 5", item_file(1, {{.code = 6}, {.code = 5}}), "item codes must be unique and sorted"},
            {"order before definitions", item_file(1, {{.code = 6, .c = 0}, {.code = 5}}), "item codes must be unique and sorted"},
            {"code 0", item_file(1, {{.code = 0}}), "invalid item definition"},
            {"class 3 without a slot", item_file(3, {{.code = 1, .item_class = 3, .d = 5, .flags = 1}}), "invalid item definition"},
            {"class 2 with a slot", item_file(1, {{.code = 1, .item_class = 2, .slot = 6}}), "invalid item definition"},
            {"definition before version", item_file(2, {{.code = 1, .c = 0}}), "invalid item definition"},
            // A class-3 item needs flags 1, so any slotted item needs version 3.
            {"slot 6 alone asks for version 2", item_file(2, {{.code = 1, .item_class = 3, .slot = 6, .d = 1, .flags = 0}}),
             "invalid item definition"},
        },
        &ItemTable::decode);
}

// These cases call validation on a structure, so neither the file version nor the byte reader can
// interfere. Together they bracket the ranges: value A from 1 to 1,000, slots from 0 to 11. An
// armour weight is accepted in slots 0 and 5 but not in 6, and a weapon kind in slots 6 and 8 but
// not in 5 or 9. Value D may be zero in slot 11 but not in slot 8.
TEST(ItemTable, DefinitionRules) {
    // Each case edits a plain item (slot kPlain) or an item equipped in a slot.
    constexpr std::int16_t kPlain = -1;
    using Edit = void (*)(ItemDef&);
    struct Case {
        const char* name;
        std::int16_t slot;
        // A plain function pointer is enough because the lambdas capture nothing; an edit that
        // captured a variable would not convert.
        Edit edit;
        bool valid;
    };
    const Edit same = [](ItemDef&) {};
    const Case cases[] = {
        {"plain", kPlain, same, true},
        {"code 0", kPlain, [](ItemDef& d) { d.code = 0; }, false},
        {"code 65,535", kPlain, [](ItemDef& d) { d.code = 65'535; }, true},
        {"value C 0", kPlain, [](ItemDef& d) { d.value_c = 0; }, false},
        {"flags 8", kPlain, [](ItemDef& d) { d.flags = 8; }, false},
        {"flags 2 on a plain item", kPlain, [](ItemDef& d) { d.flags = 2; }, true},
        {"flags 4 on a plain item", kPlain, [](ItemDef& d) { d.flags = 4; }, true},
        {"flags 1 off class 3", kPlain, [](ItemDef& d) { d.flags = 1; }, false},
        {"flags 3 on class 3", 2, [](ItemDef& d) { d.flags = 3; }, false},
        {"value A 0", kPlain, [](ItemDef& d) { d.value_a = 0; }, false},
        {"value A 1,000", kPlain, [](ItemDef& d) { d.value_a = 1'000; }, true},
        {"value A 1,001", kPlain, [](ItemDef& d) { d.value_a = 1'001; }, false},
        {"value B off class 4", kPlain, [](ItemDef& d) { d.value_b = 1; }, false},
        {"class 4 without value B", kPlain, [](ItemDef& d) { d.item_class = 4; }, false},
        // Class 4 needs flags 1, which needs class 3: no class-4 item passes.
        {"class 4 with value B and flags 1", kPlain, [](ItemDef& d) { d.item_class = 4, d.value_b = 3, d.flags = 1; }, false},
        {"class 4 with value B and flags 0", kPlain, [](ItemDef& d) { d.item_class = 4, d.value_b = 3; }, false},
        {"value D off class 3", kPlain, [](ItemDef& d) { d.value_d = 1; }, false},
        {"value E off class 3", kPlain, [](ItemDef& d) { d.value_e = 1; }, false},
        {"slot 0 armour", 0, (same), true},
        {"slot 5 armour", 5, (same), true},
        {"slot 6 weapon", 6, (same), true},
        {"slot 8 weapon", 8, (same), true},
        {"slot 9", 9, (same), true},
        {"slot 11 without value D", 11, [](ItemDef& d) { d.value_d = 0; }, true},
        {"slot 8 without value D", 8, [](ItemDef& d) { d.value_d = 0; }, false},
        {"slot 12", 11, [](ItemDef& d) { d.slot = 12; }, false},
        {"slot -2", 0, [](ItemDef& d) { d.slot = -2, d.armour_weight = 0; }, false},
        {"armour in slot 6", 6, [](ItemDef& d) { d.armour_weight = 1, d.weapon_kind = 0; }, false},
        {"armour and weapon", 2, [](ItemDef& d) { d.weapon_kind = 1; }, false},
        {"weapon in slot 5", 5, [](ItemDef& d) { d.armour_weight = 0, d.weapon_kind = 1; }, false},
        {"weapon in slot 9", 9, [](ItemDef& d) { d.weapon_kind = 1; }, false},
        {"class 3 without a slot", 2, [](ItemDef& d) { d.slot = std::nullopt; d.armour_weight = 0; }, false},
        {"class 3 with flags 0", 9, [](ItemDef& d) { d.flags = 0; }, false},
        {"class 3 with flags 5", 9, [](ItemDef& d) { d.flags = 5; }, false},
        {"class 3 with value E", 9, [](ItemDef& d) { d.value_e = 70; }, true},
    };
    for (const Case& c : cases) {
        // The slot picks the starting item, and the edit then breaks or stretches one rule. Some
        // edits change two fields for this reason: moving an item to slot -2 also clears its
        // armour weight, so that the slot itself is left as the cause.
        ItemDef item = c.slot == kPlain ? testing::plain_item(4) : testing::equipped_item(4, c.slot);
        c.edit(item);
        // With a single item in the table the ordering check has nothing to compare, so a failure
        // must come from the definition.
        const ItemTable t{{item}};
        EXPECT_EQ(t.validate().has_value(), c.valid) << c.name;
        if (!c.valid) {
            // Broken definitions share one message, so the case name is the only clue to which
            // rule failed.
            EXPECT_EQ(t.validate().error().text(), "invalid item definition") << c.name;
        }
    }
}

// The version is the highest that any item asks for: 1 by default, 2 for slot 6, and 3 for slot 7,
// nonzero flags, an armour weight, a weapon kind or value E. Several of these items would fail
// validation, such as a plain item given slot 6, so the rule must work without a validated table.
TEST(ItemTable, RequiredVersion) {
    struct Case {
        const char* name;
        std::vector<ItemDef> items;
        std::uint16_t version;
    };
    auto with = [](auto edit) {
        ItemDef d = testing::plain_item(1);
        edit(d);
        return d;
    };
    const Case cases[] = {
        {"none", {}, 1},
        {"plain", {testing::plain_item(1)}, 1},
        {"slot 6 without flags", {with([](ItemDef& d) { d.slot = 6; })}, 2},
        {"slot 5 without flags", {with([](ItemDef& d) { d.slot = 5; })}, 1},
        {"slot 7", {with([](ItemDef& d) { d.slot = 7; })}, 3},
        {"flags", {with([](ItemDef& d) { d.flags = 4; })}, 3},
        {"armour", {with([](ItemDef& d) { d.armour_weight = 1; })}, 3},
        {"weapon", {with([](ItemDef& d) { d.weapon_kind = 1; })}, 3},
        {"value E", {with([](ItemDef& d) { d.value_e = 1; })}, 3},
        {"3 wins over 2", {with([](ItemDef& d) { d.slot = 6; }), with([](ItemDef& d) { d.value_e = 1; })}, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(ItemTable{c.items}.required_version(), c.version) << c.name;
}

TEST(ItemTable, GetFindsByCode) {
    const ItemTable none;
    EXPECT_EQ(none.get(1), nullptr);
    const ItemTable one{{testing::plain_item(7)}};
    // Comparing addresses shows that the lookup hands out a pointer into the table's own vector,
    // not to a copy. Such a pointer dangles once the vector reallocates.
    EXPECT_EQ(one.get(7), &one.items[0]);
    EXPECT_EQ(one.get(6), nullptr);
    EXPECT_EQ(one.get(8), nullptr);
    ItemTable many;
    // Codes run 2, 5, 8 up to 1,997, already sorted and unique as validation demands. The gaps of
    // two let the next loop probe misses between neighbours, as well as below the first code and
    // above the last.
    for (std::uint16_t code = 2; code < 2'000; code += 3) many.items.push_back(testing::plain_item(code));
    for (std::uint16_t code = 0; code < 2'003; ++code) {
        const ItemDef* d = many.get(code);
        if (code >= 2 && code < 2'000 && (code - 2) % 3 == 0) {
            ASSERT_NE(d, nullptr) << code;
            EXPECT_EQ(d->code, code);
        } else {
            EXPECT_EQ(d, nullptr) << code;
        }
    }
    EXPECT_EQ(many.get(65'535), nullptr);
}

// Slots 0, 7 and 11 cover armour, a weapon and a slot that takes neither. When no version is
// passed, the writer picks one that fits: the plain table comes out with 19-byte records, so it is
// not written as version 3. Forcing version 3 on that table produces bytes that the decoder
// refuses.
TEST(Writer, ItemTableBytesDecodeToTheSameRecord) {
    ItemTable t{{testing::plain_item(1), testing::equipped_item(2, 0), testing::equipped_item(3, 7),
                 testing::equipped_item(4, 11)}};
    ASSERT_TRUE(t.validate().has_value());
    EXPECT_EQ(ItemTable::decode(testing::item_table_bytes(t)), t);
    ItemTable plain{{testing::plain_item(1), testing::plain_item(9)}};
    const Bytes v1 = testing::item_table_bytes(plain);
    EXPECT_EQ(v1.size(), 12u + 2 * 19);
    EXPECT_EQ(ItemTable::decode(v1), plain);
    EXPECT_EQ(items_error(testing::item_table_bytes(plain, 3)), "item file version does not match its slots");
}

// Service point records: version 1 is kind, x, y, z, radius (17 bytes);
// versions 2..4 add a registry code after the kind (19 bytes).
Bytes services_file(std::uint16_t version, std::initializer_list<std::array<float, 6>> points) {
    // Each point is given as kind, registry code, x, y, z and radius. Whole numbers up to 65,535
    // are exact in a float, so the kind and code survive the casts. Keep NaN and infinity to the
    // last four values, because converting them to an integer is undefined.
    ByteWriter w;
    w.header("QMSV", version).u32(static_cast<std::uint32_t>(points.size()));
    for (const auto& p : points) {
        w.u8(static_cast<std::uint8_t>(p[0]));
        // A registry code given for version 1 is left out of the bytes, so those cases put 0
        // there.
        if (version >= 2) w.u16(static_cast<std::uint16_t>(p[1]));
        w.f32(p[2]).f32(p[3]).f32(p[4]).f32(p[5]);
    }
    return w.take();
}


TEST(ServicePoints, MinimalFileIsEmpty) {
    const Bytes bytes = services_file(1, {});
    ASSERT_EQ(bytes.size(), 12u);
    const auto s = ServicePoints::decode(bytes);
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_TRUE(s->points.empty());
}

TEST(ServicePoints, ReadsRecordsOfBothSizes) {
    const Bytes v1 = services_file(1, {{2, 0, 1, 2, 3, 4}, {1, 0, -5, 0, 5, 0.5f}});
    ASSERT_EQ(v1.size(), 12u + 2 * 17);
    const auto s1 = ServicePoints::decode(v1);
    ASSERT_TRUE(s1.has_value()) << s1.error();
    // The file counts kinds from 1 and the structure from 0, so a stored kind of 2 is expected as
    // 1. The registry code, absent from version 1, reads as 0.
    EXPECT_EQ(s1->points[0], (ServicePoint{1, 0, {1, 2, 3}, 4}));
    EXPECT_EQ(s1->points[1], (ServicePoint{0, 0, {-5, 0, 5}, 0.5f}));

    const Bytes v4 = services_file(4, {{5, 3, 1, 2, 3, 4}, {2, 600, 0, 0, 0, 1}});
    ASSERT_EQ(v4.size(), 12u + 2 * 19);
    const auto s4 = ServicePoints::decode(v4);
    ASSERT_TRUE(s4.has_value()) << s4.error();
    EXPECT_EQ(s4->points[0], (ServicePoint{4, 3, {1, 2, 3}, 4}));
    EXPECT_EQ(s4->points[1], (ServicePoint{1, 600, {0, 0, 0}, 1}));
}

// Kinds are checked while records are read, so a bad kind wins over a NaN position, while the
// position, radius and registry checks wait until leftover bytes are ruled out. The highest stored
// kind grows with the version: 2 in versions 1 and 2, 4 in version 3 and 5 in version 4. From
// version 2 on, stored kind 2 needs a nonzero code unique among points of that kind. Stored kinds
// 1 and 4 reject the nonzero codes tried here, and stored kind 5 accepts 0 and 3 but not 4.
TEST(ServicePoints, ChecksInTheFixedOrder) {
    const Bytes good = services_file(2, {{2, 12, 1, 2, 3, 4}});
    testing::expect_decoded(testing::header_cases(services_file(4, {{2, 12, 1, 2, 3, 4}}), 4, kUnsupported), &ServicePoints::decode);
    testing::expect_decoded(
        {
            {"count 65,536", testing::patched_u32(services_file(1, {}), 8, 65'536), "invalid section length"},
            {"count beyond the bytes", testing::patched_u32(good, 8, 2), "invalid section length"},
            {"count beyond 19-byte records", testing::truncated(good), "invalid section length"},
            {"kind 0", services_file(2, {{0, 0, 1, 1, 1, 1}}), "unknown service kind"},
            {"kind 3 in version 1", services_file(1, {{3, 0, 1, 1, 1, 1}}), "unknown service kind"},
            {"kind 3 in version 2", services_file(2, {{3, 0, 1, 1, 1, 1}}), "unknown service kind"},
            {"kind 3 in version 3", services_file(3, {{3, 0, 1, 1, 1, 1}}), "ok"},
            {"kind 5 in version 3", services_file(3, {{5, 0, 1, 1, 1, 1}}), "unknown service kind"},
            {"kind 5 in version 4", services_file(4, {{5, 0, 1, 1, 1, 1}}), "ok"},
            {"kind 6 in version 4", services_file(4, {{6, 0, 1, 1, 1, 1}}), "unknown service kind"},
            {"kind before position", services_file(4, {{6, 0, kNaN, 1, 1, 1}}), "unknown service kind"},
            {"one extra byte", testing::appended(good), "trailing bytes"},
            {"trailing before validation", testing::appended(services_file(1, {{1, 0, kNaN, 1, 1, 1}})), "trailing bytes"},
            {"x NaN", services_file(1, {{1, 0, kNaN, 1, 1, 1}}), "invalid service point count, position or radius"},
            {"z infinite", services_file(3, {{1, 0, 1, 1, -kInf, 1}}), "invalid service point count, position or radius"},
            {"radius 0", services_file(1, {{1, 0, 1, 1, 1, 0}}), "invalid service point count, position or radius"},
            {"radius -1", services_file(1, {{1, 0, 1, 1, 1, -1}}), "invalid service point count, position or radius"},
            {"radius infinite", services_file(1, {{1, 0, 1, 1, 1, kInf}}), "invalid service point count, position or radius"},
            {"position before registry", services_file(2, {{2, 0, 1, kNaN, 1, 1}}), "invalid service point count, position or radius"},
            {"two flight points coded 12", services_file(2, {{2, 12, 1, 1, 1, 1}, {2, 12, 2, 2, 2, 1}}),
             "invalid or duplicate service registry code"},
            {"two flight points coded 12 and 13", services_file(2, {{2, 12, 1, 1, 1, 1}, {2, 13, 2, 2, 2, 1}}), "ok"},
            {"a flight point coded 0", services_file(2, {{2, 0, 1, 1, 1, 1}}), "invalid or duplicate service registry code"},
            {"version 1 codes are not checked", services_file(1, {{2, 0, 1, 1, 1, 1}, {2, 0, 2, 2, 2, 1}}), "ok"},
            {"kind index 0 coded", services_file(2, {{1, 1, 1, 1, 1, 1}}), "invalid or duplicate service registry code"},
            {"kind index 3 coded", services_file(3, {{4, 9, 1, 1, 1, 1}}), "invalid or duplicate service registry code"},
            {"kind index 4 coded 3", services_file(4, {{5, 3, 1, 1, 1, 1}}), "ok"},
            {"kind index 4 coded 4", services_file(4, {{5, 4, 1, 1, 1, 1}}), "invalid or duplicate service registry code"},
            {"another kind shares a flight code", services_file(4, {{5, 3, 1, 1, 1, 1}, {2, 3, 1, 1, 1, 1}}), "ok"},
        },
        &ServicePoints::decode);
}

TEST(ServicePoints, ValidateCountsPoints) {
    ServicePoints s;
    // One point over the limit of 65,535. In a file this count already fails as a section length,
    // so the limit inside validation is reached by calling it directly. The points are otherwise
    // valid, which leaves the count as the only cause.
    s.points.resize(65'536, ServicePoint{0, 0, {0, 0, 0}, 1});
    EXPECT_EQ(text_of(s.validate(1)), "invalid service point count, position or radius");
    // Removing one point lands exactly on the limit, which must pass. The points are identical, so
    // this also shows that repeated points are allowed.
    s.points.pop_back();
    EXPECT_EQ(text_of(s.validate(1)), "ok");
}

TEST(Writer, ServicePointsBytesDecodeToTheSameRecord) {
    // Kind 4 exists only from version 4, so the writer's default must reach that version here. The
    // kinds run 1, 4, 0 to show that points keep their order and need no sorting.
    const ServicePoints s{{{1, 44, {1, 2, 3}, 5}, {4, 2, {-1, -2, -3}, 0.25f}, {0, 0, {9, 9, 9}, 1}}};
    EXPECT_EQ(ServicePoints::decode(testing::service_points_bytes(s)), s);
    // A kind 1 point with code 0 is valid in version 1 alone, where codes are not checked, so the
    // version is passed explicitly.
    const ServicePoints v1{{{1, 0, {1, 2, 3}, 5}, {0, 0, {4, 5, 6}, 2}}};
    const Bytes v1_bytes = testing::service_points_bytes(v1, 1);
    EXPECT_EQ(v1_bytes.size(), 12u + 2 * 17);
    EXPECT_EQ(ServicePoints::decode(v1_bytes), v1);
}

}  // namespace
}  // namespace qm_formats::items
