// The world renderer behind the drain's view of it: prepared worlds, the
// live forest and the litter kicks.
#include "qm_client/walk/mirror/world_state.hpp"

#include <vector>

#include "qm_render/gpu/renderer.hpp"

namespace qm_client::walk::app_session {

std::expected<void, std::string> RendererView::set_prepared(std::unique_ptr<qm_render::gpu::PreparedWorld> world) {
    if (!world) return {};
    return renderer_.set_prepared(std::move(*world));
}

void RendererView::reset_live_forest() { renderer_.reset_live_forest(); }

std::expected<void, std::string> RendererView::apply_forest_chunk(const schema::ForestChunk& chunk, std::uint32_t,
                                                                  std::uint32_t, float seconds) {
    return std::visit(
        [&](const auto& body) -> std::expected<void, std::string> {
            using B = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<B, schema::PlantSites>) {
                return renderer_.set_forest_sites(chunk.tile_x, chunk.tile_z, chunk.chunk, body.plant_class,
                                                  body.states, seconds);
            } else if constexpr (std::is_same_v<B, schema::FixedRecord>) {
                std::uint64_t cover = 0;
                for (std::size_t i = 0; i < body.values.size(); ++i) cover |= std::uint64_t{body.values[i]} << (8 * i);
                renderer_.set_forest_cover(chunk.tile_x, chunk.tile_z, chunk.chunk, cover);
                return {};
            } else if constexpr (std::is_same_v<B, schema::TileCover>) {
                renderer_.set_overview_cover(chunk.tile_x, chunk.tile_z, body.cells);
                return {};
            } else {
                std::vector<qm_render::gpu::CrownEntry> entries;
                entries.reserve(body.changes.size());
                for (const schema::CrownChange& c : body.changes) entries.push_back({c.a, c.b, c.c});
                return renderer_.set_crown_history(chunk.tile_x, chunk.tile_z, chunk.chunk, entries);
            }
        },
        chunk.body);
}

bool RendererView::has_scene() const { return renderer_.has_world(); }

void RendererView::receive_kicks(std::uint32_t tick, std::uint32_t rate,
                                 std::span<const std::pair<qm_core::litter::CellKey, std::uint64_t>> entries) {
    renderer_.receive_kicks(tick, rate, entries);
}

}  // namespace qm_client::walk::app_session
