/*
 * Packs glyph, logo and cursor bitmaps into one CPU-side atlas and turns text runs, labels and
 * cursors into quads that sample it. Drawing code looks a bitmap up in the place maps of State
 * and, on a miss, rasterizes it and stores it through atlas_insert. The pixels reach the GPU only
 * through atlas_upload, which therefore has to follow a frame's insertions. A full atlas comes
 * back as an error with the quads pushed so far still in the output; after atlas_flush, earlier
 * quads point at erased texels and must be built again.
 */
#include "front/atlas.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "front/inks.hpp"
#include "qm_render/front/apple_logo.hpp"
#include "qm_render/front/cursor.hpp"
#include "qm_render/front/text.hpp"

namespace qm_render::front::text {
namespace {

constexpr std::uint32_t kPackLimit = 2046;  // bitmaps stay inside texels 1..2045
constexpr float kTexel = 1.0f / static_cast<float>(gpu::kAtlasSize);

// Packs the three values into separate bit ranges, glyph in 0 to 15, weight in 16 to 23 and size
// from 24 up, so different combinations cannot collide.
std::uint64_t glyph_key(std::uint16_t glyph, FontWeight weight, std::uint16_t quarter_pixels) {
    return std::uint64_t{glyph} | (std::uint64_t{static_cast<std::uint8_t>(weight)} << 16) |
           (std::uint64_t{quarter_pixels} << 24);
}

// Solid and kind enter the key only for a badge. Other forms put zeros there, so leftover values
// in those fields do not make one picture take several atlas places.
std::uint64_t cursor_key(const cursor::CursorForm& form, std::uint16_t pixels) {
    const bool badge = form.variant == cursor::CursorForm::Variant::Badge;
    return std::uint64_t{static_cast<std::uint8_t>(form.variant)} |
           (std::uint64_t{badge && form.solid} << 8) |
           (std::uint64_t{badge ? static_cast<std::uint8_t>(form.kind) : 0u} << 16) | (std::uint64_t{pixels} << 32);
}

// A float clamped into [low, high]; NaN takes `low`.
float clamp_or_low(float v, float low, float high) { return v >= low ? std::min(v, high) : low; }

Primitive glyph_quad(Box rect, Color ink, Vec4 uv) { return {vec(rect), vec(ink), vec(ink), {7, 0, 0, 0}, uv}; }

// Cuts `rect` to `bounds`, cutting `uv` in the same proportions; false when
// nothing is left.
bool cut(Box& rect, Vec4& uv, const Box& bounds) {
    const float left = std::max(rect.x, bounds.x);
    const float top = std::max(rect.y, bounds.y);
    const float right = std::min(rect.right(), bounds.right());
    const float bottom = std::min(rect.bottom(), bounds.bottom());
    // Written as negated comparisons so that a NaN edge counts as nothing left. Past this point
    // rect.w and rect.h are above zero, which the divisions below need.
    if (!(right > left) || !(bottom > top)) return false;
    // Texture distance per unit of rect. With x 10, width 20 and uv.z 0.1 it is 0.005; cutting the
    // left edge to 15 moves uv.x by 0.025 and leaves uv.z 0.075. uv is updated before rect because
    // it needs the old origin.
    const float du = uv.z / rect.w;
    const float dv = uv.w / rect.h;
    uv = {uv.x + du * (left - rect.x), uv.y + dv * (top - rect.y), du * (right - left), dv * (bottom - top)};
    rect = {left, top, right - left, bottom - top};
    return true;
}

// Shapes `run` and pushes the bounds of what it drew, grown by 3, as quiet.
Result<void> shape_quiet_run(State& state, std::vector<Primitive>& out, std::vector<Box>& quiet, const TextRun& run,
                             float scale) {
    const std::size_t first = out.size();
    if (auto shaped = shape_run(state, out, run, scale); !shaped) return shaped;
    if (const auto bounds = quad_bounds(std::span(out).subspan(first))) {
        push_quiet(quiet, {bounds->x - 3, bounds->y - 3, bounds->w + 6, bounds->h + 6});
    }
    return {};
}

}  // namespace

// Copies a bitmap of width times height bytes onto the current shelf and returns its column and
// row in texels. Shelves fill from left to right and stack downwards, with two blank texels
// between neighbours. When kAtlasFull is returned, no pixel has been written.
Result<std::array<std::uint32_t, 2>> atlas_insert(State& state, std::uint32_t width, std::uint32_t height,
                                                  std::span<const std::uint8_t> bitmap) {
    // With atlas_x at 2040, a width of 10 would reach 2050, so a new shelf starts; if the old one
    // began at 1 and was 20 high, the new one begins at 23.
    if (state.atlas_x + width > kPackLimit) {
        state.atlas_x = 1;
        state.shelf_top += state.shelf_height + 2;
        state.shelf_height = 0;
    }
    // A bitmap wider than a whole shelf could not be copied into its rows.
    if (state.shelf_top + height > kPackLimit || width > kPackLimit - 1) return std::unexpected(kAtlasFull);
    for (std::uint32_t row = 0; row < height; ++row) {
        std::memcpy(state.atlas_pixels.data() + std::size_t{state.shelf_top + row} * gpu::kAtlasSize + state.atlas_x,
                    bitmap.data() + std::size_t{row} * width, width);
    }
    const std::array<std::uint32_t, 2> place{state.atlas_x, state.shelf_top};
    state.atlas_x += width + 2;
    state.shelf_height = std::max(state.shelf_height, height);
    state.atlas_dirty = true;
    return place;
}

// Empties the place maps together with the pixels, since a surviving entry would send quads to
// blank or reused texels. Marking the atlas dirty makes the next upload carry the clearing to the
// GPU.
void atlas_flush(State& state) {
    state.glyph_places.clear();
    state.logo_places.clear();
    state.cursor_places.clear();
    std::fill(state.atlas_pixels.begin(), state.atlas_pixels.end(), std::uint8_t{0});
    state.atlas_x = 1;
    state.shelf_top = 1;
    state.shelf_height = 0;
    state.atlas_dirty = true;
}

// Sends the whole atlas, however little changed, but at most once for any number of insertions
// since the last upload.
void atlas_upload(State& state) {
    if (!state.atlas_dirty) return;
    gpu::write_texture(*state.device, state.glyph_atlas, 0, 0, gpu::kAtlasSize, gpu::kAtlasSize,
                       state.atlas_pixels.data(), gpu::kAtlasSize);
    state.atlas_dirty = false;
}

std::optional<Box> quad_bounds(std::span<const Primitive> quads) {
    if (quads.empty()) return std::nullopt;
    float left = quads[0].rect.x, top = quads[0].rect.y;
    float right = left + quads[0].rect.z, bottom = top + quads[0].rect.w;
    for (const Primitive& q : quads) {
        left = std::min(left, q.rect.x);
        top = std::min(top, q.rect.y);
        right = std::max(right, q.rect.x + q.rect.z);
        bottom = std::max(bottom, q.rect.y + q.rect.w);
    }
    return Box{left, top, right - left, bottom - top};
}

// Appends one quad for each visible glyph, in layout units, while bitmaps are made in device
// pixels. Empty text or a box without positive width and height, NaN included, succeeds and draws
// nothing.
Result<void> shape_run(State& state, std::vector<Primitive>& out, const TextRun& run, float scale) {
    const Box box = run.rect;
    if (run.text.empty() || !(box.w > 0) || !(box.h > 0)) return {};
    const float size = clamp_or_low(run.size, 6.0f, 256.0f);
    const float line_height = run.line_height ? *run.line_height : LINE_HEIGHT * size;
    std::vector<std::string> lines;
    if (run.wrap) {
        lines = wrap_lines(run.text, box.w, run.weight, size, run.spacing);
    } else {
        lines.push_back(run.text);
    }
    // Rounding to quarter pixels lets nearly equal sizes share bitmaps: scale 1.25 and size 13
    // give 65, rasterized at 16.25 pixels. The clamp, which also catches NaN, keeps the value
    // within the 16 bits of the cast.
    const auto quarter_pixels = static_cast<std::uint16_t>(clamp_or_low(std::round(scale * size * 4.0f), 4.0f, 2048.0f));
    const float raster_pixels = static_cast<float>(quarter_pixels) / 4.0f;
    const ShapingFace& shaping = face(run.weight);
    const float k = size / static_cast<float>(shaping.units_per_em());
    std::vector<ShapedGlyph> glyphs;

    for (std::size_t i = 0; i < lines.size(); ++i) {
        const float top = box.y + static_cast<float>(i) * line_height;
        if (top >= box.bottom()) break;
        const float line_width = text_width(lines[i], run.weight, size, run.spacing);
        // In a box 100 wide, a line of 60 starts at 20 when centred (1), at 40 when right-aligned
        // (2) and at 0 otherwise. A line wider than the box gets a negative offset and is trimmed
        // by cut().
        const float offset = run.align == 1 ? (box.w - line_width) / 2.0f : run.align == 2 ? box.w - line_width : 0.0f;
        float pen = box.x - std::max(run.scroll, 0.0f) + offset;
        const float baseline = top + size;
        shaping.shape(lines[i], glyphs);
        for (const ShapedGlyph& glyph : glyphs) {
            const std::uint64_t key = glyph_key(glyph.id, run.weight, quarter_pixels);
            auto found = state.glyph_places.find(key);
            if (found == state.glyph_places.end()) {
                const GlyphBitmap bitmap = state.fonts.rasterize(run.weight, glyph.id, raster_pixels);
                auto place = atlas_insert(state, bitmap.width, bitmap.height, bitmap.coverage);
                if (!place) return std::unexpected(place.error());
                found = state.glyph_places
                            .emplace(key, gpu::GlyphPlace{bitmap.width, bitmap.height, bitmap.left, bitmap.bottom,
                                                          (*place)[0], (*place)[1]})
                            .first;
            }
            const gpu::GlyphPlace& g = found->second;
            const float w = static_cast<float>(g.width) / scale;
            const float h = static_cast<float>(g.height) / scale;
            if (w > 0 && h > 0) {
                // y grows downwards, so the bitmap's top, bottom plus height above the baseline,
                // is subtracted. At scale 2, a bottom of -2 and a height of 20 put the top 9 units
                // above the baseline.
                Box rect{pen + static_cast<float>(glyph.x_offset) * k + static_cast<float>(g.left) / scale,
                         baseline - static_cast<float>(glyph.y_offset) * k -
                             static_cast<float>(g.bottom + static_cast<std::int32_t>(g.height)) / scale,
                         w, h};
                Vec4 uv{static_cast<float>(g.x) * kTexel, static_cast<float>(g.y) * kTexel,
                        static_cast<float>(g.width) * kTexel, static_cast<float>(g.height) * kTexel};
                if (cut(rect, uv, box) && (!run.clip || cut(rect, uv, *run.clip))) out.push_back(glyph_quad(rect, run.color, uv));
            }
            // Outside the visibility test, so blank and clipped glyphs still move the pen and
            // later ones keep their position.
            pen += static_cast<float>(glyph.x_advance) * k + run.spacing;
        }
    }
    return {};
}

// Returns column, row, width and height in texels, where the size is the mask's own with its
// border, not the requested pixels. A failed insertion is not remembered, so a later call tries
// again.
Result<std::array<std::uint32_t, 4>> logo_place(State& state, std::uint16_t pixels) {
    if (auto found = state.logo_places.find(pixels); found != state.logo_places.end()) return found->second;
    const apple_logo::Mask mask = apple_logo::rasterize(pixels);
    auto place = atlas_insert(state, mask.width, mask.height, mask.coverage);
    if (!place) return std::unexpected(place.error());
    const std::array<std::uint32_t, 4> rect{(*place)[0], (*place)[1], mask.width, mask.height};
    state.logo_places.emplace(pixels, rect);
    return rect;
}

Result<void> push_cursor(State& state, std::vector<Primitive>& out, const FrameCursor& cursor, float scale) {
    const auto pixels = static_cast<std::uint16_t>(clamp_or_low(std::round(scale * cursor.size), 12.0f, 256.0f));
    const std::uint64_t key = cursor_key(cursor.form, pixels);
    auto found = state.cursor_places.find(key);
    // The cache holds only the three corners, so the side is worked out again from pixels on a
    // hit; it must equal the side of the stored raster.
    const std::uint32_t side = cursor::Canvas::for_size(pixels).side;
    if (found == state.cursor_places.end()) {
        const cursor::CursorRaster layers = cursor::raster(cursor.form, pixels);
        std::array<std::array<std::uint32_t, 2>, 3> places{};
        const std::array<const std::vector<std::uint8_t>*, 3> order{&layers.outline, &layers.fill, &layers.badge};
        for (std::size_t i = 0; i < order.size(); ++i) {
            auto place = atlas_insert(state, layers.side, layers.side, *order[i]);
            if (!place) return std::unexpected(place.error());
            places[i] = *place;
        }
        // Stored only after all three layers have places, so a failure half way never leaves a
        // partial entry. Layers already inserted keep their texels until the next flush.
        found = state.cursor_places.emplace(key, places).first;
    }
    // The hotspot is measured on a picture 32 units wide: a hot.x of 4 at 48 pixels lies 6 device
    // pixels from the left.
    const cursor::Point hot = cursor::hotspot_units(cursor.form);
    const float n = static_cast<float>(pixels);
    // Whole device pixels, so the picture's texels land on the screen's.
    const float x = std::round(cursor.x * scale - hot.x * n / 32.0f) / scale;
    const float y = std::round(cursor.y * scale - hot.y * n / 32.0f) / scale;
    const float extent = static_cast<float>(side) / scale;
    const bool badge = cursor.form.variant == cursor::CursorForm::Variant::Badge;
    const cursor::Rgb badge_rgb = cursor::badge_colour(cursor.form);
    const std::array<Color, 3> inks{cursor.outline, cursor.fill,
                                    badge ? Color{badge_rgb[0], badge_rgb[1], badge_rgb[2], 1.0f} : Color{}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& place = found->second[i];
        out.push_back(glyph_quad({x, y, extent, extent}, inks[i],
                                 {static_cast<float>(place[0]) * kTexel, static_cast<float>(place[1]) * kTexel,
                                  static_cast<float>(side) * kTexel, static_cast<float>(side) * kTexel}));
    }
    return {};
}

Result<void> convert_text_runs(State& state, const FrontFrame& frame, std::vector<Primitive>& out,
                               std::vector<Box>& quiet, float scale) {
    // Over the universe, text off the panels turns from the paper inks to
    // their light counterparts.
    using inks::kNavy, inks::kSlate;
    constexpr Color kSlateBlue = rgb8(63, 83, 97);
    constexpr Color kStarInk = rgb8(245, 237, 227), kStarSoftInk = rgb8(208, 193, 181);
    for (const TextRun& given : frame.text_runs) {
        TextRun run = given;
        if (frame.universe_visible &&
            std::none_of(frame.panels.begin(), frame.panels.end(), [&](const Panel& p) { return p.rect.contains(run.rect); })) {
            if (run.color.same_rgb(kNavy)) {
                run.color = kStarInk.with_alpha(run.color.a);
            } else if (run.color.same_rgb(kSlate) || run.color.same_rgb(kSlateBlue)) {
                run.color = kStarSoftInk.with_alpha(run.color.a);
            }
        }
        // Runs after the recolouring, so it sees the universe ink and its answer replaces it. The
        // shadow's alpha below depends on this final colour.
        run.color = FrontFrame::ink_on_controls(frame, run);
        if (run.shadow) {
            // Pushed before the run itself so that the text lies on top, and through shape_run
            // directly, so the shadow adds no quiet box.
            TextRun shadow = run;
            shadow.rect.y += 1;
            // Without the extra unit, a clip that ends right at the text would cut off the
            // shadow's lowest part.
            if (shadow.clip) shadow.clip->h += 1;
            // The alphas multiply, so a shadow fades with its text: 0.5 for the run and 0.6 for
            // the shadow give 0.3.
            shadow.color = run.shadow->with_alpha(run.color.a * run.shadow->a);
            if (auto shaped = shape_run(state, out, shadow, scale); !shaped) return shaped;
        }
        if (auto shaped = shape_quiet_run(state, out, quiet, run, scale); !shaped) return shaped;
    }
    return {};
}

// Drops a label entirely if its rectangle overlaps any panel, even slightly, instead of clipping
// it. The rest keep their given colour, without the ink changes and shadows of convert_text_runs,
// and add their quiet boxes.
Result<void> convert_backdrop_labels(State& state, const FrontFrame& frame, const std::vector<TextRun>& labels,
                                     std::vector<Primitive>& out, std::vector<Box>& quiet, float scale) {
    for (const TextRun& label : labels) {
        if (std::any_of(frame.panels.begin(), frame.panels.end(), [&](const Panel& p) { return label.rect.overlaps(p.rect); })) {
            continue;
        }
        if (auto shaped = shape_quiet_run(state, out, quiet, label, scale); !shaped) return shaped;
    }
    return {};
}

}  // namespace qm_render::front::text
