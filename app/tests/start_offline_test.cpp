// A start with a stored sign-in while the login service cannot be reached:
// the title screen comes at once with the sign-in under way, and the player
// reaches the offline title within one connect deadline, the release check
// running beside it rather than in front of it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "front/state.hpp"
#include "qm_client/entry.hpp"
#include "qm_net/login_client.hpp"
#include "sign_in_service.hpp"

namespace quillmarn::testing {
namespace {

using qm_client::front::Screen;
using Clock = std::chrono::steady_clock;

// A UDP port on the loopback interface that takes every packet and answers
// none, as a service behind a dead link would.
class SilentPort {
public:
    SilentPort() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "no silent port";
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

TEST(StartOffline, TheStoredSignInIsNotHeldBackByTheReleaseCheck) {
    // The service gives the pins; the address the game is given answers nothing.
    SignInService pins("123456");
    SilentPort silent;
    qm_net::ClientConfig config = pins.config();
    config.server = "127.0.0.1:" + std::to_string(silent.port());

    ShellLoop::Setup setup;
    setup.display_width = 640;
    setup.display_height = 480;
    setup.arguments = {"--windowed", "--width", "640", "--height", "480"};
    setup.limit = std::chrono::seconds(120);
    setup.prepare_home = [config](const std::filesystem::path& home, std::vector<std::string>& arguments) {
        const auto path = write_config(home, config);
        arguments.insert(arguments.end(), {"--login-config", path.string(), "--packs", (home / "packs").string()});
        ASSERT_TRUE(qm_client::entry::device_token::store(kDeviceToken));
    };
    const Clock::time_point started = Clock::now();
    auto shell = ShellLoop::start(std::move(setup));
    ASSERT_TRUE(shell);
    std::optional<Clock::duration> to_offline;
    ASSERT_TRUE(shell->run({
        {"the first frames",
         [&](auto&) { return shell->presented() >= 1; },
         [&](auto& game) {
             const auto& state = game.desktop.front.state();
             EXPECT_EQ(state.screen, Screen::Home);
             EXPECT_TRUE(state.device_resume_pending) << "the sign-in is under way";
         }},
        {"the offline title",
         [](auto& game) {
             const auto& state = game.desktop.front.state();
             return state.screen == Screen::Home && !state.signed_in && !state.device_resume_pending &&
                    state.device_resume_timer.has_value();
         },
         [&](auto&) {
             to_offline = Clock::now() - started;
             shell->screenshot("offline-title");
         }},
    })) << shell->failure << "\n" << shell->diagnostics();
    ASSERT_TRUE(to_offline);
    const auto seconds = std::chrono::duration<double>(*to_offline).count();
    std::printf("start to the offline title with the login service unreachable: %.2f s\n", seconds);
    RecordProperty("start_to_offline_ms", static_cast<int>(seconds * 1000));
    // One handshake deadline (the only address) and the start's own work;
    // a check in front of the sign-in would cost a second deadline.
    const qm_net::login_client::Deadlines deadlines;
    const auto one_deadline = std::chrono::duration<double>(deadlines.handshake).count();
    EXPECT_LT(seconds, one_deadline * 1.8) << "the release check held the sign-in back";
}

}  // namespace
}  // namespace quillmarn::testing
