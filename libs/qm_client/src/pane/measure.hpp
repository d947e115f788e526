// Text measuring for pane layout and drawing: widths through the front
// renderer's measurer (no letter spacing) and the greedy word wrap both use.
#pragma once

#include <string_view>

#include "qm_render/front/font.hpp"

namespace qm_client::pane::measure {

using qm_render::front::FontWeight;

float width(std::string_view text, float size, FontWeight face);

// The number of lines of `text` wrapped greedily at `limit`: words split at
// runs of Unicode white space, never broken; no words is one line.
int lines(std::string_view text, float size, FontWeight face, float limit);

}  // namespace qm_client::pane::measure
