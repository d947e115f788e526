// make-front-planet <planet> <continent>: writes the planet and the continent
// overview the program stores for its front backdrop. Run by the build.
#include <cstdio>
#include <string_view>
#include <vector>

#include "qm_sample_pack/sample_pack.hpp"

namespace {

bool write(const char* path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string_view(argv[1]).empty() || std::string_view(argv[2]).empty()) {
        std::fprintf(stderr, "usage: make-front-planet <planet> <continent>\n");
        return 2;
    }
    if (!write(argv[1], qm_sample_pack::front_planet_file()) || !write(argv[2], qm_sample_pack::front_continent_file())) {
        std::perror("make-front-planet");
        return 1;
    }
    return 0;
}
