// Texture arrays and palette: the split choice, the sheets' smaller copies,
// the palette rows, the upload within the device's limits and the palette
// blended to the frame's season.
#include <gtest/gtest.h>

#include <cmath>

#include "../gpu_fixture.hpp"
#include "gpu/binding.hpp"
#include "gpu/frame_values.hpp"
#include "gpu/pipelines.hpp"
#include "gpu/readback.hpp"
#include "gpu/shaders.hpp"
#include "gpu/target.hpp"
#include "gpu/textures.hpp"
#include "qm_render/gpu/uniforms.hpp"

namespace qm_render::gpu {
namespace {

using testing::GpuTest;

// A palette whose colour i in season s is (i, 255 - i, s * 60) on the four-
// season pages and (i, i, i) on the others.
library::Library grey_library() {
    library::Library lib;
    for (int p = 0; p < 4; ++p) {
        library::PalettePage page;
        // Pages 0 and 1 carry four seasons and pages 2 and 3 a single one, so a test picks the
        // kind it needs by page number alone.
        const int seasons = p < 2 ? 4 : 1;
        for (int s = 0; s < seasons; ++s) {
            std::vector<library::Colour> colours;
            for (int i = 0; i < 256; ++i) {
                const auto b = static_cast<std::uint8_t>(i);
                colours.push_back(p < 2 ? library::Colour{b, static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(s * 60)}
                                        : library::Colour{b, b, b});
            }
            page.seasons.push_back(std::move(colours));
        }
        lib.palette.push_back(std::move(page));
    }
    return lib;
}

// The defaults stand for a plain texture on the four-season page 1. Each texel is index 7, so a
// test that cares about colour must overwrite the texels or the palette.
foliage::IndexedTexture texture(std::uint16_t width, std::uint16_t height, std::uint8_t page = 1, std::uint8_t flag = 0) {
    foliage::IndexedTexture t;
    t.width = width;
    t.height = height;
    t.palette_page = page;
    t.flag = flag;
    t.texels.assign(std::size_t{width} * height, 7);
    return t;
}

// The result borrows the elements of `textures`. That vector must outlive the pointers and must
// not grow while they are in use, since a reallocation would leave them dangling.
std::vector<const foliage::IndexedTexture*> pointers(const std::vector<foliage::IndexedTexture>& textures) {
    std::vector<const foliage::IndexedTexture*> out;
    for (const auto& t : textures) out.push_back(&t);
    return out;
}

// Fills in the textures alone, in the order given, and leaves the first-layer fields at their
// defaults. The pointers borrow from the argument, so callers keep the vector in a local variable.
ObjectTextureList list_of(const std::vector<foliage::IndexedTexture>& textures) {
    ObjectTextureList list;
    list.textures = pointers(textures);
    return list;
}

TEST(TextureSplitChoice, PicksTheCheapestSplitAndTheSmallerOnEqualCost) {
    std::vector<foliage::IndexedTexture> small(5, texture(64, 32));
    // Five 64 x 32 textures take five square 64-texel layers, 20480 texels. The extra 1 is the
    // single texel the sheet array keeps when no texture is a sheet, which is also why its side is
    // 1 with a count of 0.
    EXPECT_EQ(choose_split(pointers(small)), (TextureSplit{64 * 64 * 5 + 1, 64, 64, 1, 0}));
    EXPECT_EQ(sheet_levels(1), 1u);

    std::vector<foliage::IndexedTexture> mixed(9, texture(64, 64));
    mixed.push_back(texture(512, 512, 1, 1));
    const TextureSplit split = choose_split(pointers(mixed));
    EXPECT_EQ(split.split, 64u);
    EXPECT_EQ(split.sheet_side, 512u);
    EXPECT_EQ(split.sheets, 1u);
    // Ten small layers, not nine: a sheet keeps its place in the small array too, so both are
    // counted. The cost is 40960 + 262144 = 303104, with the sheet's smaller copies left out of
    // it.
    EXPECT_EQ(split.cost, 64u * 64 * 10 + 512u * 512);
    // Seven levels run from 512 down to 8 texels a side.
    EXPECT_EQ(sheet_levels(512), 7u);

    // Two large among four: 16-texel layers plus two sheets cost less than
    // four 256-texel layers.
    std::vector<foliage::IndexedTexture> halves{texture(256, 256), texture(256, 256), texture(16, 16), texture(16, 16)};
    // The cost is 1024 + 131072 = 132096 against 262144 for four 256-texel layers. Splits 64 and
    // 128 both make sheets of the two large textures and cost the same, so the smaller, 64, is
    // expected. The layer side is 16 because layers need only fit the largest texture that stays
    // below the split.
    EXPECT_EQ(choose_split(pointers(halves)), (TextureSplit{16u * 16 * 4 + 256u * 256 * 2, 64, 16, 256, 2}));
    // Ten of 128 and one of 512: split 128 beats eleven sheets (64) and
    // eleven 512-texel layers (512).
    std::vector<foliage::IndexedTexture> mid(10, texture(128, 128));
    mid.push_back(texture(512, 512));
    // Split 128 costs 180224 + 262144 = 442368, while eleven squares of 512 texels a side would
    // take 2883584.
    EXPECT_EQ(choose_split(pointers(mid)), (TextureSplit{128u * 128 * 11 + 512u * 512, 128, 128, 512, 1}));
}

TEST(SheetCopies, HalveUntilASideIsBelowTwo) {
    const library::Library lib = grey_library();
    struct Case {
        std::uint16_t width, height;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    };
    // The first two lists end because seven levels, the sheet included, leave room for six copies.
    // The third ends early: 512 x 16 reaches 32 x 1 after four halvings, and a side of 1 can't be
    // halved again.
    const Case cases[] = {
        {512, 512, {{256, 256}, {128, 128}, {64, 64}, {32, 32}, {16, 16}, {8, 8}}},
        {512, 128, {{256, 64}, {128, 32}, {64, 16}, {32, 8}, {16, 4}, {8, 2}}},
        {512, 16, {{256, 8}, {128, 4}, {64, 2}, {32, 1}}},
    };
    for (const Case& c : cases) {
        const auto copies = sheet_copies(texture(c.width, c.height), lib.palette[1], 7);
        // An assertion that stops the test, because the loop below indexes c.sizes by the number
        // of copies returned.
        ASSERT_EQ(copies.size(), c.sizes.size()) << c.width << "x" << c.height;
        for (std::size_t i = 0; i < copies.size(); ++i) {
            EXPECT_EQ(copies[i].width, c.sizes[i].first);
            EXPECT_EQ(copies[i].height, c.sizes[i].second);
            EXPECT_EQ(copies[i].texels.size(), std::size_t{c.sizes[i].first} * c.sizes[i].second);
        }
    }
}

TEST(SheetCopies, KeepTheTexelNearestTheBlocksMeanColour) {
    library::Library lib = grey_library();
    // Indices 1..4 share one colour in every season; 9 and 200 differ widely.
    for (auto& season : lib.palette[1].seasons) {
        // Every season is overwritten, since the colours of a four-season page could otherwise
        // still tell the four indices apart in one of them.
        for (int i = 1; i <= 4; ++i) season[i] = {10, 20, 30};
    }
    // Halving 4 x 2 gives 2 x 1, whose height ends the chain, so there is one copy of two texels
    // although seven levels are allowed.
    foliage::IndexedTexture sheet = texture(4, 2);
    // Left block: all the same colour, the top left stays. Right block: one
    // far colour and three alike: one of the three, the first of them.
    sheet.texels = {1, 2, 200, 9, 3, 4, 9, 9};
    const auto copies = sheet_copies(sheet, lib.palette[1], 7);
    ASSERT_EQ(copies.size(), 1u);
    // The left block holds 1, 2, 3, 4 and the right block 200, 9, 9, 9. On the left all four are
    // equally near the mean and the first wins. On the right three of the four texels pull the
    // mean towards index 9. A copy stores palette indices, so it can only keep a colour the block
    // already has.
    EXPECT_EQ(copies[0].texels, (std::vector<std::uint8_t>{1, 9}));
}

TEST(SeasonColours, AreLinearAndRepeatASingleSeason) {
    const library::Library lib = grey_library();
    std::vector<float> out;
    // Each call appends twelve floats, red, green and blue for four seasons, so the second call's
    // values start at out[12].
    season_colours(out, lib.palette[1], 128);
    season_colours(out, lib.palette[2], 51);
    ASSERT_EQ(out.size(), 24u);
    EXPECT_FLOAT_EQ(out[0], std::pow(128.0f / 255.0f, 2.2f));
    EXPECT_FLOAT_EQ(out[1], std::pow(127.0f / 255.0f, 2.2f));
    // Position 11 is season 3's blue, 3 * 60 = 180. The curve here is a plain power of 2.2, not
    // the piecewise sRGB curve of linear() further down.
    EXPECT_FLOAT_EQ(out[11], std::pow(180.0f / 255.0f, 2.2f));
    // Page 2 has one season, yet all four places are filled, so a reader can index by season
    // without asking how many the page has.
    for (int s = 0; s < 4; ++s) EXPECT_FLOAT_EQ(out[12 + 3 * s], std::pow(51.0f / 255.0f, 2.2f));
}

TEST(PreparedTextures, WithNothingToHoldAreOneTexelOneLayerOneLevel) {
    const library::Library lib = grey_library();
    const auto prepared = prepare_textures(lib, {}, 256);
    ASSERT_TRUE(prepared) << prepared.error();
    for (const TextureSpec* wanted : {&prepared->ground, &prepared->object, &prepared->sheet}) {
        EXPECT_EQ(wanted->width, 1u) << wanted->label;
        EXPECT_EQ(wanted->layers, 1u) << wanted->label;
        EXPECT_EQ(wanted->mip_levels, 1u) << wanted->label;
    }
    // With no object textures the list still holds one entry of four values, a texture of 1 x 1
    // with nothing set in the other two.
    EXPECT_EQ(prepared->sizes, (std::vector<std::uint32_t>{1, 1, 0, 0}));
    EXPECT_EQ(prepared->palette.width, 256u);
    // The palette's 24 rows of 4 bytes and the season palette's 6 of 16, a column each.
    EXPECT_EQ(prepared->texture_bytes, (96u + 96u) * 256 + 1 + 1 + 1);
    // No mean columns for ground layers or objects: rows 16..23 stay zero.
    const auto& palette = prepared->writes.back();
    // The palette is the last write in the list. This test and the one on mean colours both rely
    // on that order when they take writes.back().
    ASSERT_EQ(palette.array, TextureArray::palette);
    // Sixteen rows of 256 four-byte pixels come first, so the check starts at byte 16384 and runs
    // to the end of row 23.
    for (std::size_t i = 16 * 256 * 4; i < palette.texels.size(); ++i) ASSERT_EQ(palette.texels[i], 0) << i;
    // Row 4p + s holds page p's colour in season s, alpha 255.
    const auto pixel = [&](std::uint32_t x, std::uint32_t row) {
        // Pixel 40 of row 7, for example, starts at byte (7 * 256 + 40) * 4 = 7328.
        const std::size_t at = (std::size_t{row} * 256 + x) * 4;
        return std::array<std::uint8_t, 4>{palette.texels[at], palette.texels[at + 1], palette.texels[at + 2],
                                           palette.texels[at + 3]};
    };
    EXPECT_EQ(pixel(40, 4 * 1 + 3), (std::array<std::uint8_t, 4>{40, 215, 180, 255}));
    // Page 3 has a single season, so its row for season 2 repeats that one's colour.
    EXPECT_EQ(pixel(40, 4 * 3 + 2), (std::array<std::uint8_t, 4>{40, 40, 40, 255}));
}

TEST(PreparedTextures, PutTheSheetInItsArrayWithItsCopiesAndFlags) {
    library::Library lib = grey_library();
    lib.terrain_layers.push_back({0, texture(128, 128, 0)});
    std::vector<foliage::IndexedTexture> textures(3, texture(64, 64));
    // The sheet goes in second place, so that its entry in the sizes list and its layer among the
    // sheets have different positions.
    textures.insert(textures.begin() + 1, texture(512, 512, 1, 1));
    const auto prepared = prepare_textures(lib, list_of(textures), 256);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->object.width, 64u);
    // Four layers for three small textures and a sheet: the sheet keeps a layer here, which lets
    // one index serve both arrays.
    EXPECT_EQ(prepared->object.layers, 4u);
    EXPECT_EQ(prepared->sheet.width, 512u);
    EXPECT_EQ(prepared->sheet.mip_levels, 7u);
    EXPECT_EQ(prepared->ground.width, 128u);
    ASSERT_EQ(prepared->sizes.size(), 16u);
    // Each texture has four values and this is the last one of texture 1. Shifts bind before the
    // ors, so the packed value is 1 + 2 + 96 = 99; the 6 equals the number of smaller copies.
    EXPECT_EQ(prepared->sizes[4 + 3], 1u | 2u | 6u << 4 | 0u << 8);
    EXPECT_EQ(prepared->sizes[0 + 3], 0u);
    EXPECT_EQ(prepared->sheets_written, 1u);
    std::uint64_t sheet_texels = 0;
    // The seven levels sum to 349504 texels. Unlike the cost of a split, the byte count includes
    // the smaller copies.
    for (int l = 0; l < 7; ++l) sheet_texels += (512u >> l) * (512u >> l);
    EXPECT_EQ(prepared->texture_bytes, (96u + 96u) * 256 + 128u * 128 + 64u * 64 * 4 + sheet_texels);
    int sheet_writes = 0;
    // Each level of a sheet is a write of its own, so one sheet gives seven.
    for (const auto& w : prepared->writes) sheet_writes += w.array == TextureArray::sheet;
    EXPECT_EQ(sheet_writes, 7);
}

TEST(PreparedTextures, MeanColoursAreTakenInLinearLight) {
    library::Library lib = grey_library();
    auto half = texture(16, 16, 2);
    // Half the texels are black and half white on grey page 2. Their mean is 0.5 in linear light,
    // which encodes to 255 * 0.5^(1/2.2), about 186. Averaging the bytes themselves would give 127
    // or 128.
    for (std::size_t i = 0; i < half.texels.size(); ++i) half.texels[i] = i % 2 == 0 ? 0 : 255;
    std::vector<foliage::IndexedTexture> textures{half};
    const auto prepared = prepare_textures(lib, list_of(textures), 256);
    ASSERT_TRUE(prepared) << prepared.error();
    const auto& palette = prepared->writes.back().texels;
    const auto expected = static_cast<int>(std::round(255 * std::pow(0.5, 1 / 2.2)));
    // Pins the formula to a literal, so that a slip in the expected value can't pass unnoticed.
    EXPECT_EQ(expected, 186);
    // Rows 20 to 23 hold the mean colours of object textures, a row for each season and a column
    // for each texture. Page 2 has one season, so the four rows agree.
    for (std::uint32_t s = 0; s < 4; ++s) EXPECT_EQ(palette[((20 + s) * 256 + 0) * 4], expected) << "season " << s;
}

TEST(PreparedTextures, RefuseMoreObjectTexturesThanTheDeviceHasLayers) {
    const library::Library lib = grey_library();
    std::vector<foliage::IndexedTexture> textures(8, texture(16, 16));
    // Exactly as many textures as layers is still accepted; the limit itself is allowed.
    EXPECT_TRUE(prepare_textures(lib, list_of(textures), 8));
    textures.push_back(texture(16, 16));
    const auto refused = prepare_textures(lib, list_of(textures), 8);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "9 object textures exceed this device's 8 array layers");
    // A device with more layers than the sizes uniform has entries.
    std::vector<foliage::IndexedTexture> many(kObjectSizeSlots + 1, texture(1, 1));
    // The device would take 4096 layers, so only the limit of the sizes uniform can refuse these
    // 2049 textures. They are one texel each to keep the test light.
    const auto too_many = prepare_textures(lib, list_of(many), 4096);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error(), "2049 object textures exceed the 2048 a world can hold");
}

TEST(ObjectTextureLists, RunSpeciesThenTilesThenTheLibrary) {
    library::Library lib = grey_library();
    lib.textures = {texture(16, 16)};
    foliage::FoliageSpecies oak;
    oak.textures = {texture(32, 32), texture(32, 32)};
    foliage::FoliageSpecies fern;
    fern.textures = {texture(16, 16)};
    // The numbers 2 and 5 are the keys species_first_layer is looked up by, not positions in this
    // list.
    const std::vector<SpeciesTextures> species{{2, &oak}, {5, &fern}};
    const std::vector<foliage::IndexedTexture> tile_a{texture(64, 64)};
    const std::vector<foliage::IndexedTexture> tile_b{};
    const std::vector<const std::vector<foliage::IndexedTexture>*> tiles{&tile_a, &tile_b};
    const auto list = object_texture_list(species, tiles, lib);
    ASSERT_EQ(list.textures.size(), 5u);
    EXPECT_EQ(list.species_first_layer.at(2), 0u);
    EXPECT_EQ(list.species_first_layer.at(5), 2u);
    // The empty second tile gets the layer at which its textures would start. That is 4, the same
    // as the library's first layer, so a first layer says nothing about how many follow.
    EXPECT_EQ(list.tile_first_layer, (std::vector<std::uint32_t>{3, 4}));
    EXPECT_EQ(list.library_layer, 4u);
    // Compares addresses: the list points at the library's own texture and holds no copy, so the
    // library must outlive it.
    EXPECT_EQ(list.textures[4], &lib.textures[0]);
}

// The texture arrays of `prepared` on the device, written and bound with a
// frame uniform buffer in the frame group, as the renderer binds them.
struct BoundArrays {
    BindGroupLayouts layouts;
    // Kept beside the arrays so that a test can write new season values into the buffer the frame
    // group already refers to.
    Buffer frame;
    TextureArrays arrays;
};

// Builds in the order of dependence: layouts and buffer, then arrays, then their contents, then
// the group that ties them together. The first failure is returned with its own error, and what
// was made before it is released on the way out.
Result<BoundArrays> bind_arrays(Device& device, const PreparedTextures& prepared) {
    auto layouts = create_bind_group_layouts(device);
    if (!layouts) return std::unexpected(layouts.error());
    // CopyDst is needed besides Uniform because WebGPU refuses queue writes to a buffer without
    // it.
    auto frame = device.create_buffer("frame", WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst, sizeof(FrameUniform));
    if (!frame) return std::unexpected(frame.error());
    auto arrays = create_texture_arrays(device, prepared);
    if (!arrays) return std::unexpected(arrays.error());
    for (const LayerWrite& write : prepared.writes) {
        if (auto written = write_prepared_layer(device, *arrays, write); !written) return std::unexpected(written.error());
    }
    if (auto b = bind_texture_arrays(device, *arrays, prepared, *layouts, *frame); !b) return std::unexpected(b.error());
    return BoundArrays{std::move(*layouts), std::move(*frame), std::move(*arrays)};
}

TEST_F(GpuTest, UploadsTheArraysAndMakesTheFrameGroup) {
    library::Library lib = grey_library();
    lib.terrain_layers.push_back({0, texture(64, 64, 0)});
    std::vector<foliage::IndexedTexture> textures{texture(16, 16), texture(512, 64, 1, 1), texture(32, 32)};
    // Takes the device's own layer limit, where the CPU tests above pass a made-up one.
    const auto prepared = prepare_textures(lib, list_of(textures), device().limits().maxTextureArrayLayers);
    ASSERT_TRUE(prepared) << prepared.error();
    auto bound = bind_arrays(device(), *prepared);
    ASSERT_TRUE(bound) << bound.error();
    EXPECT_TRUE(bound->arrays.frame_group);
    EXPECT_EQ(bound->arrays.sheet.desc.mip_levels, 7u);
    // The buffer has its full size however few textures there are: 2048 entries of four 32-bit
    // values, 16 bytes each.
    EXPECT_EQ(bound->arrays.sizes.size, 32'768u);
}

// Linear light of an sRGB byte, as the device decodes it.
float linear(std::uint8_t byte) {
    const double c = byte / 255.0;
    // The sRGB curve is a straight line near black and a power above it. Byte 10 (0.0392) falls on
    // the line and byte 11 (0.0431) on the power part.
    return static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

// A fragment stage that reads the world's frame group reads, for each page
// and index (pixel x = index, y = page), exactly the mix of the two season
// rows it would have mixed itself: red is 1 where every bit agrees; green
// and blue carry the colour read, against a decoding on the CPU.
TEST_F(GpuTest, TheSeasonPaletteHoldsTheFramesMixOfTwoSeasonsToTheBit) {
    library::Library lib = grey_library();
    lib.terrain_layers.push_back({0, texture(64, 64, 0)});
    std::vector<foliage::IndexedTexture> textures{texture(16, 16), texture(32, 32, 0)};
    const auto prepared = prepare_textures(lib, list_of(textures), device().limits().maxTextureArrayLayers);
    ASSERT_TRUE(prepared) << prepared.error();
    auto bound = bind_arrays(device(), *prepared);
    ASSERT_TRUE(bound) << bound.error();
    const BindGroupLayouts& layouts = bound->layouts;
    TextureArrays& arrays = bound->arrays;
    const Buffer& frame = bound->frame;
    auto pipeline_layouts = create_pipeline_layouts(device(), layouts);
    ASSERT_TRUE(pipeline_layouts) << pipeline_layouts.error();
    auto world = device().create_shader("world", module_source(WorldModule::world));
    ASSERT_TRUE(world) << world.error();
    auto blend = create_palette_blend_pipeline(device(), *pipeline_layouts, world->get());
    ASSERT_TRUE(blend) << blend.error();
    EXPECT_EQ(arrays.season_palette.desc.width, 256u);
    EXPECT_EQ(arrays.season_palette.desc.height, kSeasonPalettePages);
    // No season is noted yet, so the first blend below has to be recorded.
    EXPECT_FALSE(arrays.blended_season);

    // Unfilterable is enough because the probe reads with textureLoad, which takes exact texels
    // and no sampler. Slot 5 matches @binding(5) in the probe's source.
    const std::array seasons_entries{texture_entry(5, WGPUShaderStage_Fragment, WGPUTextureSampleType_UnfilterableFloat)};
    WGPUBindGroupLayoutDescriptor seasons_descriptor{};
    seasons_descriptor.label = view("every season");
    seasons_descriptor.entryCount = seasons_entries.size();
    seasons_descriptor.entries = seasons_entries.data();
    auto seasons_layout = device().create_bind_group_layout(seasons_descriptor);
    ASSERT_TRUE(seasons_layout) << seasons_layout.error();
    const std::array seasons_bound{view_binding(5, arrays.palette_view.get())};
    auto seasons_group = make_bind_group(device(), "every season", seasons_layout->get(), seasons_bound);
    ASSERT_TRUE(seasons_group) << seasons_group.error();
    // The position in this array is the group number: the world's frame group is 0 and the probe's
    // seasons are @group(1).
    const std::array groups{layouts.frame.get(), seasons_layout->get()};
    auto probe_layout = create_pipeline_layout(device(), "probe", groups);
    ASSERT_TRUE(probe_layout) << probe_layout.error();
    // The probe is appended to the world module so that it calls the same palette_colour as the
    // world's shaders. Its three vertices, (-1, -1), (3, -1) and (-1, 3), make one triangle that
    // covers the whole target. Pixel centres lie at halves, so x = 40.5 truncates to index 40.
    const RenderPipeline probe = pipeline({.label = "probe",
                                           .wgsl = module_source(WorldModule::world) + R"(
@group(1) @binding(5) var seasons: texture_2d<f32>;
@vertex fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let p = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
    return vec4<f32>(p * 2.0 - 1.0, 0.5, 1.0);
}
@fragment fn fs_main(@builtin(position) at: vec4<f32>) -> @location(0) vec4<f32> {
    let index = u32(at.x);
    let page = u32(at.y);
    let a = textureLoad(seasons, vec2<i32>(i32(index), i32(4u * page + u32(frame.season.x))), 0).rgb;
    let b = textureLoad(seasons, vec2<i32>(i32(index), i32(4u * page + u32(frame.season.y))), 0).rgb;
    let own = mix(a, b, frame.season.z);
    let read = palette_colour(page, index);
    return vec4<f32>(select(0.0, 1.0, all(own == read)), read.r, read.b, 1.0);
}
)",
                                           .colors = {WGPUTextureFormat_RGBA8Unorm},
                                           .layout = probe_layout->get()});
    ASSERT_TRUE(probe);

    // The second differs in all three values and wraps from season 3 to 0.
    for (const float season : {1.3f, 3.6f}) {
        // Season 1.3 mixes seasons 1 and 2 with a weight near 0.3; 3.6 mixes 3 and 0 with a weight
        // near 0.6.
        SCOPED_TRACE(season);
        FrameUniform values{};
        values.season = season_values(season);
        // Written before either submission, so that the blend and the probe's own mix use the same
        // season values. The bit-for-bit comparison depends on that.
        device().write_buffer(frame, 0, &values, sizeof values);
        const std::array<float, 3> mixed{values.season[0], values.season[1], values.season[2]};
        auto encoder = device().create_encoder("blend");
        ASSERT_TRUE(encoder);
        auto recorded = record_palette_blend(device(), *encoder, arrays, *blend, mixed);
        ASSERT_TRUE(recorded) << recorded.error();
        // True means commands were recorded, false that the palette already held this season. A
        // failure is reported apart, through the error.
        EXPECT_TRUE(*recorded);
        ASSERT_TRUE(device().submit(*encoder));
        // Noted only once the blend has been submitted. The next call compares its season with
        // this value, and noting it earlier would claim a blend the device might never have been
        // given.
        arrays.blended_season = mixed;
        // The palette holds this season now: nothing more to record.
        auto again = device().create_encoder("blend again");
        ASSERT_TRUE(again);
        auto recorded_again = record_palette_blend(device(), *again, arrays, *blend, mixed);
        ASSERT_TRUE(recorded_again) << recorded_again.error();
        EXPECT_FALSE(*recorded_again);

        // One pixel for each pair of index and page, so the picture can be read as a table.
        auto out = create_offscreen_target(device(), "probe", 256, kSeasonPalettePages, WGPUTextureFormat_RGBA8Unorm);
        ASSERT_TRUE(out) << out.error();
        auto probe_encoder = device().create_encoder("probe");
        ASSERT_TRUE(probe_encoder);
        const auto colour = color_attachment(out->view.get(), {0, 0, 0, 0});
        WGPURenderPassDescriptor descriptor{};
        descriptor.colorAttachmentCount = 1;
        descriptor.colorAttachments = &colour;
        auto pass = begin_pass(device(), *probe_encoder, descriptor);
        ASSERT_TRUE(pass) << pass.error();
        const Api& api = device().api();
        api.wgpuRenderPassEncoderSetPipeline(pass->get(), probe.get());
        api.wgpuRenderPassEncoderSetBindGroup(pass->get(), 0, arrays.frame_group.get(), 0, nullptr);
        api.wgpuRenderPassEncoderSetBindGroup(pass->get(), 1, seasons_group->get(), 0, nullptr);
        api.wgpuRenderPassEncoderDraw(pass->get(), 3, 1, 0, 0);
        // The pass has to end before its encoder can be finished and submitted.
        end_pass(device(), *pass);
        ASSERT_TRUE(device().submit(*probe_encoder));
        auto image = read_rgba(device(), out->texture);
        ASSERT_TRUE(image) << image.error();
        expect_no_gpu_errors();

        const auto a = static_cast<std::uint8_t>(values.season[0]);
        const auto b = static_cast<std::uint8_t>(values.season[1]);
        const float t = values.season[2];
        int differing = 0;
        for (std::uint32_t page = 0; page < kSeasonPalettePages; ++page) {
            for (std::uint32_t i = 0; i < 256; ++i) {
                const auto p = image->at(i, page);
                // Mismatches are counted rather than reported one by one, so a broken blend gives
                // one number instead of a failure for each pixel.
                differing += p[0] != 255;
                // The rows past page 3 hold mean colours, for which there is no simple expected
                // value here. They still take part in the bit comparison above.
                if (page >= 4) continue;
                // grey_library's pages: (i, 255 - i, 60 s) on pages 0 and 1, grey on 2 and 3.
                const auto byte = static_cast<std::uint8_t>(i);
                // The mix happens in linear light. For season 3.6, blue goes from 180 (0.456) to 0
                // with weight 0.6, giving about 0.183, or 47 of 255.
                const float blue = page < 2 ? std::lerp(linear(static_cast<std::uint8_t>(60 * a)),
                                                        linear(static_cast<std::uint8_t>(60 * b)), t)
                                            : linear(byte);
                // Red is the index itself in every season and on every grey page, so the mix must
                // leave it as it was. The tolerance of 1 covers rounding to eight bits.
                EXPECT_NEAR(p[1], 255.0f * linear(byte), 1.0f) << "page " << page << " index " << i;
                EXPECT_NEAR(p[2], 255.0f * blue, 1.0f) << "page " << page << " index " << i;
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

}  // namespace
}  // namespace qm_render::gpu
