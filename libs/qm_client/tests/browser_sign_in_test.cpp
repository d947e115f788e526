/*
 * Tests signing in through the browser, from plain strings up to real sockets, threads and child
 * processes. First the return request, its query and the browser address are checked without any
 * input or output; then a Listener on a loopback port is driven by a small blocking client; last,
 * a Launcher runs shell scripts in place of the browser opener. Work on other threads or in other
 * processes is awaited by polling with a deadline, since its moment is not fixed. The launcher
 * tests learn from /proc whether a process or thread still exists, which ties them to Linux.
 */
#include "qm_client/browser_sign_in.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "qm_client/strings.hpp"
#include "qm_core/text.hpp"
#include "temp_folder.hpp"

namespace qm_client::browser_sign_in {
namespace {

using Kind = Outcome::Kind;

std::string get(std::string_view target) { return "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

// Needs a response with a blank line; the 4 steps over the two line ends that close the head.
std::string body_of(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

TEST(BrowserReturn, OutcomesOfTheReturnRequest) {
    struct Case {
        std::string target;
        std::optional<Outcome> outcome;
        const char* page;  // none: 404
    };
    // The letter is one that a handoff may contain, so only the length can be the reason for
    // refusing this value.
    const std::string long_handoff(513, 'a');
    // With the right path and state there is an outcome, if only Failed. A wrong or missing state,
    // or a path with an extra slash, gives no outcome and a 404, so a stray request cannot end the
    // sign-in.
    const std::vector<Case> cases = {
        {"/apple/return?state=s1&handoff=abc", Outcome{Kind::Handoff, "abc"}, "browser_page_done"},
        {"/apple/return?handoff=A-z.9_~&state=s1", Outcome{Kind::Handoff, "A-z.9_~"}, "browser_page_done"},
        {"/apple/return?state=s1&error=cancelled", Outcome{Kind::Cancelled, ""}, "browser_page_unfinished"},
        {"/apple/return?state=s1&error=denied", Outcome{Kind::Failed, ""}, "browser_page_unfinished"},
        {"/apple/return?state=s1", Outcome{Kind::Failed, ""}, "browser_page_unfinished"},
        {"/apple/return?state=s1&handoff=" + long_handoff, Outcome{Kind::Failed, ""}, "browser_page_unfinished"},
        {"/apple/return?state=s1&handoff=a%20b", Outcome{Kind::Failed, ""}, "browser_page_unfinished"},
        {"/apple/return?state=s1&handoff=", Outcome{Kind::Failed, ""}, "browser_page_unfinished"},
        {"/apple/return?state=s2&handoff=abc", std::nullopt, nullptr},
        {"/apple/return?state=s2&state=s1&handoff=abc", std::nullopt, nullptr},  // the first state counts
        {"/apple/return/?state=s1&handoff=abc", std::nullopt, nullptr},
        {"/apple/return", std::nullopt, nullptr},
        {"/apple/return?stateX=s1", std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        const Answer a = answer(get(c.target), "s1");
        EXPECT_EQ(a.outcome, c.outcome) << c.target;
        if (c.page) {
            EXPECT_TRUE(a.response.starts_with("HTTP/1.1 200 OK\r\n")) << c.target;
            // The expected text is escaped just as the page escapes it; the raw text would not be
            // found if it held an apostrophe.
            EXPECT_NE(body_of(a.response).find(qm_core::escape_html(strings::text(c.page))), std::string::npos);
        } else {
            // Compared byte for byte, so a changed, added or reordered header shows here.
            EXPECT_EQ(a.response, "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n"
                                  "Content-Length: 0\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
                                  "Connection: close\r\n\r\n")
                << c.target;
        }
    }
}

TEST(BrowserReturn, OtherMethodsBadBytesAndAnEmptyStateAreNotFound) {
    EXPECT_FALSE(answer("POST /apple/return?state=s1&handoff=abc HTTP/1.1\r\n\r\n", "s1").outcome);
    // The request is otherwise a good one with the right state; the byte 0xff, which is not valid
    // UTF-8, is what spoils it.
    EXPECT_FALSE(answer("GET /apple/return?state=s1&handoff=abc\xff HTTP/1.1\r\n\r\n", "s1").outcome);
    // An empty state in the query equals the empty expected one, so a plain comparison would
    // accept this request. It has to be refused on its own account.
    EXPECT_FALSE(answer(get("/apple/return?state=&handoff=abc"), "").outcome);
}

TEST(BrowserReturn, PageEscapesItsTextAndCountsItsLength) {
    const Answer a = answer(get("/apple/return?state=s1&handoff=abc"), "s1");
    const std::string body = body_of(a.response);
    // The length is counted in bytes of the escaped body, which is what size() gives, and not in
    // characters.
    EXPECT_NE(a.response.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    EXPECT_EQ(body.find("Apple's"), std::string::npos);  // the apostrophe is escaped
    EXPECT_TRUE(body.ends_with("</p></body>"));
}

TEST(BrowserReturn, QueryValues) {
    EXPECT_EQ(query_value("a=1&b=2", "b"), "2");
    EXPECT_EQ(query_value("a=1&a=2", "a"), "1");
    // A name followed by "=" has an empty value, while a bare name has none; callers can tell the
    // two apart.
    EXPECT_EQ(query_value("a&b=", "b"), "");
    EXPECT_EQ(query_value("a&b=", "a"), std::nullopt);
    // Only the first "=" separates the name from the value.
    EXPECT_EQ(query_value("x=a=b", "x"), "a=b");
    EXPECT_EQ(query_value("", "x"), std::nullopt);
}

TEST(BrowserReturn, BrowserAddress) {
    // The port is joined on with "&", so the address must already contain a "?".
    EXPECT_EQ(address("https://id.example/a?x=1", 4321), "https://id.example/a?x=1&port=4321");
    // Each entry breaks one rule. The fragment matters because a port added after "#" would belong
    // to the fragment, which browsers do not send to the server.
    for (const char* bad : {"http://id.example/a?x=1", "https://id.example/a", "https://id.example/a?x=1 2",
                            "https://id.example/a?x=1#f", "https://id.example/a?x=\"",
                            "https://id.example/a?x=\x7f"}) {
        EXPECT_EQ(address(bad, 1), std::nullopt) << bad;
    }
    // 8 + 2041 + 1 makes 2,050 characters. The address has the right scheme and a "?", so it is
    // refused for its length.
    EXPECT_EQ(address("https://" + std::string(2041, 'a') + "?", 1), std::nullopt);
}

TEST(BrowserReturn, StartStopsTheListenerWhenTheBrowserDoesNotOpen) {
    auto listener = Listener::open("s", std::chrono::seconds(5));
    ASSERT_TRUE(listener);
    std::string opened;
    // The opener gets the finished address and stands in for the browser. Returning an Opening
    // means that it was started, and returning none means that it was not.
    const auto started = start("https://id.example/a?x=1", std::move(*listener), [&](const std::string& a) {
        opened = a;
        return std::optional(Opening{});
    });
    ASSERT_TRUE(started);
    EXPECT_EQ(opened, started->address);
    // The port in the address is the one this listener really holds, so the browser comes back to
    // the right place.
    EXPECT_TRUE(opened.ends_with("&port=" + std::to_string(started->listener.port())));

    auto refused = Listener::open("s", std::chrono::seconds(5));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(start("https://id.example/a?x=1", std::move(*refused),
                       [](const std::string&) { return std::optional<Opening>(); }));
    auto bad = Listener::open("s", std::chrono::seconds(5));
    bool called = false;
    EXPECT_FALSE(start("http://id.example/?", std::move(*bad), [&](const std::string&) {
        called = true;
        return std::optional(Opening{});
    }));
    // The address is checked before the opener is called, so a bad one never reaches a browser.
    EXPECT_FALSE(called);
}

// A client on the real loopback: the listener's thread and socket.
int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the request and reads until the other side closes, so it returns only once the listener
// has ended the connection. The result is empty when no connection could be made. MSG_NOSIGNAL
// keeps a peer that closed early from ending the test process with SIGPIPE.
std::string round_trip(std::uint16_t port, const std::string& request) {
    const int fd = connect_to(port);
    if (fd < 0) return {};
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[512];
    ssize_t n = 0;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// Each try that still gets through opens a connection and closes it without sending anything, so
// the listener must cope with empty ones.
bool refused(std::uint16_t port) {
    const int fd = connect_to(port);
    if (fd >= 0) ::close(fd);
    return fd < 0;
}

// Tries again for up to three seconds and returns false when the time is up. The steady clock
// keeps the limit right even if the system time is changed.
template <class F>
bool eventually(F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::yield();
    }
    return false;
}

TEST(BrowserListener, WrongRequestsAreAnsweredThenTheReturnEndsIt) {
    auto listener = Listener::open("st8", std::chrono::seconds(10));
    ASSERT_TRUE(listener);
    const std::uint16_t port = listener->port();
    EXPECT_TRUE(round_trip(port, get("/favicon.ico")).starts_with("HTTP/1.1 404 Not Found"));
    // A wrong request is answered but leaves the listener waiting.
    EXPECT_FALSE(listener->poll());
    // A head without a blank line is taken whole at 8,192 bytes.
    const std::string endless = "GET /apple/return?state=st8&handoff=xyz HTTP/1.1\r\nX: " + std::string(9000, 'a');
    EXPECT_TRUE(round_trip(port, endless).starts_with("HTTP/1.1 200 OK"));
    std::optional<Outcome> outcome;
    // The lambda stores what poll() hands over, so the outcome that ends the wait is still there
    // to compare.
    ASSERT_TRUE(eventually([&] { return (outcome = listener->poll()).has_value(); }));
    EXPECT_EQ(outcome, (Outcome{Kind::Handoff, "xyz"}));
    // One outcome, then the listener is gone.
    EXPECT_TRUE(eventually([&] { return refused(port); }));
}

TEST(BrowserListener, DroppingItEndsTheThreadWithoutAnOutcome) {
    // Kept outside the block because the port is tried after the listener is gone.
    std::uint16_t port = 0;
    {
        auto listener = Listener::open("s", std::chrono::seconds(10));
        ASSERT_TRUE(listener);
        port = listener->port();
    }
    EXPECT_TRUE(eventually([&] { return refused(port); }));
}

// ---- the browser launcher -------------------------------------------------------

// A stand-in for the opener that never returns by itself, as a browser kept
// in the foreground: it notes its process id and its argument, then sleeps.
struct StandIn {
    // Must stay above `program`: members are initialised in the order of their declaration, and
    // the path of the program is made from this folder.
    qm_client::testing::TempFolder folder;
    std::filesystem::path program = folder.path() / "opener";
    StandIn() {
        // The process id is written to a side file and then renamed, so a reader finds either no
        // "pid" file or a whole number. The `exec` keeps the same process id for the sleep, so a
        // signal sent to that id ends the sleep itself and leaves no shell or child behind.
        qm_client::testing::write_file(program, "#!/bin/sh\necho \"$1\" > \"" + (folder.path() / "address").string() +
                                                    "\"\necho $$ > \"" + (folder.path() / "pid.part").string() +
                                                    "\"\nmv \"" + (folder.path() / "pid.part").string() + "\" \"" +
                                                    (folder.path() / "pid").string() + "\"\nexec sleep 600\n");
        // Without the execute right the launcher could not start the script.
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }
    // The running stand-in's process id, once it has noted it.
    pid_t started() const {
        // Stays 0 when the script has not noted its id in time, so callers assert that the result
        // is above 0 before they send it a signal.
        pid_t pid = 0;
        eventually_for(std::chrono::seconds(10), [&] {
            const auto text = qm_client::testing::read_file(folder.path() / "pid");
            if (text && !text->empty()) pid = static_cast<pid_t>(std::stol(*text));
            return pid > 0;
        });
        return pid;
    }
    // Takes its limit from the caller and sleeps between tries instead of spinning, which leaves
    // the processor to the child processes being awaited.
    template <class F>
    static bool eventually_for(std::chrono::seconds limit, F done) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

// A file of /proc as text; none when it cannot be read whole: the process or
// thread it tells of may end between the open and the read.
std::optional<std::string> proc_text(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    // After a failed read the text gathered so far may be cut short, so it is dropped.
    if (n < 0) return std::nullopt;
    return text;
}

// The process's state letter from /proc ('Z' for a zombie), none once it is gone.
std::optional<char> process_state(pid_t pid) {
    const auto stat = proc_text("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    // The program's name stands in parentheses and may itself hold a ")". In "42 (a) b) S 1" the
    // last one is the true end, and two characters on is the state, S.
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size()) return std::nullopt;
    return (*stat)[close + 2];
}

std::size_t threads_named(std::string_view name) {
    std::size_t n = 0;
    std::error_code gone;  // a thread that ends while the list is read
    // With an error code the iterator does not throw but goes to its end on a failure. The count
    // can then come out short, which is one more reason to poll for it.
    for (auto task = std::filesystem::directory_iterator("/proc/self/task", gone);
         task != std::filesystem::directory_iterator(); task.increment(gone)) {
        const auto comm = proc_text(task->path() / "comm");
        // The file ends the name with a line feed. The kernel keeps at most 15 bytes of a thread's
        // name, and "browser-reaper" fits with 14.
        n += comm && *comm == std::string(name) + "\n";
    }
    return n;
}

// Whether the process's thread list comes to hold `count` threads of that
// name within a few seconds. A thread names itself once it runs, and one
// that was joined leaves the list a little after the join returns: the
// kernel lets the joiner go as the thread exits, before it is taken off.
bool comes_to_threads_named(std::string_view name, std::size_t count) {
    return StandIn::eventually_for(std::chrono::seconds(10), [&] { return threads_named(name) == count; });
}

TEST(BrowserLauncher, StartsTheBrowserWithoutWaitingAndReapsItWhenItEnds) {
    StandIn opener;
    {
        // The inner block ends the launcher before the last check, while the opener's folder lives
        // on.
        Launcher launcher(opener.program.string());
        EXPECT_EQ(threads_named("browser-reaper"), 0u) << "no thread before the first address";
        ASSERT_TRUE(launcher.open("https://id.example/a?x=1&port=9"));
        // The call came back while the opener still runs.
        const pid_t pid = opener.started();
        ASSERT_GT(pid, 0);
        // A process that is already gone is read as 'Z' too, so one check covers both ways of
        // having ended.
        EXPECT_NE(process_state(pid).value_or('Z'), 'Z');
        // The line feed comes from the script's echo; the address itself arrives as one unchanged
        // argument.
        EXPECT_EQ(qm_client::testing::read_file(opener.folder.path() / "address"), "https://id.example/a?x=1&port=9\n");
        EXPECT_TRUE(comes_to_threads_named("browser-reaper", 1)) << threads_named("browser-reaper");
        // Once it ends it is reaped: gone, not left a zombie.
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        // A zombie still has its entry in /proc, so the state goes missing only once someone has
        // waited for the process.
        EXPECT_TRUE(StandIn::eventually_for(std::chrono::seconds(10), [&] { return !process_state(pid); }))
            << "state " << process_state(pid).value_or('?');
    }
    // The launcher took its thread with it.
    EXPECT_TRUE(comes_to_threads_named("browser-reaper", 0)) << threads_named("browser-reaper");
}

TEST(BrowserLauncher, EndsWithoutWaitingForABrowserThatStillRuns) {
    StandIn opener;
    // Declared outside the block because the process is checked and ended after the launcher is
    // gone.
    pid_t pid = 0;
    {
        Launcher launcher(opener.program.string());
        ASSERT_TRUE(launcher.open("https://id.example/?a"));
        pid = opener.started();
        ASSERT_GT(pid, 0);
    }
    EXPECT_TRUE(comes_to_threads_named("browser-reaper", 0)) << threads_named("browser-reaper");
    EXPECT_NE(process_state(pid).value_or('Z'), 'Z') << "the browser runs on";
    // The test's own clean-up: the process is still this one's child.
    ::kill(pid, SIGTERM);
    // Getting the id back proves that nobody had reaped the process before; otherwise waitpid
    // would return -1.
    EXPECT_EQ(::waitpid(pid, nullptr, 0), pid);
}

// An opener that finds no browser ends with an error, which the launcher's
// thread hands over; one that hands the address on and ends well is no
// failure, and neither is one that still runs.
TEST(BrowserLauncher, TellsWhenTheOpenerEndedWithAnError) {
    qm_client::testing::TempFolder folder;
    const std::filesystem::path noted = folder.path() / "pid";
    // Ending by a signal counts as a failure just as a nonzero exit status does.
    const struct {
        const char* end;
        bool failed;
    } cases[] = {
        {"exit 3", true},
        {"kill -TERM $$", true},
        {"exit 0", false},
    };
    for (const auto& c : cases) {
        // Removes the id noted in the round before, which the wait below could otherwise take for
        // the new one.
        std::filesystem::remove(noted);
        const std::filesystem::path program = folder.path() / "opener";
        qm_client::testing::write_file(program, "#!/bin/sh\necho $$ > \"" + noted.string() + "\"\n" + c.end + "\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        Launcher launcher(program.string());
        std::optional<Opening> opening = launcher.open("https://id.example/?a");
        ASSERT_TRUE(opening) << c.end;
        pid_t pid = 0;
        ASSERT_TRUE(StandIn::eventually_for(std::chrono::seconds(10), [&] {
            const auto text = qm_client::testing::read_file(noted);
            // This script writes its id straight into the file, without a rename, so the closing
            // line feed is the sign that the number is complete.
            if (text && !text->empty() && text->back() == '\n') pid = static_cast<pid_t>(std::stol(*text));
            return pid > 0;
        })) << c.end;
        // Once it is reaped its status is on its way; a good end never turns
        // into a failure.
        ASSERT_TRUE(StandIn::eventually_for(std::chrono::seconds(10), [&] { return !process_state(pid); })) << c.end;
        const bool failed = c.failed ? StandIn::eventually_for(std::chrono::seconds(5), [&] { return opening->failed(); })
                                     : opening->failed();
        EXPECT_EQ(failed, c.failed) << c.end;
    }
    // This opener sleeps on until it is ended, so failed() is asked while the process surely has
    // no exit status yet.
    StandIn running;
    Launcher launcher(running.program.string());
    std::optional<Opening> opening = launcher.open("https://id.example/?a");
    ASSERT_TRUE(opening);
    const pid_t pid = running.started();
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(opening->failed()) << "a browser still in the foreground";
    ::kill(pid, SIGTERM);
}

TEST(BrowserLauncher, AProgramThatCannotStartIsNoBrowser) {
    qm_client::testing::TempFolder folder;
    Launcher launcher((folder.path() / "missing").string());
    // A program that cannot be started is told by open() itself, with no Opening to ask later.
    EXPECT_FALSE(launcher.open("https://id.example/?a"));
}

}  // namespace
}  // namespace qm_client::browser_sign_in
