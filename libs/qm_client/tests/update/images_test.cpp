/*
 * Runs eject_installer_images on a volumes folder inside the test's own temporary tree. The
 * fixture installs release 6 and builds each mounted image as a plain folder with a sealed bundle
 * and an Applications link, and kFakeGame serves as the ejector program. The call writes its
 * results to a stream as one line per volume it tried to eject, so a volume that was left alone
 * shows as a missing line.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "qm_client/update/platform.hpp"
#include "releases.hpp"

namespace qm_client::update::platform {
namespace {

using qm_client::testing::write_file;

// Sorting makes the comparison independent of the order in which the volumes are visited; the
// expected lists below are therefore written in sorted order.
std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

class InstallerImage : public qm_client::testing::Releases {
protected:
    void SetUp() override {
        installed_ = install("6");
        std::filesystem::create_directories(root() / "Applications");
        where_.volumes = root() / "Volumes";
        // canonical() resolves links and fails on a missing path, so the folder has to be created
        // first.
        where_.applications = std::filesystem::canonical(root() / "Applications");
        where_.ejector = qm_client::testing::kFakeGame;
        struct stat info {};
        ASSERT_EQ(::stat(installed_.c_str(), &info), 0);
        device_ = info.st_dev;
    }

    // A mounted image holding one game bundle and the "Applications" link.
    std::filesystem::path image(const std::string& volume, const std::string& bundle_name = "quillmarn",
                                const std::string& identifier = "org.halvane.quillmarn",
                                const std::filesystem::path& applications = {}) {
        const auto folder = where_.volumes / volume;
        std::filesystem::create_directories(folder);
        qm_client::testing::BundleRecipe recipe;
        recipe.name = bundle_name;
        recipe.identifier = identifier;
        recipe.program = qm_client::testing::kFakeGame;
        qm_client::testing::make_bundle(folder, recipe, key_);
        std::filesystem::create_directory_symlink(applications.empty() ? root() / "Applications" : applications,
                                                  folder / "Applications");
        return folder;
    }

    std::string eject_from_another_device() {
        std::ostringstream diagnostics;
        // The image folders lie in the same temporary tree as the game, so with the true device
        // they would be skipped. Passing device_ + 1 makes them count as volumes of another
        // device.
        eject_installer_images(installed_, device_ + 1, diagnostics, where_);
        return diagnostics.str();
    }

    std::filesystem::path installed_;
    InstallerImages where_;
    dev_t device_ = 0;
};

TEST_F(InstallerImage, EjectsOnlyImagesOfThisGame) {
    const auto quillmarn = image("Quillmarn 7");
    write_file(quillmarn / ".DS_Store", "x");
    const auto halvane = image("Halvane", "halvane");
    image("Other game", "quillmarn", "org.example.other");
    // One extra entry rules an image out, while the .DS_Store written above is tolerated.
    write_file(image("With extras") / "README", "x");
    std::filesystem::create_directories(root() / "Elsewhere");
    image("Pointing elsewhere", "quillmarn", "org.halvane.quillmarn", root() / "Elsewhere");
    std::filesystem::create_directory_symlink(quillmarn, where_.volumes / "Link to image");
    EXPECT_EQ(sorted_lines(eject_from_another_device()),
              (std::vector<std::string>{"installer disk image " + halvane.string() + ": ejected",
                                        "installer disk image " + quillmarn.string() + ": ejected"}));
}

TEST_F(InstallerImage, ReportsAnEjectorThatCannotRun) {
    const auto volume = image("Quillmarn 7");
    where_.ejector = root() / "no-such-ejector";
    EXPECT_EQ(eject_from_another_device(), "installer disk image " + volume.string() + ": not ejected\n");
}

TEST_F(InstallerImage, LeavesVolumesOfTheGamesOwnDeviceAndUnreadableGames) {
    image("Quillmarn 7");
    std::ostringstream same_device;
    eject_installer_images(installed_, same_device, where_);
    EXPECT_EQ(same_device.str(), "");
    // Without its release file the installed game has no identifier to match against, so the image
    // stays even when it counts as another device.
    std::filesystem::remove(installed_ / "quillmarn-release");
    EXPECT_EQ(eject_from_another_device(), "");
}

}  // namespace
}  // namespace qm_client::update::platform
