// The seven faces every front screen is set in. The value is the face's index
// everywhere: the shaping face, the renderer's rasterising font, the glyph
// keys of the atlas and the text memo keys.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm_render::front {

enum class FontWeight : std::uint8_t {
    Light = 0,     // Inter Light
    Regular = 1,   // Inter Regular
    Medium = 2,    // Inter Medium
    SemiBold = 3,  // Inter SemiBold
    Bold = 4,      // Inter Bold
    Serif = 5,     // Source Serif 4 Regular
    SerifSemibold = 6,
};

inline constexpr std::size_t kFontCount = 7;

constexpr std::size_t index(FontWeight weight) { return static_cast<std::size_t>(weight); }

}  // namespace qm_render::front
