// World entry: the welcome starts every world session. The session reads its
// own view of the pack (manifest, flight routes, mount table), takes over the
// welcome's mover, sky, state and heading, tells the app, and asks for the
// first streaming load around the character.
#include <cmath>

#include "qm_client/walk/session/pack_files.hpp"
#include "qm_formats/flight_routes.hpp"
#include "qm_render/settings.hpp"
#include "walk/session/state.hpp"

namespace qm_client::walk::session {

namespace {

constexpr double kTurn = 6.283185307179586;

std::expected<qm_formats::manifest::Manifest, std::string> read_manifest(const std::filesystem::path& folder) {
    auto bytes = read_whole_file(folder / "manifest.bin", qm_formats::manifest::kMaxManifestBytes);
    if (!bytes) return std::unexpected(bytes.error());
    auto manifest = qm_formats::manifest::Manifest::decode(*bytes);
    if (!manifest) return std::unexpected(std::string(manifest.error().text()));
    return std::move(*manifest);
}

// The routes of "flight-routes.json", each checked in file order; a later
// route of an id replaces the earlier one. A pack without the file has none.
Done read_flight_routes(Session& s, const qm_formats::manifest::Manifest& manifest,
                        std::vector<std::string>& damaged) {
    const qm_formats::manifest::PackChunk* entry = find_entry(manifest, "flight-routes.json");
    if (entry == nullptr) return {};
    auto bytes = read_pack_file(s.pack_folder, *entry, &damaged);
    if (!bytes) return fail(bytes.error());
    auto routes = qm_formats::continent::parse_flight_routes(std::span<const std::uint8_t>(*bytes));
    if (!routes) return fail(routes.error().text());
    auto loaded = qm_formats::continent::load_flight_routes(std::move(*routes));
    if (!loaded) return fail(std::string(loaded.error().text()));
    s.flight_routes = std::move(*loaded);
    return {};
}

Done read_mounts(Session& s, const qm_formats::manifest::Manifest& manifest, std::vector<std::string>& damaged) {
    const qm_formats::manifest::PackChunk* entry = find_entry(manifest, "mounts.bin");
    if (entry == nullptr) {
        s.mounts = {};
        return {};
    }
    auto bytes = read_pack_file(s.pack_folder, *entry, &damaged);
    if (!bytes) return fail(bytes.error());
    auto table = qm_formats::continent::MountTable::decode(*bytes);
    if (!table) return fail(std::string(table.error().text()));
    s.mounts = std::move(*table);
    return {};
}

// The session's own view of the pack; every fault here is the pack's.
Done read_content(Session& s, std::vector<std::string>& damaged) {
    auto manifest = read_manifest(s.pack_folder);
    if (!manifest) return fail(manifest.error());
    s.flight_routes.clear();
    if (auto r = read_flight_routes(s, *manifest, damaged); !r) return r;
    return read_mounts(s, *manifest, damaged);
}

}  // namespace

qm_core::TileKey tile_of(float x, float z) {
    // Floor division of metres by 512; a position out of every tile's range
    // is clamped, never cast unchecked.
    auto tile = [](float v) -> std::int32_t {
        const double t = std::floor(static_cast<double>(v) / 512.0);
        if (!(t >= -2'147'483'648.0)) return std::numeric_limits<std::int32_t>::min();
        if (t > 2'147'483'647.0) return std::numeric_limits<std::int32_t>::max();
        return static_cast<std::int32_t>(t);
    };
    return {tile(x), tile(z)};
}

Done load_world(Session& s, schema::Welcome welcome) {
    if (!qm_proto::world::is_valid(welcome.state)) return fail("invalid authoritative movement state");
    s.mover = welcome.mover;
    std::vector<std::string> damaged;
    if (auto r = read_content(s, damaged); !r) {
        return end(kContentNotLoaded, forget_damaged(s.pack_folder, std::move(r.error().message), damaged));
    }
    if (auto r = refresh_parameters(s); !r) return r;

    s.sky = welcome.sky;
    const qm_formats::overview::ContinentPlace& place = welcome.sky.continent;
    const qm_render::settings::GeoPoint where =
        qm_render::settings::place_of(place.latitude, place.longitude, place.heading, welcome.sky.planet_radius_m,
                                      welcome.state.position.x, welcome.state.position.z);
    s.latitude = static_cast<float>(where.latitude);
    s.longitude = static_cast<float>(where.longitude);
    if (auto r = send_app(s, {app::WelcomeRecord{std::make_unique<qm_proto::world::SkySettings>(welcome.sky)}}); !r) {
        return r;
    }
    {
        std::lock_guard guard(s.shared->lock);
        s.shared->heading = welcome.heading;
    }
    if (s.auto_walk) s.auto_walk->input.heading = welcome.heading * kTurn / 65'536.0;
    const app::Welcome told{s.tick_hz, welcome.heading, s.mover->roll.duration_ticks, s.mover->roll.cooldown_ticks};
    if (auto r = send_app(s, {told}); !r) return r;
    s.state = welcome.state;
    const qm_core::TileKey tile = tile_of(welcome.state.position.x, welcome.state.position.z);
    if (auto r = stream(s, tile.x, tile.z); !r) return r;
    return own_view(s);
}

}  // namespace qm_client::walk::session
