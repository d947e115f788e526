/*
 * Builds the review window's title from the current case, theme, text scale, input, chat and
 * weather. title() turns each field into a word through the string table or the arrays here, and
 * update_title() passes the result to the window.
 */
#include "qm_client/hud/review.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qm_client/strings.hpp"

namespace qm_client::hud::review {
namespace {

// Looked up by case_index, so the order of the names is the numbering of the cases.
constexpr const char* kCases[kCaseCount] = {"mac-keyboard",     "mac-gamepad",          "tv-remote",        "tv-gamepad",
                                            "iphone-portrait",  "iphone-portrait-chat", "iphone-landscape", "iphone-landscape-gamepad"};
constexpr const char* kWeather[kWeatherCount] = {"clear", "cloudy", "rain", "snow", "wind"};
constexpr const char* kInputs[4] = {"hud_review_keyboard", "hud_review_gamepad", "hud_review_remote", "hud_review_touch"};

[[noreturn]] void out_of_range(const char* what) {
    std::fprintf(stderr, "quillmarn hud review: %s index out of range\n", what);
    std::abort();
}

}  // namespace

std::string Review::title() const {
    // A bad case or weather index ends the process before any array is read, whereas an unknown
    // input falls back to the keyboard text.
    if (case_index >= kCaseCount) out_of_range("case");
    if (weather >= kWeatherCount) out_of_range("weather");
    char scale[32];
    // Two decimals always, so 1.5 reads "1.50".
    std::snprintf(scale, sizeof scale, "%.2f", static_cast<double>(text_scale));
    const std::string theme = strings::text(day ? "theme_day" : "theme_night");
    const std::string input_text = strings::text(kInputs[input < 4 ? input : 0]);
    const std::string chat = strings::text(chat_open ? "hud_review_chat_open" : "hud_review_chat_quiet");
    const std::string weather_text = strings::text(std::string("hud_weather_") + kWeather[weather]);
    return strings::format("hud_review_title", {{"case", kCases[case_index]},
                                                {"theme", theme},
                                                {"scale", scale},
                                                {"input", input_text},
                                                {"chat", chat},
                                                {"weather", weather_text}});
}

void Review::update_title() const {
    // Without a window there is nothing to name, so title() and its index checks are not run.
    if (window == nullptr) return;
    window->set_title(title());
}

}  // namespace qm_client::hud::review
