/*
 * Parses the table of townsfolk residents from JSON and checks it. Both parse overloads end in
 * qm_json::read, the one for bytes by viewing them as text. TownsfolkTable::validate settles the
 * version and the order of keys, then has each TownsfolkDef check its own names, build, key lists
 * and schedule. SolarOffsetName translates between a stored byte and the words none, dawn and
 * dusk.
 */
#include "qm_formats/townsfolk.hpp"

#include <algorithm>
#include "checks.hpp"
#include "qm_core/utf8.hpp"

namespace qm_formats::townsfolk {
namespace {

constexpr char kUnsupportedVersion[] = "unsupported townsfolk format version";
constexpr char kKeysUnsorted[] = "townsfolk keys must be unique and sorted";
constexpr char kBadResident[] = "invalid or duplicate townsfolk resident";
constexpr char kBadSchedule[] = "invalid townsfolk schedule";

constexpr std::size_t kMaxResidents = 65'535;
constexpr std::size_t kFallbackKeys = 5;

// Plain ASCII ranges keep the answer independent of the locale, and no byte of a multi-byte UTF-8
// character passes.
bool is_key_byte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
           c == '_';
}

// True for an empty list, so a schedule row may have no barks or emotes; lists that need entries
// have their size tested separately.
bool all_keys(const std::vector<std::string>& texts) { return std::ranges::all_of(texts, is_key); }

// The Unicode White_Space property.
bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
           cp == 0x3000;
}

// Nothing is left after trimming white space at both ends: every character
// is white space. A malformed byte counts as a character that is not.
bool is_blank(std::string_view text) {
    // Characters are read by their shape alone: this rule judges white
    // space, not whether the text is well-formed.
    std::size_t at = 0;
    while (at < text.size()) {
        const qm_core::utf8::Sequence s = qm_core::utf8::decode(text, at, qm_core::utf8::Form::kShape);
        // Without the exit on a zero length, the position would stop advancing and the loop would
        // not end. Empty text never enters the loop and counts as blank.
        if (s.length == 0 || !is_white_space(s.code_point)) return false;
        at += s.length;
    }
    return true;
}

enum class SolarOffset : std::uint8_t { kNone, kDawn, kDusk };
// The words must stay in the order of the enumerators, since read and write exchange their
// numbers: dusk is 2.
constexpr auto describe(qm_json::Tag<SolarOffset>) { return qm_json::enumeration<SolarOffset>("none", "dawn", "dusk"); }

bool row_is_valid(const ScheduleRow& row) {
    return row.start_second < kDaySeconds && is_key(row.anchor) && all_keys(row.barks) && all_keys(row.emotes);
}

}  // namespace

bool is_key(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_key_byte); }

bool SolarOffsetName::read(qm_json::Reader& r, std::uint8_t& out) {
    SolarOffset offset{};
    // On failure out keeps its earlier value.
    if (!qm_json::Kind<SolarOffset>::read(r, offset)) return false;
    out = static_cast<std::uint8_t>(offset);
    return true;
}

void SolarOffsetName::write(qm_json::Writer& w, std::uint8_t value) {
    // Expects a value from 0 to 2, the range that read produces.
    qm_json::Kind<SolarOffset>::write(w, static_cast<SolarOffset>(value));
}

qm_json::Result<TownsfolkTable> TownsfolkTable::parse(std::string_view text) {
    return qm_json::read<TownsfolkTable>(text);
}

qm_json::Result<TownsfolkTable> TownsfolkTable::parse(std::span<const std::uint8_t> bytes) {
    // The bytes are viewed without a copy; char may alias any object, which makes the cast legal.
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Checked TownsfolkDef::validate() const {
    // "shared" is well formed as a key but reserved, so no resident may use it.
    if (!is_key(key) || key == "shared" || !is_key(name_key)) return detail::failure(kBadResident);
    if (is_blank(people) || is_blank(order)) return detail::failure(kBadResident);
    const std::string& build = body.build;
    if (build != "reed" && build != "medium" && build != "broad") return detail::failure(kBadResident);
    if (fallback_keys.size() != kFallbackKeys || quick_picks.size() < 3 || quick_picks.size() > 4 ||
        !all_keys(fallback_keys) || !all_keys(quick_picks)) {
        return detail::failure(kBadResident);
    }
    if (schedule.empty()) return detail::failure(kBadSchedule);
    for (std::size_t i = 0; i < schedule.size(); ++i) {
        // Starts must rise strictly, so two rows can't begin in the same second: 0, 28800, 28800
        // fails at the third row. The first row may start later than 0.
        if (i > 0 && schedule[i].start_second <= schedule[i - 1].start_second) return detail::failure(kBadSchedule);
        if (!row_is_valid(schedule[i])) return detail::failure(kBadSchedule);
    }
    return {};
}

Checked TownsfolkTable::validate() const {
    if (version != 1) return detail::failure(kUnsupportedVersion);
    if (residents.size() > kMaxResidents) return detail::failure(kKeysUnsorted);
    for (std::size_t i = 1; i < residents.size(); ++i) {
        // Strict order between neighbours proves that all keys differ in a single pass. The
        // comparison is by byte value, so upper-case letters sort before lower-case ones and "Zed"
        // precedes "amy".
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
