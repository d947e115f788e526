// A loaded pack turned into everything the world renderer draws, built on
// the world session's streaming thread and installed on the main thread.
//
// Building never touches the GPU: the device belongs to the main thread,
// which runs the window loop, and the library must not be called from any
// other. So `TileUploader::build` prepares every texture, mesh and per-tile
// record in memory (the slow part), the record travels to the main thread in
// a session message, and `gpu::Renderer::set_prepared` takes it there; the
// renderer makes its GPU objects over the next frames, a budget a frame,
// and swaps the world in once they are all made.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "qm_render/scene/pack.hpp"

namespace qm_render::gpu {

class WorldUpload;

class PreparedWorld {
public:
    explicit PreparedWorld(std::unique_ptr<WorldUpload> upload);
    PreparedWorld(PreparedWorld&&) noexcept;
    PreparedWorld& operator=(PreparedWorld&&) noexcept;
    ~PreparedWorld();

    std::size_t tile_count() const;
    // The memory of the world's textures once uploaded.
    std::uint64_t texture_bytes() const;

    // Out of line: the upload is complete only inside the renderer.
    std::unique_ptr<WorldUpload> take();

private:
    std::unique_ptr<WorldUpload> upload_;
};

// What a prepared world needs to know of the device, copied from the
// renderer on the main thread; it holds no GPU object and may be used on
// any thread.
class TileUploader {
public:
    explicit TileUploader(std::uint32_t max_array_layers) : max_array_layers_(max_array_layers) {}

    // The world for a pack: every texture, mesh and per-tile record, and the
    // terrain and ground litter of every tile for `season` (0..3). Fails with
    // "{} object textures exceed this device's {} array layers" or "{} sheet
    // textures exceed this device's {} array layers".
    std::expected<PreparedWorld, std::string> build(scene::Pack pack, bool fixed_state, std::uint8_t season) const;

    std::uint32_t max_array_layers() const { return max_array_layers_; }

private:
    std::uint32_t max_array_layers_ = 256;
};

}  // namespace qm_render::gpu
