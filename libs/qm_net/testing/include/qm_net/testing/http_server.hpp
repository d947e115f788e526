// An HTTP/1.1 service on 127.0.0.1 for tests, on a thread of its own: each
// path answers with what the test set for it, 404 otherwise, one request per
// connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm_net::testing {

struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers{};
    bool stall = false;  // read the request, then never answer
};

class HttpTestServer {
public:
    // The reply for a path no serve() call named; none answers 404.
    using Fallback = std::function<std::optional<Reply>(std::string_view path)>;

    struct Options {
        std::string address = "127.0.0.1";
        std::uint16_t port = 0;  // 0: one the system picks
        Fallback fallback{};     // called on the service's thread
    };

    HttpTestServer();
    explicit HttpTestServer(Options options);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    void serve(std::string path, Reply reply);
    // "http://{address}:{port}{path}"
    std::string url(std::string_view path) const;
    std::uint16_t port() const;
    // Requests received for the path so far.
    std::size_t hits(std::string_view path) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// One plain GET of "http://127.0.0.1:<port><target>" (any scheme and host
// in `url` are taken as the loopback interface): the whole answer, status
// line and headers included; empty when nothing answered.
std::string http_get(std::string_view url);

}  // namespace qm_net::testing
