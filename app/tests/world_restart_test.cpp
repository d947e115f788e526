// A local development service that restarts while the program is in the
// world has forgotten every session and device: the world refuses to resume
// the session, the login service refuses a new ticket and the kept device,
// and the program shows the sign-in screen with the reason.
#include <gtest/gtest.h>

#include <charconv>
#include <thread>

#include "front/state.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_client/strings.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"
#include "walk/app/seam.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;

using qm_client::front::FrameScreen;

constexpr int kWidth = 960;
constexpr int kHeight = 540;

// The port at the end of "host:port".
std::uint16_t port_of(std::string_view address) {
    const std::size_t colon = address.rfind(':');
    std::uint16_t port = 0;
    if (colon == std::string_view::npos) return 0;
    const char* first = address.data() + colon + 1;
    std::from_chars(first, address.data() + address.size(), port);
    return port;
}

TEST(WorldRestart, AServiceThatForgotTheSessionShowsTheSignInScreenWithTheReason) {
    ConsoleLines console;
    const auto keep_lines = [&console](qm_local_service::Options& options) {
        options.console = [&console](const std::string& line) { console.add(line); };
    };
    std::string error;
    auto world = WorldService::start(error, keep_lines);
    ASSERT_TRUE(world) << error;
    const std::string token = world->device_token("restarted@example.com");
    ASSERT_EQ(token.size(), 64u);

    auto shell = ShellLoop::start(world->shell_setup(kWidth, kHeight, token, std::chrono::seconds(240)));
    ASSERT_TRUE(shell) << "the shell loop did not start";
    std::string restarted;
    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world",
         [](auto& game) {
             if (!game.in_world() || stage_of(game) == nullptr) return false;
             const auto& app = app_of(game);
             return !inspect(app).arrival.entry && inspect(app).view.frames >= 3;
         },
         // The service goes and comes back on the same ports and folders,
         // knowing nobody; the pack download, which the program does not
         // need again here, on a port of its own.
         [&](auto&) {
             qm_local_service::Options options;
             options.pack = world->pack;
             options.state = world->folder / "state";
             options.fixed_code = kFixedCode;
             options.sky_hour = kSkyHour;
             options.login_port = port_of(world->service->login_server());
             options.world_port = port_of(world->service->world_server());
             keep_lines(options);
             world->service.reset();
             // The old sockets may take a moment to let their ports go.
             for (int attempt = 0; attempt < 8; ++attempt) {
                 auto again = qm_local_service::LocalService::start(options);
                 if (again) {
                     world->service = std::move(*again);
                     restarted.clear();
                     return;
                 }
                 restarted = again.error() + " (login port " + std::to_string(options.login_port) + ", world port " +
                             std::to_string(options.world_port) + ")";
                 std::this_thread::sleep_for(std::chrono::milliseconds(250));
             }
         }},
        {"the sign-in screen with the reason",
         [&](auto& game) {
             return !restarted.empty() || (!game.world && game.desktop.front.frame_screen() == FrameScreen::SignIn &&
                                           showing(game, "world_session_ended_body"));
         },
         [&](auto&) { shell->screenshot("signed-out-by-restart"); }},
    });
    ASSERT_TRUE(restarted.empty()) << "the service did not start again: " << restarted;
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics() << console.all();
    // The world refused to resume the session it no longer knew; the
    // device the front end kept was refused and forgotten.
    EXPECT_GE(console.count({"world: refused a hello: an unknown session"}), 1u) << console.all();
    EXPECT_FALSE(shell->game().desktop.front.state().device_token);
}

}  // namespace
}  // namespace quillmarn::testing
