// A player's real mouse and keyboard: clicks and keys that go through the X
// server itself (its test extension), as a hand's would, under Xvfb with no
// window manager, where a fullscreen request is never carried out. Started
// fullscreen, the game goes on as a window of the size it really has, so
// that its layout, its surface and the pointer agree, and it says once that
// fullscreen was refused; started windowed it is that window from the start.
// Either way the title's "Sign up or log in" takes a click where it is
// drawn, F11 switches the mode while the window keeps its real size, and in
// the world a HUD button takes a click. (The other window tests push their
// input into the window system's queue, past the X server.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "qm_client/strings.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using qm_client::front::FrameScreen;
using qm_render::front::Box;
using Game = qm_client::desktop::Game;
using Size = std::pair<std::uint32_t, std::uint32_t>;

constexpr const char* kRefusal = "quillmarn could not go fullscreen";
// The X key symbol of F11.
constexpr unsigned long kKeyF11 = 0xffc8;

std::string display_name() {
    const char* name = std::getenv("DISPLAY");
    return name != nullptr ? name : "";
}

// Where the X server put the game's window.
std::optional<XPlace> place_of(Game& game) {
    const auto native = game.desktop.window->native();
    if (!native) return std::nullopt;
    return window_place(display_name(), native->x11_window);
}

// The part of a screenshot the window covers.
Picture window_part(const Picture& screen, const XPlace& place) {
    Picture out;
    out.width = place.width;
    out.height = place.height;
    for (std::uint32_t y = 0; y < place.height; ++y) {
        for (std::uint32_t x = 0; x < place.width; ++x) {
            const auto sx = static_cast<std::uint32_t>(place.x) + x;
            const auto sy = static_cast<std::uint32_t>(place.y) + y;
            out.pixels.push_back(sx < screen.width && sy < screen.height ? screen.at(sx, sy)
                                                                          : std::array<std::uint8_t, 3>{});
        }
    }
    return out;
}

// The window's size as the X server has it, the game's window layer, the
// frame the front end lays out and the renderer's surface: all one.
::testing::AssertionResult all_agree(Game& game, const XPlace& place) {
    const Size real{place.width, place.height};
    const Size window = game.desktop.window->pixel_size();
    const auto frame = seen(game);
    const Size laid_out{static_cast<std::uint32_t>(frame.width), static_cast<std::uint32_t>(frame.height)};
    const Size surface{game.desktop.renderer->width(), game.desktop.renderer->height()};
    if (window == real && laid_out == real && surface == real) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the X window is " << real.first << " x " << real.second
                                         << ", the window layer says " << window.first << " x " << window.second
                                         << ", the frame is laid out at " << laid_out.first << " x "
                                         << laid_out.second << ", the surface is " << surface.first << " x "
                                         << surface.second;
}

// A real click where the player sees the middle of a box of a frame laid out
// at `laid_out`: the window shows the frame over the whole of its real size.
bool click_where_drawn(const XPlace& place, const Box& box, Size laid_out) {
    const double sx = static_cast<double>(place.width) / std::max(laid_out.first, 1u);
    const double sy = static_cast<double>(place.height) / std::max(laid_out.second, 1u);
    return real_click(display_name(), place.x + static_cast<int>((box.x + box.w / 2) * sx),
                      place.y + static_cast<int>((box.y + box.h / 2) * sy));
}

std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(RealPointer, TheTitlesSignInTakesAClickStartedFullscreenOrWindowed) {
    const struct {
        const char* mode;
        bool windowed;
    } cases[] = {{"fullscreen", false}, {"windowed", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        SignInService service("123456");
        ShellLoop::Setup setup;
        setup.display_width = 1600;
        setup.display_height = 1000;
        setup.arguments = {"--width", "1280", "--height", "720"};
        if (c.windowed) setup.arguments.push_back("--windowed");
        setup.limit = std::chrono::seconds(120);
        setup.prepare_home = [config = service.config()](const std::filesystem::path& home,
                                                         std::vector<std::string>& arguments) {
            arguments.insert(arguments.end(), {"--login-config", write_config(home, config).string()});
        };
        auto shell = ShellLoop::start(std::move(setup));
        ASSERT_TRUE(shell);
        std::optional<XPlace> place;
        std::uint64_t pressed_at = 0;
        const bool done = shell->run({
            {"the title screen",
             [&](Game& game) {
                 return shell->presented() >= 3 && game.desktop.front.frame_screen() == FrameScreen::Title &&
                        control_labelled(game, "sign_up_log_in");
             },
             [&](Game& game) {
                 place = place_of(game);
                 ASSERT_TRUE(place);
                 EXPECT_EQ((Size{place->width, place->height}), (Size{1280, 720})) << "no window manager sized it";
                 EXPECT_TRUE(all_agree(game, *place));
                 const auto screen = shell->screenshot(std::string("title-") + c.mode);
                 ASSERT_TRUE(screen);
                 // Each control shows where the layout put it.
                 EXPECT_TRUE(shows_controls(window_part(*screen, *place), seen(game)));
                 const auto frame = seen(game);
                 ASSERT_TRUE(click_where_drawn(*place, *control_labelled(game, "sign_up_log_in"),
                                               Size{static_cast<std::uint32_t>(frame.width),
                                                    static_cast<std::uint32_t>(frame.height)}));
             }},
            {"the sign-in card", [](Game& game) { return game.desktop.front.frame_screen() == FrameScreen::SignIn; },
             [&](Game&) {
                 shell->screenshot(std::string("sign-in-") + c.mode);
                 EXPECT_EQ(count_of(shell->diagnostics(), kRefusal), c.windowed ? 0u : 1u) << shell->diagnostics();
                 // F11 on the keyboard switches to a window (and back): the
                 // way out where fullscreen was refused.
                 pressed_at = shell->presented();
                 ASSERT_TRUE(real_key(display_name(), kKeyF11));
             }},
            {"the window mode switched by F11",
             [&](Game& game) {
                 return game.desktop.front.windowed() == std::optional(!c.windowed) &&
                        shell->presented() >= pressed_at + 3;
             },
             [&](Game& game) {
                 const auto now = place_of(game);
                 ASSERT_TRUE(now);
                 EXPECT_EQ((Size{now->width, now->height}), (Size{1280, 720}));
                 EXPECT_TRUE(all_agree(game, *now));
             }},
        });
        EXPECT_TRUE(done) << shell->failure;
        // Said once: at the start, or when F11 asked for fullscreen.
        EXPECT_EQ(count_of(shell->diagnostics(), kRefusal), 1u) << shell->diagnostics();
    }
}

// The compass lobe over the world opens the world map, clicked through the
// X server, in a game started fullscreen with no window manager to grant it
// and in one started windowed.
TEST(RealPointer, AHudButtonInTheWorldTakesAClickStartedFullscreenOrWindowed) {
    const struct {
        const char* mode;
        bool windowed;
    } cases[] = {{"fullscreen", false}, {"windowed", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        PressRun run;
        constexpr int kWide = 960, kTall = 540;
        std::string error;
        run.world = WorldService::start(error);
        ASSERT_TRUE(run.world) << error;
        run.token = run.world->device_token("real-pointer@example.com");
        ASSERT_EQ(run.token.size(), 64u);
        // On a display larger than the window it asks for.
        ShellLoop::Setup setup = run.world->shell_setup(kWide, kTall, run.token, kWorldRunLimit);
        setup.display_width = kWide + 240;
        setup.display_height = kTall + 160;
        if (!c.windowed) std::erase(setup.arguments, std::string("--windowed"));
        run.shell = ShellLoop::start(std::move(setup));
        ASSERT_TRUE(run.shell);
        auto& shell = *run.shell;
        const auto map_open = [](Game& game) { return inspect(app_of(game)).maps.world_map.open(); };
        std::optional<XPlace> place;
        std::vector<Step> steps = run.into_world();
        steps.push_back({"the world's HUD settled", run.settling.settled(), [&](Game& game) {
                             place = place_of(game);
                             ASSERT_TRUE(place);
                             EXPECT_EQ((Size{place->width, place->height}), (Size{kWide, kTall}));
                             EXPECT_EQ(game.desktop.window->pixel_size(), (Size{place->width, place->height}));
                             const auto layout = hud_measured(game);
                             ASSERT_TRUE(layout);
                             ASSERT_FALSE(map_open(game));
                             shell.screenshot(std::string("world-") + c.mode);
                             ASSERT_TRUE(click_where_drawn(*place, layout->compass.lobe_rect(),
                                                           game.desktop.window->pixel_size()));
                             run.settling.note()(game);
                         }});
        steps.push_back({"the world map", map_open, run.settling.note()});
        steps.push_back({"the world map on the display", run.settling.settled(),
                         [&](Game&) { shell.screenshot(std::string("world-map-") + c.mode); }});
        EXPECT_TRUE(shell.run(std::move(steps))) << shell.failure;
        EXPECT_EQ(count_of(shell.diagnostics(), kRefusal), c.windowed ? 0u : 1u) << shell.diagnostics();
    }
}

}  // namespace
}  // namespace quillmarn::testing
