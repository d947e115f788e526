// Frames reach the screen: a window on a private Xvfb display shows frames of
// one colour, through the GPU surface and through the readback fallback, as a
// screenshot of the X display proves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "gpu/presenter.hpp"
#include "x_display.hpp"

namespace qm_render::gpu {
namespace {

// The window is smaller than the 320 x 240 display in both directions, so a frame that covered the
// whole screen would fail the size check.
constexpr std::uint32_t kWindowWidth = 160;
constexpr std::uint32_t kWindowHeight = 120;

// A channel in 0..1 as the 8 bits the target stores.
std::uint8_t stored(double linear, bool srgb) {
    // A target that is not sRGB keeps the value as it is: 0.5 gives 127.5, which rounds to 128. An
    // sRGB target stores the encoded value: 0.5 becomes about 0.7354, stored as 188.
    double value = linear;
    if (srgb) value = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::lround(value * 255.0));
}

// One step of difference per channel is accepted, because a value such as 127.5 may be rounded
// either way when the frame is drawn.
bool near(const std::array<std::uint8_t, 3>& a, const std::array<std::uint8_t, 3>& b) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(int{a[i]} - int{b[i]}) > 1) return false;
    }
    return true;
}

// The pixels of the screenshot that show `colour` must be exactly the
// window: one rectangle of the window's size.
::testing::AssertionResult shows_window_of(const qm_render::testing::Screenshot& shot,
                                           const std::array<std::uint8_t, 3>& colour) {
    // The bounds start inside out, so the first matching pixel sets all four. Right and bottom lie
    // one past the last match, which makes the differences below plain sizes.
    std::uint32_t count = 0, left = shot.width, top = shot.height, right = 0, bottom = 0;
    for (std::uint32_t y = 0; y < shot.height; ++y) {
        for (std::uint32_t x = 0; x < shot.width; ++x) {
            if (!near(shot.at(x, y), colour)) continue;
            ++count;
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x + 1);
            bottom = std::max(bottom, y + 1);
        }
    }
    // The count and the bounds are both needed: 19200 matches within a 160 x 120 rectangle leave
    // no room for a hole or for a stray pixel elsewhere. With no match the count fails first, so
    // the wrapped unsigned differences do not matter.
    if (count == kWindowWidth * kWindowHeight && right - left == kWindowWidth && bottom - top == kWindowHeight) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << count << " pixels of the colour, bounds " << left << "," << top << " to "
                                         << right << "," << bottom;
}

class WindowPresents : public ::testing::TestWithParam<Presentation> {};

TEST_P(WindowPresents, FramesOfAKnownColourReachTheScreen) {
    auto display = qm_render::testing::VirtualDisplay::start(320, 240);
    ASSERT_TRUE(display) << display.error();
    // This has to come before the window is opened, since an X client takes its display from this
    // variable.
    setenv("DISPLAY", display->name().c_str(), 1);
    auto window = window::Window::open({"window test", kWindowWidth, kWindowHeight, false});
    ASSERT_TRUE(window) << window.error();
    WindowGpu gpu;
    auto opened = open_window_gpu(gpu, *window, {}, "window test", GetParam());
    ASSERT_TRUE(opened) << opened.error();
    WindowOutput& output = *gpu.output;
    // Without this check the surface case could pass by way of the readback path and prove nothing
    // about the surface.
    ASSERT_EQ(output.presentation(), GetParam()) << "the surface could not be used; the output fell back";
    ASSERT_EQ(output.width(), kWindowWidth);
    ASSERT_EQ(output.height(), kWindowHeight);

    // The three channels differ, so a swap of red and blue on the way to the screen would show.
    const WGPUColor colour{1.0, 0.5, 0.0, 1.0};
    // Clear colours are linear and an sRGB target encodes them on store, so the expected bytes
    // depend on the format: 255, 188, 0 with sRGB and 255, 128, 0 without.
    const bool srgb = output.format() == WGPUTextureFormat_RGBA8UnormSrgb || output.format() == WGPUTextureFormat_BGRA8UnormSrgb;
    const std::array<std::uint8_t, 3> expected{stored(colour.r, srgb), stored(colour.g, srgb), stored(colour.b, srgb)};

    // The X server shows a frame some time after it was presented: present
    // frames until the screenshot shows it, within a bound.
    ::testing::AssertionResult shown = ::testing::AssertionFailure() << "no frame was presented";
    std::vector<window::Event> events;
    // A screenshot is taken on every third frame, 2, 5 and so on up to 59, so at most 20 are
    // compared. A frame that is not ready still uses up its turn, which keeps the loop bounded.
    for (int frame = 0; frame < 60 && !shown; ++frame) {
        window->poll_events(events);
        auto acquired = output.acquire();
        ASSERT_TRUE(acquired) << acquired.error();
        if (acquired->status != FrameStatus::ready) continue;
        auto encoder = gpu.device.create_encoder("window test frame");
        ASSERT_TRUE(encoder) << encoder.error();
        // The descriptor holds only a pointer to this attachment, so it must stay alive until the
        // pass has begun. The pass records no draw; the colour has to come from the attachment
        // alone.
        const auto attachment = color_attachment(acquired->target, colour);
        WGPURenderPassDescriptor descriptor{};
        descriptor.label = view("window test frame");
        descriptor.colorAttachmentCount = 1;
        descriptor.colorAttachments = &attachment;
        auto pass = begin_pass(gpu.device, *encoder, descriptor);
        ASSERT_TRUE(pass) << pass.error();
        end_pass(gpu.device, *pass);
        // The commands are submitted before the present, so that the frame handed over already
        // holds the colour.
        ASSERT_TRUE(gpu.device.submit(*encoder));
        auto presented = output.present(*acquired);
        ASSERT_TRUE(presented) << presented.error();
        auto pumped = gpu.device.pump();
        ASSERT_TRUE(pumped) << pumped.error();
        if (frame % 3 != 2) continue;
        auto shot = display->screenshot();
        ASSERT_TRUE(shot) << shot.error();
        shown = shows_window_of(*shot, expected);
    }
    EXPECT_TRUE(shown) << "expected colour " << int{expected[0]} << "," << int{expected[1]} << "," << int{expected[2]};

    // A zero side is ignored; a new size is taken and the next frame draws.
    ASSERT_TRUE(output.resize(0, 50));
    EXPECT_EQ(output.width(), kWindowWidth);
    ASSERT_TRUE(output.resize(120, 90));
    EXPECT_EQ(output.width(), 120u);
    EXPECT_EQ(output.height(), 90u);
    // After the resize only the acquire, the present and the pump are checked; no screenshot is
    // compared at the new size.
    auto resized = output.acquire();
    ASSERT_TRUE(resized) << resized.error();
    EXPECT_EQ(resized->status, FrameStatus::ready);
    EXPECT_TRUE(output.present(*resized));
    EXPECT_TRUE(gpu.device.pump());
}

INSTANTIATE_TEST_SUITE_P(Paths, WindowPresents, ::testing::Values(Presentation::surface, Presentation::readback),
                         [](const auto& info) {
                             // The name becomes the last part of the test's name, where GoogleTest
                             // accepts only letters, digits and underscores.
                             return std::string(info.param == Presentation::surface ? "Surface" : "ReadbackFallback");
                         });

TEST(Xwd, ReadsTrueColourPixelsInEitherByteOrder) {
    // A 2 x 1 picture, 32 bits per pixel, masks 0xff0000 / 0xff00 / 0xff.
    for (std::uint32_t byte_order : {0u, 1u}) {
        std::vector<std::uint8_t> bytes;
        // Header words are written with the high byte first in both rounds; the byte order field
        // applies to the pixels alone.
        auto field = [&](std::uint32_t v) {
            for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> s));
        };
        // The first word is the size of the header with the window name: 25 words of 4 bytes and
        // the 4 letters of "root" make 104.
        const std::uint32_t header[25] = {104, 7, 2, 24, 2, 1, 0, byte_order, 32, 0, 32, 32, 8, 4,
                                          0xff0000, 0xff00, 0xff, 8, 0, 0, 2, 1, 0, 0, 0};
        for (auto v : header) field(v);
        bytes.insert(bytes.end(), {'r', 'o', 'o', 't'});
        const std::uint32_t pixels[2] = {0x00123456, 0x00abcdef};
        for (auto p : pixels) {
            // 0x00123456 is laid out as 56 34 12 00 for byte order 0 and as 00 12 34 56 for byte
            // order 1; both must read back as the same colour.
            std::uint8_t le[4] = {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8),
                                  static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 24)};
            if (byte_order == 0) bytes.insert(bytes.end(), le, le + 4);
            else bytes.insert(bytes.end(), {le[3], le[2], le[1], le[0]});
        }
        auto shot = qm_render::testing::parse_xwd(bytes);
        ASSERT_TRUE(shot) << shot.error();
        EXPECT_EQ(shot->at(0, 0), (std::array<std::uint8_t, 3>{0x12, 0x34, 0x56}));
        EXPECT_EQ(shot->at(1, 0), (std::array<std::uint8_t, 3>{0xab, 0xcd, 0xef}));
        // One byte short of the last pixel, the picture must be refused rather than read past its
        // end.
        bytes.pop_back();
        EXPECT_FALSE(qm_render::testing::parse_xwd(bytes));
    }
}

}  // namespace
}  // namespace qm_render::gpu
