/*
 * Pins down the one-line budget report that the counters produce for the desktop and Apple TV
 * tiers. One test compares the whole text, a table then moves single counters to a tier's limit
 * and just past it to check the verdict, and the last test covers the GPU timing part. The verdict
 * closes the line, so the checks on it look at the end of the text.
 */
#include "qm_render/gpu/counters.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qm_render::gpu {
namespace {

bool within(const std::string& line) { return line.ends_with("; within budget"); }
bool over(const std::string& line) { return line.ends_with("; OVER BUDGET"); }

// Nearly every counter gets its own value, so two fields printed in each other's place would
// change the text. The parts of the main triangles add up to 1150, not 1200: they are printed as
// given and need not sum to the total.
TEST(BudgetLine, EveryFieldInItsPlace) {
    Counters c;
    c.main_triangles = 1200;
    c.shadow_triangles = 300;
    c.terrain_triangles = 800;
    c.far_forest_triangles = 100;
    c.plant_triangles = 250;
    c.main_draws = 41;
    c.far_forest_draws = 3;
    c.shadow_draws = 12;
    c.texture_memory = 3 * 1'048'576 + 524'288;  // 3.5 MB
    c.plants = 7;
    c.tufts = 8;
    c.leaves_resting = 9;
    c.leaves_moving = 10;
    c.far_chunks = 2;
    c.far_chunk_memory = 3 * 1'048'576 / 2;  // 1.5 MB
    c.slowest_far_chunk_ms = 1.5f;
    c.forest_chunks_in_view = 5;
    c.bare_forest_chunks = 1;
    c.characters = 4;
    c.character_mesh_memory = 2 * 1'048'576;
    c.cpu_ms = 2.25f;
    EXPECT_EQ(c.line(true),
              "desktop tier: triangles 1200 + 300 shadow / 2100000 (main: terrain 800, far forest 100, plants 250); "
              "draws 41 / 1500 (far forest 3), shadow 12 / 500; textures 3.5 / 384 MB; plants 7, tufts 8, "
              "leaves 9 resting + 10 moving, far chunks 2 (1.5 MB, slowest build 1.50 ms), forest chunks in view 5 "
              "(1 bare); characters 4 (2.0 MB of meshes); CPU 2.25 ms; GPU not measured; within budget");
    // The same counters are printed against the smaller limits of the other tier; only the flag
    // passed to the call differs.
    EXPECT_TRUE(c.line(false).starts_with("Apple TV tier: triangles 1200 + 300 shadow / 1000000 "));
    EXPECT_NE(c.line(false).find("draws 41 / 800 (far forest 3), shadow 12 / 250; textures 3.5 / 192 MB;"),
              std::string::npos);
}

TEST(BudgetLine, VerdictAtEachLimit) {
    struct Case {
        const char* name;
        bool desktop;
        void (*set)(Counters&);
        bool within;
    };
    // Limits are inclusive: a value equal to the limit is within budget and one more is over. The
    // memory limits are whole megabytes of 1,048,576 bytes, so 192 MB is 201,326,592.
    const Case cases[] = {
        {"tv memory at the limit", false, [](Counters& c) { c.texture_memory = 201'326'592; }, true},
        {"tv memory a byte over", false, [](Counters& c) { c.texture_memory = 201'326'593; }, false},
        {"desktop memory at the limit", true, [](Counters& c) { c.texture_memory = 402'653'184; }, true},
        {"desktop memory a byte over", true, [](Counters& c) { c.texture_memory = 402'653'185; }, false},
        {"tv triangles at the limit", false,
         [](Counters& c) {
             // The triangle limit applies to main and shadow together: 700,000 + 300,000 just
             // reaches 1,000,000, though neither comes near it alone.
             c.main_triangles = 700'000;
             c.shadow_triangles = 300'000;
         },
         true},
        {"tv triangles one over", false,
         [](Counters& c) {
             c.main_triangles = 700'001;
             c.shadow_triangles = 300'000;
         },
         false},
        {"desktop triangles one over", true, [](Counters& c) { c.shadow_triangles = 2'100'001; }, false},
        {"tv draws at the limit", false, [](Counters& c) { c.main_draws = 800; }, true},
        {"tv draws one over", false, [](Counters& c) { c.main_draws = 801; }, false},
        {"desktop draws one over", true, [](Counters& c) { c.main_draws = 1'501; }, false},
        {"tv shadow draws at the limit", false, [](Counters& c) { c.shadow_draws = 250; }, true},
        {"tv shadow draws one over", false, [](Counters& c) { c.shadow_draws = 251; }, false},
        {"desktop shadow draws one over", true, [](Counters& c) { c.shadow_draws = 501; }, false},
        // Time is reported, never judged.
        {"slow frame", false,
         [](Counters& c) {
             c.cpu_ms = 500;
             c.gpu_measured = 1;
             c.gpu_total_ms = 900;
         },
         true},
    };
    for (const Case& k : cases) {
        // Fresh counters for each case, so that only the fields it sets can decide the verdict.
        Counters c;
        k.set(c);
        const std::string line = c.line(k.desktop);
        // Both endings are checked, so a line that carries neither verdict fails whichever result
        // the case expects.
        EXPECT_EQ(within(line), k.within) << k.name << ": " << line;
        EXPECT_EQ(over(line), !k.within) << k.name << ": " << line;
    }
}

TEST(BudgetLine, GpuTextListsOnlyTimedPasses) {
    Counters c;
    c.gpu_measured = 1;
    c.gpu_total_ms = 1.75f;
    // Only times above zero are listed: the zeros and the -1 are dropped, leaving 0.50 and 1.25
    // without a mark for the passes between them.
    c.pass_ms = {0.5f, 0.0f, 1.25f, 0, 0, 0, 0, -1.0f};
    EXPECT_TRUE(c.line(true).ends_with("; GPU 1.75 ms (passes 0.50, 1.25); within budget")) << c.line(true);

    // Measured with no pass above zero still gives the measured form.
    c.pass_ms = {};
    // With nothing to list, the space after "passes" stays in the text.
    EXPECT_TRUE(c.line(true).ends_with("; GPU 1.75 ms (passes ); within budget")) << c.line(true);

    // The measured flag decides, not the times.
    c.gpu_measured = 0;
    // The total is still 1.75 from above and one pass now has a time, yet neither may appear while
    // the flag is 0.
    c.pass_ms[0] = 3;
    EXPECT_TRUE(c.line(true).ends_with("; GPU not measured; within budget")) << c.line(true);
}

}  // namespace
}  // namespace qm_render::gpu
