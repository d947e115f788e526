/*
 * Writes the sample pack into a PackFolder, loads it back and keeps it in a function-local static,
 * so the work happens on the first call and later callers share one pack. A failed write or load
 * prints its error and aborts.
 */
#include "sample_characters.hpp"

#include <cstdio>
#include <cstdlib>

#include "../scene/pack_folder.hpp"
#include "qm_sample_pack/sample_pack.hpp"

namespace qm_render::testing {

const scene::Pack& sample_characters() {
    static const scene::Pack pack = [] {
        const scene::testing::PackFolder folder;
        if (auto written = qm_sample_pack::write_sample_pack(folder.path()); !written) {
            std::fprintf(stderr, "sample pack: %s\n", written.error().c_str());
            std::abort();
        }
        auto loaded = scene::Pack::load_near(folder.path(), 0, 0, 0);
        if (!loaded) {
            std::fprintf(stderr, "sample pack: %s\n", loaded.error().c_str());
            std::abort();
        }
        return std::move(*loaded);
    }();
    return pack;
}

}  // namespace qm_render::testing
