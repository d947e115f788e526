/*
 * Checks the table that turns a cue's name into a sound to play: its built-in cues, the fallback
 * from longer names to shorter ones, the turn-taking of variants, the conversion from a pack and
 * the loading of a pack file. Packs are built in memory and either converted directly or written
 * as a file into a temporary folder and loaded. Playing changes the counter a cue keeps, so the
 * order of the play calls matters. Where sharing is the point, sounds are compared by the address
 * of their samples and not by content.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "qm_audio/synth.hpp"
#include "qm_client/sound.hpp"
#include "qm_formats/testing/sounds.hpp"

namespace qm_client::sound {
namespace {

namespace packs = qm_formats::sounds;
using qm_audio::Group;
using qm_formats::testing::short_sound;

// A pack folder of its own under the test's temporary directory.
class PackFolder {
public:
    // The process id keeps test processes that run side by side apart, and the first removal
    // clears what an earlier process with the same id may have left. Within one process the path
    // is the same for every object, so two must not exist at once.
    PackFolder() : path_(std::filesystem::path(::testing::TempDir()) / ("sound_pack." + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~PackFolder() { std::filesystem::remove_all(path_); }

    // Replaces the file's whole content. The stream is closed when the function returns, so the
    // bytes are in place before a load that follows.
    void write(const std::vector<std::uint8_t>& bytes) const {
        std::ofstream out(path_ / "sounds.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Three distinct sounds and an event "land" playing them in turn.
packs::SoundPack three_variant_pack() {
    packs::SoundPack pack;
    // The lengths differ so that a sound can be recognised after loading: 20 samples means "b".
    pack.sounds = {short_sound("a", 10), short_sound("b", 20), short_sound("c", 30)};
    // Events refer to sounds by index. "swing" names index 1, the second variant of "land", so the
    // two cues can be checked for sharing one sound.
    pack.events["land"] = {0, 1, 2};
    pack.events["swing"] = {1};
    return pack;
}

// The name is checked besides the count; the test pack has neither, as it holds two cues.
bool is_stand_in(const Table& table) { return table.cues().size() == 8 && table.cues().contains("land.heavy"); }

// Gives the address of the samples as the identity of a sound. When nothing was played it is null,
// so the comparison fails without reading an empty optional.
const float* samples_of(const std::optional<qm_audio::PlaySound>& r) {
    return r ? r->sound.samples->data() : nullptr;
}

TEST(SoundTable, StandInHoldsTheEightSynthesizedCues) {
    const Table table = Table::stand_in();
    struct Expected {
        const char* name;
        qm_audio::Sound sound;
        float gain;
        float spread;
        Group group;
    };
    namespace synth = qm_audio::synth;
    const Expected cases[] = {
        {"swing", synth::swish(), 0.5f, 0.06f, Group::Effects},
        {"land", synth::thud(), 0.7f, 0.06f, Group::Effects},
        {"land.heavy", synth::thud(), 1.0f, 0.06f, Group::Effects},
        {"cast.release", synth::chime(), 0.8f, 0.06f, Group::Effects},
        {"refuse", synth::tone(170, 0.12f), 0.5f, 0.06f, Group::Interface},
        {"notice_warning_appear", synth::tone(880, 0.22f), 0.6f, 0.0f, Group::Interface},
        {"countdown_one_minute", synth::tone(587, 0.3f), 0.6f, 0.0f, Group::Interface},
        {"countdown_zero", synth::tone(392, 0.5f), 0.6f, 0.0f, Group::Interface},
    };
    // Together with the search for each listed name below, the equal count shows that the table
    // holds no other cue.
    ASSERT_EQ(table.cues().size(), std::size(cases));
    for (const Expected& c : cases) {
        const auto found = table.cues().find(c.name);
        ASSERT_NE(found, table.cues().end()) << c.name;
        ASSERT_EQ(found->second.entries.size(), 1u) << c.name;
        const Entry& e = found->second.entries[0];
        // Compares the samples themselves with a second run of the synthesis, so this holds only
        // while the same call gives the same samples.
        EXPECT_EQ(*e.sound.samples, *c.sound.samples) << c.name;
        EXPECT_EQ(e.sound.sample_rate, 48'000u) << c.name;
        EXPECT_EQ(e.gain, c.gain) << c.name;
        EXPECT_EQ(e.spread, c.spread) << c.name;
        EXPECT_EQ(e.group, c.group) << c.name;
    }
    // Both cues are the same thud, yet each has its own buffer.
    EXPECT_NE(table.cues().at("land").entries[0].sound.samples, table.cues().at("land.heavy").entries[0].sound.samples);
}

// The name is tried whole and then cut at its last full stop until a cue is found.
// "land.blade.flesh" goes through "land.blade" to "land", while "land.heavy.hide" already stops at
// "land.heavy". A name without a full stop has nothing to fall back to.
TEST(SoundTable, UnknownNamesFallBackAtTheirLastFullStop) {
    Table table = Table::stand_in();
    const std::pair<const char*, const char*> cases[] = {
        {"swing.blade", "swing"},
        {"land.blade.flesh", "land"},
        {"land.heavy.hide", "land.heavy"},
        {"land.heavy", "land.heavy"},
        {"land.", "land"},
        {"voice.hurt", nullptr},
        {"cast.start", nullptr},
        {"countdown_pill_appear", nullptr},
        {"", nullptr},
        {".", nullptr},
        {"Land", nullptr},  // byte for byte
    };
    for (const auto& [asked, played] : cases) {
        const std::optional<qm_audio::PlaySound> r = table.play(asked, qm_audio::Position{1, 2, 3});
        if (played == nullptr) {
            EXPECT_FALSE(r.has_value()) << asked;
            continue;
        }
        ASSERT_TRUE(r.has_value()) << asked;
        // The cues here have one entry each, so entry 0 is right however often an earlier case has
        // played the cue.
        const Entry& e = table.cues().at(played).entries[0];
        EXPECT_EQ(r->sound.samples, e.sound.samples) << asked;
        EXPECT_EQ(r->gain, e.gain) << asked;
        // The entry's spread is handed on as jitter and the pitch stays at 1, so the table applies
        // no variation itself.
        EXPECT_EQ(r->jitter, e.spread) << asked;
        EXPECT_EQ(r->group, e.group) << asked;
        EXPECT_EQ(r->pitch, 1.0f) << asked;
        EXPECT_EQ(r->position, (qm_audio::Position{1, 2, 3})) << asked;
    }
    EXPECT_FALSE(table.play("refuse", std::nullopt)->position.has_value());
}

// The counter belongs to the cue that was found, not to the name asked for, so "land.blade.flesh"
// takes the turn after "land".
TEST(SoundTable, VariantsPlayInTurnAndFallbacksShareTheCounter) {
    Table table = Table::from_pack(three_variant_pack());
    const float* first = table.cues().at("land").entries[0].sound.samples->data();
    const float* second = table.cues().at("land").entries[1].sound.samples->data();
    const float* third = table.cues().at("land").entries[2].sound.samples->data();
    EXPECT_EQ(samples_of(table.play("land", std::nullopt)), first);
    EXPECT_EQ(samples_of(table.play("land.blade.flesh", std::nullopt)), second);
    EXPECT_EQ(samples_of(table.play("land", std::nullopt)), third);
    EXPECT_EQ(samples_of(table.play("land.x", std::nullopt)), first);
    // The counter counts plays and does not wrap at three: the fourth play used 3 mod 3 = 0, the
    // first variant, and left 4.
    EXPECT_EQ(table.cues().at("land").next, 4u);
    // Another cue keeps its own counter; its entry shares the sound.
    EXPECT_EQ(samples_of(table.play("swing", std::nullopt)), second);
}

TEST(SoundTable, FromPackConvertsSamplesAndCopiesTheFields) {
    packs::SoundPack pack;
    pack.sounds = {short_sound("a"), short_sound("b"), short_sound("c")};
    // Samples are divided by 32'768, so the lowest value becomes exactly -1 while the highest,
    // 32'767, stays just below 1.
    pack.sounds[0].samples = {-32'768, 16'384, 0, 32'767, -1};
    pack.sounds[0].bus = 2;
    pack.sounds[0].gain = 3.5f;
    pack.sounds[0].spread = 0.125f;
    pack.sounds[0].rate = 44'100;
    pack.sounds[1].bus = 3;
    pack.sounds[2].bus = 9;  // beyond the groups: not from a valid file
    pack.sounds[2].rate = 0;
    pack.events["one"] = {0};
    // Index 7 is dropped because the pack has three sounds, which leaves three entries. The
    // repeated index gives two entries that share one buffer.
    pack.events["two"] = {1, 1, 7, 2};  // repeated, out of range
    // Stays in the table as a cue without entries, hence three cues; playing it must yield
    // nothing.
    pack.events["none"] = {};
    Table table = Table::from_pack(pack);
    ASSERT_EQ(table.cues().size(), 3u);

    const Entry& one = table.cues().at("one").entries.at(0);
    EXPECT_EQ(*one.sound.samples, (std::vector<float>{-1.0f, 0.5f, 0.0f, 32'767.0f / 32'768.0f, -1.0f / 32'768.0f}));
    EXPECT_EQ(one.sound.sample_rate, 44'100u);
    EXPECT_EQ(one.gain, 3.5f);
    EXPECT_EQ(one.spread, 0.125f);
    EXPECT_EQ(one.group, Group::Voices);

    const std::vector<Entry>& two = table.cues().at("two").entries;
    ASSERT_EQ(two.size(), 3u);
    EXPECT_EQ(two[0].group, Group::Interface);
    EXPECT_EQ(two[0].sound.samples, two[1].sound.samples);
    // Bus 9 matches no group and falls back to Effects; the rate of 0 given for the same sound
    // comes out as 1.
    EXPECT_EQ(two[2].group, Group::Effects);
    EXPECT_EQ(two[2].sound.sample_rate, 1u);

    EXPECT_FALSE(table.play("none", std::nullopt).has_value());
    EXPECT_FALSE(table.play("none.x", std::nullopt).has_value()) << "a name found with no entries ends the search";
}

TEST(SoundTable, LoadReadsThePacksSoundFile) {
    const PackFolder folder;
    folder.write(qm_formats::testing::sound_pack_bytes(three_variant_pack()));
    const Table table = Table::load(folder.path());
    ASSERT_EQ(table.cues().size(), 2u);
    EXPECT_EQ(table.cues().at("land").entries.size(), 3u);
    EXPECT_EQ(table.cues().at("land").entries[1].sound.size(), 20u);
}

// Each fault must give the complete built-in table, never part of the pack.
TEST(SoundTable, LoadFallsBackToTheStandInOnAnyFault) {
    struct Case {
        const char* what;
        std::function<void(const PackFolder&)> set_up;
    };
    // The cases below capture these bytes by reference, so they are declared first and outlive
    // them.
    const auto pack_bytes = qm_formats::testing::sound_pack_bytes(three_variant_pack());
    const Case cases[] = {
        {"no file", [](const PackFolder&) {}},
        {"empty file", [](const PackFolder& f) { f.write({}); }},
        {"truncated", [&](const PackFolder& f) { f.write(qm_formats::testing::truncated(pack_bytes, 5)); }},
        {"trailing bytes", [&](const PackFolder& f) { f.write(qm_formats::testing::appended(pack_bytes, 1)); }},
        {"invalid sound", [](const PackFolder& f) {
             // One sound with a bus out of range costs the whole pack when it comes from a file,
             // although from_pack accepts such a value.
             packs::SoundPack pack = three_variant_pack();
             pack.sounds[1].bus = 4;
             f.write(qm_formats::testing::sound_pack_bytes(pack));
         }},
        {"sounds but no events", [](const PackFolder& f) {
             // The sounds are valid, but without events no name would lead to them.
             packs::SoundPack pack = three_variant_pack();
             pack.events.clear();
             f.write(qm_formats::testing::sound_pack_bytes(pack));
         }},
        {"a folder in its place", [](const PackFolder& f) { std::filesystem::create_directory(f.path() / "sounds.bin"); }},
        {"longer than any valid file", [&](const PackFolder& f) {
             // A valid pack followed by a gap: sparse, so nothing is written.
             f.write(pack_bytes);
             std::filesystem::resize_file(f.path() / "sounds.bin", 500'000'000);
         }},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so that no file of the case before is found. It is removed
        // at the end of the round, before the next one takes the same path.
        const PackFolder folder;
        c.set_up(folder);
        EXPECT_TRUE(is_stand_in(Table::load(folder.path()))) << c.what;
    }
    EXPECT_TRUE(is_stand_in(Table::load("/nonexistent/pack/folder")));
}

}  // namespace
}  // namespace qm_client::sound
