/*
 * Turns the pointer's place in a frame into a cursor, shown either by the window system or by the
 * frame itself. `front_cursor_request` picks a form, size and colours; `cursor_key` splits a
 * request into a key held in the cache and a `drawn` request. `apply_cursor` reads that key, so it
 * must run after `cursor_key`, and gives the window a matching cursor, built once and then reused.
 * `frame_cursor` converts `drawn` into what the renderer takes.
 */
#include "qm_client/pointer.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace qm_client::pointer {
namespace {

namespace cursor = qm_render::front::cursor;

// Nearest integer, halves away from zero, for values already clamped to a
// small range.
std::int32_t round_half_away(float value) { return static_cast<std::int32_t>(std::lround(value)); }

std::uint8_t channel(float c) {
    // NaN counts as 0, like a colour below the range.
    const float clamped = c >= 0.0f ? std::min(c, 1.0f) : 0.0f;
    return static_cast<std::uint8_t>(round_half_away(clamped * 255.0f));
}

std::uint16_t picture_size(float scaled) {
    // The range is tested before rounding, so `lround` never gets a NaN, an infinity or a value
    // too large for the result: 12.4 gives 12, 255.6 gives 256.
    if (!(scaled >= 12.0f)) return 12;  // NaN too
    if (scaled >= 256.0f) return 256;
    return static_cast<std::uint16_t>(std::clamp(round_half_away(scaled), 12, 256));
}

// Relies on the numbering: `kKeyHidden` and `kKeySystemArrow` must stay above `kFormText`, or
// `apply_cursor` would try to build pictures for them.
bool is_picture(std::uint8_t form) { return form <= kFormText; }

// Frame controls do not carry a state byte of their own: a disabled control
// is state 1, any other 0.
std::uint8_t state_byte(const qm_render::front::Control& control) { return control.disabled ? 1 : 0; }

}  // namespace

std::optional<cursor::CursorForm> shape_of(std::uint8_t form, std::uint8_t variant) {
    // A variant past the last badge wraps round, so one equal to `kBadgeCount` gives badge 0.
    const auto badge = static_cast<cursor::CursorBadge>(variant % cursor::kBadgeCount);
    switch (form) {
        case kFormSolidBadge: return cursor::CursorForm::badge(true, badge);
        case kFormFaintBadge: return cursor::CursorForm::badge(false, badge);
        case kFormArrow: return cursor::CursorForm::arrow();
        case kFormHover: return cursor::CursorForm::hover();
        case kFormOrbit:
        case kFormDrawnOrbit: return cursor::CursorForm::orbit();
        case kFormText: return cursor::CursorForm::text();
        default: return std::nullopt;
    }
}

std::size_t CursorKeyHash::operator()(const CursorKey& key) const {
    std::uint64_t packed = key.form;
    packed = packed << 8 | key.variant;
    packed = packed << 16 | key.size;
    for (std::uint8_t c : key.fill) packed = packed << 8 | c;
    // 64 bits hold everything but the outline; it is mixed in.
    std::uint64_t outline = 0;
    for (std::uint8_t c : key.outline) outline = outline << 8 | c;
    // An odd multiplier is one-to-one modulo 2^64, so keys that differ only in outline still enter
    // the hash as different numbers.
    return std::hash<std::uint64_t>{}(packed ^ (outline * 0x9e3779b97f4a7c15ull));
}

void cursor_key(CursorRequest& drawn, CursorCache& cache, const CursorRequest& request, float scale) {
    CursorKey& key = cache.current_;
    if (request.form == kNoCursor) {
        // Only the form is written; the other fields keep an earlier picture's values, which is
        // why `apply_cursor` compares system arrows by form alone.
        key.form = kKeySystemArrow;
        drawn.form = kNoCursor;
        return;
    }
    if (request.form == kFormDrawnOrbit) {
        // The frame draws this one, so the system cursor must not cover it.
        key.form = kKeyHidden;
        // Copied as it is, without `scale`, rounding or the 12 to 256 limit, which shape only the
        // key.
        drawn = request;
        return;
    }
    key.form = request.form;
    key.variant = request.variant;
    // Whole pixels let nearly equal sizes share one picture: 32 at scale 1.25 gives 40, and so
    // does 32.1.
    key.size = picture_size(scale * request.size);
    for (std::size_t i = 0; i < 3; ++i) {
        key.fill[i] = channel(request.fill[i]);
        key.outline[i] = channel(request.outline[i]);
    }
    // Clears a cursor left from an earlier request, so that `frame_cursor` returns none while the
    // window shows the picture.
    drawn.form = kNoCursor;
}

void apply_cursor(CursorCache& cache, qm_render::window::Window& window, bool show) {
    // A copy, so the overrides below leave `current_` intact and the picture comes back once the
    // window has focus again.
    CursorKey key = cache.current_;
    if (!show || !window.focused()) key.form = kKeySystemArrow;

    const qm_render::window::Cursor* chosen = nullptr;
    if (is_picture(key.form)) {
        auto found = cache.cursors_.find(key);
        if (found == cache.cursors_.end()) {
            std::optional<qm_render::window::Cursor> made;
            if (const auto shape = shape_of(key.form, key.variant)) {
                const cursor::Rgb fill{key.fill[0] / 255.0f, key.fill[1] / 255.0f, key.fill[2] / 255.0f};
                const cursor::Rgb outline{key.outline[0] / 255.0f, key.outline[1] / 255.0f, key.outline[2] / 255.0f};
                // X11 colour cursors take premultiplied pixels. They are sized in
                // pixels, so the picture's pixel size and hot spot go as they are.
                const cursor::CursorPicture picture = cursor::picture(*shape, fill, outline, true, key.size);
                // A negative hot spot becomes 0 before the cast, since converting a negative float
                // below -1 to unsigned is undefined; 7.9 becomes 7.
                const auto hot = [](float v) { return static_cast<std::uint32_t>(std::max(0.0f, std::floor(v))); };
                auto cursor = qm_render::window::Cursor::from_rgba(picture.rgba, picture.side, picture.side,
                                                                   hot(picture.hotspot.x), hot(picture.hotspot.y));
                if (cursor) made.emplace(std::move(*cursor));
            }
            // A failure is stored too, as an empty entry, so a picture that cannot be made is not
            // tried again on every call.
            found = cache.cursors_.emplace(key, std::move(made)).first;
        }
        if (found->second) {
            chosen = &*found->second;
        } else {
            key.form = kKeySystemArrow;
        }
    } else if (key.form == kKeyHidden) {
        // Unlike a failed picture, a failure here is not remembered, and the next call for a
        // hidden cursor tries again.
        if (!cache.transparent_) {
            static const std::array<std::uint8_t, 16 * 16 * 4> kClear{};
            auto cursor = qm_render::window::Cursor::from_rgba(kClear, 16, 16, 0, 0);
            if (cursor) cache.transparent_.emplace(std::move(*cursor));
        }
        if (cache.transparent_) {
            chosen = &*cache.transparent_;
        } else {
            key.form = kKeySystemArrow;
        }
    } else {
        key.form = kKeySystemArrow;
    }

    // The window system is told only when what it shows changes.
    if (key.form == kKeySystemArrow) {
        if (cache.applied_ && cache.applied_->form == kKeySystemArrow) return;
        window.set_arrow_cursor();
        cache.applied_ = key;
        return;
    }
    if (cache.applied_ == key) return;
    // `chosen` is set here: every branch that leaves it null has changed the form to the system
    // arrow and returned above.
    window.set_cursor(*chosen);
    cache.applied_ = key;
}

CursorRequest front_cursor_request(const qm_render::front::FrontFrame& frame, const FrontCursorInput& input) {
    CursorRequest request;
    // The pointer is a fraction of the frame: 0.5 across a width of 1280 is 640.
    const float px = frame.pointer[0] * frame.width;
    const float py = frame.pointer[1] * frame.height;
    request.position = {px, py};
    const bool inside = px >= 0.0f && py >= 0.0f && px <= frame.width && py <= frame.height;
    bool over_code_field = false;
    if (input.code_field) {
        const auto& r = *input.code_field;
        over_code_field = px >= r[0] && px <= r[0] + r[2] && py >= r[1] && py <= r[1] + r[3];
    }
    if (!input.pointer_wanted || over_code_field || !inside) {
        // `cursor_key` turns this into the system arrow, so the pointer stays visible in these
        // cases.
        request.form = kNoCursor;
    } else {
        request.form = kFormArrow;
        // The topmost control is the last one drawn.
        for (auto it = frame.controls.rbegin(); it != frame.controls.rend(); ++it) {
            const qm_render::front::Box& r = it->rect;
            if (!(px >= r.x && px <= r.x + r.w && py >= r.y && py <= r.y + r.h)) continue;
            const std::uint8_t state = state_byte(*it);
            if (it->kind == qm_render::front::ControlKind::TextField) {
                request.form = state != 0 ? kFormArrow : kFormText;
            } else if (input.left_button_down) {
                // An enabled control (state 0) gives form 3, a disabled one (state 1) form 2.
                request.form = static_cast<std::uint8_t>(state ^ 3);
            }
            // Only the topmost control under the pointer counts, even if it leaves the arrow
            // unchanged.
            break;
        }
    }
    // NaN is tested first because `std::clamp` would let it through.
    const float cursor_scale = std::isnan(input.cursor_scale) ? 1.0f : std::clamp(input.cursor_scale, 0.75f, 1.5f);
    const double window_scale = input.window_scale ? std::max(*input.window_scale, 0.01) : 1.0;
    // A window scale of 2 and a cursor scale of 1.25 give 32 * 2 * 1.25 = 80.
    request.size = static_cast<float>(32.0 * window_scale * cursor_scale);
    request.fill = kCursorFill;
    request.outline = kCursorOutline;
    return request;
}

std::optional<qm_render::front::FrameCursor> frame_cursor(const CursorRequest& drawn) {
    const auto shape = shape_of(drawn.form, drawn.variant);
    // An unknown form has no shape and also yields no cursor.
    if (drawn.form == kNoCursor || !shape) return std::nullopt;
    qm_render::front::FrameCursor out;
    out.x = drawn.position[0];
    out.y = drawn.position[1];
    out.size = drawn.size;
    out.fill = {drawn.fill[0], drawn.fill[1], drawn.fill[2], drawn.fill[3]};
    out.outline = {drawn.outline[0], drawn.outline[1], drawn.outline[2], drawn.outline[3]};
    out.form = *shape;
    return out;
}

}  // namespace qm_client::pointer
