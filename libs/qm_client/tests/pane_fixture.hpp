// A small element id and frames for the pane framework's tests.
#pragma once

#include <cstdint>
#include <string>

#include "qm_client/pane.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::pane::testing {

// An id whose payload takes part in the comparison.
struct TestId {
    std::uint8_t tag = 0;
    std::uint32_t value = 0;
    friend bool operator==(const TestId&, const TestId&) = default;
};

inline TestId id(std::uint32_t value) { return {1, value}; }

// u = 1, t = text_scale, an 800 x 600 frame at (100, 50) on a desktop.
inline Frame frame(float text_scale = 1.0f) {
    Frame f;
    f.window_width = 1000;
    f.window_height = 700;
    f.frame = {100, 50, 800, 600};
    f.unit = 1;
    f.text_scale = text_scale;
    return f;
}

inline float width(std::string_view text, float size, qm_render::front::FontWeight face) {
    return qm_render::front::text::text_width(text, face, size, 0);
}

inline Part<TestId> part(Body body, std::optional<TestId> element = std::nullopt) {
    return Part<TestId>{std::move(body), element};
}

inline Layer<TestId> screen(std::vector<Part<TestId>> parts, std::string title = "Controls") {
    Layer<TestId> layer;
    layer.title = std::move(title);
    layer.parts = std::move(parts);
    layer.width = 560;
    return layer;
}

inline Layer<TestId> dialog(std::vector<Part<TestId>> parts, std::string title = "Jump") {
    Layer<TestId> layer = screen(std::move(parts), std::move(title));
    layer.dialog = true;
    layer.width = 360;
    return layer;
}

}  // namespace qm_client::pane::testing
