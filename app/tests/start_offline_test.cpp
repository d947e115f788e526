// A start with a stored sign-in while the login service cannot be reached:
// the title screen comes at once with the sign-in under way, and the player
// reaches the offline title within one connect deadline, the release check
// running beside it rather than in front of it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "front/state.hpp"
#include "qm_client/entry.hpp"
#include "qm_net/login_client.hpp"
#include "sign_in_service.hpp"

namespace quillmarn::testing {
namespace {

using qm_client::front::Screen;
using Clock = std::chrono::steady_clock;

// A UDP port on the loopback interface that takes every packet and answers
// none, as a service behind a dead link would. It notes when each client
// socket (by its port) sent its first packet: each connection the game
// tries comes from a socket of its own.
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
        reader_ = std::thread([this] { read(); });
    }
    ~SilentPort() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    // The first packet of each client socket, earliest first.
    std::vector<Clock::time_point> first_packets() const {
        const std::lock_guard lock(mutex_);
        std::vector<Clock::time_point> out;
        for (const auto& [from, at] : first_) out.push_back(at);
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    void read() {
        char buffer[2048];
        while (!stop_) {
            pollfd wanted{fd_, POLLIN, 0};
            if (::poll(&wanted, 1, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t size = sizeof from;
            if (::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size) < 0) continue;
            const auto at = Clock::now();
            const std::lock_guard lock(mutex_);
            first_.try_emplace(ntohs(from.sin_port), at);
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<std::uint16_t, Clock::time_point> first_;
    std::thread reader_;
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
    auto shell = ShellLoop::start(std::move(setup));
    ASSERT_TRUE(shell);
    std::optional<Clock::time_point> offline_at;
    std::vector<Clock::time_point> tried;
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
             offline_at = Clock::now();
             tried = silent.first_packets();
             shell->screenshot("offline-title");
         }},
    })) << shell->failure << "\n" << shell->diagnostics();
    ASSERT_TRUE(offline_at);
    // Counted from the game's first word to the service, so that the
    // display's and the window's start-up are not part of it.
    ASSERT_FALSE(tried.empty()) << "the game never tried the service";
    const auto seconds = std::chrono::duration<double>(*offline_at - tried.front()).count();
    std::printf("first try of the unreachable login service to the offline title: %.2f s (%zu connections)\n",
                seconds, tried.size());
    RecordProperty("start_to_offline_ms", static_cast<int>(seconds * 1000));
    // One handshake deadline (the only address) and the front's frame; a
    // check in front of the sign-in would cost a second deadline, and its
    // connection would come a whole deadline before the sign-in's.
    const qm_net::login_client::Deadlines deadlines;
    const auto one_deadline = std::chrono::duration<double>(deadlines.handshake).count();
    EXPECT_LT(seconds, one_deadline * 1.8) << "the release check held the sign-in back";
    const auto spread = std::chrono::duration<double>(tried.back() - tried.front()).count();
    EXPECT_LT(spread, one_deadline / 2) << "a connection waited for another";
}

}  // namespace
}  // namespace quillmarn::testing
