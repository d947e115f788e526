// A fight in the world, through the window loop against the local
// development service: the target key picks the boar that stands beside the
// spawn (south-east of the gate), a click on it starts the attack, the world's swings and blows come
// back as floating numbers, combat log lines, sparks and the area the boar
// lays on the ground before it strikes back, until the boar falls. Each
// request leaves once (the service's console counts them) and each answer
// is shown; the pictures of the fight are checked where the effects land.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "qm_client/entry.hpp"
#include "qm_client/entry/world_stage.hpp"
#include "qm_client/strings.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using namespace std::chrono_literals;
using qm_client::walk::App;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kKeyTab = 0x2B;
constexpr std::uint64_t kBoar = 900;
// The minimap's card stands in the top right corner below the menu: in a
// window this tall the character and the boar it fights at arm's length are
// drawn clear of the card, where their blows can be seen.
constexpr int kWidth = 960;
constexpr int kHeight = 720;
// Sparks start at the striking blade, drawn to within 0.3 of the struck
// body's height from its chest.
constexpr double kSparkReach = 0.6;


// The middle of the window points whose pick names the boar.
std::optional<std::array<float, 2>> boar_point(App& app) { return creature_point(app, kBoar, kWidth, kHeight); }

std::optional<std::array<float, 2>> on_screen(App& app, const std::array<double, 3>& point) {
    if (!app.frame_camera || !app.renderer) return std::nullopt;
    const auto at = qm_client::walk::pick::screen_point(*app.frame_camera, static_cast<float>(app.renderer->width()),
                                                        static_cast<float>(app.renderer->height()), point);
    if (!at) return std::nullopt;
    return std::array<float, 2>{static_cast<float>((*at)[0]), static_cast<float>((*at)[1])};
}

bool chat_holds(App& app, const std::string& text) {
    if (!app.play) return false;
    const auto& lines = app.play->world_hud.chat.lines;
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.channel == 2 && l.text == text; });
}

// The share of pixels in a box that are clearly redder in `now` than in `before`.
double redder_in(const Picture& now, const Picture& before, qm_render::front::Box box) {
    if (now.width != before.width || now.height != before.height) return 0;
    std::size_t redder = 0, all = 0;
    const auto x0 = static_cast<std::uint32_t>(std::max(box.x, 0.0f)), y0 = static_cast<std::uint32_t>(std::max(box.y, 0.0f));
    for (std::uint32_t y = y0; y < std::min<float>(box.y + box.h, static_cast<float>(now.height)); ++y) {
        for (std::uint32_t x = x0; x < std::min<float>(box.x + box.w, static_cast<float>(now.width)); ++x) {
            const auto a = now.at(x, y), b = before.at(x, y);
            const int gain = (int(a[0]) - int(a[1])) - (int(b[0]) - int(b[1]));
            if (gain > 30) ++redder;
            ++all;
        }
    }
    return all == 0 ? 0 : static_cast<double>(redder) / static_cast<double>(all);
}

// The share of pixels in a box that differ sharply from the other picture.
double changed_in(const Picture& a, const Picture& b, qm_render::front::Box box) {
    if (a.width != b.width || a.height != b.height) return 0;
    std::size_t changed = 0, all = 0;
    const auto x0 = static_cast<std::uint32_t>(std::max(box.x, 0.0f)), y0 = static_cast<std::uint32_t>(std::max(box.y, 0.0f));
    for (std::uint32_t y = y0; y < std::min<float>(box.y + box.h, static_cast<float>(a.height)); ++y) {
        for (std::uint32_t x = x0; x < std::min<float>(box.x + box.w, static_cast<float>(a.width)); ++x) {
            int d = 0;
            for (int c = 0; c < 3; ++c) d += std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c]));
            if (d > 60) ++changed;
            ++all;
        }
    }
    return all == 0 ? 0 : static_cast<double>(changed) / static_cast<double>(all);
}

TEST(WorldCombat, TheTargetKeyAndAClickStartAFightThatIsShownUntilTheBoarFalls) {
    ConsoleLines console;
    std::string error;
    auto world = WorldService::start(error, [&](qm_local_service::Options& options) {
        // South-east of the gate: at the default spawn the boar stands
        // within the closed gate's collider, which a pick meets first.
        options.spawn = std::array<float, 2>{205.0f, 218.5f};
        options.creature = true;
        // A boar that takes a dozen blows: the fight goes on while a slow
        // machine's frames come to each thing the test looks at.
        options.creature_hit_points = 160;
        // The fallen boar lies long enough for a slow machine's frames to
        // show it down.
        options.creature_lying_seconds = 12;
        options.console = [&console](const std::string& line) { console.add(line); };
    });
    ASSERT_TRUE(world) << error;
    const std::string token = world->device_token("fight@example.com");
    ASSERT_EQ(token.size(), 64u);

    ShellLoop::Setup setup = world->shell_setup(kWidth, kHeight, token, kWorldRunLimit);
    auto shell = ShellLoop::start(std::move(setup));
    ASSERT_TRUE(shell);

    std::optional<Picture> before;
    std::optional<std::array<float, 2>> boar;
    std::string boar_name;
    Clock::time_point since{};
    std::uint32_t frames_then = 0;
    const auto mark = [&](qm_client::desktop::Game& game) {
        since = Clock::now();
        frames_then = app_of(game).frames;
    };
    const auto drawn_since = [&](qm_client::desktop::Game& game) {
        return app_of(game).frames >= frames_then + 3 && Clock::now() - since >= 400ms;
    };
    bool shape_seen = false, sparks_seen = false, texts_seen = false;
    int turns_aside = 0;
    // Watched on every frame of the fight: the boar turning to the character
    // as it swings, the camera shaken by its heavy blow, a trail behind the
    // character's swing.
    bool facing_seen = false, shake_seen = false, trail_seen = false;
    std::uint32_t fight_frames = 0, last_frames = 0;
    Clock::time_point fight_start{}, last_seen{};
    const auto watch = [&](qm_client::desktop::Game& game) {
        if (!game.in_world()) return;
        App& app = app_of(game);
        if (fight_start == Clock::time_point{}) {
            fight_start = Clock::now();
            fight_frames = app.frames;
        }
        last_seen = Clock::now();
        last_frames = app.frames;
        const auto player = app.player_entity();
        const auto find_draw = [&](std::uint64_t entity) -> const qm_render::character::CharacterDraw* {
            for (const auto& d : app.character_draws) {
                if (d.entity == entity) return &d;
            }
            return nullptr;
        };
        const bool boar_facing = std::any_of(app.fight.facings.begin(), app.fight.facings.end(), [&](const auto& f) {
            return f.attacker == kBoar && player && f.target == *player;
        });
        const auto undrawn = app.fight.seen.find(kBoar);
        if (!facing_seen && boar_facing && player && undrawn != app.fight.seen.end()) {
            const auto* boar_draw = find_draw(kBoar);
            const auto* own = find_draw(*player);
            if (boar_draw != nullptr && own != nullptr) {
                // The boar's drawn heading has turned from its own towards the
                // character, by the share the swing has come along.
                const auto wrap = [](double a) { return std::remainder(a, 6.283185307179586); };
                const double want = std::atan2(own->position[2] - boar_draw->position[2],
                                               own->position[0] - boar_draw->position[0]) +
                                    1.5707963267948966;
                const double before_off = wrap(static_cast<double>(undrawn->second.draw.heading) - want);
                const double off = wrap(static_cast<double>(boar_draw->heading) - want);
                if (std::fabs(before_off) <= 0.2) {
                    // It stood facing the character already: it stays so.
                    EXPECT_LT(std::fabs(off), 0.25);
                    facing_seen = true;
                }
                const double turned = std::fabs(before_off) > 0.2 ? 1 - off / before_off : 0;
                if (turned > 0.3) {
                    EXPECT_LE(turned, 1.0001);
                    EXPECT_LT(std::fabs(off), std::fabs(before_off));
                    facing_seen = true;
                    shell->screenshot("fight-boar-faces");
                }
            }
        }
        if (!shake_seen && app.fight_shake > 0.001) {
            EXPECT_LE(app.fight_shake, 0.0401);
            shake_seen = true;
            shell->screenshot("fight-camera-shake");
        }
        if (!trail_seen && player) {
            const auto* own = find_draw(*player);
            const bool trail = std::any_of(app.fight_solids.begin(), app.fight_solids.end(), [&](const auto& solid) {
                return solid.colour == std::array<float, 3>{0.9f, 0.94f, 1.0f};
            });
            if (trail && own != nullptr) {
                // The trail follows the blade, within arm's reach of the character.
                for (const auto& solid : app.fight_solids) {
                    if (solid.colour != std::array<float, 3>{0.9f, 0.94f, 1.0f}) continue;
                    for (const auto& corner : solid.corners) {
                        EXPECT_LT(std::hypot(corner[0] - own->position[0], corner[2] - own->position[2]), 2.0);
                    }
                }
                trail_seen = true;
                shell->screenshot("fight-trail");
            }
        }
    };

    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world with the boar beside the character",
         [&](auto& game) {
             if (!game.in_world()) return false;
             App& app = app_of(game);
             const auto boar_entity = app.session_state.entities.find(kBoar);
             // Only a boar in clear view is picked: its sight probe has answered.
             return !app.entry && app.frames >= 3 && app.play && app.play->play_state.character &&
                    boar_entity != app.session_state.entities.end() && boar_entity->second.creature != 0 &&
                    boar_entity->second.position().has_value() && boar_entity->second.probe_clear;
         },
         [&](auto& game) { mark(game); }},
        {"the world on the display with the boar clear of the minimap",
         [&](auto& game) {
             if (!drawn_since(game)) return false;
             App& app = app_of(game);
             // The minimap's card covers the right of the view: the camera
             // turns aside until the boar, where the blows will land, is
             // drawn clear of it.
             const auto at = boar_point(app);
             if (at && behind_minimap(app, *at, 40) && turns_aside < 24) {
                 app.input.walk.camera_yaw += 0.3;
                 ++turns_aside;
                 mark(game);
                 return false;
             }
             return true;
         },
         [&](auto& game) {
             App& app = app_of(game);
             before = shell->screenshot("fight-before");
             boar = boar_point(app);
             ASSERT_TRUE(boar) << "the boar is nowhere on the screen";
             ASSERT_NE(app.pack, nullptr);
             const auto name = app.pack->creature_names.find(qm_sample_pack::kBoarCreature);
             ASSERT_NE(name, app.pack->creature_names.end());
             boar_name = name->second;
             EXPECT_EQ(app.combat_creatures(), std::vector<std::uint64_t>{kBoar});
             qm_render::window::synthetic::cursor_moved(shell->window(), (*boar)[0], (*boar)[1]);
         }},
        // The pointer resting on the boar highlights its plate; a creature
        // names no use of its own, so the cursor stays the arrow.
        {"the pointer over the boar",
         [&](auto& game) {
             App& app = app_of(game);
             return app.kept_pick && app.kept_pick->hover == qm_client::walk::pick::Hover{true, kBoar} &&
                    std::any_of(app.frame_plates.begin(), app.frame_plates.end(),
                                [](const auto& plate) { return plate.key == kBoar; });
         },
         [&](auto& game) {
             App& app = app_of(game);
             EXPECT_EQ(app.world_cursor.current().form, qm_client::pointer::kFormArrow);
             shell->screenshot("fight-pointer-on-boar");
             press(shell->window(), Key::tab, 0, kKeyTab);
         }},
        {"the target key chose the boar",
         [&](auto& game) {
             return app_of(game).combat_target == kBoar && console.count({"fight request", "\"Target\""}) >= 1;
         },
         [&](auto& game) {
             (void)game;
             EXPECT_EQ(console.count({"fight request", "\"Target\":{\"entity\":900}"}), 1u) << console.all();
             EXPECT_EQ(console.count({"fight request", "\"Attack\""}), 0u);
             click(shell->window(), {(*boar)[0] - 1, (*boar)[1] - 1, 2, 2});
         }},
        {"the click on the boar started the attack",
         [&](auto&) { return console.count({"fight request", "\"Attack\":{\"on\":true}"}) >= 1; },
         [&](auto&) {
             // The key's target, then the click's target and attack: each once.
             EXPECT_EQ(console.count({"fight request", "\"Target\":{\"entity\":900}"}), 2u) << console.all();
             EXPECT_EQ(console.count({"fight request", "\"Attack\":{\"on\":true}"}), 1u) << console.all();
         }},
        // The boar lays its area round the character before it strikes: a
        // red disc on the ground under the character, there on the picture.
        {"the boar's area on the ground",
         [&](auto& game) {
             watch(game);
             return !app_of(game).fight_ground.empty();
         },
         [&](auto& game) {
             App& app = app_of(game);
             const auto picture = shell->screenshot("fight-ground-shape");
             ASSERT_TRUE(picture && before && !app.fight.shapes.empty());
             // The window box round the disc as the camera sees it.
             const auto& shape = app.fight.shapes.front();
             float left = kWidth, right = 0, top = kHeight, bottom = 0;
             for (int i = 0; i < 16; ++i) {
                 const double a = i * 3.14159265358979 / 8;
                 const auto p = on_screen(app, {shape.centre[0] + shape.radius * std::cos(a), shape.centre[1],
                                                shape.centre[2] + shape.radius * std::sin(a)});
                 ASSERT_TRUE(p);
                 left = std::min(left, (*p)[0]), right = std::max(right, (*p)[0]);
                 top = std::min(top, (*p)[1]), bottom = std::max(bottom, (*p)[1]);
             }
             const double red = redder_in(*picture, *before, {left, top, right - left, bottom - top});
             EXPECT_GT(red, 0.04) << "no red area under the character in " << left << ".." << right << ", " << top
                                 << ".." << bottom;
             // Away from it the ground keeps its colour: to the right of the
             // action bar, clear of the chat box where the log lines show.
             const float away_y = std::min(bottom + 10, static_cast<float>(kHeight) - 30);
             EXPECT_LT(redder_in(*picture, *before, {740, away_y, 200, 20}), 0.02);
             // The disc lies on the relief the session probed for it: every
             // piece on the ground under it, which here rises and falls
             // round the character's feet.
             const qm_client::walk::blows::GroundShape& key = shape;
             EXPECT_TRUE(std::any_of(app.session_state.lays.begin(), app.session_state.lays.end(),
                                     [&](const auto& relief) { return relief.first == key; }))
                 << "no relief came for the shape";
             double low = 1e9, high = -1e9;
             for (const auto& piece : app.fight_ground) {
                 for (const auto& corner : piece.corners) {
                     const auto ground = app.pack->ground(corner[0], corner[2]);
                     ASSERT_TRUE(ground);
                     EXPECT_NEAR(corner[1], *ground, 0.03) << corner[0] << ", " << corner[2];
                     low = std::min(low, corner[1]);
                     high = std::max(high, corner[1]);
                 }
             }
             std::printf("ground shape: centre height %.3f, pieces from %.3f to %.3f\n", shape.centre[1], low, high);
             EXPECT_GT(high - low, 0.01) << "the ground under the disc is flat: nothing shows it followed";
             shape_seen = true;
         }},
        // A blow that landed this frame: its sparks at the body it struck
        // and its number floating over it.
        {"sparks where a blow lands on the boar",
         [&](auto& game) {
             watch(game);
             App& app = app_of(game);
             const auto boar_at = app.actor_position(kBoar);
             // Judged on a frame whose sparks the minimap's card does not hide.
             return boar_at && !app.fight_solids.empty() &&
                    std::any_of(app.fight.shards.begin(), app.fight.shards.end(), [&](const auto& s) {
                        const auto at = on_screen(app, s.position);
                        return std::hypot(s.position[0] - (*boar_at)[0], s.position[2] - (*boar_at)[2]) < kSparkReach &&
                               at && !behind_minimap(app, *at, 30);
                    });
         },
         [&](auto& game) {
             App& app = app_of(game);
             const auto picture = shell->screenshot("fight-sparks");
             ASSERT_TRUE(picture && before);
             // The sparks of the player's blow, at the boar's chest.
             const auto boar_at = app.actor_position(kBoar);
             ASSERT_TRUE(boar_at);
             const auto struck = std::find_if(app.fight.shards.begin(), app.fight.shards.end(), [&](const auto& s) {
                 const auto at = on_screen(app, s.position);
                 return std::hypot(s.position[0] - (*boar_at)[0], s.position[2] - (*boar_at)[2]) < kSparkReach &&
                        at && !behind_minimap(app, *at, 30);
             });
             ASSERT_NE(struck, app.fight.shards.end());
             const auto at = on_screen(app, struck->position);
             ASSERT_TRUE(at);
             EXPECT_GT(changed_in(*picture, *before, {(*at)[0] - 30, (*at)[1] - 30, 60, 60}), 0.01)
                 << "nothing drawn where the sparks are, at " << (*at)[0] << ", " << (*at)[1] << " after "
                 << turns_aside << " turns of the camera";
             sparks_seen = true;
         }},
        {"a number over the boar",
         [&](auto& game) {
             watch(game);
             const App& app = app_of(game);
             const auto& list = app.fight.floaters.list;
             return std::any_of(list.begin(), list.end(), [&](const auto& f) {
                 return f.resolved && f.entity == kBoar && f.tone == qm_client::walk::floaters::Tone::dealt;
             });
         },
         [&](auto& game) {
             App& app = app_of(game);
             const auto picture = shell->screenshot("fight-floating-text");
             ASSERT_TRUE(picture && before);
             const auto& list = app.fight.floaters.list;
             const auto text = std::find_if(list.begin(), list.end(), [](const auto& f) {
                 return f.resolved && f.entity == kBoar && f.tone == qm_client::walk::floaters::Tone::dealt;
             });
             ASSERT_NE(text, list.end());
             const auto over = on_screen(app, text->position);
             ASSERT_TRUE(over);
             EXPECT_GT(edge_share(*picture, {(*over)[0] - 60, (*over)[1] - 70, 120, 80}), 0.01);
             texts_seen = true;
         }},
        {"the first hit in the combat log",
         [&](auto& game) {
             watch(game);
             const std::string hit = qm_client::strings::format(
                 "combat_you_hit",
                 {{"name", boar_name}, {"ability", qm_client::strings::text("hud_attack")}, {"amount", "9"}});
             return chat_holds(app_of(game), hit);
         },
         [&](auto&) {}},
        {"the boar falls",
         [&](auto& game) {
             watch(game);
             return chat_holds(app_of(game), qm_client::strings::format("combat_dies", {{"name", boar_name}}));
         },
         [&](auto& game) {
             EXPECT_EQ(console.count({"combat line 3 from"}), 1u) << console.all();
             EXPECT_EQ(console.count({"fight request", "\"Attack\":{\"on\":true}"}), 1u);
             mark(game);
         }},
        {"the fall on the display", drawn_since, [&](auto&) { shell->screenshot("fight-fallen"); }},
    });
    EXPECT_TRUE(done) << shell->failure << "\n" << console.all();
    EXPECT_TRUE(shape_seen && sparks_seen && texts_seen);
    // Every heavy blow on the character shakes the frame it lands in.
    EXPECT_TRUE(shake_seen);
    // The boar's turn lasts about 0.8 s round each of its swings: it is seen
    // whenever frames come at least twice as often.
    const double frame_s = last_frames > fight_frames
                               ? std::chrono::duration<double>(last_seen - fight_start).count() /
                                     static_cast<double>(last_frames - fight_frames)
                               : 1.0;
    if (frame_s < 0.4) {
        EXPECT_TRUE(facing_seen) << "frames every " << frame_s << " s";
    }
    std::printf("fight effects: facing %d shake %d trail %d, frames every %.3f s\n", facing_seen, shake_seen,
                trail_seen, frame_s);
}

}  // namespace
}  // namespace quillmarn::testing
