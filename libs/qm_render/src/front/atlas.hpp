// The glyph atlas and what is drawn from it: text runs shaped into glyph
// quads, the logo mask of the Apple button and the drawn cursor.
//
// The CPU copy in the renderer is authoritative; the encoder uploads it whole
// on frames that changed it. Places are valid until the next flush, which
// only happens at the start of a frame.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "front/renderer.hpp"

namespace qm_render::front::text {

using gpu::Result;
using State = gpu::FrontRenderer::State;

inline constexpr const char* kAtlasFull = "front-screen glyph atlas capacity exceeded";
// A frame starts with a flush once the shelves have passed three quarters.
inline constexpr std::uint32_t kFlushShelfTop = 1537;

// Shelf packing inside texels 1..2045, two texels between bitmaps.
Result<std::array<std::uint32_t, 2>> atlas_insert(State& state, std::uint32_t width, std::uint32_t height,
                                                  std::span<const std::uint8_t> bitmap);
// Empties the atlas and its three caches.
void atlas_flush(State& state);
// Writes the whole CPU copy into the texture when it changed.
void atlas_upload(State& state);

// Appends the run's glyph quads; `scale` is device pixels per logical pixel.
Result<void> shape_run(State& state, std::vector<Primitive>& out, const TextRun& run, float scale);

// The atlas rectangle (x, y, width, height) of the logo mask `pixels` high.
Result<std::array<std::uint32_t, 4>> logo_place(State& state, std::uint16_t pixels);

// The cursor's three glyph quads (outline, fill, badge layer).
Result<void> push_cursor(State& state, std::vector<Primitive>& out, const FrameCursor& cursor, float scale);

// The bounds of the quads, or none when there are none.
std::optional<Box> quad_bounds(std::span<const Primitive> quads);

// The frame's own text runs, in list order: universe ink, contrasting ink,
// the shadow copy, the run, and its glyph bounds grown by 3 as a quiet box.
Result<void> convert_text_runs(State& state, const FrontFrame& frame, std::vector<Primitive>& out,
                               std::vector<Box>& quiet, float scale);

// The backdrop's labels as they stand, skipping any that overlaps a panel;
// each pushes its glyph bounds grown by 3 as a quiet box.
Result<void> convert_backdrop_labels(State& state, const FrontFrame& frame, const std::vector<TextRun>& labels,
                                     std::vector<Primitive>& out, std::vector<Box>& quiet, float scale);

}  // namespace qm_render::front::text
