#include "qm_render/gpu/prepared_world.hpp"

#include "gpu/world_data.hpp"

namespace qm_render::gpu {

PreparedWorld::PreparedWorld(std::unique_ptr<WorldData> data) : data_(std::move(data)) {}
PreparedWorld::PreparedWorld(PreparedWorld&&) noexcept = default;
PreparedWorld& PreparedWorld::operator=(PreparedWorld&&) noexcept = default;
PreparedWorld::~PreparedWorld() = default;

std::unique_ptr<WorldData> PreparedWorld::take() { return std::move(data_); }

std::size_t PreparedWorld::tile_count() const { return data_ ? data_->tiles.size() : 0; }
std::uint64_t PreparedWorld::texture_bytes() const { return data_ ? data_->textures.texture_bytes : 0; }

std::expected<PreparedWorld, std::string> TileUploader::build(scene::Pack pack, bool fixed_state,
                                                              std::uint8_t season) const {
    auto data = prepare_world_data(std::move(pack), fixed_state, season, max_array_layers_);
    if (!data) return std::unexpected(data.error());
    return PreparedWorld(std::make_unique<WorldData>(std::move(*data)));
}

}  // namespace qm_render::gpu
