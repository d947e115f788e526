// The service's side of the world protocol against the client's: what the
// client writes the service reads back whole, and what the service writes the
// client decodes to the same values.
#include "../src/world_wire.hpp"

#include <gtest/gtest.h>

#include "qm_proto/wire/movement.hpp"

namespace qm_local_service::wire {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Drops the 6 bytes that encode() puts ahead of the payload, since the readers here take the
// payload alone. The frame must be at least that long.
Bytes payload_of(const Bytes& whole_frame) { return Bytes(whole_frame.begin() + 6, whole_frame.end()); }

TEST(ClientHelloReading, ReadsBothFormsTheClientWrites) {
    frame::ClientHello fresh;
    fresh.p1 = 1;
    fresh.p2 = 60;
    fresh.p3 = 120;
    frame::ClientHello::NewSession s;
    s.stamp.bytes.fill(0x5a);
    s.ticket.payload = {1, 2, 3};
    s.ticket.signature = {9, 8};
    // The form takes a copy, so s remains to compare the decoded session with.
    fresh.form = s;
    const auto encoded = fresh.encode();
    ASSERT_TRUE(encoded);
    const auto read = read_client_hello(payload_of(*encoded));
    ASSERT_TRUE(read) << read.error().text();
    // The test sets neither framing nor schema. Both are written by encode() itself and have to
    // match the constants the service reads against.
    EXPECT_EQ(read->framing, frame::kFraming);
    EXPECT_EQ(read->schema, frame::kSchema);
    EXPECT_EQ(read->hello.p1, 1);
    EXPECT_EQ(read->hello.p2, 60);
    EXPECT_EQ(read->hello.p3, 120);
    // std::get throws if the hello was read as the other form, so this line also checks the form.
    const auto& got = std::get<frame::ClientHello::NewSession>(read->hello.form);
    EXPECT_EQ(got.stamp, s.stamp);
    EXPECT_EQ(got.ticket, s.ticket);

    frame::ClientHello again;
    frame::ClientHello::Resumption r;
    r.session_id.fill(7);
    r.proof.fill(0xee);
    // Too large for 16 bits, so a counter cut to two bytes would not come back equal.
    r.events_received = 123'456;
    again.form = r;
    const auto resumed = read_client_hello(payload_of(*again.encode()));
    ASSERT_TRUE(resumed);
    const auto& back = std::get<frame::ClientHello::Resumption>(resumed->hello.form);
    EXPECT_EQ(back.session_id, r.session_id);
    EXPECT_EQ(back.proof, r.proof);
    EXPECT_EQ(back.events_received, 123'456u);
}

// A hello must fill its payload exactly: one byte less and one byte more are each refused, with
// different errors.
TEST(ClientHelloReading, RefusesCutAndLongHellos) {
    frame::ClientHello hello;
    hello.form = frame::ClientHello::Resumption{};
    const Bytes payload = payload_of(*hello.encode());
    const Bytes cut(payload.begin(), payload.end() - 1);
    EXPECT_EQ(read_client_hello(cut).error().text(), "truncated");
    Bytes longer = payload;
    longer.push_back(0);
    EXPECT_EQ(read_client_hello(longer).error().text(), "trailing bytes");
    Bytes form = payload;
    // The index counts from the start of the payload, after the 6 frame bytes are gone.
    form[9] = 2;  // the form byte
    EXPECT_EQ(read_client_hello(form).error().text(), "unknown hello form");
}

TEST(IntentReading, ReadsEveryTargetForm) {
    using Form = schema::Intent::TargetForm;
    for (const Form form : {Form::kFirst, Form::kSecond, Form::kValue}) {
        // Only kValue is given a value, 77. For the other two forms the comparison of whole
        // records also checks that the value reads back as 0.
        schema::Intent intent{33, 4, form, form == Form::kValue ? 77u : 0u, 1'234};
        const auto read = read_intent(intent.encode());
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, intent);
    }
    Bytes bad = schema::Intent{33, 4, Form::kFirst, 0, 1}.encode();
    // Changes one byte of an otherwise valid intent, so the form alone can be the reason for the
    // refusal.
    bad[8] = 2;  // a target form the protocol does not have
    EXPECT_FALSE(read_intent(bad));
}

TEST(InputReading, ReadsTheHeaderAndRepeatedInputs) {
    qm_move::QuantizedInput a;
    // The values mix signs and reach 127 and, in b, -127, so a lost sign or a clipped range would
    // show.
    a.yaw = 16'384;
    a.pitch = -100;
    a.forward = 127;
    a.left = -5;
    a.up = 0;
    a.jump = 1;
    a.fly = 1;
    // b keeps everything else from a and differs only in roll and forward.
    qm_move::QuantizedInput b = a;
    b.roll = 1;
    b.forward = -127;
    // Equal inputs stand side by side and a comes back after b, so the reader has to expand
    // repeats and also return to an earlier value without losing the order or the count of five.
    const std::vector<qm_move::QuantizedInput> inputs{a, a, b, b, a};

    qm_proto::wire::datagram::InputHeader h;
    // 513 is 0x0201, two different bytes, so swapping them would give 258 and fail.
    h.report = 513;
    h.claim = qm_proto::wire::datagram::Claim{0xf0f0'0000'0000'0001ull, 4'000};
    h.command_flag = true;
    h.events_received = 42;
    h.tick = 5'000;
    // Header and inputs go through one writer, header first, so the inputs begin at the very bit
    // where the header ends. The reader must keep the same order.
    bits::BitWriter w;
    h.encode(w);
    qm_proto::wire::schema::encode_inputs(w, inputs);
    const auto read = read_inputs(w.bytes());
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->report, 513);
    ASSERT_TRUE(read->claim);
    EXPECT_EQ(*read->claim, *h.claim);
    EXPECT_TRUE(read->command_flag);
    EXPECT_EQ(read->events_received, 42u);
    EXPECT_EQ(read->tick, 5'000u);
    // Stops the test on a wrong count, because the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(read->inputs.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto& x = read->inputs[i];
        const auto& y = inputs[i];
        // Compared field by field so that a failure names the input it happened in.
        EXPECT_TRUE(x.yaw == y.yaw && x.pitch == y.pitch && x.forward == y.forward && x.left == y.left &&
                    x.up == y.up && x.jump == y.jump && x.roll == y.roll && x.climb == y.climb && x.fly == y.fly)
            << "input " << i;
    }
}

TEST(InputReading, RefusesASnapshotAndACutDatagram) {
    qm_proto::wire::datagram::InputHeader h;
    bits::BitWriter w;
    h.encode(w);
    const std::vector<qm_move::QuantizedInput> one(1);
    qm_proto::wire::schema::encode_inputs(w, one);
    Bytes d = w.bytes();
    // The datagram lacks just its last byte, and only the refusal is checked, not its text.
    EXPECT_FALSE(read_inputs(Bytes(d.begin(), d.end() - 1)));
    // The first byte tells the kind of datagram. The rest is left whole, so the refusal can come
    // only from that byte.
    d[0] = 1;
    EXPECT_EQ(read_inputs(d).error().text(), "not an input datagram");
}

// Each event as the service writes it, decoded by the client.
template <class T>
T client_reads(std::uint16_t type, const Bytes& payload, std::uint8_t slot_bits) {
    // Decodes with the client's own reader and then asks for the expected record type. Either
    // failure is reported here and gives an empty T, so a test that expects an empty record still
    // fails when decoding did.
    const auto event = schema::Event::decode(type, payload, slot_bits);
    EXPECT_TRUE(event) << (event ? "" : event.error().text());
    if (!event) return T{};
    const T* got = std::get_if<T>(&event->value);
    EXPECT_NE(got, nullptr);
    return got != nullptr ? *got : T{};
}

TEST(EventWriting, CombatLinesOfEveryKindDecodeAsWritten) {
    for (const std::uint8_t slot_bits : {std::uint8_t{8}, std::uint8_t{12}}) {
        schema::CombatLines e;
        e.tick = 123'456;
        // One line for each kind from 0 to 13, all in one message, so a kind that writes a bit too
        // many or too few also spoils the lines after it.
        for (std::uint8_t kind = 0; kind <= 13; ++kind) {
            schema::Blow b;
            b.kind = kind;
            b.attacker.form = schema::Party::Form::kSlot;
            // 700 does not fit in 8 bits and so needs the wide slots, while 200 fits the narrow
            // ones.
            b.attacker.slot = slot_bits > 8 ? 700 : 200;
            // Even kinds have no target and odd kinds have one without a slot, so all three party
            // forms appear in the message.
            b.target.form = kind % 2 == 0 ? schema::Party::Form::kNone : schema::Party::Form::kWithoutSlot;
            // Kind 4 is given words and a byte instead, and its amount stays at the default.
            if (kind != 4) b.amount = static_cast<std::uint16_t>(kind * 10);
            switch (kind) {
                case 0: case 5: b.bytes[0] = 6; break;
                case 1:
                    b.value = 0xABCDEF;
                    b.bytes[0] = 128;
                    b.flags = {true, false, true};  // a dodge: sent as 5
                    break;
                case 3: b.value = 0x123456; break;
                case 4: b.bytes = {9, 0, 0}; b.words = {1000, 2000}; break;
                case 6: b.value = 77; b.bytes[0] = 2; b.flags[0] = true; break;
                case 7: b.words[0] = 5; b.flags[0] = true; break;
                case 10:
                    b.flags[0] = true;
                    b.point = {-64 * 300, 64 * 12, 64 * 217};
                    b.words[0] = 96;
                    b.bytes = {64, 0, 1};
                    b.angle = 360;
                    break;
                case 11: b.bytes = {12, 8, 0}; break;
                case 12: b.point = {1, -2, 3}; b.words[0] = 4; break;
                // Kinds 2, 8, 9 and 13 get nothing beyond the parties and the amount set above.
                default: break;
            }
            e.lines.push_back(b);
        }
        // Writer and reader must be given the same slot width. The message does not get it from
        // anywhere else in this call.
        EXPECT_EQ(client_reads<schema::CombatLines>(types::kCombatLines, combat_lines(e, slot_bits), slot_bits), e);
    }
}

TEST(EventWriting, SlotChangesAndNamesDecodeForNarrowAndWideSlots) {
    // The highest slot used is 30, which fits even 5 bits (0 to 31), so the same records can be
    // tried at each width.
    for (const std::uint8_t slot_bits : {std::uint8_t{5}, std::uint8_t{8}, std::uint8_t{12}}) {
        schema::SlotChanges e;
        e.tick = 77;
        // Slot 30 is released here and assigned again below, so one message must be able to carry
        // both for the same slot.
        e.released = {3, 30};
        e.assigned = {{1, 500, 2, 1}, {30, 1'000'001, 0, 0}};
        EXPECT_EQ(client_reads<schema::SlotChanges>(types::kSlotChanges, slot_changes(e, slot_bits), slot_bits), e)
            << int{slot_bits};
        const schema::SlotName name{30, "Ferryman"};
        EXPECT_EQ(client_reads<schema::SlotName>(types::kSlotName, slot_name(name, slot_bits), slot_bits), name);
    }
}

TEST(EventWriting, DynamicStateAndDoorChangesDecode) {
    schema::SwitchAndTreeStates d;
    d.tick = 1'000;
    // This is 2,621,440, beyond 16 bits, so the upper part of the time has to survive as well.
    d.time = 65'536ull * 40;
    d.switches = {{1, true}, {9, false}};
    d.trees = {{0x8000'0000'0000'0001ull, 7, 3}};
    // The changes bear their own ticks, 1,010 and 1,020, which must not be replaced by the 1,000
    // of the message.
    d.switch_changes = {{1'010, 1, false}};
    d.tree_changes = {{1'020, 0x8000'0000'0000'0001ull, 7, 4}};
    EXPECT_EQ(client_reads<schema::SwitchAndTreeStates>(types::kSwitchAndTreeStates, switch_and_tree_states(d), 8), d);

    schema::SwitchChangeAt door;
    door.tick = 1'000;
    door.change = schema::SwitchChange{1'010, 1, true};
    EXPECT_EQ(client_reads<schema::SwitchChangeAt>(types::kSwitchChangeAt, switch_change_at(door), 8), door);
    // A message without a change is valid and must come back as no change, not as a change with
    // zero values.
    const schema::SwitchChangeAt nothing{1'000, std::nullopt};
    EXPECT_EQ(client_reads<schema::SwitchChangeAt>(types::kSwitchChangeAt, switch_change_at(nothing), 8), nothing);
}

TEST(EventWriting, AnnouncementsOfEveryKindDecode) {
    using A = schema::Announcement;
    // Covers a countdown with and without text, down to 0 seconds. The kinds that are no countdown
    // keep kRestart and 0, and these have to read back unchanged too.
    const std::vector<A> cases{
        {A::Kind::kCountdown, A::Reason::kMaintenance, 300, "Back soon"},
        {A::Kind::kCountdown, A::Reason::kRestart, 0, ""},
        {A::Kind::kLine, A::Reason::kRestart, 0, "Hello"},
        {A::Kind::kCancelled, A::Reason::kRestart, 0, ""},
    };
    for (const A& a : cases) EXPECT_EQ(client_reads<A>(types::kAnnouncement, announcement(a), 8), a);
}

TEST(EventWriting, AGameNoticeDecodesWithItsCode) {
    // The code needs 16 bits, so a single byte would not hold it.
    const schema::Notice falls{61058};
    EXPECT_EQ(client_reads<schema::Notice>(types::kNotice, notice(falls), 8), falls);
}

TEST(EventWriting, ProgressDecodesWithAndWithoutItsGainLine) {
    using P = schema::Progress;
    P plain;
    plain.values = {1'340, 4'000, 500};
    plain.value = 3;
    P gain = plain;
    gain.word = 1;
    gain.values[0] = std::uint64_t{1} << 40;  // the full 64 bits go through
    gain.tail = P::Tail{300, 2, 7, std::string("Harrow Gate")};
    // A tail without a name is different from no tail at all, which is the case of plain. The two
    // optionals have to stay apart when read.
    P unnamed = plain;
    unnamed.tail = P::Tail{25, 0, 0, std::nullopt};
    for (const P& p : {plain, gain, unnamed}) EXPECT_EQ(client_reads<P>(types::kProgress, progress(p), 8), p);
}

// The other kinds the world writes, each decoded by the client's own reader
// to the record that was written: one case a kind, with the edges its form
// has (the wide and the narrow slot refs, the escaped litter age, every kick
// form, a push with long ids and wide offsets).
TEST(EventWriting, EveryOtherKindDecodesAsWritten) {
    schema::LitterPush push;
    // Amounts are set at places 0, 12 and 24, so a shift in position would show. 2,047 is the
    // largest number that fits 11 bits.
    push.amounts[0] = 9;
    push.amounts[12] = 0;
    push.amounts[24] = 2'047;
    // The flag is part of the mover value and is expected back with it.
    push.mover = 1'000'001 | schema::LitterPush::kMoverFlag;
    push.offset_x = -1;
    push.offset_z = 300;  // too wide for a byte
    push.w = 0x1234;
    push.h = 5;
    push.strength = 200;
    push.tick = 5'000;
    push.tick_after = 5'002;
    // The opposite mix to push: here the id is the long part and both offsets fit a byte, where
    // push has a shorter id and one wide offset.
    schema::LitterPush far_mover = push;
    far_mover.mover = std::uint64_t{1} << 40;  // past 24 bits
    far_mover.offset_z = 0;
    schema::CountedKick counted{true, false, 0xffff, 3, 200, true, 4'321, true};
    schema::SingleKick single{false, true, 77, 6, 9, 0xf4, 4'990};
    // Has no tick, in contrast to single, so the reader has to tell from the data whether one
    // follows.
    schema::SingleKick untimed{false, false, 78, 0, 1, 1, std::nullopt};
    const std::vector<qm_proto::world::LitterEntry> cells = {{0x0000'1234, 0xffff'ff00, 4'990, 200, 1, 3},
                                                             {0x0001'0000, 0x0000'0000, 1'000, 12, 1, 0}};
    schema::SlotWords gear{40, 7, {0, 13, 0, 14, 0, 10, 11}};
    qm_proto::wire::discovery::Discovery grid;
    // Two numbers packed into one key, 1 in the lower 32 bits and 32 in the upper.
    grid.key = 1 | std::uint64_t{32} << 32;
    grid.width = 48;
    grid.height = 48;
    // One bit a cell: 48 times 48 is 2,304 cells, and divided by 8 that makes 288 bytes.
    grid.cells.assign(288, 0);
    grid.cells[100] = 0x81;
    // Each event leaves a different text empty, so an empty string in the middle must not shift
    // the fields behind it.
    schema::SpecialEvents festivals{{{"Lake Fair", "", "Lakeside", 1'781'913'600, 1'782'259'200},
                                     {"Lantern Night", "Lanterns on the water", "", 1'793'404'800, 1'793'491'200}}};

    // The payload is written when the table is built, and the expected event is spelled out by
    // hand. Cases without a width of their own use 8-bit slots, and writer and reader have to
    // agree on it.
    struct Case {
        const char* name;
        std::uint16_t type;
        Bytes payload;
        schema::Event expected;
        std::uint8_t slot_bits = 8;
    };
    // Litter lists and litter pushes each have one writer for two event types. The type number
    // alone decides which record the client makes of the bytes. In the discovered cells, 2,303 is
    // the last cell of a 48 by 48 grid and 1,048,575 the largest 20-bit number.
    const std::vector<Case> cases = {
        {"switch changes", types::kSwitchChanges, switch_changes({{{1'010, 1, false}, {1'020, 9, true}}}),
         {schema::SwitchChanges{{{1'010, 1, false}, {1'020, 9, true}}}}},
        {"no switch changes", types::kSwitchChanges, switch_changes({}), {schema::SwitchChanges{}}},
        {"litter states", types::kLitterStates, litter_list(5'000, cells), {schema::LitterListFirst{cells}}},
        {"litter cells", types::kLitterCells, litter_list(1'000, {}), {schema::LitterListSecond{}}},
        {"mover change", types::kMoverChange, mover_change({1'000'001, 1'234, 1}), {schema::Timed109{1'000'001, 1'234, 1}}},
        {"flight points", types::kFlightPoints, words({{20, 21}}), {schema::Words{{20, 21}}}},
        {"flight start", types::kFlightStart, flight_start({1'000'001, 2'000, 900, true, 0, 3}),
         {schema::Timed10B{1'000'001, 2'000, 900, true, 0, 3}}},
        {"slot gear", types::kSlotGear, slot_words(gear, 8), {gear}},
        {"slot gear, wide slots", types::kSlotGear, slot_words(gear, 12), {gear}, 12},
        {"tree site change", types::kTreeSiteChange, tree_site_change({{3'000, 0x8000'0000'0001'0002ull, 7, 4}}),
         {schema::TreeSiteChange{{3'000, 0x8000'0000'0001'0002ull, 7, 4}}}},
        {"litter pushes", types::kLitterPushes, litter_pushes(5'010, {{push, far_mover}}),
         {schema::LitterPushesFirst{5'010, {push, far_mover}}}},
        {"litter pushes again", types::kLitterPushesAgain, litter_pushes(5'010, {{push}}),
         {schema::LitterPushesSecond{5'010, {push}}}},
        {"special events", types::kSpecialEvents, special_events(festivals), {festivals}},
        {"discovery grid", types::kDiscoveryGrid, discovery_grid({grid}), {schema::DiscoveryGrid{grid}}},
        {"discovered cells", types::kDiscoveredCells, discovered_cells({{0, 2'303, 1'048'575}}),
         {schema::DiscoveredCells{{0, 2'303, 1'048'575}}}},
        {"litter kicks", types::kLitterKicks, litter_kicks({0x88, {push, counted, single, untimed}}),
         {schema::LitterKicks{0x88, {push, counted, single, untimed}}}},
        {"slot plate", types::kSlotPlate, slot_value({40, 12}, 8), {schema::SlotValue{40, 12}}},
    };
    for (const Case& c : cases) {
        // Compares whole events instead of using client_reads, because the record type differs
        // from case to case.
        const auto got = schema::Event::decode(c.type, c.payload, c.slot_bits);
        ASSERT_TRUE(got) << c.name << ": " << got.error().text();
        EXPECT_EQ(*got, c.expected) << c.name;
    }
}

TEST(EventWriting, ALitterAgeTooOldForItsFieldGoesInFull) {
    // 8,191 ticks back is the escape itself; one tick less still fits.
    const std::vector<qm_proto::world::LitterEntry> cells = {{1, 0, 10'000 - 8'191, 5, 1, 2},
                                                             {2, 0, 10'000 - 8'190, 5, 1, 2},
                                                             {3, 0, 10'001, 5, 1, 2}};
    const auto got = client_reads<schema::LitterListFirst>(types::kLitterStates, litter_list(10'000, cells), 8);
    // The third cell has tick 10,001, one later than the list itself, so an age below zero must
    // come back right as well.
    EXPECT_EQ(got.entries, cells);
    // Equal values alone would not show which form was written. The length does: the cell 8,190
    // ticks old has to take fewer bytes than the one 8,191 ticks old.
    EXPECT_LT(litter_list(10'000, {{cells[1]}}).size(), litter_list(10'000, {{cells[0]}}).size());
}

TEST(RefusalWriting, EveryKindDecodesAsItself) {
    using Kind = frame::Refusal::Kind;
    // Relies on the kinds being numbered from 0 without gaps and on kUnavailable being the last. A
    // kind added after it would not be tried.
    for (int k = 0; k <= static_cast<int>(Kind::kUnavailable); ++k) {
        frame::Refusal r;
        r.kind = static_cast<Kind>(k);
        // The stamp is filled only for kStamp and the place only for kFull. For the other kinds
        // both stay at their defaults and must read back so.
        if (r.kind == Kind::kStamp) r.stamp.bytes.fill(3);
        if (r.kind == Kind::kFull) r.place = 12;
        const auto read = frame::Refusal::decode(refusal(r));
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, r) << k;
    }
}

}  // namespace
}  // namespace qm_local_service::wire
