/*
 * Tests a release check from its rules up to its thread. Offers are filtered by number,
 * exclusions, rollback and earlier rejection; an accepted one is downloaded into a .part file
 * named after its hash, verified, unpacked into the stage folder and handed over in an event
 * together with the folder lock. Events travel through a channel that counts as closed once its
 * sender is gone and its queue is empty. The fixtures serve real archives from a local HTTP
 * server, and the hit counts tell whether the network was used. run_check and start wrap these
 * steps, and end in a Failed event when something goes wrong.
 */
#include "qm_client/update/release.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "qm_client/update/platform.hpp"
#include "qm_core/text.hpp"
#include "qm_net/testing/http_server.hpp"
#include "qm_net/testing/login_service.hpp"
#include "releases.hpp"

namespace qm_client::update {
namespace {

using qm_client::testing::read_file;
using qm_client::testing::ScopedVariable;
using qm_client::testing::write_file;
using qm_net::testing::HttpTestServer;
using qm_net::testing::Reply;

// An offer for tests that never download: size and address are filler, and the hash keeps its
// default.
qm_proto::ReleaseOffer offer_of(std::uint32_t number, std::string url = "https://cdn.test/r.zip") {
    qm_proto::ReleaseOffer offer;
    offer.number = number;
    offer.url = std::move(url);
    offer.bytes = 10;
    return offer;
}

// Takes what is queued now and does not block, so it must be called after the sending work has
// finished; events sent later would be missed.
std::vector<Event> drain(EventReceiver& receiver) {
    std::vector<Event> events;
    while (auto event = receiver.try_receive()) events.push_back(std::move(*event));
    return events;
}

// Other kinds of event are skipped, so the result shows the order of the percentages but not what
// came between them.
std::vector<int> percents(const std::vector<Event>& events) {
    std::vector<int> out;
    for (const Event& event : events) {
        if (const auto* progress = std::get_if<Event::Progress>(&event.value)) out.push_back(progress->percent);
    }
    return out;
}

// ---------------------------------------------------------------- rules

TEST(AcceptableOffer, TakesOnlyANewerReleaseThatIsNeitherExcludedNorRolledBack) {
    const struct {
        const char* name;
        std::optional<std::uint32_t> offered;
        std::set<std::uint32_t> excluded;
        std::optional<std::uint32_t> rolled_back;
        bool taken;
    } cases[] = {
        {"newer", 7, {}, std::nullopt, true},
        {"same as this build", 6, {}, std::nullopt, false},
        {"older", 5, {}, std::nullopt, false},
        {"no offer", std::nullopt, {}, std::nullopt, false},
        {"excluded", 7, {3, 7}, std::nullopt, false},
        {"other numbers excluded", 7, {8}, std::nullopt, true},
        {"rolled back", 7, {}, 7, false},
        {"another rolled back", 8, {}, 7, true},
    };
    for (const auto& c : cases) {
        const auto offered = c.offered ? std::optional(offer_of(*c.offered)) : std::nullopt;
        // The 6 is the number of the running build, against which "newer" is measured. A number
        // that was excluded or rolled back blocks that number and no other: with 7 rolled back, 8
        // is still taken.
        const auto taken = acceptable_offer(offered, 6, c.excluded, c.rolled_back);
        EXPECT_EQ(taken.has_value(), c.taken) << c.name;
        if (taken) {
            // An accepted offer must come back unchanged, address and hash included.
            EXPECT_EQ(*taken, *offered) << c.name;
        }
    }
}

TEST(ParseReleaseNumber, ReadsUnsignedDecimalsAndNothingElse) {
    // 4294967295 is the largest value of 32 bits, so the next number must be refused instead of
    // wrapping to 0. One leading plus is allowed; spaces, a minus sign and trailing characters are
    // not.
    const struct {
        std::optional<std::string> text;
        std::optional<std::uint32_t> number;
    } cases[] = {
        {"7", 7}, {"+7", 7}, {"0", 0}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
        {"", std::nullopt}, {"-1", std::nullopt}, {" 7", std::nullopt}, {"7x", std::nullopt},
        {"++7", std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_release_number(c.text), c.number) << c.text.value_or("<none>");
}

TEST(LoopbackHost, KnowsTheLoopbackNamesAndAddresses) {
    // The whole of 127.x.x.x counts as loopback, and so does ::1 in its long form or in brackets,
    // even doubled ones. The name is compared with its case, and "127.0.0.1.test" shows that a
    // matching beginning is not enough.
    const struct {
        const char* host;
        bool loopback;
    } cases[] = {
        {"localhost", true},   {"127.0.0.1", true},      {"127.200.3.4", true},  {"[::1]", true},
        {"::1", true},         {"[[::1]]", true},        {"[0:0:0:0:0:0:0:1]", true},
        {"128.0.0.1", false},  {"10.0.0.1", false},      {"[::2]", false},       {"example.com", false},
        {"LOCALHOST", false},  {"127.0.0.1.test", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(loopback_host(c.host), c.loopback) << c.host;
}

TEST(ReportProgress, SendsEachNewPercentageOnce) {
    auto [sender, receiver] = event_channel();
    // The state remembers the last percentage sent and starts at 0, which is why each group of
    // calls below needs a state of its own.
    CheckState state(sender);
    report_progress(state, 200, 0);     // 0 is where every check starts: not sent
    report_progress(state, 200, 1);     // 0.5 %: still 0
    report_progress(state, 200, 3);     // 1 %
    report_progress(state, 200, 3);     // unchanged
    report_progress(state, 200, 199);   // 99 %
    report_progress(state, 200, 400);   // capped
    report_progress(state, 1, 1);       // still 100
    // 199 of 200 is 99.5 % and is rounded down to 99. 400 of 200 would be 200 % and is capped to
    // 100, after which 1 of 1 is also 100 and sends nothing.
    EXPECT_EQ(percents(drain(receiver)), (std::vector<int>{1, 99, 100}));

    // Totals below 2 count as 1; a product beyond 64 bits must not wrap.
    CheckState fresh(sender);
    report_progress(fresh, 0, 1);
    CheckState huge(sender);
    // UINT64_MAX / 2 is rounded down, so the share is just below one half: 49.99 % becomes 49.
    // Multiplying by 100 in 64 bits would overflow here.
    report_progress(huge, UINT64_MAX, UINT64_MAX / 2);
    EXPECT_EQ(percents(drain(receiver)), (std::vector<int>{100, 49}));
}

// ---------------------------------------------------------------- channel

TEST(EventChannel, DeliversInOrderThenReportsClosed) {
    auto [sender, receiver] = event_channel();
    EXPECT_TRUE(sender.send(Event{Event::Progress{5}}));
    EXPECT_TRUE(sender.send(Event{Event::NoUpdate{}}));
    EXPECT_FALSE(receiver.closed());
    // Assigning an empty sender drops the one that was there, which is how the sending side of a
    // channel ends.
    sender = EventSender();
    EXPECT_FALSE(receiver.closed());  // events still queued
    auto first = receiver.receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<Event::Progress>(first->value).percent, 5);
    auto second = receiver.receive();
    ASSERT_TRUE(second);
    EXPECT_TRUE(std::holds_alternative<Event::NoUpdate>(second->value));
    // With the sender gone and the queue empty, receive returns nothing instead of blocking for
    // ever.
    EXPECT_FALSE(receiver.receive());
    EXPECT_TRUE(receiver.closed());
}

TEST(EventChannel, AGoneReceiverDropsEventsAndTheLockTheyHold) {
    qm_client::testing::TempFolder folder;
    const auto update_folder = folder.path() / "update";
    auto lock = lock_folder(update_folder);
    ASSERT_TRUE(lock) << lock.error().chain();
    auto [sender, receiver] = event_channel();
    // The lock moves into the event and from there into the queue, so the folder stays locked
    // while nobody has read the event, as the next line shows.
    EXPECT_TRUE(sender.send(Event{Event::Ready{StagedRelease{{}, {}, update_folder, std::move(*lock), 7}}}));
    EXPECT_FALSE(lock_folder(update_folder));
    // Closing destroys the queued events and with them the lock. If they outlived the receiver, no
    // later check could lock the folder.
    receiver.close();
    EXPECT_TRUE(lock_folder(update_folder));
    EXPECT_FALSE(sender.send(Event{Event::NoUpdate{}}));
}

// ---------------------------------------------------------------- download and take

class ReleaseCheck : public qm_client::testing::Releases {
protected:
    void SetUp() override {
        installed_ = install("6");
        // Release 7 is built outside the update folder and zipped under the top folder
        // "quillmarn", the name that is later expected below the stage.
        const auto built = bundle(root() / "built", "7");
        qm_client::testing::write_zip(root() / "release.zip", qm_client::testing::zip_entries_of(built, "quillmarn"));
        archive_ = read_file(root() / "release.zip").value_or("");
        ASSERT_FALSE(archive_.empty());
    }

    // Size and hash are taken from archive_ at the time of the call. A test that replaces archive_
    // therefore gets an offer that fits the new bytes, and the path affects the address alone.
    qm_proto::ReleaseOffer offer(std::string path = "/release.zip") const {
        qm_proto::ReleaseOffer offer;
        offer.number = 7;
        offer.url = server_.url(path);
        offer.bytes = archive_.size();
        SHA256(reinterpret_cast<const unsigned char*>(archive_.data()), archive_.size(), offer.sha256.data());
        return offer;
    }

    // The file name is the hash in hex, so a partial file belongs to one exact archive, and an
    // offer with other content does not resume it.
    std::filesystem::path partial() const { return update() / (qm_core::hex(offer().sha256) + ".part"); }
    std::filesystem::path archive_file() const { return update() / (qm_core::hex(offer().sha256) + ".zip"); }

    // Each call starts with a fresh state, but the events of all calls in one test collect in the
    // same channel.
    Result<std::filesystem::path> download(const qm_proto::ReleaseOffer& offered) {
        CheckState state(sender_);
        return download_release(update(), installed_, offered, state);
    }

    Result<Event> take(const std::optional<qm_proto::ReleaseOffer>& offered, std::set<std::uint32_t> excluded = {}) {
        CheckState state(sender_);
        // The update folder is derived from the settings file: it is the folder "update" beside
        // it, here settings/update.
        auto event = take_offer(offered, installed_, root() / "settings/front-settings.json", excluded, state);
        // Copied out whether the call succeeded or not, since a check that fails after accepting
        // an offer still has to name its number.
        accepted_ = state.accepted;
        return event;
    }

    // Builds the Content-Range value for the bytes from `from` to the end. The last position is
    // inclusive: for 1000 bytes from 500 it reads "bytes 500-999/1000".
    std::string range_reply_header(std::size_t from) const {
        return "bytes " + std::to_string(from) + "-" + std::to_string(archive_.size() - 1) + "/" +
               std::to_string(archive_.size());
    }

    HttpTestServer server_;
    std::string archive_;
    std::filesystem::path installed_;
    // Has to be declared before the two references below, because members are initialised in the
    // order of their declaration and the references bind into this pair.
    std::pair<EventSender, EventReceiver> channel_ = event_channel();
    EventSender& sender_ = channel_.first;
    EventReceiver& receiver_ = channel_.second;
    std::optional<std::uint32_t> accepted_;
};

TEST_F(ReleaseCheck, DownloadsUnpacksAndLeavesNoArchiveBehind) {
    server_.serve("/release.zip", Reply{200, archive_});
    const auto staged = download(offer());
    ASSERT_TRUE(staged) << staged.error().chain();
    EXPECT_EQ(*staged, stage() / "quillmarn");
    EXPECT_EQ(read_file(*staged / "share/quillmarn/notice.txt"), "release 7\n");
    EXPECT_FALSE(std::filesystem::exists(partial()));
    EXPECT_FALSE(std::filesystem::exists(archive_file()));
    const auto sent = percents(drain(receiver_));
    ASSERT_GE(sent.size(), 2u);
    // report_progress does not send 0 for a fresh state, so this first event is sent by the
    // download itself, before any percentage is worked out.
    EXPECT_EQ(sent.front(), 0);
    EXPECT_EQ(sent.back(), 100);
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
}

TEST_F(ReleaseCheck, ResumesAPartialFileFromItsLength) {
    std::filesystem::create_directories(update());
    const std::size_t half = archive_.size() / 2;
    write_file(partial(), archive_.substr(0, half));
    // Only the rest is served: a client that did not resume at the file's
    // end ends up with the wrong bytes.
    server_.serve("/release.zip", Reply{206, archive_.substr(half), {{"Content-Range", range_reply_header(half)}}});
    const auto staged = download(offer());
    ASSERT_TRUE(staged) << staged.error().chain();
    // One request was enough. Starting over from 0 would have failed, as the server gives nothing
    // but the second half.
    EXPECT_EQ(server_.hits("/release.zip"), 1u);
}

TEST_F(ReleaseCheck, AServerThatIgnoresTheRangeRestartsTheFile) {
    std::filesystem::create_directories(update());
    // The old bytes are wrong on purpose. A reply of 200 carries the whole file, so the client has
    // to drop what it had; appending would give a wrong size and hash.
    write_file(partial(), std::string(archive_.size() / 2, 'x'));
    server_.serve("/release.zip", Reply{200, archive_});
    const auto staged = download(offer());
    ASSERT_TRUE(staged) << staged.error().chain();
}

TEST_F(ReleaseCheck, AFullMatchingPartialFileSkipsTheNetwork) {
    std::filesystem::create_directories(update());
    write_file(partial(), archive_);
    const auto staged = download(offer("/never-served"));
    ASSERT_TRUE(staged) << staged.error().chain();
    // A partial file of the offered size goes straight to the hash check. The address is not
    // served, so a request would have failed.
    EXPECT_EQ(server_.hits("/never-served"), 0u);
}

TEST_F(ReleaseCheck, APartialFileLongerThanTheOfferIsDownloadedAgain) {
    std::filesystem::create_directories(update());
    // A file longer than the offer cannot be completed by asking for a range, so it is thrown away
    // and fetched from the start.
    write_file(partial(), archive_ + "trailing");
    server_.serve("/release.zip", Reply{200, archive_});
    const auto staged = download(offer());
    ASSERT_TRUE(staged) << staged.error().chain();
    EXPECT_EQ(server_.hits("/release.zip"), 1u);
}

TEST_F(ReleaseCheck, RefusesBadAnswersAndKeepsThePartialFile) {
    const std::size_t half = archive_.size() / 2;
    std::string wrong = archive_;
    // Flips some bits of one byte and leaves the length as it is, so the size check passes and the
    // hash alone can tell the difference.
    wrong[wrong.size() / 3] ^= 0x5a;
    const struct {
        const char* name;
        std::size_t resume_from;
        Reply reply;
        const char* error;
        std::size_t attempts;
    } cases[] = {
        {"other Content-Range", half, Reply{206, archive_.substr(half), {{"Content-Range", range_reply_header(half + 1)}}},
         "release server gave an incorrect Content-Range", 3},
        {"206 to a request from 0", 0, Reply{206, archive_, {{"Content-Range", range_reply_header(0)}}},
         "release download status 206", 3},
        {"not found", 0, Reply{404, "gone"}, "release download status 404", 3},
        {"shorter body", 0, Reply{200, archive_.substr(0, half)}, "release size does not match", 3},
        // A full-size file is not asked for again: its check decides.
        {"other bytes", 0, Reply{200, wrong}, "release hash does not match", 1},
    };
    for (const auto& c : cases) {
        // The partial file has the same name in each case, as it depends on the hash alone, so one
        // case would otherwise resume what the previous one left.
        std::filesystem::remove_all(update());
        std::filesystem::create_directories(update());
        write_file(partial(), archive_.substr(0, c.resume_from));
        // The index of the case, taken from its place in the array, gives it a path of its own,
        // which keeps the hit counts apart.
        const std::string path = std::string("/") + std::to_string(&c - cases);
        server_.serve(path, c.reply);
        const auto staged = download(offer(path));
        ASSERT_FALSE(staged) << c.name;
        EXPECT_EQ(staged.error().chain(), c.error) << c.name;
        // Wrong statuses, ranges and sizes are tried three times in all, while a file of full size
        // with the wrong hash ends the download after one request.
        EXPECT_EQ(server_.hits(path), c.attempts) << c.name;
        EXPECT_TRUE(std::filesystem::exists(partial())) << c.name;
        EXPECT_FALSE(std::filesystem::exists(archive_file())) << c.name;
    }
}

// A game that quits while the archive downloads ends the transfer within a
// moment, however long the server would keep it waiting; the partial file
// stays for the next check.
TEST_F(ReleaseCheck, AStoppedDownloadEndsAtOnceAndKeepsThePartialFile) {
    server_.serve("/release.zip", Reply{200, archive_, {}, true});
    StopSignal stop;
    // Written by the download thread and read after its join, which makes the access ordered
    // without a lock.
    std::optional<Result<std::filesystem::path>> outcome;
    std::thread download_thread([&] {
        CheckState state(sender_, &stop);
        outcome = download_release(update(), installed_, offer(), state);
    });
    const auto asked_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The stop has to come while a transfer is under way, so the test first waits until the server
    // has seen the request. The limit of ten seconds keeps a broken client from hanging the test.
    while (server_.hits("/release.zip") == 0 && std::chrono::steady_clock::now() < asked_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(server_.hits("/release.zip"), 1u);
    const auto stopped_at = std::chrono::steady_clock::now();
    stop.stop();
    download_thread.join();
    // libcurl looks at the signal about once a second while nothing comes.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(5));
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().chain(), "release download stopped");
    // Other failed transfers are repeated up to three times; a stop must not be.
    EXPECT_EQ(server_.hits("/release.zip"), 1u) << "no attempt after the stop";
    EXPECT_TRUE(std::filesystem::exists(partial()));
    EXPECT_FALSE(std::filesystem::exists(stage()));
}

TEST_F(ReleaseCheck, ChecksTheOfferBeforeWritingAnything) {
    // Starts from an offer that would be accepted and replaces the three fields, so each case
    // below is refused for the one value that is wrong in it.
    const auto make = [this](std::uint32_t number, std::uint64_t bytes, std::string url) {
        auto made = offer();
        made.number = number;
        made.bytes = bytes;
        made.url = std::move(url);
        return made;
    };
    const struct {
        const char* name;
        qm_proto::ReleaseOffer offered;
        const char* error;
    } cases[] = {
        {"same number", make(6, archive_.size(), server_.url("/r")), "release number is not newer"},
        {"empty", make(7, 0, server_.url("/r")), "release is empty"},
        {"other scheme", make(7, archive_.size(), "ftp://127.0.0.1/r.zip"), "release address is not HTTPS or loopback"},
        {"plain remote", make(7, archive_.size(), "http://cdn.test/r.zip"), "release address is not HTTPS or loopback"},
        // Looks like loopback to a prefix check; the host is elsewhere.
        {"user info", make(7, archive_.size(), "http://localhost:80@cdn.test/r.zip"),
         "release address is not HTTPS or loopback"},
    };
    for (const auto& c : cases) {
        // A stage left by an earlier check is put there each time. A refused offer must clear it
        // as well, not just avoid writing new files.
        std::filesystem::create_directories(stage() / "quillmarn");
        const auto staged = download(c.offered);
        ASSERT_FALSE(staged) << c.name;
        EXPECT_EQ(staged.error().chain(), c.error) << c.name;
        EXPECT_FALSE(std::filesystem::exists(stage())) << c.name;
        EXPECT_EQ(folder_.names(update()), std::vector<std::string>{}) << c.name;
    }
}

TEST_F(ReleaseCheck, AReleaseThatFailsVerificationLeavesNeitherArchiveNorStage) {
    const auto older = bundle(root() / "older", "6");
    qm_client::testing::write_zip(root() / "older.zip", qm_client::testing::zip_entries_of(older, "quillmarn"));
    // The offer still says 7 while the archive holds release 6. offer() hashes the replaced
    // archive, so size and hash match and the refusal comes from verifying the unpacked release.
    archive_ = read_file(root() / "older.zip").value_or("");
    server_.serve("/release.zip", Reply{200, archive_});
    const auto staged = download(offer());
    ASSERT_FALSE(staged);
    EXPECT_FALSE(std::filesystem::exists(archive_file()));
    EXPECT_FALSE(std::filesystem::exists(partial()));
    EXPECT_FALSE(std::filesystem::exists(stage()));
}

TEST_F(ReleaseCheck, ANewerOfferEndsReadyHoldingTheLock) {
    server_.serve("/release.zip", Reply{200, archive_});
    auto event = take(offer());
    ASSERT_TRUE(event) << event.error().chain();
    auto* ready = std::get_if<Event::Ready>(&event->value);
    ASSERT_NE(ready, nullptr);
    // The event carries resolved paths. The temporary root may be reached through a link, so the
    // expected path has to be resolved in the same way.
    const auto canonical_update = std::filesystem::canonical(root() / "settings") / "update";
    EXPECT_EQ(ready->release.installed_game, installed_);
    EXPECT_EQ(ready->release.staged_game, canonical_update / "stage/quillmarn");
    EXPECT_EQ(ready->release.update_folder, canonical_update);
    EXPECT_EQ(ready->release.release_number, 7u);
    EXPECT_TRUE(ready->release.lock.held());
    // The lock lives in the event, so a second one is refused for as long as this event exists.
    EXPECT_FALSE(lock_folder(canonical_update));
    EXPECT_EQ(accepted_, 7u);
}

TEST_F(ReleaseCheck, EndsWithoutDownloadingWhenTheOfferIsNotForThisInstallation) {
    // A record of a rejected release is the path of the game and the number, as a JSON array. It
    // is written once here, moved aside below, and copied back for the one case that needs it.
    write_file(root() / "settings/update/rejected", "[\"" + installed_.string() + "\",7]");
    const struct {
        const char* name;
        std::optional<std::uint32_t> number;
        const char* rollback;
        std::set<std::uint32_t> excluded;
        bool rejected_record;
    } cases[] = {
        {"no offer", std::nullopt, nullptr, {}, false},
        {"same release", 6, nullptr, {}, false},
        {"rolled back", 7, "7", {}, false},
        {"excluded", 7, nullptr, {7}, false},
        {"rejected before", 7, nullptr, {}, true},
    };
    std::filesystem::rename(root() / "settings/update/rejected", root() / "rejected");
    for (const auto& c : cases) {
        // Set for one pass of the loop. A null pointer in the table means that the case has no
        // rollback.
        const ScopedVariable rollback("QUILLMARN_UPDATE_ROLLBACK", c.rollback);
        std::filesystem::remove(root() / "settings/update/rejected");
        if (c.rejected_record) std::filesystem::copy_file(root() / "rejected", root() / "settings/update/rejected");
        std::optional<qm_proto::ReleaseOffer> offered;
        if (c.number) {
            // The path is not served. Should a case get as far as the download, the count at the
            // end would show it.
            offered = offer("/counted");
            offered->number = *c.number;
        }
        const auto event = take(offered, c.excluded);
        ASSERT_TRUE(event) << c.name << ": " << event.error().chain();
        // Not being offered anything suitable is a normal end, not an error, so the call succeeds
        // with NoUpdate.
        EXPECT_TRUE(std::holds_alternative<Event::NoUpdate>(event->value)) << c.name;
    }
    EXPECT_EQ(server_.hits("/counted"), 0u);
    // The lock went with every end.
    EXPECT_TRUE(lock_folder(std::filesystem::canonical(root() / "settings/update")));
}

TEST_F(ReleaseCheck, IgnoresARollbackThatIsNotANumberAndARecordOfAnotherGame) {
    // "seven" does not parse as a number and is treated like no rollback at all. The rejected
    // record has the right number but another game's path, so it does not apply here either.
    const ScopedVariable rollback("QUILLMARN_UPDATE_ROLLBACK", "seven");
    write_file(root() / "settings/update/rejected", "[\"/Elsewhere/quillmarn\",7]");
    server_.serve("/release.zip", Reply{200, archive_});
    const auto event = take(offer());
    ASSERT_TRUE(event) << event.error().chain();
    EXPECT_TRUE(std::holds_alternative<Event::Ready>(event->value));
}

TEST_F(ReleaseCheck, ARunningHandOffWaitsAndAStaleOneIsCleared) {
    std::filesystem::create_directories(root() / "settings/update");
    // This very process still runs.
    write_file(root() / "settings/update/handoff", std::to_string(::getpid()));
    auto event = take(offer("/counted"));
    ASSERT_TRUE(event) << event.error().chain();
    EXPECT_TRUE(std::holds_alternative<Event::NoUpdate>(event->value));
    EXPECT_EQ(server_.hits("/counted"), 0u);

    // A child that has ended and been reaped names no process any more.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit skips the exit handlers and buffers copied from the test program, which the child must
    // not run or flush a second time.
    if (child == 0) ::_exit(0);
    // Reaping frees the process id. An ended child that nobody waited for would still count as a
    // running hand-off.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    write_file(root() / "settings/update/handoff", std::to_string(child));
    server_.serve("/release.zip", Reply{200, archive_});
    event = take(offer());
    ASSERT_TRUE(event) << event.error().chain();
    EXPECT_TRUE(std::holds_alternative<Event::Ready>(event->value));
    // The stale file was removed on the way, so it does not hold up later checks.
    EXPECT_FALSE(std::filesystem::exists(root() / "settings/update/handoff"));
}

TEST_F(ReleaseCheck, RefusesARunningGameOfAnotherReleaseAfterAcceptingTheOffer) {
    std::filesystem::remove_all(installed_);
    // The game on disk is now release 5 while the running build is 6, as after a replacement
    // behind its back.
    installed_ = install("5");
    const auto event = take(offer("/counted"));
    ASSERT_FALSE(event);
    EXPECT_EQ(event.error().chain(), "running release number differs");
    // The offer was accepted before the game was checked, so its number is known even though the
    // call failed.
    EXPECT_EQ(accepted_, 7u);
}

TEST_F(ReleaseCheck, AnUpdateFolderInsideTheGameCannotUpdate) {
    CheckState state(sender_);
    // The settings file lies inside the game folder, and so would the update folder. An update
    // replaces the game folder as a whole, so the check ends by asking for a move instead.
    const auto event = take_offer(offer("/counted"), installed_, installed_ / "share/quillmarn/front-settings.json",
                                  {}, state);
    ASSERT_TRUE(event) << event.error().chain();
    EXPECT_TRUE(std::holds_alternative<Event::MoveToApplications>(event->value));
}

// ---------------------------------------------------------------- a kept release

class KeptRelease : public qm_client::testing::Releases {
public:
    void SetUp() override {
        installed_ = install("6");
        // The stage exists but is empty at first; the tests fill or remove it.
        std::filesystem::create_directories(stage());
    }
    // Looks for a release that an earlier check left in the stage. No offer and no server are
    // involved, so the number has to come from the staged bundle.
    Result<std::optional<StagedRelease>> kept() {
        return kept_release(installed_, root() / "settings/front-settings.json");
    }
    // Public because the table of cases below reaches it through a KeptRelease&, which a class
    // derived from the fixture could not do with a protected member.
    std::filesystem::path installed_;
};

TEST_F(KeptRelease, AVerifiedStageIsTakenWithTheLock) {
    bundle(stage(), "7");
    auto found = kept();
    ASSERT_TRUE(found) << found.error().chain();
    // There are two layers to look through: the result says whether the check worked, and the
    // optional inside says whether a release was waiting.
    ASSERT_TRUE(*found);
    const auto canonical_update = std::filesystem::canonical(update());
    EXPECT_EQ((*found)->staged_game, canonical_update / "stage/quillmarn");
    EXPECT_EQ((*found)->update_folder, canonical_update);
    EXPECT_EQ((*found)->installed_game, installed_);
    EXPECT_EQ((*found)->release_number, 7u);
    EXPECT_TRUE((*found)->lock.held());
    EXPECT_FALSE(lock_folder(canonical_update));
}

TEST_F(KeptRelease, NothingWaitsWithoutAStageOrWhileAHandOffRuns) {
    std::filesystem::remove_all(stage());
    auto none = kept();
    ASSERT_TRUE(none) << none.error().chain();
    EXPECT_FALSE(*none);
    // Looking for a kept release must not create the stage folder.
    EXPECT_FALSE(std::filesystem::exists(stage()));

    bundle(stage(), "7");
    // This very process is named as the hand-off and is still running, so the stage is in use: the
    // release is neither offered nor removed.
    ASSERT_TRUE(write_handoff(update(), static_cast<std::uint32_t>(::getpid())));
    auto running = kept();
    ASSERT_TRUE(running) << running.error().chain();
    EXPECT_FALSE(*running);
    EXPECT_TRUE(std::filesystem::exists(stage() / "quillmarn")) << "the hand-off's stage stays";
}

// A stage that is not a release this installation may take is removed: the
// next check downloads again. Only a release that fails its checks is a fault.
TEST_F(KeptRelease, AStageThatIsNoReleaseToTakeIsRemoved) {
    const qm_client::testing::SealKey other;
    const struct {
        const char* name;
        // Runs after the update folder has been cleared and sets up the one condition the case is
        // about.
        std::function<void(KeptRelease&)> make;
        bool fault;
    } cases[] = {
        {"an empty stage", [](KeptRelease&) {}, false},
        {"rejected here",
         [](KeptRelease& t) {
             t.bundle(t.stage(), "7");
             // An ASSERT in a lambda leaves the lambda and not the test; the expectations of the
             // loop still run afterwards.
             ASSERT_TRUE(record_rejected_release(t.update(), t.installed_, 7));
         },
         false},
        {"another seal", [&other](KeptRelease& t) { t.bundle(t.stage(), "7", &other); }, true},
        {"not newer", [](KeptRelease& t) { t.bundle(t.stage(), "6"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the whole update folder and not just the stage, as the record of the rejected
        // release would otherwise reach the later cases.
        std::filesystem::remove_all(update());
        std::filesystem::create_directories(stage());
        c.make(*this);
        const auto found = kept();
        // A fault is an error of the call. The other cases succeed with an empty optional, and
        // both kinds must remove the stage.
        EXPECT_EQ(!found, c.fault) << (found ? "" : found.error().chain());
        if (found) {
            EXPECT_FALSE(*found);
        }
        EXPECT_FALSE(std::filesystem::exists(stage()));
        EXPECT_TRUE(lock_folder(update())) << "the lock was let go";
    }
}

// ---------------------------------------------------------------- the thread body

TEST(RunCheck, AsksForAReleaseAfterThisOneAndEndsInOneFailedEvent) {
    qm_proto::ReleaseOffer offered = offer_of(7);
    const struct {
        const char* name;
        qm_proto::LoginResponse answer;
        const char* line;
    } cases[] = {
        {"refused", {qm_proto::LoginResponse::Rejected{}}, "update unavailable: release request refused\n"},
        // The test program runs from the build tree: the check stops at the
        // installed game, before any offer is taken.
        {"offered", {qm_proto::LoginResponse::Release{offered}}, "update unavailable: game is not installed\n"},
    };
    for (const auto& c : cases) {
        std::string asked;
        const qm_net::testing::LoginService service([&](const std::string& body) {
            asked = body;
            return qm_net::testing::Answer{qm_net::testing::answer(c.answer)};
        });
        auto [sender, receiver] = event_channel();
        std::ostringstream diagnostics;
        // Runs the whole check on this thread, so when it returns the events are complete and can
        // be drained without waiting.
        run_check(service.config(), std::nullopt, {}, std::move(sender), diagnostics);
        // The request names the number of the running build, 6, so the service can answer with a
        // later one.
        EXPECT_EQ(asked, R"({"version":4,"request":{"op":"release","platform":"mac","number":6}})") << c.name;
        auto events = drain(receiver);
        ASSERT_EQ(events.size(), 1u) << c.name;
        ASSERT_TRUE(std::holds_alternative<Event::Failed>(events[0].value)) << c.name;
        // The number stays empty in both cases, as the check ended before an offer was accepted.
        EXPECT_EQ(std::get<Event::Failed>(events[0].value).release, std::nullopt) << c.name;
        // The sender was moved into run_check and went with it, so the channel is closed once its
        // one event is taken.
        EXPECT_TRUE(receiver.closed()) << c.name;
        EXPECT_EQ(diagnostics.str(), c.line) << c.name;
    }
}

TEST(RunCheck, AConnectFailureIsReportedWithItsCauses) {
    qm_client::testing::TempFolder folder;
    ClientConfig config;
    config.server = "127.0.0.1:9";
    config.server_name = "login.test";
    // Neither certificate file exists, so the check fails while it reads them, and the address
    // above does not matter.
    config.active_root = folder.path() / "missing-active.pem";
    config.backup_root = folder.path() / "missing-backup.pem";
    auto [sender, receiver] = event_channel();
    std::ostringstream diagnostics;
    run_check(config, std::nullopt, {}, std::move(sender), diagnostics);
    auto events = drain(receiver);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Event::Failed>(events[0].value));
    // The line joins the step that failed and its cause with colons, so the reason from the system
    // is not lost.
    EXPECT_EQ(diagnostics.str(), "update unavailable: read certificate file: No such file or directory\n");
}

}  // namespace
}  // namespace qm_client::update

namespace qm_client::update {
namespace {

// Linux lists each thread of the process as a folder below /proc/self/task, with the thread's name
// and a newline in its comm file. A thread that ends during the walk may have no readable file any
// more and is then not counted.
std::size_t threads_named(std::string_view name) {
    std::size_t n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const auto comm = read_file(task.path() / "comm");
        n += comm && *comm == std::string(name) + "\n";
    }
    return n;
}

// The threads of that name once `within` has passed or none is left. A
// thread that was joined can still be listed for a moment: the join returns
// when the thread has let go of its stack, before the kernel has finished
// its exit; a thread left running stays listed.
std::size_t threads_named_after(std::string_view name, std::chrono::milliseconds within) {
    // Polls each millisecond and returns early at zero, so the full time is spent only when a
    // thread is still listed.
    const auto until = std::chrono::steady_clock::now() + within;
    std::size_t n = threads_named(name);
    while (n != 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = threads_named(name);
    }
    return n;
}

// The check goes with the value that holds it: a game that quits while the
// check still waits for the service does not leave its thread behind.
TEST(Start, ACheckThatGoesStopsAndEndsItsThreadAtOnce) {
    // Declared before the service, whose handler uses them on another thread: locals are destroyed
    // in reverse order, so they outlive it.
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false, answer = false;
    const qm_net::testing::LoginService service([&](const std::string&) {
        std::unique_lock lock(mutex);
        asked = true;
        changed.notify_all();
        // Keeps the request open, so the check is waiting for an answer when it is dropped. The
        // limit of 20 seconds lets the handler end even if the test fails before it sets `answer`.
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return answer; });
        return qm_net::testing::Answer{qm_net::testing::answer({qm_proto::LoginResponse::Rejected{}})};
    });
    std::chrono::steady_clock::duration took{};
    {
        Check check = start(service.config(), std::nullopt, {});
        std::unique_lock lock(mutex);
        // The request may arrive before this wait begins. The condition is tested first, so a
        // signal sent earlier is not missed.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return asked; }));
        lock.unlock();
        const auto from = std::chrono::steady_clock::now();
        // Threads it starts carry its name too.
        EXPECT_GE(threads_named("update-check"), 1u);
        // Assigning an empty check destroys the running one, which has to stop its request and
        // join its thread before this line is done.
        check = Check{};
        took = std::chrono::steady_clock::now() - from;
        EXPECT_EQ(threads_named_after("update-check", std::chrono::milliseconds(500)), 0u)
            << "the thread went with the check";
    }
    // Far below the 20 seconds for which the handler holds its answer back, so the check cannot
    // have ended by being answered.
    EXPECT_LT(took, std::chrono::seconds(2));
    {
        const std::lock_guard lock(mutex);
        // Lets the handler go once the measurement is over, so the service need not sit out the
        // rest of its 20 seconds.
        answer = true;
    }
    changed.notify_all();
}

TEST(Start, RunsOneCheckOnItsOwnThreadAndClosesTheChannel) {
    const qm_net::testing::LoginService service([](const std::string&) {
        return qm_net::testing::Answer{qm_net::testing::answer({qm_proto::LoginResponse::Rejected{}})};
    });
    auto receiver = start(service.config(), std::nullopt, {});
    // Blocks until the check's thread sends its event, so no sleep is needed here.
    auto event = receiver.receive();
    ASSERT_TRUE(event);
    EXPECT_TRUE(std::holds_alternative<Event::Failed>(event->value));
    // The final event is the last: the thread drops its sender after it.
    EXPECT_FALSE(receiver.receive());
    EXPECT_TRUE(receiver.closed());
}

}  // namespace
}  // namespace qm_client::update
