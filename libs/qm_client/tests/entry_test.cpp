/*
 * Drives the preparation that obtains a ticket for entering a world, using a scripted provider,
 * recorded sleeps and log lines, and a fixed clock, so that no test really waits or downloads. The
 * preparation sends its updates into a channel, and the tests read them back afterwards to see
 * which failures are retried, which message key each one ends in and what a ready update carries.
 * The last test covers the wrapper that hands out a ticket already held before it turns to the
 * inner provider.
 */
#include "qm_client/entry.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "qm_net/packs/storage.hpp"

namespace qm_client::entry {
namespace {

namespace packs = qm_net::packs;
using qm_net::world_client::NoTicket;
using std::chrono::milliseconds;

const Clock::time_point kNow = Clock::time_point{} + std::chrono::hours(3);

// The mark goes into both the payload and the stamp, so tickets with different marks compare
// unequal and a test can tell which one it was given.
packs::EntryTicket ticket(std::uint8_t mark) {
    packs::EntryTicket t;
    t.ticket.payload = {mark};
    t.stamp.bytes[0] = mark;
    return t;
}

// A provider that sends `events` on every call and answers `outcomes` in turn.
struct Script {
    std::vector<packs::TicketOutcome> outcomes;
    std::vector<packs::EntryEvent> events;
    std::size_t calls = 0;
    std::vector<milliseconds> sleeps;
    std::vector<std::string> lines;

    // The callbacks capture this, so the Script has to outlive the preparation that uses them.
    PrepareParts parts() {
        PrepareParts p;
        p.provider = [this](packs::ProgressCallback callback) -> packs::TicketProvider {
            // This lambda is a coroutine, and its captures live in the lambda object rather than
            // in the coroutine frame. The provider must therefore stay alive until the awaitable
            // has finished.
            return [this, callback]() -> asio::awaitable<packs::TicketOutcome> {
                for (const auto& e : events) callback(e);
                // Each attempt takes the next outcome. One attempt more than the script holds
                // makes at() throw instead of reading past the end.
                co_return outcomes.at(calls++);
            };
        };
        // Recording the wait instead of sleeping keeps the tests fast and lets them compare the
        // exact delays.
        p.sleep = [this](milliseconds d) { sleeps.push_back(d); };
        p.log_line = [this](std::string_view l) { lines.emplace_back(l); };
        p.now = [] { return kNow; };
        return p;
    }
};

// The channel is drained only after run_preparation returns, and the loop stops at the first empty
// read, so this relies on the updates having been sent by then.
std::vector<EntryUpdate> run(Script& script) {
    auto [sender, receiver] = qm_core::Channel<EntryUpdate>::make();
    run_preparation(script.parts(), std::make_shared<qm_core::Channel<EntryUpdate>::Sender>(std::move(sender)));
    std::vector<EntryUpdate> out;
    while (auto u = receiver.try_receive()) out.push_back(std::move(*u));
    return out;
}

// std::get throws if the update is not a failure, so an update of the wrong kind cannot pass for
// an empty key.
std::string_view failed_key(const EntryUpdate& u) { return std::get<EntryUpdate::Failed>(u.value).key; }

TEST(EntryPreparation, FourReasonFailuresWaitLongerEachTimeThenFail) {
    Script s;
    // The last outcome decides the key shown. Its text holds both "no local content" and
    // "refused", and the refusal is expected to win.
    s.outcomes = {std::unexpected(NoTicket::reason("pack refused")), std::unexpected(NoTicket::reason("timeout")),
                  std::unexpected(NoTicket::reason("oops")),
                  std::unexpected(NoTicket::reason("no local content, refused"))};
    const auto updates = run(s);
    EXPECT_EQ(s.calls, 4u);
    // The wait grows by 600 ms with each attempt, and the fourth failure is followed by a wait as
    // well, though no fifth call comes.
    EXPECT_EQ(s.sleeps, (std::vector{milliseconds(600), milliseconds(1200), milliseconds(1800), milliseconds(2400)}));
    ASSERT_EQ(s.lines.size(), 4u);
    EXPECT_EQ(s.lines[0], "quillmarn entry attempt=0 waiting: pack refused");
    EXPECT_EQ(s.lines[3], "quillmarn entry attempt=3 waiting: no local content, refused");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(failed_key(updates[0]), "loading_packs_refused");
}

// A fault of the player's own storage or content is shown as local content
// that could not be loaded, never as a connection to check; the download's
// and the login's faults stay the download's.
TEST(EntryPreparation, LocalFaultsAreNotShownAsConnectionTrouble) {
    // Building the text through packs::storage ties the cases to the wording that function really
    // produces, not to a copy of it.
    const auto storage = [](int number) {
        return packs::storage(std::error_code(number, std::system_category())).text();
    };
    struct Case {
        std::string text;
        std::string_view key;
    };
    const Case cases[] = {
        {storage(ENOTDIR), "loading_failed"},
        {storage(EROFS), "loading_failed"},
        {storage(ENOSPC), "loading_failed"},
        {storage(EACCES), "loading_failed"},
        {storage(EIO), "loading_failed"},
        {"the local content is damaged", "loading_failed"},
        {"there is no local content", "no_content"},
        {"pack chunk refused: tile_0_0.bin", "loading_packs_refused"},
        {"pack download interrupted: tile_0_0.bin: status 503", "loading_packs_failed"},
        {"pack download interrupted: Couldn't connect to server", "loading_packs_failed"},
        {"login gave no ticket", "loading_packs_failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Script s;
        // Four equal outcomes are enough for a reason that is retried to the end; a storage fault
        // uses only the first.
        s.outcomes.assign(4, std::unexpected(NoTicket::reason(c.text)));
        const auto updates = run(s);
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(failed_key(updates[0]), c.key);
    }
}

// A full disk or a folder that takes no file is no passing trouble: the
// preparation ends at the first such fault, fetching nothing more for a
// folder that cannot keep it, and hands on the system's own words.
TEST(EntryPreparation, AStorageFaultEndsAtOnceWithTheSystemsWords) {
    const struct {
        int number;
        std::string_view said;
    } cases[] = {{ENOSPC, "No space left on device"}, {EROFS, "Read-only file system"}, {EACCES, "Permission denied"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        Script s;
        // Four outcomes are on offer, so a single call shows that the preparation chose to stop
        // and did not merely run out of script.
        s.outcomes.assign(4, std::unexpected(NoTicket::reason(
                                 packs::storage(std::error_code(c.number, std::system_category())).text())));
        const auto updates = run(s);
        EXPECT_EQ(s.calls, 1u);
        EXPECT_TRUE(s.sleeps.empty());
        ASSERT_EQ(s.lines.size(), 1u);
        EXPECT_EQ(s.lines[0], "quillmarn entry attempt=0 waiting: pack storage: " + std::string(c.said));
        ASSERT_EQ(updates.size(), 1u);
        const auto& failed = std::get<EntryUpdate::Failed>(updates[0].value);
        EXPECT_EQ(failed.key, "loading_failed");
        // The log line keeps the "pack storage: " prefix, but the detail handed on holds the
        // system's message alone.
        EXPECT_EQ(failed.detail, c.said);
    }
}

TEST(EntryPreparation, FailureKindsThatEndAtOnce) {
    struct Case {
        NoTicket no;
        std::optional<std::string_view> key;  // none: sign in again
    };
    // Only one outcome is scripted for each kind, so a retry would throw. Being signed out ends in
    // an update of its own kind, not in a failure with a key.
    const Case cases[] = {{NoTicket::rate_limited(), "loading_rate_limited"},
                          {NoTicket::outdated(), "game_outdated"},
                          {NoTicket::signed_out(), std::nullopt}};
    for (const Case& c : cases) {
        Script s;
        s.outcomes = {std::unexpected(c.no)};
        const auto updates = run(s);
        EXPECT_TRUE(s.sleeps.empty());
        ASSERT_EQ(updates.size(), 1u);
        if (c.key) {
            EXPECT_EQ(failed_key(updates[0]), *c.key);
        } else {
            EXPECT_TRUE(std::holds_alternative<EntryUpdate::SignInAgain>(updates[0].value));
        }
    }
}

TEST(EntryPreparation, ReadyCarriesTheTicketAndTheLastWorldNamed) {
    Script s;
    // The unsettled answer is retried after 600 ms, so the events below are sent twice, once for
    // each call.
    s.outcomes = {std::unexpected(NoTicket::unsettled()), ticket(9)};
    const qm_proto::WorldAddress first{"a:1", "a"};
    const qm_proto::WorldAddress second{"b:2", "b"};
    // The World events add no update of their own; the address is remembered, and the later one,
    // b:2, replaces a:1.
    s.events = {packs::EntryEvent{packs::EntryEvent::Checking{}}, packs::EntryEvent{packs::EntryEvent::World{first}},
                packs::EntryEvent{packs::EntryEvent::Progress{0, 0}},
                packs::EntryEvent{packs::EntryEvent::World{second}}};
    const auto updates = run(s);
    EXPECT_EQ(s.sleeps, (std::vector{milliseconds(600)}));
    ASSERT_EQ(updates.size(), 5u);  // two progress updates per call, then ready
    // Index 1 is the download progress of the first call. Its total of 0 gives a full bar rather
    // than a division by zero.
    const auto& progress = std::get<EntryUpdate::Progress>(updates[1].value);
    EXPECT_EQ(progress.key, "loading_packs_download");
    EXPECT_FLOAT_EQ(progress.fraction, 1);  // total 0
    const auto& ready = std::get<EntryUpdate::Ready>(updates[4].value);
    EXPECT_EQ(ready.ticket.grant, ticket(9));
    EXPECT_EQ(ready.ticket.world, second);
    EXPECT_EQ(ready.ticket.at, kNow);
}

TEST(EntryPreparation, ProgressEvents) {
    AddressSlot slot;
    const auto key = [&](packs::EntryEvent e) { return std::get<EntryUpdate::Progress>(progress_update(e, slot)->value); };
    EXPECT_EQ(key({packs::EntryEvent::Refused{"bad chunk"}}).key, "loading_packs_refused");
    EXPECT_EQ(key({packs::EntryEvent::Ticket{}}).key, "loading_packs_verified");
    EXPECT_EQ(key({packs::EntryEvent::Synced{}}).fraction, 1);
    // The total comes first and the amount done second: 100 of 400 gives 0.25.
    EXPECT_FLOAT_EQ(key({packs::EntryEvent::Progress{400, 100}}).fraction, 0.25f);
}

// Runs the provider's coroutine to its end on a private context. run() returns once no work is
// left, so the result has been stored before it is read, provided the coroutine completed
// normally.
packs::TicketOutcome call(const packs::TicketProvider& provider) {
    asio::io_context io;
    std::optional<packs::TicketOutcome> out;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { out = co_await provider(); }, asio::detached);
    io.run();
    return *out;
}

TEST(HeldTicket, UsedOnceWhileYoungerThanTwentySeconds) {
    int inner_calls = 0;
    const packs::TicketProvider inner = [&]() -> asio::awaitable<packs::TicketOutcome> {
        ++inner_calls;
        co_return ticket(2);
    };
    // At 19,999 ms the held ticket is still young enough. The first call uses it up, so the second
    // reaches the inner provider although the clock has not moved.
    Clock::time_point now = kNow + std::chrono::milliseconds(19'999);
    const auto provider = held_first(HeldTicket{ticket(1), std::nullopt, kNow}, inner, [&] { return now; });
    EXPECT_EQ(call(provider), ticket(1));
    EXPECT_EQ(call(provider), ticket(2));
    EXPECT_EQ(inner_calls, 1);

    // Exactly twenty seconds is already too old. A new wrapper is built here so that the ticket is
    // passed over for its age and not because it was used before.
    now = kNow + std::chrono::seconds(20);
    const auto stale = held_first(HeldTicket{ticket(1), std::nullopt, kNow}, inner, [&] { return now; });
    EXPECT_EQ(call(stale), ticket(2));
    EXPECT_EQ(inner_calls, 2);
}

}  // namespace
}  // namespace qm_client::entry
