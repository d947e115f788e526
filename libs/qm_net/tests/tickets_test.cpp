/*
 * Runs the provider made by entry_tickets against a real local HTTP server and a scripted login
 * service, and checks what the call returns, which events it reports and which requests reach the
 * two servers. Each Release puts its manifest and chunks on the HTTP server and can also write
 * them straight into a folder, so a test chooses whether the call starts with content or has to
 * sync first. The fixture picks each login answer by counting the requests of that kind so far.
 * Scripts and request logs are shared with the service's thread under a mutex, while events belong
 * to the thread that runs the call. A test sets its folder and scripts first, then runs the call,
 * then reads the logs.
 */
#include "qm_net/packs/tickets.hpp"

#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "qm_core/text.hpp"
#include "qm_formats/testing/manifest.hpp"
#include "qm_net/packs/storage.hpp"
#include "qm_net/testing/http_server.hpp"
#include "qm_net/testing/login_service.hpp"
#include "qm_net/testing/run.hpp"

namespace qm_net::packs {
namespace {

using qm_formats::manifest::Manifest;
using qm_formats::manifest::sha256;
using qm_proto::LoginResponse;
using testing::Answer;
using testing::HttpTestServer;
using testing::LoginService;
using testing::TempFolder;
using testing::bytes_of;
using testing::read_file;
using world_client::NoTicket;


const qm_proto::SignedWorldTicket kTicket{{1, 2, 3}, {4, 5}};
const qm_proto::WorldAddress kWorld{"w.test:443", "w.test"};

// One release served over HTTP under /<name>/: its manifest, two chunks and
// the offer that names it.
struct Release {
    // Both servers' views of the release come from one set of bytes: the chunks go into the
    // manifest first, then the manifest is serialized once, and that same buffer is served, hashed
    // into the offer and written by install(). Adding a chunk after the serialization would leave
    // the offer describing a different manifest.
    Release(HttpTestServer& server, const std::string& name, std::uint8_t stamp) {
        manifest.stamp.bytes.fill(stamp);
        for (const std::string path : {"tile_0_0.bin", "items.bin"}) {
            const std::string contents = name + " " + path;
            manifest.chunks.push_back(qm_formats::testing::pack_chunk(path, bytes_of(contents)));
            files.emplace_back(path, contents);
            // A chunk's URL is named by its hash, not its path, so a test can count fetches of one
            // file by hashing its contents again.
            server.serve("/" + name + "/chunks/" + qm_core::hex(manifest.chunks.back().sha256), {200, contents});
        }
        bytes = qm_formats::testing::manifest_bytes(manifest);
        manifest_path = "/" + name + "/manifest.bin";
        server.serve(manifest_path, {200, std::string(bytes.begin(), bytes.end())});
        offer = {server.url(manifest_path), sha256(bytes), manifest.stamp};
    }

    // The folder as a finished sync of this release leaves it.
    void install(const TempFolder& folder) const {
        for (const auto& [path, contents] : files) folder.write(path, contents);
        // An ASSERT in a helper returns from the helper alone; the test that called install() runs
        // on with the failure recorded.
        ASSERT_TRUE(pack_layout::replace(folder / "manifest.bin", bytes));
    }

    Manifest manifest;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::uint8_t> bytes;
    std::string manifest_path;
    qm_proto::PackOffer offer;
};

LoginResponse pack(const qm_proto::PackOffer& offer) { return {LoginResponse::Pack{offer}}; }
LoginResponse stale(const qm_proto::PackOffer& offer) { return {LoginResponse::StaleContent{offer}}; }
LoginResponse ticket(std::optional<qm_proto::WorldAddress> world = kWorld) {
    return {LoginResponse::Ticket{kTicket, std::move(world)}};
}
LoginResponse busy() { return {LoginResponse::Rejected{qm_proto::RejectReason::kBusy, 30, std::nullopt}}; }

// Cuts the printed event at its first parenthesis, so "Progress(...)" becomes "Progress". Text
// without a parenthesis is returned whole, because find then gives npos and substr takes
// everything.
std::string kind_of(const EntryEvent& e) {
    std::ostringstream text;
    text << e;
    return text.str().substr(0, text.str().find('('));
}

// Member order matters here. The releases are declared after http because their constructors
// register pages on it, and login is declared after the mutex, scripts and logs that its callback
// uses, so it is destroyed before them.
class TicketProviderTest : public ::testing::Test {
protected:
    TicketProviderTest()
        : login([this](const std::string& body) { return answer_for(body); }), first(http, "r1", 1),
          second(http, "r2", 2) {}

    // The service answers each kind of request from its script, repeating
    // the script's last answer; every request body is kept.
    Answer answer_for(const std::string& body) {
        const std::lock_guard lock(mutex);
        // Any operation other than "pack" is logged and answered as a ticket request.
        const bool is_pack = testing::member_text(body, "op") == "pack";
        (is_pack ? pack_requests : ticket_requests).push_back(body);
        const std::vector<LoginResponse>& script = is_pack ? pack_script : ticket_script;
        const std::size_t asked = (is_pack ? pack_requests : ticket_requests).size();
        // Besides having nothing to send, an empty script must leave here because the index below
        // would wrap around: min(asked, 0) - 1 is a huge unsigned number.
        if (script.empty()) return Answer{"", true, true};
        // The request was logged above, so asked starts at 1. With a script of two answers,
        // requests 1, 2 and 3 take indexes 0, 1 and 1.
        return Answer{testing::answer(script[std::min(asked, script.size()) - 1])};
    }

    // Builds a fresh provider and drives it to its outcome on the test's thread. Neither events
    // nor the request logs are cleared, so a test that calls twice sees both runs added up unless
    // it clears them itself.
    TicketOutcome call(ProviderOptions options = {}) {
        const TicketProvider provider = entry_tickets(
            folder.path(), "token", login.config(), "North",
            [this](const EntryEvent& e) {
                events.push_back(e);
                // The hook runs inside the provider's own callback, which lets a test change the
                // folder between two steps of one call.
                if (on_event) on_event(e);
            },
            std::move(options));
        return testing::run(io, provider());
    }

    std::vector<std::string> event_kinds() const {
        std::vector<std::string> kinds;
        for (const EntryEvent& e : events) kinds.push_back(kind_of(e));
        return kinds;
    }

    std::size_t asked_for_tickets() {
        const std::lock_guard lock(mutex);
        return ticket_requests.size();
    }

    std::mutex mutex;  // the service answers on its own thread
    std::vector<LoginResponse> pack_script;
    std::vector<LoginResponse> ticket_script;
    std::vector<std::string> pack_requests;
    std::vector<std::string> ticket_requests;

    std::vector<EntryEvent> events;  // the runtime's thread only
    std::function<void(const EntryEvent&)> on_event;

    HttpTestServer http;
    LoginService login;
    Release first;
    Release second;
    TempFolder folder;
    asio::io_context io;
};

// Files the record vouches for that hold other bytes now (a flipped byte
// keeps the size): the call that proves every file finds them all, fetches
// them all and gets its ticket, in one call.
TEST_F(TicketProviderTest, ProvingEveryFileFetchesEveryDamagedOneInOneCall) {
    first.install(folder);
    ASSERT_TRUE(missing(folder.path(), first.manifest).empty());  // recorded
    for (const auto& [path, contents] : first.files) {
        std::string flipped = contents;
        // Flipping bit 0x20 turns the leading 'r' (0x72) into 'R' (0x52), so the contents differ
        // while the length stays the same.
        flipped[0] = static_cast<char>(flipped[0] ^ 0x20);
        folder.write(path, flipped);
    }
    pack_script = {pack(first.offer)};
    ticket_script = {ticket()};
    ProviderOptions every;
    every.proof = Proof::kEveryFile;
    const TicketOutcome outcome = call(every);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(pack_requests.size(), 1u);
    EXPECT_EQ(ticket_requests.size(), 1u);
    for (const auto& [path, contents] : first.files) {
        EXPECT_EQ(read_file(folder / path), contents) << path;
        // One hit for each chunk shows that both damaged files were found in a single pass and
        // neither was downloaded twice.
        EXPECT_EQ(http.hits("/r1/chunks/" + qm_core::hex(sha256(bytes_of(contents)))), 1u) << path;
    }
    // The usual first look trusts the record and goes straight on.
    events.clear();
    pack_requests.clear();
    first.install(folder);
    // This text is as long as "r1 items.bin", 12 bytes, so a look that relies on the record has no
    // size difference to notice. The default options must then reach the ticket without a pack
    // request.
    folder.write("items.bin", "r1 ITEMS.BIN");
    EXPECT_TRUE(call());
    EXPECT_TRUE(pack_requests.empty());
}

TEST_F(TicketProviderTest, ACompleteLocalPackGoesStraightToTheTicket) {
    first.install(folder);
    ticket_script = {ticket()};
    const TicketOutcome outcome = call();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, (EntryTicket{kTicket, first.manifest.stamp}));
    EXPECT_EQ(events, (std::vector<EntryEvent>{{EntryEvent::Checking{}}, {EntryEvent::World{kWorld}},
                                               {EntryEvent::Ticket{}}}));
    EXPECT_TRUE(pack_requests.empty());
    ASSERT_EQ(ticket_requests.size(), 1u);
    std::string hash;
    // The hash is expected as a JSON array of decimal bytes: bytes 1, 2, 3 would give "1,2,3",
    // with no comma before the first.
    for (const std::uint8_t b : sha256(first.bytes)) hash += (hash.empty() ? "" : ",") + std::to_string(b);
    // The whole body is compared as text, so field order and spacing count as well as the values.
    EXPECT_EQ(ticket_requests[0], R"({"version":4,"request":{"op":"ticket","session_token":"token","manifest_hash":[)" +
                                      hash + R"(],"world":"North","schema":35}})");
    EXPECT_EQ(http.hits(first.manifest_path), 0u);
}

TEST_F(TicketProviderTest, AnEmptyFolderIsSyncedBeforeTheTicket) {
    pack_script = {pack(first.offer)};
    ticket_script = {ticket()};
    const TicketOutcome outcome = call();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->stamp, first.manifest.stamp);
    EXPECT_EQ(event_kinds(),
              (std::vector<std::string>{"Checking", "Progress", "Progress", "Progress", "Synced", "World", "Ticket"}));
    // Index 4 is the Synced event in the list above. The 27 bytes are "r1 tile_0_0.bin" with 15
    // and "r1 items.bin" with 12; the manifest's own size is not included.
    EXPECT_EQ(std::get<EntryEvent::Synced>(events[4].value).summary,
              (SyncSummary{.files = 2, .fetched = 2, .bytes = 27, .removed = 0}));
    ASSERT_EQ(pack_requests.size(), 1u);
    // Unlike the ticket request, the pack request names no manifest hash.
    EXPECT_EQ(pack_requests[0], R"({"version":4,"request":{"op":"pack","session_token":"token","world":"North","schema":35}})");
    EXPECT_TRUE(missing(folder.path(), first.manifest).empty());
}

TEST_F(TicketProviderTest, StaleContentSixTimesIsUnsettled) {
    pack_script = {pack(first.offer)};
    // The last answer repeats: ticket request 1 is told to move to r2, and requests 2 to 6 are all
    // told to move to r1.
    ticket_script = {stale(second.offer), stale(first.offer)};
    const TicketOutcome outcome = call();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), NoTicket::unsettled());
    EXPECT_EQ(asked_for_tickets(), 6u);
    // r1, then r2 for the first stale answer, then r1 again; a release already
    // in the folder is not fetched again.
    EXPECT_EQ(http.hits(first.manifest_path), 2u);
    EXPECT_EQ(http.hits(second.manifest_path), 1u);
}

// A stale answer that names what is already installed leads to a second ticket request and nothing
// else: no download, and no second Checking event.
TEST_F(TicketProviderTest, AStaleOfferAlreadyInTheFolderIsNotFetchedAgain) {
    first.install(folder);
    ticket_script = {stale(first.offer), ticket()};
    const TicketOutcome outcome = call();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(asked_for_tickets(), 2u);
    EXPECT_EQ(http.hits(first.manifest_path), 0u);
    EXPECT_EQ(event_kinds(), (std::vector<std::string>{"Checking", "World", "Ticket"}));
}

TEST_F(TicketProviderTest, AnUnusableWorldAddressIsDroppedQuietly) {
    first.install(folder);
    // The first address has no server to connect to. The second has a name of 254 characters, one
    // more than a DNS name can have in text form. Either way the ticket must still be delivered,
    // just without a World event.
    for (const qm_proto::WorldAddress& world : {qm_proto::WorldAddress{"", "w.test"},
                                                qm_proto::WorldAddress{"w.test:1", std::string(254, 'n')}}) {
        events.clear();
        // The log still holds the first round's request, but with a single answer the index stays
        // 0: min(2, 1) - 1.
        ticket_script = {ticket(world)};
        const TicketOutcome outcome = call();
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(event_kinds(), (std::vector<std::string>{"Checking", "Ticket"}));
    }
}

TEST_F(TicketProviderTest, UnexpectedAnswersEndTheCall) {
    const struct {
        std::string name;
        std::vector<LoginResponse> pack;
        std::vector<LoginResponse> ticket;
        // Decides which request comes first. An empty folder makes the call ask for a pack, an
        // installed one lets it go directly to the ticket, which is why the last two cases need no
        // pack script.
        bool installed;
        NoTicket expected;
    } cases[] = {
        {"pack rejected", {busy()}, {ticket()}, false, NoTicket::rate_limited()},
        {"pack answered with a ticket", {ticket()}, {ticket()}, false, NoTicket::reason("login gave no pack answer")},
        {"ticket answered with a pack", {}, {pack(first.offer)}, true, NoTicket::reason("login gave no ticket")},
        {"ticket rejected", {}, {busy()}, true, NoTicket::rate_limited()},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(folder.path());
        if (c.installed) first.install(folder);
        {
            const std::lock_guard lock(mutex);
            pack_script = c.pack;
            ticket_script = c.ticket;
            // Clearing the logs also rewinds the scripts, because the answer index is the number
            // of logged requests.
            pack_requests.clear();
            ticket_requests.clear();
        }
        const TicketOutcome outcome = call();
        ASSERT_FALSE(outcome) << c.name;
        EXPECT_EQ(outcome.error(), c.expected) << c.name;
        // The hit count runs over all cases, so zero here means no case so far started a download.
        EXPECT_EQ(http.hits(first.manifest_path), 0u) << c.name;
    }
}

TEST_F(TicketProviderTest, ARefusedDownloadIsReportedAndEndsTheCall) {
    qm_proto::PackOffer wrong = first.offer;
    // The URL still leads to the real manifest; the hash in the offer no longer matches it, so the
    // refusal comes after the download and not from a missing page.
    wrong.manifest_hash.fill(0);
    pack_script = {pack(wrong)};
    const TicketOutcome outcome = call();
    ASSERT_FALSE(outcome);
    const std::string text = "pack manifest refused: its hash is not the one named at login";
    EXPECT_EQ(outcome.error(), NoTicket::reason(text));
    EXPECT_EQ(events.back(), (EntryEvent{EntryEvent::Refused{text}}));
    EXPECT_EQ(asked_for_tickets(), 0u);
}

// The script holds a usable ticket on purpose: a provider that relied on the manifest it had just
// synced in memory would ask for it and succeed.
TEST_F(TicketProviderTest, TheManifestIsReadAgainBeforeTheTicketRequest) {
    pack_script = {pack(first.offer)};
    ticket_script = {ticket()};
    const struct {
        std::string name;
        std::function<void()> after_sync;
        std::string expected;
    } cases[] = {
        {"deleted", [this] { std::filesystem::remove(folder / "manifest.bin"); }, "there is no local content"},
        {"damaged", [this] { folder.write("manifest.bin", "damaged"); }, "the local content is damaged"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(folder.path());
        // Synced is reported after the files are in place and before the ticket request, so the
        // change lands between the two. The hook refers to the current case and is replaced before
        // the next call.
        on_event = [&](const EntryEvent& e) {
            if (std::holds_alternative<EntryEvent::Synced>(e.value)) c.after_sync();
        };
        const TicketOutcome outcome = call();
        ASSERT_FALSE(outcome) << c.name;
        EXPECT_EQ(outcome.error(), NoTicket::reason(c.expected)) << c.name;
    }
    EXPECT_EQ(asked_for_tickets(), 0u);
}

TEST_F(TicketProviderTest, AnUnreachableServiceIsAReason) {
    first.install(folder);
    // The endpoint accepts the connection attempt but does not take part in TLS, so the handshake
    // deadline of 200 ms ends the call, not the longer connect deadline.
    testing::SilentEndpoint silent;
    ClientConfig config = login.config();
    config.server = "127.0.0.1:" + std::to_string(silent.port());
    ProviderOptions options;
    options.login.deadlines = {.connect = std::chrono::milliseconds(2'000), .handshake = std::chrono::milliseconds(200)};
    // Built by hand because call() uses the login service's own address. It also covers a request
    // without a world name.
    const TicketProvider provider = entry_tickets(folder.path(), "token", config, std::nullopt,
                                                  [](const EntryEvent&) {}, options);
    const TicketOutcome outcome = testing::run(io, provider());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), NoTicket::reason("connect to the pinned login endpoint: login TLS handshake timed out"));
}

}  // namespace
}  // namespace qm_net::packs
