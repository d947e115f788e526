// The pack's small JSON content files: "creature-names.json" (display names
// of creature codes), "festivals.json" (the festivals of the calendar) and
// "places.json" (the map's place labels). Each record's JSON form is declared
// beside it; the readers take a file's bytes and return the record or the JSON
// reader's message, which names the place of the fault.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qm_json/record.hpp"

namespace qm_render {

namespace festival {

// Members the file does not know are read and dropped.
struct Festival {
    std::string name;
    std::array<std::uint8_t, 2> first{};
    std::array<std::uint8_t, 2> last{};
    std::optional<std::string> place;

    friend bool operator==(const Festival&, const Festival&) = default;
};

constexpr auto describe(qm_json::Tag<Festival>) {
    return qm_json::record<Festival>("Festival", qm_json::field("name", &Festival::name),
                                     qm_json::field("first", &Festival::first), qm_json::field("last", &Festival::last),
                                     qm_json::field("place", &Festival::place).defaulted())
        .open();
}

}  // namespace festival

namespace place {

enum class PlaceKind : std::uint8_t { town = 0, region = 1 };

constexpr auto describe(qm_json::Tag<PlaceKind>) { return qm_json::enumeration<PlaceKind>("town", "region"); }

// Members the file does not know are read and dropped.
struct PlaceLabel {
    std::string name;
    std::array<float, 2> position{};  // world x and z, metres
    PlaceKind kind = PlaceKind::town;
    std::vector<std::array<std::int64_t, 3>> cells;
    std::optional<std::string> key;

    friend bool operator==(const PlaceLabel&, const PlaceLabel&) = default;
};

constexpr auto describe(qm_json::Tag<PlaceLabel>) {
    return qm_json::record<PlaceLabel>(
               "PlaceLabel", qm_json::field("name", &PlaceLabel::name),
               qm_json::field("position", &PlaceLabel::position), qm_json::field("kind", &PlaceLabel::kind).defaulted(),
               qm_json::field("cells", &PlaceLabel::cells).defaulted(),
               qm_json::field("key", &PlaceLabel::key).defaulted())
        .open();
}

}  // namespace place

namespace scene {

// Creature code to display name; a code named twice keeps its later name.
using CreatureNames = std::map<std::uint16_t, std::string>;

// Each reader returns the reader's message "... at line {} column {}".
std::expected<CreatureNames, std::string> read_creature_names(std::span<const std::uint8_t> bytes);
std::expected<std::vector<festival::Festival>, std::string> read_festivals(std::span<const std::uint8_t> bytes);
std::expected<std::vector<place::PlaceLabel>, std::string> read_places(std::span<const std::uint8_t> bytes);

}  // namespace scene

}  // namespace qm_render
