#include "qm_net/packs/sync.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <set>

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>

#include "qm_net/async.hpp"
#include "qm_net/packs/storage.hpp"

namespace qm_net::packs {
namespace {

using qm_formats::manifest::Manifest;
using qm_formats::manifest::PackChunk;
using qm_formats::manifest::sha256;

// What the workers of one download share.
struct Download {
    std::filesystem::path folder;
    std::string manifest_url;
    HttpClient* client = nullptr;
    ProgressCallback callback;
    std::chrono::milliseconds retry_pause{};
    std::uint64_t total = 0;

    std::mutex queue_mutex;
    std::vector<PackChunk> queue;  // guarded by queue_mutex; taken from the back

    // Guarded by record_mutex, which is also held while ".verified" is
    // rewritten, so every rewrite holds every chunk recorded before it.
    std::mutex record_mutex;
    VerifiedMap record;

    std::atomic<std::uint64_t> done{0};
};

std::optional<PackChunk> take(Download& d) {
    const std::lock_guard lock(d.queue_mutex);
    if (d.queue.empty()) return std::nullopt;
    PackChunk chunk = std::move(d.queue.back());
    d.queue.pop_back();
    return chunk;
}

// A folder that could not keep one file (full, read-only, gone) keeps no
// other: what is still queued is not fetched only to be thrown away. The
// chunks in flight end with their own failure.
std::unexpected<SyncError> storage_failed(Download& d, SyncError error) {
    {
        const std::lock_guard lock(d.queue_mutex);
        d.queue.clear();
    }
    return std::unexpected(std::move(error));
}

// One worker: chunks from the queue until it is empty, or its first failure.
asio::awaitable<std::expected<void, SyncError>> fetch_chunks(std::shared_ptr<Download> d) {
    while (const std::optional<PackChunk> chunk = take(*d)) {
        const auto address = chunk_url(d->manifest_url, *chunk);
        if (!address) co_return std::unexpected(SyncError::manifest(refused::kNoFolder));
        std::expected<std::vector<std::uint8_t>, std::string> body;
        for (int attempt = 1;; ++attempt) {
            body = co_await get(*d->client, *address, chunk->size);
            if (body) break;
            if (attempt == kAttempts) co_return std::unexpected(SyncError::download(chunk->path + ": " + body.error()));
            co_await sleep_until(Clock::now() + attempt * d->retry_pause);
        }
        // A body that is not the listed one is refused, not tried again.
        if (body->size() != chunk->size || sha256(*body) != chunk->sha256) {
            co_return std::unexpected(SyncError::chunk(chunk->path));
        }
        if (auto stored = pack_layout::replace(d->folder / chunk->path, *body); !stored) {
            co_return storage_failed(*d, storage(stored.error()));
        }
        std::optional<SyncError> unrecorded;
        {
            const std::lock_guard lock(d->record_mutex);
            d->record.insert_or_assign(chunk->path, VerifiedEntry{chunk->size, chunk->sha256});
            if (auto written = write_verified(d->folder, d->record); !written) unrecorded = std::move(written.error());
        }
        if (unrecorded) co_return storage_failed(*d, std::move(*unrecorded));
        const std::uint64_t done = d->done.fetch_add(chunk->size) + chunk->size;
        d->callback(EntryEvent{EntryEvent::Progress{d->total, done}});
    }
    co_return std::expected<void, SyncError>{};
}

// The manifest body from the offer's address, proven and decoded.
asio::awaitable<std::expected<Manifest, SyncError>> fetch_manifest(HttpClient& client, const qm_proto::PackOffer& offer,
                                                                   std::vector<std::uint8_t>& body) {
    auto fetched = co_await get(client, offer.manifest_url, qm_formats::manifest::kMaxManifestBytes);
    if (!fetched) co_return std::unexpected(SyncError::download(std::move(fetched.error())));
    body = std::move(*fetched);
    if (sha256(body) != offer.manifest_hash) co_return std::unexpected(SyncError::manifest(refused::kHash));
    auto manifest = Manifest::decode(body);
    if (!manifest) co_return std::unexpected(SyncError::manifest(refused::kDecode));
    if (!(manifest->stamp == offer.content_stamp)) co_return std::unexpected(SyncError::manifest(refused::kStamp));
    for (const PackChunk& chunk : manifest->chunks) {
        if (chunk.size > kMaxChunkBytes) co_return std::unexpected(SyncError::manifest(refused::kChunkSize));
    }
    co_return std::move(*manifest);
}

}  // namespace

asio::awaitable<std::expected<SyncSummary, SyncError>> sync(std::filesystem::path folder, qm_proto::PackOffer offer,
                                                            ProgressCallback callback, SyncOptions options) {
    if (!allowed(offer.manifest_url)) co_return std::unexpected(SyncError::manifest(refused::kNotHttps));
    std::error_code created;
    std::filesystem::create_directories(folder, created);
    if (created) co_return std::unexpected(storage(created));
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto client = HttpClient::create(executor, options.http);
    if (!client) co_return std::unexpected(SyncError::download(std::move(client.error())));

    std::vector<std::uint8_t> manifest_body;
    auto manifest = co_await fetch_manifest(**client, offer, manifest_body);
    if (!manifest) co_return std::unexpected(std::move(manifest.error()));

    auto d = std::make_shared<Download>();
    d->folder = folder;
    d->manifest_url = offer.manifest_url;
    d->client = client->get();
    d->callback = callback;
    d->retry_pause = options.retry_pause;
    for (const PackChunk* chunk : missing(folder, *manifest)) {
        d->queue.push_back(*chunk);
        d->total += chunk->size;
    }
    const std::uint64_t fetched = d->queue.size();
    const std::uint64_t total = d->total;
    callback(EntryEvent{EntryEvent::Progress{total, 0}});
    d->record = read_verified(folder);
    // The folder must take a file before anything is fetched for it: the
    // record, rewritten as it stands, is the first write a download makes.
    if (!d->queue.empty()) {
        if (auto kept = write_verified(folder, d->record); !kept) co_return std::unexpected(std::move(kept.error()));
    }

    // Every worker runs until the queue is empty or it fails; the first
    // failure to be reported is the one kept.
    struct Workers {
        explicit Workers(asio::any_io_executor executor) : ended(std::move(executor)) {}
        int running = kWorkers;
        std::optional<SyncError> failure;
        Signal ended;
    };
    auto workers = std::make_shared<Workers>(executor);
    for (int i = 0; i < kWorkers; ++i) {
        asio::co_spawn(executor, fetch_chunks(d),
                       [workers](std::exception_ptr fault, std::expected<void, SyncError> outcome) {
                           if (!workers->failure) {
                               if (fault) {
                                   std::string text = "a download worker failed";
                                   try {
                                       std::rethrow_exception(fault);
                                   } catch (const std::exception& e) {
                                       text = e.what();
                                   } catch (...) {
                                   }
                                   workers->failure = SyncError::storage(std::move(text));
                               } else if (!outcome) {
                                   workers->failure = std::move(outcome.error());
                               }
                           }
                           --workers->running;
                           workers->ended.notify();
                       });
    }
    while (workers->running > 0) co_await workers->ended.wait(Deadline::max());
    if (workers->failure) co_return std::unexpected(std::move(*workers->failure));

    if (auto installed = pack_layout::replace(folder / kManifestFile, manifest_body); !installed) {
        co_return std::unexpected(storage(installed.error()));
    }
    std::set<std::string> wanted;
    for (const PackChunk& chunk : manifest->chunks) {
        if (!server_only(chunk.path)) wanted.insert(chunk.path);
    }
    std::uint64_t removed = 0;
    {
        const std::lock_guard lock(d->record_mutex);
        for (auto it = d->record.begin(); it != d->record.end();) {
            if (wanted.contains(it->first)) {
                ++it;
                continue;
            }
            // Recorded paths are safe relative paths: this stays in the folder.
            std::error_code ignored;
            std::filesystem::remove(folder / it->first, ignored);
            it = d->record.erase(it);
            ++removed;
        }
        if (auto written = write_verified(folder, d->record); !written) co_return std::unexpected(std::move(written.error()));
    }
    co_return SyncSummary{wanted.size(), fetched, total, removed};
}

}  // namespace qm_net::packs
