/*
 * Drives the sign-in worker through its job and answer channels with a scripted connection, then
 * checks the connector that reads pin files. Jobs sent to a Worker reach the connector and the
 * session on the worker's thread, and these append to a mutex-guarded Log that the tests compare
 * with an expected order of events. Tests that change a failure flag midway first take the pending
 * answer with next(), so the worker is not using the flag at that moment. The last test has no
 * worker and calls the connector directly.
 */
#include "qm_client/auth.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "qm_net/testing/pki.hpp"
#include "temp_folder.hpp"

namespace qm_client::auth {
namespace {

using qm_proto::LoginRequest;
using qm_proto::LoginResponse;

// What the fake connections saw, in order: "connect", "connect failed",
// "request <token>", "close".
struct Log {
    std::mutex mutex;
    std::vector<std::string> events;
    // The worker's thread reads both flags without the mutex, so a test may write them only before
    // it sends a job or after next() has taken the answer to the last one.
    bool connect_fails = false;
    bool requests_fail = false;
    void add(std::string e) {
        const std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
    // Copies under the lock, so a test can compare the events while the worker goes on adding
    // more.
    std::vector<std::string> copy() {
        const std::lock_guard lock(mutex);
        return events;
    }
};

class FakeSession final : public Session {
public:
    explicit FakeSession(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    std::optional<LoginResponse> request(const LoginRequest& r) override {
        log_->add("request " + std::get<LoginRequest::Device>(r.value).device_token);
        // The event is logged before the failure is decided, so a request that fails still shows
        // in the log.
        if (log_->requests_fail) return std::nullopt;
        return LoginResponse{qm_proto::LoginResponse::PasskeySkipped{}};
    }
    void close() override { log_->add("close"); }

private:
    std::shared_ptr<Log> log_;
};

// The lambda holds the log by shared pointer, so the log lives as long as the worker keeps the
// connector. A null session stands for a connect that failed.
Connector fake(const std::shared_ptr<Log>& log) {
    return [log]() -> std::unique_ptr<Session> {
        if (log->connect_fails) {
            log->add("connect failed");
            return nullptr;
        }
        log->add("connect");
        return std::make_unique<FakeSession>(log);
    };
}

// The id comes back in the answer. With `fresh` true the worker makes a new connection; with false
// it may only use the one already open.
Job device(std::string token, std::uint64_t id, bool fresh) {
    return RequestJob{LoginRequest{LoginRequest::Device{std::move(token)}}, id, fresh};
}

// Answers come from the worker thread; wait for them without sleeping.
Answer next(Worker& w) {
    // There is no time limit here: call this once for each request job sent, since a CloseJob gets
    // no answer and waiting for one would hang the test.
    for (;;) {
        if (auto a = w.answers.try_receive()) return std::move(*a);
        std::this_thread::yield();
    }
}

TEST(SignInWorker, FreshRequestConnectsAndFollowUpsShareTheConnection) {
    auto log = std::make_shared<Log>();
    Worker w = Worker::start_with(fake(log));
    w.jobs.send(device("a", 1, true));
    w.jobs.send(device("b", 2, false));
    const Answer first = next(w);
    const Answer second = next(w);
    EXPECT_EQ(first.id, 1u);
    EXPECT_TRUE(first.response);
    EXPECT_EQ(second.id, 2u);
    EXPECT_TRUE(second.response);
    // Two requests but one "connect": the second job was not fresh and went over the first one's
    // session. There is no "close" yet because the worker still holds its connection.
    EXPECT_EQ(log->copy(), (std::vector<std::string>{"connect", "request a", "request b"}));
}

TEST(SignInWorker, NoConnectionFailsAtOnceWithoutSending) {
    auto log = std::make_shared<Log>();
    Worker w = Worker::start_with(fake(log));
    w.jobs.send(device("a", 7, false));
    const Answer a = next(w);
    EXPECT_EQ(a.id, 7u);
    EXPECT_FALSE(a.response);
    // The log is empty, not even "connect": a job that is not fresh never makes the worker call
    // the connector.
    EXPECT_TRUE(log->copy().empty());

    // With a default-built Connector even a fresh job is answered, without a response.
    Worker none = Worker::start_with(Connector());
    none.jobs.send(device("a", 8, true));
    EXPECT_FALSE(next(none).response);
}

TEST(SignInWorker, FreshRequestClosesTheOldConnectionEvenWhenTheNewConnectFails) {
    auto log = std::make_shared<Log>();
    Worker w = Worker::start_with(fake(log));
    w.jobs.send(device("a", 1, true));
    next(w);
    log->connect_fails = true;
    w.jobs.send(device("b", 2, true));
    EXPECT_FALSE(next(w).response);
    // "close" comes before "connect failed": the old session is given up before the new connect is
    // tried, so it cannot serve as a fallback.
    EXPECT_EQ(log->copy(), (std::vector<std::string>{"connect", "request a", "close", "connect failed"}));
}

TEST(SignInWorker, FailedRequestDropsTheConnectionUntilAFreshOne) {
    auto log = std::make_shared<Log>();
    Worker w = Worker::start_with(fake(log));
    log->requests_fail = true;
    w.jobs.send(device("a", 1, true));
    EXPECT_FALSE(next(w).response);
    // Requests would succeed again from here, so job 2 can fail only because the connection was
    // dropped. The log confirms it by having no "request b".
    log->requests_fail = false;
    w.jobs.send(device("b", 2, false));
    EXPECT_FALSE(next(w).response);
    w.jobs.send(device("c", 3, true));
    EXPECT_TRUE(next(w).response);
    EXPECT_EQ(log->copy(),
              (std::vector<std::string>{"connect", "request a", "close", "connect", "request c"}));
}

TEST(SignInWorker, CloseJobAnswersNothingAndDroppingTheSenderClosesTheConnection) {
    auto log = std::make_shared<Log>();
    Worker w = Worker::start_with(fake(log));
    w.jobs.send(CloseJob{});  // nothing open: nothing happens
    w.jobs.send(device("a", 1, true));
    next(w);
    w.jobs.send(CloseJob{});
    w.jobs.send(device("b", 2, true));
    next(w);
    // Both request answers have been taken, so an answer to either CloseJob would leave one over
    // here.
    EXPECT_FALSE(w.answers.try_receive());
    { qm_core::Channel<Job>::Sender gone = std::move(w.jobs); }
    while (log->copy().size() < 6) std::this_thread::yield();
    // The last "close" happens on the worker's thread some time after the sender is gone, which is
    // why the loop above waits for the sixth event before this comparison.
    EXPECT_EQ(log->copy(),
              (std::vector<std::string>{"connect", "request a", "close", "connect", "request b", "close"}));
}

// A connection the configuration cannot make is answered with the fault, and
// nothing is sent.
TEST(SignInWorker, AConfigurationFaultIsHandedBackWithTheFailedAnswer) {
    auto log = std::make_shared<Log>();
    Worker w = Worker::start_with([log]() -> Connected {
        log->add("connect");
        return Connected::faulty("certificate file has no PEM certificates");
    });
    w.jobs.send(device("a", 4, true));
    const Answer a = next(w);
    EXPECT_EQ(a.id, 4u);
    EXPECT_FALSE(a.response);
    EXPECT_EQ(a.configuration_fault, "certificate file has no PEM certificates");
    // Only the connect that met it carries it.
    w.jobs.send(device("b", 5, false));
    EXPECT_FALSE(next(w).configuration_fault);
    // Job 5 is not fresh, so the connector is not called again and "connect" stands alone.
    EXPECT_EQ(log->copy(), (std::vector<std::string>{"connect"}));
}

// A pin file that is missing or holds no certificate is the configuration's
// fault: it is said once with the file's name, and no connection is tried.
TEST(SignInConnector, SaysAFaultyPinFileWithItsNameOnceAndTriesNoConnection) {
    const testing::TempFolder folder;
    const auto active = folder.path() / "root-a.pem";
    const auto backup = folder.path() / "root-b.pem";
    // Only the backup is written. The active file is missing at first, so the fault must come from
    // that one.
    testing::write_file(backup, qm_net::testing::test_roots().backup.pem());
    std::vector<std::string> said;
    qm_net::ClientConfig config{"127.0.0.1:9", "login.test", active, backup, std::nullopt};
    auto connect = net_connector(config, [&said](const std::string& line) { said.push_back(line); });
    ASSERT_TRUE(connect);
    // Both calls return the fault, but the second adds no line to `said`.
    for (int i = 0; i < 2; ++i) {
        const Connected connected = (*connect)();
        EXPECT_FALSE(connected.session);
        EXPECT_EQ(connected.configuration_fault, "read certificate file: No such file or directory");
    }
    // The pin file is read again on each call, so new content changes the fault without a new
    // connector.
    testing::write_file(active, "not a certificate\n");
    const Connected text = (*connect)();
    EXPECT_EQ(text.configuration_fault, "certificate file has no PEM certificates");
    // Three calls give two lines: the repeated fault is said once, and a different fault for the
    // same file is said again.
    EXPECT_EQ(said, (std::vector<std::string>{
                        "quillmarn sign-in configuration: " + active.string() +
                            ": read certificate file: No such file or directory",
                        "quillmarn sign-in configuration: " + active.string() + ": certificate file has no PEM certificates",
                    }));
}

}  // namespace
}  // namespace qm_client::auth
