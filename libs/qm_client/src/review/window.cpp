// The interactive review: one window on the game's event loop, the sample
// HUD redrawn after every key that changes the choice.
#include <algorithm>
#include <memory>
#include <optional>

#include "qm_client/desktop/loop.hpp"
#include "qm_client/review/review.hpp"
#include "qm_client/review/window.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::review {

using qm_render::window::Event;
using EventKind = qm_render::window::Event::Kind;

// Until handle has opened the window this returns without keeping the title, so the title has to
// be set again once a window exists.
void ReviewWindow::set_title(std::string_view title) {
    if (!window) return;
    window->set_title(std::string(title));
    window->request_redraw();
}

// The review holds a pointer back to this object, so the object has to stay at one address for as
// long as the review is used. No window exists yet while the first case is chosen.
ReviewWindow::ReviewWindow() {
    review.window = this;
    review.choose_case(0);
}

void ReviewWindow::handle(const desktop::LoopEvent& event, desktop::LoopControl& control) {
    using Kind = desktop::LoopEvent::Kind;
    if (event.kind == Kind::resumed) {
        // A later resumed event keeps the window and renderer already made.
        if (window) return;
        qm_render::window::WindowOptions options;
        options.title = strings::text("hud_review");
        options.width = 1920;
        options.height = 1080;
        auto opened = qm_render::window::Window::open(options);
        if (!opened) return stop(control, opened.error());
        // The window goes on the heap before the renderer is made from it, so its address stays
        // the same when ownership moves to the member below.
        auto made = std::make_unique<qm_render::window::Window>(std::move(*opened));
        auto created = qm_render::front::gpu::FrontRenderer::for_window(*made);
        if (!created) return stop(control, created.error());
        // The members are set only after both steps have succeeded; a failed renderer therefore
        // leaves window null as well.
        window = std::move(made);
        renderer.emplace(std::move(*created));
        review.update_title();
        return;
    }
    if (event.kind != Kind::window) return;
    const Event& e = event.event;
    switch (e.kind) {
        case EventKind::close_requested: control.exit(); return;
        case EventKind::resized:
            if (renderer) {
                // A width or height of 0 is raised to 1, so the renderer is not asked for an empty
                // surface.
                if (auto r = renderer->resize(std::max(e.width, 1u), std::max(e.height, 1u)); !r) return stop(control, r.error());
            }
            if (window) window->request_redraw();
            return;
        case EventKind::key:
            switch (review.key(e)) {
                case Review::Step::kExit: control.exit(); return;
                case Review::Step::kChanged: review.update_title(); return;
                case Review::Step::kNothing: return;
            }
            return;
        case EventKind::redraw_requested: {
            if (!renderer) return;
            // This is a copy, so the scaling below starts from the case's own sizes at every
            // redraw and does not build up.
            Sample s = review.current();
            // The case keeps its own shape: it is scaled to fit the window,
            // the rest of the window showing the backdrop.
            const float width = static_cast<float>(renderer->width());
            const float height = static_cast<float>(renderer->height());
            hud::layout::LayoutInput& in = s.input;
            // The smaller ratio makes both sides fit: a 1280 by 720 case in a 1920 by 1440 window
            // gives min(1.5, 2) = 1.5, so it is laid out as 1920 by 1080. The lower bound of 1
            // avoids a division by zero.
            const float k = std::min(width / std::max(in.window.w, 1.0f), height / std::max(in.window.h, 1.0f));
            in.window = {in.window.w * k, in.window.h * k};
            in.unit *= k;
            for (float& v : in.insets) v *= k;
            for (float& v : in.radii) v *= k;
            in.cutout = {in.cutout.x * k, in.cutout.y * k, in.cutout.w * k, in.cutout.h * k};
            auto frame = hud_frame(s, review.day, true);
            // The frame takes the size of the whole window, not of the scaled case, and its first
            // panel is stretched to match.
            frame.width = width;
            frame.height = height;
            if (!frame.panels.empty()) frame.panels.front().rect = {0, 0, width, height};
            auto drawn = renderer->draw(frame);
            if (!drawn) return stop(control, drawn.error());
            if (*drawn) {
                ++frames;
            } else if (window) {
                // The surface was not ready this time; it is tried again.
                window->request_redraw();
            }
            return;
        }
        default: return;
    }
}

// The first error is the one kept, and run_window returns it once the loop has ended.
void ReviewWindow::stop(desktop::LoopControl& control, const std::string& message) {
    if (!error) error = message;
    control.exit();
}

Status run_window() {
    auto loop = qm_render::window::EventLoop::create();
    if (!loop) return fail(loop.error());
    // Declared after the loop, the handler is destroyed before it, and its window and renderer
    // with it.
    ReviewWindow handler;
    desktop::run_loop(*loop, handler);
    if (handler.error) return fail(*handler.error);
    return {};
}

}  // namespace qm_client::review
