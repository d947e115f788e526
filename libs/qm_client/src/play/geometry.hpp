// Sheet geometry shared between the panel layer's files.
#pragma once

#include <cstddef>

#include "qm_client/hud/layout.hpp"

namespace qm_client::play {
struct PlayUi;
}

namespace qm_client::play::geometry {

struct Insets {
    float top = 0;
    float left = 0;
    float bottom = 0;
    float right = 0;
};

// max(unit, 0.01), times 1.75 on a television.
float unit_of(const hud::layout::LayoutInput& input);
// The HUD safe frame for this window, when `applies`; zero otherwise.
Insets safe_insets(const PlayUi& ui, float width, float height, bool applies);
// On a phone, or whenever the characters sheet is open.
bool insets_apply(const PlayUi& ui);
std::size_t key_rows(std::size_t keys);

}  // namespace qm_client::play::geometry
