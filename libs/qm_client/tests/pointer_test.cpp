// Cursor requests to cache keys, and the front phase's cursor choice.
#include "qm_client/pointer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qm_client::pointer {
namespace {

using qm_render::front::Control;
using qm_render::front::ControlKind;
using qm_render::front::FrontFrame;

// Position and variant are fixed so that tests can check they pass through; form, size and colours
// are what the cases vary.
CursorRequest request_of(std::uint8_t form, float size, std::array<float, 4> fill = kCursorFill,
                         std::array<float, 4> outline = kCursorOutline) {
    CursorRequest r;
    r.position = {10, 20};
    r.size = size;
    r.fill = fill;
    r.outline = outline;
    r.form = form;
    r.variant = 3;
    return r;
}

TEST(CursorKey, SizesAndColoursAreClampedAndRoundedHalfAwayFromZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Size times scale gives pixels, as in 32 x 1.5 = 48. At scale 1 a size of 4 is raised to 12
    // and 300 is cut to 256. Colour channels are held to 0 to 1 and then multiplied by 255, so 1.2
    // gives 255 and -0.3 gives 0. NaN takes the lower bound in both: 12 pixels, or a channel of 0.
    const struct {
        float size;
        float scale;
        std::array<float, 4> fill;
        std::uint16_t size_px;
        std::array<std::uint8_t, 3> fill_px;
    } cases[] = {
        {32, 1, kCursorFill, 32, {27, 40, 34}},
        {4, 1, {1.2f, -0.3f, 0.5f, 0.1f}, 12, {255, 0, 128}},  // 127.5 rounds up
        {300, 1, {nan, 1, 0, 1}, 256, {0, 255, 0}},
        {32, 1.5f, kCursorFill, 48, {27, 40, 34}},
        {25, 0.5f, kCursorFill, 13, {27, 40, 34}},  // 12.5 rounds away from zero
        {nan, 1, kCursorFill, 12, {27, 40, 34}},
    };
    for (const auto& c : cases) {
        CursorCache cache;
        // Starts as an arrow so that the last check shows cursor_key clears it, rather than
        // finding it empty from the start.
        CursorRequest drawn = request_of(kFormArrow, 1);
        cursor_key(drawn, cache, request_of(kFormHover, c.size, c.fill), c.scale);
        const CursorKey& key = cache.current();
        EXPECT_EQ(key.form, kFormHover);
        EXPECT_EQ(key.variant, 3);
        EXPECT_EQ(key.size, c.size_px) << c.size << " x " << c.scale;
        EXPECT_EQ(key.fill, c.fill_px) << c.size;
        EXPECT_EQ(key.outline, (std::array<std::uint8_t, 3>{248, 246, 239}));
        EXPECT_EQ(drawn.form, kNoCursor) << "a system cursor is not drawn by the frame";
    }
}

TEST(CursorKey, NoCursorIsTheSystemArrowAndTheDrawnOrbitHidesIt) {
    CursorCache cache;
    CursorRequest drawn;
    // Asking for no cursor still yields a key, the system arrow; hiding the pointer is a separate
    // key, used below for the drawn orbit.
    cursor_key(drawn, cache, request_of(kNoCursor, 32), 1);
    EXPECT_EQ(cache.current().form, kKeySystemArrow);
    EXPECT_EQ(drawn.form, kNoCursor);

    const CursorRequest orbit = request_of(kFormDrawnOrbit, 32);
    // The request comes through unchanged even at scale 2: its size stays 32, since the scale goes
    // into system cursor keys and not into what the frame draws. Hiding the system cursor keeps
    // two pointers from showing at once.
    cursor_key(drawn, cache, orbit, 2);
    EXPECT_EQ(cache.current().form, kKeyHidden);
    EXPECT_EQ(drawn, orbit);
    const auto in_frame = frame_cursor(drawn);
    ASSERT_TRUE(in_frame);
    EXPECT_EQ(in_frame->form, qm_render::front::cursor::CursorForm::orbit());
    EXPECT_EQ(in_frame->x, 10);
    EXPECT_EQ(in_frame->y, 20);
    EXPECT_EQ(in_frame->size, 32);
    // A request for no cursor gives the frame nothing to draw.
    EXPECT_FALSE(frame_cursor(request_of(kNoCursor, 32)));
}

TEST(CursorKey, KeysDifferInEveryFieldButAlpha) {
    const CursorKeyHash hash;
    const CursorKey base{2, 0, 32, {27, 40, 34}, {248, 246, 239}};
    CursorKey other = base;
    // Changes one byte at the very end of the key. Equality must see it, and the hash check shows
    // that this byte takes part in the hash too, which a hash table does not need for correctness
    // but which keeps such keys apart.
    other.outline[2] = 238;
    EXPECT_NE(base, other);
    EXPECT_NE(hash(base), hash(other));
    CursorCache a, b;
    CursorRequest drawn;
    // Only alpha differs between the two requests. The key has three channels per colour, so both
    // give the same key and a change in alpha calls for no new cursor.
    auto faint = kCursorFill;
    faint[3] = 0.2f;
    cursor_key(drawn, a, request_of(kFormArrow, 32), 1);
    cursor_key(drawn, b, request_of(kFormArrow, 32, faint), 1);
    EXPECT_EQ(a.current(), b.current());
}

TEST(ShapeOf, NamesEveryPictureForm) {
    using qm_render::front::cursor::CursorBadge;
    using qm_render::front::cursor::CursorForm;
    // For badge forms the variant picks the badge, and the form picks solid (true) or faint
    // (false). There are eleven badges, so variant 15 below wraps to 4.
    EXPECT_EQ(shape_of(kFormSolidBadge, 2), CursorForm::badge(true, CursorBadge::Cross));
    EXPECT_EQ(shape_of(kFormFaintBadge, 0), CursorForm::badge(false, CursorBadge::Leaf));
    // Forms other than badges ignore the variant, so 9 is still the plain arrow.
    EXPECT_EQ(shape_of(kFormArrow, 9), CursorForm::arrow());
    EXPECT_EQ(shape_of(kFormHover, 0), CursorForm::hover());
    EXPECT_EQ(shape_of(kFormOrbit, 0), CursorForm::orbit());
    EXPECT_EQ(shape_of(kFormText, 0), CursorForm::text());
    // A variant beyond the badges wraps instead of naming no picture.
    EXPECT_EQ(shape_of(kFormSolidBadge, 11 + 4), CursorForm::badge(true, CursorBadge::Disc));
    // These values name no picture, so the result is empty and callers must check it before use.
    EXPECT_FALSE(shape_of(kKeySystemArrow, 0));
    EXPECT_FALSE(shape_of(kNoCursor, 0));
}

// The frame stores the pointer as fractions of its 200 by 100 window, so x = 20 is kept as 0.1.
// Values past the edge are kept too: 250 becomes 1.25, which is outside.
FrontFrame frame_with_pointer(float x, float y) {
    FrontFrame frame;
    frame.width = 200;
    frame.height = 100;
    frame.pointer = {x / 200.0f, y / 100.0f};
    Control button;
    button.kind = ControlKind::Button;
    button.rect = {10, 10, 80, 30};
    Control field;
    field.kind = ControlKind::TextField;
    field.rect = {10, 50, 120, 30};
    Control disabled_field = field;
    disabled_field.rect = {140, 50, 50, 30};
    disabled_field.disabled = true;
    Control covering = button;  // drawn last: on top of the first button's right half
    covering.rect = {50, 10, 80, 30};
    covering.disabled = true;
    // Order matters: later controls lie on top. The first button spans x 10 to 90 and the covering
    // one 50 to 130, so at x = 60 both are hit and the last one decides.
    frame.controls = {button, field, disabled_field, covering};
    return frame;
}

TEST(FrontCursor, FollowsTheTopmostControlUnderThePointer) {
    // An enabled button changes the cursor only while held, a text field on mere hovering. A
    // disabled control on top gives the arrow even when an enabled one lies beneath it.
    const struct {
        float x, y;
        bool wanted, held;
        // A rectangle in window pixels. {15, 55, 10, 10} covers the point (20, 60), so it wins
        // over the text field that lies there too.
        std::optional<std::array<float, 4>> code_field;
        std::uint8_t form;
    } cases[] = {
        {5, 5, true, false, {}, kFormArrow},           // over no control
        {20, 20, true, false, {}, kFormArrow},         // a button, not pressed
        {20, 20, true, true, {}, kFormHover},          // a button held: state 0 ^ 3
        {60, 20, true, true, {}, kFormArrow},          // both buttons: the disabled one on top, 1 ^ 3
        {10, 10, true, true, {}, kFormHover},          // edges count as inside
        {20, 60, true, false, {}, kFormText},          // a text field
        {150, 60, true, false, {}, kFormArrow},        // a disabled text field
        {20, 60, false, false, {}, kNoCursor},         // the frame wants no pointer
        {20, 60, true, false, {{15, 55, 10, 10}}, kNoCursor},  // over the native code field
        {250, 60, true, false, {}, kNoCursor},         // outside the window
    };
    for (const auto& c : cases) {
        FrontCursorInput input;
        input.pointer_wanted = c.wanted;
        input.left_button_down = c.held;
        input.code_field = c.code_field;
        const CursorRequest r = front_cursor_request(frame_with_pointer(c.x, c.y), input);
        EXPECT_EQ(r.form, c.form) << c.x << "," << c.y;
        // The position is filled in pixels even when the form is kNoCursor. The tolerance covers
        // the division by the window size and the multiplication back.
        EXPECT_NEAR(r.position[0], c.x, 1e-3);
        EXPECT_NEAR(r.position[1], c.y, 1e-3);
    }
}

TEST(FrontCursor, SizeFollowsTheWindowScaleAndTheClampedCursorScale) {
    // The size is 32 times both scales. Cursor scale is held to 0.75 to 1.5: 2 gives 32 x 1.5 =
    // 48, and 0.5 with window 2 gives 32 x 2 x 0.75 = 48. A window scale of 0.001 is raised to
    // 0.01, giving 0.32. A missing window scale or a NaN cursor scale counts as 1.
    const struct {
        std::optional<double> window;
        float cursor_scale;
        float size;
    } cases[] = {
        {std::nullopt, 1, 32}, {std::nullopt, 2, 48}, {2.0, 0.5f, 48}, {0.001, 1, 0.32f},
        {1.0, std::numeric_limits<float>::quiet_NaN(), 32},
    };
    for (const auto& c : cases) {
        FrontCursorInput input;
        input.pointer_wanted = true;
        input.window_scale = c.window;
        input.cursor_scale = c.cursor_scale;
        const CursorRequest r = front_cursor_request(frame_with_pointer(5, 5), input);
        EXPECT_FLOAT_EQ(r.size, c.size);
        EXPECT_EQ(r.fill, kCursorFill);
        EXPECT_EQ(r.outline, kCursorOutline);
    }
}

}  // namespace
}  // namespace qm_client::pointer
