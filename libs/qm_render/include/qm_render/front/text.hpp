// Shaping, measuring and line breaking of front text: the one way every
// screen measures and breaks text.
//
// The shaping faces are parsed once per process from the stored fonts and are
// shared read-only by every thread. Measurements go through a small memo per
// thread, so layout code may ask for the same widths many times a frame.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qm_render/front/font.hpp"

namespace qm_render::front::text {

// The height of one line as a multiple of the font size.
inline constexpr float LINE_HEIGHT = 1.35f;

// One shaped glyph: its id in the face and its position record in font units.
struct ShapedGlyph {
    std::uint16_t id = 0;
    std::int32_t x_advance = 0;
    std::int32_t y_advance = 0;
    std::int32_t x_offset = 0;
    std::int32_t y_offset = 0;
};

// One stored face prepared for the shaper. It refers to the stored bytes and
// copies none of them.
class ShapingFace {
public:
    ShapingFace(const ShapingFace&) = delete;
    ShapingFace& operator=(const ShapingFace&) = delete;
    ~ShapingFace();

    // The 16-bit units per em of the font header: font units become pixels at
    // size `size` as units * size / units_per_em.
    std::uint16_t units_per_em() const { return units_per_em_; }

    // Shapes the whole text as one run: direction, script and language are
    // guessed from the text, the face's default features apply (kerning and
    // standard ligatures included). `out` is replaced by the glyphs in the
    // shaper's output order. Safe to call from any thread at once.
    void shape(std::string_view text, std::vector<ShapedGlyph>& out) const;

private:
    friend struct FaceTable;
    explicit ShapingFace(FontWeight weight);
    void* font_ = nullptr;  // the shaper's font object
    std::uint16_t units_per_em_ = 0;
};

// The process-wide table of the seven shaping faces in FontWeight order. The
// first call parses all seven; concurrent first callers wait for that one
// build. A stored face that does not parse stops the program.
const std::array<const ShapingFace*, kFontCount>& fonts();
const ShapingFace& face(FontWeight weight);

// The advance width of `text` on one line, in pixels at font size `size`,
// with `spacing` added between consecutive glyphs.
float text_width(std::string_view text, FontWeight weight, float size, float spacing);
// The height of `text` wrapped to `width`.
float text_height(std::string_view text, float width, FontWeight weight, float size, float spacing);
// The lines of `text` wrapped to `width`, in order; every paragraph gives at
// least one line. Not memoised itself; the widths it measures are.
std::vector<std::string> wrap_lines(std::string_view text, float width, FontWeight weight, float size, float spacing);

// The memo's key: the text by its keyed hash and length (the text itself is
// not kept), the floats by their bit patterns.
struct MemoKey {
    std::uint64_t text_hash = 0;
    std::size_t text_len = 0;
    std::uint32_t wrap_width = 0;  // bits of the wrap width for a height; 0 for a width
    std::uint32_t size_bits = 0;
    FontWeight weight = FontWeight::Regular;
    std::uint32_t spacing_bits = 0;
    bool is_height = false;
    friend bool operator==(const MemoKey&, const MemoKey&) = default;
};

// One thread's memo of measurements: at most kCapacity entries, evicted first
// in, first out. A hit does not make an entry younger.
class TextMemo {
public:
    static constexpr std::size_t kCapacity = 256;

    // Draws fresh random seeds for both hashes.
    TextMemo();

    MemoKey key(std::string_view text, std::uint32_t wrap_width, float size, FontWeight weight, float spacing,
                bool is_height) const;
    const float* find(const MemoKey& key) const;
    void insert(const MemoKey& key, float value);
    std::size_t size() const { return values_.size(); }
    // The keys oldest first.
    const std::deque<MemoKey>& queue() const { return order_; }

    // The memo of the calling thread, made empty on its first use.
    static TextMemo& of_this_thread();

private:
    struct Hasher {
        std::uint64_t k0 = 0;
        std::uint64_t k1 = 0;
        std::size_t operator()(const MemoKey& key) const;
    };
    std::uint64_t text_k0_ = 0;
    std::uint64_t text_k1_ = 0;
    std::unordered_map<MemoKey, float, Hasher> values_;
    std::deque<MemoKey> order_;
};

}  // namespace qm_render::front::text
