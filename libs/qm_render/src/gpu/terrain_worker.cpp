/*
 * One thread takes a job from a single slot, runs it with the mutex released and leaves the result
 * in a second slot. Callers fill and empty the slots under the mutex, and one condition variable
 * wakes both the thread and callers of wait.
 */
#include "gpu/terrain_worker.hpp"

namespace qm_render::gpu {

// thread_ is declared last, so the mutex, slots and flags exist before run touches them.
TerrainWorker::TerrainWorker(std::shared_ptr<const scene::Pack> pack)
    : pack_(std::move(pack)), thread_([this] { run(); }) {}

TerrainWorker::~TerrainWorker() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool TerrainWorker::idle() const {
    std::lock_guard lock(mutex_);
    return !busy_ && !job_ && !result_;
}

void TerrainWorker::start(TerrainJob job) {
    {
        std::lock_guard lock(mutex_);
        if (busy_ || job_ || result_) return;
        job_ = std::move(job);
    }
    changed_.notify_all();
}

std::optional<TerrainResult> TerrainWorker::take() {
    std::lock_guard lock(mutex_);
    std::optional<TerrainResult> out = std::move(result_);
    result_.reset();
    return out;
}

void TerrainWorker::wait() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_ && !job_; });
}

void TerrainWorker::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || job_.has_value(); });
        // Tested before the job, so a job not yet begun is dropped at shutdown.
        if (stop_) return;
        TerrainJob job = std::move(*job_);
        job_.reset();
        busy_ = true;
        lock.unlock();
        TerrainResult result = run_terrain_job(*pack_, job);
        lock.lock();
        result_ = std::move(result);
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace qm_render::gpu
