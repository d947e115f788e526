// The calendar pane: a card over the world showing one civil month as a grid
// of days with marks for full moons and named days, the month's title with
// the seasons it spans, and a side column for the selected day (its date,
// the two 12-hour game days it holds, its festivals and events, and the
// three moons with their phases).
//
// Dates are proleptic Gregorian civil dates counted as days since
// 1970-01-01 (UTC days); a game day is 43,200 s, so every civil day holds
// two. The in-world app keeps the selection and steps it with the functions
// below; the pane itself keeps nothing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qm_proto/settings/rows.hpp"
#include "qm_proto/wire/event.hpp"
#include "qm_render/front/frame.hpp"
#include "qm_render/scene/content.hpp"

namespace qm_client::calendar {

using Rect = qm_render::front::Box;
using qm_render::front::FrontFrame;

struct DayCell {
    Rect rect;
    std::int64_t day = 0;  // days since 1970-01-01; 0 in the reading layout
};

struct CalendarEvent {
    std::string name;
    std::string detail;
    std::string place;  // empty for none
    std::int64_t start = 0;  // unix seconds
    std::int64_t end = 0;
};

// The illuminated fraction (0..1) of the three moons, Ilaris, Cinnar and
// Virel, at a unix time.
using Moons = std::function<std::array<double, 3>(double unix_seconds)>;

struct CalendarInput {
    std::optional<std::int32_t> local_offset;  // seconds east of UTC
    std::vector<qm_render::festival::Festival> festivals;
    std::vector<CalendarEvent> events;
    Moons moons;
    float width = 1;
    float height = 1;
    Rect safe;
    float unit = 1;
    float text_scale = 1;
    float smallest = 0;  // the smallest control: 44u on touch, else 0
    std::int64_t now = 0;  // the world's unix time
    std::optional<std::array<float, 2>> pointer;
    bool day = false;
    bool reading = false;  // the calendar's data is not there yet
    bool twelve_hour = false;
    bool pressed = false;
    std::uint8_t screen = 0;  // 2 phone
    std::uint8_t input = 0;
};

struct CalendarHit {
    enum class Kind : std::uint8_t { Outside, Panel, Close, Before, After, Today, Day };
    Kind kind = Kind::Outside;
    std::int64_t day = 0;
    friend bool operator==(const CalendarHit&, const CalendarHit&) = default;
};

struct Selection;

struct CalendarLayout {
    std::vector<DayCell> days;
    Rect panel;
    Rect close;
    Rect before;
    Rect after;
    Rect today;
    Rect title;
    Rect weekdays;
    Rect legend;
    Rect side;
    bool wide = true;
    bool reading = false;

    static CalendarLayout make(const Selection& selection, const CalendarInput& in);
    CalendarHit hit(std::array<float, 2> point) const;
};

// What the in-world app keeps while the pane is open.
struct Selection {
    bool open = false;
    std::int64_t year = 1970;
    std::uint8_t month = 1;  // 1..12
    std::int64_t selected = 0;  // days since 1970-01-01
    std::optional<CalendarLayout> layout{};
};

// Lays out, draws and returns the layout, which the app keeps for presses.
CalendarLayout draw(FrontFrame& frame, const Selection& selection, const CalendarInput& in);

// "7:05 PM" or "19:05" for seconds into a day (taken modulo a day).
std::string clock(std::int64_t seconds, bool twelve_hour);
std::uint8_t days_in_month(std::int64_t year, std::uint8_t month);
std::int64_t days_from_civil(std::int64_t year, std::uint8_t month, std::uint8_t day);
struct CivilDate {
    std::int64_t year = 1970;
    std::uint8_t month = 1;
    std::uint8_t day = 1;
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};
CivilDate civil_from_days(std::int64_t days);
// 0 Sunday.
std::uint8_t weekday(std::int64_t days);

bool full_moon_day(const Moons& moons, std::int64_t day);
bool named_day(const CalendarInput& in, std::int64_t day);
// The phase text of a moon's fraction at noon and an hour later, and its
// level 0..4 (new, crescent, half, gibbous, full).
std::pair<std::string, std::uint8_t> moon_phase(double fraction, double hour_later);

// Stepping the selection, as the in-world app's calendar handlers do it.
// Mode 0 closes; 1 moves by days, 2 by months (only while a world is there).
void step(Selection& selection, std::uint8_t mode, std::int64_t amount, bool world_present);
// A pointer press on the last frame's layout; whether the pane took it.
bool press(Selection& selection, std::array<float, 2> point, bool world_present, std::int64_t world_time);
// A control while the pane is open, with the action it is bound to; whether
// the pane took it (movement stays with the world).
bool control(Selection& selection, qm_proto::settings::Control control, std::optional<std::uint32_t> action,
             bool world_present);
// The same with the world's time, for a controller: the stick and the
// remote's arrows move by days like the d-pad, the remote's back closes,
// and the top face button goes to today as the Today button does.
bool control(Selection& selection, qm_proto::settings::Control control, std::optional<std::uint32_t> action,
             bool world_present, std::int64_t world_time);

// The world's special events as the calendar lists them.
std::vector<CalendarEvent> events_of(std::span<const qm_proto::wire::schema::SpecialEvent> events);

}  // namespace qm_client::calendar
