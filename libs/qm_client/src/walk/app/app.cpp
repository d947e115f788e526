// The in-world app as the world stage sees it: construction, the account,
// attachment to a world (renderers in, session out), the end of the
// session, the link's status text and the few values the stage reads and
// hands over.
#include "qm_client/walk/app.hpp"

#include "walk/app/parts.hpp"
#include "qm_client/actions/bindings.hpp"
#include "qm_client/play/play_ui.hpp"

namespace qm_client::walk {

Result<Options> Options::for_world(qm_net::ClientConfig config, bool link_flag, qm_net::packs::TicketProvider tickets,
                                   std::filesystem::path pack_folder) {
    // The preset rows are the one step here that can fail, so they are read before any argument is
    // moved.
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

// The base takes the options first, which is what lets input read its bindings from them in the
// next initialiser.
App::Parts::Parts(Options given) : AppLife(std::move(given)), input(options.bindings) {
    input.set_interface(options.interface);
    view.set_desktop(options.link_flag);
    // The clocks share the moment of creation, so the first intervals measured from them start at
    // the same point.
    frame_clock = created_at;
    turn_clock = created_at;
    report_clock = created_at;
    // A failed load does not stop construction. It is kept in failure, which makes attach return
    // before starting a session and finish report the error, and the mirror is told of the end as
    // well.
    if (std::optional<std::string> failed = panels.load(options.pack_folder, options.interface)) {
        failure = *failed;
        mirror.note_end("loading_failed", *failed);
    }
}

App::Parts::~Parts() {
    // A session still running is stopped and waited for, so that no thread
    // outlives the app it reports to.
    mirror.stop();
}

bool App::Parts::ready_to_draw() const {
    // While the entry holds the world back its backdrop is what is drawn.
    const bool backdrop = arrival.state().entry && arrival.state().entry->hold;
    return mirror.state().own_state.has_value() && (mirror.state().world_installed || backdrop);
}

// App owns nothing but its Parts, and the methods below mostly pass calls on to the part
// responsible.
App::App(Options options) : parts_(std::make_unique<Parts>(std::move(options))) {}

// Defined here, where Parts is a complete type, because the unique_ptr needs that to delete it.
App::~App() = default;

std::unique_ptr<App> App::create(Options options) { return std::make_unique<App>(std::move(options)); }

void App::set_account(std::shared_ptr<settings::AccountSettings> account) {
    Parts& p = *parts_;
    // The callback lets the panels apply a kept account copy to the input and get the result back.
    // It holds a reference to Parts, so it must not be called after Parts is gone.
    p.panels.set_account(std::move(account), [&p](const settings::AccountCopy& kept) {
        return p.input.apply_account(kept, p.options.bindings);
    });
}

void App::take_interface(const settings::Settings& interface) {
    // The panels go first: what they return, not the argument itself, is what the input takes.
    parts_->input.take_interface(parts_->panels.take_interface(interface));
}

void App::attach(qm_render::gpu::Renderer renderer) {
    Parts& p = *parts_;
    // The view takes the renderer even if loading the panels has already failed. Either failure
    // then leaves through the next test, with attached_at set but no session started.
    if (std::optional<std::string> failed = p.view.attach(std::move(renderer), p.options.pack_folder)) {
        p.failure = *failed;
    }
    if (p.failure) {
        p.attached_at = p.now();
        return;
    }

    // Reached only without a failure, which is what permits using the world renderer unchecked.
    qm_render::gpu::Renderer& world = *p.view.world_renderer();
    session::StartRecord record;
    record.pack_folder = p.options.pack_folder;
    session::Online online;
    online.config = p.options.config;
    online.tickets = p.options.tickets;
    online.desktop_tier = p.options.link_flag;
    record.link = std::move(online);
    record.render.draws = true;
    record.render.high_tier = world.tier();
    record.render.uploader = world.tile_uploader();
    record.script = script::builtin(p.options.walk_script);
    // The automatic walk gets a WalkInput of its own, built from the same bindings, and only when
    // walk_ticks is set.
    if (p.options.walk_ticks) record.auto_walk = session::AutoWalk{actions::WalkInput(p.options.bindings), *p.options.walk_ticks};
    auto started = session::start(std::move(record));
    if (!started) {
        p.failure = started.error();
    } else {
        // The mirror must own the session before the input can be given the shared input that the
        // mirror hands out.
        p.mirror.start(std::move(*started));
        p.input.attach(p.mirror.shared_input());
    }
    p.attached_at = p.now();
}

Status App::finish(bool watched_run) {
    Parts& p = *parts_;
    if (p.mirror.has_session()) {
        // The input lets go of the shared input before the session stops, so it is not left
        // holding that of an ended session.
        p.input.attach(nullptr);
        p.mirror.stop();
    }
    // A recorded failure is reported ahead of the check on animated frames. That check concerns
    // watched runs alone: with zero such frames, even a run without errors counts as failed.
    if (p.failure) return fail(*p.failure);
    if (watched_run && p.view.state().animated_frames == 0) return fail("no animated character reached a visible frame");
    return {};
}

// This only records the error and asks to quit; the session is not stopped here. finish does that
// later and returns the recorded failure.
void App::stop_with(const Error& error) {
    parts_->failure = error.chain();
    parts_->quit_requested = true;
}

std::string_view App::link_status() const { return parts_->mirror.link_status(); }

Status App::receive() { return parts_->receive(); }

Status App::advance_frame(bool render) { return parts_->advance_frame(render); }

void App::window_event(const qm_render::window::Event& event) { parts_->window_event(event); }

void App::device_event(const qm_render::window::Event& event) { parts_->device_event(event); }

void App::controller_event(const input::PadEvent& event) { parts_->input.queue_pad(event); }

void App::release_input() { parts_->release_input(); }

bool App::ready_to_draw() const { return parts_->ready_to_draw(); }

bool App::has_world_view() const { return parts_->has_world_view(); }

const LinkState& App::link() const { return parts_->mirror.state().link_state; }

WorldStop App::world_stop() const {
    const mirror::MirrorState& world = parts_->mirror.state();
    return WorldStop{world.stop_announced, world.stop_kind, world.stop_text};
}

std::optional<SessionEnd> App::session_end() const {
    const mirror::MirrorState& world = parts_->mirror.state();
    // The detail is handed out only together with a reason; without one the session counts as not
    // ended.
    if (!world.end_reason) return std::nullopt;
    return SessionEnd{*world.end_reason, world.end_detail};
}

const std::optional<std::string>& App::end_key() const { return parts_->end_key; }

bool App::quit_requested() const { return parts_->quit_requested; }

bool App::take_settings_request() { return parts_->hud.take_settings_request(); }

const std::optional<pointer::CursorRequest>& App::cursor_request() const { return parts_->hud.state().cursor_request; }

qm_render::gpu::Renderer* App::renderer() { return parts_->view.world_renderer(); }

void App::show_in(std::shared_ptr<qm_render::window::Window> window, std::optional<std::array<double, 2>> pointer,
                  bool pointer_inside) {
    parts_->window = std::move(window);
    parts_->input.show(pointer, pointer_inside);
}

// This gives up the app's share of the window and leaves the input as it was; show_in sets both.
void App::hide_window() { parts_->window.reset(); }

void App::set_reduce_motion(bool reduce) { parts_->reduce_motion = reduce; }

void App::keep_front_screen(const qm_render::front::FrontFrame& frame,
                            const qm_render::front::gpu::FrontRenderer& renderer) {
    // The two views are worked out at once from this frame and its renderer, so the arrival is
    // given them along with the frame rather than the renderer itself.
    parts_->arrival.keep_screen(frame, renderer.universe_view(frame), renderer.universe_bodies_view(frame));
}

bool App::follows_notice() const { return parts_->mirror.state().follows_notice; }

void App::follow_notice(const front::notice::Snapshot& seen) { parts_->mirror.follow_notice(seen); }

}  // namespace qm_client::walk
