// Travel in the sample world through the window loop against the local
// development service: riding the horse the service mounts at the mount
// key, at the horse's gallop; the use key at the flight point by the village
// offers its flights, each named after the place nearest its point, and a
// flight along the route to the far one; and the shrine's folio, read where
// it stands.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>

#include "qm_client/entry.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_net/testing/captured_output.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using namespace std::chrono_literals;
using namespace qm_client::walk::testing;
using qm_client::walk::App;
using qm_client::walk::OwnPlace;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 960;
constexpr int kHeight = 540;
// USB HID usage of the W key, what the window layer reports as its scancode.
constexpr std::uint32_t kKeyW = 0x1A;
constexpr std::uint8_t kWalking = 0;
constexpr std::uint8_t kFlying = 4;
// The run on foot of the service's character, m/s.
constexpr double kRunOnFoot = 5.0;
// The sample pack's flight points, the ids of both and the route's path id.
constexpr std::array<double, 2> kFlightPointA{250.0, 250.0};
constexpr std::array<double, 2> kFlightPointB{-300.0, -200.0};
constexpr std::uint16_t kNearPoint = qm_sample_pack::kFlightPoints[0];
constexpr std::uint16_t kFarPoint = qm_sample_pack::kFlightPoints[1];
constexpr std::uint64_t kRoutePath = 900;

void hold(ShellLoop& shell, std::uint32_t scancode, char32_t c, bool down) {
    qm_render::window::synthetic::key(shell.window(), scancode, Key::character, c, 0, down);
}

std::optional<OwnPlace> own(qm_client::desktop::Game& game) {
    if (!game.in_world() || stage_of(game) == nullptr) return std::nullopt;
    return inspect(app_of(game)).mirror.own_state;
}

std::uint32_t own_tick(qm_client::desktop::Game& game) {
    const auto& view = inspect(app_of(game)).mirror.own_view;
    return view ? view->last_tick : 0;
}

// The character standing in the drawn world, turned the way `yaw` says
// (radians, 0 along +x, pi / 2 along +z).
Step standing(double yaw, std::function<void(qm_client::desktop::Game&)> then) {
    return {"standing in the world",
            [](auto& game) {
                const auto at = own(game);
                if (!at) return false;
                const App& app = app_of(game);
                return !inspect(app).arrival.entry && inspect(app).view.frames >= 3 && at->mode == kWalking;
            },
            [yaw, then = std::move(then)](auto& game) {
                auto& walk = setup(app_of(game)).input.walk;
                walk.heading = walk.sent_heading = walk.camera_yaw = yaw;
                walk.turning = walk.facing = false;
                walk.facing_time = 0;
                then(game);
            }};
}

// One signed-in program against a service whose characters stand at
// `spawn`, with its console lines and what the program writes kept.
struct TravelRun {
    ConsoleLines console;
    std::unique_ptr<WorldService> world;
    std::unique_ptr<CapturedOutput> output;
    std::unique_ptr<ShellLoop> shell;
    std::uint16_t tick_hz = 0;

    bool start(std::array<double, 2> spawn, const std::string& address) {
        std::string error;
        world = WorldService::start(error, [&](qm_local_service::Options& o) {
            o.spawn = std::array<float, 2>{static_cast<float>(spawn[0]), static_cast<float>(spawn[1])};
            o.console = [this](const std::string& line) { console.add(line); };
            tick_hz = o.tick_hz;
        });
        EXPECT_TRUE(world) << error;
        if (!world) return false;
        const std::string token = world->device_token(address);
        EXPECT_EQ(token.size(), 64u);
        output = std::make_unique<CapturedOutput>(world->folder / "stdout.txt");
        shell = start_shell(world->shell_setup(kWidth, kHeight, token, kWorldRunLimit), *output);
        EXPECT_TRUE(shell) << "the shell loop did not start";
        return shell != nullptr;
    }

    bool run(std::vector<Step> steps) {
        std::vector<Step> all{step_entering_world(*shell)};
        for (Step& s : steps) all.push_back(std::move(s));
        const bool done = shell->run(std::move(all));
        EXPECT_TRUE(done) << shell->failure << "\n" << console.all();
        return done;
    }
};

TEST(WorldTravel, TheMountKeyPutsTheCharacterOnTheHorseAtItsGallop) {
    TravelRun run;
    ASSERT_TRUE(run.start(qm_sample_pack::kMeadow, "rider@example.com"));
    std::array<double, 3> from{};
    std::uint32_t from_tick = 0;
    std::optional<OwnPlace> end;
    std::uint32_t end_tick = 0;
    std::uint16_t mount = 0;
    std::uint32_t mounted_tick = 0;
    run.run({
        // No key presses the mount by default: the test sets the walk
        // input's mount request as a bound key or a macro would.
        standing(0.0, [](auto& game) { setup(app_of(game)).input.walk.mount = true; }),
        {"on the horse",
         [](auto& game) {
             const auto& view = inspect(app_of(game)).mirror.own_view;
             return view && view->mount != 0;
         },
         [&](auto& game) {
             mount = inspect(app_of(game)).mirror.own_view->mount;
             mounted_tick = own_tick(game);
             hold(*run.shell, kKeyW, U'w', true);
         }},
        {"galloping",
         [&](auto& game) { return own(game) && own_tick(game) >= mounted_tick + run.tick_hz / 2u; },
         [&](auto& game) {
             from = own(game)->position;
             from_tick = own_tick(game);
         }},
        {"three seconds of ticks at the gallop",
         [&](auto& game) { return own(game) && own_tick(game) >= from_tick + 3u * run.tick_hz; },
         [&](auto& game) {
             end = own(game);
             end_tick = own_tick(game);
             EXPECT_TRUE(run.shell->screenshot("travel-riding"));
             hold(*run.shell, kKeyW, U'w', false);
         }},
    });
    ASSERT_TRUE(end);
    EXPECT_EQ(mount, 1u);
    EXPECT_EQ(run.console.count({"mounts 1"}), 1u) << run.console.all();
    const double seconds = static_cast<double>(end_tick - from_tick) / run.tick_hz;
    const double speed = ground_distance(from, end->position) / seconds;
    std::fprintf(stderr, "riding: %.1f m in %.2f s, %.2f m/s (on foot %.1f m/s)\n", ground_distance(from, end->position),
                seconds, speed, kRunOnFoot);
    EXPECT_GT(speed, 1.5 * kRunOnFoot);
    EXPECT_LT(speed, 9.5);
}

// What the own character's draws showed on a flight, frame by frame: the
// clips its mount played in the order they came, and how far its facing
// stood from the way it travelled.
struct FlightWatch {
    std::vector<std::string> clips;  // each change of the mount's clip
    std::optional<std::array<double, 3>> last_place;
    std::optional<double> last_way;  // the way between the two frames before
    std::uint32_t last_frame = 0;
    // The most the way of travel may turn between two frames for the
    // second to be judged (radians).
    static constexpr double kStraight = 0.1;
    double worst_heading = 0;  // radians off the way of travel
    std::size_t headings = 0;  // frames judged
    bool took_off_shot = false, landing_shot = false;

    void watch(App& app, ShellLoop& shell) {
        const auto& seen = inspect(app);
        if (seen.view.frames == last_frame || !seen.mirror.pack || !seen.mirror.own_state) return;
        last_frame = seen.view.frames;
        const auto& pack = *seen.mirror.pack;
        const auto griffin = pack.mount_bodies.find(2);
        if (griffin == pack.mount_bodies.end()) return;
        const qm_render::character::CharacterDraw* steed = nullptr;
        const qm_render::character::CharacterDraw* rider = nullptr;
        for (const auto& d : seen.view.character_draws) {
            if (d.renderer_value == 1) rider = &d;
            if (d.body == griffin->second.body && steed == nullptr) steed = &d;
        }
        const std::array<double, 3> place = seen.mirror.own_state->position;
        const bool on_route = seen.mirror.own_state->platform == kRoutePath;
        if (steed != nullptr && on_route) {
            const auto& clips = pack.bodies[steed->body].clips;
            const std::string name = steed->base_clip < clips.size() ? clips[steed->base_clip].name : std::string();
            if (clips_changed(name)) {
                if (name == "take_off" && !took_off_shot) took_off_shot = shell.screenshot("travel-flight-take-off").has_value();
                if (name == "land" && !landing_shot) landing_shot = shell.screenshot("travel-flight-land").has_value();
            }
        }
        // The facing against the way of travel, where it goes fast enough
        // along the ground, and straight enough from the frame before, to
        // say which way that is: on a slow machine two frames can lie on
        // either side of a bend of the route, and the line between them is
        // then neither leg's way.
        std::optional<double> way;
        if (last_place && on_route) {
            const double dx = place[0] - (*last_place)[0], dz = place[2] - (*last_place)[2];
            if (std::hypot(dx, dz) > 2.0) way = std::atan2(dx, -dz);
        }
        if (way && last_way && rider != nullptr &&
            std::fabs(std::remainder(*way - *last_way, 2 * std::numbers::pi)) < kStraight) {
            const double off = std::fabs(std::remainder(static_cast<double>(rider->heading) - *way, 2 * std::numbers::pi));
            worst_heading = std::max(worst_heading, off);
            ++headings;
        }
        last_way = way;
        last_place = place;
    }
    bool clips_changed(const std::string& name) {
        if (!clips.empty() && clips.back() == name) return false;
        clips.push_back(name);
        return true;
    }
};

TEST(WorldTravel, AFlightFromTheVillagesFlightPointArrivesAtTheFarOne) {
    TravelRun run;
    ASSERT_TRUE(run.start({kFlightPointA[0] + 1.5, kFlightPointA[1]}, "flyer@example.com"));
    bool carried = false;
    double highest = -1e9;
    Settling settling;
    ConsoleLines& console = run.console;
    std::optional<OwnPlace> end;
    FlightWatch flight;
    run.run({
        // The use key at the flight point: the world offers its flights.
        standing(0.0, [&](auto& game) { setup(app_of(game)).input.walk.use = true; }),
        {"the flight points sheet",
         [](auto& game) {
             const auto* ui = panels_of(game);
             return ui && ui->sheet_open && ui->sheet.kind == qm_client::play::Sheet::Kind::FlightPoints &&
                    widget_point(*ui, [](const qm_client::play::Widget& w) {
                        const auto* f = std::get_if<qm_proto::wire::schema::play::action::TakeFlight>(
                            &w.action.request.action.value);
                        return w.action.kind == qm_client::play::Act::Request && f && f->destination == kFarPoint;
                    }, kWidth, kHeight);
         },
         settling.note()},
        // Each row is named after the place nearest its point: the region
        // round the village's point, the town by the far one.
        {"the named flight points on the display", settling.settled(),
         [&](auto& game) {
             const auto* ui = panels_of(game);
             EXPECT_EQ(console.count({"offered the flights from point " + std::to_string(kNearPoint)}), 1u) << console.all();
             EXPECT_EQ(ui->sheet.points, (std::vector<std::uint16_t>{kNearPoint, kFarPoint}));
             EXPECT_EQ(ui->flight_names, (std::map<std::uint16_t, std::string>{{kNearPoint, "Reedmere"}, {kFarPoint, "Westwood"}}));
             std::vector<std::string> rows;
             for (const auto& w : ui->widgets) {
                 if (std::get_if<qm_proto::wire::schema::play::action::TakeFlight>(&w.action.request.action.value) &&
                     w.action.kind == qm_client::play::Act::Request) {
                     rows.push_back(w.label);
                 }
             }
             EXPECT_EQ(rows, (std::vector<std::string>{"Reedmere", "Westwood"}));
             EXPECT_TRUE(run.shell->screenshot("travel-flight-names"));
         }},
        {"the far point chosen", [](auto&) { return true; },
         [&](auto& game) {
             const auto p = widget_point(*panels_of(game), [](const qm_client::play::Widget& w) {
                 const auto* f = std::get_if<qm_proto::wire::schema::play::action::TakeFlight>(&w.action.request.action.value);
                 return w.action.kind == qm_client::play::Act::Request && f && f->destination == kFarPoint;
             }, kWidth, kHeight);
             ASSERT_TRUE(p);
             click(run.shell->window(), {(*p)[0] - 1, (*p)[1] - 1, 2, 2});
         }},
        {"carried along the route",
         [&](auto& game) {
             flight.watch(app_of(game), *run.shell);
             const auto at = own(game);
             return at && at->mode == kFlying && at->platform == kRoutePath &&
                    ground_distance(at->position, {kFlightPointA[0], 0, kFlightPointA[1]}) > 150.0;
         },
         [&](auto& game) {
             carried = true;
             highest = own(game)->position[1];
             EXPECT_TRUE(run.shell->screenshot("travel-flight-route"));
         }},
        {"landed at the far flight point",
         [&](auto& game) {
             flight.watch(app_of(game), *run.shell);
             const auto at = own(game);
             if (at) highest = std::max(highest, at->position[1]);
             return at && at->mode == kWalking &&
                    ground_distance(at->position, {kFlightPointB[0], 0, kFlightPointB[1]}) < 10.0;
         },
         [&](auto& game) {
             end = own(game);
             EXPECT_TRUE(run.shell->screenshot("travel-flight-landed"));
         }},
    });
    ASSERT_TRUE(end);
    EXPECT_TRUE(carried);
    EXPECT_EQ(run.console.count({"TakeFlight", "error 0"}), 1u) << run.console.all();
    std::fprintf(stderr, "flight: landed at %.1f %.1f %.1f, highest %.1f\n", end->position[0], end->position[1],
                end->position[2], highest);
    EXPECT_FALSE(end->platform);
    // The griffin took off, flew and glided by turns, and landed, in that
    // order; the character faced the way the route went all along.
    std::string order;
    for (const std::string& c : flight.clips) order += c + " ";
    std::fprintf(stderr, "flight clips: %s; facing at most %.3f rad off the way, over %zu frames\n", order.c_str(),
                 flight.worst_heading, flight.headings);
    ASSERT_GE(flight.clips.size(), 3u) << order;
    EXPECT_EQ(flight.clips.front(), "take_off") << order;
    EXPECT_EQ(flight.clips.back(), "land") << order;
    EXPECT_EQ(std::count(flight.clips.begin(), flight.clips.end(), "take_off"), 1) << order;
    EXPECT_EQ(std::count(flight.clips.begin(), flight.clips.end(), "land"), 1) << order;
    EXPECT_NE(std::find(flight.clips.begin(), flight.clips.end(), "fly"), flight.clips.end()) << order;
    EXPECT_NE(std::find(flight.clips.begin(), flight.clips.end(), "glide"), flight.clips.end()) << order;
    EXPECT_GE(flight.headings, 3u);
    EXPECT_LT(flight.worst_heading, 0.35);
}

// Set down where the drawn world has no ground (past the world's eastern
// edge), the character waits behind the entry's backdrop: no world frame is
// drawn with the camera over a tile that is not drawn. Set down again in
// the village, the world is back as soon as its ground is drawn.
TEST(WorldTravel, ASetDownOutsideTheDrawnWorldHoldsUntilItsGroundIsDrawn) {
    // Two tiles east of the centre: the sample world's tiles end a tile
    // before it.
    constexpr std::array<float, 2> kOutside{1280.0f, 256.0f};
    TravelRun run;
    ASSERT_TRUE(run.start(qm_sample_pack::kMeadow, "setdown@example.com"));
    std::uint32_t world_frames = 0;
    std::size_t frames_off_ground = 0;
    // Every world frame drawn: the place its camera follows lies on a tile
    // of the world drawn.
    const auto watch = [&](qm_client::desktop::Game& game) {
        App& app = app_of(game);
        const auto& seen = inspect(app);
        if (seen.view.world_frames == world_frames) return;
        world_frames = seen.view.world_frames;
        const auto pack = seen.view.renderer ? seen.view.renderer->world_pack() : nullptr;
        const auto& place = seen.view.player_place;
        if (!pack || !place || !pack->ground((*place)[0], (*place)[2])) ++frames_off_ground;
    };
    std::uint32_t backdrops_then = 0, frames_then = 0, world_frames_then = 0;
    Clock::time_point set_back_at{};
    std::uint32_t frames_to_ground = 0;
    double seconds_to_ground = 0;
    run.run({
        standing(0.0, [&](auto& game) {
            watch(game);
            run.world->service->set_down(kOutside);
        }),
        {"held behind the backdrop out there",
         [&](auto& game) {
             watch(game);
             const auto at = own(game);
             const auto& seen = inspect(app_of(game));
             return at && std::fabs(at->position[0] - kOutside[0]) < 10 && seen.arrival.entry &&
                    seen.arrival.entry->hold && seen.arrival.backdrop_frames >= 3;
         },
         [&](auto& game) {
             watch(game);
             const auto& seen = inspect(app_of(game));
             EXPECT_TRUE(seen.arrival.entry->skipped) << "a set-down descends no more";
             EXPECT_TRUE(run.shell->screenshot("travel-set-down-held"));
             backdrops_then = seen.arrival.backdrop_frames;
             frames_then = seen.view.frames;
             world_frames_then = seen.view.world_frames;
             run.world->service->set_down({static_cast<float>(qm_sample_pack::kMeadow[0]),
                                           static_cast<float>(qm_sample_pack::kMeadow[1])});
             set_back_at = Clock::now();
         }},
        {"the village's ground drawn again",
         [&](auto& game) {
             watch(game);
             const auto at = own(game);
             const auto& seen = inspect(app_of(game));
             if (!at || ground_distance(at->position, {qm_sample_pack::kMeadow[0], 0, qm_sample_pack::kMeadow[1]}) > 10 ||
                 seen.view.world_frames <= world_frames_then) {
                 return false;
             }
             frames_to_ground = seen.view.frames - frames_then;
             seconds_to_ground = std::chrono::duration<double>(Clock::now() - set_back_at).count();
             return true;
         },
         [&](auto& game) {
             const auto& seen = inspect(app_of(game));
             EXPECT_FALSE(seen.arrival.entry && seen.arrival.entry->hold);
             EXPECT_GE(seen.arrival.backdrop_frames, backdrops_then);
             EXPECT_TRUE(run.shell->screenshot("travel-set-down-ground"));
         }},
    });
    std::fprintf(stderr, "set down: %u frames (%.2f s) from the set-down in the village to its ground drawn\n",
                 frames_to_ground, seconds_to_ground);
    EXPECT_EQ(run.console.count({"set down at"}), 2u) << run.console.all();
    EXPECT_EQ(frames_off_ground, 0u) << "world frames drawn with the camera over no drawn ground";
}

TEST(WorldTravel, TheShrinesFolioIsReadWhereItStands) {
    TravelRun run;
    ASSERT_TRUE(run.start({qm_sample_pack::kShrine[0], qm_sample_pack::kShrine[1] - 2.5}, "pilgrim@example.com"));
    std::optional<qm_proto::wire::schema::play::ShrineFolio> folio;
    Settling settling;
    run.run({
        // No key is bound to the use by default: the test presses the walk
        // input's use as a bound key would.
        standing(std::numbers::pi / 2, [](auto& game) { setup(app_of(game)).input.walk.use = true; }),
        {"the folio answered",
         [](auto& game) {
             const auto* ui = panels_of(game);
             return ui && ui->market.shrine_folio && !ui->market.pending_shrine;
         },
         [&](auto& game) {
             folio = panels_of(game)->market.shrine_folio;
             settling.note()(game);
         }},
        {"the folio drawn", settling.settled(),
         [&](auto&) { EXPECT_TRUE(run.shell->screenshot("travel-shrine-folio")); }},
    });
    ASSERT_TRUE(folio);
    EXPECT_FALSE(folio->skills.empty());
    EXPECT_EQ(run.console.count({"service request", "ShrineFolio", "error none"}), 1u) << run.console.all();
}

}  // namespace
}  // namespace quillmarn::testing
