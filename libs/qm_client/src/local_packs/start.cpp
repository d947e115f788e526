#include <atomic>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "local_packs/load.hpp"
#include "qm_formats/manifest.hpp"

namespace qm_client::local_packs {
namespace {

// Every loader thread the process has started and not yet joined. Loaders
// are not detached: the program's end waits for them (they stop at their
// next step once it begins), so none runs on while the libraries it uses
// are torn down.
class Loaders {
public:
    static Loaders& get() {
        static Loaders* const loaders = make();
        return *loaders;
    }

    bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

    void start(LoadInput input, qm_core::Channel<LoadEvent>::Sender sender) {
        const std::lock_guard lock(mutex_);
        join_finished();
        auto done = std::make_shared<std::atomic<bool>>(false);
        Worker& worker = workers_.emplace_back();
        worker.done = done;
        worker.thread = std::thread([this, input = std::move(input), sender = std::move(sender), done]() mutable {
            load(input, [&](LoadEvent event) { return !stopping() && sender.send(std::move(event)); });
            done->store(true, std::memory_order_release);
        });
    }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    // Made on the first start and never destroyed: the exit hook may run
    // after static destructors of objects made later.
    static Loaders* make() {
        // What a loader uses from the libraries below is set up here, before
        // the hook is registered, so that the hook runs before their own
        // clean-up at exit (exit handlers run in reverse order).
        (void)qm_formats::manifest::sha256({});
        (void)qm_render::Mesh::from_tile_bytes({});
        (void)std::system_category().message(0);
        auto* loaders = new Loaders();
        std::atexit([] { get().stop_all(); });
        return loaders;
    }

    void join_finished() {
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done->load(std::memory_order_acquire)) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void stop_all() {
        stopping_.store(true, std::memory_order_relaxed);
        std::list<Worker> running;
        {
            const std::lock_guard lock(mutex_);
            running.swap(workers_);
        }
        for (Worker& worker : running) worker.thread.join();
    }

    std::mutex mutex_;
    std::list<Worker> workers_;
    std::atomic<bool> stopping_{false};
};

}  // namespace

qm_core::Channel<LoadEvent>::Receiver start(LoadInput input) {
    auto [sender, receiver] = qm_core::Channel<LoadEvent>::make();
    Loaders::get().start(std::move(input), std::move(sender));
    return std::move(receiver);
}

}  // namespace qm_client::local_packs
