// The real program, run as a player or a tool would run it: a window run on
// a private X display that shows the title screen and presents its frames,
// the headless captures of three screens and the headless measurement. The
// pictures go to the test's output folder.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "qm_client/front/app.hpp"
#include "qm_net/testing/run.hpp"
#include "support.hpp"
#include "x_display.hpp"

namespace quillmarn::testing {
namespace {

using qm_net::testing::TempFolder;
using Environment = std::map<std::string, std::optional<std::string>>;

// A clean environment for the program: its own home, no traces unless
// asked, no update hand-off, no Wayland.
Environment environment_for(const TempFolder& home, std::optional<std::string> display) {
    return {{"HOME", home.path().string()},
            {"DISPLAY", std::move(display)},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QUILLMARN_TRACE_DESKTOP", std::nullopt},
            {"QUILLMARN_TRACE_LOADING", std::nullopt},
            {"QUILLMARN_UPDATE_SIGNIN", std::nullopt},
            {"QUILLMARN_UPDATE_READY", std::nullopt},
            {"QUILLMARN_UPDATE_HELPER", std::nullopt}};
}

// The front end's own frame for a screen at the program's default size,
// with the same (empty) home: where the layout puts its controls.
qm_render::front::FrontFrame layout_of(std::string_view screen, const TempFolder& home) {
    const char* old_home = std::getenv("HOME");
    const std::string kept = old_home != nullptr ? old_home : "";
    ::setenv("HOME", home.path().c_str(), 1);
    auto front = qm_client::front::FrontApp::create({});
    EXPECT_TRUE(front);
    if (screen == "signin") front->show_sign_in();
    if (screen == "settings") front->show_settings();
    front->set_view_size(1280, 720);
    front->update(1.0f / 60.0f);
    auto frame = front->frame();
    if (old_home != nullptr) ::setenv("HOME", kept.c_str(), 1);
    return frame;
}

std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool has_line_starting(const std::vector<std::string>& lines, std::string_view start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

std::uint64_t submissions_in(const std::string& heartbeat) {
    const std::string key = " surface_submissions=";
    const auto at = heartbeat.find(key);
    if (at == std::string::npos) return 0;
    return std::strtoull(heartbeat.c_str() + at + key.size(), nullptr, 10);
}

TEST(Program, AWindowRunShowsTheTitleScreenOverTheBackdropAndPresentsItsFrames) {
    auto display = qm_render::testing::VirtualDisplay::start(1280, 720);
    ASSERT_TRUE(display) << display.error();
    TempFolder home;
    Environment env = environment_for(home, display->name());
    env["QUILLMARN_TRACE_DESKTOP"] = "1";
    // The measured frames make the run print how many frames it presented.
    auto program = Program::start({"--windowed", "--exit-after-frames", "300", "--measure-frames", "100"}, env);
    ASSERT_TRUE(program);

    const bool drawing = program->wait_for_error_line(
        [](const std::string& line) {
            return line.rfind("quillmarn_desktop event=heartbeat", 0) == 0 && submissions_in(line) >= 20;
        },
        std::chrono::seconds(300));
    ASSERT_TRUE(drawing) << "no frames were presented";
    auto shot = display->screenshot();
    ASSERT_TRUE(shot) << shot.error();
    Picture picture;
    picture.width = shot->width;
    picture.height = shot->height;
    picture.pixels = shot->pixels;
    ASSERT_TRUE(qm_render::gpu::write_png(output_folder() / "title-window.png", to_image(picture)));

    const auto status = program->finish(std::chrono::seconds(600));
    RecordProperty("peak_resident_kib", std::to_string(program->peak_resident_kib()));
    std::printf("window run: peak resident %ld KiB\n", program->peak_resident_kib());
    ASSERT_EQ(status, 0) << ::testing::PrintToString(program->error_lines());
    const auto out = program->output_lines();
    EXPECT_TRUE(has_line_starting(out, "execution=window front_frames=300 adapter=")) << ::testing::PrintToString(out);
    for (const auto& line : out) std::printf("%s\n", line.c_str());

    // The desktop trace: the resume that made the window, the window as
    // made, and heartbeats of a title screen that presents.
    const auto err = program->error_lines();
    const auto traced = [&](std::string_view start, std::string_view part) {
        return std::any_of(err.begin(), err.end(), [&](const std::string& l) {
            return l.rfind(start, 0) == 0 && l.find(part) != std::string::npos;
        });
    };
    EXPECT_TRUE(traced("quillmarn_desktop event=resumed pid=", " existing_window=false"));
    EXPECT_TRUE(traced("quillmarn_desktop event=window_created pid=", " width=1280 height=720 scale=1 visible=Some(true) "));
    EXPECT_TRUE(traced("quillmarn_desktop event=heartbeat pid=", " screen=Title focused=true visible=Some(true) "
                                                                  "minimized=Some(false) occluded=false"));
    EXPECT_TRUE(traced("quillmarn_desktop event=heartbeat pid=", " surface_status=presented"));

    const auto frame = layout_of("title", home);
    EXPECT_TRUE(shows_controls(picture, frame));
    // The backdrop: a dark sky of many colours (stars, rings, the sun) around the card.
    EXPECT_GT(distinct_colours(picture), 500u);
    EXPECT_LT(mean_brightness(picture, {0, 0, 200, 120}), 70.0);
    ASSERT_FALSE(frame.controls.empty());
    // The first control is the primary button on its light fill.
    EXPECT_GT(mean_brightness(picture, frame.controls.front().rect), 150.0);
}

TEST(Program, AWindowCaptureIsTakenOnTheSixtiethFrameAndEndsTheRun) {
    auto display = qm_render::testing::VirtualDisplay::start(640, 480);
    ASSERT_TRUE(display) << display.error();
    TempFolder home;
    const auto capture = output_folder() / "window.raw";
    std::filesystem::remove(capture);
    auto program = Program::start({"--windowed", "--width", "640", "--height", "480", "--capture", capture.string()},
                                  environment_for(home, display->name()));
    ASSERT_TRUE(program);
    const auto status = program->finish(std::chrono::seconds(300));
    std::printf("window capture: peak resident %ld KiB\n", program->peak_resident_kib());
    ASSERT_EQ(status, 0) << ::testing::PrintToString(program->error_lines());
    EXPECT_EQ(program->output_lines(),
              std::vector<std::string>{"capture=" + capture.string() + " width=640 height=480 format=rgba8"});
    // The window's description has no "execution" member.
    EXPECT_EQ(read(output_folder() / "window.json"),
              R"({"format":"rgba8","height":480,"progress":0.0,"screen":"Title","width":640})");
    const std::string bytes = read(capture);
    ASSERT_EQ(bytes.size(), 640u * 480u * 4u);
    const Picture picture = from_rgba(640, 480, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(qm_render::gpu::write_png(output_folder() / "window.png", to_image(picture)));
    EXPECT_GT(distinct_colours(picture), 300u);
}

TEST(Program, HeadlessCapturesShowEachScreenWhereItsLayoutPutsIt) {
    const struct {
        std::string screen;
        std::string name;
    } cases[] = {{"title", "Title"}, {"signin", "SignIn"}, {"settings", "Settings"}};
    std::vector<Picture> pictures;
    for (const auto& c : cases) {
        TempFolder home;
        const auto capture = output_folder() / (c.screen + ".raw");
        auto program = Program::start({"--headless-capture", "--capture", capture.string(), "--screen", c.screen},
                                      environment_for(home, std::nullopt));
        ASSERT_TRUE(program);
        const auto status = program->finish(std::chrono::seconds(300));
        std::printf("%s capture: peak resident %ld KiB\n", c.screen.c_str(), program->peak_resident_kib());
        ASSERT_EQ(status, 0) << ::testing::PrintToString(program->error_lines());
        EXPECT_EQ(program->output_lines(),
                  std::vector<std::string>{"offscreen_capture=" + capture.string() + " width=1280 height=720 format=rgba8"});
        EXPECT_EQ(read(output_folder() / (c.screen + ".json")),
                  R"({"execution":"offscreen","format":"rgba8","height":720,"progress":0.0,"screen":")" + c.name +
                      R"(","width":1280})");
        const std::string bytes = read(capture);
        ASSERT_EQ(bytes.size(), 1280u * 720u * 4u);
        const Picture picture = from_rgba(1280, 720, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        ASSERT_TRUE(qm_render::gpu::write_png(output_folder() / (c.screen + ".png"), to_image(picture)));
        EXPECT_GT(distinct_colours(picture), 500u) << c.screen;
        EXPECT_TRUE(shows_controls(picture, layout_of(c.screen, home))) << c.screen;
        pictures.push_back(picture);
    }
    // Each screen is a picture of its own.
    EXPECT_NE(pictures[0].pixels, pictures[1].pixels);
    EXPECT_NE(pictures[1].pixels, pictures[2].pixels);
}

TEST(Program, TheHeadlessMeasurementPrintsItsReportLines) {
    TempFolder home;
    // The software renderer on a shared machine needs more than the default
    // three minutes for 700 frames.
    auto program = Program::start({"--headless-measure", "--measure-frames", "600", "--measurement-timeout-seconds", "3600"},
                                  environment_for(home, std::nullopt));
    ASSERT_TRUE(program);
    const auto status = program->finish(std::chrono::seconds(900));
    std::printf("measurement: peak resident %ld KiB\n", program->peak_resident_kib());
    ASSERT_EQ(status, 0) << ::testing::PrintToString(program->error_lines());
    const auto out = program->output_lines();
    for (const auto& line : out) std::printf("%s\n", line.c_str());
    ASSERT_EQ(out.size(), 6u) << ::testing::PrintToString(out);
    EXPECT_EQ(out[0],
              "execution=offscreen presentation_not_measured=true width=1280 height=720 warmup_gpu_samples=100 "
              "requested_gpu_samples=600 backdrop_only=false");
    EXPECT_EQ(out[1].rfind("offscreen_completed_frames=700 adapter=", 0), 0u) << out[1];
    // This machine's GPU has no timestamp queries: its times are not measured.
    EXPECT_EQ(out[2], "gpu_ms=NOT_AVAILABLE");
    EXPECT_EQ(out[3], "backdrop_gpu_ms=NOT_AVAILABLE");
    EXPECT_EQ(out[4].rfind("client_cpu_samples=600 client_cpu_mean_ms=", 0), 0u) << out[4];
    EXPECT_EQ(out[5].rfind("menu_cpu_samples=600 menu_cpu_mean_ms=", 0), 0u) << out[5];
}

}  // namespace
}  // namespace quillmarn::testing
