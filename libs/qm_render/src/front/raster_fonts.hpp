// The renderer's rasterising fonts: the seven stored faces parsed by the
// glyph rasteriser, addressed by the glyph ids the shaper produced.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "qm_render/front/font.hpp"

namespace qm_render::front {

// One glyph's coverage bitmap and metrics in pixels.
struct GlyphBitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t left = 0;    // from the pen position to the bitmap's left edge
    std::int32_t bottom = 0;  // from the baseline up to the bitmap's bottom edge
    float advance = 0;
    std::vector<std::uint8_t> coverage;  // width x height bytes, rows from the top, no padding
};

class RasterFonts {
public:
    // Parses the seven stored files (face 0 of each). Failure: the rasteriser's own text.
    static std::expected<RasterFonts, std::string> create();

    RasterFonts(RasterFonts&&) noexcept;
    RasterFonts& operator=(RasterFonts&&) noexcept;
    ~RasterFonts();

    // The glyph at `pixels` pixels per em. A glyph without an outline (a
    // space) gives an empty bitmap; so does one the rasteriser refuses.
    GlyphBitmap rasterize(FontWeight weight, std::uint16_t glyph, float pixels) const;

private:
    struct State;
    explicit RasterFonts(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace qm_render::front
