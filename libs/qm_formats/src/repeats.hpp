// Finding the first repeated key of a list without trusting its size or its
// keys. A hash table finds it in expected linear time; keys chosen to collide
// in the table only make it probe too long, and then a sort finds it instead,
// O(n log n) whatever the keys.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace qm_formats::detail {

inline std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 30;
    h *= 0xbf58'476d'1ce4'e5b9u;
    h ^= h >> 27;
    h *= 0x94d0'49bb'1331'11ebu;
    return h ^ (h >> 31);
}

inline std::uint64_t hash_key(std::uint64_t key) { return mix(key); }

// One multiply a word and the full mix at the end: keys are paths and names of
// a few words, and this chain is most of their cost. Keys built to collide
// cost only the probe budget, after which the sort takes over.
inline std::uint64_t hash_key(std::string_view key) {
    std::uint64_t h = key.size();
    std::size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, key.data() + i, 8);
        h = std::rotl((h ^ word) * 0x9e37'79b9'7f4a'7c15u, 29);
    }
    std::uint64_t tail = 0;
    if (i < key.size()) std::memcpy(&tail, key.data() + i, key.size() - i);
    return mix(h ^ tail);
}

// The smallest position whose key equals the key of an earlier position, by
// sorting; `keys.size()` when every key differs.
template <class Key>
std::size_t first_repeat_sorted(std::span<const Key> keys) {
    std::vector<std::pair<Key, std::uint32_t>> keyed;
    keyed.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) keyed.emplace_back(keys[i], static_cast<std::uint32_t>(i));
    std::sort(keyed.begin(), keyed.end());
    std::size_t first = keys.size();
    for (std::size_t k = 1; k < keyed.size(); ++k) {
        // Equal keys are adjacent in position order: each one equal to its
        // predecessor repeats an earlier position.
        if (keyed[k].first == keyed[k - 1].first) first = std::min<std::size_t>(first, keyed[k].second);
    }
    return first;
}

// The smallest position whose key equals the key of an earlier position, or
// `keys.size()` when every key differs. Lists hold fewer than 2^32 - 1 keys.
template <class Key>
std::size_t first_repeat(std::span<const Key> keys) {
    const std::size_t n = keys.size();
    if (n < 2) return n;
    // A slot holds a position + 1 (0 is empty) beside the high half of its
    // key's hash, so most unequal keys are told apart without reading them.
    const std::size_t capacity = std::bit_ceil(2 * n);
    const std::size_t mask = capacity - 1;
    std::vector<std::uint64_t> slots(capacity, 0);
    // A long list's table is larger than the caches and its slots are met in
    // no order: each key's slot is fetched while the keys before it are
    // looked up, its hash kept until then.
    constexpr std::size_t kAhead = 8;
    std::uint64_t ahead[kAhead];
    auto fetch = [&](std::size_t k) {
        const std::uint64_t hash = hash_key(keys[k]);
        __builtin_prefetch(&slots[hash & mask]);
        ahead[k % kAhead] = hash;
    };
    for (std::size_t k = 0; k < kAhead && k < n; ++k) fetch(k);
    // Linear probing at half load averages under two probes a key.
    std::size_t budget = 4 * n + 64;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t hash = ahead[i % kAhead];
        if (i + kAhead < n) fetch(i + kAhead);
        const std::uint64_t tag = hash & 0xffff'ffff'0000'0000u;
        std::size_t slot = hash & mask;
        while (slots[slot] != 0) {
            const std::uint64_t entry = slots[slot];
            // Positions go in in order, so the first match is the first repeat.
            if ((entry & 0xffff'ffff'0000'0000u) == tag && keys[(entry & 0xffff'ffffu) - 1] == keys[i]) return i;
            slot = (slot + 1) & mask;
            if (budget-- == 0) return first_repeat_sorted(keys);
        }
        slots[slot] = tag | (i + 1);
    }
    return n;
}

}  // namespace qm_formats::detail
