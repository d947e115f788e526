/*
 * Finds where the sun and moons stand for an arrival and hands them to entry_bodies, which glides
 * them there from their places on the screen. entry_view builds the starting camera and passes it
 * to entry_view_from_start, which plan_backdrop calls directly with its own. The true sky is
 * worked for the ground under the current camera, and sky_time settles which clock it uses.
 */
#include "qm_client/walk/arrival/sky_view.hpp"

#include "qm_render/zoom.hpp"

namespace qm_client::walk {

qm_formats::overview::ContinentPlace default_placement() {
    return qm_formats::overview::ContinentPlace{.continent = 0, .latitude = 45, .longitude = 0, .heading = 0};
}

qm_render::settings::GeoPoint entry_place(const std::optional<qm_formats::overview::ContinentPlace>& placement,
                                          double radius, double x, double z) {
    const qm_formats::overview::ContinentPlace p = placement.value_or(default_placement());
    return qm_render::settings::place_of(p.latitude, p.longitude, p.heading, radius, x, z);
}

double sky_time(const qm_render::settings::Settings& settings) {
    // A fixed time wins over the running clock, so a pinned sky stands still.
    return settings.fixed_time ? *settings.fixed_time : settings.unix_seconds();
}

entry::SkyBodies true_bodies(const qm_render::settings::Settings& settings, const entry::Camera& camera) {
    const qm_core::orbit::Observer place{settings.latitude, settings.longitude, settings.planet_radius};
    // A sky the orbit model refuses shows empty rather than stopping the frame,
    // as the renderer's own sky does.
    const qm_core::orbit::SkyState state =
        qm_core::orbit::SkyState::at(settings.orbit, place, sky_time(settings)).value_or(qm_core::orbit::SkyState{});
    const qm_render::settings::SkyBodies sky = settings.sky_bodies();
    const auto moons = qm_render::zoom::moons_from(state, camera.position[1]);
    entry::SkyBodies out{};
    // The order is the sun, then three moons, and the BodyPlaces given to entry_bodies must match
    // it, as the two are paired by index. A moon's size is its half-angle, the same measure
    // entry_bodies works out from the screen.
    out[0] = {{sky.sun[0], sky.sun[1], sky.sun[2]}, sky.sun[3]};
    for (std::size_t i = 0; i < 3; ++i) out[i + 1] = {moons[i].direction, moons[i].half_angle};
    return out;
}

// An empty, negative or NaN size gives a square aspect instead of a division by zero.
float aspect_of(float width, float height) { return width > 0 && height > 0 ? width / height : 1.0f; }

EntryView entry_view_from_start(const qm_render::settings::Settings& settings, const entry::Camera& start,
                                const entry::BodyPlaces& places, const entry::Camera& camera,
                                const std::optional<qm_formats::overview::ContinentPlace>& placement, float aspect,
                                double t) {
    const qm_render::settings::GeoPoint where =
        entry_place(placement, settings.planet_radius, camera.position[0], camera.position[2]);
    // A copy is moved to the place under the camera; the caller's settings keep their own latitude
    // and longitude.
    qm_render::settings::Settings there = settings;
    there.latitude = static_cast<float>(where.latitude);
    there.longitude = static_cast<float>(where.longitude);
    return EntryView{.bodies = entry::entry_bodies(start, places, true_bodies(there, camera), aspect, t)};
}

std::optional<EntryView> entry_view(const qm_render::settings::Settings& settings,
                                    const std::optional<entry::Framing>& framing,
                                    const std::optional<entry::BodyPlaces>& places, const entry::Camera& camera,
                                    const entry::DVec3& character,
                                    const std::optional<qm_formats::overview::ContinentPlace>& placement, float width,
                                    float height, double t) {
    if (!places) return std::nullopt;
    const entry::Framing frame = framing.value_or(entry::Framing{});
    // At t = 0 both blends in entry_camera are 0, so the camera's position and angles drop out and
    // the view looks straight down over the origin. A camera already partway through the fall
    // therefore gives the same starting directions.
    const entry::Camera start = entry::entry_camera(camera, character, frame, settings.planet_radius, 0.0);

    return entry_view_from_start(settings, start, *places, camera, placement, aspect_of(width, height), t);
}

}  // namespace qm_client::walk
