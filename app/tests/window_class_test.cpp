// The program's window as the desktop sees it: its name is the game's and
// its class is the one the desktop entry names, so that the task list shows
// the game under its entry.
#include <gtest/gtest.h>

#include "qm_client/strings.hpp"
#include "qm_net/testing/run.hpp"
#include "support.hpp"
#include "x_display.hpp"
#include "x_tools.hpp"

namespace quillmarn::testing {
namespace {

TEST(WindowClass, TheProgramsWindowCarriesTheGamesNameAndClass) {
    auto display = qm_render::testing::VirtualDisplay::start(640, 480);
    ASSERT_TRUE(display) << display.error();
    qm_net::testing::TempFolder home;
    auto program = Program::start({"--windowed", "--width", "640", "--height", "480"},
                                  {{"HOME", home.path().string()},
                                   {"DISPLAY", display->name()},
                                   {"WAYLAND_DISPLAY", std::nullopt},
                                   {"QUILLMARN_TRACE_DESKTOP", "1"},
                                   {"QUILLMARN_UPDATE_READY", std::nullopt},
                                   {"QUILLMARN_UPDATE_HELPER", std::nullopt}});
    ASSERT_TRUE(program);
    ASSERT_TRUE(program->wait_for_error_line(
        [](const std::string& line) { return line.starts_with("quillmarn_desktop event=heartbeat"); },
        std::chrono::seconds(120)))
        << ::testing::PrintToString(program->error_lines());

    const auto windows = top_level_windows(display->name());
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].instance, "quillmarn");
    EXPECT_EQ(windows[0].class_name, "Quillmarn");
    EXPECT_EQ(windows[0].name, qm_client::strings::text("title"));
}

}  // namespace
}  // namespace quillmarn::testing
