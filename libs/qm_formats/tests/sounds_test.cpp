/*
 * Checks that SoundPack::decode reads a sound pack field by field and refuses a faulty one with
 * the expected error text. Packs are built by hand with ByteWriter through sound() and event(), or
 * made from the good bytes of two_of_each() by patching, cutting or extending them, so the layout
 * is stated here apart from the writer helper. The rules on values are tested by editing a valid
 * record and calling validate(), whose errors decode reports only after the whole file has been
 * read. The last test joins both sides: a valid record is written out, decoded and compared.
 */
#include "qm_formats/sounds.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "decode_cases.hpp"
#include "qm_formats/testing/bytes.hpp"
#include "qm_formats/testing/sounds.hpp"

namespace qm_formats::sounds {
namespace {

using testing::ByteWriter;
using testing::Bytes;
using testing::text_of;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The view is read after the decode result, and often the bytes too, are gone, so the text must
// not live in either of them.
std::string_view error_of(const Bytes& bytes) { return text_of(SoundPack::decode(bytes)); }

// A sound as the table lays it out: name length, name, bus, gain, spread,
// rate, sample count, samples.
ByteWriter& sound(ByteWriter& w, std::string_view name, std::initializer_list<std::int16_t> samples,
                  std::uint32_t rate = 44'100, float gain = 1.0f) {
    // The name length is one byte, so a name of 256 characters or more would wrap in the cast. The
    // part after the name, up to and including the sample count, takes 1 + 4 + 4 + 4 + 4 = 17
    // bytes.
    w.u8(static_cast<std::uint8_t>(name.size())).text(name).u8(2).f32(gain).f32(0.5f).u32(rate);
    // The count is in samples, not bytes: three samples write 3 here and then 6 bytes.
    w.u32(static_cast<std::uint32_t>(samples.size()));
    for (std::int16_t s : samples) w.i16(s);
    return w;
}

// An event: name length, name, index count, indices.
ByteWriter& event(ByteWriter& w, std::string_view name, std::initializer_list<std::uint16_t> indices) {
    w.u8(static_cast<std::uint8_t>(name.size())).text(name).u8(static_cast<std::uint8_t>(indices.size()));
    for (std::uint16_t i : indices) w.u16(i);
    return w;
}

// A valid pack that sits on several limits at once: samples at both ends of the 16-bit range, rate
// 8,000, gain 4 and an event that repeats a sound. Because it is valid, a changed copy can fail
// only for the change made to it.
Bytes two_of_each() {
    ByteWriter w;
    w.header("QMSN", 1).u16(2);
    sound(w, "step.grass_1", {-32'768, 0, 32'767});
    sound(w, "bell", {5}, 8'000, 4.0f);
    w.u16(2);
    event(w, "walk", {0, 0, 1});
    event(w, "chime", {1});
    return w.take();
}

TEST(SoundPack, MinimalFileHasNoSoundsOrEvents) {
    const Bytes bytes = ByteWriter().header("QMSN", 1).u16(0).u16(0).take();
    // Eight header bytes and two 16-bit counts: 8 + 2 + 2 = 12. The sound count is therefore at
    // offset 8.
    ASSERT_EQ(bytes.size(), 12u);
    const auto p = SoundPack::decode(bytes);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_TRUE(p->sounds.empty());
    EXPECT_TRUE(p->events.empty());
}

TEST(SoundPack, ReadsSoundsAndEvents) {
    const auto p = SoundPack::decode(two_of_each());
    ASSERT_TRUE(p.has_value()) << p.error();
    ASSERT_EQ(p->sounds.size(), 2u);
    const PackedSound& s = p->sounds[0];
    EXPECT_EQ(s.name, "step.grass_1");
    EXPECT_EQ(s.bus, 2);
    EXPECT_EQ(s.gain, 1.0f);
    EXPECT_EQ(s.spread, 0.5f);
    EXPECT_EQ(s.rate, 44'100u);
    EXPECT_EQ(s.samples, (std::vector<std::int16_t>{-32'768, 0, 32'767}));
    EXPECT_EQ(p->sounds[1].name, "bell");
    EXPECT_EQ(p->sounds[1].rate, 8'000u);
    ASSERT_EQ(p->events.size(), 2u);
    // The repeated index 0 must survive, so the list keeps its order and its repeats.
    EXPECT_EQ(p->events.at("walk"), (std::vector<std::uint16_t>{0, 0, 1}));
    EXPECT_EQ(p->events.at("chime"), (std::vector<std::uint16_t>{1}));
}

TEST(SoundPack, ChecksInTheFixedOrder) {
    const Bytes good = two_of_each();
    // Starts a file with a good header, so that a case states just the bytes after it, beginning
    // with the sound count.
    auto pack = [](auto build) {
        ByteWriter w;
        w.header("QMSN", 1);
        build(w);
        return w.take();
    };
    testing::expect_decoded(testing::header_cases(good, 1, kUnsupported), &SoundPack::decode);
    // Some files carry a second fault that must lose. "Fixed bytes cut" has 16 of the 17 bytes.
    // The 480,001 samples are refused though none follow, so the count is judged before samples
    // are read. "Samples cut" also has the invalid rate 0, but its sixth sample byte is lacking
    // first. The 513 events have exactly their 1,026 bytes, which leaves the limit on the count as
    // the only ground. The repeated "x" names sound 9 in a pack without sounds, yet the repeat is
    // what is reported.
    testing::expect_decoded(
        {
            {"9 bytes", Bytes(good.begin(), good.begin() + 9), "truncated record"},
            {"513 sounds", testing::patched_u16(good, 8, 513), "too many sounds or events"},
            {"name cut", pack([](ByteWriter& w) { w.u16(1).u8(4).text("abc"); }), "truncated record"},
            {"name not UTF-8", pack([](ByteWriter& w) { sound(w.u16(1), "a\xe2\x82", {1}).u16(0); }), "a name is not text"},
            {"name not UTF-8 beats a short sound", pack([](ByteWriter& w) { w.u16(1).u8(1).u8(0xff); }), "a name is not text"},
            {"fixed bytes cut", pack([](ByteWriter& w) { w.u16(1).u8(1).text("a").u8(0).zeros(15); }), "truncated record"},
            {"480,001 samples", pack([](ByteWriter& w) { w.u16(1).u8(1).text("a").u8(0).zeros(12).u32(480'001); }),
             "a sound's bus, gain, spread, rate or length is invalid"},
            {"samples cut", pack([](ByteWriter& w) { w.u16(1).u8(1).text("a").u8(0).zeros(12).u32(3).zeros(5); }),
             "truncated record"},
            {"event count missing", pack([](ByteWriter& w) { sound(w.u16(1), "a", {1}).u8(0); }), "truncated record"},
            {"513 events", pack([](ByteWriter& w) { w.u16(0).u16(513).zeros(2 * 513); }), "too many sounds or events"},
            {"event name not UTF-8", pack([](ByteWriter& w) { event(w.u16(0).u16(1), "\xc0\x80", {0}); }), "a name is not text"},
            {"event name cut", pack([](ByteWriter& w) { w.u16(0).u16(1).u8(3).text("ab"); }), "truncated record"},
            {"indices cut", pack([](ByteWriter& w) { w.u16(0).u16(1).u8(1).text("a").u8(2).u16(0).u8(0); }), "truncated record"},
            {"index count missing", pack([](ByteWriter& w) { w.u16(0).u16(1).u8(2).text("ab"); }), "truncated record"},
            {"event named twice", pack([](ByteWriter& w) { event(event(w.u16(0).u16(2), "x", {9}), "x", {9}); }),
             "an event is named twice"},
            {"cut by one", testing::truncated(good), "truncated record"},
            {"one extra byte", testing::appended(good), "trailing bytes"},
            {"trailing before validation", testing::appended(pack([](ByteWriter& w) { w.u16(0).u16(1).u8(0).u8(0); })),
             "trailing bytes"},
            {"validation last", pack([](ByteWriter& w) { w.u16(0).u16(1).u8(0).u8(0); }),
             "an event's name or its sounds are invalid"},
            {"the good file", good, "ok"},
        },
        &SoundPack::decode);
}

TEST(SoundPack, RefusesEventCountBeyondTheBytesLeft) {
    // Every event takes at least two bytes (name length, index count), so a
    // count the rest of the file cannot hold is refused before any event is
    // read or stored.
    auto events = [](std::uint16_t count, std::size_t bytes_after) {
        // Zero bytes read as events with an empty name and no indices, two bytes each.
        return ByteWriter().header("QMSN", 1).u16(0).u16(count).zeros(bytes_after).take();
    };
    // Three events need 6 bytes and have 5; 512 need 1,024 and have 1,023. As 512 is within the
    // limit on events, only the lack of bytes can refuse it.
    EXPECT_EQ(error_of(events(3, 5)), "too many sounds or events");
    EXPECT_EQ(error_of(events(512, 1'023)), "too many sounds or events");
    EXPECT_EQ(error_of(events(65'535, 0)), "too many sounds or events");
    // Enough bytes for three empty events: they are read, and the second repeats the first.
    EXPECT_EQ(error_of(events(3, 6)), "an event is named twice");
}

TEST(SoundPack, EventNameRunningPastTheEndIsTruncated) {
    // Reduced from a fuzzer input: after the second event's name fails, its
    // index read of zero elements must not touch memory.
    ByteWriter w;
    w.header("QMSN", 1).u16(0).u16(2);
    event(w, "ring", {1});
    // The second name claims 255 bytes and only 4 + 4 + 2 = 10 follow. The count of 2 passes the
    // earlier check, because 19 bytes are left for two events.
    w.u8(0xff).u32(0xffff'ffff).u32(880).u16(0);
    EXPECT_EQ(error_of(w.take()), "truncated record");
}

TEST(SoundPack, ValidateChecksSoundsThenEvents) {
    // Applies one edit to a fresh valid pack and validates it, so no case affects another. The
    // pack holds two sounds, so 0 and 1 are the valid indices.
    auto with = [](auto edit) {
        SoundPack p;
        p.sounds = {testing::short_sound("a.b_1"), testing::short_sound("zz9")};
        p.events = {{"go", {0, 1}}, {"stop", {1}}};
        edit(p);
        const Checked r = p.validate();
        return r ? std::string_view("ok") : r.error().text();
    };
    constexpr char kName[] = "a sound's name is invalid or used twice";
    constexpr char kSound[] = "a sound's bus, gain, spread, rate or length is invalid";
    constexpr char kEvent[] = "an event's name or its sounds are invalid";
    EXPECT_EQ(with([](SoundPack&) {}), "ok");
    // The added sounds all repeat the name of sound 0, so the count has to be checked before the
    // names.
    EXPECT_EQ(with([](SoundPack& p) { p.sounds.resize(513, p.sounds[0]); }), "too many sounds or events");
    EXPECT_EQ(with([](SoundPack& p) {
                  // With "go" and "stop" this makes 511 + 2 = 513 events, one above the limit.
                  for (int i = 0; i < 511; ++i) p.events["e" + std::to_string(i)] = {0};
              }),
              "too many sounds or events");
    EXPECT_EQ(with([](SoundPack& p) { p.sounds[1].name = "Bell"; }), kName);
    EXPECT_EQ(with([](SoundPack& p) { p.sounds[1].name = ""; }), kName);
    EXPECT_EQ(with([](SoundPack& p) { p.sounds[1].name = std::string(65, 'a'); }), kName);
    EXPECT_EQ(with([](SoundPack& p) { p.sounds[1].name = std::string(64, 'a'); }), "ok");
    EXPECT_EQ(with([](SoundPack& p) { p.sounds[1].name = "a-b"; }), kName);
    // These two bytes are well-formed UTF-8, so they would pass the text check made while reading;
    // the stricter rule on names stops them here.
    EXPECT_EQ(with([](SoundPack& p) { p.sounds[1].name = "\xc3\xa9"; }), kName);
    EXPECT_EQ(with([](SoundPack& p) { p.sounds[1].name = "a.b_1"; }), kName);
    // The name comes before the sound's numbers, sound by sound.
    EXPECT_EQ(with([](SoundPack& p) { p.sounds[0].bus = 4, p.sounds[1].name = "A"; }), kSound);
    EXPECT_EQ(with([](SoundPack& p) { p.sounds[0].bus = 4, p.sounds[0].name = "A"; }), kName);
    struct Case {
        const char* name;
        void (*edit)(PackedSound&);
        bool valid;
    };
    // The limits are tried on both sides. NaN needs its own cases because it compares false with
    // every number: a check that refuses values below 0 or above 4 would let it through, while one
    // that demands a value within 0 to 4 does not.
    const Case sounds[] = {
        {"bus 3", [](PackedSound& s) { s.bus = 3; }, true},
        {"bus 4", [](PackedSound& s) { s.bus = 4; }, false},
        {"gain 0", [](PackedSound& s) { s.gain = 0; }, true},
        {"gain 4", [](PackedSound& s) { s.gain = 4; }, true},
        {"gain 4.001", [](PackedSound& s) { s.gain = 4.001f; }, false},
        {"gain -0.001", [](PackedSound& s) { s.gain = -0.001f; }, false},
        {"gain NaN", [](PackedSound& s) { s.gain = kNaN; }, false},
        {"spread 0.5", [](PackedSound& s) { s.spread = 0.5f; }, true},
        {"spread 0.501", [](PackedSound& s) { s.spread = 0.501f; }, false},
        {"spread NaN", [](PackedSound& s) { s.spread = kNaN; }, false},
        {"rate 7,999", [](PackedSound& s) { s.rate = 7'999; }, false},
        {"rate 8,000", [](PackedSound& s) { s.rate = 8'000; }, true},
        {"rate 96,000", [](PackedSound& s) { s.rate = 96'000; }, true},
        {"rate 96,001", [](PackedSound& s) { s.rate = 96'001; }, false},
        {"no samples", [](PackedSound& s) { s.samples.clear(); }, false},
        {"480,000 samples", [](PackedSound& s) { s.samples.resize(480'000); }, true},
        {"480,001 samples", [](PackedSound& s) { s.samples.resize(480'001); }, false},
    };
    for (const Case& c : sounds) {
        // One well-named sound and no events, so a refusal can only come from the edited field.
        SoundPack p{{testing::short_sound("x")}, {}};
        c.edit(p.sounds[0]);
        const Checked r = p.validate();
        EXPECT_EQ(r.has_value(), c.valid) << c.name;
        if (!r) {
            EXPECT_EQ(r.error().text(), kSound) << c.name;
        }
    }
    // An event lists one to eight sounds and may name the same one again, as the eight times 1
    // shows. Index 2 is one past the two sounds.
    EXPECT_EQ(with([](SoundPack& p) { p.events["go"] = std::vector<std::uint16_t>(9, 0); }), kEvent);
    EXPECT_EQ(with([](SoundPack& p) { p.events["go"] = std::vector<std::uint16_t>(8, 1); }), "ok");
    EXPECT_EQ(with([](SoundPack& p) { p.events["go"] = {}; }), kEvent);
    EXPECT_EQ(with([](SoundPack& p) { p.events["go"] = {0, 2}; }), kEvent);
    EXPECT_EQ(with([](SoundPack& p) { p.events["Go"] = {0}; }), kEvent);
    EXPECT_EQ(with([](SoundPack& p) { p.events[std::string(65, 'g')] = {0}; }), kEvent);
    // The event's index is bad as well, but the sounds are all checked before the events, so the
    // rate is reported.
    EXPECT_EQ(with([](SoundPack& p) { p.events["go"] = {2}, p.sounds[1].rate = 1; }), kSound);
}

TEST(SoundPack, ZeroSamplesDecodeButFailValidation) {
    ByteWriter w;
    w.header("QMSN", 1).u16(1);
    // The closing u16(0) is the event count, so this file and the next are complete and are
    // refused for their contents, not their length.
    sound(w, "quiet", {}).u16(0);
    EXPECT_EQ(error_of(w.take()), "a sound's bus, gain, spread, rate or length is invalid");
    ByteWriter upper;
    upper.header("QMSN", 1).u16(1);
    sound(upper, "Quiet", {1}).u16(0);
    EXPECT_EQ(error_of(upper.take()), "a sound's name is invalid or used twice");
}

TEST(Writer, SoundPackBytesDecodeToTheSameRecord) {
    SoundPack p;
    p.sounds = {testing::short_sound("door.open"), testing::short_sound("door.shut", 1'000)};
    p.sounds[1].bus = 3;
    p.events = {{"door", {0, 1}}, {"slam", {1, 1, 1}}};
    // Checked first, so that a failure below points to the writing or reading and not to a record
    // that decode would refuse anyway.
    ASSERT_TRUE(p.validate().has_value());
    EXPECT_EQ(SoundPack::decode(testing::sound_pack_bytes(p)), p);
}

}  // namespace
}  // namespace qm_formats::sounds
