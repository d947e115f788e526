/*
 * Builds the world map's background picture from tile overviews and keeps the uploaded copy up to
 * date. Tiles come from a folder of files or from the loaded scene; a Painter is sized from their
 * keys, paints each block, and finish adds the shore lines and hands over the pixels. refresh
 * drives this once per frame or so through WorldMap: it redraws when the day flag changes and
 * otherwise uploads again only when discover has marked new explored cells. Unexplored ground is
 * covered in a copy, so the stored picture stays complete.
 */
#include "qm_client/map/picture.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "qm_core/file.hpp"
#include "qm_core/utf8.hpp"
#include "qm_formats/overview.hpp"
#include "qm_render/front/gpu.hpp"

namespace qm_client::map {
namespace {

namespace ov = qm_formats::overview;

// The position of one block in whole tiles; y holds what the overview calls tile_z.
struct Key {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// A signed decimal: an optional sign and at least one digit, nothing else,
// within i32.
std::optional<std::int32_t> parse_part(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        // Stopping here keeps long digit strings from overflowing. The limit lets 2147483648
        // through because it is valid with a minus sign; without one, the range test below refuses
        // it.
        if (value > std::int64_t{1} << 31) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// A decoded length of zero marks a malformed sequence and must end the loop, which could not
// advance past it.
bool well_formed(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto seq = qm_core::utf8::decode(text, i);
        if (seq.length == 0) return false;
        i += seq.length;
    }
    return true;
}

// Reads the tile position out of a file name: "overview_-3_12.bin" gives -3 and 12. The split is
// at the first underscore, so "overview_1_2_3.bin" leaves "2_3" for the second number and is
// refused.
std::optional<Key> key_of(std::string_view name) {
    constexpr std::string_view prefix = "overview_";
    constexpr std::string_view suffix = ".bin";
    if (!well_formed(name) || !name.starts_with(prefix)) return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    const std::size_t cut = rest.find('_');
    if (cut == std::string_view::npos) return std::nullopt;
    const std::string_view x = rest.substr(0, cut);
    std::string_view y = rest.substr(cut + 1);
    if (!y.ends_with(suffix)) return std::nullopt;
    y.remove_suffix(suffix.size());
    const auto kx = parse_part(x);
    const auto ky = parse_part(y);
    if (!kx || !ky) return std::nullopt;
    return Key{*kx, *ky};
}

// paint indexes these arrays without further checks, so their sizes must be exact.
bool usable(const ov::TileOverview& t) {
    if (t.first.size() != ov::kTileSamples || t.second.size() != ov::kTileSamples || t.third.size() != ov::kTileSamples ||
        t.table.size() != ov::kTileTableEntries || t.bytes.size() != ov::kTileTableEntries) {
        return false;
    }
    for (float h : t.first) {
        if (!std::isfinite(h)) return false;
    }
    for (float w : t.second) {
        // Negative infinity is let through because paint reads it as no water at that sample.
        if (std::isnan(w) || w == std::numeric_limits<float>::infinity()) return false;
    }
    return true;
}

// Paints overview blocks into one picture.
class Painter {
public:
    // Sizes the picture to the bounding box of the keys, with each tile between 32 pixels and 1
    // pixel wide. Returns nothing for no keys, or when even one pixel per tile exceeds the limit.
    static std::optional<Painter> make(std::span<const Key> keys, std::array<std::uint32_t, 2> limit) {
        if (keys.empty()) return std::nullopt;
        Painter p;
        p.minx_ = p.maxx_ = keys[0].x;
        p.miny_ = p.maxy_ = keys[0].y;
        for (const Key& k : keys) {
            p.minx_ = std::min(p.minx_, k.x);
            p.maxx_ = std::max(p.maxx_, k.x);
            p.miny_ = std::min(p.miny_, k.y);
            p.maxy_ = std::max(p.maxy_, k.y);
        }
        // Widened before subtracting, since the distance between two 32-bit keys may not fit in 32
        // bits.
        const std::int64_t tx = std::int64_t{p.maxx_} - p.minx_ + 1;
        const std::int64_t ty = std::int64_t{p.maxy_} - p.miny_ + 1;
        int level = -1;
        for (int l = 0; l <= 5; ++l) {
            // Takes the finest level at which both sides fit. With 100 by 50 tiles and a limit of
            // 1024, the width goes 3200, 1600, 800, so level 2 is chosen: 8 pixels per tile, each
            // 4 samples apart.
            if (((32 * tx) >> l) <= limit[0] && ((32 * ty) >> l) <= limit[1]) {
                level = l;
                break;
            }
        }
        if (level < 0) return std::nullopt;
        p.side_ = std::uint32_t{32} >> level;
        p.step_ = std::uint32_t{1} << level;
        p.w_ = static_cast<std::uint32_t>(tx) * p.side_;
        p.h_ = static_cast<std::uint32_t>(ty) * p.side_;
        p.pixels_.assign(std::size_t{p.w_} * p.h_ * 4, 0);
        // Class 0 means unpainted, 1 land and 2 water. Pixels that stay at class 0 also keep an
        // alpha of zero.
        p.classes_.assign(std::size_t{p.w_} * p.h_, 0);
        return p;
    }

    // The block is placed by the coordinates inside the overview, not by a file name, so those
    // outside the box given to make are skipped. Painting the same tile again overwrites it.
    void paint(const ov::TileOverview& t, const Palette& palette) {
        if (!usable(t)) return;
        if (t.tile_x < minx_ || t.tile_x > maxx_ || t.tile_z < miny_ || t.tile_z > maxy_) return;
        const std::size_t col0 = static_cast<std::size_t>(std::int64_t{t.tile_x} - minx_) * side_;
        // Picture rows run south while tile numbers grow north, so the northernmost tile starts at
        // row 0.
        const std::size_t row0 = static_cast<std::size_t>(std::int64_t{maxy_} - t.tile_z) * side_;
        for (std::uint32_t k = 0; k < side_; ++k) {
            for (std::uint32_t c = 0; c < side_; ++c) {
                // Rows of samples run north from the tile's south edge: each
                // pixel takes the sample at its south-west corner.
                const std::size_t r = std::size_t{side_ - 1 - k} * step_;
                const std::size_t s = std::size_t{c} * step_;
                // A row holds 33 samples. At 8 pixels per tile, the second pixel of the top row
                // has r = 28 and s = 4, giving 33 * 28 + 4 = 928.
                const std::size_t i = 33 * r + s;
                const float water = t.second[i];
                Rgb colour;
                std::uint8_t cls = 1;
                if (water != -std::numeric_limits<float>::infinity() && water > t.first[i]) {
                    colour = palette[kWater];
                    cls = 2;
                } else {
                    // The byte table has 16 entries per row, each covering two samples each way; r
                    // = 28 and s = 4 read entry 16 * 14 + 2 = 226.
                    colour = t.bytes[16 * (r / 2) + s / 2] >= 96 ? palette[kHighLand] : palette[kLowLand];
                }
                const std::size_t at = (row0 + k) * w_ + col0 + c;
                classes_[at] = cls;
                pixels_[4 * at] = colour.r;
                pixels_[4 * at + 1] = colour.g;
                pixels_[4 * at + 2] = colour.b;
                pixels_[4 * at + 3] = 255;
            }
        }
    }

    // Recolours land that touches water, an unpainted pixel or the picture's border. Call it once,
    // after all painting, because it moves the pixels out.
    MapPicture finish(const Palette& palette) {
        const Rgb shore = palette[kShore];
        for (std::uint32_t y = 0; y < h_; ++y) {
            for (std::uint32_t x = 0; x < w_; ++x) {
                const std::size_t at = std::size_t{y} * w_ + x;
                if (classes_[at] != 1) continue;
                // The border tests come first so that the neighbour lookups never leave the array.
                // Classes are compared rather than colours, so pixels already recoloured do not
                // affect later ones.
                const bool edge = x == 0 || y == 0 || x + 1 == w_ || y + 1 == h_ || classes_[at - 1] != 1 || classes_[at + 1] != 1 ||
                                  classes_[at - w_] != 1 || classes_[at + w_] != 1;
                if (!edge) continue;
                pixels_[4 * at] = shore.r;
                pixels_[4 * at + 1] = shore.g;
                pixels_[4 * at + 2] = shore.b;
            }
        }
        MapPicture out;
        out.pixels = std::move(pixels_);
        out.left = 512.0 * minx_;
        // The north edge of the topmost tile, hence the extra one; the left edge needs none
        // because a tile's number marks its west side.
        out.top = 512.0 * (std::int64_t{maxy_} + 1);
        out.w = w_;
        out.h = h_;
        // At 8 pixels per tile one pixel spans 512 / 8 = 64.
        out.mpp = 512.0 / side_;
        return out;
    }

private:
    std::int32_t minx_ = 0, maxx_ = 0, miny_ = 0, maxy_ = 0;
    std::uint32_t side_ = 32, step_ = 1, w_ = 0, h_ = 0;
    std::vector<std::uint8_t> pixels_;
    std::vector<std::uint8_t> classes_;
};

}  // namespace

// The picture's extent comes from the file names alone. A listed file that cannot be read or
// decoded leaves its tile transparent and does not stop the rest.
std::optional<MapPicture> draw_folder(const std::filesystem::path& folder, const Palette& palette,
                                      std::array<std::uint32_t, 2> limit) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<Key> keys;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        // An error part way through the listing ends it, and the keys found so far are still
        // drawn.
        if (ec) break;
        if (const auto key = key_of(it->path().filename().native())) keys.push_back(*key);
    }
    // Directory order is unspecified, so sorting gives a fixed painting order.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    auto painter = Painter::make(keys, limit);
    if (!painter) return std::nullopt;
    for (const Key& k : keys) {
        // Every listed form of a key ("+3", "03") reads the same file.
        const auto bytes = qm_core::read_file_bytes(
            folder / ("overview_" + std::to_string(k.x) + "_" + std::to_string(k.y) + ".bin"), ov::kTileOverviewBytes);
        if (!bytes) continue;
        const auto overview = ov::TileOverview::decode(*bytes);
        if (!overview) continue;
        painter->paint(*overview, palette);
    }
    return painter->finish(palette);
}

std::optional<MapPicture> draw_scene(std::span<const qm_render::scene::TileData> tiles, const Palette& palette,
                                     std::array<std::uint32_t, 2> limit) {
    std::vector<Key> keys;
    for (const auto& t : tiles) {
        if (t.overview) keys.push_back({t.overview->tile_x, t.overview->tile_z});
    }
    auto painter = Painter::make(keys, limit);
    if (!painter) return std::nullopt;
    for (const auto& t : tiles) {
        if (t.overview) painter->paint(*t.overview, palette);
    }
    return painter->finish(palette);
}

// Tests each pixel at its centre and returns a changed copy.
std::vector<std::uint8_t> covered(const MapPicture& picture, const ExploredCells& explored, const Palette& palette) {
    std::vector<std::uint8_t> out = picture.pixels;
    const Rgb cover = palette[kUnexplored];
    for (std::uint32_t py = 0; py < picture.h; ++py) {
        const double y = picture.top - picture.mpp * (py + 0.5);
        for (std::uint32_t px = 0; px < picture.w; ++px) {
            const double x = picture.left + picture.mpp * (px + 0.5);
            if (explored.explored(x, y)) continue;
            const std::size_t at = (std::size_t{py} * picture.w + px) * 4;
            if (at + 3 >= out.size()) continue;
            out[at] = cover.r;
            out[at + 1] = cover.g;
            out[at + 2] = cover.b;
            // Opaque, so that unpainted pixels in unexplored cells are covered as well.
            out[at + 3] = 255;
        }
    }
    return out;
}

std::vector<ServicePoint> service_points(std::span<const qm_formats::items::ServicePoint> points) {
    std::vector<ServicePoint> out;
    out.reserve(points.size());
    for (const qm_formats::items::ServicePoint& p : points) {
        out.push_back({p.kind, p.position[0], p.position[1], p.position[2]});
    }
    return out;
}

void discover(WorldMap& state, ExploredCells cells) {
    // Equal cells leave the flag alone, which spares refresh a needless upload.
    if (state.explored == cells) return;
    state.explored = std::move(cells);
    state.dirty = true;
}

UploadPicture uploader(qm_render::front::gpu::FrontRenderer& renderer) {
    // The renderer is captured by reference and must outlive the returned function.
    return [&renderer](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba) {
        return renderer.upload_picture(x, y, w, h, rgba);
    };
}

void refresh(WorldMap& state, const std::vector<qm_render::scene::TileData>* tiles, const std::filesystem::path& folder,
             const UploadPicture* upload, const std::vector<ServicePoint>& services, const std::vector<PlaceLabel>& places,
             bool day, std::chrono::steady_clock::time_point now) {
    // Places are compared by count only; a changed list of the same length is not copied.
    if (places.size() != state.places.size()) state.places = places;
    if (state.markers.empty()) {
        for (const ServicePoint& s : services) {
            if (auto marker = service_marker(s.kind, s.x, s.z)) state.markers.push_back(*marker);
        }
    }
    // Markers and places above are filled even when there is nowhere to upload to or the screen is
    // closed.
    if (upload == nullptr || !*upload || !state.screen) return;
    const Palette& pal = palette(day);
    bool built_now = false;
    if (!state.picture_day || *state.picture_day != day) {
        state.picture = draw_folder(folder, pal, kPictureLimit);
        if (!state.picture && tiles != nullptr) state.picture = draw_scene(*tiles, pal, kPictureLimit);
        // Set even when drawing failed, so the folder is not scanned again on each call until the
        // day flag changes.
        state.picture_day = day;
        built_now = true;
    }
    if (!state.picture) return;
    const bool second_passed =
        !state.last_upload || (now >= *state.last_upload && now - *state.last_upload >= std::chrono::seconds(1));
    // A fresh picture goes out at once. Newly explored cells wait until a second has passed: after
    // an upload at 10.0, a change at 10.4 stays marked and is sent by the first call from 11.0 on.
    if (!built_now && !(state.dirty && second_passed)) return;
    const MapPicture& p = *state.picture;
    const std::vector<std::uint8_t> pixels = state.explored ? covered(p, *state.explored, pal) : p.pixels;
    const auto sent = (*upload)(0, 0, p.w, p.h, pixels);
    if (!sent && built_now) state.picture.reset();
    state.dirty = false;
    state.last_upload = now;
}

}  // namespace qm_client::map
