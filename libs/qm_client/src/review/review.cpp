/*
 * Holds the choices of an interactive HUD review and turns key presses into changes of them. key()
 * edits the state and answers whether to exit, redraw or do nothing; current() builds a sample
 * from that state, and title() describes the same state in words. Neither key() nor choose_case()
 * touches the window, so the title follows only when update_title() is called.
 */
#include "qm_client/review/review.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qm_client/strings.hpp"

namespace qm_client::review {
namespace {

// case_index is used both here and in review_case(), so the order must match that table.
constexpr const char* kCases[kCaseCount] = {"mac-keyboard",     "mac-gamepad",          "tv-remote",        "tv-gamepad",
                                            "iphone-portrait",  "iphone-portrait-chat", "iphone-landscape", "iphone-landscape-gamepad"};
// Must keep the order of weather_names(), which current() reads with the same index.
constexpr const char* kWeather[kWeatherCount] = {"clear", "cloudy", "rain", "snow", "wind"};
constexpr const char* kInputs[4] = {"hud_review_keyboard", "hud_review_gamepad", "hud_review_remote", "hud_review_touch"};

[[noreturn]] void out_of_range(const char* what) {
    std::fprintf(stderr, "quillmarn hud review: %s index out of range\n", what);
    std::abort();
}

}  // namespace

std::string Review::title() const {
    // A bad case or weather stops the program before the arrays are read, while a bad input kind
    // falls back to the first text.
    if (case_index >= kCaseCount) out_of_range("case");
    if (weather >= kWeatherCount) out_of_range("weather");
    char scale[32];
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
    if (window == nullptr) return;
    window->set_title(title());
}

}  // namespace qm_client::review

namespace qm_client::review {

using qm_render::window::Event;
using qm_render::window::Key;

// Wraps round the end of the list. Theme, input and chat are reset to the new case's own; text
// scale and weather carry over.
void Review::choose_case(std::uint8_t index) {
    case_index = static_cast<std::uint8_t>(index % kCaseCount);
    const ReviewCase c = review_case(case_index);
    day = c.day;
    input = c.input.input;
    chat_open = (c.input.chat_pinned & 1) != 0;
}

Review::Step Review::key(const Event& event) {
    if (event.kind != Event::Kind::key || !event.pressed || event.repeat) return Step::kNothing;
    switch (event.key) {
        case Key::escape: return Step::kExit;
        // Adding the count less one steps back without going below zero: from case 0 of 8 it gives
        // 7.
        case Key::left: choose_case(static_cast<std::uint8_t>((case_index + kCaseCount - 1) % kCaseCount)); return Step::kChanged;
        case Key::right: choose_case(static_cast<std::uint8_t>((case_index + 1) % kCaseCount)); return Step::kChanged;
        case Key::character: break;
        default: return Step::kNothing;
    }
    switch (event.character) {
        case U'+':
        // Steps of 0.25 are exact in binary, so repeated steps do not drift from the limits of
        // 0.75 and 2.
        case U'=': text_scale = std::min(text_scale + 0.25f, 2.0f); break;
        case U'-': text_scale = std::max(text_scale - 0.25f, 0.75f); break;
        case U'c': chat_open = !chat_open; break;
        case U'i': input = static_cast<std::uint8_t>((input + 1) % 4); break;
        case U't': day = !day; break;
        case U'w': weather = static_cast<std::uint8_t>((weather + 1) % kWeatherCount); break;
        default: return Step::kNothing;
    }
    return Step::kChanged;
}

Sample Review::current() const {
    hud::layout::LayoutInput in = review_case(case_index).input;
    // The live choices replace the case's own before sample() reads them, as it derives key caps
    // and chat flags from the input.
    in.text_scale = text_scale;
    in.input = input;
    in.chat_pinned = chat_open ? 1 : 0;
    Sample s = sample(in);
    scene(s, "sky", weather_names()[weather < kWeatherCount ? weather : 0]);
    return s;
}

}  // namespace qm_client::review
