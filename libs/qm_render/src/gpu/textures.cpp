/*
 * Turns palette-indexed textures into GPU texture arrays. Object textures are first listed in
 * layer order, then prepare_textures splits small ones from large sheets and plans the array
 * sizes, writes and palette image without a device. The device stage creates the arrays, uploads
 * one planned write at a time and builds views and bind groups. The list, the size table and the
 * palette's mean colours share one order, so a layer number is valid in all three. A render pass
 * then draws the season palette that the frame group reads.
 */
#include "gpu/textures.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "gpu/binding.hpp"
#include "gpu/pipelines.hpp"
#include "gpu/target.hpp"
#include "qm_core/math.hpp"

namespace qm_render::gpu {
namespace {

// Candidates for choose_split: a texture whose longer side is at most the split goes to the object
// array, a larger one to the sheet array.
constexpr std::array<std::uint32_t, 4> kSplits{64, 128, 256, 512};
// Rows 0 to 15 hold four palette pages of four seasons each, rows 16 to 19 the ground layers' mean
// colours and rows 20 to 23 the object textures'.
constexpr std::uint32_t kPaletteRows = 24;
constexpr std::uint32_t kGroundMeanRow = 16;
constexpr std::uint32_t kObjectMeanRow = 20;
constexpr std::uint32_t kSeasons = 4;

std::uint32_t largest_side(const foliage::IndexedTexture& t) { return std::max<std::uint32_t>(t.width, t.height); }

// A page with a single season serves all of them, and a season past the last uses the last, so the
// page must hold at least one.
const library::Colour& season_colour(const library::PalettePage& page, std::uint32_t season, std::uint8_t index) {
    const auto& seasons = page.seasons;
    return seasons[seasons.size() == 1 ? 0 : std::min<std::size_t>(season, seasons.size() - 1)][index];
}

std::string too_many(std::size_t count, const char* what, std::uint32_t limit) {
    char text[128];
    std::snprintf(text, sizeof text, "%zu %s exceed this device's %u array layers", count, what, limit);
    return text;
}

// round(255 x mean^(1/2.2)) of the linear mean of a texture's colours in one
// season, half away from zero, at most 255.
std::array<std::uint8_t, 4> mean_colour(const foliage::IndexedTexture& texture, const library::PalettePage& page,
                                        std::uint32_t season) {
    std::array<double, 3> sum{};
    for (std::uint8_t index : texture.texels) {
        const auto& c = season_colour(page, season, index);
        for (int k = 0; k < 3; ++k) sum[k] += qm_core::math::pow(c[k] / 255.0, 2.2);
    }
    // An empty texture is divided by 1 instead of 0 and comes out opaque black. The mean is taken
    // in linear light: texels half 0 and half 255 average to 0.5, which is stored as 186, not 128.
    const double count = static_cast<double>(std::max<std::size_t>(texture.texels.size(), 1));
    std::array<std::uint8_t, 4> out{0, 0, 0, 255};
    for (int k = 0; k < 3; ++k) {
        const double value = std::round(255.0 * qm_core::math::pow(sum[k] / count, 0.45454545454545453));
        out[k] = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
    }
    return out;
}

void put_pixel(std::vector<std::uint8_t>& image, std::uint32_t width, std::uint32_t x, std::uint32_t y,
               std::array<std::uint8_t, 4> rgba) {
    // Rows have no padding: at width 256, x 3 and y 2 start at byte 2060. x must stay below width,
    // or the pixel lands in a later row.
    const std::size_t at = (std::size_t{y} * width + x) * 4;
    std::copy(rgba.begin(), rgba.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

// Textures of one array as the shaders bind them: 2D arrays, also with a
// single layer.
TextureSpec index_array(const char* label, std::uint32_t side, std::uint32_t layers, std::uint32_t levels) {
    return {.label = label, .width = side, .height = side, .layers = layers, .mip_levels = levels,
            .format = WGPUTextureFormat_R8Uint, .usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst,
            .binding_view = WGPUTextureViewDimension_2DArray};
}

}  // namespace

// Layers run through species, then tiles, then the library, each block starting at the list's
// length so far: 3 species textures and 2 tile textures put the library at layer 5. The list holds
// pointers, so the textures must stay in place while it is used.
ObjectTextureList object_texture_list(std::span<const SpeciesTextures> species,
                                      std::span<const std::vector<foliage::IndexedTexture>* const> tiles,
                                      const library::Library& library) {
    ObjectTextureList list;
    const auto layer = [&] { return static_cast<std::uint32_t>(list.textures.size()); };
    for (const SpeciesTextures& s : species) {
        list.species_first_layer[s.slot] = layer();
        for (const auto& t : s.species->textures) list.textures.push_back(&t);
    }
    for (const auto* textures : tiles) {
        list.tile_first_layer.push_back(layer());
        for (const auto& t : *textures) list.textures.push_back(&t);
    }
    list.library_layer = layer();
    for (const auto& t : library.textures) list.textures.push_back(&t);
    return list;
}

// Counts the texels of both arrays, without the sheets' smaller copies. The object array is
// charged for every texture, since a sheet keeps its layer number there too. With nine textures of
// side 64 and one of 512, a split of 64 costs 64 x 64 x 10 + 512 x 512 = 303104, while a split of
// 512 costs at least 2621440.
TextureSplit split_cost(std::span<const foliage::IndexedTexture* const> textures, std::uint32_t split) {
    TextureSplit result;
    result.split = split;
    for (const auto* t : textures) {
        const std::uint32_t side = largest_side(*t);
        if (side <= split) {
            result.object_side = std::max(result.object_side, side);
        } else {
            result.sheet_side = std::max(result.sheet_side, side);
            ++result.sheets;
        }
    }
    const std::uint64_t n = std::max<std::uint64_t>(textures.size(), 1);
    const std::uint64_t k = std::max<std::uint64_t>(result.sheets, 1);
    result.cost = std::uint64_t{result.object_side} * result.object_side * n +
                  std::uint64_t{result.sheet_side} * result.sheet_side * k;
    return result;
}

TextureSplit choose_split(std::span<const foliage::IndexedTexture* const> textures) {
    // Equal costs are decided by the smaller split: with no texture over 64, all four candidates
    // cost the same and 64 stays.
    const auto key = [](const TextureSplit& t) { return std::tie(t.cost, t.split, t.object_side, t.sheet_side, t.sheets); };
    TextureSplit best = split_cost(textures, kSplits[0]);
    for (std::size_t i = 1; i < kSplits.size(); ++i) {
        const TextureSplit candidate = split_cost(textures, kSplits[i]);
        if (key(candidate) < key(best)) best = candidate;
    }
    return best;
}

// Counts the levels from the full sheet down to the last one at least 8 texels wide: 512 gives 7
// levels, ending at 8, and 1000 also gives 7, ending at 15. Sides under 8 count as 8, which keeps
// the result at 1 instead of wrapping below zero.
std::uint32_t sheet_levels(std::uint32_t sheet_side) {
    return static_cast<std::uint32_t>(std::bit_width(std::max<std::uint32_t>(sheet_side, 8)) - 1) - 2;
}

// Appends 12 linear values, three channels for each of the four seasons in turn; sheet_copies
// relies on this stride.
void season_colours(std::vector<float>& out, const library::PalettePage& page, std::uint8_t index) {
    for (std::uint32_t s = 0; s < kSeasons; ++s) {
        const auto& c = season_colour(page, s, index);
        // The library's power in double, narrowed: the same bits on every machine.
        for (int k = 0; k < 3; ++k) {
            const double base = static_cast<float>(c[k]) / 255.0f;
            // The exponent is the float 2.2 widened, which differs slightly from the double 2.2 in
            // mean_colour, so the two conversions do not agree bit for bit.
            out.push_back(static_cast<float>(qm_core::math::pow(base, static_cast<double>(2.2f))));
        }
    }
}

// Builds level 1 and up, each from the level before it, by keeping one of the four indices under
// every new texel. An average of indices would name an unrelated colour, so the index kept is the
// one whose colours over all four seasons lie nearest the mean of the four. Level 0 is not
// returned: copies[m] is level m + 1.
std::vector<IndexImage> sheet_copies(const foliage::IndexedTexture& sheet, const library::PalettePage& page,
                                     std::uint32_t levels) {
    std::vector<float> colours;
    colours.reserve(256 * 12);
    for (int i = 0; i < 256; ++i) season_colours(colours, page, static_cast<std::uint8_t>(i));
    const auto colour = [&](std::uint8_t index) { return colours.data() + std::size_t{index} * 12; };

    std::vector<IndexImage> copies;
    IndexImage previous{sheet.width, sheet.height, sheet.texels};
    for (std::uint32_t level = 1; level < levels; ++level) {
        // A narrow sheet may end before the array's levels do: 64 x 4 gives 32 x 2 and 16 x 1 and
        // then stops.
        if (previous.width < 2 || previous.height < 2) break;
        // Halving rounds down, so the last column or row of an odd side is not read: width 5 gives
        // 2, made from columns 0 to 3.
        IndexImage next{previous.width / 2, previous.height / 2, {}};
        next.texels.resize(std::size_t{next.width} * next.height);
        for (std::uint32_t y = 0; y < next.height; ++y) {
            for (std::uint32_t x = 0; x < next.width; ++x) {
                const auto at = [&](std::uint32_t px, std::uint32_t py) {
                    return previous.texels[std::size_t{py} * previous.width + px];
                };
                const std::array<std::uint8_t, 4> four{at(2 * x, 2 * y), at(2 * x + 1, 2 * y), at(2 * x, 2 * y + 1),
                                                       at(2 * x + 1, 2 * y + 1)};
                std::array<float, 12> mean{};
                for (std::uint8_t index : four) {
                    const float* c = colour(index);
                    for (int k = 0; k < 12; ++k) mean[k] += c[k] * 0.25f;
                }
                std::uint8_t chosen = four[0];
                float nearest = 0;
                for (std::size_t i = 0; i < four.size(); ++i) {
                    const float* c = colour(four[i]);
                    // A squared distance over all 12 values. With three equal colours and a fourth
                    // at distance d from them, the mean lies d / 4 from the three, so they score
                    // 1/16 of d squared against 9/16 and win wherever they stand.
                    float distance = 0;
                    for (int k = 0; k < 12; ++k) distance += (c[k] - mean[k]) * (c[k] - mean[k]);
                    // The first is the starting choice; a later one must be strictly nearer.
                    if (i == 0 || distance < nearest) {
                        if (i != 0) chosen = four[i];
                        nearest = distance;
                    }
                }
                next.texels[std::size_t{y} * next.width + x] = chosen;
            }
        }
        // Copied, because next itself is moved into previous for the following round.
        copies.push_back(next);
        previous = std::move(next);
    }
    return copies;
}

// Columns are palette indices in the first 16 rows and layer numbers below them, so width must be
// at least 256 and cover both the ground layers and the objects, or pixels spill into the next
// row.
std::vector<std::uint8_t> palette_image(const library::Library& library,
                                        std::span<const foliage::IndexedTexture* const> objects, std::uint32_t width) {
    std::vector<std::uint8_t> image(std::size_t{width} * kPaletteRows * 4, 0);
    // A fifth page would overrun the ground rows, so the loop ends at four; the rows of an absent
    // page stay zero. Page 2 in season 3 goes to row 11.
    for (std::uint32_t p = 0; p < library.palette.size() && p < 4; ++p) {
        for (std::uint32_t s = 0; s < kSeasons; ++s) {
            for (std::uint32_t i = 0; i < 256; ++i) {
                const auto& c = season_colour(library.palette[p], s, static_cast<std::uint8_t>(i));
                put_pixel(image, width, i, 4 * p + s, {c[0], c[1], c[2], 255});
            }
        }
    }
    for (std::uint32_t s = 0; s < kSeasons; ++s) {
        for (std::uint32_t i = 0; i < library.terrain_layers.size(); ++i) {
            const auto& page = library.palette[library::kGroundPage];
            put_pixel(image, width, i, kGroundMeanRow + s, mean_colour(library.terrain_layers[i].texture, page, s));
        }
        for (std::uint32_t i = 0; i < objects.size(); ++i) {
            const auto& page = library.palette[std::min<std::size_t>(objects[i]->palette_page, 3)];
            put_pixel(image, width, i, kObjectMeanRow + s, mean_colour(*objects[i], page, s));
        }
    }
    return image;
}

// Object texture i owns layer i of the object array, entry i of sizes and column i of the
// palette's mean rows. A sheet leaves its object layer unwritten and takes a layer of the sheet
// array as well, numbered in the order the sheets are met.
std::expected<PreparedTextures, std::string> prepare_textures(const library::Library& library,
                                                              const ObjectTextureList& objects,
                                                              std::uint32_t max_array_layers) {
    PreparedTextures out;
    const auto& layers = library.terrain_layers;
    // Starts at 1 because a texture needs a non-zero extent even when the library has no ground
    // layers; the layer count below is raised to 1 for the same reason.
    std::uint32_t ground_side = 1;
    for (const auto& layer : layers) ground_side = std::max(ground_side, largest_side(layer.texture));
    out.ground_layers = static_cast<std::uint32_t>(layers.size());
    out.ground = index_array("ground layers", ground_side, std::max<std::uint32_t>(out.ground_layers, 1), 1);
    for (std::uint32_t i = 0; i < layers.size(); ++i) {
        const auto& t = layers[i].texture;
        out.writes.push_back({TextureArray::ground, i, 0, t.width, t.height, t.texels});
    }

    const auto& textures = objects.textures;
    const std::size_t n = textures.size();
    if (n > max_array_layers) return std::unexpected(too_many(n, "object textures", max_array_layers));
    // The size table is a uniform of fixed length, so a count the device accepts as layers can
    // still be too many for it.
    if (n > kObjectSizeSlots) {
        char text[96];
        std::snprintf(text, sizeof text, "%zu object textures exceed the %u a world can hold", n, kObjectSizeSlots);
        return std::unexpected(std::string(text));
    }
    out.split = choose_split(textures);
    if (out.split.sheets > max_array_layers) {
        return std::unexpected(too_many(out.split.sheets, "sheet textures", max_array_layers));
    }
    const std::uint32_t levels = sheet_levels(out.split.sheet_side);
    out.object_layers = static_cast<std::uint32_t>(n);
    out.object = index_array("object textures", out.split.object_side, std::max<std::uint32_t>(out.object_layers, 1), 1);
    out.sheet = index_array("sheet textures", out.split.sheet_side, std::max<std::uint32_t>(out.split.sheets, 1), levels);

    std::uint32_t sheet = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const foliage::IndexedTexture& t = *textures[i];
        std::uint32_t flags = t.flag & 1u;
        // The same test as in split_cost, so the sheets numbered here match the layers counted for
        // them.
        if (largest_side(t) <= out.split.split) {
            out.writes.push_back({TextureArray::object, i, 0, t.width, t.height, t.texels});
        } else {
            out.writes.push_back({TextureArray::sheet, sheet, 0, t.width, t.height, t.texels});
            const auto& page = library.palette[std::min<std::size_t>(t.palette_page, 3)];
            const auto copies = sheet_copies(t, page, levels);
            for (std::uint32_t m = 0; m < copies.size(); ++m) {
                out.writes.push_back({TextureArray::sheet, sheet, m + 1, copies[m].width, copies[m].height, copies[m].texels});
            }
            // Bit 1 marks a sheet, the count of copies starts at bit 4 and the sheet's layer at
            // bit 8; bit 0 is the texture's own flag. Flag 1 with 6 copies on sheet layer 3 gives
            // 1 + 2 + 96 + 768 = 867. The count must stay below 16 to keep out of the layer's
            // bits.
            flags |= 2u | static_cast<std::uint32_t>(copies.size()) << 4 | sheet << 8;
            ++sheet;
        }
        out.sizes.insert(out.sizes.end(), {t.width, t.height, t.palette_page, flags});
    }
    // One placeholder entry keeps the upload in bind_texture_arrays from being empty.
    if (out.sizes.empty()) out.sizes = {1, 1, 0, 0};
    out.sheets_written = sheet;
    out.library_layer = objects.library_layer;

    const std::uint32_t width = std::max({256u, out.ground_layers, out.object_layers});
    out.palette = {.label = "palette", .width = width, .height = kPaletteRows, .format = WGPUTextureFormat_RGBA8UnormSrgb,
                   .usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst};
    out.writes.push_back({TextureArray::palette, 0, 0, 4 * width, kPaletteRows, palette_image(library, textures, width)});

    // Counts every level of a sheet layer, whether or not a sheet fills it: a side of 64 has 4
    // levels and 4096 + 1024 + 256 + 64 = 5440 texels of one byte.
    std::uint64_t sheet_texels = 0;
    for (std::uint32_t l = 0; l < levels; ++l) {
        const std::uint64_t side = out.split.sheet_side >> l;
        sheet_texels += side * side;
    }
    // The palette's 24 rows of 4 bytes and the season palette's 6 of 16.
    out.texture_bytes = 192ull * width + std::uint64_t{ground_side} * ground_side * out.ground.layers +
                        std::uint64_t{out.split.object_side} * out.split.object_side * out.object.layers +
                        sheet_texels * out.sheet.layers;
    return out;
}

// Writes from the corner of one layer's level; a texture smaller than the array leaves the rest of
// the layer untouched, so its extent is known only from the size table.
Result<void> write_layer(Device& device, const Texture& texture, std::uint32_t layer, std::uint32_t level,
                         std::uint32_t bytes_per_row, std::uint32_t rows, std::span<const std::uint8_t> texels) {
    // The copy's extent is in texels while callers pass bytes: a palette row of 1024 bytes is 256
    // texels, and an index row has as many texels as bytes.
    const std::uint32_t texel_size = texture.desc.format == WGPUTextureFormat_RGBA8UnormSrgb ? 4 : 1;
    WGPUTexelCopyTextureInfo destination{texture.get(), level, {0, 0, layer}, WGPUTextureAspect_All};
    WGPUTexelCopyBufferLayout layout{0, bytes_per_row, rows};
    const WGPUExtent3D size{bytes_per_row / texel_size, rows, 1};
    return device.checked("Queue::write_texture", [&] {
        device.api().wgpuQueueWriteTexture(device.queue(), &destination, texels.data(), texels.size(), &layout, &size);
    });
}

// Creates the textures without contents; the planned writes must go through write_prepared_layer
// before a draw can read their texels.
Result<TextureArrays> create_texture_arrays(Device& device, const PreparedTextures& prepared) {
    TextureArrays out;
    for (auto [slot, wanted] : {std::pair{&TextureArrays::ground, &prepared.ground}, {&TextureArrays::object, &prepared.object},
                              {&TextureArrays::sheet, &prepared.sheet}, {&TextureArrays::palette, &prepared.palette}}) {
        auto texture = device.create_texture(*wanted);
        if (!texture) return std::unexpected(texture.error());
        out.*slot = std::move(*texture);
    }
    out.sheets = prepared.sheets_written;
    return out;
}

Result<void> write_prepared_layer(Device& device, const TextureArrays& arrays, const LayerWrite& w) {
    const Texture& target = w.array == TextureArray::ground   ? arrays.ground
                            : w.array == TextureArray::object ? arrays.object
                            : w.array == TextureArray::sheet  ? arrays.sheet
                                                              : arrays.palette;
    return write_layer(device, target, w.layer, w.level, w.bytes_per_row, w.rows, w.texels);
}

// The groups refer to the very buffers and views used here, so replacing frame_uniform or one of
// the textures means calling this again. On an error, out keeps what was made up to then.
Result<void> bind_texture_arrays(Device& device, TextureArrays& out, const PreparedTextures& prepared,
                                 const BindGroupLayouts& layouts, const Buffer& frame_uniform) {
    // A uniform of fixed size, as the shaders declare it (see the "frame" layout).
    auto sizes = device.create_buffer("object texture sizes", WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst,
                                      std::uint64_t{kObjectSizeSlots} * 16);
    if (!sizes) return std::unexpected(sizes.error());
    out.sizes = std::move(*sizes);
    // Only the entries in use are written, 16 bytes each; prepare_textures has capped their count
    // at kObjectSizeSlots.
    device.write_buffer(out.sizes, 0, prepared.sizes.data(), prepared.sizes.size() * 4);

    const auto array_view = [&](const Texture& texture) {
        WGPUTextureViewDescriptor d{};
        d.label = view(texture.desc.label);
        d.format = texture.desc.format;
        d.dimension = WGPUTextureViewDimension_2DArray;
        // The view spans all levels, so the sheets' smaller copies can be read through it.
        d.mipLevelCount = texture.desc.mip_levels;
        d.arrayLayerCount = texture.desc.layers;
        d.aspect = WGPUTextureAspect_All;
        return device.create_view(texture, &d);
    };
    for (auto [slot, texture] : {std::pair{&TextureArrays::ground_view, &out.ground}, {&TextureArrays::object_view, &out.object},
                                 {&TextureArrays::sheet_view, &out.sheet}}) {
        auto made = array_view(*texture);
        if (!made) return std::unexpected(made.error());
        out.*slot = std::move(*made);
    }
    auto palette_view = device.create_view(out.palette);
    if (!palette_view) return std::unexpected(palette_view.error());
    out.palette_view = std::move(*palette_view);
    auto season_palette = device.create_texture({.label = "season palette", .width = prepared.palette.width,
                                                 .height = kSeasonPalettePages, .format = kSeasonPaletteFormat,
                                                 .usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment});
    if (!season_palette) return std::unexpected(season_palette.error());
    out.season_palette = std::move(*season_palette);
    auto season_view = device.create_view(out.season_palette);
    if (!season_view) return std::unexpected(season_view.error());
    out.season_palette_view = std::move(*season_view);
    // The new season palette holds nothing yet. Forgetting the last season makes
    // record_palette_blend draw it even if the season has not changed.
    out.blended_season.reset();
    // The blend pass writes the season palette that the frame group reads. A texture cannot be an
    // attachment and a sampled binding in one pass, so the blend has its own group with only the
    // source palette.
    const std::array blend_entries{buffer_binding(0, frame_uniform.get()), view_binding(1, out.palette_view.get())};
    auto blend_group = make_bind_group(device, "palette blend", layouts.palette_blend.get(), blend_entries);
    if (!blend_group) return std::unexpected(blend_group.error());
    out.palette_blend_group = std::move(*blend_group);

    const std::array entries{buffer_binding(0, frame_uniform.get()), view_binding(1, out.season_palette_view.get()),
                             view_binding(2, out.ground_view.get()), view_binding(3, out.object_view.get()),
                             buffer_binding(4, out.sizes.get()),     view_binding(5, out.sheet_view.get())};
    auto group = make_bind_group(device, "frame", layouts.frame.get(), entries);
    if (!group) return std::unexpected(group.error());
    out.frame_group = std::move(*group);
    auto again = make_bind_group(device, "frame again", layouts.frame.get(), entries);
    if (!again) return std::unexpected(again.error());
    out.frame_group_again = std::move(*again);
    return {};
}

// Returns true if it recorded the pass and false if the season palette already shows this season.
// arrays is const here, so the caller has to store season in blended_season after a true, or the
// next call records the pass again.
Result<bool> record_palette_blend(Device& device, CommandEncoder& encoder, const TextureArrays& arrays,
                                  const RenderPipeline& blend, const std::array<float, 3>& season) {
    if (arrays.blended_season == season) return false;
    const WGPURenderPassColorAttachment colour = color_attachment(arrays.season_palette_view.get(), {0, 0, 0, 0});
    WGPURenderPassDescriptor descriptor{};
    descriptor.label = view("palette blend");
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &colour;
    auto pass = begin_pass(device, encoder, descriptor);
    if (!pass) return std::unexpected(pass.error());
    const Api& api = device.api();
    api.wgpuRenderPassEncoderSetPipeline(pass->get(), blend.get());
    api.wgpuRenderPassEncoderSetBindGroup(pass->get(), 0, arrays.palette_blend_group.get(), 0, nullptr);
    // No vertex buffer is set, so the pipeline has to derive its three vertices from the vertex
    // index.
    api.wgpuRenderPassEncoderDraw(pass->get(), 3, 1, 0, 0);
    end_pass(device, *pass);
    return true;
}

}  // namespace qm_render::gpu
