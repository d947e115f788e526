// The HUD's readouts through the window loop against the local development
// service, where a player sees them: diving in the sample lake the breath
// meter shows and runs down, and comes back once the head is above water
// again, while the minimap's glance line tells the sky the world HUD reads;
// felling the sample tree the cast bar shows the work and how far it has
// come; with the four-slot bar of a touch layout the dock toggle pages it to
// slots 5 to 8.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "felling_tree.hpp"
#include "qm_client/entry.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_client/strings.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "walk/app/seam.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using namespace std::chrono_literals;
using namespace qm_client::walk::testing;
using qm_client::walk::App;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 960;
constexpr int kHeight = 540;
// USB HID usages, what the window layer reports as scancodes.
constexpr std::uint32_t kKeyW = 0x1A;
constexpr std::uint32_t kKeyX = 0x1B;  // dive
constexpr std::uint32_t kKeyC = 0x06;  // swim up
constexpr std::uint32_t kKeyG = 0x0A;
constexpr std::uint8_t kWalking = 0;
constexpr std::uint8_t kSwimming = 2;

// Sends a single edge, so a key put down here stays down across steps until a second call with
// down false lets it go. The diving test pairs them: W, then X, then C.
void hold(qm_render::window::Window& window, std::uint32_t scancode, char32_t character, bool down) {
    qm_render::window::synthetic::key(window, scancode, Key::character, character, 0, down);
}

// Follows the panel layer pointer unchecked, so it may be called only once a step has waited for
// that layer to exist, as the first step in the world does.
const qm_client::hud::parts::Breath& breath(App& app) { return panel_layer(app)->world_hud.hud.breath; }

TEST(WorldMeters, UnderTheLakeTheBreathMeterRunsDownAndTheGlanceLineTellsTheSky) {
    WorldRun run;
    run.captured = true;
    // The spawn lies 10 beyond the lake's rim on the +z side, at the centre's own x. The character
    // starts on dry land, and a straight walk along -z leads through the middle.
    ASSERT_TRUE(run.start("breath@example.com", [&](qm_local_service::Options& o) {
        o.spawn = {static_cast<float>(qm_sample_pack::kLakeCentre[0]),
                   static_cast<float>(qm_sample_pack::kLakeCentre[1] + qm_sample_pack::kLakeRadius + 10.0)};
    }, kWidth, kHeight));
    auto& output = *run.output;
    auto& shell = run.shell;

    // What one step measures for a later one, and one flag for each stage. A flag is set only in
    // its step's action, so a run that stops early shows which stages it reached.
    float first_left = 0;
    bool dropping_seen = false, refilling_seen = false, gone_seen = false, glance_seen = false;
    // Noted on each look of the step that waits for the breath meter, so a dive that gets stuck
    // can be told from the printed height and mode. They keep these zeros if that step is not
    // reached.
    std::array<double, 3> last_place{};
    std::uint8_t last_mode = 0;
    bool last_under = false;
    const bool done = shell->run({
        step_entering_world(*shell),
        {"standing by the lake",
         [&](auto& game) {
             // The order matters: world and stage are checked before the app is fetched, and
             // below, own_state is checked before its mode is read.
             if (!game.in_world() || stage_of(game) == nullptr) return false;
             const App& app = app_of(game);
             return !inspect(app).arrival.entry && inspect(app).view.frames >= 3 && inspect(app).mirror.own_state &&
                    inspect(app).mirror.own_state->mode == kWalking && panel_layer(app_of(game)) &&
                    panel_layer(app_of(game))->play_state.character;
         },
         [&](auto& game) {
             App& app = app_of(game);
             EXPECT_FALSE(breath(app).shown) << "no breath meter on dry land";
             // The minimap's glance line tells the world HUD's sky readout.
             const qm_client::walk::maps::Context c = parts(app).maps_context();
             // A failed ASSERT leaves only this lambda. The walk at its end would then not start
             // and glance_seen would stay false, so the test still fails.
             ASSERT_TRUE(c.glance);
             const auto& h = panel_layer(app)->world_hud;
             EXPECT_EQ(c.glance->season, h.season_readout);
             EXPECT_EQ(c.glance->day, h.season_day);
             // The weather is worked out afresh from the view's render settings, while season, day
             // and moonlight are compared with the HUD's own fields.
             EXPECT_EQ(c.glance->weather, qm_client::play::world_hud::weather_kind(inspect(app).view.render_settings));
             EXPECT_EQ(c.glance->moonlight, h.moon_steps);
             EXPECT_EQ(c.glance->mode, 0) << "the world's sky has arrived";
             EXPECT_TRUE(inspect(app).maps.world_map.minimap) << "the minimap and its glance line are drawn";
             glance_seen = shell->screenshot("readouts-glance").has_value();
             std::printf("glance: %s day %u weather %u moonlight %u\n", c.glance->season.c_str(), c.glance->day,
                         c.glance->weather, c.glance->moonlight);
             // Into the lake along -z.
             auto& walk = setup(app).input.walk;
             // 3π/2 is about 4.71 radians, where the cosine is 0 and the sine is -1: no movement
             // in x, all of it towards -z. The heading, the sent heading and the camera are set
             // alike, and the turning state is cleared, so that W walks straight.
             walk.heading = walk.sent_heading = walk.camera_yaw = 3 * std::numbers::pi / 2;
             walk.turning = walk.facing = false;
             walk.facing_time = 0;
             hold(shell->window(), kKeyW, U'w', true);
         }},
        // The lake's bowl is deepest in its middle: deep enough there for
        // the whole body to go under.
        {"swimming in the middle of the lake",
         [&](auto& game) {
             const App& app = app_of(game);
             const auto& own = inspect(app).mirror.own_state;
             // Coming from the +z side, this holds from 8 short of the centre onwards. The bound
             // is one-sided, so a frame that lands past the centre still counts.
             return own && own->mode == kSwimming && own->position[2] < qm_sample_pack::kLakeCentre[1] + 8.0;
         },
         [&](auto&) {
             // Forward is let go before the dive, so that the body sinks here and does not swim on
             // towards the far, shallower side.
             hold(shell->window(), kKeyW, U'w', false);
             hold(shell->window(), kKeyX, U'x', true);
         }},
        {"the breath meter under water",
         [&](auto& game) {
             App& app = app_of(game);
             const auto& report = panel_layer(app)->play_state.breath;
             // Recorded before the result is worked out, so looks that do not yet pass are kept as
             // well.
             if (const auto& own = inspect(app).mirror.own_state) {
                 last_place = own->position;
                 last_mode = own->mode;
             }
             last_under = report && report->under;
             // Both ends are required: the play state must report the head under, and the HUD must
             // show the meter for it.
             return report && report->under && breath(app).shown;
         },
         [&](auto& game) { first_left = breath(app_of(game)).left; }},
        {"the breath running down",
         [&](auto& game) { return breath(app_of(game)).shown && breath(app_of(game)).left < first_left - 2; },
         [&](auto& game) {
             App& app = app_of(game);
             const auto& b = breath(app);
             EXPECT_FLOAT_EQ(b.full, 30.0f);
             // The step waits for a loss of more than 2 seconds. From 29.5, say, it passes just
             // below 27.5, which leaves plenty of the 30 before the breath is out.
             EXPECT_GT(b.left, 0.0f);
             EXPECT_LT(inspect(app).mirror.own_state->position[1], qm_sample_pack::kWaterLevel);
             // The meter has its place in the readouts column.
             ASSERT_TRUE(inspect(app).hud.hud_layout);
             EXPECT_GT(inspect(app).hud.hud_layout->vital.h, 0.0f);
             dropping_seen = shell->screenshot("readouts-breath-under").has_value();
             std::printf("breath under water: %.1f s then %.1f s of %.0f\n", first_left, b.left, b.full);
             // Dive is released before swim up is held, so that the two keys do not work against
             // each other.
             hold(shell->window(), kKeyX, U'x', false);
             hold(shell->window(), kKeyC, U'c', true);
         }},
        {"the head above water again",
         [&](auto& game) {
             const auto& report = panel_layer(app_of(game))->play_state.breath;
             // A report that is present but no longer under means the breath is refilling. The
             // last step waits for the report to be absent altogether.
             return report && !report->under;
         },
         [&](auto& game) {
             // Read at the moment of surfacing: the meter has to outlast the dive while the breath
             // comes back.
             refilling_seen = breath(app_of(game)).shown;
             shell->screenshot("readouts-breath-surfaced");
         }},
        {"the breath full and the meter gone",
         [&](auto& game) {
             App& app = app_of(game);
             return !panel_layer(app)->play_state.breath && !breath(app).shown;
         },
         [&](auto&) {
             // Swim up was held until now to keep the head above water for the whole refill.
             hold(shell->window(), kKeyC, U'c', false);
             gone_seen = true;
         }},
    });
    const std::vector<std::string> lines = output.release();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("Failure") == std::string::npos) continue;
        // Prints the line that matched and up to five after it, cut off at the end of the output.
        // Matches at 10 and 13 print 10 to 15 and then 13 to 18, so close failures overlap.
        for (std::size_t j = i; j < std::min(i + 6, lines.size()); ++j) std::printf("%s\n", lines[j].c_str());
    }
    std::printf("at the end: height %.2f (the water at %.1f), mode %u, head under %s\n", last_place[1],
                qm_sample_pack::kWaterLevel, last_mode, last_under ? "yes" : "no");
    EXPECT_TRUE(done) << shell->failure;
    EXPECT_TRUE(glance_seen);
    EXPECT_TRUE(dropping_seen);
    EXPECT_TRUE(refilling_seen);
    EXPECT_TRUE(gone_seen);
}

// East of the tree to fell, 3.5 m from its trunk.
constexpr std::array<float, 2> kBesideTree{static_cast<float>(qm_sample_pack::kFellingTree[0] + 3.5),
                                           static_cast<float>(qm_sample_pack::kFellingTree[1])};

// True once the bar carries the felling text, is at least a fifth full and has a place in the
// layout. The cast is tested first because the later terms read through it.
bool felling_in_cast_bar(App& app) {
    const auto& cast = inspect(app).hud.hud_state.cast;
    return cast && cast->text == qm_client::strings::text("hud_felling") && cast->progress >= 0.2f &&
           inspect(app).hud.hud_layout && inspect(app).hud.hud_layout->cast;
}

TEST(WorldMeters, TheFellingFillsTheCastBarAndTheDockTogglePagesTheFourSlotBar) {
    WorldRun run;
    run.captured = true;
    ASSERT_TRUE(run.start("work@example.com", [&](qm_local_service::Options& o) { o.spawn = kBesideTree; }, kWidth, kHeight));
    auto& shell = run.shell;

    float first_progress = 0;
    bool work_seen = false, paged = false;
    std::vector<std::uint64_t> field_slots;
    // The slot numbers in layout order. Without a layout the list is empty, so a wait for four
    // slots simply goes on.
    const auto bar_slots = [](App& app) {
        std::vector<std::uint64_t> ids;
        if (inspect(app).hud.hud_layout) {
            for (const auto& s : inspect(app).hud.hud_layout->slots) ids.push_back(s.slot);
        }
        return ids;
    };
    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world with the standing tree in reach",
         [&](auto& game) {
             if (!game.in_world() || stage_of(game) == nullptr) return false;
             App& app = app_of(game);
             // The tree is not looked up while the arrival is still under way; the empty value
             // keeps the step waiting.
             const auto t = inspect(app).arrival.entry ? std::nullopt : the_tree(app);
             return inspect(app).view.frames >= 3 && panel_layer(app) && panel_layer(app)->play_state.character && t &&
                    t->standing == 1 && inspect(app).hud.hud_state.prompt;
         },
         [&](auto& game) {
             // With no cast before the key press, the bar seen in the next step must come from
             // this felling.
             EXPECT_FALSE(inspect(app_of(game)).hud.hud_state.cast) << "nothing under way yet";
             press(shell->window(), Key::character, 0, kKeyG, U'g');
         }},
        {"the felling in the cast bar",
         [&](auto& game) { return felling_in_cast_bar(app_of(game)); },
         [&](auto& game) {
             App& app = app_of(game);
             // At least 0.2 here, by the condition just met; the next step measures its advance
             // from this value.
             first_progress = inspect(app).hud.hud_state.cast->progress;
             work_seen = shell->screenshot("readouts-work-felling").has_value();
         }},
        {"the felling further on",
         [&](auto& game) {
             const auto& cast = inspect(app_of(game)).hud.hud_state.cast;
             // From 0.25, for example, the bar must pass 0.40, which a bar stuck at its first
             // value would not do.
             return cast && cast->progress > first_progress + 0.15f;
         },
         [&](auto&) { shell->screenshot("readouts-work-further"); }},
        {"the tree fell and the cast bar went",
         [&](auto& game) {
             App& app = app_of(game);
             const auto t = the_tree(app);
             // Both are awaited, since the tree's state and the HUD's cast are separate and need
             // not change in the same frame.
             return t && t->standing == 0 && !inspect(app).hud.hud_state.cast;
         },
         [&](auto& game) {
             // The touch layout a system keyboard brings: the four-slot bar.
             panel_layer(app_of(game))->system_keyboard = true;
         }},
        {"the four-slot bar on its first page",
         [&](auto& game) {
             App& app = app_of(game);
             // The keyboard flag shows only once a layout has been made from it, so the step waits
             // for the toggle and exactly four slots.
             return inspect(app).hud.hud_layout && inspect(app).hud.hud_layout->dock_toggle() && bar_slots(app).size() == 4;
         },
         [&](auto& game) {
             App& app = app_of(game);
             // Kept before the click, because the next step knows the page has turned by the slots
             // differing from these.
             field_slots = bar_slots(app);
             shell->screenshot("readouts-bar-field");
             const auto& r = *inspect(app).hud.hud_layout->dock_toggle();
             click(shell->window(), qm_render::front::Box{r.x, r.y, r.w, r.h});
         }},
        {"the four-slot bar paged",
         [&](auto& game) { return panel_layer(app_of(game))->battle_dock && bar_slots(app_of(game)) != field_slots; },
         [&](auto& game) {
             App& app = app_of(game);
             // Slots count from 0 here: 0 to 3 are the player's slots 1 to 4, and 4 to 7 are slots
             // 5 to 8.
             const std::vector<std::uint64_t> first{0, 1, 2, 3};
             const std::vector<std::uint64_t> second{4, 5, 6, 7};
             EXPECT_EQ(field_slots, first);
             EXPECT_EQ(bar_slots(app), second);
             paged = shell->screenshot("readouts-bar-battle").has_value();
         }},
    });
    EXPECT_TRUE(done) << shell->failure;
    EXPECT_TRUE(work_seen);
    EXPECT_TRUE(paged);
}

}  // namespace
}  // namespace quillmarn::testing
