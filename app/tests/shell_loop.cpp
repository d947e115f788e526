/*
 * Runs the game's real window loop inside a test, on a private X display, and drives it with a
 * list of steps. Start-up prepares the display, the home folder and the environment first and the
 * game second, because the game reads them as it starts. A run wraps the game in a handler that
 * passes each event on and then lets the next ready step act; the helpers at the end send
 * synthetic input and search a frame for text. Environment variables belong to the whole process,
 * so two shells must not be alive at once.
 */
#include "shell_loop.hpp"

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "qm_client/program/run.hpp"
#include "run_phases.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::desktop;
using namespace qm_client::program;

// Runs the script after each batch the game has handled.
class Scripted final : public LoopHandler {
public:
    Scripted(Game& game, std::vector<Step> steps, Instant limit)
        : game_(game), steps_(std::move(steps)), limit_(limit) {}

    void handle(const LoopEvent& event, LoopControl& control) override {
        // The game goes first, so a step's check sees the state this event left behind.
        game_.handle(event, control);
        // If the game has already asked to exit, the script stops with done_ false and failure_
        // empty, which run reports as the loop ending first.
        if (event.kind != LoopEvent::Kind::about_to_wait || control.exiting()) return;
        run_phases().observe(game_);
        // At most one step acts in a batch, so the next step is not checked until the loop has
        // come round again.
        if (next_ < steps_.size() && steps_[next_].ready(game_)) {
            run_phases().step(steps_[next_].what, game_);
            steps_[next_].act(game_);
            ++next_;
        }
        // The exit comes in the same batch as the last step's action; a test that must wait for
        // that action's effect needs one more step. An empty list finishes at the first wait.
        if (next_ == steps_.size()) {
            done_ = true;
            control.exit();
            return;
        }
        // Checked after the script's end, so a last step that acts right at the limit still
        // counts, and next_ is a valid index here.
        if (Clock::now() >= limit_) {
            failure_ = "timed out waiting for: " + steps_[next_].what;
            control.exit();
            return;
        }
        // A step is looked at again within a quarter second at the latest.
        const Instant soon = Clock::now() + std::chrono::milliseconds(250);
        // The wait is only ever shortened: a game deadline 100 ms away stands, one 2 s away or
        // none at all becomes 250 ms.
        if (!control.deadline() || *control.deadline() > soon) control.wait_until(soon);
    }

    bool done_ = false;
    std::string failure_;

private:
    Game& game_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    Instant limit_;
};

// The superuser's right to write where a file's permissions say no, in the
// calling thread's effective set (and so in the threads it starts from then
// on): a game run by root keeps to read-only folders as a player's does.
// False when the thread had no such right to lower or raise.
bool set_override_rights(bool on) {
    // Process id 0 means the calling thread. Version 3 splits the capabilities over 32-bit words,
    // so the number divided by 32 picks the word and the remainder the bit.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    const std::uint32_t bit = 1u << (CAP_DAC_OVERRIDE % 32);
    auto& set = data[CAP_DAC_OVERRIDE / 32];
    // A right can be made effective only while it is permitted. The permitted set is left alone,
    // which is what lets the destructor raise the right again.
    if ((set.permitted & bit) == 0) return false;
    if (on) {
        set.effective |= bit;
    } else {
        set.effective &= ~bit;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

// The desktop's interface settings with animations off, where GSettings'
// keyfile backend reads them under the configuration folder.
void write_still_desktop(const std::filesystem::path& config) {
    const std::filesystem::path folder = config / "glib-2.0" / "settings";
    std::filesystem::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // game can read it.
    std::ofstream(folder / "keyfile") << "[org/gnome/desktop/interface]\nenable-animations=false\n";
}

}  // namespace

std::unique_ptr<ShellLoop> ShellLoop::start(Setup setup) {
    run_phases().mark(RunPhases::kBegin);
    // The constructor is private, so make_unique cannot reach it. From here on an early return
    // runs the destructor, which undoes only what the saved values and flags say was changed.
    std::unique_ptr<ShellLoop> shell(new ShellLoop());
    auto display = qm_render::testing::VirtualDisplay::start(setup.display_width, setup.display_height);
    if (!display) {
        ADD_FAILURE() << display.error();
        return nullptr;
    }
    shell->display_.emplace(std::move(*display));
    share_raster_threads();
    ::setenv("DISPLAY", shell->display_->name().c_str(), 1);
    if (setup.window_manager) {
        shell->manager_ = WindowManager::start(shell->display_->name());
        if (!shell->manager_) {
            ADD_FAILURE() << "the window manager did not start";
            return nullptr;
        }
    }
    if (const char* home = std::getenv("HOME")) shell->old_home_ = home;
    ::setenv("HOME", shell->home_.path().c_str(), 1);
    // Every place of the game follows the test's home.
    for (const char* name : kBaseDirectoryVariables) {
        // The old value is kept before the variable is cleared; with it unset, the place falls
        // back to one under the new HOME.
        if (const char* value = std::getenv(name)) shell->old_base_directories_[name] = value;
        ::unsetenv(name);
    }
    // This must follow the loop above, which saves and clears XDG_CONFIG_HOME; set earlier, the
    // test's value would be taken for the old one.
    if (!setup.animations) {
        const std::filesystem::path config = shell->home_.path() / ".config";
        write_still_desktop(config);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        if (const char* backend = std::getenv("GSETTINGS_BACKEND")) shell->old_settings_backend_ = backend;
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        shell->still_desktop_ = true;
    }
    shell->limit_ = setup.limit;
    // Runs before the write right is lowered and before start_game reads the arguments, since it
    // may change them.
    if (setup.prepare_home) setup.prepare_home(shell->home_.path(), setup.arguments);
    // From here on the game's threads start: none may write where a player
    // could not (the run's shared pack is read-only).
    shell->rights_lowered_ = set_override_rights(false);

    auto loop = qm_render::window::EventLoop::create();
    if (!loop) {
        ADD_FAILURE() << loop.error();
        return nullptr;
    }
    shell->loop_.emplace(std::move(*loop));
    auto start = start_game(setup.arguments, shell->diagnostics_);
    if (!start) {
        ADD_FAILURE() << start.error().debug();
        return nullptr;
    }
    auto prepared = prepare_game(std::move(*start), shell->diagnostics_);
    if (!prepared) {
        ADD_FAILURE() << prepared.error().debug();
        return nullptr;
    }
    // The game is given the loop and the addresses of the two streams. They are members of the
    // heap-allocated shell, so they stay in place when the pointer is returned, and the destructor
    // drops the game before them.
    shell->game_ = std::make_unique<Game>(
        game_init(std::move(*prepared), *shell->loop_, Outputs{&shell->diagnostics_, &shell->report_}));
    if (setup.start_world) shell->game_->start_world = std::move(setup.start_world);
    // Wraps whichever starter was chosen, so a replacement has to be set before this. The ticket
    // phase is marked just before the call and the stage phase as soon as it returns, whatever the
    // result.
    shell->game_->start_world = [inner = std::move(shell->game_->start_world)](auto&&... arguments) {
        run_phases().mark(RunPhases::kTicket);
        auto started = inner(std::forward<decltype(arguments)>(arguments)...);
        run_phases().mark(RunPhases::kStage);
        return started;
    };
    run_phases().mark(RunPhases::kShell);
    return shell;
}

ShellLoop::~ShellLoop() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // The figure is the peak of the whole process so far, so earlier tests in the same process
    // count in it.
    std::printf("shell loop: peak resident of the test process %ld KiB\n", usage.ru_maxrss);
    // The game goes before the loop it was built on, and the window manager before the display,
    // which as the first member is destroyed last, after this body.
    game_.reset();
    loop_.reset();
    manager_.reset();
    run_phases().mark(RunPhases::kTornDown);
    run_phases().report_and_reset();
    // Capabilities belong to a thread, so the shell has to be destroyed on the thread that started
    // it.
    if (rights_lowered_) set_override_rights(true);
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    // The test's value is cleared before the loop below restores the saved ones; the other way
    // round, a restored XDG_CONFIG_HOME would be lost.
    if (still_desktop_) {
        ::unsetenv("XDG_CONFIG_HOME");
        if (old_settings_backend_) {
            ::setenv("GSETTINGS_BACKEND", old_settings_backend_->c_str(), 1);
        } else {
            ::unsetenv("GSETTINGS_BACKEND");
        }
    }
    for (const auto& [name, value] : old_base_directories_) ::setenv(name.c_str(), value.c_str(), 1);
}

bool ShellLoop::run(std::vector<Step> steps) {
    // The limit counts from here, so each run of the same shell gets the full time.
    Scripted script(*game_, std::move(steps), Clock::now() + limit_);
    run_loop(*loop_, script);
    run_phases().mark_latest(RunPhases::kScriptEnd);
    if (script.done_) return true;
    // What the player saw when the script gave up.
    screenshot("at-failure");
    // An empty failure text means the script never timed out, so the loop must have ended by
    // itself. Otherwise the text names the step, such as "timed out waiting for: the code entry".
    loop_ended = script.failure_.empty();
    failure = !script.failure_.empty() ? script.failure_
                                       : "the loop ended first: " + game_->desktop.failure.value_or("no failure");
    return false;
}

std::optional<Picture> ShellLoop::screenshot(const std::string& name) {
    auto shot = display_->screenshot();
    if (!shot) {
        ADD_FAILURE() << shot.error();
        return std::nullopt;
    }
    Picture picture;
    picture.width = shot->width;
    picture.height = shot->height;
    picture.pixels = std::move(shot->pixels);
    // A picture that cannot be written fails the test but is still returned; nullopt means the
    // display gave none.
    EXPECT_TRUE(qm_render::gpu::write_png(output_folder() / (name + ".png"), to_image(picture)));
    return picture;
}

void type_text(qm_render::window::Window& window, std::string_view text) {
    qm_render::window::synthetic::text(window, text);
}

void press(qm_render::window::Window& window, qm_render::window::Key key, std::uint32_t modifiers,
           std::uint32_t scancode, char32_t character) {
    qm_render::window::synthetic::key(window, scancode, key, character, modifiers, true);
    qm_render::window::synthetic::key(window, scancode, key, character, modifiers, false);
}

void click(qm_render::window::Window& window, const qm_render::front::Box& box) {
    // Aims at the middle of the box: x 100 and width 50 give 125. The pointer is moved there
    // before the button goes down and up.
    const float x = box.x + box.w / 2;
    const float y = box.y + box.h / 2;
    qm_render::window::synthetic::cursor_moved(window, x, y);
    qm_render::window::synthetic::mouse_button(window, 1, true, x, y);
    qm_render::window::synthetic::mouse_button(window, 1, false, x, y);
}

// Finds the text as an exact, case-sensitive part of a single run or control label; text split
// over two runs is not found.
bool shows_text(const qm_render::front::FrontFrame& frame, std::string_view text) {
    for (const auto& run : frame.text_runs) {
        if (run.text.find(text) != std::string::npos) return true;
    }
    for (const auto& control : frame.controls) {
        if (control.label.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace quillmarn::testing
