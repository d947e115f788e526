// The process entry. Until the shell lands it prints the release banner and
// exits; the banner and its constants move into the shell with it.
#include <cstdint>
#include <cstdio>

namespace {

constexpr const char* kReleaseName = "26.12.04";
constexpr std::uint32_t kReleaseNumber = 6;

}  // namespace

int main() {
    std::fprintf(stderr, "Quillmarn client: release %s number %u commit 855a10f\n", kReleaseName, kReleaseNumber);
    return 0;
}
