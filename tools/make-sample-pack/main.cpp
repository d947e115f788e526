// make-sample-pack <folder>: writes the sample content pack into the folder
// (made when missing) and says how long it took.
#include <chrono>
#include <cstdio>
#include <string_view>

#include "qm_sample_pack/sample_pack.hpp"

int main(int argc, char** argv) {
    if (argc != 2 || std::string_view(argv[1]).empty()) {
        std::fprintf(stderr, "usage: make-sample-pack <folder>\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    if (const auto written = qm_sample_pack::write_sample_pack(argv[1]); !written) {
        std::fprintf(stderr, "make-sample-pack: %s\n", written.error().c_str());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("make-sample-pack: wrote the sample pack to %s in %.3f s\n", argv[1], seconds);
    return 0;
}
