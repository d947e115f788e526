#include <hb.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>

#include "front/stored.hpp"
#include "qm_render/front/text.hpp"

namespace qm_render::front::text {

// Owns the seven faces; built once, never destroyed before the process ends.
struct FaceTable {
    std::array<std::unique_ptr<ShapingFace>, kFontCount> faces;
    std::array<const ShapingFace*, kFontCount> view{};

    FaceTable() {
        for (std::size_t i = 0; i < kFontCount; ++i) {
            faces[i].reset(new ShapingFace(static_cast<FontWeight>(i)));
            view[i] = faces[i].get();
        }
    }
};

ShapingFace::ShapingFace(FontWeight weight) {
    const auto bytes = stored::font(weight);
    // Read-only mode: the shaper refers to the program's stored bytes.
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
    const unsigned upem = hb_face_get_upem(face);
    // An unparsable file gives the empty face: no glyphs.
    const bool valid = hb_face_get_glyph_count(face) > 0 && upem > 0 && upem <= 0xffff;
    if (!valid) {
        hb_face_destroy(face);
        throw std::logic_error("bundled font is valid");
    }
    hb_font_t* font = hb_font_create(face);
    hb_face_destroy(face);
    // The font's scale is its units per em, so positions come in font units.
    hb_font_set_scale(font, static_cast<int>(upem), static_cast<int>(upem));
    hb_font_make_immutable(font);
    font_ = font;
    units_per_em_ = static_cast<std::uint16_t>(upem);
}

ShapingFace::~ShapingFace() { hb_font_destroy(static_cast<hb_font_t*>(font_)); }

void ShapingFace::shape(std::string_view text, std::vector<ShapedGlyph>& out) const {
    out.clear();
    if (text.empty()) return;
    // The shaper counts in int; no text of the interface comes near that.
    const int length = static_cast<int>(std::min<std::size_t>(text.size(), std::numeric_limits<int>::max()));
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, text.data(), length, 0, length);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(static_cast<hb_font_t*>(font_), buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    out.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        out.push_back({static_cast<std::uint16_t>(infos[i].codepoint), positions[i].x_advance, positions[i].y_advance,
                       positions[i].x_offset, positions[i].y_offset});
    }
    hb_buffer_destroy(buffer);
}

const std::array<const ShapingFace*, kFontCount>& fonts() {
    static const FaceTable table;
    return table.view;
}

const ShapingFace& face(FontWeight weight) { return *fonts()[index(weight)]; }

}  // namespace qm_render::front::text
