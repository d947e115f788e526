// The world HUD record: what the heads-up display shows, computed from the
// world's state each frame. It holds the HUD parts' own state record and the
// values behind it (readouts, action-bar slots, health, target and cast,
// tooltips, key hints, notice, banners), the chat state of the HUD chat box,
// the walk bindings and the layout input the HUD is laid out with.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qm_client/hud/layout.hpp"
#include "qm_client/hud/parts.hpp"
#include "qm_client/play/townsfolk.hpp"
#include "qm_core/macros.hpp"
#include "qm_proto/settings/rows.hpp"
#include "qm_proto/wire/play_event.hpp"
#include "qm_render/settings.hpp"

namespace qm_client::play {
struct PlayUi;
}

namespace qm_client::play::world_hud {

namespace wire = qm_proto::wire::schema::play;
using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using hud::parts::HintShape;
using HudTarget = hud::parts::PartRef;
using qm_proto::settings::Binding;

// A HUD part that is no part.
inline constexpr std::uint8_t kNoPart = 255;

// One line of the chat history.
struct ChatLine {
    std::string sender;  // empty for system lines
    std::string text;
    Instant added{};
    float strength = 1;
    std::uint8_t channel = 0;  // 0 say, 1 whisper, 2 system
};

inline constexpr std::uint32_t kNoRow = 0xFFFF'FFFF;
inline constexpr std::size_t kChatHistory = 100;

// The chat box over the world and the typing flow behind it.
struct ChatRecord {
    std::deque<ChatLine> lines;  // oldest first, at most 100
    std::string draft;
    std::string whisper_target;
    std::string last_partner;
    std::string notice_line;
    std::array<std::uint64_t, 3> unread{};
    std::uint64_t scroll = 0;
    bool open = false;
    bool box_open = false;
    bool box_switch = false;
    bool layout_flag = false;
    bool filtered = false;
    bool chosen_channel = false;
    std::uint8_t channel = 0;     // 0 say, 1 whisper, 2 system
    std::uint8_t line_state = 0;  // 0 idle, 1 sending disabled, 2 notice shown, 3 sent
    std::optional<std::pair<std::uint32_t, std::string>> pending_line;
    // Chat-box attention.
    Instant activity{};
    std::array<std::uint32_t, 3> rows{kNoRow, kNoRow, kNoRow};
    float fade = 0;
    bool refresh = false;
    // The pointer's hover over the box.
    std::optional<Instant> opened_at;
    std::optional<Instant> left_at;
};

// One action-bar slot as shown.
struct SlotReadout {
    std::string label;
    std::optional<std::string> key_hint;
    std::optional<std::string> name;
    std::uint32_t cooling = 0;
    std::uint32_t seconds_left = 0;
    std::uint8_t active = 0;
    std::uint8_t has_next = 0;
    std::uint8_t step_number = 0;
    std::uint8_t step_argument = 0;
    std::uint8_t unusable = 0;
    std::uint8_t icon = 255;
};

struct KeyHint {
    std::string text;
    HintShape shape = 0;
    friend bool operator==(const KeyHint&, const KeyHint&) = default;
};

struct Health {
    std::string name;
    std::uint32_t value = 0;
    std::uint32_t previous = 0;
    std::uint32_t most = 1;
    std::uint32_t changed = 0;
    std::uint8_t fresh = 0;
    std::optional<std::uint32_t> override_value;
};

// The player's combat record as last received, with the instant it came.
struct CombatCopy {
    wire::Combat combat;
    Instant at{};
};

struct TargetReadout {
    std::string name;
    std::optional<std::string> state;
    std::int32_t hp = 0;
    std::int32_t most = 0;
    bool attacking = false;
};

struct Progress {
    std::string text;
    float progress = 0;
};

struct Tooltip {
    std::size_t slot = 0;
    std::string title;
    std::string body;
    std::vector<std::string> lines;
};

struct Notice {
    std::string text;
    Instant at{};
};

// A timed banner line: its text and start.
struct Banner {
    std::string text;
    Instant started{};
};

// The character's experience as the banners read it.
struct Experience {
    std::uint16_t level = 0;
    std::uint64_t experience = 0;
    std::uint64_t needed = 0;
    std::uint64_t rested = 0;
    std::uint32_t hp = 0;
};

// The tree work the world reports, with the instant it arrived.
struct WorkReadout {
    wire::TreeWork work;
    Instant start{};
};

// The status record drawn beside the action bar.
struct Status {
    bool ghost = false;
    float ghost_fraction = 0;
    float ghost_strength = 0;
    bool resource = false;
    float resource_fraction = 0;
    std::uint8_t resource_kind = 0;
    bool momentum = false;
    bool third = false;
    std::array<std::pair<bool, float>, 4> sweeps{};
    float group_strength = 0;
    float health_fraction = 0;
    std::array<std::array<std::uint8_t, 5>, 4> first_slots{};  // next flag, step, argument, unusable, icon
};

struct WorldHud {
    WorldHud();

    // Locally shown hit points.
    bool local_hp = false;
    std::uint64_t local_entity = 0;
    std::uint32_t local_value = 0;

    // The HUD parts' state: the focused, hovered and pressed parts, alerts,
    // connection status, breath, level and the slots they draw.
    hud::parts::HudState hud;

    Health health;

    std::string time_readout;
    std::string season_readout;
    std::uint32_t season_day = 0;
    float heading = 0;
    std::uint8_t weather = 0;
    std::uint8_t moon_steps = 0;
    std::uint8_t moon_previous = 0;
    std::uint8_t moon_changed = 0;

    std::optional<Instant> readout_changed;
    float since_readout = 0;
    float since_tier = 0;

    std::array<std::optional<std::uint32_t>, 24> bar_macros{};
    std::array<SlotReadout, 24> slots{};
    std::array<std::optional<qm_core::macros::Step>, 24> next_steps{};
    std::uint8_t tier = 0;
    std::optional<Instant> tier_changed;
    std::uint8_t chosen_tier = 0;
    std::uint8_t held_tier = 0;
    bool tier_up = false;
    std::uint64_t macro_clock = 0;

    std::optional<CombatCopy> combat;
    std::optional<TargetReadout> target;
    std::optional<Progress> cast;
    std::optional<Progress> work_progress;
    std::optional<Tooltip> tooltip;
    std::optional<HudTarget> tooltip_held;  // the pressed slot a hold is timed for
    Instant tooltip_since{};

    std::optional<KeyHint> interact_hint;
    std::optional<KeyHint> focus_hint;
    std::optional<KeyHint> map_hint;
    std::optional<KeyHint> bags_hint;
    std::optional<KeyHint> chat_hint;
    std::optional<KeyHint> keyboard_chat_hint;
    std::string roll_label;
    std::string jump_label;
    std::array<KeyHint, 2> modifier_hints{};
    bool interact_shown = false;  // an interact prompt is shown (written by the in-world app)

    std::optional<Notice> notice;

    std::array<std::pair<bool, float>, 4> sweeps{};
    std::array<std::optional<bool>, 4> sweeps_full{};
    std::optional<Instant> bars_active;

    std::vector<Binding> walk_bindings;

    hud::layout::LayoutInput layout_input;
    std::deque<HudTarget> pressed_queue;
    townsfolk::BorrowCell<std::optional<hud::layout::Layout>> measured;

    bool twelve_hour = false;
    bool no_fade = false;
    bool bars_on_change = false;
    bool steps_off = false;
    bool compass_request = false;
    bool map_request = false;
    bool third_request = false;
    float alert_reserve = 0;

    // The chat box and its typing flow.
    ChatRecord chat;

    // Answers kept for the in-world app's prompts.
    std::optional<std::uint32_t> pending_harvest;
    std::optional<Notice> harvest_message;
    std::uint8_t harvest_state = 0;
    std::optional<std::uint32_t> pending_wood;
    std::optional<Instant> wood_sent;
    std::optional<Notice> wood_message;
    std::optional<WorkReadout> work;

    // Sound cues for the in-world app to play, in order.
    std::vector<std::string> cues;

    // Banners and the experience record they read.
    std::optional<Experience> experience;
    std::optional<Banner> xp_gain;
    std::optional<Banner> discovery;
    std::optional<Banner> level_up;
    std::optional<std::pair<std::string, float>> xp_gain_line;
    std::optional<std::pair<std::string, float>> discovery_line;
    std::optional<std::pair<std::string, float>> level_line;

    std::optional<std::string> planned_stop;
    std::string place;  // the name of the place the player is in
    bool day = false;
    Instant start{};

    // The notice line: replaced and stamped now.
    void set_notice(std::string text, Instant now);
    // The health readout from the player character's record.
    void track_change(const wire::Character& character, Instant now);
    // The status record drawn beside the action bar.
    Status fades(Instant now);
};

// The per-frame readout pass; returns the seconds since the last readout
// change (+infinity when none).
float lay_readouts(PlayUi& ui, const qm_render::settings::Settings& settings, bool slot15_mark,
                   const qm_core::macros::MacroDispatcher& dispatcher,
                   std::span<const qm_proto::settings::BarSlot> bar_rows, Instant now, double camera_yaw);

// The weather the HUD names for the sky's settings: 0 clear, 1 cloudy, 2
// rain, 3 snow, 4 wind (the first that holds, snow first).
std::uint8_t weather_kind(const qm_render::settings::Settings& settings);

// The combat presentation of the 24 slots.
void attack_indicator(PlayUi& ui, Instant now);

// Ages the three timed banners and publishes their texts and strengths.
void level_banner(PlayUi& ui, Instant now);

// The key hint of an action for an input kind, from the bindings.
std::optional<KeyHint> key_hint(std::uint8_t input_kind, std::uint32_t action,
                                std::span<const Binding> bindings);

// The key cap of action-bar slot `slot` (0..23) for an input kind: the three
// tiers share the keys of hotbar actions 1 to 8.
std::optional<KeyHint> slot_key_hint(std::uint8_t input_kind, std::size_t slot, std::span<const Binding> bindings);

// The caps of the bar's two modifiers (shift, ctrl) as the gamepad tier row
// shows them: each the first gamepad control bound to the modifier.
std::array<KeyHint, 2> modifier_hints(std::span<const Binding> bindings);

// "{cap} · {text}", or empty without a key cap.
std::string join_parts(const std::optional<KeyHint>& cap, std::string_view text_id);

// Seconds from milliseconds as the tooltips write them: 1.5, 2, 1.1.
std::string seconds_text(std::uint32_t ms);
// Metres as the tooltips write them: 5, 2.5.
std::string metres_text(float metres);

}  // namespace qm_client::play::world_hud
