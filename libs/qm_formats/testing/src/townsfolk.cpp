/*
 * Builds the JSON text for a table of residents by appending to one string, and makes a resident
 * to put in it. The helpers nest as the JSON does: the table calls append_resident, which calls
 * append_row for its schedule. Commas are placed by hand, so append_member is told which member
 * comes first in an object, and the caller has to append the value right after it.
 */
#include "qm_formats/testing/townsfolk.hpp"

#include <cstdio>

namespace qm_formats::testing {
namespace {

void append_string(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xc3 is negative and would count as below
        // 0x20.
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20) {
            // Six characters and the closing null need 7 bytes.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", b);
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
}

// An empty list gives [].
void append_strings(std::string& out, const std::vector<std::string>& texts) {
    out += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ',';
        append_string(out, texts[i]);
    }
    out += ']';
}

void append_member(std::string& out, std::string_view name, bool first = false) {
    if (!first) out += ',';
    append_string(out, name);
    out += ':';
}

// Values other than 1 and 2 give "none".
const char* solar_offset_name(std::uint8_t offset) {
    switch (offset) {
        case 1: return "dawn";
        case 2: return "dusk";
        default: return "none";
    }
}

// "walk" is the default, so it also stands in for an activity not listed here.
const char* activity_name(townsfolk::Activity activity) {
    switch (activity) {
        case townsfolk::Activity::kStand: return "stand";
        case townsfolk::Activity::kSit: return "sit";
        case townsfolk::Activity::kRest: return "rest";
        default: return "walk";
    }
}

void append_row(std::string& out, const townsfolk::ScheduleRow& row) {
    out += '{';
    append_member(out, "start_second", true);
    out += std::to_string(row.start_second);
    append_member(out, "anchor");
    append_string(out, row.anchor);
    append_member(out, "activity");
    append_string(out, activity_name(row.activity));
    append_member(out, "solar_offset");
    append_string(out, solar_offset_name(row.solar_offset));
    append_member(out, "barks");
    append_strings(out, row.barks);
    append_member(out, "emotes");
    append_strings(out, row.emotes);
    out += '}';
}

void append_resident(std::string& out, const townsfolk::TownsfolkDef& r) {
    out += '{';
    append_member(out, "key", true);
    append_string(out, r.key);
    append_member(out, "name_key");
    append_string(out, r.name_key);
    append_member(out, "people");
    append_string(out, r.people);
    append_member(out, "order");
    append_string(out, r.order);
    append_member(out, "body");
    out += '{';
    append_member(out, "build", true);
    append_string(out, r.body.build);
    append_member(out, "index");
    out += std::to_string(r.body.index);
    out += '}';
    append_member(out, "fallback_keys");
    append_strings(out, r.fallback_keys);
    append_member(out, "quick_picks");
    append_strings(out, r.quick_picks);
    append_member(out, "schedule");
    out += '[';
    for (std::size_t i = 0; i < r.schedule.size(); ++i) {
        if (i > 0) out += ',';
        append_row(out, r.schedule[i]);
    }
    // Closes the schedule and then the resident.
    out += "]}";
}

}  // namespace

// Keeps the order of the residents; an empty table still gets a residents member, holding [].
std::string townsfolk_json(const townsfolk::TownsfolkTable& table) {
    std::string out = "{";
    append_member(out, "version", true);
    out += std::to_string(table.version);
    append_member(out, "residents");
    out += '[';
    for (std::size_t i = 0; i < table.residents.size(); ++i) {
        if (i > 0) out += ',';
        append_resident(out, table.residents[i]);
    }
    out += "]}";
    return out;
}

townsfolk::TownsfolkDef resident(std::string key) {
    townsfolk::TownsfolkDef r;
    // Built before the next line moves key away.
    r.name_key = key + ".name";
    r.key = std::move(key);
    r.people = "sedge";
    r.order = "wardens";
    r.body = {"medium", 0};
    r.fallback_keys = {"fallback.0", "fallback.1", "fallback.2", "fallback.3", "fallback.4"};
    r.quick_picks = {"pick.greet", "pick.trade", "pick.farewell"};
    r.schedule = {townsfolk::ScheduleRow{townsfolk::Activity::kStand, 0, "square", 0, {}, {}}};
    return r;
}

}  // namespace qm_formats::testing
