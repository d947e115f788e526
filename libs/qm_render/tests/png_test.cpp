// The PNG writer: what it writes decodes to the same pixels, and a path it
// cannot write gives the path in its error and leaves no partial file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include "qm_render/gpu/image.hpp"

namespace qm_render::gpu {
namespace {

// The process id in the folder name keeps test processes running at the same time apart. The
// folder is created on each call, so callers can write at once.
std::filesystem::path scratch(const char* name) {
    auto folder = std::filesystem::temp_directory_path() / ("qm_png_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    return folder / name;
}

// Gives an image without pixels when the file cannot be opened or decoded, so a failed read shows
// up in the caller's comparison.
RgbaImage decode(const std::filesystem::path& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    RgbaImage image;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
    // The format must be set between the two libpng calls: it selects the conversion to RGBA, and
    // PNG_IMAGE_SIZE below depends on it.
    png.format = PNG_FORMAT_RGBA;
    image.width = png.width;
    image.height = png.height;
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    // A row stride of 0 tells libpng that the rows are tightly packed.
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) image.pixels.clear();
    return image;
}

TEST(Png, WritesPixelsThatDecodeUnchanged) {
    RgbaImage image{3, 2, {}};
    // 3 x 2 pixels need 24 bytes, and 23 * 11 = 253 stays within a byte, so all values differ.
    for (int i = 0; i < 24; ++i) image.pixels.push_back(static_cast<std::uint8_t>(i * 11));
    image.pixels[3] = 0;  // alpha kept as given, even fully transparent
    const auto path = scratch("capture.png");
    auto written = write_png(path, image);
    ASSERT_TRUE(written) << written.error();
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".part"));
    const RgbaImage decoded = decode(path);
    EXPECT_EQ(decoded.width, 3u);
    EXPECT_EQ(decoded.height, 2u);
    EXPECT_EQ(decoded.pixels, image.pixels);
    std::filesystem::remove_all(path.parent_path());
}

TEST(Png, RefusesWhatItCannotWrite) {
    const RgbaImage pixel{1, 1, {1, 2, 3, 4}};
    auto missing_folder = write_png("/nonexistent-folder/capture.png", pixel);
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error(), "write /nonexistent-folder/capture.png: No such file or directory");

    // Four bytes are one pixel, while a 2 x 2 image needs 16.
    const RgbaImage short_pixels{2, 2, {1, 2, 3, 4}};
    auto mismatch = write_png(scratch("short.png"), short_pixels);
    ASSERT_FALSE(mismatch);
    EXPECT_THAT(mismatch.error(), ::testing::EndsWith("short.png: pixel count does not match the size"));
    std::filesystem::remove_all(scratch("x").parent_path());
}

}  // namespace
}  // namespace qm_render::gpu
