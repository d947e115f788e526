/*
 * Writes tile, continent and planet overviews as file bytes, and builds flat or zero-filled ones
 * to write. The sample arrays carry no count, so a reader has to work it out from the kind of file
 * or from the extents or sizes written before them. The builders therefore size the arrays from
 * those same numbers, while the writers send whatever length they are given.
 */
#include "qm_formats/testing/overview.hpp"

namespace qm_formats::testing {
namespace {

// The three arrays go out one after another, not interleaved by sample.
void write_samples(ByteWriter& w, const std::vector<float>& first, const std::vector<float>& second,
                   const std::vector<Vec3>& third) {
    for (float v : first) w.f32(v);
    for (float v : second) w.f32(v);
    for (const Vec3& v : third) w.vec3(v);
}

// Sends the 64 bits of the double unchanged and returns the writer, so that calls can be nested or
// chained.
ByteWriter& f64(ByteWriter& w, double v) { return w.u64(std::bit_cast<std::uint64_t>(v)); }

}  // namespace

Bytes tile_overview_bytes(const overview::TileOverview& o) {
    ByteWriter w;
    w.header("QMTO", 1).i32(o.tile_x).i32(o.tile_z);
    write_samples(w, o.first, o.second, o.third);
    for (const Vec3& v : o.table) w.vec3(v);
    return w.bytes(o.bytes).take();
}

Bytes continent_overview_bytes(const overview::ContinentOverview& o) {
    ByteWriter w;
    w.header("QMCO", 1).u16(o.continent).zeros(2).i32(o.x0).i32(o.z0).i32(o.x1).i32(o.z1);
    write_samples(w, o.first, o.second, o.third);
    return w.take();
}

Bytes planet_bytes(const overview::Planet& p) {
    ByteWriter w;
    w.header("QMPL", 1);
    f64(w, p.radius).u32(static_cast<std::uint32_t>(p.places.size()));
    for (const overview::ContinentPlace& place : p.places) {
        w.u16(place.continent).zeros(6);
        // Evaluated from the inside out: latitude, then longitude, then heading.
        f64(f64(f64(w, place.latitude), place.longitude), place.heading);
    }
    w.u16(p.width).u16(p.height);
    for (std::uint16_t v : p.values) w.u16(v);
    for (const Vec3& v : p.triples) w.vec3(v);
    return w.bytes(p.flags).take();
}

overview::TileOverview flat_tile_overview(std::int32_t x, std::int32_t z, float height) {
    overview::TileOverview o;
    o.tile_x = x;
    o.tile_z = z;
    o.first.assign(overview::kTileSamples, height);
    o.second.assign(overview::kTileSamples, height);
    o.third.assign(overview::kTileSamples, Vec3{});
    o.table.assign(overview::kTileTableEntries, Vec3{});
    o.bytes.assign(overview::kTileTableEntries, 0);
    return o;
}

overview::ContinentOverview flat_continent_overview(std::uint16_t continent, std::int32_t x0, std::int32_t z0,
                                                    std::int32_t x1, std::int32_t z1, float height) {
    overview::ContinentOverview o{continent, x0, z0, x1, z1, {}, {}, {}};
    // Called after the extents are set, since the arrays have to match them.
    const std::size_t n = o.sample_count();
    o.first.assign(n, height);
    o.second.assign(n, height);
    o.third.assign(n, Vec3{});
    return o;
}

overview::Planet small_planet(std::uint16_t width, std::uint16_t height) {
    overview::Planet p;
    p.radius = 6'000;
    p.width = width;
    p.height = height;
    // The cast keeps the product out of int, which 65,535 x 65,535 overflows.
    const std::size_t n = std::size_t{width} * height;
    p.values.assign(n, 0);
    p.triples.assign(n, Vec3{});
    p.flags.assign(n, 0);
    return p;
}

}  // namespace qm_formats::testing
