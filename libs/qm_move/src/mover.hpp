// The movement step's internal operations, shared by its source files. The
// world service runs the same operations: every order of tests, tolerance and
// tie-break here is part of the movement contract.
#pragma once

#include <cstdint>
#include <optional>

#include "arith.hpp"
#include "rules.hpp"
#include "walk.hpp"

namespace qm_move {

// Which water tests a world needs: the step has one instance per kind, and
// worlds without water never run a water test.
enum class WaterKind : std::uint8_t {
    none,     // neither terrain water nor water volumes
    terrain,  // terrain water only
    volumes,  // water volumes (and maybe terrain water)
};

// What one substep's horizontal resolution found.
struct Resolution {
    std::uint32_t count = 0;  // pushes made
    bool slid = false;
    bool refused = false;
    std::optional<Support> support;  // none: the caller asks World::vertical itself
};

// The candidates of a resolution pass and its flags. Position, sample and
// start belong to the caller.
struct PassContext {
    float start_x = 0;
    float start_z = 0;
    float y = 0;
    std::uint32_t count = 0;
    bool slid = false;
    bool may_slide = false;
    bool pushed = false;
    bool refused = false;
    Support candidates;

    void take_sample(const TerrainSample& sample) {
        candidates = Support::from_sample(sample);
    }
};

// A mode step's answer: the whole tick (Done), or a state to go on with.
struct ModeStep {
    bool done = false;
    StepResult result;  // Done
    State state;        // Continue
    bool pushed = false;
};

struct ClimbFound {
    bool found = false;
    float contact_x = 0;
    float contact_z = 0;
    float top = 0;
    float bottom = 0;
};

// A water column at a point: bottom and surface.
struct WaterInterval {
    float bottom = 0;
    float top = 0;
};

class Mover {
public:
    // Part of the step entry.
    static StepResult run_step(const World& w, const State& state, const Control& control, const StepParameters& p);
    static std::optional<StepResult> ground_fast_path(const World& w, const State& state, const Control& control,
                                                      const StepParameters& p, const TerrainSample& sample);

    // Horizontal resolution of a substep and its repeats after a push.
    static Resolution resolve_from(const World& w, Position& at, TerrainSample& sample, float start_x, float start_z,
                                   const Parameters& body, bool may_slide);
    // One pass of the static and platform walks at `at`; false when the walk stopped.
    static void resolve_pass(const World& w, Position& at, PassContext& ctx, const Parameters& body);
    static Resolution resolve_after_push(const World& w, Position& at, TerrainSample& sample, std::uint32_t count,
                                         bool slid, const Parameters& body, bool may_slide, float start_x,
                                         float start_z);

    // The mode step and the dynamic prelude.
    static ModeStep step_dynamic_modes(const World& w, WaterKind water, const State& state, const Control& control,
                                       const StepParameters& p, bool run_prelude);
    static World::Prelude prelude(const World& w, const State& state, const Parameters& body);
    // The prelude's first steps: the carry by the platform stood on (true
    // when it moved the character), and whether anything moved or changed
    // within reach of a character it did not carry.
    static bool carry(const World& w, State& st);
    static bool changed_near(const World& w, const Position& at, float reach);

    // Climbing.
    static ClimbFound climb_contact_near(const World& w, const Position& p, const Parameters& body,
                                         ContactList& list);
    static StepResult step_climb(const World& w, const State& state, const ClimbFound& contact,
                                 const StepParameters& p, const ContactList& list, float climb_axis);

    // Flying.
    static StepResult fly_step(const World& w, WaterKind water, const State& state, const Control& control,
                               const StepParameters& p, ContactList& list, bool pushed);
    static bool resolve_fly(const World& w, Position& at, const Position& previous, const Parameters& body,
                            ContactList& list, TerrainSample& sample);

    // Water: the best qualifying interval at a point.
    static std::optional<WaterInterval> volume_water(const World& w, float x, float z,
                                                     std::optional<std::uint32_t> grid_cell,
                                                     std::optional<WaterInterval> terrain, float y, float height,
                                                     float threshold, std::optional<WaterInterval> best);
    // The terrain water column under a sample, when the water stands above the ground.
    static std::optional<WaterInterval> terrain_water(const World& w, const TerrainSample& sample);

    // The key of the moving platform a support reference names.
    static std::optional<std::uint64_t> platform_key(const World& w, std::int32_t reference);
    // The ground height of the terrain at a point (flat cells h00, else the
    // triangle); none off the terrain, on a missing tile or a hole.
    static std::optional<float> terrain_height(const World& w, float x, float z);
    static bool dynamic_shape(const World& w, const Shape& s) {
        return (s.link & kPlatformLink) != 0 ? s.link != kNoLink : (s.link < w.switch_count() && w.switch_marked(s.link));
    }
    static const Shape& shape(const World& w, const Item& item) { return w.shapes_.list[item.shape]; }
    static Contact contact(const World& w, const Shape& s, float x, float z, float r) {
        return contact_test(s, w.edges(s), x, z, r);
    }
    // The largest number of substeps one tick may run (see run_step).
    static constexpr std::uint32_t kMaxSubsteps = 65'536;
    // The substep count of a displacement of squared length `length2` cut
    // into pieces of at most `piece`.
    static std::uint32_t substeps(float length2, float piece);
};

}  // namespace qm_move
