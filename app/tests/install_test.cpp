// The game as a player installs it: scripts/install puts one game folder, a
// desktop entry, an icon and a program link in the desktop's places of a home
// made for the test, and scripts/uninstall takes them away again. The game
// the desktop entry starts is an installed game to the self-update: it takes
// a newer release that the local development service offers, restarts into
// it, and a release that fails to start is rolled back to the game it was to
// replace.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <thread>

#include "installed_games.hpp"
#include "qm_client/build.hpp"
#include "qm_client/startup/config.hpp"
#include "qm_client/strings.hpp"
#include "qm_client/testing/release.hpp"
#include "qm_client/update/folder.hpp"
#include "qm_client/update/platform.hpp"
#include "qm_local_service/service.hpp"
#include "qm_net/testing/run.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "support.hpp"
#include "x_display.hpp"
#include "x_tools.hpp"

namespace quillmarn::testing {
namespace {

namespace platform = qm_client::update::platform;
using namespace std::chrono_literals;
using Environment = std::map<std::string, std::optional<std::string>>;

const std::uint32_t kIconSizes[] = {16, 24, 32, 48, 64, 128, 256, 512};

const std::filesystem::path kSourceTree = QM_SOURCE_TREE;
const std::filesystem::path kBuildTree = QM_BUILD_TREE;

// The "[Desktop Entry]" group of a desktop entry file, key by key, the
// values with their escapes (\s \n \t \r \\) read.
std::map<std::string, std::string> desktop_entry(const std::filesystem::path& file) {
    std::map<std::string, std::string> keys;
    const std::string text = read_text(file);
    bool in_group = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.starts_with("[")) {
            in_group = line == "[Desktop Entry]";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!in_group || equals == std::string::npos) continue;
        std::string value;
        const std::string raw = line.substr(equals + 1);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '\\' || i + 1 == raw.size()) {
                value += raw[i];
                continue;
            }
            const char next = raw[++i];
            value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
        }
        keys[line.substr(0, equals)] = value;
    }
    return keys;
}

// The program and arguments of an Exec value, as a desktop's launcher splits
// it: spaces between arguments, double quotes around one with \", \`, \$
// and \\ inside them, and "%%" for a percent sign.
std::vector<std::string> exec_arguments(const std::string& exec) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted && c == '\\' && i + 1 < exec.size()) {
            current += exec[++i];
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any || !current.empty()) out.push_back(current);
            current.clear();
            any = false;
        } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            current += exec[++i];
        } else {
            current += c;
        }
    }
    if (any || !current.empty()) out.push_back(current);
    return out;
}

// A PNG's width and height from its header; none for anything else.
std::optional<std::array<std::uint32_t, 2>> png_size(const std::filesystem::path& file) {
    const std::string bytes = read_text(file);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
        return std::nullopt;
    }
    const auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
        return v;
    };
    return std::array<std::uint32_t, 2>{be32(16), be32(20)};
}

// A home folder of the test's own, in which scripts/install and
// scripts/uninstall run as a player would run them.
class Installation : public ::testing::Test {
public:
    void SetUp() override {
        root_ = std::filesystem::canonical(folder_.path());
        std::filesystem::create_directories(home());
    }

    std::filesystem::path home() const { return root_ / "home"; }

    // The script's run: its exit status, and its lines in `log` (of this run
    // only). The home is the test's; the base-directory variables are only
    // those given.
    int run_script(const std::string& script, std::vector<std::string> arguments, const Environment& extra = {}) {
        std::filesystem::remove(log());
        Environment changes{{"HOME", home().string()},
                            {"XDG_DATA_HOME", std::nullopt},
                            {"XDG_CONFIG_HOME", std::nullopt},
                            {"XDG_CACHE_HOME", std::nullopt}};
        for (const auto& [name, value] : extra) changes[name] = value;
        arguments.insert(arguments.begin(), (kSourceTree / "scripts" / script).string());
        const pid_t pid = start_logged(arguments, changes, log());
        if (pid <= 0) return -1;
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
    std::filesystem::path log() const { return root_ / "scripts.log"; }

    // scripts/install of this build tree.
    int install(std::vector<std::string> arguments = {}, const Environment& extra = {}) {
        arguments.insert(arguments.end(), {"--build-dir", kBuildTree.string()});
        return run_script("install", std::move(arguments), extra);
    }

    qm_net::testing::TempFolder folder_;
    std::filesystem::path root_;
};

// A sign-in and a world configuration as a player may hold them: pin files
// named relative to the file and absolute.
struct Configurations {
    std::filesystem::path sign_in;
    std::filesystem::path world;
    std::string active_pin = "active pin\n";
    std::string backup_pin = "backup pin\n";
};

Configurations write_configurations(const std::filesystem::path& folder) {
    Configurations c;
    write_text(folder / "pins/a.pem", c.active_pin);
    write_text(folder / "b.pem", c.backup_pin);
    c.sign_in = folder / "signin.json";
    write_text(c.sign_in, R"({"server":"127.0.0.1:4433","server_name":"login.test","active_root":"pins/a.pem",)"
                          R"("backup_root":")" + (folder / "b.pem").string() + R"("})");
    c.world = folder / "world.json";
    write_text(c.world,
               R"(["127.0.0.1:4434","world.test","pins/a.pem",")" + (folder / "b.pem").string() + R"(","North"])");
    return c;
}

TEST_F(Installation, PutsTheGameItsEntryIconAndLinkInTheDesktopsPlacesAndUninstallTakesThemAway) {
    const struct {
        const char* name;
        Environment environment;
        std::filesystem::path data;    // the data home the script must use
        std::filesystem::path config;  // and the configuration home
    } cases[] = {
        {"home", {}, home() / ".local/share", home() / ".config"},
        {"base directories",
         {{"XDG_DATA_HOME", (root_ / "data").string()},
          {"XDG_CONFIG_HOME", (root_ / "config").string()},
          {"XDG_CACHE_HOME", (root_ / "cache").string()}},
         root_ / "data",
         root_ / "config"},
        // A relative value counts as unset.
        {"relative base directory", {{"XDG_DATA_HOME", "relative/data"}}, home() / ".local/share", home() / ".config"},
    };
    const Configurations configurations = write_configurations(root_ / "player");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home());
        std::filesystem::create_directories(home());
        ASSERT_EQ(install({"--login-config", configurations.sign_in.string(), "--world-config",
                           configurations.world.string()},
                          c.environment),
                  0)
            << read_text(log());

        // One game folder, known to the game itself as an installed game.
        const auto own = c.data / "quillmarn";
        const auto game = own / "game";
        const auto program = game / "bin/quillmarn";
        EXPECT_EQ(names_in(own), std::vector<std::string>{"game"}) << "nothing of the install is left beside it";
        EXPECT_EQ(platform::bundle_of_executable(program), game);
        EXPECT_EQ(platform::game_executable(game), program);
        EXPECT_EQ(::access(program.c_str(), X_OK), 0);
        EXPECT_TRUE(std::filesystem::is_regular_file(game / "lib/quillmarn/libwebgpu_wrapper.so"));
        EXPECT_EQ(platform::bundle_identifier(game), "org.halvane.quillmarn");
        EXPECT_EQ(platform::release_file_value(game, "release"), std::to_string(qm_client::build::kReleaseNumber));

        // Its configurations need nothing outside the game folder.
        const auto resources = game / "share/quillmarn";
        const std::pair<std::string, std::filesystem::path> installed_configurations[] = {
            {"signin", configurations.sign_in}, {"world", configurations.world}};
        for (const auto& [name, file] : installed_configurations) {
            SCOPED_TRACE(name);
            const auto read = qm_client::startup::read_login_config(resources / (name + ".json"));
            ASSERT_TRUE(read) << read.error().chain();
            const auto original = qm_client::startup::read_login_config(file);
            ASSERT_TRUE(original);
            EXPECT_EQ(read->server, original->server);
            EXPECT_EQ(read->world, original->world);
            EXPECT_EQ(read->active_root, resources / (name + "-active-root.pem"));
            EXPECT_EQ(read->backup_root, resources / (name + "-backup-root.pem"));
            EXPECT_EQ(read_text(read->active_root), configurations.active_pin);
            EXPECT_EQ(read_text(read->backup_root), configurations.backup_pin);
        }

        // The menu's entry starts that program in the window the desktop
        // matches it with, under the game's name and icon.
        const auto entry = desktop_entry(c.data / "applications/quillmarn.desktop");
        EXPECT_EQ(entry.at("Type"), "Application");
        EXPECT_EQ(entry.at("Name"), qm_client::strings::text("title"));
        EXPECT_EQ(exec_arguments(entry.at("Exec")), std::vector<std::string>{program.string()});
        EXPECT_EQ(entry.at("TryExec"), program.string());
        EXPECT_EQ(entry.at("Icon"), "quillmarn");
        EXPECT_EQ(entry.at("StartupWMClass"), "quillmarn");
        EXPECT_TRUE(entry.at("Categories").starts_with("Game;")) << entry.at("Categories");
        for (const std::uint32_t size : kIconSizes) {
            const std::string theme_size = std::to_string(size) + "x" + std::to_string(size);
            EXPECT_EQ(png_size(c.data / "icons/hicolor" / theme_size / "apps/quillmarn.png"),
                      (std::array<std::uint32_t, 2>{size, size}))
                << theme_size;
        }
        EXPECT_EQ(std::filesystem::read_symlink(home() / ".local/bin/quillmarn"), program);

        // Installed again without configurations, the game keeps its own.
        ASSERT_EQ(install({}, c.environment), 0) << read_text(log());
        EXPECT_TRUE(qm_client::startup::read_login_config(resources / "world.json"));

        // The player's own files and another program's icon outlive the game;
        // the icon folders the game alone used go with it.
        write_text(c.config / "quillmarn/front-settings.json", "{}");
        const auto icons = c.data / "icons/hicolor";
        write_text(icons / "48x48/apps/other.png", "another program's");
        ASSERT_EQ(run_script("uninstall", {}, c.environment), 0) << read_text(log());
        EXPECT_FALSE(std::filesystem::exists(own));
        EXPECT_FALSE(std::filesystem::exists(c.data / "applications/quillmarn.desktop"));
        EXPECT_EQ(names_in(icons), std::vector<std::string>{"48x48"});
        EXPECT_EQ(names_in(icons / "48x48/apps"), std::vector<std::string>{"other.png"});
        EXPECT_FALSE(std::filesystem::is_symlink(home() / ".local/bin/quillmarn"));
        EXPECT_EQ(read_text(c.config / "quillmarn/front-settings.json"), "{}");
    }
}

// What is not the script's own stays as it is: a folder in the game's place
// that is no game, and a game that an update is swapping (the script waits
// for no update: it stops).
TEST_F(Installation, NeitherReplacesAFolderThatIsNoGameNorSwapsDuringAnUpdate) {
    const auto game = home() / ".local/share/quillmarn/game";
    write_text(game / "mine.txt", "the player's");
    for (const char* script : {"install", "uninstall"}) {
        EXPECT_NE(script == std::string("install") ? install() : run_script(script, {}), 0) << script;
        EXPECT_TRUE(has(read_text(log()), game.string() + " is not a game folder; leaving it alone"))
            << read_text(log());
        EXPECT_EQ(read_text(game / "mine.txt"), "the player's") << script;
    }
    std::filesystem::remove_all(game);

    std::filesystem::create_directories(home() / ".config/quillmarn");
    auto lock = qm_client::update::lock_folder(home() / ".config/quillmarn/update");
    ASSERT_TRUE(lock) << lock.error().chain();
    EXPECT_NE(install(), 0);
    EXPECT_TRUE(has(read_text(log()), "an update of the game is in progress")) << read_text(log());
    EXPECT_FALSE(std::filesystem::exists(game));
    lock->close();
    ASSERT_EQ(install(), 0) << read_text(log());
    EXPECT_TRUE(std::filesystem::is_regular_file(game / "bin/quillmarn"));
}

// The installed game started from its desktop entry, against the local
// development service, with a release sealed by a key made for the run: the
// installed game is sealed with the same key, as a publisher's would be.
class InstalledGameUpdate : public Installation {
public:
    void SetUp() override {
        Installation::SetUp();
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        auto display = qm_render::testing::VirtualDisplay::start(640, 480);
        ASSERT_TRUE(display) << display.error();
        display_.emplace(std::move(*display));
        ASSERT_TRUE(qm_sample_pack::write_sample_pack(root_ / "service/pack"));
        // The service's configurations name its ports, which the game is
        // installed with before the release it offers exists: a first run
        // picks the ports, and the later one takes them again.
        start_service(std::nullopt);
        service_.reset();
        ASSERT_EQ(install({"--login-config", (state() / "signin.json").string(), "--world-config",
                           (state() / "world.json").string()}),
                  0)
            << read_text(log());
        qm_client::testing::seal_bundle(game(), key_);
    }

    void TearDown() override {
        end_games(root_);
    }

    std::filesystem::path state() const { return root_ / "service/state"; }
    std::filesystem::path game() const { return home() / ".local/share/quillmarn/game"; }
    std::filesystem::path update_folder() const { return home() / ".config/quillmarn/update"; }

    void start_service(const std::optional<std::filesystem::path>& archive) {
        qm_local_service::Options options;
        options.pack = root_ / "service/pack";
        options.state = state();
        options.login_port = ports_[0];
        options.http_port = ports_[1];
        options.world_port = ports_[2];
        if (archive) options.release = qm_local_service::ReleaseFile{*archive, 7};
        options.console = [this](const std::string& line) {
            const std::lock_guard lock(console_mutex_);
            console_.push_back(line);
        };
        // The ports are the ones the installed game was configured with, free
        // again since the first service went; another test's socket can take
        // one of them for a moment in between, so a refused start is tried
        // again for a while.
        auto started = qm_local_service::LocalService::start(options);
        for (int tries = 0; !started && tries < 300; ++tries) {
            std::this_thread::sleep_for(100ms);
            started = qm_local_service::LocalService::start(options);
        }
        ASSERT_TRUE(started) << started.error();
        service_ = std::move(*started);
        const auto port = [](const std::string& address) {
            return static_cast<std::uint16_t>(std::stoul(address.substr(address.rfind(':') + 1)));
        };
        const std::string manifest = service_->manifest_url();  // http://127.0.0.1:<port>/...
        ports_ = {port(service_->login_server()), port(manifest.substr(0, manifest.find('/', 7))),
                  port(service_->world_server())};
    }

    std::size_t console_lines(std::string_view text) {
        const std::lock_guard lock(console_mutex_);
        return static_cast<std::size_t>(
            std::count_if(console_.begin(), console_.end(), [&](const std::string& line) { return has(line, text); }));
    }

    // Release 7 of the installed game: its folder with the later program and
    // release number, sealed anew; `damage` may change it before sealing.
    std::filesystem::path release(const std::function<void(const std::filesystem::path&)>& damage = {}) {
        const auto made = root_ / "release/quillmarn";
        std::filesystem::create_directories(made.parent_path());
        std::filesystem::copy(game(), made, std::filesystem::copy_options::recursive);
        std::filesystem::remove_all(made / "seal");
        std::filesystem::copy_file(QM_QUILLMARN_NEXT, made / "bin/quillmarn",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(made / "bin/quillmarn", std::filesystem::perms(0755));
        write_text(made / "quillmarn-release", qm_client::testing::release_file("org.halvane.quillmarn", "7"));
        if (damage) damage(made);
        qm_client::testing::seal_bundle(made, key_);
        const auto archive = root_ / "release.zip";
        qm_client::testing::write_zip(archive, qm_client::testing::zip_entries_of(made, "quillmarn"));
        return archive;
    }

    // The command of the menu's entry, in a window that fits the display.
    pid_t start_from_menu(const std::filesystem::path& log) {
        auto command = exec_arguments(desktop_entry(home() / ".local/share/applications/quillmarn.desktop").at("Exec"));
        command.insert(command.end(), {"--windowed", "--width", "640", "--height", "480"});
        return start_game(command, home(), display_->name(), log);
    }

    // The first start from the menu finds the release and readies it beside
    // the player; it waits in the stage for the next start. Then the player
    // quits that game.
    void ready_a_release_then_quit(const std::filesystem::path& log) {
        const pid_t game = start_from_menu(log);
        ASSERT_GT(game, 0);
        ASSERT_TRUE(wait_until([&] { return std::filesystem::is_directory(update_folder() / "stage/quillmarn"); }, 300s))
            << read_text(log);
        // Some heartbeats later the game still runs as it was.
        const std::size_t staged_at = read_text(log).size();
        ASSERT_TRUE(wait_until(
            [&] {
                const std::string text = read_text(log);
                std::size_t beats = 0;
                for (std::size_t at = text.find("event=heartbeat", staged_at); at != std::string::npos;
                     at = text.find("event=heartbeat", at + 1)) {
                    ++beats;
                }
                return beats >= 3;
            },
            60s))
            << read_text(log);
        EXPECT_EQ(::kill(game, 0), 0) << "the game runs on";
        EXPECT_FALSE(std::filesystem::exists(update_folder() / "handoff")) << "no helper was started";
        EXPECT_FALSE(has(read_text(log), "number 7 ")) << read_text(log);
        stop_processes_below(root_);
        EXPECT_TRUE(processes_below(root_).empty());
    }

    // Nothing an installation leaves beside the game while it swaps.
    bool nothing_beside_the_game() const {
        for (const auto& name : names_in(game().parent_path())) {
            if (name.starts_with(".quillmarn-")) return false;
        }
        return true;
    }

    std::optional<qm_render::testing::VirtualDisplay> display_;
    qm_client::testing::SealKey key_;
    std::array<std::uint16_t, 3> ports_{};  // login, pack download, world
    std::unique_ptr<qm_local_service::LocalService> service_;
    std::mutex console_mutex_;
    std::vector<std::string> console_;
};

TEST_F(InstalledGameUpdate, TheGameFromTheMenuTakesTheNewReleaseAtItsNextStart) {
    ASSERT_NO_FATAL_FAILURE(start_service(release()));
    ASSERT_NO_FATAL_FAILURE(ready_a_release_then_quit(root_ / "first.log"));
    const auto log = root_ / "game.log";
    ASSERT_GT(start_from_menu(log), 0);

    ASSERT_TRUE(wait_until([&] { return release_presents(read_text(log), 7); }, 300s)) << read_text(log);
    // The new game clears the hand-off once the helper has gone.
    ASSERT_TRUE(wait_until([&] { return names_in(update_folder()).empty(); }, 90s))
        << ::testing::PrintToString(names_in(update_folder())) << read_text(log);
    EXPECT_TRUE(installed_release(game(), 7));
    EXPECT_TRUE(nothing_beside_the_game()) << ::testing::PrintToString(names_in(game().parent_path()));
    EXPECT_EQ(processes_below(game()).size(), 1u) << "the new game runs from the game folder";
    const std::string text = read_text(log);
    EXPECT_TRUE(has(text, "number 6 ")) << text;
    EXPECT_EQ(console_lines("release 7 offered to release 6"), 1u);
    EXPECT_FALSE(has(text, "updates apply to an installed game")) << text;
    EXPECT_FALSE(has(text, "update could not start")) << text;
    EXPECT_FALSE(has(text, "update cleanup")) << text;
    // The desktop matches its window with the menu's entry.
    const auto windows = top_level_windows(display_->name());
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].instance, desktop_entry(home() / ".local/share/applications/quillmarn.desktop")
                                       .at("StartupWMClass"));
    save_screenshot(*display_, "new-release");
}

TEST_F(InstalledGameUpdate, AReleaseThatFailsToStartRollsBackToThePreviousOne) {
    // Its sign-in configuration is broken: the new game ends at its start.
    ASSERT_NO_FATAL_FAILURE(start_service(release([](const std::filesystem::path& made) {
        write_text(made / "share/quillmarn/signin.json", "{ not a configuration");
    })));
    ASSERT_NO_FATAL_FAILURE(ready_a_release_then_quit(root_ / "first.log"));
    const auto log = root_ / "game.log";
    const pid_t first = start_from_menu(log);
    ASSERT_GT(first, 0);

    ASSERT_TRUE(wait_until([&] { return has(read_text(log), "new game exited before its front screen"); }, 300s))
        << read_text(log);
    const std::string failed = read_text(log);
    EXPECT_TRUE(has(failed, "invalid sign-in configuration")) << failed;
    // The previous game starts again, is offered the release again and
    // leaves it: the helper recorded it as rejected here.
    const std::string banner = "Quillmarn client: release 26.12.04 number 6 ";
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string text = read_text(log);
            const std::size_t second = text.find(banner, text.find(banner) + 1);
            return second != std::string::npos && release_presents(text, 6, second);
        },
        300s))
        << read_text(log);
    ASSERT_TRUE(wait_until([&] { return console_lines("release 7 offered to release 6") == 2; }, 120s));
    EXPECT_TRUE(installed_release(game(), 6));
    EXPECT_TRUE(nothing_beside_the_game()) << ::testing::PrintToString(names_in(game().parent_path()));
    const auto rejected = qm_client::update::rejected_release(update_folder());
    ASSERT_TRUE(rejected);
    EXPECT_EQ(rejected->installed_game, game());
    EXPECT_EQ(rejected->release_number, 7u);
    const auto running = processes_below(game());
    ASSERT_EQ(running.size(), 1u) << "the previous game runs again";
    EXPECT_NE(running[0], first);
    // Once the helper has gone, the previous game clears the hand-off.
    EXPECT_TRUE(wait_until([&] { return names_in(update_folder()) == std::vector<std::string>{"rejected"}; }, 90s))
        << ::testing::PrintToString(names_in(update_folder()));
    save_screenshot(*display_, "rolled-back");
}

}  // namespace
}  // namespace quillmarn::testing
