/*
 * Checks that check_item_content() hands back a pack file's bytes only when the manifest lists its
 * name and the file matches its entry. The fixture gives each test its own temporary folder and
 * manifest. Its add() writes one string to disk and lists the size and digest of another, so a
 * test makes a mismatch by passing two different strings.
 */
#include "qm_client/play/content.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace qm_client::play {
namespace {

namespace manifest = qm_formats::manifest;

struct Pack : ::testing::Test {
    std::filesystem::path folder;
    manifest::Manifest m;

    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "qm_play_content_XXXXXX").string();
        // mkdtemp replaces the X's in the buffer it is given, so the string must be writable and
        // holds the real folder name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Writes the file and lists it with the size and digest of `listed`.
    void add(const std::string& name, const std::string& written, const std::string& listed) {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // anything reads them.
        std::ofstream(folder / name, std::ios::binary) << written;
        const std::vector<std::uint8_t> bytes(listed.begin(), listed.end());
        m.chunks.push_back({name, bytes.size(), manifest::sha256(bytes)});
    }
};

TEST_F(Pack, ReturnsTheListedBytes) {
    // The length is given because the literal contains zero bytes; without it the string would
    // stop after five.
    const std::string header("QMIT\x01\x00\x00\x00", 8);  // zero bytes inside
    add("items.bin", header, header);
    // An empty file is valid content and must not be reported as an error.
    add("empty.json", "", "");
    auto items = check_item_content(m, folder, "items.bin");
    ASSERT_TRUE(items.has_value()) << items.error();
    EXPECT_EQ(std::string(items->begin(), items->end()), header);
    auto empty = check_item_content(m, folder, "empty.json");
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_TRUE(empty->empty());
}

TEST_F(Pack, RefusesWhatTheManifestDoesNotVouchFor) {
    add("items.bin", "abcd", "abcd");
    add("longer.json", "abcde", "abcd");   // the listed bytes are its first four
    add("changed.json", "abcx", "abcd");
    add("listed.json", "x", "x");
    std::filesystem::remove(folder / "listed.json");
    struct Case {
        const char* name;
        std::string error;
    };
    // "Items.bin" differs from the listed name only in its capital letter.
    for (const Case& c : {Case{"Items.bin", kContentAbsent}, Case{"longer.json", kContentDiffers},
                          Case{"changed.json", kContentDiffers}}) {
        SCOPED_TRACE(c.name);
        auto result = check_item_content(m, folder, c.name);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
    }
    // Listed but gone from disk: the system's own message is passed on.
    auto missing = check_item_content(m, folder, "listed.json");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
}

TEST_F(Pack, EveryCallReadsTheFileAgain) {
    add("items.bin", "abcd", "abcd");
    ASSERT_TRUE(check_item_content(m, folder, "items.bin").has_value());
    // Same length as before, so the size alone cannot reveal the change.
    std::ofstream(folder / "items.bin", std::ios::binary) << "abce";
    auto again = check_item_content(m, folder, "items.bin");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), kContentDiffers);
}

}  // namespace
}  // namespace qm_client::play
