// Flying in the sample world through the window loop against the local
// development service. The fly key switches flying on only while the
// session knows no character of the player's: a character in the world is
// kept on the ground. A session whose world names no character (the
// characters sheet covers the world then) flies the built-in fly script:
// up to the world's flight ceiling and no higher, then held off the
// shrine's no-fly grounds, and down to land.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "qm_client/entry.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;
using qm_client::walk::App;
using qm_render::window::Key;

constexpr int kWidth = 960;
constexpr int kHeight = 540;
// USB HID usages of the walk preset's fly toggle and fly-up keys.
constexpr std::uint32_t kKeyV = 0x19;
constexpr std::uint32_t kKeyC = 0x06;
// The service's character is 1.8 m tall.
constexpr double kBodyHeight = 1.8;

const qm_client::walk::session::app::OwnView* own_view(qm_client::desktop::Game& game) {
    if (!game.in_world() || stage_of(game) == nullptr) return nullptr;
    const auto& view = inspect(app_of(game)).mirror.own_view;
    return view ? &*view : nullptr;
}

void key(ShellLoop& shell, std::uint32_t scancode, char32_t c, bool down) {
    qm_render::window::synthetic::key(shell.window(), scancode, Key::character, c, 0, down);
}

TEST(WorldFly, TheFlyKeyKeepsACharacterInTheWorldOnTheGround) {
    WorldRun run;
    run.captured = true;
    ASSERT_TRUE(run.start("grounded@example.com", [](qm_local_service::Options& o) {
        o.spawn = std::array<float, 2>{static_cast<float>(qm_sample_pack::kMeadow[0]),
                                       static_cast<float>(qm_sample_pack::kMeadow[1])};
    }, kWidth, kHeight));
    auto& output = *run.output;
    auto& shell = run.shell;

    std::uint32_t pressed_tick = 0;
    double ground = 0;
    double highest = -1e9;
    std::optional<qm_client::walk::session::app::OwnView> after;
    const bool done = shell->run({
        step_entering_world(*shell),
        {"standing in the world",
         [&](auto& game) {
             const auto* view = own_view(game);
             return view != nullptr && !inspect(app_of(game)).arrival.entry && inspect(app_of(game)).view.frames >= 3 &&
                    view->own_entity > 0 && view->state.mode == qm_move::Mode::Walk && view->state.grounded;
         },
         [&](auto& game) {
             const auto* view = own_view(game);
             pressed_tick = view->last_tick;
             ground = view->state.position.y;
             key(*shell, kKeyV, U'v', true);
             key(*shell, kKeyV, U'v', false);
             key(*shell, kKeyC, U'c', true);
         }},
        // Two seconds of holding the fly-up key: at the fly speed that
        // would be 20 m into the air.
        {"two seconds of the fly-up key",
         [&](auto& game) {
             const auto* view = own_view(game);
             highest = std::max(highest, static_cast<double>(view->state.position.y));
             return view->last_tick >= pressed_tick + 40;
         },
         [&](auto& game) {
             after = *own_view(game);
             EXPECT_TRUE(shell->screenshot("fly-key-grounded"));
             key(*shell, kKeyC, U'c', false);
         }},
    });
    output.release();
    EXPECT_TRUE(done) << shell->failure;
    ASSERT_TRUE(after);
    std::printf("fly key: mode %u grounded %d, feet %.3f m (ground %.3f, highest %.3f)\n",
                static_cast<unsigned>(after->state.mode), after->state.grounded ? 1 : 0, after->state.position.y, ground,
                highest);
    EXPECT_EQ(after->state.mode, qm_move::Mode::Walk);
    EXPECT_TRUE(after->state.grounded);
    EXPECT_LT(highest, ground + 0.1);
}

// The fly script sets off north of the shrine, so that its flight towards
// (-21, -87) from where it started crosses the shrine's no-fly grounds.
TEST(WorldFly, ASessionWithoutACharacterFliesTheScriptUnderTheCeilingAndOffTheShrinesGrounds) {
    const Environment script("QUILLMARN_WALK_SCRIPT", "fly");
    constexpr std::array<float, 2> kNorthOfTheShrine{275.0f, 360.0f};
    const double north_edge = qm_sample_pack::kShrine[1] + qm_sample_pack::kShrineGroundsHalf;
    WorldRun run;
    run.captured = true;
    ASSERT_TRUE(run.start("flyer@example.com", [&](qm_local_service::Options& o) {
        o.spawn = kNorthOfTheShrine;
        o.unnamed = true;
    }, kWidth, kHeight));
    auto& output = *run.output;
    auto& shell = run.shell;

    std::optional<std::uint32_t> took_off;
    double highest = -1e9;
    std::optional<qm_client::walk::session::app::OwnView> landed;
    const bool done = shell->run({
        step_entering_world(*shell),
        {"flying",
         [&](auto& game) {
             const auto* view = own_view(game);
             return view != nullptr && view->own_entity <= 0 && view->state.mode == qm_move::Mode::Fly;
         },
         [&](auto& game) {
             took_off = own_view(game)->last_tick;
             EXPECT_TRUE(shell->screenshot("fly-script-characterless"));
         }},
        // The script's climb, descent and flight to the grounds take 45 s;
        // then it comes down and lands.
        {"landed after the flight",
         [&](auto& game) {
             const auto* view = own_view(game);
             if (view == nullptr) return false;
             if (view->state.mode == qm_move::Mode::Fly) {
                 highest = std::max(highest, static_cast<double>(view->state.position.y));
             }
             return view->last_tick >= *took_off + 45 * 20 && view->state.mode == qm_move::Mode::Walk &&
                    view->state.grounded;
         },
         [&](auto& game) { landed = *own_view(game); }},
    });
    const std::vector<std::string> lines = output.release();
    print_failures(lines);
    EXPECT_TRUE(done) << shell->failure;
    const auto mark = [&](const std::string& step) -> std::string {
        const auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.starts_with("m3c_script name=fly step=" + step + " ");
        });
        return found != lines.end() ? *found : std::string();
    };
    const std::string ceiling = mark("ceiling");
    const std::string edge = mark("no_fly_edge");
    std::printf("%s\n%s\nhighest feet while flying %.3f\n", ceiling.c_str(), edge.c_str(), highest);
    ASSERT_FALSE(ceiling.empty()) << "the script's ceiling mark was not reported";
    ASSERT_FALSE(edge.empty()) << "the script's no-fly mark was not reported";

    // 31 s straight up at 10 m/s would be some 300 m: the head stops at the
    // ceiling and never goes through it.
    const auto at_ceiling = triple(field(ceiling, "position"));
    ASSERT_TRUE(at_ceiling) << ceiling;
    EXPECT_EQ(field(ceiling, "mode"), "Fly");
    EXPECT_NEAR((*at_ceiling)[1] + kBodyHeight, qm_sample_pack::kFlightCeiling, 0.01) << ceiling;
    EXPECT_LE(highest + kBodyHeight, qm_sample_pack::kFlightCeiling + 0.001);

    // 8 s ahead at 10 m/s would cross the grounds: the flyer is held at
    // their north edge, still flying.
    const auto at_edge = triple(field(edge, "position"));
    const auto flown = triple(field(edge, "from_start"));
    ASSERT_TRUE(at_edge && flown) << edge;
    EXPECT_EQ(field(edge, "mode"), "Fly");
    EXPECT_GT((*at_edge)[2], north_edge) << edge;
    EXPECT_LT((*at_edge)[2], north_edge + 1.0) << edge;
    EXPECT_LT(std::hypot((*flown)[0], (*flown)[2]), 70.0) << edge;

    ASSERT_TRUE(landed);
    EXPECT_GT(landed->state.position.z, north_edge);
}

}  // namespace
}  // namespace quillmarn::testing
