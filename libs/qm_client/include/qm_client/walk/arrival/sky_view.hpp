// The sky the entry backdrop shows from where the player stands: the
// player's place on the continent as a latitude and longitude on the planet,
// the sky there at the sky time, and the bodies' glide from the front
// backdrop (entry_bodies) seen from the start of the descent.
#pragma once

#include <optional>

#include "qm_client/walk/arrival/descent.hpp"
#include "qm_formats/overview.hpp"
#include "qm_render/settings.hpp"

namespace qm_client::walk {

// The bodies the renderer's backdrop draws this frame.
struct EntryView {
    entry::SkyBodies bodies{};

    friend bool operator==(const EntryView&, const EntryView&) = default;
};

// The placement used when the world gave none.
qm_formats::overview::ContinentPlace default_placement();

// The latitude and longitude (degrees) of a continent point x, z metres from
// the placement's origin on a planet of `radius`.
qm_render::settings::GeoPoint entry_place(const std::optional<qm_formats::overview::ContinentPlace>& placement,
                                          double radius, double x, double z);

// The moment the sky shows: the fixed time, else the one the season, year and
// hour give.
double sky_time(const qm_render::settings::Settings& settings);

// The true directions and sizes of the sun and the three moons seen from
// `camera` with the observer at the settings' latitude and longitude.
entry::SkyBodies true_bodies(const qm_render::settings::Settings& settings, const entry::Camera& camera);

// None without the front backdrop's places.
std::optional<EntryView> entry_view(const qm_render::settings::Settings& settings,
                                    const std::optional<entry::Framing>& framing,
                                    const std::optional<entry::BodyPlaces>& places, const entry::Camera& camera,
                                    const entry::DVec3& character,
                                    const std::optional<qm_formats::overview::ContinentPlace>& placement, float width,
                                    float height, double t);

// The same with the descent's start view given: the backdrop starts from its
// base camera while the sky is taken at the backdrop camera's place.
EntryView entry_view_from_start(const qm_render::settings::Settings& settings, const entry::Camera& start,
                                const entry::BodyPlaces& places, const entry::Camera& camera,
                                const std::optional<qm_formats::overview::ContinentPlace>& placement, float aspect,
                                double t);

// width / height, 1 for a size that is not a positive number.
float aspect_of(float width, float height);

}  // namespace qm_client::walk
