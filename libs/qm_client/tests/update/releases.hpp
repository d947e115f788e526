// The self-update tests' world: a temporary folder holding an installed game
// and the releases offered to it, all sealed with keys made for the test and
// carrying the stand-in game program.
#pragma once

#include <gtest/gtest.h>

#include "../error_print.hpp"

#include <filesystem>
#include <string>

#include "../temp_folder.hpp"
#include "qm_client/testing/release.hpp"

namespace qm_client::testing {

inline const std::filesystem::path kFakeGame = QM_FAKE_GAME;

class Releases : public ::testing::Test {
public:
    std::filesystem::path root() const { return folder_.path(); }
    std::filesystem::path games() const { return folder_.path() / "Games"; }
    std::filesystem::path installed() const { return games() / "quillmarn"; }
    std::filesystem::path update() const { return folder_.path() / "settings/update"; }
    std::filesystem::path stage() const { return update() / "stage"; }

    // A sealed bundle of `version` in `folder`.
    std::filesystem::path bundle(const std::filesystem::path& folder, std::string version,
                                 const SealKey* key = nullptr, std::string name = "quillmarn") {
        BundleRecipe recipe;
        recipe.name = std::move(name);
        recipe.version = std::move(version);
        recipe.program = kFakeGame;
        std::filesystem::create_directories(folder);
        return make_bundle(folder, recipe, key ? *key : key_);
    }

    std::filesystem::path install(std::string version = "5") { return bundle(games(), std::move(version)); }

    TempFolder folder_;
    SealKey key_;
};

}  // namespace qm_client::testing
