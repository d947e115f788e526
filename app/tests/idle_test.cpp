// What the game costs while nobody looks at it: a window taken off the
// screen (unmapped, or minimised through the window manager) draws nothing
// until it is shown again, in the front phase and in the world, and a
// progress screen on which nothing moves rests after each frame, while one
// whose bar moves is drawn at the frame rate. The program's own counts tell
// what was drawn; the processor time of the process over the same stretch is
// printed in cores.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "front/state.hpp"
#include "qm_client/desktop/world.hpp"
#include "qm_client/strings.hpp"
#include "qm_net/testing/run.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "support.hpp"
#include "world_service.hpp"
#include "x_display.hpp"
#include "x_tools.hpp"

namespace quillmarn::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qm_client::front::FrameScreen;

// Processor time (user and system) of a process so far, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks; the fields after it
    // start with the state (field 3); utime and stime are fields 14 and 15.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) utime = std::stoull(field);
        if (number == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A stretch of wall time and the processor time a process spent in it.
class CoreMeter {
public:
    explicit CoreMeter(pid_t pid) : pid_(pid), wall_(Clock::now()), cpu_(cpu_seconds(pid)) {}
    double cores() const {
        const double wall = std::chrono::duration<double>(Clock::now() - wall_).count();
        return wall > 0 ? (cpu_seconds(pid_) - cpu_) / wall : 0;
    }

private:
    pid_t pid_;
    Clock::time_point wall_;
    double cpu_;
};

// One heartbeat of the desktop trace: whether the window was hidden then,
// and the frames drawn and presented by then.
struct Beat {
    bool hidden = false;
    std::uint64_t draw_attempts = 0;
    std::uint64_t presented = 0;
};

std::uint64_t count_in(const std::string& line, std::string_view key) {
    const auto at = line.find(key);
    if (at == std::string::npos) return 0;
    return std::strtoull(line.c_str() + at + key.size(), nullptr, 10);
}

// The n-th heartbeat of the run (counting from 1), once it came.
std::optional<Beat> heartbeat(Program& program, std::size_t n, std::chrono::seconds timeout) {
    std::size_t count = 0;
    std::string found;
    const bool came = program.wait_for_error_line(
        [&](const std::string& line) {
            if (!line.starts_with("quillmarn_desktop event=heartbeat ") || ++count < n) return false;
            found = line;
            return true;
        },
        timeout);
    if (!came) return std::nullopt;
    Beat beat;
    beat.hidden = found.find(" occluded=true") != std::string::npos ||
                  found.find(" minimized=Some(true)") != std::string::npos ||
                  found.find(" visible=Some(false)") != std::string::npos;
    beat.draw_attempts = count_in(found, " draw_attempts=");
    beat.presented = count_in(found, " surface_submissions=");
    return beat;
}

// The next heartbeat after the n-th that satisfies `wanted`; n moves to it.
std::optional<Beat> heartbeat_where(Program& program, std::size_t& n, const std::function<bool(const Beat&)>& wanted,
                                    std::chrono::seconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(end - Clock::now()) + 1s;
        const std::optional<Beat> beat = heartbeat(program, n + 1, left);
        if (!beat) return std::nullopt;
        ++n;
        if (wanted(*beat)) return beat;
    }
    return std::nullopt;
}

enum class HideBy { unmapping, minimising };

TEST(IdleWindow, AHiddenTitleWindowDrawsNothingAndDrawsAgainWhenShown) {
    for (const HideBy how : {HideBy::unmapping, HideBy::minimising}) {
        const char* name = how == HideBy::unmapping ? "unmapped" : "minimised";
        SCOPED_TRACE(name);
        auto display = qm_render::testing::VirtualDisplay::start(800, 600);
        ASSERT_TRUE(display) << display.error();
        auto manager = WindowManager::start(display->name());
        ASSERT_TRUE(manager);
        qm_net::testing::TempFolder home;
        auto program = Program::start({"--windowed", "--width", "640", "--height", "480"},
                                      {{"HOME", home.path().string()},
                                       {"DISPLAY", display->name()},
                                       {"WAYLAND_DISPLAY", std::nullopt},
                                       {"EGL_PLATFORM", std::string("surfaceless")},
                                       {"QUILLMARN_TRACE_DESKTOP", std::string("1")},
                                       {"QUILLMARN_TRACE_LOADING", std::nullopt},
                                       {"QUILLMARN_UPDATE_SIGNIN", std::nullopt},
                                       {"QUILLMARN_UPDATE_READY", std::nullopt},
                                       {"QUILLMARN_UPDATE_HELPER", std::nullopt}});
        ASSERT_TRUE(program);

        std::size_t n = 0;
        const auto drawing = heartbeat_where(*program, n, [](const Beat& b) { return b.presented >= 5; }, 300s);
        ASSERT_TRUE(drawing) << ::testing::PrintToString(program->error_lines());
        const std::optional<std::uint64_t> window = window_named(display->name(), qm_client::strings::text("title"));
        ASSERT_TRUE(window);

        // Three heartbeats shown, then as many hidden, measured alike.
        const auto any = [](const Beat&) { return true; };
        const auto shown_from = heartbeat_where(*program, n, any, 60s);
        ASSERT_TRUE(shown_from);
        CoreMeter shown_meter(program->pid());
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(heartbeat_where(*program, n, any, 60s));
        const auto shown_to = heartbeat_where(*program, n, any, 60s);
        ASSERT_TRUE(shown_to);
        const double shown_cores = shown_meter.cores();

        if (how == HideBy::unmapping) {
            ASSERT_TRUE(set_window_mapped(display->name(), *window, false));
        } else {
            ASSERT_TRUE(iconify_window(display->name(), *window));
        }
        const auto hidden = heartbeat_where(*program, n, [](const Beat& b) { return b.hidden; }, 60s);
        ASSERT_TRUE(hidden) << "the program never saw its window go";
        CoreMeter hidden_meter(program->pid());
        for (int i = 0; i < 3; ++i) {
            const auto later = heartbeat_where(*program, n, any, 60s);
            ASSERT_TRUE(later);
            EXPECT_TRUE(later->hidden);
            EXPECT_EQ(later->draw_attempts, hidden->draw_attempts) << "a hidden window drew a frame";
            EXPECT_EQ(later->presented, hidden->presented);
        }
        const double hidden_cores = hidden_meter.cores();

        ASSERT_TRUE(set_window_mapped(display->name(), *window, true));
        const std::uint64_t before = hidden->presented;
        const auto again =
            heartbeat_where(*program, n, [&](const Beat& b) { return !b.hidden && b.presented >= before + 3; }, 120s);
        EXPECT_TRUE(again) << "drawing did not resume when the window came back";

        std::printf("title window %s: shown %.2f cores (%llu frames in the stretch), hidden %.2f cores\n", name,
                    shown_cores, static_cast<unsigned long long>(shown_to->presented - shown_from->presented),
                    hidden_cores);
        RecordProperty(std::string(name) + "_shown_cores", std::to_string(shown_cores));
        RecordProperty(std::string(name) + "_hidden_cores", std::to_string(hidden_cores));
    }
}

TEST(IdleWindow, AWorldInAHiddenWindowRunsOnWithoutDrawingAndDrawsAgainWhenShown) {
    std::string error;
    std::unique_ptr<WorldService> world = WorldService::start(error);
    ASSERT_TRUE(world) << error;
    const std::string token = world->device_token("idler@example.com");
    ASSERT_EQ(token.size(), 64u);
    CapturedOutput output(world->folder / "stdout.txt");
    ShellLoop::Setup setup = world->shell_setup(640, 480, token, std::chrono::seconds(400));
    setup.window_manager = true;
    auto shell = ShellLoop::start(std::move(setup));
    ASSERT_TRUE(shell);

    const std::string display(std::getenv("DISPLAY"));
    std::uint64_t window = 0;
    std::uint32_t frames_hidden = 0;
    std::uint32_t tick_hidden = 0;
    Clock::time_point mark{};
    std::optional<CoreMeter> shown_meter, hidden_meter;
    std::uint32_t frames_shown = 0;
    double shown_cores = 0, hidden_cores = 0, shown_seconds = 0;
    std::uint32_t frames_drawn_hidden = 0;
    bool still_in_world = false, mapped_again = false;
    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world drawn",
         [&](auto& game) { return game.in_world() && stage_of(game) && inspect(app_of(game)).view.frames >= 3; },
         [&](auto& game) {
             auto native = shell->window().native();
             ASSERT_TRUE(native) << native.error();
             window = native->x11_window;
             shown_meter.emplace(::getpid());
             frames_shown = inspect(app_of(game)).view.frames;
             mark = Clock::now();
         }},
        {"a few frames shown", [&](auto& game) { return inspect(app_of(game)).view.frames >= frames_shown + 5; },
         [&](auto& game) {
             shown_cores = shown_meter->cores();
             shown_seconds = std::chrono::duration<double>(Clock::now() - mark).count();
             frames_shown = inspect(app_of(game)).view.frames - frames_shown;
             ASSERT_TRUE(iconify_window(display, window));
         }},
        // The loop hears of it in the batch that ends the hiding frame.
        {"the window gone", [&](auto& game) { return !game.desktop.window->visible().value_or(true); },
         [&](auto& game) {
             frames_hidden = inspect(app_of(game)).view.frames;
             tick_hidden = inspect(app_of(game)).mirror.world_tick;
             hidden_meter.emplace(::getpid());
             mark = Clock::now();
         }},
        // The session goes on meanwhile: the world's ticks come in.
        {"a few seconds of the world's ticks hidden",
         [&](auto& game) { return Clock::now() - mark >= 2s && inspect(app_of(game)).mirror.world_tick >= tick_hidden + 20; },
         [&](auto& game) {
             hidden_cores = hidden_meter->cores();
             frames_drawn_hidden = inspect(app_of(game)).view.frames - frames_hidden;
             still_in_world = game.in_world();
             mapped_again = set_window_mapped(display, window, true);
         }},
        {"the world drawn again", [&](auto& game) { return inspect(app_of(game)).view.frames >= frames_hidden + 3; },
         [](auto&) {}},
    });
    // The app's report lines went to the file; the checks' words go to the console.
    output.release();
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics();
    EXPECT_EQ(frames_drawn_hidden, 0u) << "the world drew into a hidden window";
    EXPECT_TRUE(still_in_world);
    EXPECT_TRUE(mapped_again);
    std::printf("world window: shown %.2f cores (%u frames in %.1f s), hidden %.2f cores (the test process)\n",
                shown_cores, frames_shown, shown_seconds, hidden_cores);
    RecordProperty("world_shown_cores", std::to_string(shown_cores));
    RecordProperty("world_hidden_cores", std::to_string(hidden_cores));
}

// A world that is started and never arrives: the front end waits for it on
// its progress screen.
struct NeverArriving final : qm_client::desktop::WorldPhase {
    qm_client::pointer::CursorCache cache;
    bool in_world() const override { return false; }
    qm_client::desktop::StageStep step(qm_client::front::FrontApp&, qm_render::front::gpu::FrontRenderer&) override {
        return qm_client::desktop::StageStep::nothing;
    }
    qm_client::desktop::StageFrame frame(qm_client::front::FrontApp&, qm_render::front::gpu::FrontRenderer&) override {
        return {};
    }
    qm_client::desktop::StageFrame unseen_frame(qm_client::front::FrontApp&,
                                                qm_render::front::gpu::FrontRenderer&) override {
        return {};
    }
    void window_event(const qm_render::window::Event&) override {}
    void device_event(const qm_render::window::Event&) override {}
    void take_window(std::shared_ptr<qm_render::window::Window>, std::optional<std::array<double, 2>>, bool) override {}
    qm_render::window::Window* window() override { return nullptr; }
    qm_client::desktop::Instant last_frame() const override { return {}; }
    void set_last_frame(qm_client::desktop::Instant) override {}
    qm_client::pointer::CursorCache& cursor_cache() override { return cache; }
    bool shows_custom_cursor() const override { return false; }
    qm_client::Status finish(bool) override { return {}; }
};

// A signed-in player whose world entry is started and never arrives: the
// progress screen waits, its backdrop held still (the run's desktop has its
// animations off).
struct Waiting {
    std::unique_ptr<WorldService> world;
    std::unique_ptr<ShellLoop> shell;

    // False, with a test failure saying where, when something did not start.
    bool start(const std::string& address) {
        std::string error;
        world = WorldService::start(error);
        EXPECT_TRUE(world) << error;
        if (!world) return false;
        const std::string token = world->device_token(address);
        EXPECT_EQ(token.size(), 64u);
        ShellLoop::Setup setup = world->shell_setup(1280, 720, token, std::chrono::seconds(300));
        setup.start_world = [](qm_client::front::WorldEntry, bool, qm_client::front::FrontApp&,
                               qm_render::front::gpu::FrontRenderer&)
            -> qm_client::Result<std::unique_ptr<qm_client::desktop::WorldPhase>> {
            return std::make_unique<NeverArriving>();
        };
        shell = ShellLoop::start(std::move(setup));
        return shell != nullptr;
    }
};

TEST(IdleWindow, TheProgressScreenWithNothingMovingRestsAfterEachFrame) {
    Waiting waiting;
    ASSERT_TRUE(waiting.start("waiter@example.com"));
    ShellLoop* shell = waiting.shell.get();

    Clock::time_point from{};
    std::uint64_t presented_from = 0;
    std::uint64_t presented_seen = 0;
    std::optional<CoreMeter> meter;
    double seconds = 0, cores = 0;
    std::uint64_t frames = 0;
    // After each batch that presented a frame: how long the loop means to
    // rest before the next.
    std::vector<double> rests_ms;
    const bool done = shell->run({
        step_entering_world(*shell),
        {"the progress screen",
         [&](auto& game) {
             return game.desktop.front.frame_screen() == FrameScreen::Loading && showing(game, "world_connecting");
         },
         [&](auto&) {
             from = Clock::now();
             presented_from = presented_seen = shell->presented();
             meter.emplace(::getpid());
         }},
        {"ten frames of waiting",
         [&](auto& game) {
             if (shell->presented() != presented_seen) {
                 presented_seen = shell->presented();
                 rests_ms.push_back(std::chrono::duration<double, std::milli>(game.desktop.deadline - Clock::now()).count());
             }
             return shell->presented() >= presented_from + 10;
         },
         [&](auto& game) {
             cores = meter->cores();
             seconds = std::chrono::duration<double>(Clock::now() - from).count();
             frames = shell->presented() - presented_from;
             EXPECT_EQ(game.desktop.front.frame_screen(), FrameScreen::Loading);
             shell->screenshot("waiting");
         }},
    });
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics();
    const double rate = static_cast<double>(frames) / seconds;
    std::printf("progress screen: %.1f frames a second, %.2f cores (the test process)\n", rate, cores);
    RecordProperty("waiting_frames_per_second", std::to_string(rate));
    RecordProperty("waiting_cores", std::to_string(cores));
    // The screen's first frame shows its bar where the entry put it, a
    // move, and is followed by one a period later; from then on nothing
    // moves and after every frame the loop rests, on a slow machine as on a
    // fast one.
    ASSERT_GE(rests_ms.size(), 2u);
    const double least = *std::min_element(rests_ms.begin() + 1, rests_ms.end());
    const double wanted = std::chrono::duration<double, std::milli>(qm_client::desktop::kWaitingRest).count();
    EXPECT_GE(least, wanted / 2) << ::testing::PrintToString(rests_ms);
}

// The same screen while its bar moves (the test moves it as a download
// would, every time the loop comes round): it is drawn at the frame rate, so
// the bar moves smoothly, not in jumps four times a second.
TEST(IdleWindow, TheProgressScreenWhoseBarMovesIsDrawnAtTheFrameRate) {
    Waiting waiting;
    ASSERT_TRUE(waiting.start("mover@example.com"));
    ShellLoop* shell = waiting.shell.get();

    Clock::time_point from{};
    std::uint64_t presented_from = 0;
    std::uint64_t frames = 0;
    float progress = 0.1f;
    const auto move_bar = [&](qm_client::desktop::Game& game) {
        progress = progress < 0.9f ? progress + 0.001f : 0.1f;
        game.desktop.front.state().progress = progress;
    };
    const bool done = shell->run({
        step_entering_world(*shell),
        {"the progress screen",
         [&](auto& game) {
             return game.desktop.front.frame_screen() == FrameScreen::Loading && showing(game, "world_connecting") &&
                    shell->presented() >= 3;
         },
         [&](auto& game) {
             move_bar(game);
             from = Clock::now();
             presented_from = shell->presented();
         }},
        {"one second of a moving bar",
         [&](auto& game) {
             move_bar(game);
             return Clock::now() - from >= 1s;
         },
         [&](auto& game) {
             frames = shell->presented() - presented_from;
             EXPECT_EQ(game.desktop.front.frame_screen(), FrameScreen::Loading);
             EXPECT_TRUE(game.desktop.front.state().reduce_motion) << "the desktop's preference was not read";
             shell->screenshot("moving-bar");
         }},
    });
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics();
    std::printf("progress screen with a moving bar: %llu frames in one second\n",
                static_cast<unsigned long long>(frames));
    RecordProperty("moving_bar_frames_per_second", std::to_string(frames));
    // Resting after each frame allows at most four a second; at the frame
    // rate even a slow machine's frames come far more often.
    EXPECT_GE(frames, 12u);
}

}  // namespace
}  // namespace quillmarn::testing
