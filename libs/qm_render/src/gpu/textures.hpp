// The world's textures on the GPU: every texture stays one palette index per
// texel, and colour comes from a small palette texture blended between two
// seasons each frame. Built once per prepared world:
// - "ground layers": the terrain's painted layers;
// - "object textures" and "sheet textures": species, client tile and library
//   textures, split by size so a few large sheets do not inflate every layer;
// - smaller copies of each sheet, chosen through the palette so that they
//   keep their painted regions;
// - "object texture sizes": where each texture lies, for the shaders;
// - "palette": one row per page and season plus mean colours for distance;
// - "season palette": the palette blended to the frame's season, one row per
//   page, which the world's shaders read: a small pass at the start of each
//   frame whose season differs from the one it holds.
//
// Preparation is CPU work (any thread); the upload runs on the device's
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gpu/device.hpp"
#include "gpu/layouts.hpp"
#include "qm_formats/foliage.hpp"
#include "qm_formats/library.hpp"

namespace qm_render::gpu {

namespace foliage = qm_formats::foliage;
namespace library = qm_formats::library;

// The object textures in layer order: each species' textures in ascending
// slot order, then each loaded tile's client textures in the pack's tile
// order, then the library's. Texture i is object layer i.
struct ObjectTextureList {
    std::vector<const foliage::IndexedTexture*> textures;
    std::map<std::uint16_t, std::uint32_t> species_first_layer;  // by species slot
    std::vector<std::uint32_t> tile_first_layer;                 // by tile index
    std::uint32_t library_layer = 0;
};

struct SpeciesTextures {
    std::uint16_t slot = 0;
    const foliage::FoliageSpecies* species = nullptr;
};

// `species` in ascending slot order; `tiles` one texture list per loaded tile.
ObjectTextureList object_texture_list(std::span<const SpeciesTextures> species,
                                      std::span<const std::vector<foliage::IndexedTexture>* const> tiles,
                                      const library::Library& library);

// The price of one split size: textures whose largest side is at most
// `split` go to the object array (side O), the others are sheets (side S).
struct TextureSplit {
    std::uint64_t cost = 0;  // texels of both arrays
    std::uint32_t split = 0;
    std::uint32_t object_side = 1;
    std::uint32_t sheet_side = 1;
    std::uint32_t sheets = 0;
    friend bool operator==(const TextureSplit&, const TextureSplit&) = default;
};

TextureSplit split_cost(std::span<const foliage::IndexedTexture* const> textures, std::uint32_t split);
// The cheapest of the splits 64, 128, 256 and 512; on equal cost the smaller.
TextureSplit choose_split(std::span<const foliage::IndexedTexture* const> textures);
// The sheet array's mip levels: floor(log2(max(S, 8))) - 2.
std::uint32_t sheet_levels(std::uint32_t sheet_side);

// Appends the 12 linear-light values (r, g, b of seasons 0..3) of one palette
// index: each byte b becomes powf(b / 255, 2.2); a one-season page repeats
// its colour four times.
void season_colours(std::vector<float>& out, const library::PalettePage& page, std::uint8_t index);

struct IndexImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> texels;
};

// The smaller copies of a sheet for mip levels 1 .. levels - 1, each from
// the previous one; none once a side is below 2.
std::vector<IndexImage> sheet_copies(const foliage::IndexedTexture& sheet, const library::PalettePage& page,
                                     std::uint32_t levels);

// One image written into a layer and mip level of one of the arrays.
enum class TextureArray : std::uint8_t { ground, object, sheet, palette };

// The entries of the "object texture sizes" uniform, one an object texture:
// the most object textures a world holds whatever the device's layers.
inline constexpr std::uint32_t kObjectSizeSlots = 2048;
struct LayerWrite {
    TextureArray array = TextureArray::object;
    std::uint32_t layer = 0;
    std::uint32_t level = 0;
    std::uint32_t bytes_per_row = 0;
    std::uint32_t rows = 0;
    std::vector<std::uint8_t> texels;
};

// Everything the upload needs, made off the device's thread.
struct PreparedTextures {
    TextureSpec ground;
    TextureSpec object;
    TextureSpec sheet;
    TextureSpec palette;
    std::vector<LayerWrite> writes;
    std::vector<std::uint32_t> sizes;  // four u32 per object texture: width, height, page, flags
    std::uint32_t library_layer = 0;
    std::uint32_t ground_layers = 0;
    std::uint32_t object_layers = 0;
    std::uint32_t sheets_written = 0;
    TextureSplit split;
    std::uint64_t texture_bytes = 0;
};

// The W x 24 palette image (RGBA, sRGB bytes), W = max(256, ground layers, objects).
std::vector<std::uint8_t> palette_image(const library::Library& library, std::span<const foliage::IndexedTexture* const> objects,
                                        std::uint32_t width);

// Fails with "{} object textures exceed this device's {} array layers" or
// "{} sheet textures exceed this device's {} array layers".
std::expected<PreparedTextures, std::string> prepare_textures(const library::Library& library,
                                                              const ObjectTextureList& objects,
                                                              std::uint32_t max_array_layers);

struct TextureArrays {
    Texture ground;
    Texture object;
    Texture sheet;
    std::uint32_t sheets = 0;  // sheet textures written into `sheet`
    Texture palette;
    TextureView ground_view;
    TextureView object_view;
    TextureView sheet_view;
    TextureView palette_view;
    // kSeasonPalettePages rows of the palette's width, kSeasonPaletteFormat,
    // and the blend pass's group over the frame uniform and the palette.
    Texture season_palette;
    TextureView season_palette_view;
    BindGroup palette_blend_group;
    // The season (the frame uniform's x, y and z) the season palette holds
    // once the commands submitted so far have run; none before the first.
    std::optional<std::array<float, 3>> blended_season;
    Buffer sizes;
    BindGroup frame_group;
    // The same bindings as frame_group: binding this group before it makes
    // the device apply frame_group anew for the pipeline now bound (the
    // terrain's variants, in gpu/passes.cpp).
    BindGroup frame_group_again;
};

// Writes one image into `layer` at mip `level` (queue writeTexture); a
// refused write is reported with the context "Queue::write_texture".
Result<void> write_layer(Device& device, const Texture& texture, std::uint32_t layer, std::uint32_t level,
                         std::uint32_t bytes_per_row, std::uint32_t rows, std::span<const std::uint8_t> texels);

// Owner thread, in this order: the four textures (nothing written yet),
// each prepared write, then the sizes buffer, the season palette, the views
// and the "frame" bind group over `frame_uniform` (the season palette at
// binding 1) with the blend pass's. The world's upload spreads the writes
// over frames, so the three are separate.
Result<TextureArrays> create_texture_arrays(Device& device, const PreparedTextures& prepared);
Result<void> write_prepared_layer(Device& device, const TextureArrays& arrays, const LayerWrite& write);
Result<void> bind_texture_arrays(Device& device, TextureArrays& arrays, const PreparedTextures& prepared,
                                 const BindGroupLayouts& layouts, const Buffer& frame_uniform);

// The season palette's rows: the four pages and the two mean colour blocks.
inline constexpr std::uint32_t kSeasonPalettePages = 6;

// Owner thread: records the blend pass (pipelines.hpp) into `encoder` before
// the frame's passes when `season`, the frame uniform's as written for this
// frame, is not the one the season palette holds; returns whether it did.
// Once the commands are submitted the caller sets `blended_season`.
Result<bool> record_palette_blend(Device& device, CommandEncoder& encoder, const TextureArrays& arrays,
                                  const RenderPipeline& blend, const std::array<float, 3>& season);

}  // namespace qm_render::gpu
