/*
 * Turns a pack's "sounds.bin" into a lookup from cue name to playable entries, or fills that
 * lookup with synthesised sounds when the pack gives nothing usable. Samples are converted to
 * float once, while loading, and then shared, so a play request carries a reference to them rather
 * than a copy. Answering a cue also moves that cue's cursor, so looking one up changes the table.
 */
#include <cstdint>
#include <memory>

#include "qm_audio/synth.hpp"
#include "qm_client/sound.hpp"
#include "qm_core/file.hpp"

namespace qm_client::sound {
namespace {

namespace packs = qm_formats::sounds;
using qm_audio::Group;

// No valid "sounds.bin" is longer than its largest sounds and events allow
// (the 8-byte header, two counts, then each record at its limits); a longer
// file is refused before anything is allocated for it.
constexpr std::uint64_t kLargestSound = 1 + packs::kMaxNameBytes + 1 + 4 + 4 + 4 + 4 + 2 * packs::kMaxSamples;
constexpr std::uint64_t kLargestEvent = 1 + packs::kMaxNameBytes + 1 + 2 * packs::kMaxEventSounds;
constexpr std::uint64_t kLargestFile = 8 + 2 + packs::kMaxSounds * kLargestSound + 2 + packs::kMaxEvents * kLargestEvent;

// Dividing by 32768 maps 16-bit samples into -1 up to just under 1: 16384 becomes 0.5.
Entry entry_of(const packs::PackedSound& packed) {
    std::vector<float> samples(packed.samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(packed.samples[i]) / 32768.0f;
    Entry e;
    e.sound.samples = std::make_shared<const std::vector<float>>(std::move(samples));
    // A rate of zero is raised to 1, so no entry carries a zero sample rate.
    e.sound.sample_rate = packed.rate == 0 ? 1 : packed.rate;
    e.gain = packed.gain;
    e.spread = packed.spread;
    // Checked before the cast, as the stored number may lie beyond the known groups.
    e.group = packed.bus < qm_audio::kGroups ? static_cast<Group>(packed.bus) : Group::Effects;
    return e;
}

Cue single(qm_audio::Sound sound, float gain, float spread, Group group) {
    return Cue{{Entry{std::move(sound), gain, spread, group}}, 0};
}

}  // namespace

// A pack without events counts as unusable even if it holds sounds, because cues are reached only
// through events.
Table Table::load(const std::filesystem::path& pack_folder) {
    const auto bytes = qm_core::read_file_bytes(pack_folder / "sounds.bin", kLargestFile);
    if (!bytes) return stand_in();
    const qm_formats::Decoded<packs::SoundPack> pack = packs::SoundPack::decode(*bytes);
    if (!pack || pack->events.empty()) return stand_in();
    return from_pack(*pack);
}

Table Table::from_pack(const packs::SoundPack& pack) {
    std::vector<Entry> entries;
    entries.reserve(pack.sounds.size());
    for (const packs::PackedSound& packed : pack.sounds) entries.push_back(entry_of(packed));
    Table table;
    for (const auto& [name, indices] : pack.events) {
        Cue cue;
        for (std::uint16_t index : indices) {
            // Validation refuses such indices; a pack built in memory may not.
            if (index < entries.size()) cue.entries.push_back(entries[index]);
        }
        // A cue left with no entries is still stored: its name then stays silent instead of
        // falling back to a shorter one.
        table.cues_.emplace(name, std::move(cue));
    }
    return table;
}

Table Table::stand_in() {
    namespace synth = qm_audio::synth;
    Table table;
    // Every cue computes its own sound, even where two are alike.
    table.cues_.emplace("swing", single(synth::swish(), 0.5f, 0.06f, Group::Effects));
    table.cues_.emplace("land", single(synth::thud(), 0.7f, 0.06f, Group::Effects));
    table.cues_.emplace("land.heavy", single(synth::thud(), 1.0f, 0.06f, Group::Effects));
    table.cues_.emplace("cast.release", single(synth::chime(), 0.8f, 0.06f, Group::Effects));
    table.cues_.emplace("refuse", single(synth::tone(170.0f, 0.12f), 0.5f, 0.06f, Group::Interface));
    table.cues_.emplace("notice_warning_appear", single(synth::tone(880.0f, 0.22f), 0.6f, 0.0f, Group::Interface));
    table.cues_.emplace("countdown_one_minute", single(synth::tone(587.0f, 0.3f), 0.6f, 0.0f, Group::Interface));
    table.cues_.emplace("countdown_zero", single(synth::tone(392.0f, 0.5f), 0.6f, 0.0f, Group::Interface));
    return table;
}

std::optional<qm_audio::PlaySound> Table::play(std::string_view cue, const std::optional<qm_audio::Position>& position) {
    for (;;) {
        const auto found = cues_.find(cue);
        if (found != cues_.end()) {
            Cue& c = found->second;
            if (c.entries.empty()) return std::nullopt;
            // Takes the entries in turn: a cue with three plays 0, 1, 2, then 0 again.
            const Entry& e = c.entries[c.next % c.entries.size()];
            ++c.next;
            qm_audio::PlaySound request;
            request.position = position;
            request.sound = e.sound;
            request.gain = e.gain;
            request.pitch = 1.0f;
            request.jitter = e.spread;
            request.group = e.group;
            return request;
        }
        const std::size_t dot = cue.rfind('.');
        if (dot == std::string_view::npos) return std::nullopt;
        cue = cue.substr(0, dot);
    }
}

}  // namespace qm_client::sound
