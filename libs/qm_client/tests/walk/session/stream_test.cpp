// Streaming loads: what one load builds from the pack, its failures with
// their texts, the one-load-at-a-time rule, and how an answer is taken in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "qm_net/packs/storage.hpp"
#include "qm_render/scene/pack.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "rig.hpp"
#include "session_pack.hpp"

namespace qm_client::walk::testing {
namespace {

session::StreamRequest request_for(const SessionPack& pack, bool render = false) {
    session::StreamRequest r;
    r.pack_folder = pack.folder();
    r.radius = 1;
    r.render = render;
    return r;
}

bool switch_on(const qm_move::World& world, std::uint64_t id) {
    const auto ids = world.switch_ids();
    const auto at = std::lower_bound(ids.begin(), ids.end(), id);
    return world.switch_on(static_cast<std::uint32_t>(at - ids.begin()));
}

TEST(StreamLoad, TheRadiusFollowsTheTierAndTheViewSetting) {
    struct Case {
        bool high;
        float view;
        std::int32_t radius;
    };
    for (const Case c : {Case{false, 1, 4}, Case{true, 1, 7}, Case{false, 4, 6}, Case{false, 0, 4}}) {
        EXPECT_EQ(session::stream_radius({true, c.high, c.view, {}}), c.radius) << c.high << " " << c.view;
    }
    // A view setting that is no number, or absurd, still gives a bounded window.
    EXPECT_EQ(session::stream_radius({true, false, std::numeric_limits<float>::quiet_NaN(), {}}), 4);
    EXPECT_LE(session::stream_radius({true, false, 1e30f, {}}), 65);
}

TEST(StreamLoad, TheSeasonIndexIsTheRoundedPositionModuloFour) {
    const std::pair<double, std::uint8_t> cases[] = {{-0.4, 0}, {3.6, 0}, {1.5, 2}, {2.5, 3}, {-1.0, 3}, {7.2, 3}};
    for (const auto& [position, index] : cases) EXPECT_EQ(session::season_index(position), index) << position;
    EXPECT_EQ(session::season_index(std::numeric_limits<double>::infinity()), 0);
}

// Without an envelope file the manifest's tiles give the envelope; every
// switch starts on, the log as its tree says, the trunk stands.
TEST(StreamLoad, BuildsTheCollisionWorldWithItsTrees) {
    SessionPack pack;
    pack.write();
    auto loaded = session::load_client_pack(request_for(pack));
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(loaded->world);
    const qm_move::World& world = *loaded->world;
    EXPECT_EQ(world.width(), 3u);
    EXPECT_TRUE(switch_on(world, kPackDoor));
    const auto effect = world.tree_effect(kPackSite, kPackSpecies, 6);
    ASSERT_TRUE(effect);
    EXPECT_EQ(switch_on(world, kPackLog), effect->log_state == 1);
    ASSERT_EQ(loaded->client_tiles.size(), 1u);
    const session::ClientTrees& trees = loaded->client_tiles.at({0, 0});
    EXPECT_EQ(trees.slots[0], kPackSpecies);
    EXPECT_EQ(trees.sites.sites.size(), 1u);
    EXPECT_FALSE(loaded->prepared);
    EXPECT_GT(loaded->load_ms, 0.0);
    // The trunk of the stage stands where the site is.
    const qm_move::Parameters body = qm_move::testing::person();
    EXPECT_TRUE(world.overlaps({50, 0, 50}, body));
}

TEST(StreamLoad, PackFaultsComeBackAsTheirTexts) {
    using qm_formats::plant::SiteState;
    struct Case {
        const char* name;
        std::function<void(SessionPack&)> spoil;
        std::string error;
    };
    auto site_state = [](SessionPack& p, std::uint8_t bits) { p.client.sites[0].sites[0].state = SiteState{bits}; };
    const Case cases[] = {
        {"no continent", [](SessionPack& p) { p.left_out = {"continent.bin"}; }, "pack has no continent.bin"},
        {"no client tile for a tree switch", [](SessionPack& p) { p.left_out = {"client_0_0.bin"}; },
         "pack has no client_0_0.bin"},
        {"an empty site naming a slot", [&](SessionPack& p) { site_state(p, 0xF3); }, "empty site names a species slot"},
        {"a stage that is none", [&](SessionPack& p) { site_state(p, 0x85); }, "unknown life stage"},
        {"a switch without its site",
         [](SessionPack& p) { p.client.sites[0].sites[0].id = 4; }, "tree switch has no site"},
        {"a species the continent does not know", [](SessionPack& p) { p.client.slots.slots[0][0] = 4; },
         "tree site has no initial trunk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionPack pack;
        c.spoil(pack);
        pack.write();
        const auto loaded = session::load_client_pack(request_for(pack));
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), c.error);
    }

    SessionPack spoiled;
    spoiled.write();
    spoiled.spoil("client_0_0.bin", {1, 2, 3});
    const auto loaded = session::load_client_pack(request_for(spoiled));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "pack hash mismatch: client_0_0.bin");
}

TEST(StreamLoad, AnEmptySiteStandsWithItsSlotZeroSpecies) {
    SessionPack pack;
    pack.client.sites[0].sites[0].state = qm_formats::plant::SiteState{0xF0};
    pack.write();
    auto loaded = session::load_client_pack(request_for(pack));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(loaded->world->overlaps({50, 0, 50}, qm_move::testing::person()));  // no trunk on an empty site
}

// One load at a time, and none for the tile already loaded; an answer swaps
// the worlds in and lets the ticks run once the world's state is held.
TEST(StreamLoad, OneLoadAtATimeAndTheAnswerSwapsTheWorldIn) {
    Rig rig;
    rig.enter(30);
    SessionPack pack;
    pack.write();
    rig.s.pack_folder = pack.folder();
    rig.s.loaded_tile.reset();
    rig.s.world.reset();

    ASSERT_TRUE(session::stream(rig.s, 0, 0).has_value());
    ASSERT_TRUE(rig.s.stream_answer);
    ASSERT_TRUE(session::stream(rig.s, 5, 5).has_value());  // in flight: nothing for another tile either
    session::StreamChannel::Receiver* first = &*rig.s.stream_answer;

    std::optional<session::StreamAnswer> answer;
    for (int i = 0; i < 5'000 && !answer; ++i) {
        answer = first->try_receive();
        if (!answer) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(answer);
    ASSERT_TRUE(session::apply_stream_answer(rig.s, std::move(*answer)).has_value());
    EXPECT_FALSE(rig.s.stream_answer);
    ASSERT_TRUE(rig.s.world);
    EXPECT_EQ(rig.s.loaded_tile, (qm_core::TileKey{0, 0}));
    EXPECT_EQ(rig.s.client_tiles.size(), 1u);
    EXPECT_TRUE(rig.s.ticking);  // the rig holds an authoritative state
    EXPECT_FALSE(rig.of_kind<session::app::Trunks>().empty());

    ASSERT_TRUE(session::stream(rig.s, 0, 0).has_value());
    EXPECT_FALSE(rig.s.stream_answer);
    ASSERT_TRUE(session::stream(rig.s, 1, 0).has_value());
    EXPECT_TRUE(rig.s.stream_answer);
}

// Leaving the world while a load runs does not wait for the load: it is left
// to finish on its own and its answer goes nowhere. Here the load blocks on
// the continent, a pipe with no writer yet, until the test lets it go after
// the session has ended and is gone.
TEST(StreamLoad, TheSessionsEndDoesNotWaitForALoadInFlight) {
    SessionPack pack;
    pack.write();
    const std::filesystem::path continent = pack.folder() / "continent.bin";
    std::filesystem::remove(continent);
    ASSERT_EQ(::mkfifo(continent.c_str(), 0600), 0);
    // Opening the writing end waits for the load to open the reading end;
    // closing it at once gives the load an empty file.
    const auto release = [&] {
        const int fd = ::open(continent.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ::close(fd);
    };

    auto rig = std::make_unique<Rig>();
    rig->enter(30);
    rig->s.pack_folder = pack.folder();
    rig->s.loaded_tile.reset();
    ASSERT_TRUE(session::stream(rig->s, 0, 0).has_value());
    ASSERT_TRUE(rig->s.stream_answer);
    const std::weak_ptr<std::atomic<bool>> load_holds = rig->s.stream_cancelled;

    auto ended = std::async(std::launch::async, [&] {
        session::finish(rig->s, {});
        rig.reset();
    });
    const bool at_once = ended.wait_for(5s) == std::future_status::ready;
    release();
    ended.wait();
    EXPECT_TRUE(at_once) << "the session's end waited for the load";

    // The load runs on after the session is gone, on its own copies, and
    // ends by itself.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!load_holds.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(load_holds.expired());
}

// The player is told the local content could not be loaded, not that the
// world could not be reached; the load's text goes with it.
TEST(StreamLoad, AFailedLoadEndsTheSessionAsLocalContentNotLoaded) {
    Rig rig;
    const auto result = session::apply_stream_answer(rig.s, {std::string("pack has no continent.bin")});
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().reason);
    EXPECT_EQ(result.error().reason->key, "loading_failed");
    EXPECT_EQ(result.error().reason->detail, "pack has no continent.bin");
}

// A stored file whose bytes are no longer the ones listed, while the record
// of proven files still vouches for it, is found by the load that reads it:
// the load fails naming it, and the record lets go of it so that the next
// check of the pack fetches it again. The render pack's client tiles are
// read by it alone; the server tiles by the collision world.
TEST(StreamLoad, ADamagedFileFailsTheLoadAndIsFetchedAgainNextTime) {
    struct Case {
        const char* name;
        bool render;
        std::string error;
    };
    const Case cases[] = {
        {"client_0_1.bin", true, "client_0_1.bin does not match the pack manifest"},
        {"tile_0_1.bin", false, "pack hash mismatch: tile_0_1.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionPack scratch;
        const std::filesystem::path folder = scratch.folder() / "sample";
        ASSERT_TRUE(qm_sample_pack::write_sample_pack(folder));
        const auto manifest = qm_net::packs::local_manifest(folder);
        ASSERT_TRUE(manifest);
        ASSERT_TRUE(qm_net::packs::missing(folder, *manifest).empty());  // each file proven and recorded

        const std::filesystem::path damaged = folder / c.name;
        const auto middle = static_cast<std::streamoff>(std::filesystem::file_size(damaged) / 2);
        std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(middle);
        const int byte = file.get();
        file.seekp(middle);
        file.put(static_cast<char>(byte ^ 0x10));
        file.close();
        ASSERT_TRUE(qm_net::packs::missing(folder, *manifest).empty());  // the record alone does not see it

        session::StreamRequest request;
        request.pack_folder = folder;
        request.radius = 1;
        request.render = c.render;
        const auto loaded = session::load_client_pack(request);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), c.error);
        const auto lacking = qm_net::packs::missing(folder, *manifest);
        ASSERT_EQ(lacking.size(), 1u);
        EXPECT_EQ(lacking[0]->path, c.name);
    }
}

// With a renderer the same load also gives the render pack around the
// centre and its forest tables, all from one read of each file.
TEST(StreamLoad, TheRenderPackComesWithTheCollisionWorld) {
    SessionPack scratch;  // a fresh folder for the sample pack
    const std::filesystem::path folder = scratch.folder() / "sample";
    ASSERT_TRUE(qm_sample_pack::write_sample_pack(folder));
    session::StreamRequest request;
    request.pack_folder = folder;
    request.radius = 1;
    request.render = true;
    auto loaded = session::load_client_pack(request);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(loaded->world);
    ASSERT_TRUE(loaded->prepared);
    const session::PreparedPack& prepared = *loaded->prepared;
    ASSERT_TRUE(prepared.pack);
    EXPECT_EQ(prepared.tiles, 9u);
    EXPECT_EQ(prepared.pack->tiles.size(), 9u);
    EXPECT_EQ(prepared.forest.size(), 9u);
    EXPECT_EQ(prepared.site_positions.size(), 9u);
    EXPECT_EQ(prepared.centre, (qm_core::TileKey{0, 0}));
    const session::ForestTile& centre = prepared.forest.at({0, 0});
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(centre.drawable[i], centre.slots[i] == qm_sample_pack::kTreeSpecies) << i;
    }
    EXPECT_EQ(prepared.background_ms, loaded->load_ms);
    EXPECT_FALSE(prepared.world);

    // With the renderer's uploader the world is prepared on the streaming
    // thread too, and the pack goes into it.
    request.uploader = qm_render::gpu::TileUploader(256);
    auto uploaded = session::load_client_pack(request);
    ASSERT_TRUE(uploaded) << uploaded.error();
    ASSERT_TRUE(uploaded->prepared);
    ASSERT_TRUE(uploaded->prepared->world);
    EXPECT_EQ(uploaded->prepared->world->tile_count(), 9u);
    EXPECT_FALSE(uploaded->prepared->pack);
    EXPECT_EQ(uploaded->prepared->forest.size(), 9u);
}

}  // namespace
}  // namespace qm_client::walk::testing
