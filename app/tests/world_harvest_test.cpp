// Acting on the world through the window loop against the local development
// service: the interact key picks the herb beside the character (the herb
// goes, its item lands in the bags); the boar beside it falls under the
// player's blows and lies down; then the character walks up to the gate,
// whose label floats over it with its use prompt, and the interact key turns
// it. Each request leaves the client once (the service's console counts
// them) and each answer is shown; the pictures are checked where the herb,
// the boar and the gate's label stand.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "qm_client/entry.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_client/strings.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"
#include "walk/app/seam.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;

using namespace std::chrono_literals;
using qm_client::walk::App;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 960;
constexpr int kHeight = 540;
constexpr std::uint64_t kBoar = 900;
// USB HID usages, what the window layer reports as scancodes.
constexpr std::uint32_t kKeyG = 0x0A;
constexpr std::uint32_t kKeyTab = 0x2B;
constexpr std::uint32_t kKeyW = 0x1A;
// East of the gate, out of its switch's reach (the use key would turn the
// gate rather than pick), the nearest herb 2.1 m off. Level with the gate's
// east face, so that the walk west meets that face square on and stops
// there, however long the frames take (a walk that met it at a slant would
// slide along it and round its corner).
constexpr std::array<float, 2> kSpawn{205.5f, 214.5f};
// The gate's middle (x, z) and its switch.
constexpr std::array<double, 2> kGate{200.0, 214.0};
constexpr std::uint64_t kGateSwitch = 1;


std::vector<qm_client::walk::pick::HerbMark> herbs_in_reach(App& app) {
    if (!inspect(app).mirror.own_state) return {};
    const auto& p = inspect(app).mirror.own_state->position;
    const qm_client::walk::pick::FVec3 at{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    return qm_client::walk::pick::herbs_within(setup(app).acting.plants.update(inspect(app).mirror.pack.get(), inspect(app).mirror.session_state.live_forest), at, 3);
}

std::optional<std::array<float, 2>> on_screen(App& app, const std::array<double, 3>& point) {
    if (!inspect(app).view.frame_camera || !inspect(app).view.renderer) return std::nullopt;
    const auto at = qm_client::walk::pick::screen_point(*inspect(app).view.frame_camera, static_cast<float>(inspect(app).view.renderer->width()),
                                                        static_cast<float>(inspect(app).view.renderer->height()), point);
    if (!at) return std::nullopt;
    return std::array<float, 2>{static_cast<float>((*at)[0]), static_cast<float>((*at)[1])};
}

// The middle of the window points whose pick names the boar.
std::optional<std::array<float, 2>> boar_point(App& app) { return creature_point(app, kBoar, kWidth, kHeight); }

std::int64_t herbs_held(App& app) {
    if (!panel_layer(app)) return 0;
    std::int64_t n = 0;
    for (const auto& item : panel_layer(app)->play_state.items) {
        if (item.kind == qm_sample_pack::kHerbItem) n += item.quantity;
    }
    return n;
}

// The gate as the session's last tick saw it.
const qm_client::walk::session::app::SwitchView* gate_of(App& app) {
    for (const auto& s : inspect(app).mirror.session_state.tick_view.switches) {
        if (s.id == kGateSwitch) return &s;
    }
    return nullptr;
}

// How far the drawn eye stands from the character's pivot along the ground,
// and the distance the walk camera was asked for; none before a drawn frame.
std::optional<std::array<double, 2>> eye_out(App& app) {
    const auto& view = inspect(app).view;
    if (!view.frame_camera || !view.camera_input) return std::nullopt;
    const double dx = view.frame_camera->position[0] - view.camera_input->position[0];
    const double dz = view.frame_camera->position[2] - view.camera_input->position[2];
    return std::array<double, 2>{std::hypot(dx, dz), view.camera_input->distance};
}

// The walk camera was handed the gate's switch as open.
bool camera_sees_gate_open(App& app) {
    const auto& view = inspect(app).view;
    if (!view.camera_input) return false;
    const auto found = view.camera_input->site_switches.find(kGateSwitch);
    return found != view.camera_input->site_switches.end() && !found->second;
}

void hold_w(qm_render::window::Window& window, bool down) {
    qm_render::window::synthetic::key(window, kKeyW, Key::character, U'w', 0, down);
}

std::size_t count_holding(const std::vector<std::string>& lines, std::string_view part) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

TEST(WorldHarvest, TheInteractKeyPicksAHerbTheFallenBoarLiesDownAndTheGateTurns) {
    WorldRun run;
    run.captured = true;
    ASSERT_TRUE(run.start("harvest@example.com", [&](qm_local_service::Options& o) {
        o.spawn = kSpawn;
        o.creature = true;
        // The fallen boar lies long enough for a slow machine's frames to
        // show it down.
        o.creature_lying_seconds = 12;
    }, kWidth, kHeight));
    const auto& console = run.console;
    auto& output = *run.output;
    auto& shell = run.shell;
    const auto& world = run.world;

    auto& settling = run.settling;
    const auto mark = settling.note();
    const auto drawn_since = settling.settled();
    std::optional<Picture> before;
    std::optional<qm_client::walk::pick::HerbMark> herb;
    std::optional<std::array<float, 2>> herb_at, boar;
    bool herb_seen_gone = false, boar_seen_down = false, gate_on = false;
    // The walk camera's yaw for the gate's label, and how far out the eye
    // stood looking east with the shut gate behind the character.
    double label_yaw = 0, shut_eye = 0;

    // What the gate's steps last saw, told when they time out.
    std::string gate_seen;
    const auto describe_gate = [&](App& app) {
        const auto* gate = gate_of(app);
        char text[320];
        std::snprintf(text, sizeof text, "at (%.2f, %.2f): switch %s, nearest %d, clear %d; prompt \"%s\"; %zu use prompts",
                      inspect(app).mirror.own_state ? inspect(app).mirror.own_state->position[0] : -1.0, inspect(app).mirror.own_state ? inspect(app).mirror.own_state->position[2] : -1.0,
                      gate ? "seen" : "unseen", gate ? int(gate->nearest) : -1, gate ? int(gate->clear) : -1,
                      inspect(app).hud.hud_state.prompt ? inspect(app).hud.hud_state.prompt->title.c_str() : "none", inspect(app).hud.use_prompt_rects.size());
        gate_seen = text;
    };
    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world with a herb in reach",
         [&](auto& game) {
             if (!game.in_world() || stage_of(game) == nullptr) return false;
             App& app = app_of(game);
             return !inspect(app).arrival.entry && inspect(app).view.frames >= 3 && panel_layer(app) && panel_layer(app)->play_state.character &&
                    !herbs_in_reach(app).empty();
         },
         [&](auto& game) {
             // Looking south-west past the character, the boar stands left
             // of the middle of the view and the herb right of it, both clear
             // of the minimap.
             setup(app_of(game)).input.walk.camera_yaw = 4.2;
             mark(game);
         }},
        {"the herb on the display", drawn_since,
         [&](auto& game) {
             App& app = app_of(game);
             before = shell->screenshot("harvest-before");
             ASSERT_TRUE(before);
             herb = herbs_in_reach(app).front();
             herb_at = on_screen(app, herb->position);
             ASSERT_TRUE(herb_at) << "the herb is behind the camera";
             EXPECT_FALSE(behind_minimap(app, *herb_at, 20))
                 << "the minimap's card hides the herb at " << (*herb_at)[0] << ", " << (*herb_at)[1];
             ASSERT_TRUE(inspect(app).hud.hud_state.prompt);
             EXPECT_EQ(inspect(app).hud.hud_state.prompt->title, qm_client::strings::game(61022));
             EXPECT_EQ(herbs_held(app), 0);
             // The panel layer knows the herbs in reach: the item sheet's
             // Pick buttons and its harvest action take them.
             std::vector<std::uint64_t> keys;
             for (const auto& h : herbs_in_reach(app)) keys.push_back(h.key);
             EXPECT_EQ(panel_layer(app)->herbs, keys);
             press(shell->window(), Key::character, 0, kKeyG, U'g');
         }},
        {"the world's answer to the harvest",
         [&](auto& game) {
             App& app = app_of(game);
             return console.count({" harvest press=", "answered with error"}) >= 1 && herbs_held(app) >= 1 &&
                    !inspect(app).acting.action_record.harvest_pending;
         },
         [&](auto& game) {
             App& app = app_of(game);
             EXPECT_EQ(console.count({" harvest press=", "answered with error 0"}), 1u) << console.all();
             EXPECT_EQ(console.count({" harvest press="}), 1u) << console.all();
             EXPECT_EQ(herbs_held(app), 1);
             EXPECT_TRUE(herbs_in_reach(app).empty()) << "the picked herb still grows";
             mark(game);
         }},
        // A picked plant shrinks away over two seconds.
        {"the picked herb gone from the display",
         [&](auto& game) { return drawn_since(game) && Clock::now() - settling.mark >= 2500ms; },
         [&](auto& game) {
             App& app = app_of(game);
             const auto after = shell->screenshot("harvest-after");
             ASSERT_TRUE(after && before && herb_at);
             // The herb's stalk and tuft stand just above its foot.
             const auto top = on_screen(app, {herb->position[0], herb->position[1] + 0.8, herb->position[2]});
             ASSERT_TRUE(top);
             const float h = std::max(12.0f, (*herb_at)[1] - (*top)[1]);
             const qm_render::front::Box box{(*herb_at)[0] - h / 2, (*top)[1], h, h};
             EXPECT_GT(changed_share(*after, *before, box), 0.05)
                 << "nothing changed where the herb stood: " << box.x << ", " << box.y << " " << box.w;
             herb_seen_gone = true;
             EXPECT_FALSE(inspect(app).hud.hud_state.prompt) << "the herb's prompt outlived it";
             EXPECT_TRUE(panel_layer(app)->herbs.empty()) << "the picked herb is still offered";
             mark(game);
         }},
        {"the boar beside the character",
         [&](auto& game) {
             if (!drawn_since(game)) return false;
             boar = boar_point(app_of(game));
             return boar.has_value();
         },
         [&](auto&) { press(shell->window(), Key::tab, 0, kKeyTab); }},
        {"the target key chose the boar", [&](auto& game) { return inspect(app_of(game)).acting.combat_target == kBoar; },
         [&](auto&) { click(shell->window(), {(*boar)[0] - 1, (*boar)[1] - 1, 2, 2}); }},
        {"the boar falls",
         [&](auto& game) {
             App& app = app_of(game);
             const auto e = inspect(app).mirror.session_state.entities.find(kBoar);
             return e != inspect(app).mirror.session_state.entities.end() && e->second.health_override == 1;
         },
         [&](auto& game) {
             EXPECT_EQ(console.count({"combat line 3 from"}), 1u) << console.all();
             EXPECT_EQ(console.count({"fight request", "\"Attack\":{\"on\":true}"}), 1u) << console.all();
             mark(game);
         }},
        // The first frame drawn with it down is the one looked at.
        {"the boar lying down on the display",
         [&](auto& game) {
             App& app = app_of(game);
             const auto shown = inspect(app).view.characters.shown.find(kBoar);
             return shown != inspect(app).view.characters.shown.end() && shown->second.gait.down && inspect(app).view.frames > settling.frames_at;
         },
         [&](auto& game) {
             ASSERT_TRUE(shell->screenshot("boar-down"));
             boar_seen_down = true;
             // Off to the gate: the body and the view turned due west, the
             // forward key held until its switch is in reach (the closed
             // gate's face stops the walk).
             App& app = app_of(game);
             ASSERT_TRUE(inspect(app).mirror.own_state);
             const auto& p = inspect(app).mirror.own_state->position;
             ASSERT_LT(std::abs(p[2] - kGate[1]), 1.0) << "the character is not level with the gate's east face";
             ASSERT_GT(p[0], kGate[0]) << "the character is not east of the gate";
             const double toward = std::numbers::pi;  // due west
             auto& walk = setup(app).input.walk;
             walk.heading = walk.sent_heading = toward;
             walk.turning = walk.facing = false;
             walk.facing_time = 0;
             walk.camera_yaw = toward;
             hold_w(shell->window(), true);
         }},
        {"the gate's switch in reach",
         [&](auto& game) {
             describe_gate(app_of(game));
             const auto* gate = gate_of(app_of(game));
             return gate != nullptr && gate->nearest;
         },
         [&](auto& game) {
             hold_w(shell->window(), false);
             // The view turned east, the eye behind the character lying
             // beyond the shut gate.
             auto& walk = setup(app_of(game)).input.walk;
             label_yaw = walk.camera_yaw - 1.2;
             walk.camera_yaw = 0;
             mark(game);
         }},
        {"the shut gate pulls the eye in", drawn_since,
         [&](auto& game) {
             ASSERT_TRUE(shell->screenshot("gate-shut-eye-in"));
             const auto eye = eye_out(app_of(game));
             ASSERT_TRUE(eye);
             shut_eye = (*eye)[0];
             EXPECT_LT(shut_eye, 0.5 * (*eye)[1]) << "the shut gate behind the character let the eye through";
             // The view turned off the gate, so that its label stands left of
             // the middle, clear of the compass and the minimap.
             setup(app_of(game)).input.walk.camera_yaw = label_yaw;
             mark(game);
         }},
        // The door list reached the HUD: the gate's label stands over it with
        // its use prompt, and the interact key's prompt is the gate's.
        {"the gate's label with its use prompt",
         [&](auto& game) {
             App& app = app_of(game);
             describe_gate(app);
             return drawn_since(game) && !inspect(app).hud.use_prompt_rects.empty() && inspect(app).hud.hud_state.prompt &&
                    inspect(app).hud.hud_state.prompt->title == qm_client::strings::text("door_use_open");
         },
         [&](auto& game) {
             App& app = app_of(game);
             const auto picture = shell->screenshot("gate-label");
             ASSERT_TRUE(picture);
             const auto& r = inspect(app).hud.use_prompt_rects.front();
             // The label's box holds its two lines of text.
             EXPECT_GT(edge_share(*picture, {r.x, r.y, r.w, r.h}), 0.02) << r.x << ", " << r.y << " " << r.w;
             EXPECT_EQ(console.count({"turned switch"}), 0u);
             press(shell->window(), Key::character, 0, kKeyG, U'g');
         }},
        {"the gate turned", [&](auto&) { return console.count({"turned switch"}) >= 1; },
         [&](auto& game) {
             EXPECT_EQ(console.count({"turned switch 1 "}), 1u) << console.all();
             gate_on = console.count({"turned switch 1 on"}) == 1;
             EXPECT_EQ(world->service->world_counts().door_changes, 1u);
             EXPECT_EQ(console.count({" harvest press="}), 1u) << "the press at the gate picked again";
             mark(game);
         }},
        // Open, the gate's label and prompt offer to close it.
        {"the open gate's label",
         [&](auto& game) {
             App& app = app_of(game);
             describe_gate(app);
             const auto* gate = gate_of(app);
             return drawn_since(game) && gate != nullptr && gate->clear && !inspect(app).hud.use_prompt_rects.empty() &&
                    inspect(app).hud.hud_state.prompt && inspect(app).hud.hud_state.prompt->title == qm_client::strings::text("door_use_close");
         },
         [&](auto& game) {
             ASSERT_TRUE(shell->screenshot("gate-label-open"));
             setup(app_of(game)).input.walk.camera_yaw = 0;
             mark(game);
         }},
        // Once the world confirmed the open gate, the camera is handed its
        // switch as open and the eye stands out through the gateway.
        {"the eye out through the open gate",
         [&](auto& game) {
             App& app = app_of(game);
             const auto eye = eye_out(app);
             return drawn_since(game) && camera_sees_gate_open(app) && eye && (*eye)[0] > 0.8 * (*eye)[1];
         },
         [&](auto& game) {
             ASSERT_TRUE(shell->screenshot("gate-open-eye-out"));
             const auto eye = eye_out(app_of(game));
             ASSERT_TRUE(eye);
             EXPECT_GT((*eye)[0], shut_eye + 1.0);
             std::fprintf(stderr, "harvest gate eye shut=%.2f open=%.2f asked=%.2f\n", shut_eye, (*eye)[0], (*eye)[1]);
         }},
    });
    const std::vector<std::string> lines = output.release();
    // The failures the loop's steps wrote went to the captured output.
    print_failures(lines, 6);
    EXPECT_TRUE(done) << shell->failure << "\n" << gate_seen << "\n" << console.all();
    EXPECT_TRUE(herb_seen_gone && boar_seen_down);
    // The client saw the gate's change once, and the herb's request left once.
    EXPECT_EQ(count_holding(lines, "m3c_door switch=1 "), 1u);
    EXPECT_EQ(count_holding(lines, gate_on ? "m3c_door switch=1 on=true" : "m3c_door switch=1 on=false"), 1u);
    EXPECT_EQ(console.count({" harvest press=", "\"Harvest\""}), 1u) << console.all();
}

}  // namespace
}  // namespace quillmarn::testing
