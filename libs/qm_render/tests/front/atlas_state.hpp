// A renderer's atlas members (fonts, CPU atlas, caches) without its GPU
// objects: enough for every conversion that only appends instances.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "front/atlas.hpp"

namespace qm_render::front::testing {

inline std::unique_ptr<text::State> atlas_state() {
    auto fonts = RasterFonts::create();
    EXPECT_TRUE(fonts) << fonts.error();
    auto state = std::make_unique<text::State>(std::move(*fonts));
    state->atlas_pixels.assign(std::size_t{gpu::kAtlasSize} * gpu::kAtlasSize, 0);
    return state;
}

}  // namespace qm_render::front::testing
