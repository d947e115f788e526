// What the world HUD shows about the player's immediate situation, decided
// each frame before the HUD is drawn: the use prompt (what the use key would
// do here) with its fade hold, the chat lines still alive over the world,
// and the floating labels over nearby service points and doors.
//
// Everything here is a pure function of its arguments; the app keeps the
// few records (`PromptHold`, the service list) between frames.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qm_client/hud/layout.hpp"
#include "qm_client/hud/parts.hpp"
#include "qm_client/play/world_hud.hpp"
#include "qm_client/walk/acting/acting.hpp"
#include "qm_formats/items.hpp"
#include "qm_proto/settings/interface.hpp"
#include "qm_render/camera/camera.hpp"
#include "qm_render/front/frame.hpp"
#include "qm_render/scene/content.hpp"

namespace qm_client::walk {

using ServiceList = std::vector<qm_formats::items::ServicePoint>;

// Reads the pack's "services.bin" once: a filled list (an empty one counts)
// is kept; a file that is missing, too large or does not decode leaves it
// empty, and it is not read again.
void read_services(const std::filesystem::path& pack_folder, std::optional<ServiceList>& services);

// What the use prompt offers, by the UI text keys behind it.
enum class PromptKind : std::uint8_t { downed, service, door, herb, tree, townsfolk };

struct PromptChoice {
    PromptKind kind = PromptKind::townsfolk;
    std::string primary;    // a UI text key, or the game text itself for herbs
    std::string secondary;  // a UI text key; may be empty

    friend bool operator==(const PromptChoice&, const PromptChoice&) = default;
};

// What the prompt is chosen from.
struct PromptInputs {
    bool downed = false;  // a chosen character below 1 health
    std::optional<pick::DVec3> own;  // the local character's position, once its state is loaded
    std::span<const qm_formats::items::ServicePoint> services;
    std::span<const pick::Door> doors;
    std::span<const pick::Entity> entities;  // for the townsfolk near the services
    // What the use key's own choice picked among herbs, trees and townsfolk.
    std::optional<acting::UseChoice> use_choice;
    const std::vector<pick::TreeMark>* trees = nullptr;  // to tell a standing tree from a log
};

// The compass's place: the nearest named place within the map's reach of
// the player at (x, z), with its bearing (degrees clockwise from north, as
// the compass reads) and its distance in metres; none without one.
void read_nearest_place(hud::compass::Reading& reading, const std::vector<qm_render::place::PlaceLabel>& places,
                        double x, double z);

// The use prompt, first match wins: downed, a service in reach, a usable
// door, then the use key's choice; none without a local character state.
std::optional<PromptChoice> choose_prompt(const PromptInputs& in);

// The prompt shown and its fade: a prompt that disappears stays 0.08 s more
// (unless held); a new one replaces it at once.
struct PromptHold {
    std::optional<PromptChoice> shown;
    std::chrono::steady_clock::time_point changed{};
    std::optional<std::chrono::steady_clock::time_point> gone_since;
    bool visible = false;
};
inline constexpr double kPromptLinger = 0.08;

// Moves the hold on to this frame's choice at `now`.
void step_prompt(PromptHold& hold, const std::optional<PromptChoice>& choice, std::chrono::steady_clock::time_point now,
                 bool held);

// The HUD parts' prompt for the shown choice, with the interact key's cap.
hud::parts::Prompt prompt_of(const PromptChoice& choice, const std::optional<hud::parts::KeyCap>& key);

// Felling and cutting a log as the tree prompt shows it. The panel layer
// keeps what the world said (`WorldHud`: the work record with the instant it
// came, the CutWood waiting for its answer with the instant it left, the
// refusal); the app keeps its own pending flag and the landmark notice.
struct WoodCut {
    const play::world_hud::WorldHud* hud = nullptr;
    bool requested = false;  // the app's felling request is not answered yet
    std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> notice;  // the app's own
};

// The tree prompt while wood is cut: "Felling" (a standing tree) or
// "Cutting" (a log) with the work's progress; "Cutting" while the request
// waits for its answer; otherwise a refusal or notice younger than 3 s.
void wood_prompt(hud::parts::Prompt& prompt, const WoodCut& cut, std::chrono::steady_clock::time_point now);

// How far the world's tree work has come at `now`, 0..1, from the length
// and the time left it reported when its report arrived.
float work_done(const play::world_hud::WorkReadout& work, std::chrono::steady_clock::time_point now);

// The work under way as the cast bar shows it while nothing is cast: the
// tree work the world reports ("Felling" or "Cutting" with how far it has
// come), else a harvest waiting for the world ("Harvesting", nothing done
// yet: the world gives a pick no length); none when nothing is under way.
std::optional<play::world_hud::Progress> work_progress(const play::world_hud::WorldHud& hud, bool harvest_pending,
                                                       std::chrono::steady_clock::time_point now);

// The breath meter from the world's last breath report, eased on from the
// instant it arrived: under water the breath runs out a second a second,
// above it comes back at the report's refill rate up to full. The world
// counts breath in tenths of a second and its refill in tenths a second.
// Shown while the play state holds a report, unless the character lies
// downed (no hit points).
hud::parts::Breath breath_meter(const std::optional<qm_proto::wire::schema::play::Breath>& report,
                                std::optional<std::chrono::steady_clock::time_point> arrived,
                                std::optional<std::int32_t> character_hp, std::chrono::steady_clock::time_point now);

// The chat fade setting as (enabled, seconds): 15 s, 30 s or never.
struct ChatFadeRule {
    bool enabled = true;
    double seconds = 15;
};
ChatFadeRule chat_fade_rule(qm_proto::settings::ChatFade fade);

// The life of a chat line `age` seconds old: 1 until the fade time, then
// down to 0 over one more second; always 1 when the fade is off.
float chat_line_life(double age, const ChatFadeRule& rule);

// The panel layer's chat lines as the HUD's faded lines over the world.
std::vector<hud::parts::ChatLine> chat_lines_over_world(const std::deque<play::world_hud::ChatLine>& lines,
                                                        std::chrono::steady_clock::time_point now,
                                                        const ChatFadeRule& rule);

// One floating label over a service point or a door.
struct WorldLabel {
    std::string name;
    std::string use_key;
    pick::DVec3 position{};
    qm_render::front::Color color;
    bool selected = false;
    double range = 0;
    std::uint8_t kind = 0;  // a service kind, or kDoorLabel
};
inline constexpr std::uint8_t kDoorLabel = 255;

// The candidate labels: every service point (40 m), then every door (20 m);
// the service a use would reach is selected, else a selected door.
std::vector<WorldLabel> world_labels(std::span<const qm_formats::items::ServicePoint> services,
                                     std::span<const pick::Door> doors, const std::optional<pick::DVec3>& own);

// What the labels are drawn with.
struct LabelView {
    qm_render::camera::Camera camera;
    float width = 0;
    float height = 0;
    float ui_scale = 1;
    bool day = false;
    pick::DVec3 own{};
    // Labels whose box would overlap one of these are dropped.
    std::span<const hud::layout::Rect> hud_rects;
    // The compass and the minimap's card. A near label is pushed up to the
    // top of the window, where the compass lies, and the one the use key
    // would reach carries its prompt there: over one of these a label moves
    // to the nearest place clear of them and of the HUD's parts instead, and
    // is dropped only where the window has none.
    std::span<const hud::layout::Rect> glance_rects;
    hud::layout::Corners corners;
};

// Draws the labels in range into `frame`; returns the boxes of the drawn
// selected labels (where a click uses the prompt).
std::vector<qm_render::front::Box> draw_world_labels(qm_render::front::FrontFrame& frame,
                                                     std::span<const WorldLabel> labels, const LabelView& view);

// The bar tier the held modifiers show: the second modifier (ctrl) wins,
// then the first (shift); none held shows the chosen tier (0).
std::uint8_t held_tier(std::uint8_t modifiers);

// The roll readout of the HUD: blocked with its reason (on a flight path,
// mounted, swimming, climbing, tested in that order), else cooling while the
// movement's roll timers run, else ready.
struct RollReadout {
    std::uint8_t state = hud::parts::kRollReady;  // 2: blocked
    std::optional<hud::parts::RollBlock> block;
    float left = 0;   // seconds, while cooling
    float total = 0;  // seconds of the whole cooldown
    friend bool operator==(const RollReadout&, const RollReadout&) = default;
};
inline constexpr std::uint8_t kRollBlocked = 2;
struct RollInputs {
    bool flying = false;   // on a flight path
    bool mounted = false;
    std::uint8_t mode = 0;  // the movement mode: 2 swimming, 3 climbing
    std::uint8_t rolling_ticks = 0;   // the roll under way
    std::uint8_t cooldown_ticks = 0;  // before the next roll may start
    std::uint8_t cooldown_whole = 0;  // the world's whole cooldown, in ticks
    std::uint32_t tick_rate = 0;
};
RollReadout roll_readout(const RollInputs& in);

// Whether the macros' sequences start again: the target changed to another
// entity or was dropped; a first target keeps them. `remembered` becomes the
// current target.
bool target_changed(std::optional<std::uint64_t>& remembered, std::optional<std::uint64_t> current);

}  // namespace qm_client::walk
