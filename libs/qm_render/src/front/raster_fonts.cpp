/*
 * Turns the stored font files into FreeType faces and renders single glyphs from them as 8-bit
 * coverage bitmaps. create() opens the library and then one face for each weight, and rasterize()
 * sets the size on the chosen face, loads the glyph and copies its pixels out. The faces keep
 * their current size and glyph between calls, so calls on one object must not overlap, though
 * rasterize() is const.
 */
#include "front/raster_fonts.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstring>

#include "front/stored.hpp"

namespace qm_render::front {
namespace {

// FreeType returns null here unless it was built with its error strings, hence the number as a
// substitute.
std::string freetype_text(FT_Error error) {
    if (const char* text = FT_Error_String(error)) return text;
    return "FreeType error " + std::to_string(error);
}

}  // namespace

struct RasterFonts::State {
    FT_Library library = nullptr;
    std::array<FT_Face, kFontCount> faces{};

    // Faces go before the library, which would otherwise free them first. Null entries are left by
    // a create() that stopped part way.
    ~State() {
        for (FT_Face face : faces) {
            if (face != nullptr) FT_Done_Face(face);
        }
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

RasterFonts::RasterFonts(std::unique_ptr<State> state) : state_(std::move(state)) {}
RasterFonts::RasterFonts(RasterFonts&&) noexcept = default;
RasterFonts& RasterFonts::operator=(RasterFonts&&) noexcept = default;
RasterFonts::~RasterFonts() = default;

std::expected<RasterFonts, std::string> RasterFonts::create() {
    auto state = std::make_unique<State>();
    if (const FT_Error error = FT_Init_FreeType(&state->library); error != 0) {
        return std::unexpected(freetype_text(error));
    }
    for (std::size_t i = 0; i < kFontCount; ++i) {
        const auto bytes = stored::font(static_cast<FontWeight>(i));
        // The face reads the program's stored bytes in place.
        const FT_Error error = FT_New_Memory_Face(state->library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0,
                                                  &state->faces[i]);
        if (error != 0) {
            state->faces[i] = nullptr;
            return std::unexpected(freetype_text(error));
        }
    }
    return RasterFonts(std::move(state));
}

GlyphBitmap RasterFonts::rasterize(FontWeight weight, std::uint16_t glyph, float pixels) const {
    GlyphBitmap out;
    FT_Face face = state_->faces[index(weight)];
    // 26.6 fixed point at 72 dpi: one point is one pixel.
    const auto size = static_cast<FT_F26Dot6>(std::lround(pixels * 64.0f));
    if (FT_Set_Char_Size(face, 0, std::max<FT_F26Dot6>(size, 1), 72, 72) != 0) return out;
    if (FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT) != 0) return out;
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return out;
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    // Set before the empty-bitmap return, so a space still moves the pen.
    out.advance = static_cast<float>(face->glyph->advance.x) / 64.0f;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.width == 0 || bitmap.rows == 0) return out;
    out.width = bitmap.width;
    out.height = bitmap.rows;
    out.left = face->glyph->bitmap_left;
    // A top of 10 with 13 rows gives -3: the glyph reaches 3 pixels below the baseline.
    out.bottom = face->glyph->bitmap_top - static_cast<std::int32_t>(bitmap.rows);
    out.coverage.resize(std::size_t{out.width} * out.height);
    // The pitch can exceed the width through padding, so rows are copied one at a time.
    const int pitch = bitmap.pitch;
    for (std::uint32_t row = 0; row < out.height; ++row) {
        // A negative pitch stores the rows bottom up.
        const unsigned char* source = pitch >= 0 ? bitmap.buffer + std::ptrdiff_t{pitch} * row
                                                 : bitmap.buffer + std::ptrdiff_t{-pitch} * (out.height - 1 - row);
        std::memcpy(out.coverage.data() + std::size_t{row} * out.width, source, out.width);
    }
    return out;
}

}  // namespace qm_render::front
