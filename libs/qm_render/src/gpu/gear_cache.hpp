// The gear cache of a loaded world: looks (a body in its worn gear) baked on
// a worker thread of their own and uploaded on the render thread.
//
// Baking is far too slow for a frame, so the render thread only asks and
// takes answers, never waiting: a bounded request channel (64) to the
// worker, a bounded result channel (4) back. Each frame takes at most 2 (TV)
// or 3 (desktop) finished bakes in and uploads them, keeps the uploaded
// looks in a cache of at most 120 or 300 looks (least recently drawn goes
// first) and remembers each character's last baked look, which it keeps
// showing while its new look is being baked.
//
// Everything but the worker is touched by the render thread only.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <thread>
#include <vector>

#include "gpu/character_upload.hpp"
#include "qm_core/channel.hpp"
#include "qm_render/gear.hpp"
#include "qm_render/scene/pack.hpp"

namespace qm_render::gpu {

// A body (into the pack's bodies) and the seven worn gear codes; characters
// alike in both share one bake.
struct BakeKey {
    std::uint64_t body = 0;
    std::array<std::uint32_t, 7> gear{};
    friend auto operator<=>(const BakeKey&, const BakeKey&) = default;
};

struct BakeRequest {
    BakeKey key;
    std::uint64_t lod = 0;  // 0..2
    friend auto operator<=>(const BakeRequest&, const BakeRequest&) = default;
};

struct BakeResult {
    BakeKey key;
    std::uint64_t lod = 0;
    std::expected<gear::BakedLod, std::string> outcome;
};

inline constexpr std::size_t kBakeRequestCapacity = 64;
inline constexpr std::size_t kBakeResultCapacity = 4;
inline constexpr char kNoBuild[] = "body has no character build";

// What the worker bakes from: copies of the pack's builds with their gear,
// its bodies and its faces.
struct GearSources {
    std::vector<scene::CharacterBuild> builds;
    std::vector<qm_formats::character::CharacterBody> bodies;
    std::map<std::size_t, std::shared_ptr<const qm_formats::character::FaceFile>> faces;

    static GearSources of(const scene::Pack& pack);
    // Bodies and at least one build with gear: something to bake.
    bool bakes_anything() const;
};

// One request as the worker answers it: the first build holding the body,
// baked with the body's face and, when that fails, again without it.
BakeResult bake(const GearSources& sources, const BakeRequest& request);

class GearCache {
public:
    using Requests = qm_core::Channel<BakeRequest>;
    using Results = qm_core::Channel<BakeResult>;
    // Uploads one baked level (the render thread's device call).
    using Upload = std::function<Result<CharacterLodGpu>(const gear::BakedLod&)>;

    // Starts the worker when the sources bake anything; otherwise its ends
    // of both channels go at once, and no result ever arrives.
    explicit GearCache(GearSources sources);
    // The render side alone, over channels whose other ends the caller keeps.
    GearCache(Requests::Sender requests, Results::Receiver results);
    GearCache(const GearCache&) = delete;
    GearCache& operator=(const GearCache&) = delete;
    // Closes both channels, so a worker waiting for a request or for room
    // for a result ends, and joins it.
    ~GearCache();

    struct Intake {
        std::uint32_t taken = 0;
        // The texts of the bakes that failed in this intake.
        std::vector<std::string> refused;
    };
    // Once per frame: counts the frame, takes in up to 2 (TV) or 3 (desktop)
    // finished bakes, uploading each, and evicts down to 120 or 300 looks.
    // A failed bake refuses its look for a while: it is asked for again on
    // a later frame, each further failure waiting twice as long up to a
    // bound, and its wearers stay as they were drawn meanwhile (the gear
    // codes come from the world, and one that the pack cannot dress a body
    // in must not stop the frame). A failed upload ends the intake with its
    // text.
    std::expected<Intake, std::string> intake(bool desktop, const Upload& upload);

    // The uploaded level of a look, when it is in.
    const CharacterLodGpu* look(const BakeKey& key, std::uint64_t lod) const;
    // Asks for a bake unless one is pending; a full queue drops the attempt.
    void request(const BakeKey& key, std::uint64_t lod);
    // The character's remembered look when it is of this body and still
    // cached: its key and the level it was drawn at.
    std::optional<BakeRequest> fallback(std::uint64_t character, std::uint64_t body) const;
    void remember(std::uint64_t character, const BakeKey& key, std::uint64_t lod);
    void stamp(const BakeKey& key);
    void forget(std::uint64_t character);

    std::uint64_t frame() const { return frame_; }
    bool pending(const BakeRequest& request) const { return pending_.contains(request); }
    // The look failed and is not to be asked for again yet.
    bool refused(const BakeKey& key) const;
    std::size_t cached_looks() const { return baked_.size(); }
    bool has_worker() const { return worker_.joinable(); }

    // Sums over every cached level.
    struct Totals {
        std::uint64_t texture_bytes = 0;
        std::uint64_t mesh_bytes = 0;
        std::uint64_t texel_count = 0;
    };
    Totals totals() const;

private:
    struct Entry {
        std::array<std::optional<CharacterLodGpu>, 3> levels;
        std::uint64_t last_use = 0;
    };

    Requests::Sender requests_;
    Results::Receiver results_;
    // A look whose bake failed: how often in a row, and the frame from
    // which it is asked for again.
    struct Refusal {
        std::uint32_t failures = 0;
        std::uint64_t retry_at = 0;
    };
    std::set<BakeRequest> pending_;
    std::map<BakeKey, Refusal> refused_;  // at most kRefusedLooks; emptied when full
    std::map<BakeKey, Entry> baked_;
    std::map<std::uint64_t, BakeRequest> last_look_;
    std::uint64_t frame_ = 0;
    std::thread worker_;
};

inline constexpr std::uint32_t kTakenPerFrameTv = 2;
inline constexpr std::uint32_t kTakenPerFrameDesktop = 3;
inline constexpr std::size_t kCachedLooksTv = 120;
inline constexpr std::size_t kCachedLooksDesktop = 300;
// Refused looks remembered: the world may name any number of gear codes, so
// the memory of refusals is bounded and starts over when it fills.
inline constexpr std::size_t kRefusedLooks = 256;
// The frames a refused look waits before it is asked for again: this many
// after its first failure, twice as many after each further one, never more
// than the longest wait.
inline constexpr std::uint64_t kFirstRetryFrames = 60;
inline constexpr std::uint64_t kLongestRetryFrames = 3840;

}  // namespace qm_render::gpu
