// The gear cache: the worker's answers (the build of a body, the retry
// without the face, its end when the cache goes) and the render side's
// intake per tier, eviction, pending requests and remembered looks.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gpu/gear_cache.hpp"
#include "qm_formats/testing/character.hpp"
#include "qm_formats/testing/gear.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "sample_characters.hpp"

namespace qm_render::gpu {
namespace {

namespace ch = qm_formats::character;
using namespace std::chrono_literals;

BakeKey key_of(std::uint64_t body, std::uint32_t first_gear = 1) {
    BakeKey k;
    k.body = body;
    k.gear[0] = first_gear;
    return k;
}

// A baked level whose only trace is its side.
BakeResult result_of(const BakeKey& key, std::uint64_t lod, std::uint16_t side = 32) {
    gear::BakedLod level;
    level.side = side;
    return {key, lod, level};
}

// The upload of the tests: no GPU, the counts of the level.
CharacterLodGpu uploaded(const gear::BakedLod& level) {
    CharacterLodGpu out;
    out.texel_count = std::uint64_t{level.side} * level.side;
    out.texture_bytes = 10;
    out.mesh_bytes = 20;
    return out;
}
const GearCache::Upload kUpload = [](const gear::BakedLod& level) -> Result<CharacterLodGpu> { return uploaded(level); };

// The render side over channels the test holds the other ends of.
struct Cache {
    GearCache::Requests::Receiver requests;
    GearCache::Results::Sender results;
    std::unique_ptr<GearCache> cache;
};
Cache render_side() {
    auto [request_sender, request_receiver] = GearCache::Requests::make(kBakeRequestCapacity);
    auto [result_sender, result_receiver] = GearCache::Results::make(1000);
    Cache c{std::move(request_receiver), std::move(result_sender), nullptr};
    c.cache = std::make_unique<GearCache>(std::move(request_sender), std::move(result_receiver));
    return c;
}

TEST(GearCache, TheTvTierTakesTwoResultsAFrame) {
    Cache c = render_side();
    for (std::uint64_t b = 0; b < 5; ++b) ASSERT_TRUE(c.results.send(result_of(key_of(b), 0)));
    for (std::uint32_t want : {2u, 2u, 1u, 0u}) {
        auto intake = c.cache->intake(false, kUpload);
        ASSERT_TRUE(intake) << intake.error();
        EXPECT_EQ(intake->taken, want);
    }
    EXPECT_EQ(c.cache->cached_looks(), 5u);
    EXPECT_EQ(c.cache->frame(), 4u);
    for (std::uint64_t b = 0; b < 4; ++b) ASSERT_TRUE(c.results.send(result_of(key_of(10 + b), 0)));
    EXPECT_EQ(c.cache->intake(true, kUpload)->taken, 3u);
}

TEST(GearCache, ALevelFillsItsPlaceAndLeavesTheOthers) {
    Cache c = render_side();
    const BakeKey k = key_of(3);
    c.results.send(result_of(k, 0, 128));
    c.results.send(result_of(k, 2, 32));
    ASSERT_TRUE(c.cache->intake(true, kUpload));
    ASSERT_NE(c.cache->look(k, 0), nullptr);
    EXPECT_EQ(c.cache->look(k, 0)->texel_count, 128u * 128u);
    ASSERT_NE(c.cache->look(k, 2), nullptr);
    EXPECT_EQ(c.cache->look(k, 2)->texel_count, 32u * 32u);
    EXPECT_EQ(c.cache->look(k, 1), nullptr);
    EXPECT_EQ(c.cache->cached_looks(), 1u);
    const GearCache::Totals t = c.cache->totals();
    EXPECT_EQ(t.texel_count, 128u * 128u + 32u * 32u);
    EXPECT_EQ(t.texture_bytes, 20u);
    EXPECT_EQ(t.mesh_bytes, 40u);
}

TEST(GearCache, ARequestIsSentOnceWhilePending) {
    Cache c = render_side();
    const BakeKey k = key_of(1);
    // Two characters of the same look: one request.
    c.cache->request(k, 1);
    c.cache->request(k, 1);
    EXPECT_TRUE(c.cache->pending({k, 1}));
    EXPECT_EQ(c.requests.try_receive(), (BakeRequest{k, 1}));
    EXPECT_EQ(c.requests.try_receive(), std::nullopt);
    // The answer ends the pending request; a failed one refuses the look
    // with its text, the frame going on, and it is not asked for again at
    // any level for a while, while other looks still are.
    c.results.send({k, 1, std::unexpected(std::string(kNoBuild))});
    const auto failed = c.cache->intake(true, kUpload);
    ASSERT_TRUE(failed) << failed.error();
    EXPECT_EQ(failed->taken, 1u);
    EXPECT_EQ(failed->refused, std::vector<std::string>{"body has no character build"});
    EXPECT_FALSE(c.cache->pending({k, 1}));
    EXPECT_TRUE(c.cache->refused(k));
    c.cache->request(k, 1);
    c.cache->request(k, 0);
    EXPECT_EQ(c.requests.try_receive(), std::nullopt);
    EXPECT_EQ(c.cache->look(k, 1), nullptr);
    c.cache->request(key_of(2), 1);
    EXPECT_EQ(c.requests.try_receive(), (BakeRequest{key_of(2), 1}));
}

// A failed look is asked for again once its wait is over, each further
// failure waiting twice as long up to the longest wait; a bake that comes
// through ends the refusal.
TEST(GearCache, AFailedLookIsAskedAgainAfterAGrowingWait) {
    Cache c = render_side();
    const BakeKey k = key_of(1);
    const auto fail_once = [&] {
        c.cache->request(k, 0);
        ASSERT_EQ(c.requests.try_receive(), (BakeRequest{k, 0}));
        c.results.send({k, 0, std::unexpected(std::string(kNoBuild))});
        ASSERT_TRUE(c.cache->intake(true, kUpload));
    };
    // Frames until the look is asked for again.
    const auto frames_refused = [&] {
        std::uint64_t frames = 0;
        while (c.cache->refused(k) && frames < 10'000) {
            c.cache->request(k, 0);
            EXPECT_EQ(c.requests.try_receive(), std::nullopt);
            EXPECT_TRUE(c.cache->intake(true, kUpload));
            ++frames;
        }
        return frames;
    };
    std::vector<std::uint64_t> waits;
    for (int failure = 0; failure < 8; ++failure) {
        fail_once();
        waits.push_back(frames_refused());
    }
    EXPECT_EQ(waits, (std::vector<std::uint64_t>{60, 120, 240, 480, 960, 1920, 3840, 3840}));
    c.cache->request(k, 0);
    ASSERT_EQ(c.requests.try_receive(), (BakeRequest{k, 0}));
    c.results.send(result_of(k, 0));
    ASSERT_TRUE(c.cache->intake(true, kUpload));
    EXPECT_FALSE(c.cache->refused(k));
    EXPECT_NE(c.cache->look(k, 0), nullptr);
}

TEST(GearCache, TheMemoryOfRefusedLooksIsBounded) {
    Cache c = render_side();
    // More refusals than it keeps, one a frame: it starts over when full,
    // so the first look may be asked for again.
    for (std::uint64_t b = 0; b <= kRefusedLooks; ++b) {
        c.results.send({key_of(b), 0, std::unexpected(std::string(kNoBuild))});
        ASSERT_TRUE(c.cache->intake(true, kUpload));
    }
    EXPECT_TRUE(c.cache->refused(key_of(kRefusedLooks)));
    EXPECT_FALSE(c.cache->refused(key_of(0)));
    c.cache->request(key_of(0), 0);
    EXPECT_EQ(c.requests.try_receive(), (BakeRequest{key_of(0), 0}));
}

TEST(GearCache, AFullRequestQueueDropsTheAttemptOnly) {
    Cache c = render_side();
    for (std::uint64_t b = 0; b < kBakeRequestCapacity; ++b) c.cache->request(key_of(b), 0);
    c.cache->request(key_of(999), 0);
    EXPECT_FALSE(c.cache->pending({key_of(999), 0}));
    ASSERT_TRUE(c.requests.try_receive());
    c.cache->request(key_of(999), 0);  // next frame: room again
    EXPECT_TRUE(c.cache->pending({key_of(999), 0}));
}

TEST(GearCache, The121stLookOnTvEvictsTheLeastRecentlyDrawn) {
    Cache c = render_side();
    // Looks 0..119 arrive two a frame, each last used the frame it came in;
    // look 0 is drawn again in the last frame, so look 1 is the oldest.
    for (std::uint64_t b = 0; b < 120; ++b) c.results.send(result_of(key_of(b), 0));
    for (int frame = 0; frame < 60; ++frame) ASSERT_TRUE(c.cache->intake(false, kUpload));
    c.cache->stamp(key_of(0));
    c.cache->remember(7, key_of(0), 0);
    c.cache->remember(8, key_of(1), 0);
    ASSERT_EQ(c.cache->cached_looks(), 120u);
    c.results.send(result_of(key_of(500), 0));
    ASSERT_TRUE(c.cache->intake(false, kUpload));
    EXPECT_EQ(c.cache->cached_looks(), 120u);
    EXPECT_EQ(c.cache->look(key_of(1), 0), nullptr);
    EXPECT_NE(c.cache->look(key_of(0), 0), nullptr);
    EXPECT_NE(c.cache->look(key_of(500), 0), nullptr);
    // Character 8 drew look 1: it falls back to nothing (the bare body).
    EXPECT_EQ(c.cache->fallback(8, 1), std::nullopt);
    EXPECT_EQ(c.cache->fallback(7, 0), (BakeRequest{key_of(0), 0}));

    // Of looks last used alike, the first in key order goes: 2 and 3 came
    // in together.
    c.results.send(result_of(key_of(501), 0));
    ASSERT_TRUE(c.cache->intake(false, kUpload));
    EXPECT_EQ(c.cache->look(key_of(2), 0), nullptr);
    EXPECT_NE(c.cache->look(key_of(3), 0), nullptr);
}

TEST(GearCache, TheRememberedLookServesOnlyItsOwnBody) {
    Cache c = render_side();
    c.results.send(result_of(key_of(4, 1), 1));
    ASSERT_TRUE(c.cache->intake(true, kUpload));
    c.cache->remember(9, key_of(4, 1), 1);
    EXPECT_EQ(c.cache->fallback(9, 4), (BakeRequest{key_of(4, 1), 1}));
    EXPECT_EQ(c.cache->fallback(9, 5), std::nullopt);
    c.cache->forget(9);
    EXPECT_EQ(c.cache->fallback(9, 4), std::nullopt);
}

// ---- the worker ----------------------------------------------------------------

// Waits (a few seconds at most) for the worker's next answer, taken in by
// the intake as a frame would: the baked level or the refusal's text.
std::optional<BakeResult> next_result(GearCache& cache) {
    for (int i = 0; i < 500; ++i) {
        std::optional<BakeResult> found;
        const GearCache::Upload keep = [&](const gear::BakedLod& level) -> Result<CharacterLodGpu> {
            found = BakeResult{{}, 0, level};
            return uploaded(level);
        };
        auto intake = cache.intake(true, keep);
        if (!intake) return BakeResult{{}, 0, std::unexpected(intake.error())};
        if (!intake->refused.empty()) return BakeResult{{}, 0, std::unexpected(intake->refused.front())};
        if (found) return found;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

TEST(GearWorker, BakesTheSamplePacksLooksAndRefusesABodyWithoutABuild) {
    const scene::Pack& pack = qm_render::testing::sample_characters();
    GearCache cache(GearSources::of(pack));
    ASSERT_TRUE(cache.has_worker());
    BakeKey outside;
    outside.body = pack.bodies.size() + 5;  // in no build
    outside.gear[qm_sample_pack::kHatSlot] = qm_sample_pack::kHatGear;
    cache.request(outside, 0);
    const auto refused = next_result(cache);
    ASSERT_TRUE(refused);
    ASSERT_FALSE(refused->outcome);
    EXPECT_EQ(refused->outcome.error(), "body has no character build");

    // The worker goes on with the next request.
    BakeKey hat;
    hat.body = 0;
    hat.gear[qm_sample_pack::kHatSlot] = qm_sample_pack::kHatGear;
    cache.request(hat, 1);
    const auto baked = next_result(cache);
    ASSERT_TRUE(baked);
    ASSERT_TRUE(baked->outcome) << baked->outcome.error();
    EXPECT_EQ(baked->outcome->side, gear::kAtlasSides[1]);
    EXPECT_NE(cache.look(hat, 1), nullptr);
}

TEST(GearWorker, AFaceThatAddsTooManyColoursIsLeftOut) {
    // A body of 200 colours, each met several times, and a face whose
    // blinking picture changes 57 texels: 257 triples with the face.
    GearSources sources;
    ch::CharacterBody body = qm_formats::testing::minimal_body();
    ch::CharacterLod& level = body.levels[0];
    level.texture_side = 32;
    level.texels.assign(32 * 32 * 4, 255);
    for (std::size_t t = 0; t < 32 * 32; ++t) level.texels[4 * t] = static_cast<std::uint8_t>(t % 200);
    level.vertices.resize(4);
    level.vertices[1].uv = {65'535, 0};
    level.vertices[2].uv = {0, 65'535};
    level.vertices[3].uv = {65'535, 65'535};
    level.indices = {0, 1, 2, 1, 3, 2};
    sources.bodies = {body};
    scene::CharacterBuild build;
    build.first = 0;
    build.end = 1;
    build.gear.families[1] = qm_formats::testing::gear_family(1);
    sources.builds = {build};
    auto face = std::make_shared<ch::FaceFile>();
    ch::FaceLevel f;
    f.side = 32;
    f.first = level.texels;
    f.second = level.texels;
    for (std::size_t t = 0; t < 57; ++t) f.first[4 * t + 1] = 9;
    face->levels = {f};
    sources.faces[0] = face;

    const BakeResult result = bake(sources, {BakeKey{0, {0, 0, 0, 0, 0, 0, 0}}, 0});
    ASSERT_TRUE(result.outcome) << result.outcome.error();
    EXPECT_TRUE(result.outcome->atlas.expressions.empty()) << "baked again without the face";
    // A face that fits in the colours is kept.
    for (std::size_t t = 0; t < 57; ++t) face->levels[0].first[4 * t + 1] = 255;
    const BakeResult faced = bake(sources, {BakeKey{0, {0, 0, 0, 0, 0, 0, 0}}, 0});
    ASSERT_TRUE(faced.outcome) << faced.outcome.error();
    EXPECT_EQ(faced.outcome->atlas.expressions.size(), 2u);
}

TEST(GearWorker, APackWithoutGearStartsNoWorker) {
    GearSources sources;
    sources.bodies = {qm_formats::testing::minimal_body()};
    sources.builds = {scene::CharacterBuild{0, 1, {}}};
    GearCache cache(sources);
    EXPECT_FALSE(cache.has_worker());
    cache.request(key_of(0), 0);
    EXPECT_FALSE(cache.pending({key_of(0), 0})) << "nobody takes requests";
    EXPECT_EQ(cache.intake(true, kUpload)->taken, 0u);
}

TEST(GearWorker, DroppingTheCacheEndsAWorkerWaitingForRoom) {
    // Five requests and a render side that never reads: the worker fills the
    // four result places and waits with the fifth. Dropping the cache must
    // end it (the destructor joins, so a stuck worker would hang the test).
    const scene::Pack& pack = qm_render::testing::sample_characters();
    {
        GearCache cache(GearSources::of(pack));
        for (std::uint8_t slot : {qm_sample_pack::kHatSlot, qm_sample_pack::kTunicSlot, qm_sample_pack::kTrousersSlot}) {
            for (std::uint64_t lod = 0; lod < 2; ++lod) {
                BakeKey k;
                k.body = 0;
                k.gear[slot] = qm_sample_pack::kAllGear[slot];
                cache.request(k, lod);
            }
        }
        std::this_thread::sleep_for(200ms);  // time for the worker to bake and block; either way it must end
    }
    // And one waiting for a request.
    { GearCache idle(GearSources::of(pack)); }
    SUCCEED();
}

}  // namespace
}  // namespace qm_render::gpu
