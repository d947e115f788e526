// Makes a self-update to try by hand: an installed game of this build's
// program and the archive of a later release of the same program, both
// sealed with one key made for this run and forgotten at its end (no key is
// ever written). Then:
//   local-service --release OUT/release.zip --release-number 7
//   OUT/Games/quillmarn/bin/quillmarn --login-config ...
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "qm_client/testing/release.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillmarn-update-fixture OUT\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    try {
        if (std::filesystem::exists(out / "Games") || std::filesystem::exists(out / "release")) {
            std::fprintf(stderr, "quillmarn-update-fixture: %s already holds a fixture\n", out.c_str());
            return 1;
        }
        const qm_client::testing::SealKey key;
        qm_client::testing::BundleRecipe installed;
        installed.version = "6";
        installed.program = QM_QUILLMARN;
        std::filesystem::create_directories(out / "Games");
        qm_client::testing::make_bundle(out / "Games", installed, key);

        qm_client::testing::BundleRecipe later = installed;
        later.version = "7";
        later.program = QM_QUILLMARN_NEXT;
        std::filesystem::create_directories(out / "release");
        const auto bundle = qm_client::testing::make_bundle(out / "release", later, key);
        qm_client::testing::write_zip(out / "release.zip", qm_client::testing::zip_entries_of(bundle, "quillmarn"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillmarn-update-fixture: %s\n", e.what());
        return 1;
    }
    std::printf("installed game: %s\nrelease 7 archive: %s\n", (out / "Games/quillmarn").c_str(),
                (out / "release.zip").c_str());
    return 0;
}
