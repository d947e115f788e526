// The townsfolk table ("townsfolk.json"): the world's residents, who they are
// (text keys for their name, fallback lines and quick picks), which people and
// body they use, and their daily schedules.
//
// The file is JSON read through the records' declarations below (members in
// any order or as an array in declaration order, unknown and repeated
// members refused, "faith" accepted for "order"); the body is one of the
// three build names and the activity a key, as the table's checks take them.
// Reading and checking are separate steps: `parse` gives the table as
// written, `validate` the checks every table must pass before it is used.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qm_formats/file.hpp"
#include "qm_json/json.hpp"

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

    // The text of "townsfolk.json" as a table, not yet validated; or the JSON
    // reader's message with its line and column.
    static qm_json::Result<TownsfolkTable> parse(std::string_view text);
    static qm_json::Result<TownsfolkTable> parse(std::span<const std::uint8_t> bytes);

    Checked validate() const;

    friend bool operator==(const TownsfolkTable&, const TownsfolkTable&) = default;
};

// The solar offset as the file names it: "none", "dawn" or "dusk" for 0, 1
// and 2. Writing any other value is a caller's fault (std::out_of_range).
struct SolarOffsetName {
    static bool read(qm_json::Reader& r, std::uint8_t& out);
    static void write(qm_json::Writer& w, std::uint8_t value);
};

constexpr auto describe(qm_json::Tag<ScheduleRow>) {
    return qm_json::record<ScheduleRow>(
        "ScheduleRow", qm_json::field("start_second", &ScheduleRow::start_second),
        qm_json::field("anchor", &ScheduleRow::anchor), qm_json::field("activity", &ScheduleRow::activity),
        qm_json::field("solar_offset", &ScheduleRow::solar_offset).through<SolarOffsetName>().defaulted(),
        qm_json::field("barks", &ScheduleRow::barks).defaulted(),
        qm_json::field("emotes", &ScheduleRow::emotes).defaulted());
}

constexpr auto describe(qm_json::Tag<TownsfolkDef>) {
    return qm_json::record<TownsfolkDef>(
        "TownsfolkDef", qm_json::field("key", &TownsfolkDef::key), qm_json::field("name_key", &TownsfolkDef::name_key),
        qm_json::field("people", &TownsfolkDef::people),
        qm_json::field("order", &TownsfolkDef::order).also_named("faith"), qm_json::field("body", &TownsfolkDef::body),
        qm_json::field("fallback_keys", &TownsfolkDef::fallback_keys),
        qm_json::field("quick_picks", &TownsfolkDef::quick_picks),
        qm_json::field("schedule", &TownsfolkDef::schedule));
}

constexpr auto describe(qm_json::Tag<TownsfolkTable>) {
    return qm_json::record<TownsfolkTable>("TownsfolkTable", qm_json::field("version", &TownsfolkTable::version),
                                           qm_json::field("residents", &TownsfolkTable::residents));
}

}  // namespace qm_formats::townsfolk
