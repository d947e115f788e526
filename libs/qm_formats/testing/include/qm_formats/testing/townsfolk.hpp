// Writer of "townsfolk.json" and small valid residents for fixtures.
#pragma once

#include <string>

#include "qm_formats/testing/bytes.hpp"
#include "qm_formats/townsfolk.hpp"

namespace qm_formats::testing {

// The table as compact JSON in object form, members in declaration order;
// the solar offset is written by name ("none", "dawn", "dusk").
std::string townsfolk_json(const townsfolk::TownsfolkTable& table);

// A valid resident under the key: five fallback keys, three quick picks and
// one schedule row starting at second 0.
townsfolk::TownsfolkDef resident(std::string key);

}  // namespace qm_formats::testing
