// The thread that rebuilds a shown world's terrain: the frame hands it one
// job at a time (the tiles whose litter and snow shelter a season or forest
// change made stale) and picks the finished meshes up in a later frame for
// upload on the device's thread. It touches only the pack, which is
// immutable, and the job's own copies.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "gpu/terrain_job.hpp"

namespace qm_render::gpu {

class TerrainWorker {
public:
    explicit TerrainWorker(std::shared_ptr<const scene::Pack> pack);
    TerrainWorker(const TerrainWorker&) = delete;
    TerrainWorker& operator=(const TerrainWorker&) = delete;
    // Waits for the job in hand, if any, and ends the thread.
    ~TerrainWorker();

    // False while a job is in hand or its result not yet taken.
    bool idle() const;
    // Hands over a job; only when idle.
    void start(TerrainJob job);
    // The finished result, once; none while working or idle.
    std::optional<TerrainResult> take();
    // Blocks until the job in hand is finished (tests and loading screens).
    void wait() const;

private:
    void run();

    std::shared_ptr<const scene::Pack> pack_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::optional<TerrainJob> job_;        // guarded by mutex_
    std::optional<TerrainResult> result_;  // guarded by mutex_
    bool busy_ = false;                    // guarded by mutex_
    bool stop_ = false;                    // guarded by mutex_
    std::thread thread_;
};

}  // namespace qm_render::gpu
