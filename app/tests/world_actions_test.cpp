// The action bar in a fight, through the window loop against the local
// development service: the first hotbar key presses the bar's attack slot,
// which makes the boar beside the spawn the target and starts the attack;
// the second presses the first ability's slot, which asks the world for the
// strike, whose blow comes back in the combat log; pressed again while the
// strike cools it sends nothing; the slot strip beside the character shows
// the cooling slot's bar; the third key's flare is cast under the HUD's cast
// bar. Each request is counted on the service's own figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "qm_client/entry.hpp"
#include "qm_client/entry/world_stage.hpp"
#include "qm_client/strings.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using qm_client::walk::App;
using qm_render::window::Key;

constexpr std::uint64_t kBoar = 900;
constexpr int kWidth = 960;
constexpr int kHeight = 540;
// USB HID usages of the digit keys the walk bindings give hotbar 1 to 3.
constexpr std::uint32_t kDigit1 = 0x1E;
constexpr std::uint32_t kDigit2 = 0x1F;
constexpr std::uint32_t kDigit3 = 0x20;

// The combat log's line for the player's hit with an ability, up to its amount.
std::string hit_with(const std::string& boar, const std::string& ability) {
    const std::string line =
        qm_client::strings::format("combat_you_hit", {{"name", boar}, {"ability", ability}, {"amount", "#"}});
    return line.substr(0, line.find('#'));
}

bool log_starts(const App& app, const std::string& start) {
    if (!app.play) return false;
    const auto& lines = app.play->world_hud.chat.lines;
    return std::any_of(lines.begin(), lines.end(),
                       [&](const auto& l) { return l.channel == 2 && l.text.rfind(start, 0) == 0; });
}

// The share of a box's pixels darker than the HUD's tiles are over the sky
// and the ground.
double dark_share(const Picture& picture, qm_render::front::Box box) {
    std::size_t dark = 0, all = 0;
    const auto x0 = static_cast<std::uint32_t>(std::max(box.x, 0.0f));
    const auto y0 = static_cast<std::uint32_t>(std::max(box.y, 0.0f));
    for (std::uint32_t y = y0; y < std::min<float>(box.y + box.h, static_cast<float>(picture.height)); ++y) {
        for (std::uint32_t x = x0; x < std::min<float>(box.x + box.w, static_cast<float>(picture.width)); ++x) {
            const auto p = picture.at(x, y);
            if (p[0] < 60 && p[1] < 60 && p[2] < 60) ++dark;
            ++all;
        }
    }
    return all == 0 ? 0 : static_cast<double>(dark) / static_cast<double>(all);
}

// Pixels in a box of the cooldown bar's colours: its pale fill or its amber
// edge.
std::size_t bar_pixels(const Picture& picture, qm_render::front::Box box) {
    std::size_t bright = 0;
    const auto x0 = static_cast<std::uint32_t>(std::max(box.x, 0.0f));
    const auto y0 = static_cast<std::uint32_t>(std::max(box.y, 0.0f));
    for (std::uint32_t y = y0; y < std::min<float>(box.y + box.h, static_cast<float>(picture.height)); ++y) {
        for (std::uint32_t x = x0; x < std::min<float>(box.x + box.w, static_cast<float>(picture.width)); ++x) {
            const auto p = picture.at(x, y);
            const bool fill = p[0] > 200 && p[1] > 200 && p[2] > 180;
            const bool edge = p[0] > 140 && p[0] - p[2] > 80 && p[1] > p[2];
            if (fill || edge) ++bright;
        }
    }
    return bright;
}

TEST(WorldActions, HotbarKeysAttackAndUseAnAbilityThatCoolsOnTheSlotStrip) {
    ConsoleLines console;
    std::string error;
    auto world = WorldService::start(error, [&](qm_local_service::Options& options) {
        // South-east of the gate, out of its reach: no door prompt takes the
        // place the cast bar shows in, and the boar stands clear of the
        // gate's collider.
        options.spawn = std::array<float, 2>{205.0f, 218.5f};
        options.creature = true;
        // A boar that outlasts the test: every ability finds it standing.
        options.creature_hit_points = 1000;
        // The strike cools for 24 s: long enough for the steps that watch
        // it cool to come while it does, however slowly frames come.
        options.cooldown_scale = 4;
        options.console = [&console](const std::string& line) { console.add(line); };
    });
    ASSERT_TRUE(world) << error;
    const std::string token = world->device_token("actions@example.com");
    ASSERT_EQ(token.size(), 64u);
    const auto counts = [&] { return world->service->world_counts(); };

    ShellLoop::Setup setup = world->shell_setup(kWidth, kHeight, token, kWorldRunLimit);
    auto shell = ShellLoop::start(std::move(setup));
    ASSERT_TRUE(shell);

    Settling settle;
    std::optional<Picture> before;
    std::string boar_name;
    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world with the boar beside the character and the character's combat record",
         [&](auto& game) {
             if (!game.in_world()) return false;
             App& app = app_of(game);
             const auto boar = app.session_state.entities.find(kBoar);
             return !app.entry && app.frames >= 3 && app.play && app.play->play_state.character &&
                    app.play->world_hud.combat && app.play->world_hud.combat->combat.abilities.size() == 2 &&
                    app.play->play_state.skills.size() == 2 && boar != app.session_state.entities.end() &&
                    boar->second.position().has_value();
         },
         settle.note()},
        {"the world on the display", settle.settled(),
         [&](auto& game) {
             App& app = app_of(game);
             before = shell->screenshot("actions-before");
             ASSERT_TRUE(before);
             ASSERT_NE(app.pack, nullptr);
             const auto name = app.pack->creature_names.find(3);
             ASSERT_NE(name, app.pack->creature_names.end());
             boar_name = name->second;
             EXPECT_FALSE(app.current_target());
             EXPECT_EQ(app.combat_creatures(), std::vector<std::uint64_t>{kBoar});
             // The bar's first slot is the attack, the next two the abilities.
             EXPECT_EQ(app.hud_state.slots[1].icon, app.play->world_hud.slots[1].icon);
             EXPECT_NE(app.hud_state.slots[1].icon, 255);
             EXPECT_EQ(counts().target_requests, 0u);
             EXPECT_EQ(counts().attack_requests, 0u);
             press(shell->window(), Key::character, 0, kDigit1, U'1');
         }},
        {"the attack slot made the boar the target and started the attack",
         [&](auto& game) {
             const App& app = app_of(game);
             const auto target = app.current_target();
             return counts().attack_requests >= 1 && target && target->entity == kBoar &&
                    app.play->play_state.combat->attacking;
         },
         [&](auto& game) {
             EXPECT_EQ(counts().target_requests, 1u) << console.all();
             EXPECT_EQ(counts().attack_requests, 1u) << console.all();
             EXPECT_EQ(app_of(game).combat_target, kBoar);
             press(shell->window(), Key::character, 0, kDigit2, U'2');
         }},
        {"the ability slot asked for the strike, and its blow is in the log",
         [&](auto& game) {
             return counts().ability_requests >= 1 &&
                    log_starts(app_of(game), hit_with(boar_name, "Strike"));
         },
         [&](auto&) {
             EXPECT_EQ(counts().ability_requests, 1u) << console.all();
             EXPECT_EQ(counts().abilities_refused, 0u) << console.all();
             EXPECT_EQ(console.count({"fight request", "\"Ability\":{\"slot\":0}", "error 0"}), 1u) << console.all();
         }},
        {"the strike cools on the bar",
         [&](auto& game) {
             const App& app = app_of(game);
             return app.play->world_hud.slots[1].cooling != 0 && app.hud_state.slots[1].count.has_value();
         },
         [&](auto& game) {
             press(shell->window(), Key::character, 0, kDigit2, U'2');
             settle.note()(game);
         }},
        {"the second press went by", settle.settled(), settle.note()},
        {"the slot strip beside the character with the strike's cooldown bar",
         [&](auto& game) {
             const App& app = app_of(game);
             return settle.settled()(game) && app.strip_box && app.strip_fade >= 0.99f &&
                    app.strip_slots[1].progress && app.strip_slots[1].fraction >= 0.2f &&
                    app.strip_slots[1].fraction < 0.95f;
         },
         [&](auto& game) {
             App& app = app_of(game);
             // Nothing left for the press while the strike cooled.
             EXPECT_EQ(counts().ability_requests, 1u) << console.all();
             const auto picture = shell->screenshot("actions-slot-strip");
             ASSERT_TRUE(picture && before);
             const qm_render::front::Box strip = *app.strip_box;
             // The four tiles, dark over the world where the strip lies.
             EXPECT_GT(dark_share(*picture, strip), dark_share(*before, strip) + 0.3)
                 << strip.x << "," << strip.y << " " << strip.w << "x" << strip.h;
             // The strike's slot (the second) draws its bar's fill along the
             // bottom of its tile; the attack's slot beside it, ready, has none.
             const float s = strip.h / 26;
             const qm_render::front::Box track{strip.x + 30 * s + 3 * s, strip.y + 26 * s - 6 * s, 20 * s, 5 * s};
             const qm_render::front::Box ready{strip.x + 3 * s, strip.y + 26 * s - 6 * s, 20 * s, 5 * s};
             EXPECT_GT(bar_pixels(*picture, track), 0u) << "no cooldown bar on the strike's tile";
             EXPECT_GT(bar_pixels(*picture, track), bar_pixels(*picture, ready) + 4);
             press(shell->window(), Key::character, 0, kDigit3, U'3');
         }},
        {"the flare cast under the cast bar",
         [&](auto& game) {
             const App& app = app_of(game);
             return app.hud_state.cast && app.hud_layout && app.hud_layout->cast &&
                    app.play->world_hud.combat->combat.cast;
         },
         [&](auto& game) {
             App& app = app_of(game);
             EXPECT_EQ(app.hud_state.cast->text, "Flare");
             EXPECT_EQ(counts().ability_requests, 2u) << console.all();
             EXPECT_EQ(counts().abilities_refused, 0u) << console.all();
             const auto picture = shell->screenshot("actions-cast-bar");
             ASSERT_TRUE(picture && before);
             const auto& r = *app.hud_layout->cast;
             // Nothing of the HUD lies over the bar (the minimap's card keeps
             // clear of it), and its name and track are drawn there.
             ASSERT_TRUE(app.world_map.minimap);
             for (const auto& part : {app.world_map.minimap->minimap, app.world_map.minimap->zoom,
                                      app.world_map.minimap->third}) {
                 EXPECT_TRUE(part.y + part.h <= r.y || r.y + r.h <= part.y || part.x + part.w <= r.x ||
                             r.x + r.w <= part.x)
                     << "the minimap covers the cast bar at " << r.x << "," << r.y;
             }
             EXPECT_GT(marked_pixels(*picture, qm_render::front::Box{r.x, r.y, r.w, r.h}, 60), 30u)
                 << "no cast bar at " << r.x << "," << r.y;
             EXPECT_GT(edge_share(*picture, {r.x, r.y, r.w, r.h}), 0.02);
         }},
        {"the flare's blow in the log",
         [&](auto& game) {
             return log_starts(app_of(game), hit_with(boar_name, "Flare"));
         },
         [&](auto&) {}},
    });
    EXPECT_TRUE(done) << shell->failure << "\n" << console.all();
    std::printf("%s", shell->report().c_str());
}

}  // namespace
}  // namespace quillmarn::testing
