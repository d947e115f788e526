// The in-world app's record: construction, the account, attachment to a
// world (renderers in, session out), the end of the session and the link's
// status text.
#include "qm_client/walk/app.hpp"

#include <cstdio>
#include <iostream>

#include "qm_client/actions/bindings.hpp"
#include "qm_client/front/planet.hpp"

namespace qm_client::walk {

Result<Options> Options::for_world(qm_net::ClientConfig config, bool link_flag, qm_net::packs::TicketProvider tickets,
                                   std::filesystem::path pack_folder) {
    auto rows = actions::walk_preset_rows();
    if (!rows) return fail("walk bindings: " + rows.error());
    Options options;
    options.pack_folder = std::move(pack_folder);
    options.config = std::move(config);
    options.bindings = std::move(*rows);
    options.tickets = std::move(tickets);
    options.link_flag = link_flag;
    return options;
}

App::App(Options given)
    : options(std::move(given)), input(options.bindings), created_at(Clock::now()) {
    input.interface = options.interface;
    render_settings.desktop = options.link_flag;
    frame_clock = created_at;
    report_clock = created_at;
    load_panels();
}

App::~App() {
    // A session still running is stopped and waited for, so that no thread
    // outlives the app it reports to.
    if (session) {
        session->stop();
        session->join();
    }
}

std::unique_ptr<App> App::create(Options options) { return std::make_unique<App>(std::move(options)); }

void App::set_account(std::uint64_t id, const settings::AccountCopy& copy) {
    account = id;
    account_copy.sections = copy.sections;
    account_copy.macros = copy.macros;
    account_copy.pending = copy.pending;
    account_copy.characters = copy.characters;
    // Ids with the top bit set are the world's own, never the player's.
    std::erase_if(account_copy.macros, [](const auto& entry) { return (entry.first & 0x8000'0000u) != 0; });
    applied = input.apply_account(account_copy, options.bindings);
}

void App::take_interface(const settings::Settings& interface) {
    options.interface = interface;
    // The settings screen queued its change in the file; this copy is the
    // world's own record of everything else.
    if (account) {
        if (const std::optional<std::filesystem::path> path = settings::AccountCopy::path(*account)) {
            account_copy.take_interface_of(settings::AccountCopy::load(*path));
        }
    }
    input.take_interface(account_copy.interface().value_or(options.interface));
}

void App::attach(qm_render::gpu::Renderer given) {
    auto hud = given.front_renderer();
    if (!hud) {
        failure = hud.error();
    } else {
        front::load_planet(*hud, options.pack_folder);
        front.reset();
        front.emplace(std::move(*hud));
    }
    renderer.reset();
    renderer.emplace(std::move(given));
    // The front layers' people figures (the characters sheet) are built
    // from the pack off the main thread.
    renderer->load_people_figures(options.pack_folder);
    if (failure) {
        attached_at = now();
        return;
    }

    session::StartRecord record;
    record.pack_folder = options.pack_folder;
    session::Online online;
    online.config = options.config;
    online.tickets = options.tickets;
    online.desktop_tier = options.link_flag;
    record.link = std::move(online);
    record.render.draws = true;
    record.render.high_tier = renderer->tier();
    record.render.uploader = renderer->tile_uploader();
    auto started = session::start(std::move(record));
    if (!started) {
        failure = started.error();
    } else {
        if (session) {
            session->stop();
            session->join();
        }
        session.reset();
        session.emplace(std::move(*started));
        input.shared = &session->input();
    }
    attached_at = now();
}

Status App::finish() {
    if (session) {
        input.shared = nullptr;
        session->stop();
        session->join();
        session.reset();
    }
    if (failure) return fail(*failure);
    return {};
}

void App::stop_with(const Error& error) {
    failure = error.chain();
    quit_requested = true;
}

std::string_view App::link_status() const {
    switch (link_state.kind) {
        case LinkKind::Entering:
        case LinkKind::InWorld: return "world_connecting";
        case LinkKind::Queued: return "world_queue";
        case LinkKind::Reconnecting: break;
    }
    if (!stop_announced) return "world_reconnecting";
    switch (stop_kind) {
        case StopKind::stopped: return "world_stopped";
        case StopKind::restarting: return "world_restarting";
        case StopKind::update: return "world_stopped_update";
        case StopKind::maintenance: return "world_stopped_maintenance";
    }
    return "world_stopped";
}

bool App::logged_out() const {
    if (!log_out_at) return false;
    if (!play || !play->play_state.character || link_state.kind != LinkKind::InWorld) return true;
    return now() - *log_out_at >= kLogOutWait;
}

bool App::ready_to_draw() const {
    // While the entry holds the world back its backdrop is what is drawn.
    const bool backdrop = entry && entry->hold;
    return own_state.has_value() && (world_installed || backdrop);
}

}  // namespace qm_client::walk
