/*
 * Runs sign-in requests on a detached worker thread, with jobs coming in and answers going out
 * over two channels. run() holds at most one open Session and replaces it through the Connector
 * when a request asks for a fresh one. NetSession and net_connector() turn coroutine calls into
 * blocking ones by running a shared io_context, which the worker thread drives. Between jobs the
 * same thread polls the context so the connection's own work goes on.
 */
#include "qm_client/auth.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <iostream>
#include <thread>

#include "qm_net/login_client.hpp"

namespace qm_client::auth {
namespace {

// How often the open connection gets to run while the worker waits for a job.
constexpr auto kIdleTurn = std::chrono::milliseconds(20);

// A request is answered even when there is no session to ask; its response is then empty. A failed
// request closes the session, so later ones get empty responses until one marked fresh connects
// again.
void run(Connector connect, qm_core::Channel<Job>::Receiver jobs, qm_core::Channel<Answer>::Sender answers) {
    std::unique_ptr<Session> open;
    const auto close = [&] {
        if (open) open->close();
        open.reset();
    };
    for (;;) {
        std::optional<Job> job = jobs.receive_for(kIdleTurn);
        if (!job) {
            // An empty receive means either a timeout or a closed channel; a closed one ends the
            // thread after the session is closed.
            if (jobs.closed()) return close();
            if (open) open->idle();
            continue;
        }
        if (std::holds_alternative<CloseJob>(*job)) {
            close();
            continue;
        }
        RequestJob& r = std::get<RequestJob>(*job);
        Answer answer{std::nullopt, r.id, std::nullopt};
        // The old session is closed before connecting, so the two do not overlap.
        if (r.fresh) {
            close();
            if (connect) {
                Connected connected = connect();
                open = std::move(connected.session);
                if (!open) answer.configuration_fault = std::move(connected.configuration_fault);
            }
        }
        if (open) {
            answer.response = open->request(r.request);
            if (!answer.response) close();
        }
        if (!answers.send(std::move(answer))) return close();
    }
}

// A login connection driven on the worker's own single-threaded runtime.
class NetSession final : public Session {
public:
    NetSession(std::shared_ptr<asio::io_context> io, qm_net::login_client::LoginLink link)
        : io_(std::move(io)), link_(std::move(link)) {}

    std::optional<qm_proto::LoginResponse> request(const qm_proto::LoginRequest& request) override {
        std::optional<qm_proto::LoginResponse> out;
        bool done = false;
        asio::co_spawn(
            *io_,
            [&]() -> asio::awaitable<void> {
                auto answer = co_await qm_net::login_client::request(link_, request);
                if (answer) out = std::move(*answer);
                done = true;
            },
            asio::detached);
        drive(done);
        return out;
    }

    void close() override {
        bool done = false;
        asio::co_spawn(
            *io_,
            [&]() -> asio::awaitable<void> {
                co_await link_.connection().close(0, "finished");
                done = true;
            },
            asio::detached);
        drive(done);
    }

    void idle() override {
        // poll() runs what is ready and returns, so waiting for jobs is not held up.
        io_->restart();
        io_->poll();
    }

private:
    void drive(const bool& done) {
        // A context that ran out of work stays stopped and run_one() would return 0 at once, so
        // restart() comes first. The loop also ends when no work is left, even if done is still
        // false.
        io_->restart();
        while (!done && io_->run_one() > 0) {
        }
    }

    // Declared before link_, so the link is destroyed while this reference still keeps the context
    // alive.
    std::shared_ptr<asio::io_context> io_;
    qm_net::login_client::LoginLink link_;
};

}  // namespace

// Nothing joins the thread; it ends when the job channel closes or an answer cannot be sent.
Worker Worker::start_with(Connector connector) {
    auto [job_sender, job_receiver] = qm_core::Channel<Job>::make();
    auto [answer_sender, answer_receiver] = qm_core::Channel<Answer>::make();
    std::thread(run, std::move(connector), std::move(job_receiver), std::move(answer_sender)).detach();
    return Worker{std::move(job_sender), std::move(answer_receiver)};
}

std::expected<Connector, std::string> net_connector(qm_net::ClientConfig config, Say say) {
    std::shared_ptr<asio::io_context> io;
    try {
        // Built here, not on the worker, so that a failure reaches the caller before a thread
        // starts.
        io = std::make_shared<asio::io_context>(1);
    } catch (const std::exception&) {
        return std::unexpected(std::string("cannot start sign-in worker"));
    }
    if (!say) {
        say = [](const std::string& line) {
            std::cerr << line << '\n';
            std::cerr.flush();
        };
    }
    // Only the worker thread connects; the last fault said is its own.
    auto said = std::make_shared<std::string>();
    return Connector([io, config = std::move(config), say = std::move(say), said]() -> Connected {
        // The pin files are read anew for every connection, so a fault mended
        // on disk is gone with the next try.
        if (auto pinned = qm_net::login_client::pinned_configuration(config); !pinned) {
            const qm_net::login_client::ConfigurationFault& fault = pinned.error();
            std::string line = "quillmarn sign-in configuration: ";
            if (fault.file) line += fault.file->string() + ": ";
            line += fault.error.text();
            // A fault repeated on the next try is said once; a try that passes the pin check
            // clears the memory, so the fault is said anew if it returns. The file path is put in
            // the spoken line and not added to the returned fault.
            if (line != *said) say(line);
            *said = std::move(line);
            return Connected::faulty(fault.error.text());
        }
        said->clear();
        std::optional<qm_net::login_client::LoginLink> link;
        bool done = false;
        asio::co_spawn(
            *io,
            [&]() -> asio::awaitable<void> {
                auto opened = co_await qm_net::login_client::connect(config);
                if (opened) link.emplace(std::move(*opened));
                done = true;
            },
            asio::detached);
        io->restart();
        while (!done && io->run_one() > 0) {
        }
        // A failed connection comes back as a plain empty Connected, not through faulty() like the
        // pin failure above.
        if (!link) return Connected();
        return Connected(std::make_unique<NetSession>(io, std::move(*link)));
    });
}

std::expected<Worker, std::string> Worker::start(std::optional<qm_net::ClientConfig> config) {
    if (!config) {
        // Still a runtime to build: its failure is the worker's one failure.
        auto none = net_connector(qm_net::ClientConfig{});
        if (!none) return std::unexpected(none.error());
        // With an empty Connector the worker still runs, and run() answers each request with an
        // empty response.
        return start_with(Connector());
    }
    auto connect = net_connector(std::move(*config));
    if (!connect) return std::unexpected(connect.error());
    return start_with(std::move(*connect));
}

}  // namespace qm_client::auth
