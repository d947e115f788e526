#include "qm_net/packs/storage.hpp"


#include <gtest/gtest.h>

#include "qm_core/text.hpp"
#include "qm_formats/testing/manifest.hpp"
#include "qm_net/testing/run.hpp"

namespace qm_net::packs {
namespace {

using qm_formats::manifest::Manifest;
using qm_formats::manifest::PackChunk;
using qm_formats::testing::pack_chunk;
using testing::TempFolder;
using testing::bytes_of;
using testing::read_file;

std::string hex_of(std::string_view contents) { return qm_core::hex(qm_formats::manifest::sha256(bytes_of(contents))); }

TEST(PackLayoutReplace, WritesThroughAPartFileAndMakesTheFolders) {
    const TempFolder folder;
    const auto target = folder / "a/b/chunk.bin";
    ASSERT_TRUE(pack_layout::replace(target, bytes_of("first")));
    ASSERT_TRUE(pack_layout::replace(target, bytes_of("second")));
    EXPECT_EQ(read_file(target), "second");
    EXPECT_FALSE(std::filesystem::exists(folder / "a/b/chunk.bin.part"));
}

TEST(PackLayoutReplace, AFailedWriteLeavesTheTarget) {
    const TempFolder folder;
    const auto target = folder.write("chunk.bin", "kept");
    // Nothing can be written where the part file should go.
    std::filesystem::create_directory(folder / "chunk.bin.part");
    const auto written = pack_layout::replace(target, bytes_of("new"));
    ASSERT_FALSE(written);
    EXPECT_EQ(read_file(target), "kept");
    EXPECT_EQ(storage(written.error()).text(), "pack storage: " + written.error().message());
}

// A folder in a file's place is moved aside whole, so the file is stored;
// before, every download failed there with "Is a directory".
TEST(PackLayoutReplace, MovesAFolderInTheFilesPlaceAsideWithWhatItHolds) {
    const TempFolder folder;
    const auto target = folder / "sounds.bin";
    folder.write("sounds.bin/kept.txt", "the player's");
    ASSERT_TRUE(pack_layout::replace(target, bytes_of("sounds")));
    EXPECT_EQ(read_file(target), "sounds");
    EXPECT_EQ(read_file(folder / "sounds.bin.aside/kept.txt"), "the player's");
    // The name taken, the next folder goes beside it; an empty one too.
    std::filesystem::remove(target);
    std::filesystem::create_directory(target);
    ASSERT_TRUE(pack_layout::replace(target, bytes_of("again")));
    EXPECT_EQ(read_file(target), "again");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "sounds.bin.aside-2"));
    EXPECT_EQ(read_file(folder / "sounds.bin.aside/kept.txt"), "the player's");
}

TEST(VerifiedRecord, ReadsWellFormedLinesAndSkipsTheRest) {
    const std::string a = hex_of("a");
    std::string upper = hex_of("b");
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string text = a + " 1 a.bin\n" +                         // kept
                             upper + " 2 with blank.bin\r\n" +          // upper case, CRLF, a blank in the path
                             a.substr(1) + " 3 short-hash.bin\n" +      // 63 digits
                             a + " 4\n" +                               // no second blank
                             a + " 4x size.bin\n" +                     // size not decimal
                             a + " +4 sign.bin\n" +                     // nor signed
                             a + " 18446744073709551616 big.bin\n" +    // beyond u64
                             a + " 5 /etc/passwd\n" +                   // absolute
                             a + " 6 ../outside.bin\n" +                // climbs out
                             a + " 7 x/../../outside.bin\n" +
                             hex_of("c") + " 8 a.bin\n" +               // the later line wins
                             "g" + a.substr(1) + " 9 not-hex.bin\n" +
                             a + " 10 last-line-without-feed.bin";
    const VerifiedMap record = parse_verified(text);
    ASSERT_EQ(record.size(), 3u);
    EXPECT_EQ(record.at("a.bin").size, 8u);
    EXPECT_EQ(qm_core::hex(record.at("a.bin").sha256), hex_of("c"));
    EXPECT_EQ(record.at("with blank.bin").size, 2u);
    EXPECT_EQ(qm_core::hex(record.at("with blank.bin").sha256), hex_of("b"));
    EXPECT_EQ(record.at("last-line-without-feed.bin").size, 10u);
}

TEST(VerifiedRecord, WritesLowercaseLinesInPathOrderThatReadBack) {
    const TempFolder folder;
    std::string upper = hex_of("b");
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    folder.write(".verified", upper + " 2 z path.bin\n" + hex_of("a") + " 1 a.bin\n" + hex_of("x") + " 9 a.bin\n");
    const VerifiedMap record = read_verified(folder.path());
    ASSERT_TRUE(write_verified(folder.path(), record));
    EXPECT_EQ(read_file(folder / ".verified"), hex_of("x") + " 9 a.bin\n" + hex_of("b") + " 2 z path.bin\n");
    EXPECT_EQ(read_verified(folder.path()), record);
}

TEST(VerifiedRecord, AbsentOrNotUtf8IsEmpty) {
    const TempFolder folder;
    EXPECT_TRUE(read_verified(folder.path()).empty());
    folder.write(".verified", hex_of("a") + " 1 a\xff.bin\n" + hex_of("a") + " 1 b.bin\n");
    EXPECT_TRUE(read_verified(folder.path()).empty());
}

// A record past its limit is no record: every file is then checked by its
// digest again. The rest of the file is a hole after one good line.
TEST(VerifiedRecord, LargerThanItsLimitIsEmpty) {
    const TempFolder folder;
    const auto file = folder.write(".verified", hex_of("a") + " 1 a.bin\n");
    ASSERT_EQ(read_verified(folder.path()).size(), 1u);
    std::filesystem::resize_file(file, kMaxVerifiedBytes + 1);
    EXPECT_TRUE(read_verified(folder.path()).empty());
}

class MissingChunks : public ::testing::Test {
protected:
    void SetUp() override {
        manifest.chunks = {pack_chunk("tile_0_0.bin", bytes_of("tile")), pack_chunk("walk_0_0.bin", bytes_of("walk")),
                           pack_chunk("sub/items.bin", bytes_of("items")),
                           pack_chunk("sounds.bin", bytes_of("sounds"))};
    }
    std::vector<std::string> missing_paths() {
        std::vector<std::string> paths;
        for (const PackChunk* c : missing(folder.path(), manifest)) paths.push_back(c->path);
        return paths;
    }
    TempFolder folder;
    Manifest manifest;
};

TEST_F(MissingChunks, ListsAbsentWrongSizeAndWrongHashInManifestOrder) {
    folder.write("sub/items.bin", "itemz");  // right size, other bytes
    folder.write("sounds.bin", "sound");     // one byte short
    std::filesystem::create_directory(folder / "tile_0_0.bin");  // not a file
    // The service-only chunk is never wanted, present or not.
    EXPECT_EQ(missing_paths(), (std::vector<std::string>{"tile_0_0.bin", "sub/items.bin", "sounds.bin"}));
    EXPECT_TRUE(read_verified(folder.path()).empty());
}

TEST_F(MissingChunks, HashesAnUnrecordedFileOnceAndTrustsTheRecordAfter) {
    folder.write("tile_0_0.bin", "tile");
    folder.write("sub/items.bin", "items");
    folder.write("sounds.bin", "sounds");
    EXPECT_TRUE(missing_paths().empty());
    const VerifiedMap record = read_verified(folder.path());
    ASSERT_EQ(record.size(), 3u);
    EXPECT_EQ(record.at("sub/items.bin"), (VerifiedEntry{5, qm_formats::manifest::sha256(bytes_of("items"))}));
    // Same size, other bytes: the record is trusted, the file not read again.
    folder.write("sub/items.bin", "ITEMS");
    EXPECT_TRUE(missing_paths().empty());
    // A truncated file is caught by its size whatever the record says.
    folder.write("sounds.bin", "sou");
    EXPECT_EQ(missing_paths(), (std::vector<std::string>{"sounds.bin"}));
}

// A file found damaged after it was recorded is forgotten: the next check
// hashes it again and finds it missing, and the files beside it stay proven.
TEST_F(MissingChunks, AForgottenFileIsCheckedAgainAndFoundMissing) {
    folder.write("tile_0_0.bin", "tile");
    folder.write("sub/items.bin", "items");
    folder.write("sounds.bin", "sounds");
    EXPECT_TRUE(missing_paths().empty());
    folder.write("sub/items.bin", "ITEMS");
    const std::vector<std::string> damaged{"sub/items.bin", "not/recorded.bin"};
    ASSERT_TRUE(forget_verified(folder.path(), damaged));
    const VerifiedMap record = read_verified(folder.path());
    EXPECT_EQ(record.size(), 2u);
    EXPECT_FALSE(record.contains("sub/items.bin"));
    EXPECT_EQ(missing_paths(), std::vector<std::string>{"sub/items.bin"});
    // Nothing recorded to forget leaves the record as it is.
    const std::vector<std::string> unrecorded{"gone.bin"};
    ASSERT_TRUE(forget_verified(folder.path(), unrecorded));
    EXPECT_EQ(read_verified(folder.path()), record);
}

// Once a recorded file was found damaged, every file is proven again in
// one pass: each that differs is missing and struck from the record, the
// rest stay proven.
TEST_F(MissingChunks, ProvingEveryFileFindsEachDamagedOneTheRecordVouchedFor) {
    folder.write("tile_0_0.bin", "tile");
    folder.write("sub/items.bin", "items");
    folder.write("sounds.bin", "sounds");
    EXPECT_TRUE(missing_paths().empty());
    folder.write("tile_0_0.bin", "TILE");
    folder.write("sounds.bin", "SOUNDS");
    EXPECT_TRUE(missing_paths().empty()) << "the record is trusted as it stands";
    std::vector<std::string> found;
    for (const PackChunk* c : missing(folder.path(), manifest, Proof::kEveryFile)) found.push_back(c->path);
    EXPECT_EQ(found, (std::vector<std::string>{"tile_0_0.bin", "sounds.bin"}));
    const VerifiedMap record = read_verified(folder.path());
    EXPECT_EQ(record.size(), 1u);
    EXPECT_TRUE(record.contains("sub/items.bin"));
    // The record no longer vouches for them: the usual check finds them too.
    EXPECT_EQ(missing_paths(), (std::vector<std::string>{"tile_0_0.bin", "sounds.bin"}));
}

TEST(LocalManifest, DecodesOrGivesNone) {
    const TempFolder folder;
    EXPECT_FALSE(local_manifest(folder.path()));
    folder.write("manifest.bin", "not a manifest");
    EXPECT_FALSE(local_manifest(folder.path()));
    Manifest m;
    m.stamp.bytes.fill(3);
    m.chunks = {pack_chunk("tile_0_0.bin", bytes_of("t"))};
    const auto bytes = qm_formats::testing::manifest_bytes(m);
    ASSERT_TRUE(pack_layout::replace(folder / "manifest.bin", bytes));
    const auto read_back = local_manifest(folder.path());
    ASSERT_TRUE(read_back);
    EXPECT_EQ(read_back->stamp, m.stamp);
    EXPECT_EQ(read_back->chunks, m.chunks);
}

TEST(ServerOnly, TellsTheServiceFilesApart) {
    const struct {
        std::string_view path;
        bool server_only;
    } cases[] = {
        {"townsfolk_routes.bin", true}, {"walk_3_4.bin", true},   {"ecology_x.bin", true},
        {"walk.bin", false},            {"walk_3_4.dat", false},  {"ecology_", false},
        {"tile_0_0.bin", false},        {"sub/walk_1.bin", false}, {"townsfolk_routes.bin.part", false},
    };
    for (const auto& c : cases) EXPECT_EQ(server_only(c.path), c.server_only) << c.path;
}

TEST(Allowed, HttpsOrPlainHttpToLoopbackOnly) {
    const struct {
        std::string_view address;
        bool allowed;
    } cases[] = {
        {"https://cdn.example/pack/manifest.bin", true},
        {"http://127.0.0.1:8080/manifest.bin", true},
        {"http://localhost/manifest.bin", true},
        {"http://[::1]:9/m", true},
        {"http://localhost", false},
        {"http://localhost/", true},
        {"http://localhost.example.com/m", false},
        {"http://127.0.0.10/m", false},
        {"http://cdn.example/m", false},
        {"HTTPS://cdn.example/m", false},
        {"ftp://127.0.0.1/m", false},
        {"http://127.0.0.1:80@cdn.example/m", false},
        {"http://localhost:x/m", false},
    };
    for (const auto& c : cases) EXPECT_EQ(allowed(c.address), c.allowed) << c.address;
}

TEST(ChunkUrl, ReplacesTheManifestNameByTheChunksFolderAndHash) {
    const PackChunk chunk = pack_chunk("tile_0_0.bin", bytes_of("t"));
    const std::string hash = qm_core::hex(chunk.sha256);
    EXPECT_EQ(chunk_url("https://cdn.example/r7/manifest.bin", chunk), "https://cdn.example/r7/chunks/" + hash);
    EXPECT_EQ(chunk_url("http://127.0.0.1:8/manifest.bin", chunk), "http://127.0.0.1:8/chunks/" + hash);
    EXPECT_EQ(chunk_url("manifest.bin", chunk), std::nullopt);
    // The slashes of the scheme are no folder: "https://chunks/..." would be
    // another host.
    EXPECT_EQ(chunk_url("https://cdn.example", chunk), std::nullopt);
}

TEST(ReleaseMatches, ComparesSizeAndDigest) {
    const TempFolder folder;
    const auto file = folder.write("release.zip", "release bytes");
    qm_proto::ReleaseOffer offer{7, "https://cdn.example/r.zip", qm_formats::manifest::sha256(bytes_of("release bytes")),
                                 13};
    EXPECT_EQ(release_matches(file, offer), true);
    EXPECT_EQ(release_matches(folder / "absent.zip", offer), false);
    folder.write("other.zip", "other bytes!!");  // same size, other content
    EXPECT_EQ(release_matches(folder / "other.zip", offer), false);
    offer.bytes = 12;
    EXPECT_EQ(release_matches(file, offer), false);
    std::filesystem::create_directory(folder / "folder.zip");
    EXPECT_FALSE(release_matches(folder / "folder.zip", offer));
}

}  // namespace
}  // namespace qm_net::packs
