// World events: the world's reliable state changes, one frame each, decoded
// by frame type into one variant of `Event`.
//
// Slot numbers in events are either exactly slot_bits wide or a "slot ref":
// 8 bits when slot_bits is at most 8, else 16. Texts are a u8 byte count and
// that many bytes of UTF-8. Every bit-packed event ends on the payload's last
// byte with zero padding.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qm_proto/wire/bits.hpp"
#include "qm_proto/wire/discovery.hpp"
#include "qm_proto/wire/litter.hpp"
#include "qm_proto/wire/lists.hpp"
#include "qm_proto/world.hpp"
#include "qm_proto/world_records.hpp"

namespace qm_proto::wire::schema {

// 0x100, the first event of a session: how the character moves, the sky,
// where it faces and its movement state. A JSON record whose members are
// exactly these four.
struct Welcome {
    world::Mover mover;
    world::SkySettings sky;
    std::uint16_t heading = 0;  // 65,536 per turn
    world::MoveState state;

    friend bool operator==(const Welcome& a, const Welcome& b) {
        return a.mover == b.mover && a.sky == b.sky && a.heading == b.heading && world::equal_states(a.state, b.state);
    }
};

// 0x104: weather and calendar, a JSON record. Members it does not declare are
// skipped, like those of the calendar inside it.
struct Environment {
    float rain = 0;
    float snow = 0;
    float snow_depth = 0;
    float cloud_cover = 0;
    float wind_strength = 0;
    std::uint16_t wind_direction = 0;  // 65,536 per turn
    qm_core::clock::WorldCalendar calendar;
    std::int64_t unix_seconds = 0;
    std::int64_t litter_epoch_unix = 0;

    friend bool operator==(const Environment&, const Environment&) = default;
};

inline constexpr const char kInvalidWelcome[] = "invalid welcome";
inline constexpr const char kInvalidEnvironment[] = "invalid environment";

constexpr auto describe(qm_json::Tag<Welcome>) {
    using qm_json::field;
    return qm_json::record<Welcome>("Welcome", field("mover", &Welcome::mover), field("sky", &Welcome::sky),
                                    field("heading", &Welcome::heading), field("state", &Welcome::state));
}

constexpr auto describe(qm_json::Tag<Environment>) {
    using qm_json::field;
    using E = Environment;
    return qm_json::record<E>("Environment", field("rain", &E::rain), field("snow", &E::snow),
                              field("snow_depth", &E::snow_depth), field("cloud_cover", &E::cloud_cover),
                              field("wind_strength", &E::wind_strength), field("wind_direction", &E::wind_direction),
                              field("calendar", &E::calendar), field("unix_seconds", &E::unix_seconds),
                              field("litter_epoch_unix", &E::litter_epoch_unix))
        .open();
}

// 0x101: slots released and given out at a tick.
struct SlotChanges {
    std::uint32_t tick = 0;
    std::vector<std::uint16_t> released;
    std::vector<SlotAssignment> assigned;
    friend bool operator==(const SlotChanges&, const SlotChanges&) = default;
};

// 0x102: the whole dynamic state: platform time base, switches and tree sites
// now, and their changes announced for coming ticks.
struct SwitchAndTreeStates {
    std::uint32_t tick = 0;
    std::uint64_t time = 0;
    std::vector<SwitchState> switches;
    std::vector<TreeStage> trees;
    std::vector<SwitchChange> switch_changes;
    std::vector<TreeStageChange> tree_changes;
    friend bool operator==(const SwitchAndTreeStates&, const SwitchAndTreeStates&) = default;
};

// 0x103.
struct SwitchChanges {
    std::vector<SwitchChange> changes;
    friend bool operator==(const SwitchChanges&, const SwitchChanges&) = default;
};

// 0x105 and 0x11c.
struct LitterListFirst {
    std::vector<world::LitterEntry> entries;
    friend bool operator==(const LitterListFirst&, const LitterListFirst&) = default;
};
struct LitterListSecond {
    std::vector<world::LitterEntry> entries;
    friend bool operator==(const LitterListSecond&, const LitterListSecond&) = default;
};

// 0x106: a tick and at most one timed switch change.
struct SwitchChangeAt {
    std::uint32_t tick = 0;
    std::optional<SwitchChange> change;
    friend bool operator==(const SwitchChangeAt&, const SwitchChangeAt&) = default;
};

// 0x109.
struct Timed109 {
    std::uint64_t entity = 0;
    std::uint32_t tick = 0;
    std::uint16_t mount = 0;
    friend bool operator==(const Timed109&, const Timed109&) = default;
};

// 0x10a.
struct Words {
    std::vector<std::uint16_t> values;
    friend bool operator==(const Words&, const Words&) = default;
};

// 0x10b.
struct Timed10B {
    std::uint64_t entity = 0;
    std::uint32_t number = 0;
    std::uint64_t value = 0;
    bool flag = false;
    std::uint16_t word = 0;
    std::uint8_t byte = 0;
    friend bool operator==(const Timed10B&, const Timed10B&) = default;
};

// 0x10d.
struct SlotWords {
    std::uint16_t slot = 0;
    std::uint32_t value = 0;
    std::array<std::uint16_t, 7> words{};
    friend bool operator==(const SlotWords&, const SlotWords&) = default;
};

// 0x10f.
struct TreeSiteChange {
    TreeStageChange change;
    friend bool operator==(const TreeSiteChange&, const TreeSiteChange&) = default;
};

// 0x114 and 0x115.
struct LitterPushesFirst {
    std::uint32_t base_tick = 0;
    std::vector<LitterPush> pushes;
    friend bool operator==(const LitterPushesFirst&, const LitterPushesFirst&) = default;
};
struct LitterPushesSecond {
    std::uint32_t base_tick = 0;
    std::vector<LitterPush> pushes;
    friend bool operator==(const LitterPushesSecond&, const LitterPushesSecond&) = default;
};

// 0x117: the name shown for a slot's entity, 1 to 48 bytes.
struct SlotName {
    std::uint16_t slot = 0;
    std::string name;
    friend bool operator==(const SlotName&, const SlotName&) = default;
};

// One entry of 0x118.
struct SpecialEvent {
    std::string name;
    std::string text;
    std::string place;
    std::int64_t start = 0;
    std::int64_t end = 0;

    static bits::Checked check(const SpecialEvent& entry);
    friend bool operator==(const SpecialEvent&, const SpecialEvent&) = default;
};

inline constexpr std::size_t kMaxSpecialEvents = 64;

struct SpecialEvents {
    std::vector<SpecialEvent> events;
    friend bool operator==(const SpecialEvents&, const SpecialEvents&) = default;
};

// 0x119.
struct DiscoveryGrid {
    discovery::Discovery grid;
    friend bool operator==(const DiscoveryGrid&, const DiscoveryGrid&) = default;
};

// 0x11a: 1 to 1,024 cell indices of 20 bits.
struct DiscoveredCells {
    std::vector<std::uint32_t> cells;
    friend bool operator==(const DiscoveredCells&, const DiscoveredCells&) = default;
};

// 0x11b.
struct LitterKicks {
    // The low byte of the tick.
    std::uint8_t tick_low = 0;
    std::vector<KickEntry> entries;
    friend bool operator==(const LitterKicks&, const LitterKicks&) = default;
};

// 0x11d: a numbered game notice, shown as the UI text "game_<code>".
struct Notice {
    std::uint32_t code = 0;
    friend bool operator==(const Notice&, const Notice&) = default;
};

// 0x11e.
struct Announcement {
    enum class Kind : std::uint8_t { kLine = 1, kWarning = 2, kCountdown = 3, kCancelled = 4 };
    enum class Reason : std::uint8_t { kRestart = 0, kUpdate = 1, kMaintenance = 2 };

    Kind kind = Kind::kLine;
    // Countdowns only.
    Reason reason = Reason::kRestart;
    std::uint32_t seconds = 0;
    std::string text;

    static bits::Checked check(const Announcement& announcement);
    static bits::Checked check_text(std::string_view text, bool empty_allowed);
    friend bool operator==(const Announcement&, const Announcement&) = default;
};

inline constexpr std::uint32_t kMaxCountdownSeconds = 604'800;

// One side of a combat line.
struct Party {
    enum class Form : std::uint8_t { kNone = 0, kSlot = 1, kWithoutSlot = 2 };
    Form form = Form::kNone;
    std::uint16_t slot = 0;  // kSlot only
    friend bool operator==(const Party&, const Party&) = default;
};

// One combat line. After the amount comes the kind's payload, kept as the
// wire values in wire order; the world session gives them their meaning:
//   kind 0, 5      byte0
//   kind 1         value (24 bits), byte0, flags: flag0 = bit 0, flag1 = bit 1,
//                  flag2 = flags of 4 or more (only 0, 1, 2 and 5 are sent)
//   kind 2, 8, 9, 13  nothing
//   kind 3         value (24 bits)
//   kind 4         byte0, word0, word1
//   kind 6         value (24 bits), byte0, flag0
//   kind 7         word0, flag0
//   kind 10        flag0, point, word0, byte0, angle (0 to 360), byte1 (0 when
//                  flag0 is set), byte2
//   kind 11        byte0, byte1
//   kind 12        point, word0
struct Blow {
    std::uint8_t kind = 0;
    Party attacker;
    Party target;
    std::optional<std::uint16_t> amount;

    std::uint32_t value = 0;
    std::array<std::uint8_t, 3> bytes{};
    std::array<std::uint16_t, 2> words{};
    std::array<bool, 3> flags{};
    std::array<std::int32_t, 3> point{};
    std::uint16_t angle = 0;

    friend bool operator==(const Blow&, const Blow&) = default;
};

inline constexpr std::size_t kMaxCombatLines = 64;

// 0x11f: combat lines at a tick, 1 to 64 of them.
struct CombatLines {
    std::uint32_t tick = 0;
    std::vector<Blow> lines;
    friend bool operator==(const CombatLines&, const CombatLines&) = default;
};

// 0x120.
struct SlotValue {
    std::uint16_t slot = 0;
    std::uint16_t value = 0;
    friend bool operator==(const SlotValue&, const SlotValue&) = default;
};

// 0x121.
struct Progress {
    std::uint16_t word = 0;
    std::array<std::uint64_t, 3> values{};
    std::uint32_t value = 0;
    struct Tail {
        std::uint64_t value = 0;
        std::uint8_t byte = 0;
        std::uint16_t word = 0;
        // Absent when the world sent an empty name.
        std::optional<std::string> place;
        friend bool operator==(const Tail&, const Tail&) = default;
    };
    std::optional<Tail> tail;
    friend bool operator==(const Progress&, const Progress&) = default;
};

inline constexpr std::size_t kMaxPlaceName = 64;

struct Event {
    std::variant<Welcome, SlotChanges, SwitchAndTreeStates, SwitchChanges, Environment, LitterListFirst,
                 SwitchChangeAt, Timed109, Words, Timed10B, SlotWords, ForestChunk, TreeSiteChange,
                 LitterPushesFirst, LitterPushesSecond, SlotName, SpecialEvents, DiscoveryGrid, DiscoveredCells,
                 LitterKicks, LitterListSecond, Notice, Announcement, CombatLines, SlotValue, Progress>
        value;

    // The payload of a world frame of the given type; slot_bits comes from the
    // world's hello. Frame types routed to other decoders (play, chat,
    // townsfolk, settings, mail, auction, market, service panel) and every type
    // outside the table are "unknown event kind".
    static bits::Wire<Event> decode(std::uint16_t frame_type, std::span<const std::uint8_t> payload,
                                    std::uint8_t slot_bits);

    friend bool operator==(const Event&, const Event&) = default;
};

inline constexpr const char kUnknownEventKind[] = "unknown event kind";

}  // namespace qm_proto::wire::schema
