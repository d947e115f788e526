/*
 * Runs a small asio service on one background thread: an accept loop starts a coroutine per
 * connection, which reads the request head, looks up a reply by the request target and writes it.
 * Tests set replies and read counts from their own thread, so both maps sit behind one mutex. The
 * acceptor is bound before the thread starts, and the thread is joined before the state it uses is
 * freed. The GET helper at the end is a separate blocking client on plain sockets.
 */
#include "qm_net/testing/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <istream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace qm_net::testing {

struct HttpTestServer::Impl {
    explicit Impl(Options o) : options(std::move(o)), io(std::make_unique<asio::io_context>()) {
        // Binds and listens at once, so the port is known and clients can queue before the thread
        // runs; an address in use throws from here.
        acceptor.emplace(*io, asio::ip::tcp::endpoint(asio::ip::make_address(options.address), options.port));
        port = acceptor->local_endpoint().port();
    }
    ~Impl() {
        // The acceptor goes before the runtime it is registered with. Destroying the runtime then
        // frees the suspended coroutines with their sockets and timers, so it happens while the
        // other members still exist.
        acceptor.reset();
        io.reset();
    }

    Options options;
    std::unique_ptr<asio::io_context> io;
    std::optional<asio::ip::tcp::acceptor> acceptor;
    std::uint16_t port = 0;
    std::thread thread;

    mutable std::mutex mutex;  // guards the replies and the counts
    std::map<std::string, Reply, std::less<>> replies;
    std::map<std::string, std::size_t, std::less<>> hits;

    std::optional<Reply> reply_for(const std::string& path) {
        {
            const std::lock_guard lock(mutex);
            // Counted before the lookup, so requests that end in a 404, a fallback reply or a
            // stall count too.
            ++hits[path];
            const auto it = replies.find(path);
            if (it != replies.end()) return it->second;
        }
        // Runs with the mutex released, so a fallback may itself call serve() or hits() without a
        // deadlock.
        if (options.fallback) return options.fallback(path);
        return std::nullopt;
    }

    asio::awaitable<void> answer(asio::ip::tcp::socket socket) {
        asio::streambuf request;
        std::error_code error;
        co_await asio::async_read_until(socket, request, "\r\n\r\n", asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return;
        std::istream lines(&request);
        std::string method, target;
        // For "GET /a?x=1 HTTP/1.1" the target is "/a?x=1": a query string is part of the key for
        // replies and hits.
        lines >> method >> target;
        const std::optional<Reply> reply = reply_for(target);
        if (reply && reply->stall) {
            // Holds the connection open until the service stops.
            asio::steady_timer forever(socket.get_executor(), asio::steady_timer::time_point::max());
            co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, error));
            co_return;
        }
        const int status = reply ? reply->status : 404;
        const std::string body = reply ? reply->body : std::string();
        std::string head = "HTTP/1.1 " + std::to_string(status) + " Test\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n";
        if (reply) {
            for (const auto& [name, value] : reply->headers) head += name + ": " + value + "\r\n";
        }
        head += "\r\n";
        co_await asio::async_write(socket, asio::buffer(head), asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return;
        co_await asio::async_write(socket, asio::buffer(body), asio::redirect_error(asio::use_awaitable, error));
        socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
        // Waits for the client to close first, so no reset cuts the body off.
        char byte;
        co_await socket.async_read_some(asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, error));
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            std::error_code error;
            asio::ip::tcp::socket socket = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, error));
            if (error) co_return;
            // A coroutine per connection keeps a stalled request from holding up the next accept.
            asio::co_spawn(*io, answer(std::move(socket)), asio::detached);
        }
    }
};

HttpTestServer::HttpTestServer() : HttpTestServer(Options{}) {}

HttpTestServer::HttpTestServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
    asio::co_spawn(*impl_->io, impl_->accept_loop(), asio::detached);
    // The pending accept gives run() work to wait for, so the thread stays in it until stop().
    impl_->thread = std::thread([this] { impl_->io->run(); });
}

HttpTestServer::~HttpTestServer() {
    impl_->io->stop();
    impl_->thread.join();
}

void HttpTestServer::serve(std::string path, Reply reply) {
    const std::lock_guard lock(impl_->mutex);
    // Setting a path again replaces its reply from the next request on; its hit count stays.
    impl_->replies.insert_or_assign(std::move(path), std::move(reply));
}

std::string HttpTestServer::url(std::string_view path) const {
    return "http://" + impl_->options.address + ":" + std::to_string(impl_->port) + std::string(path);
}

std::uint16_t HttpTestServer::port() const { return impl_->port; }

std::size_t HttpTestServer::hits(std::string_view path) const {
    const std::lock_guard lock(impl_->mutex);
    const auto it = impl_->hits.find(path);
    return it == impl_->hits.end() ? 0 : it->second;
}

std::string http_get(std::string_view url) {
    const std::size_t scheme = url.find("://");
    const std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    const std::size_t colon = rest.find(':');
    const std::size_t slash = rest.find('/');
    if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) return {};
    const int port = std::stoi(std::string(rest.substr(colon + 1, slash - colon - 1)));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return {};
    }
    const std::string request =
        "GET " + std::string(rest.substr(slash)) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)!::write(fd, request.data(), request.size());
    std::string answer;
    char buffer[4096];
    // Reads until the service closes its side, which marks the end of the answer; a stalled reply
    // therefore blocks here until the service goes away.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
}

}  // namespace qm_net::testing
