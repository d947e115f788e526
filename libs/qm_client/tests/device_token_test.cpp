// Where the device token is kept: the desktop keyring when one answers, the
// private file otherwise, and the move from the file into the keyring.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "qm_client/entry.hpp"
#include "qm_native/keyring.hpp"
#include "qm_native/testing/private_keyring.hpp"

namespace qm_client::entry {
namespace {

using qm_native::keyring::Item;
using qm_native::keyring::NoKeyring;
using qm_native::keyring::SecretStore;

const std::string kToken(64, 'a');
const std::string kOlder(64, 'b');

// A keyring that answers or not, and keeps what it is given or not. Locked,
// it behaves as the Secret Service does with a locked collection: its items
// are not found, a store is refused, and a clear answers without removing
// them.
class FakeKeyring final : public SecretStore {
public:
    FakeKeyring(bool answers, bool keeps) : answers_(answers), keeps_(keeps) {}

    std::expected<std::optional<std::string>, NoKeyring> lookup(const Item& item) override {
        if (!answers_) return std::unexpected(NoKeyring{});
        const auto it = items.find(key(item));
        if (it == items.end() || locked) return std::nullopt;
        return it->second;
    }
    bool store(const Item& item, std::string_view secret) override {
        if (!answers_ || !keeps_ || locked) return false;
        items[key(item)] = std::string(secret);
        return true;
    }
    bool clear(const Item& item) override {
        if (!answers_) return false;
        if (!locked) items.erase(key(item));
        return true;
    }

    std::map<std::string, std::string> items;
    bool locked = false;

    static std::string key(const Item& item) { return item.service + "/" + item.account; }
    const std::string* held() const {
        const auto it = items.find("org.quillmarn.client.device-token/quillmarn");
        return it == items.end() ? nullptr : &it->second;
    }

private:
    bool answers_;
    bool keeps_;
};

class DeviceToken : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("qm_device_token_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        path = dir / "nested" / "device-token";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void write_file(const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    bool file_exists() const { return std::filesystem::exists(path); }

    std::filesystem::path dir;
    std::filesystem::path path;
};

TEST_F(DeviceToken, WithoutAKeyringTheTokenLivesInAPrivateFile) {
    // The real keyring layer, with no session bus to find a keyring on.
    const qm_native::testing::NoSessionBus none;
    auto keyring = qm_native::keyring::secret_service();
    ASSERT_TRUE(device_token::store(*keyring, kToken, path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(device_token::load(*keyring, path), kToken);
    device_token::forget(*keyring, path);
    EXPECT_EQ(device_token::load(*keyring, path), std::nullopt);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "nested"), {}), 0);
}

TEST_F(DeviceToken, ValuesThatAreNotTokensLoadAsNothing) {
    FakeKeyring keyring(/*answers=*/false, /*keeps=*/false);
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "A",
                                  std::string(63, 'a') + "g", std::string(64, 'a') + "\n"}) {
        write_file(bad);
        EXPECT_EQ(device_token::load(keyring, path), std::nullopt) << bad;
        EXPECT_FALSE(device_token::store(keyring, bad, dir / "other"));
    }
    EXPECT_EQ(device_token::load(keyring, std::nullopt), std::nullopt);
    // Nor is anything but a regular file, and a FIFO in its place does not
    // hold the start up.
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(device_token::load(keyring, path), std::nullopt);
    std::filesystem::remove(path);

    // A keyring value that is no token is passed over for the file's.
    FakeKeyring answering(/*answers=*/true, /*keeps=*/true);
    answering.items["org.quillmarn.client.device-token/quillmarn"] = std::string(64, 'A');
    write_file(kToken);
    EXPECT_EQ(device_token::load(answering, path), kToken);
}

TEST_F(DeviceToken, AFileTokenMovesIntoTheKeyringOnlyWhenTheKeyringKeepsIt) {
    struct Case {
        const char* name;
        bool answers;
        bool keeps;
        bool file_left;
    };
    const Case cases[] = {
        {"no keyring", false, false, true},
        {"a keyring that refuses (locked)", true, false, true},
        {"a keyring that keeps it", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeyring keyring(c.answers, c.keeps);
        write_file(kToken);
        EXPECT_EQ(device_token::load(keyring, path), kToken);
        EXPECT_EQ(file_exists(), c.file_left);
        EXPECT_EQ(keyring.items.size(), c.file_left ? 0u : 1u);
        // And it loads again from wherever it is now.
        EXPECT_EQ(device_token::load(keyring, path), kToken);
    }
}

TEST_F(DeviceToken, AStoreIntoTheKeyringRemovesTheOlderFileCopy) {
    FakeKeyring keyring(/*answers=*/true, /*keeps=*/true);
    write_file(kOlder);
    ASSERT_TRUE(device_token::store(keyring, kToken, path));
    EXPECT_FALSE(file_exists());
    EXPECT_EQ(device_token::load(keyring, path), kToken);

    // A file holding the keyring's own token is a copy left by a move: it
    // goes at load.
    write_file(kToken);
    EXPECT_EQ(device_token::load(keyring, path), kToken);
    EXPECT_FALSE(file_exists());

    device_token::forget(keyring, path);
    EXPECT_TRUE(keyring.items.empty());
    EXPECT_EQ(device_token::load(keyring, path), std::nullopt);
}

TEST_F(DeviceToken, ATokenStoredWhileTheKeyringWasLockedWinsAtTheNextStart) {
    // The keyring holds the token of an earlier sign-in; the renewed one came
    // while it was locked.
    struct Case {
        const char* name;
        bool locked_at_start;
    };
    for (const Case& c : {Case{"still locked", true}, Case{"unlocked since", false}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir);
        FakeKeyring keyring(/*answers=*/true, /*keeps=*/true);
        ASSERT_TRUE(device_token::store(keyring, kOlder, path));
        keyring.locked = true;
        ASSERT_TRUE(device_token::store(keyring, kToken, path));
        ASSERT_TRUE(file_exists());

        keyring.locked = c.locked_at_start;
        EXPECT_EQ(device_token::load(keyring, path), kToken);
        // One copy remains: the file goes only once the keyring took the
        // same token.
        EXPECT_EQ(file_exists(), c.locked_at_start);
        ASSERT_NE(keyring.held(), nullptr);
        EXPECT_EQ(*keyring.held(), c.locked_at_start ? kOlder : kToken);
        keyring.locked = false;
        EXPECT_EQ(device_token::load(keyring, path), kToken);
        EXPECT_FALSE(file_exists());
        EXPECT_EQ(*keyring.held(), kToken);
    }
}

TEST_F(DeviceToken, ALogOutStaysALogOutWhenTheKeyringWasLocked) {
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked at the log-out" : "unlocked at the log-out");
        std::filesystem::remove_all(dir);
        FakeKeyring keyring(/*answers=*/true, /*keeps=*/true);
        ASSERT_TRUE(device_token::store(keyring, kToken, path));
        keyring.locked = locked;
        device_token::forget(keyring, path);

        keyring.locked = false;
        EXPECT_EQ(device_token::load(keyring, path), std::nullopt);
        // The start that stayed signed out cleared what the locked keyring kept.
        EXPECT_EQ(keyring.held(), nullptr);
        EXPECT_EQ(device_token::load(keyring, path), std::nullopt);

        // The next sign-in's token is the device's again, and the record goes.
        ASSERT_TRUE(device_token::store(keyring, kOlder, path));
        EXPECT_FALSE(file_exists());
        EXPECT_EQ(device_token::load(keyring, path), kOlder);
    }

    // A sign-in while the keyring is still locked keeps its token in the file
    // over the record.
    std::filesystem::remove_all(dir);
    FakeKeyring keyring(/*answers=*/true, /*keeps=*/true);
    ASSERT_TRUE(device_token::store(keyring, kOlder, path));
    keyring.locked = true;
    device_token::forget(keyring, path);
    ASSERT_TRUE(device_token::store(keyring, kToken, path));
    EXPECT_EQ(device_token::load(keyring, path), kToken);
    keyring.locked = false;
    EXPECT_EQ(device_token::load(keyring, path), kToken);
    EXPECT_EQ(*keyring.held(), kToken);
}

TEST_F(DeviceToken, MovesIntoARealSecretService) {
    const auto bus = qm_native::testing::process_keyring();
    if (!bus) GTEST_SKIP() << "no Secret Service can start on this machine: " << bus.error();
    auto keyring = qm_native::keyring::secret_service();
    device_token::forget(*keyring, std::nullopt);

    write_file(kToken);
    EXPECT_EQ(device_token::load(*keyring, path), kToken);
    EXPECT_FALSE(file_exists());
    // Another connection, with no file at all, finds it in the keyring.
    auto later = qm_native::keyring::secret_service();
    EXPECT_EQ(device_token::load(*later, std::nullopt), kToken);

    ASSERT_TRUE(device_token::store(*later, kOlder, path));
    EXPECT_FALSE(file_exists());
    EXPECT_EQ(device_token::load(*keyring, std::nullopt), kOlder);

    device_token::forget(*later, path);
    EXPECT_EQ(device_token::load(*keyring, path), std::nullopt);
}

}  // namespace
}  // namespace qm_client::entry
