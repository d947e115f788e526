// The game handler: routing between the front phase and the world, the
// fullscreen shortcut, the device token, the world stage's start and steps,
// and the window mode with its preference file.
#include "qm_client/desktop/game.hpp"

#include <system_error>

#include "qm_client/entry.hpp"
#include "qm_client/startup/config.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::desktop {
namespace {

using qm_render::window::Event;
using EventKind = qm_render::window::Event::Kind;

}  // namespace

// An empty starter is replaced by one that fails with a message, so after_event can call
// start_world without testing it.
Game::Game(Init init)
    : desktop(std::move(init.desktop)),
      tv_tier(init.tv_tier),
      start_world(init.start_world ? std::move(init.start_world) : unavailable_world()),
      token_path(std::move(init.token_path)) {}

void Game::handle(const LoopEvent& event, LoopControl& control) { dispatch_event(*this, event, control); }

// Raw device events matter to the world alone and are dropped on the front screens. Suspending
// also clears the pending frame.
void dispatch_event(Game& game, const LoopEvent& event, LoopControl& control) {
    switch (event.kind) {
        case LoopEvent::Kind::window: return game.window_event(control, event.event);
        case LoopEvent::Kind::device:
            if (game.in_world()) game.world->device_event(event.event);
            return;
        case LoopEvent::Kind::suspended:
            if (game.desktop.tracing() && game.desktop.outputs.diagnostics != nullptr) {
                *game.desktop.outputs.diagnostics << "quillmarn_desktop event=suspended\n";
                game.desktop.outputs.diagnostics->flush();
            }
            game.desktop.suspended = true;
            game.desktop.pending = false;
            return;
        case LoopEvent::Kind::resumed: return game.desktop.resumed(control);
        case LoopEvent::Kind::about_to_wait: return game.about_to_wait(control);
        case LoopEvent::Kind::new_events:
        case LoopEvent::Kind::user:
        case LoopEvent::Kind::loop_exiting:
        case LoopEvent::Kind::memory_warning: return;
    }
}

// Pointer and modifier state is noted before any routing, in both phases: the shortcut test below
// needs current modifiers, and the world is given the last pointer position when it takes the
// window.
void Game::window_event(LoopControl& control, const Event& event) {
    switch (event.kind) {
        case EventKind::cursor_moved:
            desktop.cursor_position = std::array<double, 2>{event.x, event.y};
            cursor_inside = true;
            break;
        case EventKind::cursor_left: cursor_inside = false; break;
        case EventKind::modifiers: desktop.modifiers = event.modifiers; break;
        default: break;
    }

    // F11 switches between fullscreen and a window wherever the player is,
    // Ctrl+F on the front screens; a release is not the shortcut's.
    if (is_window_mode_shortcut(event, desktop.modifiers, in_world())) {
        // Repeats of a held key are swallowed here, or holding it would flip the mode back and
        // forth. The event is used up even when the front end has no window mode to switch.
        if (!event.repeat) {
            if (const auto windowed = desktop.front.windowed()) {
                desktop.front.set_windowed(!*windowed);
                apply_window_mode();
            }
        }
        return;
    }

    if (!in_world()) {
        desktop.window_event(control, event);
        after_event();
        return;
    }
    if (!desktop.renderer) return;
    // In the world only a redraw request makes a frame; the other events are handed on and return
    // here.
    if (event.kind != EventKind::redraw_requested) {
        // The front phase's flags say whether the window can be seen, in
        // the world as well.
        if (event.kind == EventKind::occluded) desktop.occluded = event.on;
        world->window_event(event);
        return;
    }
    if (desktop.controllers != nullptr) {
        // Controller events wait in their queue until a redraw, so the frame about to be made sees
        // all that came in since the last one.
        report_controller_failures(*desktop.controllers, desktop.outputs.diagnostics);
        while (auto pad = desktop.controllers->take_controller_event()) world->controller_event(*pad);
    }
    // Stamped before the frame is made, so the period in about_to_wait runs from start to start
    // and drawing time is not added to it.
    world->set_last_frame(desktop.now());
    const StageFrame result = desktop.hidden() ? world->unseen_frame(desktop.front, *desktop.renderer)
                                               : world->frame(desktop.front, *desktop.renderer);
    if (result.quit) {
        control.exit();
        return;
    }
    // Both ways back restore the front phase, but "front" leaves the world object alive while
    // "ended" destroys it first.
    switch (result.next) {
        case StageFrame::Next::front: return return_to_front();
        case StageFrame::Next::carry_on: return;
        case StageFrame::Next::ended: return end_world();
    }
}

void Game::about_to_wait(LoopControl& control) {
    apply_window_mode();
    if (!in_world()) {
        desktop.about_to_wait(control);
        after_event();
        return;
    }
    qm_render::window::Window* window = world->window();
    if (window != nullptr) pointer::apply_cursor(world->cursor_cache(), *window, world->shows_custom_cursor());
    // A world nobody can see runs on without drawing, woken seldom.
    const Clock::duration period = desktop.hidden() ? Clock::duration(kHiddenWait) : Clock::duration(kWorldFramePeriod);
    const Instant due = world->last_frame() + period;
    // The next frame is due one period after the last began: begun at 100 ms with a period of 16
    // ms, it is due at 116. Waking earlier for some other event only sets the same time again; the
    // redraw is asked for once that time is reached.
    control.wait_until(due);
    if (due <= desktop.now() && window != nullptr) window->request_redraw();
}

// Runs after each front phase event and before each wait. Token changes are handled even without a
// renderer; after that a waiting entry starts the world, or a world already there is moved on by
// one step.
void Game::after_event() {
    // Changes are applied in the order they were queued, so a store followed by a forget leaves no
    // token behind.
    while (!desktop.device_changes.empty()) {
        Desktop::DeviceChange change = std::move(desktop.device_changes.front());
        desktop.device_changes.pop_front();
        if (std::holds_alternative<front::ForgetDeviceToken>(change)) {
            entry::device_token::forget(token_path);
            continue;
        }
        std::string token = std::move(std::get<front::StoreDeviceToken>(change).token);
        // The form is checked first, so a malformed token is never written; it gets the same
        // message as a failed write.
        const bool kept = is_device_token(token) && entry::device_token::store(token, token_path);
        if (!kept && desktop.outputs.diagnostics != nullptr) {
            *desktop.outputs.diagnostics << "quillmarn could not keep this device signed in\n";
            desktop.outputs.diagnostics->flush();
        }
    }
    if (!desktop.renderer) return;

    if (!world) {
        if (!desktop.pending_world) return;
        front::WorldEntry entry = std::move(*desktop.pending_world);
        // The entry is used up before the start, so a world that fails to start is not tried again
        // at the next event. The front end gets "world_failed" instead.
        desktop.pending_world.reset();
        desktop.front.world_starting();
        auto started = start_world(std::move(entry), !tv_tier, desktop.front, *desktop.renderer);
        if (!started) {
            if (desktop.outputs.diagnostics != nullptr) {
                *desktop.outputs.diagnostics << "quillmarn world could not start: " << started.error().chain() << '\n';
                desktop.outputs.diagnostics->flush();
            }
            desktop.carry_out(desktop.front.world_ended("world_failed"));
            return;
        }
        world = std::move(*started);
    }

    // A world started just above gets its first step in the same call.
    switch (world->step(desktop.front, *desktop.renderer)) {
        case StageStep::nothing: return;
        case StageStep::shown:
            if (desktop.window) {
                desktop.window->set_cursor_visible(true);
                world->take_window(desktop.window, desktop.cursor_position, cursor_inside);
                // Counts the first period from the handover, since the world has made no frame in
                // this window yet.
                world->set_last_frame(desktop.now());
                desktop.window->request_redraw();
            }
            return;
        // The world ended while the front screens were still up, so there is no front state to
        // restore.
        case StageStep::ended: world.reset(); return;
    }
}

void Game::end_world() {
    world.reset();
    return_to_front();
}

// Brings the front phase back as if it had just drawn. Its frame clock stood still during the
// world: without the new previous_frame, ten minutes there would reach the front end as one step
// of 600 seconds. The deadline is set to now so that no old wait holds up the next frame.
void Game::return_to_front() {
    desktop.cursor_inside = cursor_inside;
    const Instant t = desktop.now();
    desktop.previous_frame = t;
    desktop.deadline = t;
    desktop.pending = false;
    desktop.occluded = false;
    desktop.zero_sized = false;
    desktop.suspended = false;
    if (desktop.window) {
        desktop.window->set_title(strings::text("title"));
        desktop.window->request_redraw();
    }
}

// Called before each wait as well as by the shortcut, because leaving fullscreen is finished over
// several calls: the first asks for the change, and a later one sets the size.
void Game::apply_window_mode() {
    if (!desktop.window) return;
    qm_render::window::Window& window = *desktop.window;
    desktop.settle_fullscreen(window);
    const auto windowed = desktop.front.windowed();
    if (windowed && *windowed != desktop.applied_windowed) {
        window.set_fullscreen(!*windowed);
        // Noted before the preference is written, so a failed write is reported once and not
        // repeated at each wait.
        desktop.applied_windowed = *windowed;
        // Going back to fullscreen clears the flag, so a size still waiting from an earlier switch
        // is dropped.
        desktop.restore_size_pending = *windowed;
        if (desktop.window_settings) {
            const auto written = startup::write_window_preference(*desktop.window_settings, *windowed);
            if (!written && desktop.outputs.diagnostics != nullptr) {
                *desktop.outputs.diagnostics << "quillmarn could not save the window preference "
                                             << desktop.window_settings->string() << ": " << written.error() << "\n";
                desktop.outputs.diagnostics->flush();
            }
        }
    }
    if (!desktop.restore_size_pending) return;
    // The window leaves fullscreen some time after it was asked to.
    if (window.fullscreen()) return;
    desktop.restore_size_pending = false;
    if (const auto size = window.request_inner_size(desktop.options.width, desktop.options.height)) {
        // The view is kept at 1 by 1 or more, even if the window answers with a zero side.
        desktop.front.set_view_size(static_cast<float>(std::max(size->first, 1u)),
                                    static_cast<float>(std::max(size->second, 1u)));
        if (desktop.renderer) (void)desktop.renderer->resize(size->first, size->second);
    }
    window.request_redraw();
}

// Its failure takes the usual path through after_event: the reason is written out and the front
// end is told that the world ended.
WorldStarter unavailable_world() {
    return [](front::WorldEntry, bool, front::FrontApp&, qm_render::front::gpu::FrontRenderer&)
               -> Result<std::unique_ptr<WorldPhase>> {
        return fail("the world stage is not available in this build");
    };
}

}  // namespace qm_client::desktop
