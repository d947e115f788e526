// A prepared world on its way onto the GPU.
//
// Staging runs where the world was prepared (the streaming thread) and calls
// no library function: it builds the world's records (tiles, plants, boxes,
// litter, the gear cache) with every GPU object still absent, and lists the
// uploads that are to make them, each with the bytes it moves. The device's
// thread then runs the uploads in that order, a frame's budget at a time,
// while the world on screen is still drawn; the new world is drawn only once
// every upload is done, so no frame shows a tile with part of its buffers.
//
// World state that arrives meanwhile (forest sites, covers, crown history,
// kicks) goes to the staged world's records as well as to the drawn world's:
// those records need no GPU object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "gpu/device.hpp"
#include "gpu/layouts.hpp"
#include "gpu/loaded_world.hpp"
#include "gpu/world_data.hpp"

namespace qm_render::gpu {

// What a world's upload writes into, all the renderer's own.
struct UploadTargets {
    const BindGroupLayouts* layouts = nullptr;
    const Buffer* frame_uniform = nullptr;  // bound into the world's "frame" bind group
};

// The bytes a frame moves onto the GPU for a world on its way. Each upload
// is one buffer pair, one texture layer or one character level, all well
// below this, so a frame overshoots the budget by at most one of them. On
// the software device a crossing's worst frame with this share stays near
// an ordinary frame's, below the frame that takes the whole world at once;
// half of it was no better (BM_TileCrossing's budget_kib).
inline constexpr std::uint64_t kUploadBytesPerFrame = 3ull << 20;

// How many of the uploads ahead, of `bytes` each in order, one frame runs
// under `budget`: up to the one that reaches it, and always at least one
// (none when none is ahead), so that every frame advances.
std::size_t frame_share(std::span<const std::uint64_t> bytes, std::uint64_t budget);

class WorldUpload {
public:
    // Any thread.
    explicit WorldUpload(WorldData data);
    WorldUpload(const WorldUpload&) = delete;
    WorldUpload& operator=(const WorldUpload&) = delete;
    ~WorldUpload();

    std::size_t tile_count() const { return world_->tile_gpus.size(); }
    std::uint64_t texture_bytes() const { return world_->texture_bytes; }
    // The world's records; GPU objects appear in them as the uploads run.
    LoadedWorld& world() { return *world_; }
    const LoadedWorld& world() const { return *world_; }

    bool done() const { return next_ == steps_.size(); }
    std::size_t steps_left() const { return steps_.size() - next_; }
    std::uint64_t bytes_left() const { return bytes_left_; }
    // The bytes of each upload not yet run, in order.
    std::span<const std::uint64_t> bytes_ahead() const { return std::span(step_bytes_).subspan(next_); }

    // Device thread: runs this frame's share of the uploads (`frame_share`).
    // Returns the bytes moved. On an error the world is incomplete and must
    // not be drawn.
    Result<std::uint64_t> advance(Device& device, const UploadTargets& targets, std::uint64_t budget);

    // Device thread, once done: the world ready to draw, with its terrain
    // worker started. The upload keeps only the prepared bytes after it.
    std::unique_ptr<LoadedWorld> finish();

private:
    using Step = std::function<Result<void>(Device&, const UploadTargets&)>;
    void add(std::uint64_t bytes, std::function<Result<void>(Device&, const UploadTargets&)> run);
    void stage_textures();
    void stage_species();
    void stage_tiles();
    void stage_characters();

    // Both stay where they are for the upload's life: the steps refer to them.
    std::unique_ptr<WorldData> data_;
    std::unique_ptr<LoadedWorld> world_;
    std::vector<Step> steps_;
    std::vector<std::uint64_t> step_bytes_;  // each step's, in step order
    std::size_t next_ = 0;
    std::uint64_t bytes_left_ = 0;
};

}  // namespace qm_render::gpu
