// One world frame's counters: what it drew per pass and kind, its detail
// levels, what it holds in GPU memory, and its CPU and (a few frames later)
// GPU times. The encoder starts every field at 0 each frame; the budget
// report and the in-world app's measurement read them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qm_render::gpu {

struct Counters {
    // GPU times, copied from the latest measured frame ("not measured" when
    // the device has no timestamp queries).
    std::uint32_t gpu_measured = 0;
    float gpu_total_ms = 0;
    std::uint32_t gpu_span = 0;
    float gpu_span_ms = 0;
    std::array<float, 8> pass_ms{};

    // Triangles: index count / 3 of each draw, times its instances.
    std::uint64_t main_triangles = 0;
    std::uint64_t shadow_triangles = 0;
    std::uint64_t terrain_triangles = 0;
    std::uint64_t far_forest_triangles = 0;
    std::uint64_t plant_triangles = 0;
    std::uint64_t part_triangles = 0;
    std::uint64_t part_shadow_triangles = 0;
    std::uint64_t character_triangles = 0;
    std::uint64_t character_shadow_triangles = 0;
    std::uint32_t solid_triangles = 0;

    // Draws; the post draw counts among the main draws.
    std::uint32_t main_draws = 0;
    std::uint32_t shadow_draws = 0;
    std::uint32_t part_draws = 0;
    std::uint32_t part_shadow_draws = 0;
    std::uint32_t post_draws = 0;
    std::uint32_t far_forest_draws = 0;
    std::uint32_t character_shadow_draws = 0;
    // Render passes begun: each clears or loads and stores its targets whole,
    // on a software rasteriser a cost of its own.
    std::uint32_t passes = 0;

    float cpu_ms = 0;  // the encoder's own duration

    // Set at the start of the frame.
    std::uint64_t texture_memory = 0;  // scene targets, world and character textures
    std::uint64_t character_texture_memory = 0;
    std::uint64_t character_mesh_memory = 0;
    std::uint64_t character_texels = 0;
    std::uint32_t baked_looks_taken = 0;

    std::array<std::uint32_t, 3> static_parts_at_level{};
    std::uint32_t characters = 0;
    std::uint32_t characters_with_wanted_look = 0;
    std::array<std::uint32_t, 3> mount_bodies_at_level{};
    std::array<std::uint32_t, 3> other_bodies_at_level{};
    std::uint32_t plants = 0;
    std::uint32_t tufts = 0;
    std::uint32_t forest_chunks_in_view = 0;
    std::uint32_t bare_forest_chunks = 0;
    std::uint32_t far_chunks = 0;
    std::uint64_t far_chunk_memory = 0;
    float slowest_far_chunk_ms = 0;
    std::uint32_t leaves_resting = 0;
    std::uint32_t leaves_moving = 0;
    std::uint32_t terrain_tiles = 0;  // written, not added, by each terrain preparation
    float terrain_ms = 0;

    // One line stating what the frame cost against its tier's budget (desktop
    // or TV) and whether it stays within it. Time never decides the verdict:
    // frames without GPU timing are judged like measured ones.
    std::string line(bool desktop) const;

    friend bool operator==(const Counters&, const Counters&) = default;
};

// A draw's triangles as the counters add them.
constexpr std::uint64_t draw_triangles(std::uint64_t index_count, std::uint64_t instances = 1) {
    return index_count / 3 * instances;
}

}  // namespace qm_render::gpu
