// The HUD focus and the controller pairing notice through the window loop
// against the local development service: the focus key puts the focus ring
// on the HUD's first part, Tab carries it to the next, Escape drops it; the
// first controller button on the desktop brings no pairing notice. Each
// state is checked on the display where the layout puts the part.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "qm_client/walk/hud_layer/focus.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"
#include "walk/app/seam.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;

using namespace std::chrono_literals;
using qm_render::front::Box;
using qm_render::window::ControllerEvent;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kKeyH = 0x0B;
constexpr std::uint32_t kKeyTab = 0x2B;
constexpr std::uint32_t kKeyEscape = 0x29;

constexpr int kWidth = 960;
constexpr int kHeight = 540;

// Where the layout drew a HUD part; none for a part it does not hold.
std::optional<Box> part_box(const qm_client::hud::layout::Layout& l, const qm_client::hud::parts::PartRef& part) {
    namespace parts = qm_client::hud::parts;
    switch (part.part) {
        case parts::kSlotPart:
            for (const auto& s : l.slots) {
                if (s.slot == part.item) return s.rect;
            }
            return std::nullopt;
        case parts::kPromptPart: return l.prompt;
        case parts::kMorePart: return l.more;
        case parts::kBagsPart: return l.bags;
        case parts::kChatOpenerPart: return l.chat_button;
        case parts::kMapRailPart: return l.map;
        case parts::kCompassPart: return l.compass.instrument_rect();
        case parts::kLobePart: return l.compass.lobe_rect();
        default: return std::nullopt;
    }
}

// The part's box grown by a few pixels: the focus ring lies on its edge.
Box around(Box b) { return {b.x - 4, b.y - 4, b.w + 8, b.h + 8}; }

void key(qm_render::window::Window& window, std::uint32_t scancode) { press(window, Key::other, 0, scancode); }

ControllerEvent button(ControllerEvent::Button which, bool pressed) {
    ControllerEvent e;
    e.kind = ControllerEvent::Kind::button;
    e.button = which;
    e.pressed = pressed;
    return e;
}

TEST(WorldFocus, TheFocusKeysMoveTheRingAndAControllerOnTheDesktopBringsNoNotice) {
    std::string error;
    std::unique_ptr<WorldService> world = WorldService::start(error);
    ASSERT_TRUE(world) << error;
    const std::string token = world->device_token("focus@example.com");
    ASSERT_EQ(token.size(), 64u);
    auto shell = ShellLoop::start(world->shell_setup(kWidth, kHeight, token, kWorldRunLimit));
    ASSERT_TRUE(shell);

    Settling settling;
    const auto settled = settling.settled();
    const auto note = settling.note();
    auto focus_of = [&](qm_client::desktop::Game& game) { return panel_layer(app_of(game))->world_hud.hud.focused; };

    std::optional<Picture> before;
    std::optional<Picture> first;
    qm_client::hud::parts::PartRef first_part;
    std::uint32_t frames_at = 0;

    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world with its character",
         [&](auto& game) {
             return game.in_world() && stage_of(game) && !inspect(app_of(game)).arrival.entry && inspect(app_of(game)).view.frames >= 3 &&
                    panel_layer(app_of(game)) && panel_layer(app_of(game))->play_state.character && inspect(app_of(game)).hud.hud_layout;
         },
         note},
        {"the HUD without a focus", settled,
         [&](auto& game) {
             EXPECT_FALSE(focus_of(game).has_value());
             before = shell->screenshot("focus-none");
             key(shell->window(), kKeyH);
             note(game);
         }},
        {"the focus on the first part", [&](auto& game) { return focus_of(game).has_value() && settled(game); },
         [&](auto& game) {
             first = shell->screenshot("focus-first");
             ASSERT_TRUE(first && before);
             first_part = *focus_of(game);
             const auto box = part_box(*inspect(app_of(game)).hud.hud_layout, first_part);
             ASSERT_TRUE(box) << "part " << int(first_part.part);
             // The ring is drawn round the part: its edge changed, the world
             // beside the HUD did not walk (the focus keeps the keys).
             EXPECT_GT(changed_share(*first, *before, around(*box)), 0.04) << "part " << int(first_part.part);
             key(shell->window(), kKeyTab);
             note(game);
         }},
        {"the focus on the next part",
         [&](auto& game) {
             const auto f = focus_of(game);
             return f && (f->part != first_part.part || f->item != first_part.item) && settled(game);
         },
         [&](auto& game) {
             const auto next = shell->screenshot("focus-next");
             ASSERT_TRUE(next && first);
             const auto& layout = *inspect(app_of(game)).hud.hud_layout;
             const auto now_box = part_box(layout, *focus_of(game));
             const auto old_box = part_box(layout, first_part);
             ASSERT_TRUE(now_box && old_box) << "part " << int(focus_of(game)->part);
             // The ring left the first part and came round the next.
             EXPECT_GT(changed_share(*next, *first, around(*now_box)), 0.04);
             EXPECT_GT(changed_share(*next, *first, around(*old_box)), 0.04);
             key(shell->window(), kKeyEscape);
             note(game);
         }},
        {"the focus dropped", [&](auto& game) { return !focus_of(game).has_value() && settled(game); },
         [&](auto& game) {
             // Escape dropped the focus rather than opening the pause menu.
             EXPECT_FALSE(inspect(app_of(game)).hud.menu.open);
             before = shell->screenshot("focus-dropped");
             stage_of(game)->controller_event(button(ControllerEvent::Button::west, true));
             stage_of(game)->controller_event(button(ControllerEvent::Button::west, false));
             frames_at = inspect(app_of(game)).view.frames;
             note(game);
         }},
        // On the desktop no controller is needed to play: the first
        // controller button brings no pairing notice, and is not swallowed.
        {"a controller button pressed",
         [&](auto& game) { return inspect(app_of(game)).view.frames >= frames_at + 10 && settled(game); },
         [&](auto& game) {
             EXPECT_FALSE(panel_layer(app_of(game))->controller_notice.shown);
             EXPECT_TRUE(inspect(app_of(game)).hud.controller_used);
             const auto after = shell->screenshot("focus-no-notice");
             ASSERT_TRUE(after && before);
             // No panel came over the middle of the world.
             const Box middle{kWidth / 2.0f - 120, kHeight / 2.0f - 80, 240, 160};
             EXPECT_LT(changed_share(*after, *before, middle), 0.3);
         }},
    });
    EXPECT_TRUE(done) << shell->failure;
}

}  // namespace
}  // namespace quillmarn::testing
