// The settings screen opened from the world's pause menu, in the running
// program against the local development service, at a wide and a narrow
// window: its rows, columns and account block are drawn where the screen's
// own measuring puts them (two columns side by side in the wide window; one
// column with a shrunk unit and a scroll bar in the narrow one), and a
// pointer press on the theme choice picks the segment under it, which the
// world's account copy then holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "front/state.hpp"
#include "qm_client/front/actions.hpp"
#include "qm_client/front/layout/world_settings.hpp"
#include "qm_client/settings/front_settings.hpp"
#include "qm_client/strings.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"
#include "walk/app/seam.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;

using namespace std::chrono_literals;
using qm_client::front::Action;
using qm_client::front::FrameScreen;
using qm_render::front::Box;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;
using K = qm_client::front::ActionKind;
namespace ws = qm_client::front::world_settings;


struct Size {
    int width = 0;
    int height = 0;
    float text_scale = 1;  // the front settings the home holds
    bool two_columns = false;
};
void PrintTo(const Size& s, std::ostream* out) { *out << s.width << "x" << s.height << " text " << s.text_scale; }

std::string size_name(const ::testing::TestParamInfo<Size>& info) {
    return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

// The focus rectangle the screen's layout gives `action`.
Box rect_of(const ws::Laid& laid, const qm_client::front::State& state, const Action& action) {
    const std::vector<Action> list = qm_client::front::actions(state);
    const auto at = std::find(list.begin(), list.end(), action);
    if (at == list.end()) return {};
    const auto i = static_cast<std::size_t>(at - list.begin());
    return i < laid.layout.focus_rects.size() ? laid.layout.focus_rects[i] : Box{};
}

bool has_control_at(const qm_render::front::FrontFrame& frame, const Box& rect) {
    return std::any_of(frame.controls.begin(), frame.controls.end(), [&](const auto& c) {
        return std::abs(c.rect.x - rect.x) < 0.01f && std::abs(c.rect.y - rect.y) < 0.01f &&
               std::abs(c.rect.w - rect.w) < 0.01f && std::abs(c.rect.h - rect.h) < 0.01f;
    });
}

// The mean colour inside a box, clipped to the picture.
std::array<double, 3> mean_colour(const Picture& p, const Box& box) {
    const auto x0 = static_cast<std::uint32_t>(std::clamp(box.x, 0.0f, static_cast<float>(p.width)));
    const auto y0 = static_cast<std::uint32_t>(std::clamp(box.y, 0.0f, static_cast<float>(p.height)));
    const auto x1 = static_cast<std::uint32_t>(std::clamp(box.x + box.w, 0.0f, static_cast<float>(p.width)));
    const auto y1 = static_cast<std::uint32_t>(std::clamp(box.y + box.h, 0.0f, static_cast<float>(p.height)));
    std::array<double, 3> sum{};
    std::size_t n = 0;
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
            const auto c = p.at(x, y);
            for (int i = 0; i < 3; ++i) sum[i] += c[i];
            ++n;
        }
    }
    if (n > 0) {
        for (double& s : sum) s /= static_cast<double>(n);
    }
    return sum;
}

double colour_distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

std::array<double, 3> rgb(const qm_render::front::Color& c) { return {c.r * 255.0, c.g * 255.0, c.b * 255.0}; }

// The mean colour of the box is nearer `near` than `far`.
bool nearer(const Picture& p, const Box& box, const qm_render::front::Color& near, const qm_render::front::Color& far) {
    const auto seen = mean_colour(p, box);
    return colour_distance(seen, rgb(near)) < colour_distance(seen, rgb(far));
}

// The segment `i` of an `n`-option choice control at `control`, inside its
// inset.
Box segment(const Box& control, std::size_t i, std::size_t n, float u) {
    const float w = (control.w - 6 * u) / static_cast<float>(n);
    return {control.x + 3 * u + static_cast<float>(i) * w, control.y + 3 * u, w, control.h - 6 * u};
}

// The switch's centre line in its row, on the control band below the label
// in a two-line row.
float switch_centre(const Box& row, const ws::Sizes& s) {
    const float top = row.h <= s.row_height + 0.5f ? row.y + (s.row_height - s.control_height) / 2
                                                    : row.y + s.row_height - 4 * s.unit;
    return top + s.control_height / 2;
}

class WorldSettingsFromMenu : public ::testing::TestWithParam<Size> {};

TEST_P(WorldSettingsFromMenu, OpensFromThePauseMenuLaidOutAsMeasuredAndPicksByPointer) {
    const Size size = GetParam();
    const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
    std::string error;
    std::unique_ptr<WorldService> world = WorldService::start(error);
    ASSERT_TRUE(world) << error;
    const std::string token = world->device_token("settings@example.com");
    ASSERT_EQ(token.size(), 64u);

    CapturedOutput output(world->folder / "stdout.txt");
    ShellLoop::Setup setup = world->shell_setup(size.width, size.height, token, kWorldRunLimit);
    setup.prepare_home = [kept = setup.prepare_home, scale = size.text_scale](const std::filesystem::path& home,
                                                                              std::vector<std::string>& arguments) {
        kept(home, arguments);
        qm_client::settings::Settings front;
        front.text_scale = scale;
        front.save(qm_client::settings::Settings::home_path());
    };
    auto shell = start_shell(std::move(setup), output);
    ASSERT_TRUE(shell) << "the shell loop did not start";

    using Row = qm_client::walk::menu::Row;
    const Clock::time_point began = Clock::now();
    auto front_of = [](qm_client::desktop::Game& game) -> qm_client::front::State& {
        return game.desktop.front.state();
    };
    Clock::time_point mark{};
    std::uint64_t presented_at = 0;
    std::optional<Picture> before;
    Box theme{};
    // Half a second and a few presented frames after `mark`, for the display
    // to show what was drawn.
    auto settled = [&](qm_client::desktop::Game&) {
        return Clock::now() - mark >= 500ms && shell->presented() >= presented_at + 3;
    };
    auto note = [&](qm_client::desktop::Game&) {
        mark = Clock::now();
        presented_at = shell->presented();
    };
    std::uint32_t frames_at = 0;
    Again again;

    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world on screen",
         [&](auto& game) {
             return game.in_world() && stage_of(game) && !inspect(app_of(game)).arrival.entry && inspect(app_of(game)).view.frames >= 3;
         },
         [&](auto&) {
             again.acted = Clock::now();
             press(shell->window(), Key::escape, 0, kUsageEscape);
         }},
        {"the pause menu with its settings row",
         [&](auto& game) {
             if (inspect(app_of(game)).hud.menu.open) return menu_hit(app_of(game), Row::settings).has_value();
             if (again()) press(shell->window(), Key::escape, 0, kUsageEscape);
             return false;
         },
         [&](auto& game) {
             again.acted = Clock::now();
             click(shell->window(), *menu_hit(app_of(game), Row::settings));
         }},
        {"the settings screen over the world",
         [&](auto& game) {
             if (game.desktop.front.frame_screen() == FrameScreen::Overlay && ws::shown(front_of(game))) return true;
             const auto row = stage_of(game) ? menu_hit(app_of(game), Row::settings) : std::nullopt;
             if (row && inspect(app_of(game)).hud.menu.open && again()) click(shell->window(), *row);
             return false;
         },
         note},
        {"the settings screen on the display", settled,
         [&](auto& game) {
             before = shell->screenshot("settings-" + tag);
             ASSERT_TRUE(before);
             const qm_client::front::State& state = front_of(game);
             ASSERT_TRUE(state.signed_in);
             ASSERT_FLOAT_EQ(state.settings.text_scale, size.text_scale);
             const ws::Laid laid = ws::fit(state);
             const auto frame = seen(game);
             const float u = laid.unit;
             const float first = std::clamp(static_cast<float>(size.height) / 900, 0.8f, 1.5f);

             // Every control the layout draws is a control of the frame on
             // screen, at the rectangle the measuring gave it.
             ASSERT_FALSE(laid.layout.spots.empty());
             for (const auto& spot : laid.layout.spots) {
                 EXPECT_TRUE(has_control_at(frame, spot.rect))
                     << "no control at " << spot.rect.x << "," << spot.rect.y << " " << spot.rect.w << "x" << spot.rect.h;
             }

             // Columns: the switches beside the choices, or under them.
             theme = rect_of(laid, state, K::Theme);
             const Box hud_larger = rect_of(laid, state, K::HudLarger);
             const Box reduce = rect_of(laid, state, K::ReduceFlashing);
             ASSERT_GT(theme.w, 0);
             ASSERT_GT(reduce.w, 0);
             const ws::Sizes sz = ws::sizes(u, state.settings.text_scale, state.television);
             const float wider = std::max(ws::column_width(ws::first_group(state), sz),
                                          ws::column_width(ws::second_group(state), sz));
             const float inner = static_cast<float>(size.width) - 72 * u;
             if (size.two_columns) {
                 ASSERT_GE(inner, 28 * u + 2 * wider);
                 const float col = std::min((inner - 28 * u) / 2, std::max(wider, 330 * u * size.text_scale));
                 EXPECT_NEAR(reduce.w, col, 0.01);
                 EXPECT_NEAR(reduce.x, theme.right() + 28 * u, 0.01) << "the second column beside the first";
                 EXPECT_LT(reduce.y, hud_larger.y) << "both groups start on the same line";
                 EXPECT_FLOAT_EQ(laid.unit, first) << "a window with room keeps its first unit";
                 EXPECT_EQ(laid.overflow, 0);
             } else {
                 ASSERT_LT(inner, 28 * u + 2 * wider);
                 const float ts = size.text_scale;
                 EXPECT_NEAR(reduce.w, std::min(inner, std::clamp(wider, 360 * u * ts, 520 * u * ts)), 0.01);
                 EXPECT_NEAR(reduce.right(), theme.right(), 0.01) << "one column";
                 EXPECT_GT(reduce.y, hud_larger.bottom()) << "the second group under the first";
                 // The content did not fit: the unit shrank, by a fifth at most,
                 // and the rest scrolls with a bar at the card's right.
                 EXPECT_LT(laid.unit, first);
                 EXPECT_GE(laid.unit, 0.8f * first - 1e-5f);
                 EXPECT_GT(laid.overflow, 0);
                 const auto bar = std::find_if(frame.panels.begin(), frame.panels.end(),
                                               [&](const auto& p) { return std::abs(p.rect.w - 3 * u) < 1e-4f; });
                 ASSERT_NE(bar, frame.panels.end()) << "no scroll bar";
                 EXPECT_GE(bar->rect.h, 24 * u);
                 EXPECT_LT(bar->rect.h, laid.band.h);
             }

             // The account block: its line and one button per method, above
             // the rows; each button's label is drawn on the display.
             const auto account = ws::account_rows(state);
             ASSERT_FALSE(account.empty());
             const std::string line = state.display_name ? qm_client::strings::format("settings_account_named",
                                                                                      {{"name", *state.display_name}})
                                                         : qm_client::strings::text("settings_account");
             EXPECT_TRUE(shows_text(frame, line));
             for (const auto& [label, action] : account) {
                 const Box r = rect_of(laid, state, action);
                 ASSERT_GT(r.w, 0) << label;
                 EXPECT_LT(r.bottom(), theme.y) << label;
                 EXPECT_TRUE(has_control_at(frame, r)) << label;
                 EXPECT_GT(edge_share(*before, r), 0.01) << label;
             }
             // Drawn where measured: the choice's option texts and a switch.
             EXPECT_GT(edge_share(*before, theme), 0.02);
             EXPECT_GT(edge_share(*before, reduce), 0.01);
             // The switches' tracks where the painter measured them: an on
             // track filled in the selected colour left of its knob, an off
             // one in the off colour right of its knob.
             const ws::Palette p = ws::palette(frame.day);
             for (const auto& [action, on] : {std::pair{Action(K::Windowed), true}, std::pair{Action::toggle(0), false}}) {
                 const Box row = rect_of(laid, state, action);
                 ASSERT_GT(row.w, 0);
                 ASSERT_LE(row.bottom(), laid.band.bottom()) << "the row is in view";
                 const float c = switch_centre(row, sz);
                 const float right = row.right();
                 const Box probe = on ? Box{right - 42 * u, c - 2, 16 * u, 4} : Box{right - 20 * u, c - 2, 14 * u, 4};
                 EXPECT_TRUE(nearer(*before, probe, on ? p[10] : p[2], on ? p[2] : p[10])) << (on ? "on" : "off");
             }
             // The theme's selected segment (system) carries the pill.
             EXPECT_TRUE(nearer(*before, segment(theme, 2, 3, u), p[10], p[0]));
             EXPECT_TRUE(nearer(*before, segment(theme, 1, 3, u), p[0], p[10]));
             // Outside the card the window is the plain shade.
             const auto corner = mean_colour(*before, {0, 0, 6, 6});
             EXPECT_LT(colour_distance(corner, {27, 36, 31}), 12) << corner[0] << "," << corner[1] << "," << corner[2];

             // A press on the middle third of the theme choice picks night,
             // where a press would step from system to day.
             ASSERT_EQ(state.settings.theme, qm_client::settings::Theme::kSystem);
             again.acted = Clock::now();
             click(shell->window(), Box{theme.x + theme.w / 2 - 1, theme.y + theme.h / 2 - 1, 2, 2});
         }},
        {"the night theme picked",
         [&](auto& game) {
             if (front_of(game).settings.theme == qm_client::settings::Theme::kNight) return true;
             if (ws::shown(front_of(game)) && again()) {
                 click(shell->window(), Box{theme.x + theme.w / 2 - 1, theme.y + theme.h / 2 - 1, 2, 2});
             }
             return false;
         },
         note},
        {"the pick on the display", settled,
         [&](auto& game) {
             const auto after = shell->screenshot("settings-picked-" + tag);
             ASSERT_TRUE(after);
             // The selected segment moved (and the palette may have turned).
             EXPECT_GT(changed_share(*before, *after, theme), 0.1);
             const qm_client::front::State& state = front_of(game);
             const ws::Laid laid = ws::fit(state);
             EXPECT_EQ(rect_of(laid, state, K::Theme), theme) << "the pick moved the control";
             EXPECT_EQ(std::get<ws::Choice>(ws::first_group(state)[0].value).selected, 1u);
             // The pill moved to the middle segment.
             const ws::Palette p = ws::palette(seen(game).day);
             EXPECT_TRUE(nearer(*after, segment(theme, 1, 3, laid.unit), p[10], p[0]));
             EXPECT_TRUE(nearer(*after, segment(theme, 2, 3, laid.unit), p[0], p[10]));
             const auto back = control_labelled(game, "back");
             ASSERT_TRUE(back);
             again.acted = Clock::now();
             click(shell->window(), *back);
             frames_at = 0;
         }},
        {"the world again, holding the pick",
         [&](auto& game) {
             if (ws::shown(front_of(game))) {
                 if (const auto back = control_labelled(game, "back"); back && again()) click(shell->window(), *back);
                 return false;
             }
             if (!game.in_world() || !stage_of(game)) return false;
             if (frames_at == 0) frames_at = inspect(app_of(game)).view.frames + 3;
             return inspect(app_of(game)).view.frames >= frames_at;
         },
         [&](auto& game) {
             shell->screenshot("world-after-" + tag);
             const auto held = inspect(app_of(game)).panels.account->interface();
             ASSERT_TRUE(held.has_value());
             EXPECT_EQ(held->theme, qm_client::settings::Theme::kNight);
             EXPECT_EQ(inspect(app_of(game)).interface_settings().theme, qm_client::settings::Theme::kNight);
         }},
    });
    const std::vector<std::string> lines = output.release();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("Failure") == std::string::npos) continue;
        for (std::size_t j = i; j < std::min(i + 5, lines.size()); ++j) std::printf("%s\n", lines[j].c_str());
    }
    std::printf("world settings %s: the run took %.1f s\n", tag.c_str(),
                std::chrono::duration<double>(Clock::now() - began).count());
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics();
}

// A wide window at the usual text size; the smallest window with large text.
INSTANTIATE_TEST_SUITE_P(Windows, WorldSettingsFromMenu,
                         ::testing::Values(Size{1280, 720, 1.0f, true}, Size{640, 480, 1.5f, false}), size_name);

}  // namespace
}  // namespace quillmarn::testing
