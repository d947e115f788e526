/*
 * Decodes packs of 16-bit sound samples and the named events that refer to them by index. decode
 * checks what it must know to read on, such as counts, text and repeated event names, and hands
 * the pack to finish. validate judges the finished pack: names, playback ranges and event indices,
 * which need the whole list of sounds.
 */
#include "qm_formats/sounds.hpp"

#include <string_view>

#include "qm_core/text.hpp"
#include "read.hpp"
#include "repeats.hpp"

namespace qm_formats::sounds {
namespace {

constexpr char kTooMany[] = "too many sounds or events";
constexpr char kNotText[] = "a name is not text";
constexpr char kBadSound[] = "a sound's bus, gain, spread, rate or length is invalid";
constexpr char kEventTwice[] = "an event is named twice";
constexpr char kBadSoundName[] = "a sound's name is invalid or used twice";
constexpr char kBadEvent[] = "an event's name or its sounds are invalid";

constexpr std::uint8_t kMaxBus = 3;
constexpr float kMaxGain = 4.0f;
constexpr float kMaxSpread = 0.5f;
constexpr std::uint32_t kMinRate = 8'000;
constexpr std::uint32_t kMaxRate = 96'000;

// The smallest event: an empty name and no indices.
constexpr std::uint64_t kMinEventBytes = 2;

// Narrower than read_name, which accepts any UTF-8 text: an upper-case or accented letter is read
// without complaint and refused here.
bool name_valid(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameBytes) return false;
    for (char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

// A name: its length byte and that many bytes of UTF-8.
std::string read_name(Cursor& in) {
    const auto bytes = in.take(in.read_u8());
    in.check(qm_core::is_utf8(bytes), kNotText);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

Decoded<SoundPack> SoundPack::decode(std::span<const std::uint8_t> bytes) {
    Cursor in(bytes);
    read_header(in, "QMSN", {1});
    SoundPack pack;
    const std::uint16_t sound_count = in.read_u16();
    in.check(sound_count <= kMaxSounds, kTooMany);
    for (std::size_t i = 0; i < sound_count && in.ok(); ++i) {
        PackedSound& s = pack.sounds.emplace_back();
        s.name = read_name(in);
        s.bus = in.read_u8();
        s.gain = in.read_f32();
        s.spread = in.read_f32();
        s.rate = in.read_u32();
        const std::uint32_t samples = in.read_u32();
        in.check(samples <= kMaxSamples, kBadSound);
        // After any failure the count becomes 0, so a sample count above the limit never leads to
        // an allocation.
        s.samples = detail::read_i16s(in, in.ok() ? samples : 0);
    }
    // Like every other count, the event count is checked against its limit
    // and against what its smallest events would need before any is read.
    const std::size_t event_count = in.checked_count(in.read_u16(), kMaxEvents, kMinEventBytes, kTooMany);
    for (std::size_t i = 0; i < event_count && in.ok(); ++i) {
        std::string name = read_name(in);
        const std::uint8_t index_count = in.read_u8();
        std::vector<std::uint16_t> indices = in.read_u16s(index_count);
        // A failed read leaves a partial name or index list, which must not enter the map.
        if (!in.ok()) break;
        // emplace keeps the earlier entry and reports false for a name already present. The repeat
        // has to be caught here, because the map no longer shows it afterwards.
        in.check(pack.events.emplace(std::move(name), std::move(indices)).second, kEventTwice);
    }
    return finish(in, std::move(pack));
}

Checked SoundPack::validate() const {
    if (sounds.size() > kMaxSounds || events.size() > kMaxEvents) return std::unexpected(FormatError(kTooMany));
    std::vector<std::string_view> names;
    names.reserve(sounds.size());
    for (const PackedSound& s : sounds) names.emplace_back(s.name);
    // The views borrow the sounds' own strings. The result is the later position of a pair, so
    // names a, b, a give 2; when all differ it is sounds.size(), which i never reaches.
    const std::size_t repeat = detail::first_repeat<std::string_view>(names);
    for (std::size_t i = 0; i < sounds.size(); ++i) {
        const PackedSound& s = sounds[i];
        // The repeat is reported only when the loop gets to it, so the fault of an earlier sound
        // comes first.
        if (!name_valid(s.name) || i == repeat) return std::unexpected(FormatError(kBadSoundName));
        // Written so that a NaN gain or spread fails.
        const bool valid = s.bus <= kMaxBus && s.gain >= 0 && s.gain <= kMaxGain && s.spread >= 0 &&
                           s.spread <= kMaxSpread && s.rate >= kMinRate && s.rate <= kMaxRate && !s.samples.empty() &&
                           s.samples.size() <= kMaxSamples;
        if (!valid) return std::unexpected(FormatError(kBadSound));
    }
    for (const auto& [name, indices] : events) {
        bool valid = name_valid(name) && !indices.empty() && indices.size() <= kMaxEventSounds;
        // Since an event needs at least one index and each must name an existing sound, a pack
        // without sounds cannot have events.
        for (std::uint16_t index : indices) valid = valid && index < sounds.size();
        if (!valid) return std::unexpected(FormatError(kBadEvent));
    }
    return {};
}

}  // namespace qm_formats::sounds
