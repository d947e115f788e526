/*
 * Checks the state behind the interactive review: the choice of case, theme, text scale, input,
 * chat and weather, and what is made from it. The same fields feed the window title, the key
 * handling and the sample that is drawn, so the tests set or step them and read the results back.
 * A recording window takes the place of the real one and keeps the titles it is given. In the key
 * test the presses build on each other, so each expectation depends on the steps before it and
 * their order matters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qm_client/review/review.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::review {
namespace {

// Keeps its own copy of each title, since a string view may not outlive the call. Review holds a
// plain pointer to the window, so a Recorder is declared before the Review that uses it.
struct Recorder : TitledWindow {
    std::vector<std::string> titles;
    void set_title(std::string_view title) override { titles.emplace_back(title); }
};

TEST(ReviewTitle, NamesEveryChoice) {
    Recorder window;
    // The values go by position: window, case, day, text scale, input, chat open, weather. Input 3
    // is touch and weather 3 is snow.
    Review r{&window, 5, true, 1.5f, 3, true, 3};
    r.update_title();
    ASSERT_EQ(window.titles.size(), 1u);
    EXPECT_EQ(window.titles[0], strings::format("hud_review_title", {{"case", "iphone-portrait-chat"},
                                                                     {"theme", strings::text("theme_day")},
                                                                     {"scale", "1.50"},
                                                                     {"input", strings::text("hud_review_touch")},
                                                                     {"chat", strings::text("hud_review_chat_open")},
                                                                     {"weather", strings::text("hud_weather_snow")}}));
    // Building the title needs no window, so null is fine here. The fields are taken as given and
    // not from the case: case 0 opens with its chat open, yet this title says quiet.
    const Review night{nullptr, 0, false, 1.0f, 0, false, 0};
    EXPECT_EQ(night.title(), strings::format("hud_review_title", {{"case", "mac-keyboard"},
                                                                  {"theme", strings::text("theme_night")},
                                                                  {"scale", "1.00"},
                                                                  {"input", strings::text("hud_review_keyboard")},
                                                                  {"chat", strings::text("hud_review_chat_quiet")},
                                                                  {"weather", strings::text("hud_weather_clear")}}));
}

TEST(ReviewTitleDeathTest, OutOfRangeIndicesStopTheProgram) {
    Review bad_case;
    // The valid cases are 0 to 7 and the valid weathers 0 to 4, so 8 and 5 are the first values
    // past the end. The death test runs the call in a child process and matches the message it
    // prints while dying.
    bad_case.case_index = 8;
    EXPECT_DEATH((void)bad_case.title(), "case index out of range");
    Review bad_weather;
    bad_weather.weather = 5;
    EXPECT_DEATH((void)bad_weather.title(), "weather index out of range");
}

// Builds a key-down event. Letters and signs use Key::character and carry the character itself;
// arrows and Escape are named by the key and leave the character 0.
qm_render::window::Event press(qm_render::window::Key key, char32_t character = 0, bool repeat = false) {
    qm_render::window::Event e;
    e.kind = qm_render::window::Event::Kind::key;
    e.key = key;
    e.character = character;
    e.pressed = true;
    e.repeat = repeat;
    return e;
}

TEST(ReviewKeys, StepTheChoiceWithinItsBounds) {
    using qm_render::window::Key;
    Recorder window;
    Review r;
    r.window = &window;
    // Loads the first case before any key, so the theme and chat checked below start from known
    // values: day, with the chat open.
    r.choose_case(0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r.key(press(Key::character, U'+')), Review::Step::kChanged);
    EXPECT_EQ(r.text_scale, 2.0f);
    // At the upper bound one more press leaves the scale at 2.0. Nine presses down are then enough
    // to reach the lower bound of 0.75.
    r.key(press(Key::character, U'='));
    EXPECT_EQ(r.text_scale, 2.0f);
    for (int i = 0; i < 9; ++i) r.key(press(Key::character, U'-'));
    EXPECT_EQ(r.text_scale, 0.75f);

    // The cases wrap both ways and bring their own theme.
    r.key(press(Key::left));
    // One step left of 0 is 7, the last of the eight cases. That is the one night case, so the
    // theme turns with it, and the step back to 0 brings day again.
    EXPECT_EQ(r.case_index, 7);
    EXPECT_FALSE(r.day);
    r.key(press(Key::right));
    EXPECT_EQ(r.case_index, 0);
    EXPECT_TRUE(r.day);

    const struct {
        char32_t key;
        std::function<bool(const Review&)> check;
    } toggles[] = {
        {U'c', [](const Review& v) { return !v.chat_open; }},  // the first case has its chat open
        {U'i', [](const Review& v) { return v.input == 1; }},
        {U't', [](const Review& v) { return !v.day; }},
        {U'w', [](const Review& v) { return v.weather == 1; }},
    };
    // The presses act on one shared Review, so the changes add up; each check reads just the field
    // its own key moves.
    for (const auto& t : toggles) {
        EXPECT_EQ(r.key(press(Key::character, t.key)), Review::Step::kChanged);
        EXPECT_TRUE(t.check(r)) << static_cast<char>(t.key);
    }
    // The loop left the input at 1, so three presses go 2, 3, 0 through four inputs. The weather
    // also stands at 1, and four presses go 2, 3, 4, 0 through five.
    for (int i = 0; i < 3; ++i) r.key(press(Key::character, U'i'));
    EXPECT_EQ(r.input, 0);
    for (int i = 0; i < 4; ++i) r.key(press(Key::character, U'w'));
    EXPECT_EQ(r.weather, 0);

    // Repeats, releases and other keys change nothing; Escape ends the review.
    EXPECT_EQ(r.key(press(Key::right, 0, true)), Review::Step::kNothing);
    auto release = press(Key::right);
    release.pressed = false;
    EXPECT_EQ(r.key(release), Review::Step::kNothing);
    EXPECT_EQ(r.key(press(Key::character, U'x')), Review::Step::kNothing);
    // The repeated and the released right arrow would each have moved the case to the right, so an
    // index still at 0 shows that neither did.
    EXPECT_EQ(r.case_index, 0);
    EXPECT_EQ(r.key(press(Key::escape)), Review::Step::kExit);
}

TEST(ReviewKeys, TheCurrentSampleFollowsTheChoice) {
    Review r;
    r.choose_case(4);
    r.weather = 3;
    r.text_scale = 1.5f;
    r.input = 1;
    const Sample s = r.current();
    EXPECT_EQ(s.weather, 3);
    EXPECT_EQ(s.input.text_scale, 1.5f);
    EXPECT_EQ(s.input.input, 1);
    EXPECT_EQ(s.input.window, (hud::layout::Size{402, 874}));
    // Case 4 is a touch case, whose first slot would read "1". "Y" is the gamepad's key, so the
    // chosen input has to be in place before the sample HUD is built from it.
    EXPECT_EQ(s.hud.slots[0].key, "Y");
}

}  // namespace
}  // namespace qm_client::review
