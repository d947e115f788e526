// The townsfolk dialog in the world, through the window loop against the
// local development service: the player walks up to the ferryman and clicks
// him, talks, takes his quest and says goodbye; then walks to the innkeeper,
// buys a loaf at her shop and sells her the rope from the bags grid. Each
// step checks the request the service received (once) and the panel shown
// after its answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <mutex>
#include <numbers>

#include "qm_client/entry.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_render/math.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"
#include "walk/app/seam.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;

using namespace std::chrono_literals;
using qm_client::play::PlayUi;
using qm_client::play::townsfolk::Message;
using qm_client::play::townsfolk::Target;
using qm_client::play::townsfolk::TargetKind;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 960;
constexpr int kHeight = 540;

// The service's residents: the ferryman gives the quest, the innkeeper keeps the shop.
constexpr std::uint64_t kFerryman = 500;
constexpr std::uint64_t kInnkeeper = 501;
constexpr std::uint32_t kBread = 1;
constexpr std::uint32_t kRope = 2;

PlayUi& panels_of(qm_client::desktop::Game& game) { return *panel_layer(app_of(game)); }

std::optional<std::array<double, 3>> resident_at(qm_client::walk::App& app, std::uint64_t entity) {
    const auto it = inspect(app).mirror.session_state.entities.find(entity);
    if (it == inspect(app).mirror.session_state.entities.end()) return std::nullopt;
    return it->second.position();
}

// The horizontal distance from the player to a resident; none while either is unknown.
std::optional<double> distance_to(qm_client::walk::App& app, std::uint64_t entity) {
    const auto at = resident_at(app, entity);
    if (!at || !inspect(app).mirror.own_state) return std::nullopt;
    const double dx = (*at)[0] - inspect(app).mirror.own_state->position[0], dz = (*at)[2] - inspect(app).mirror.own_state->position[2];
    return std::sqrt(dx * dx + dz * dz);
}

// Turns the player and the camera toward a resident, as the mouse would,
// and has the character walk rather than run wherever it goes next.
void face(qm_client::walk::App& app, std::uint64_t entity) {
    const auto at = resident_at(app, entity);
    if (!at || !inspect(app).mirror.own_state) return;
    const double yaw = std::atan2((*at)[2] - inspect(app).mirror.own_state->position[2], (*at)[0] - inspect(app).mirror.own_state->position[0]);
    auto& walk = setup(app).input.walk;
    walk.camera_yaw = yaw < 0 ? yaw + 2 * std::numbers::pi : yaw;
    walk.heading = walk.camera_yaw;
    walk.camera_pitch = -0.2;
    walk.walk_toggle = true;
}

// Where a drawn character shows on the picture, at a share of its height
// above its feet, by the frame's camera.
std::optional<std::array<float, 2>> screen_point(const qm_client::walk::App& app, std::uint64_t entity, double share) {
    if (!inspect(app).view.frame_camera || !inspect(app).mirror.pack || !inspect(app).view.renderer) return std::nullopt;
    for (const auto& draw : inspect(app).view.character_draws) {
        if (draw.entity != entity || draw.body >= inspect(app).mirror.pack->bodies.size()) continue;
        const auto& camera = *inspect(app).view.frame_camera;
        const float width = static_cast<float>(inspect(app).view.renderer->width());
        const float height = static_cast<float>(inspect(app).view.renderer->height());
        const double up = inspect(app).mirror.pack->bodies[draw.body].height * share;
        const qm_render::math::Vec4 p = {static_cast<float>(draw.position[0] - camera.position[0]),
                                         static_cast<float>(draw.position[1] + up - camera.position[1]),
                                         static_cast<float>(draw.position[2] - camera.position[2]), 1};
        const qm_render::math::Vec4 c = qm_render::math::transform(camera.view_projection(width / height), p);
        if (c[3] <= camera.near) return std::nullopt;
        return std::array<float, 2>{(c[0] / c[3] * 0.5f + 0.5f) * width, (0.5f - c[1] / c[3] * 0.5f) * height};
    }
    return std::nullopt;
}

// A point of the character that no HUD block covers: not in the heading bar
// or the action bar, nor over the minimap with its readout below it.
std::optional<std::array<float, 2>> clear_point(const qm_client::walk::App& app, std::uint64_t entity) {
    // Standing right by the player the resident shows in the middle, behind
    // the minimap's block: its legs then show below it.
    for (double share : {0.55, 0.7, 0.4, 0.85, 0.3, 0.22, 0.15, 0.08}) {
        const auto at = screen_point(app, entity, share);
        if (!at) continue;
        const float x = (*at)[0], y = (*at)[1];
        if (x < 20 || x > kWidth - 20 || y < 0.16f * kHeight || y > 0.79f * kHeight) continue;
        // Another resident drawn close by may take the click.
        bool crowded = false;
        for (const auto& other : inspect(app).view.character_draws) {
            if (other.entity == entity || other.entity < kFerryman || other.entity > kInnkeeper) continue;
            for (double part : {0.2, 0.55, 0.85}) {
                const auto near = screen_point(app, other.entity, part);
                crowded = crowded || (near && std::abs((*near)[0] - x) < 60 && std::abs((*near)[1] - y) < 120);
            }
        }
        if (crowded) continue;
        if (inspect(app).maps.world_map.minimap) {
            const auto& m = inspect(app).maps.world_map.minimap->minimap;
            if (x >= m.x - 24 && x <= m.x + m.w + 24 && y <= m.y + m.h + 110) continue;
        }
        return at;
    }
    return std::nullopt;
}

// The middle of the panel row the last layout gave to a target.
std::optional<std::array<float, 2>> spot_of(const PlayUi& ui, const Target& target) {
    const auto spots = ui.townsfolk_spots.borrow();
    for (auto it = spots->hits.rbegin(); it != spots->hits.rend(); ++it) {
        if (it->first == target) return std::array<float, 2>{it->second.x + it->second.w / 2, it->second.y + it->second.h / 2};
    }
    return std::nullopt;
}

void click_at(qm_render::window::Window& window, std::array<float, 2> p) { click(window, {p[0] - 1, p[1] - 1, 2, 2}); }

bool said_by_resident(const PlayUi& ui, std::string_view words) {
    if (!ui.conversation) return false;
    return std::any_of(ui.conversation->messages.begin(), ui.conversation->messages.end(), [&](const Message& m) {
        return m.kind == Message::Kind::Resident && m.text.find(words) != std::string::npos;
    });
}

const qm_proto::wire::schema::play::Item* carried(const PlayUi& ui, std::uint32_t kind) {
    for (const auto& i : ui.play_state.items) {
        if (i.kind == kind && i.place.container == 0) return &i;
    }
    return nullptr;
}

TEST(WorldTownsfolk, TalkTakeAQuestBuyAndSellAtTheShop) {
    ConsoleLines console;
    std::string error;
    auto world = WorldService::start(error, [&](qm_local_service::Options& options) {
        options.console = [&console](const std::string& line) { console.add(line); };
    });
    ASSERT_TRUE(world) << error;
    const std::string token = world->device_token("townsfolk@example.com");
    ASSERT_EQ(token.size(), 64u);

    ShellLoop::Setup setup = world->shell_setup(kWidth, kHeight, token, kWorldRunLimit);
    auto shell = ShellLoop::start(std::move(setup));
    ASSERT_TRUE(shell);

    Clock::time_point since{};
    std::uint32_t frames_then = 0;
    std::int64_t coin_before = 0;
    std::int64_t bread_before = 0;
    const auto mark = [&](qm_client::desktop::Game& game) {
        since = Clock::now();
        frames_then = inspect(app_of(game)).view.frames;
    };
    // A change has reached the display: a few frames drawn after it.
    const auto drawn_since = [&](qm_client::desktop::Game& game) {
        return inspect(app_of(game)).view.frames >= frames_then + 3 && Clock::now() - since >= 400ms;
    };
    // Walks up to a resident as a click on the ground just short of it
    // would: the session stops the character at that point on its own tick,
    // where a walk the test stopped by keys would run on through a slow
    // frame of several seconds and past the resident. The point goes along
    // while the resident strolls (it stands still once the player is within
    // talking distance); done once the character stands within reach.
    const auto walk_to = [&](std::uint64_t resident) {
        return [&, resident](qm_client::desktop::Game& game) {
            qm_client::walk::App& app = app_of(game);
            face(app, resident);
            const auto at = resident_at(app, resident);
            const auto d = distance_to(app, resident);
            if (!at || !d) return false;
            if (!inspect(app).acting.ground_walk && *d <= 3.0) {
                mark(game);
                return true;
            }
            const auto& p = inspect(app).mirror.own_state->position;
            const double share = std::max(*d - 2.5, 0.0) / std::max(*d, 0.01);
            const double x = p[0] + ((*at)[0] - p[0]) * share, z = p[2] + ((*at)[2] - p[2]) * share;
            if (inspect(app).acting.ground_walk) {
                qm_client::walk::testing::setup(app).acting.ground_walk->x = x;
                qm_client::walk::testing::setup(app).acting.ground_walk->z = z;
            } else {
                qm_client::walk::testing::setup(app).acting.ground_walk = qm_client::walk::acting::GroundWalk{
                    .x = x, .z = z, .best = *d * share, .progress_at = inspect(app).life.now(), .from = p};
            }
            return false;
        };
    };
    // Standing, the resident drawn clear of the HUD somewhere: the camera
    // turns aside a little at a time until it is.
    int turns_unclear = 0;
    double innkeeper_from = 0;
    // How far from her the character stood when her dialog opened.
    std::optional<double> innkeeper_met;
    const auto clear_to_click = [&](std::uint64_t resident) {
        return [&, resident](qm_client::desktop::Game& game) {
            qm_client::walk::App& app = app_of(game);
            if (!drawn_since(game) || !inspect(app).mirror.own_state || inspect(app).mirror.own_state->mode != 0 || Clock::now() - since < 1s) {
                return false;
            }
            if (clear_point(app, resident)) return true;
            // A full turn and more without a clear spot (the resident stands
            // where the minimap's block hides it from every side): the use
            // key greets the nearest resident in reach instead, as a bound
            // key would.
            if (++turns_unclear > 40) return true;
            const auto at = screen_point(app, resident, 0.55);
            std::fprintf(stderr, "townsfolk test: resident %llu at %s (%.1f, %.1f), camera yaw %.2f\n",
                         static_cast<unsigned long long>(resident), at ? "point" : "nowhere", at ? (*at)[0] : 0.0f,
                         at ? (*at)[1] : 0.0f, inspect(app).input.walk.camera_yaw);
            // Turning aside, and every other look level: a resident standing
            // close in front shows in the middle behind the minimap's block,
            // and a level camera draws its legs below it.
            qm_client::walk::testing::setup(app).input.walk.camera_yaw += 0.2;
            qm_client::walk::testing::setup(app).input.walk.camera_pitch = inspect(app).input.walk.camera_pitch < -0.1 ? 0.0 : -0.2;
            mark(game);
            return false;
        };
    };
    const auto click_resident = [&](std::uint64_t resident) {
        return [&, resident](qm_client::desktop::Game& game) {
            turns_unclear = 0;
            if (const auto at = clear_point(app_of(game), resident)) {
                click_at(shell->window(), *at);
            } else {
                std::fprintf(stderr, "townsfolk test: greeting resident %llu by the use key\n",
                             static_cast<unsigned long long>(resident));
                qm_client::walk::testing::setup(app_of(game)).input.walk.use = true;
            }
            mark(game);
        };
    };
    // The dialog with the resident is open; a click the window loop lost on
    // a slow machine (the pointer's press taken for a look) is given again,
    // a few times at most. A click that has the character walking up to the
    // resident, or about to greet it on arrival, was not lost: the use key
    // given then greets at once, and the walk's own greeting, held while that
    // dialog is open, follows as soon as it closes.
    int clicks_again = 0;
    const auto talking_with = [&](qm_client::desktop::Game& game, std::uint64_t resident) {
        const PlayUi& ui = panels_of(game);
        if (ui.townsfolk_open && ui.conversation && ui.conversation->resident == resident) return true;
        const qm_client::walk::App& app = app_of(game);
        if (inspect(app).acting.action_record.move_target || inspect(app).acting.ground_walk) {
            mark(game);
            return false;
        }
        if (!ui.townsfolk_open && clicks_again < 4 && drawn_since(game) && Clock::now() - since >= 3s) {
            if (const auto at = clear_point(app_of(game), resident)) {
                std::fprintf(stderr, "townsfolk test: clicking resident %llu again at (%.0f, %.0f)\n",
                             static_cast<unsigned long long>(resident), (*at)[0], (*at)[1]);
                click_at(shell->window(), *at);
            } else {
                qm_client::walk::testing::setup(app_of(game)).input.walk.use = true;
            }
            ++clicks_again;
            mark(game);
        }
        return false;
    };

    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world with the panels loaded",
         [&](auto& game) {
             return game.in_world() && !inspect(app_of(game)).arrival.entry && inspect(app_of(game)).view.frames >= 3 && panel_layer(app_of(game)) &&
                    panels_of(game).play_state.character.has_value() && resident_at(app_of(game), kFerryman);
         },
         [&](auto& game) {
             EXPECT_FALSE(panels_of(game).townsfolk_open);
             face(app_of(game), kFerryman);
         }},
        {"walked up to the ferryman", walk_to(kFerryman), [](auto&) {}},
        {"the use prompt shown by the ferryman",
         [&](auto& game) {
             const auto& app = app_of(game);
             using qm_client::walk::PromptKind;
             return drawn_since(game) && inspect(app).hud.prompt_hold.visible && inspect(app).hud.prompt_hold.shown &&
                    (inspect(app).hud.prompt_hold.shown->kind == PromptKind::townsfolk ||
                     inspect(app).hud.prompt_hold.shown->kind == PromptKind::service) &&
                    inspect(app).hud.hud_layout && inspect(app).hud.hud_layout->prompt;
         },
         [&](auto& game) {
             const auto& app = app_of(game);
             std::printf("townsfolk test: the prompt reads %s\n", inspect(app).hud.prompt_hold.shown->primary.c_str());
             const auto picture = shell->screenshot("use-prompt");
             ASSERT_TRUE(picture);
             // The prompt's words and key cap stand out inside its place.
             const auto& r = *inspect(app).hud.hud_layout->prompt;
             const qm_render::front::Box box{r.x, r.y, r.w, r.h};
             EXPECT_GT(marked_pixels(*picture, box, 60), 40u) << r.x << ", " << r.y << " " << r.w << " x " << r.h;
             mark(game);
         }},
        {"standing by the ferryman", clear_to_click(kFerryman), click_resident(kFerryman)},
        {"the ferryman's panel",
         [&](auto& game) {
             const PlayUi& ui = panels_of(game);
             return talking_with(game, kFerryman) && ui.conversation->in_range && !ui.market.pending_vendor &&
                    drawn_since(game);
         },
         [&](auto& game) {
             PlayUi& ui = panels_of(game);
             // Opening asks the resident's shop once; the ferryman keeps none.
             EXPECT_EQ(console.count({"vendor request", "\"VendorList\":{\"resident\":500}", "not_a_vendor"}), 1u)
                 << console.all();
             EXPECT_EQ(ui.conversation->name, "Ferryman Veth");
             EXPECT_FALSE(inspect(app_of(game)).maps.world_map.open());
             EXPECT_FALSE(ui.conversation->greeted);
             EXPECT_EQ(ui.townsfolk_tab, qm_client::play::townsfolk::kOverview);
             EXPECT_EQ(ui.townsfolk_tabs(), (std::vector<std::uint8_t>{0, 3}));
             shell->screenshot("townsfolk-ferryman");
             const auto talk = spot_of(ui, Target::tab(qm_client::play::townsfolk::kTalk));
             ASSERT_TRUE(talk);
             click_at(shell->window(), *talk);
             mark(game);
         }},
        {"the ferryman's offer",
         [&](auto& game) {
             const PlayUi& ui = panels_of(game);
             return ui.conversation && !ui.conversation->waiting && said_by_resident(ui, "ferry rope") &&
                    spot_of(ui, Target::number(TargetKind::QuickPick, 0)) && drawn_since(game);
         },
         [&](auto& game) {
             PlayUi& ui = panels_of(game);
             EXPECT_EQ(console.count({"townsfolk request", "\"Greet\":{\"resident\":500}", "greeted resident 1"}), 1u)
                 << console.all();
             EXPECT_EQ(ui.conversation->quick_picks,
                       (std::vector<std::string>{"I'll bring you a rope.", "Not today."}));
             shell->screenshot("townsfolk-offer");
             click_at(shell->window(), *spot_of(ui, Target::number(TargetKind::QuickPick, 0)));
             mark(game);
         }},
        {"the quest taken",
         [&](auto& game) {
             const PlayUi& ui = panels_of(game);
             return ui.conversation && !ui.conversation->waiting && said_by_resident(ui, "Quest taken") &&
                    drawn_since(game);
         },
         [&](auto& game) {
             PlayUi& ui = panels_of(game);
             EXPECT_EQ(console.count({"townsfolk request", "\"QuickPick\"", "quest taken: Rope for the Ferry"}), 1u)
                 << console.all();
             // The player's own line stands above the answer.
             const auto& m = ui.conversation->messages;
             ASSERT_GE(m.size(), 3u);
             EXPECT_EQ(m[1].kind, Message::Kind::Player);
             EXPECT_EQ(m[1].text, "I'll bring you a rope.");
             shell->screenshot("townsfolk-quest");
             const auto goodbye = spot_of(ui, Target::of(TargetKind::Goodbye));
             ASSERT_TRUE(goodbye);
             click_at(shell->window(), *goodbye);
             mark(game);
         }},
        {"the panel closed", [&](auto& game) { return !panels_of(game).townsfolk_open; },
         [&](auto& game) {
             EXPECT_FALSE(panels_of(game).conversation);
             face(app_of(game), kInnkeeper);
         }},
        {"the Close sent",
         [&](auto& game) {
             // The Close goes out with the next frame's requests.
             return drawn_since(game) && console.count({"townsfolk request", "\"Close\"", "closed by the player"}) == 1;
         },
         [&](auto& game) {
             innkeeper_from = distance_to(app_of(game), kInnkeeper).value_or(0);
             std::printf("townsfolk test: the innkeeper stands %.1f m away\n", innkeeper_from);
             mark(game);
         }},
        // A click on her from where the character stands: out of reach, the
        // character walks up to her and greets her there.
        {"the innkeeper in sight", clear_to_click(kInnkeeper), click_resident(kInnkeeper)},
        {"the innkeeper's shop offered",
         [&](auto& game) {
             const PlayUi& ui = panels_of(game);
             if (!talking_with(game, kInnkeeper)) return false;
             if (!innkeeper_met) innkeeper_met = distance_to(app_of(game), kInnkeeper);
             return ui.market.vendor_offer && spot_of(ui, Target::tab(qm_client::play::townsfolk::kShop)) &&
                    drawn_since(game);
         },
         [&](auto& game) {
             PlayUi& ui = panels_of(game);
             EXPECT_EQ(console.count({"vendor request", "\"VendorList\":{\"resident\":501}", "listed"}), 1u)
                 << console.all();
             EXPECT_EQ(ui.conversation->name, "Innkeeper Miri");
             // The greeting's place, not where she stands by the time the
             // world's answer is drawn: the walk up to her ends within reach
             // of her as the character sees her, and the dialog opens there.
             ASSERT_TRUE(innkeeper_met);
             std::printf("townsfolk test: talking with the innkeeper %.1f m away\n", *innkeeper_met);
             if (innkeeper_from > 4) {
                 EXPECT_LT(*innkeeper_met, 4.0) << "the character did not walk up to her";
             }
             EXPECT_EQ(ui.townsfolk_tabs(), (std::vector<std::uint8_t>{0, 2, 3}));
             click_at(shell->window(), *spot_of(ui, Target::tab(qm_client::play::townsfolk::kShop)));
             mark(game);
         }},
        {"the shop page",
         [&](auto& game) {
             const PlayUi& ui = panels_of(game);
             return ui.townsfolk_tab == qm_client::play::townsfolk::kShop &&
                    spot_of(ui, Target::code_of(TargetKind::Buy, kBread)) && drawn_since(game);
         },
         [&](auto& game) {
             PlayUi& ui = panels_of(game);
             ASSERT_TRUE(ui.play_state.coin);
             coin_before = *ui.play_state.coin;
             ASSERT_TRUE(carried(ui, kBread));
             bread_before = carried(ui, kBread)->quantity;
             shell->screenshot("townsfolk-shop");
             click_at(shell->window(), *spot_of(ui, Target::code_of(TargetKind::Buy, kBread)));
             mark(game);
         }},
        {"the loaf bought",
         [&](auto& game) {
             const PlayUi& ui = panels_of(game);
             return ui.play_state.coin && *ui.play_state.coin != coin_before && !ui.market.request_pending() &&
                    drawn_since(game);
         },
         [&](auto& game) {
             PlayUi& ui = panels_of(game);
             EXPECT_EQ(console.count({"vendor request", "\"VendorBuy\":{\"resident\":501,\"code\":1,\"quantity\":1}",
                                      "bought 1 of 1 for 25"}),
                       1u)
                 << console.all();
             EXPECT_EQ(*ui.play_state.coin, coin_before - 25);
             ASSERT_TRUE(carried(ui, kBread));
             EXPECT_EQ(carried(ui, kBread)->quantity, bread_before + 1);
             shell->screenshot("townsfolk-bought");
             // The rope's square in the bags grid beside the panel.
             const auto* rope = carried(ui, kRope);
             ASSERT_TRUE(rope);
             const auto cell = spot_of(ui, Target::pick(1, 0, static_cast<std::uint16_t>(rope->place.slot)));
             ASSERT_TRUE(cell) << "the bags grid shows no square for the rope";
             click_at(shell->window(), *cell);
             coin_before = *ui.play_state.coin;
             mark(game);
         }},
        {"the rope picked for sale",
         [&](auto& game) {
             const PlayUi& ui = panels_of(game);
             return ui.sale_item && spot_of(ui, Target::pick(4)) && drawn_since(game);
         },
         [&](auto& game) {
             PlayUi& ui = panels_of(game);
             ASSERT_TRUE(carried(ui, kRope));
             EXPECT_EQ(*ui.sale_item, carried(ui, kRope)->id);
             shell->screenshot("townsfolk-sell-picked");
             click_at(shell->window(), *spot_of(ui, Target::pick(4)));
             mark(game);
         }},
        {"the rope sold",
         [&](auto& game) {
             const PlayUi& ui = panels_of(game);
             return ui.play_state.coin && *ui.play_state.coin != coin_before && !ui.market.request_pending() &&
                    drawn_since(game);
         },
         [&](auto& game) {
             PlayUi& ui = panels_of(game);
             EXPECT_EQ(console.count({"vendor request", "\"VendorSell\":{\"resident\":501", "sold 1 of 2 for 20"}), 1u)
                 << console.all();
             EXPECT_EQ(*ui.play_state.coin, coin_before + 20);
             EXPECT_FALSE(carried(ui, kRope));
             ASSERT_TRUE(ui.market.vendor_offer);
             EXPECT_EQ(ui.market.vendor_offer->buyback.size(), 1u);
             shell->screenshot("townsfolk-sold");
         }},
    });
    EXPECT_TRUE(done) << shell->failure << "\n" << console.all();
}

}  // namespace
}  // namespace quillmarn::testing
