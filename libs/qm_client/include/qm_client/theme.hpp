// The UI theme every 2D screen draws with: colours, the shadow and the four
// text styles, as a night record and a day record. A drawing routine picks
// the day record when its frame's day-theme flag is set; neither ever
// changes.
#pragma once

#include <array>
#include <cstdint>

#include "qm_render/front/font.hpp"
#include "qm_render/front/frame.hpp"

namespace qm_client {

using qm_render::front::Color;
using qm_render::front::FontWeight;

// A font size and a line height in text units, and a face.
struct TextStyle {
    float size = 0;
    float line = 0;
    FontWeight face = FontWeight::Regular;

    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

struct ThemeShadow {
    Color ink;
    float dx = 0;
    float dy = 0;
    float blur = 0;

    friend bool operator==(const ThemeShadow&, const ThemeShadow&) = default;
};

struct Theme {
    Color panel{};
    Color raised{};
    Color sunken{};
    Color glass{};
    Color panel_edge{};
    Color text{};
    Color text_soft{};
    Color text_off{};
    Color hairline{};
    Color edge{};
    Color accent{};
    Color on_accent{};
    Color good{};
    Color caution{};
    Color danger{};
    Color quiet{};
    Color deep{};
    Color pressed{};
    std::array<float, 4> radii{};
    ThemeShadow shadow{};
    // Carried with the record for the screens of other subsystems, which say
    // what they mean.
    std::array<float, 10> lengths{};
    std::array<std::uint32_t, 2> numbers{};
    TextStyle title_text{};
    TextStyle body_text{};
    TextStyle small_text{};
    TextStyle tiny_text{};
    std::uint32_t final_word = 0;

    friend bool operator==(const Theme&, const Theme&) = default;
};

// A colour given as the four bytes it is written with.
constexpr Color bytes(int r, int g, int b, int a) {
    return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f,
            static_cast<float>(a) / 255.0f};
}

namespace theme_detail {

// The entries both records share: radii, lengths, numbers, text styles and
// the final word.
constexpr Theme with_shared(Theme t) {
    t.radii = {4, 8, 12, 16};
    t.lengths = {14, 11, 4, 999, 48, 36, 44, 32, 8, 18};
    t.numbers = {80, 200};
    t.title_text = {17, 22, FontWeight::Medium};
    t.body_text = {15, 20, FontWeight::Regular};
    t.small_text = {13, 18, FontWeight::Regular};
    t.tiny_text = {12, 16, FontWeight::Regular};
    t.final_word = 1540;
    return t;
}

}  // namespace theme_detail

inline constexpr Theme kNightTheme = theme_detail::with_shared({
    .panel = bytes(35, 46, 40, 255),
    .raised = bytes(46, 61, 53, 255),
    .sunken = bytes(27, 36, 31, 255),
    .glass = bytes(31, 42, 37, 245),
    .panel_edge = bytes(166, 182, 163, 77),
    .text = bytes(243, 240, 225, 255),
    .text_soft = bytes(177, 192, 178, 255),
    .text_off = bytes(136, 153, 139, 255),
    .hairline = bytes(166, 182, 163, 56),
    .edge = bytes(166, 182, 163, 92),
    .accent = bytes(141, 203, 185, 255),
    .on_accent = bytes(24, 35, 30, 255),
    .good = bytes(134, 225, 187, 255),
    .caution = bytes(240, 182, 115, 255),
    .danger = bytes(224, 122, 114, 255),
    .quiet = bytes(154, 168, 158, 255),
    .deep = bytes(26, 36, 31, 255),
    .pressed = bytes(78, 73, 55, 255),
    .shadow = {bytes(4, 10, 8, 115), 0, 5, 18},
});

inline constexpr Theme kDayTheme = theme_detail::with_shared({
    .panel = bytes(244, 241, 229, 255),
    .raised = bytes(232, 230, 216, 255),
    .sunken = bytes(223, 221, 206, 255),
    .glass = bytes(243, 241, 230, 242),
    .panel_edge = bytes(106, 121, 103, 87),
    .text = bytes(36, 51, 42, 255),
    .text_soft = bytes(87, 102, 89, 255),
    .text_off = bytes(109, 124, 112, 255),
    .hairline = bytes(106, 121, 103, 72),
    .edge = bytes(94, 112, 99, 136),
    .accent = bytes(40, 93, 81, 255),
    .on_accent = bytes(244, 241, 229, 255),
    .good = bytes(40, 93, 81, 255),
    .caution = bytes(196, 110, 36, 255),
    .danger = bytes(158, 58, 52, 255),
    .quiet = bytes(90, 104, 96, 255),
    .deep = bytes(249, 247, 239, 255),
    .pressed = bytes(212, 226, 211, 255),
    .shadow = {bytes(20, 34, 28, 46), 0, 3, 12},
});

// The record of a frame's day-theme flag.
constexpr const Theme& theme(bool day) { return day ? kDayTheme : kNightTheme; }

}  // namespace qm_client
