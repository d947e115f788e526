// Panels and controls as front instances, in both looks: the paper look of
// the front screens and the HUD look (rounded, theme palette).
#pragma once

#include <vector>

#include "front/atlas.hpp"

namespace qm_render::front {

// Every panel in list order; chamfered panels push their box as quiet.
void convert_panels(const FrontFrame& frame, std::vector<Primitive>& out, std::vector<Box>& quiet);

// Every control in list order, each with its marks and label complete before
// the next; fails only when the glyph atlas is full.
text::Result<void> convert_controls(text::State& state, const FrontFrame& frame, std::vector<Primitive>& out,
                                    std::vector<Box>& quiet, float scale);

}  // namespace qm_render::front
