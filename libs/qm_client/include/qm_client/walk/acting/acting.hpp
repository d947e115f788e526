// What the player does to the world around the character: the use key, a
// click on a picked target (harvest, cut, greet, attack, use a service, or
// walk up to it first), harvesting and felling, and whether a creature lies
// within reach of a blow.
//
// The functions read a `pick::Scene` and a few facts about the player, and
// write the `Record` the app keeps: requests leave through the panel (each
// once: a pending harvest or felling refuses the next until the world
// answers), the use press goes to the shared input, the walk to a target is
// left for the frame to steer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qm_client/actions/walk_input.hpp"
#include "qm_client/walk/pick/pick.hpp"
#include "qm_proto/wire/play_request.hpp"

namespace qm_client::walk::pick {

// What a walk heads for.
struct ApproachDoor {
    std::uint64_t id = 0;
    friend bool operator==(const ApproachDoor&, const ApproachDoor&) = default;
};
struct ApproachHerb {
    std::uint64_t key = 0;
    friend bool operator==(const ApproachHerb&, const ApproachHerb&) = default;
};
struct ApproachTree {
    TreeTarget tree;
    DVec3 position{};
    friend bool operator==(const ApproachTree&, const ApproachTree&) = default;
};
struct ApproachTownsfolk {
    std::uint64_t entity = 0;
    std::uint16_t reference = 0;
    friend bool operator==(const ApproachTownsfolk&, const ApproachTownsfolk&) = default;
};
struct ApproachService {
    std::uint64_t index = 0;
    friend bool operator==(const ApproachService&, const ApproachService&) = default;
};
struct ApproachCreature {
    std::uint64_t entity = 0;
    friend bool operator==(const ApproachCreature&, const ApproachCreature&) = default;
};
using ApproachTarget = std::variant<ApproachDoor, ApproachHerb, ApproachTree, ApproachTownsfolk, ApproachService,
                                    ApproachCreature>;

// One action on a target; the variant index is the arrival action number.
namespace act {
struct UsePress {
    friend bool operator==(const UsePress&, const UsePress&) = default;
};
struct Harvest {
    std::uint64_t key = 0;
    friend bool operator==(const Harvest&, const Harvest&) = default;
};
struct Tree {
    TreeTarget tree;
    friend bool operator==(const Tree&, const Tree&) = default;
};
struct Greet {
    std::uint64_t entity = 0;
    std::uint16_t reference = 0;
    friend bool operator==(const Greet&, const Greet&) = default;
};
struct Attack {
    std::uint64_t entity = 0;
    friend bool operator==(const Attack&, const Attack&) = default;
};
struct Use {
    friend bool operator==(const Use&, const Use&) = default;
};
struct Approach {
    ApproachTarget target;
    friend bool operator==(const Approach&, const Approach&) = default;
};
struct Face {
    std::uint64_t entity = 0;
    friend bool operator==(const Face&, const Face&) = default;
};
struct Nothing {
    friend bool operator==(const Nothing&, const Nothing&) = default;
};
}  // namespace act
using Act = std::variant<act::UsePress, act::Harvest, act::Tree, act::Greet, act::Attack, act::Use, act::Approach,
                         act::Face, act::Nothing>;

// The action a click on the pick's use target runs.
Act act_for_pick(const UseTarget& use, bool at_service);

}  // namespace qm_client::walk::pick

namespace qm_client::walk::acting {

namespace wire = qm_proto::wire::schema::play;
using Instant = std::chrono::steady_clock::time_point;

// The panel layer as the actions use it. The app implements it over the
// panel layer when there is one; without one nothing is queued or opened.
class Panel {
public:
    virtual ~Panel() = default;
    // Queued with the app's press counter.
    virtual void push(wire::PlayAction action) = 0;
    virtual void greet(std::uint64_t entity, std::uint16_t reference) = 0;
    virtual void close_townsfolk() = 0;
    virtual void open_shrine() = 0;
    virtual void open_service_choice(std::vector<std::uint8_t> kinds,
                                     std::optional<pick::NearTownsfolk> townsfolk) = 0;
    // The player's hit points from the status record; none without it.
    virtual std::optional<std::int32_t> hit_points() const = 0;
    // The attack range in metres.
    virtual float attack_range() const = 0;
    // A work record (crafting, gathering) is open.
    virtual bool working() const { return false; }
};

// The walk to a target the frame steers; arrival -1 until there.
struct MoveTarget {
    double x = 0;
    double z = 0;
    double best = 0;
    Instant start{};
    pick::ApproachTarget target;
    std::int16_t arrival = -1;
};

// Where a target is now: arrival -2 gone, -1 not near enough, else the act
// index to run.
struct Location {
    pick::DVec3 position{};
    std::int16_t arrival = -2;
};

inline constexpr std::size_t kMaxGaitRequests = 8;
inline constexpr std::uint32_t kLandmarkText = 61057;

// What the actions keep and leave for the app.
struct Record {
    bool harvest_pending = false;
    std::uint32_t harvest_frame = 0;
    std::uint8_t harvest_state = 0;
    std::optional<std::string> harvest_notice;
    bool felling_pending = false;
    std::uint32_t felling_frame = 0;
    Instant felling_at{};
    std::optional<std::pair<std::string, Instant>> felling_notice;
    std::optional<std::pair<std::string, Instant>> alert;
    // Set for the session to send as the use action; the app hands it over.
    bool use_press = false;
    std::vector<std::string> gait_requests;  // action clips, taken by the gait
    std::optional<MoveTarget> move_target;
};

// What the actions read beyond the scene.
struct Inputs {
    const pick::Scene* scene = nullptr;
    Panel* panel = nullptr;
    ::qm_client::actions::WalkInput* walk = nullptr;
    bool running = false;          // the world is running (link state 2)
    bool both_mouse_look = false;  // both mouse-look flags are set
    std::uint32_t frame = 0;
    Instant now{};
    // How near a plain blow at the creature would come, posed as the two are
    // drawn; none without their poses or the own body's "attack".
    std::function<std::optional<double>(std::uint64_t entity)> attack_contact{};
};

// The use key.
void use_hud_target(const Inputs& in, Record& record);
// One action on a target.
void act_on_target(const Inputs& in, Record& record, const pick::Act& action);
// Harvests the plant with that key (by_key) or the nearest one.
void harvest_hud(const Inputs& in, Record& record, bool by_key, std::uint64_t key);
// Fells the tree (none: the nearest within 4 m).
void cut_tree(const Inputs& in, Record& record, std::optional<pick::TreeTarget> tree);

struct UseChoice {
    std::variant<std::uint64_t, pick::TreeTarget, pick::NearTownsfolk> choice;  // herb key, tree, townsfolk
};
std::optional<UseChoice> choose_use_target(const Inputs& in, const std::vector<pick::HerbMark>& herbs,
                                           const std::vector<pick::TreeMark>& trees);
Location locate_target(const Inputs& in, const pick::ApproachTarget& target);
// What a target that has come within reach is acted on with: the door's
// use press, the herb's harvest, the tree's felling, the resident's greeting,
// the service's use, or turning to the creature.
pick::Act arrival_act(const pick::ApproachTarget& target);
// Unknown (none) when the creature cannot be struck at all.
std::optional<bool> in_strike_reach(const Inputs& in, std::uint64_t entity);

}  // namespace qm_client::walk::acting
