/*
 * Carries an arrival from its first backdrop frame to the free walking camera, with one
 * EntryRecord as the shared state. plan_backdrop works out the view shown before the world and
 * stores its base camera in the record. settle_ground ends the hold once character and ground are
 * ready and notes when the world is shown; world_entry then picks camera and phase, blends away
 * from the stored camera and drops the finished record. Progress comes from the times in the
 * record, not from counted frames.
 */
#include "qm_client/walk/arrival/sequence.hpp"

#include <algorithm>
#include <cstdio>

#include "qm_core/math.hpp"

namespace qm_client::walk {

namespace m = qm_core::math;

namespace {

constexpr float kSideOffset = 0.32f;    // the base camera sits this far to the character's side
constexpr double kHandOver = 0.5;       // seconds the view takes to pass from the backdrop to the world
constexpr double kEntryViewSeconds = 0.5;  // the sky bodies' glide

// The signed shortest turn between two angles. From 3.0 to -3.0 it gives about 0.28 across the
// wrap, where plain subtraction would give -6.
double turn_toward(double from, double to) { return m::atan2(m::sin(to - from), m::cos(to - from)); }

// The hand-over from the backdrop's last view S to the world frame's camera.
entry::Camera hand_over(const entry::Camera& source, const entry::Camera& frame, double z) {
    // The factor 2 goes with kHandOver = 0.5: the blend must reach 1 as world_entry stops calling
    // this, or the camera would jump. z = 0.25 gives w = 0.5. Offset, field of view and near plane
    // come from frame at once.
    const double w = entry::smoothstep(std::clamp(2.0 * z, 0.0, 1.0));
    entry::Camera out = frame;
    for (std::size_t i = 0; i < 3; ++i)
        out.position[i] = source.position[i] + w * (frame.position[i] - source.position[i]);
    out.yaw = source.yaw + w * turn_toward(source.yaw, frame.yaw);
    out.pitch = source.pitch + w * (frame.pitch - source.pitch);
    return out;
}

}  // namespace

EntryRecord EntryRecord::arrive(Monotonic now, const entry::DVec3& point, std::uint64_t character) {
    EntryRecord r;
    r.started = now;
    r.point = point;
    r.character = character;
    return r;
}

double entry_length(bool reduce_motion) { return reduce_motion ? kReducedEntrySeconds : kEntrySeconds; }

double seconds_between(Monotonic from, Monotonic to) {
    // Instants in the wrong order count as no time passed, so callers get no negative progress.
    if (to <= from) return 0.0;
    return std::chrono::duration<double>(to - from).count();
}

std::optional<float> ground_under(std::span<const qm_render::scene::TileData> tiles, const entry::DVec3& point) {
    for (const qm_render::scene::TileData& tile : tiles) {
        // Subtracting the tile's origin before the cast to float keeps precision far from the
        // world's origin. The range is half open, so a point on a shared edge belongs to the tile
        // that starts there, not to both neighbours.
        const double x = point[0] - kTileSize * static_cast<double>(tile.x);
        const double z = point[2] - kTileSize * static_cast<double>(tile.z);
        if (x >= 0 && x < kTileSize && z >= 0 && z < kTileSize)
            return tile.height_at(static_cast<float>(x), static_cast<float>(z));
    }
    return std::nullopt;
}

std::optional<std::string> settle_ground(EntryRecord& entry, const GroundInputs& in, Monotonic now) {
    // Called repeatedly until it succeeds. It waits for a tile under the arrival point, for the
    // same character the record was made for, and for the stamp. Clearing hold makes later calls
    // return here, so the ready line comes out once.
    if (!entry.hold || !in.tiles || in.tiles->empty()) return std::nullopt;
    const std::optional<float> height = ground_under(*in.tiles, entry.point);
    if (!height) return std::nullopt;
    if (in.character != entry.character || !in.stamped) return std::nullopt;
    entry.hold = false;
    // Without a backdrop frame the world was on screen from the arrival, so
    // no hand-over runs.
    entry.shown_at = entry.stored_camera ? now : entry.started;
    char line[128];
    std::snprintf(line, sizeof line, "entry_ground ready=true elapsed_seconds=%.3f height=%.3f",
                  seconds_between(entry.started, now), static_cast<double>(*height));
    return std::string(line);
}

entry::Camera base_camera(const entry::DVec3& point, double yaw, double pitch, double distance) {
    const entry::DVec3 anchor = {point[0], point[1] + entry::kCharacterEye, point[2]};
    const float sx = m::sinf(static_cast<float>(yaw));
    // (sin yaw, -cos yaw) lies at right angles to the view's heading and is the right-hand side
    // that entry_bodies projects with. At yaw 0 the view looks along +x and the camera shifts by
    // -0.32 in z.
    const float sz = -m::cosf(static_cast<float>(yaw));
    const float length = m::sqrtf(sx * sx + sz * sz);
    std::array<float, 3> side = {0, kSideOffset, 0};
    if (length > 0) side = {kSideOffset * (sx / length), 0, kSideOffset * (sz / length)};
    const double cp = m::cos(pitch);
    entry::Camera c;
    // Steps back from eye height along the view direction, then sideways. Yaw 0, pitch 0 and
    // distance 4 put the camera at x - 4 and z - 0.32 from the anchor.
    c.position = {anchor[0] - distance * (cp * m::cos(yaw)) + side[0], anchor[1] - distance * m::sin(pitch) + side[1],
                  anchor[2] - distance * (cp * m::sin(yaw)) + side[2]};
    c.yaw = yaw;
    c.pitch = pitch;
    c.offset = {0, 0};
    c.fov_y = entry::kEntryFov;
    c.near = entry::kEntryNear;
    return c;
}

std::expected<BackdropPlan, std::string> plan_backdrop(EntryRecord* entry, const BackdropInputs& in, Monotonic now) {
    if (!entry) return std::unexpected(std::string(kBackdropWithoutCharacter));
    const double length = entry_length(in.reduce_motion);
    const double elapsed = seconds_between(entry->started, now);
    BackdropPlan plan;
    // A skipped entry counts as finished whatever the clock says. Capping at length keeps t in
    // range when the ground is slow to come.
    plan.t = entry->skipped ? length : std::min(elapsed, length);
    // late_reported lives in the record, so the late line is made once and not on each later
    // backdrop frame.
    if (plan.t >= length && !entry->late_reported) {
        char line[128];
        std::snprintf(line, sizeof line, "entry_ground late=true elapsed_seconds=%.3f skipped=%s", elapsed,
                      entry->skipped ? "true" : "false");
        plan.late_line = std::string(line);
        entry->late_reported = true;
    }

    plan.settings = in.settings ? *in.settings : qm_render::settings::Settings{};
    if (in.planet) {
        plan.settings.orbit = in.planet->orbits;
        plan.settings.planet_radius = in.planet->radius;
        // The sky's latitude and longitude are those of the arrival point on the planet, not of
        // the placement's own origin.
        const qm_render::settings::GeoPoint where = qm_render::settings::place_of(
            in.planet->placement.latitude, in.planet->placement.longitude, in.planet->placement.heading,
            in.planet->radius, entry->point[0], entry->point[2]);
        plan.settings.latitude = static_cast<float>(where.latitude);
        plan.settings.longitude = static_cast<float>(where.longitude);
    }
    // Until the sky has arrived, its clock is pinned to in.system_unix; sky_time prefers
    // fixed_time over the running clock. This must come before the views and plan.sky_time below.
    if (!in.sky_arrived) plan.settings.fixed_time = in.system_unix;

    plan.base = base_camera(entry->point, in.yaw, in.pitch, in.distance);
    // Storing the camera also tells settle_ground that a backdrop was planned, so shown_at becomes
    // the moment of settling and world_entry can blend from this view.
    entry->stored_camera = plan.base;
    plan.framing = in.framing.value_or(entry::Framing{});
    const double radius = plan.settings.planet_radius;
    plan.camera = in.reduce_motion || entry->skipped
                      ? plan.base
                      : entry::entry_camera(plan.base, entry->point, plan.framing, radius, plan.t);

    if (plan.t < kEntryViewSeconds && in.places) {
        // The bodies' screen places belong to the view at t = 0, so that camera is rebuilt here
        // while plan.camera supplies the present position.
        const entry::Camera start = entry::entry_camera(plan.base, entry->point, plan.framing, radius, 0.0);
        std::optional<qm_formats::overview::ContinentPlace> placement;
        if (in.planet) placement = in.planet->placement;
        plan.view = entry_view_from_start(plan.settings, start, *in.places, plan.camera, placement,
                                          aspect_of(in.width, in.height), plan.t);
    }
    plan.sky_time = sky_time(plan.settings);

    const float t = static_cast<float>(plan.t);
    if (!in.reduce_motion) {
        // At t = 0.2 first_blend is 0.4 and third_blend 0.6; from 0.5 s they are 1 and 0.
        plan.first_blend = std::min(2.0f * t, 1.0f);
        plan.third_blend = std::max(1.0f - 2.0f * t, 0.0f);
        plan.layers = BackdropLayers::kBackdrop;
    } else {
        plan.first_blend = 1;
        plan.third_blend = 0;
        // The menu fades over the reduced entry only when there is an earlier screen frame to
        // fade; otherwise the HUD layers are used straight away.
        if (plan.t < kReducedEntrySeconds && !entry->skipped && in.has_screen_frame) {
            plan.layers = BackdropLayers::kBackdropMenuHud;
            plan.menu_opacity = std::clamp(1.0f - t / static_cast<float>(kReducedEntrySeconds), 0.0f, 1.0f);
        } else {
            plan.layers = BackdropLayers::kBackdropHud;
        }
    }
    return plan;
}

WorldEntry world_entry(std::optional<EntryRecord>& entry, const WorldEntryInputs& in, Monotonic now) {
    WorldEntry out;
    out.camera = in.walk;
    if (!entry) return out;
    out.e = seconds_between(entry->started, now);
    if (entry->shown_at) out.z = seconds_between(*entry->shown_at, now);
    // A skip leaves the camera at in.walk. The record outlives the skip until settle_ground clears
    // hold, since that still has to find the ground through it.
    if (entry->skipped) {
        out.phase = 2;
        if (!entry->hold) {
            entry.reset();
            out.dropped = true;
        }
        return out;
    }
    const double length = entry_length(in.reduce_motion);
    if (out.e < length) {
        out.phase = in.reduce_motion ? 4 : 3;
        if (!in.reduce_motion) {
            out.camera = entry::entry_camera(in.walk, in.drawn_position, in.framing, in.radius, out.e);
            out.entry_camera = true;
        }
    } else {
        out.phase = 5;
        // Past the full length the record stays while the ground is awaited or the hand-over is
        // running. If the ground came 0.3 s ago, z is 0.3 and the record lasts another 0.2 s.
        if (!entry->hold && (!entry->shown_at || out.z >= kHandOver)) {
            entry.reset();
            out.dropped = true;
        }
    }

    // dropped must be tested first: after entry.reset() there is no record left to read.
    const bool handing_over = !out.dropped && entry->shown_at && out.z < kHandOver;
    if (handing_over && entry->stored_camera) {
        // The stored camera is sent through the same descent at the same time e, so the blend
        // covers just the difference between the two base views while both keep falling.
        const entry::Camera source =
            in.reduce_motion ? *entry->stored_camera
                             : entry::entry_camera(*entry->stored_camera, entry->point, in.framing, in.radius,
                                                   std::min(out.e, kEntrySeconds));
        out.camera = hand_over(source, out.camera, out.z);
    }
    if (out.phase == 3 && out.e < kEntryViewSeconds && in.settings) {
        out.view = entry_view(*in.settings, in.framing, in.places, out.camera, in.drawn_position, in.placement,
                              in.width, in.height, out.e);
    }

    out.hud_overlay = out.phase == 3 || out.phase == 4;
    if (handing_over) {
        const float e = static_cast<float>(out.e), z = static_cast<float>(out.z);
        // second * third comes back to 1 - 2e, which is why third is divided. With e = 0.2 and z =
        // 0.1 the values are 0.4, 0.8 and 0.6 / 0.8 = 0.75. The floor of 0.001 avoids dividing by
        // zero as z nears 0.5.
        out.cross_fade = CrossFade{.first = std::min(2.0f * e, 1.0f),
                                   .second = 1.0f - 2.0f * z,
                                   .third = std::max(1.0f - 2.0f * e, 0.0f) / std::max(1.0f - 2.0f * z, 0.001f)};
    }
    out.fade_menu = (out.phase == 4 || out.phase == 5) && in.reduce_motion;
    return out;
}

}  // namespace qm_client::walk
