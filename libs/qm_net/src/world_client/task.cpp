/*
 * Runs the client's link to the world server as one coroutine that makes attempt after attempt
 * until the run ends. An attempt obtains a ticket or uses the session already held, connects and
 * exchanges hellos, then hands the link to the serving loop or sends the failure or refusal to the
 * retry rules. Commands come in through a channel, and what the world sends goes out as link
 * messages. The replica view outlives a lost connection, so the next attempt can resume and resend
 * what the world has not confirmed. Commands, the connection and finished operations share one
 * wake signal, so each waiting loop checks its conditions again after waking.
 */
#include <algorithm>
#include <exception>
#include <map>
#include <random>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "qm_net/certificates.hpp"
#include "qm_net/world.hpp"
#include "qm_net/world_client.hpp"
#include "qm_proto/wire/frame.hpp"
#include "qm_proto/wire/movement.hpp"

namespace qm_net::world_client {

// Each call adds one entry, so dropping one from the front is enough to keep the history at
// kMaxDatagramInputs.
void InputHistory::add(std::uint32_t tick, const qm_move::QuantizedInput& input) {
    entries_.emplace_back(tick, input);
    if (entries_.size() > kMaxDatagramInputs) entries_.pop_front();
}

// Collects the inputs for consecutive ticks, newest first, starting at the given tick and stopping
// at the first gap. With ticks 7, 8, 10 and 11 held, asking for 11 gives 11 and 10, because 9 is
// missing. The result is empty when the given tick itself is not held.
std::vector<qm_move::QuantizedInput> recent_inputs(const InputHistory& history, std::uint32_t tick) {
    std::vector<qm_move::QuantizedInput> out;
    std::uint32_t want = tick;
    while (out.size() < kMaxDatagramInputs) {
        const auto& entries = history.entries();
        // Searching from the back finds the entry added last when a tick was added twice.
        const auto it = std::find_if(entries.rbegin(), entries.rend(), [&](const auto& e) { return e.first == want; });
        if (it == entries.rend()) break;
        out.push_back(it->second);
        --want;
    }
    return out;
}

namespace {

// The default time source for the task's pauses, silence check and statistics. The handshake and
// hello deadlines read Clock::now() directly, so a clock given through the options does not move
// them.
class SteadyClock final : public TaskClock {
public:
    Clock::time_point now() override { return Clock::now(); }
    asio::awaitable<void> wait(Signal& wake, Clock::time_point until) override { co_await wake.wait(until); }
};

}  // namespace

// One shared instance, built on first use and kept until the program exits, so a task can hold a
// plain pointer to it.
TaskClock& steady_clock() {
    static SteadyClock clock;
    return clock;
}

namespace {

namespace frame = qm_proto::wire::frame;
namespace play = qm_proto::wire::schema::play;
namespace network = walk::network;
using network::EndReason;
using Code = EndReason::Code;

// Writes the type in lower-case hex without a prefix or leading zeros, one four-bit digit at a
// time from the top. 0x0040 becomes "40"; 0 becomes "0", because the last digit is written
// whatever its value.
std::string hex_type(std::uint16_t type) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
        const unsigned digit = (type >> shift) & 0xf;
        if (digit != 0 || started || shift == 0) {
            out += kDigits[digit];
            started = true;
        }
    }
    return out;
}

// How a session ends: a new attempt (resuming), or the end of the run.
struct Reconnect {
    // Passed on to the session in the Reconnecting message; it does not change how the next
    // attempt is made.
    bool stopping = false;
};
using SessionEnd = std::variant<Reconnect, EndReason>;

// What a lost connection means, by the world's close code.
SessionEnd close_outcome(const Connection& connection) {
    const std::optional<std::uint64_t> code = connection.peer_application_code();
    // Without an application code from the peer nothing says the session is over, so the run tries
    // to resume.
    if (!code) return Reconnect{false};
    // Codes that map to an end reason are settled first, so code 1 reports a stopping world only
    // if it has no such mapping.
    if (auto reason = EndReason::of_close_code(*code)) return *reason;
    return Reconnect{*code == 1};
}

struct HeldTicket {
    packs::EntryTicket ticket;
    // The start of the attempt that asked for the ticket. It is kept when the ticket waits in the
    // queue, so queueing again does not extend the ticket's life.
    Clock::time_point obtained;
};

// A connection whose world said hello.
struct Established {
    Connection connection;
    // Stays -1 until hello_exchange has opened the stream. The reader then stays with the link, so
    // bytes it has buffered past the hello are still there for the session.
    StreamId stream = -1;
    world::FrameReader reader;
    frame::ServerHello hello;
};
struct Failure {
    Error error;
};
using AttemptEnd = std::variant<Established, frame::Refusal, Failure>;

// What the connect coroutine needs, copied: it may outlive the task when a
// stop abandons it.
struct ConnectPlan {
    // A plan carries either a ticket, for a new session, or a session id with its secret and
    // count, for a resumption. hello_exchange looks at the session id first.
    ClientConfig config;
    HelloValues hello;
    Timing timing;
    login_client::Resolver resolver;
    std::optional<packs::EntryTicket> ticket;
    // With a session held: its id, secret and events count.
    std::optional<frame::SessionId> session_id;
    frame::Secret resume_secret{};
    std::uint32_t events_received = 0;
};

Failure failure(std::string text) { return Failure{Error(std::move(text))}; }

// The link is the caller's: g++ 12 destroys class temporaries passed into a
// co_await expression twice, so the task hands on nothing but references and
// values it names.
asio::awaitable<AttemptEnd> hello_exchange(Established& link, const ConnectPlan& plan) {
    // One deadline covers opening the stream, sending the hello and reading the answer, so a slow
    // step leaves less time for the next.
    const Deadline deadline = Clock::now() + plan.timing.hello;
    frame::ClientHello hello;
    hello.p1 = plan.hello.p1;
    hello.p2 = plan.hello.p2;
    hello.p3 = plan.hello.p3;
    if (plan.session_id) {
        // The proof mixes the session's secret with keying material exported from this very TLS
        // connection, so a proof made for one connection does not fit another.
        auto exported = link.connection.export_keying_material(frame::kResumeExporterLabel, frame::kResumeExportLength);
        if (!exported) co_return Failure{std::move(exported.error())};
        frame::ClientHello::Resumption resume;
        resume.session_id = *plan.session_id;
        resume.proof = frame::resume_proof(
            plan.resume_secret, std::span<const std::uint8_t, frame::kResumeExportLength>(exported->data(), frame::kResumeExportLength));
        resume.events_received = plan.events_received;
        hello.form = resume;
    } else {
        // Without a session, attempt() puts a ticket in the plan before it connects; this check
        // holds that precondition.
        if (!plan.ticket) co_return failure("a new session needs a ticket");
        hello.form = frame::ClientHello::NewSession{plan.ticket->stamp, plan.ticket->ticket};
    }
    auto bytes = hello.encode();
    if (!bytes) co_return failure(bytes.error().message());
    auto stream = co_await link.connection.open_bidi_stream(deadline);
    // Gives a timeout in any of the three steps the same text and leaves other errors as they are,
    // since the text can end up in the reason the run reports.
    auto timed_out = [](const Error& e) { return e.timed_out() ? Error("world handshake timed out") : e; };
    if (!stream) co_return Failure{timed_out(stream.error())};
    link.stream = *stream;
    auto sent = co_await send_all(link.connection, link.stream, *bytes, deadline);
    if (!sent) co_return Failure{timed_out(sent.error())};
    auto read = co_await world::read_frame(link.reader, link.connection, link.stream, deadline);
    if (!read) co_return Failure{timed_out(read.error())};
    if (std::holds_alternative<world::StreamEnded>(*read)) co_return failure("world closed before its hello");
    const world::Frame& first = std::get<world::Frame>(*read);
    if (first.type == frame::types::kServerHello) {
        auto decoded = frame::ServerHello::decode(first.payload);
        if (!decoded) co_return failure(decoded.error().message());
        // Another schema counts as a failure, not a refusal, so it goes through on_failure and its
        // backoff.
        if (decoded->schema != frame::kSchema) co_return failure("world answered another schema");
        link.hello = *decoded;
        // Moves the caller's link into the result. The caller must not use it afterwards, and
        // connect() returns straight away.
        co_return AttemptEnd(std::move(link));
    }
    if (first.type == frame::types::kRefusal) {
        auto refusal = frame::Refusal::decode(first.payload);
        if (!refusal) co_return failure(refusal.error().message());
        co_return *refusal;
    }
    co_return failure("unexpected world frame before the hello");
}

// Makes one connection attempt from the root files to the world's answer. The roots are loaded and
// the name is resolved anew each time, so changes to either are picked up by the next attempt.
asio::awaitable<AttemptEnd> connect(ConnectPlan plan) {
    auto active = load_certificates(plan.config.active_root);
    if (!active) co_return Failure{std::move(active.error())};
    auto backup = load_certificates(plan.config.backup_root);
    if (!backup) co_return Failure{std::move(backup.error())};
    // Exactly one certificate is required because only the front of each list is used below; an
    // empty file or a bundle fails here.
    if (active->size() != 1 || backup->size() != 1) {
        co_return failure("each root file must contain exactly one certificate");
    }
    auto config = world::client_config(std::move(active->front()), std::move(backup->front()));
    if (!config) co_return Failure{std::move(config.error())};

    const auto host_port = login_client::split_host_port(plan.config.server);
    if (!host_port) co_return failure("resolve the world server");
    auto addresses = co_await plan.resolver(host_port->first, host_port->second);
    if (!addresses) co_return Failure{std::move(addresses.error()).context("resolve the world server")};

    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    // Addresses are tried in the order the resolver gave them, and only a failed handshake moves
    // on to the next. If the first of three fails its handshake and the second answers with a
    // refusal, that refusal is the result and the third is not tried.
    for (const asio::ip::udp::endpoint& address : *addresses) {
        auto connection = Connection::start(executor, *config, address, plan.config.server_name);
        if (!connection) co_return Failure{std::move(connection.error())};
        auto done = co_await connection->handshake(Clock::now() + plan.timing.handshake);
        if (!done) continue;
        Established link{std::move(*connection), -1, world::FrameReader{}, {}};
        AttemptEnd end = co_await hello_exchange(link, plan);
        co_return end;
    }
    co_return failure("could not connect to the world server");
}

constexpr char kTooMany[] = "too many requests";
constexpr char kLost[] = "connection lost";

// A market reply or auction page that answers the request with an error.
template <class Answer>
Answer failed_answer(std::uint32_t request, const char* error) {
    Answer answer;
    answer.request = request;
    answer.error = error;
    return answer;
}

bool is_townsfolk(const Command& command) { return std::holds_alternative<Townsfolk>(command.value); }

// Holds what must outlast a single connection: the view, a queued ticket, the retry counters and
// commands taken early from the channel. What belongs to one connection lives in Session. Nothing
// is locked, so the executor must not run the task and the operations it spawns at the same time.
class Task {
public:
    Task(asio::any_io_executor executor, network::LinkSender link, ClientConfig config, HelloValues hello,
         packs::TicketProvider tickets, CommandReceiver commands, Options options)
        : executor_(executor),
          link_(std::move(link)),
          config_(std::move(config)),
          hello_(hello),
          tickets_(std::move(tickets)),
          commands_(std::move(commands)),
          options_(std::move(options)),
          clock_(options_.clock != nullptr ? options_.clock : &steady_clock()),
          wake_(executor),
          backoff_(options_.timing.first_backoff),
          random_(std::random_device{}()) {
        commands_.bind(executor);
        // The waits below sleep on wake_ and rely on the channel to notify it when a command
        // arrives; otherwise a stop would be noticed only when a timer ran out.
        commands_.watch(&wake_);
    }
    // wake_ is declared after commands_ and so is destroyed before it. Detaching here keeps the
    // receiver from holding a pointer to a dead signal.
    ~Task() { commands_.watch(nullptr); }

    asio::awaitable<void> run();

private:
    void send(network::LinkMessage message) { send_link(link_, std::move(message)); }
    Clock::time_point now() const { return clock_->now(); }
    void end(EndReason reason) {
        // Set before sending, so that an exception from the send does not make broke_off report a
        // second end.
        ended_ = true;
        // The counters come from the current view. Without one, because no session was made or the
        // world no longer knew it, default counters are sent.
        send({network::Ended{std::move(reason), view_ ? view_->counters : qm_proto::wire::replica::Counters{}}});
    }

public:
    // The run broke off with an exception; the session still hears of the
    // end, once, so that it never waits for a link that is gone.
    void broke_off(std::exception_ptr failure) {
        if (ended_) return;
        std::string text = "the world link failed";
        try {
            // Rethrowing is the way to reach the text inside an exception_ptr. Something thrown
            // that is not a std::exception leaves the general text.
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            text += ": ";
            text += e.what();
        } catch (...) {
        }
        end(EndReason::error(std::move(text)));
    }

private:

    // ------------------------------------------------------------ waiting with stop

    // Moves what waits on the channel into the held queue; true when a stop
    // is among the held commands or the channel is closed.
    bool stop_requested_now() {
        while (auto command = commands_.try_receive()) held_.push_back(std::move(*command));
        // The whole queue is searched, so a stop waiting behind other commands is noticed too. The
        // commands stay held in their order for the next session to handle.
        const bool stop = std::any_of(held_.begin(), held_.end(),
                                      [](const Command& c) { return std::holds_alternative<Stop>(c.value); });
        return stop || commands_.closed();
    }

    // Waits for the operation, or for a stop (none).
    template <class T>
    asio::awaitable<std::optional<T>> until_stop(asio::awaitable<T> operation) {
        // Shared between the waiting loop and the detached operation. The shared_ptr lets the
        // operation finish and write its result even after the loop, or the whole task, has gone.
        struct Shared {
            std::optional<T> result;
            std::exception_ptr failure;
            Signal* wake = nullptr;
        };
        auto shared = std::make_shared<Shared>();
        shared->wake = &wake_;
        asio::co_spawn(executor_, finish_into(shared, std::move(operation)), asio::detached);
        for (;;) {
            // What the operation threw is the task's to end with.
            if (shared->failure) std::rethrow_exception(shared->failure);
            // Checked before the stop, so an operation that has already finished is not thrown
            // away. A stop that came at the same moment stays in the channel for the next wait or
            // the serving loop.
            if (shared->result) co_return std::move(shared->result);
            if (stop_requested_now()) {
                // The null pointer tells finish_into that nobody is waiting. It must be set before
                // the task can be destroyed, or a late finish would notify a dead signal.
                shared->wake = nullptr;  // the operation is abandoned
                co_return std::nullopt;
            }
            // No time limit applies here: the operation must end by its own deadlines, or a stop
            // must arrive. Other commands wake the loop as well, and it simply checks again.
            co_await wake_.wait(Deadline::max());
        }
    }
    template <class Shared, class T>
    static asio::awaitable<void> finish_into(std::shared_ptr<Shared> shared, asio::awaitable<T> operation) {
        std::optional<T> result;
        std::exception_ptr failure;
        try {
            T value = co_await std::move(operation);
            result.emplace(std::move(value));
        } catch (...) {
            // The coroutine was spawned detached, which discards exceptions. Without this catch
            // the loop in until_stop would never learn that the operation is over.
            failure = std::current_exception();
        }
        // The wait was abandoned, so the result is dropped and the task is not touched.
        if (shared->wake == nullptr) co_return;
        shared->failure = failure;
        if (result) shared->result.emplace(std::move(*result));
        shared->wake->notify();
    }

    // True when a stop came first.
    asio::awaitable<bool> pause_or_stop(std::chrono::milliseconds duration) {
        // Fixed once before the loop, so commands that wake the wait early do not lengthen the
        // pause.
        const Deadline until = now() + duration;
        for (;;) {
            // The stop is checked before the time, so even a pause of zero length notices one.
            if (stop_requested_now()) co_return true;
            if (now() >= until) co_return false;
            co_await clock_->wait(wake_, until);
        }
    }

    void discard_townsfolk_commands() {
        // Drops Townsfolk commands still waiting in the channel and moves the others behind those
        // already held, keeping their order.
        while (auto command = commands_.try_receive()) {
            if (!is_townsfolk(*command)) held_.push_back(std::move(*command));
        }
    }

    // ------------------------------------------------------------ attempts

    // True when the run goes on with a new attempt; false when it ended.
    asio::awaitable<bool> on_failure(const Error& error) {
        const Clock::time_point at = now();
        // Marks the first failure in a row. A new session or a place in the queue clears it, and
        // on_transient_refusal shares it, so failures and refusals count towards the same limit.
        if (!streak_) streak_ = at;
        // The first failure has an age of zero and so is retried. If give_up were 60 s, failures
        // at 0, 30 and 60 s would be retried and one at 61 s would end the run.
        if (at - *streak_ > options_.timing.give_up) {
            end(EndReason::error(error.message()));
            co_return false;
        }
        const bool again = co_await backoff_wait();
        co_return again;
    }

    asio::awaitable<bool> backoff_wait() {
        const bool stopped = co_await pause_or_stop(backoff_);
        if (stopped) {
            end(EndReason::of(Code::kStopped));
            co_return false;
        }
        // Doubled after the pause, so the first wait is first_backoff itself. With a first wait of
        // 500 ms and a maximum of 3 s the pauses would be 500, 1000, 2000, 3000 and 3000 ms. A
        // successful hello sets it back.
        backoff_ = std::min(backoff_ * 2, options_.timing.max_backoff);
        co_return true;
    }

    asio::awaitable<bool> on_transient_refusal(const frame::Refusal& refusal) {
        const Clock::time_point at = now();
        // Ages are compared in whole seconds, and reaching the limit is enough, unlike in
        // on_failure. If give_up were 60 s, a refusal after 59.9 s would count as 59 and be
        // retried, while one after 60 s would end the run.
        if (streak_ && std::chrono::duration_cast<std::chrono::seconds>(at - *streak_) >=
                           std::chrono::duration_cast<std::chrono::seconds>(options_.timing.give_up)) {
            end(EndReason::refused(refusal));
            co_return false;
        }
        if (!streak_) streak_ = at;
        const bool again = co_await backoff_wait();
        co_return again;
    }

    // The queue: the place is reported, the ticket held, and the channel read
    // directly for the wait, dropping what is not a stop.
    asio::awaitable<bool> queue(const frame::Refusal& refusal, std::optional<HeldTicket>& ticket) {
        // Time spent in the queue does not count towards giving up; a later failure starts a new
        // streak.
        streak_.reset();
        // Keeps the ticket for the next attempt, which uses it again if it is still younger than
        // ticket_reuse.
        held_ticket_ = std::move(ticket);
        send({network::Queued{refusal.place}});
        const Deadline until = now() + options_.timing.queue_wait;
        for (;;) {
            while (auto command = commands_.try_receive()) {
                if (std::holds_alternative<Stop>(command->value)) {
                    end(EndReason::of(Code::kStopped));
                    co_return false;
                }
            }
            // Looked at only after the channel has been emptied. A closed channel can bring no
            // stop any more, so it counts as one.
            if (commands_.closed()) {
                end(EndReason::of(Code::kStopped));
                co_return false;
            }
            if (now() >= until) co_return true;
            co_await clock_->wait(wake_, until);
        }
    }

    // True when the run goes on.
    asio::awaitable<bool> on_refusal(const frame::Refusal& refusal, std::optional<HeldTicket>& ticket) {
        using K = frame::Refusal::Kind;
        // A view means the refused hello asked to resume a session; without one it asked for a new
        // session with a ticket. Several kinds below mean different things in the two cases.
        const bool with_view = view_.has_value();
        switch (refusal.kind) {
            case K::kStamp:
                // These retries use a fixed pause and their own count, apart from the streak and
                // the backoff. The count runs across attempts and returns to zero when a session
                // starts.
                if (busy_retries_ < kMaxBusyRetries) {
                    ++busy_retries_;
                    const bool stopped = co_await pause_or_stop(options_.timing.busy_retry);
                    if (stopped) {
                        end(EndReason::of(Code::kStopped));
                        co_return false;
                    }
                    co_return true;
                }
                end(EndReason::of(Code::kRetriesExhausted));
                co_return false;
            case K::kFull:
                // Only a new session that was given a place waits in the queue. A resumption, or a
                // full world that names no place, is retried with backoff like an unavailable one.
                if (!with_view && refusal.place > 0) {
                    const bool again = co_await queue(refusal, ticket);
                    co_return again;
                }
                break;
            case K::kResumeUnknown:
                if (with_view) {
                    // The world no longer knows the session, so the next attempt asks for a ticket
                    // and starts afresh without a pause. Intents and play requests kept for
                    // resending live in the view and go with it.
                    view_.reset();
                    co_return true;
                }
                end(EndReason::refused(refusal));
                co_return false;
            case K::kTicket:
            case K::kSessionEnded:
                end(with_view ? EndReason::refused(refusal) : EndReason::of(Code::kRejected));
                co_return false;
            case K::kUnavailable: break;
            default: end(EndReason::refused(refusal)); co_return false;
        }
        // Reached by an unavailable world and by a full one without a queue place.
        const bool again = co_await on_transient_refusal(refusal);
        co_return again;
    }

    // ------------------------------------------------------------ the session

    struct Session {
        Established link;
        // Set at the start and then by datagrams alone. Frames on the stream do not put off the
        // silence limit.
        Clock::time_point last_datagram;
        Clock::time_point next_stats;
        // Requests waiting for an answer, by request number. Each of the three kinds has its own
        // map and its own limit of kMaxPendingSlots.
        std::map<std::uint64_t, ReplySender<qm_proto::settings::Reply>> settings;
        std::map<std::uint32_t, ReplySender<play::MarketReply>> service;
        std::map<std::uint32_t, ReplySender<play::AuctionPage>> auction;
        // Set when resending kept requests fails at the start of the session; serve() then returns
        // at once and asks for a new attempt.
        bool lost = false;
    };

    asio::awaitable<bool> write_frame(Session& s, std::uint16_t type, std::span<const std::uint8_t> payload) {
        const qm_proto::wire::bits::Bytes bytes = frame::frame(type, payload);
        // Waits without a deadline for the stream to take the bytes, and the serving loop does
        // nothing else meanwhile. Callers learn only whether it worked.
        auto sent = co_await send_all(s.link.connection, s.link.stream, bytes, Deadline::max());
        co_return sent.has_value();
    }
    static std::span<const std::uint8_t> bytes_of(const std::string& text) {
        // Only a view of the text, so callers keep the string in a named variable until the write
        // is done.
        return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }

    void answer_all_lost(Session& s) {
        // These requests are not sent again on the next connection, so each requester is told now
        // rather than left waiting for a reply that cannot come.
        for (auto& [number, slot] : s.service) slot.answer(failed_answer<play::MarketReply>(number, kLost));
        for (auto& [number, slot] : s.auction) slot.answer(failed_answer<play::AuctionPage>(number, kLost));
        for (auto& [number, slot] : s.settings) {
            qm_proto::settings::Reply reply;
            reply.reason = qm_proto::settings::ReplyReason::kUnavailable;
            slot.answer(std::move(reply));
        }
        s.service.clear();
        s.auction.clear();
        s.settings.clear();
    }

    // Keeps the slot, or answers it at once when its kind is full or the
    // number is already pending; true when kept.
    template <class Map, class Sender, class Busy>
    static bool keep_slot(Map& map, typename Map::key_type number, Sender& slot, Busy busy) {
        // A repeated number is answered through the new sender; the request already pending keeps
        // its slot and can still get its reply.
        if (map.size() >= kMaxPendingSlots || map.contains(number)) {
            slot.answer(busy());
            return false;
        }
        map.emplace(number, std::move(slot));
        return true;
    }

    // None: the session goes on.
    // The command by reference: a command built in the co_await expression
    // that calls this could be destroyed twice by g++ 12.
    asio::awaitable<std::optional<SessionEnd>> handle_command(Session& s, Command& command) {
        if (auto* input = std::get_if<Input>(&command.value)) {
            // Added before recent_inputs looks, so the input for this tick comes first. The
            // earlier ticks sent along let the world fill in inputs from datagrams that were lost.
            inputs_.add(input->tick, input->input);
            const std::vector<qm_move::QuantizedInput> recent = recent_inputs(inputs_, input->tick);
            const qm_proto::wire::replica::Report report = view_->report();
            qm_proto::wire::datagram::InputHeader header;
            header.report = report.number;
            header.claim = report.claim;
            header.command_flag = (input->flags & 1) != 0;
            header.events_received = view_->events_received;
            header.tick = input->tick;
            qm_proto::wire::bits::BitWriter out;
            header.encode(out);
            qm_proto::wire::schema::encode_inputs(out, recent);
            (void)s.link.connection.send_datagram(out.bytes());  // a lost input is a lost datagram
            co_return std::nullopt;
        }
        // Input travels by datagram and has returned by now. The other commands are written to the
        // stream, where a failed write means the connection is gone.
        bool written = true;
        if (auto* intent = std::get_if<Intent>(&command.value)) {
            // Recorded before the write, so an intent whose write fails is still there for
            // session() to send again after a resumption.
            view_->kept_intents.push_back(intent->intent);
            const qm_proto::wire::bits::Bytes payload = intent->intent.encode();
            written = co_await write_frame(s, frame::types::kIntent, payload);
        } else if (auto* request = std::get_if<Play>(&command.value)) {
            auto payload = request->request->encode();
            // A request that cannot be encoded is dropped before it is recorded, so it is never
            // resent, and the session goes on.
            if (!payload) co_return std::nullopt;
            view_->pending_play_requests.push_back(*request->request);
            written = co_await write_frame(s, frame::types::kPlayRequest, *payload);
        } else if (auto* townsfolk = std::get_if<Townsfolk>(&command.value)) {
            auto payload = townsfolk->request->encode();
            if (!payload) co_return std::nullopt;
            written = co_await write_frame(s, frame::types::kTownsfolkRequest, *payload);
        } else if (auto* service = std::get_if<Service>(&command.value)) {
            const std::uint32_t number = service->request->request;
            auto busy = [number] { return failed_answer<play::MarketReply>(number, kTooMany); };
            // Makes the same test as keep_slot before building the text. Nothing is awaited in
            // between, so the keep_slot below does keep the slot and its result needs no check.
            if (s.service.size() >= kMaxPendingSlots || s.service.contains(number)) {
                service->reply.answer(busy());
                co_return std::nullopt;
            }
            const std::string payload = service->request->to_json();
            keep_slot(s.service, number, service->reply, busy);
            written = co_await write_frame(s, service->request->frame_type(), bytes_of(payload));
        } else if (auto* auction = std::get_if<Auction>(&command.value)) {
            const std::uint32_t number = auction->query->request;
            auto busy = [number] { return failed_answer<play::AuctionPage>(number, kTooMany); };
            // The slot is stored before the write. If the write fails, the requester gets its
            // answer when the session clears its pending slots.
            if (!keep_slot(s.auction, number, auction->reply, busy)) co_return std::nullopt;
            const std::string payload = auction->query->to_json();
            written = co_await write_frame(s, frame::types::kAuctionQuery, bytes_of(payload));
        } else if (auto* settings = std::get_if<Settings>(&command.value)) {
            const std::uint64_t number = settings->request->request;
            auto busy = [] {
                qm_proto::settings::Reply reply;
                reply.reason = qm_proto::settings::ReplyReason::kRate;
                return reply;
            };
            if (!keep_slot(s.settings, number, settings->reply, busy)) co_return std::nullopt;
            const std::string payload = settings->request->to_json();
            written = co_await write_frame(s, frame::types::kSettingsRequest, bytes_of(payload));
        } else {
            // What remains is treated as a stop. The connection is closed with code 0 before the
            // run ends.
            co_await s.link.connection.close(0, "finished");
            co_return EndReason::of(Code::kStopped);
        }
        if (!written) co_return Reconnect{false};
        co_return std::nullopt;
    }

    void handle_datagram(std::span<const std::uint8_t> bytes) {
        auto received = view_->receive(bytes);
        auto& counters = view_->counters;
        if (!received) {
            // A datagram that cannot be read is only counted. An unreadable frame on the stream,
            // by contrast, ends the run.
            ++counters.undecodable;
            return;
        }
        if (auto* slice = std::get_if<qm_proto::wire::replica::Slice>(&*received)) {
            ++counters.applied;
            // The datagram's size goes along with the slice; slices applied later from the held
            // ones report 0.
            send({network::SliceApplied{std::make_unique<qm_proto::wire::replica::Slice>(std::move(*slice)), now(),
                                        bytes.size()}});
        } else if (std::holds_alternative<qm_proto::wire::replica::Held>(*received)) {
            ++counters.held;
        } else if (std::holds_alternative<qm_proto::wire::replica::Stale>(*received)) {
            ++counters.stale;
        } else {
            ++counters.duplicate;
        }
    }

    void drop_pending_plays(std::uint32_t press) {
        // Removes the requests this event answers, so that they are not sent again after a
        // reconnect.
        std::erase_if(view_->pending_play_requests, [press](const play::PlayRequest& r) { return r.press == press; });
    }

    // Finds the waiting requester by number and answers it. A number nobody waits for is ignored.
    // The slot is freed before the answer is given.
    template <class Map, class Record>
    static void answer_slot(Map& map, typename Map::key_type number, Record record) {
        const auto it = map.find(number);
        if (it == map.end()) return;
        ReplySender sender = std::move(it->second);
        map.erase(it);
        sender.answer(std::move(record));  // a requester that went is no failure
    }

    static std::string in_bytes(const std::string& what, std::size_t size) {
        return what + " in " + std::to_string(size) + " bytes";
    }

    // None: the session goes on; otherwise the run ends with the error.
    std::optional<EndReason> handle_frame(Session& s, const world::Frame& f) {
        const auto& p = f.payload;
        // Types with a case of their own are passed on without adding to events_received. The
        // count given to the world on a resumption covers only the events decoded below the
        // switch.
        switch (f.type) {
            case frame::types::kPlayEvent: {
                auto event = play::PlayEvent::decode(p);
                if (!event) {
                    return EndReason::error("the world sent an invalid play event: " +
                                            in_bytes(event.error().message(), p.size()));
                }
                drop_pending_plays(event->press);
                send({network::Play{std::make_unique<play::PlayEvent>(std::move(*event))}});
                return std::nullopt;
            }
            case frame::types::kChatEvent: {
                auto event = play::ChatEvent::decode(p);
                if (!event) {
                    return EndReason::error("the world sent an invalid chat line: " +
                                            in_bytes(event.error().message(), p.size()));
                }
                // A chat line with press 0 belongs to no request and leaves the pending ones
                // alone.
                if (event->press != 0) drop_pending_plays(event->press);
                send({network::Chat{std::make_unique<play::ChatEvent>(std::move(*event))}});
                return std::nullopt;
            }
            case frame::types::kSettingsAnswer: {
                auto response = qm_proto::settings::Response::from_json(p);
                if (!response) return EndReason::error(play::kInvalidSettingsResponse);
                answer_slot(s.settings, response->request, std::move(response->reply));
                return std::nullopt;
            }
            case frame::types::kNewMail: {
                if (p.size() != 8) return EndReason::error("invalid new mail notice");
                std::uint64_t value = 0;
                // Reads the eight bytes as a little-endian number by starting at the last one. The
                // bytes 2c 01 followed by six zeros give 1 * 256 + 44 = 300.
                for (int i = 7; i >= 0; --i) value = value << 8 | p[static_cast<std::size_t>(i)];
                send({network::NewMail{value}});
                return std::nullopt;
            }
            case frame::types::kAuctionPage: {
                auto page = play::AuctionPage::from_json(p);
                if (!page) return EndReason::error(play::kInvalidAuctionPage);
                answer_slot(s.auction, page->request, std::move(*page));
                return std::nullopt;
            }
            case frame::types::kMarketReply: {
                auto reply = play::MarketReply::from_json(p);
                if (!reply) return EndReason::error(play::kInvalidMarketResponse);
                answer_slot(s.service, reply->request, std::move(*reply));
                return std::nullopt;
            }
            case frame::types::kServicePanel: {
                auto panel = play::ServicePanel::from_json(p);
                if (!panel) return EndReason::error(play::kInvalidMarketService);
                send({network::ServicePanel{std::make_unique<play::ServicePanel>(std::move(*panel))}});
                return std::nullopt;
            }
            case frame::types::kTownsfolkEvent: {
                auto event = play::TownsfolkEvent::decode(p);
                if (!event) return EndReason::error("the world sent an invalid townsfolk event");
                send({network::Townsfolk{std::make_unique<play::TownsfolkEvent>(std::move(*event))}});
                return std::nullopt;
            }
            default: break;
        }
        // All other types are tried as replica events. Decoding needs the view's slot width, so it
        // depends on the hello the view was built from.
        auto event = qm_proto::wire::schema::Event::decode(f.type, p, view_->slot_bits());
        if (!event) {
            return EndReason::error("the world sent an unreadable event: kind " + hex_type(f.type) + ", " +
                                    in_bytes(event.error().message(), p.size()));
        }
        const auto* slots = std::get_if<qm_proto::wire::schema::SlotChanges>(&event->value);
        if (slots != nullptr) {
            // Applied before the event is counted or passed on; an invalid slot ends the run with
            // neither done.
            if (!view_->apply_slots(slots->tick, slots->released, slots->assigned)) {
                return EndReason::error("the world named a slot out of range");
            }
        }
        ++view_->events_received;
        send({network::Event{std::make_unique<qm_proto::wire::schema::Event>(std::move(*event))}});
        // The event has been moved away by now, so slots may only be compared with null, not
        // followed. The retry comes after the event is sent, so the session hears of the slot
        // change before the slices that waited for it.
        if (slots != nullptr) {
            // Half a second in ticks, rounded up: 30 ticks a second give 15, and 25 give 13.
            const std::uint32_t window = (static_cast<std::uint32_t>(view_->hello().tick_hz) + 1) / 2;
            // The view counts what its retry applies.
            for (auto& slice : view_->retry_held(window)) {
                send({network::SliceApplied{std::make_unique<qm_proto::wire::replica::Slice>(std::move(slice)),
                                            now(), 0}});
            }
        }
        return std::nullopt;
    }

    asio::awaitable<SessionEnd> serve(Session& s) {
        if (s.lost) co_return Reconnect{false};
        Connection& connection = s.link.connection;
        connection.watch(&wake_);
        // Detaches the signal on every way out of serve(), an exception included, because the
        // connection stays in the Session after this loop.
        struct Unwatch {
            Connection& c;
            ~Unwatch() { c.watch(nullptr); }
        } unwatch{connection};
        for (;;) {
            const Deadline silence = s.last_datagram + options_.timing.silence;
            std::optional<SessionEnd> outcome;
            bool handled = false;
            // Each pass handles at most one thing and then starts again at a random source, so a
            // busy one cannot shut out the rest. A start of 3 tries 3, 4, 0, 1, 2 and stops at the
            // first that has work.
            const int first = std::uniform_int_distribution<int>(0, 4)(random_);
            for (int i = 0; i < 5 && !handled; ++i) {
                switch ((first + i) % 5) {
                    case 0: {
                        std::optional<Command> command;
                        // Held commands were taken from the channel earlier, so they go before
                        // anything still in it.
                        if (!held_.empty()) {
                            command = std::move(held_.front());
                            held_.pop_front();
                        } else {
                            command = commands_.try_receive();
                            // A channel that is closed and empty acts as a stop, after the
                            // commands left in it have been handled.
                            if (!command && commands_.closed()) command = Command{Stop{}};
                        }
                        if (!command) break;
                        handled = true;
                        outcome = co_await handle_command(s, *command);
                        break;
                    }
                    case 1: {
                        auto datagram = connection.try_receive_datagram();
                        if (!datagram) {
                            // Checked only when no datagram is left, so those that arrived before
                            // the close are still applied.
                            if (connection.closed()) {
                                handled = true;
                                outcome = close_outcome(connection);
                            }
                            break;
                        }
                        handled = true;
                        s.last_datagram = now();
                        handle_datagram(*datagram);
                        break;
                    }
                    case 2: {
                        auto read = world::try_read_frame(s.link.reader, connection, s.link.stream);
                        if (read && std::holds_alternative<world::NoFrameYet>(*read)) break;
                        handled = true;
                        // A stream that ends or fails is treated as a lost connection: the peer's
                        // close code decides between a new attempt and the end, and without a code
                        // the run tries again.
                        if (!read || std::holds_alternative<world::StreamEnded>(*read)) {
                            outcome = close_outcome(connection);
                            break;
                        }
                        if (auto error = handle_frame(s, std::get<world::Frame>(*read))) outcome = std::move(*error);
                        break;
                    }
                    case 3: {
                        // next_stats begins at the session's start, so the first statistics are
                        // due at once.
                        if (now() < s.next_stats) break;
                        handled = true;
                        s.next_stats = now() + options_.timing.stats;
                        send({network::LinkStats{connection.counters()}});
                        break;
                    }
                    case 4: {
                        if (now() < silence) break;
                        handled = true;
                        // No datagram came within the silence limit. The connection is closed from
                        // this side and the view is kept, so the next attempt tries to resume.
                        co_await connection.close(5, "silent");
                        outcome = Reconnect{false};
                        break;
                    }
                }
            }
            if (outcome) co_return std::move(*outcome);
            // Sleeps only after a pass in which no source had work, and no longer than the nearer
            // of the two timed cases.
            if (!handled) co_await clock_->wait(wake_, std::min(silence, s.next_stats));
        }
    }

    // True when the run goes on with a new attempt.
    asio::awaitable<bool> session(Established& link) {
        // A completed hello ends the run of failures, so the next trouble starts with full retry
        // limits and the shortest backoff.
        streak_.reset();
        busy_retries_ = 0;
        backoff_ = options_.timing.first_backoff;
        const bool resumed = view_.has_value();
        if (resumed) {
            // An existing view is carried over to the new connection and keeps its event count,
            // intents and pending requests.
            view_->restart_link();
            view_->adopt_hello(link.hello);
        } else {
            view_.emplace(link.hello);
        }
        const Clock::time_point at = now();
        Session s{std::move(link), at, at, {}, {}, {}, false};
        const std::uint32_t seen = s.link.hello.intents_received;
        // The world's hello says how many intents it has received, and that number is the index of
        // the first one to resend. With five kept and three received, those at 3 and 4 go out
        // again. This needs kept_intents to stay complete and in order from the start of the
        // session.
        for (std::size_t i = seen; i < view_->kept_intents.size() && !s.lost; ++i) {
            const qm_proto::wire::bits::Bytes payload = view_->kept_intents[i].encode();
            const bool written = co_await write_frame(s, frame::types::kIntent, payload);
            s.lost = !written;
        }
        // Play requests have no such count, so those without an answer so far are all sent again.
        // One that does not encode is skipped.
        for (std::size_t i = 0; i < view_->pending_play_requests.size() && !s.lost; ++i) {
            auto payload = view_->pending_play_requests[i].encode();
            if (!payload) continue;
            const bool written = co_await write_frame(s, frame::types::kPlayRequest, *payload);
            s.lost = !written;
        }
        // Skipped for the first session, so Townsfolk commands given before it are still sent.
        if (had_session_) discard_townsfolk_commands();
        had_session_ = true;
        // Sent before serving begins, so the session knows of the link before any event or slice
        // from it.
        send({network::SessionSet{std::make_unique<frame::ServerHello>(s.link.hello), last_stamp_, resumed}});

        SessionEnd end_of = co_await serve(s);
        // Done on both outcomes and before the end or the reconnect is announced, so requesters
        // have their answers first.
        answer_all_lost(s);
        if (auto* reconnect = std::get_if<Reconnect>(&end_of)) {
            discard_townsfolk_commands();
            send({network::Reconnecting{reconnect->stopping}});
            co_return true;
        }
        end(std::get<EndReason>(std::move(end_of)));
        co_return false;
    }

    asio::awaitable<bool> attempt();

    asio::any_io_executor executor_;
    network::LinkSender link_;
    ClientConfig config_;
    HelloValues hello_;
    packs::TicketProvider tickets_;
    CommandReceiver commands_;
    Options options_;
    // Not owned. A clock given through the options must outlive the task.
    TaskClock* clock_;
    Signal wake_;

    // Commands taken from the channel during waits between sessions, oldest first.
    std::deque<Command> held_;
    // Holding a value means there is a session to resume. This decides whether an attempt needs a
    // ticket, how a refusal is read and what a new link sends again.
    std::optional<qm_proto::wire::replica::View> view_;
    // Filled only by queue() and used up or dropped by the next attempt.
    std::optional<HeldTicket> held_ticket_;
    qm_core::ContentStamp last_stamp_{};
    std::optional<Clock::time_point> streak_;
    std::chrono::milliseconds backoff_;
    std::uint32_t busy_retries_ = 0;
    bool had_session_ = false;
    bool ended_ = false;
    InputHistory inputs_;
    std::minstd_rand random_;
};

asio::awaitable<bool> Task::attempt() {
    const Clock::time_point start = now();
    std::optional<HeldTicket> ticket;
    if (!view_) {
        // Ages are compared in whole seconds and must be below the limit. If ticket_reuse were 60
        // s, a ticket 59.9 s old would be used and one 60 s old replaced.
        if (held_ticket_ && std::chrono::duration_cast<std::chrono::seconds>(start - held_ticket_->obtained) <
                                std::chrono::duration_cast<std::chrono::seconds>(options_.timing.ticket_reuse)) {
            ticket = std::move(held_ticket_);
        } else {
            asio::awaitable<packs::TicketOutcome> asking = tickets_();
            auto outcome = co_await until_stop(std::move(asking));
            if (!outcome) {
                end(EndReason::of(Code::kStopped));
                co_return false;
            }
            if (!*outcome) {
                const NoTicket& no = outcome->error();
                // A stated reason or a rate limit may pass, so both are retried with backoff. The
                // other kinds end the run.
                switch (no.kind()) {
                    case NoTicket::Kind::kReason:
                    case NoTicket::Kind::kRateLimited: {
                        const Error failed(no.kind() == NoTicket::Kind::kReason ? "no world ticket: " + no.text()
                                                                                 : "no world ticket: rate limited");
                        const bool again = co_await on_failure(failed);
                        co_return again;
                    }
                    case NoTicket::Kind::kSignedOut: end(EndReason::of(Code::kRejected)); co_return false;
                    case NoTicket::Kind::kUnsettled: end(EndReason::of(Code::kRetriesExhausted)); co_return false;
                    case NoTicket::Kind::kOutdated: {
                        frame::Refusal refusal;
                        // Reported as a schema refusal, so the session sees the same reason as
                        // when the world itself refuses the schema.
                        refusal.kind = frame::Refusal::Kind::kSchema;
                        end(EndReason::refused(refusal));
                        co_return false;
                    }
                }
                co_return false;
            }
            // Uses the time before the request, so the ticket counts as slightly older than it is
            // and is replaced early rather than late.
            ticket = HeldTicket{std::move(**outcome), start};
        }
        held_ticket_.reset();
    }

    ConnectPlan plan{config_, hello_, options_.timing, options_.resolver, std::nullopt, std::nullopt, {}, 0};
    if (view_) {
        plan.session_id = view_->hello().session_id;
        plan.resume_secret = view_->hello().resume_secret;
        plan.events_received = view_->events_received;
    } else if (ticket) {
        plan.ticket = ticket->ticket;
        // Kept in the task because a later resumption carries no ticket, yet its SessionSet
        // message still reports the stamp.
        last_stamp_ = ticket->ticket.stamp;
    }
    asio::awaitable<AttemptEnd> connecting = connect(std::move(plan));
    auto ended = co_await until_stop(std::move(connecting));
    if (!ended) {
        end(EndReason::of(Code::kStopped));
        co_return false;
    }
    bool again = false;
    if (auto* link = std::get_if<Established>(&*ended)) {
        again = co_await session(*link);
    } else if (auto* refusal = std::get_if<frame::Refusal>(&*ended)) {
        // The ticket goes along so that queue() can keep it for the next attempt.
        again = co_await on_refusal(*refusal, ticket);
    } else {
        again = co_await on_failure(std::get<Failure>(*ended).error);
    }
    co_return again;
}

asio::awaitable<void> Task::run() {
    // Every co_await of this task stands alone in its statement, never inside
    // a condition or a return: g++ 12 miscompiles some of those forms.
    for (;;) {
        const bool again = co_await attempt();
        if (!again) break;
    }
}

}  // namespace

// Owns the task for the whole run. The task lives in this coroutine's frame, so its signal and
// view stay put while the inner coroutines refer to them.
asio::awaitable<void> run(walk::network::LinkSender link, ClientConfig config, HelloValues hello,
                          packs::TicketProvider tickets, CommandReceiver commands, Options options) {
    // The executor is awaited in a statement of its own: g++ 12 may destroy
    // the arguments of a call that holds a co_await before the call runs.
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    Task task(executor, std::move(link), std::move(config), hello, std::move(tickets), std::move(commands),
              std::move(options));
    std::exception_ptr failure;
    try {
        co_await task.run();
    } catch (...) {
        // Only stored here; once the handler is left, broke_off turns it into an Ended message,
        // unless one was already sent.
        failure = std::current_exception();
    }
    if (failure) task.broke_off(failure);
}

}  // namespace qm_net::world_client
