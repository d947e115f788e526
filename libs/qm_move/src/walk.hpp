// The two walks every collision query goes through: over the 8 m grid cells
// of a range, and over the placed moving-platform items under it. Both visit
// each shape once per walk without a visited set: an item is examined only in
// the cell whose column is max(item's first column, range's first column) and
// whose row is max(item's first row, range's first row).
#pragma once

#include <algorithm>

#include "qm_move/world.hpp"

namespace qm_move {

template <class Visit>
bool World::walk_grid(const CellRange& range, List list, Visit&& visit) const {
    const bool single = range.first_column == range.last_column && range.first_row == range.last_row;
    for (std::uint32_t row = range.first_row; row <= range.last_row; ++row) {
        for (std::uint32_t col = range.first_column; col <= range.last_column; ++col) {
            const std::uint32_t cell = grid_index(col, row);
            const bool solid = list == List::solid || (list == List::by_cell && grid_[cell].only_solid);
            for (const Item& item : solid ? cell_solid_items(cell) : cell_items(cell)) {
                if (!single && (std::max<std::uint32_t>(item.first_column, range.first_column) != col ||
                                std::max<std::uint32_t>(item.first_row, range.first_row) != row)) {
                    continue;
                }
                if (visit(item)) return true;
            }
        }
    }
    return false;
}

// Runs only when the world has platforms and a dynamic-cell bit of the range
// is set; platform cells are eight grid cells on a side.
template <class Visit>
bool World::walk_platforms(const CellRange& range, Visit&& visit) const {
    if (!has_platforms() || !any_dynamic_cell(range)) return false;
    const std::uint32_t c0 = range.first_column / 8, c1 = range.last_column / 8;
    const std::uint32_t r0 = range.first_row / 8, r1 = range.last_row / 8;
    for (std::uint32_t row = r0; row <= r1; ++row) {
        for (std::uint32_t col = c0; col <= c1; ++col) {
            for (const dynamic::PlacedItem& p : platforms_.cell_items(std::uint64_t{row} * platforms_.columns() + col)) {
                if (std::max<std::uint32_t>(p.item.first_column, c0) != col ||
                    std::max<std::uint32_t>(p.item.first_row, r0) != row) {
                    continue;
                }
                if (visit(p.item)) return true;
            }
        }
    }
    return false;
}

}  // namespace qm_move
