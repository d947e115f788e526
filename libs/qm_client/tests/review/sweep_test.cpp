// The layout sweep: its fault tests on planted layouts, the exception
// tables, the number form of its details and the rows it prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "qm_client/hud/parts.hpp"
#include "qm_client/review/review.hpp"

namespace qm_client::review {
namespace {

using qm_render::front::FrontFrame;

// Holds the three things check_layout takes. Tests change one of them after the layout is made and
// never lay it out again, so a planted rectangle stays exactly where it was put.
struct Laid {
    hud::layout::LayoutInput in;
    hud::layout::Layout l;
    FrontFrame frame;
};

// The resting sample laid out on preset `index`, as a sweep row lays it.
Laid laid(std::size_t index) {
    Sample s = sample(preset_input(index));
    // Cleared before the sample is measured, because the layout is built from that measurement and
    // not from the sample itself.
    s.hud.chat.typing = false;
    const hud::layout::LayoutInput in = hud::parts::measure(shown_input(s), s.hud);
    return {in, hud::layout::Layout::make(in), FrontFrame{}};
}

// rfind with position 0 can match only at the start, so this tests for a prefix: the fault's kind,
// then the part's name.
bool has(const RowFaults& f, std::string_view start) {
    return std::ranges::any_of(f.details, [&](const std::string& d) { return d.rfind(start, 0) == 0; });
}

TEST(ReviewSweep, TheDesktopSampleHasNoFaults) {
    Laid d = laid(0);
    const RowFaults f = check_layout(d.in, d.l, d.frame);
    // The guard keeps a count without details from reading an empty list while the failure message
    // is built.
    EXPECT_EQ(f.total(), 0u) << (f.details.empty() ? "" : f.details[0]);
}

TEST(ReviewSweep, APlantedOverlapIsFoundButTouchingEdgesAreNot) {
    Laid d = laid(0);
    ASSERT_TRUE(d.l.prompt);
    const Rect vital = d.l.vital;
    // The prompt sits on the readouts' lower right corner.
    d.l.prompt = Rect{vital.x + vital.w - 4, vital.y + vital.h - 4, 40, 40};
    // The prompt starts 4 inside the right and bottom edges, so the two share a 4 by 4 corner.
    // That makes one pair, and the count of 1 also shows that the moved prompt meets no other
    // part.
    RowFaults f = check_layout(d.in, d.l, d.frame);
    EXPECT_EQ(f.overlap, 1u);
    ASSERT_TRUE(has(f, "overlap vital [")) << (f.details.empty() ? "" : f.details[0]);
    // The expected text goes through sweep_number, as the position depends on the layout. The pair
    // is named with the readouts first and the prompt second.
    EXPECT_NE(f.details[0].find(" prompt [" + sweep_number(vital.x + vital.w - 4) + ", "), std::string::npos) << f.details[0];

    // Sharing only an edge is no overlap.
    d.l.prompt = Rect{vital.x + vital.w, vital.y, 40, 40};
    f = check_layout(d.in, d.l, d.frame);
    EXPECT_EQ(f.overlap, 0u);
}

TEST(ReviewSweep, TheCompassAndItsLobeNeverCount) {
    Laid d = laid(0);
    // The lobe over the instrument is no fault, and neither is tested
    // against the safe frame.
    d.l.compass.lobe = d.l.compass.instrument;
    // Far enough up that a test against the safe frame could not miss it.
    d.l.compass.origin.y -= 5000;
    const RowFaults f = check_layout(d.in, d.l, d.frame);
    EXPECT_EQ(f.overlap, 0u);
    EXPECT_EQ(f.outside, 0u);
}

TEST(ReviewSweep, OutsideAllowsHalfAPixel) {
    const struct {
        float beyond;
        std::uint32_t outside;
    } cases[] = {{0, 0}, {0.5f, 0}, {0.75f, 1}, {20, 1}};
    for (const auto& c : cases) {
        Laid d = laid(0);
        const Rect F = d.l.safe;
        // The menu is 30 wide and starts 30 short of the right edge, so its own right edge lands
        // `beyond` past the frame: 0.5 is still allowed, 0.75 is not. The other three edges stay
        // inside, leaving this one to decide.
        d.l.menu = Rect{F.x + F.w - 30 + c.beyond, F.y + 200, 30, 30};
        const RowFaults f = check_layout(d.in, d.l, d.frame);
        EXPECT_EQ(f.outside, c.outside) << c.beyond;
        if (c.outside) {
            EXPECT_TRUE(has(f, "outside menu [")) << c.beyond;
        }
    }
}

TEST(ReviewSweep, TouchTargetsUnder44PointsAreSmall) {
    const struct {
        std::uint8_t input;
        float points;
        std::uint32_t small;
    } cases[] = {
        {hud::layout::kTouch, 43, 1},
        {hud::layout::kTouch, 44, 0},
        {hud::layout::kGamepad, 20, 0},  // no touch, no small test
    };
    for (const auto& c : cases) {
        Laid d = laid(3);  // the phone's unit is 2
        // Only the check sees this input kind; the rectangles are still those laid out for the
        // phone.
        d.in.input = c.input;
        // Other targets are emptied so that the count comes from the menu planted below.
        d.l.slots.clear();
        d.l.chat_tabs.clear();
        for (auto* r : {&d.l.menu, &d.l.map, &d.l.bags, &d.l.chat_button, &d.l.jump, &d.l.roll, &d.l.more, &d.l.pin,
                        &d.l.expand, &d.l.picker, &d.l.field, &d.l.send}) {
            r->reset();
        }
        // With 2 pixels to the point the limit of 44 points is 88 pixels. A width of 43 points
        // gives 86 and is small, 44 gives 88 and passes. The height of 100 is above the limit, so
        // the width decides.
        d.l.menu = Rect{10, 10, 2 * c.points, 100};
        const RowFaults f = check_layout(d.in, d.l, d.frame);
        EXPECT_EQ(f.small, c.small) << c.points;
        if (c.small) {
            // The detail gives pixels, not points, hence 86.0 for 43 points.
            EXPECT_EQ(f.details.back(), "small menu [10.0, 10.0, 86.0, 100.0]");
        }
    }
}

TEST(ReviewSweep, ATouchScreenWithoutRailOrMenuMissesThem) {
    Laid d = laid(3);
    d.l.rail.reset();
    d.l.menu.reset();
    RowFaults f = check_layout(d.in, d.l, d.frame);
    EXPECT_EQ(f.missing, 2u);
    EXPECT_TRUE(has(f, "missing rail"));
    EXPECT_TRUE(has(f, "missing menu"));
    // The same layout, still without both parts, has nothing missing once the input is no longer
    // touch.
    d.in.input = hud::layout::kKeyboardMouse;
    f = check_layout(d.in, d.l, d.frame);
    EXPECT_EQ(f.missing, 0u);
}

TEST(ReviewSweep, TextLongerThanItsBoxIsCut) {
    Laid d = laid(0);
    qm_render::front::TextRun run;
    // The quotes and the backslash are there to show how the detail escapes them.
    run.text = "A \"long\" line\\";
    run.size = 20;
    run.rect = {5, 6, 30, 27};
    // push_back stores a copy, so the changes made to `run` below leave the runs already in the
    // frame as they were.
    d.frame.text_runs.push_back(run);
    // Scrolled and clipped runs are left alone.
    run.scroll = 3;
    d.frame.text_runs.push_back(run);
    // Scroll goes back to 0 so that the clip alone excuses the next run.
    run.scroll = 0;
    run.clip = Rect{0, 0, 10, 10};
    d.frame.text_runs.push_back(run);
    // A wrapped run with room for its lines is not cut.
    run.clip.reset();
    run.wrap = true;
    run.rect = {0, 0, 60, 400};
    d.frame.text_runs.push_back(run);
    const RowFaults f = check_layout(d.in, d.l, d.frame);
    EXPECT_EQ(f.cut, 1u);
    ASSERT_FALSE(f.details.empty());
    EXPECT_EQ(f.details.back(), "cut \"A \\\"long\\\" line\\\\\" in [5.0, 6.0, 30.0, 27.0]");

    // The same wrapped run in a box one line high is cut.
    d.frame.text_runs = {run};
    // A box 60 wide breaks this text into several lines, and a height of 27 has room for one at
    // size 20. Here the height cuts the text, not the width.
    d.frame.text_runs[0].rect.h = 27;
    EXPECT_EQ(check_layout(d.in, d.l, d.frame).cut, 1u);
}

TEST(ReviewSweep, ExceptionTables) {
    // Most excepted rows stand beside a near miss that differs in one value, such as text 1.25
    // against 1.0 at HUD scale 1.5. This pins where each exception begins.
    const struct {
        std::string_view preset, state;
        float hud, text;
        bool excepted;
    } cases[] = {
        {"iphone-se", "resting", 1.5f, 2.0f, true},
        {"iphone-se", "resting", 1.5f, 1.25f, true},
        {"iphone-se", "resting", 1.5f, 1.0f, false},
        {"iphone-se", "resting", 1.25f, 2.0f, false},
        {"iphone-se", "dock-controller", 1.25f, 1.0f, true},
        {"iphone-se", "dock-controller-shift", 1.25f, 1.0f, true},
        {"iphone-se", "dock-controller", 1.25f, 0.75f, false},
        {"iphone-se-side", "fight-prompt", 1.25f, 1.5f, true},
        {"iphone-se-side", "fight", 1.25f, 1.5f, false},
        {"apple-tv", "resting", 1.0f, 2.0f, true},
        {"apple-tv", "resting", 0.75f, 2.0f, false},
        {"mac-1080p", "dock-controller", 1.5f, 2.0f, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(excepted(c.preset, c.state, c.hud, c.text), c.excepted) << c.preset << " " << c.state << " " << c.hud
                                                                          << " " << c.text;
    }
}

TEST(ReviewSweep, NumbersReadBackWithADigitAfterThePoint) {
    // Whole numbers gain ".0", but exponent forms stay bare, as in 2e16. 133.667 keeps its short
    // form instead of the longer digits the float has when widened to double.
    const struct {
        float value;
        std::string_view text;
    } cases[] = {
        {12, "12.0"},        {0, "0.0"},           {0.5f, "0.5"},   {-3.25f, "-3.25"},
        {133.667f, "133.667"}, {0.00001f, "1e-5"}, {2e16f, "2e16"}, {0.0001f, "0.0001"},
    };
    for (const auto& c : cases) EXPECT_EQ(sweep_number(c.value), c.text) << c.text;
}

// getline drops the line ends, and a final newline adds no empty entry, so the size is the number
// of printed lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(ReviewSweep, PrintsEveryRowThenTheSummary) {
    std::ostringstream plain_out, faults_out;
    const SweepTotals plain = sweep(false, plain_out);
    const SweepTotals with_details = sweep(true, faults_out);
    const auto rows = lines_of(plain_out.str());
    // One line for each of the 21600 rows and one for the summary. It must hold before the fixed
    // indexes below are read.
    ASSERT_EQ(rows.size(), 21601u);
    EXPECT_EQ(plain.rows, 21600u);
    EXPECT_EQ(rows[0], "hud_sweep pose=mac-1080p look=day text=0.75 hud=0.75 state=dock-shift overlap=0 outside=0 "
                       "small=0 cut=0 missing=0");
    // The state cycles fastest, then the HUD scale.
    EXPECT_EQ(rows[1].rfind("hud_sweep pose=mac-1080p look=day text=0.75 hud=0.75 state=dock-ctrl ", 0), 0u);
    // Row 25 is back at the first state with the next HUD scale, so each scale spans 25 states.
    // The space after the state keeps a longer name from matching.
    EXPECT_EQ(rows[25].rfind("hud_sweep pose=mac-1080p look=day text=0.75 hud=1 state=dock-shift ", 0), 0u);
    EXPECT_EQ(rows[21599].rfind("hud_sweep pose=duo-open look=night text=2 hud=1.5 state=level-cap ", 0), 0u);
    EXPECT_EQ(rows.back(), "hud_sweep_rows=21600 with_faults=" + std::to_string(plain.with_faults) +
                               " excepted_with_faults=" + std::to_string(plain.excepted_with_faults));

    // The details follow their rows and change no count.
    EXPECT_EQ(with_details.with_faults, plain.with_faults);
    EXPECT_EQ(with_details.excepted_with_faults, plain.excepted_with_faults);
    std::uint64_t counted = 0, detailed = 0, row_faults = 0;
    for (const std::string& line : lines_of(faults_out.str())) {
        if (line.rfind("  ", 0) == 0) {
            ++detailed;
            continue;
        }
        // Passes over the summary, which starts with "hud_sweep_rows=" and so lacks this prefix.
        if (line.rfind("hud_sweep pose=", 0) != 0) continue;
        ++counted;
        for (const char* key : {" overlap=", " outside=", " small=", " cut=", " missing="}) {
            const auto at = line.find(key);
            ASSERT_NE(at, std::string::npos);
            // stoul stops at the first character that is no digit, so the rest of the row does no
            // harm.
            row_faults += std::stoul(line.substr(at + std::string_view(key).size()));
        }
    }
    EXPECT_EQ(counted, 21600u);
    // Each fault counted in a row has exactly one detail line.
    EXPECT_EQ(detailed, row_faults);
    // Every excepted row says so, also without faults.
    const auto excepted_rows = std::ranges::count_if(rows, [](const std::string& r) { return r.ends_with(" excepted"); });
    // At least, not equal: marked rows without faults are in the left count only.
    EXPECT_GE(static_cast<std::uint64_t>(excepted_rows), plain.excepted_with_faults);
}

}  // namespace
}  // namespace qm_client::review
