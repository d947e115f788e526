#include "qm_formats/manifest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "qm_core/text.hpp"
#include "read.hpp"
#include "repeats.hpp"

namespace qm_formats::manifest {
namespace {

constexpr char kTooLarge[] = "manifest exceeds format limit";
constexpr char kUnsupportedManifest[] = "unsupported manifest format";
constexpr char kInvalidChunkCount[] = "invalid manifest chunk count";
constexpr char kInvalidPathLength[] = "invalid chunk path length";
constexpr char kPathNotUtf8[] = "chunk path is not UTF-8";
constexpr char kTooManyChunks[] = "manifest has too many chunks";
constexpr char kDuplicatePath[] = "duplicate manifest chunk path";
constexpr char kUnsafePath[] = "chunk path must be a safe relative portable path";
constexpr char kNoncanonicalTile[] = "noncanonical server tile chunk path";
constexpr char kNoServerTiles[] = "manifest has no server tiles";
constexpr char kInvalidEnvelope[] = "invalid world envelope";
constexpr char kTileOutside[] = "a server tile lies outside the world envelope";
constexpr char kEnvelopeDisagrees[] = "the envelope file and the manifest disagree";

// The smallest entry: a path of one byte.
constexpr std::uint64_t kMinChunkBytes = 2 + 1 + 8 + 32;
constexpr std::int64_t kEnvelopeEdge = std::int64_t{1} << 31;
constexpr std::int64_t kMaxEnvelopeTiles = 256;

constexpr std::string_view kTilePrefix = "tile_";
constexpr std::string_view kTileSuffix = ".bin";
constexpr std::string_view kEnvelopePath = "envelope.bin";

std::optional<std::int32_t> parse_i32(std::string_view text) {
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

void append_decimal(std::string& out, std::int32_t value) {
    char digits[16];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, end);
}

constexpr std::uint64_t kOnes = 0x0101'0101'0101'0101u;
constexpr std::uint64_t kHighs = 0x8080'8080'8080'8080u;

// The high bit of every byte of w that is zero, and no other bit: exact byte
// by byte, as no addition carries from one byte into the next. Control
// bytes are those with no bit of 0xe0 set.
constexpr std::uint64_t zero_bytes(std::uint64_t w) {
    constexpr std::uint64_t kLows = 0x7f7f'7f7f'7f7f'7f7fu;
    return ~(((w & kLows) + kLows) | w | kLows);
}

// The `count` (1 to 8) bytes of `text` from `at`, the first in the lowest
// byte and zeros above them.
std::uint64_t bytes_at(std::string_view text, std::size_t at, std::size_t count) {
    std::uint64_t word = 0;
    if (count == 8) {
        std::memcpy(&word, text.data() + at, 8);
    } else if (text.size() >= 8) {
        // The text's last eight bytes, shifted down past those already seen.
        std::memcpy(&word, text.data() + text.size() - 8, 8);
        word >>= 8 * (8 - count);
    } else {
        for (std::size_t k = 0; k < count; ++k) {
            word |= std::uint64_t{static_cast<unsigned char>(text[at + k])} << (8 * k);
        }
    }
    return word;
}

// A part that may not stand between slashes: empty, "." or "..".
bool is_dot_part(std::string_view part) {
    return part.size() <= 2 && (part.empty() || (part[0] == '.' && (part.size() == 1 || part[1] == '.')));
}

// Whether every byte is below 0x80: such a text is UTF-8 without further
// checks, and nearly every path is one.
bool is_ascii(std::span<const std::uint8_t> bytes) {
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        high |= word;
    }
    for (; i < bytes.size(); ++i) high |= bytes[i];
    return (high & 0x8080'8080'8080'8080u) == 0;
}

// "envelope.bin": header, first tile x and z, width and height; 24 bytes.
Decoded<WorldEnvelope> decode_envelope(std::span<const std::uint8_t> bytes) {
    Cursor in(bytes);
    read_header(in, "QMEV", {1});
    WorldEnvelope e;
    e.x = in.read_i32();
    e.z = in.read_i32();
    e.width = in.read_u32();
    e.height = in.read_u32();
    in.finish();
    in.check(e.width >= 1 && e.width <= kMaxEnvelopeTiles && e.height >= 1 && e.height <= kMaxEnvelopeTiles &&
                 std::int64_t{e.x} + e.width <= kEnvelopeEdge && std::int64_t{e.z} + e.height <= kEnvelopeEdge,
             kInvalidEnvelope);
    if (!in.ok()) return std::unexpected(in.error());
    return e;
}

}  // namespace

Sha256 sha256(std::span<const std::uint8_t> bytes) {
    static const std::uint8_t kNothing = 0;
    Sha256 digest{};
    unsigned int length = 0;
    const void* data = bytes.empty() ? &kNothing : bytes.data();
    if (EVP_Digest(data, bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        // Only an exhausted or broken crypto library gets here.
        throw std::runtime_error("SHA-256 digest failed");
    }
    return digest;
}

Checked validate_path(std::string_view path) {
    // Every fault gives the one text, so a single pass may find them in any
    // order: a forbidden byte anywhere, or a part between slashes that is
    // empty, "." or "..". The bytes are taken eight at a time.
    const auto unsafe = std::unexpected(FormatError(kUnsafePath));
    if (path.empty() || path.size() > kMaxPathBytes) return unsafe;
    std::size_t part = 0;  // where the current part starts
    for (std::size_t at = 0; at < path.size(); at += 8) {
        const std::size_t count = std::min<std::size_t>(8, path.size() - at);
        const std::uint64_t word = bytes_at(path, at, count);
        // The high bit of each byte the word really holds.
        const std::uint64_t held = count == 8 ? kHighs : kHighs & ((std::uint64_t{1} << (8 * count)) - 1);
        const std::uint64_t forbidden =
            zero_bytes(word & (kOnes * 0xe0)) | zero_bytes(word ^ (kOnes * ':')) | zero_bytes(word ^ (kOnes * '\\'));
        if ((forbidden & held) != 0) return unsafe;
        for (std::uint64_t slashes = zero_bytes(word ^ (kOnes * '/')) & held; slashes != 0; slashes &= slashes - 1) {
            const std::size_t slash = at + static_cast<std::size_t>(std::countr_zero(slashes)) / 8;
            if (is_dot_part(path.substr(part, slash - part))) return unsafe;
            part = slash + 1;
        }
    }
    if (is_dot_part(path.substr(part))) return unsafe;
    return {};
}

std::optional<qm_core::TileKey> PackChunk::tile_key(std::string_view prefix, std::string_view suffix) const {
    const std::string_view p = path;
    if (p.size() < prefix.size() + suffix.size() || !p.starts_with(prefix) || !p.ends_with(suffix)) {
        return std::nullopt;
    }
    const std::string_view middle = p.substr(prefix.size(), p.size() - prefix.size() - suffix.size());
    const std::size_t separator = middle.find('_');
    if (separator == std::string_view::npos) return std::nullopt;
    const auto x = parse_i32(middle.substr(0, separator));
    const auto z = parse_i32(middle.substr(separator + 1));
    if (!x || !z) return std::nullopt;
    // Only the shortest decimal form names a tile, so one tile has one path.
    std::string canonical(prefix);
    append_decimal(canonical, *x);
    canonical += '_';
    append_decimal(canonical, *z);
    canonical += suffix;
    if (canonical != p) return std::nullopt;
    return qm_core::TileKey{*x, *z};
}

Decoded<Manifest> Manifest::decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxManifestBytes) return std::unexpected(FormatError(kTooLarge));
    Cursor in(bytes);
    read_header(in, "QMNF", {1}, kUnsupportedManifest);
    Manifest m;
    in.check(in.remaining() >= 36, kTruncated);
    detail::read_into(in, m.stamp.bytes);
    const std::size_t count = in.checked_count(in.read_u32(), kMaxChunks, kMinChunkBytes, kInvalidChunkCount);
    m.chunks.reserve(count);
    for (std::size_t i = 0; i < count && in.ok(); ++i) {
        const std::uint16_t length = in.read_u16();
        in.check(length >= 1 && length <= kMaxPathBytes, kInvalidPathLength);
        const auto path = in.take(length);
        in.check(is_ascii(path) || qm_core::is_utf8(path), kPathNotUtf8);
        PackChunk& c = m.chunks.emplace_back(
            PackChunk{std::string(reinterpret_cast<const char*>(path.data()), path.size()), in.read_u64(), {}});
        detail::read_into(in, c.sha256);
    }
    return finish(in, std::move(m));
}

Checked Manifest::validate() const {
    if (chunks.size() > kMaxChunks) return std::unexpected(FormatError(kTooManyChunks));
    std::vector<std::string_view> paths;
    paths.reserve(chunks.size());
    for (const PackChunk& c : chunks) paths.emplace_back(c.path);
    const std::size_t repeat = detail::first_repeat<std::string_view>(paths);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (Checked path = validate_path(chunks[i].path); !path) return path;
        if (i == repeat) return std::unexpected(FormatError(kDuplicatePath));
    }
    return {};
}

Decoded<WorldEnvelope> Manifest::envelope(std::optional<std::span<const std::uint8_t>> envelope_bytes) const {
    if (Checked valid = validate(); !valid) return std::unexpected(valid.error());
    bool any_tile = false;
    bool envelope_listed = false;
    std::int64_t min_x = 0, max_x = 0, min_z = 0, max_z = 0;
    for (const PackChunk& chunk : chunks) {
        envelope_listed = envelope_listed || chunk.path == kEnvelopePath;
        if (!chunk.path.starts_with(kTilePrefix)) continue;
        const auto key = chunk.tile_key(kTilePrefix, kTileSuffix);
        if (!key) return std::unexpected(FormatError(kNoncanonicalTile));
        if (!any_tile) {
            min_x = max_x = key->x;
            min_z = max_z = key->z;
            any_tile = true;
        } else {
            min_x = std::min<std::int64_t>(min_x, key->x);
            max_x = std::max<std::int64_t>(max_x, key->x);
            min_z = std::min<std::int64_t>(min_z, key->z);
            max_z = std::max<std::int64_t>(max_z, key->z);
        }
    }
    if (!any_tile) return std::unexpected(FormatError(kNoServerTiles));

    if (envelope_listed != envelope_bytes.has_value()) return std::unexpected(FormatError(kEnvelopeDisagrees));
    if (envelope_bytes) {
        const auto e = decode_envelope(*envelope_bytes);
        if (!e) return e;
        if (e->x > min_x || max_x > std::int64_t{e->x} + e->width - 1 || e->z > min_z ||
            max_z > std::int64_t{e->z} + e->height - 1) {
            return std::unexpected(FormatError(kTileOutside));
        }
        return e;
    }
    // Without a file the envelope is the tiles' bounding box, which may be
    // larger than a file could say but must still fit its u32 sizes.
    const std::int64_t width = max_x - min_x + 1;
    const std::int64_t height = max_z - min_z + 1;
    if (width > std::numeric_limits<std::uint32_t>::max() || height > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(FormatError(kInvalidEnvelope));
    }
    return WorldEnvelope{static_cast<std::int32_t>(min_x), static_cast<std::int32_t>(min_z),
                         static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

}  // namespace qm_formats::manifest
