// People figures for the front screens (the characters sheet, the new
// character form): the bare bodies of a pack's people, read and baked once
// off the main thread by the figure builder, uploaded one per frame and drawn
// by the figure pass over the front layers with the world renderer's
// character pipelines.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/character_upload.hpp"
#include "gpu/device.hpp"
#include "qm_core/channel.hpp"
#include "qm_formats/manifest.hpp"
#include "qm_render/front/frame.hpp"
#include "qm_render/gear.hpp"
#include "qm_render/gpu/renderer.hpp"
#include "qm_render/gpu/uniforms.hpp"

namespace qm_render::gpu::figures {

struct Figure {
    std::size_t slot = 0;   // (form - 1) * 6 + people - 1, or the named build's slot
    std::size_t index = 0;  // the body's place in its character file, 0..11
    qm_formats::character::CharacterBody body;
    gear::BakedLod level;  // the body's first level, bare, with its face when it fits
};

// The builder's one message: none when the build failed.
using Message = std::optional<std::vector<Figure>>;
using Channel = qm_core::Channel<Message>;

struct FigureFile {
    std::string name;
    std::size_t slot = 0;
    bool required = true;
};

// A listed file: with a manifest, a file it names byte for byte; without
// one, a file the folder holds.
bool pack_has(const std::optional<qm_formats::manifest::Manifest>& manifest, const std::filesystem::path& folder,
              std::string_view name);

// The figures of the pack in `folder`: the people pairs when it has
// "characters-bole.bin", else its named builds; the first 12 bodies of each
// file, sorted by their place in the file, then by slot. Silent on every
// failure: a missing required file or a body that cannot be baked gives none.
Message read_figures(const std::filesystem::path& folder);

}  // namespace qm_render::gpu::figures

namespace qm_render::front::figures {

namespace wgpu = ::qm_render::gpu;


// The people files in the order the figures take them: form 1 then 2, and
// within it peoples 1 to 6; every one required.
std::vector<wgpu::figures::FigureFile> people_figure_files();

inline constexpr std::size_t kFigureBodies = 12;
inline constexpr std::size_t kFaceSlots = 12;

struct PendingFigure {
    std::size_t body = 0;  // (form - 1) * 6 + people - 1
    std::size_t face = 0;  // the body's place in its file
    wgpu::figures::Figure data;
};

struct FigureSlot {
    wgpu::CharacterLodGpu level;
    qm_formats::character::CharacterBody body;  // its clips, bones and height for posing and framing
};

// The figure pass's state, made when the builder's message arrives.
struct FigureSet {
    std::deque<PendingFigure> pending;
    std::array<std::array<std::optional<FigureSlot>, kFaceSlots>, kFigureBodies> slots;
    std::array<std::size_t, kFigureBodies> face_counts{};  // one more than the highest face index received
    wgpu::Texture palette;  // "figure palette": the world's textures are not used
    wgpu::Texture layer;    // "figure layer"
    wgpu::TextureView palette_view;
    wgpu::TextureView layer_view;
    wgpu::Buffer sizes;  // "figure sizes"
    wgpu::BindGroup frame_group;  // "figure frame"
    wgpu::RenderPipeline character;
    wgpu::RenderPipeline outline;
    std::optional<wgpu::Texture> depth;  // "people depth", the size of the drawing target
    wgpu::TextureView depth_view;
    std::uint32_t depth_width = 0;
    std::uint32_t depth_height = 0;
};

// The body a figure of people 1..6 and form 1..2 is drawn with, after the
// fallback to the first three peoples of its form; none when nothing fits.
std::optional<std::size_t> figure_body(const std::array<std::size_t, kFigureBodies>& face_counts, std::uint8_t people,
                                       std::uint8_t form);

// The face slot a figure's 1-based face takes among a body's `count` faces
// (count above 0): 0 counts as 1, and the faces wrap round.
inline std::size_t face_slot(std::uint8_t face, std::size_t count) {
    return (std::max<std::size_t>(face, 1) - 1) % count;
}

// The figure's turn (radians) at a frame time: 45 degrees, then one turn in
// 12 seconds.
float turn_at(float seconds);
// Whether a people's figures have their eyes closed at a time.
bool eyes_closed(std::uint8_t people, float seconds);

// The figure's orthographic view: heights 0 to H / 0.92 over the
// rectangle's height, the visible part of it being the viewport
// (x0, y0, cw, ch); depth from the viewer at -z, 4..-4 onto 0..1 (reversed
// depth: nearer is greater).
wgpu::Mat4 figure_view(const front::Box& rect, float x0, float y0, float cw, float ch, float height);

// Draws the frame's people figures over `target` (the world renderer's
// drawing size), each in a pass and a submission of its own; takes in the
// builder's result first when it has come, and uploads one build a call.
// Nothing is drawn, and nothing waited for, before the figures are in.
wgpu::Result<void> draw_figures(wgpu::Renderer::State& s, const FrontFrame& frame, WGPUTextureView target);

}  // namespace qm_render::front::figures
