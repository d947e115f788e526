/*
 * Checks the text and files in which a desktop run reports its timings and captures. The series
 * tests print into a string stream and compare whole literal lines, so a change in order, spacing
 * or decimals fails them. Samples go in unsorted, and the summary test pins the sorting and the
 * median by themselves. The capture tests cover the JSON description first, then the writing of
 * both files in a TempFolder, which `read` takes back byte for byte.
 */
#include "qm_client/desktop/report.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "../temp_folder.hpp"

namespace qm_client::desktop {
namespace {

using testing::TempFolder;

std::string series_line(std::string_view name, std::vector<double> samples) {
    std::ostringstream out;
    print_series(out, name, samples);
    return out.str();
}

// Gives n down to 1, so the k-th smallest value is k itself and the expected percentile can be
// read as a rank.
std::vector<double> one_to(int n) {
    std::vector<double> v;
    // Out of order, so the percentile has to sort.
    for (int i = n; i >= 1; --i) v.push_back(i);
    return v;
}

TEST(PrintSeries, PrintsCountMeanP99AndWorstWithSixDecimals) {
    const struct {
        std::vector<double> samples;
        std::string line;
    } cases[] = {
        {{}, "gpu_ms=NOT_AVAILABLE\n"},
        {{2.5}, "gpu_samples=1 gpu_mean_ms=2.500000 gpu_p99_ms=2.500000 gpu_max_ms=2.500000\n"},
        // Of 100 values the 99th smallest; of 101 the 100th, not the largest.
        {one_to(100), "gpu_samples=100 gpu_mean_ms=50.500000 gpu_p99_ms=99.000000 gpu_max_ms=100.000000\n"},
        {one_to(101), "gpu_samples=101 gpu_mean_ms=51.000000 gpu_p99_ms=100.000000 gpu_max_ms=101.000000\n"},
        {{0.1234567, -0.0, 0.0}, "gpu_samples=3 gpu_mean_ms=0.041152 gpu_p99_ms=0.123457 gpu_max_ms=0.123457\n"},
    };
    // The expected ranks fit 0.99 times the count, rounded up: 100 gives 99, 101 gives 99.99 and
    // so 100, and 3 gives 2.97 and so the largest.
    for (const auto& c : cases) EXPECT_EQ(series_line("gpu", c.samples), c.line);
}

TEST(PrintSeries, AllFourSeriesInReportOrder) {
    // The two GPU series stay empty, to show that a series without samples keeps its line and its
    // place.
    TimingSeries series;
    series.client_cpu = {1};
    series.menu_cpu = {2};
    std::ostringstream out;
    print_all_series(out, series);
    EXPECT_EQ(out.str(),
              "gpu_ms=NOT_AVAILABLE\nbackdrop_gpu_ms=NOT_AVAILABLE\n"
              "client_cpu_samples=1 client_cpu_mean_ms=1.000000 client_cpu_p99_ms=1.000000 client_cpu_max_ms=1.000000\n"
              "menu_cpu_samples=1 menu_cpu_mean_ms=2.000000 menu_cpu_p99_ms=2.000000 menu_cpu_max_ms=2.000000\n");
}

TEST(Summarize, SortsInTheTotalOrderAndGivesTheMedian) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto s = summarize(std::vector<double>{3, nan, 1, 2});
    ASSERT_TRUE(s);
    // NaN sorts last: it is the worst, and the median is of the middle two.
    EXPECT_TRUE(std::isnan(s->max));
    // The order is 1, 2, 3, NaN, so the median is (2 + 3) / 2; NaN counts as a sample.
    EXPECT_EQ(s->median, 2.5);
    const auto odd = summarize(std::vector<double>{5, 1, 3});
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->median, 3);
    EXPECT_FALSE(summarize({}));
}

TEST(CaptureDescription, SitsBesideTheCaptureWithItsExtensionReplaced) {
    EXPECT_EQ(description_path("out/title.raw"), std::filesystem::path("out/title.json"));
    EXPECT_EQ(description_path("out/title"), std::filesystem::path("out/title.json"));
    // The dot in the folder's name is not taken for the extension.
    EXPECT_EQ(description_path("a.b/c.rgba"), std::filesystem::path("a.b/c.json"));
}

TEST(CaptureDescription, ListsItsMembersInOrderAndNullForAProgressThatIsNotFinite) {
    EXPECT_EQ(capture_description("offscreen", 1280, 720, 0.5f, front::FrameScreen::Title),
              R"({"execution":"offscreen","format":"rgba8","height":720,"progress":0.5,"screen":"Title","width":1280})");
    // An absent execution leaves its member out, while a NaN progress keeps its member as null.
    EXPECT_EQ(capture_description(std::nullopt, 8, 4, std::numeric_limits<float>::quiet_NaN(),
                                  front::FrameScreen::Loading),
              R"({"format":"rgba8","height":4,"progress":null,"screen":"Loading","width":8})");
    EXPECT_EQ(capture_description(std::nullopt, 8, 4, 1.0f, front::FrameScreen::LocalScene),
              R"({"format":"rgba8","height":4,"progress":1.0,"screen":"LocalScene","width":8})");
}

std::string read(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string, so a missing file fails the
    // comparison.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CaptureFiles, MakeTheFoldersAndReplaceWhatWasThere) {
    TempFolder folder;
    const auto capture = folder.path() / "deep" / "er" / "shot.raw";
    std::filesystem::create_directories(capture.parent_path());
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // the capture is written. It is longer than four bytes, so leftovers would show.
    std::ofstream(capture) << "an older and longer capture";
    qm_render::front::gpu::RgbaCapture picture{1, 1, {1, 2, 3, 4}};
    ASSERT_TRUE(write_capture_files(capture, picture, "{}"));
    EXPECT_EQ(read(capture), std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(read(folder.path() / "deep" / "er" / "shot.json"), "{}");

    // A folder where the capture's parent should be is the capture's error.
    std::ofstream(folder.path() / "file") << "x";
    EXPECT_FALSE(write_capture_files(folder.path() / "file" / "shot.raw", picture, "{}"));
}

}  // namespace
}  // namespace qm_client::desktop
