// The far forest through the window loop against the local development
// service: the world's cover and crown chunks reach the renderer's live
// forest, the far forest is drawn from them, and a tree felled by the
// character thins the far forest of its chunk; a client that comes back as
// a new session drops the live forest and builds it again from what the
// world sends it. The view distance is turned down to 9 m, so that the far
// forest starts close enough to show the tree's chunk beside the character.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "qm_client/entry.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_client/walk/readings.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "felling_tree.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "walk/app/seam.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;
using namespace std::chrono_literals;
using qm_client::walk::App;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 960;
constexpr int kHeight = 540;
constexpr std::uint32_t kKeyG = 0x0A;
// East of the tree to fell, 3.5 m from its trunk, in the chunk east of the
// tree's.
constexpr std::array<float, 2> kSpawn{static_cast<float>(qm_sample_pack::kFellingTree[0] + 3.5),
                                      static_cast<float>(qm_sample_pack::kFellingTree[1])};
// The tree's 32 m forest chunk in the centre tile.
constexpr double kChunk = 32.0;
const std::uint8_t kTreeChunk = static_cast<std::uint8_t>(
    static_cast<int>(qm_sample_pack::kFellingTree[1] / kChunk) * 16 + static_cast<int>(qm_sample_pack::kFellingTree[0] / kChunk));
// A hundredth of the desktop view distance: 9 m, the reach of the near forest
// of a live tile (the lesser of the view distance and 800 m); the eye stands
// 16 m behind the character, so the tree's chunk is far forest from it.
constexpr float kViewScale = 0.01f;

// The world's chunk of the tile and form (255 cover, 253 crowns) the app holds.
const qm_proto::wire::schema::ForestChunk* held(App& app, std::uint8_t chunk, std::uint8_t form) {
    const auto& forest = inspect(app).mirror.session_state.live_forest;
    const auto it = forest.find({0, 0, chunk, form});
    return it == forest.end() ? nullptr : &it->second;
}

std::uint8_t tree_cover(App& app) {
    const auto* c = held(app, kTreeChunk, 255);
    if (c == nullptr) return 0;
    return std::get<qm_proto::wire::schema::FixedRecord>(c->body).values[0];
}

// The tree's chunk on the display: the box round the screen points of its
// corners at the ground and 12 m over it.
std::optional<qm_render::front::Box> chunk_box(App& app, double ground) {
    if (!inspect(app).view.frame_camera || !inspect(app).view.renderer) return std::nullopt;
    const double x0 = std::floor(qm_sample_pack::kFellingTree[0] / kChunk) * kChunk;
    const double z0 = std::floor(qm_sample_pack::kFellingTree[1] / kChunk) * kChunk;
    float lo_x = kWidth, lo_y = kHeight, hi_x = 0, hi_y = 0;
    int seen = 0;
    for (double dx : {0.0, kChunk}) {
        for (double dz : {0.0, kChunk}) {
            for (double dy : {0.0, 12.0}) {
                const auto at = qm_client::walk::pick::screen_point(
                    *inspect(app).view.frame_camera, static_cast<float>(kWidth), static_cast<float>(kHeight),
                    {x0 + dx, ground + dy, z0 + dz});
                if (!at) continue;
                ++seen;
                lo_x = std::min(lo_x, static_cast<float>((*at)[0]));
                hi_x = std::max(hi_x, static_cast<float>((*at)[0]));
                lo_y = std::min(lo_y, static_cast<float>((*at)[1]));
                hi_y = std::max(hi_y, static_cast<float>((*at)[1]));
            }
        }
    }
    if (seen == 0) return std::nullopt;
    lo_x = std::clamp(lo_x, 0.0f, static_cast<float>(kWidth));
    hi_x = std::clamp(hi_x, 0.0f, static_cast<float>(kWidth));
    lo_y = std::clamp(lo_y, 0.0f, static_cast<float>(kHeight));
    hi_y = std::clamp(hi_y, 0.0f, static_cast<float>(kHeight));
    if (hi_x - lo_x < 4 || hi_y - lo_y < 4) return std::nullopt;
    return qm_render::front::Box{lo_x, lo_y, hi_x - lo_x, hi_y - lo_y};
}

TEST(WorldForest, TheFarForestIsDrawnFromTheWorldsCoverAndAFelledTreeThinsIt) {
    WorldRun run;
    run.captured = true;
    ASSERT_TRUE(run.start("forest@example.com", [&](qm_local_service::Options& o) {
        o.spawn = kSpawn;
        o.sky_hour = 11.0;
        // The felled tree must still be down after the rejoin, however slow
        // the run: its site grows a tree again only after an hour.
        o.tree_regrow_seconds = 3'600;
    }, kWidth, kHeight));
    const auto& console = run.console;
    auto& output = *run.output;
    auto& shell = run.shell;
    const auto& world = run.world;

    auto& settling = run.settling;
    const auto mark = settling.note();
    const auto drawn_since = settling.settled();
    std::optional<Picture> before;
    std::optional<qm_render::front::Box> box;
    std::uint8_t cover_before = 0;
    std::uint8_t cover_felled = 0;
    std::optional<Picture> felled;
    std::array<double, 3> eye_felled{};
    std::uint32_t rejoins = 0;
    double ground = 0;
    StillEye steady;
    // Looking west over the tree from 16 m behind the character, the view
    // distance turned down.
    const auto look_west = [&](App& app) {
        qm_client::walk::testing::Setup s = setup(app);
        s.view.render_settings.view_scale = kViewScale;
        s.input.walk.camera_yaw = std::numbers::pi;
        s.input.walk.camera_pitch = -0.25;
        s.input.walk.camera_distance = 16.0;
    };

    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world with the tree in reach and the world's cover of its chunk",
         [&](auto& game) {
             if (!game.in_world() || stage_of(game) == nullptr) return false;
             App& app = app_of(game);
             const auto t = inspect(app).arrival.entry ? std::nullopt : the_tree(app);
             return inspect(app).view.frames >= 3 && t && t->standing == 1 && tree_cover(app) > 0;
         },
         [&](auto& game) {
             App& app = app_of(game);
             look_west(app);
             ground = the_tree(app)->position[1];
             mark(game);
         }},
        {"the far forest drawn, the camera still",
         [&](auto& game) {
             return drawn_since(game) && steady(game) && inspect(app_of(game)).hud.hud_state.prompt;
         },
         [&](auto& game) {
             App& app = app_of(game);
             before = shell->screenshot("far-forest-before");
             ASSERT_TRUE(before);
             cover_before = tree_cover(app);
             box = chunk_box(app, ground);
             ASSERT_TRUE(box) << "the tree's chunk is off the screen";
             // The world's tile overview came with the covers, and crowns
             // of every chunk whose trees changed come as they change.
             EXPECT_NE(held(app, 0, 254), nullptr) << "no overview cover of the centre tile";
             EXPECT_EQ(held(app, kTreeChunk, 253), nullptr) << "a crown history before any tree changed";
             press(shell->window(), Key::character, 0, kKeyG, U'g');
         }},
        {"the tree fell and the world's cover of its chunk came down",
         [&](auto& game) {
             App& app = app_of(game);
             const auto t = the_tree(app);
             return t && t->standing == 0 && tree_cover(app) < cover_before && held(app, kTreeChunk, 253) != nullptr;
         },
         [&](auto& game) {
             look_west(app_of(game));
             mark(game);
         }},
        {"the far forest redrawn, the camera still",
         [&](auto& game) { return drawn_since(game) && Clock::now() - settling.mark >= 1500ms && steady(game); },
         [&](auto& game) {
             App& app = app_of(game);
             const auto after = shell->screenshot("far-forest-after");
             ASSERT_TRUE(after && before && box);
             cover_felled = tree_cover(app);
             // The crown history names the felled site, closing its span.
             const auto& crowns = std::get<qm_proto::wire::schema::CrownHistory>(held(app, kTreeChunk, 253)->body);
             EXPECT_FALSE(crowns.changes.empty());
             const double changed = changed_share(*after, *before, *box);
             std::printf("far forest: cover %u -> %u, chunk box %.0f,%.0f %.0fx%.0f, changed %.4f\n", cover_before,
                         cover_felled, box->x, box->y, box->w, box->h, changed);
             EXPECT_GT(changed, 0.002) << "the tree's chunk looks the same";
             felled = after;
             eye_felled = inspect(app).view.frame_camera->position;
             rejoins = inspect(app).mirror.session_state.rejoins;
             // The world forgets the session: the client comes back as a new one.
             world->service->drop_world_sessions(2s);
         }},
        {"back in the world as a new session, the world's forest sent again",
         [&](auto& game) {
             if (!game.in_world() || stage_of(game) == nullptr) return false;
             App& app = app_of(game);
             return inspect(app).mirror.session_state.rejoins > rejoins && !inspect(app).arrival.entry &&
                    inspect(app).mirror.link_state.kind == qm_client::walk::LinkKind::InWorld &&
                    held(app, kTreeChunk, 255) != nullptr && held(app, kTreeChunk, 253) != nullptr;
         },
         [&](auto& game) {
             look_west(app_of(game));
             steady.reset();
             mark(game);
         }},
        {"the far forest drawn again from the world's state",
         [&](auto& game) { return drawn_since(game) && Clock::now() - settling.mark >= 1500ms && steady(game); },
         [&](auto& game) {
             App& app = app_of(game);
             const auto again = shell->screenshot("far-forest-rejoined");
             ASSERT_TRUE(again && felled && before && box);
             const auto& eye = inspect(app).view.frame_camera->position;
             const double moved = std::hypot(eye[0] - eye_felled[0], eye[1] - eye_felled[1], eye[2] - eye_felled[2]);
             const double from_felled = changed_share(*again, *felled, *box);
             const double from_before = changed_share(*again, *before, *box);
             std::printf("far forest after the rejoin: cover %u (felled %u), eye %.3f m from the last, changed %.4f "
                         "from the felled picture, %.4f from the first\n",
                         tree_cover(app), cover_felled, moved, from_felled, from_before);
             // From the same eye, what was built anew after the reset is
             // the felled world's forest, not the one the pack plants.
             if (moved < 0.01) {
                 EXPECT_LT(from_felled, from_before);
             }
         }},
    });
    const std::vector<std::string> lines = output.release();
    // The program's output held the test's own lines too: the failures and
    // the figures go to the test's log.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("Failure") == std::string::npos && !lines[i].starts_with("far forest")) continue;
        for (std::size_t j = i; j < std::min(i + 6, lines.size()); ++j) std::fprintf(stderr, "%s\n", lines[j].c_str());
    }
    EXPECT_TRUE(done) << shell->failure << "\n" << console.all();
}

}  // namespace
}  // namespace quillmarn::testing
