/*
 * Bakes characters' gear looks on a worker thread and keeps the uploaded results for drawing. A
 * request travels through a bounded channel to the worker, and its result comes back through a
 * second one, which intake drains a few at a time, uploading successes and delaying retries of
 * failures. The maps belong to the calling side alone: the worker touches only its sources and its
 * channel ends, so they need no lock. The frame counter that intake advances drives both the retry
 * delays and the eviction of looks not drawn lately.
 */
#include "gpu/gear_cache.hpp"

#include <algorithm>

namespace qm_render::gpu {
namespace {

// The worker: bake what is asked, one request at a time, until the cache
// closes the requests or stops taking results.
void run_worker(GearSources sources, GearCache::Requests::Receiver requests, GearCache::Results::Sender results) {
    while (std::optional<BakeRequest> request = requests.receive()) {
        if (!results.send(bake(sources, *request))) return;
    }
}

}  // namespace

GearSources GearSources::of(const scene::Pack& pack) {
    return {pack.builds, pack.bodies, pack.faces};
}

// Decides whether the constructor starts a thread at all: without a body, or a build with a gear
// family, there would be nothing for it to bake.
bool GearSources::bakes_anything() const {
    return !bodies.empty() &&
           std::any_of(builds.begin(), builds.end(), [](const scene::CharacterBuild& b) { return !b.gear.families.empty(); });
}

BakeResult bake(const GearSources& sources, const BakeRequest& request) {
    // Starts out as the kNoBuild error, so the early return below already carries its reason.
    BakeResult result{request.key, request.lod, std::unexpected(std::string(kNoBuild))};
    const std::uint64_t body = request.key.body;
    const auto build = std::find_if(sources.builds.begin(), sources.builds.end(), [&](const scene::CharacterBuild& b) {
        // The last test keeps both lookups below in bounds. A build with first 4 and end 8 serves
        // body 6, with body 4 as its base.
        return b.first <= body && body < b.end && b.end <= sources.bodies.size();
    });
    if (build == sources.builds.end()) return result;
    const auto& base = sources.bodies[build->first];
    const auto& wearer = sources.bodies[static_cast<std::size_t>(body)];
    const auto face = sources.faces.find(static_cast<std::size_t>(body));
    if (face != sources.faces.end()) {
        result.outcome = gear::bake_with_faces(base, wearer, build->gear, request.key.gear, request.lod, face->second.get());
        // A failed bake with faces falls through to one without them, and only that second outcome
        // is reported.
        if (result.outcome) return result;
    }
    result.outcome = gear::bake_with_faces(base, wearer, build->gear, request.key.gear, request.lod, nullptr);
    return result;
}

GearCache::GearCache(GearSources sources) {
    auto [request_sender, request_receiver] = Requests::make(kBakeRequestCapacity);
    auto [result_sender, result_receiver] = Results::make(kBakeResultCapacity);
    requests_ = std::move(request_sender);
    results_ = std::move(result_receiver);
    if (sources.bakes_anything()) {
        worker_ = std::thread(run_worker, std::move(sources), std::move(request_receiver), std::move(result_sender));
    }
    // Without a worker its ends go here: requests find no receiver and the
    // results channel is closed.
}

// Takes channel ends made elsewhere and starts no thread, so whoever holds the opposite ends
// answers the requests.
GearCache::GearCache(Requests::Sender requests, Results::Receiver results)
    : requests_(std::move(requests)), results_(std::move(results)) {}

GearCache::~GearCache() {
    // Both channels must be shut before the join: dropping the sender ends a worker waiting for a
    // request, and closing the results ends one waiting to send. Otherwise the join could wait
    // forever.
    requests_ = Requests::Sender();
    results_.close();
    if (worker_.joinable()) worker_.join();
}

// Meant to run once per frame, since each call advances the clock that refusals and last use are
// measured by. The limit on results taken bounds the upload work of one call.
std::expected<GearCache::Intake, std::string> GearCache::intake(bool desktop, const Upload& upload) {
    ++frame_;
    Intake out;
    const std::uint32_t most = desktop ? kTakenPerFrameDesktop : kTakenPerFrameTv;
    for (std::uint32_t i = 0; i < most; ++i) {
        std::optional<BakeResult> result = results_.try_receive();
        if (!result) break;
        ++out.taken;
        // Cleared whatever the outcome, or this look and level could never be requested again.
        pending_.erase({result->key, result->lod});
        if (!result->outcome) {
            // Bounds the table: when it is full and a new look fails, all earlier refusals are
            // forgotten and may be retried at once.
            if (refused_.size() >= kRefusedLooks && !refused_.contains(result->key)) refused_.clear();
            Refusal& r = refused_[result->key];
            r.failures = std::min<std::uint32_t>(r.failures + 1, 32);
            // The wait doubles with each failure in a row: one, two, then four times
            // kFirstRetryFrames, up to 64 times, and never beyond kLongestRetryFrames.
            const std::uint64_t wait = kFirstRetryFrames << std::min<std::uint32_t>(r.failures - 1, 6);
            r.retry_at = frame_ + std::min(wait, kLongestRetryFrames);
            out.refused.push_back(std::move(result->outcome.error()));
            continue;
        }
        refused_.erase(result->key);
        if (result->lod >= 3) continue;  // the render side asks for levels 0..2 only
        auto uploaded = upload(*result->outcome);
        if (!uploaded) return std::unexpected(std::move(uploaded.error().text));
        // An existing entry keeps its other levels and its last use; a new one counts as used this
        // frame, so it is not evicted ahead of older looks.
        Entry& entry = baked_.try_emplace(result->key, Entry{{}, frame_}).first->second;
        entry.levels[result->lod] = std::move(*uploaded);
    }
    const std::size_t cap = desktop ? kCachedLooksDesktop : kCachedLooksTv;
    while (baked_.size() > cap) {
        // Least recently drawn first; of equal ones the first in key order.
        auto oldest = baked_.begin();
        for (auto it = baked_.begin(); it != baked_.end(); ++it) {
            if (it->second.last_use < oldest->second.last_use) oldest = it;
        }
        // Copied because the erase destroys the key it came from, which is still needed to drop
        // the characters' memories of this look.
        const BakeKey gone = oldest->first;
        baked_.erase(oldest);
        std::erase_if(last_look_, [&](const auto& entry) { return entry.second.key == gone; });
    }
    return out;
}

// The pointer leads into the cache entry, so do not keep it across intake, which may evict the
// look. Looking does not count as use; stamp does.
const CharacterLodGpu* GearCache::look(const BakeKey& key, std::uint64_t lod) const {
    const auto entry = baked_.find(key);
    if (entry == baked_.end() || lod >= 3 || !entry->second.levels[lod]) return nullptr;
    return &*entry->second.levels[lod];
}

bool GearCache::refused(const BakeKey& key) const {
    const auto r = refused_.find(key);
    // With a wait of 10 set at frame 100, this holds through frame 109 and ends at 110. The record
    // stays after that, so another failure waits longer.
    return r != refused_.end() && frame_ < r->second.retry_at;
}

void GearCache::request(const BakeKey& key, std::uint64_t lod) {
    const BakeRequest wanted{key, lod};
    if (pending_.contains(wanted) || refused(key)) return;
    // Marked pending only if the send succeeded. With a full channel the request is simply dropped
    // and a later call can try again.
    if (requests_.try_send(wanted)) pending_.insert(wanted);
}

// Offers the look last remembered for this character, provided the body is unchanged and the look
// is still cached. Only the look is checked, not its level, so look can still return null for the
// result.
std::optional<BakeRequest> GearCache::fallback(std::uint64_t character, std::uint64_t body) const {
    const auto last = last_look_.find(character);
    if (last == last_look_.end() || last->second.key.body != body || !baked_.contains(last->second.key)) {
        return std::nullopt;
    }
    return last->second;
}

void GearCache::remember(std::uint64_t character, const BakeKey& key, std::uint64_t lod) {
    last_look_[character] = {key, lod};
}

void GearCache::stamp(const BakeKey& key) {
    // A look that is not cached is ignored, so stamping never creates an empty entry.
    if (const auto entry = baked_.find(key); entry != baked_.end()) entry->second.last_use = frame_;
}

void GearCache::forget(std::uint64_t character) { last_look_.erase(character); }

GearCache::Totals GearCache::totals() const {
    Totals t;
    for (const auto& [key, entry] : baked_) {
        for (const auto& level : entry.levels) {
            if (!level) continue;
            t.texture_bytes += level->texture_bytes;
            t.mesh_bytes += level->mesh_bytes;
            t.texel_count += level->texel_count;
        }
    }
    return t;
}

}  // namespace qm_render::gpu
