/*
 * Checks what the HUD's draw() puts on the screen for a prompt in its different states. A helper
 * places a Prompt in a fixed rectangle, draws the whole HUD and keeps the frame, and the tests
 * then search it by text, icon or position. Since other HUD parts share the frame, panels are
 * filtered by the prompt's rectangle before one is taken as the prompt's box. Several positions
 * repeat amounts that prompt_size() counts, so measuring and drawing have to change together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hud_fixture.hpp"
#include "qm_client/hud/parts.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::hud::parts {
namespace {

using hud::testing::count_text;
using hud::testing::find_icon;
using hud::testing::find_panel;
using hud::testing::find_text;
using hud::testing::hand_layout;
using qm_render::front::Panel;

// The rectangle is set by hand and is not the measured size, so a test can tell whether the box
// follows the rectangle or the measured width.
constexpr Rect kPrompt{300, 500, 320, 64};

// The frame is kept together with its layout, because one test measures the prompt again with the
// layout it was drawn with. Pointers from find_text and find_icon lead into this frame and end
// with it.
struct Drawn {
    FrontFrame frame;
    layout::Layout layout;
};

Drawn drawn(const Prompt& prompt, std::uint8_t input = layout::kKeyboardMouse, bool day = false,
            void (*adjust)(HudState&) = nullptr) {
    Drawn d;
    d.layout = hand_layout(input);
    d.layout.prompt = kPrompt;
    d.frame.day = day;
    HudState hud;
    hud.prompt = prompt;
    // The hook runs after the prompt is set and before drawing, so it can change the prompt as
    // well as the rest of the state. It is a plain function pointer: a lambda passed here cannot
    // capture.
    if (adjust) adjust(hud);
    draw(d.frame, d.layout, hud);
    return d;
}

// The panels drawn inside the prompt's rectangle, in order.
std::vector<const Panel*> prompt_panels(const FrontFrame& f) {
    std::vector<const Panel*> out;
    for (const Panel& p : f.panels) {
        // A panel must lie wholly inside the rectangle to count. The pointers refer to the frame's
        // own vector, so the frame must stay alive and unchanged while they are used.
        if (kPrompt.contains(p.rect)) out.push_back(&p);
    }
    return out;
}
// The box is drawn before anything that lies on it, so it comes first. at() throws if the prompt
// drew no panel, and the test then fails instead of reading past the end.
const Panel& first_panel(const FrontFrame& f) { return *prompt_panels(f).at(0); }

Prompt plain() { return Prompt{"Harvest", "", "Sage", "", KeyCap{"G", 0}, std::nullopt, false, kPromptReady}; }

TEST(PromptDraw, MissingKeyShowsTheDashAndNoKeySet) {
    // A missing key and a key with an empty label must look the same. In both cases the warning
    // takes the place of the title and the second text, so the player does not see an action
    // without a way to start it.
    for (const std::optional<KeyCap>& key : {std::optional<KeyCap>{}, std::optional<KeyCap>{KeyCap{"", 0}}}) {
        Prompt p = plain();
        p.key = key;
        const Drawn d = drawn(p);
        EXPECT_TRUE(find_text(d.frame, strings::text("hud_dash")));
        const auto* words = find_text(d.frame, strings::text("hud_no_key"));
        ASSERT_NE(words, nullptr);
        EXPECT_EQ(words->color, kNightTheme.caution);
        const auto* mark = find_icon(d.frame, 42);
        ASSERT_NE(mark, nullptr);
        // The words start 24 after the icon's left edge, the same 24 that prompt_size() adds for
        // this form.
        EXPECT_FLOAT_EQ(words->rect.x, mark->x + 24);
        EXPECT_FALSE(find_text(d.frame, "Harvest"));
        EXPECT_FALSE(find_text(d.frame, "Sage"));
    }
}

TEST(PromptDraw, BusyPromptHasNoCap) {
    Prompt p = plain();
    p.state = kPromptBusy;
    Drawn d = drawn(p);
    const auto* opening = find_text(d.frame, strings::text("hud_opening"));
    ASSERT_NE(opening, nullptr);
    EXPECT_EQ(opening->color, kNightTheme.text_soft);
    EXPECT_FALSE(find_text(d.frame, "G"));
    p.progress = 0.3f;
    // Replacing d ends the frame that the pointer above leads into, so the text is looked up
    // again. Once progress is set, the colour changes from soft to caution.
    d = drawn(p);
    EXPECT_EQ(find_text(d.frame, strings::text("hud_opening"))->color, kNightTheme.caution);
}

TEST(PromptDraw, TouchHasNoCapAndNoHighlight) {
    // The prompt has focus on purpose: with another input family that would draw an accent ring.
    // On touch the title also moves to the left padding of 12, where the cap would stand.
    const Drawn d = drawn(plain(), layout::kTouch, false, [](HudState& h) { h.focused = Target{kPromptPart, 0}; });
    EXPECT_FALSE(find_text(d.frame, "G"));
    const auto* title = find_text(d.frame, "Harvest");
    ASSERT_NE(title, nullptr);
    EXPECT_FLOAT_EQ(title->rect.x, kPrompt.x + 12);
    for (const Panel& p : d.frame.panels) EXPECT_NE(p.border, kNightTheme.accent);
}

TEST(PromptDraw, ProgressTakesTheMeasuredWidthAndABar) {
    const struct {
        float progress;
        float fill;  // of the 224u track; 0 draws none
    } cases[] = {{0, 0}, {-1, 0}, {0.5f, 112}, {1.5f, 224}};
    // Progress is held between 0 and 1: 1.5 fills the whole 224 and -1 draws the track without a
    // fill. Half gives 112.
    for (const auto& c : cases) {
        Prompt p = plain();
        p.progress = c.progress;
        const Drawn d = drawn(p);
        const PromptSize size = prompt_size(1, d.layout, p);
        // With a bar the box shrinks to its measured width and stays centred, but never grows
        // beyond the rectangle. Without this step the box would be as wide as the rectangle, which
        // also has to hold the track.
        const float w = std::min(size.width, kPrompt.w);
        const Panel& box = first_panel(d.frame);
        EXPECT_FLOAT_EQ(box.rect.w, w);
        EXPECT_FLOAT_EQ(box.rect.x, kPrompt.x + (kPrompt.w - w) / 2);
        // The bar's 6 and the gap of 6 come off the height, 64 - 12 = 52. The box ends at 552 and
        // the track runs from 558 to 564.
        EXPECT_FLOAT_EQ(box.rect.h, kPrompt.h - 12);
        const Rect track{kPrompt.x + (kPrompt.w - 224) / 2, kPrompt.bottom() - 6, 224, 6};
        // 6u between the box and the bar.
        EXPECT_FLOAT_EQ(track.y - box.rect.bottom(), 6);
        // The bar is the last the prompt draws: the track, then any fill over it.
        const auto& panels = d.frame.panels;
        const std::size_t n = panels.size();
        const Panel& last = panels[n - 1];
        if (c.fill > 0) {
            EXPECT_EQ(panels[n - 2].rect, track) << c.progress;
            EXPECT_EQ(last.rect, (Rect{track.x, track.y, c.fill, 6})) << c.progress;
            EXPECT_EQ(last.fill, kNightTheme.caution);
        } else {
            EXPECT_EQ(last.rect, track) << c.progress;
        }
    }
}

TEST(PromptDraw, DisabledErrorAndPlainForms) {
    Prompt disabled = plain();
    disabled.state = kPromptDisabled;
    Drawn d = drawn(disabled);
    EXPECT_FALSE(first_panel(d.frame).shadow);
    EXPECT_EQ(find_text(d.frame, "Harvest")->color, kNightTheme.text_soft);
    // The frame here is a temporary. It lives until the end of this statement, so the panel may be
    // read in it but not kept for later.
    EXPECT_TRUE(first_panel(drawn(plain()).frame).shadow);

    Prompt error = plain();
    error.state = kPromptError;
    error.detail = "Your bags are full.";
    d = drawn(error);
    EXPECT_EQ(first_panel(d.frame).fill, hud_inks(false)[kNoticeFill]);
    EXPECT_EQ(find_text(d.frame, "Your bags are full.")->color, hud_inks(false)[kNoticeText]);
    // The error's detail replaces the title. Without a detail there is nothing to show in its
    // place, so the prompt falls back to the title on the normal glass fill.
    EXPECT_FALSE(find_text(d.frame, "Harvest"));

    error.detail.clear();
    d = drawn(error);
    EXPECT_TRUE(find_text(d.frame, "Harvest"));
    EXPECT_EQ(first_panel(d.frame).fill, kNightTheme.glass);
}

TEST(PromptDraw, SecondTextOnTheTitleRowOrItsOwn) {
    Drawn d = drawn(plain());
    const auto* title = find_text(d.frame, "Harvest");
    const auto* second = find_text(d.frame, "Sage");
    ASSERT_TRUE(title && second);
    EXPECT_FLOAT_EQ(second->rect.y, title->rect.y);
    // The title's rectangle is one wider than its text, so the gap of 8 is counted from one before
    // its right edge.
    EXPECT_FLOAT_EQ(second->rect.x, title->rect.right() - 1 + 8);
    // Without a detail the row is centred in the box.
    EXPECT_FLOAT_EQ(title->rect.y, kPrompt.y + (kPrompt.h - 22) / 2);

    layout::Layout narrow = hand_layout();
    // A room of 120 is too little for the cap and both texts, so prompt_size() answers with a
    // second row. The rows then start 8 below the top, at 508, and the second text lands at 508 +
    // 22 + 2 = 532, in line with the title.
    narrow.prompt_room = 120;
    narrow.prompt = kPrompt;
    HudState hud;
    hud.prompt = plain();
    FrontFrame f;
    draw(f, narrow, hud);
    const auto* t = find_text(f, "Harvest");
    const auto* s = find_text(f, "Sage");
    ASSERT_TRUE(t && s);
    EXPECT_FLOAT_EQ(t->rect.y, kPrompt.y + 8);
    EXPECT_FLOAT_EQ(s->rect.x, t->rect.x);
    EXPECT_FLOAT_EQ(s->rect.y, t->rect.y + 22 + 2);
}

// The same moment after the change is drawn for a prompt that appears and one that leaves. The two
// alphas add up to 1, so fading out mirrors fading in. A still frame skips the fade and goes
// straight to 1 or 0.
TEST(PromptDraw, FadesInAndOut) {
    const struct {
        bool visible;
        bool still;
        float alpha;
    } cases[] = {{true, false, 0.875f}, {false, false, 0.125f}, {true, true, 1}, {false, true, 0}};
    for (const auto& c : cases) {
        Drawn d;
        d.layout = hand_layout();
        d.layout.prompt = kPrompt;
        d.frame.still = c.still;
        HudState hud;
        hud.prompt = plain();
        hud.prompt_since = 0.04f;
        hud.prompt_visible = c.visible;
        draw(d.frame, d.layout, hud);
        // The fade multiplies the fill's own alpha and does not replace it, so a translucent box
        // stays in proportion to its text.
        EXPECT_NEAR(first_panel(d.frame).fill.a, kNightTheme.glass.a * c.alpha, 1e-5);
        EXPECT_NEAR(find_text(d.frame, "Harvest")->color.a, c.alpha, 1e-5);
    }
}

TEST(PromptDraw, DownedPanelWithItsButton) {
    Prompt downed{"Wake at the shrine", "", "", "You fell in battle.", std::nullopt, std::nullopt, true, kPromptReady};
    Drawn d;
    d.layout = hand_layout();
    // 180 is more than the 142 that a one-line detail needs. The button is checked against both
    // the detail above it and the panel's lower padding, so the spare height must not open a gap
    // at either place.
    const Rect r{300, 300, 320, 180};
    d.layout.prompt = r;
    HudState hud;
    hud.prompt = downed;
    hud.pressed = Target{kPromptPart, 0};
    draw(d.frame, d.layout, hud);
    std::vector<const Panel*> panels;
    for (const Panel& p : d.frame.panels) {
        if (r.contains(p.rect)) panels.push_back(&p);
    }
    ASSERT_GE(panels.size(), 2u);
    EXPECT_EQ(panels[0]->fill, kNightTheme.panel);
    const auto* label = find_text(d.frame, strings::text("hud_downed_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->color, kNightTheme.danger);
    EXPECT_EQ(label->weight, FontWeight::Bold);
    const auto* detail = find_text(d.frame, "You fell in battle.");
    ASSERT_NE(detail, nullptr);
    EXPECT_FLOAT_EQ(detail->rect.y, r.y + 20 + 16 + 12);
    // Panels keep their drawing order: the box is first and the button second. The padding of 24
    // is the one that leaves 272 for the wrapped detail when the prompt is measured.
    const Panel& button = *panels[1];
    EXPECT_FLOAT_EQ(button.rect.x, r.x + 24);
    EXPECT_FLOAT_EQ(button.rect.y, detail->rect.bottom() + 12);
    EXPECT_FLOAT_EQ(button.rect.bottom(), r.bottom() - 20);
    // Pressing lowers the button's alpha to 0.85 of the text colour's, so hud.pressed has to be
    // set before draw().
    EXPECT_NEAR(button.fill.a, kNightTheme.text.a * 0.85f, 1e-6);
    // The title serves as the button's label and must not appear a second time as a heading.
    EXPECT_EQ(count_text(d.frame, "Wake at the shrine"), 1u);
}

}  // namespace
}  // namespace qm_client::hud::parts
