/*
 * Reads, builds and checks the species slot tables and plant site lists of a tile. A site list
 * keeps its sites grouped by 32-metre chunk, and a chunk table of running totals marks where each
 * chunk's run starts and ends. SiteList::read validates the layout it has read, while from_sites
 * derives the same layout from loose sites without judging them. validate_states is a separate
 * pass because it needs a SlotTable to resolve the slot each site names.
 */
#include "qm_formats/plant.hpp"

#include <algorithm>
#include <stdexcept>

#include "checks.hpp"

namespace qm_formats::plant {
namespace {

constexpr char kSlotGap[] = "slot table has a gap";
constexpr char kSlotRepeat[] = "slot table repeats a species";
constexpr char kTableMismatch[] = "site list chunk table does not match its sites";
constexpr char kTableUnordered[] = "site list chunk table is not ordered";
constexpr char kSiteOutside[] = "site outside its tile, grid or chunk";
constexpr char kSitesUnordered[] = "sites are not unique and in chunk order";
constexpr char kEmptySiteSlot[] = "empty site names a species slot";
constexpr char kUnknownStage[] = "unknown life stage";
constexpr char kInvalidInitialState[] = "invalid initial plant state";

// Four 4-byte fields (id, x, y, z) and one state byte, as SiteList::read takes them.
constexpr std::size_t kSiteBytes = 17;
constexpr float kTileMetres = 512;

// The chunk column or row of one coordinate.
std::size_t chunk_axis(float v) {
    // Written so that NaN fails the first test; the cast only sees [0, 512).
    if (!(v >= 0)) return 0;
    // Must come before the cast, because converting a float too large for the integer type is
    // undefined; infinity ends here too. Below the limit, v = 100 gives 3.125 and so index 3.
    if (v >= kTileMetres) return 15;
    return std::min<std::size_t>(static_cast<std::size_t>(v / 32), 15);
}

}  // namespace

// Stages 0 to 4 are required in every class. Above them, class 0 requires all but stage 7, which
// is optional, class 2 may have stage 6, and the other classes have none.
StagePresence stage_presence(std::uint8_t plant_class, LifeStage stage) {
    if (plant_class >= kClassCount || stage >= kLifeStageCount) return StagePresence::kAbsent;
    if (stage <= 4) return StagePresence::kRequired;
    if (plant_class == 0) return stage == 7 ? StagePresence::kOptional : StagePresence::kRequired;
    if (plant_class == 2 && stage == 6) return StagePresence::kOptional;
    return StagePresence::kAbsent;
}

// Rows of 16 chunks run along x, so x = 100, z = 40 gives 16 * 1 + 3 = 19. Coordinates outside the
// tile land in an edge chunk, which keeps the result within 0 to 255.
std::size_t chunk_of(float x, float z) { return 16 * chunk_axis(z) + chunk_axis(x); }

SlotTable SlotTable::read(Cursor& in) {
    SlotTable t;
    for (auto& row : t.slots) {
        for (std::uint16_t& code : row) code = in.read_u16();
    }
    detail::check_valid(in, t);
    return t;
}

Checked SlotTable::validate() const {
    for (std::size_t c = 0; c < kClassCount; ++c) {
        const auto& row = slots[c];
        const std::size_t count = used(c);
        // The first zero ends a row, so a nonzero code after it is a gap: 5, 9, 0, 7 has two used
        // slots and fails at slot 3.
        for (std::size_t s = count; s < kSlotsPerClass; ++s) {
            if (row[s] != 0) return detail::failure(kSlotGap);
        }
        for (std::size_t s = 1; s < count; ++s) {
            if (std::find(row.begin(), row.begin() + s, row[s]) != row.begin() + s) {
                return detail::failure(kSlotRepeat);
            }
        }
    }
    return {};
}

// The position of the first zero, or the whole row length when there is none. An unknown class
// throws from at().
std::size_t SlotTable::used(std::size_t plant_class) const {
    const auto& row = slots.at(plant_class);
    return static_cast<std::size_t>(std::find(row.begin(), row.end(), 0) - row.begin());
}

SiteList SiteList::read(Cursor& in, std::uint8_t plant_class) {
    SiteList list;
    // The count is held to the class's number of cells and to the bytes its records need before
    // resize allocates for it.
    const std::size_t count =
        in.checked_count(in.read_u32(), kCellCount.at(plant_class), kSiteBytes, kInvalidSectionLength);
    list.sites.resize(count);
    for (Site& s : list.sites) {
        s.id = in.read_u32();
        s.x = in.read_f32();
        s.y = in.read_f32();
        s.z = in.read_f32();
        s.state.bits = in.read_u8();
    }
    list.chunk_table = in.read_u32s(kChunkCount + 1);
    if (in.ok()) detail::check(in, list.validate(plant_class));
    return list;
}

SiteList SiteList::from_sites(std::vector<Site> sites) {
    SiteList list;
    std::vector<std::pair<std::size_t, Site>> keyed;
    keyed.reserve(sites.size());
    for (const Site& s : sites) keyed.emplace_back(chunk_of(s.x, s.z), s);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.id < b.second.id;
    });
    list.sites.reserve(keyed.size());
    for (const auto& [chunk, site] : keyed) {
        list.sites.push_back(site);
        // Counts go one place up so that the running sum below turns entry i into the start of
        // chunk i. Two sites in chunk 0 and one in chunk 2 give a table beginning 0, 2, 2, 3.
        ++list.chunk_table[chunk + 1];
    }
    for (std::size_t i = 1; i <= kChunkCount; ++i) list.chunk_table[i] += list.chunk_table[i - 1];
    return list;
}

Checked SiteList::validate(std::uint8_t plant_class) const {
    const std::uint64_t count = sites.size();
    // Entry 0 must be 0 as well: sites before it would belong to no chunk and
    // escape every check below.
    if (chunk_table.size() != kChunkCount + 1 || chunk_table.front() != 0 || chunk_table.back() != count) {
        return detail::failure(kTableMismatch);
    }
    // An unknown class has no cells, so its first site fails the id test.
    const std::uint32_t cells = plant_class < kClassCount ? kCellCount[plant_class] : 0;
    for (std::size_t i = 0; i < kChunkCount; ++i) {
        const std::uint32_t start = chunk_table[i];
        const std::uint32_t end = chunk_table[i + 1];
        // Bounding end by count on every pass keeps sites[k] in range before a later decrease is
        // met: with three sites, a table of 0, 9, 3 fails at chunk 0.
        if (end < start || end > count) return detail::failure(kTableUnordered);
        for (std::uint32_t k = start; k < end; ++k) {
            const Site& s = sites[k];
            const bool inside = s.id < cells && is_finite(s.x) && is_finite(s.y) && is_finite(s.z) && s.x >= 0 &&
                                s.x < kTileMetres && s.z >= 0 && s.z < kTileMetres && chunk_of(s.x, s.z) == i;
            if (!inside) return detail::failure(kSiteOutside);
            // Ids must rise strictly within one chunk's run, which also rules out repeats there;
            // the comparison starts afresh with each chunk.
            if (k > start && s.id <= sites[k - 1].id) return detail::failure(kSitesUnordered);
        }
    }
    return {};
}

Checked SiteList::validate_states(std::uint8_t plant_class, const SlotTable& slots) const {
    for (const Site& s : sites) {
        const std::uint8_t stage = s.state.stage();
        if (stage == kEmptyStage) {
            if (s.state.slot() != 0) return detail::failure(kEmptySiteSlot);
            continue;
        }
        if (stage >= kLifeStageCount) return detail::failure(kUnknownStage);
        // No site starts as a stage-7 plant, and stage 6 only in classes 0 and 2.
        if (stage == 7) return detail::failure(kInvalidInitialState);
        if (stage == 6 && plant_class != 0 && plant_class != 2) return detail::failure(kInvalidInitialState);
        // The class test guards the index, and a zero code means that the slot holds no species.
        if (plant_class >= kClassCount || slots.slots[plant_class][s.state.slot()] == 0) {
            return detail::failure(kInvalidInitialState);
        }
    }
    return {};
}

std::span<const Site> SiteList::chunk(std::size_t index) const {
    if (index >= kChunkCount) throw std::out_of_range("site list chunk index above 255");
    if (chunk_table.size() != kChunkCount + 1) throw std::logic_error("site list without its chunk table");
    // A table that never passed validation still yields an in-range slice.
    const std::size_t end = std::min<std::size_t>(chunk_table[index + 1], sites.size());
    // Clamping start to the clamped end makes a reversed pair an empty slice. With 10 sites,
    // entries 12 and 15 both become 10. The span points into sites, so it lasts only until that
    // vector is changed or destroyed.
    const std::size_t start = std::min<std::size_t>(chunk_table[index], end);
    return std::span<const Site>(sites).subspan(start, end - start);
}

}  // namespace qm_formats::plant
