// The townsfolk table ("townsfolk.json"): the world's residents, who they are
// (text keys for their name, fallback lines and quick picks), which people and
// body they use, and their daily schedules.
//
// The JSON is read by the table's users; this module holds the records and
// the checks every parsed table must pass.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qm_formats/file.hpp"

namespace qm_formats::townsfolk {

// Seconds in the 12-hour game day.
inline constexpr std::uint32_t kDaySeconds = 43'200;

// A key is a non-empty text of 0-9, A-Z, a-z, '-', '.' and '_'.
bool is_key(std::string_view text);

struct ScheduleRow {
    std::string activity;  // a key
    std::uint32_t start_second = 0;  // below kDaySeconds
    // Carried for the world session and the dialogues; not checked here.
    std::string anchor;
    std::uint8_t solar_offset = 0;
    std::vector<std::string> barks;   // keys
    std::vector<std::string> emotes;  // keys

    friend bool operator==(const ScheduleRow&, const ScheduleRow&) = default;
};

struct TownsfolkDef {
    std::string key;       // a key other than "shared"
    std::string name_key;  // a key
    std::string people;    // not blank
    std::string order;     // not blank
    std::string body;      // "reed", "medium" or "broad"
    std::vector<std::string> fallback_keys;  // exactly 5 keys
    std::vector<std::string> quick_picks;    // 3 or 4 keys
    std::vector<ScheduleRow> schedule;       // ascending by start second

    Checked validate() const;

    friend bool operator==(const TownsfolkDef&, const TownsfolkDef&) = default;
};

struct TownsfolkTable {
    std::uint16_t version = 1;
    std::vector<TownsfolkDef> residents;  // strictly ascending by key, byte-wise

    Checked validate() const;

    friend bool operator==(const TownsfolkTable&, const TownsfolkTable&) = default;
};

}  // namespace qm_formats::townsfolk
