// Named sound cues and the sound board of the in-world app.
//
// `Table` maps cue names ("swing", "countdown_zero" ...) to recorded variants
// from the pack's "sounds.bin", or to built-in synthesized cues when the pack
// has none. `Board` loads the table, starts the sound output once, mutes the
// mix while the window is not focused and, every frame, re-arms the stop
// countdown, moves the listener and forwards changed volumes.
//
// Everything here runs on the main thread; the audio thread is reached only
// through the output's feed.
#pragma once

#include <array>
#include <cstdint>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm_audio/feed.hpp"
#include "qm_audio/mixer.hpp"
#include "qm_audio/output.hpp"
#include "qm_formats/sounds.hpp"

namespace qm_client::sound {

// One variant of a cue.
struct Entry {
    qm_audio::Sound sound;
    float gain = 1.0f;
    float spread = 0.0f;  // pitch jitter of every play
    qm_audio::Group group = qm_audio::Group::Effects;
};

struct Cue {
    std::vector<Entry> entries;
    std::size_t next = 0;  // the variant played next, modulo the count
};

class Table {
public:
    // The cues of "sounds.bin" in the pack folder, or the built-in ones when
    // the file is missing, unreadable, invalid or names no event. Never fails.
    static Table load(const std::filesystem::path& pack_folder);
    static Table from_pack(const qm_formats::sounds::SoundPack& pack);
    static Table stand_in();

    // A play request for the cue, at `position` (absent: heard without
    // direction). A name not in the table is cut at its last full stop and
    // looked up again ("land.blade.flesh", "land.blade", "land"). Variants
    // play in turn.
    std::optional<qm_audio::PlaySound> play(std::string_view cue, const std::optional<qm_audio::Position>& position);

    const std::map<std::string, Cue, std::less<>>& cues() const { return cues_; }

private:
    std::map<std::string, Cue, std::less<>> cues_;
};

// The volumes the board forwards, each in 0..1.
struct Volumes {
    float master = 1.0f;
    float effects = 1.0f;
    float creatures = 1.0f;
    float voices = 1.0f;
    float interface = 1.0f;

    friend bool operator==(const Volumes&, const Volumes&) = default;
};

class Board {
public:
    using StartOutput = std::function<std::expected<qm_audio::output::Output, std::string>()>;

    // Plays on the machine's default output.
    Board();
    // Plays on whatever `start` opens.
    explicit Board(StartOutput start);

    // Loads the pack folder's table and, the first time it succeeds, starts
    // the output. A failed start is reported on standard error and tried
    // again by the next open.
    void open(const std::filesystem::path& pack_folder);
    // Losing focus mutes the mix (dropping what plays); gaining it unmutes.
    void focus(bool focused);
    // Once per frame: listener position in metres, the volumes, the yaw in radians.
    void frame(const std::array<double, 3>& listener, const Volumes& volumes, double yaw);

    // Plays a cue of the table while the output runs; otherwise nothing.
    void play(std::string_view cue, const std::optional<qm_audio::Position>& position);

    Table& table() { return table_; }
    const Table& table() const { return table_; }
    const std::optional<qm_audio::Feed>& feed() const { return feed_; }

private:
    StartOutput start_;
    std::optional<qm_audio::output::Output> output_;
    std::optional<qm_audio::Feed> feed_;
    std::optional<Volumes> sent_volumes_;
    Table table_;
    bool focused_ = true;
};

// The own character's footfalls: one cue for every stride of ground covered
// on foot, "footstep.grass" on the ground and "footstep.stone" on a built
// part. A character that stops, leaves the ground or jumps more than a
// stride's worth of metres in one frame (a snap) starts its count again.
class Steps {
public:
    // The footfall of this frame, if one falls: the drawn place in metres,
    // the movement mode byte (0 on foot on the ground) and whether the
    // character stands on a part.
    std::optional<std::string_view> advance(const std::array<double, 3>& place, std::uint8_t mode, bool on_part, double dt);

private:
    std::optional<std::array<double, 3>> last_;
    // Metres into the current stride; none while the character stands.
    std::optional<double> travelled_;
};

}  // namespace qm_client::sound
