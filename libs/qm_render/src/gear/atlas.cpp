/*
 * Turns RGBA-sized texels into a palette and one byte index per texel. Each distinct triple of
 * resting colour and two expression colours gets one palette entry, so the three palettes share
 * the same indices. The caller's table maps triples to indices and must stay with the same atlas
 * across calls.
 */
#include "qm_render/gear.hpp"

namespace qm_render::gear {
namespace {

// Packs the first byte lowest on any host: bytes 1, 2, 3, 4 give 0x04030201.
std::uint32_t texel_word(std::span<const std::uint8_t> bytes, std::size_t texel) {
    const std::size_t at = 4 * texel;
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

}  // namespace

std::expected<std::uint8_t, std::string> IndexedAtlas::index_colours(const ColourTriple& triple, ColourTable& table) {
    // Looking up first lets a full palette still accept triples it already holds.
    if (const auto found = table.find(triple); found != table.end()) return found->second;
    if (colours.size() >= kMaxColours) return std::unexpected(std::string(kTooManyColours));
    const auto index = static_cast<std::uint8_t>(colours.size());
    colours.push_back(triple[0]);
    if (expressions.size() == 2) {
        expressions[0].push_back(triple[1]);
        expressions[1].push_back(triple[2]);
    }
    table.emplace(triple, index);
    return index;
}

std::expected<IndexedAtlas, std::string> IndexedAtlas::with_faces(std::span<const std::uint8_t> texture,
                                                                  const fmt::character::FaceLevel* face) {
    // A missing face, or one whose sizes differ from the texture's, is ignored without an error.
    const bool faced = face != nullptr && face->first.size() == texture.size() && face->second.size() == texture.size();
    IndexedAtlas atlas;
    // This must precede indexing, since index_colours fills the expression palettes only when
    // there are two.
    if (faced) atlas.expressions.resize(2);
    ColourTable table;
    const std::size_t texels = texture.size() / 4;
    atlas.texels.reserve(texels);
    for (std::size_t t = 0; t < texels; ++t) {
        const std::uint32_t rest = texel_word(texture, t);
        const ColourTriple triple = faced ? ColourTriple{rest, texel_word(face->first, t), texel_word(face->second, t)}
                                          : ColourTriple{rest, rest, rest};
        auto index = atlas.index_colours(triple, table);
        if (!index) return std::unexpected(std::move(index.error()));
        atlas.texels.push_back(*index);
    }
    return atlas;
}

std::expected<BakedLod, std::string> BakedLod::bare_with_face(const fmt::character::CharacterLod& level,
                                                              const fmt::character::FaceLevel* face) {
    auto atlas = IndexedAtlas::with_faces(level.texels, face);
    if (!atlas) return std::unexpected(std::move(atlas.error()));
    BakedLod baked;
    baked.vertices = level.vertices;
    baked.indices = level.indices;
    baked.atlas = std::move(*atlas);
    // No weapon is held back here, so the count covers the whole mesh.
    baked.floor_indices = baked.indices.size();
    baked.side = level.texture_side;
    return baked;
}

}  // namespace qm_render::gear
