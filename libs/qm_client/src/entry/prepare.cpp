/*
 * Fetches a world ticket in the background and reports the progress to the caller through a
 * channel. prepare supplies the real provider, sleep, log and clock; prepare_with starts a
 * detached thread on them and returns the receiving end. On that thread run_preparation asks the
 * provider up to four times, while progress_update turns the provider's events into loading
 * messages or stores the address in a slot shared with the callback. Each way out of
 * run_preparation sends one Ready, SignInAgain or Failed. held_first later spends the prepared
 * ticket while it is still fresh.
 */
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <iostream>
#include <thread>

#include "qm_client/entry.hpp"

namespace qm_client::entry {
namespace {

using qm_net::world_client::NoTicket;
namespace packs = qm_net::packs;

constexpr int kAttempts = 4;
constexpr auto kRetryStep = std::chrono::milliseconds(600);

// A fault of the content on this machine names the local content (one of
// its storage ends the preparation before this); only what is left is the
// download's (and the connection's).
std::string_view reason_key(const std::string& text) {
    // The tests run in order, so a text with both "refused" and "no local content" counts as
    // refused. The results are string literals, which lets run_preparation keep the view after the
    // text it came from is gone.
    if (text.find("refused") != std::string::npos) return "loading_packs_refused";
    if (text.find("no local content") != std::string::npos) return "no_content";
    if (text == packs::kDamagedContent) return "loading_failed";
    return "loading_packs_failed";
}

}  // namespace

std::optional<EntryUpdate> progress_update(const packs::EntryEvent& event, AddressSlot& slot) {
    using P = EntryUpdate::Progress;
    return std::visit(
        [&](const auto& e) -> std::optional<EntryUpdate> {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, packs::EntryEvent::Checking>) {
                return EntryUpdate{P{"loading_packs_check", 0}};
            } else if constexpr (std::is_same_v<E, packs::EntryEvent::Progress>) {
                // Nothing to download counts as complete, which also avoids dividing by zero; 3 of
                // 4 gives 0.75.
                const float f = e.total == 0 ? 1.0f
                                             : static_cast<float>(static_cast<double>(e.done) /
                                                                  static_cast<double>(e.total));
                return EntryUpdate{P{"loading_packs_download", f}};
            } else if constexpr (std::is_same_v<E, packs::EntryEvent::Synced> ||
                                 std::is_same_v<E, packs::EntryEvent::Ticket>) {
                return EntryUpdate{P{"loading_packs_verified", 1}};
            } else if constexpr (std::is_same_v<E, packs::EntryEvent::Refused>) {
                // Only a message for the screen: it does not end the preparation, which depends on
                // the provider's outcome.
                return EntryUpdate{P{"loading_packs_refused", 0}};
            } else {
                // Takes every event type not named above, so a new one without an address member
                // fails to compile here. The address is not shown; it waits in the slot until a
                // ticket arrives to go with it.
                const std::lock_guard lock(slot.mutex);
                slot.address = e.address;
                return std::nullopt;
            }
        },
        event.value);
}

// Blocks its thread while the provider runs and during the pauses between attempts, so it must not
// be called on a thread that has to stay responsive.
void run_preparation(const PrepareParts& parts, std::shared_ptr<qm_core::Channel<EntryUpdate>::Sender> out_ptr) {
    qm_core::Channel<EntryUpdate>::Sender& out = *out_ptr;
    std::unique_ptr<asio::io_context> io;
    try {
        // Caught here because an exception leaving the detached thread's function would terminate
        // the whole process.
        io = std::make_unique<asio::io_context>(1);
    } catch (const std::exception&) {
        out.send(EntryUpdate{EntryUpdate::Failed{"loading_failed"}});
        return;
    }
    auto slot = std::make_shared<AddressSlot>();
    // The callback runs on the provider's download tasks, which may outlive
    // this call: it shares the sender, only sends (which never blocks) and
    // takes the slot's lock briefly.
    const packs::TicketProvider provider = parts.provider([slot, out_ptr](const packs::EntryEvent& e) {
        if (auto update = progress_update(e, *slot)) out_ptr->send(std::move(*update));
    });
    std::string_view remembered = "loading_packs_failed";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::optional<packs::TicketOutcome> outcome;
        asio::co_spawn(
            *io, [&]() -> asio::awaitable<void> { outcome = co_await provider(); }, asio::detached);
        // Once run_one has run out of work the context counts as stopped and would return at once
        // on the next attempt; restart clears that.
        io->restart();
        // Ends as soon as the outcome is there, without waiting for other work still queued on the
        // context.
        while (!outcome && io->run_one() > 0) {
        }
        // asio::detached discards an exception from the coroutine, so a provider that throws shows
        // up only as a missing outcome. It then takes the same path as any other stated reason.
        if (!outcome) outcome = std::unexpected(NoTicket::reason("the ticket provider stopped"));
        if (*outcome) {
            const Clock::time_point at = parts.now();
            const std::lock_guard lock(slot->mutex);
            // Taking the address empties the slot. It stays unset if no address event came, and
            // the time recorded with it is what held_first measures the ticket's age from.
            HeldTicket held{std::move(**outcome), std::exchange(slot->address, std::nullopt), at};
            out.send(EntryUpdate{EntryUpdate::Ready{std::move(held)}});
            return;
        }
        const NoTicket& no = outcome->error();
        switch (no.kind()) {
            case NoTicket::Kind::kSignedOut: {
                out.send(EntryUpdate{EntryUpdate::SignInAgain{}});
                return;
            }
            case NoTicket::Kind::kUnsettled: remembered = "loading_packs_failed"; break;
            case NoTicket::Kind::kReason: {
                std::string line = "quillmarn entry attempt=" + std::to_string(attempt) + " waiting: " + no.text();
                parts.log_line(line);
                // A full disk or a folder that takes no file stays so until
                // the player mends it: another attempt would fetch for it
                // again in vain. The player reads what the system said.
                if (no.text().starts_with(packs::kStorageText)) {
                    out.send(EntryUpdate{
                        EntryUpdate::Failed{"loading_failed", no.text().substr(packs::kStorageText.size())}});
                    return;
                }
                // Each attempt overwrites this, so the final Failed names the last attempt's
                // reason and not the first.
                remembered = reason_key(no.text());
                break;
            }
            case NoTicket::Kind::kRateLimited: {
                out.send(EntryUpdate{EntryUpdate::Failed{"loading_rate_limited"}});
                return;
            }
            // Any kind not listed above ends the preparation at once, without another attempt.
            default: {
                out.send(EntryUpdate{EntryUpdate::Failed{"game_outdated"}});
                return;
            }
        }
        // The pause grows with each attempt: 600, 1200, 1800 and 2400 ms, six seconds in all if
        // every attempt is used up.
        parts.sleep(kRetryStep * (attempt + 1));
    }
    out.send(EntryUpdate{EntryUpdate::Failed{remembered}});
}

qm_core::Channel<EntryUpdate>::Receiver prepare_with(PrepareParts parts) {
    auto [sender, receiver] = qm_core::Channel<EntryUpdate>::make();
    auto shared = std::make_shared<qm_core::Channel<EntryUpdate>::Sender>(std::move(sender));
    // The closure owns the parts, which run_preparation only borrows. Nobody can join or cancel
    // the detached thread; the receiver is the caller's only link to it.
    std::thread([parts = std::move(parts), shared]() { run_preparation(parts, shared); }).detach();
    // A structured binding is not moved implicitly on return, so the move has to be written out.
    return std::move(receiver);
}

qm_core::Channel<EntryUpdate>::Receiver prepare(qm_net::ClientConfig config, std::optional<std::string> world,
                                       std::string session_token, std::filesystem::path pack_folder,
                                       packs::Proof proof) {
    PrepareParts parts;
    // The provider is built on the background thread after prepare has returned, so everything it
    // needs is held by value.
    parts.provider = [config = std::move(config), world = std::move(world), token = std::move(session_token),
                      folder = std::move(pack_folder), proof](packs::ProgressCallback callback) {
        packs::ProviderOptions options;
        options.proof = proof;
        return packs::entry_tickets(folder, token, config, world, std::move(callback), std::move(options));
    };
    parts.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    parts.log_line = [](std::string_view line) { std::cerr << line << '\n'; };
    parts.now = Clock::now;
    return prepare_with(std::move(parts));
}

qm_net::packs::TicketProvider held_first(std::optional<HeldTicket> held, qm_net::packs::TicketProvider inner,
                                         std::function<Clock::time_point()> now) {
    struct State {
        std::mutex mutex;
        std::optional<HeldTicket> held;
    };
    auto state = std::make_shared<State>();
    state->held = std::move(held);
    // A coroutine lambda reads its captures from the closure, so the returned provider must stay
    // alive until the awaitable it gave has finished. Copies of it share one state and so one held
    // ticket.
    return [state, inner = std::move(inner), now = std::move(now)]() -> asio::awaitable<packs::TicketOutcome> {
        std::optional<HeldTicket> taken;
        {
            const std::lock_guard lock(state->mutex);
            // Taken out under the lock, so just one call gets the ticket even if several arrive
            // together. The lock ends before the co_await, since a coroutine may resume on another
            // thread and a mutex must be unlocked by its owner.
            taken = std::exchange(state->held, std::nullopt);
        }
        if (taken) {
            const auto age = std::chrono::duration_cast<std::chrono::seconds>(now() - taken->at);
            // A ticket from the future (a clock that stepped back) counts as fresh.
            if (age < std::chrono::seconds(20)) co_return packs::TicketOutcome(std::move(taken->grant));
        }
        // Reached when no ticket was held, when it was already used, or when it was 20 seconds old
        // or more; an old ticket is dropped, not put back.
        co_return co_await inner();
    };
}

}  // namespace qm_client::entry
