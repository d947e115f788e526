/*
 * Finds the place nearest to a preferred rectangle that lies inside the bounds and overlaps no
 * obstacle. It pairs candidate x and y positions taken from the preferred spot, the bounds and
 * both sides of each obstacle.
 */
#include "qm_client/hud/parts/place.hpp"

#include <algorithm>
#include <vector>

namespace qm_client::hud::parts {

// When nothing fits, the preferred rectangle comes back unchanged, even if it is blocked or out of
// bounds. The gap shapes only the positions beside obstacles; the overlap test ignores it.
Rect nearest_free(Rect preferred, Rect bounds, std::span<const Rect> obstacles, float gap) {
    const float w = std::max(preferred.w, 0.0f);
    const float h = std::max(preferred.h, 0.0f);
    std::vector<float> xs{preferred.x, bounds.x, bounds.right() - w};
    std::vector<float> ys{preferred.y, bounds.y, bounds.bottom() - h};
    for (const Rect& o : obstacles) {
        xs.push_back(o.right() + gap);
        xs.push_back(o.x - gap - w);
        ys.push_back(o.bottom() + gap);
        ys.push_back(o.y - gap - h);
    }
    bool found = false;
    float best = 0;
    Rect result = preferred;
    for (float x : xs) {
        if (!(x >= bounds.x && x + w <= bounds.right())) continue;
        for (float y : ys) {
            if (!(y >= bounds.y && y + h <= bounds.bottom())) continue;
            const Rect candidate{x, y, w, h};
            const bool blocked = std::any_of(obstacles.begin(), obstacles.end(),
                                             [&](const Rect& o) { return candidate.overlaps(o); });
            if (blocked) continue;
            const float dx = x - preferred.x;
            const float dy = y - preferred.y;
            const float score = dx * dx + dy * dy;
            // Compares squared distances; on a tie the earlier candidate stays.
            if (!found || score < best) {
                found = true;
                best = score;
                result = candidate;
            }
        }
    }
    return result;
}

}  // namespace qm_client::hud::parts
