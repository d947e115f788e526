// The world renderer behind the drain's view of it: prepared worlds, the
// live forest and the litter kicks; and how a forest chunk reaches the live
// forest.
#include "qm_client/walk/mirror/world_state.hpp"

#include <algorithm>
#include <vector>

#include "qm_client/walk/mirror/live_forest.hpp"
#include "qm_formats/plant.hpp"

#include "qm_render/gpu/renderer.hpp"

namespace qm_client::walk::app_session {

// A null world counts as success and leaves the renderer as it is. Otherwise the contents are
// moved out of the pointer, and the emptied object is freed on return. The renderer's error text
// passes through for AppSession::prepared to wrap.
std::expected<void, std::string> RendererView::set_prepared(std::unique_ptr<qm_render::gpu::PreparedWorld> world) {
    if (!world) return {};
    return renderer_.set_prepared(std::move(*world));
}

void RendererView::reset_live_forest() { renderer_.reset_live_forest(); }

namespace {

// The world renderer's own forest methods.
class RendererForest final : public LiveForest {
public:
    // Holds only a reference, so the renderer must outlive the adapter;
    // RendererView::apply_forest_chunk builds one on the stack for a single chunk.
    explicit RendererForest(qm_render::gpu::Renderer& renderer) : renderer_(renderer) {}
    void enable_live_forest() override { renderer_.enable_live_forest(); }
    std::expected<void, std::string> set_forest_sites(std::int32_t x, std::int32_t z, std::uint8_t chunk,
                                                      std::uint8_t plant_class, std::span<const std::uint8_t> states,
                                                      float start) override {
        return renderer_.set_forest_sites(x, z, chunk, plant_class, states, start);
    }
    void set_forest_cover(std::int32_t x, std::int32_t z, std::uint8_t chunk, std::uint64_t cover) override {
        renderer_.set_forest_cover(x, z, chunk, cover);
    }
    void set_overview_cover(std::int32_t x, std::int32_t z, std::span<const std::uint8_t> cover) override {
        renderer_.set_overview_cover(x, z, cover);
    }
    std::expected<void, std::string> set_crown_history(std::int32_t x, std::int32_t z, std::uint8_t chunk,
                                                       std::span<const qm_render::gpu::CrownEntry> entries) override {
        return renderer_.set_crown_history(x, z, chunk, entries);
    }

private:
    qm_render::gpu::Renderer& renderer_;
};

}  // namespace

// The call is qualified because inside the class the member's own name would hide the free
// function of the same name.
std::expected<void, std::string> RendererView::apply_forest_chunk(const schema::ForestChunk& chunk, std::uint32_t tick,
                                                                  std::uint32_t rate, float seconds) {
    RendererForest forest(renderer_);
    return app_session::apply_forest_chunk(forest, chunk, tick, rate, seconds);
}

// Places a chunk's change on the renderer's clock by taking its age off the current seconds. At
// tick 100, a chunk of tick 40 at 20 ticks a second is 3 s old, so with seconds at 50 the result
// is 47. A chunk newer than the tick counts as age 0.
float change_time(float seconds, std::uint32_t tick, std::uint32_t chunk_tick, std::uint32_t rate) {
    // Ticks wrap: the chunk's age is the signed distance between the two.
    const auto age = std::max<std::int64_t>(static_cast<std::int32_t>(tick - chunk_tick), 0);
    // A rate of 0 or 1 is read as one tick a second, which also keeps the division below from
    // dividing by zero.
    const double per_second = rate < 2 ? 1.0 : static_cast<double>(rate);
    return static_cast<float>(static_cast<double>(seconds) - static_cast<double>(age) / per_second);
}

// Works on the LiveForest interface, so the choice by body type does not depend on the renderer.
// The live forest is enabled before the body is looked at, even for a chunk that is then refused.
std::expected<void, std::string> apply_forest_chunk(LiveForest& forest, const schema::ForestChunk& chunk,
                                                    std::uint32_t tick, std::uint32_t rate, float seconds) {
    forest.enable_live_forest();
    return std::visit(
        [&](const auto& body) -> std::expected<void, std::string> {
            using B = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<B, schema::PlantSites>) {
                // The class comes from the message, so one out of range is refused before the
                // forest sees it; the error then ends the drain.
                if (body.plant_class >= qm_formats::plant::kClassCount) return std::unexpected("unknown plant class");
                return forest.set_forest_sites(chunk.tile_x, chunk.tile_z, chunk.chunk, body.plant_class, body.states,
                                               change_time(seconds, tick, chunk.tick, rate));
            } else if constexpr (std::is_same_v<B, schema::FixedRecord>) {
                std::uint64_t cover = 0;
                // The first value lands in the lowest byte and each later one 8 bits higher:
                // values 1 and 2 give 1 + 512 = 513.
                for (std::size_t i = 0; i < body.values.size(); ++i) cover |= std::uint64_t{body.values[i]} << (8 * i);
                forest.set_forest_cover(chunk.tile_x, chunk.tile_z, chunk.chunk, cover);
                return {};
            } else if constexpr (std::is_same_v<B, schema::TileCover>) {
                // This cover belongs to the whole tile, so the chunk index is not passed on.
                forest.set_overview_cover(chunk.tile_x, chunk.tile_z, body.cells);
                return {};
            } else {
                std::vector<qm_render::gpu::CrownEntry> entries;
                entries.reserve(body.changes.size());
                // The changes are copied into the renderer's own entry type; the vector lives only
                // for the call below.
                for (const schema::CrownChange& c : body.changes) entries.push_back({c.a, c.b, c.c});
                return forest.set_crown_history(chunk.tile_x, chunk.tile_z, chunk.chunk, entries);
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
