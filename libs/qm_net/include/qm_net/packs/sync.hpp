// The content-pack download: the offered manifest over HTTPS, proven against
// the hash and stamp named at login, then every chunk the folder lacks with
// 16 workers on the caller's runtime, each proven against the manifest and
// stored and recorded as soon as it is, and the new manifest installed last.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "qm_net/packs/outcomes.hpp"
#include "qm_proto/offers.hpp"

namespace qm_net::packs {

// Called from every worker of a download: it must be thread-safe.
using ProgressCallback = std::function<void(const EntryEvent&)>;

inline constexpr int kWorkers = 16;
inline constexpr int kAttempts = 3;
inline constexpr std::uint64_t kMaxChunkBytes = 268'435'456;

struct HttpTimes {
    std::chrono::milliseconds connect{10'000};
    // From sending the request to the end of its body.
    std::chrono::milliseconds request{30'000};
};

struct SyncOptions {
    HttpTimes http{};
    // After failed attempt n of a chunk, the worker waits n times this.
    std::chrono::milliseconds retry_pause{300};
};

// The HTTP client of one download, its transfers interleaved on the
// runtime's thread. Redirects are not followed; HTTPS trusts the system's web
// roots; plain HTTP is only ever asked of loopback hosts (packs::allowed).
class HttpClient {
public:
    static std::expected<std::unique_ptr<HttpClient>, std::string> create(asio::any_io_executor executor,
                                                                           HttpTimes times);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    struct Impl;

private:
    explicit HttpClient(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
    friend asio::awaitable<std::expected<std::vector<std::uint8_t>, std::string>> get(HttpClient&, std::string,
                                                                                       std::uint64_t);
};

// The whole body of a GET. Fails with "status {}" outside 200 to 299 (a
// redirect too), with "longer than the manifest lists" as soon as more than
// the limit arrived, and with the client's text for a transfer failure.
asio::awaitable<std::expected<std::vector<std::uint8_t>, std::string>> get(HttpClient& client, std::string address,
                                                                           std::uint64_t limit);

// Brings the folder to exactly the offered release. On failure the old
// manifest stays and the chunks stored so far stay recorded.
asio::awaitable<std::expected<SyncSummary, SyncError>> sync(std::filesystem::path folder, qm_proto::PackOffer offer,
                                                            ProgressCallback callback, SyncOptions options = {});

}  // namespace qm_net::packs
