// What the world says of each character's health and pose, on screen,
// through the window loop against the local development service: the boar
// beside the spawn shows its full health on its plate before anyone fought
// it; the seated resident sits; the boar a fight downs lies down, and gets
// up when the service raises it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "qm_client/entry.hpp"
#include "qm_client/stage/world_stage.hpp"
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
namespace wire = qm_proto::wire::schema::play;

constexpr std::uint64_t kBoar = 900;
// The service numbers its townsfolk from 500 in the table's order; the
// third, the weaver, sits at her work in a row east of the house.
constexpr std::uint64_t kSeated = 502;
constexpr int kWidth = 960;
constexpr int kHeight = 720;
// The boar beside this spawn stands clear of the gate's collider.
constexpr std::array<float, 2> kBySpawnBoar{205.0f, 218.5f};

// The name of the clip a draw of this body plays as its base, or empty.
std::string base_clip(const App& app, const qm_render::character::CharacterDraw& draw) {
    const auto& pack = inspect(app).mirror.pack;
    if (!pack || draw.body >= pack->bodies.size()) return {};
    const auto& clips = pack->bodies[draw.body].clips;
    return draw.base_clip < clips.size() ? clips[draw.base_clip].name : std::string();
}

// The same of the draw's action layer, when it plays one.
std::string action_clip(const App& app, const qm_render::character::CharacterDraw& draw) {
    const auto& pack = inspect(app).mirror.pack;
    if (!pack || draw.body >= pack->bodies.size() || draw.upper.enabled == 0) return {};
    const auto& clips = pack->bodies[draw.body].clips;
    return draw.upper.clip < clips.size() ? clips[draw.upper.clip].name : std::string();
}

const qm_render::character::CharacterDraw* draw_of(const App& app, std::uint64_t entity) {
    for (const auto& d : inspect(app).view.character_draws) {
        if (d.entity == entity) return &d;
    }
    return nullptr;
}

// The track and the fill of a plate's health bar as last drawn: the two
// panels with the bar's fixed edge, the track first.
std::optional<std::pair<qm_render::front::Box, qm_render::front::Box>> health_bar(const App& app, std::uint64_t key) {
    const auto& cache = inspect(app).hud.plate_cache.plates;
    const auto plate = cache.find(key);
    if (plate == cache.end()) return std::nullopt;
    const auto& panels = plate->second.panels;
    for (std::size_t i = 0; i + 1 < panels.size(); ++i) {
        const auto& track = panels[i].rect;
        const auto& fill = panels[i + 1].rect;
        if (panels[i].border_width == 1 && panels[i + 1].border_width == 1 && track.x == fill.x && track.y == fill.y &&
            track.h == fill.h) {
            return std::pair{track, fill};
        }
    }
    return std::nullopt;
}

// The share of the pixels of a box that are the bar's red: red well over
// green and blue.
double red_share(const Picture& picture, const qm_render::front::Box& box) {
    std::size_t red = 0, all = 0;
    const auto x0 = static_cast<std::uint32_t>(std::max(box.x, 0.0f));
    const auto y0 = static_cast<std::uint32_t>(std::max(box.y, 0.0f));
    for (std::uint32_t y = y0; y < std::min<float>(box.y + box.h, static_cast<float>(picture.height)); ++y) {
        for (std::uint32_t x = x0; x < std::min<float>(box.x + box.w, static_cast<float>(picture.width)); ++x) {
            const auto p = picture.at(x, y);
            if (int(p[0]) > int(p[1]) + 50 && int(p[0]) > int(p[2]) + 50) ++red;
            ++all;
        }
    }
    return all == 0 ? 0 : static_cast<double>(red) / static_cast<double>(all);
}

struct HealthRun {
    ConsoleLines console;
    std::unique_ptr<WorldService> world;
    std::unique_ptr<ShellLoop> shell;

    bool start(const std::string& address, const std::function<void(qm_local_service::Options&)>& adjust) {
        std::string error;
        world = WorldService::start(error, [&](qm_local_service::Options& o) {
            o.console = [this](const std::string& line) { console.add(line); };
            adjust(o);
        });
        EXPECT_TRUE(world) << error;
        if (!world) return false;
        const std::string token = world->device_token(address);
        EXPECT_EQ(token.size(), 64u);
        shell = ShellLoop::start(world->shell_setup(kWidth, kHeight, token, kWorldRunLimit));
        EXPECT_TRUE(shell);
        return shell != nullptr;
    }
};

// The world drawn with the boar in clear view beside the character.
Step boar_in_view() {
    return {"the world with the boar beside the character", [](auto& game) {
                if (!game.in_world()) return false;
                App& app = app_of(game);
                const auto boar = inspect(app).mirror.session_state.entities.find(kBoar);
                return !inspect(app).arrival.entry && inspect(app).view.frames >= 3 && panel_layer(app) &&
                       panel_layer(app)->play_state.character &&
                       boar != inspect(app).mirror.session_state.entities.end() && boar->second.position() &&
                       boar->second.probe_clear;
            },
            [](auto&) {}};
}

TEST(WorldHealth, ACreatureNotYetFoughtShowsItsFullHealthOnItsPlate) {
    HealthRun run;
    ASSERT_TRUE(run.start("plate@example.com", [](qm_local_service::Options& o) {
        o.spawn = kBySpawnBoar;
        o.creature = true;
    }));
    Settling settling;
    std::optional<std::array<float, 2>> boar;
    const bool done = run.shell->run({
        step_entering_world(*run.shell),
        boar_in_view(),
        {"the boar on the screen",
         [&](auto& game) {
             boar = creature_point(app_of(game), kBoar, kWidth, kHeight);
             return boar.has_value();
         },
         [&](auto&) {
             // The pointer over the boar shows its plate's bar, as at full
             // health only a hovered plate does.
             qm_render::window::synthetic::cursor_moved(run.shell->window(), (*boar)[0], (*boar)[1]);
         }},
        {"the pointer over the boar",
         [&](auto& game) {
             const App& app = app_of(game);
             return inspect(app).acting.kept_pick &&
                    inspect(app).acting.kept_pick->hover == qm_client::walk::pick::Hover{true, kBoar} &&
                    health_bar(app, kBoar).has_value();
         },
         settling.note()},
        {"the hovered plate on the display", settling.settled(),
         [&](auto& game) {
             const App& app = app_of(game);
             // The world's word: full health, and so the plate's.
             const auto& entity = inspect(app).mirror.session_state.entities.at(kBoar);
             ASSERT_FALSE(entity.states.empty());
             EXPECT_EQ(entity.states.back().second.linked_a, 255);
             EXPECT_EQ(entity.health_override, std::optional<std::uint8_t>{255});
             const auto plate = std::find_if(inspect(app).hud.frame_plates.begin(), inspect(app).hud.frame_plates.end(),
                                             [](const auto& p) { return p.key == kBoar; });
             ASSERT_NE(plate, inspect(app).hud.frame_plates.end());
             EXPECT_EQ(plate->health, std::optional<float>{1.0f});
             const auto bar = health_bar(app, kBoar);
             ASSERT_TRUE(bar);
             EXPECT_FLOAT_EQ(bar->second.w, bar->first.w) << "the bar is not full";
             const auto picture = run.shell->screenshot("health-boar-plate-full");
             ASSERT_TRUE(picture);
             // Red across the whole bar, its left end and its right end,
             // along its middle row (its edges blend into the plate).
             const qm_render::front::Box fill = bar->second;
             const float third = fill.w / 3;
             const float middle = std::floor(fill.y + fill.h / 2);
             const double left = red_share(*picture, {fill.x, middle, third, 1});
             const double right = red_share(*picture, {fill.x + 2 * third, middle, third, 1});
             std::printf("boar plate bar %.1f x %.1f at %.1f, %.1f: red left %.2f, right %.2f\n", fill.w, fill.h, fill.x,
                         fill.y, left, right);
             EXPECT_GT(left, 0.8);
             EXPECT_GT(right, 0.8);
         }},
    });
    EXPECT_TRUE(done) << run.shell->failure << "\n" << run.console.all();
}

TEST(WorldHealth, TheSeatedResidentIsDrawnSitting) {
    HealthRun run;
    // The weaver sits at her work 24 m east and 17 m south of the spawn.
    ASSERT_TRUE(run.start("sitting@example.com", [](qm_local_service::Options&) {}));
    Settling settling;
    std::optional<std::array<double, 3>> seat;
    std::string seated_clip, strolling_clip;
    std::uint8_t pose = 0;
    const bool done = run.shell->run({
        step_entering_world(*run.shell),
        {"the seated resident drawn",
         [](auto& game) {
             if (!game.in_world()) return false;
             const App& app = app_of(game);
             return !inspect(app).arrival.entry && inspect(app).view.frames >= 3 && draw_of(app, kSeated) != nullptr;
         },
         [&](auto& game) {
             const auto* seated = draw_of(app_of(game), kSeated);
             ASSERT_TRUE(seated);
             seat = seated->position;
             // The character is set down a few steps west of her.
             run.world->service->set_down({static_cast<float>((*seat)[0] - 3.5), static_cast<float>((*seat)[2])});
         }},
        {"beside her",
         [&](auto& game) {
             const auto own = inspect(app_of(game)).mirror.own_state;
             return own && std::hypot(own->position[0] - ((*seat)[0] - 3.5), own->position[2] - (*seat)[2]) < 0.5;
         },
         [&](auto& game) {
             // The camera looks past the character's shoulder at her.
             auto& walk = setup(app_of(game)).input.walk;
             walk.camera_yaw = 0.5;
             walk.camera_pitch = -0.3;
             settling.note()(game);
         }},
        {"her on the display", settling.settled(),
         [&](auto& game) {
             const App& app = app_of(game);
             const auto& entity = inspect(app).mirror.session_state.entities.at(kSeated);
             ASSERT_FALSE(entity.states.empty());
             pose = entity.states.back().second.linked_b;
             const auto* seated = draw_of(app, kSeated);
             const auto* strolling = draw_of(app, kSeated - 2);
             ASSERT_TRUE(seated && strolling);
             seated_clip = base_clip(app, *seated);
             strolling_clip = base_clip(app, *strolling);
             EXPECT_TRUE(run.shell->screenshot("health-resident-seated"));
         }},
    });
    EXPECT_TRUE(done) << run.shell->failure << "\n" << run.console.all();
    std::printf("the seated resident's pose %u draws \"%s\"; a strolling one draws \"%s\"\n", pose, seated_clip.c_str(),
                strolling_clip.c_str());
    EXPECT_EQ(pose, qm_client::walk::markers::kPoseSitting);
    EXPECT_EQ(seated_clip, "sit");
    EXPECT_NE(strolling_clip, "sit");
}

TEST(WorldHealth, TheBoarAFightDownsLiesDownAndGetsUpWhenTheWorldRaisesIt) {
    HealthRun run;
    ASSERT_TRUE(run.start("downed@example.com", [](qm_local_service::Options& o) {
        o.spawn = kBySpawnBoar;
        o.creature = true;
        // A boar that falls to a few blows and lies until the test raises it.
        o.creature_hit_points = 12;
        o.creature_lying_seconds = 60;
    }));
    Settling settling;
    std::set<std::string> risen_clips;
    std::optional<std::uint8_t> down_byte, up_byte;
    const bool done = run.shell->run({
        step_entering_world(*run.shell),
        boar_in_view(),
        {"the fight asked for",
         [](auto&) { return true; },
         [](auto& game) {
             App& app = app_of(game);
             auto* ui = panel_layer(app);
             ASSERT_TRUE(ui);
             const std::uint32_t tick = inspect(app).mirror.world_tick;
             ui->push_request(wire::PlayAction{wire::action::Target{kBoar}}, tick);
             ui->push_request(wire::PlayAction{wire::action::Attack{true}}, tick);
         }},
        {"the boar down",
         [](auto& game) {
             const App& app = app_of(game);
             const auto entity = inspect(app).mirror.session_state.entities.find(kBoar);
             const auto* boar = draw_of(app, kBoar);
             return entity != inspect(app).mirror.session_state.entities.end() && !entity->second.states.empty() &&
                    entity->second.states.back().second.linked_a == 1 && boar != nullptr &&
                    base_clip(app, *boar) == "death";
         },
         settling.note()},
        {"the downed boar on the display", settling.settled(),
         [&](auto& game) {
             const App& app = app_of(game);
             down_byte = inspect(app).mirror.session_state.entities.at(kBoar).health_override;
             EXPECT_TRUE(run.shell->screenshot("health-boar-down"));
             run.world->service->raise_creature();
         }},
        {"the boar up again",
         [&](auto& game) {
             const App& app = app_of(game);
             const auto* boar = draw_of(app, kBoar);
             if (boar == nullptr) return false;
             risen_clips.insert(action_clip(app, *boar));
             return run.console.count({"the boar stands up"}) == 1 && base_clip(app, *boar) != "death" &&
                    risen_clips.contains("get_up");
         },
         settling.note()},
        {"the risen boar on the display", settling.settled(),
         [&](auto& game) {
             up_byte = inspect(app_of(game)).mirror.session_state.entities.at(kBoar).health_override;
             EXPECT_TRUE(run.shell->screenshot("health-boar-up"));
         }},
    });
    EXPECT_TRUE(done) << run.shell->failure << "\n" << run.console.all();
    EXPECT_EQ(down_byte, std::optional<std::uint8_t>{1});
    EXPECT_EQ(up_byte, std::optional<std::uint8_t>{255});
    EXPECT_TRUE(risen_clips.contains("get_up"));
}

}  // namespace
}  // namespace quillmarn::testing
