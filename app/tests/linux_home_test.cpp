// The game's files in a Linux home: from the first start in the base
// directories (~/.config, ~/.cache, ~/.local/share) and nothing under
// ~/Library; a home that an earlier build left with its files under
// ~/Library starts with them moved to their places, and plays on with them.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "front/state.hpp"
#include "sign_in_service.hpp"

namespace quillmarn::testing {
namespace {

namespace fs = std::filesystem;
using qm_client::front::FrameScreen;
using qm_render::window::Key;

// Every file and folder below `root`, as paths relative to it, sorted.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> paths;
    // Throws when `root` cannot be opened, so a missing home fails the test and does not pass as a
    // home without a Library folder.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        paths.push_back(fs::relative(entry.path(), root).string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the function returns.
    std::ofstream(path, std::ios::binary) << text;
}

bool holds(const std::vector<std::string>& paths, std::string_view path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

bool anything_under_library(const std::vector<std::string>& paths) {
    // Paths are relative to the home, so this looks at its top level only. Folders are listed as
    // well, so even an empty Library left behind counts.
    return std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return p.starts_with("Library"); });
}

std::unique_ptr<ShellLoop> start(SignInService& service,
                                 std::function<void(const fs::path& home)> prepare = {}) {
    ShellLoop::Setup setup;
    setup.display_width = 640;
    setup.display_height = 480;
    // No "--windowed": the window preference decides.
    setup.arguments = {"--width", "640", "--height", "480"};
    // On X, fullscreen is requested from a window manager, and both tests look at whether the
    // window is fullscreen.
    setup.window_manager = true;
    setup.limit = std::chrono::seconds(120);
    // `config` and `prepare` are captured by value, because the function is moved into the setup
    // and must not refer to this call's parameters. The login option is added here since its path
    // depends on the home.
    setup.prepare_home = [config = service.config(), prepare](const fs::path& home, std::vector<std::string>& arguments) {
        fs::create_directories(home / "service");
        const auto path = write_config(home / "service", config);
        arguments.insert(arguments.end(), {"--login-config", path.string()});
        // Calling an empty std::function would throw, and the first test passes none.
        if (prepare) prepare(home);
    };
    return ShellLoop::start(std::move(setup));
}

TEST(LinuxHome, AFreshHomeGetsTheGamesFilesInTheBaseDirectoriesAndNothingUnderLibrary) {
    SignInService service("123456");
    auto shell = start(service);
    ASSERT_TRUE(shell);
    const fs::path home = shell->home().path();
    // With no saved preference the game is expected to start fullscreen. F11 then turns it into a
    // window, and the second step waits for that before the sign-in begins. The two actions
    // account for the two files checked at the end: the window preference and the device token.
    std::vector<Step> steps{
        {"a fullscreen frame", [&](auto& game) { return shell->presented() >= 2 && game.desktop.window->fullscreen(); },
         [&](auto&) { press(shell->window(), Key::other, 0, qm_render::window::kScancodeF11); }},
        {"a window", [](auto& game) { return !game.desktop.window->fullscreen(); }, [](auto&) {}},
    };
    for (Step& step : steps_signing_in(*shell, "player@example.com", "123456")) steps.push_back(std::move(step));
    ASSERT_TRUE(shell->run(std::move(steps))) << shell->failure << "\n" << shell->diagnostics();

    // Listed after the run, so that files written during the sign-in are covered too.
    const auto paths = tree(home);
    EXPECT_FALSE(anything_under_library(paths)) << ::testing::PrintToString(paths);
    EXPECT_EQ(qm_net::testing::read_file(home / ".config/quillmarn/window-settings.json"), R"({"windowed":true})");
    EXPECT_EQ(qm_net::testing::read_file(home / ".local/share/quillmarn/device-token"), kDeviceToken);
    // Catches a failure that the game reports in these words but plays on through.
    EXPECT_EQ(shell->diagnostics().find("could not"), std::string::npos) << shell->diagnostics();
}

TEST(LinuxHome, AHomeWithTheOldPlacesStartsWithItsFilesMovedAndUsesThem) {
    SignInService service("123456");
    auto shell = start(service, [](const fs::path& home) {
        const fs::path support = home / "Library/Application Support/Quillmarn";
        const fs::path caches = home / "Library/Caches/Quillmarn";
        // The old support folder mixes what now goes to two places: the settings files belong in
        // ~/.config, the token in ~/.local/share. The window preference is the opposite of the
        // fullscreen start in the test above, so a game that ignored the old file would be
        // noticed.
        write_text(support / "front-settings.json", R"({"text_scale":1.5})");
        write_text(support / "window-settings.json", R"({"windowed":true})");
        write_text(support / "device-token", kDeviceToken);
        ::chmod((support / "device-token").c_str(), 0600);
        // Two different subfolders, so the move has to keep the layout below the cache folder:
        // packs/client/7.bin must reappear under the same relative path.
        write_text(caches / "packs/client/7.bin", "a kept tile");
        write_text(caches / "settings/1.json", R"({"sections":{}})");
    });
    ASSERT_TRUE(shell);
    const fs::path home = shell->home().path();
    ASSERT_TRUE(shell->run({
        {"the title screen, signed in with the moved token",
         [&](auto& game) {
             // No step here enters an address or a code, so a sign_out control on the title screen
             // means that the stored token signed the player in.
             return shell->presented() >= 2 && game.desktop.front.frame_screen() == FrameScreen::Title &&
                    control_labelled(game, "sign_out");
         },
         [&](auto& game) {
             shell->screenshot("moved-home");
             // The moved preference: a window, not fullscreen.
             EXPECT_FALSE(game.desktop.window->fullscreen());
             // Read from the running game, which shows that the moved file was loaded and not just
             // put in its new place.
             EXPECT_FLOAT_EQ(game.desktop.front.state().settings.text_scale, 1.5f);
         }},
    })) << shell->failure << "\n" << shell->diagnostics();

    const auto devices = service.seen("device");
    // An ASSERT, because the next line indexes the first entry. Exactly one device request is
    // expected, and it must carry the token from the old folder.
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].member("device_token"), kDeviceToken);
    const auto paths = tree(home);
    EXPECT_FALSE(anything_under_library(paths)) << ::testing::PrintToString(paths);
    using qm_net::testing::read_file;
    // Compared as whole text after the run: the files must arrive unchanged, and the game must not
    // have replaced them with defaults while it played.
    EXPECT_EQ(read_file(home / ".config/quillmarn/front-settings.json"), R"({"text_scale":1.5})");
    EXPECT_EQ(read_file(home / ".config/quillmarn/window-settings.json"), R"({"windowed":true})");
    EXPECT_EQ(read_file(home / ".cache/quillmarn/packs/client/7.bin"), "a kept tile");
    EXPECT_EQ(read_file(home / ".cache/quillmarn/settings/1.json"), R"({"sections":{}})");
    // The renewal may have replaced the token; it is kept where it belongs.
    EXPECT_TRUE(holds(paths, ".local/share/quillmarn/device-token")) << ::testing::PrintToString(paths);
    EXPECT_EQ(shell->diagnostics().find("could not"), std::string::npos) << shell->diagnostics();
}

}  // namespace
}  // namespace quillmarn::testing
