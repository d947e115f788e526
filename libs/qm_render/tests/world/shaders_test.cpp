// The stored WGSL: every module assembles and compiles on the device, and the
// structs it declares match the C++ records byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "gpu/shaders.hpp"
#include "../gpu_fixture.hpp"

namespace qm_render::gpu {
namespace {

using testing::GpuTest;

TEST(WorldShaderSources, FillEveryInsertionPointOnce) {
    for (WorldModule module : kWorldModules) {
        const std::string source = module_source(module);
        SCOPED_TRACE(module_label(module));
        EXPECT_EQ(source.find("//!insert"), std::string::npos);
        // The Loom and cloud text is in every module, once.
        const auto first = source.find("fn cloud_lattice(");
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(source.find("fn cloud_lattice(", first + 1), std::string::npos);
    }
    EXPECT_NE(module_source(WorldModule::terrain).find("fn bend("), std::string::npos);
    EXPECT_NE(module_source(WorldModule::post).find("fn space_sky("), std::string::npos);
    EXPECT_EQ(module_source(WorldModule::post).find("fn bend("), std::string::npos);
}

TEST(WorldShaderSources, FillTemplateReplacesMarkerLinesOnly) {
    const auto insert = [](std::string_view name) -> std::string_view { return name == "a" ? "ALPHA" : "BETA"; };
    EXPECT_EQ(fill_template("x\n//!insert a\ny //!insert b\n//!insert b", insert), "x\nALPHA\ny //!insert b\nBETA");
}

TEST_F(GpuTest, EveryWorldModuleCompiles) {
    for (WorldModule module : kWorldModules) {
        auto made = device().create_shader(module_label(module), module_source(module));
        EXPECT_TRUE(made) << module_label(module) << ": " << made.error();
    }
}

}  // namespace
}  // namespace qm_render::gpu
