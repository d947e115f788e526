// Other characters in the world through the window loop, against the local
// development service: the service's townsfolk stroll between their points
// and a second player (a world client of the test's own) walks to and fro;
// the player in the world sees them all where the world's snapshots put
// them, walking with their gait and standing idle between.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <set>
#include <thread>

#include "qm_client/entry.hpp"
#include "qm_client/entry/world_stage.hpp"
#include "qm_local_service/service.hpp"
#include "qm_net/client_config.hpp"
#include "qm_net/login_client.hpp"
#include "qm_net/packs/tickets.hpp"
#include "qm_net/testing/run.hpp"
#include "qm_net/world_client.hpp"
#include "qm_net/world_link.hpp"
#include "qm_render/math.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"

namespace quillmarn::testing {
namespace {

using namespace std::chrono_literals;
using qm_client::front::FrameScreen;
using Clock = std::chrono::steady_clock;
namespace network = qm_net::walk::network;

// The service numbers its townsfolk from this entity on.
constexpr std::uint64_t kFirstResident = 500;
constexpr std::uint32_t kWidth = 960;
constexpr std::uint32_t kHeight = 540;

struct Tokens {
    std::string device;
    std::string session;
};

// Signs in by e-mail code as the program would.
Tokens sign_in(const qm_local_service::LocalService& service, const std::string& address) {
    using qm_proto::LoginRequest;
    using qm_proto::LoginResponse;
    auto config = qm_net::read_client_config(service.signin_config());
    EXPECT_TRUE(config);
    if (!config) return {};
    asio::io_context io;
    auto link = qm_net::testing::run(io, qm_net::login_client::connect(*config));
    EXPECT_TRUE(link) << (link ? "" : link.error().text());
    if (!link) return {};
    LoginRequest start{LoginRequest::Start{qm_proto::sign_in_value::kEmailCode, address}};
    auto started = qm_net::testing::run(io, qm_net::login_client::request(*link, std::move(start)));
    const auto* flow = started ? std::get_if<LoginResponse::Started>(&started->value) : nullptr;
    EXPECT_NE(flow, nullptr);
    if (flow == nullptr) return {};
    LoginRequest finish{LoginRequest::Finish{flow->flow_id, {qm_proto::proof::Code{"246810"}}}};
    auto done = qm_net::testing::run(io, qm_net::login_client::request(*link, std::move(finish)));
    const auto* in = done ? std::get_if<LoginResponse::Authenticated>(&done->value) : nullptr;
    EXPECT_NE(in, nullptr);
    if (in == nullptr) return {};
    return {in->device_token, in->session_token};
}

// A second player in the world: a world client on a thread of its own that
// walks along +z for a second and a half, stands as long, walks back and
// stands again, over and over, keeping its inputs a few ticks ahead of the
// world as a client with its lead does.
class Wanderer {
public:
    Wanderer(qm_net::ClientConfig config, qm_net::packs::TicketProvider tickets) {
        auto [link, receiver] = network::make_link_channel();
        auto [sender, commands] = qm_net::world_client::make_command_channel();
        commands_.emplace(sender);
        world_ = std::thread([config = std::move(config), tickets = std::move(tickets), link = std::move(link),
                              commands = std::move(commands)]() mutable {
            asio::io_context io(1);
            qm_net::testing::run(io, [&]() -> asio::awaitable<bool> {
                co_await qm_net::world_client::run(std::move(link), config, qm_net::world_client::kDesktopHello,
                                                   tickets, std::move(commands));
                co_return true;
            }());
        });
        driver_ = std::thread([this, receiver = std::move(receiver), sender]() mutable {
            std::optional<std::uint32_t> first;
            std::uint32_t sent = 0;
            while (!stop_) {
                auto m = receiver.receive_for(20ms);
                if (!m) continue;
                if (const auto* set = std::get_if<network::SessionSet>(&m->value)) entity_ = set->hello->entity;
                const auto* slice = std::get_if<network::SliceApplied>(&m->value);
                if (slice == nullptr) continue;
                const std::uint32_t tick = slice->slice->header.tick;
                if (!first) first = sent = tick;
                for (; static_cast<std::int32_t>(tick + 8 - sent) > 0; ++sent) {
                    const std::uint32_t phase = ((sent - *first) / 30) % 4;
                    qm_move::QuantizedInput input;
                    input.yaw = phase < 2 ? 16'384 : 49'152;  // +z, then back along -z
                    input.forward = phase % 2 == 0 ? 127 : 0;
                    sender.send({qm_net::world_client::Input{sent + 1, input, 0}});
                }
            }
        });
    }
    ~Wanderer() {
        stop_ = true;
        if (driver_.joinable()) driver_.join();
        if (commands_) commands_->send({qm_net::world_client::Stop{}});
        if (world_.joinable()) world_.join();
    }
    std::uint64_t entity() const { return entity_; }

private:
    std::optional<qm_net::world_client::CommandSender> commands_;
    std::atomic<bool> stop_ = false;
    std::atomic<std::uint64_t> entity_ = 0;
    std::thread world_;
    std::thread driver_;
};

qm_client::entry::WorldStage* stage_of(qm_client::desktop::Game& game) {
    return dynamic_cast<qm_client::entry::WorldStage*>(game.world.get());
}

// Where a drawn character stands on the picture: the box from its feet to
// its head, as wide as half its height, by the frame's camera.
std::optional<qm_render::front::Box> screen_box(const qm_client::walk::App& app,
                                                const qm_render::character::CharacterDraw& draw) {
    if (!app.frame_camera || !app.pack || draw.body >= app.pack->bodies.size()) return std::nullopt;
    const qm_render::camera::Camera& camera = *app.frame_camera;
    const float width = static_cast<float>(app.renderer->width());
    const float height = static_cast<float>(app.renderer->height());
    const qm_render::math::Mat4 vp = camera.view_projection(width / height);
    const double h = app.pack->bodies[draw.body].height;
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

// The share of a box's pixels in the bodies' own colours: skin, hair,
// leather and cloth all carry more red than blue, where the sky is blue and
// the grass green.
double body_share(const Picture& p, const qm_render::front::Box& box) {
    const auto clampx = [&](float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0f, float(p.width))); };
    const auto clampy = [&](float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0f, float(p.height))); };
    const std::uint32_t x0 = clampx(box.x), x1 = clampx(box.x + box.w);
    const std::uint32_t y0 = clampy(box.y), y1 = clampy(box.y + box.h);
    if (x1 <= x0 || y1 <= y0) return 0;
    std::size_t warm = 0;
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
            const auto c = p.at(x, y);
            if (c[0] > c[2] + 20 && c[0] + 8 >= c[1]) ++warm;
        }
    }
    return static_cast<double>(warm) / static_cast<double>(std::size_t{x1 - x0} * (y1 - y0));
}

TEST(WorldCharacters, TownsfolkAndAnotherPlayerWalkWhereTheWorldPutsThem) {
    qm_net::testing::TempFolder service_folder;
    ASSERT_TRUE(qm_sample_pack::write_sample_pack(service_folder / "pack"));
    qm_local_service::Options options;
    options.pack = service_folder / "pack";
    options.state = service_folder / "state";
    options.fixed_code = "246810";
    options.console = [](const std::string&) {};
    auto started = qm_local_service::LocalService::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    std::unique_ptr<qm_local_service::LocalService> service = std::move(*started);
    const Tokens player = sign_in(*service, "looker@example.com");
    ASSERT_EQ(player.device.size(), 64u);
    const Tokens other = sign_in(*service, "wanderer@example.com");
    ASSERT_FALSE(other.session.empty());

    auto signin = qm_net::read_client_config(service->signin_config());
    auto world = qm_net::read_client_config(service->world_config());
    ASSERT_TRUE(signin && world);
    auto tickets = qm_net::packs::entry_tickets(service_folder / "wanderer-pack", other.session, *signin, "local",
                                                [](const qm_net::packs::EntryEvent&) {});
    auto wanderer = std::make_unique<Wanderer>(*world, tickets);

    ShellLoop::Setup setup;
    setup.display_width = kWidth;
    setup.display_height = kHeight;
    setup.limit = std::chrono::seconds(170);
    setup.arguments = {"--windowed", "--width", std::to_string(kWidth), "--height", std::to_string(kHeight),
                       "--login-config", service->signin_config().string(), "--world-config",
                       service->world_config().string()};
    setup.prepare_home = [&](const std::filesystem::path& home, std::vector<std::string>& arguments) {
        ASSERT_TRUE(qm_client::entry::device_token::store(player.device));
        arguments.insert(arguments.end(), {"--packs", (home / "client-pack").string()});
    };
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
    std::map<std::uint64_t, double> shares;
    double sky_share = 1;
    std::size_t boxes = 0;

    const auto note_frame = [&](qm_client::walk::App& app) {
        if (app.frames == frames_seen || !app.pack) return;
        frames_seen = app.frames;
        for (const auto& draw : app.character_draws) {
            if (draw.body >= app.pack->bodies.size()) continue;
            const auto& body_clips = app.pack->bodies[draw.body].clips;
            if (draw.base_clip < body_clips.size()) clips[draw.entity].insert(body_clips[draw.base_clip].name);
            const auto [it, fresh] = first_seen.try_emplace(draw.entity, draw.position);
            const double dx = draw.position[0] - it->second[0], dz = draw.position[2] - it->second[2];
            travelled[draw.entity] = std::max(travelled[draw.entity], std::sqrt(dx * dx + dz * dz));
            if (draw.entity >= kFirstResident && draw.entity < kFirstResident + 2) {
                resident_z[draw.entity].push_back(draw.position[2] - spawn[2]);
            }
        }
    };

    const bool done = shell->run({
        {"the signed-in title screen",
         [&](auto& game) {
             return shell->presented() >= 2 && game.desktop.front.frame_screen() == FrameScreen::Title &&
                    control_labelled(game, "enter_world");
         },
         [&](auto& game) {
             const auto button = control_labelled(game, "enter_world");
             ASSERT_TRUE(button);
             click(shell->window(), *button);
         }},
        {"the world on screen",
         [&](auto& game) {
             return game.in_world() && stage_of(game) && stage_of(game)->app().frames >= 3 &&
                    stage_of(game)->app().player_place.has_value();
         },
         [&](auto& game) {
             qm_client::walk::App& app = stage_of(game)->app();
             spawn = *app.player_place;
             // The townsfolk stroll beyond the spawn along +z: the player
             // looks that way, as a turn of the mouse would.
             app.input.walk.camera_yaw = std::numbers::pi / 2;
             app.input.walk.camera_pitch = -0.15;
             watch_from = Clock::now();
         }},
        {"twelve seconds of watching the others",
         [&](auto& game) {
             note_frame(stage_of(game)->app());
             return Clock::now() - watch_from >= 12s && first_seen.size() >= 4;
         },
         [&](auto& game) {
             qm_client::walk::App& app = stage_of(game)->app();
             const auto picture = shell->screenshot("townsfolk-and-wanderer");
             ASSERT_TRUE(picture);
             for (const auto& draw : app.character_draws) {
                 if (draw.entity == app.character_draws.front().entity) continue;  // the player's own
                 const auto box = screen_box(app, draw);
                 // Only those standing whole within the picture.
                 if (!box || box->x < 0 || box->y < 0 || box->x + box->w > float(picture->width) ||
                     box->y + box->h > float(picture->height)) {
                     continue;
                 }
                 ++boxes;
                 shares[draw.entity] = body_share(*picture, *box);
             }
             // The sky's top band holds none of those colours.
             sky_share = body_share(*picture, {0, 0, float(picture->width), float(picture->height) / 8});
         }},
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

    // Where they stand on the captured frame, their bodies' colours show.
    EXPECT_GE(boxes, 2u);
    for (const auto& [id, share] : shares) {
        std::printf("world characters: entity %llu body colours %.3f of its box\n",
                    static_cast<unsigned long long>(id), share);
        EXPECT_GT(share, 0.15) << id;
    }
    std::printf("world characters: the sky band %.3f\n", sky_share);
    EXPECT_LT(sky_share, 0.02);
}

}  // namespace
}  // namespace quillmarn::testing
