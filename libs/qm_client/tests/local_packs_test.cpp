// The local pack loader: progress while reading, the length and digest
// checks, a file that changes while it is read, the verified copy kept under
// its pending name and reused, and the thread that reports through the
// channel.
#include "qm_client/local_packs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "local_packs/load.hpp"
#include "qm_formats/manifest.hpp"
#include "qm_formats/testing/tile.hpp"
#include "temp_folder.hpp"

namespace qm_client::local_packs {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using qm_client::testing::TempFolder;

// A server tile with a raised corner: a little over one read block.
Bytes tile_bytes(std::int32_t x = 2, std::int32_t z = -3) {
    // The defaults give key (2, -3), which the "loaded 2 -3" line in kLoadedTile repeats; a test
    // that passes another key needs its own expected line. The corner at 14 over ground at 10
    // keeps the tile from being uniform.
    qm_formats::tile::ServerTile t = qm_formats::testing::flat_server_tile(x, z, 10.0f);
    t.heights[0] = 14.0f;
    return qm_formats::testing::server_tile_bytes(t);
}

std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

void write_bytes(const fs::path& path, const Bytes& bytes) { qm_client::testing::write_file(path, as_text(bytes)); }

std::optional<Bytes> read_bytes(const fs::path& path) {
    // An absent value is unequal to any Bytes, even empty ones, so comparing the result with the
    // expected bytes also fails when the file could not be read.
    const auto text = qm_client::testing::read_file(path);
    if (!text) return std::nullopt;
    return Bytes(text->begin(), text->end());
}

std::array<std::uint8_t, 32> digest_of(const Bytes& bytes) { return qm_formats::manifest::sha256(bytes); }

// One event as a line: "loading_read 0.6", "failed: <text>", "loaded 2 -3".
std::string line(const LoadEvent& event) {
    // std::to_string writes six decimals, so a fraction of 0.6f becomes "0.600000". Tests
    // therefore compare fractions to six places and not bit for bit.
    if (const auto* p = std::get_if<LoadEvent::Progress>(&event.value)) {
        return std::string(p->key) + " " + std::to_string(p->fraction);
    }
    if (const auto* f = std::get_if<LoadEvent::Failed>(&event.value)) return "failed: " + f->text;
    // Whatever is neither Progress nor Failed is taken as Loaded; std::get throws for any other
    // alternative, so a new kind of event needs its own branch above.
    const auto& mesh = std::get<LoadEvent::Loaded>(event.value).mesh;
    return "loaded " + std::to_string(mesh.tile_x) + " " + std::to_string(mesh.tile_z);
}

// Must format exactly as line() does for a Progress event, since the two strings are compared as a
// whole.
std::string progress(std::string_view key, float fraction) { return std::string(key) + " " + std::to_string(fraction); }

// Runs a load on this thread; `watch` sees each event as it is sent.
std::vector<std::string> run(const LoadInput& input, const std::function<void(const LoadEvent&)>& watch = {}) {
    std::vector<std::string> lines;
    // The callback runs inside load, so whatever `watch` does to the files happens between two
    // steps of the loader. Returning true asks for the next event; false would end the load, as
    // StopsAtTheFirstRefusedSend shows.
    load(input, [&](LoadEvent event) {
        if (watch) watch(event);
        lines.push_back(line(event));
        return true;
    });
    return lines;
}

bool read_step(const std::string& l) { return l.starts_with(kReadKey); }

// The events after the reading: verified, decoded, loaded.
std::vector<std::string> after_reading(const std::vector<std::string>& lines) {
    std::vector<std::string> rest;
    for (const std::string& l : lines) {
        if (!read_step(l)) rest.push_back(l);
    }
    return rest;
}

const std::vector<std::string> kLoadedTile = {progress(kVerifyKey, 0.7f), progress(kDecodeKey, 0.9f), "loaded 2 -3"};

TEST(LocalPacks, ReadsInBlocksWithProgressThenVerifiesAndDecodes) {
    const TempFolder folder;
    const Bytes bytes = tile_bytes();
    // The two bounds fix the number of blocks at two, one full and one partial. Tests that count
    // lines or change the file after the first block depend on this size.
    ASSERT_GT(bytes.size(), 65'536u);
    ASSERT_LT(bytes.size(), 2u * 65'536u);
    write_bytes(folder.path() / "tile_2_-3.bin", bytes);

    std::optional<qm_render::Mesh> mesh;
    // Without a copy path and a digest the verify step is still reported, so the sequence of
    // events is the same as for a checked tile.
    const auto lines = run({folder.path() / "tile_2_-3.bin", std::nullopt, std::nullopt}, [&](const LoadEvent& e) {
        if (const auto* loaded = std::get_if<LoadEvent::Loaded>(&e.value)) mesh = loaded->mesh;
    });
    // Reading fills the range from 0 to 0.6 in proportion to the bytes read. For a tile of 80,000
    // bytes the first block would report 65,536 / 80,000 * 0.6 = 0.49152, and the second always
    // ends at 0.6.
    const double first = 65'536.0 / static_cast<double>(bytes.size()) * 0.6;
    std::vector<std::string> expected = {progress(kReadKey, static_cast<float>(first)), progress(kReadKey, 0.6f)};
    expected.insert(expected.end(), kLoadedTile.begin(), kLoadedTile.end());
    EXPECT_EQ(lines, expected);
    ASSERT_TRUE(mesh);
    const auto decoded = qm_render::Mesh::from_tile_bytes(bytes);
    ASSERT_TRUE(decoded);
    // The "loaded" line carries only the key, so the vertices are compared with a direct decode to
    // show that the content came through both blocks intact.
    EXPECT_EQ(mesh->vertices, decoded->vertices);
}

TEST(LocalPacks, RefusesFilesItCannotTake) {
    const TempFolder folder;
    const fs::path empty = folder.path() / "empty.bin";
    write_bytes(empty, {});
    // One byte over the limit, as a sparse file: refused before anything is
    // allocated or read.
    const fs::path huge = folder.path() / "huge.bin";
    write_bytes(huge, {});
    fs::resize_file(huge, kMaxTileBytes + 1);
    const fs::path garbage = folder.path() / "garbage.bin";
    // A hundred bytes pass the length check and fit in one block, so the load gets as far as
    // decoding. The expected text is taken from the decoder itself and does not pin its wording
    // here.
    write_bytes(garbage, Bytes(100, 7));
    const auto garbage_text = qm_render::Mesh::from_tile_bytes(Bytes(100, 7));
    ASSERT_FALSE(garbage_text);

    // The first four sources fail before any read progress, hence a single line. The garbage
    // reports reading and verifying but not 0.9, since that step is not sent when decoding fails.
    const struct {
        fs::path source;
        std::vector<std::string> lines;
    } cases[] = {
        {empty, {"failed: invalid local tile length"}},
        {huge, {"failed: invalid local tile length"}},
        {folder.path(), {"failed: Is a directory"}},
        {folder.path() / "absent.bin", {"failed: No such file or directory"}},
        {garbage,
         {progress(kReadKey, 0.6f), progress(kVerifyKey, 0.7f), "failed: " + garbage_text.error()}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run({c.source, std::nullopt, std::nullopt}), c.lines) << c.source;
    }
}

TEST(LocalPacks, FailsForAFileThatChangesWhileItIsRead) {
    const TempFolder folder;
    const fs::path source = folder.path() / "tile.bin";
    // Growing adds four bytes past the length taken at the start. Shrinking to 65,600 leaves 64
    // bytes after the first block of 65,536, so the second read comes up short of what was
    // expected.
    const struct {
        const char* what;
        std::function<void()> change;
        std::string failure;
    } cases[] = {
        {"grows", [&] { std::ofstream(source, std::ios::binary | std::ios::app) << "more"; },
         "failed: local tile changed while reading"},
        {"shrinks", [&] { fs::resize_file(source, 65'600); }, "failed: short local tile"},
    };
    for (const auto& c : cases) {
        // Written afresh for each case, because the case before left the file altered.
        write_bytes(source, tile_bytes());
        bool changed = false;
        const auto lines = run({source, std::nullopt, std::nullopt}, [&](const LoadEvent&) {
            // After the first block, between two reads of the same open file.
            if (!changed) c.change();
            changed = true;
        });
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(lines.back(), c.failure) << c.what;
        // A leading read step shows that the opening checks had passed and that the failure came
        // from the change, not from the file as first found.
        EXPECT_TRUE(read_step(lines.front())) << c.what;
    }
}

TEST(LocalPacks, KeepsAVerifiedCopyAndReadsItOnTheNextLoad) {
    const TempFolder folder;
    const Bytes bytes = tile_bytes();
    const fs::path source = folder.path() / "exported" / "tile.bin";
    // Neither "cache" nor "tiles" exists yet; the loader has to create the folders on the way to
    // the copy.
    const fs::path copy = folder.path() / "cache" / "tiles" / "local.bin";
    write_bytes(source, bytes);
    const LoadInput input{source, copy, digest_of(bytes)};

    // Starts as false, so the test also fails if the verify event never arrives.
    bool pending_gone = false;
    const auto first = run(input, [&](const LoadEvent& e) {
        // The copy is complete the moment it appears: written elsewhere first.
        if (line(e) == progress(kVerifyKey, 0.7f)) pending_gone = !fs::exists(copy.parent_path() / "local.pending");
    });
    EXPECT_TRUE(read_step(first.front()));
    EXPECT_EQ(after_reading(first), kLoadedTile);
    EXPECT_TRUE(pending_gone);
    EXPECT_EQ(read_bytes(copy), bytes);
    // The exact listing shows that the pending file was renamed and not left beside the copy.
    EXPECT_EQ(folder.names(copy.parent_path()), std::vector<std::string>{"local.bin"});

    // The source is gone; the copy serves, without reading progress.
    fs::remove(source);
    // A copy is used only with a digest to check it against; here it matches, so the load goes
    // straight to the verify step.
    EXPECT_EQ(run(input), kLoadedTile);
}

TEST(LocalPacks, WritesTheCopyThroughItsPendingName) {
    const TempFolder folder;
    const Bytes bytes = tile_bytes();
    const fs::path source = folder.path() / "tile.bin";
    const fs::path copy = folder.path() / "copy.bin";
    write_bytes(source, bytes);
    // A folder where the pending file must go stops the write, and the copy
    // never appears.
    fs::create_directories(folder.path() / "copy.pending");
    // The tile itself is good, yet a copy that cannot be written fails the whole load. The pending
    // name is the copy's name with its extension replaced: copy.bin goes through copy.pending.
    const auto lines = run({source, copy, digest_of(bytes)});
    EXPECT_EQ(lines.back(), "failed: Is a directory");
    EXPECT_FALSE(fs::exists(copy));
}

TEST(LocalPacks, ReplacesADamagedCopyFromTheSource) {
    const TempFolder folder;
    const Bytes bytes = tile_bytes();
    const fs::path source = folder.path() / "tile.bin";
    const fs::path copy = folder.path() / "copy.bin";
    write_bytes(source, bytes);
    Bytes damaged = bytes;
    // One flipped bit keeps the length right, so only the digest can tell this copy from a good
    // one.
    damaged[100] ^= 1;
    // Both the damaged and the empty copy are passed over without a Failed event: the load reads
    // the source and overwrites the copy.
    for (const Bytes& stale : {damaged, Bytes{}}) {
        write_bytes(copy, stale);
        const auto lines = run({source, copy, digest_of(bytes)});
        EXPECT_TRUE(read_step(lines.front()));
        EXPECT_EQ(after_reading(lines), kLoadedTile);
        EXPECT_EQ(read_bytes(copy), bytes);
    }
}

TEST(LocalPacks, AWrongDigestFailsAndWritesNoCopy) {
    const TempFolder folder;
    const Bytes bytes = tile_bytes();
    const fs::path source = folder.path() / "tile.bin";
    const fs::path copy = folder.path() / "cache" / "copy.bin";
    write_bytes(source, bytes);
    auto wrong = digest_of(bytes);
    // Only the last of the 32 bytes differs, so a comparison that stopped early would miss it.
    wrong[31] ^= 0x80;
    const auto lines = run({source, copy, wrong});
    EXPECT_EQ(lines.back(), "failed: local tile hash mismatch");
    EXPECT_EQ(lines.size(), 3u);  // two read blocks, then the failure
    // Even the "cache" folder is absent: the digest is checked before anything is created on disk.
    EXPECT_FALSE(fs::exists(copy.parent_path()));
}

TEST(LocalPacks, WithoutADigestTheCopyIsWrittenButNeverRead) {
    const TempFolder folder;
    const Bytes bytes = tile_bytes();
    const fs::path source = folder.path() / "tile.bin";
    const fs::path copy = folder.path() / "copy.bin";
    write_bytes(source, bytes);
    // A valid tile of another key in the copy: were it read, the mesh would
    // be of tile (5, 5).
    write_bytes(copy, tile_bytes(5, 5));
    // The first round replaces the stale tile; the second finds a good copy and must still read
    // the source, since nothing vouches for the copy without a digest.
    for (int load = 0; load < 2; ++load) {
        const auto lines = run({source, copy, std::nullopt});
        EXPECT_TRUE(read_step(lines.front()));
        EXPECT_EQ(after_reading(lines), kLoadedTile);
        EXPECT_EQ(read_bytes(copy), bytes);
    }
}

TEST(LocalPacks, StopsAtTheFirstRefusedSend) {
    const TempFolder folder;
    const Bytes bytes = tile_bytes();
    write_bytes(folder.path() / "tile.bin", bytes);
    int sends = 0;
    load({folder.path() / "tile.bin", folder.path() / "copy.bin", digest_of(bytes)}, [&](LoadEvent) {
        ++sends;
        return false;
    });
    // A refused send ends the load silently: no Failed event follows, and the copy is not written
    // either.
    EXPECT_EQ(sends, 1);
    EXPECT_FALSE(fs::exists(folder.path() / "copy.bin"));
}

// Everything the thread sends until it is done, waiting for each event.
std::vector<std::string> drain(qm_core::Channel<LoadEvent>::Receiver& events) {
    std::vector<std::string> lines;
    // The wait ends with nothing on a timeout or a closed channel, so a stuck thread ends the loop
    // instead of hanging the test. The first event that is not Progress is the final one.
    while (auto event = events.receive_for(std::chrono::seconds(30))) {
        lines.push_back(line(*event));
        if (!std::holds_alternative<LoadEvent::Progress>(event->value)) break;
    }
    return lines;
}

TEST(LocalPacks, StartReportsThroughTheChannelFromItsOwnThread) {
    const TempFolder folder;
    const Bytes bytes = tile_bytes();
    write_bytes(folder.path() / "tile.bin", bytes);

    auto events = start({folder.path() / "tile.bin", std::nullopt, digest_of(bytes)});
    const auto lines = drain(events);
    // Two read blocks, then verified, decoded and loaded. The digest is checked here although no
    // copy path is given.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(after_reading(lines), kLoadedTile);

    auto failing = start({folder.path() / "absent.bin", std::nullopt, std::nullopt});
    EXPECT_EQ(drain(failing), std::vector<std::string>{"failed: No such file or directory"});
    // Nothing follows the final event: the thread has let its sender go.
    EXPECT_FALSE(failing.receive_for(std::chrono::seconds(30)));
    // An empty receive could also mean that the time ran out; closed() tells the two apart.
    EXPECT_TRUE(failing.closed());
}

}  // namespace
}  // namespace qm_client::local_packs
