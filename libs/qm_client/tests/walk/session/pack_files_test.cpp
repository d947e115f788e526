// The session reads only files the manifest lists, and only the bytes it
// lists: size first (nothing is read for a wrong size), then the digest.
#include "qm_client/walk/session/pack_files.hpp"

#include <gtest/gtest.h>

#include "qm_formats/testing/manifest.hpp"
#include "session_pack.hpp"

namespace qm_client::walk::testing {
namespace {

namespace ft = qm_formats::testing;

// The manifest entry is made once from the good bytes, and each case then changes only the file on
// disk.
TEST(PackFiles, ListedFilesMustHoldExactlyTheListedBytes) {
    SessionPack pack;
    pack.write();
    const std::vector<std::uint8_t> good{1, 2, 3, 4};
    const auto entry = ft::pack_chunk("part.bin", good);
    qm_formats::manifest::Manifest manifest;
    manifest.chunks = {entry};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> on_disk;
        bool ok;
    };
    // The second and third cases differ in size, the fourth only in content, so it takes the
    // digest to catch it. The error text is the same for all three.
    const Case cases[] = {
        {"the listed bytes", good, true},
        {"one byte more", {1, 2, 3, 4, 5}, false},
        {"one byte less", {1, 2, 3}, false},
        {"the same size, other bytes", {1, 2, 3, 5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pack.spoil("part.bin", c.on_disk);
        const auto read = read_pack_entry(manifest, pack.folder(), "part.bin");
        if (c.ok) {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(*read, good);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), "pack hash mismatch: part.bin");
        }
    }
}

// The limit is inclusive: four bytes pass with a limit of 4 and are refused with 3. A file that is
// too large is an error and is not cut short.
TEST(PackFiles, AWholeFileIsReadUpToItsLimit) {
    SessionPack pack;
    pack.write();
    pack.spoil("manifest.bin", {1, 2, 3, 4});
    const auto path = pack.folder() / "manifest.bin";
    const auto read = read_whole_file(path, 4);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, (PackBytes{1, 2, 3, 4}));
    const auto refused = read_whole_file(path, 3);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), path.string() + ": file is larger than 3 bytes");
}

// The name is looked up in the manifest first, so an unlisted one fails without a path in its
// text. A listed file that can't be opened fails with its full path and the system's own message.
TEST(PackFiles, AnUnlistedNameAndAMissingFileFailWithTheirTexts) {
    SessionPack pack;
    pack.write();
    qm_formats::manifest::Manifest manifest;
    // Listed here but never written to the folder, which gets the lookup past the manifest and
    // makes opening the file fail.
    manifest.chunks = {ft::pack_chunk("gone.bin", std::vector<std::uint8_t>{9})};
    const auto unlisted = read_pack_entry(manifest, pack.folder(), "continent.bin");
    ASSERT_FALSE(unlisted);
    EXPECT_EQ(unlisted.error(), "pack has no continent.bin");
    const auto missing = read_pack_entry(manifest, pack.folder(), "gone.bin");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (pack.folder() / "gone.bin").string() + ": No such file or directory");
}

}  // namespace
}  // namespace qm_client::walk::testing
