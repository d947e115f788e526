/*
 * Runs sync() against a test HTTP server and a temporary folder, then checks the files on disk,
 * the verified record, the progress events and the server's hit counts. PackRelease builds a
 * manifest, registers the replies for its chunks, and in publish() turns the manifest's present
 * state into the offer that sync() is given. PackSync holds the server, folder, io_context and
 * event list that a test's runs share. Chunks have to be listed before publish(), because the
 * offer carries the hash of the manifest as encoded at that moment.
 */
#include "qm_net/packs/sync.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

#include <gtest/gtest.h>

#include "qm_core/text.hpp"
#include "qm_formats/testing/manifest.hpp"
#include "qm_net/packs/storage.hpp"
#include "qm_net/testing/http_server.hpp"
#include "qm_net/testing/run.hpp"

namespace qm_net::packs {
namespace {

using qm_formats::manifest::Manifest;
using qm_formats::manifest::PackChunk;
using qm_formats::manifest::sha256;
using testing::HttpTestServer;
using testing::Reply;
using testing::TempFolder;
using testing::bytes_of;
using testing::read_file;
using namespace std::chrono_literals;

// Every byte is carried over, zeros included, since the string is built from a range and does not
// stop at a NUL.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Quick retries, so failing transfers end fast; a short request limit only
// where a stalled transfer is meant to time out.
constexpr SyncOptions kQuick{.retry_pause = 5ms};
constexpr SyncOptions kQuickTimeOut{.http = {.request = 500ms}, .retry_pause = 5ms};

// A release on the test service: its manifest under /pack/ and each listed
// chunk under /pack/chunks/ by its hash, with the contents given.
class PackRelease {
public:
    // All bytes of the stamp get the same value, so a test makes a stamp that differs by filling
    // in another one, as 99 against the default 1.
    explicit PackRelease(HttpTestServer& server, std::uint8_t stamp = 1) : server_(server) {
        manifest_.stamp.bytes.fill(stamp);
    }

    // The chunk is listed whether or not it is served. With served false the caller registers its
    // own reply through serve_chunk() or leaves the path without one. The result is a copy, so it
    // stays good when later calls make the vector grow.
    PackChunk add(std::string path, std::string contents, bool served = true) {
        manifest_.chunks.push_back(qm_formats::testing::pack_chunk(std::move(path), bytes_of(contents)));
        // The contents are moved away here, so the listed chunk has to be built from them first.
        if (served) serve_chunk(manifest_.chunks.back(), {200, std::move(contents)});
        return manifest_.chunks.back();
    }
    void serve_chunk(const PackChunk& chunk, Reply reply) { server_.serve(chunk_path(chunk), std::move(reply)); }
    // The path depends on the hash alone: two chunks with equal contents would share one path, one
    // reply and one hit count. Tests that count requests therefore give their chunks different
    // contents.
    std::string chunk_path(const PackChunk& chunk) const { return "/pack/chunks/" + qm_core::hex(chunk.sha256); }

    // A change made through this reference reaches the service and the offer at the next
    // publish().
    Manifest& manifest() { return manifest_; }
    std::vector<std::uint8_t> manifest_bytes() const { return qm_formats::testing::manifest_bytes(manifest_); }

    // Serves the manifest as it stands and offers it.
    qm_proto::PackOffer publish() {
        // The body served and the hash offered come from this one encoding, so they agree even if
        // the manifest is changed afterwards.
        const auto bytes = manifest_bytes();
        server_.serve("/pack/manifest.bin", {200, text_of(bytes)});
        return {server_.url("/pack/manifest.bin"), sha256(bytes), manifest_.stamp};
    }

private:
    // Held by reference, so the server has to outlive the release.
    HttpTestServer& server_;
    Manifest manifest_;
};

class PackSync : public ::testing::Test {
protected:
    // Events are not cleared between runs: a second run in the same test appends to those of the
    // first.
    std::expected<SyncSummary, SyncError> run_sync(const qm_proto::PackOffer& offer, SyncOptions options = kQuick) {
        return testing::run(io, sync(folder.path(), offer, record_event(), options));
    }
    // The callback keeps a pointer to the fixture and must not be called once the test is over.
    // The lock covers the appends; the tests read events without it, after the run has returned.
    ProgressCallback record_event() {
        return [this](const EntryEvent& e) {
            const std::lock_guard lock(mutex);
            events.push_back(e);
        };
    }

    HttpTestServer server;
    TempFolder folder;
    asio::io_context io;
    std::mutex mutex;
    std::vector<EntryEvent> events;
};

TEST_F(PackSync, FetchesEveryMissingChunkAndInstallsTheManifestLast) {
    PackRelease release(server);
    release.add("tile_0_0.bin", "tile zero");
    release.add("sub/items.bin", "items");
    // Listed but given no reply. The sync must leave it out by itself, which the summary, the
    // folder and the hit count below confirm.
    const PackChunk routes = release.add("walk_0_0.bin", "service only", false);
    const auto offer = release.publish();

    const auto summary = run_sync(offer);
    ASSERT_TRUE(summary) << summary.error();
    // "tile zero" has 9 bytes and "items" 5, which makes 14. The service-only chunk is in neither
    // the file count nor the bytes.
    EXPECT_EQ(*summary, (SyncSummary{.files = 2, .fetched = 2, .bytes = 14, .removed = 0}));
    EXPECT_EQ(read_file(folder / "tile_0_0.bin"), "tile zero");
    EXPECT_EQ(read_file(folder / "sub/items.bin"), "items");
    EXPECT_EQ(read_file(folder / "manifest.bin"), text_of(release.manifest_bytes()));
    EXPECT_FALSE(std::filesystem::exists(folder / "walk_0_0.bin"));
    EXPECT_EQ(server.hits(release.chunk_path(routes)), 0u);
    const VerifiedMap record = read_verified(folder.path());
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record.at("sub/items.bin").size, 5u);
    // The whole manifest is passed, service-only chunk included, so missing() must pass over that
    // one too.
    EXPECT_TRUE(missing(folder.path(), release.manifest()).empty());

    // Progress: the total first, then the done bytes after each chunk.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], (EntryEvent{EntryEvent::Progress{14, 0}}));
    const auto& second = std::get<EntryEvent::Progress>(events[1].value);
    // The two chunks may end in either order: 5 bytes are done if items.bin is first, 9 if the
    // tile is.
    EXPECT_TRUE(second.done == 5 || second.done == 9);
    EXPECT_EQ(events[2], (EntryEvent{EntryEvent::Progress{14, 14}}));
}

TEST_F(PackSync, WithNothingMissingStillInstallsAndRemovesTheOldRelease) {
    PackRelease release(server);
    release.add("tile_0_0.bin", "tile zero");
    // On disk with the listed contents but not in the record written below. It must be taken as
    // present without a fetch and be in the record afterwards.
    folder.write("tile_0_0.bin", "tile zero");
    // Recorded and no longer listed: deleted. Present but never recorded: kept.
    folder.write("old.bin", "old");
    folder.write("stray.bin", "stray");
    VerifiedMap record;
    // Size and hash are those of the file written above, so the entry describes old.bin as it
    // really is.
    record["old.bin"] = {3, sha256(bytes_of("old"))};
    ASSERT_TRUE(write_verified(folder.path(), record));

    const auto summary = run_sync(release.publish());
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(*summary, (SyncSummary{.files = 1, .fetched = 0, .bytes = 0, .removed = 1}));
    // The opening event is sent even when there is nothing to fetch, with a total of 0.
    EXPECT_EQ(events, (std::vector<EntryEvent>{{EntryEvent::Progress{0, 0}}}));
    EXPECT_FALSE(std::filesystem::exists(folder / "old.bin"));
    EXPECT_TRUE(std::filesystem::exists(folder / "stray.bin"));
    EXPECT_TRUE(std::filesystem::exists(folder / "manifest.bin"));
    EXPECT_EQ(read_verified(folder.path()).count("old.bin"), 0u);
    EXPECT_EQ(read_verified(folder.path()).count("tile_0_0.bin"), 1u);
}

TEST_F(PackSync, RefusesAPlainAddressOffTheLoopbackBeforeAnything) {
    // The sync gets a subfolder that does not exist yet, so its absence afterwards shows that the
    // address was refused before anything was created.
    const TempFolder parent;
    const qm_proto::PackOffer offer{"http://cdn.example/pack/manifest.bin", {}, {}};
    const auto summary = testing::run(io, sync(parent / "packs", offer, record_event(), kQuick));
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().text(), "pack manifest refused: the address is not HTTPS");
    EXPECT_FALSE(std::filesystem::exists(parent / "packs"));
    EXPECT_TRUE(events.empty());
}

TEST_F(PackSync, ProvesTheManifestAgainstTheOffer) {
    PackRelease release(server);
    release.add("tile_0_0.bin", "tile");
    const auto good = release.publish();
    Manifest too_big = release.manifest();
    too_big.chunks.push_back(qm_formats::testing::listed_chunk("walk_big.bin"));
    // One byte over the limit, on a service-only chunk: the limit holds for what the manifest
    // lists, not just for what the client would download.
    too_big.chunks.back().size = kMaxChunkBytes + 1;
    const auto too_big_bytes = qm_formats::testing::manifest_bytes(too_big);
    server.serve("/big/manifest.bin", {200, text_of(too_big_bytes)});
    server.serve("/junk/manifest.bin", {200, "junk"});
    qm_core::ContentStamp other_stamp;
    other_stamp.bytes.fill(99);
    // Served at the root: the address has no folder for the chunks.
    server.serve("/", {200, text_of(release.manifest_bytes())});

    // Each row spoils one thing and keeps the rest in order, so the error names the check that is
    // meant. The junk and oversized manifests, for example, come with their true hashes; otherwise
    // the hash check would refuse them before the later checks were reached.
    const struct {
        std::string name;
        qm_proto::PackOffer offer;
        std::string error;
    } cases[] = {
        {"hash", {good.manifest_url, sha256(bytes_of("other")), good.content_stamp},
         "pack manifest refused: its hash is not the one named at login"},
        {"decode", {server.url("/junk/manifest.bin"), sha256(bytes_of("junk")), good.content_stamp},
         "pack manifest refused: it does not decode"},
        {"stamp", {good.manifest_url, good.manifest_hash, other_stamp},
         "pack manifest refused: its content stamp is not the one named at login"},
        {"chunk size", {server.url("/big/manifest.bin"), sha256(too_big_bytes), good.content_stamp},
         "pack manifest refused: it lists a chunk over the size limit"},
        {"no folder", {server.url(""), good.manifest_hash, good.content_stamp},
         "pack manifest refused: the address has no folder"},
        {"absent", {server.url("/absent/manifest.bin"), good.manifest_hash, good.content_stamp},
         "pack download interrupted: status 404"},
    };
    for (const auto& c : cases) {
        const auto summary = run_sync(c.offer);
        ASSERT_FALSE(summary) << c.name;
        EXPECT_EQ(summary.error().text(), c.error) << c.name;
        EXPECT_FALSE(std::filesystem::exists(folder / "manifest.bin")) << c.name;
    }
}

TEST_F(PackSync, AChunkAtTheSizeLimitIsListedFine) {
    PackRelease release(server);
    release.add("tile_0_0.bin", "tile");
    // Service-only, so the limit is checked without a 256 MiB download.
    release.manifest().chunks.push_back(qm_formats::testing::listed_chunk("walk_big.bin"));
    // The limit itself is still allowed; the test above has one byte more refused.
    release.manifest().chunks.back().size = kMaxChunkBytes;
    const auto summary = run_sync(release.publish());
    EXPECT_TRUE(summary) << summary.error();
}

TEST_F(PackSync, ChunkFailures) {
    const struct {
        std::string name;
        Reply reply;
        std::string error;  // after the chunk's path
        // Requests the service should see for c.bin. An interrupted transfer is tried three times
        // in all, and a reply of 7 bytes for the 6 listed counts as one. A reply that ends by
        // itself with the wrong contents, 5 bytes or 6, is refused after a single request.
        std::size_t attempts;
        SyncOptions options = kQuick;
    } cases[] = {
        {"redirect", {302, "", {{"Location", "/elsewhere"}}}, "pack download interrupted: c.bin: status 302", 3},
        {"absent", {404, "gone"}, "pack download interrupted: c.bin: status 404", 3},
        {"one byte long", {200, "chunk!!"}, "pack download interrupted: c.bin: longer than the manifest lists", 3},
        {"one byte short", {200, "chunk"}, "pack chunk refused: c.bin", 1},
        {"corrupted", {200, "CHUNK!"}, "pack chunk refused: c.bin", 1},
        {"stalled", {200, "", {}, true}, "pack download interrupted: c.bin: Operation timed out", 3, kQuickTimeOut},
    };
    for (const auto& c : cases) {
        // A new server and folder for each case: c.bin has the same path in all of them, so hits
        // would add up on a shared server, and a shared folder would already hold good.bin.
        HttpTestServer service;
        const TempFolder pack;
        PackRelease release(service);
        release.add("good.bin", "good");
        // Listed with the hash of "chunk!" but not served, which leaves the path free for the
        // case's own reply.
        const PackChunk chunk = release.add("c.bin", "chunk!", false);
        release.serve_chunk(chunk, c.reply);
        const auto summary = testing::run(io, sync(pack.path(), release.publish(), record_event(), c.options));
        ASSERT_FALSE(summary) << c.name;
        EXPECT_TRUE(summary.error().text().starts_with(c.error)) << c.name << ": " << summary.error();
        EXPECT_EQ(service.hits(release.chunk_path(chunk)), c.attempts) << c.name;
        // A redirect is treated as a failed status; its target must not be requested.
        EXPECT_EQ(service.hits("/elsewhere"), 0u) << c.name;
        // The other chunk is stored and recorded; the old manifest stays.
        EXPECT_EQ(read_file(pack / "good.bin"), "good") << c.name;
        EXPECT_EQ(read_verified(pack.path()).count("good.bin"), 1u) << c.name;
        EXPECT_FALSE(std::filesystem::exists(pack / "manifest.bin")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(pack / "c.bin")) << c.name;
    }
}

TEST_F(PackSync, OfTwoFailuresTheFirstIsKeptAndTheQueueStillEmpties) {
    PackRelease release(server);
    const PackChunk a = release.add("a.bin", "aaaa", false);
    const PackChunk b = release.add("b.bin", "bbbb", false);
    // As long as the manifest lists, so the length gives nothing away and the hash has to catch
    // it.
    release.serve_chunk(a, {200, "AAAA"});
    release.serve_chunk(b, {200, "BBBB"});
    for (int i = 0; i < 20; ++i) release.add("ok_" + std::to_string(i) + ".bin", "fine " + std::to_string(i));
    const auto summary = run_sync(release.publish());
    ASSERT_FALSE(summary);
    // Which of the two fails first depends on how the transfers run, so either error will do, but
    // it must be one of them unaltered.
    EXPECT_TRUE(summary.error() == SyncError::chunk("a.bin") || summary.error() == SyncError::chunk("b.bin"))
        << summary.error();
    EXPECT_EQ(read_verified(folder.path()).size(), 20u);
    // The opening event and one for each of the 20 good chunks; the two refused ones add none.
    EXPECT_EQ(events.size(), 21u);
}

TEST_F(PackSync, AnUnwritableFolderIsAStorageFailure) {
    // A plain file used as the parent, so the pack folder beneath it cannot be created.
    const auto file = folder.write("not-a-folder", "x");
    PackRelease release(server);
    release.add("tile_0_0.bin", "tile");
    const auto summary = testing::run(io, sync(file / "packs", release.publish(), record_event(), kQuick));
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().kind(), SyncError::Kind::kStorage);
    EXPECT_TRUE(summary.error().text().starts_with("pack storage: ")) << summary.error();
}

// A folder that cannot keep the record keeps no chunk either: nothing is
// fetched for it, and the failure is the storage's.
TEST_F(PackSync, AFolderThatTakesNoFileFetchesNothing) {
    PackRelease release(server);
    std::vector<PackChunk> chunks;
    for (int i = 0; i < 20; ++i) chunks.push_back(release.add("c_" + std::to_string(i) + ".bin", "chunk " + std::to_string(i)));
    // Where the record's temporary goes stands a folder: no write lands.
    std::filesystem::create_directories(folder / ".verified.part");
    const auto summary = run_sync(release.publish());
    ASSERT_FALSE(summary);
    // The text must be the system's own message for writing to a path that is a folder.
    EXPECT_EQ(summary.error(), SyncError::storage(std::system_category().message(EISDIR)));
    std::size_t fetched = 0;
    for (const PackChunk& c : chunks) fetched += server.hits(release.chunk_path(c));
    EXPECT_EQ(fetched, 0u);
}

// Once a chunk could not be stored, the chunks still queued are not fetched:
// only those already under way end.
TEST_F(PackSync, AStorageFailureLeavesTheRestOfTheQueueUnfetched) {
    PackRelease release(server);
    std::vector<PackChunk> chunks;
    for (int i = 0; i < 40; ++i) chunks.push_back(release.add("c_" + std::to_string(i) + ".bin", "chunk " + std::to_string(i)));
    // Taken first (the queue is taken from its end): its folder is a file.
    folder.write("blocked", "a file");
    // Served correctly, so it is the storing that fails. Unlike in the test above, the record
    // itself can be written here.
    chunks.push_back(release.add("blocked/last.bin", "cannot be kept"));
    const auto summary = run_sync(release.publish());
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().kind(), SyncError::Kind::kStorage) << summary.error();
    std::size_t fetched = 0;
    for (const PackChunk& c : chunks) fetched += server.hits(release.chunk_path(c));
    // Other workers may have taken a chunk before the failure was known, so one request per worker
    // is allowed. The blocked chunk is among the requests that may be made but can never be
    // recorded, hence the stricter bound on the record. The 41 chunks must outnumber the workers
    // for this to prove anything.
    EXPECT_LE(fetched, static_cast<std::size_t>(kWorkers));
    EXPECT_LT(read_verified(folder.path()).size(), static_cast<std::size_t>(kWorkers));
}

}  // namespace
}  // namespace qm_net::packs
