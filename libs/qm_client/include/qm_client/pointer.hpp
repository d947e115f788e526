// The game's own pointer pictures as the window's system cursor: which
// cursor a front frame asks for, the cache key a request reduces to, and a
// cache of system cursors made from the front renderer's pictures.
//
// The front phase and the world each keep a cache of their own. Main thread
// only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "qm_render/front/cursor.hpp"
#include "qm_render/front/frame.hpp"
#include "qm_render/window.hpp"

namespace qm_client::pointer {

// Cursor form numbers of a request. 0 to 6 are pictures; 5 is drawn by the
// front renderer inside the frame, with the system cursor hidden.
inline constexpr std::uint8_t kFormSolidBadge = 0;  // variant: the badge kind
inline constexpr std::uint8_t kFormFaintBadge = 1;  // variant: the badge kind
inline constexpr std::uint8_t kFormArrow = 2;
inline constexpr std::uint8_t kFormHover = 3;
inline constexpr std::uint8_t kFormOrbit = 4;
inline constexpr std::uint8_t kFormDrawnOrbit = 5;
inline constexpr std::uint8_t kFormText = 6;
inline constexpr std::uint8_t kNoCursor = 255;
// Key forms beyond the pictures.
inline constexpr std::uint8_t kKeySystemArrow = 7;
inline constexpr std::uint8_t kKeyHidden = 8;

// The shape a picture form draws; none for the other numbers.
std::optional<qm_render::front::cursor::CursorForm> shape_of(std::uint8_t form, std::uint8_t variant);

// A cursor as a frame asks for it.
struct CursorRequest {
    std::array<float, 2> position{};  // pixels, the hot spot
    float size = 32;                  // before the pixel scale
    std::array<float, 4> fill{};      // r, g, b, a in 0..1
    std::array<float, 4> outline{};
    std::uint8_t form = kNoCursor;
    std::uint8_t variant = 0;
    friend bool operator==(const CursorRequest&, const CursorRequest&) = default;
};

// What a system cursor is made from; colours' alpha is not part of it.
struct CursorKey {
    std::uint8_t form = kKeySystemArrow;
    std::uint8_t variant = 0;
    std::uint16_t size = 32;  // pixels, 12 to 256
    std::array<std::uint8_t, 3> fill{};
    std::array<std::uint8_t, 3> outline{};
    friend bool operator==(const CursorKey&, const CursorKey&) = default;
};

struct CursorKeyHash {
    std::size_t operator()(const CursorKey& key) const;
};

class CursorCache {
public:
    const CursorKey& current() const { return current_; }
    void set_current_form(std::uint8_t form) { current_.form = form; }
    // Distinct picture keys tried so far (those that failed included).
    std::size_t size() const { return cursors_.size(); }

private:
    friend void cursor_key(CursorRequest& drawn, CursorCache& cache, const CursorRequest& request, float scale);
    friend void apply_cursor(CursorCache& cache, qm_render::window::Window& window, bool show);

    CursorKey current_;
    std::unordered_map<CursorKey, std::optional<qm_render::window::Cursor>, CursorKeyHash> cursors_;
    std::optional<qm_render::window::Cursor> transparent_;
    // What the window shows now: none before the first call.
    std::optional<CursorKey> applied_;
};

// Stores the request's key as the cache's current key and sets the cursor
// the frame draws itself (form 255 when it draws none).
void cursor_key(CursorRequest& drawn, CursorCache& cache, const CursorRequest& request, float scale);

// Makes the window's cursor match the current key: the system arrow when
// `show` is false or the window does not have focus. A picture is made once
// per key; one that cannot be made shows the system arrow.
void apply_cursor(CursorCache& cache, qm_render::window::Window& window, bool show);

// The front phase's cursor choice for one frame.
struct FrontCursorInput {
    bool pointer_wanted = false;
    bool left_button_down = false;
    // The native code field's rectangle in frame pixels, while it is shown.
    std::optional<std::array<float, 4>> code_field;
    // The window's backing scale factor; none without a window.
    std::optional<double> window_scale;
    float cursor_scale = 1;  // the front end's
};

CursorRequest front_cursor_request(const qm_render::front::FrontFrame& frame, const FrontCursorInput& input);

// The colours of the front phase's cursor.
inline constexpr std::array<float, 4> kCursorFill{0.10588235f, 0.15686275f, 0.13333334f, 1.0f};
inline constexpr std::array<float, 4> kCursorOutline{0.9725490f, 0.9647059f, 0.9372549f, 1.0f};

// The drawn cursor record as the front frame carries it; none for form 255.
std::optional<qm_render::front::FrameCursor> frame_cursor(const CursorRequest& drawn);

}  // namespace qm_client::pointer
