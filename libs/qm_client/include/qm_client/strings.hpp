// The UI text table: the one way every screen gets the words it shows.
//
// Texts are stored in the program as one JSON object keyed by text id and
// read into an ordered map on first use; the map never changes afterwards,
// so any thread may read it. Text ids are compile-time vocabulary: an id that
// is not in the table is a programming error and stops the program. Ids that
// arrive from the world (numbered notices) go through `game`, which falls back
// instead of stopping.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace qm_client::strings {

using Table = std::map<std::string, std::string, std::less<>>;

// One placeholder and the text it is replaced with: {"name", "Tobin"} fills
// every "{name}".
using Pair = std::pair<std::string_view, std::string_view>;

// The text stored under `id`. Unknown ids stop the program with
// "missing string id: {id}".
std::string text(std::string_view id);

// The text of `id` with the pairs filled in, in order (see `fill`).
std::string format(std::string_view id, std::span<const Pair> pairs);
std::string format(std::string_view id, std::initializer_list<Pair> pairs);

// The text of the world's numbered notice "game_<code>"; an unknown code gives
// the text of game_61030. Placeholders stay as stored.
std::string game(std::uint32_t code);

// Coin words for an amount of copper: "123 g 45 s 67 c", "-5 c", "0 c".
std::string coin(std::int64_t amount);

// Decimal digits in groups of three: "1,234,567".
std::string grouped(std::uint64_t value);

// `format` of `id` with the one pair (count, count in decimal).
std::string with_count(std::string_view id, std::uint64_t count);

// Words for the time left before an announced stop: "44 seconds",
// "1 minute", "59 minutes", "1 hour", "2 hours".
std::string time_words(std::uint64_t seconds);

// The table, built on the first call; concurrent first callers wait for that
// one build. A stored table that does not parse stops the program with
// "valid string table".
const Table& init_table();

// The stored text of `id`, or none: the lookup for ids that are not the
// program's own and must never stop it.
std::optional<std::string_view> find(std::string_view id);

// Plain substring replacement, pair by pair: every "{name}" of the current
// result is replaced by the value, left to right, without overlaps. A later
// pair also sees what an earlier value inserted; an unmatched placeholder
// stays as written. There is no escape for literal braces.
std::string fill(std::string text, std::span<const Pair> pairs);

// Reads a table text: one JSON object of string members, each name once,
// nothing but whitespace after it. None for anything else.
std::optional<Table> read_table(std::string_view json);

// The stored table text.
std::string_view stored_table();

}  // namespace qm_client::strings
