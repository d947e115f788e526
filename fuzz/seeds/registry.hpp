// Seed generators for the fuzz corpora, registered by name of harness.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qm_fuzz {

using Seeds = std::vector<std::vector<std::uint8_t>>;

struct SeedSet {
    std::string harness;
    std::function<Seeds()> make;
};

std::vector<SeedSet>& seed_sets();

// Registers at start-up: `const qm_fuzz::Register kName{"harness", [] { ... }};`
struct Register {
    Register(std::string harness, std::function<Seeds()> make) {
        seed_sets().push_back({std::move(harness), std::move(make)});
    }
};

}  // namespace qm_fuzz
