// The search for the first repeated key that every uniqueness rule uses.
#include "../src/repeats.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qm_formats::detail {
namespace {

// The inverse of `mix`, to make keys whose hashes are chosen.
std::uint64_t unmix(std::uint64_t h) {
    h ^= h >> 31 ^ h >> 62;
    h *= 0x3196'42b2'd24d'8ec3u;
    h ^= h >> 27 ^ h >> 54;
    h *= 0x96de'1b17'3f11'9089u;
    return h ^ (h >> 30) ^ (h >> 60);
}

std::size_t brute_force(std::span<const std::uint64_t> keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (std::size_t k = 0; k < i; ++k) {
            if (keys[k] == keys[i]) return i;
        }
    }
    return keys.size();
}

TEST(FirstRepeat, FindsTheSmallestRepeatingPosition) {
    struct Case {
        std::vector<std::uint64_t> keys;
        std::size_t first;
    };
    const Case cases[] = {
        {{}, 0},
        {{7}, 1},
        {{7, 7}, 1},
        {{1, 2, 3}, 3},
        {{5, 6, 7, 6, 5}, 3},
        {{5, 6, 7, 8, 5, 6}, 4},
        {{0, 9, 0}, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(first_repeat<std::uint64_t>(c.keys), c.first);

    const std::vector<std::string_view> paths = {"a", "b/c", "", "b/c", ""};
    EXPECT_EQ(first_repeat<std::string_view>(paths), 3u);
    const std::vector<std::string_view> long_paths = {"people/gear/set_1/body.bin", "people/gear/set_2/body.bin",
                                                      "people/gear/set_1/body.bin"};
    EXPECT_EQ(first_repeat<std::string_view>(long_paths), 2u);
}

TEST(FirstRepeat, KeysMadeToCollideFallBackToSorting) {
    for (std::uint64_t h : {std::uint64_t{0}, std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
        ASSERT_EQ(mix(unmix(h)), h);
    }
    // Every key lands in slot 0 of the table, so probing alone would take
    // quadratic time; the result must not change when the sort takes over.
    std::vector<std::uint64_t> keys;
    for (std::uint64_t i = 1; i <= 20'000; ++i) keys.push_back(unmix(i << 40));
    EXPECT_EQ(first_repeat<std::uint64_t>(keys), keys.size());
    keys.push_back(keys[12'345]);
    keys.push_back(keys[3]);
    EXPECT_EQ(first_repeat<std::uint64_t>(keys), 20'000u);
    keys[15'000] = keys[19'999];
    EXPECT_EQ(first_repeat<std::uint64_t>(keys), 19'999u);
}

TEST(FirstRepeat, AgreesWithTheSortOnMixedLists) {
    std::uint64_t state = 12'345;
    for (int round = 0; round < 50; ++round) {
        std::vector<std::uint64_t> keys;
        const std::size_t n = 1 + round * 7;
        for (std::size_t i = 0; i < n; ++i) {
            state = state * 6'364'136'223'846'793'005u + 1'442'695'040'888'963'407u;
            keys.push_back(state >> 58);  // few distinct values, so repeats are common
        }
        EXPECT_EQ(first_repeat<std::uint64_t>(keys), brute_force(keys)) << round;
        EXPECT_EQ(first_repeat_sorted<std::uint64_t>(keys), brute_force(keys)) << round;
    }
}

}  // namespace
}  // namespace qm_formats::detail
