// The calendar pane for a fixed date with the sample pack's festivals and
// the world's three moons, captured through the headless front renderer.
#include <gtest/gtest.h>

#include "../hud/capture.hpp"
#include "../temp_folder.hpp"
#include "qm_client/calendar.hpp"
#include "qm_client/strings.hpp"
#include "qm_client/theme.hpp"
#include "qm_core/file.hpp"
#include "qm_core/orbit.hpp"
#include "qm_sample_pack/sample_pack.hpp"

namespace qm_client::calendar {
namespace {

using hud::testing::capture;
using hud::testing::near;
using hud::testing::overlay;
using hud::testing::pixel;
using hud::testing::world_layer;

// Draws one month into a frame, renders it over a world layer and then probes single pixels at
// places taken from the returned layout, so the checks follow the cells if the card's geometry
// moves.
TEST(CalendarCapture, TheDayAFixedDateNames) {
    qm_client::testing::TempFolder folder;
    ASSERT_TRUE(qm_sample_pack::write_sample_pack(folder.path()));
    const auto bytes = qm_core::read_file_bytes(folder.path() / "festivals.json", qm_core::kAnyFileSize);
    ASSERT_TRUE(bytes);
    auto festivals = qm_render::scene::read_festivals(*bytes);
    ASSERT_TRUE(festivals) << festivals.error();

    qm_core::orbit::OrbitSettings sky;
    sky.axial_tilt_deg = 23.4;
    sky.moons = {qm_core::orbit::MoonOrbit{3.55, 12, 3.5, 5.1, 125, 0, 0.14}, qm_core::orbit::MoonOrbit{7.64, 20, 2.2, 2.3, 40, 120, 0.3},
                 qm_core::orbit::MoonOrbit{14, 30, 1.3, 8.7, 260, 240, 0.45}};
    constexpr std::uint32_t W = 1280;
    constexpr std::uint32_t H = 720;
    CalendarInput in;
    in.festivals = *festivals;
    // The closure holds its own copy of sky and can be called after this scope's variable changes.
    // When the sky state can't be computed it returns three zeros, which read as unlit moons.
    in.moons = [sky](double t) {
        std::array<double, 3> out{};
        const auto state = qm_core::orbit::SkyState::at(sky, {40, 0, 6'000'000}, t);
        if (state) {
            for (std::size_t i = 0; i < 3; ++i) out[i] = state->moons[i].illuminated_fraction;
        }
        return out;
    };
    // The event runs from 10:00 to 14:00 UTC on the selected day: 36000 / 3600 = 10 and 50400 /
    // 3600 = 14.
    in.events = {{"Harvest fair", "Stalls by the lake", "Millbrook", days_from_civil(2026, 3, 20) * 86400 + 36000,
                  days_from_civil(2026, 3, 20) * 86400 + 50400}};
    in.width = W;
    in.height = H;
    in.safe = {28, 28, W - 56.0f, H - 56.0f};
    // The current time is 08:20 on 18 March, two days before the selected day, so today and the
    // selection are different cells.
    in.now = days_from_civil(2026, 3, 18) * 86400 + 30000;
    in.day = true;
    in.local_offset = 3600;
    Selection s;
    s.open = true;
    s.year = 2026;
    s.month = 3;
    s.selected = days_from_civil(2026, 3, 20);
    FrontFrame f;
    f.width = W;
    f.height = H;
    f.day = true;
    const CalendarLayout l = draw(f, s, in);
    auto shot = capture(W, H, {world_layer(W, H, true), overlay(f)}, "calendar_2026_march");
    ASSERT_TRUE(shot) << shot.error();

    // 20 March 2026, a Friday: the selected cell carries the accent border.
    const DayCell& cell = l.days[19];
    // The days list starts at the 1st without blank cells before it, so index 19 is the 20th.
    EXPECT_EQ(cell.day, days_from_civil(2026, 3, 20));
    EXPECT_EQ(weekday(cell.day), 5);
    // Samples the middle of the top edge, half a unit down, which lands on the border and not on
    // the cell's fill or its number.
    EXPECT_TRUE(near(pixel(*shot, static_cast<std::uint32_t>(cell.rect.x + cell.rect.w / 2), static_cast<std::uint32_t>(cell.rect.y + 0.5f)),
                     kDayTheme.accent, 40));
    // The heading is built from the string table, so a change of wording there needs no change
    // here.
    const std::string heading = strings::format(
        "calendar_date", {{"weekday", strings::text("weekday_5")}, {"day", "20"}, {"month", strings::text("month_3")}});
    EXPECT_TRUE(std::any_of(f.text_runs.begin(), f.text_runs.end(), [&](const auto& r) { return r.text == heading; }));
    // The card's panel colour in its empty lower left.
    EXPECT_TRUE(near(pixel(*shot, static_cast<std::uint32_t>(l.panel.x + 6), static_cast<std::uint32_t>(l.panel.bottom() - 6)),
                     kDayTheme.panel, 10));
}

}  // namespace
}  // namespace qm_client::calendar
