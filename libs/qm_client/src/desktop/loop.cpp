/*
 * Turns window events into calls on one handler until that handler asks to exit. Each round clears
 * the old deadline, lets the handler set a new one in about_to_wait, sleeps in the loop, and then
 * delivers the batch in order. loop_exiting is sent last, even when the handler exits at the very
 * start.
 */
#include "qm_client/desktop/loop.hpp"

#include <vector>

namespace qm_client::desktop {
namespace {

using Kind = qm_render::window::Event::Kind;

// The kind is read before the event is moved into the result. Kinds not named here go on as window
// events.
LoopEvent classify(qm_render::window::Event event) {
    LoopEvent out;
    switch (event.kind) {
        case Kind::raw_motion: out.kind = LoopEvent::Kind::device; break;
        case Kind::suspended: out.kind = LoopEvent::Kind::suspended; break;
        case Kind::resumed: out.kind = LoopEvent::Kind::resumed; break;
        case Kind::memory_warning: out.kind = LoopEvent::Kind::memory_warning; break;
        default: out.kind = LoopEvent::Kind::window; break;
    }
    out.event = std::move(event);
    return out;
}

void send(LoopHandler& handler, LoopControl& control, LoopEvent::Kind kind) {
    LoopEvent event;
    event.kind = kind;
    handler.handle(event, control);
}

}  // namespace

void run_loop(qm_render::window::EventLoop& loop, LoopHandler& handler) {
    LoopControl control;
    send(handler, control, LoopEvent::Kind::new_events);
    // A desktop program is resumed as soon as it starts.
    if (!control.exiting()) send(handler, control, LoopEvent::Kind::resumed);
    std::vector<qm_render::window::Event> batch;
    while (!control.exiting()) {
        control.clear_deadline();
        send(handler, control, LoopEvent::Kind::about_to_wait);
        if (control.exiting()) break;
        batch.clear();
        loop.wait(control.deadline(), batch);
        send(handler, control, LoopEvent::Kind::new_events);
        for (auto& event : batch) {
            // An exit asked for in mid-batch drops the events still left in it.
            if (control.exiting()) break;
            handler.handle(classify(std::move(event)), control);
        }
    }
    send(handler, control, LoopEvent::Kind::loop_exiting);
}

}  // namespace qm_client::desktop
