/*
 * Lays out, draws and steers a month calendar pane. Selection carries the state: whether the pane
 * is open, the month shown, the selected day and a layout. CalendarLayout::make works out the
 * rectangles from the selection and the input, draw paints from them and returns the layout it
 * used, and press tests a point against the layout kept in Selection. Pointer presses and the
 * control overloads both end in step, apart from picking a day and jumping to today. Days are
 * whole UTC days counted from 1 January 1970, and times are seconds from the same start.
 */
#include "qm_client/calendar.hpp"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdio>

#include "qm_client/strings.hpp"
#include "qm_client/theme.hpp"
#include "qm_core/clock.hpp"
#include "qm_core/orbit.hpp"
#include "qm_core/utf8.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::calendar {
namespace {

using qm_render::front::Color;
using qm_render::front::FontWeight;
using qm_render::front::Panel;
using qm_render::front::rgb8;
using qm_render::front::TextRun;
using qm_render::front::text::text_width;

constexpr std::int64_t kDay = 86'400;
// Half a civil day in seconds: two game days fit into one date, which is why a cell shows a pair
// of season days.
constexpr std::int64_t kGameDay = 43'200;

// Rounds toward minus infinity, where plain division rounds toward zero. Second -1 thus falls in
// day -1, not in day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

Rect shifted(Rect r, float dy) { return {r.x, r.y + dy, r.w, r.h}; }

// The left and top edges belong to the rectangle, the right and bottom edges do not, so touching
// rectangles never both claim a point.
bool inside(Rect r, std::array<float, 2> p) { return r.x <= p[0] && p[0] < r.right() && r.y <= p[1] && p[1] < r.bottom(); }

// Takes a whole UTF-8 sequence, not a byte. The minimum of 1 still yields something if decode
// reports a length of 0.
std::string first_character(const std::string& text) {
    if (text.empty()) return {};
    const auto seq = qm_core::utf8::decode(text, 0);
    return text.substr(0, std::max<std::size_t>(seq.length, 1));
}

std::string season_name(std::int64_t unix_seconds) {
    static constexpr const char* kSeasons[4] = {"hud_season_spring", "hud_season_summer", "hud_season_autumn", "hud_season_winter"};
    return strings::text(kSeasons[qm_core::orbit::season_day(unix_seconds).season % 4]);
}

// Out-of-range months are pulled to 1 or 12, so a text key exists for whatever number comes in.
std::string month_name(std::uint8_t month) { return strings::text("month_" + std::to_string(std::clamp<int>(month, 1, 12))); }

Panel box(Rect rect, float radius, Color fill, Color border, float border_width) {
    Panel p;
    p.rect = rect;
    p.radius = radius;
    p.fill = fill;
    p.border = border;
    p.border_width = border_width;
    p.rounded = true;
    return p;
}

// The negated tests also catch NaN, so a rectangle without a usable size adds no run.
void text(FrontFrame& f, std::string words, Rect r, float size, float line, FontWeight face, Color ink, std::uint8_t align) {
    if (!(r.w > 0) || !(r.h > 0)) return;
    TextRun run;
    run.text = std::move(words);
    run.rect = r;
    run.size = size;
    run.line_height = line;
    run.weight = face;
    run.color = ink;
    run.align = align;
    f.text_runs.push_back(std::move(run));
}

// A size shrunk in proportion so the text fits `width`, never below `least` of it.
float fitted(std::string_view words, FontWeight face, float size, float width, float least = 0) {
    const float w = text_width(words, face, size, 0);
    // Text of zero or NaN width keeps its size, which also avoids dividing by zero.
    if (!(w > width) || !(w > 0)) return size;
    // Text 200 wide at size 13 in a width of 150 gets size 9.75. With least at 0.6 the size stops
    // at 7.8, and longer text then runs past the width.
    return size * std::max({width / w, least, 0.0f});
}

// Without a moon source the three values are 0, which draws new moons and marks no full-moon day.
std::array<double, 3> moons_at(const Moons& moons, double t) {
    if (!moons) return {0, 0, 0};
    return moons(t);
}

// Compares month and day as one number, without the year, so a festival recurs yearly. If the last
// date sorts before the first, the span crosses New Year: from 30 December (3102) to 2 January
// (258), 1 January (257) is covered by the second test.
bool festival_covers(const qm_render::festival::Festival& f, std::uint8_t month, std::uint8_t day) {
    const int key = month * 256 + day;
    const int first = f.first[0] * 256 + f.first[1];
    const int last = f.last[0] * 256 + f.last[1];
    return first <= last ? first <= key && key <= last : first <= key || key <= last;
}

// With a known offset the times are shifted to local time; without one they stay in UTC and use
// the wording that says so.
std::string hours_text(const CalendarInput& in, std::int64_t from, std::int64_t to) {
    if (in.local_offset) {
        return strings::format("calendar_hours",
                               {{"from", clock(from + *in.local_offset, in.twelve_hour)}, {"to", clock(to + *in.local_offset, in.twelve_hour)}});
    }
    return strings::format("calendar_hours_utc", {{"from", clock(from, in.twelve_hour)}, {"to", clock(to, in.twelve_hour)}});
}

}  // namespace

// Counts years from March, so a leap day is the last day of its year and the month lengths follow
// one formula. For 1 January 1970, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 584388
// + 135080 - 719468 gives 0.
std::int64_t days_from_civil(std::int64_t y, std::uint8_t m, std::uint8_t d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 155 /
    // 5 = 31 for April.
    const std::int64_t doy = (153 * (m <= 2 ? m + 9 : m - 3) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + doe - 719'468;
}

// The inverse of days_from_civil, through the same 400-year eras of 146097 days and years that
// start in March.
CivilDate civil_from_days(std::int64_t z) {
    z += 719'468;
    const std::int64_t era = floor_div(z, 146'097);
    const std::int64_t doe = z - era * 146'097;
    // Takes the leap days out before dividing by 365. On the last day of an era, 146096 - 100 + 4
    // - 1 = 145999 gives year 399, where 146096 / 365 would give 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto d = static_cast<std::uint8_t>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<std::uint8_t>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next civil year.
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// 0 is Sunday. Day 0 was a Thursday, hence the 4; the second modulo lifts negative remainders, so
// day -5 gives 6, a Saturday.
std::uint8_t weekday(std::int64_t days) { return static_cast<std::uint8_t>(((days + 4) % 7 + 7) % 7); }

std::uint8_t days_in_month(std::int64_t year, std::uint8_t month) {
    // December is answered directly because the subtraction below would need a month 13.
    if (month >= 12) return 31;
    const std::uint8_t m = std::max<std::uint8_t>(month, 1);
    return static_cast<std::uint8_t>(days_from_civil(year, m + 1, 1) - days_from_civil(year, m, 1));
}

// Folds the time into one day first, so an added offset may push it below zero or past midnight:
// -3600 reads 23:00, and 86400 reads 00:00.
std::string clock(std::int64_t seconds, bool twelve_hour) {
    const std::int64_t s = ((seconds % kDay) + kDay) % kDay;
    const std::int64_t h = s / 3600;
    const std::int64_t m = (s / 60) % 60;
    char buffer[16];
    if (twelve_hour) {
        std::int64_t h12 = s >= kGameDay ? h - 12 : h;
        // Both midnight and noon come out as 0 here and read 12; the suffix tells them apart.
        if (h12 == 0) h12 = 12;
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(h12), static_cast<long long>(m));
        return std::string(buffer) + " " + strings::text(s < kGameDay ? "clock_am" : "clock_pm");
    }
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m));
    return buffer;
}

// Samples the moons every three hours from 00:00 to 21:00 and compares each peak with the sample
// just before the day and the first of the next day. This picks the day on which the brightness
// tops out, not each day above the threshold.
bool full_moon_day(const Moons& moons, std::int64_t day) {
    const double t0 = static_cast<double>(day) * kDay;
    const auto before = moons_at(moons, t0 - 10'800);
    const auto next = moons_at(moons, t0 + kDay);
    std::array<double, 3> peak{0, 0, 0};
    for (int k = 0; k < 8; ++k) {
        const auto sample = moons_at(moons, t0 + 10'800.0 * k);
        for (std::size_t i = 0; i < 3; ++i) peak[i] = std::max(peak[i], sample[i]);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        // The uneven comparison settles ties: if a maximum holds equally across midnight, the
        // earlier day fails against next and the later day passes against before, so the two are
        // not both marked.
        if (peak[i] >= 0.97 && peak[i] >= before[i] && peak[i] > next[i]) return true;
    }
    return false;
}

bool named_day(const CalendarInput& in, std::int64_t day) {
    const CivilDate date = civil_from_days(day);
    for (const auto& f : in.festivals) {
        if (festival_covers(f, date.month, date.day)) return true;
    }
    const std::int64_t t0 = day * kDay;
    // The ends are open: an event that ends exactly at midnight does not mark the day beginning
    // there.
    return std::any_of(in.events.begin(), in.events.end(), [&](const CalendarEvent& e) { return e.start < t0 + kDay && e.end > t0; });
}

// f is the moon's value now and g a little later; an equal or larger g reads as growing. The
// number is how many of the four pips draw fills: 0.5 followed by 0.51 is a growing half moon at
// level 2. Near new and near full the direction is left out.
std::pair<std::string, std::uint8_t> moon_phase(double f, double g) {
    if (f < 0.03) return {strings::text("moon_new"), 0};
    if (!(f < 0.97)) return {strings::text("moon_full"), 4};
    const char* key = f < 0.35 ? "moon_crescent" : f < 0.65 ? "moon_half" : "moon_gibbous";
    const std::uint8_t level = f < 0.35 ? 1 : f < 0.65 ? 2 : 3;
    return {strings::format(f <= g ? "moon_growing" : "moon_fading", {{"phase", strings::text(key)}}), level};
}

// Builds the geometry from top to bottom. Gaps scale with the unit u, while text rows and controls
// scale with u * t, so larger text widens rows but not gaps. Heights are summed first to place the
// panel, then the parts are set from its corner; a changed row height must be changed in both
// places.
CalendarLayout CalendarLayout::make(const Selection& sel, const CalendarInput& in) {
    const float u = in.unit;
    const float t = in.text_scale;
    const Rect safe = in.safe;
    const bool phone = in.screen == 2;
    // An upright phone puts the side column below the grid instead of beside it.
    const bool stacked = phone && in.height > in.width;
    CalendarLayout out;
    out.wide = !stacked;
    out.reading = in.reading;
    const float PW = phone ? safe.w : std::min(720 * u * t, safe.w);
    const float IW = PW - 24 * u;
    const float B = std::max(28 * u * t, in.smallest);
    const float GW = stacked ? IW : 0.5414f * IW;
    const std::uint8_t month = std::clamp<std::uint8_t>(sel.month, 1, 12);
    const std::int64_t F = days_from_civil(sel.year, month, 1);
    const int n = days_in_month(sel.year, month);
    const int lead = weekday(F);
    // Rounds up to whole weeks, counting the blank cells before the first: 31 days after 6 blanks
    // need 43 / 7 = 6 rows, 28 days after none need 4.
    const int R = (n + lead + 6) / 7;
    const float rows = static_cast<float>(R);
    const float CH = std::max(44 * u * t, in.smallest);
    const float HH = std::max(B, 40 * u * t);
    // Button row, weekday letters, the cells with their gaps, then the legend. The legend's bottom
    // edge below lands exactly on this sum.
    const float GH = HH + 8 * u + 16 * u * t + 4 * u + rows * CH + 4 * u * (rows - 1) + 8 * u + 18 * u * t;
    // A fixed height that does not grow with the content, so draw stops listing events once the
    // column is full.
    const float SH = 24 * u + 234 * u * t;
    const float body = out.wide ? std::max(GH, SH) : SH + 8 * u + GH;
    const float HD = 20 * u + B;
    const float PH = 12 * u + HD + body;
    float y = 0;
    if (PH <= safe.h) {
        // A phone gets the panel at the bottom of the safe area, other screens get it centred.
        const float offset = phone ? safe.h - PH : (safe.h - PH) / 2;
        y = safe.y + std::max(offset, 0.0f);
    } else {
        // Too tall: scrolled so that the selected day's week row shows.
        const float row = std::clamp(static_cast<float>(floor_div(sel.selected - F + lead, 7)), 0.0f, rows - 1);
        // How far the bottom of the selected row, with a margin, lies below the visible height.
        const float need = HD + 8 * u + HH + 16 * u * t + 4 * u + CH * (row + 1) + 4 * u * row + 8 * u - safe.h;
        // The scroll is held between 0 and the overhang, so the panel leaves no gap at the top or
        // the bottom.
        y = safe.y - std::min(std::max(need, 0.0f), PH - safe.h);
    }
    const float x = safe.x + (safe.w - PW) / 2;
    const float GX = x + 12 * u;
    const float CW = (GW - 24 * u) / 7;
    const float GY = y + HD + HH + 8 * u + 16 * u * t + 4 * u;
    out.panel = {x, y, PW, PH};
    for (int i = 0; i < n; ++i) {
        const int column = (lead + i) % 7;
        const int row = (lead + i) / 7;
        // Each cell carries its absolute day number, so a hit needs no further date arithmetic.
        out.days.push_back({{GX + (CW + 4 * u) * static_cast<float>(column), GY + (CH + 4 * u) * static_cast<float>(row), CW, CH}, F + i});
    }
    out.close = {x + PW - 12 * u - B, y + 12 * u, B, B};
    const float by = y + HD + (HH - B) / 2;
    out.before = {GX, by, B, B};
    const float TW = std::max(24 * u + text_width(strings::text("calendar_today"), FontWeight::Medium, 15 * u * t, 0), in.smallest);
    out.today = {GX + GW - TW, by, TW, B};
    out.after = {out.today.x - 8 * u - B, by, B, B};
    // Takes what is left between the two arrows; the minimum of 1 keeps text from dropping the
    // title as empty.
    out.title = {GX + B + 8 * u, y + HD, std::max(1.0f, out.after.x - 8 * u - (GX + B + 8 * u)), HH};
    out.weekdays = {GX, y + HD + HH + 8 * u, GW, 16 * u * t};
    out.legend = {GX, GY + rows * CH + 4 * u * (rows - 1) + 8 * u, GW, 18 * u * t};
    out.side = out.wide ? Rect{GX + GW + 16 * u, y + HD, IW - GW - 16 * u, std::max(GH, SH)} : Rect{GX, y + HD + GH + 8 * u, IW, SH};

    // While the data is still being read there is no row to scroll to: the panel is cut to the
    // safe height and centred, and the parts move by the same dy to keep their places within it.
    if (in.reading) {
        const float h = std::min(PH, safe.h);
        const float dy = safe.y + (safe.h - h) / 2 - y;
        out.panel = {x, y + dy, PW, h};
        for (Rect* r : {&out.close, &out.before, &out.after, &out.today, &out.title, &out.weekdays, &out.legend, &out.side}) {
            *r = shifted(*r, dy);
        }
        // If the notice does not fit between the buttons, it gets a row of its own below them.
        if (text_width(strings::text("calendar_reading"), FontWeight::Regular, 15 * u * t, 0) > out.title.w) {
            out.title = {GX, out.before.y + B + 8 * u, IW, 20 * u * t};
        }
        const float start = out.weekdays.y;
        // Shares the height left among six rows after their five gaps of 4 units, and never goes
        // below zero in a low panel.
        const float ch = std::min(CH, std::max(0.0f, (out.panel.bottom() - 12 * u - start) - 20 * u) / 6);
        out.days.clear();
        // Six full weeks of placeholders. Their day number of 0 means nothing, and hit returns
        // before it would look at them.
        for (int i = 0; i < 42; ++i) {
            out.days.push_back({{GX + (CW + 4 * u) * static_cast<float>(i % 7), start + (ch + 4 * u) * static_cast<float>(i / 7), CW, ch}, 0});
        }
    }
    return out;
}

// Outside is tested first, so parts of a control beyond the panel's edge do not respond. Gaps
// between cells count as Panel.
CalendarHit CalendarLayout::hit(std::array<float, 2> p) const {
    using Kind = CalendarHit::Kind;
    if (!inside(panel, p)) return {Kind::Outside, 0};
    // Without data just the close button responds.
    if (reading) return {inside(close, p) ? Kind::Close : Kind::Panel, 0};
    if (inside(close, p)) return {Kind::Close, 0};
    if (inside(before, p)) return {Kind::Before, 0};
    if (inside(after, p)) return {Kind::After, 0};
    if (inside(today, p)) return {Kind::Today, 0};
    for (const DayCell& c : days) {
        if (inside(c.rect, p)) return {Kind::Day, c.day};
    }
    return {Kind::Panel, 0};
}

namespace {

// Moves the shown month along with the day, so stepping past the end of a month turns the page.
void select_day(Selection& s, std::int64_t day) {
    s.selected = day;
    const CivilDate date = civil_from_days(day);
    s.year = date.year;
    s.month = date.month;
}

}  // namespace

// Mode 0 closes, mode 1 moves the selection by days and mode 2 by months; other modes change
// nothing. Closing works without a world, moving does not.
void step(Selection& s, std::uint8_t mode, std::int64_t amount, bool world_present) {
    if (!s.open) return;
    if (mode == 0) {
        s.open = false;
        // With the layout gone, press takes nothing until a new one is stored.
        s.layout.reset();
        return;
    }
    if (!world_present) return;
    // Far beyond any calendar anyone reads; keeps the day arithmetic in range.
    constexpr std::int64_t kReach = std::int64_t{1} << 40;
    amount = std::clamp(amount, -kReach, kReach);
    if (mode == 1) {
        // The amount is limited before the sum and the sum once more, so repeated steps cannot
        // leave the range.
        select_day(s, std::clamp(s.selected + amount, -kReach, kReach));
    } else if (mode == 2) {
        // Counts months from year 0, so a step over New Year needs no special case: January 2024
        // minus one is 24287, which splits into year 2023 and month 12. floor_div keeps this right
        // for negative years.
        const std::int64_t M = std::clamp(12 * s.year + (std::clamp<std::uint8_t>(s.month, 1, 12) - 1) + amount, -kReach, kReach);
        const std::int64_t year = floor_div(M, 12);
        const auto month = static_cast<std::uint8_t>(M - year * 12 + 1);
        // Shortens the day to fit the new month: 31 January moved one month on becomes 28 or 29
        // February. The old day is not remembered for the next step.
        const std::uint8_t day = std::min(civil_from_days(s.selected).day, days_in_month(year, month));
        s.year = year;
        s.month = month;
        s.selected = days_from_civil(year, month, day);
    }
}

namespace {

void go_to_today(Selection& s, std::int64_t world_time) {
    const auto today = qm_core::clock::WorldCalendar::from_unix_seconds(world_time);
    s.selected = floor_div(world_time, kDay);
    s.year = today.date.year;
    s.month = today.date.month;
}

}  // namespace

// Returns whether the pane took the press. A press on an empty part, or on a control that does
// nothing without a world, still counts as taken; false means no layout or a point outside the
// panel.
bool press(Selection& s, std::array<float, 2> point, bool world_present, std::int64_t world_time) {
    if (!s.layout) return false;
    const CalendarHit h = s.layout->hit(point);
    switch (h.kind) {
        case CalendarHit::Kind::Outside: return false;
        case CalendarHit::Kind::Close: step(s, 0, 0, world_present); break;
        case CalendarHit::Kind::Before: step(s, 2, -1, world_present); break;
        case CalendarHit::Kind::After: step(s, 2, 1, world_present); break;
        case CalendarHit::Kind::Today:
            if (world_present) go_to_today(s, world_time);
            break;
        case CalendarHit::Kind::Day:
            // The shown month needs no update, since the cells belong to it.
            if (world_present) s.selected = h.day;
            break;
        case CalendarHit::Kind::Panel: break;
    }
    return true;
}

// Returns whether the pane used the input. The closing actions are checked before the key, so they
// close the pane even from a key that would step it.
bool control(Selection& s, qm_proto::settings::Control c, std::optional<std::uint32_t> action, bool world_present) {
    using C = qm_proto::settings::Control;
    if (!s.open) return false;
    // action_back, action_cancel_or_menu and action_calendar close first.
    if (action && (*action == 4 || *action == 62 || *action == 79)) {
        step(s, 0, 0, world_present);
        return true;
    }
    switch (c) {
        case C::kKeyboardPageUp:
        case C::kGamepadLeftShoulder: step(s, 2, -1, world_present); return true;
        case C::kKeyboardPageDown:
        case C::kGamepadRightShoulder: step(s, 2, 1, world_present); return true;
        case C::kKeyboardUp:
        // One row up is a week back, matching the grid of seven columns.
        case C::kGamepadDpadUp: step(s, 1, -7, world_present); return true;
        case C::kKeyboardDown:
        case C::kGamepadDpadDown: step(s, 1, 7, world_present); return true;
        case C::kKeyboardLeft:
        case C::kGamepadDpadLeft: step(s, 1, -1, world_present); return true;
        case C::kKeyboardRight:
        case C::kGamepadDpadRight: step(s, 1, 1, world_present); return true;
        case C::kKeyboardEscape:
        case C::kGamepadBack: step(s, 0, 0, world_present); return true;
        default: break;
    }
    // Walking stays possible with the pane open.
    const bool movement = action && *action >= 21 && *action <= 24;
    // Other input is swallowed while the pane is open, even when it did nothing here.
    return !movement;
}

// Goes in front of the overload above: it lets walking through before the key is looked at, turns
// further controls into ones the other overload knows, and handles the jump to today, which needs
// the world time.
bool control(Selection& s, qm_proto::settings::Control c, std::optional<std::uint32_t> action, bool world_present,
             std::int64_t world_time) {
    using C = qm_proto::settings::Control;
    if (!s.open) return false;
    const bool closing = action && (*action == 4 || *action == 62 || *action == 79);
    // A control bound to walking walks, whatever the pane would make of it:
    // the left stick's directions are the world's.
    if (action && *action >= 21 && *action <= 24) return false;
    // A closing action skips the translation; otherwise one bound to kGamepadFly would jump to
    // today instead of closing.
    if (!closing) {
        // The remote (and a stick not bound to walking) steps as the d-pad does.
        switch (c) {
            case C::kGamepadUp:
            case C::kRemoteUp: c = C::kGamepadDpadUp; break;
            case C::kGamepadDown:
            case C::kRemoteDown: c = C::kGamepadDpadDown; break;
            case C::kGamepadLeft:
            case C::kRemoteLeft: c = C::kGamepadDpadLeft; break;
            case C::kGamepadRight:
            case C::kRemoteRight: c = C::kGamepadDpadRight; break;
            case C::kRemoteBack: c = C::kGamepadBack; break;
            case C::kGamepadFly:
                if (world_present) go_to_today(s, world_time);
                // Taken even without a world, so the control does not act elsewhere while the pane
                // is open.
                return true;
            default: break;
        }
    }
    return control(s, c, action, world_present);
}

// Keeps the order of the input. The braces fill CalendarEvent by position, so they must follow the
// order of its fields.
std::vector<CalendarEvent> events_of(std::span<const qm_proto::wire::schema::SpecialEvent> events) {
    std::vector<CalendarEvent> out;
    out.reserve(events.size());
    // The world checked each (a clean name, a start before the end); the
    // calendar shows them as they came.
    for (const auto& e : events) out.push_back({e.name, e.text, e.place, e.start, e.end});
    return out;
}

// Appends the pane to the frame and returns the layout it drew from, so hit tests can use the same
// rectangles. While the data is being read it stops early, after the buttons, the notice and the
// placeholder cells.
CalendarLayout draw(FrontFrame& f, const Selection& sel, const CalendarInput& in) {
    const CalendarLayout l = CalendarLayout::make(sel, in);
    const Theme& th = theme(in.day);
    const float u = in.unit;
    const float t = in.text_scale;
    const float tu = u * t;
    const Color clear{0, 0, 0, 0};
    const Color moon = in.day ? rgb8(212, 160, 58) : rgb8(226, 180, 84);
    // The UTC day, counted like the cells' day numbers, so the two can be compared directly.
    const std::int64_t today = floor_div(in.now, kDay);
    const auto hovered = [&](Rect r) { return in.pointer && inside(r, *in.pointer); };
    // The pressed fill shows on the button under the pointer; a press elsewhere leaves the others
    // raised.
    const auto button_fill = [&](Rect r) { return hovered(r) ? (in.pressed ? th.sunken : th.panel) : th.raised; };

    // The card.
    Panel card = box(l.panel, 14 * u, th.panel, th.hairline, u);
    card.shadow = Panel::Shadow{th.shadow.ink, 0, th.shadow.dy * u, th.shadow.blur * u};
    f.panels.push_back(card);
    const float over_line = 25 * tu;
    text(f, qm_client::strings::text("calendar_overline"), {l.panel.x + 12 * u, l.close.y + (l.close.h - over_line) / 2, l.panel.w - 24 * u - l.close.w, over_line},
         12 * tu, over_line, FontWeight::SemiBold, th.text, 0);
    if (!f.text_runs.empty()) {
        std::string& words = f.text_runs.back().text;
        // The cast matters because toupper is undefined for negative values, which bytes of UTF-8
        // text can have as plain char.
        for (char& c : words) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }

    // Close, before and after.
    struct Button {
        Rect r;
        std::uint8_t icon;
        float size;
    };
    for (const Button& b : {Button{l.close, 25, 16 * u}, Button{l.before, 100, 10 * u}, Button{l.after, 98, 10 * u}}) {
        Panel p = box(b.r, 8 * u, button_fill(b.r), th.edge, u);
        if (l.reading) p.dash = Panel::Dash{4 * u, 3 * u};
        f.panels.push_back(p);
        // Centres the icon, whose size is independent of the button's.
        f.hud_icons.push_back({b.r.x + (b.r.w - b.size) / 2, b.r.y + (b.r.h - b.size) / 2, b.size, th.text, 0, b.icon});
    }
    // Today: dimmed while today is shown or the data is not there.
    const bool dim = sel.selected == today || l.reading;
    Panel today_panel = box(l.today, 8 * u, dim ? th.sunken : button_fill(l.today), dim ? th.hairline : th.edge, u);
    if (l.reading) today_panel.dash = Panel::Dash{4 * u, 3 * u};
    f.panels.push_back(today_panel);
    text(f, strings::text("calendar_today"), {l.today.x, l.today.y + (l.today.h - 20 * tu) / 2, l.today.w, 20 * tu}, 15 * tu, 20 * tu,
         FontWeight::Medium, dim ? th.text_off : th.text, 1);

    if (l.reading) {
        text(f, strings::text("calendar_reading"), {l.title.x, l.title.y + (l.title.h - 20 * tu) / 2, l.title.w, 20 * tu}, 15 * tu,
             20 * tu, FontWeight::Regular, th.text_soft, 0);
        // Nothing after this block may run for placeholders, since their day numbers are not real
        // dates.
        for (const DayCell& c : l.days) {
            Panel p = box(c.rect, 3 * u, clear, th.hairline, u);
            p.dash = Panel::Dash{4 * u, 3 * u};
            f.panels.push_back(p);
        }
        return l;
    }

    // Title and the seasons the month spans.
    const std::uint8_t month = std::clamp<std::uint8_t>(sel.month, 1, 12);
    const std::int64_t F = days_from_civil(sel.year, month, 1);
    const int n = days_in_month(sel.year, month);
    // Treats the title and the season line as one block 40 high: the second line starts 22 below
    // the first and is 18 high. The block sits 2 higher than the exact middle.
    const float ty = l.title.y + (l.title.h - 40 * tu) / 2 - 2 * tu;
    text(f, strings::format("calendar_month_year", {{"month", month_name(month)}, {"year", std::to_string(sel.year)}}),
         {l.title.x, ty, l.title.w, 24 * tu}, 21 * tu, 24 * tu, FontWeight::SerifSemibold, th.text, 0);
    const std::string from = season_name(F * kDay);
    // One second before the next month begins. Without the -1, a season starting right then would
    // be counted as part of this month.
    const std::string to = season_name((F + n) * kDay - 1);
    text(f, from == to ? from : strings::format("calendar_seasons", {{"from", from}, {"to", to}}),
         {l.title.x, ty + 22 * tu, l.title.w, 18 * tu}, 13 * tu, 18 * tu, FontWeight::Regular, th.text_soft, 0);

    // Weekdays, Sunday first.
    const float column = l.days.empty() ? 0 : l.days.front().rect.w;
    // Uses the cells' width and gap, so the letters stand over their columns.
    for (int d = 0; d < 7; ++d) {
        const float x = l.weekdays.x + (column + 4 * u) * static_cast<float>(d);
        text(f, first_character(strings::text("weekday_" + std::to_string(d))), {x, l.weekdays.y, column, l.weekdays.h}, 12 * tu, 16 * tu,
             FontWeight::Regular, th.text_soft, 1);
    }

    // The days.
    bool any_named = !in.festivals.empty() || !in.events.empty();
    for (const DayCell& c : l.days) {
        const Rect r = c.rect;
        const bool selected = c.day == sel.selected;
        const bool is_today = c.day == today;
        Color fill = is_today ? th.accent.with_alpha(0.16f) : th.raised;
        if (hovered(r)) fill = th.panel;
        f.panels.push_back(box(r, 3 * u, fill, selected ? th.accent : th.hairline, selected ? 2 * u : u));
        // For input kinds 1 and 2 the selected day gets a second outline, 4 units outside the
        // cell.
        if (selected && (in.input == 1 || in.input == 2)) {
            f.panels.push_back(box({r.x - 4 * u, r.y - 4 * u, r.w + 8 * u, r.h + 8 * u}, 12 * u, clear, th.accent, 2 * u));
        }
        // Centres the number and the pair below it; in a cell lower than the block they start at
        // the cell's top edge.
        const float ny = r.y + std::max(r.h - 41 * tu, 0.0f) / 2;
        const CivilDate date = civil_from_days(c.day);
        text(f, std::to_string(date.day), {r.x, ny, r.w, 20 * tu}, 15 * tu, 20 * tu, is_today ? FontWeight::Bold : FontWeight::Regular,
             th.text, 1);
        const std::int64_t t0 = c.day * kDay;
        // The season days at 00:00 and 12:00 UTC, the two game days that begin on this date.
        const std::string pair = strings::format(
            "calendar_day_pair", {{"first", std::to_string(qm_core::orbit::season_day(t0).day)},
                                  {"second", std::to_string(qm_core::orbit::season_day(t0 + kGameDay).day)}});
        const float size = fitted(pair, FontWeight::Regular, 13 * tu, r.w - 4 * u);
        text(f, pair, {r.x, ny + 21 * tu, r.w, 18 * tu}, size, 18 * tu, FontWeight::Regular, th.text_soft, 1);
        const float D = 6.4f * tu;
        // Marks are set from the right edge inward. The festival or event mark takes the corner
        // itself when there is no full moon, and moves left when there is.
        float mark_x = r.right() - 5 * u - D;
        if (full_moon_day(in.moons, c.day)) {
            f.panels.push_back(box({mark_x, r.y + 5 * u, D, D}, D / 2, moon, clear, 0));
            mark_x -= 3 * u + D;
        }
        if (named_day(in, c.day)) f.panels.push_back(box({mark_x, r.y + 5 * u, D, D}, D / 2, th.accent, clear, 0));
    }

    // The legend.
    {
        const float D = 6.4f * tu;
        float x = l.legend.x;
        const float dy = l.legend.y + (l.legend.h - D) / 2;
        f.panels.push_back(box({x, dy, D, D}, D / 2, moon, clear, 0));
        x += D + 6 * u;
        const std::string full = strings::text("calendar_key_full");
        text(f, full, {x, l.legend.y, text_width(full, FontWeight::Regular, 12 * tu, 0) + u, l.legend.h}, 12 * tu, 16 * tu,
             FontWeight::Regular, th.text_soft, 0);
        x += text_width(full, FontWeight::Regular, 12 * tu, 0) + 16 * u;
        // Depends on whether the input holds a festival or event, not on whether one falls in the
        // shown month.
        if (any_named) {
            f.panels.push_back(box({x, dy, D, D}, D / 2, th.accent, clear, 0));
            x += D + 6 * u;
            text(f, strings::text("calendar_key_named"), {x, l.legend.y, std::max(l.legend.right() - x, 1.0f), l.legend.h}, 12 * tu, 16 * tu,
                 FontWeight::Regular, th.text_soft, 0);
        }
    }

    // The side column for the selected day.
    const Rect s = l.side;
    if (l.wide) {
        // A panel one unit wide serves as the line, in the middle of the 16-unit gap make leaves
        // beside the column.
        f.panels.push_back(box({s.x - 8 * u, s.y, u, s.h}, 0, th.hairline, clear, 0));
    } else {
        f.panels.push_back(box({s.x, s.y, s.w, u}, 0, th.hairline, clear, 0));
    }
    const std::int64_t D = sel.selected;
    const std::int64_t t0 = D * kDay;
    const CivilDate date = civil_from_days(D);
    float y = s.y + 8 * u;
    const std::string heading = strings::format("calendar_date", {{"weekday", strings::text("weekday_" + std::to_string(weekday(D)))},
                                                                  {"day", std::to_string(date.day)},
                                                                  {"month", month_name(date.month)}});
    const float hs = fitted(heading, FontWeight::SerifSemibold, 17 * tu, s.w);
    text(f, heading, {s.x, y, s.w, 22 * tu}, hs, 22 * tu, FontWeight::SerifSemibold, th.text, 0);
    if (D == today) {
        const std::string word = strings::text("calendar_today");
        // Measured at the fitted size, so the badge follows the heading as it is drawn, shrunk or
        // not.
        const float hw = text_width(heading, FontWeight::SerifSemibold, hs, 0);
        const float bw = text_width(word, FontWeight::Medium, 12 * tu, 0) + 12 * tu;
        // The badge is left out when it does not fit; the heading is not shrunk further for it.
        if (hw + 8 * u + bw <= s.w) {
            const Rect badge{s.x + hw + 8 * u, y + (22 * tu - 18 * tu) / 2, bw, 18 * tu};
            f.panels.push_back(box(badge, 9 * tu, th.accent, clear, 0));
            text(f, word, {badge.x, badge.y + (badge.h - 16 * tu) / 2, badge.w, 16 * tu}, 12 * tu, 16 * tu, FontWeight::Medium, th.on_accent, 1);
        }
    }
    y += 22 * tu + 8 * u;
    const float line = 18 * tu;
    // One line for each game day of the date. With an offset of two hours they read 02:00 to 14:00
    // and 14:00 to 02:00, as clock folds times past midnight.
    for (const std::int64_t k : {std::int64_t{0}, kGameDay}) {
        const auto sd = qm_core::orbit::season_day(t0 + k);
        const std::string hours = in.local_offset
                                      ? strings::format("calendar_hours", {{"from", clock(k + *in.local_offset, in.twelve_hour)},
                                                                           {"to", clock(k + kGameDay + *in.local_offset, in.twelve_hour)}})
                                      : strings::format("calendar_hours_utc", {{"from", clock(k, in.twelve_hour)},
                                                                               {"to", clock(k + kGameDay, in.twelve_hour)}});
        const std::string words = strings::format(
            "calendar_season_day", {{"season", season_name(t0 + k)}, {"day", std::to_string(sd.day)}, {"hours", hours}});
        f.hud_icons.push_back({s.x, y + (line - 14 * tu) / 2, 14 * tu, th.text_soft, 0, 3});
        text(f, words, {s.x + 20 * tu, y, s.w - 20 * tu, line}, fitted(words, FontWeight::Regular, 13 * tu, s.w - 20 * tu), line,
             FontWeight::Regular, th.text, 0);
        y += line + 4 * u;
    }
    for (const auto& fest : in.festivals) {
        // The same test as in named_day, so a festival that marks the cell is also listed here.
        if (!festival_covers(fest, date.month, date.day)) continue;
        const std::string words = fest.place ? strings::format("calendar_festival_at", {{"name", fest.name}, {"place", *fest.place}}) : fest.name;
        f.panels.push_back(box({s.x, y + 3 * u, 3 * u, line - 6 * u}, 1.5f * u, th.accent, clear, 0));
        text(f, words, {s.x + 10 * u, y, s.w - 10 * u, line}, fitted(words, FontWeight::Medium, 13 * tu, s.w - 10 * u), line,
             FontWeight::Medium, th.text, 0);
        y += line + 4 * u;
    }
    y += 4 * u;
    // The three moons at noon of the day, with the phase an hour later telling waxing from waning.
    static constexpr const char* kMoonNames[3] = {"moon_ilaris", "moon_cinnar", "moon_virel"};
    const auto noon = moons_at(in.moons, static_cast<double>(t0 + kGameDay));
    const auto later = moons_at(in.moons, static_cast<double>(t0 + kGameDay + 3600));
    float name_w = 0;
    // The widest name sets the column, so the pips of the three rows line up.
    for (const char* key : kMoonNames) name_w = std::max(name_w, text_width(strings::text(key), FontWeight::Regular, 13 * tu, 0));
    const float pip = 10 * tu;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto [phase, level] = moon_phase(noon[i], later[i]);
        text(f, strings::text(kMoonNames[i]), {s.x, y, name_w + u, line}, 13 * tu, line, FontWeight::Regular, th.text, 0);
        float px = s.x + name_w + 8 * u;
        for (int k = 0; k < 4; ++k) {
            // Level 2 fills the first two pips and leaves the other two as outlines.
            f.panels.push_back(box({px, y + (line - pip) / 2, pip, pip}, pip / 2, k < level ? th.text : clear, th.text, u));
            px += 3 * u + pip;
        }
        // At least 1, because text would drop a run without width.
        const float rest = std::max(s.right() - px - 4 * u, 1.0f);
        text(f, phase, {px + 4 * u, y, rest, line}, fitted(phase, FontWeight::Regular, 13 * tu, rest), line, FontWeight::Regular,
             th.text_soft, 0);
        y += line + 4 * u;
    }
    y += 4 * u;
    for (const CalendarEvent& e : in.events) {
        // The same overlap test as in named_day, so the listed events are those that mark the
        // cell.
        if (!(e.start < t0 + kDay && e.end > t0)) continue;
        // Leaves room for two lines of 18, the event and its detail. The list ends at the first
        // event without that room, even if a later one has no detail.
        if (s.bottom() - y < 36 * tu) break;
        // Cuts the hours to the selected day: an event from 22:00 to 03:00 UTC reads 22:00 to
        // 00:00 on its first day and 00:00 to 03:00 on the next, before any offset.
        std::string words = strings::format("calendar_event", {{"name", e.name}, {"hours", hours_text(in, std::max(e.start, t0), std::min(e.end, t0 + kDay))}});
        // Reuses the festival wording, with the finished event line in the place of the name.
        if (!e.place.empty()) words = strings::format("calendar_festival_at", {{"name", words}, {"place", e.place}});
        text(f, words, {s.x, y, s.w, line}, fitted(words, FontWeight::Medium, 13 * tu, s.w), line, FontWeight::Medium, th.text, 0);
        y += line;
        if (!e.detail.empty()) {
            // Detail text shrinks to 0.6 of its size at most; beyond that it may run past the
            // column rather than become smaller.
            text(f, e.detail, {s.x, y, s.w, line}, fitted(e.detail, FontWeight::Regular, 13 * tu, s.w, 0.6f), line, FontWeight::Regular,
                 th.text_soft, 0);
            y += line;
        }
        y += 4 * u;
    }
    return l;
}

}  // namespace qm_client::calendar
