// Whole front frames encoded on the GPU and captured: what reaches the
// pixels, the load and clear rules of layers, and the encoder's limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "front/encoder.hpp"
#include "front_draw.hpp"
#include "gpu/readback.hpp"
#include "gpu/target.hpp"

namespace qm_render::front::gpu {
namespace {

using testing::srgb_bytes;

// Pixels lie row by row at four bytes each, with no padding between rows. In a capture 320 wide,
// (160, 100) starts at byte (100 * 320 + 160) * 4 = 128640. Widening y to size_t keeps the product
// from wrapping in 32 bits. There is no bounds check, so x and y must lie inside the capture.
std::array<std::uint8_t, 4> pixel(const RgbaCapture& c, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * c.width + x) * 4;
    return {c.pixels[i], c.pixels[i + 1], c.pixels[i + 2], c.pixels[i + 3]};
}

::testing::AssertionResult near(std::array<std::uint8_t, 4> got, std::array<std::uint8_t, 4> want, int tolerance) {
    return testing::bytes_near(got, want, tolerance);
}

// Each test gets its own renderer, so a changed size, a cached ground or a filled glyph atlas
// can't leak from one test into the next.
class FrontFrames : public ::testing::Test {
protected:
    // The renderer is made here because ASSERT needs a function returning void. A fatal failure in
    // SetUp also skips the test body, so renderer() isn't reached with the optional still empty.
    void SetUp() override {
        auto made = FrontRenderer::headless(320, 200);
        ASSERT_TRUE(made) << made.error();
        renderer_.emplace(std::move(*made));
    }
    FrontRenderer& renderer() { return *renderer_; }

    // The size matches the renderer of the fixture. With the still flag and a fixed sky time,
    // captures of equal frames can be compared byte for byte.
    static FrontFrame still_frame() {
        FrontFrame f;
        f.width = 320;
        f.height = 200;
        f.still = true;
        f.sky_time = 1.7e9;
        return f;
    }
    // The panel spans x 100 to 220 and y 60 to 140. Its centre is (160, 100), the pixel these
    // tests sample, while (60, 190) lies outside it and shows the ground.
    static Panel opaque_panel(Color fill) {
        Panel p;
        p.rect = {100, 60, 120, 80};
        p.fill = fill;
        return p;
    }

private:
    std::optional<FrontRenderer> renderer_;
};

TEST_F(FrontFrames, PanelsAndTextReachThePixelsOverTheBackdrop) {
    FrontFrame frame = still_frame();
    frame.panels.push_back(opaque_panel(rgb8(200, 60, 40)));
    TextRun run;
    run.text = "H";
    run.rect = {10, 120, 100, 80};
    run.size = 60;
    run.color = rgb8(255, 255, 255);
    frame.text_runs.push_back(run);
    auto capture = renderer().capture_layers_rgba({frame});
    ASSERT_TRUE(capture) << capture.error();
    ASSERT_EQ(capture->width, 320u);
    ASSERT_EQ(capture->pixels.size(), 320u * 200u * 4u);
    // The panel's sheet, grain and all (at most about 1.3 % of a channel).
    EXPECT_TRUE(near(pixel(*capture, 160, 100), srgb_bytes(rgb8(200, 60, 40)), 5));
    // The glyph's stem is white over the dark ground.
    int white = 0;
    for (std::uint32_t y = 120; y < 200; ++y) {
        // The scanned area is the run's own box. It overlaps the panel's lower left corner, but
        // the panel's red of about 200 stays under the limit of 240, so only glyph pixels count.
        for (std::uint32_t x = 10; x < 110; ++x) white += pixel(*capture, x, y)[0] > 240 ? 1 : 0;
    }
    EXPECT_GT(white, 200);
    // Every pixel is opaque: the ground covers the frame.
    for (std::size_t i = 3; i < capture->pixels.size(); i += 4) ASSERT_EQ(capture->pixels[i], 255);
}

// The ground is drawn once into its cache and copied from it while it stays
// the same; a new colour, a new size or a fading ground is drawn anew.
TEST_F(FrontFrames, TheGroundComesFromItsCacheUntilItChanges) {
    FrontFrame night = still_frame();
    FrontFrame day = still_frame();
    day.day = true;
    // A lambda that returns a value can't use ASSERT, so a failure is recorded with EXPECT and an
    // empty capture is handed back.
    const auto capture = [&](const FrontFrame& frame) {
        auto made = renderer().capture_layers_rgba({frame});
        EXPECT_TRUE(made) << made.error();
        return made ? std::move(*made) : RgbaCapture{};
    };
    // The order matters: the first night fills the cache, the second reads it, the day frame
    // displaces it, and the last night must rebuild exactly the first bytes.
    const RgbaCapture first = capture(night);
    EXPECT_EQ(capture(night).pixels, first.pixels);
    const RgbaCapture by_day = capture(day);
    EXPECT_TRUE(near(pixel(by_day, 60, 190), srgb_bytes(rgb8(248, 244, 238)), 6));
    EXPECT_EQ(capture(night).pixels, first.pixels);

    FrontFrame fading = night;
    // Only the opacity differs from the night frame. The result must stay near the night colour
    // and yet differ somewhere from the full ground.
    fading.backdrop_opacity = 0.5f;
    const RgbaCapture faded = capture(fading);
    EXPECT_TRUE(near(pixel(faded, 60, 190), srgb_bytes(rgb8(17, 23, 38)), 14));
    EXPECT_NE(faded.pixels, first.pixels);

    ASSERT_TRUE(renderer().resize(160, 100));
    FrontFrame small = night;
    small.width = 160;
    small.height = 100;
    const RgbaCapture resized = capture(small);
    ASSERT_EQ(resized.width, 160u);
    // A renderer that was never resized gives the reference. Equal bytes show that nothing of the
    // 320 by 200 ground survived the resize.
    auto fresh = FrontRenderer::headless(160, 100);
    ASSERT_TRUE(fresh) << fresh.error();
    auto unresized = fresh->capture_layers_rgba({small});
    ASSERT_TRUE(unresized) << unresized.error();
    EXPECT_EQ(resized.pixels, unresized->pixels);
}

// Into a target that takes no copies the cached ground is drawn from the
// cache: the same pixels as the copy a capture takes.
TEST_F(FrontFrames, TheCachedGroundDrawnOrCopiedGivesTheSamePixels) {
    FrontFrame frame = still_frame();
    frame.panels.push_back(opaque_panel(rgb8(200, 60, 40)));
    auto copied = renderer().capture_layers_rgba({frame});
    ASSERT_TRUE(copied) << copied.error();
    // This is the state that has just captured the frame, so its ground is already cached when the
    // second encoding starts.
    FrontRenderer::State& s = renderer().state();
    auto target = qm_render::gpu::create_offscreen_target(*s.device, "drawn ground", 320, 200, s.config.format);
    ASSERT_TRUE(target) << target.error().text;
    auto encoder = s.device->create_encoder("drawn ground");
    ASSERT_TRUE(encoder);
    // Passing false selects the path that draws the ground instead of copying it. Frame and state
    // are otherwise those of the capture.
    ASSERT_TRUE(encode_frame(s, frame, target->view.get(), *encoder, false));
    // Encoding only records the work; it must be submitted before the target is read back.
    ASSERT_TRUE(s.device->submit(*encoder));
    auto drawn = qm_render::gpu::read_rgba(*s.device, target->texture);
    ASSERT_TRUE(drawn) << drawn.error().text;
    EXPECT_EQ(drawn->pixels, copied->pixels);
}

TEST_F(FrontFrames, BackdropOnlyDrawsNothingElse) {
    FrontFrame frame = still_frame();
    frame.panels.push_back(opaque_panel(rgb8(200, 60, 40)));
    frame.backdrop_only = true;
    auto capture = renderer().capture_layers_rgba({frame});
    ASSERT_TRUE(capture) << capture.error();
    // The panel would put a red of 200 here. The tolerance of 12 around the ground's 17 is far too
    // small to let it pass.
    EXPECT_TRUE(near(pixel(*capture, 160, 100), srgb_bytes(rgb8(17, 23, 38)), 12));
}

TEST_F(FrontFrames, AnOverlayLayerLoadsWhatLiesBelowAndOthersClear) {
    FrontFrame below = still_frame();
    below.panels.push_back(opaque_panel(rgb8(200, 60, 40)));
    FrontFrame over = still_frame();
    over.backdrop_opacity = 0;  // a layer that adds nothing of its own
    over.overlay = true;
    // Layers are encoded in list order, the lower one first.
    auto kept = renderer().capture_layers_rgba({below, over});
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_TRUE(near(pixel(*kept, 160, 100), srgb_bytes(rgb8(200, 60, 40)), 5));
    over.overlay = false;
    auto cleared = renderer().capture_layers_rgba({below, over});
    ASSERT_TRUE(cleared) << cleared.error();
    // The upper layer adds nothing, so what shows is the clear colour itself, opaque black, and no
    // tolerance is needed.
    EXPECT_TRUE(near(pixel(*cleared, 160, 100), {0, 0, 0, 255}, 0));
    // The plain backdrop loads the target too.
    over.backdrop_mode = kBackdropPlain;
    auto plain = renderer().capture_layers_rgba({below, over});
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_TRUE(near(pixel(*plain, 160, 100), srgb_bytes(rgb8(200, 60, 40)), 5));
}

TEST_F(FrontFrames, SixteenThousandThreeHundredEightyFourInstancesAndNoMore) {
    FrontFrame frame = still_frame();
    // Even a frame without content takes some instances for its backdrop. They are counted first
    // so that the strokes fill exactly what is left of the limit.
    auto empty = build_frame(renderer().state(), frame);
    ASSERT_TRUE(empty);
    const std::size_t room = kMaxInstances - empty->instances.size();
    frame.strokes_under.assign(room, Stroke{rgb8(255, 255, 255), 1, 1, 2, 2, 1});
    auto full = renderer().capture_layers_rgba({frame});
    ASSERT_TRUE(full) << full.error();
    // One stroke past the limit must fail the whole frame with an error; strokes aren't silently
    // dropped.
    frame.strokes_under.push_back(Stroke{rgb8(255, 255, 255), 1, 1, 2, 2, 1});
    const auto over = renderer().capture_layers_rgba({frame});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "front vector capacity exceeded");
}

TEST_F(FrontFrames, AFullAtlasFailsTheFrameAndTheNextFrameFlushes) {
    FrontFrame frame = still_frame();
    TextRun run;
    // Forty letters at 256 pixels need more shelves than the last quarter holds.
    run.text = "ABCDEFGHIJKLMNOPQRSTUVWXYZabdfghijklmnop";
    // Forty letters take at most about 40 * 256 = 10,240 pixels if none is wider than its size, so
    // the box's width isn't what stops this run.
    run.rect = {0, 0, 20'000, 400};
    run.size = 256;
    frame.text_runs.push_back(run);
    renderer().state().shelf_top = 1536;  // just below the flush at 1537
    const auto failed = renderer().capture_layers_rgba({frame});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "front-screen glyph atlas capacity exceeded");
    // The failed frame leaves the shelf at or past the flush mark, and that is what makes the next
    // frame start the atlas afresh.
    EXPECT_GE(renderer().state().shelf_top, 1537u);
    run.text = "A";
    // The frame holds its own copy of the run, so changing run.text alone would leave the forty
    // letters in place.
    frame.text_runs = {run};
    auto next = renderer().capture_layers_rgba({frame});
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(renderer().state().shelf_top, 1u);
}

TEST_F(FrontFrames, RenderLayersSubmitsOnTheRenderersOwnEncoder) {
    FrontFrame frame = still_frame();
    frame.panels.push_back(opaque_panel(rgb8(40, 200, 60)));
    FrontRenderer::State& s = renderer().state();
    auto target = qm_render::gpu::create_offscreen_target(*s.device, "world frame", 320, 200, s.config.format);
    ASSERT_TRUE(target) << target.error();
    ASSERT_TRUE(render_layers(renderer(), frame, target->view.get()));
    auto image = qm_render::gpu::read_rgba(*s.device, target->texture);
    ASSERT_TRUE(image) << image.error();
    EXPECT_TRUE(near(image->at(160, 100), srgb_bytes(rgb8(40, 200, 60)), 5));
    // A width of zero is refused with the same message as a value that isn't finite, and the
    // refusal comes back as an error.
    frame.width = 0;
    const auto refused = render_layers(renderer(), frame, target->view.get());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "front frame dimensions/time must be finite");
}

TEST(FrontCapture, RowsArePaddedTo256BytesAndReturnedPacked) {
    // 1000 pixels take 4000 bytes, rounded up to 16 * 256 = 4096. 64 pixels take exactly 256 bytes
    // and get no padding.
    EXPECT_EQ(qm_render::gpu::readback_row_pitch(1000), 4096u);
    EXPECT_EQ(qm_render::gpu::readback_row_pitch(64), 256u);
    auto renderer = FrontRenderer::headless(1000, 600);
    ASSERT_TRUE(renderer) << renderer.error();
    FrontFrame frame;
    frame.width = 1000;
    frame.height = 600;
    auto capture = renderer->capture_layers_rgba({frame});
    ASSERT_TRUE(capture) << capture.error();
    // 1000 * 600 * 4 bytes. With the padding left in, it would be 4096 * 600 = 2,457,600.
    EXPECT_EQ(capture->pixels.size(), 2'400'000u);
    EXPECT_EQ(capture->height, 600u);
}

}  // namespace
}  // namespace qm_render::front::gpu
