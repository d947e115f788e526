/*
 * Checks what the HUD drawing code leaves in a frame: the panels, text runs and icons, with their
 * order, sizes and colours. A test fills in a HUD state, draws the readout column or a single slot
 * into an in-memory frame, and then looks up what was added. Because panels are checked by index,
 * the order of drawing is part of what these tests fix. The text fitting and icon name tests call
 * their functions directly and need at most a layout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "qm_client/hud/macro_icons.hpp"
#include "qm_client/hud/parts.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::hud::parts {
namespace {

using qm_render::front::Panel;
using qm_render::front::rgb8;
using qm_render::front::TextRun;

// Holds one frame, layout and state for a single drawing. Set the state first, then draw, then
// inspect the frame; nothing clears the frame between two draws.
struct Hud {
    FrontFrame frame;
    layout::Layout layout;
    HudState hud;

    // The defaults give a 1920 by 1080 desktop at text scale 1. Only the phone value switches to
    // the narrow 390 by 844 window, so the layout and its unit always come from one of these two
    // sizes.
    explicit Hud(std::uint8_t input = layout::kKeyboardMouse, std::uint8_t screen = layout::kDesktop, float ts = 1) {
        layout::LayoutInput in;
        in.window = screen == layout::kPhone ? layout::Size{390, 844} : layout::Size{1920, 1080};
        in.vital_height = 400;
        in.input = input;
        in.screen = screen;
        in.text_scale = ts;
        layout = layout::Layout::make(in);
    }
    // The theme follows the frame's own day flag, which no test here sets. The expected colours
    // come from kNightTheme, so they rely on a fresh frame being a night one.
    void draw(bool alert_layer) {
        Painter p{frame, layout, hud, theme(frame.day)};
        readouts(p, alert_layer);
    }
    // The slot is drawn in a fixed 48 pixel square, whatever its index, so the layout's own slot
    // positions play no part in these checks.
    void draw_slot(std::size_t index, bool more = false) {
        Painter p{frame, layout, hud, theme(frame.day)};
        slot(p, {100, 100, 48, 48}, index, more);
    }
    // Finds the first run whose whole text is equal, or null. The pointer leads into the frame's
    // own list, so use it before drawing again.
    const TextRun* run(const std::string& text) const {
        for (const TextRun& r : frame.text_runs) {
            if (r.text == text) return &r;
        }
        return nullptr;
    }
};

TEST(Readouts, LoadingPillIsQuietAndReconnectingIsWarm) {
    // States 1 and 2 must look the same, with an arrow and warm colours, while state 3 uses the
    // plain glass of the theme and no arrow.
    const struct {
        std::uint8_t state;
        const char* key;
        bool arrow;
        Ink fill;
        Ink ink;
    } cases[] = {{3, "hud_loading_character", false, kNightTheme.glass, kNightTheme.text_soft},
                 {1, "hud_reconnecting", true, rgb8(49, 39, 29, 245.0f / 255.0f), rgb8(255, 225, 188)},
                 {2, "hud_reconnecting", true, rgb8(49, 39, 29, 245.0f / 255.0f), rgb8(255, 225, 188)}};
    for (const auto& c : cases) {
        Hud h;
        h.hud.connection = c.state;
        // The alert is there to be left out: the single panel expected below would become more if
        // it were drawn.
        h.hud.alerts = {sample_warning("hidden")};
        h.draw(false);
        ASSERT_EQ(h.frame.panels.size(), 1u) << int(c.state);  // no alert card while not connected
        EXPECT_EQ(h.frame.panels[0].fill, c.fill);
        // A radius of half the height makes the ends fully round.
        EXPECT_FLOAT_EQ(h.frame.panels[0].radius, h.frame.panels[0].rect.h / 2);
        const TextRun* text = h.run(strings::text(c.key));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->color, c.ink);
        EXPECT_EQ(h.frame.hud_icons.size(), c.arrow ? 1u : 0u);
        if (c.arrow) {
            EXPECT_EQ(h.frame.hud_icons[0].kind, 44);
        }
    }
}

TEST(Readouts, UrgentAlertHasADangerBorderBarAndIcon) {
    Hud h;
    h.hud.alerts = {sample_countdown("04:59", "Storm", true)};
    h.draw(false);
    // The card comes first and its bar second, since later panels lie over earlier ones.
    ASSERT_EQ(h.frame.panels.size(), 2u);
    const Panel& card = h.frame.panels[0];
    EXPECT_EQ(card.border, kNightTheme.danger);
    EXPECT_FLOAT_EQ(card.border_width, 2);
    const Panel& bar = h.frame.panels[1];
    EXPECT_FLOAT_EQ(bar.rect.w, 4);
    EXPECT_EQ(bar.fill, kNightTheme.danger);
    ASSERT_EQ(h.frame.hud_icons.size(), 1u);
    EXPECT_EQ(h.frame.hud_icons[0].kind, 47);
    EXPECT_EQ(h.frame.hud_icons[0].color, kNightTheme.danger);
    // The expected line is built in two steps: the time goes into the countdown sentence, and that
    // sentence then goes with the alert's own words into the joining pattern.
    const std::string text = strings::format(
        "announce_with_words",
        {{"line", strings::format("announce_countdown_restart", {{"time", "04:59"}})}, {"text", "Storm"}});
    EXPECT_NE(h.run(text), nullptr);

    // An alert that is not urgent has no bar, so one panel is left, with a border of 1 instead of
    // 2 and another icon.
    Hud calm;
    calm.hud.alerts = {sample_warning("Ice")};
    calm.draw(false);
    ASSERT_EQ(calm.frame.panels.size(), 1u);
    EXPECT_FLOAT_EQ(calm.frame.panels[0].border_width, 1);
    EXPECT_EQ(calm.frame.hud_icons[0].kind, 42);
}

TEST(Readouts, AlertLayerFlagSplitsTheColumnBetweenThePasses) {
    // With the flag set, the connection pill belongs to the alert pass, and the breath meter and
    // level banner to the HUD pass.
    Hud hud_pass;
    hud_pass.hud.connection = 1;
    hud_pass.hud.readouts_on_alert_layer = true;
    hud_pass.hud.breath = {true, 30, 60};
    hud_pass.hud.level = LevelReadout{3, 0, 0, 0, std::nullopt, 0};
    // Both copies are taken before anything is drawn, so they start with empty frames as well as
    // equal states.
    Hud alert_pass = hud_pass;
    Hud plain = hud_pass;
    plain.hud.readouts_on_alert_layer = false;

    hud_pass.draw(false);
    alert_pass.draw(true);
    plain.draw(false);
    EXPECT_EQ(hud_pass.run(strings::text("hud_reconnecting")), nullptr);
    ASSERT_NE(hud_pass.run(strings::text("hud_breath")), nullptr);
    EXPECT_NE(hud_pass.run(strings::format("level_banner", {{"level", "3"}})), nullptr);
    ASSERT_NE(alert_pass.run(strings::text("hud_reconnecting")), nullptr);
    EXPECT_EQ(alert_pass.run(strings::text("hud_breath")), nullptr);
    // The pill's text must be the only one, which also rules out the level banner in this pass.
    EXPECT_EQ(alert_pass.frame.text_runs.size(), 1u);
    // The breath meter keeps the place below the banner in either case.
    EXPECT_FLOAT_EQ(hud_pass.run(strings::text("hud_breath"))->rect.y, plain.run(strings::text("hud_breath"))->rect.y);
}

TEST(Readouts, BreathColoursAndSeconds) {
    // The bar changes colour at 15 seconds, and 15 itself counts as low. Seconds are rounded up,
    // so 15.01 reads 16 and 2.2 reads 3, and 0 is shown only when no breath is left. A negative
    // rest reads 0 too.
    const struct {
        float left;
        Ink bar;
        const char* label;
        const char* seconds;
    } cases[] = {{15.0f, rgb8(240, 182, 115), "hud_breath", "15"},  {15.01f, rgb8(104, 190, 202), "hud_breath", "16"},
                 {2.2f, rgb8(240, 182, 115), "hud_breath", "3"},    {0, rgb8(224, 122, 114), "hud_breath_out", "0"},
                 {-4, rgb8(224, 122, 114), "hud_breath_out", "0"}};
    for (const auto& c : cases) {
        Hud h;
        h.hud.breath = {true, c.left, 30};
        h.draw(false);
        ASSERT_NE(h.run(strings::text(c.label)), nullptr) << c.left;
        EXPECT_NE(h.run(strings::format("hud_breath_readout", {{"seconds", c.seconds}})), nullptr) << c.left;
        // With 30 seconds in full, 15 gives a fraction of 0.5, and -4 is clamped to 0.
        const float fraction = std::clamp(c.left / 30, 0.0f, 1.0f);
        // Panel 1 is the track and panel 2 the part filled. At zero the filled part is not drawn
        // at all, and the label carries the warning colour instead.
        if (fraction > 0) {
            ASSERT_EQ(h.frame.panels.size(), 3u) << c.left;
            EXPECT_EQ(h.frame.panels[2].fill, c.bar) << c.left;
            EXPECT_FLOAT_EQ(h.frame.panels[2].rect.w, h.frame.panels[1].rect.w * fraction) << c.left;
        } else {
            EXPECT_EQ(h.frame.panels.size(), 2u) << c.left;
            EXPECT_EQ(h.run(strings::text(c.label))->color, c.bar);
        }
    }
}

TEST(Readouts, ExperienceBarShowsFillAndRest) {
    Hud h;
    // 80 of 100 points fill 0.8 of the track. The 50 rested points would reach 130, so their part
    // is cut at the track's end and covers the last 0.2.
    h.hud.level = LevelReadout{12, 80, 100, 50, std::nullopt, 0};
    h.draw(false);
    ASSERT_EQ(h.frame.panels.size(), 4u);
    const Panel& track = h.frame.panels[1];
    const Panel& rest = h.frame.panels[2];
    const Panel& fill = h.frame.panels[3];
    EXPECT_FLOAT_EQ(fill.rect.w, 0.8f * track.rect.w);
    EXPECT_FLOAT_EQ(rest.rect.x, track.rect.x + 0.8f * track.rect.w);
    // The right edge is a sum of rounded floats, hence a tolerance instead of near-exact equality.
    EXPECT_NEAR(rest.rect.right(), track.rect.right(), 1e-3f);
    EXPECT_FLOAT_EQ(rest.fill.a, 0.35f);
    EXPECT_FLOAT_EQ(h.frame.panels[0].rect.w, h.layout.vital.w);

    Hud pill;
    // A total of 0 gives nothing to divide by, so the readout shrinks to a pill without a track,
    // as wide as its text plus 25.
    pill.hud.level = LevelReadout{7, 5, 0, 0, std::nullopt, 0};
    pill.draw(false);
    ASSERT_EQ(pill.frame.panels.size(), 1u);
    const std::string text = strings::format("level_banner", {{"level", "7"}});
    const float lw = qm_render::front::text::text_width(text, FontWeight::Medium, 13, 0);
    EXPECT_FLOAT_EQ(pill.frame.panels[0].rect.w, 24 + lw + 1);

    Hud huge;
    // The largest 64-bit values: adding the points and the rested points would wrap round. The bar
    // has to come out full, with card, track and fill only.
    huge.hud.level = LevelReadout{1, ~std::uint64_t{0}, 10, ~std::uint64_t{0}, std::string("+5"), 2};
    huge.draw(false);
    ASSERT_EQ(huge.frame.panels.size(), 3u);  // full: no rested part beyond the fill
    EXPECT_EQ(huge.run("+5")->color, kNightTheme.accent);
}

TEST(TextFitting, EllipsizeAndRowLength) {
    // The cut is a byte offset. White space before it goes, a cut past the end keeps the whole
    // text, and one inside a character drops that character: é takes bytes 3 and 4, so a cut at 4
    // leaves "caf". The ellipsis is added in every case.
    const struct {
        std::string text;
        std::size_t cut;
        std::string out;
    } cases[] = {{"go now  ", 8, "go now…"}, {"harbour", 4, "harb…"}, {"anything", 0, "…"},
                 {"short", 99, "short…"},   {"caf\xC3\xA9", 4, "caf…"}, {"a\xC2\xA0", 3, "a…"}};
    for (const auto& c : cases) EXPECT_EQ(ellipsize(c.text, c.cut), c.out) << c.text;
    // The lengths 10 and 20 make 30, and the other 16 is spacing; the zero and the negative entry
    // add no length. A single length gets no spacing, and zeros alone give 0.
    EXPECT_FLOAT_EQ(row_length({10, 0, 20, -1}, 2), 46);
    EXPECT_FLOAT_EQ(row_length({0, 0, 0, 0}, 2), 0);
    EXPECT_FLOAT_EQ(row_length({5, 0, 0, 0}, 2), 5);
}

TEST(TextFitting, LongAlertsAreCutToTheirAllowedLines) {
    std::string words;
    // 480 bytes of words, far more than two lines of 300 can hold in any of the cases.
    for (int i = 0; i < 80; ++i) words += "storm ";
    const Alert alert{"Notice", words, 0, 42};
    // The phone drops to one line at text scale 1.5 but still allows two at 1.25, so the limit
    // depends on the scale as well as the screen.
    const struct {
        std::uint8_t screen;
        float ts;
        float lines;
    } cases[] = {{layout::kDesktop, 1, 2}, {layout::kPhone, 1.5f, 1}, {layout::kPhone, 1.25f, 2}};
    for (const auto& c : cases) {
        Hud h(0, c.screen, c.ts);
        // One line of text is 18 of these scaled units high, so heights grow with both the layout
        // unit and the text scale.
        const float tu = h.layout.unit * h.layout.text_scale;
        const FittedAlert fitted = fit_lines(h.layout, alert, 300);
        EXPECT_FLOAT_EQ(fitted.text_height, c.lines * 18 * tu) << c.ts;
        EXPECT_FLOAT_EQ(fitted.title_height, 18 * tu);
        ASSERT_GT(fitted.text.size(), 3u);
        // The ellipsis is three bytes long in UTF-8, which is why three bytes are split off here
        // and below.
        EXPECT_EQ(fitted.text.substr(fitted.text.size() - 3), "…");
        EXPECT_LT(fitted.text.size(), words.size());
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the kept text is an unchanged beginning of the words.
        EXPECT_EQ(words.rfind(fitted.text.substr(0, fitted.text.size() - 3), 0), 0u);
    }
    // Text that fits comes back without an ellipsis, and an empty title takes no height.
    Hud h;
    const FittedAlert fits = fit_lines(h.layout, {"", "Short", 0, 42}, 300);
    EXPECT_EQ(fits.text, "Short");
    EXPECT_FLOAT_EQ(fits.title_height, 0);
}

// Height is counted for the title and the body separately: an empty body must not reserve a line,
// yet the title above it keeps its own.
TEST(TextFitting, AnEmptyBodyTakesNoLines) {
    Hud h;
    const float tu = h.layout.unit * h.layout.text_scale;
    const FittedAlert titled = fit_lines(h.layout, {"Notice", "", 0, 42}, 300);
    EXPECT_EQ(titled.text, "");
    EXPECT_FLOAT_EQ(titled.text_height, 0);
    EXPECT_FLOAT_EQ(titled.title_height, 18 * tu);
    const FittedAlert bare = fit_lines(h.layout, {"", "", 0, 42}, 300);
    EXPECT_FLOAT_EQ(bare.text_height, 0);
    EXPECT_FLOAT_EQ(bare.title_height, 0);
}

TEST(TextFitting, LongAlertsAreCutAtAnyWhiteSpace) {
    // Words parted by tabs, no-break spaces, ideographic spaces and line
    // breaks: each is a place to cut, and the white space before the cut goes.
    const struct {
        const char* gap;
    } cases[] = {{"\t"}, {"\u00a0"}, {"\u3000"}, {"\n"}, {"\u2003"}};
    for (const auto& c : cases) {
        std::string words;
        for (int i = 0; i < 80; ++i) words += std::string("storm") + c.gap;
        Hud h;
        const FittedAlert fitted = fit_lines(h.layout, {"", words, 0, 42}, 300);
        // "storm…" is 8 bytes, five letters and the three of the ellipsis. The size check must
        // come first, or the subtraction below could wrap.
        ASSERT_GT(fitted.text.size(), 8u) << c.gap;
        EXPECT_EQ(fitted.text.substr(fitted.text.size() - 8), "storm…") << c.gap;
        EXPECT_EQ(words.rfind(fitted.text.substr(0, fitted.text.size() - 3), 0), 0u) << c.gap;
        EXPECT_LE(fitted.text_height, 2 * 18 * h.layout.unit * h.layout.text_scale) << c.gap;
    }
}

// The lookup respects case and takes no partial names; an unknown or empty name gives no icon. The
// loop also makes sure that each icon's caption has an entry in the strings, so a new icon needs
// its text added too.
TEST(MacroIcons, ExactNamesOnly) {
    EXPECT_EQ(macro_icons::icon("bank"), 17);
    EXPECT_EQ(macro_icons::icon("wind"), 9);
    EXPECT_EQ(macro_icons::icon("Bank"), std::nullopt);
    EXPECT_EQ(macro_icons::icon("banks"), std::nullopt);
    EXPECT_EQ(macro_icons::icon(""), std::nullopt);
    for (const auto& m : macro_icons::ICONS) EXPECT_TRUE(strings::find(m.caption).has_value()) << m.name;
}

TEST(Slot, KeyPrefixPerTierAndTheBlankLook) {
    // Slots come in tiers of eight: index 3 is in the first and has no prefix, 9 is the second
    // slot of the second, and 16 is the first of the third.
    const struct {
        std::size_t index;
        std::string label;
    } cases[] = {{3, "4"}, {9, "S·2"}, {16, "C·1"}};
    for (const auto& c : cases) {
        Hud h;
        // The state gets only the last character of the label, so the prefix has to come from the
        // drawing code.
        h.hud.slots[c.index].key = c.label.substr(c.label.size() - 1);
        h.draw_slot(c.index);
        EXPECT_NE(h.run(c.label), nullptr) << c.index;
        ASSERT_EQ(h.frame.panels.size(), 1u);
        // A blank slot is an outline: its fill is fully transparent but the border is still drawn.
        EXPECT_FLOAT_EQ(h.frame.panels[0].fill.a, 0);
        EXPECT_EQ(h.frame.panels[0].border, kNightTheme.panel_edge);
    }
    // The same slot on a gamepad shows no key text, although its key is set.
    Hud pad(layout::kGamepad);
    pad.hud.slots[9].key = "2";
    pad.draw_slot(9);
    EXPECT_TRUE(pad.frame.text_runs.empty());
}

TEST(Slot, StatesPickTheirLooks) {
    Hud blocked;
    blocked.hud.slots[2] = SlotState{"3", std::string("Fire"), 4, false, std::make_pair<std::uint8_t, std::uint8_t>(1, 3), 2, 255};
    blocked.draw_slot(2);
    EXPECT_EQ(blocked.frame.panels[0].border, kNightTheme.danger);
    EXPECT_FLOAT_EQ(blocked.frame.panels[0].border_width, 2);
    // Letters are shortened to the first two, while the count and the charges are written in full.
    EXPECT_NE(blocked.run("Fi"), nullptr);
    EXPECT_NE(blocked.run("4"), nullptr);
    EXPECT_NE(blocked.run("1/3"), nullptr);
    // The blocked mark is looked up as the last icon, so it must be drawn after any other.
    EXPECT_EQ(blocked.frame.hud_icons.back().kind, 43);

    Hud placeholder;
    placeholder.hud.slots[0].state = 1;
    placeholder.hud.slots[0].icon = 17;
    placeholder.draw_slot(0);
    EXPECT_TRUE(placeholder.frame.panels[0].dash);
    EXPECT_EQ(placeholder.frame.panels[0].fill, kNightTheme.sunken);
    EXPECT_EQ(placeholder.frame.hud_icons[0].color, kNightTheme.text_off);

    Hud more;
    more.hud.pressed = PartRef{kMorePart, 0};
    // Drawn as the "more" button, the slot shows just its one icon and no key. The raised fill
    // goes with the pressed part named above.
    more.draw_slot(8, true);
    EXPECT_EQ(more.frame.panels[0].fill, kNightTheme.raised);
    ASSERT_EQ(more.frame.hud_icons.size(), 1u);
    EXPECT_EQ(more.frame.hud_icons[0].kind, 11);
    EXPECT_TRUE(more.frame.text_runs.empty());

    Hud loading;
    loading.hud.slots[5] = SlotState{"6", std::nullopt, std::nullopt, true, std::nullopt, 3, 4};
    loading.draw_slot(5);
    EXPECT_EQ(loading.frame.panels[0].border, kNightTheme.accent);
    // While loading, the dots take the place of the icon, so no icon may be left in the frame.
    EXPECT_NE(loading.run(strings::text("hud_loading_dots")), nullptr);
    EXPECT_TRUE(loading.frame.hud_icons.empty());
}

}  // namespace
}  // namespace qm_client::hud::parts
