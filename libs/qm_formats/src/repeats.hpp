// Finding the first repeated key of a list without trusting its size or its
// keys: a sort is O(n log n) whatever the keys, where a hash set fed with
// hostile keys can degrade to O(n^2).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qm_formats::detail {

// Keys paired with their positions in the list.
template <class Key>
using Keyed = std::vector<std::pair<Key, std::uint32_t>>;

// The smallest position whose key equals the key of an earlier position, or
// `keyed.size()` when every key differs. Reorders `keyed`.
template <class Key>
std::size_t first_repeat(Keyed<Key>& keyed) {
    std::sort(keyed.begin(), keyed.end());
    std::size_t first = keyed.size();
    for (std::size_t k = 1; k < keyed.size(); ++k) {
        // After sorting, equal keys are adjacent in position order, so every
        // entry equal to its predecessor repeats an earlier position.
        if (keyed[k].first == keyed[k - 1].first) first = std::min<std::size_t>(first, keyed[k].second);
    }
    return first;
}

}  // namespace qm_formats::detail
