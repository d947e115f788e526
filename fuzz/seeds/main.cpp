// Writes every registered seed set: fuzz_seeds <dir> gives <dir>/<harness>/<n>.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "registry.hpp"

namespace qm_fuzz {

std::vector<SeedSet>& seed_sets() {
    static std::vector<SeedSet> sets;
    return sets;
}

}  // namespace qm_fuzz

namespace {

const qm_fuzz::Register kUtf8{"utf8", [] {
    return qm_fuzz::Seeds{{'H', 'a', 'l', 'v', 'a', 'n', 'e'}, {0xc3, 0xa9}, {0xf0, 0x9f, 0x8c, 0xb2}, {0xed, 0xa0, 0x80}};
}};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    for (const auto& set : qm_fuzz::seed_sets()) {
        const auto folder = root / set.harness;
        std::filesystem::create_directories(folder);
        int n = 0;
        for (const auto& seed : set.make()) {
            std::ofstream out(folder / ("seed-" + std::to_string(n++)), std::ios::binary);
            out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
        }
    }
    return 0;
}
