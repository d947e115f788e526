// Switches, trunks and the dynamic-cell bitmap: the parts of the world that
// change between ticks, driven by the session from what the world service
// says. Marks and bitmaps are cleared through the lists of what was set, so a
// quiet tick costs almost nothing.
#include <algorithm>

#include "arith.hpp"
#include "qm_move/world.hpp"

namespace qm_move {

namespace tile = qm_formats::tile;
using detail::kInfinity;
using detail::max_num;
using detail::min_num;

namespace {

// Bit 62 tells a log switch from the trunk switch of the same tree: tree_effect builds the log id
// as site | kLogBit, and is_trunk_switch refuses ids that carry the bit.
constexpr std::uint64_t kLogBit = std::uint64_t{1} << 62;

void set_bit(std::vector<std::uint64_t>& bits, std::uint64_t i) { bits[i / 64] |= std::uint64_t{1} << (i % 64); }
void clear_bit(std::vector<std::uint64_t>& bits, std::uint64_t i) { bits[i / 64] &= ~(std::uint64_t{1} << (i % 64)); }

// Sets a bit of a bitmap whose nonzero words are listed.
void set_listed(std::vector<std::uint64_t>& bits, std::vector<std::uint32_t>& words, std::uint64_t i) {
    std::uint64_t& word = bits[i / 64];
    // A word is listed only as it goes from zero to nonzero, so it appears once however many of
    // its bits are set. This holds only while words are zeroed and their list is emptied together.
    if (word == 0) words.push_back(static_cast<std::uint32_t>(i / 64));
    word |= std::uint64_t{1} << (i % 64);
}

bool is_trunk_switch(std::uint64_t id) { return (id & tile::kTreeSiteSwitch) != 0 && (id & kLogBit) == 0; }

}  // namespace

// Groups shapes by switch, then sets the starting states and finds the trunk sites. It reads the
// shapes, the grid cells and switch_ids_, so those must be in place first.
void World::build_switch_tables() {
    const std::uint32_t n = switch_count();
    const std::uint64_t grid_cells = columns_ * rows_;

    // Each switch's shapes in the order a walk over all grid cells first meets them.
    struct Met {
        std::uint32_t switch_index;
        std::uint32_t shape;
        CellRange range;
    };
    std::vector<Met> met;
    // A shape can lie in several cells; this keeps it to one entry per switch list.
    std::vector<bool> seen(shapes_.list.size(), false);
    for (std::uint32_t cell = 0; cell < grid_cells; ++cell) {
        for (const Item& item : cell_items(cell)) {
            const std::uint32_t link = shapes_.list[item.shape].link;
            // A link of n or more names no switch, so the shape is skipped.
            if (link >= n || seen[item.shape]) continue;
            seen[item.shape] = true;
            met.push_back({link, item.shape, grid_range(item.min_x, item.max_x, item.min_z, item.max_z)});
        }
    }
    // Counts are stored one slot late and then summed into start offsets. With three switches
    // owning 2, 0 and 1 shapes, {0, 2, 0, 1} becomes {0, 2, 2, 3}: switch 1 gets the empty range 2
    // to 2, and the extra last entry ends switch 2.
    switch_shape_starts_.assign(std::size_t{n} + 1, 0);
    for (const Met& m : met) ++switch_shape_starts_[m.switch_index + 1];
    for (std::size_t i = 1; i < switch_shape_starts_.size(); ++i) switch_shape_starts_[i] += switch_shape_starts_[i - 1];
    switch_shape_list_.resize(met.size());
    switch_shape_ranges_.resize(met.size());
    // Filling from a copy of the starts keeps the first-met order within each switch, on which the
    // choice of trunk shape below depends.
    std::vector<std::uint32_t> cursor(switch_shape_starts_.begin(), switch_shape_starts_.end() - 1);
    for (const Met& m : met) {
        const std::uint32_t at = cursor[m.switch_index]++;
        switch_shape_list_[at] = m.shape;
        switch_shape_ranges_[at] = m.range;
    }

    switch_states_.assign((std::size_t{n} + 63) / 64, 0);
    // Every switch starts on. Bits past n in the last word stay zero.
    for (std::uint32_t i = 0; i < n; ++i) set_bit(switch_states_, i);
    change_marks_.assign(switch_states_.size(), 0);
    switch_cells_.assign((grid_cells + 63) / 64, 0);

    // A trunk site for every tree-site trunk switch, from its last round shape.
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!is_trunk_switch(switch_ids_[i])) continue;
        std::optional<TrunkSite> site;
        for (std::uint32_t index : switch_shapes(i)) {
            const Shape& s = shapes_.list[index];
            if (!s.round) continue;
            const TerrainSample ground = terrain_sample(s.centre_x, s.centre_z);
            // A later round shape overwrites an earlier one. The radius and top stored here are
            // the limits that apply_trunk caps to; the base falls back to the shape's own bottom
            // where no terrain is found.
            site = TrunkSite{s.centre_x, s.centre_z, index, s.radius, s.c, ground.found ? ground.height : s.bottom};
        }
        // Indices are appended in rising order, which trunk_site needs for its binary search. A
        // trunk switch with no round shape gets no entry.
        if (site) trunk_sites_.emplace_back(i, *site);
    }
}

// The index must be below the switch count. The span views the member list, and entry k matches
// switch_shape_ranges_ at the same offset from the switch's start.
std::span<const std::uint32_t> World::switch_shapes(std::uint32_t index) const {
    return std::span<const std::uint32_t>(switch_shape_list_)
        .subspan(switch_shape_starts_[index], switch_shape_starts_[index + 1] - switch_shape_starts_[index]);
}

// Binary search, so switch_ids_ must be sorted ascending; the position found is the index used by
// the other switch tables.
std::optional<std::uint32_t> World::switch_index(std::uint64_t id) const {
    const auto at = std::lower_bound(switch_ids_.begin(), switch_ids_.end(), id);
    if (at == switch_ids_.end() || *at != id) return std::nullopt;
    return static_cast<std::uint32_t>(at - switch_ids_.begin());
}

const World::TrunkSite* World::trunk_site(std::uint32_t index) const {
    const auto at = std::lower_bound(trunk_sites_.begin(), trunk_sites_.end(), index,
                                     [](const auto& entry, std::uint32_t i) { return entry.first < i; });
    if (at == trunk_sites_.end() || at->first != index) return nullptr;
    return &at->second;
}

// Returns whether the state differed. Kinds are written for the whole switch before any cell is
// refreshed, so a refresh sees its final state, and an unchanged switch skips the refresh.
bool World::apply_switch(std::uint32_t index, bool on) {
    const bool changed = switch_on(index) != on;
    if (on) {
        set_bit(switch_states_, index);
    } else {
        clear_bit(switch_states_, index);
    }
    const auto shapes = switch_shapes(index);
    for (std::uint32_t shape : shapes) {
        Shape& s = shapes_.list[shape];
        // Turning off overwrites kind, so authored_kind is what lets the shape return to its
        // former kind.
        s.kind = on ? s.authored_kind : ShapeKind::off;
    }
    if (changed) {
        // Grid tops and terrain coverage stay as built: they are conservative
        // for every state of the switch.
        for (std::size_t k = 0; k < shapes.size(); ++k) {
            const CellRange& r = switch_shape_ranges_[switch_shape_starts_[index] + k];
            for (std::uint32_t row = r.first_row; row <= r.last_row; ++row) {
                for (std::uint32_t col = r.first_column; col <= r.last_column; ++col) refresh_cell(grid_index(col, row));
            }
        }
    }
    return changed;
}

// Resizes the trunk's shape and returns true when it appeared or grew, the cases where it may now
// overlap a character. The switch must have a trunk site, which check_trunks establishes for the
// callers here.
bool World::apply_trunk(std::uint32_t index, const TrunkSize& size) {
    const TrunkSite& site = *trunk_site(index);
    Shape& s = shapes_.list[site.shape];
    // The old size is read before the shape is overwritten, for the comparison at the end.
    const float old_radius = s.round ? s.radius : 0.0f;
    const float old_top = s.c;
    const bool was_on = switch_on(index);
    // A radius of zero, below zero or NaN turns the trunk off and leaves the shape's last size in
    // place.
    const bool on = size.radius > 0;
    if (on) {
        s.round = 1;
        s.centre_x = site.centre_x;
        s.centre_z = site.centre_z;
        // Capping at the built size keeps the shape inside the cell ranges recorded for it. With a
        // site of radius 0.5, base 1 and top 4, a size of radius 0.7 and height 2.5 gives radius
        // 0.5 and top 3.5.
        s.radius = min_num(size.radius, site.radius);
        s.c = min_num(site.base + size.height, site.top);
    }
    // The geometry is set first, so cells refreshed by a change of state see the new size.
    apply_switch(index, on);
    if (!on) return false;
    if (!was_on) return true;
    return s.radius > old_radius || s.c > old_top;
}

// A switch named twice in a tick is marked once. Its cells go into switch_cells_, from which
// rebuild_dynamic_cells works.
void World::mark_change(std::uint32_t index) {
    if (switch_marked(index)) return;
    set_bit(change_marks_, index);
    marked_.push_back(index);
    for (std::size_t k = 0; k < switch_shapes(index).size(); ++k) {
        const CellRange& r = switch_shape_ranges_[switch_shape_starts_[index] + k];
        for (std::uint32_t row = r.first_row; row <= r.last_row; ++row) {
            for (std::uint32_t col = r.first_column; col <= r.last_column; ++col) {
                set_listed(switch_cells_, switch_cell_words_, grid_index(col, row));
            }
        }
    }
}

// The marks last from one begin_tick_with_trunks to the next, so a rebuild from set_platform_time
// in between still includes them.
void World::clear_marks() {
    for (std::uint32_t index : marked_) clear_bit(change_marks_, index);
    marked_.clear();
    for (std::uint32_t word : switch_cell_words_) switch_cells_[word] = 0;
    switch_cell_words_.clear();
}

// Rebuilds the bitmap from the marked switch cells and the placed platforms. Old bits are cleared
// first, so cells a platform has left drop out unless something else covers them.
void World::rebuild_dynamic_cells() {
    for (std::uint32_t word : dynamic_words_) dynamic_cells_[word] = 0;
    dynamic_words_.clear();
    const std::uint64_t grid_cells = columns_ * rows_;
    if (dynamic_cells_.size() < (grid_cells + 63) / 64) dynamic_cells_.resize((grid_cells + 63) / 64, 0);

    // A marked cell and its eight neighbours.
    for (std::uint32_t word : switch_cell_words_) {
        std::uint64_t bits = switch_cells_[word];
        while (bits != 0) {
            const std::uint64_t cell = std::uint64_t{word} * 64 + static_cast<std::uint64_t>(std::countr_zero(bits));
            // Drops the lowest set bit, so the loop runs once per marked cell. Word 1 holding
            // binary 101 yields cells 64 and 66.
            bits &= bits - 1;
            const std::uint64_t col = cell % columns_;
            const std::uint64_t row = cell / columns_;
            // The test for zero matters because row is unsigned: row - 1 would wrap and the loop
            // would not run. With 10 columns, cell 64 is column 4, row 6, and sets columns 3 to 5
            // of rows 5 to 7, cut at the grid's edge.
            for (std::uint64_t r = row == 0 ? 0 : row - 1; r <= std::min(row + 1, rows_ - 1); ++r) {
                for (std::uint64_t c = col == 0 ? 0 : col - 1; c <= std::min(col + 1, columns_ - 1); ++c) {
                    set_listed(dynamic_cells_, dynamic_words_, r * columns_ + c);
                }
            }
        }
    }

    // Every placed platform item's box, widened by one cell on each side.
    if (has_platforms()) {
        for (const dynamic::PlacedItem& p : platforms_.placed()) {
            const CellRange r = grid_range(p.item.min_x, p.item.max_x, p.item.min_z, p.item.max_z);
            const std::uint64_t c0 = r.first_column == 0 ? 0 : r.first_column - 1;
            const std::uint64_t c1 = std::min<std::uint64_t>(r.last_column + 1, columns_ - 1);
            const std::uint64_t r0 = r.first_row == 0 ? 0 : r.first_row - 1;
            const std::uint64_t r1 = std::min<std::uint64_t>(r.last_row + 1, rows_ - 1);
            for (std::uint64_t row = r0; row <= r1; ++row) {
                for (std::uint64_t col = c0; col <= c1; ++col) set_listed(dynamic_cells_, dynamic_words_, row * columns_ + col);
            }
        }
    }
}

// Returns the first id that is not a switch. Checking apart from applying lets the callers refuse
// a whole batch before anything changes.
std::optional<UnknownSwitch> World::check_changes(std::span<const SwitchChange> changes) const {
    if (changes.empty()) return std::nullopt;
    if (switch_ids_.empty()) return UnknownSwitch{changes.front().id};
    for (const SwitchChange& change : changes) {
        if (!switch_index(change.id)) return UnknownSwitch{change.id};
    }
    return std::nullopt;
}

std::optional<UnknownSwitch> World::check_trunks(std::span<const Trunk> trunks) const {
    if (trunks.empty()) return std::nullopt;
    if (trunk_sites_.empty()) return UnknownSwitch{trunks.front().id};
    for (const Trunk& trunk : trunks) {
        const auto index = switch_index(trunk.id);
        // A known switch without a trunk site is refused too, which makes the dereference in
        // apply_trunk valid.
        if (!index || !trunk_site(*index)) return UnknownSwitch{trunk.id};
    }
    return std::nullopt;
}

// Applies states without marking cells or rebuilding the dynamic bitmap, unlike
// begin_tick_with_trunks. If an id is repeated, the last entry wins.
Applied World::set_switch_states(std::span<const SwitchChange> changes) {
    if (auto unknown = check_changes(changes)) return std::unexpected(*unknown);
    for (const SwitchChange& change : changes) apply_switch(*switch_index(change.id), change.on);
    return {};
}

Applied World::set_trunks(std::span<const Trunk> trunks) {
    if (auto unknown = check_trunks(trunks)) return std::unexpected(*unknown);
    for (const Trunk& trunk : trunks) apply_trunk(*switch_index(trunk.id), trunk.size);
    return {};
}

Applied World::begin_tick_with_trunks(std::span<const SwitchChange> changes, std::span<const Trunk> trunks) {
    // Both lists are checked before clear_marks, so a refused call leaves the states and the
    // previous tick's marks as they were.
    if (auto unknown = check_changes(changes)) return std::unexpected(*unknown);
    if (auto unknown = check_trunks(trunks)) return std::unexpected(*unknown);
    clear_marks();
    // A collider that turned on (a door closing) or a trunk that appeared or
    // grew marks its cells, so that the prelude pushes characters out of it.
    for (const SwitchChange& change : changes) {
        const std::uint32_t index = *switch_index(change.id);
        // apply_switch stands first so that it also runs for switches turning off. A switch that
        // was on and is listed off and then on ends as it began but is still marked.
        if (apply_switch(index, change.on) && change.on) mark_change(index);
    }
    // Trunks come after the changes, so where both name one switch the trunk's size decides its
    // state.
    for (const Trunk& trunk : trunks) {
        const std::uint32_t index = *switch_index(trunk.id);
        if (apply_trunk(index, trunk.size)) mark_change(index);
    }
    rebuild_dynamic_cells();
    return {};
}

// Works out what a tree's stage means for its trunk and log without changing the world. An id with
// no trunk site, an unlisted species or an unsupported stage gives nothing. The species search
// needs trees_ sorted by code.
std::optional<TreeEffect> World::tree_effect(std::uint64_t site, std::uint16_t species, std::uint8_t stage) const {
    const auto index = switch_index(site);
    if (!index || !trunk_site(*index)) return std::nullopt;
    if (stage > 6 && stage != 15) return std::nullopt;
    const auto at = std::lower_bound(trees_.begin(), trees_.end(), species,
                                     [](const auto& entry, std::uint16_t code) { return entry.code < code; });
    if (at == trees_.end() || at->code != species) return std::nullopt;
    TreeEffect effect;
    // Stages 0 to 6 index the species' trunk sizes; stage 15 has no entry there and leaves the
    // trunk at its default.
    if (stage != 15) effect.trunk = {at->trunks[stage].radius, at->trunks[stage].height};
    effect.log_switch = site | kLogBit;
    if (!switch_index(effect.log_switch)) {
        // State 2 means the tree has no log switch; otherwise the state is 1 at stage 6 with
        // log_flag_ set, and 0 in the remaining cases.
        effect.log_state = 2;
    } else {
        effect.log_state = stage == 6 && log_flag_ ? 1 : 0;
    }
    return effect;
}

// Gives the middle of the box around the switch's shapes, at their lowest bottom. Shapes spanning
// x 2 to 4 and 5 to 9 give 5.5, the middle of 2 to 9, not the mean of their centres.
std::optional<Position> World::switch_place(std::uint64_t switch_id) const {
    const auto index = switch_index(switch_id);
    if (!index || switch_shapes(*index).empty()) return std::nullopt;
    float min_x = kInfinity, min_z = kInfinity, max_x = -kInfinity, max_z = -kInfinity, bottom = kInfinity;
    auto include = [&](float x, float z) {
        min_x = min_num(min_x, x);
        max_x = max_num(max_x, x);
        min_z = min_num(min_z, z);
        max_z = max_num(max_z, z);
    };
    for (std::uint32_t shape : switch_shapes(*index)) {
        const Shape& s = shapes_.list[shape];
        if (s.round) {
            // Two opposite corners of the circle's bounding square are enough to widen the box on
            // both axes.
            include(s.centre_x - s.radius, s.centre_z - s.radius);
            include(s.centre_x + s.radius, s.centre_z + s.radius);
        } else {
            const ShapeEdges e = edges(s);
            for (std::uint32_t i = 0; i < e.size(); ++i) include(e[i].start_x, e[i].start_z);
        }
        bottom = min_num(bottom, s.bottom);
    }
    if (!detail::finite(bottom)) return std::nullopt;
    return Position{(min_x + max_x) * 0.5f, bottom, (min_z + max_z) * 0.5f};
}

void World::set_platform_time(std::uint64_t previous, std::uint64_t current) {
    if (!has_platforms()) return;
    // Platforms are moved first because the rebuild reads their placed boxes.
    platforms_.set_time(previous, current, shapes_);
    rebuild_dynamic_cells();
}

}  // namespace qm_move
