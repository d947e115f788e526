// The world stage: start from a world entry, the steps while the world
// cannot be shown, the frames while it is, leaving the view on a reconnect,
// the settings screen over a running world, and the session's ends.
#include "qm_client/stage/world_stage.hpp"

#include <algorithm>
#include <iostream>
#include <limits>

#include "front/state.hpp"
#include "qm_client/entry.hpp"
#include "qm_client/startup/config.hpp"

namespace qm_client::stage {
namespace {

using desktop::StageFrame;
using desktop::StageStep;
using qm_render::front::gpu::FrontRenderer;
using walk::LinkKind;
using walk::StopKind;

bool reconnecting(const walk::App& app) { return app.link().kind == LinkKind::Reconnecting; }

// The status a left view shows, by what the link is doing.
std::string left_status(const walk::App& app) {
    switch (app.link().kind) {
        case LinkKind::Entering:
        case LinkKind::InWorld: return "world_connecting";
        case LinkKind::Queued: return "world_queue";
        case LinkKind::Reconnecting: break;
    }
    if (!app.world_stop().announced) return "world_reconnecting";
    return std::string(app.link_status());
}

// The interface settings the app takes from the front end, with the day
// theme worked out as the front end saves it.
settings::Settings interface_of(const front::State& state) {
    settings::Settings copy = state.settings;
    copy.day_theme = copy.theme == settings::Theme::kDay     ? true
                     : copy.theme == settings::Theme::kNight ? false
                                                             : !state.dark_appearance;
    return copy;
}

}  // namespace

void walk_test(walk::Options& options) {
    if (const startup::EnvValue name = startup::lookup_env("QUILLMARN_WALK_SCRIPT")) options.walk_script = *name;
    if (const startup::EnvValue ticks = startup::lookup_env("QUILLMARN_WALK_TICKS")) {
        options.walk_ticks = tick_budget(*ticks);
    }
}

std::optional<std::uint32_t> tick_budget(std::string_view text) {
    // Digits only, and within 32 bits; anything else asks for no walk.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

Result<std::unique_ptr<WorldStage>> WorldStage::start(front::WorldEntry entry, bool desktop, front::FrontApp& front,
                                                      FrontRenderer& renderer, Seams seams) {
    qm_net::ClientConfig config = entry.world;
    if (entry.ticket.world) {
        config.server = entry.ticket.world->server;
        config.server_name = entry.ticket.world->server_name;
    }
    // The held ticket serves the first connection; every later one (a
    // reconnect after it aged) asks the login service again.
    qm_net::packs::TicketProvider fresh = qm_net::packs::entry_tickets(
        entry.pack_folder, entry.session_token, entry.sign_in, entry.world.world, [](const qm_net::packs::EntryEvent&) {});
    qm_net::packs::TicketProvider tickets = entry::held_first(std::move(entry.ticket), std::move(fresh));
    auto options = walk::Options::for_world(std::move(config), desktop, std::move(tickets), entry.pack_folder);
    if (!options) return std::unexpected(options.error());
    walk_test(*options);
    const front::State& state = front.state();
    options->interface = interface_of(state);

    std::unique_ptr<walk::App> app = walk::App::create(std::move(*options));
    // The world reads and writes the account's settings through the front
    // end's owner: what it changes is the front end's at once, and what is
    // not answered yet stays queued there for the next world.
    if (state.account_id) app->set_account(state.account);
    app->set_reduce_motion(state.reduce_motion);
    auto world = renderer.world_renderer(desktop);
    if (!world) return fail("world renderer: " + world.error());
    app->attach(std::move(*world));

    auto stage = std::make_unique<WorldStage>(std::move(app), front, std::move(seams));
    return stage;
}

WorldStage::WorldStage(std::unique_ptr<walk::App> app, front::FrontApp& front, Seams seams)
    : app_(std::move(app)), seams_(std::move(seams)) {
    if (!seams_.now) seams_.now = std::chrono::steady_clock::now;
    if (!seams_.diagnostics) seams_.diagnostics = &std::cerr;
    if (!seams_.show_world) {
        seams_.show_world = [](FrontRenderer& renderer, walk::App& app) {
            return app.renderer() != nullptr && renderer.show_world(*app.renderer());
        };
    }
    if (!seams_.show_front) {
        seams_.show_front = [](FrontRenderer& renderer, walk::App& app)
            -> Result<std::optional<std::array<std::uint32_t, 2>>> {
            if (!app.renderer()) return fail("the world has no renderer");
            auto back = renderer.show_front(*app.renderer());
            if (!back) return fail(back.error());
            return *back;
        };
    }
    front::State& state = front.state();
    if (state.world_waiting) {
        state.status_key = "world_connecting";
        state.queue_position.reset();
    }
}

WorldStage::~WorldStage() = default;

void WorldStage::line(std::string_view text) const {
    *seams_.diagnostics << text << '\n';
    seams_.diagnostics->flush();
}

void WorldStage::copy_interface(const front::FrontApp& front) {
    // The account's own settings are shared already; the app's own record
    // follows the front end's for what the account does not hold.
    app_->take_interface(interface_of(front.state()));
}

void WorldStage::front_size(front::FrontApp& front, const std::optional<std::array<std::uint32_t, 2>>& size) {
    if (!size) return;
    front.set_view_size(static_cast<float>(std::max((*size)[0], 1u)), static_cast<float>(std::max((*size)[1], 1u)));
}

bool WorldStage::show_world(front::FrontApp& front, FrontRenderer& renderer) {
    // The front end's screen as it was last drawn, before the world takes
    // the window: the descent starts from its backdrop.
    const qm_render::front::FrontFrame last = front.frame();
    if (!seams_.show_world(renderer, *app_)) return false;
    app_->keep_front_screen(last, renderer);
    world_shown_ = true;
    reconnect_clock_.reset();
    front::State& state = front.state();
    state.world_waiting = false;
    state.world_stop_text.clear();
    return true;
}

StageStep WorldStage::step(front::FrontApp& front, FrontRenderer& renderer) {
    if (world_shown_) return StageStep::shown;
    front::State& state = front.state();
    const Instant t = seams_.now();

    if (show_pending_) {
        if (t - last_return_ >= kReturnPause) {
            if (auto advanced = app_->advance_frame(false); !advanced) {
                end(advanced.error(), front, renderer);
                return StageStep::ended;
            }
        }
        if (state.screen == front::Screen::SignIn || state.screen == front::Screen::Settings) {
            return StageStep::nothing;
        }
        copy_interface(front);
        last_return_ = t;
        // The surface the world had goes back to it. A hand-over that fails
        // leaves it with the front renderer and tries again at the next step:
        // the player is not on the progress screen, so the rules below (the
        // one for leaving it first) are not this world's yet.
        if (!seams_.show_world(renderer, *app_)) return StageStep::nothing;
        show_pending_ = false;
        world_shown_ = true;
        return StageStep::shown;
    }

    // The player left the progress screen: no more waiting for this world.
    if (!state.world_waiting) return StageStep::ended;
    if (give_up(front, renderer)) return StageStep::ended;
    if (app_->session_end()) {
        end_session(front, renderer);
        return StageStep::ended;
    }
    if (auto received = app_->receive(); !received) {
        end(received.error(), front, renderer);
        return StageStep::ended;
    }
    if (app_->session_end()) {
        end_session(front, renderer);
        return StageStep::ended;
    }

    const bool ready = app_->ready_to_draw();
    if ((app_->link().kind == LinkKind::InWorld && app_->has_world_view() && ready) ||
        (ready && !reconnecting(*app_))) {
        return show_world(front, renderer) ? StageStep::shown : StageStep::nothing;
    }
    if (reconnecting(*app_)) {
        state.status_key = std::string(app_->link_status());
        state.queue_position.reset();
        return StageStep::nothing;
    }
    if (app_->link().kind == LinkKind::Queued) {
        state.queue_position = app_->link().position;
    } else {
        state.queue_position.reset();
    }
    state.status_key = std::string(app_->link_status());
    return StageStep::nothing;
}

StageFrame WorldStage::frame(front::FrontApp& front, FrontRenderer& renderer) {
    return run_frame(front, renderer, true);
}

StageFrame WorldStage::unseen_frame(front::FrontApp& front, FrontRenderer& renderer) {
    return run_frame(front, renderer, false);
}

StageFrame WorldStage::run_frame(front::FrontApp& front, FrontRenderer& renderer, bool draw) {
    front::State& state = front.state();
    app_->set_reduce_motion(state.reduce_motion);
    if (app_->follows_notice() && state.watcher && state.watcher->shared) {
        app_->follow_notice(front::notice::snapshot(*state.watcher->shared, seams_.now()));
    }

    if (auto advanced = app_->advance_frame(draw); !advanced) {
        end(advanced.error(), front, renderer);
        return {StageFrame::Next::ended, false};
    }
    if (app_->cursor_request()) {
        pointer::CursorRequest drawn;
        pointer::cursor_key(drawn, cursor_cache_, *app_->cursor_request(),
                            window_ ? static_cast<float>(window_->scale_factor()) : 1.0f);
    }
    const bool quit = app_->quit_requested();
    if (app_->session_end()) {
        end_session(front, renderer);
        return {StageFrame::Next::ended, quit};
    }
    if (give_up(front, renderer)) return {StageFrame::Next::ended, quit};

    if (app_->take_settings_request() && world_shown_) {
        auto back = seams_.show_front(renderer, *app_);
        if (back) {
            world_shown_ = false;
            show_pending_ = true;
            state.return_screen = state.screen;
            // The screen opens on the world's values: what the world changed
            // in the account's settings is the front end's too.
            state.follow_account();
            state.change_screen(front::Screen::Settings);
            state.in_world_settings = true;
            front_size(front, *back);
            return {StageFrame::Next::front, quit};
        }
    }

    if (reconnecting(*app_)) {
        const Instant t = seams_.now();
        if (!reconnect_clock_) reconnect_clock_ = t;
        if (app_->world_stop().announced || t - *reconnect_clock_ >= kReconnectLeave) {
            StageFrame left = leave(front, renderer);
            left.quit = quit;
            return left;
        }
    } else {
        reconnect_clock_.reset();
    }
    return {StageFrame::Next::carry_on, quit};
}

StageFrame WorldStage::leave(front::FrontApp& front, FrontRenderer& renderer) {
    if (!world_shown_) return {StageFrame::Next::carry_on, false};
    auto back = seams_.show_front(renderer, *app_);
    if (!back) return {StageFrame::Next::carry_on, false};
    world_shown_ = false;
    window_.reset();
    app_->hide_window();
    front_size(front, *back);
    app_->release_input();
    front::State& state = front.state();
    state.world_waiting = true;
    state.show_progress(left_status(*app_), 1.0f, false);
    const walk::WorldStop stop = app_->world_stop();
    state.world_stop_text = stop.announced ? stop.text : std::string();
    return {StageFrame::Next::front, false};
}

bool WorldStage::give_up(front::FrontApp& front, FrontRenderer& renderer) {
    std::string reason;
    const walk::WorldStop stop = app_->world_stop();
    if (reconnecting(*app_) && stop.announced && stop.kind == StopKind::update) {
        reason = "world_stopped_update";
    } else if (reconnecting(*app_) && stop.announced && stop.kind == StopKind::maintenance) {
        reason = "world_stopped_maintenance";
    } else if (!reconnecting(*app_)) {
        unreachable_clock_.reset();
        return false;
    } else {
        const Instant t = seams_.now();
        if (!unreachable_clock_) unreachable_clock_ = t;
        if (t - *unreachable_clock_ < kUnreachableGiveUp) return false;
        reason = "world_unreachable";
    }

    line("quillmarn world not waited for: " + reason);
    const std::string kept = stop.announced ? stop.text : std::string();
    hand_back(front, renderer);
    front.state().world_ended(reason);
    front.state().world_stop_text = kept;
    return true;
}

void WorldStage::end(const Error& error, front::FrontApp& front, FrontRenderer& renderer) {
    line("quillmarn world ended: " + error.chain());
    // The player's own way out carries its key; any other error is a failed world.
    const std::optional<std::string> key = app_->end_key();
    end_with(key ? *key : "world_failed", front, renderer);
}

void WorldStage::end_session(front::FrontApp& front, FrontRenderer& renderer) {
    // The session's own end carries its UI key; what went wrong is the detail.
    const walk::SessionEnd ended = *app_->session_end();
    const std::string reason = ended.reason;
    line("quillmarn world ended: " + (ended.detail.empty() ? reason : ended.detail));
    end_with(reason, front, renderer);
}

void WorldStage::end_with(std::string_view reason, front::FrontApp& front, FrontRenderer& renderer) {
    hand_back(front, renderer);
    // The front end's requests wait in its outbox for the shell's next call.
    front.state().world_ended(reason);
}

void WorldStage::hand_back(front::FrontApp& front, FrontRenderer& renderer) {
    if (world_shown_) {
        if (auto back = seams_.show_front(renderer, *app_)) front_size(front, *back);
    }
    world_shown_ = false;
    window_.reset();
    app_->hide_window();
    app_->release_input();
}

void WorldStage::window_event(const qm_render::window::Event& event) { app_->window_event(event); }

void WorldStage::device_event(const qm_render::window::Event& event) { app_->device_event(event); }

void WorldStage::controller_event(const qm_render::window::ControllerEvent& event) {
    app_->controller_event(walk::input::from_window(event));
}

void WorldStage::take_window(std::shared_ptr<qm_render::window::Window> window,
                             std::optional<std::array<double, 2>> cursor, bool cursor_inside) {
    window_ = std::move(window);
    app_->show_in(window_, cursor, cursor_inside);
}

Status WorldStage::finish(bool watched_run) { return app_->finish(watched_run); }

desktop::WorldStarter world_starter() {
    return [](front::WorldEntry entry, bool desktop, front::FrontApp& front, FrontRenderer& renderer)
               -> Result<std::unique_ptr<desktop::WorldPhase>> {
        auto stage = WorldStage::start(std::move(entry), desktop, front, renderer);
        if (!stage) return std::unexpected(stage.error());
        return std::unique_ptr<desktop::WorldPhase>(std::move(*stage));
    };
}

}  // namespace qm_client::stage
