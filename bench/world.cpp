// The world renderer on the sample pack at 1280 x 720: the per-frame world
// preparation on the CPU, the preparation of one tile off the main thread
// and its upload on it, and whole frames (encode, submit and wait for the
// GPU) from a camera over the centre tile at noon, on both tiers, and the
// same frame with one part left out at a time (BM_FrameWithout), whose time
// is the frame's less that part's; and the frame a player standing at the
// sample world's spawn sees, at noon and at night, with the HUD over it
// (BM_FrameStanding).
//
// Fragment-shader invocations: run with the folder of the fragment counter
// (tools/fragment-counter, built as libEGL.so) first on LD_LIBRARY_PATH, e.g.
//   LD_LIBRARY_PATH=build/default/tools/fragment-counter/lib build/default/bench/bench_world
// The device then runs on desktop OpenGL, the only API in which Mesa offers
// its pipeline statistics, and every frame benchmark reports Mesa's count of
// fragment-shader calls per output pixel (fs_per_pixel). The counter closes
// a query at every pass, so the times of such a run are not the frame's.
//
// The frames run with the game's allocator settings (tune_allocator).
//
// With QM_BENCH_PICTURES naming a folder, every frame benchmark leaves the
// picture of its last frame there as a PNG named after the benchmark, so a
// change of cost can be looked at as a change of picture, or its absence.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpu/encode.hpp"
#include "gpu/loaded_world.hpp"
#include "gpu/prepare.hpp"
#include "gpu/terrain_job.hpp"
#include "gpu/world.hpp"
#include "gpu/world_data.hpp"
#include "qm_render/gpu/image.hpp"
#include "qm_render/scene/pack.hpp"
#include "qm_client/actions/walk_input.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/program/run.hpp"
#include "qm_client/walk/hud_layer/frames.hpp"
#include "qm_client/walk/view/world_sky.hpp"
#include "qm_render/camera/walk.hpp"
#include "qm_formats/testing/items.hpp"
#include "qm_sample_pack/sample_pack.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qm_render;
using namespace qm_render::gpu;

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;

struct Bench {
    fs::path folder;
    std::optional<Instance> instance;
    std::shared_ptr<Device> device;
    std::optional<Renderer> renderer;
    std::vector<character::CharacterDraw> crowd;
    std::string error;

    ~Bench() {
        renderer.reset();
        device.reset();
        instance.reset();
        std::error_code ignored;
        if (!folder.empty()) fs::remove_all(folder, ignored);
    }
};

qm_core::orbit::OrbitSettings orbit() {
    qm_core::orbit::OrbitSettings o;
    o.axial_tilt_deg = 23.44;
    o.moons = {qm_core::orbit::MoonOrbit{27.3, 60, 0.52, 5.1, 12, 40, 0.12},
               qm_core::orbit::MoonOrbit{11.2, 34, 0.41, 2.5, 95, 170, 0.10},
               qm_core::orbit::MoonOrbit{61.0, 110, 0.33, 1.2, 200, 290, 0.08}};
    return o;
}

// Mesa's fragment-shader invocations so far, when the fragment counter
// stands in for libEGL.so; none otherwise.
using InvocationCount = std::uint64_t (*)();
InvocationCount fragment_counter() {
    static const InvocationCount found = []() -> InvocationCount {
        void* egl = dlopen("libEGL.so", RTLD_NOW | RTLD_LOCAL);
        if (egl == nullptr) return nullptr;
        return reinterpret_cast<InvocationCount>(dlsym(egl, "qm_fragment_invocations"));
    }();
    return found;
}

void set_up(Bench& made) {
    // The game's allocator, whose settings change what a frame costs.
    qm_client::program::tune_allocator();
    made.folder = fs::temp_directory_path() / ("qm_bench_world_" + std::to_string(::getpid()));
    if (auto written = qm_sample_pack::write_sample_pack(made.folder); !written) {
        made.error = written.error();
        return;
    }
    auto instance = Instance::create({}, Display::headless);
    if (!instance) {
        made.error = instance.error().text;
        return;
    }
    Instance::AdapterRequest request;
    if (fragment_counter() != nullptr) {
        request.backend = WGPUBackendType_OpenGL;
        std::fprintf(stderr, "counting fragment-shader calls: the device runs on desktop OpenGL\n");
    }
    auto adapter = instance->request_adapter(request);
    if (!adapter) {
        made.error = adapter.error().text;
        return;
    }
    auto device = adapter->request_device({"bench", {}, std::nullopt});
    if (!device) {
        made.error = device.error().text;
        return;
    }
    made.instance.emplace(std::move(*instance));
    made.device = std::make_shared<Device>(std::move(*device));
    auto renderer = make_world_renderer(made.device, "bench (OpenGLES)", WGPUTextureFormat_RGBA8UnormSrgb, kWidth, kHeight, true);
    if (!renderer) {
        made.error = renderer.error().text;
        return;
    }
    made.renderer.emplace(std::move(*renderer));
    (void)made.renderer->capture_output();
    auto pack = scene::Pack::load_near(made.folder, 0, 0, 1);
    if (!pack) {
        made.error = pack.error();
        return;
    }
    auto world = made.renderer->tile_uploader().build(std::move(*pack), false, 0);
    if (!world) {
        made.error = world.error();
        return;
    }
    if (auto installed = made.renderer->set_prepared(std::move(*world)); !installed) {
        made.error = installed.error();
        return;
    }
    // Eight people ahead of the camera of the noon record, 4 to 25 m away,
    // half of them walking, in their bare bodies.
    const scene::Pack& loaded = *made.renderer->state().world->pack;
    if (loaded.builds.empty()) return;
    const scene::CharacterBuild& build = loaded.builds.front();
    for (int i = 0; i < 8; ++i) {
        character::CharacterDraw d;
        d.entity = static_cast<std::uint64_t>(i + 1);
        d.body = build.first + static_cast<std::size_t>(i) % (build.end - build.first);
        const double ahead = 4.0 + 3.0 * i;
        const double aside = (i % 2 == 0 ? -0.3 : 0.3) * ahead;
        const double x = 150 + 0.9 * ahead - 0.44 * aside;
        const double z = 110 + 0.44 * ahead + 0.9 * aside;
        d.position = {x, static_cast<double>(loaded.ground(x, z).value_or(0.0f)), z};
        d.base_clip = static_cast<std::uint64_t>(i % 2);
        d.base_time = 0.37f * static_cast<float>(i);
        d.heading = 0.8f * static_cast<float>(i);
        made.crowd.push_back(d);
    }
}

Bench& bench() {
    static Bench b;
    static const bool ready = (set_up(b), true);
    (void)ready;
    return b;
}

// CPU seconds of every thread of the process: llvmpipe draws on a pool of
// its own threads, so on a shared machine this says more than wall time.
double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of the calling thread alone: llvmpipe shades vertices, clips
// and bins triangles on it, so with the rasteriser threads free this is the
// part of a frame that does not spread over the cores.
double thread_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The last frame's picture under QM_BENCH_PICTURES, when it is set.
void keep_picture(benchmark::State& state, Renderer& renderer, const std::string& name) {
    const char* folder = std::getenv("QM_BENCH_PICTURES");
    if (folder == nullptr || *folder == '\0') return;
    auto capture = renderer.read_capture();
    if (!capture) return state.SkipWithError(capture.error().c_str());
    const fs::path path = fs::path(folder) / (name + ".png");
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    if (auto written = write_png(path, {capture->width, capture->height, std::move(capture->pixels)}); !written) {
        state.SkipWithError(written.error().c_str());
    }
}

void count_process_cpu(benchmark::State& state, double started) {
    state.counters["all_threads_cpu_ms"] = benchmark::Counter((process_cpu_seconds() - started) * 1000.0 / static_cast<double>(state.iterations()));
}

DrawRecord noon_record(Renderer& renderer) {
    DrawRecord r;
    r.characters = bench().crowd;
    const double x = 150, z = 110;
    r.camera.position = {x, *renderer.state().world->pack->ground(x, z) + 12.0, z};
    r.camera.yaw = 0.45;
    r.camera.pitch = -0.25;
    r.camera.fov_y = 1.0f;
    r.camera.near = 0.25f;
    r.settings.fixed_time = 1'773'964'800.0 + 6 * 3600.0;
    r.settings.orbit = orbit();
    r.settings.season = 0.5f;
    return r;
}

void BM_PrepareWorld(benchmark::State& state) {
    Bench& b = bench();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    Renderer::State& s = b.renderer->state();
    const DrawRecord record = noon_record(*b.renderer);
    const settings::Limits limits = record.settings.limits();
    const float aspect = static_cast<float>(kWidth) / kHeight;
    const camera::Frustum frustum(record.camera.view_projection(aspect));
    const std::vector<float> edges = cascade_far_edges(true, limits.shadow_distance);
    FrameView view;
    view.camera = {record.camera.position[0], record.camera.position[1], record.camera.position[2]};
    view.settings = &record.settings;
    view.limits = limits;
    view.frustum = &frustum;
    view.cascade_edges = edges;
    for (auto _ : state) {
        TilesTable table{};
        WorldFrame out;
        Counters counters;
        prepare_world(*s.world, *s.device, view, table, out, counters);
        benchmark::DoNotOptimize(out.instances.data());
    }
    (void)s.device->pump();
}
BENCHMARK(BM_PrepareWorld)->Unit(benchmark::kMillisecond);

// One tile's records and terrain as the streaming thread makes them.
void BM_TilePreparation(benchmark::State& state) {
    Bench& b = bench();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    const LoadedWorld& world = *b.renderer->state().world;
    const scene::Pack& pack = *world.pack;
    const std::size_t centre = *world.find_tile(0, 0);
    for (auto _ : state) {
        TileBuild build = tile_build(pack.tiles[centre], pack.species, false, 0, kDefaultWaterColour);
        TerrainJob job;
        job.targets = {centre};
        std::vector<const ChunkPlants*> plants(pack.tiles.size(), &build.chunk_plants);
        job.trees = trees_of(expand_tiles(pack.tiles, job.targets), plants, pack.species);
        job.needs_coarse = {true};
        TerrainResult terrain = run_terrain_job(pack, job);
        benchmark::DoNotOptimize(terrain.pieces.data());
    }
}
BENCHMARK(BM_TilePreparation)->Unit(benchmark::kMillisecond);

// The same tile's GPU objects made on the device thread.
void BM_TileUpload(benchmark::State& state) {
    Bench& b = bench();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    LoadedWorld& world = *b.renderer->state().world;
    Device& device = *b.renderer->state().device;
    const scene::Pack& pack = *world.pack;
    const std::size_t centre = *world.find_tile(0, 0);
    TileBuild build = tile_build(pack.tiles[centre], pack.species, false, 0, kDefaultWaterColour);
    TerrainJob job;
    job.targets = {centre};
    job.needs_coarse = {true};
    TerrainResult terrain = run_terrain_job(pack, job);
    for (auto _ : state) {
        int made = 0;
        for (const auto* mesh : {&build.water, &build.parts, &terrain.pieces[0].terrain}) {
            auto gpu = init_buffer(device, "bench", mesh->vertices, mesh->indices);
            made += gpu && *gpu;
        }
        for (const auto& list : *terrain.pieces[0].coarse) {
            auto gpu = buffer_with_contents(device, "bench", WGPUBufferUsage_Index, u32_bytes(list));
            made += gpu.has_value();
        }
        (void)device.wait_idle(kGpuWaitLimit);
        benchmark::DoNotOptimize(made);
    }
    (void)device.pump();
}
BENCHMARK(BM_TileUpload)->Unit(benchmark::kMillisecond);

// Whole frames of a record, each waited for, with the median and the 99th
// percentile of the frame times beside the mean the library reports: on a
// shared machine single slow frames say more than the mean.
void run_frames(benchmark::State& state, Renderer& renderer, const DrawRecord& record, const std::string& picture,
                const FrontLayers* layers = nullptr) {
    // Warm: a frame makes at most one shader variant, so the record is drawn
    // until its frames make no more (and three times at least).
    std::size_t variants = 0;
    for (int warm = 0; warm < 3 || renderer.state().variants.size() != variants; ++warm) {
        variants = renderer.state().variants.size();
        (void)renderer.render_frame(record, layers);
        (void)renderer.state().device->wait_idle(kGpuWaitLimit);
    }
    std::vector<double> times;
    Counters counted;
    const InvocationCount invocations = fragment_counter();
    const std::uint64_t invoked = invocations != nullptr ? invocations() : 0;
    const double started = process_cpu_seconds();
    const double thread_started = thread_cpu_seconds();
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        auto frame = renderer.render_frame(record, layers);
        if (!frame) return state.SkipWithError(frame.error().c_str());
        if (*frame) counted = **frame;
        (void)renderer.state().device->wait_idle(kGpuWaitLimit);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
    count_process_cpu(state, started);
    state.counters["main_thread_cpu_ms"] =
        benchmark::Counter((thread_cpu_seconds() - thread_started) * 1000.0 / static_cast<double>(state.iterations()));
    if (invocations != nullptr && state.iterations() > 0) {
        const double per_frame = static_cast<double>(invocations() - invoked) / static_cast<double>(state.iterations());
        state.counters["fs_per_pixel"] = per_frame / (static_cast<double>(kWidth) * kHeight);
        state.counters["fs_calls"] = per_frame;
    }
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        const auto at = [&](double q) {
            const auto k = static_cast<std::size_t>(q * static_cast<double>(times.size() - 1) + 0.5);
            return times[std::min(times.size() - 1, k)];
        };
        state.counters["median_ms"] = at(0.5);
        state.counters["p99_ms"] = at(0.99);
    }
    // What the frame drew, so that a change of cost can be told from a change of work.
    state.counters["main_tris"] = static_cast<double>(counted.main_triangles);
    state.counters["shadow_tris"] = static_cast<double>(counted.shadow_triangles);
    keep_picture(state, renderer, picture);
    (void)renderer.state().device->pump();
}

// A whole frame, waited for: the GPU work of one frame on llvmpipe.
void BM_Frame(benchmark::State& state) {
    Bench& b = bench();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    run_frames(state, *b.renderer, noon_record(*b.renderer), "frame");
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame with the terrain's faces turned away from the camera drawn
// too, as before frames knew when none of them can be seen: what culling
// them saves.
void BM_FrameTerrainBothSides(benchmark::State& state) {
    Bench& b = bench();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    Renderer::State& s = b.renderer->state();
    s.front_faced_terrain = false;
    run_frames(state, *b.renderer, noon_record(*b.renderer), "frame_terrain_both_sides");
    s.front_faced_terrain = true;
}
BENCHMARK(BM_FrameTerrainBothSides)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two above with every pipeline the general one: the culling's own
// saving, apart from what the variants made for each frame save.
void BM_FrameGeneralPipelines(benchmark::State& state) {
    Bench& b = bench();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    Renderer::State& s = b.renderer->state();
    s.use_variants = false;
    s.front_faced_terrain = state.range(0) == 0;
    run_frames(state, *b.renderer, noon_record(*b.renderer), state.range(0) == 0 ? "frame_general" : "frame_general_both_sides");
    s.use_variants = true;
    s.front_faced_terrain = true;
}
BENCHMARK(BM_FrameGeneralPipelines)->ArgName("terrain_both_sides")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frame with one part left out: its time less the whole frame's is what
// the part costs, read without GPU timestamps (the device has none).
struct LeftOut {
    const char* name;
    std::uint32_t part;
};
constexpr LeftOut kLeftOut[] = {
    {"shadows", frame_part::kShadows},       {"terrain", frame_part::kGround},
    {"building_parts", frame_part::kParts},
    {"forest_and_grass", frame_part::kForest}, {"litter", frame_part::kLitter},
    {"characters", frame_part::kCharacters}, {"marks", frame_part::kMarks},
    {"water", frame_part::kWater},           {"resolve", frame_part::kResolve},
    {"sky_and_post", frame_part::kSky},      {"all_but_clears", frame_part::kAll},
};

void BM_FrameWithout(benchmark::State& state) {
    Bench& b = bench();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    const LeftOut& left = kLeftOut[state.range(0)];
    state.SetLabel(left.name);
    Renderer::State& s = b.renderer->state();
    s.frame_parts = frame_part::kAll & ~left.part;
    run_frames(state, *b.renderer, noon_record(*b.renderer), std::string("frame_without_") + left.name);
    s.frame_parts = frame_part::kAll;
}
BENCHMARK(BM_FrameWithout)->DenseRange(0, std::size(kLeftOut) - 1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame on the TV tier: two cascades of 1024 texels over 60 m and
// the shorter plant, object and terrain distances of its limits. The first
// warm-up frame rebuilds the targets for the tier, the last one after the
// run rebuilds them back for the desktop frames.
void BM_FrameTvTier(benchmark::State& state) {
    Bench& b = bench();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    DrawRecord record = noon_record(*b.renderer);
    record.settings.desktop = false;
    run_frames(state, *b.renderer, record, "frame_tv_tier");
    (void)b.renderer->render_frame(noon_record(*b.renderer));
    (void)b.renderer->state().device->wait_idle(kGpuWaitLimit);
}
BENCHMARK(BM_FrameTvTier)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {
// The sky alone: a renderer without a world, so only the post pass draws.
void BM_FrameWithoutWorld(benchmark::State& state) {
    Bench& b = bench();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    auto made = make_world_renderer(b.device, "bench (OpenGLES)", WGPUTextureFormat_RGBA8UnormSrgb, kWidth, kHeight, true);
    if (!made) return state.SkipWithError(made.error().text.c_str());
    (void)made->capture_output();
    run_frames(state, *made, noon_record(*b.renderer), "frame_without_world");
}
BENCHMARK(BM_FrameWithoutWorld)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

namespace {
// At night no light casts shadows, so the cascades are only cleared.
void BM_FrameAtNight(benchmark::State& state) {
    Bench& b = bench();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    DrawRecord record = noon_record(*b.renderer);
    record.settings.fixed_time = 1'773'964'800.0;
    run_frames(state, *b.renderer, record, "frame_at_night");
}
BENCHMARK(BM_FrameAtNight)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

namespace {
// Where the game stands: the spawn of the sample world as the local
// service places a new character there (its default spawn point, facing
// heading 0), seen through the walk camera at the game's starting pitch and
// distance; the service's weather (cloud cover 0.3, its wind at the middle
// of its swing) applied to the render settings as the game applies a world's
// environment, at hour 12 or hour 0 of the world's day; the townsfolk who
// stroll before the gate and sit east of the house where the service puts
// them; and the HUD the panel layer draws over the world for a chosen
// character (compass, rail, bar and chat; the minimap card the maps part
// adds in the game is not drawn here), with its alert layer. This is the
// frame a player standing at the spawn pays for, beside the noon record's
// camera high over open ground.
constexpr double kSpawnX = 200.0, kSpawnZ = 217.0;  // the local service's default spawn point
constexpr double kWorldNoon = 1'773'964'800.0 + 6 * 3600.0;  // hour 12 of the world's day
constexpr double kWorldMidnight = 1'773'964'800.0;           // hour 0

// The spawn's draw record and its HUD layers; the record points into the
// rest, so it stays where it was made.
struct Standing {
    DrawRecord record;
    camera::WalkCamera eye;
    std::vector<character::CharacterDraw> people;
    std::optional<front::gpu::FrontRenderer> front;
    std::vector<front::FrontFrame> layers;
};

// An empty text when made, else what failed.
std::string stand_at(Renderer& renderer, double unix_seconds, Standing& out) {
    const scene::Pack& pack = *renderer.state().world->pack;
    const double ground = static_cast<double>(pack.ground(kSpawnX, kSpawnZ).value_or(0.0f));
    const std::array<double, 3> feet{kSpawnX, ground, kSpawnZ};
    // The walk input's starting view behind the character: yaw along the
    // welcome's heading, the default pitch and distance; a few updates let
    // the camera settle as the first frames of a session do.
    const qm_client::actions::WalkInput walk;
    for (int k = 0; k < 30; ++k) {
        out.record.camera =
            out.eye.update(pack, feet, {0, 0, 0}, 0.0, walk.camera_pitch, walk.camera_distance, 1.0 / 60.0);
    }
    qm_client::walk::SkyRecord environment;
    environment.unix_seconds = static_cast<std::int64_t>(unix_seconds);
    environment.cloud_cover = 0.3f;
    environment.wind_strength = 0.35f;
    environment.wind_direction = 8'192;
    out.record.settings.desktop = true;
    qm_client::walk::set_sky_inputs(out.record.settings, environment, std::nullopt, 0.0);
    out.record.settings.seconds = 30.0f;
    if (!pack.builds.empty()) {
        const scene::CharacterBuild& build = pack.builds.front();
        const auto person = [&](std::uint64_t entity, double x, double z, float heading) {
            character::CharacterDraw d;
            d.entity = entity;
            d.body = build.first + entity % (build.end - build.first);
            d.position = {x, static_cast<double>(pack.ground(x, z).value_or(0.0f)), z};
            d.heading = heading;
            out.people.push_back(d);
        };
        person(1, kSpawnX, kSpawnZ, 0.0f);
        for (int i = 0; i < 2; ++i) person(500 + i, kSpawnX - 6 + 7 * i, kSpawnZ + 8 + 2 * (i % 2), 1.57f);
        for (int i = 0; i < 3; ++i) person(502 + i, kSpawnX + 24, kSpawnZ - 17 + 3 * i, 3.14f);
    }
    out.record.characters = out.people;
    out.record.walk_cover = &out.eye.cover();
    auto front = renderer.front_renderer();
    if (!front) return front.error();
    out.front.emplace(std::move(*front));
    auto made = qm_client::play::PlayUi::make(bench().folder);
    if (!made) return made.error();
    qm_client::play::PlayUi& ui = **made;
    qm_proto::wire::schema::play::Character own;
    own.id = 1;
    own.name = "Tamsin";
    own.hp = 100;
    ui.play_state.character = own;
    ui.play_state.characters = {own};
    ui.world_hud.layout_input = qm_client::walk::hud_layout_input(qm_client::settings::Settings{}, kWidth, kHeight, 0);
    auto hud = ui.world_overlay(kWidth, kHeight, 1);
    if (!hud) return "the panel layer drew no HUD";
    hud->width = kWidth;
    hud->height = kHeight;
    hud->overlay = true;
    hud->backdrop_opacity = 0;
    out.layers.push_back(std::move(*hud));
    if (auto alert = ui.alert_layer(kWidth, kHeight, 1)) {
        alert->frame.overlay = true;
        alert->frame.backdrop_opacity = 0;
        out.layers.push_back(std::move(alert->frame));
    }
    return {};
}

void BM_FrameStanding(benchmark::State& state) {
    Bench& b = bench();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    const bool night = state.range(0) != 0;
    state.SetLabel(night ? "night" : "noon");
    Standing standing;
    if (const std::string failed = stand_at(*b.renderer, night ? kWorldMidnight : kWorldNoon, standing); !failed.empty()) {
        return state.SkipWithError(failed.c_str());
    }
    const FrontLayers over{&*standing.front, standing.layers};
    run_frames(state, *b.renderer, standing.record, night ? "frame_standing_night" : "frame_standing_noon", &over);
}
BENCHMARK(BM_FrameStanding)->ArgName("night")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The layers of BM_FrameStanding alone, drawn over the picture the frame
// before left: what the HUD over the world costs a frame.
void BM_StandingLayers(benchmark::State& state) {
    Bench& b = bench();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    Standing standing;
    if (const std::string failed = stand_at(*b.renderer, kWorldNoon, standing); !failed.empty()) {
        return state.SkipWithError(failed.c_str());
    }
    for (int warm = 0; warm < 3; ++warm) {
        (void)b.renderer->render_front_layers(*standing.front, standing.layers);
        (void)b.device->wait_idle(kGpuWaitLimit);
    }
    const InvocationCount invocations = fragment_counter();
    const std::uint64_t invoked = invocations != nullptr ? invocations() : 0;
    const double started = process_cpu_seconds();
    for (auto _ : state) {
        auto drawn = b.renderer->render_front_layers(*standing.front, standing.layers);
        if (!drawn) return state.SkipWithError(drawn.error().c_str());
        (void)b.device->wait_idle(kGpuWaitLimit);
    }
    count_process_cpu(state, started);
    if (invocations != nullptr && state.iterations() > 0) {
        state.counters["fs_calls"] = static_cast<double>(invocations() - invoked) / static_cast<double>(state.iterations());
    }
    keep_picture(state, *b.renderer, "standing_layers");
    (void)b.device->pump();
}
BENCHMARK(BM_StandingLayers)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

namespace {
double milliseconds_since(std::chrono::steady_clock::time_point begin) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

// A session's start as the player sees it: a new renderer on the shared
// device, the prepared world handed over, then its first frames, each timed
// on the calling thread up to its submission (the renderer's own frame CPU
// time) and then waited for. Pipelines whose shaders are first compiled in
// a visible frame show here as a long first frame.
void BM_FirstFrames(benchmark::State& state) {
    Bench& b = bench();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    const DrawRecord record = noon_record(*b.renderer);
    double made_ms = 0, first_ms = 0, second_ms = 0, third_ms = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        auto made = make_world_renderer(b.device, "bench (OpenGLES)", WGPUTextureFormat_RGBA8UnormSrgb, kWidth, kHeight, true);
        if (!made) return state.SkipWithError(made.error().text.c_str());
        (void)made->capture_output();
        auto pack = scene::Pack::load_near(b.folder, 0, 0, 1);
        if (!pack) return state.SkipWithError(pack.error().c_str());
        auto world = made->tile_uploader().build(std::move(*pack), false, 0);
        if (!world) return state.SkipWithError(world.error().c_str());
        if (auto installed = made->set_prepared(std::move(*world)); !installed) return state.SkipWithError(installed.error().c_str());
        (void)b.device->wait_idle(kGpuWaitLimit);
        made_ms += milliseconds_since(begin);
        for (double* slot : {&first_ms, &second_ms, &third_ms}) {
            const auto frame_begin = std::chrono::steady_clock::now();
            auto frame = made->render_frame(record);
            if (!frame) return state.SkipWithError(frame.error().c_str());
            *slot += milliseconds_since(frame_begin);
            (void)b.device->wait_idle(kGpuWaitLimit);
        }
        { const Renderer dropped = std::move(*made); }
        (void)b.device->pump();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["made_ms"] = made_ms / n;
    state.counters["first_cpu_ms"] = first_ms / n;
    state.counters["second_cpu_ms"] = second_ms / n;
    state.counters["third_cpu_ms"] = third_ms / n;
}
BENCHMARK(BM_FirstFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Snow falls on a renderer that has drawn only a green noon: from the first
// snowy frame on the frames leave out other parts of the shaders than
// before, so pipelines are made again. The worst and the summed frame times
// of the first twelve snowy frames (to their submission) tell how much of
// that lands on single frames. Run with MESA_SHADER_CACHE_DISABLE=true to
// see what a machine without a warm shader cache pays.
void BM_FirstSnowyFrames(benchmark::State& state) {
    Bench& b = bench();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    const DrawRecord noon = noon_record(*b.renderer);
    DrawRecord snowy = noon;
    snowy.settings.snow_depth = 0.6f;
    snowy.settings.season = 2.8f;
    constexpr int kSnowyFrames = 12;
    double worst_ms = 0, total_ms = 0, first_ms = 0;
    for (auto _ : state) {
        auto made = make_world_renderer(b.device, "bench (OpenGLES)", WGPUTextureFormat_RGBA8UnormSrgb, kWidth, kHeight, true);
        if (!made) return state.SkipWithError(made.error().text.c_str());
        (void)made->capture_output();
        auto pack = scene::Pack::load_near(b.folder, 0, 0, 1);
        if (!pack) return state.SkipWithError(pack.error().c_str());
        auto world = made->tile_uploader().build(std::move(*pack), false, 0);
        if (!world) return state.SkipWithError(world.error().c_str());
        if (auto installed = made->set_prepared(std::move(*world)); !installed) return state.SkipWithError(installed.error().c_str());
        for (int warm = 0; warm < 12; ++warm) {
            (void)made->render_frame(noon);
            (void)b.device->wait_idle(kGpuWaitLimit);
        }
        double worst = 0;
        for (int k = 0; k < kSnowyFrames; ++k) {
            const auto frame_begin = std::chrono::steady_clock::now();
            auto frame = made->render_frame(snowy);
            if (!frame) return state.SkipWithError(frame.error().c_str());
            const double ms = milliseconds_since(frame_begin);
            (void)b.device->wait_idle(kGpuWaitLimit);
            if (k == 0) first_ms += ms;
            worst = std::max(worst, ms);
            total_ms += ms;
        }
        worst_ms += worst;
        { const Renderer dropped = std::move(*made); }
        (void)b.device->pump();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["first_cpu_ms"] = first_ms / n;
    state.counters["worst_cpu_ms"] = worst_ms / n;
    state.counters["total_cpu_ms"] = total_ms / n;
}
BENCHMARK(BM_FirstSnowyFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
}  // namespace

namespace {
// A tile crossing as the player sees it: the renderer draws a world, the
// session hands it the world prepared around the next tile, and the frames
// go on. The frame that takes the new world (its installation included) and
// the frames after it are timed on the calling thread up to the end of
// render_frame (what holds the window loop), in wall time and in the
// thread's CPU time (which a loaded machine disturbs less), then waited
// for; the worst of them is the crossing's cost. The old world is the one
// of the previous iteration, so the renderer's pipelines are warm as in a
// running session. With whole:1 the frame that takes the world also makes
// all of its GPU objects, as a renderer without a per-frame upload budget
// does: the figure to compare with. budget_kib is the per-frame budget of
// the spread upload (0: the renderer's own).
//
// Counters: the median over the crossings of each crossing's worst frame
// (the figure to compare), and the worst over all of them.
void BM_TileCrossing(benchmark::State& state) {
    const bool whole = state.range(0) != 0;
    const std::uint64_t budget = state.range(1) > 0 ? static_cast<std::uint64_t>(state.range(1)) << 10 : kUploadBytesPerFrame;
    Bench& b = bench();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    Renderer& renderer = *b.renderer;
    const DrawRecord record = noon_record(renderer);
    constexpr int kFramesAfter = 40;
    // Every tile of the sample pack, as the session streams them (its
    // desktop radius reaches past the pack's 3 x 3 tiles).
    constexpr std::int32_t kStreamRadius = 7;
    for (int warm = 0; warm < 3; ++warm) {
        (void)renderer.render_frame(record);
        (void)renderer.state().device->wait_idle(kGpuWaitLimit);
    }
    renderer.state().upload_budget = budget;
    // Each crossing's worst frame, by measure.
    struct Crossing {
        double install = 0;  // the frame that takes the new world
        double later = 0;    // the worst of the frames after it
        double worst() const { return std::max(install, later); }
    };
    std::vector<Crossing> wall, cpu, waited;
    int upload_frames = 0;  // the most frames a world took to arrive
    std::int32_t tile_x = 1;
    // The world prepared around the next tile: the streaming thread's work.
    const auto next_world = [&]() -> std::expected<PreparedWorld, std::string> {
        auto pack = scene::Pack::load_near(b.folder, tile_x, 0, kStreamRadius);
        if (!pack) return std::unexpected(pack.error());
        tile_x = 1 - tile_x;
        return renderer.tile_uploader().build(std::move(*pack), false, 0);
    };
    // One crossing: the frame taking `world` and the frames after it.
    const auto cross = [&](PreparedWorld world, Crossing& w, Crossing& c, Crossing& t) -> std::string {
        for (int k = 0; k <= kFramesAfter; ++k) {
            const auto begin = std::chrono::steady_clock::now();
            const double cpu_begin = thread_cpu_seconds();
            if (k == 0) {
                if (auto installed = renderer.set_prepared(std::move(world)); !installed) return installed.error();
                if (whole) {
                    if (auto up = advance_upload(renderer.state(), UINT64_MAX); !up) return up.error().text;
                }
            }
            auto frame = renderer.render_frame(record);
            if (!frame) return frame.error();
            const double ms = milliseconds_since(begin);
            const double cpu_ms = (thread_cpu_seconds() - cpu_begin) * 1000.0;
            (void)renderer.state().device->wait_idle(kGpuWaitLimit);
            const double waited_ms = milliseconds_since(begin);
            if (renderer.state().incoming) upload_frames = std::max(upload_frames, k + 2);
            if (std::getenv("QM_BENCH_FRAMES")) std::fprintf(stderr, "frame %d cpu %.1f wall %.1f\n", k, cpu_ms, ms);
            for (auto [worst, value] : {std::pair{&w, ms}, {&c, cpu_ms}, {&t, waited_ms}}) {
                double& slot = k == 0 ? worst->install : worst->later;
                slot = std::max(slot, value);
            }
        }
        (void)renderer.state().device->pump();
        return {};
    };
    // A first crossing, not counted: the first world of the pack's full
    // radius makes what later crossings find made. Even so the first
    // argument of a run has shown the highest worst frame whichever budget
    // it was (cause not found): read an argument from a later place.
    {
        auto world = next_world();
        if (!world) return state.SkipWithError(world.error().c_str());
        Crossing w, c, t;
        if (const std::string failed = cross(std::move(*world), w, c, t); !failed.empty()) {
            return state.SkipWithError(failed.c_str());
        }
        upload_frames = 0;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto world = next_world();
        if (!world) return state.SkipWithError(world.error().c_str());
        state.ResumeTiming();
        Crossing w, c, t;
        if (const std::string failed = cross(std::move(*world), w, c, t); !failed.empty()) {
            return state.SkipWithError(failed.c_str());
        }
        wall.push_back(w);
        cpu.push_back(c);
        waited.push_back(t);
    }
    renderer.state().upload_budget = kUploadBytesPerFrame;
    const auto median = [](const std::vector<Crossing>& all, double (*of)(const Crossing&)) {
        std::vector<double> v;
        for (const Crossing& c : all) v.push_back(of(c));
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const auto highest = [](const std::vector<Crossing>& all, double (*of)(const Crossing&)) {
        double m = 0;
        for (const Crossing& c : all) m = std::max(m, of(c));
        return m;
    };
    const auto install = +[](const Crossing& c) { return c.install; };
    const auto later = +[](const Crossing& c) { return c.later; };
    const auto worst = +[](const Crossing& c) { return c.worst(); };
    state.counters["upload_frames"] = static_cast<double>(upload_frames);
    for (auto [name, all] : {std::pair{"wall", &wall}, {"cpu", &cpu}, {"waited", &waited}}) {
        const std::string n = name;
        state.counters["worst_" + n + "_ms"] = median(*all, worst);
        state.counters["install_" + n + "_ms"] = median(*all, install);
        state.counters["later_" + n + "_ms"] = median(*all, later);
        state.counters["worst_of_all_" + n + "_ms"] = highest(*all, worst);
    }
}
BENCHMARK(BM_TileCrossing)
    ->ArgNames({"whole", "budget_kib"})
    ->Args({0, 0})
    ->Args({0, 1536})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(7);
}  // namespace

namespace {
// A set-down outside the drawn window as the player sees it: the renderer
// draws a world of one tile, the character is set down where it holds no
// ground, and the session hands over the world prepared round the new place
// (every tile of the sample pack, as a crossing's). Counted from the frame
// that takes the new world to the first frame that draws it: how many
// frames that is and the worst of them, timed on the calling thread up to
// the end of the frame and then waited for. With held:0 the old world's
// frames go on meanwhile, drawing no ground under the character, while the
// new one goes up a frame's budget at a time (how the app drew a set-down
// before); with held:1 the app holds the world back behind the entry's
// backdrop, whose frames draw only layers, and the new world goes up whole
// in the first of them.
//
// Counters: the medians over the set-downs of the frames to the ground and
// of each one's worst frame, and the worst frame of all.
void BM_SetDownOutsideTheWindow(benchmark::State& state) {
    const bool held = state.range(0) != 0;
    Bench& b = bench();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    Renderer& renderer = *b.renderer;
    const DrawRecord record = noon_record(renderer);
    auto front = renderer.front_renderer();
    if (!front) return state.SkipWithError(front.error().c_str());
    qm_render::front::FrontFrame backdrop;
    backdrop.width = kWidth;
    backdrop.height = kHeight;
    const std::vector<qm_render::front::FrontFrame> layers{backdrop};
    constexpr std::int32_t kStreamRadius = 7;
    constexpr int kMostFrames = 400;
    std::vector<double> frames_to_ground, worst;
    double worst_of_all = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The world drawn before: one tile, not the one set down on.
        auto before = scene::Pack::load_near(b.folder, 1, 1, 0);
        if (!before) return state.SkipWithError(before.error().c_str());
        auto old_world = renderer.tile_uploader().build(std::move(*before), false, 0);
        if (!old_world) return state.SkipWithError(old_world.error().c_str());
        if (auto installed = renderer.set_prepared(std::move(*old_world)); !installed) return state.SkipWithError(installed.error().c_str());
        if (auto up = advance_upload(renderer.state(), UINT64_MAX); !up) return state.SkipWithError(up.error().text.c_str());
        (void)renderer.render_frame(record);
        (void)renderer.state().device->wait_idle(kGpuWaitLimit);
        auto around = scene::Pack::load_near(b.folder, 0, 0, kStreamRadius);
        if (!around) return state.SkipWithError(around.error().c_str());
        auto new_world = renderer.tile_uploader().build(std::move(*around), false, 0);
        if (!new_world) return state.SkipWithError(new_world.error().c_str());
        state.ResumeTiming();
        if (auto taken = renderer.set_prepared(std::move(*new_world)); !taken) return state.SkipWithError(taken.error().c_str());
        double slowest = 0;
        int frames = 0;
        for (bool drawn_new = false; !drawn_new && frames < kMostFrames; ++frames) {
            const bool arriving = renderer.state().incoming != nullptr;
            const auto begin = std::chrono::steady_clock::now();
            if (held && arriving) {
                auto drawn = renderer.render_front_layers(*front, layers);
                if (!drawn) return state.SkipWithError(drawn.error().c_str());
            } else {
                auto drawn = renderer.render_frame(record);
                if (!drawn) return state.SkipWithError(drawn.error().c_str());
                drawn_new = !arriving || renderer.state().incoming == nullptr;
            }
            (void)renderer.state().device->wait_idle(kGpuWaitLimit);
            slowest = std::max(slowest, milliseconds_since(begin));
        }
        frames_to_ground.push_back(frames);
        worst.push_back(slowest);
        worst_of_all = std::max(worst_of_all, slowest);
        (void)renderer.state().device->pump();
    }
    const auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["frames_to_ground"] = median(frames_to_ground);
    state.counters["worst_ms"] = median(worst);
    state.counters["worst_of_all_ms"] = worst_of_all;
}
BENCHMARK(BM_SetDownOutsideTheWindow)
    ->ArgNames({"held"})
    ->Args({0})
    ->Args({1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
}  // namespace

namespace {
// A full-screen sheet open in the world (the bags, as the world's first
// answer fills them), drawn over the whole frame: with the world drawn
// under it (world_drawn:1, how the app drew a sheet before) and in place of
// the world over the front end's cosmos backdrop (world_drawn:0, the sheet
// frame). The difference is what not drawing the world under a sheet saves.
qm_render::front::FrontFrame bags_sheet() {
    namespace wire = qm_proto::wire::schema::play;
    qm_formats::items::ItemTable table;
    table.items = {qm_formats::testing::plain_item(1)};
    auto ui = qm_client::play::PlayUi::with_content(std::move(table), {{1, "Bread"}});
    wire::PlayEvent e;
    wire::Character who;
    who.id = 7;
    who.name = "Tamsin";
    who.hp = 100;
    e.character = who;
    e.characters = {who};
    for (std::int16_t s = 0; s < 3; ++s) {
        wire::Item item;
        item.id = s + 1;
        item.kind = 1;
        item.quantity = 5;
        item.version = 1;
        item.place = {0, s};
        e.items.push_back(item);
    }
    ui->apply(std::move(e));
    ui->show();
    ui->set_window(kWidth, kHeight, 1);
    qm_render::front::FrontFrame f = ui->frame(kWidth, kHeight, 1);
    f.width = kWidth;
    f.height = kHeight;
    return f;
}

void BM_FrameUnderSheet(benchmark::State& state) {
    Bench& b = bench();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    const bool world_drawn = state.range(0) != 0;
    auto front = b.renderer->front_renderer();
    if (!front) return state.SkipWithError(front.error().c_str());
    qm_render::front::FrontFrame sheet = bags_sheet();
    sheet.overlay = world_drawn;
    sheet.backdrop_opacity = world_drawn ? 0.0f : 1.0f;
    const std::vector<qm_render::front::FrontFrame> layers{sheet};
    const DrawRecord record = noon_record(*b.renderer);
    const FrontLayers over{&*front, layers};
    const auto draw = [&]() -> front::gpu::Result<bool> {
        if (!world_drawn) return b.renderer->render_front_layers(*front, layers);
        auto drawn = b.renderer->render_frame(record, &over);
        if (!drawn) return std::unexpected(drawn.error());
        return drawn->has_value();
    };
    for (int warm = 0; warm < 4; ++warm) {
        (void)draw();
        (void)b.renderer->state().device->wait_idle(kGpuWaitLimit);
    }
    std::vector<double> times;
    const double started = process_cpu_seconds();
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        if (auto drawn = draw(); !drawn) return state.SkipWithError(drawn.error().c_str());
        (void)b.renderer->state().device->wait_idle(kGpuWaitLimit);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
    count_process_cpu(state, started);
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        state.counters["median_ms"] = times[times.size() / 2];
    }
    keep_picture(state, *b.renderer, world_drawn ? "frame_under_sheet_world" : "frame_under_sheet_backdrop");
    (void)b.renderer->state().device->pump();
}
BENCHMARK(BM_FrameUnderSheet)->ArgName("world_drawn")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
