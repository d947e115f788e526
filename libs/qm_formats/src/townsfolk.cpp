#include "qm_formats/townsfolk.hpp"

#include <algorithm>
#include <optional>

#include "checks.hpp"

namespace qm_formats::townsfolk {
namespace {

constexpr char kUnsupportedVersion[] = "unsupported townsfolk format version";
constexpr char kKeysUnsorted[] = "townsfolk keys must be unique and sorted";
constexpr char kBadResident[] = "invalid or duplicate townsfolk resident";
constexpr char kBadSchedule[] = "invalid townsfolk schedule";

constexpr std::size_t kMaxResidents = 65'535;
constexpr std::size_t kFallbackKeys = 5;

bool is_key_byte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
           c == '_';
}

bool all_keys(const std::vector<std::string>& texts) { return std::ranges::all_of(texts, is_key); }

// The code point starting at `at`, advancing past it; none when the bytes
// there are not a well-formed sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    char32_t cp = lead;
    if (lead >= 0xf0) {
        length = 4;
        cp = lead & 0x07;
    } else if (lead >= 0xe0) {
        length = 3;
        cp = lead & 0x0f;
    } else if (lead >= 0xc0) {
        length = 2;
        cp = lead & 0x1f;
    } else if (lead >= 0x80) {
        return std::nullopt;
    }
    if (text.size() - at < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[at + k]);
        if ((b & 0xc0) != 0x80) return std::nullopt;
        cp = cp << 6 | (b & 0x3f);
    }
    at += length;
    return cp;
}

// The Unicode White_Space property.
bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
           cp == 0x3000;
}

// Nothing is left after trimming white space at both ends: every character
// is white space. A malformed byte counts as a character that is not.
bool is_blank(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto cp = next_code_point(text, at);
        if (!cp || !is_white_space(*cp)) return false;
    }
    return true;
}

enum class SolarOffset : std::uint8_t { kNone, kDawn, kDusk };
constexpr auto describe(qm_json::Tag<SolarOffset>) { return qm_json::enumeration<SolarOffset>("none", "dawn", "dusk"); }

bool row_is_valid(const ScheduleRow& row) {
    return row.start_second < kDaySeconds && is_key(row.activity) && all_keys(row.barks) && all_keys(row.emotes);
}

}  // namespace

bool is_key(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_key_byte); }

bool SolarOffsetName::read(qm_json::Reader& r, std::uint8_t& out) {
    SolarOffset offset{};
    if (!qm_json::Kind<SolarOffset>::read(r, offset)) return false;
    out = static_cast<std::uint8_t>(offset);
    return true;
}

void SolarOffsetName::write(qm_json::Writer& w, std::uint8_t value) {
    qm_json::Kind<SolarOffset>::write(w, static_cast<SolarOffset>(value));
}

qm_json::Result<TownsfolkTable> TownsfolkTable::parse(std::string_view text) {
    return qm_json::read<TownsfolkTable>(text);
}

qm_json::Result<TownsfolkTable> TownsfolkTable::parse(std::span<const std::uint8_t> bytes) {
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Checked TownsfolkDef::validate() const {
    if (!is_key(key) || key == "shared" || !is_key(name_key)) return detail::failure(kBadResident);
    if (is_blank(people) || is_blank(order)) return detail::failure(kBadResident);
    if (body != "reed" && body != "medium" && body != "broad") return detail::failure(kBadResident);
    if (fallback_keys.size() != kFallbackKeys || quick_picks.size() < 3 || quick_picks.size() > 4 ||
        !all_keys(fallback_keys) || !all_keys(quick_picks)) {
        return detail::failure(kBadResident);
    }
    if (schedule.empty()) return detail::failure(kBadSchedule);
    for (std::size_t i = 0; i < schedule.size(); ++i) {
        if (i > 0 && schedule[i].start_second <= schedule[i - 1].start_second) return detail::failure(kBadSchedule);
        if (!row_is_valid(schedule[i])) return detail::failure(kBadSchedule);
    }
    return {};
}

Checked TownsfolkTable::validate() const {
    if (version != 1) return detail::failure(kUnsupportedVersion);
    if (residents.size() > kMaxResidents) return detail::failure(kKeysUnsorted);
    for (std::size_t i = 1; i < residents.size(); ++i) {
        if (std::string_view(residents[i].key) <= std::string_view(residents[i - 1].key)) {
            return detail::failure(kKeysUnsorted);
        }
    }
    for (const TownsfolkDef& resident : residents) {
        if (Checked valid = resident.validate(); !valid) return valid;
    }
    return {};
}

}  // namespace qm_formats::townsfolk
