/*
 * Checks the title that describes the current choices of the HUD review: case, theme, scale,
 * input, chat and weather. The expected titles are built from the same string table, so the tests
 * fix which entry each choice picks and not its wording. A recording window shows that an update
 * sends exactly one title.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qm_client/hud/review.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::hud::review {
namespace {

// Stands in for the window and copies each title, because the view passed in may not outlive the
// call.
struct Recorder : TitledWindow {
    std::vector<std::string> titles;
    void set_title(std::string_view title) override { titles.emplace_back(title); }
};

TEST(ReviewTitle, NamesEveryChoice) {
    Recorder window;
    Review r{&window, 5, true, 1.5f, 3, true, 3};
    r.update_title();
    ASSERT_EQ(window.titles.size(), 1u);
    EXPECT_EQ(window.titles[0], strings::format("hud_review_title", {{"case", "iphone-portrait-chat"},
                                                                     {"theme", strings::text("theme_day")},
                                                                     {"scale", "1.50"},
                                                                     {"input", strings::text("hud_review_touch")},
                                                                     {"chat", strings::text("hud_review_chat_open")},
                                                                     {"weather", strings::text("hud_weather_snow")}}));
    // Building the title needs no window, so a null one is fine here. The scale keeps two decimals
    // even when it is whole.
    const Review night{nullptr, 0, false, 1.0f, 0, false, 0};
    EXPECT_EQ(night.title(), strings::format("hud_review_title", {{"case", "mac-keyboard"},
                                                                  {"theme", strings::text("theme_night")},
                                                                  {"scale", "1.00"},
                                                                  {"input", strings::text("hud_review_keyboard")},
                                                                  {"chat", strings::text("hud_review_chat_quiet")},
                                                                  {"weather", strings::text("hud_weather_clear")}}));
}

// A bad index must end the process with its message, not yield a wrong title. Only one field is
// changed in each object, so the other choices keep their defaults.
TEST(ReviewTitleDeathTest, OutOfRangeIndicesStopTheProgram) {
    Review bad_case;
    bad_case.case_index = 8;
    EXPECT_DEATH((void)bad_case.title(), "case index out of range");
    Review bad_weather;
    bad_weather.weather = 5;
    EXPECT_DEATH((void)bad_weather.title(), "weather index out of range");
}

}  // namespace
}  // namespace qm_client::hud::review
