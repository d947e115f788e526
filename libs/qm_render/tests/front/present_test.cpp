// Presenting front frames to a window on a private X display, resizing, the
// surface's hand-over to the world renderer, and the automatic fallback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <variant>

#include "atlas_state.hpp"
#include "front/encoder.hpp"
#include "front_draw.hpp"
#include "gpu/world.hpp"
#include "qm_render/window.hpp"
#include "../x_display.hpp"

namespace qm_render::front::gpu {
namespace {

using qm_render::front::testing::atlas_state;

// The first 60 calls are not judged, so the run of slow frames starts at call 61 and its 120th
// falls on call 180. Checking each of the 179 calls before it also catches an engagement that
// comes too early.
TEST(FrontFallback, EngagesOnTheHundredTwentiethSlowFrameAfterTheFirstSixty) {
    auto s = atlas_state();
    s->cpu_frame_ms = 30;
    for (int frame = 1; frame <= 179; ++frame) {
        note_frame_time(*s);
        ASSERT_FALSE(s->fallback_engaged) << frame;
    }
    // 179 calls less the first 60 leaves a run of 119, one short of engaging.
    EXPECT_EQ(s->slow_frames, 119u);
    note_frame_time(*s);  // frame 180
    EXPECT_TRUE(s->fallback_engaged);
}

TEST(FrontFallback, AFastFrameResetsTheRunAndTwelveIsNotSlow) {
    auto s = atlas_state();
    // Starting beyond the first sixty frames makes each call below count from the start, so 50
    // calls give a run of exactly 50.
    s->frames_submitted = 100;
    s->cpu_frame_ms = 13;
    for (int i = 0; i < 50; ++i) note_frame_time(*s);
    EXPECT_EQ(s->slow_frames, 50u);
    // Exactly on the limit: slow means strictly more than 12 ms, and one frame that is not slow
    // sets the whole run of 50 back to 0 rather than lowering it by one.
    s->cpu_frame_ms = 12.0;
    note_frame_time(*s);
    EXPECT_EQ(s->slow_frames, 0u);
    // A slow GPU time counts as well.
    s->gpu_frame_ms = 12.5;
    // The CPU time is still 12.0, which was just shown not to be slow, so the count can rise here
    // only through the GPU time of 12.5.
    note_frame_time(*s);
    EXPECT_EQ(s->slow_frames, 1u);
}

// Off-screen without GPU timestamps, a software device's drawing shows only
// in the wait for the GPU's completion: the CPU side is fast.
TEST(FrontFallback, SlowWholeFramesEngageItThoughTheCpuSideIsFast) {
    auto s = atlas_state();
    s->frames_submitted = 100;
    s->cpu_frame_ms = 2;
    // The CPU time of 2 ms would reset the run on its own; the whole-frame time is what makes
    // these frames slow.
    s->frame_ms = 170;
    for (int i = 0; i < 119; ++i) note_frame_time(*s);
    EXPECT_EQ(s->slow_frames, 119u);
    EXPECT_FALSE(s->fallback_engaged);
    note_frame_time(*s);
    EXPECT_TRUE(s->fallback_engaged);
    // With the whole frame under the limit as well as the CPU side, nothing is slow any more and
    // the run ends.
    s->frame_ms = 11.5;
    note_frame_time(*s);
    EXPECT_EQ(s->slow_frames, 0u);
}

// A window whose images come late (a display a little slower than the frame
// rate, presented in order) and a frame of a set encoding cost, on a clock of
// the test's own.
class SlowImages final : public FramePresenter {
public:
    SlowImages(std::chrono::milliseconds acquire, std::chrono::milliseconds encode, std::chrono::milliseconds present)
        : acquire_(acquire), encode_(encode), present_(present) {}
    Acquired acquire() override {
        // Time passes by adding to the clock, not by sleeping, so 300 frames cost no real waiting
        // and the measured times come out exact.
        clock_ += acquire_;
        return Acquired::optimal;
    }
    Result<void> encode_and_submit() override {
        clock_ += encode_;
        return {};
    }
    Result<void> present() override {
        clock_ += present_;
        ++presented;
        return {};
    }
    Result<void> configure() override { return {}; }
    // The clock moves only inside acquire, encode_and_submit and present, so whatever
    // present_frame measures is a sum of those set steps and nothing from the machine running the
    // test.
    std::chrono::steady_clock::time_point now() override { return clock_; }
    int presented = 0;

private:
    std::chrono::steady_clock::time_point clock_{};
    std::chrono::milliseconds acquire_, encode_, present_;
};

// The wait for an image and the present are the display's pace, not the
// frame's cost: only what the frame itself takes counts.
TEST(FrontFallback, JudgesTheEncodingNotTheWaitForAnImage) {
    using std::chrono::milliseconds;
    // The first two cases take 19 and 17 ms in all, well over the 12 ms limit, yet encode in 3 ms
    // and must not engage the fallback. The third encodes in 14 ms and must.
    const struct {
        milliseconds acquire, encode, present;
        bool engaged;
    } cases[] = {
        {milliseconds(14), milliseconds(3), milliseconds(2), false},
        {milliseconds(0), milliseconds(3), milliseconds(14), false},
        {milliseconds(14), milliseconds(14), milliseconds(2), true},
    };
    for (const auto& c : cases) {
        // A fresh state for each case, so that no run of slow frames or engaged fallback carries
        // over from the one before.
        auto s = atlas_state();
        SlowImages window(c.acquire, c.encode, c.present);
        // 300 frames go well past the 180th, where a steady run of slow frames would engage the
        // fallback, so a case that expects false has had the time to go wrong.
        for (int frame = 0; frame < 300; ++frame) {
            const auto drawn = present_frame(*s, window);
            ASSERT_TRUE(drawn) << drawn.error();
            ASSERT_TRUE(*drawn);
        }
        EXPECT_EQ(window.presented, 300);
        EXPECT_EQ(s->frames_submitted, 300u);
        // Equal to the encoding time alone: had the wait or the present been included, the first
        // case would read 17, 5 or 19 instead of 3.
        EXPECT_DOUBLE_EQ(s->cpu_frame_ms, static_cast<double>(c.encode.count()));
        EXPECT_EQ(s->fallback_engaged, c.engaged)
            << c.acquire.count() << " ms for an image, " << c.encode.count() << " ms encoding";
    }
}

// What each answer of the surface makes of the frame.
TEST(FrontPresent, EachSurfaceAnswerEndsTheFrameAsItSays) {
    using Acquired = FramePresenter::Acquired;
    // A surface that gives one fixed answer and counts the calls that follow, which shows the
    // steps present_frame took or left out.
    struct Answering final : FramePresenter {
        Acquired answer = Acquired::optimal;
        int encoded = 0, presented = 0, configured = 0;
        Acquired acquire() override { return answer; }
        Result<void> encode_and_submit() override {
            ++encoded;
            return {};
        }
        Result<void> present() override {
            ++presented;
            return {};
        }
        Result<void> configure() override {
            ++configured;
            return {};
        }
        // A clock that stands still makes each measured time zero, so timing plays no part in
        // these cases.
        std::chrono::steady_clock::time_point now() override { return {}; }
    };
    const struct {
        Acquired answer;
        // A bool is the value of a successful call, true when the frame was presented and false
        // when it was skipped; a string is the error of a failed one. The errors are spelled as
        // std::string because older variant rules would turn a bare literal into the bool.
        std::variant<bool, std::string> result;
        const char* status;
        // Suboptimal still presents the frame and configures the surface once; outdated configures
        // it without presenting. Lost and invalid do neither, and leave the status at "ready".
        int presented, configured;
    } cases[] = {
        {Acquired::optimal, true, "presented", 1, 0},
        {Acquired::suboptimal, true, "presented", 1, 1},
        {Acquired::timeout, false, "timeout", 0, 0},
        {Acquired::occluded, false, "occluded", 0, 0},
        {Acquired::outdated, false, "outdated", 0, 1},
        {Acquired::lost, std::string("front surface was lost"), "ready", 0, 0},
        {Acquired::invalid, std::string("front surface validation failed"), "ready", 0, 0},
    };
    for (const auto& c : cases) {
        auto s = atlas_state();
        Answering surface;
        surface.answer = c.answer;
        const auto drawn = present_frame(*s, surface);
        if (const auto* presented = std::get_if<bool>(&c.result)) {
            ASSERT_TRUE(drawn) << c.status << ": " << drawn.error();
            EXPECT_EQ(*drawn, *presented) << c.status;
        } else {
            ASSERT_FALSE(drawn) << c.status;
            EXPECT_EQ(drawn.error(), std::get<std::string>(c.result));
        }
        EXPECT_STREQ(s->surface_status, c.status);
        // Compared with the presented count on purpose of the table: a frame is encoded exactly
        // when it is presented, so a skipped or failed one costs no encoding.
        EXPECT_EQ(surface.encoded, c.presented) << c.status;
        EXPECT_EQ(surface.presented, c.presented) << c.status;
        EXPECT_EQ(surface.configured, c.configured) << c.status;
        EXPECT_EQ(s->frames_submitted, static_cast<std::uint64_t>(c.presented)) << c.status;
    }
}

TEST(FrontFallback, ClearingTheShellsPermissionDisengagesIt) {
    FrontRenderer renderer(atlas_state());
    // A reference to the renderer's own state, so that set_fallback_allowed and the direct calls
    // of note_frame_time work on the same flags and counters.
    FrontRenderer::State& s = renderer.state();
    s.fallback_engaged = true;
    renderer.set_fallback_allowed(false);
    EXPECT_FALSE(s.fallback_engaged);
    // Past the first sixty frames and with 200 slow ones to come, the fallback would engage if it
    // were allowed. Without permission the run is not even counted, so it stays at 0.
    s.frames_submitted = 500;
    s.cpu_frame_ms = 50;
    for (int i = 0; i < 200; ++i) note_frame_time(s);
    EXPECT_FALSE(s.fallback_engaged);
    EXPECT_EQ(s.slow_frames, 0u);
}

TEST(FrontRendererHeadless, HasNoSurfaceToDrawOrHandOver) {
    auto renderer = FrontRenderer::headless(64, 48);
    ASSERT_TRUE(renderer) << renderer.error();
    const auto drawn = renderer->draw(FrontFrame{});
    ASSERT_FALSE(drawn);
    EXPECT_EQ(drawn.error(), "headless renderer uses capture_rgba");
    auto made = renderer->world_renderer(false);
    ASSERT_TRUE(made) << made.error();
    qm_render::gpu::Renderer world = std::move(*made);
    EXPECT_FALSE(renderer->show_world(world));
    const auto back = renderer->show_front(world);
    ASSERT_TRUE(back) << back.error();
    // Two layers: the call succeeds, but the optional inside is empty because there was no surface
    // to take back.
    EXPECT_FALSE(*back);
    // Resizing replaces the off-screen target; 0 on a side or the same size does nothing.
    ASSERT_TRUE(renderer->resize(0, 500));
    ASSERT_TRUE(renderer->resize(64, 48));
    EXPECT_EQ(renderer->width(), 64u);
    ASSERT_TRUE(renderer->resize(100, 30));
    // The colour target and the tile depth must both follow the new size, since they are drawn to
    // together; one side of each is checked.
    EXPECT_EQ(renderer->state().offscreen_target->texture.desc.width, 100u);
    EXPECT_EQ(renderer->state().tile_depth.texture.desc.height, 30u);
    // The width is cut to the device's texture limit, and the height, which scaling would bring
    // below 1, stays at 1. The check needs a device whose limit is no more than 40,000.
    ASSERT_TRUE(renderer->resize(40'000, 1));
    EXPECT_EQ(renderer->width(), renderer->state().device->limits().maxTextureDimension2D);
    EXPECT_EQ(renderer->height(), 1u);
}

// The share of the window's pixels showing `colour` (within the paper grain),
// and whether they all lie in one window-sized rectangle.
struct Shown {
    double share = 0;
    bool window_sized = false;
};

// The share is measured against the window's area w by h, not the screenshot's, so a full window
// gives 1 however large the display is.
Shown colour_in_window(const qm_render::testing::Screenshot& shot, std::array<std::uint8_t, 4> colour, std::uint32_t w,
                       std::uint32_t h) {
    std::size_t hits = 0;
    // The bounding box starts inside out, with left and top at the far edges and right and bottom
    // at 0, so the first hit sets all four sides.
    std::uint32_t left = shot.width, top = shot.height, right = 0, bottom = 0;
    for (std::uint32_t y = 0; y < shot.height; ++y) {
        for (std::uint32_t x = 0; x < shot.width; ++x) {
            const auto p = shot.at(x, y);
            bool near = true;
            // Each colour channel may differ by up to 6, so 200 accepts 194 to 206; alpha is not
            // compared.
            for (int i = 0; i < 3; ++i) near = near && std::abs(int{p[i]} - int{colour[i]}) <= 6;
            if (!near) continue;
            ++hits;
            left = std::min(left, x), top = std::min(top, y);
            // Right and bottom lie one past the last hit, so the differences are sizes: hits from
            // x = 80 to 239 give 240 - 80 = 160.
            right = std::max(right, x + 1), bottom = std::max(bottom, y + 1);
        }
    }
    // Without hits the box is still inside out and the unsigned subtraction would wrap, hence the
    // test of hits first.
    return {static_cast<double>(hits) / (static_cast<double>(w) * h), hits > 0 && right - left == w && bottom - top == h};
}

TEST(FrontRendererWindow, PresentsFramesHandsTheSurfaceOverAndTakesItBack) {
    auto display = qm_render::testing::VirtualDisplay::start(320, 240);
    ASSERT_TRUE(display) << display.error();
    // Must come before the window is opened, which is how it lands on the private display. The
    // variable stays set for the rest of the process.
    setenv("DISPLAY", display->name().c_str(), 1);
    auto window = window::Window::open({"front test", 160, 120, false});
    ASSERT_TRUE(window) << window.error();
    auto made = FrontRenderer::for_window(*window);
    ASSERT_TRUE(made) << made.error();
    FrontRenderer& renderer = *made;
    ASSERT_TRUE(renderer.has_surface());
    EXPECT_FALSE(renderer.state().offscreen_target);
    EXPECT_EQ(renderer.state().config.format, WGPUTextureFormat_RGBA8UnormSrgb);
    EXPECT_EQ(renderer.state().config.alpha_mode, WGPUCompositeAlphaMode_Auto);

    FrontFrame frame;
    frame.width = 160;
    frame.height = 120;
    frame.still = true;
    Panel sheet;
    // The panel covers the whole window, so nearly all of its pixels should show the fill.
    sheet.rect = {0, 0, 160, 120};
    sheet.fill = rgb8(200, 60, 40);
    frame.panels.push_back(sheet);
    const auto colour = testing::srgb_bytes(sheet.fill);

    Shown shown;
    std::vector<window::Event> events;
    for (int attempt = 0; attempt < 60 && shown.share < 0.95; ++attempt) {
        window->poll_events(events);
        auto drawn = renderer.draw(frame);
        ASSERT_TRUE(drawn) << drawn.error();
        // False means that no image was presented this time, not a failure, so the loop simply
        // tries again.
        if (!*drawn) continue;
        EXPECT_STREQ(renderer.state().surface_status, "presented");
        // Screenshots are taken on attempts 2, 5, 8 and so on, and only if that attempt presented
        // a frame.
        if (attempt % 3 != 2) continue;
        auto shot = display->screenshot();
        ASSERT_TRUE(shot) << shot.error();
        shown = colour_in_window(*shot, colour, 160, 120);
    }
    EXPECT_GE(shown.share, 0.95);
    EXPECT_TRUE(shown.window_sized);
    EXPECT_GT(renderer.state().frames_submitted, 0u);
    EXPECT_GT(renderer.timing().cpu_frame_ms, 0.0);

    // The world takes the surface; the front renderer cannot draw meanwhile.
    auto world_made = renderer.world_renderer(false);
    ASSERT_TRUE(world_made) << world_made.error();
    qm_render::gpu::Renderer world = std::move(*world_made);
    // The world renderer was made before this resize, so its width of 120 below shows that it
    // takes the current size at the hand-over.
    ASSERT_TRUE(renderer.resize(120, 90));
    EXPECT_TRUE(renderer.show_world(world));
    // The surface is already with the world, so a second hand-over has nothing to move and returns
    // false.
    EXPECT_FALSE(renderer.show_world(world));
    EXPECT_TRUE(world.has_surface());
    EXPECT_EQ(world.width(), 120u);
    const auto refused = renderer.draw(frame);
    ASSERT_FALSE(refused);
    // While its surface is away, the renderer refuses to draw with the same error as a headless
    // one.
    EXPECT_EQ(refused.error(), "headless renderer uses capture_rgba");
    const auto back = renderer.show_front(world);
    ASSERT_TRUE(back) << back.error();
    ASSERT_TRUE(*back);
    // The first dereference opens the result and the second the optional, which holds the size the
    // surface came back with.
    EXPECT_EQ(**back, (std::array<std::uint32_t, 2>{120, 90}));
    EXPECT_FALSE(world.has_surface());
    frame.width = 120;
    frame.height = 90;
    bool presented = false;
    // A frame may be skipped just after the surface returns, so a few attempts are allowed before
    // the test fails.
    for (int attempt = 0; attempt < 10 && !presented; ++attempt) {
        auto drawn = renderer.draw(frame);
        ASSERT_TRUE(drawn) << drawn.error();
        presented = *drawn;
    }
    EXPECT_TRUE(presented);
    // The measurement belongs to headless renderers: refused before drawing.
    const std::uint64_t submitted = renderer.state().frames_submitted;
    const auto measured = renderer.draw_offscreen(frame);
    ASSERT_FALSE(measured);
    EXPECT_EQ(measured.error(), "offscreen measurement requires a headless renderer");
    // The unchanged count shows that the refusal came before any frame was submitted.
    EXPECT_EQ(renderer.state().frames_submitted, submitted);
    auto pumped = renderer.state().device->pump();
    EXPECT_TRUE(pumped) << pumped.error();
}

}  // namespace
}  // namespace qm_render::front::gpu
