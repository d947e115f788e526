/*
 * Reads and writes a text record of file sizes and SHA-256 hashes, one "hash size path" line per
 * file. parse_verified drops a line it cannot read and goes on, so a damaged record loses entries
 * instead of failing; format_verified writes the same layout back.
 */
#include "qm_net/packs/verified.hpp"

#include <charconv>
#include <optional>

#include "qm_core/text.hpp"

namespace qm_net::packs {
namespace {

constexpr std::size_t kHashDigits = 64;

// Takes both letter cases; -1 marks a character that is no hex digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The caller must pass two digits for each hash byte, as the length is not checked here. "a3"
// gives 10 << 4 | 3 = 163.
std::optional<qm_formats::manifest::Sha256> read_hash(std::string_view digits) {
    qm_formats::manifest::Sha256 hash{};
    for (std::size_t i = 0; i < hash.size(); ++i) {
        const int high = hex_value(digits[2 * i]);
        const int low = hex_value(digits[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        hash[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return hash;
}

// Digits only, no sign, within u64.
std::optional<std::uint64_t> read_size(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t size = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    // 18446744073709551615 is the largest size read; one more overflows from_chars and gives none.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return size;
}

}  // namespace

VerifiedMap parse_verified(std::string_view text) {
    VerifiedMap record;
    // Text that is not UTF-8 is refused as a whole and gives an empty record.
    if (!qm_core::is_utf8(text)) return record;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // A carriage return is taken off only in front of a line feed; on an unterminated last
        // line it stays part of the path.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

        // The first blank must stand right after 64 characters. That also guarantees that both
        // substr calls below start inside the line or at its end.
        if (line.find(' ') != kHashDigits) continue;
        const auto hash = read_hash(line.substr(0, kHashDigits));
        const std::string_view rest = line.substr(kHashDigits + 1);
        const std::size_t blank = rest.find(' ');
        if (!hash || blank == std::string_view::npos) continue;
        const auto size = read_size(rest.substr(0, blank));
        // Only the first two blanks separate fields, so "a b.txt" stays one path.
        const std::string_view path = rest.substr(blank + 1);
        if (!size || !qm_formats::manifest::validate_path(path)) continue;
        // For a path listed twice the later line wins.
        record.insert_or_assign(std::string(path), VerifiedEntry{*size, *hash});
    }
    return record;
}

std::string format_verified(const VerifiedMap& record) {
    std::string text;
    for (const auto& [path, entry] : record) {
        text += qm_core::hex(entry.sha256);
        text += ' ';
        text += std::to_string(entry.size);
        text += ' ';
        text += path;
        text += '\n';
    }
    return text;
}

}  // namespace qm_net::packs
