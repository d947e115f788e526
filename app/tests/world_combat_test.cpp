// A fight in the world, through the window loop against the local
// development service: the target key picks the boar that stands beside the
// spawn, a click on it starts the attack, the world's swings and blows come
// back as floating numbers, combat log lines, sparks and the area the boar
// lays on the ground before it strikes back, until the boar falls. Each
// request leaves once (the service's console counts them) and each answer
// is shown; the pictures of the fight are checked where the effects land.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
constexpr int kWidth = 960;
constexpr int kHeight = 540;

App& app_of(qm_client::desktop::Game& game) { return stage_of(game)->app(); }

// The middle of the window points whose pick names the boar.
std::optional<std::array<float, 2>> boar_point(App& app) {
    double sx = 0, sy = 0;
    std::size_t n = 0;
    for (int y = 6; y < kHeight; y += 12) {
        for (int x = 6; x < kWidth; x += 12) {
            const auto picked = app.pick_under_pointer(x, y);
            if (!picked || !picked->use) continue;
            const auto* creature = std::get_if<qm_client::walk::pick::CreatureTarget>(&picked->use->target);
            if (creature == nullptr || creature->entity != kBoar) continue;
            sx += x;
            sy += y;
            ++n;
        }
    }
    if (n == 0) return std::nullopt;
    return std::array<float, 2>{static_cast<float>(sx / n), static_cast<float>(sy / n)};
}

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
    auto world = std::make_unique<WorldService>();
    ASSERT_TRUE(qm_sample_pack::write_sample_pack(world->folder / "pack"));
    {
        qm_local_service::Options options;
        options.pack = world->folder / "pack";
        options.state = world->folder / "state";
        options.fixed_code = kFixedCode;
        options.creature = true;
        options.console = [&console](const std::string& line) { console.add(line); };
        auto started = qm_local_service::LocalService::start(std::move(options));
        ASSERT_TRUE(started) << started.error();
        world->service = std::move(*started);
    }
    const std::string token = world->device_token("fight@example.com");
    ASSERT_EQ(token.size(), 64u);

    ShellLoop::Setup setup;
    setup.display_width = kWidth;
    setup.display_height = kHeight;
    setup.limit = std::chrono::seconds(170);
    setup.arguments = world->arguments(kWidth, kHeight);
    setup.prepare_home = [&](const std::filesystem::path& home, std::vector<std::string>& arguments) {
        ASSERT_TRUE(qm_client::entry::device_token::store(token));
        arguments.insert(arguments.end(), {"--packs", (home / "client-pack").string()});
    };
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

    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world with the boar beside the character",
         [&](auto& game) {
             if (!game.in_world()) return false;
             App& app = app_of(game);
             const auto boar_entity = app.session_state.entities.find(kBoar);
             return !app.entry && app.frames >= 3 && app.play && app.play->play_state.character &&
                    boar_entity != app.session_state.entities.end() && boar_entity->second.creature != 0 &&
                    boar_entity->second.position().has_value();
         },
         [&](auto& game) { mark(game); }},
        {"the world on the display", drawn_since,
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
         [&](auto& game) { return !app_of(game).fight_ground.empty(); },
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
             shape_seen = true;
         }},
        // A blow that landed this frame: its sparks at the body it struck
        // and its number floating over it.
        {"sparks where a blow lands on the boar",
         [&](auto& game) {
             App& app = app_of(game);
             const auto boar_at = app.actor_position(kBoar);
             return boar_at && !app.fight_solids.empty() &&
                    std::any_of(app.fight.shards.begin(), app.fight.shards.end(), [&](const auto& s) {
                        return std::hypot(s.position[0] - (*boar_at)[0], s.position[2] - (*boar_at)[2]) < 0.1;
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
                 return std::hypot(s.position[0] - (*boar_at)[0], s.position[2] - (*boar_at)[2]) < 0.1;
             });
             ASSERT_NE(struck, app.fight.shards.end());
             const auto at = on_screen(app, struck->position);
             ASSERT_TRUE(at);
             EXPECT_GT(changed_in(*picture, *before, {(*at)[0] - 30, (*at)[1] - 30, 60, 60}), 0.01)
                 << "nothing drawn where the sparks are";
             sparks_seen = true;
         }},
        {"a number over the boar",
         [&](auto& game) {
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
             const std::string hit = qm_client::strings::format(
                 "combat_you_hit",
                 {{"name", boar_name}, {"ability", qm_client::strings::text("hud_attack")}, {"amount", "9"}});
             return chat_holds(app_of(game), hit);
         },
         [&](auto&) {}},
        {"the boar falls",
         [&](auto& game) {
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
}

}  // namespace
}  // namespace quillmarn::testing
