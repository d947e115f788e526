// Felling a tree and the boar's plate through the window loop against the
// local development service: the interact key beside the sample pack's tree
// sends one CutWood (a second press while the work goes sends nothing), the
// prompt shows "Felling" with the work's progress, and the tree falls: the
// prompt offers its log and the trunk is gone from the picture. Then, in a
// fight with the boar, its plate carries the guard it puts on itself before
// its heavy blow (and, when a frame catches it, the bar of that cast).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "qm_client/entry.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_client/strings.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "felling_tree.hpp"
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
// East of the tree to fell, 3.5 m from its trunk; the boar stands 1.8 m off
// to the south, nothing else in reach.
constexpr std::array<float, 2> kSpawn{static_cast<float>(qm_sample_pack::kFellingTree[0] + 3.5),
                                      static_cast<float>(qm_sample_pack::kFellingTree[1])};

std::optional<std::array<float, 2>> on_screen(App& app, const std::array<double, 3>& point) {
    if (!inspect(app).view.frame_camera || !inspect(app).view.renderer) return std::nullopt;
    const auto at = qm_client::walk::pick::screen_point(*inspect(app).view.frame_camera, static_cast<float>(inspect(app).view.renderer->width()),
                                                        static_cast<float>(inspect(app).view.renderer->height()), point);
    if (!at) return std::nullopt;
    return std::array<float, 2>{static_cast<float>((*at)[0]), static_cast<float>((*at)[1])};
}

// The prompt shows the felling with a fifth of its bar filled at least.
bool felling_shown(App& app) {
    const auto& p = inspect(app).hud.hud_state.prompt;
    return p && p->progress && *p->progress >= 0.2f && p->work == qm_client::strings::text("hud_felling") &&
           p->state == qm_client::hud::parts::kPromptBusy;
}

// The boar's plate as last drawn: its chip run naming the guard, and its
// cast bar's fill (the cast colour of the night theme), when they are there.
const qm_render::front::TextRun* guard_chip(App& app) {
    const auto it = inspect(app).hud.plate_cache.plates.find(kBoar);
    if (it == inspect(app).hud.plate_cache.plates.end() || !it->second.seen) return nullptr;
    const std::string guard = qm_client::strings::text("effect_8") + " ";
    for (const auto& run : it->second.runs) {
        if (run.text.starts_with(guard)) return &run;
    }
    return nullptr;
}
const qm_render::front::Panel* cast_fill(App& app) {
    const auto it = inspect(app).hud.plate_cache.plates.find(kBoar);
    if (it == inspect(app).hud.plate_cache.plates.end() || !it->second.seen) return nullptr;
    for (const auto& panel : it->second.panels) {
        if (std::fabs(panel.fill.r - 240.0f / 255) < 0.01f && std::fabs(panel.fill.g - 182.0f / 255) < 0.01f &&
            panel.rect.w > 0) {
            return &panel;
        }
    }
    return nullptr;
}

TEST(WorldFelling, TheInteractKeyFellsTheTreeOnceShowingItsProgressAndTheBoarsPlateShowsItsGuard) {
    WorldRun run;
    run.captured = true;
    ASSERT_TRUE(run.start("felling@example.com", [&](qm_local_service::Options& o) {
        o.spawn = kSpawn;
        o.creature = true;
    }, kWidth, kHeight));
    const auto& console = run.console;
    auto& output = *run.output;
    auto& shell = run.shell;

    auto& settling = run.settling;
    const auto mark = settling.note();
    const auto drawn_since = settling.settled();
    std::optional<Picture> before;
    std::optional<qm_client::walk::pick::TreeMark> tree;
    std::optional<std::array<float, 2>> boar;
    bool progress_seen = false, tree_seen_gone = false, guard_seen = false, cast_seen = false;
    int turns_aside = 0;
    // The camera stands still, so that pictures taken apart compare.
    StillEye steady;
    // A frame that drew the boar's cast bar, caught whenever one does.
    const auto watch_cast = [&](qm_client::desktop::Game& game) {
        if (cast_seen || !game.in_world()) return;
        if (cast_fill(app_of(game)) != nullptr && shell->screenshot("boar-plate-cast")) cast_seen = true;
    };

    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world with the standing tree in reach",
         [&](auto& game) {
             if (!game.in_world() || stage_of(game) == nullptr) return false;
             App& app = app_of(game);
             const auto t = inspect(app).arrival.entry ? std::nullopt : the_tree(app);
             return inspect(app).view.frames >= 3 && panel_layer(app) && panel_layer(app)->play_state.character && t && t->standing == 1;
         },
         [&](auto& game) {
             // Looking south-south-east, the tree on the right of the view.
             setup(app_of(game)).input.walk.camera_yaw = 5.06;
             mark(game);
         }},
        {"the tree on the display clear of the minimap",
         [&](auto& game) {
             if (!drawn_since(game) || !steady(game)) return false;
             // The minimap's card in the top right corner covers the right
             // of a window this small, and where the camera stands behind
             // the character (a place it keeps a while once it has taken
             // it) decides how far right the trunk is drawn: the camera
             // turns west until the trunk is drawn between the character
             // and the card.
             App& app = app_of(game);
             const auto t = the_tree(app);
             if (!t) return false;
             const auto high = on_screen(app, {t->position[0], t->position[1] + 3, t->position[2]});
             const auto low = on_screen(app, {t->position[0], t->position[1] + 1, t->position[2]});
             const auto right_of_the_card = [&](const std::optional<std::array<float, 2>>& at) {
                 return !at || behind_minimap(app, *at, 40) || (*at)[0] >= static_cast<float>(kWidth);
             };
             if ((right_of_the_card(high) || right_of_the_card(low)) && turns_aside < 20) {
                 setup(app).input.walk.camera_yaw -= 0.1;
                 ++turns_aside;
                 mark(game);
                 return false;
             }
             return true;
         },
         [&](auto& game) {
             App& app = app_of(game);
             before = shell->screenshot("felling-before");
             ASSERT_TRUE(before);
             tree = the_tree(app);
             ASSERT_TRUE(tree);
             const auto trunk = on_screen(app, {tree->position[0], tree->position[1] + 3, tree->position[2]});
             EXPECT_TRUE(trunk && (*trunk)[1] > 0 && (*trunk)[0] > 0 && (*trunk)[0] < kWidth)
                 << "the trunk is off the screen";
             const auto foot = on_screen(app, {tree->position[0], tree->position[1] + 1, tree->position[2]});
             EXPECT_TRUE(trunk && foot && !behind_minimap(app, *trunk, 40) && !behind_minimap(app, *foot, 40))
                 << "the minimap's card hides the trunk";
             ASSERT_TRUE(inspect(app).hud.hud_state.prompt) << "no prompt beside " << trees_in_reach(app).size() << " trees";
             EXPECT_EQ(inspect(app).hud.hud_state.prompt->title, qm_client::strings::text("hud_fell_tree"));
             press(shell->window(), Key::character, 0, kKeyG, U'g');
         }},
        {"the felling under way on the prompt",
         [&](auto& game) { return console.count({" cut wood press="}) >= 1 && felling_shown(app_of(game)); },
         [&](auto& game) {
             App& app = app_of(game);
             EXPECT_EQ(console.count({" cut wood press=", "answered with error 0"}), 1u) << console.all();
             const auto picture = shell->screenshot("felling-progress");
             ASSERT_TRUE(picture && before && inspect(app).hud.hud_layout && inspect(app).hud.hud_layout->prompt);
             // The prompt's box changed from its "Fell tree" form.
             const auto& r = *inspect(app).hud.hud_layout->prompt;
             EXPECT_GT(changed_share(*picture, *before, qm_render::front::Box{r.x, r.y, r.w, r.h}), 0.02)
                 << "the prompt looks the same at " << r.x << ", " << r.y;
             progress_seen = true;
             // A second press while the tree is worked sends nothing.
             press(shell->window(), Key::character, 0, kKeyG, U'g');
         }},
        {"the tree fell",
         [&](auto& game) {
             App& app = app_of(game);
             const auto t = the_tree(app);
             return console.count({" tree work press=", "ended with error 0"}) >= 1 && t && t->standing == 0 &&
                    inspect(app).hud.hud_state.prompt && !inspect(app).hud.hud_state.prompt->progress;
         },
         [&](auto& game) {
             App& app = app_of(game);
             EXPECT_EQ(console.count({" cut wood press="}), 1u) << "the second press asked again\n" << console.all();
             EXPECT_EQ(inspect(app).hud.hud_state.prompt->title, qm_client::strings::text("hud_cut_log"));
             EXPECT_FALSE(inspect(app).acting.action_record.felling_pending);
             mark(game);
         }},
        // A tree that changed shrinks away over a moment.
        {"the trunk gone from the display",
         [&](auto& game) { return drawn_since(game) && Clock::now() - settling.mark >= 2500ms && steady(game); },
         [&](auto& game) {
             App& app = app_of(game);
             const auto after = shell->screenshot("felling-after");
             ASSERT_TRUE(after && before && tree);
             // The trunk from 1 to 3 m over the tree's foot, above the log
             // now lying there: 0.4 m wide at most, in a box 0.7 m wide.
             const auto low = on_screen(app, {tree->position[0], tree->position[1] + 1, tree->position[2]});
             const auto high = on_screen(app, {tree->position[0], tree->position[1] + 3, tree->position[2]});
             ASSERT_TRUE(low && high);
             const float h = std::max(16.0f, (*low)[1] - (*high)[1]);
             const float w = std::max(8.0f, 0.35f * h);
             const qm_render::front::Box box{((*low)[0] + (*high)[0]) / 2 - w / 2, (*high)[1], w, h};
             EXPECT_GT(changed_share(*after, *before, box), 0.1)
                 << "nothing changed where the trunk stood: " << box.x << ", " << box.y << " " << box.w << " x " << box.h;
             tree_seen_gone = true;
             // Turned west, the boar in the middle of the view.
             setup(app).input.walk.camera_yaw = std::numbers::pi;
             mark(game);
         }},
        {"the boar on the display",
         [&](auto& game) {
             if (!drawn_since(game)) return false;
             boar = creature_point(app_of(game), kBoar, kWidth, kHeight);
             return boar.has_value();
         },
         [&](auto&) { press(shell->window(), Key::tab, 0, kKeyTab); }},
        {"the target key chose the boar", [&](auto& game) { return inspect(app_of(game)).acting.combat_target == kBoar; },
         [&](auto&) { click(shell->window(), {(*boar)[0] - 1, (*boar)[1] - 1, 2, 2}); }},
        {"the boar's guard on its plate",
         [&](auto& game) {
             watch_cast(game);
             return console.count({"combat line 4 from 900 to 900"}) >= 1 && guard_chip(app_of(game)) != nullptr;
         },
         [&](auto& game) {
             App& app = app_of(game);
             const auto picture = shell->screenshot("boar-plate-guard");
             ASSERT_TRUE(picture && before);
             const auto* chip = guard_chip(app);
             ASSERT_NE(chip, nullptr);
             EXPECT_GT(edge_share(*picture, chip->rect), 0.02)
                 << "no chip text at " << chip->rect.x << ", " << chip->rect.y;
             EXPECT_GE(console.count({"combat line 7 from 900"}), 1u) << console.all();
             guard_seen = true;
             mark(game);
         }},
        // A few more seconds of the fight for a frame with the cast bar.
        {"the fight goes on",
         [&](auto& game) {
             watch_cast(game);
             return cast_seen || Clock::now() - settling.mark >= 8s;
         },
         [&](auto&) {}},
    });
    const std::vector<std::string> lines = output.release();
    print_failures(lines, 6);
    EXPECT_TRUE(done) << shell->failure << "\n" << console.all();
    EXPECT_TRUE(progress_seen && tree_seen_gone && guard_seen);
    std::printf("felling: cast bar %s\n", cast_seen ? "caught in boar-plate-cast" : "not caught in a frame");
    EXPECT_EQ(console.count({"\"CutWood\""}), 1u) << console.all();
}

}  // namespace
}  // namespace quillmarn::testing
