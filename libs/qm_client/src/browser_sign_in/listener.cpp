/*
 * Runs the local end of a browser sign-in: a one-shot HTTP listener on the loopback address, and a
 * launcher for the program that opens the browser. Listener::open binds a port and gives the
 * socket to a detached thread, which answers connections one after another until a request yields
 * an outcome, the deadline passes or the stop flag is set. The outcome reaches Listener::poll
 * through a channel. Launcher::open spawns the program and gives its pid to a reaper thread, which
 * sends the exit status to the Opening. start joins the two: it adds the listener's port to the
 * service address and passes the result to the opener.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

#include "qm_client/browser_sign_in.hpp"
#include "qm_client/strings.hpp"
#include "qm_core/text.hpp"

namespace qm_client::browser_sign_in {
namespace {

using Clock = std::chrono::steady_clock;

// Also bounds how late an idle listener notices the stop flag or its deadline.
constexpr auto kAcceptPoll = std::chrono::milliseconds(30);
// Applies to each recv or send call separately, not to the whole exchange.
constexpr int kConnectionTimeoutSeconds = 2;
constexpr std::size_t kReadChunk = 1024;
constexpr std::size_t kHeadLimit = 8192;
constexpr std::size_t kMaxHandoff = 512;

constexpr std::string_view kPageHead =
    "<!doctype html><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\">"
    "<title>Halvane</title><body style=\"font:18px system-ui;margin:3em;max-width:32em\"><p>";
constexpr std::string_view kPageTail = "</p></body>";

// Sole owner of one descriptor, with -1 for none. It can be moved but not copied, so two owners
// never close the same number.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        // Without this test a self-move would close the descriptor it is meant to keep.
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The percent sign is not in the set, so an escaped handoff is refused rather than decoded.
bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Content-Length counts bytes, as size() does, so UTF-8 text is measured correctly. "Connection:
// close" matches serve, which closes after one answer.
std::string response(std::string_view status, std::string_view body) {
    std::string out = "HTTP/1.1 ";
    out += status;
    out += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
    out += std::to_string(body.size());
    out += "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

// The status is 200 for failed and cancelled outcomes too; the difference lies in the text and in
// the outcome.
Answer page(std::string_view key, Outcome outcome) {
    std::string body(kPageHead);
    body += qm_core::escape_html(strings::text(key));
    body += kPageTail;
    return Answer{response("200 OK", body), std::move(outcome)};
}

// Returns whatever arrived before the blank line, the limit, a close, an error or a timeout. A
// partial head is not marked as such; answer judges the text as it stands.
std::string read_head(int fd) {
    std::string head;
    char chunk[kReadChunk];
    while (head.size() < kHeadLimit && head.find("\r\n\r\n") == std::string::npos) {
        // Asking for no more than the room left keeps the head within the limit: with 8000 bytes
        // held, at most 192 are read.
        const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, kHeadLimit - head.size()), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        head.append(chunk, static_cast<std::size_t>(n));
    }
    return head;
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a browser that closed early must not raise SIGPIPE
        // in the game.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        // send may take just a part, so the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// With O_NONBLOCK cleared, recv and send wait up to the timeouts set here instead of returning at
// once.
bool prepare(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return false;
    const timeval tv{kConnectionTimeoutSeconds, 0};
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

// Thread body. It owns the listening socket, so the port closes on whichever return is taken, and
// it sends at most one outcome. When it stops or times out, nothing is sent.
void serve(Fd listener, std::string state, Clock::time_point deadline, std::shared_ptr<std::atomic<bool>> stop,
           qm_core::Channel<Outcome>::Sender out) {
    pthread_setname_np(pthread_self(), "browser-sign-in");
    for (;;) {
        if (stop->load()) return;
        if (Clock::now() >= deadline) return;
        // The listening socket is non-blocking, so this returns at once and the loop gets back to
        // the stop flag and the deadline.
        const int accepted = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                std::this_thread::sleep_for(kAcceptPoll);
                continue;
            }
            // A signal or a browser that gave up before we took its
            // connection is no reason to stop waiting for the real return.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        Fd connection(accepted);
        if (!prepare(connection.get())) continue;
        const Answer a = answer(read_head(connection.get()), state);
        write_all(connection.get(), a.response);
        connection.reset();
        // A 404 carries no outcome, so a stray request does not end the wait.
        if (a.outcome) {
            out.send(*a.outcome);
            return;
        }
    }
}

}  // namespace

// The first pair with the key wins, and its value is returned undecoded as a view into query. A
// pair without '=' is skipped, while "key=" gives an empty value rather than nullopt.
std::optional<std::string_view> query_value(std::string_view query, std::string_view key) {
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == key) return pair.substr(eq + 1);
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

// Decides both the page and whether waiting ends. Requests that fail the checks up to the state
// get a 404 and no outcome; past that point each path ends the sign-in with Handoff, Cancelled or
// Failed.
Answer answer(std::string_view request, std::string_view expected_state) {
    const Answer not_found{response("404 Not Found", ""), std::nullopt};
    if (!qm_core::is_utf8(request)) return not_found;
    std::string_view line = request.substr(0, request.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || line.substr(0, space) != "GET") return not_found;
    std::string_view target = line.substr(space + 1);
    target = target.substr(0, target.find(' '));
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos || target.substr(0, question) != "/apple/return") return not_found;
    const std::string_view query = target.substr(question + 1);
    // A missing state is nullopt, which compares unequal to any string, so it is refused like a
    // wrong one.
    if (expected_state.empty() || query_value(query, "state") != expected_state) return not_found;

    // A handoff takes precedence over an error parameter. One that is empty, too long or has other
    // characters ends the sign-in as Failed.
    if (const auto handoff = query_value(query, "handoff")) {
        const bool valid = !handoff->empty() && handoff->size() <= kMaxHandoff &&
                           std::all_of(handoff->begin(), handoff->end(), is_unreserved);
        if (valid) return page("browser_page_done", Outcome{Outcome::Kind::Handoff, std::string(*handoff)});
        return page("browser_page_unfinished", Outcome{Outcome::Kind::Failed, {}});
    }
    const bool cancelled = query_value(query, "error") == std::string_view("cancelled");
    return page("browser_page_unfinished", Outcome{cancelled ? Outcome::Kind::Cancelled : Outcome::Kind::Failed, {}});
}

// The port is appended with '&', hence the demand for an existing '?': an address ending in "?a=b"
// with port 5000 ends in "?a=b&port=5000".
std::optional<std::string> address(std::string_view service_address, std::uint16_t port) {
    if (service_address.size() < 8 || service_address.size() > 2048) return std::nullopt;
    if (!service_address.starts_with("https://")) return std::nullopt;
    if (service_address.find('?') == std::string_view::npos) return std::nullopt;
    for (const char c : service_address) {
        const auto b = static_cast<unsigned char>(c);
        // Keeps to printable ASCII without the space.
        if (b < 33 || b > 126) return std::nullopt;
        if (std::string_view("<>\"#'\\`").find(c) != std::string_view::npos) return std::nullopt;
    }
    std::string out(service_address);
    out += "&port=";
    out += std::to_string(port);
    return out;
}

// State shared by the Launcher and its thread. The mutex guards started and stopping; wake is set
// before the thread exists and is not replaced afterwards.
struct Launcher::Reaper {
    struct Started {
        pid_t pid = 0;
        qm_core::Channel<int>::Sender ended;
    };
    std::mutex mutex;
    std::vector<Started> started;  // handed from open to the thread
    bool stopping = false;
    Fd wake;  // an event counter the thread polls beside its children; none: it looks every 100 ms
    std::thread thread;

    // Call it after the change is stored under the mutex. The counter stays readable until it is
    // read, so a signal sent before the thread reaches poll is not lost.
    void signal() const {
        if (wake.get() < 0) return;
        const std::uint64_t one = 1;
        (void)!::write(wake.get(), &one, sizeof one);
    }
};

namespace {

constexpr int kReaperLook = 100;  // ms, for children the system gives no handle to watch

struct Child {
    pid_t pid = 0;
    Fd watched;  // readable once the child has ended
    qm_core::Channel<int>::Sender ended;  // its exit status, 128 + the signal that ended it
};

// If the system call fails, its -1 becomes an empty Fd and reap falls back to timed looks.
Fd watch(pid_t pid) {
#ifdef SYS_pidfd_open
    return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return Fd();
#endif
}

// Whether the child is still to be reaped; an ended child is reaped here and
// its status handed on.
bool still_running(const Child& child) {
    int status = 0;
    const pid_t got = ::waitpid(child.pid, &status, WNOHANG);
    if (got == 0 || (got < 0 && errno == EINTR)) return true;
    // Exit code 3 is sent as 3, an end by signal 9 as 137. On other waitpid errors the child is
    // dropped with no status sent.
    if (got == child.pid) {
        (void)child.ended.send(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    return false;
}

// Each round takes over new children, reaps those that have ended, then sleeps in poll until a
// child ends, a signal comes or the timed look is due.
void reap(Launcher::Reaper& r) {
    pthread_setname_np(pthread_self(), "browser-reaper");
    std::vector<Child> children;
    std::vector<pollfd> watched;
    for (;;) {
        {
            const std::lock_guard lock(r.mutex);
            // Children still running are left behind, not waited for.
            if (r.stopping) return;
            for (Launcher::Reaper::Started& s : r.started) children.push_back(Child{s.pid, watch(s.pid), std::move(s.ended)});
            r.started.clear();
        }
        std::erase_if(children, [](const Child& c) { return !still_running(c); });
        watched.clear();
        // The wake counter must come first: the check after poll looks at index 0.
        if (r.wake.get() >= 0) watched.push_back(pollfd{r.wake.get(), POLLIN, 0});
        bool blind = r.wake.get() < 0;
        for (const Child& c : children) {
            if (c.watched.get() >= 0) {
                watched.push_back(pollfd{c.watched.get(), POLLIN, 0});
            } else {
                blind = true;
            }
        }
        if (::poll(watched.data(), watched.size(), blind ? kReaperLook : -1) < 0 && errno != EINTR) {
            // Nothing can be watched: look again a little later.
            std::this_thread::sleep_for(std::chrono::milliseconds(kReaperLook));
        }
        // Reading resets the counter; left unread, it would make every later poll return at once.
        if (r.wake.get() >= 0 && !watched.empty() && (watched[0].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            (void)!::read(r.wake.get(), &count, sizeof count);
        }
    }
}

}  // namespace

Launcher::Launcher(std::string program) : program_(std::move(program)), reaper_(std::make_unique<Reaper>()) {
    reaper_->wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

// The flag is set before the signal, since a poll without a timeout would otherwise sleep on and
// join would not return.
Launcher::~Launcher() {
    {
        const std::lock_guard lock(reaper_->mutex);
        reaper_->stopping = true;
    }
    reaper_->signal();
    if (reaper_->thread.joinable()) reaper_->thread.join();
}

// Stays false while no status has arrived. A nonzero status is remembered, because the channel
// hands it over just once.
bool Opening::failed() {
    if (!failed_) {
        if (const std::optional<int> status = ended_.try_receive()) failed_ = *status != 0;
    }
    return failed_;
}

std::optional<Opening> Launcher::open(const std::string& address) {
    // The reaper runs before anything is started: a child nobody waits for
    // would stay a zombie to the end of the game.
    if (!reaper_->thread.joinable()) {
        try {
            reaper_->thread = std::thread(reap, std::ref(*reaper_));
        } catch (const std::system_error&) {
            return std::nullopt;
        }
    }
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
    for (const int fd : {0, 1, 2}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // The desktop's own environment is passed on: the opener needs it to
    // find the user's browser and session.
    std::string program = program_;
    // argv needs writable strings, hence the copies. No shell is involved, so the address arrives
    // as one argument.
    std::string arg = address;
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    auto [ended, opening] = qm_core::Channel<int>::make();
    {
        const std::lock_guard lock(reaper_->mutex);
        reaper_->started.push_back(Reaper::Started{pid, std::move(ended)});
    }
    reaper_->signal();
    return Opening(std::move(opening));
}

std::expected<Listener, std::error_code> Listener::open(std::string expected_state, Clock::duration lifetime) {
    // Reads errno, so it must directly follow the failing call; the error is stored before fd's
    // destructor closes the socket.
    const auto fail = [] { return std::unexpected(std::error_code(errno, std::system_category())); };
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname reads it back below.
    addr.sin_port = 0;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0) return fail();
    if (::listen(fd.get(), 16) < 0) return fail();
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) return fail();
    socklen_t len = sizeof addr;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) < 0) return fail();
    const std::uint16_t port = ntohs(addr.sin_port);

    auto [sender, receiver] = qm_core::Channel<Outcome>::make();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // The detached thread may outlive the Listener, so it gets its own socket and state and shares
    // the flag by shared_ptr.
    std::thread(serve, std::move(fd), std::move(expected_state), Clock::now() + lifetime, stop, std::move(sender))
        .detach();
    return Listener(std::move(receiver), std::move(stop), port);
}

// Stops its own thread first, which would otherwise listen until its deadline. Moving stop_ leaves
// the source null, so its destructor stops nothing.
Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        stop();
        outcome_ = std::move(other.outcome_);
        stop_ = std::move(other.stop_);
        port_ = other.port_;
    }
    return *this;
}

Listener::~Listener() { stop(); }

// Sets the flag without waiting; serve sees it on its next round.
void Listener::stop() {
    if (stop_) stop_->store(true);
}

std::optional<Outcome> Listener::poll() { return outcome_.try_receive(); }

std::optional<Started> start(std::string_view service_address, Listener listener, const Opener& opener) {
    std::optional<std::string> final_address = address(service_address, listener.port());
    std::optional<Opening> opening;
    if (final_address && opener) opening = opener(*final_address);
    // Reached when the address was refused, no opener was given or the opener failed; the port is
    // then given up early.
    if (!opening) {
        listener.stop();
        return std::nullopt;
    }
    return Started{std::move(listener), std::move(*final_address), std::move(*opening)};
}

}  // namespace qm_client::browser_sign_in
