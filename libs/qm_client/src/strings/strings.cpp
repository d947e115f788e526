/*
 * Looks up the program's texts by id and fills in their "{name}" placeholders. The table is parsed
 * from JSON on first use and then shared by every lookup for the rest of the process. text and
 * format throw when an id is absent, while find returns nothing, which suits ids built from
 * outside data. The helpers for coins, counts and times pick an id and go through these lookups,
 * so their wording stays in the table.
 */
#include "qm_client/strings.hpp"

#include <charconv>
#include <stdexcept>
#include <system_error>

#include "qm_json/reader.hpp"

namespace qm_client::strings {
namespace {

// The notice every unknown world code falls back to.
constexpr std::string_view kUnknownGameNotice = "game_61030";

std::string decimal(std::uint64_t value) {
    // The largest 64-bit value, 18446744073709551615, has exactly 20 digits, so to_chars cannot
    // run out of room and its error code needs no check.
    char digits[20];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, result.ptr);
}

// The reference points into the static table and stays valid after the call.
const std::string& stored_text(std::string_view id) {
    const Table& table = init_table();
    const auto found = table.find(id);
    if (found == table.end()) {
        std::string message = "missing string id: ";
        message += id;
        throw std::logic_error(message);
    }
    return found->second;
}

}  // namespace

// Accepts one flat object whose values are all strings. Any other shape gives nothing at all,
// never a partly filled table.
std::optional<Table> read_table(std::string_view json) {
    qm_json::Reader in(json);
    if (in.peek() != '{' || !in.enter()) return std::nullopt;
    Table table;
    bool first = true;
    std::string_view key;
    while (in.next_key(first, key)) {
        std::string id(key);
        if (!in.colon() || in.peek() != '"') return std::nullopt;
        std::string value;
        if (!in.read_string(value)) return std::nullopt;
        // A repeated id would silently drop one of its texts.
        if (!table.emplace(std::move(id), std::move(value)).second) return std::nullopt;
    }
    if (!in.ok() || !in.leave_object() || !in.finish()) return std::nullopt;
    return table;
}

// The language runs a static's initialiser once even when several threads arrive together. If it
// throws, the next call tries again.
const Table& init_table() {
    static const Table table = [] {
        std::optional<Table> read = read_table(stored_table());
        if (!read) throw std::logic_error("valid string table");
        return std::move(*read);
    }();
    return table;
}

std::optional<std::string_view> find(std::string_view id) {
    const Table& table = init_table();
    const auto found = table.find(id);
    if (found == table.end()) return std::nullopt;
    return std::string_view(found->second);
}

std::string text(std::string_view id) { return stored_text(id); }

// Handles the pairs in order, each over the whole text. A later pair also sees what an earlier one
// inserted: with a = "{b}" and b = "x", "{a}" becomes "x". Placeholders without a pair stay as
// they are.
std::string fill(std::string text, std::span<const Pair> pairs) {
    std::string pattern;
    std::string result;
    for (const auto& [name, value] : pairs) {
        pattern.assign("{").append(name).append("}");
        std::size_t from = 0;
        std::size_t at = text.find(pattern);
        if (at == std::string::npos) continue;
        result.clear();
        while (at != std::string::npos) {
            result.append(text, from, at - from).append(value);
            // The search goes on behind the placeholder in the old text, so a value containing its
            // own pattern cannot loop forever.
            from = at + pattern.size();
            at = text.find(pattern, from);
        }
        result.append(text, from, std::string::npos);
        text.swap(result);
    }
    return text;
}

std::string format(std::string_view id, std::span<const Pair> pairs) { return fill(stored_text(id), pairs); }

std::string format(std::string_view id, std::initializer_list<Pair> pairs) {
    return format(id, std::span<const Pair>(pairs.begin(), pairs.size()));
}

std::string game(std::uint32_t code) {
    // The code comes from the world: it is looked up without the stop that
    // guards the program's own ids.
    std::string id = "game_" + decimal(code);
    if (const auto found = find(id)) return std::string(*found);
    // This lookup does throw, so the table must hold the fallback notice.
    return stored_text(kUnknownGameNotice);
}

std::string coin(std::int64_t amount) {
    const bool negative = amount < 0;
    // In unsigned arithmetic the magnitude of the most negative amount exists.
    const std::uint64_t a = negative ? 0 - static_cast<std::uint64_t>(amount) : static_cast<std::uint64_t>(amount);
    // 12345 splits into 1, 23 and 45. 10005 gives 1, 0 and 5, and the zero part is left out.
    const std::uint64_t parts[3] = {a / 10000, (a / 100) % 100, a % 100};
    constexpr std::string_view kKeys[3] = {"coin_gold", "coin_silver", "coin_copper"};
    std::string out;
    for (int i = 0; i < 3; ++i) {
        if (parts[i] == 0) continue;
        if (!out.empty()) out += ' ';
        const std::string n = decimal(parts[i]);
        out += format(kKeys[i], {{"n", n}});
    }
    // Every part is zero only when the amount is, and that still has to show something.
    if (out.empty()) return format("coin_copper", {{"n", "0"}});
    if (negative) out.insert(0, 1, '-');
    return out;
}

std::string grouped(std::uint64_t value) {
    const std::string digits = decimal(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits left are a multiple of three: 1234567 gets one before
        // index 1 and one before index 4. The test on i keeps "123" from starting with one.
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string with_count(std::string_view id, std::uint64_t count) {
    const std::string n = decimal(count);
    return format(id, {{"count", n}});
}

std::string time_words(std::uint64_t seconds) {
    if (seconds < 45) return with_count("announce_seconds", seconds);
    // (s + 30) / 60 and (s + 30) / 3600, written so that no sum can wrap.
    const std::uint64_t minutes = seconds / 60 + (seconds % 60 + 30) / 60;
    // 45 seconds already round to one minute, since (45 + 30) / 60 is 1. From 3570 seconds the
    // minutes round to 60, which has its own text.
    if (minutes == 1) return text("announce_minute");
    if (minutes == 60) return text("announce_hour");
    // Only whole hours are told in hours: 5400 seconds stay "90" in the minutes text, while 7180
    // round to 120 minutes and are told as 2 hours.
    if (minutes % 60 != 0) return with_count("announce_minutes", minutes);
    return with_count("announce_hours", seconds / 3600 + (seconds % 3600 + 30) / 3600);
}

}  // namespace qm_client::strings
