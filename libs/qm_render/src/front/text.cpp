/*
 * Measures text widths and heights and breaks text into lines, keeping the measured numbers in a
 * memo that each thread has for itself. Both measuring functions build a key and hand a closure to
 * memoised, which runs it only on a miss. A height miss wraps the text, and wrapping measures
 * candidate lines through text_width, so one height can leave many widths in the memo. The lines
 * themselves are not kept: wrap_lines builds them afresh on each call.
 */
#include "qm_render/front/text.hpp"

#include <bit>
#include <random>

#include "front/siphash.hpp"
#include "qm_core/utf8.hpp"

namespace qm_render::front::text {
namespace {

std::uint64_t random_seed() {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
}

// The no-break spaces 0xa0 and 0x202f count too, so wrap_paragraph may end a line after them as
// after a plain space.
bool is_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Removes whitespace from the end only.
std::string_view trim_end(std::string_view text) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const qm_core::utf8::Sequence c = qm_core::utf8::decode_or_replace(text, i);
        i += c.length;
        // Ends up just after the last character that is not whitespace: "a b" with two spaces
        // behind it gives 3, whitespace alone gives 0.
        if (!is_whitespace(c.code_point)) end = i;
    }
    return text.substr(0, end);
}

// Looks `key` up in this thread's memo, else computes and inserts it. The
// memo is not held while computing: a height measures widths through it.
template <class Compute>
float memoised(const MemoKey& key, Compute&& compute) {
    // Copied out at once, because the pointer leads into the map and a later insert may evict that
    // entry.
    if (const float* hit = TextMemo::of_this_thread().find(key)) return *hit;
    const float value = compute();
    TextMemo::of_this_thread().insert(key, value);
    return value;
}

// Appends one paragraph's lines to `lines`.
void wrap_paragraph(std::string_view paragraph, float width, FontWeight weight, float size, float spacing,
                    std::vector<std::string>& lines) {
    // Text exactly as wide as the limit still fits. A NaN width makes the comparison false, so
    // nothing is wrapped.
    const auto wider = [&](std::string_view text) { return text_width(text, weight, size, spacing) > width; };
    std::string line;
    std::size_t start = 0;
    while (start < paragraph.size()) {
        // A piece: other characters up to and including one whitespace
        // character, or the paragraph's rest.
        std::size_t end = start;
        while (end < paragraph.size()) {
            const qm_core::utf8::Sequence c = qm_core::utf8::decode_or_replace(paragraph, end);
            end += c.length;
            if (is_whitespace(c.code_point)) break;
        }
        const std::string_view piece = paragraph.substr(start, end - start);
        start = end;

        if (!line.empty()) {
            std::string joined = line;
            joined += piece;
            // Measured without the trailing whitespace, so a space that would hang over the edge
            // does not send its word to the next line.
            if (wider(trim_end(joined))) {
                lines.emplace_back(trim_end(line));
                line.clear();
            }
        }
        if (wider(trim_end(piece))) {
            // The word alone does not fit: cut it between characters; each
            // full line is emitted as it stands.
            for (std::size_t i = 0; i < piece.size();) {
                const std::size_t length = qm_core::utf8::decode_or_replace(piece, i).length;
                const std::string_view c = piece.substr(i, length);
                i += length;
                // A line's first character is taken unmeasured, so a width narrower than one
                // character gives one character per line instead of empty lines.
                if (!line.empty()) {
                    std::string joined = line;
                    joined += c;
                    if (wider(joined)) {
                        lines.push_back(std::move(line));
                        line.clear();
                    }
                }
                line += c;
            }
        } else {
            line += piece;
        }
    }
    // Runs for an empty paragraph too, which therefore counts as one empty line.
    lines.emplace_back(trim_end(line));
}

}  // namespace

TextMemo::TextMemo()
    : text_k0_(random_seed()), text_k1_(random_seed()),
      values_(kCapacity, Hasher{random_seed(), random_seed()}) {
    // Room for every entry up front: the map never grows past it.
    values_.reserve(kCapacity);
}

// Hashes field by field instead of the whole struct, whose padding bytes could differ between
// equal keys.
std::size_t TextMemo::Hasher::operator()(const MemoKey& key) const {
    SipHasher13 hasher(k0, k1);
    hasher.write_value(key.text_hash);
    hasher.write_value(std::uint64_t{key.text_len});
    hasher.write_value(key.wrap_width);
    hasher.write_value(key.size_bits);
    hasher.write_value(static_cast<std::uint8_t>(key.weight));
    hasher.write_value(key.spacing_bits);
    hasher.write_value(static_cast<std::uint8_t>(key.is_height));
    return static_cast<std::size_t>(hasher.finish());
}

MemoKey TextMemo::key(std::string_view text, std::uint32_t wrap_width, float size, FontWeight weight, float spacing,
                      bool is_height) const {
    SipHasher13 hasher(text_k0_, text_k1_);
    hasher.write(text.data(), text.size());
    return {hasher.finish(), text.size(), wrap_width, std::bit_cast<std::uint32_t>(size), weight,
            std::bit_cast<std::uint32_t>(spacing), is_height};
}

const float* TextMemo::find(const MemoKey& key) const {
    const auto found = values_.find(key);
    return found == values_.end() ? nullptr : &found->second;
}

// Keeps the map and the queue in step: a key enters both together and leaves both together.
void TextMemo::insert(const MemoKey& key, float value) {
    if (auto found = values_.find(key); found != values_.end()) {
        // Measured again while this value was computed; the queue has it.
        found->second = value;
        return;
    }
    // The entry inserted first goes, however often it was read, since find leaves the queue alone.
    if (values_.size() >= kCapacity) {
        values_.erase(order_.front());
        order_.pop_front();
    }
    values_.emplace(key, value);
    order_.push_back(key);
}

TextMemo& TextMemo::of_this_thread() {
    thread_local TextMemo memo;
    return memo;
}

float text_width(std::string_view text, FontWeight weight, float size, float spacing) {
    const MemoKey key = TextMemo::of_this_thread().key(text, 0, size, weight, spacing, false);
    return memoised(key, [&] {
        const ShapingFace& shaping = face(weight);
        thread_local std::vector<ShapedGlyph> glyphs;
        shaping.shape(text, glyphs);
        const float units = shaping.units_per_em();
        float sum = 0.0f;
        for (const ShapedGlyph& glyph : glyphs) sum += (size * static_cast<float>(glyph.x_advance)) / units;
        // Spacing lies between glyphs only, and the test for empty keeps the unsigned subtraction
        // from wrapping. Three glyphs of 500 units at 1000 per em, size 16 and spacing 1 measure 3
        // x 8 + 2 = 26.
        const std::size_t gaps = glyphs.empty() ? 0 : glyphs.size() - 1;
        return spacing * static_cast<float>(gaps) + sum;
    });
}

float text_height(std::string_view text, float width, FontWeight weight, float size, float spacing) {
    // A NaN width fails the comparison and counts as 1 too.
    const float w = width >= 1.0f ? width : 1.0f;
    // The key takes the clamped width, so all widths below 1 share one entry.
    const MemoKey key = TextMemo::of_this_thread().key(text, std::bit_cast<std::uint32_t>(w), size, weight, spacing, true);
    return memoised(key, [&] {
        const std::size_t lines = wrap_lines(text, w, weight, size, spacing).size();
        return (size * static_cast<float>(lines)) * LINE_HEIGHT;
    });
}

std::vector<std::string> wrap_lines(std::string_view text, float width, FontWeight weight, float size, float spacing) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t feed = text.find('\n', start);
        const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
        wrap_paragraph(text.substr(start, end - start), width, weight, size, spacing, lines);
        // Checked after wrapping, so text behind the last line feed counts even when empty: "a"
        // and a line feed give two lines.
        if (feed == std::string_view::npos) break;
        start = feed + 1;
    }
    return lines;
}

}  // namespace qm_render::front::text
