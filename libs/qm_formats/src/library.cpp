/*
 * Decodes palette pages, terrain layers, grass tufts and indexed textures, in that file order, and
 * checks the result. The readers share one cursor whose failure stops each loop, so a partly
 * filled library can exist inside decode until finish settles the outcome. Reading enforces byte
 * counts and a season count of one or four, while validate applies the rules that depend on
 * position, such as which page needs four seasons.
 */
#include "qm_formats/library.hpp"

#include <algorithm>

#include "checks.hpp"

namespace qm_formats::library {
namespace {

constexpr char kSeasonCount[] = "palette page needs one or four seasons";
constexpr char kPageCountText[] = "palette needs four pages";
constexpr char kPageShape[] = "ground and plants pages need four seasons, the others one, of 256 colours";
constexpr char kTooManyLayers[] = "too many terrain layers";
constexpr char kLayerPage[] = "terrain layers are painted on the ground page";
constexpr char kTuftLevels[] = "at most two tuft levels";
constexpr char kBadTuft[] = "invalid grass tuft";

constexpr std::size_t kMaxLayers = 255;
constexpr std::size_t kMaxTuftLevels = 2;
constexpr std::size_t kMaxTuftPoints = 48;
constexpr std::size_t kMaxTextures = 64;
// Three bytes a colour, the size decode asserts for Colour, so read_page can copy a whole season
// in one memcpy.
constexpr std::size_t kSeasonBytes = kColoursPerSeason * 3;

// Smallest encoded sizes, for the count checks.
constexpr std::uint64_t kMinLayerBytes = 8;
constexpr std::uint64_t kMinTuftBytes = 4;
// Three 4-byte floats for the position, plus one byte in each of the two parallel arrays.
constexpr std::uint64_t kTuftPointBytes = 14;

PalettePage read_page(Cursor& in) {
    PalettePage page;
    const std::uint8_t seasons = in.read_u8();
    if (!in.check(seasons == 1 || seasons == 4, kSeasonCount)) return page;
    page.seasons.resize(seasons);
    for (std::vector<Colour>& season : page.seasons) {
        const auto bytes = in.take(kSeasonBytes);
        // A failed take must be caught before the memcpy, which would otherwise read kSeasonBytes
        // from a span that may be shorter.
        if (!in.ok()) break;
        season.resize(kColoursPerSeason);
        std::memcpy(season.data(), bytes.data(), kSeasonBytes);
    }
    return page;
}

Tuft read_tuft(Cursor& in) {
    Tuft t;
    // The count covers three arrays stored one after another, not interleaved: 48 points take 576
    // bytes of positions, then 48 bytes and 48 more.
    const std::size_t points = in.checked_count(in.read_u32(), kMaxTuftPoints, kTuftPointBytes, kInvalidSectionLength);
    t.points = in.read_vec3s(points);
    t.first = in.read_bytes(points);
    t.second = in.read_bytes(points);
    return t;
}

bool page_has_shape(const PalettePage& page, std::size_t seasons) {
    return page.seasons.size() == seasons &&
           std::ranges::all_of(page.seasons, [](const auto& s) { return s.size() == kColoursPerSeason; });
}

bool tuft_is_valid(const Tuft& t) {
    const std::size_t n = t.points.size();
    // Points come in threes, so 3 is the smallest count and 4 is refused. The lower bound is
    // needed because 0 also divides by 3.
    return n >= 1 && n <= kMaxTuftPoints && n % 3 == 0 && t.first.size() == n && t.second.size() == n &&
           std::ranges::all_of(t.points, [](const Vec3& p) { return detail::all_finite(p); });
}

}  // namespace

Decoded<Library> Library::decode(std::span<const std::uint8_t> bytes) {
    static_assert(sizeof(Colour) == 3);
    Cursor in(bytes);
    read_header(in, "QMLB", {1});
    Library lib;
    // The file stores no page count; a page is known by its place in this order, which validate
    // uses to tell ground and plants from the rest.
    for (std::size_t p = 0; p < kPageCount && in.ok(); ++p) lib.palette.push_back(read_page(in));

    const std::size_t layers = in.checked_count(in.read_u32(), kMaxLayers, kMinLayerBytes, kInvalidSectionLength);
    for (std::size_t i = 0; i < layers && in.ok(); ++i) {
        TerrainLayer& layer = lib.terrain_layers.emplace_back();
        layer.value = in.read_u16();
        layer.texture = foliage::IndexedTexture::read(in);
    }

    const std::size_t tufts = in.checked_count(in.read_u32(), kMaxTuftLevels, kMinTuftBytes, kInvalidSectionLength);
    for (std::size_t i = 0; i < tufts && in.ok(); ++i) lib.tufts.push_back(read_tuft(in));

    const std::size_t textures =
        in.checked_count(in.read_u32(), kMaxTextures, foliage::IndexedTexture::kMinBytes, kInvalidSectionLength);
    for (std::size_t i = 0; i < textures && in.ok(); ++i) lib.textures.push_back(foliage::IndexedTexture::read(in));
    return finish(in, std::move(lib));
}

Checked Library::validate() const {
    // Must precede the loop, which indexes palette up to kPageCount.
    if (palette.size() != kPageCount) return detail::failure(kPageCountText);
    for (std::size_t p = 0; p < kPageCount; ++p) {
        const std::size_t seasons = p == kGroundPage || p == kPlantsPage ? 4 : 1;
        if (!page_has_shape(palette[p], seasons)) return detail::failure(kPageShape);
    }
    if (terrain_layers.size() > kMaxLayers) return detail::failure(kTooManyLayers);
    for (const TerrainLayer& layer : terrain_layers) {
        if (Checked valid = layer.texture.validate(); !valid) return valid;
        // Asked of layers only; the library's own textures may use whatever page their validate
        // accepts.
        if (layer.texture.palette_page != kGroundPage) return detail::failure(kLayerPage);
    }
    if (tufts.size() > kMaxTuftLevels) return detail::failure(kTuftLevels);
    if (!std::ranges::all_of(tufts, tuft_is_valid)) return detail::failure(kBadTuft);
    for (const foliage::IndexedTexture& t : textures) {
        if (Checked valid = t.validate(); !valid) return valid;
    }
    return {};
}

}  // namespace qm_formats::library
