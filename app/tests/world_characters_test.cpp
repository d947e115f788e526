// Other characters in the world through the window loop, against the local
// development service: the service's townsfolk stroll between their points
// and a second player (a world client of the test's own) walks to and fro;
// the player in the world sees them all where the world's snapshots put
// them, walking with their gait and standing idle between.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <set>
#include <thread>

#include "qm_client/entry.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_client/walk/characters/draws.hpp"
#include "qm_local_service/service.hpp"
#include "qm_net/client_config.hpp"
#include "qm_net/packs/tickets.hpp"
#include "qm_net/testing/run.hpp"
#include "qm_net/testing/world_client_thread.hpp"
#include "qm_net/world_client.hpp"
#include "qm_net/world_link.hpp"
#include "qm_render/math.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"
#include "walk/app/seam.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace network = qm_net::walk::network;

// The service numbers its townsfolk from this entity on.
constexpr std::uint64_t kFirstResident = 500;
constexpr int kWidth = 960;
constexpr int kHeight = 540;

// A second player in the world: a world client on a thread of its own that
// walks away from the spawn for a second and a half, stands there three
// seconds, walks back and stands a while, over and over, keeping its inputs a few ticks ahead of the
// world as a client with its lead does.
class Wanderer {
public:
    Wanderer(qm_net::ClientConfig config, qm_net::packs::TicketProvider tickets)
        : client_(std::move(config), std::move(tickets)) {
        driver_ = std::thread([this]() {
            std::optional<std::uint32_t> first;
            std::uint32_t sent = 0;
            while (!stop_) {
                auto m = client_.link().receive_for(20ms);
                if (!m) continue;
                if (const auto* set = std::get_if<network::SessionSet>(&m->value)) entity_ = set->hello->entity;
                const auto* slice = std::get_if<network::SliceApplied>(&m->value);
                if (slice == nullptr) continue;
                const std::uint32_t tick = slice->slice->header.tick;
                if (!first) first = sent = tick;
                for (; static_cast<std::int32_t>(tick + 8 - sent) > 0; ++sent) {
                    // Out along +z and a twenty-fourth of a turn toward -x,
                    // beside the player's line of sight; a long stand
                    // there, back, and a stand at the spawn.
                    const std::uint32_t phase = ((sent - *first) / 30) % 5;
                    qm_move::QuantizedInput input;
                    input.yaw = phase < 3 ? 19'115 : 51'883;
                    input.forward = phase == 0 || phase == 3 ? 127 : 0;
                    client_.send({qm_net::world_client::Input{sent + 1, input, 0}});
                }
            }
        });
    }
    ~Wanderer() {
        stop_ = true;
        if (driver_.joinable()) driver_.join();
    }
    std::uint64_t entity() const { return entity_; }

private:
    qm_net::testing::WorldClientThread client_;
    std::atomic<bool> stop_ = false;
    std::atomic<std::uint64_t> entity_ = 0;
    std::thread driver_;
};


// Where a drawn character stands on the picture: the box from its feet to
// its head, as wide as half its height, by the frame's camera.
std::optional<qm_render::front::Box> screen_box(const qm_client::walk::App& app,
                                                const qm_render::character::CharacterDraw& draw) {
    if (!inspect(app).view.frame_camera || !inspect(app).mirror.pack || draw.body >= inspect(app).mirror.pack->bodies.size()) return std::nullopt;
    const qm_render::camera::Camera& camera = *inspect(app).view.frame_camera;
    const float width = static_cast<float>(inspect(app).view.renderer->width());
    const float height = static_cast<float>(inspect(app).view.renderer->height());
    const qm_render::math::Mat4 vp = camera.view_projection(width / height);
    const double h = inspect(app).mirror.pack->bodies[draw.body].height;
    const auto project = [&](double up) -> std::optional<std::array<float, 2>> {
        const qm_render::math::Vec4 p = {static_cast<float>(draw.position[0] - camera.position[0]),
                                         static_cast<float>(draw.position[1] + up - camera.position[1]),
                                         static_cast<float>(draw.position[2] - camera.position[2]), 1};
        const qm_render::math::Vec4 c = qm_render::math::transform(vp, p);
        if (c[3] <= camera.near) return std::nullopt;
        return std::array<float, 2>{(c[0] / c[3] * 0.5f + 0.5f) * width, (0.5f - c[1] / c[3] * 0.5f) * height};
    };
    const auto feet = project(0);
    const auto head = project(h);
    if (!feet || !head) return std::nullopt;
    const float tall = (*feet)[1] - (*head)[1];
    if (tall < 8) return std::nullopt;
    const float cx = ((*feet)[0] + (*head)[0]) / 2;
    return qm_render::front::Box{cx - tall / 4, (*head)[1], tall / 2, tall};
}

bool inside(const qm_render::front::Box& b, float x, float y) {
    return x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h;
}

// The share of a box's pixels whose colour (or a shade next to it) shows
// hardly anywhere in the boxes of its size on either side (half a box off,
// clear of a swinging arm or a striding leg), leaving out what lies in
// the boxes given (other characters, the HUD): what is drawn there that the
// ground and sky around it are not. None when too little of either side is
// left to compare with.
std::optional<double> foreign_share(const Picture& p, const qm_render::front::Box& box,
                                    std::span<const qm_render::front::Box> others) {
    const auto bin = [](const std::array<std::uint8_t, 3>& c) { return (c[0] / 16 * 16 + c[1] / 16) * 16 + c[2] / 16; };
    std::vector<std::uint32_t> seen(16 * 16 * 16, 0);
    const auto y0 = static_cast<std::uint32_t>(std::clamp(box.y, 0.0f, float(p.height)));
    const auto y1 = static_cast<std::uint32_t>(std::clamp(box.y + box.h, 0.0f, float(p.height)));
    std::size_t background = 0;
    const auto mark = [&](float from, float to) {
        const auto x0 = static_cast<std::uint32_t>(std::clamp(from, 0.0f, float(p.width)));
        const auto x1 = static_cast<std::uint32_t>(std::clamp(to, 0.0f, float(p.width)));
        for (std::uint32_t y = y0; y < y1; ++y) {
            for (std::uint32_t x = x0; x < x1; ++x) {
                if (std::ranges::any_of(others, [&](const auto& o) { return inside(o, float(x), float(y)); })) continue;
                ++background;
                const auto c = p.at(x, y);
                for (int dr = -1; dr <= 1; ++dr) {
                    for (int dg = -1; dg <= 1; ++dg) {
                        for (int db = -1; db <= 1; ++db) {
                            const int r = c[0] / 16 + dr, g = c[1] / 16 + dg, b = c[2] / 16 + db;
                            if (r < 0 || g < 0 || b < 0 || r > 15 || g > 15 || b > 15) continue;
                            ++seen[static_cast<std::size_t>((r * 16 + g) * 16 + b)];
                        }
                    }
                }
            }
        }
    };
    mark(box.x - 1.5f * box.w, box.x - 0.5f * box.w);
    mark(box.x + 1.5f * box.w, box.x + 2.5f * box.w);
    std::size_t foreign = 0, all = 0;
    const auto x0 = static_cast<std::uint32_t>(std::clamp(box.x, 0.0f, float(p.width)));
    const auto x1 = static_cast<std::uint32_t>(std::clamp(box.x + box.w, 0.0f, float(p.width)));
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
            ++all;
            // A few stray pixels of a colour are no ground.
            if (seen[static_cast<std::size_t>(bin(p.at(x, y)))] < 4) ++foreign;
        }
    }
    if (all == 0 || background < all / 2) return std::nullopt;
    return static_cast<double>(foreign) / static_cast<double>(all);
}

bool overlaps(const qm_render::front::Box& a, const qm_render::front::Box& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

TEST(WorldCharacters, TownsfolkAndAnotherPlayerWalkWhereTheWorldPutsThem) {
    std::string error;
    auto world = WorldService::start(error);
    ASSERT_TRUE(world) << error;
    const std::string device = world->device_token("looker@example.com");
    ASSERT_EQ(device.size(), 64u);
    // The second player's session token, which its world client gets its
    // entry tickets with.
    const auto wanderer_in = world->sign_in("wanderer@example.com");
    const std::string other = wanderer_in ? wanderer_in->session_token : std::string();
    ASSERT_FALSE(other.empty());

    auto signin = qm_net::read_client_config(world->service->signin_config());
    auto world_config = qm_net::read_client_config(world->service->world_config());
    ASSERT_TRUE(signin && world_config);
    auto tickets = qm_net::packs::entry_tickets(world->folder / "wanderer-pack", other, *signin, "local",
                                                [](const qm_net::packs::EntryEvent&) {});
    auto wanderer = std::make_unique<Wanderer>(*world_config, tickets);

    ShellLoop::Setup setup = world->shell_setup(kWidth, kHeight, device, kWorldRunLimit);
    auto shell = ShellLoop::start(std::move(setup));
    ASSERT_TRUE(shell);

    // What each character was drawn playing, frame by frame, and how far
    // each one was drawn from where it started.
    std::map<std::uint64_t, std::set<std::string>> clips;
    std::map<std::uint64_t, std::array<double, 3>> first_seen;
    std::map<std::uint64_t, double> travelled;
    std::map<std::uint64_t, std::vector<double>> resident_z;
    std::array<double, 3> spawn{};
    std::uint32_t frames_seen = 0;
    Clock::time_point watch_from{};
    std::uint32_t frames_at_watch = 0;
    std::map<std::uint64_t, std::vector<double>> shares;
    std::vector<double> own_shares;
    // The local character as drawn, beside the figure and gear the world's
    // answer to the panels gave it.
    std::optional<std::pair<std::size_t, std::size_t>> own_body;  // drawn, chosen
    std::optional<std::pair<std::array<std::uint32_t, 7>, std::array<std::uint32_t, 7>>> own_gear;
    double empty_share = 0;
    Clock::time_point last_look{};
    int looks = 0;

    std::map<std::uint64_t, std::array<double, 3>> previous_place, place;
    const auto note_frame = [&](qm_client::walk::App& app) {
        if (inspect(app).view.frames == frames_seen || !inspect(app).mirror.pack) return;
        frames_seen = inspect(app).view.frames;
        if (!inspect(app).view.character_draws.empty() && panel_layer(app) && panel_layer(app)->play_state.character) {
            const auto& state = panel_layer(app)->play_state;
            const auto& own = inspect(app).view.character_draws.front();
            own_body = {own.body, qm_client::walk::markers::appearance_body(
                                      *inspect(app).mirror.pack, qm_client::walk::markers::figure_code(&*state.character))};
            own_gear = {own.gear, qm_client::walk::markers::worn_gear(state.items, panel_layer(app)->item_table)};
        }
        previous_place = place;
        place.clear();
        for (const auto& draw : inspect(app).view.character_draws) place[draw.entity] = draw.position;
        for (const auto& draw : inspect(app).view.character_draws) {
            if (draw.body >= inspect(app).mirror.pack->bodies.size()) continue;
            const auto& body_clips = inspect(app).mirror.pack->bodies[draw.body].clips;
            if (draw.base_clip < body_clips.size()) clips[draw.entity].insert(body_clips[draw.base_clip].name);
            const auto [it, fresh] = first_seen.try_emplace(draw.entity, draw.position);
            const double dx = draw.position[0] - it->second[0], dz = draw.position[2] - it->second[2];
            travelled[draw.entity] = std::max(travelled[draw.entity], std::sqrt(dx * dx + dz * dz));
            if (draw.entity >= kFirstResident && draw.entity < kFirstResident + 2) {
                resident_z[draw.entity].push_back(draw.position[2] - spawn[2]);
            }
        }
    };

    // One look at the display: each other character that stands in the
    // clear (nearest first: one another stands in front of is not looked
    // for, nor one the HUD covers) is judged where it projects.
    const auto look = [&](qm_client::walk::App& app, const std::string& name) {
        const auto picture = shell->screenshot(name);
        if (!picture || !inspect(app).view.frame_camera || inspect(app).view.character_draws.empty()) return;
        std::vector<std::pair<double, std::size_t>> by_distance;
        for (std::size_t i = 0; i < inspect(app).view.character_draws.size(); ++i) {
            const auto& d = inspect(app).view.character_draws[i].position;
            const auto& c = inspect(app).view.frame_camera->position;
            by_distance.emplace_back(std::hypot(d[0] - c[0], d[1] - c[1], d[2] - c[2]), i);
        }
        std::ranges::sort(by_distance);
        std::vector<std::optional<qm_render::front::Box>> boxes;
        for (const auto& draw : inspect(app).view.character_draws) boxes.push_back(screen_box(app, draw));
        // The HUD at this window size: compass, menu, action bar, and the
        // minimap block where the last HUD frame put it.
        std::vector<qm_render::front::Box> hud = {{310, 24, 305, 60}, {795, 22, 142, 108}, {238, 412, 485, 104}};
        if (inspect(app).maps.world_map.minimap) hud.push_back(inspect(app).maps.world_map.minimap->minimap);
        std::vector<qm_render::front::Box> nearer;
        for (const auto& [distance, i] : by_distance) {
            if (!boxes[i]) continue;
            const qm_render::front::Box box = *boxes[i];
            const bool hidden = std::ranges::any_of(nearer, [&](const auto& n) { return overlaps(n, box); });
            nearer.push_back(box);
            if (i == 0) {
                // The player's own comes first, before the camera, still.
                std::vector<qm_render::front::Box> others = hud;
                for (std::size_t j = 1; j < boxes.size(); ++j) {
                    if (boxes[j]) others.push_back(*boxes[j]);
                }
                if (const auto share = foreign_share(*picture, box, others)) {
                    own_shares.push_back(*share);
                    std::printf("world characters: %s: the player's own at (%.0f, %.0f) %.0f x %.0f: %.3f\n",
                                name.c_str(), box.x, box.y, box.w, box.h, *share);
                }
                continue;
            }
            if (hidden) continue;
            // The display shows a frame a little after it was drawn: only
            // those standing still are where the frame drew them.
            const auto& draw = inspect(app).view.character_draws[i];
            const auto before = previous_place.find(draw.entity);
            if (before == previous_place.end() ||
                std::hypot(draw.position[0] - before->second[0], draw.position[2] - before->second[2]) > 0.01) {
                continue;
            }
            // Whole within the picture and clear of the HUD.
            if (box.x < 0 || box.y < 0 || box.x + box.w > float(picture->width) ||
                box.y + box.h > float(picture->height) ||
                std::ranges::any_of(hud, [&](const auto& h) { return overlaps(h, box); })) {
                continue;
            }
            std::vector<qm_render::front::Box> others = hud;
            for (std::size_t j = 0; j < boxes.size(); ++j) {
                if (j != i && boxes[j]) others.push_back(*boxes[j]);
            }
            if (const auto share = foreign_share(*picture, box, others)) {
                shares[draw.entity].push_back(*share);
                std::printf("world characters: %s: entity %llu at (%.0f, %.0f) %.0f x %.0f: %.3f of its box in "
                            "colours not beside it\n",
                            name.c_str(), static_cast<unsigned long long>(draw.entity), box.x, box.y, box.w, box.h,
                            *share);
            }
        }
        // The same look at a stretch of ground below the horizon, when
        // nobody walks there.
        const qm_render::front::Box empty{40, 330, 40, 80};
        const qm_render::front::Box beside{empty.x - 1.5f * empty.w, empty.y, 4 * empty.w, empty.h};
        if (std::ranges::none_of(boxes, [&](const auto& b) { return b && overlaps(*b, beside); })) {
            empty_share = std::max(empty_share, foreign_share(*picture, empty, {}).value_or(1));
        }
    };

    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world on screen",
         [&](auto& game) {
             return game.in_world() && stage_of(game) && !inspect(stage_of(game)->app()).arrival.entry &&
                    inspect(stage_of(game)->app()).view.frames >= 3 &&
                    inspect(stage_of(game)->app()).view.player_place.has_value();
         },
         [&](auto& game) {
             qm_client::walk::App& app = stage_of(game)->app();
             spawn = *inspect(app).view.player_place;
             // The townsfolk stroll beyond the spawn along +z: the player
             // looks that way, as a turn of the mouse would.
             qm_client::walk::testing::setup(app).input.walk.camera_yaw = std::numbers::pi / 2 - 0.25;
             qm_client::walk::testing::setup(app).input.walk.camera_pitch = -0.3;
             watch_from = Clock::now();
             frames_at_watch = inspect(app).view.frames;
         }},
        {"sixteen seconds of watching the others",
         [&](auto& game) {
             qm_client::walk::App& app = stage_of(game)->app();
             note_frame(app);
             if (Clock::now() - last_look >= 2s && looks < 40) {
                 last_look = Clock::now();
                 look(app, "others-" + std::to_string(++looks));
             }
             // On a slow machine a frame takes a second or more, and a
             // townsfolk may be mid-stride at every look: the watch goes on
             // until each kind has been seen standing in the clear, or long
             // enough, in time and in frames, that it never will be.
             const bool seen_clear = shares.contains(wanderer->entity()) &&
                                     (shares.contains(kFirstResident) || shares.contains(kFirstResident + 1));
             // A resident stands still while the other player stands within
             // talking distance of its line, which the other's walk crosses
             // whenever their times meet: the watch waits out such a stand.
             const bool strolled = travelled[kFirstResident] > 2.0 && travelled[kFirstResident + 1] > 2.0;
             const auto watched = Clock::now() - watch_from;
             return (watched >= 16s && first_seen.size() >= 4 && looks >= 8 && seen_clear && strolled) ||
                    (watched >= 90s && inspect(app).view.frames >= frames_at_watch + 200);
         },
         [&](auto&) {}},
    });
    const std::uint64_t other_entity = wanderer->entity();
    wanderer.reset();
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics();

    // Both townsfolk walked and stood, along the line the service walks them.
    for (std::uint64_t id : {kFirstResident, kFirstResident + 1}) {
        ASSERT_TRUE(clips.contains(id)) << id;
        EXPECT_TRUE(clips[id].contains("walk")) << id;
        EXPECT_TRUE(clips[id].contains("idle")) << id;
        EXPECT_GT(travelled[id], 2.0) << id;
        const double line = 8.0 + 2.0 * static_cast<double>(id - kFirstResident);
        for (double z : resident_z[id]) EXPECT_NEAR(z, line, 0.05) << id;
    }
    // The other player walked with its gait and stood between.
    ASSERT_NE(other_entity, 0u);
    ASSERT_TRUE(clips.contains(other_entity)) << "the second player was never drawn";
    EXPECT_GT(travelled[other_entity], 1.0);
    EXPECT_TRUE(clips[other_entity].contains("walk") || clips[other_entity].contains("run"));
    EXPECT_TRUE(clips[other_entity].contains("idle"));

    // Where they stand on the captured frame, their bodies' colours show,
    // which the ground and sky beside them do not hold.
    EXPECT_TRUE(shares.contains(other_entity)) << "the second player never stood in the clear";
    EXPECT_TRUE(shares.contains(kFirstResident) || shares.contains(kFirstResident + 1))
        << "no townsfolk stood in the clear";
    for (const auto& [id, seen] : shares) {
        // The player's figure stands out; a reed-built townsfolk in light
        // linen fills little of its box with colours the sand lacks, and
        // less still when the hour's light makes linen and sand alike: its
        // clearest look is judged. An empty stretch of ground has none.
        EXPECT_GT(*std::ranges::max_element(seen), id == other_entity ? 0.06 : 0.012) << id;
    }
    // The player's own character is drawn as the one it plays, in what it
    // wears (the service's starting character has a hat on), and stands out
    // on the captures.
    ASSERT_TRUE(own_body) << "the panels never learnt the character played";
    EXPECT_EQ(own_body->first, own_body->second);
    std::printf("world characters: the player's own drawn with body %zu\n", own_body->first);
    ASSERT_TRUE(own_gear);
    EXPECT_EQ(own_gear->first, own_gear->second);
    EXPECT_NE(own_gear->first, (std::array<std::uint32_t, 7>{}));
    ASSERT_FALSE(own_shares.empty()) << "the player's own character never stood clear on a capture";
    EXPECT_GT(*std::ranges::max_element(own_shares), 0.06);
    std::printf("world characters: an empty stretch %.3f\n", empty_share);
    EXPECT_LT(empty_share, 0.005);
}

}  // namespace
}  // namespace quillmarn::testing
