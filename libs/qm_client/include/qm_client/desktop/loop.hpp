// The game's one event loop on the main thread, over the window layer's
// queue: it hands each event to a handler and lets the handler choose how
// long the loop waits for the next batch and when it ends.
//
// A run goes: new events, resumed, about to wait; then for each batch: new
// events, the batch's window and device events (redraw requests last),
// about to wait; finally loop exiting.
#pragma once

#include <functional>
#include <optional>

#include "qm_render/window.hpp"

namespace qm_client::desktop {

using Clock = qm_render::window::Clock;
using Instant = qm_render::window::Instant;

struct LoopEvent {
    enum class Kind : std::uint8_t {
        new_events,
        window,  // `event` is a window event
        device,  // `event` is raw device input (mouse motion)
        user,
        suspended,
        resumed,
        about_to_wait,  // the end of a batch
        loop_exiting,
        memory_warning,
    };
    Kind kind = Kind::new_events;
    qm_render::window::Event event;
};

// What a handler tells the loop.
class LoopControl {
public:
    // The loop ends after the event being handled; later events of the batch
    // are dropped.
    void exit() { exiting_ = true; }
    bool exiting() const { return exiting_; }
    // Wait for the next batch until then at the latest. Each batch starts
    // without a deadline: a handler that sets none waits for input.
    void wait_until(Instant deadline) { deadline_ = deadline; }
    std::optional<Instant> deadline() const { return deadline_; }
    void clear_deadline() { deadline_.reset(); }

private:
    bool exiting_ = false;
    std::optional<Instant> deadline_;
};

class LoopHandler {
public:
    virtual ~LoopHandler() = default;
    virtual void handle(const LoopEvent& event, LoopControl& control) = 0;
};

// Runs until a handler ends the loop.
void run_loop(qm_render::window::EventLoop& loop, LoopHandler& handler);

}  // namespace qm_client::desktop
