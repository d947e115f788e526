// The HUD review tool end to end: its window on a private X display stepped
// with keys through the window system's queue, and the program's sweep,
// poses and picture modes as a player of the tool runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qm_client/desktop/loop.hpp"
#include "qm_client/review/window.hpp"
#include "qm_net/testing/run.hpp"
#include "support.hpp"
#include "x_display.hpp"

namespace quillmarn::testing {
namespace {

using qm_client::desktop::LoopControl;
using qm_client::desktop::LoopEvent;
using qm_client::review::ReviewWindow;
using qm_net::testing::TempFolder;
using qm_render::window::Key;
using Environment = std::map<std::string, std::optional<std::string>>;

// One step of a script. `ready` is asked after a batch of events, and `act` runs once, at the
// first yes. `what` serves to name the step a run got stuck before.
struct Action {
    std::string what;
    std::function<bool(ReviewWindow&)> ready;
    std::function<void(ReviewWindow&)> act;
};

// Runs the review's handler on the loop with a script of actions, each
// once its condition holds after a batch; ends at the time limit.
struct Driver : qm_client::desktop::LoopHandler {
    ReviewWindow review;
    std::vector<Action> actions;
    // Index of the action still waiting; it equals the number of actions once the whole script has
    // acted.
    std::size_t next = 0;
    std::chrono::steady_clock::time_point limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool timed_out = false;

    void handle(const LoopEvent& event, LoopControl& control) override {
        // The review goes first, so that the conditions below see the state this event left and an
        // exit it asked for stops the script at once.
        review.handle(event, control);
        if (control.exiting() || event.kind != LoopEvent::Kind::about_to_wait) return;
        // At most one action runs per batch, so the keys it queues can be handled before the next
        // condition is asked.
        if (next < actions.size() && actions[next].ready(review)) {
            actions[next].act(review);
            ++next;
        }
        if (std::chrono::steady_clock::now() > limit) {
            timed_out = true;
            control.exit();
            return;
        }
        // Asks for another batch in 30 ms even when no input comes; conditions and the time limit
        // are looked at only here, and a quiet window would leave both unchecked.
        control.wait_until(qm_render::window::Clock::now() + std::chrono::milliseconds(30));
    }
};

// Queues a press and its release. Named keys leave `character` at 0; letters and signs go as
// Key::character with the character itself.
void tap(const qm_render::window::Window& w, Key key, char32_t character = 0) {
    qm_render::window::synthetic::key(w, 0, key, character, 0, true);
    qm_render::window::synthetic::key(w, 0, key, character, 0, false);
}

// Takes a screenshot and also saves it as a PNG. A failed one is recorded as a test failure but
// does not stop the script: the caller gets a picture of width 0.
Picture shot(const qm_render::testing::VirtualDisplay& display, const std::string& name) {
    auto s = display.screenshot();
    EXPECT_TRUE(s) << (s ? "" : s.error());
    if (!s) return {};
    Picture p{s->width, s->height, std::move(s->pixels)};
    EXPECT_TRUE(qm_render::gpu::write_png(output_folder() / (name + ".png"), to_image(p)));
    return p;
}

TEST(HudReview, TheWindowStepsThroughTheCasesOnKeys) {
    auto display = qm_render::testing::VirtualDisplay::start(1920, 1080);
    ASSERT_TRUE(display) << display.error();
    ::setenv("DISPLAY", display->name().c_str(), 1);
    // Made after DISPLAY names the private display, so that the review's window opens there and
    // not on the desktop of whoever runs the test.
    auto loop = qm_render::window::EventLoop::create();
    ASSERT_TRUE(loop) << loop.error();

    Driver d;
    std::uint64_t mark = 0;
    Picture first, night;
    // `frames` is copied because the returned condition outlives this call; `mark` stays a
    // reference, so the value the last action set is the one compared. With mark at 5,
    // drawn_since(0) holds from frame 6.
    const auto drawn_since = [&](std::uint64_t frames) { return [&, frames](ReviewWindow& r) { return r.frames > mark + frames; }; };
    d.actions = {
        {"the first case drawn", [](ReviewWindow& r) { return r.frames >= 1; },
         [&](ReviewWindow& r) {
             EXPECT_EQ(r.review.case_index, 0);
             EXPECT_TRUE(r.review.day);
             first = shot(*display, "review-mac-keyboard");
             tap(*r.window, Key::right);
             mark = r.frames;
         }},
        {"the second case", drawn_since(0),
         [&](ReviewWindow& r) {
             EXPECT_EQ(r.review.case_index, 1);
             EXPECT_NE(r.review.title().find("mac-gamepad"), std::string::npos) << r.review.title();
             EXPECT_NE(r.review.title().find("Gamepad"), std::string::npos) << r.review.title();
             // Back over the first case to the last, the night one.
             tap(*r.window, Key::left);
             // From case 1 the first press leads to 0 and this one wraps round to 7. The next step
             // therefore waits for index 7 itself, as a new frame alone might still show case 0.
             tap(*r.window, Key::left);
             mark = r.frames;
         }},
        {"the last case", [&](ReviewWindow& r) { return r.review.case_index == 7 && r.frames > mark; },
         [&](ReviewWindow& r) {
             EXPECT_FALSE(r.review.day);
             night = shot(*display, "review-iphone-landscape-gamepad");
             // These five presses must bring the text scale to 2.0. The next step expects the four
             // keys after them to leave the day on, the weather at 1, the chat open and the input
             // at 2.
             for (int i = 0; i < 5; ++i) tap(*r.window, Key::character, U'+');
             tap(*r.window, Key::character, U't');
             tap(*r.window, Key::character, U'w');
             tap(*r.window, Key::character, U'c');
             tap(*r.window, Key::character, U'i');
             mark = r.frames;
         }},
        {"the changed choice", [&](ReviewWindow& r) { return r.review.weather == 1 && r.frames > mark; },
         [&](ReviewWindow& r) {
             EXPECT_EQ(r.review.text_scale, 2.0f);
             EXPECT_TRUE(r.review.day);
             EXPECT_TRUE(r.review.chat_open);
             EXPECT_EQ(r.review.input, 2);
             EXPECT_NE(r.review.title().find("text 2.00"), std::string::npos) << r.review.title();
             EXPECT_NE(r.review.title().find("Cloudy"), std::string::npos) << r.review.title();
             shot(*display, "review-changed");
             // Escape makes the review leave the loop; otherwise the loop would run on with no
             // steps left until the time limit marked it as timed out.
             tap(*r.window, Key::escape);
         }},
    };
    qm_client::desktop::run_loop(*loop, d);
    EXPECT_FALSE(d.timed_out) << "stuck before: " << (d.next < d.actions.size() ? d.actions[d.next].what : "the end");
    // A window that closes early ends the loop without a timeout, so the number of steps that
    // acted is checked as well.
    EXPECT_EQ(d.next, d.actions.size());
    EXPECT_FALSE(d.review.error) << *d.review.error;
    // A shot that failed or was never taken has width 0, and the measurements below need pixels.
    ASSERT_GT(first.width, 0u);
    ASSERT_GT(night.width, 0u);
    // The day case's backdrop is the light sky blue, the night case's dark;
    // the action bar of the desktop case stands out at the bottom middle.
    EXPECT_GT(mean_brightness(first, {700, 300, 400, 200}), 140);
    EXPECT_LT(mean_brightness(night, {600, 150, 100, 60}), 60);
    // The box is centred on the 1920 wide display (730 + 460 / 2 = 960) and ends at 990 + 60 =
    // 1050, 30 pixels above the bottom edge.
    EXPECT_GT(marked_pixels(first, {730, 990, 460, 60}, 40), 1000u);
}

// Settings for running the program with no X or Wayland display: EGL's surfaceless platform lets
// it draw without a window. `home` must outlive the program started with them.
Environment plain_environment(const TempFolder& home) {
    return {{"HOME", home.path().string()}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
            {"EGL_PLATFORM", std::string("surfaceless")}};
}

TEST(HudReview, TheProgramPrintsPosesAndSweepsWithItsFaults) {
    TempFolder home;
    auto poses = Program::start({"--hud-review", "--poses"}, plain_environment(home));
    ASSERT_TRUE(poses);
    ASSERT_EQ(poses->finish(std::chrono::seconds(60)), 0);
    const auto pose_lines = poses->output_lines();
    ASSERT_EQ(pose_lines.size(), 18u);
    // rfind from position 0 can match only at the very start, so this is a prefix test; whatever
    // follows the size is left open. The checks below use it the same way.
    EXPECT_EQ(pose_lines[6].rfind("hud_pose=iphone-15-pro-island-left size=852x393 ", 0), 0u);

    auto sweep = Program::start({"--hud-review", "--sweep", "--faults"}, plain_environment(home));
    ASSERT_TRUE(sweep);
    ASSERT_EQ(sweep->finish(std::chrono::seconds(300)), 0);
    const auto lines = sweep->output_lines();
    ASSERT_FALSE(lines.empty());
    // The number of rows is fixed, while the number with faults may change with the layout and is
    // not compared.
    EXPECT_EQ(lines.back().rfind("hud_sweep_rows=21600 with_faults=", 0), 0u) << lines.back();
    // Overlaps are reported in the output and not through the exit code, which was 0 above.
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& l) { return l.rfind("  overlap ", 0) == 0; }));

    // A stray word after valid arguments has to be refused, with a non-zero exit and a message on
    // the error stream.
    auto extra = Program::start({"--hud-review", "--sweep", "--faults", "x"}, plain_environment(home));
    ASSERT_TRUE(extra);
    EXPECT_NE(extra->finish(std::chrono::seconds(60)), 0);
    EXPECT_TRUE(std::ranges::any_of(extra->error_lines(), [](const std::string& l) {
        return l.find("unexpected HUD review argument") != std::string::npos;
    })) << ::testing::PrintToString(extra->error_lines());
}

TEST(HudReview, TheProgramWritesAPictureSet) {
    TempFolder home;
    const auto dir = home.path() / "levels";
    auto run = Program::start({"--hud-review", "--level-pictures", dir.string()}, plain_environment(home));
    ASSERT_TRUE(run);
    ASSERT_EQ(run->finish(std::chrono::seconds(600)), 0) << ::testing::PrintToString(run->error_lines());
    const auto lines = run->output_lines();
    // One line per picture: 18 poses, numbered 00 to 17, by day and by night, in six variants,
    // makes 216.
    EXPECT_EQ(lines.size(), 18u * 2 * 6);
    EXPECT_EQ(lines[0].rfind("hud_capture=" + (dir / "00-mac-1080p-part-day.png").string() + " size=1920x1080 adapter=", 0),
              0u)
        << lines[0];
    EXPECT_TRUE(std::filesystem::exists(dir / "17-duo-open-cap-night.png"));
    // Keeps one picture beyond the temporary folder. Without overwrite_existing the copy would
    // fail when an earlier run had left the file there.
    std::filesystem::copy_file(dir / "05-iphone-15-pro-up-day.png", output_folder() / "05-iphone-15-pro-up-day.png",
                               std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace quillmarn::testing
