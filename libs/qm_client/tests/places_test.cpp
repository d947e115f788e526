// Where the client keeps its files, and the one-time move of the files that
// earlier builds kept under ~/Library: whole when it works, the old files
// complete wherever it stops.
#include "qm_client/places.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>

#include "temp_folder.hpp"

namespace qm_client::places {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedHome;
using testing::TempFolder;
using testing::write_file;

class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (value) ::setenv(name, value, 1);
    }
    ~ScopedVariable() { ::unsetenv(name_); }

private:
    const char* name_;
};

TEST(Places, FollowTheBaseDirectoryRules) {
    const struct {
        const char* home;
        const char* config;  // XDG_CONFIG_HOME; nullptr: unset
        const char* cache;
        const char* data;
        std::optional<fs::path> config_folder, cache_folder, data_folder;
    } cases[] = {
        {"/home/ann", nullptr, nullptr, nullptr, "/home/ann/.config/quillmarn", "/home/ann/.cache/quillmarn",
         "/home/ann/.local/share/quillmarn"},
        {"/home/ann", "/cfg", "/tmp/c", "/d", "/cfg/quillmarn", "/tmp/c/quillmarn", "/d/quillmarn"},
        // A relative or empty value is no value.
        {"/home/ann", "cfg", "", "./d", "/home/ann/.config/quillmarn", "/home/ann/.cache/quillmarn",
         "/home/ann/.local/share/quillmarn"},
        {nullptr, "/cfg", nullptr, nullptr, "/cfg/quillmarn", std::nullopt, std::nullopt},
        {"", nullptr, nullptr, "/d", std::nullopt, std::nullopt, "/d/quillmarn"},
        {"home", nullptr, nullptr, nullptr, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const ScopedHome home(c.home);
        const ScopedVariable config("XDG_CONFIG_HOME", c.config);
        const ScopedVariable cache("XDG_CACHE_HOME", c.cache);
        const ScopedVariable data("XDG_DATA_HOME", c.data);
        const std::string label = std::string(c.home ? c.home : "unset") + " " + (c.config ? c.config : "-");
        EXPECT_EQ(config_folder(), c.config_folder) << label;
        EXPECT_EQ(cache_folder(), c.cache_folder) << label;
        EXPECT_EQ(data_folder(), c.data_folder) << label;
    }
}

TEST(Places, NameEachFileInItsFolder) {
    const ScopedHome home("/home/ann");
    EXPECT_EQ(front_settings_file(), fs::path("/home/ann/.config/quillmarn/front-settings.json"));
    EXPECT_EQ(packs_folder(), fs::path("/home/ann/.cache/quillmarn/packs"));
    EXPECT_EQ(account_copy_file(42), fs::path("/home/ann/.cache/quillmarn/settings/42.json"));
    EXPECT_EQ(device_token_file(), fs::path("/home/ann/.local/share/quillmarn/device-token"));
    const ScopedHome none(nullptr);
    EXPECT_FALSE(front_settings_file());
    EXPECT_FALSE(packs_folder());
    EXPECT_FALSE(account_copy_file(42));
    EXPECT_FALSE(device_token_file());
}

// A home as an earlier build left it: every file it kept, a pack folder with
// a nested file, a private device token.
class OldHome : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(support() / "front-settings.json", R"({"text_scale":1.5})");
        write_file(support() / "window-settings.json", R"({"windowed":true})");
        write_file(support() / "update/rejected", R"(["/opt/q",6])");
        write_file(support() / ".quillmarn-update.lock", "");
        write_file(support() / "device-token", std::string(64, 'a'));
        ::chmod((support() / "device-token").c_str(), 0600);
        write_file(caches() / "packs/manifest.bin", "manifest");
        write_file(caches() / "packs/client/1.bin", "tile one");
        write_file(caches() / "packs/client/2.bin", "tile two");
        write_file(caches() / "settings/42.json", R"({"sections":{}})");
    }

    fs::path home() const { return folder_.path(); }
    fs::path support() const { return home() / "Library/Application Support/Quillmarn"; }
    fs::path caches() const { return home() / "Library/Caches/Quillmarn"; }

    // Every old file by its path below the old folders, with its content.
    static std::map<std::string, std::string> old_files() {
        return {{"support/front-settings.json", R"({"text_scale":1.5})"},
                {"support/window-settings.json", R"({"windowed":true})"},
                {"support/update/rejected", R"(["/opt/q",6])"},
                {"support/.quillmarn-update.lock", ""},
                {"support/device-token", std::string(64, 'a')},
                {"caches/packs/manifest.bin", "manifest"},
                {"caches/packs/client/1.bin", "tile one"},
                {"caches/packs/client/2.bin", "tile two"},
                {"caches/settings/42.json", R"({"sections":{}})"}};
    }
    fs::path old_path(const std::string& name) const {
        return name.starts_with("support/") ? support() / name.substr(8) : caches() / name.substr(7);
    }
    fs::path new_path(const std::string& name) const {
        if (name == "support/device-token") return home() / ".local/share/quillmarn/device-token";
        if (name.starts_with("support/")) return home() / ".config/quillmarn" / name.substr(8);
        return home() / ".cache/quillmarn" / name.substr(7);
    }

    // Each file is whole in exactly one of its two places; the names of
    // those that are still in the old place.
    std::vector<std::string> still_old() const {
        std::vector<std::string> old;
        for (const auto& [name, text] : old_files()) {
            const auto at_old = read_file(old_path(name));
            const auto at_new = read_file(new_path(name));
            EXPECT_NE(at_old.has_value(), at_new.has_value()) << name;
            EXPECT_EQ(at_old ? at_old : at_new, text) << name;
            if (at_old) old.push_back(name);
        }
        return old;
    }

    // No temporary copy or set-aside folder is left anywhere.
    void expect_no_leftovers() const {
        for (const auto& entry : fs::recursive_directory_iterator(home())) {
            const std::string name = entry.path().filename();
            EXPECT_FALSE(name.ends_with(".moving") || name.ends_with(".moved")) << entry.path();
        }
    }

    TempFolder folder_;
};

TEST_F(OldHome, EveryOldFileMovesToItsPlaceAndTheOldFoldersGo) {
    const ScopedHome home_variable(home().c_str());
    EXPECT_TRUE(move_old_files(old_places()).empty());
    EXPECT_TRUE(still_old().empty());
    EXPECT_FALSE(fs::exists(home() / "Library"));
    struct stat info {};
    ASSERT_EQ(::stat(new_path("support/device-token").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Once moved, a second start has nothing to do.
    EXPECT_TRUE(move_old_files(old_places()).empty());
    EXPECT_TRUE(still_old().empty());
}

TEST_F(OldHome, SomethingAlreadyInTheNewPlaceStaysAndTheOldFileIsKept) {
    const ScopedHome home_variable(home().c_str());
    write_file(new_path("support/front-settings.json"), R"({"text_scale":2.0})");
    EXPECT_TRUE(move_old_files(old_places()).empty());
    EXPECT_EQ(read_file(new_path("support/front-settings.json")), R"({"text_scale":2.0})");
    EXPECT_EQ(read_file(old_path("support/front-settings.json")), R"({"text_scale":1.5})");
    EXPECT_TRUE(fs::exists(new_path("support/window-settings.json")));
}

TEST(Places, AFreshHomeGetsNothingUnderLibrary) {
    const TempFolder folder;
    const ScopedHome home(folder.path().c_str());
    EXPECT_TRUE(move_old_files(old_places()).empty());
    EXPECT_TRUE(folder.names(folder.path()).empty());
}

// The system's steps, failing where the test says.
struct FaultySteps {
    int renames_before_failure = -1;  // the rename of this number (from 0) fails; -1: none
    int copies_before_failure = -1;
    bool across_file_systems = false;  // a rename out of ~/Library cannot be done in place
    fs::path old_root;
    int renames = 0;
    int copies = 0;

    MoveSteps steps() {
        const MoveSteps system = MoveSteps::system();
        MoveSteps faulty;
        faulty.rename = [this, system](const fs::path& from, const fs::path& to) {
            if (renames++ == renames_before_failure) return std::make_error_code(std::errc::io_error);
            const bool from_old = from.string().starts_with(old_root.string());
            const bool to_old = to.string().starts_with(old_root.string());
            if (across_file_systems && from_old != to_old) return std::make_error_code(std::errc::cross_device_link);
            return system.rename(from, to);
        };
        faulty.copy_file = [this, system](const fs::path& from, const fs::path& to) {
            if (copies++ == copies_before_failure) {
                // Half a file written, as a full disk leaves it.
                write_file(to, "half");
                return std::make_error_code(std::errc::no_space_on_device);
            }
            return system.copy_file(from, to);
        };
        return faulty;
    }
};

TEST_F(OldHome, ARenameThatFailsHalfwayLosesNothingAndTheNextStartFinishes) {
    const ScopedHome home_variable(home().c_str());
    FaultySteps faults;
    faults.old_root = home() / "Library";
    faults.renames_before_failure = 2;  // the update folder, after both settings files
    const auto failures = move_old_files(old_places(), faults.steps());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].from, support() / "update");
    EXPECT_EQ(failures[0].to, home() / ".config/quillmarn/update");
    EXPECT_EQ(failures[0].error, std::errc::io_error);
    EXPECT_EQ(still_old(), std::vector<std::string>{"support/update/rejected"});

    EXPECT_TRUE(move_old_files(old_places()).empty());
    EXPECT_TRUE(still_old().empty());
    EXPECT_FALSE(fs::exists(home() / "Library"));
}

TEST_F(OldHome, ACopyAcrossFileSystemsThatFailsHalfwayLosesNothingAndTheNextStartFinishes) {
    const ScopedHome home_variable(home().c_str());
    FaultySteps faults;
    faults.old_root = home() / "Library";
    faults.across_file_systems = true;
    // Files are copied in the table's order: two settings files, the
    // rejected record, the lock, the token, then the packs; the second pack
    // file copied fails.
    faults.copies_before_failure = 6;
    const auto failures = move_old_files(old_places(), faults.steps());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].from, caches() / "packs");
    EXPECT_EQ(failures[0].error, std::errc::no_space_on_device);
    EXPECT_EQ(still_old(), (std::vector<std::string>{"caches/packs/client/1.bin", "caches/packs/client/2.bin",
                                                     "caches/packs/manifest.bin"}));
    EXPECT_FALSE(fs::exists(home() / ".cache/quillmarn/packs"));
    expect_no_leftovers();

    FaultySteps working;
    working.old_root = home() / "Library";
    working.across_file_systems = true;
    EXPECT_TRUE(move_old_files(old_places(), working.steps()).empty());
    EXPECT_TRUE(still_old().empty());
    EXPECT_FALSE(fs::exists(home() / "Library"));
    expect_no_leftovers();
}

// The copy is in its place but the old folder could not be set aside: both
// are whole, and the new one is what the game uses.
TEST_F(OldHome, AFailureAfterTheCopyIsInPlaceLeavesBothWhole) {
    const ScopedHome home_variable(home().c_str());
    FaultySteps faults;
    faults.old_root = home() / "Library";
    faults.across_file_systems = true;
    // front-settings.json: the rename in place (refused), the copy's rename
    // into place, then the set-aside rename, which fails.
    faults.renames_before_failure = 2;
    const auto failures = move_old_files(old_places(), faults.steps());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].from, support() / "front-settings.json");
    EXPECT_EQ(read_file(support() / "front-settings.json"), R"({"text_scale":1.5})");
    EXPECT_EQ(read_file(new_path("support/front-settings.json")), R"({"text_scale":1.5})");
    expect_no_leftovers();
}

}  // namespace
}  // namespace qm_client::places
