// The HUD the player sees is the panel layer's world HUD, against the local
// development service: a stop the world announces shows on the alert layer
// over the HUD, holding shift shows the bar's shift tier, and a click on the
// bags opener of the HUD's rail opens the bags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "qm_client/entry.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_client/strings.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"
#include "walk/app/seam.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;

using namespace std::chrono_literals;
using qm_render::front::Box;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;

// The shift key is sent as Key::other with no character, so this scancode is what tells it apart.
constexpr std::uint32_t kUsageLeftShift = 0xE1;
constexpr int kWidth = 960;
constexpr int kHeight = 540;

// The smallest box holding all of them.
Box bounds(const std::vector<Box>& boxes) {
    // The corners start inverted and far outside the window, so the first box replaces all four.
    // Boxes {10, 500, 40, 40} and {54, 500, 40, 40} give {10, 500, 84, 40}. An empty list would
    // leave a negative size, hence the plain Box{} returned for it.
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (const Box& b : boxes) {
        x0 = std::min(x0, b.x);
        y0 = std::min(y0, b.y);
        x1 = std::max(x1, b.x + b.w);
        y1 = std::max(y1, b.y + b.h);
    }
    return boxes.empty() ? Box{} : Box{x0, y0, x1 - x0, y1 - y0};
}

TEST(WorldHudLayer, AlertTierAndOpenerClickComeFromTheWorldHud) {
    WorldRun run;
    run.captured = true;
    ASSERT_TRUE(run.start("hudlayer@example.com", {}, kWidth, kHeight));
    auto& output = *run.output;
    auto& shell = run.shell;
    const auto& world = run.world;

    // A step that waits on settled comes right after one whose action is note, so keep the two
    // paired when adding a step that takes a screenshot.
    auto& settling = run.settling;
    const auto note = settling.note();
    const auto settled = settling.settled();
    const Clock::time_point began = Clock::now();
    // These outlive the steps: each picture is the baseline for a later one, plain for the alert
    // card and alerted for the shift tier.
    std::optional<Picture> plain;
    std::optional<Picture> alerted;
    Box bar{};
    Box tiers{};

    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world with the character in play",
         [&](auto& game) {
             // The order matters, as the stage and the panel layer are tested before anything is
             // read through them. Later steps use the panel layer and the HUD layout without
             // testing them again, relying on this condition.
             if (!game.in_world() || stage_of(game) == nullptr) return false;
             const auto& app = app_of(game);
             return !inspect(app).arrival.entry && inspect(app).view.frames >= 3 && panel_layer(app) && panel_layer(app)->play_state.character.has_value() &&
                    inspect(app).hud.hud_layout.has_value();
         },
         note},
        {"the HUD before the announcement", settled,
         [&](auto& game) {
             plain = shell->screenshot("plain");
             // A failed ASSERT leaves only this lambda, not the test, so the rest of the action is
             // skipped, the announcement included.
             ASSERT_TRUE(plain);
             const auto& app = app_of(game);
             EXPECT_TRUE(panel_layer(app)->world_hud.hud.alerts.empty());
             // The next step waits for this to rise above zero, so it has to start at zero for the
             // rise to mean the announcement arrived.
             EXPECT_EQ(panel_layer(app)->world_hud.alert_reserve, 0.0f) << "no alert layer yet";
             std::vector<Box> slots;
             for (const auto& s : inspect(app).hud.hud_layout->slots) slots.push_back(s.rect);
             bar = bounds(slots);
             tiers = bounds(inspect(app).hud.hud_layout->tier_tabs);
             // Sent last, so that the plain picture and the checks above come before any alert.
             world->service->announce_stop(qm_proto::StopReason::kMaintenance, 600, "The hall moves");
         }},
        {"the announcement on the world HUD",
         [&](auto& game) { return panel_layer(app_of(game))->world_hud.alert_reserve > 0; }, note},
        {"the alert layer on the display", settled,
         [&](auto& game) {
             alerted = shell->screenshot("alert-layer");
             ASSERT_TRUE(alerted);
             const auto& app = app_of(game);
             const auto& alerts = panel_layer(app)->world_hud.hud.alerts;
             ASSERT_FALSE(alerts.empty());
             const bool named = std::any_of(alerts.begin(), alerts.end(), [](const auto& a) {
                 return a.text.find("The hall moves") != std::string::npos;
             });
             EXPECT_TRUE(named);
             // The card lies where the layer goes: the HUD's readout column,
             // as high as the room the sheets keep clear of.
             const Box& vital = inspect(app).hud.hud_layout->vital;
             // The reserve is taken as the card's lower edge, measured from the window's top: with
             // vital.y at 12 and a reserve of 60 the card is 48 high. The floor of 8 keeps a box
             // to compare when the reserve barely passes vital.y.
             const Box card{vital.x, vital.y, vital.w, std::max(panel_layer(app)->world_hud.alert_reserve - vital.y, 8.0f)};
             EXPECT_GT(changed_share(*plain, *alerted, card), 0.2) << "no card drawn";
             EXPECT_GT(edge_share(*alerted, card), 0.01) << "the card holds no text";
             // Only the press is sent here. The key stays down through the next two steps, so the
             // tier still shows when its picture is taken.
             qm_render::window::synthetic::key(shell->window(), kUsageLeftShift, Key::other, 0, 0, true);
         }},
        {"the shift tier shown", [&](auto& game) { return panel_layer(app_of(game))->world_hud.hud.tier == 1; }, note},
        {"the shift tier on the display", settled,
         [&](auto& game) {
             const auto shifted = shell->screenshot("shift-tier");
             ASSERT_TRUE(shifted);
             const auto& app = app_of(game);
             EXPECT_EQ(panel_layer(app)->world_hud.held_tier, 1);
             // The bar shows its shift row: the tier tabs (or the slots of
             // the tiers that dim) look otherwise than they did.
             const Box looked = tiers.w > 0 ? tiers : bar;
             // The alerted picture was taken just before shift went down, so it shows the base
             // tier with the announcement already made.
             EXPECT_GT(changed_share(*alerted, *shifted, looked), 0.02) << "the bar looks as it did on the base tier";
             qm_render::window::synthetic::key(shell->window(), kUsageLeftShift, Key::other, 0, 0, false);
         }},
        {"the base tier again", [&](auto& game) { return panel_layer(app_of(game))->world_hud.hud.tier == 0; },
         [&](auto& game) {
             const auto& app = app_of(game);
             ASSERT_TRUE(inspect(app).hud.hud_layout->bags.has_value());
             // The sheet must be closed before the click, or the next step could pass without it.
             EXPECT_FALSE(panel_layer(app)->sheet_open);
             click(shell->window(), *inspect(app).hud.hud_layout->bags);
         }},
        {"the bags opened by the click",
         [&](auto& game) {
             const auto* ui = panel_layer(app_of(game));
             // An open sheet is not enough, since another kind, such as the chat, would also set
             // sheet_open.
             return ui->sheet_open && ui->sheet.kind == qm_client::play::Sheet::Kind::Items;
         },
         note},
        {"the bags on the display", settled, [&](auto&) { shell->screenshot("bags-opened"); }},
    });
    const std::vector<std::string> lines = output.release();
    print_failures(lines);
    std::printf("world HUD layer: the run took %.1f s\n", std::chrono::duration<double>(Clock::now() - began).count());
    // Checked last because a failed ASSERT returns from the test, and the captured failures should
    // be printed by then.
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics();
}

}  // namespace
}  // namespace quillmarn::testing
