/*
 * Reads and checks the continent record and the mount table, and works out poses along timed
 * paths. Continent::decode fills the flight rules, platforms and tree species in stored order, and
 * Continent::validate passes through the same three in turn. Platform::pose and flight_pose_at
 * share path_pose, which needs a nonzero period in fractions of a tick; both callers establish
 * that before calling it. Path lengths come from path_period in whole ticks and are multiplied by
 * kTickFraction before use.
 */
#include "qm_formats/continent.hpp"

#include <algorithm>
#include <numbers>
#include <stdexcept>

#include "qm_core/math.hpp"
#include "read.hpp"
#include "repeats.hpp"

namespace qm_formats {

// Besides NaN and infinite coordinates, a nonzero word also makes the result true. An empty span
// gives false.
bool any_nonfinite_point(std::span<const PointRecord> points) {
    for (const PointRecord& p : points) {
        if (!is_finite(p.x) || !is_finite(p.y) || !is_finite(p.z) || p.word != 0) return true;
    }
    return false;
}

}  // namespace qm_formats

namespace qm_formats::trees {
namespace {

constexpr char kTooManySpecies[] = "too many tree species";
constexpr char kUnsorted[] = "tree species sorted by unique code";
constexpr char kYoungTrunk[] = "a planted or sapling trunk never collides";
constexpr char kTrunkSize[] = "invalid trunk size";
constexpr char kLogSize[] = "invalid log size";

// Stages 0 and 1 are the planted and the sapling stage.
constexpr std::size_t kFirstGrownStage = 2;

// A young trunk must have radius 0, with its height merely finite. A grown one may have radius 0
// at any finite height, but a radius of 0.4 needs a height above 0.
bool trunk_valid(const Trunk& trunk, std::size_t stage) {
    if (!is_finite(trunk.height)) return false;
    if (stage < kFirstGrownStage) return trunk.radius == 0;
    // The negated comparison also catches NaN, which a plain test for a negative radius would let
    // through.
    if (!(trunk.radius >= 0) || !is_finite(trunk.radius)) return false;
    return trunk.radius == 0 || trunk.height > 0;
}

}  // namespace

// An empty table is valid. The order of codes is checked across the whole table before any single
// species is looked at.
Checked TreeTable::validate() const {
    if (species.size() > kMaxSpecies) return std::unexpected(FormatError(kTooManySpecies));
    for (std::size_t i = 1; i < species.size(); ++i) {
        // Strictly rising codes give both order and uniqueness in one test: 3, 4, 4 fails at the
        // second 4.
        if (!(species[i].code > species[i - 1].code)) return std::unexpected(FormatError(kUnsorted));
    }
    for (const TreeSpecies& s : species) {
        for (std::size_t stage = 0; stage < kFirstGrownStage; ++stage) {
            // Tested before the general rule so that a positive radius gets the specific text; a
            // negative or NaN radius falls through to the trunk size error below.
            if (s.trunks[stage].radius > 0) return std::unexpected(FormatError(kYoungTrunk));
        }
        for (std::size_t stage = 0; stage < kGrowthStages; ++stage) {
            if (!trunk_valid(s.trunks[stage], stage)) return std::unexpected(FormatError(kTrunkSize));
        }
        for (float size : s.log) {
            if (!is_finite(size) || !(size >= 0)) return std::unexpected(FormatError(kLogSize));
        }
    }
    return {};
}

}  // namespace qm_formats::trees

namespace qm_formats::continent {
namespace {

// These texts are raised while decoding, those of the next group by the validations.
constexpr char kTooLarge[] = "continent exceeds format limit";
constexpr char kUnsupportedContinent[] = "unsupported continent format";
constexpr char kInvalidAreaCount[] = "invalid no-fly area count";
constexpr char kInvalidPlatformCount[] = "invalid platform count";
constexpr char kInvalidPrismCount[] = "invalid platform prism count";
constexpr char kInvalidPathLength[] = "invalid platform path length";
constexpr char kInvalidLogFlag[] = "invalid log flag";
constexpr char kInvalidSpeciesCount[] = "invalid tree species count";

constexpr char kCeiling[] = "flight ceiling must be finite";
constexpr char kTooManyAreas[] = "too many no-fly areas";
constexpr char kAreaIds[] = "no-fly area ids must be nonzero and unique";
constexpr char kTooManyPlatforms[] = "too many platforms";
constexpr char kDuplicatePlatform[] = "duplicate platform id";
constexpr char kPlatformId[] = "platform id must be nonzero";
constexpr char kPlatformPrismCount[] = "a platform needs 1 to 256 prisms";
constexpr char kPlatformPrism[] = "platform prisms are solid, unswitched and name their platform";
constexpr char kDuplicatePrism[] = "duplicate prism id in platform";
constexpr char kPathNodeCount[] = "a platform path needs 1 to 1024 nodes";
constexpr char kPathPositions[] = "platform path positions must be finite";
constexpr char kPathPeriod[] = "a platform path needs a nonzero period";

// The first two are raised in MountTable::decode, the last in MountTable::validate.
constexpr char kMountFlight[] = "invalid mount flight permission";
constexpr char kDuplicateMount[] = "duplicate mount code";
constexpr char kInvalidMount[] = "invalid mount";

// Encoded sizes: a no-fly area, the smallest platform (no prisms, no nodes),
// a path node and a tree species.
constexpr std::uint64_t kAreaBytes = 76;
constexpr std::uint64_t kMinPlatformBytes = 16;
constexpr std::uint64_t kNodeBytes = 24;
constexpr std::uint64_t kSpeciesBytes = 80;

Checked failure(const char* text) { return std::unexpected(FormatError(text)); }

// Fixed-size records below are read field by field: their count was checked
// against the bytes left, so no record can be cut short.
NoFlyArea read_area(Cursor& in) {
    NoFlyArea a;
    a.id = in.read_u64();
    a.vertex_count = in.read_u8();
    detail::read_reserved(in, 3);
    // The vertex array is stored in full whatever vertex_count says, which keeps the record at 76
    // bytes. The count itself is judged later by Flight::validate.
    for (tile::Vec2& v : a.vertices) {
        v.x = in.read_f32();
        v.z = in.read_f32();
    }
    return a;
}

PathNode read_node(Cursor& in) {
    PathNode n;
    for (float& c : n.position) c = in.read_f32();
    n.heading = in.read_u16();
    detail::read_reserved(in, 2);
    n.wait_ticks = in.read_u32();
    n.travel_ticks = in.read_u32();
    return n;
}

// Prisms and path nodes each have a count checked against the bytes left, so the reserves stay
// bounded. Zero of either is accepted here and refused by Platform::validate.
Platform read_platform(Cursor& in) {
    Platform p;
    p.id = in.read_u64();
    const std::size_t prisms =
        in.checked_count(in.read_u32(), kMaxPlatformPrisms, tile::kPrismRecordBytes, kInvalidPrismCount);
    p.prisms.reserve(prisms);
    for (std::size_t i = 0; i < prisms && in.ok(); ++i) p.prisms.push_back(tile::read_prism(in));
    const std::size_t nodes = in.checked_count(in.read_u32(), kMaxPathNodes, kNodeBytes, kInvalidPathLength);
    p.path.reserve(nodes);
    for (std::size_t i = 0; i < nodes && in.ok(); ++i) p.path.push_back(read_node(in));
    return p;
}

trees::TreeSpecies read_species(Cursor& in) {
    trees::TreeSpecies s;
    s.code = in.read_u16();
    detail::read_reserved(in, 2);
    for (trees::Trunk& t : s.trunks) {
        t.radius = in.read_f32();
        t.height = in.read_f32();
    }
    for (float& size : s.log) size = in.read_f32();
    return s;
}

// The pose at time t of a path whose period in 1/65,536 ticks is P, nonzero;
// see Platform::pose. A validated path has at most 1,024 nodes of at most
// 2 x (2^32 - 1) ticks, so P stays below 2^60.
Pose path_pose(std::span<const PathNode> path, std::uint64_t P, std::uint64_t t) {
    // The remainder is below P, the sum of all waits and travels, so the loop returns within one
    // pass. With waits 10 and 5, travels 20 and 15 and so a period of 50 ticks, tick 65 leaves 15:
    // 10 are spent waiting and 5 of 20 travelling, a quarter of the way to the second node.
    std::uint64_t rest = t % P;
    for (std::size_t i = 0;; i = (i + 1) % path.size()) {
        const PathNode& cur = path[i];
        const std::uint64_t wait = std::uint64_t{cur.wait_ticks} * kTickFraction;
        // A wait of zero cannot satisfy this, so the node is passed straight into its travel.
        if (rest < wait) return {cur.position, cur.heading};
        rest -= wait;
        const std::uint64_t g = std::uint64_t{cur.travel_ticks} * kTickFraction;
        // This also guards the divisions below, since a travel of zero does not enter the branch.
        if (rest < g) {
            // The last node travels back to the first, which closes the path into a loop.
            const PathNode& next = path[(i + 1) % path.size()];
            const double f = static_cast<double>(rest) / static_cast<double>(g);
            Pose pose;
            for (std::size_t k = 0; k < 3; ++k) {
                const double from = cur.position[k];
                const double to = next.position[k];
                pose.position[k] = static_cast<float>(from + (to - from) * f);
            }
            // The short way round: the difference as a signed 16-bit turn.
            // rest < 2^48 and |d| <= 2^15, so the product fits in 64 bits.
            const auto d = static_cast<std::int16_t>(static_cast<std::uint16_t>(next.heading - cur.heading));
            // From heading 65,000 to 500 the difference wraps to +1,036, so halfway adds 518 and
            // gives 65,518 instead of swinging back through 32,750.
            const std::int64_t turned = static_cast<std::int64_t>(rest) * d / static_cast<std::int64_t>(g);
            // The cast wraps the sum into 0 to 65,535, so a turn across zero needs no special
            // case.
            pose.heading = static_cast<std::uint16_t>(cur.heading + turned);
            return pose;
        }
        rest -= g;
    }
}

}  // namespace

// The first operand is widened so that the two 32-bit values are added in 64 bits. An empty path
// gives 0.
std::uint64_t path_period(std::span<const PathNode> path) {
    std::uint64_t period = 0;
    for (const PathNode& n : path) period += std::uint64_t{n.wait_ticks} + n.travel_ticks;
    return period;
}

// The ceiling may be any finite number, negative ones included, and a continent may have no areas.
Checked Flight::validate() const {
    if (!is_finite(ceiling)) return failure(kCeiling);
    if (no_fly_areas.size() > kMaxNoFlyAreas) return failure(kTooManyAreas);
    std::vector<std::uint64_t> ids;
    ids.reserve(no_fly_areas.size());
    for (const NoFlyArea& a : no_fly_areas) ids.push_back(a.id);
    // Found once ahead of the loop and compared by index inside it, so errors still come in area
    // order: a bad footprint in an earlier area is reported before a later duplicate id.
    const std::size_t repeat = detail::first_repeat<std::uint64_t>(ids);
    for (std::size_t i = 0; i < no_fly_areas.size(); ++i) {
        const NoFlyArea& a = no_fly_areas[i];
        if (a.id == 0 || i == repeat) return failure(kAreaIds);
        if (Checked footprint = tile::check_footprint(a.vertex_count, a.vertices); !footprint) return footprint;
    }
    return {};
}

// Within a prism its own validity comes first, then its tie to this platform, then the duplicate
// id. Ids need to be unique only among this platform's prisms.
Checked Platform::validate() const {
    if (id == 0) return failure(kPlatformId);
    if (prisms.empty() || prisms.size() > kMaxPlatformPrisms) return failure(kPlatformPrismCount);
    std::vector<std::uint64_t> ids;
    ids.reserve(prisms.size());
    for (const tile::Prism& p : prisms) ids.push_back(p.id);
    const std::size_t repeat = detail::first_repeat<std::uint64_t>(ids);
    for (std::size_t i = 0; i < prisms.size(); ++i) {
        const tile::Prism& prism = prisms[i];
        if (Checked valid = prism.validate(); !valid) return valid;
        if (prism.kind != tile::ColliderKind::solid || prism.switch_id || prism.platform_id != id) {
            return failure(kPlatformPrism);
        }
        if (i == repeat) return failure(kDuplicatePrism);
    }
    if (path.empty() || path.size() > kMaxPathNodes) return failure(kPathNodeCount);
    for (const PathNode& n : path) {
        for (float c : n.position) {
            if (!is_finite(c)) return failure(kPathPositions);
        }
    }
    // Rejects a path whose waits and travels are all zero, for which a pose could not be computed.
    // A single node with a wait of 1 is enough to pass.
    if (path_period(path) == 0) return failure(kPathPeriod);
    return {};
}

// Time t is in fractions of a tick, not whole ticks, and wraps around at the period.
Pose Platform::pose(std::uint64_t t) const {
    const std::uint64_t P = path_period(path) * kTickFraction;
    // Reached for an empty path or one with only zero times, which Platform::validate refuses;
    // without it the remainder in path_pose would divide by zero.
    if (P == 0) throw std::invalid_argument("platform pose of a path without a period");
    return path_pose(path, P, t);
}

// Gives a direction in radians, not a position. It is taken from the movement between a quarter
// second before and after the tick, or from the stored heading when there is hardly any movement.
// Rate is world ticks per second; zero, or a tick before the start, gives no result.
std::optional<double> flight_pose_at(const FlightInProgress& flight, std::uint64_t tick, std::uint32_t rate) {
    if (rate == 0 || tick < flight.start_tick) return std::nullopt;
    // A route's nodes come from the session's own check; a route without a
    // period, or one too long to time in 64 bits, has no pose to give.
    const std::uint64_t period = path_period(flight.route);
    // The limit keeps the multiplication below from wrapping.
    if (period == 0 || period > UINT64_MAX / kTickFraction) return std::nullopt;
    const std::uint64_t P = period * kTickFraction;
    constexpr std::uint64_t kRouteScale = kRouteTicksPerSecond * kTickFraction;

    // Route time of a world tick: floor(elapsed x 1,310,720 / rate), capped at
    // P, split into whole seconds and the rest so that nothing overflows.
    auto route_pose = [&](std::uint64_t k) {
        // Callers must pass a tick no earlier than the start, or this subtraction wraps.
        const std::uint64_t elapsed = k - flight.start_tick;
        const std::uint64_t whole = elapsed / rate;
        const std::uint64_t part = elapsed % rate;
        std::uint64_t u = P;
        // At rate 30 an elapsed 75 is 2 whole seconds and 15 ticks: 2,621,440 + 655,360 =
        // 3,276,800, which is 50 route ticks. A flight past its end keeps u at P.
        if (whole <= P / kRouteScale) u = std::min(P, whole * kRouteScale + part * kRouteScale / rate);
        // Flying backwards mirrors the time, so such a flight starts at P, the last node, and ends
        // at 0.
        if (flight.backwards) u = P - u;
        // The end of the route is its last node, not the first it would wrap to.
        if (u == P) return Pose{flight.route.back().position, flight.route.back().heading};
        return path_pose(flight.route, P, u);
    };

    const Pose current = route_pose(tick);
    // Integer division makes this 7 at rate 30; the minimum of 1 keeps a rate below 4 from
    // comparing a pose with itself.
    const std::uint64_t q = std::max<std::uint64_t>(rate / 4, 1);
    // In the first quarter second there is no earlier pose to use, so the current one stands in
    // and the difference looks forward.
    const Pose before = tick - flight.start_tick >= q ? route_pose(tick - q) : current;
    // The sum is capped at the largest tick instead of wrapping to a small one before the start.
    const Pose after = route_pose(tick > UINT64_MAX - q ? UINT64_MAX : tick + q);
    const double dx = static_cast<double>(after.position[0]) - static_cast<double>(before.position[0]);
    const double dz = static_cast<double>(after.position[2]) - static_cast<double>(before.position[2]);
    // Height is left out, so a purely vertical stretch counts as standing still and uses the
    // stored heading.
    if (qm_core::math::sqrt(dx * dx + dz * dz) > 0.01) {
        // Movement along the first axis gives 0 and along the third a quarter turn. Results lie
        // between minus pi and pi, while the fallback below runs from 0 up to two pi.
        return qm_core::math::atan2(dz, dx);
    }
    // Flipping the top bit adds half a turn, so 0x2000 becomes 0xa000. Heading 0x4000 comes out as
    // pi / 2.
    const std::uint16_t heading = flight.backwards ? current.heading ^ 0x8000 : current.heading;
    return static_cast<double>(heading) * (2.0 * std::numbers::pi) / 65'536.0;
}

Decoded<Continent> Continent::decode(std::span<const std::uint8_t> bytes) {
    // The size is refused before anything is parsed or allocated.
    if (bytes.size() > kMaxContinentBytes) return std::unexpected(FormatError(kTooLarge));
    Cursor in(bytes);
    read_header(in, "QMCN", {3}, kUnsupportedContinent);
    Continent c;
    c.flight.ceiling = in.read_f32();
    const std::size_t areas = in.checked_count(in.read_u32(), kMaxNoFlyAreas, kAreaBytes, kInvalidAreaCount);
    c.flight.no_fly_areas.reserve(areas);
    for (std::size_t i = 0; i < areas && in.ok(); ++i) c.flight.no_fly_areas.push_back(read_area(in));

    const std::size_t platforms =
        in.checked_count(in.read_u32(), kMaxPlatforms, kMinPlatformBytes, kInvalidPlatformCount);
    c.platforms.reserve(platforms);
    for (std::size_t i = 0; i < platforms && in.ok(); ++i) c.platforms.push_back(read_platform(in));

    // The flag is checked before it is turned into a bool, which could no longer show a bad value.
    const std::uint8_t log_flag = in.read_u8();
    in.check(log_flag <= 1, kInvalidLogFlag);
    c.log_flag = log_flag == 1;
    detail::read_reserved(in, 3);
    const std::size_t species =
        in.checked_count(in.read_u32(), trees::kMaxSpecies, kSpeciesBytes, kInvalidSpeciesCount);
    c.trees.species.reserve(species);
    for (std::size_t i = 0; i < species && in.ok(); ++i) c.trees.species.push_back(read_species(in));
    return finish(in, std::move(c));
}

Checked Continent::validate() const {
    if (Checked valid = flight.validate(); !valid) return valid;
    if (platforms.size() > kMaxPlatforms) return failure(kTooManyPlatforms);
    std::vector<std::uint64_t> ids;
    ids.reserve(platforms.size());
    for (const Platform& p : platforms) ids.push_back(p.id);
    const std::size_t repeat = detail::first_repeat<std::uint64_t>(ids);
    // A platform is validated before its id is compared, so a zero id is reported as such even
    // when it is also repeated.
    for (std::size_t i = 0; i < platforms.size(); ++i) {
        if (Checked valid = platforms[i].validate(); !valid) return valid;
        if (i == repeat) return failure(kDuplicatePlatform);
    }
    return trees.validate();
}

Decoded<MountTable> MountTable::decode(std::span<const std::uint8_t> bytes) {
    Cursor in(bytes);
    read_header(in, "QMMT", {1});
    MountTable table;
    // The count is a u16 and records are read one at a time, so the table
    // never holds more than the bytes could encode.
    const std::uint16_t count = in.read_u16();
    for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
        const std::uint16_t code = in.read_u16();
        Mount m;
        for (float& p : m.parameters) p = in.read_f32();
        const std::uint8_t can_fly = in.read_u8();
        in.check(can_fly <= 1, kMountFlight);
        m.can_fly = can_fly == 1;
        // Leaves before a record that was cut short or had a bad flag can enter the table.
        if (!in.ok()) break;
        // On a repeated code emplace leaves the first mount in place and reports no insertion,
        // which fails the decoding.
        in.check(table.mounts.emplace(code, m).second, kDuplicateMount);
    }
    return finish(in, std::move(table));
}

// The parameters are known here by index alone, and the comparisons tie several of them together,
// so one value cannot be changed without regard to the others. An empty table is valid.
Checked MountTable::validate() const {
    for (const auto& [code, m] : mounts) {
        const auto& p = m.parameters;
        bool valid = code != 0;
        for (float v : p) valid = valid && is_finite(v);
        valid = valid && p[0] > 0 && p[1] > 0;
        // With p[1] at 12, p[2] may be 8 but not 12; p[4] may then go up to and including 8.
        valid = valid && p[2] >= 0 && p[2] < p[1];
        valid = valid && p[3] >= 0 && p[4] >= 0 && p[4] <= p[2];
        // One is allowed and zero is not.
        valid = valid && p[5] > 0 && p[5] <= 1;
        valid = valid && p[6] >= 0 && p[7] >= 0;
        // Like p[2], this must stay strictly below p[1], but it may not be zero.
        valid = valid && p[8] > 0 && p[8] < p[1];
        // -0.0 >= 0 holds: negative zero counts as zero.
        for (std::size_t k = 9; k <= 14; ++k) valid = valid && p[k] >= 0;
        valid = valid && p[18] >= 0;
        // p15..p17 need only be finite.
        if (!valid) return failure(kInvalidMount);
    }
    return {};
}

}  // namespace qm_formats::continent
