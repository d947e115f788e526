#include "qm_client/program/run.hpp"

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <optional>

#include "qm_client/build.hpp"
#include "qm_client/desktop/game.hpp"
#include "qm_client/desktop/headless.hpp"
#include "qm_client/entry.hpp"
#include "qm_client/front/app.hpp"
#include "qm_client/native.hpp"
#include "qm_client/places.hpp"
#include "qm_client/review/review.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_client/startup/config.hpp"
#include "qm_client/startup/options.hpp"
#include "qm_client/update/folder.hpp"
#include "qm_client/update/helper.hpp"
#include "qm_client/update/platform.hpp"
#include "qm_client/update/release.hpp"

namespace qm_client::program {
namespace {

using Kind = ReviewRequest::Kind;

// Blocks from this size up are mapped on their own rather than cut from the heap.
constexpr int kLargeBlockBytes = 1 << 20;
// Free memory at the heap's top up to this much stays with the heap.
constexpr int kKeptTopBytes = 64 << 20;

struct PictureRule {
    std::string_view argument;
    Kind kind;
};

constexpr PictureRule kPictureRules[] = {
    {"--npc-pictures", Kind::kNpcPictures},     {"--shrine-pictures", Kind::kShrinePictures},
    {"--alert-pictures", Kind::kAlertPictures}, {"--level-pictures", Kind::kLevelPictures},
    {"--pose-pictures", Kind::kPosePictures},
};

Status run_review(std::span<const std::string> arguments) {
    auto request = read_review_arguments(arguments);
    if (!request) return std::unexpected(std::move(request.error()));
    const std::filesystem::path& dir = request->directory;
    switch (request->kind) {
        case Kind::kInteractive: return review::run_window();
        case Kind::kCaptures: return review::captures(dir, std::cout);
        case Kind::kNpcPictures: return review::npc_pictures(dir, std::cout);
        case Kind::kShrinePictures: return review::shrine_pictures(dir, std::cout);
        case Kind::kAlertPictures: return review::alert_pictures(dir, std::cout);
        case Kind::kLevelPictures: return review::level_pictures(dir, std::cout);
        case Kind::kPosePictures: return review::pose_pictures(dir, std::cout);
        case Kind::kPoses: review::poses(std::cout); break;
        // The sweep is a check for the HUD's designers: its counts never
        // change the run's outcome.
        case Kind::kSweep: (void)review::sweep(request->faults, std::cout); break;
    }
    if (!std::cout) return fail("failed printing to stdout: " + std::string(std::strerror(errno)));
    return {};
}

// Whether the start-up's release check runs for this game: not one an update
// helper started (it hands over through QUILLMARN_UPDATE_READY, even empty),
// nor a headless tool run, and only with a sign-in configuration and a
// settings path.
bool checks_releases(const startup::Options& options, const std::optional<ClientConfig>& login_config,
                     const std::optional<std::filesystem::path>& settings_path) {
    const startup::EnvValue ready = startup::lookup_env("QUILLMARN_UPDATE_READY");
    const bool handed_over = ready || ready.error() == startup::EnvMissing::kNotText;
    return !handed_over && !options.headless() && login_config && settings_path;
}

// A release an earlier run downloaded and kept for a safe moment is taken at
// this start, before anything is shown: the helper replaces the game once
// this process has ended, and starts the new one. The release handed over,
// which holds the update lock until the process ends; none when this start
// goes on as it is.
std::optional<update::StagedRelease> take_kept_release(const StartUp& start, std::ostream& diagnostics) {
    if (!checks_releases(start.options, start.login_config, start.settings_path)) return std::nullopt;
    const auto installed = update::platform::installed_game();
    if (!installed) return std::nullopt;
    auto kept = update::kept_release(*installed, start.settings_path);
    Status started = kept ? Status{} : Status{std::unexpected(std::move(kept.error()))};
    if (kept && *kept) {
        started = update::start_helper(**kept, "startup", start.arguments);
        if (started) return std::move(*kept);
        if (auto removed = update::remove_stage((*kept)->update_folder / "stage"); !removed) {
            started = std::unexpected(std::move(removed.error()));
        }
    }
    if (!started) {
        diagnostics << "update could not start: " << started.error().chain() << '\n';
        diagnostics.flush();
    }
    return std::nullopt;
}

Status run_game(std::span<const std::string> arguments, std::ostream& diagnostics) {
    auto start = start_game(arguments, diagnostics);
    if (!start) return std::unexpected(std::move(start.error()));
    if (const auto handed_over = take_kept_release(*start, diagnostics)) return {};
    auto game = prepare_game(std::move(*start), diagnostics);
    if (!game) return std::unexpected(std::move(game.error()));
    if (game->options.headless()) return desktop::run_headless(game->options, game->front, std::cout);
    return run_window(std::move(*game), diagnostics, std::cout);
}

}  // namespace

void tune_allocator() {
    // Each frame takes and frees blocks the size of the window's pixels. With
    // the allocator's sliding threshold, once one such block has been freed
    // the later ones are cut from the main heap, and the small allocations
    // that land between them keep it from shrinking: on a loaded machine the
    // heap grew by a frame's pixels every frame, past a GiB. A fixed
    // threshold maps every large block on its own and unmaps it when freed.
    (void)::mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
    // The software rasteriser takes some megabytes from the heap's top while
    // the device thread submits a frame and frees them after. Trimmed back
    // whenever 128 KiB lie free there (the fixed threshold above keeps it
    // there), the heap handed them to the kernel every frame, and every page
    // was faulted in and zeroed again the next: about 10 ms of the device
    // thread's 20 a world frame. Kept, they cost the game a frame's share of
    // memory once.
    (void)::mallopt(M_TRIM_THRESHOLD, kKeptTopBytes);
}

Result<StartUp> start_game(std::span<const std::string> arguments, std::ostream& diagnostics) {
    tune_allocator();
    // The banner comes before anything can fail, so every game run names its
    // release.
    diagnostics << "Quillmarn client: release " << build::kReleaseName << " number " << build::kReleaseNumber
                << " commit " << build::kCommit << '\n';
    diagnostics.flush();

    StartUp start;
    start.arguments.assign(arguments.begin(), arguments.end());
    auto options = startup::parse_options(arguments);
    if (!options) return std::unexpected(std::move(options.error()));
    start.options = std::move(*options);
    if (auto filled = startup::fill_program_defaults(start.options, startup::program_path()); !filled) {
        return std::unexpected(std::move(filled.error()));
    }
    if (auto valid = startup::validate_options(start.options); !valid) return std::unexpected(std::move(valid.error()));
    // Files an earlier build kept under ~/Library come to their places before
    // anything reads them. A move that fails leaves its file where it was for
    // the next start; this run goes on without it.
    for (const places::MoveFailure& failed : places::move_old_files(places::old_places())) {
        diagnostics << "quillmarn could not move " << failed.from.string() << " to " << failed.to.string() << ": "
                    << failed.error.message() << '\n';
        diagnostics.flush();
    }
    if (start.options.login_config) {
        auto config = startup::read_login_config(*start.options.login_config);
        if (!config) return std::unexpected(std::move(config.error()));
        start.login_config = std::move(*config);
    }
    start.settings_path = start.options.settings;
    if (!start.settings_path && !start.options.headless()) start.settings_path = startup::front_settings_file();
    return start;
}

Result<PreparedGame> prepare_game(StartUp start, std::ostream& diagnostics) {
    startup::Options& options = start.options;
    front::FrontApp::Options made;
    made.sign_in = start.login_config;
    made.local_tile = options.tile;
    made.local_tile_sha256 = options.tile_sha256;
    made.settings_path = start.settings_path;
    made.trace = [&diagnostics](std::string_view line) {
        diagnostics << line << '\n';
        diagnostics.flush();
    };
    auto created = front::FrontApp::create(std::move(made));
    if (!created) return std::unexpected(std::move(created.error()));
    PreparedGame game{std::move(options), std::move(*created), start.settings_path, false, {}};
    front::FrontApp& front = game.front;
    const startup::Options& o = game.options;

    const bool entitled = qm_native_apple_sign_in_entitled() != 0;
    front.set_apple_sign_in(entitled, !entitled);

    front::FrontApp::Display display;
    display.television = o.tv_tier;
    display.single_pass = o.single_pass;
    display.reduce_flashing = o.reduce_flashing;
    if (o.text_scale && std::isfinite(*o.text_scale)) display.text_scale = std::clamp(*o.text_scale, 0.75f, 2.0f);
    front.set_display(display);

    // The front end is built and its workers run when the checks below
    // fail; the run still ends at once.
    std::optional<ClientConfig> world;
    if (o.world_config) {
        if (!o.login_config) return fail("--world-config needs --login-config");
        auto read = startup::read_world_config(*o.world_config);
        if (!read) return std::unexpected(std::move(read.error()));
        world = std::move(*read);
    } else if (start.login_config && !o.tile && !o.headless()) {
        world = start.login_config;
    }

    const bool update_sign_in = startup::env_is_one(startup::lookup_env("QUILLMARN_UPDATE_SIGNIN"));
    std::optional<std::string> token;
    if (world) {
        const auto packs = startup::packs_cache_folder(o.packs);
        if (!packs) return fail("name a pack folder with --packs");
        front.set_world(*world, *packs);
        if (!update_sign_in) token = entry::device_token::load();
    }

    if (o.screen) {
        if (*o.screen == "settings") {
            front.show_settings();
        } else if (*o.screen == "signin") {
            front.show_sign_in();
        } else if (*o.screen != "title") {
            return fail("screen must be title, signin, or settings");
        }
    }
    if (update_sign_in) front.show_sign_in();

    // The release check at start-up, unless this game was started by an
    // update helper (which hands over through QUILLMARN_UPDATE_READY, even
    // empty). It runs beside the stored sign-in, not in front of it: a
    // service that cannot be reached costs the player one connect deadline,
    // not two.
    desktop::UpdateSetup& update = game.update;
    update.sign_in = start.login_config;
    update.settings_path = start.settings_path;
    update.arguments = std::move(start.arguments);
    if (checks_releases(o, start.login_config, start.settings_path)) {
        update.installed = update::runs_installed(diagnostics);
        if (update.installed) update.startup_check = update::start(*start.login_config, start.settings_path, {});
    }
    if (token) front.resume_device(std::move(*token));

    game.windowed = o.windowed || startup::windowed_preference(start.settings_path);
    front.set_windowed(game.windowed);
    return game;
}

namespace {

// A run the measurement watchdog watches: measured, ended after a number of
// frames, or captured at its end.
bool watched_run(const startup::Options& o) {
    return o.measure_frames || o.exit_after_frames_given || (o.capture && !o.capture_on);
}

}  // namespace

desktop::Game::Init game_init(PreparedGame game, qm_render::window::EventLoop& loop, desktop::Outputs outputs) {
    const startup::Options& o = game.options;
    const bool watched = watched_run(o);
    desktop::Game::Init init{
        desktop::Desktop::Init{std::move(game.options), std::move(game.front), std::nullopt, nullptr, std::nullopt, false,
                      game.windowed, std::nullopt, outputs, {}, std::move(game.update)},
        false, stage::world_starter(), entry::device_token::default_path()};
    desktop::Desktop::Init& desktop = init.desktop;
    if (game.settings_path) desktop.window_settings = startup::window_settings_file(*game.settings_path);
    if (watched) desktop.wall_clock_limit = std::chrono::seconds(desktop.options.measurement_timeout_seconds);
    // A controller system that cannot start leaves the game without one.
    if (loop.open_controllers()) {
        desktop.controllers = &loop;
    } else {
        desktop::report_controller_failures(loop, outputs.diagnostics);
    }
    desktop.tracing = startup::env_is_one(startup::lookup_env("QUILLMARN_TRACE_DESKTOP"));
    init.tv_tier = desktop.options.tv_tier;
    return init;
}

Status run_window(PreparedGame game, std::ostream& diagnostics, std::ostream& report) {
    auto loop = qm_render::window::EventLoop::create();
    if (!loop) return fail(loop.error());
    const bool watched = watched_run(game.options);
    desktop::Game handler(game_init(std::move(game), *loop, desktop::Outputs{&diagnostics, &report}));
    desktop::run_loop(*loop, handler);
    if (handler.desktop.failure) return fail(*handler.desktop.failure);
    if (handler.world) return handler.world->finish(watched);
    return {};
}

Result<ReviewRequest> read_review_arguments(std::span<const std::string> arguments) {
    ReviewRequest request;
    if (arguments.empty()) return request;
    const std::string& first = arguments[0];
    for (const PictureRule& rule : kPictureRules) {
        if (first != rule.argument) continue;
        if (arguments.size() < 2) return fail("capture directory required");
        if (arguments.size() > 2) return fail("unexpected HUD review argument");
        request.kind = rule.kind;
        request.directory = arguments[1];
        return request;
    }
    if (first == "--sweep") {
        request.kind = Kind::kSweep;
        request.faults = arguments.size() >= 2 && arguments[1] == "--faults";
        // Anything but "--faults" after the sweep is not part of it.
        if (arguments.size() > (request.faults ? 2u : 1u)) return fail("unexpected HUD review argument");
        return request;
    }
    if (first == "--poses") {
        if (arguments.size() > 1) return fail("unexpected HUD review argument");
        request.kind = Kind::kPoses;
        return request;
    }
    if (first == "--capture-dir") {
        // Without its path the option reads as no known command at all.
        if (arguments.size() < 2) return fail("expected --capture-dir PATH, or no arguments for interactive review");
        if (arguments.size() > 2) return fail("unexpected HUD review argument");
        request.kind = Kind::kCaptures;
        request.directory = arguments[1];
        return request;
    }
    return fail("expected --capture-dir PATH, or no arguments for interactive review");
}

Status run(std::span<const std::string> arguments, std::ostream& diagnostics) {
    if (!arguments.empty() && arguments[0] == "--hud-review") return run_review(arguments.subspan(1));
    if (!arguments.empty() && arguments[0] == "--apply-update") {
        return update::run_helper(arguments.subspan(1), update::HelperContext::of_this_process());
    }
    return run_game(arguments, diagnostics);
}

}  // namespace qm_client::program
