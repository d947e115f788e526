// The game's cursor pictures become the window's system cursor: the X
// server's current cursor image is read back and compared with the picture
// the front renderer draws for the key.
#include <gtest/gtest.h>

#include <cstdlib>

#include "qm_client/pointer.hpp"
#include "qm_client/walk/app.hpp"
#include "support.hpp"
#include "x_tools.hpp"
#include "x_display.hpp"

namespace qm_client::pointer {
namespace {

using quillmarn::testing::XCursorImage;

// Gives each test its own 200x200 X display with one focused window and the pointer inside it. The
// members are optional because they are filled step by step in SetUp, where a failed step ends the
// setup.
class CursorOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = qm_render::testing::VirtualDisplay::start(200, 200);
        ASSERT_TRUE(started) << started.error();
        display_.emplace(std::move(*started));
        // Has to come before the event loop and the window are made: neither is handed a display
        // name, so they depend on the environment.
        setenv("DISPLAY", display_->name().c_str(), 1);
        auto loop = qm_render::window::EventLoop::create();
        ASSERT_TRUE(loop) << loop.error();
        loop_.emplace(std::move(*loop));
        auto window = qm_render::window::Window::open({"cursor test", 200, 200, false});
        ASSERT_TRUE(window) << window.error();
        window_.emplace(std::move(*window));
        // The pointer over the window, so its cursor is the one shown.
        ASSERT_TRUE(quillmarn::testing::warp_pointer(display_->name(), 100, 100));
        settle();
        ASSERT_TRUE(window_->focused()) << "the window did not get the keyboard focus";
    }
    // The window goes before its loop, and both go while the display still runs, since display_
    // lives until the fixture is destroyed.
    void TearDown() override {
        window_.reset();
        loop_.reset();
    }
    // Runs five waits with deadlines 20 ms ahead, about 100 ms in all, so that window and server
    // can catch up before a test looks at them. The events collected are dropped.
    void settle() {
        std::vector<qm_render::window::Event> events;
        for (int i = 0; i < 5; ++i) loop_->wait(qm_render::window::Clock::now() + std::chrono::milliseconds(20), events);
    }
    // A failed read gives an empty image, so callers have to check the size or the pixels before
    // they rely on it.
    XCursorImage shown() {
        settle();
        return quillmarn::testing::current_cursor(display_->name()).value_or(XCursorImage{});
    }

    std::optional<qm_render::testing::VirtualDisplay> display_;
    std::optional<qm_render::window::EventLoop> loop_;
    std::optional<qm_render::window::Window> window_;
};

CursorRequest request(std::uint8_t form, float size) {
    CursorRequest r;
    r.form = form;
    r.size = size;
    r.fill = kCursorFill;
    r.outline = kCursorOutline;
    return r;
}

// One cache serves all three stages, so the size check at the end also covers the arrow and the
// hidden form.
TEST_F(CursorOnScreen, APictureKeyShowsItsPictureOnceMadeAndTheArrowWhenNotShown) {
    CursorCache cache;
    CursorRequest drawn;
    // Sets up the key first, because apply_cursor is given only the cache, the window and whether
    // to show it.
    cursor_key(drawn, cache, request(kFormText, 40), 1.0f);
    apply_cursor(cache, *window_, true);
    apply_cursor(cache, *window_, true);
    EXPECT_EQ(cache.size(), 1u) << "one system cursor per key";

    // The colours are written out as numbers instead of using the constants from request(), so
    // changing those constants alone makes the comparison fail.
    const auto picture = qm_render::front::cursor::picture(
        qm_render::front::cursor::CursorForm::text(), {27 / 255.0f, 40 / 255.0f, 34 / 255.0f},
        {248 / 255.0f, 246 / 255.0f, 239 / 255.0f}, true, 40);
    const XCursorImage image = shown();
    // These stop the test on a mismatch, because the loop below indexes the picture by the shown
    // image's pixels.
    ASSERT_EQ(image.width, picture.side);
    ASSERT_EQ(image.height, picture.side);
    EXPECT_EQ(image.hot_x, static_cast<std::uint32_t>(picture.hotspot.x));
    EXPECT_EQ(image.hot_y, static_cast<std::uint32_t>(picture.hotspot.y));
    std::size_t same = 0, opaque = 0;
    for (std::size_t i = 0; i < image.argb.size(); ++i) {
        const std::uint8_t* p = &picture.rgba[i * 4];
        // Packs RGBA bytes into the server's ARGB word: an opaque 27, 40, 34 becomes 0xff1b2822.
        // The colours are not multiplied by alpha here, so the picture must already hold them
        // premultiplied.
        const std::uint32_t expected = (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) |
                                       (std::uint32_t{p[1]} << 8) | p[2];
        same += image.argb[i] == expected;
        opaque += p[3] == 255;
    }
    EXPECT_EQ(same, image.argb.size());
    // What the X server shows, on white, for people to look at.
    qm_render::gpu::RgbaImage look{image.width, image.height, {}};
    for (std::uint32_t p : image.argb) {
        const std::uint32_t a = p >> 24;
        for (int shift : {16, 8, 0}) {
            // Premultiplied colour over white only needs the uncovered share of white added:
            // colour 64 at alpha 128 gives 64 + 127 = 191.
            look.pixels.push_back(static_cast<std::uint8_t>(((p >> shift) & 0xff) + (255 - a)));
        }
        look.pixels.push_back(255);
    }
    EXPECT_TRUE(qm_render::gpu::write_png(quillmarn::testing::output_folder() / "text-cursor.png", look));
    // Two fully clear pictures would also match pixel for pixel; this demands that something solid
    // was drawn.
    EXPECT_GT(opaque, 20u);

    // Not shown: the system arrow, whatever the key.
    apply_cursor(cache, *window_, false);
    const XCursorImage arrow = shown();
    EXPECT_NE(arrow.argb, image.argb);

    // The hidden form: a cursor of nothing but clear pixels.
    cache.set_current_form(kKeyHidden);
    apply_cursor(cache, *window_, true);
    const XCursorImage hidden = shown();
    // all_of holds for an empty range, so without this a failed read would pass as a hidden
    // cursor.
    ASSERT_FALSE(hidden.argb.empty());
    EXPECT_TRUE(std::all_of(hidden.argb.begin(), hidden.argb.end(), [](std::uint32_t p) { return p >> 24 == 0; }));
    EXPECT_EQ(cache.size(), 1u);
}

// Mouse look in the world holds the pointer in place and lets it go again.
TEST_F(CursorOnScreen, MouseLookHoldsThePointerAndLetsItGo) {
    using Grab = qm_render::window::Window::Grab;
    // Each kind of hold is followed by a release, so letting go is checked from both, and
    // confining starts from a free pointer.
    const std::pair<walk::input::Grab, Grab> steps[] = {
        {walk::input::Grab::locked, Grab::locked},
        {walk::input::Grab::none, Grab::none},
        {walk::input::Grab::confined, Grab::confined},
        {walk::input::Grab::none, Grab::none},
    };
    for (const auto& [asked, held] : steps) {
        walk::hold_pointer(*window_, asked);
        settle();
        EXPECT_EQ(window_->cursor_grab(), held) << static_cast<int>(asked);
    }
}

}  // namespace
}  // namespace qm_client::pointer
