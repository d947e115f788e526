// Where two services meet, through the window loop against the local
// development service: the player walks from the auctioneer to where the
// sample world's second bank is in reach too, the use key opens the choice
// of the two, and its auctioneer row opens the auction house. The compass
// names the nearest town.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "qm_client/entry.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "walk/app/seam.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using namespace std::chrono_literals;
using namespace qm_client::walk::testing;
using qm_client::front::FrameScreen;
using qm_client::play::PlayUi;
using qm_client::play::Sheet;
using qm_client::play::market::View;
using qm_client::play::townsfolk::Target;
using qm_client::play::townsfolk::TargetKind;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 960;
constexpr int kHeight = 540;

// 2.5 m from the auctioneer, where it alone is in reach; the walk goes on to
// the place between it and the bank.
constexpr std::array<float, 2> kByTheAuctioneer{214.0f, 214.5f};
constexpr std::array<double, 2> kBetween = qm_sample_pack::kTwoServices;

constexpr std::uint8_t kBank = 0;
constexpr std::uint8_t kAuctioneer = 3;

// The middle of the panel row the last layout gave to a target.
std::optional<std::array<float, 2>> spot_of(const PlayUi& ui, const Target& target) {
    const auto spots = ui.townsfolk_spots.borrow();
    for (auto it = spots->hits.rbegin(); it != spots->hits.rend(); ++it) {
        if (it->first == target) return std::array<float, 2>{it->second.x + it->second.w / 2, it->second.y + it->second.h / 2};
    }
    return std::nullopt;
}

double from_between(const qm_client::walk::App& app) {
    const auto& own = inspect(app).mirror.own_state;
    if (!own) return 1e9;
    return std::hypot(own->position[0] - kBetween[0], own->position[2] - kBetween[1]);
}

TEST(WorldServices, TheUseKeyWhereTwoServicesMeetOffersBothAndTheChosenOneOpens) {
    ConsoleLines console;
    std::string error;
    auto world = WorldService::start(error, [&](qm_local_service::Options& options) {
        options.spawn = kByTheAuctioneer;
        options.console = [&console](const std::string& line) { console.add(line); };
    });
    ASSERT_TRUE(world) << error;
    const std::string token = world->device_token("services@example.com");
    ASSERT_EQ(token.size(), 64u);
    auto shell = ShellLoop::start(world->shell_setup(kWidth, kHeight, token, kWorldRunLimit));
    ASSERT_TRUE(shell);

    Settling settle;
    const bool done = shell->run({
        {"the signed-in title screen",
         [&](auto& game) {
             return shell->presented() >= 2 && game.desktop.front.frame_screen() == FrameScreen::Title &&
                    control_labelled(game, "enter_world");
         },
         [&](auto& game) {
             const auto button = control_labelled(game, "enter_world");
             ASSERT_TRUE(button);
             click(shell->window(), *button);
         }},
        {"the character in the world",
         [](auto& game) {
             const PlayUi* ui = panels_of(game);
             return game.in_world() && !inspect(app_of(game)).arrival.entry && inspect(app_of(game)).view.frames >= 3 &&
                    ui != nullptr && ui->play_state.character.has_value() && inspect(app_of(game)).mirror.own_state;
         },
         [&](auto& game) {
             settle.note()(game);
         }},
        // The compass names the nearest town, the house 20 m to the
        // south-west, with its bearing and distance.
        {"the compass on the display", settle.settled(),
         [&](auto& game) {
             qm_client::walk::App& app = app_of(game);
             // What the HUD draws, not only what the app read.
             const PlayUi* ui = panels_of(game);
             ASSERT_NE(ui, nullptr);
             const auto& compass = ui->world_hud.hud.compass;
             EXPECT_EQ(compass.place, "Millhouse");
             EXPECT_TRUE(compass.has_target);
             EXPECT_NEAR(compass.distance, std::hypot(14.0, 14.5), 0.5);
             EXPECT_NEAR(compass.bearing, 180.0 + 44.0, 3.0);
             shell->screenshot("compass-nearest-place");
             const auto& p = inspect(app).mirror.own_state->position;
             setup(app).acting.ground_walk = qm_client::walk::acting::GroundWalk{
                 .x = kBetween[0], .z = kBetween[1], .best = from_between(app), .progress_at = inspect(app).life.now(), .from = p};
         }},
        {"standing between the auctioneer and the bank",
         [](auto& game) {
             const qm_client::walk::App& app = app_of(game);
             return !inspect(app).acting.ground_walk && from_between(app) < 0.5;
         },
         [&](auto& game) {
             EXPECT_FALSE(panels_of(game)->townsfolk_open);
             setup(app_of(game)).input.walk.use = true;
         }},
        {"the choice of the two",
         [](auto& game) {
             const PlayUi& ui = *panels_of(game);
             return ui.townsfolk_open && !ui.conversation && !ui.shrine_mode &&
                    ui.townsfolk_services == std::vector<std::uint8_t>{kBank, kAuctioneer};
         },
         [&](auto& game) {
             // A bare use is the world's to decide only where one service is
             // in reach: none went out here.
             EXPECT_EQ(console.count({"OpenService"}), 0u) << console.all();
             EXPECT_EQ(panels_of(game)->townsfolk_focus, Target::byte(TargetKind::Service, kBank));
             settle.note()(game);
         }},
        {"the choice on the display", settle.settled(),
         [&](auto& game) {
             shell->screenshot("service-choice");
             const auto row = spot_of(*panels_of(game), Target::byte(TargetKind::Service, kAuctioneer));
             ASSERT_TRUE(row) << "no auctioneer row";
             ASSERT_TRUE(spot_of(*panels_of(game), Target::byte(TargetKind::Service, kBank))) << "no bank row";
             click(shell->window(), {(*row)[0] - 1, (*row)[1] - 1, 2, 2});
         }},
        {"the auction house",
         [](auto& game) {
             const PlayUi& ui = *panels_of(game);
             return ui.sheet_open && ui.sheet.kind == Sheet::Kind::Market && ui.market.view == View::Browse &&
                    !ui.market.request_pending() && !ui.market.listings.empty();
         },
         [&](auto& game) {
             EXPECT_EQ(console.count({"OpenService", "auctioneer", "answered with error 0"}), 1u) << console.all();
             EXPECT_EQ(console.count({"opens the auction house"}), 1u) << console.all();
             EXPECT_FALSE(panels_of(game)->townsfolk_open);
             settle.note()(game);
         }},
        {"the auction house on the display", settle.settled(), [&](auto&) { shell->screenshot("service-chosen"); }},
    });
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics() << "\n" << console.all();
}

}  // namespace
}  // namespace quillmarn::testing
