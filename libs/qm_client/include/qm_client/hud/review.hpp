// The HUD review tool's window title: what the reviewer is looking at.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qm_client::hud::review {

// The window whose title bar names the current choice.
class TitledWindow {
public:
    virtual ~TitledWindow() = default;
    virtual void set_title(std::string_view title) = 0;
};

inline constexpr std::uint8_t kCaseCount = 8;
inline constexpr std::uint8_t kWeatherCount = 5;

// The review state the title reads.
struct Review {
    TitledWindow* window = nullptr;  // none before the window exists
    std::uint8_t case_index = 0;     // 0..7
    bool day = false;
    float text_scale = 1;
    std::uint8_t input = 0;  // 0 keyboard, 1 gamepad, 2 remote, 3 touch
    bool chat_open = false;
    std::uint8_t weather = 0;  // 0..4: clear, cloudy, rain, snow, wind

    // The title of the current choice. The review tool never stores a case
    // or weather index out of range: one is a programming error and stops
    // the program.
    std::string title() const;
    // Sets the title on the window; nothing before the window exists.
    void update_title() const;
};

}  // namespace qm_client::hud::review
