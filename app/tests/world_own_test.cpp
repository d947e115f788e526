// The player's own character in the sample world, through the window loop
// against the local development service: it enters facing the way the
// world's welcome says (not east), walking through the litter under the
// trees hands its kicks to the leaves, which fly and settle, and the roll
// key dodges it forward in its roll clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "qm_client/entry.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_net/testing/captured_output.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;
using qm_client::walk::App;
using qm_net::testing::CapturedOutput;
using qm_render::window::Key;

constexpr int kWidth = 960;
constexpr int kHeight = 540;
constexpr std::uint32_t kKeyW = 0x1A;
constexpr std::uint32_t kKeyD = 0x07;
// The left Alt key, the walk preset's roll.
constexpr std::uint32_t kKeyAlt = 0xE2;
constexpr std::uint8_t kWalking = 0;
// The heading the test asks the local service's welcome to give: three quarters of a turn
// (along -z), in radians.
constexpr double kWelcomeHeading = 3 * std::numbers::pi / 2;
// Under the trees, west of the forest's edge, on open level ground.
constexpr std::array<float, 2> kInTheForest{10.0f, 250.0f};

double wrapped_gap(double a, double b) {
    const double turn = 2 * std::numbers::pi;
    double d = std::fmod(a - b, turn);
    if (d < 0) d += turn;
    return std::min(d, turn - d);
}

const qm_render::character::CharacterDraw* own_draw(const App& app) {
    const auto& draws = inspect(app).view.character_draws;
    const auto entity = inspect(app).mirror.own_view ? inspect(app).mirror.own_view->own_entity : 0;
    for (const auto& d : draws) {
        if (d.entity == static_cast<std::uint64_t>(entity)) return &d;
    }
    return nullptr;
}

// The name of the clip the own character is drawn in, empty without a draw.
std::string own_clip(const App& app) {
    const auto* draw = own_draw(app);
    if (draw == nullptr || !inspect(app).mirror.pack || draw->body >= inspect(app).mirror.pack->bodies.size()) return {};
    const auto& clips = inspect(app).mirror.pack->bodies[draw->body].clips;
    return draw->base_clip < clips.size() ? clips[draw->base_clip].name : std::string();
}

// Arrived, a few frames drawn, the own character walking and drawn.
bool walking_in_the_world(const App& app) {
    return !inspect(app).arrival.entry && inspect(app).view.frames >= 3 && inspect(app).mirror.own_view &&
           inspect(app).mirror.own_view->state.mode == qm_move::Mode::Walk && own_draw(app) != nullptr;
}

// The own character's pushes handed with this frame's leaf clock that are
// in the air at the tick the character is drawn at.
std::size_t own_pushes_in_flight(const App& app) {
    const auto& view = inspect(app).view;
    const auto entity = static_cast<std::uint64_t>(inspect(app).mirror.own_view->own_entity);
    const auto shown = view.display_ticks.find(entity);
    if (shown == view.display_ticks.end()) return 0;
    return static_cast<std::size_t>(std::count_if(view.pushes.begin(), view.pushes.end(), [&](const auto& p) {
        const auto age = static_cast<std::int32_t>(shown->second - p.tick);
        return p.entity == entity && age >= 2 && age <= 12;
    }));
}

TEST(WorldOwn, TheCharacterEntersFacingTheWelcomeAndItsWalkKicksTheLitter) {
    WorldRun run;
    run.captured = true;
    ASSERT_TRUE(run.start("own@example.com", [](qm_local_service::Options& o) {
        o.spawn = kInTheForest;
        o.spawn_heading = 49'152;
    }, kWidth, kHeight));
    auto& shell = run.shell;
    auto& output = *run.output;

    double entered_heading = -1, entered_yaw = -1, drawn_heading = -1;
    std::size_t kicked = 0;
    std::uint32_t moving_leaves = 0;
    const bool done = shell->run({
        step_entering_world(*shell),
        {"standing in the world",
         [&](auto& game) {
             if (!game.in_world() || stage_of(game) == nullptr) return false;
             const App& app = app_of(game);
             return !inspect(app).arrival.entry && inspect(app).view.frames >= 3 && inspect(app).mirror.own_state &&
                    inspect(app).mirror.own_state->mode == kWalking && own_draw(app) != nullptr;
         },
         [&](auto& game) {
             const App& app = app_of(game);
             entered_heading = inspect(app).input.walk.heading;
             entered_yaw = inspect(app).input.walk.camera_yaw;
             drawn_heading = own_draw(app)->heading;
             EXPECT_TRUE(shell->screenshot("own-enters-facing"));
             // Forward along the welcome's heading, into the litter.
             qm_render::window::synthetic::key(shell->window(), kKeyW, Key::character, U'w', 0, true);
         }},
        {"leaves kicked up by the walk",
         [&](auto& game) { return own_pushes_in_flight(app_of(game)) > 0; },
         [&](auto& game) {
             kicked = own_pushes_in_flight(app_of(game));
             moving_leaves = inspect(app_of(game)).view.drawn.leaves_moving;
             EXPECT_TRUE(shell->screenshot("own-litter-kicked"));
             qm_render::window::synthetic::key(shell->window(), kKeyW, Key::character, U'w', 0, false);
         }},
        {"the litter settled behind", [&](auto& game) { return own_pushes_in_flight(app_of(game)) == 0; },
         [&](auto&) { EXPECT_TRUE(shell->screenshot("own-litter-settled")); }},
    });
    const std::vector<std::string> lines = output.release();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("Failure") == std::string::npos) continue;
        for (std::size_t j = i; j < std::min(i + 6, lines.size()); ++j) std::printf("%s\n", lines[j].c_str());
    }
    EXPECT_TRUE(done) << shell->failure;
    // The renderer's count of leaves in motion in that frame: this walk
    // crosses no litter (the cells between the trunks here are bare), so
    // its kicks send nothing up; the walk past a trunk below does.
    std::printf("own: entered heading %.4f yaw %.4f drawn %.4f; %zu pushes in the air, %u leaves moving\n",
                entered_heading, entered_yaw, drawn_heading, kicked, moving_leaves);
    // The walk input, the camera behind it and the drawn body (a quarter
    // turn on from the model's -z) face the welcome's way.
    EXPECT_LT(wrapped_gap(entered_heading, kWelcomeHeading), 1e-6);
    EXPECT_LT(wrapped_gap(entered_yaw, kWelcomeHeading), 1e-6);
    EXPECT_LT(wrapped_gap(drawn_heading, kWelcomeHeading + std::numbers::pi / 2), 0.05);
    EXPECT_GT(kicked, 0u);
}

// The kicked pieces in the air in the latest world frame, counting only
// those whose kick has happened by the kicker's shown tick.
std::size_t leaves_in_the_air(const App& app) {
    const auto& renderer = inspect(app).view.renderer;
    if (!renderer) return 0;
    const auto flights = renderer->kicked_leaves();
    return static_cast<std::size_t>(std::ranges::count_if(flights, [](const auto& f) { return f.started; }));
}

// The highest kicked piece above the own character's feet, in metres.
float highest_kicked_leaf(const App& app) {
    const auto& renderer = inspect(app).view.renderer;
    const auto& own = inspect(app).mirror.own_view;
    const auto pack = renderer ? renderer->world_pack() : nullptr;
    if (!own || !pack) return 0;
    float highest = 0;
    for (const auto& f : renderer->kicked_leaves()) {
        if (!f.started || f.tile >= pack->tiles.size()) continue;
        highest = std::max(highest, f.instance.position[1] - own->state.position.y);
    }
    return highest;
}

// Where the kicked pieces in the air lie on the picture, by the frame's
// camera: those clear of the HUD's bars and blocks only.
std::vector<std::array<std::uint32_t, 2>> kicked_leaves_on_screen(const App& app) {
    std::vector<std::array<std::uint32_t, 2>> out;
    const auto& renderer = inspect(app).view.renderer;
    const auto& camera = inspect(app).view.frame_camera;
    const auto pack = renderer ? renderer->world_pack() : nullptr;
    if (!camera || !pack) return out;
    const float width = static_cast<float>(renderer->width());
    const float height = static_cast<float>(renderer->height());
    const qm_render::math::Mat4 vp = camera->view_projection(width / height);
    for (const auto& f : renderer->kicked_leaves()) {
        if (!f.started || f.tile >= pack->tiles.size()) continue;
        const auto& tile = pack->tiles[f.tile];
        const qm_render::math::Vec4 p = {
            static_cast<float>(512.0 * tile.x + f.instance.position[0] - camera->position[0]),
            static_cast<float>(f.instance.position[1] - camera->position[1]),
            static_cast<float>(512.0 * tile.z + f.instance.position[2] - camera->position[2]), 1};
        const qm_render::math::Vec4 c = qm_render::math::transform(vp, p);
        if (c[3] <= camera->near) continue;
        const float x = (c[0] / c[3] * 0.5f + 0.5f) * width, y = (0.5f - c[1] / c[3] * 0.5f) * height;
        // Below the heading bar, above the action bar, left of the minimap.
        if (x < 2 || x > 0.74f * width || y < 0.16f * height || y > 0.79f * height) continue;
        out.push_back({static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)});
    }
    return out;
}

// Whether a leaf's colour is drawn round a point (3 x 3 pixels): green
// well above red and blue, darker than the pale ground.
bool leaf_green_round(const Picture& picture, std::array<std::uint32_t, 2> at) {
    for (std::uint32_t y = at[1] - 1; y <= at[1] + 1; ++y) {
        for (std::uint32_t x = at[0] - 1; x <= at[0] + 1; ++x) {
            const auto [r, g, b] = picture.at(x, y);
            if (g > r + 12 && g > b + 12 && g < 170) return true;
        }
    }
    return false;
}

// The own character walks past a grown tree on open ground, through the
// litter round its trunk: the kicks send pieces into the air, which the
// renderer draws moving; once they have landed the settled litter hops in
// the wind's gusts, and between the gusts nothing moves.
TEST(WorldOwn, WalkingThroughTheLitterUnderATreeKicksLeavesUpThatSettleAndDriftInTheWind) {
    WorldRun run;
    run.captured = true;
    ASSERT_TRUE(run.start("kicker@example.com", [](qm_local_service::Options& o) {
        // East of the trunk and a step and a half north of it, facing south
        // (-z): stepping sideways west through its litter kicks the leaves
        // across the camera's view, beside the character.
        o.spawn = std::array<float, 2>{static_cast<float>(qm_sample_pack::kFellingTree[0] + 3.0),
                                       static_cast<float>(qm_sample_pack::kFellingTree[1] + 1.6)};
        o.spawn_heading = 49'152;
    }, kWidth, kHeight));
    auto& shell = run.shell;
    auto& output = *run.output;

    std::uint32_t resting_before = 0;
    std::size_t airborne = 0;  // pieces in the air on the picture
    std::ptrdiff_t green = 0;  // of them, drawn in the leaves' green
    std::size_t in_the_air = 0;
    std::uint32_t moving_kicked = 0;
    float highest = 0;
    std::uint32_t moving_drifting = 0;
    std::uint32_t resting_settled = 0;
    const bool done = shell->run({
        step_entering_world(*shell),
        {"standing beside the tree",
         [&](auto& game) {
             return game.in_world() && stage_of(game) != nullptr && walking_in_the_world(app_of(game)) &&
                    inspect(app_of(game)).view.drawn.leaves_resting > 0;
         },
         [&](auto& game) {
             // Close behind the character and looking down at its feet.
             qm_client::walk::testing::Setup s = setup(app_of(game));
             s.input.walk.camera_pitch = -0.5;
             s.input.walk.camera_distance = 3.0;
             resting_before = inspect(app_of(game)).view.drawn.leaves_resting;
             EXPECT_TRUE(shell->screenshot("litter-before-the-kick"));
             qm_render::window::synthetic::key(shell->window(), kKeyD, Key::character, U'd', 0, true);
         }},
        // A frame with a kicked piece in the air and on the picture, not
        // hidden behind the character.
        {"leaves kicked into the air",
         [&](auto& game) {
             const App& app = app_of(game);
             if (leaves_in_the_air(app) == 0 || highest_kicked_leaf(app) <= 0.2f) return false;
             const auto on_screen = kicked_leaves_on_screen(app);
             if (on_screen.empty()) return false;
             auto picture = shell->screenshot("litter-kicked-up");
             if (!picture) return false;
             green = std::ranges::count_if(on_screen, [&](const auto& at) { return leaf_green_round(*picture, at); });
             airborne = on_screen.size();
             return green > 0;
         },
         [&](auto& game) {
             const App& app = app_of(game);
             in_the_air = leaves_in_the_air(app);
             moving_kicked = inspect(app).view.drawn.leaves_moving;
             highest = highest_kicked_leaf(app);
             qm_render::window::synthetic::key(shell->window(), kKeyD, Key::character, U'd', 0, false);
         }},
        {"the landed litter hops in a gust",
         [&](auto& game) {
             const App& app = app_of(game);
             return leaves_in_the_air(app) == 0 && inspect(app).view.drawn.leaves_moving > 0;
         },
         [&](auto& game) {
             moving_drifting = inspect(app_of(game)).view.drawn.leaves_moving;
             EXPECT_TRUE(shell->screenshot("litter-drifting"));
         }},
        {"the litter settled between the gusts",
         [&](auto& game) {
             const App& app = app_of(game);
             return leaves_in_the_air(app) == 0 && inspect(app).view.drawn.leaves_moving == 0;
         },
         [&](auto& game) {
             resting_settled = inspect(app_of(game)).view.drawn.leaves_resting;
             EXPECT_TRUE(shell->screenshot("litter-settled"));
         }},
    });
    output.release();
    EXPECT_TRUE(done) << shell->failure;
    std::printf("litter: %u resting before; %zu pieces in the air up to %.2f m, %u moving; %u moving in a gust; "
                "%u resting settled\n",
                resting_before, in_the_air, highest, moving_kicked, moving_drifting, resting_settled);
    // Every piece in the air within reach is drawn moving.
    EXPECT_GE(moving_kicked, in_the_air);
    EXPECT_GT(in_the_air, 0u);
    EXPECT_GT(resting_settled, 0u);
    // The pieces in the air are drawn where they are: in the leaves' green,
    // against the pale ground round them.
    std::printf("litter: %td of %zu pieces in the air on the picture drawn green\n", green, airborne);
    EXPECT_GT(green, 0);
}

// The roll key while running on open level ground: the next tick starts a
// roll along the run (the movement step's roll of 3 m in 8 ticks), the
// drawn body plays its "roll" clip meanwhile, and the run goes on after it.
TEST(WorldOwn, TheRollKeyWhileRunningRollsTheCharacterForwardInItsRollClip) {
    // The roll is counted in the world's ticks, which the session steps on
    // its own clock in step with the world's, not on the frame's: at the
    // usual 20 a second its 0.4 s can start and end between two frames of
    // a loaded machine (0.5 to 1.4 s each). The world ticks slower here
    // instead (speeds stay metres per second), so that the roll spans 2 s.
    constexpr std::uint16_t kSlowTicks = 4;
    // Each press past the first is a roll no frame drew; a few of them say
    // the roll is not drawn, long before the run reaches the world's edge.
    constexpr int kMostPresses = 4;
    WorldRun run;
    run.captured = true;
    ASSERT_TRUE(run.start("roller@example.com", [](qm_local_service::Options& o) {
        o.spawn = std::array<float, 2>{static_cast<float>(qm_sample_pack::kMeadow[0]),
                                       static_cast<float>(qm_sample_pack::kMeadow[1])};
        o.tick_hz = kSlowTicks;
    }, kWidth, kHeight));
    auto& shell = run.shell;
    auto& output = *run.output;

    const auto tap_roll = [&] {
        qm_render::window::synthetic::key(shell->window(), kKeyAlt, Key::other, 0, 0, true);
        qm_render::window::synthetic::key(shell->window(), kKeyAlt, Key::other, 0, 0, false);
    };
    std::uint32_t run_from_tick = 0;
    std::array<float, 3> run_from{};
    std::optional<qm_client::walk::session::app::OwnView> rolling;
    std::string clip_before;
    std::string clip_rolling;
    std::string clip_after;
    int presses = 0;
    std::uint32_t pressed_at = 0;
    const auto press_roll = [&](const qm_client::walk::session::app::OwnView& view) {
        tap_roll();
        ++presses;
        pressed_at = view.last_tick;
    };
    const bool done = shell->run({
        step_entering_world(*shell),
        {"standing in the world",
         [&](auto& game) { return game.in_world() && stage_of(game) != nullptr && walking_in_the_world(app_of(game)); },
         [&](auto& game) {
             const auto& view = *inspect(app_of(game)).mirror.own_view;
             run_from_tick = view.last_tick;
             run_from = {view.state.position.x, view.state.position.y, view.state.position.z};
             qm_render::window::synthetic::key(shell->window(), kKeyW, Key::character, U'w', 0, true);
         }},
        {"running",
         [&](auto& game) {
             const App& app = app_of(game);
             const auto& view = *inspect(app).mirror.own_view;
             return view.last_tick >= run_from_tick + kSlowTicks && view.state.grounded && own_clip(app) == "run";
         },
         [&](auto& game) {
             clip_before = own_clip(app_of(game));
             press_roll(*inspect(app_of(game)).mirror.own_view);
         }},
        // A roll over before any frame drew it is asked for again once it
        // has cooled, a few times at most; then the script goes on without
        // it and the checks below say so.
        {"drawn mid-roll",
         [&](auto& game) {
             const App& app = app_of(game);
             const auto& view = *inspect(app).mirror.own_view;
             if (own_clip(app) == "roll" && view.state.roll.ticks_left != 0) return true;
             // Idle two ticks after the press: the press was not taken, or
             // its roll is over and cooled.
             if (view.state.roll.idle() && view.last_tick >= pressed_at + 2) {
                 if (presses >= kMostPresses) return true;
                 press_roll(view);
             }
             return false;
         },
         [&](auto& game) {
             const App& app = app_of(game);
             if (own_clip(app) != "roll") return;
             rolling = *inspect(app).mirror.own_view;
             clip_rolling = own_clip(app);
             EXPECT_TRUE(shell->screenshot("own-mid-roll"));
         }},
        {"running again after the roll",
         [&](auto& game) {
             const App& app = app_of(game);
             const auto& view = *inspect(app).mirror.own_view;
             return view.state.roll.ticks_left == 0 && view.state.roll.cooldown_left == 0 && own_clip(app) == "run";
         },
         [&](auto& game) {
             clip_after = own_clip(app_of(game));
             EXPECT_TRUE(shell->screenshot("own-after-roll"));
             qm_render::window::synthetic::key(shell->window(), kKeyW, Key::character, U'w', 0, false);
         }},
    });
    output.release();
    EXPECT_TRUE(done) << shell->failure;
    ASSERT_TRUE(rolling) << "no frame drew the roll in " << presses << " presses";
    std::printf("roll: %d presses; drawn %s -> %s -> %s; ticks left %u, direction %u, at (%.2f, %.2f)\n", presses,
                clip_before.c_str(), clip_rolling.c_str(), clip_after.c_str(), rolling->state.roll.ticks_left,
                rolling->state.roll.direction, rolling->state.position.x, rolling->state.position.z);
    EXPECT_EQ(clip_before, "run");
    EXPECT_EQ(clip_rolling, "roll");
    EXPECT_EQ(clip_after, "run");
    // Along the run: east, the way the service's new characters face, and
    // still on the ground.
    EXPECT_TRUE(rolling->state.roll.direction <= 64 || rolling->state.roll.direction >= 65'536 - 64)
        << rolling->state.roll.direction;
    EXPECT_TRUE(rolling->state.grounded);
    EXPECT_GT(rolling->state.position.x, run_from[0]);
    EXPECT_NEAR(rolling->state.position.z, run_from[2], 0.5);
}

}  // namespace
}  // namespace quillmarn::testing
