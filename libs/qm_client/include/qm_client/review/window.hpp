// The interactive review's handler on the game's event loop: it opens the
// review window when the loop resumes, steps the choice on keys and draws
// the sample HUD on every redraw.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qm_client/desktop/loop.hpp"
#include "qm_client/review/review.hpp"

namespace qm_client::review {

class ReviewWindow : public desktop::LoopHandler, public TitledWindow {
public:
    ReviewWindow();
    ReviewWindow(const ReviewWindow&) = delete;
    ReviewWindow& operator=(const ReviewWindow&) = delete;

    void handle(const desktop::LoopEvent& event, desktop::LoopControl& control) override;
    void set_title(std::string_view title) override;

    Review review;
    std::unique_ptr<qm_render::window::Window> window;
    std::optional<qm_render::front::gpu::FrontRenderer> renderer;
    // The first error met; it ends the loop.
    std::optional<std::string> error;
    std::uint64_t frames = 0;  // frames presented

private:
    void stop(desktop::LoopControl& control, const std::string& message);
};

}  // namespace qm_client::review
