/*
 * Loads character bodies on a background thread and draws them as slowly turning figures over the
 * front screens. read_figures decodes and bakes the bodies on the CPU, and a channel carries the
 * result to draw_figures, which polls it each frame without waiting. The first result becomes a
 * FigureSet whose pending builds go up to the GPU one per call, those needed by the current frame
 * first. Drawing shares the renderer's frame uniform and bone buffer, rewriting both for each
 * figure, so every figure is submitted on its own and whatever else uses those buffers must write
 * its own values first.
 */
#include "gpu/figures.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "front/renderer.hpp"
#include "gpu/binding.hpp"
#include "gpu/frame_values.hpp"
#include "gpu/layouts.hpp"
#include "gpu/pipelines.hpp"
#include "gpu/textures.hpp"
#include "gpu/target.hpp"
#include "gpu/world.hpp"
#include "qm_core/file.hpp"
#include "qm_core/math.hpp"
#include "qm_render/character/pose.hpp"

namespace qm_render::gpu::figures {
namespace {

namespace ch = qm_formats::character;

// Bounds the faces taken from one file and serves as the radix of the sort in read_figures, which
// needs every slot to be below it; the slots used run from 0 to 11.
constexpr std::size_t kBodiesPerFile = 12;

// The largest character or face file read: far above any the bodies need.
constexpr std::uint64_t kMaxFigureFileBytes = 256 * 1'048'576;

// The whole file, or none when it cannot be read or is longer than `limit`.
std::optional<std::vector<std::uint8_t>> read_whole(const std::filesystem::path& path, std::uint64_t limit) {
    auto bytes = qm_core::read_file_bytes(path, limit);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// The slots match the fallbacks of figure_body: 0 to 2 for the first form and 6 to 8 for the
// second. The second form's files may be absent; without any of the first three there are no
// figures at all.
std::vector<FigureFile> named_build_files() {
    return {{"characters.bin", 0, true},           {"characters-medium.bin", 1, true},
            {"characters-reed.bin", 2, true},      {"characters-eros.bin", 6, false},
            {"characters-eros-medium.bin", 7, false}, {"characters-eros-reed.bin", 8, false}};
}

// Whether the face's levels match the body's levels one for one.
bool face_fits(const ch::FaceFile& face, const ch::CharacterBody& body) {
    if (face.levels.empty() || face.levels.size() != body.levels.size()) return false;
    for (std::size_t l = 0; l < face.levels.size(); ++l) {
        if (face.levels[l].side != body.levels[l].texture_side) return false;
    }
    return true;
}

}  // namespace

bool pack_has(const std::optional<qm_formats::manifest::Manifest>& manifest, const std::filesystem::path& folder,
              std::string_view name) {
    // A manifest has the last word: a file lying in the folder but not listed counts as absent.
    // The disk is asked only when no manifest could be read, and an error there counts as absent.
    if (manifest) {
        return std::any_of(manifest->chunks.begin(), manifest->chunks.end(),
                           [&](const qm_formats::manifest::PackChunk& c) { return c.path == name; });
    }
    std::error_code error;
    const bool exists = std::filesystem::exists(folder / name, error);
    return exists && !error;
}

// Runs on the builder thread and touches no renderer state. It gives none when a required file
// cannot be read or a body cannot be baked even without a face; an optional file that fails is
// passed over.
Message read_figures(const std::filesystem::path& folder) {
    std::optional<qm_formats::manifest::Manifest> manifest;
    if (const auto bytes = read_whole(folder / "manifest.bin", qm_formats::manifest::kMaxManifestBytes)) {
        if (auto decoded = qm_formats::manifest::Manifest::decode(*bytes)) manifest = std::move(*decoded);
    }
    // This one file decides which set of names is read. The two sets are never mixed.
    const bool people = pack_has(manifest, folder, "characters-bole.bin");
    const std::vector<FigureFile> files = people ? front::figures::people_figure_files() : named_build_files();

    std::vector<Figure> figures;
    for (const FigureFile& file : files) {
        std::optional<ch::CharacterFile> characters;
        if (pack_has(manifest, folder, file.name)) {
            if (const auto bytes = read_whole(folder / file.name, kMaxFigureFileBytes)) {
                if (auto decoded = ch::CharacterFile::decode(*bytes)) characters = std::move(*decoded);
            }
        }
        if (!characters) {
            if (file.required) return std::nullopt;
            continue;
        }
        std::optional<ch::FaceFile> faces;
        constexpr std::string_view kPrefix = "characters-";
        if (people && file.name.starts_with(kPrefix)) {
            // Keeps what follows the prefix: "characters-bole.bin" asks for "faces-bole.bin". A
            // missing or undecodable face file leaves the bodies without a face and fails nothing.
            const std::string face_name = "faces-" + file.name.substr(kPrefix.size());
            if (pack_has(manifest, folder, face_name)) {
                if (const auto bytes = read_whole(folder / face_name, kMaxFigureFileBytes)) {
                    if (auto decoded = ch::FaceFile::decode(*bytes)) faces = std::move(*decoded);
                }
            }
        }
        const std::size_t count = std::min(characters->bodies.size(), kBodiesPerFile);
        for (std::size_t i = 0; i < count; ++i) {
            ch::CharacterBody& body = characters->bodies[i];
            // Only the first level of the body is baked, so only the first level of the face is
            // handed over, though all levels had to match.
            const ch::FaceLevel* face = faces && face_fits(*faces, body) ? &faces->levels[0] : nullptr;
            auto baked = gear::BakedLod::bare_with_face(body.levels.front(), face);
            // A face that cannot be baked in costs the face, not the figure.
            if (!baked && face != nullptr) baked = gear::BakedLod::bare_with_face(body.levels.front(), nullptr);
            if (!baked) return std::nullopt;
            // Baking reads the body, so it has to be finished before the body is moved away here.
            figures.push_back({file.slot, i, std::move(body), std::move(*baked)});
        }
    }
    std::stable_sort(figures.begin(), figures.end(), [](const Figure& a, const Figure& b) {
        // Puts the first body of every file ahead of any second one: slot 3 with index 0 has key
        // 3, slot 0 with index 1 has key 12. Uploads follow this order, so each slot soon has
        // something to show.
        return a.index * kBodiesPerFile + a.slot < b.index * kBodiesPerFile + b.slot;
    });
    return figures;
}

}  // namespace qm_render::gpu::figures

namespace qm_render::gpu {

// Returns at once. Replacing the receiver and dropping the old set means nothing is drawn until
// the new builder's message arrives.
void Renderer::load_people_figures(const std::filesystem::path& folder) {
    State& s = *state_;
    auto [sender, receiver] = figures::Channel::make();
    // A builder still running for an earlier call sends into a channel no
    // one listens to any more.
    s.figure_receiver = std::move(receiver);
    s.figure_set.reset();
    try {
        // The thread owns the sender and a copy of the folder path, so it can outlive this call
        // and the renderer.
        std::thread([sender = std::move(sender), folder] { sender.send(figures::read_figures(folder)); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: no figures, and the screens stay usable.
        s.figure_receiver.reset();
    }
}

}  // namespace qm_render::gpu

namespace qm_render::front::figures {

namespace wgpu = ::qm_render::gpu;

namespace {

namespace ch = qm_formats::character;
using wgpu::Device;
using wgpu::Result;

// Multiplying by this odd number spreads the small people numbers into the high bits, the ones
// eyes_closed reads.
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;
constexpr float kPi = 3.14159265358979323846f;

const char* const kPeoples[] = {"bole", "sedge", "marl", "cairn", "skarn", "flint"};

// The message must hold figures; draw_figures checks that first. Any failure returns before the
// set is handed over, and as the receiver is gone by then, later frames draw no figures until a
// new load.
Result<std::unique_ptr<FigureSet>> make_set(wgpu::Renderer::State& s, wgpu::figures::Message message) {
    Device& device = *s.device;
    auto set = std::make_unique<FigureSet>();
    for (wgpu::figures::Figure& figure : *message) {
        if (figure.slot >= kFigureBodies) continue;
        // Holds the highest index plus one, so it counts faces that are still waiting for upload
        // as well. figure_body and face_slot can thus settle on a build before it is on the GPU.
        set->face_counts[figure.slot] = std::max(set->face_counts[figure.slot], figure.index + 1);
        const std::size_t body = figure.slot;
        const std::size_t face = figure.index;
        set->pending.push_back({body, face, std::move(figure)});
    }

    wgpu::TextureSpec palette{.label = "figure palette", .format = WGPUTextureFormat_RGBA8Unorm,
                             .usage = WGPUTextureUsage_TextureBinding};
    wgpu::TextureSpec layer{.label = "figure layer", .format = WGPUTextureFormat_R8Uint,
                           .usage = WGPUTextureUsage_TextureBinding, .binding_view = WGPUTextureViewDimension_2DArray};
    auto palette_texture = device.create_texture(palette);
    if (!palette_texture) return std::unexpected(palette_texture.error());
    auto layer_texture = device.create_texture(layer);
    if (!layer_texture) return std::unexpected(layer_texture.error());
    auto palette_view = device.create_view(*palette_texture);
    if (!palette_view) return std::unexpected(palette_view.error());
    // A default view of a texture with a single layer is plain 2D, while the bindings it fills
    // want an array, so the dimension is given explicitly.
    WGPUTextureViewDescriptor as_array{};
    as_array.format = WGPUTextureFormat_R8Uint;
    as_array.dimension = WGPUTextureViewDimension_2DArray;
    as_array.mipLevelCount = 1;
    as_array.arrayLayerCount = 1;
    as_array.aspect = WGPUTextureAspect_All;
    auto layer_view = device.create_view(*layer_texture, &as_array);
    if (!layer_view) return std::unexpected(layer_view.error());
    // The world layout's object sizes uniform, which figures never read.
    auto sizes = device.create_buffer("figure sizes", WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst,
                                      std::uint64_t{wgpu::kObjectSizeSlots} * 16);
    if (!sizes) return std::unexpected(sizes.error());
    // The group must fill every binding of the world's frame layout, so one small layer view
    // stands in at 2, 3 and 5. Binding 0 is the renderer's own frame buffer, which is why writing
    // that buffer is enough to set up a figure.
    const std::array entries{wgpu::buffer_binding(0, s.frame.get()), wgpu::view_binding(1, palette_view->get()),
                             wgpu::view_binding(2, layer_view->get()), wgpu::view_binding(3, layer_view->get()),
                             wgpu::buffer_binding(4, sizes->get()), wgpu::view_binding(5, layer_view->get())};
    auto group = wgpu::make_bind_group(device, "figure frame", s.groups.frame.get(), entries);
    if (!group) return std::unexpected(group.error());
    auto character = wgpu::character_pipelines(device, s.groups, s.modules.character.get(), wgpu::CharacterKind::character,
                                              s.format, 1);
    if (!character) return std::unexpected(character.error());
    auto outline = wgpu::character_pipelines(device, s.groups, s.modules.character.get(), wgpu::CharacterKind::outline,
                                            s.format, 1);
    if (!outline) return std::unexpected(outline.error());
    set->palette = std::move(*palette_texture);
    set->layer = std::move(*layer_texture);
    set->palette_view = std::move(*palette_view);
    set->layer_view = std::move(*layer_view);
    set->sizes = std::move(*sizes);
    set->frame_group = std::move(*group);
    set->character = std::move(*character);
    set->outline = std::move(*outline);
    return set;
}

// One pending build up to the GPU: one a figure of this frame needs first,
// else the oldest.
Result<void> upload_one(wgpu::Renderer::State& s, FigureSet& set, const FrontFrame& frame) {
    if (set.pending.empty()) return {};
    auto chosen = set.pending.begin();
    for (auto it = set.pending.begin(); it != set.pending.end(); ++it) {
        // Uses the same body and face choice as draw_figures, including the fallback body, so the
        // build picked is one that the drawing will look up.
        const bool wanted = std::any_of(frame.people.begin(), frame.people.end(), [&](const PeopleFigure& f) {
            const auto body = figure_body(set.face_counts, f.people, f.form);
            if (!body || *body != it->body) return false;
            return face_slot(f.face, set.face_counts[*body]) == it->face;
        });
        if (wanted) {
            chosen = it;
            break;
        }
    }
    // Taken out of the queue before the upload, so a build that fails to upload is not tried
    // again.
    PendingFigure figure = std::move(*chosen);
    set.pending.erase(chosen);
    // Each body has twelve face slots; a build beyond them has nowhere to go.
    if (figure.body >= kFigureBodies || figure.face >= kFaceSlots) return {};
    auto level = wgpu::upload_character(*s.device, s.groups.character_texture.get(), figure.data.level, false);
    if (!level) return std::unexpected(level.error());
    set.slots[figure.body][figure.face] = FigureSlot{std::move(*level), std::move(figure.data.body)};
    return {};
}

// Clips without frames are passed over, so the caller can sample the result. With none left the
// figure stands in its bind pose.
std::optional<std::uint64_t> idle_clip(const ch::CharacterBody& body) {
    for (std::size_t i = 0; i < body.clips.size(); ++i) {
        if (body.clips[i].name == "idle" && !body.clips[i].frames.empty()) return i;
    }
    return std::nullopt;
}

}  // namespace

// Slots count the six peoples of form 1 and then those of form 2: people 3 of form 2 gets (2 - 1)
// * 6 + 2 = 8. All twelve files are required.
std::vector<wgpu::figures::FigureFile> people_figure_files() {
    std::vector<wgpu::figures::FigureFile> files;
    for (int form = 1; form <= 2; ++form) {
        for (int people = 1; people <= 6; ++people) {
            const auto names = ch::people_files(people, form);
            files.push_back({names ? names->characters : std::string(), std::size_t(form - 1) * 6 + std::size_t(people - 1),
                             true});
        }
    }
    return files;
}

// Gives the slot of a people and form, or none when the numbers are out of range or neither the
// slot nor its fallback has faces.
std::optional<std::size_t> figure_body(const std::array<std::size_t, kFigureBodies>& face_counts, std::uint8_t people,
                                       std::uint8_t form) {
    if (people < 1 || people > 6 || form < 1 || form > 2) return std::nullopt;
    const std::size_t b = std::size_t(form - 1) * 6 + std::size_t(people - 1);
    if (face_counts[b] > 0) return b;
    // Falls back to one of the first three slots of the same form, the ones the named builds fill.
    // People 5 of form 2 has b = 10 and falls back to 6 + 10 % 3 = 7.
    const std::size_t fallback = (b < 6 ? 0 : 6) + b % 3;
    if (face_counts[fallback] > 0) return fallback;
    return std::nullopt;
}

// One full turn takes 12 seconds and starts an eighth of a turn round: 45 degrees at 0 seconds,
// 135 at 3.
float turn_at(float seconds) { return kPi / 4 + 2 * kPi * seconds / 12; }

// Eyes close for 0.13 seconds once per period. Period and phase come from the people number alone,
// so figures of one people blink together. With a period of 4 and a phase of 0.5, they are closed
// from 2 to 2.13 seconds.
bool eyes_closed(std::uint8_t people, float seconds) {
    const std::uint64_t h = std::uint64_t{people} * kGolden;
    const float phase = static_cast<float>((h >> 50) % 1000) / 1000.0f;
    // Ranges from 3 to just under 5.5 seconds, so the remainder below never divides by zero.
    const float period = static_cast<float>((h >> 40) % 1000) / 400.0f + 3.0f;
    return std::fmod(std::max(seconds, 0.0f) + phase * period, period) < 0.13f;
}

// An orthographic view for a viewport of cw by ch at (x0, y0), the visible part of rect. Scale and
// centre come from the full rect, so a figure running off the target is cut, not squeezed: a rect
// 100 wide at x = -50 leaves cw = 50 and puts the figure's middle at -1, the viewport's left edge.
wgpu::Mat4 figure_view(const front::Box& rect, float x0, float y0, float cw, float ch, float height) {
    // Makes the body fill 92 percent of the rect's height with its feet on the lower edge. A
    // height of 1.84 gives k = 1, and in an uncut rect its top lands at 1.84 - 1 = 0.84.
    const float k = height / 0.92f * 0.5f;
    const float w = rect.w, h = rect.h;
    // Seen from -z, like the world's camera sees a body facing it: the
    // pipelines' front faces and the figures' fronts (along -z) then agree.
    return {h / (k * cw), 0, 0, 0,
            0, h / (k * ch), 0, 0,
            0, 0, -0.125f, 0,
            (w + 2 * (rect.x - x0)) / cw - 1, 1 - (h + 2 * (rect.y - y0)) / ch - h / ch, 0.5f, 1};
}

// Does nothing while the builder is at work, after a failed load or when no figures are asked for.
// An error comes back only from GPU work.
Result<void> draw_figures(wgpu::Renderer::State& s, const FrontFrame& frame, WGPUTextureView target) {
    if (frame.people.empty()) return {};
    if (!s.figure_set) {
        if (!s.figure_receiver) return {};
        std::optional<wgpu::figures::Message> message = s.figure_receiver->try_receive();
        if (message) {
            s.figure_receiver.reset();
            if (!*message) return {};  // the build failed: never any figures
            auto made = make_set(s, std::move(*message));
            if (!made) return std::unexpected(made.error());
            s.figure_set = std::move(*made);
        } else if (s.figure_receiver->closed()) {
            // The builder ended without a message, so there is nothing left to wait for.
            s.figure_receiver.reset();
            return {};
        } else {
            return {};
        }
    }
    FigureSet& set = *s.figure_set;
    Device& device = *s.device;
    const wgpu::Api& api = device.api();
    // Before the loop, so that the build just uploaded can be drawn in this same frame.
    if (auto uploaded = upload_one(s, set, frame); !uploaded) return uploaded;

    const std::uint32_t width = s.width;
    const std::uint32_t height = s.height;
    // Attachments of one pass must agree in size, so the depth texture follows the target's.
    if (!set.depth || set.depth_width != width || set.depth_height != height) {
        auto depth = front::gpu::people_depth_target(device, width, height);
        if (!depth) return std::unexpected(wgpu::GpuError{depth.error()});
        set.depth = std::move(depth->texture);
        set.depth_view = std::move(depth->view);
        set.depth_width = width;
        set.depth_height = height;
    }

    // A still frame shows time 0, with a fixed turn, pose and eye state.
    const float t = frame.still ? 0.0f : static_cast<float>(frame.time);
    const float turn = turn_at(t);
    const float cos_turn = qm_core::math::cosf(turn);
    const float sin_turn = qm_core::math::sinf(turn);

    for (const PeopleFigure& figure : frame.people) {
        const auto body_index = figure_body(set.face_counts, figure.people, figure.form);
        if (!body_index) continue;
        const std::size_t face = face_slot(figure.face, set.face_counts[*body_index]);
        // The face's build may still be waiting; the figure then appears in a later frame.
        if (face >= kFaceSlots || !set.slots[*body_index][face]) continue;
        const FigureSlot& slot = *set.slots[*body_index][face];
        if (slot.level.index_count == 0 || slot.level.vertices.get() == nullptr) continue;
        const front::Box& rect = figure.rect;
        // Written as a negated test so that a rect with NaN sides is skipped as well. The tests on
        // the cut sizes below do the same.
        if (!(rect.w >= 1 && rect.h >= 1)) continue;
        // The rect cut to the target. These four values set both the viewport and figure_view and
        // have to stay the same for both, or the figure would shift or stretch.
        const float x0 = std::max(rect.x, 0.0f);
        const float y0 = std::max(rect.y, 0.0f);
        const float cw = std::min(rect.x + rect.w, static_cast<float>(width)) - x0;
        const float ch = std::min(rect.y + rect.h, static_cast<float>(height)) - y0;
        if (!(cw >= 1 && ch >= 1)) continue;
        // The visible part of the clip area, inside the frame's insets.
        const auto& insets = frame.insets;  // top, right, bottom, left
        // Rounded inwards, so the scissor covers whole pixels inside the clip area and never goes
        // negative or past the target: a left edge of 10.2 becomes 11 and a right edge of 50.7
        // becomes 50.
        const float sx0 = std::ceil(std::max({figure.clip.x, insets[3], 0.0f}));
        const float sy0 = std::ceil(std::max({figure.clip.y, insets[0], 0.0f}));
        const float sx1 = std::floor(std::min({figure.clip.x + figure.clip.w, frame.width - insets[1], static_cast<float>(width)}));
        const float sy1 = std::floor(std::min({figure.clip.y + figure.clip.h, frame.height - insets[2], static_cast<float>(height)}));
        if (!(sx1 > sx0 && sy1 > sy0)) continue;

        // Pose and ground.
        const ch::CharacterBody& body = slot.body;
        ch::Pose pose = character::bind_pose(body);
        if (const auto idle = idle_clip(body)) pose = character::sample(body.clips[*idle], t);
        const std::vector<math::Mat4> bones = character::bone_matrices(body, pose);
        const std::vector<std::uint8_t>& palette = body.levels.front().palette;
        float lift = 0;
        if (!slot.level.floor_mesh.groups.empty()) {
            // Raises a pose that dips below the ground until its lowest point is just above 0: a
            // minimum of -0.02 gives a lift of 0.02005. A pose already higher is not pulled down.
            const float wanted = 0.00005f - slot.level.floor_mesh.minimum_y(bones, palette);
            if (wanted > 0) lift = wanted;
        }
        // Column by column, a turn about the vertical axis followed by the lift. The front, along
        // -z, faces the viewer at turn 0 and points to +x after a quarter turn.
        const math::Mat4 model = {cos_turn, 0, sin_turn, 0, 0, 1, 0, 0, -sin_turn, 0, cos_turn, 0, 0, lift, 0, 1};
        std::vector<std::uint8_t> bone_bytes;
        character::skin_vertices(bone_bytes, {0, 0, 0, 0}, eyes_closed(figure.people, t) ? 1 : 0, model, bones, palette);
        auto grown = wgpu::write_growing(device, s.bones, "character bones", bone_bytes);
        if (!grown) return std::unexpected(grown.error());
        // The buffer was replaced by a larger one, and a bind group keeps pointing at the buffer
        // it was made with, so it has to be made again.
        if (*grown) {
            const std::array entries{wgpu::buffer_binding(0, s.bones.get())};
            auto group = wgpu::make_bind_group(device, "character bones", s.groups.character_bones.get(), entries);
            if (!group) return std::unexpected(group.error());
            s.bones_group = std::move(*group);
        }

        // Members not set here stay zero.
        wgpu::FrameUniform uniform{};
        uniform.view_proj = figure_view(rect, x0, y0, cw, ch, body.height);
        uniform.sun = {-0.45f, 0.7f, -0.55f, 0};
        uniform.sun_colour = {1.0f, 0.97f, 0.91f, 0.65f};
        uniform.shade_colour = {0.45f, 0.51f, 0.65f, 0};
        uniform.grid = {0, 0, 1, 0};
        uniform.misc = {0, 0, 0, -1};
        uniform.screen = {cw, ch, cw / ch, 2 / ch};
        device.write_buffer(s.frame, 0, &uniform, sizeof(uniform));

        auto encoder = device.create_encoder("people figure");
        if (!encoder) return std::unexpected(encoder.error());
        WGPURenderPassColorAttachment colour = wgpu::color_attachment(target, {0, 0, 0, 0});
        // Keeps the screen and the figures already drawn underneath; the clear colour given above
        // is not used.
        colour.loadOp = WGPULoadOp_Load;
        colour.storeOp = WGPUStoreOp_Store;
        // Each figure starts from a cleared depth (reversed: 0 is farthest),
        // so neither an earlier figure nor an earlier frame hides it.
        WGPURenderPassDepthStencilAttachment depth{};
        depth.view = set.depth_view.get();
        depth.depthLoadOp = WGPULoadOp_Clear;
        depth.depthStoreOp = WGPUStoreOp_Store;
        depth.depthClearValue = 0.0f;
        WGPURenderPassDescriptor descriptor{};
        descriptor.label = wgpu::view("people figure");
        descriptor.colorAttachmentCount = 1;
        descriptor.colorAttachments = &colour;
        descriptor.depthStencilAttachment = &depth;
        auto pass = wgpu::begin_pass(device, *encoder, descriptor);
        if (!pass) return std::unexpected(pass.error());
        const WGPURenderPassEncoder p = pass->get();
        // The viewport places the figure, while the scissor only trims it to the clip area, so
        // scrolling a figure partly out of view does not change its size.
        api.wgpuRenderPassEncoderSetViewport(p, x0, y0, cw, ch, 0, 1);
        api.wgpuRenderPassEncoderSetScissorRect(p, static_cast<std::uint32_t>(sx0), static_cast<std::uint32_t>(sy0),
                                                static_cast<std::uint32_t>(sx1 - sx0), static_cast<std::uint32_t>(sy1 - sy0));
        api.wgpuRenderPassEncoderSetBindGroup(p, 0, set.frame_group.get(), 0, nullptr);
        api.wgpuRenderPassEncoderSetBindGroup(p, 1, s.targets.main_pass.get(), 0, nullptr);
        api.wgpuRenderPassEncoderSetBindGroup(p, 2, s.bones_group.get(), 0, nullptr);
        api.wgpuRenderPassEncoderSetBindGroup(p, 3, slot.level.texture_group.get(), 0, nullptr);
        api.wgpuRenderPassEncoderSetVertexBuffer(p, 0, slot.level.vertices.get(), 0, WGPU_WHOLE_SIZE);
        api.wgpuRenderPassEncoderSetIndexBuffer(p, slot.level.indices.get(), WGPUIndexFormat_Uint16, 0, WGPU_WHOLE_SIZE);
        // The outline reuses the same buffers and bindings, so only the pipeline changes between
        // the two draws.
        for (WGPURenderPipeline pipeline : {set.character.get(), set.outline.get()}) {
            api.wgpuRenderPassEncoderSetPipeline(p, pipeline);
            api.wgpuRenderPassEncoderDrawIndexed(p, slot.level.index_count, 1, 0, 0, 0);
        }
        wgpu::end_pass(device, *pass);
        // Its own submission: the next figure rewrites the same frame and bones.
        if (auto submitted = device.submit(*encoder); !submitted) return std::unexpected(submitted.error());
    }
    return {};
}

}  // namespace qm_render::front::figures
