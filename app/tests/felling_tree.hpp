// What the e2e tests round the sample pack's tree to fell share: the trees
// in the character's reach, that tree among them, and a check that the
// camera has come to rest, so that pictures taken apart compare.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "qm_client/entry.hpp"
#include "qm_client/walk/readings.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "walk/app/seam.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {

// The trees within 4 m of the own character, standing or lying.
inline std::vector<qm_client::walk::pick::TreeMark> trees_in_reach(qm_client::walk::App& app) {
    using namespace qm_client::walk::testing;
    if (!inspect(app).mirror.own_state) return {};
    const auto& p = inspect(app).mirror.own_state->position;
    const qm_client::walk::pick::FVec3 at{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    return qm_client::walk::pick::trees_within(
        setup(app).acting.plants.update(inspect(app).mirror.pack.get(), inspect(app).mirror.session_state.live_forest), at, 4);
}

// The tree to fell among those in reach, standing or lying.
inline std::optional<qm_client::walk::pick::TreeMark> the_tree(qm_client::walk::App& app) {
    for (const auto& mark : trees_in_reach(app)) {
        if (!mark.target.site) continue;
        if (std::hypot(mark.position[0] - qm_sample_pack::kFellingTree[0],
                       mark.position[2] - qm_sample_pack::kFellingTree[1]) < 0.5) {
            return mark;
        }
    }
    return std::nullopt;
}

// Whether the drawn eye moved less than a centimetre (and turned less than a
// milliradian) over the last two frames drawn; asked once a loop pass.
class StillEye {
public:
    bool operator()(qm_client::desktop::Game& game) {
        using namespace qm_client::walk::testing;
        qm_client::walk::App& app = app_of(game);
        if (!inspect(app).view.frame_camera) return false;
        if (last_ && last_->first == inspect(app).view.frames) return still_frames_ >= 2;
        const auto& c = *inspect(app).view.frame_camera;
        const bool still = last_ && std::hypot(c.position[0] - last_->second.position[0],
                                               c.position[1] - last_->second.position[1],
                                               c.position[2] - last_->second.position[2]) < 0.01 &&
                           std::fabs(c.yaw - last_->second.yaw) < 1e-3;
        still_frames_ = still ? still_frames_ + 1 : 0;
        last_ = std::pair{inspect(app).view.frames, c};
        return still_frames_ >= 2;
    }
    // Starts counting again (a camera set anew).
    void reset() {
        last_.reset();
        still_frames_ = 0;
    }

private:
    std::optional<std::pair<std::uint32_t, qm_render::camera::Camera>> last_;
    std::uint32_t still_frames_ = 0;
};

}  // namespace quillmarn::testing
