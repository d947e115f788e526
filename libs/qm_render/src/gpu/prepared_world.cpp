/*
 * Builds a world's upload data away from the main thread and wraps it in a movable owner that
 * gives it up once.
 */
#include "qm_render/gpu/prepared_world.hpp"

#include "gpu/world_upload.hpp"

namespace qm_render::gpu {

// These members are defined here because destroying the owned `WorldUpload` needs its complete
// type, which the include above brings in.
PreparedWorld::PreparedWorld(std::unique_ptr<WorldUpload> upload) : upload_(std::move(upload)) {}
PreparedWorld::PreparedWorld(PreparedWorld&&) noexcept = default;
PreparedWorld& PreparedWorld::operator=(PreparedWorld&&) noexcept = default;
PreparedWorld::~PreparedWorld() = default;

// Leaves `upload_` null, so a second call returns null and the two counts below report 0.
std::unique_ptr<WorldUpload> PreparedWorld::take() { return std::move(upload_); }

std::size_t PreparedWorld::tile_count() const { return upload_ ? upload_->tile_count() : 0; }
std::uint64_t PreparedWorld::texture_bytes() const { return upload_ ? upload_->texture_bytes() : 0; }

std::expected<PreparedWorld, std::string> TileUploader::build(scene::Pack pack, bool fixed_state,
                                                              std::uint8_t season) const {
    auto data = prepare_world_data(std::move(pack), fixed_state, season, max_array_layers_);
    if (!data) return std::unexpected(data.error());
    // Staged here too, so that the main thread only moves it in.
    return PreparedWorld(std::make_unique<WorldUpload>(std::move(*data)));
}

}  // namespace qm_render::gpu
