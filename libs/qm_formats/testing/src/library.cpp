/*
 * Writes a library of palette pages, terrain layers, tufts and textures as file bytes, and builds
 * two samples. Textures go through the foliage writer, so both kinds of file share that layout.
 * Palette pages come first with no page count, while the later lists have one in front.
 * sample_library fills the lists that minimal_library leaves empty.
 */
#include "qm_formats/testing/library.hpp"

#include "qm_formats/testing/foliage.hpp"

namespace qm_formats::testing {

Bytes library_bytes(const library::Library& lib) {
    ByteWriter w;
    w.header("QMLB", 1);
    for (const library::PalettePage& page : lib.palette) {
        w.u8(static_cast<std::uint8_t>(page.seasons.size()));
        for (const auto& season : page.seasons) {
            for (const library::Colour& c : season) w.bytes(c);
        }
    }
    w.u32(static_cast<std::uint32_t>(lib.terrain_layers.size()));
    for (const library::TerrainLayer& layer : lib.terrain_layers) {
        w.u16(layer.value);
        write_texture(w, layer.texture);
    }
    w.u32(static_cast<std::uint32_t>(lib.tufts.size()));
    for (const library::Tuft& t : lib.tufts) {
        w.u32(static_cast<std::uint32_t>(t.points.size()));
        for (const Vec3& p : t.points) w.vec3(p);
        // Neither block has a count; the sample gives both six bytes for its six points.
        w.bytes(t.first).bytes(t.second);
    }
    w.u32(static_cast<std::uint32_t>(lib.textures.size()));
    for (const foliage::IndexedTexture& t : lib.textures) write_texture(w, t);
    return w.take();
}

// Colours differ by index and season: index 10 of season 2 is (10, 128, 245). From season 4 on s *
// 64 wraps in a byte, so the middle value repeats.
library::PalettePage palette_page(std::size_t seasons) {
    library::PalettePage page;
    page.seasons.resize(seasons);
    for (std::size_t s = 0; s < seasons; ++s) {
        for (std::size_t i = 0; i < library::kColoursPerSeason; ++i) {
            page.seasons[s].push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(s * 64),
                                       static_cast<std::uint8_t>(255 - i)});
        }
    }
    return page;
}

library::Library minimal_library() {
    library::Library lib;
    lib.palette = {palette_page(4), palette_page(4), palette_page(1), palette_page(1)};
    return lib;
}

library::Library sample_library() {
    library::Library lib = minimal_library();
    lib.terrain_layers = {{3, indexed_texture(16, 32, 0, 9)}, {4, indexed_texture(64, 64)}};
    lib.tufts = {library::Tuft{std::vector<Vec3>(6, {0.25f, 1, -2}), Bytes(6, 1), Bytes(6, 2)}};
    lib.textures = {indexed_texture(16, 16, 2, 5)};
    return lib;
}

}  // namespace qm_formats::testing
