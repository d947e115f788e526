// The own character's displayed samples: a short window trailing the newest
// view by a little more than a tick, so the frame can interpolate smoothly
// across the session's corrections; and the remote entities' positions.
#include <algorithm>
#include <cmath>

#include "qm_client/walk/mirror/world_state.hpp"
#include "qm_core/math.hpp"

namespace qm_client::walk::app_session {

namespace {

// The world sends entity positions in 1/64 m.
constexpr double kEntityUnitsPerMetre = 64;

double length3(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

double seconds_between(Instant from, Instant to) {
    if (to <= from) return 0;
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

std::optional<std::array<double, 3>> RemoteEntity::position() const {
    if (states.empty()) return std::nullopt;
    const schema::EntityState& s = states.back().second;
    return std::array<double, 3>{s.x / kEntityUnitsPerMetre, s.y / kEntityUnitsPerMetre, s.z / kEntityUnitsPerMetre};
}

std::optional<OwnSample> interpolate(const std::deque<OwnSample>& samples, double time) {
    const std::size_t n = samples.size();
    if (n == 0) return std::nullopt;
    // The newer of the pair is the first past the oldest at or after the
    // time, else the newest.
    std::size_t b = n - 1;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        if (samples[i].time >= time) {
            b = i;
            break;
        }
    }
    const OwnSample& older = samples[b == 0 ? 0 : b - 1];
    const OwnSample& newer = samples[b];
    const double span = newer.time - older.time;
    double f = 1;
    if (span > 0) f = std::clamp((time - older.time) / span, 0.0, 1.0 + 1.0 / span);
    if (!std::isfinite(f)) f = 1;
    OwnSample out = f < 1 ? older : newer;
    out.time = time;
    const double dx = newer.x - older.x, dy = newer.y - older.y, dz = newer.z - older.z;
    if (length3(dx, dy, dz) > OwnViewState::kSnapDistance) {
        out.x = newer.x, out.y = newer.y, out.z = newer.z;
    } else {
        out.x = older.x + dx * f, out.y = older.y + dy * f, out.z = older.z + dz * f;
    }
    return out;
}

std::optional<std::array<double, 3>> OwnViewState::drawn() const {
    const auto at = interpolate(samples, render_time);
    if (!at) return std::nullopt;
    return std::array<double, 3>{at->x + offset[0], at->z + offset[1], at->y + offset[2]};
}

void OwnViewState::ease(double dt, double tick_rate, double now_seconds) {
    if (!(dt > 0)) return;
    const double fade = qm_core::math::exp(-10 * dt);
    for (double& o : offset) o *= fade;
    if (samples.empty() || !(tick_rate > 0)) return;
    const double since = std::clamp(tick_rate * (now_seconds - last_sample_seconds), 0.0, 1.0);
    const double target = samples.back().time + since - kRenderLag;
    const double advanced = render_time + dt * tick_rate;
    // Further apart than a few ticks the drawn place jumps rather than
    // sliding through a stale stretch of the walk.
    render_time = std::abs(target - advanced) <= 4
                      ? advanced + (target - advanced) * (1 - qm_core::math::exp(-1.5 * dt))
                      : target;
}

void AppSession::own_view(session::app::OwnView view, const Services& s) {
    const double vx = view.displayed[0], vy = view.displayed[1], vz = view.displayed[2];
    // A displayed position that is not a number would poison every sample
    // and the offset; such a view is not drawn.
    if (!std::isfinite(vx) || !std::isfinite(vy) || !std::isfinite(vz)) return;

    OwnSample sample;
    sample.platforms.reserve(tick_view.platforms.size());
    for (const session::app::PlatformView& p : tick_view.platforms) sample.platforms.push_back({p.id, p.x, p.y, p.z});
    const double seconds = seconds_between(s.origin, view.at);

    if (!own.base_tick) own.base_tick = view.last_tick;
    // Signed, so a view just before the base after a restart stays near it.
    double t = static_cast<double>(static_cast<std::int32_t>(view.last_tick - *own.base_tick));
    // What the held samples give at the render time this view brings (or
    // at the one drawn, should a replay take the render time back): the
    // offset then takes up only what the view changed of the path, and not
    // the walk itself, which would keep the drawn character standing until
    // it was 4 m behind.
    const std::optional<OwnSample> before =
        interpolate(own.samples, std::max(own.render_time, t - OwnViewState::kRenderLag));

    bool newest = own.samples.empty();
    if (!own.samples.empty()) {
        const double n = own.samples.back().time;
        if (std::abs(t - n) > OwnViewState::kRestartGap) {
            own.samples.clear();
            own.base_tick = view.last_tick;
            t = 0;
            newest = true;
        } else {
            if (t > n) newest = true;
            // A replay of held ticks replaces them; one that lands near the
            // held sample carries the whole window along, so the drawn path
            // moves with the correction instead of kinking at it.
            while (!own.samples.empty() && t <= own.samples.back().time) {
                const OwnSample& held = own.samples.back();
                if (t == held.time && length3(vx - held.x, vy - held.y, vz - held.z) <= OwnViewState::kSnapDistance) {
                    const double dx = vx - held.x, dy = vy - held.y, dz = vz - held.z;
                    for (OwnSample& each : own.samples) each.x += dx, each.y += dy, each.z += dz;
                }
                own.samples.pop_back();
            }
        }
    }
    if (newest) own.last_sample_seconds = seconds;

    own.render_time = t - OwnViewState::kRenderLag;
    sample.time = t;
    sample.x = vx;
    sample.z = vz;
    sample.y = vy;
    sample.tick = view.authoritative_tick;
    sample.mount = view.mount;
    // The roll as the world's roll line shows it, else as the movement step
    // predicts it: a world that sends no roll lines still has its rolls seen.
    if (view.roll) {
        sample.roll_left = view.roll->ticks;
        sample.roll_heading = view.roll->direction;
    } else if (view.state.roll.ticks_left != 0) {
        sample.roll_left = view.state.roll.ticks_left;
        sample.roll_heading = view.state.roll.direction;
    }
    own.samples.push_back(std::move(sample));
    while (own.samples.size() >= 2 && own.samples[1].time <= own.render_time) own.samples.pop_front();

    const std::optional<OwnSample> after = interpolate(own.samples, own.render_time);
    if (before && after) {
        const double dx = before->x + own.offset[0] - after->x;
        const double dz = before->z + own.offset[1] - after->z;
        const double dy = before->y + own.offset[2] - after->y;
        if (length3(dx, dy, dz) > OwnViewState::kSnapDistance) {
            own.offset = {0, 0, 0};
        } else {
            own.offset = {dx, dz, dy};
        }
    }

    own.move = view.state;
    current_tick = view.authoritative_tick;
    expire_history();
    own.view = std::move(view);
}

}  // namespace qm_client::walk::app_session
