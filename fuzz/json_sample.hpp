// A sample record that uses every declared form and value kind of the JSON
// facility: the fuzz harness reads arbitrary bytes as one, its seeds are
// written from some.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qm_json/json.hpp"

namespace qm_fuzz::json {

// Value types that nest into Sample, each comparable with a defaulted ==, and constexpr describe
// overloads that map them to JSON. Move, Jump and Stop have no overload of their own because
// Action's describes them as its alternatives. The Tag argument carries the type without a value
// and makes this namespace associated, so an unqualified describe call finds the right overload.
enum class Mode : std::uint8_t { kWalk, kFly, kSwim };
// The names pair with the enumerators by position, "fly" with kFly = 1, so reordering one list
// means reordering the other.
constexpr auto describe(qm_json::Tag<Mode>) {
    return qm_json::enumeration<Mode>("walk", "fly", "swim").accepts_empty_object();
}

struct Point {
    // A number such as 1e39 fits the double y but exceeds a float's range of about 3.4e38 and
    // reads as infinity here. The harness skips the round trip for those, so a new float member
    // needs adding to its all_finite.
    float x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};
constexpr auto describe(qm_json::Tag<Point>) {
    return qm_json::record<Point>("Point", qm_json::field("x", &Point::x), qm_json::field("y", &Point::y));
}

struct Label {
    std::string text;
    std::optional<std::uint16_t> size;
    friend bool operator==(const Label&, const Label&) = default;
};
constexpr auto describe(qm_json::Tag<Label>) {
    return qm_json::record<Label>("Label", qm_json::field("text", &Label::text).also_named("t"),
                                  qm_json::field("size", &Label::size).defaulted());
}

struct Move {
    std::int64_t dx = 0;
    std::optional<Mode> mode;
    friend bool operator==(const Move&, const Move&) = default;
};
struct Jump {
    std::vector<Point> path;
    friend bool operator==(const Jump&, const Jump&) = default;
};
struct Stop {
    // Needed although there is nothing to compare: without it the variant, and so Action, would
    // have no ==.
    friend bool operator==(const Stop&, const Stop&) = default;
};
struct Action {
    std::variant<Move, Jump, Stop> value;
    friend bool operator==(const Action&, const Action&) = default;
};
constexpr auto describe(qm_json::Tag<Action>) {
    // Listed in the variant's order, so positions 0, 1 and 2 are Move, Jump and Stop in both.
    return qm_json::tagged(
               "Action", "op", &Action::value,
               qm_json::alternative<Move>("move", "Move", qm_json::field("dx", &Move::dx), qm_json::field("mode", &Move::mode))
                   .writes_null(),
               qm_json::alternative<Jump>("jump", "Jump", qm_json::field("path", &Jump::path)),
               qm_json::unit<Stop>("stop", "Stop"))
        .tag_by_position();
}

struct Sample {
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::int16_t i16 = 0;
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    bool flag = false;
    std::string name;
    std::optional<Label> label;
    std::vector<Action> actions;
    // The braces zero the array; without them a default-initialised Sample would hold
    // indeterminate bytes.
    std::array<std::uint8_t, 4> bytes{};
    std::map<std::string, Mode> modes;
    std::map<std::uint32_t, Point> points;
    std::pair<std::string, std::uint32_t> pair;
    qm_json::Value extra;
    friend bool operator==(const Sample&, const Sample&) = default;
};
constexpr auto describe(qm_json::Tag<Sample>) {
    using qm_json::field;
    // Only u8 lacks defaulted(). A member left out of this list would keep its initial value on
    // both reads, and == would not notice.
    return qm_json::record<Sample>(
               "Sample", field("u8", &Sample::u8), field("u16", &Sample::u16).defaulted(),
               field("u32", &Sample::u32).defaulted(), field("u64", &Sample::u64).defaulted(),
               field("i16", &Sample::i16).defaulted(), field("i32", &Sample::i32).defaulted(),
               field("i64", &Sample::i64).defaulted(), field("flag", &Sample::flag).defaulted(),
               field("name", &Sample::name).defaulted(), field("label", &Sample::label).defaulted(),
               field("actions", &Sample::actions).defaulted(), field("bytes", &Sample::bytes).defaulted(),
               field("modes", &Sample::modes).defaulted(), field("points", &Sample::points).defaulted(),
               field("pair", &Sample::pair).defaulted(), field("extra", &Sample::extra).defaulted())
        .open();
}

}  // namespace qm_fuzz::json
