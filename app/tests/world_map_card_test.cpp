// The world map's place card in the running program, against the local
// development service: the pointer, moved by the X server as a mouse moves
// it, rests on a town's name on the open map, and the card that opens over
// the map names the town and lists the services that belong to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "qm_client/map.hpp"
#include "qm_client/strings.hpp"
#include "qm_client/theme.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "walk/app/seam.hpp"
#include "world_service.hpp"
#include "x_tools.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;

using namespace std::chrono_literals;
using qm_render::front::Box;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 960;
constexpr int kHeight = 540;
constexpr std::uint32_t kUsageM = 0x10;
constexpr const char* kTown = "Millhouse";

std::optional<qm_client::map::MapInput> map_input(qm_client::walk::App& app) {
    return qm_client::walk::world_map::frame_input(inspect(app).maps.world_map, map_context(app));
}

// A point of the town's name on the open map where the pointer hovers the
// town: the character stands in the town, and near its arrow the pointer
// hovers the character instead.
std::optional<std::array<float, 2>> town_point(qm_client::walk::App& app) {
    auto in = map_input(app);
    if (!in || !inspect(app).maps.world_map.map.screen) return std::nullopt;
    const auto& screen = *inspect(app).maps.world_map.map.screen;
    const auto labels = screen.label_layout(*in, qm_client::theme(in->day));
    for (const auto& label : labels) {
        if (label.text != kTown || label.area) continue;
        for (float x = label.rect.x + 1; x < label.rect.x + label.rect.w - 1; x += 2) {
            for (const float y : {label.rect.y + label.rect.h / 2, label.rect.y + 2, label.rect.y + label.rect.h - 2}) {
                in->pointer = qm_client::map::Point{x, y};
                const auto hovered = screen.hover(*in, labels);
                if (hovered && hovered->kind == qm_client::map::MapFocus::Kind::Place && hovered->index == label.place) {
                    return std::array<float, 2>{x, y};
                }
            }
        }
    }
    return std::nullopt;
}

// The text runs of the map as it is drawn now.
std::vector<qm_render::front::TextRun> map_texts(qm_client::walk::App& app) {
    const auto in = map_input(app);
    if (!in || !inspect(app).maps.world_map.map.screen) return {};
    return inspect(app).maps.world_map.map.screen->frame(*in).text_runs;
}

// The card's panel as the map lays it out now: the glass panel that holds
// the card's title.
std::optional<Box> card_rect(qm_client::walk::App& app) {
    const auto in = map_input(app);
    if (!in || !inspect(app).maps.world_map.map.screen) return std::nullopt;
    const auto frame = inspect(app).maps.world_map.map.screen->frame(*in);
    const auto& glass = qm_client::theme(in->day).glass;
    for (const auto& run : frame.text_runs) {
        if (run.text != kTown || run.size < 16 * in->unit * in->text_scale) continue;
        for (const auto& panel : frame.panels) {
            const auto& r = panel.rect;
            if (panel.fill.r != glass.r || panel.fill.a != glass.a) continue;
            if (run.rect.x >= r.x && run.rect.y >= r.y && run.rect.x < r.x + r.w && run.rect.y < r.y + r.h) {
                return Box{r.x, r.y, r.w, r.h};
            }
        }
    }
    return std::nullopt;
}

// The markers' icon boxes that lie inside a box on the map drawn now.
std::vector<Box> marker_icons_inside(qm_client::walk::App& app, const Box& box) {
    std::vector<Box> out;
    const auto in = map_input(app);
    if (!in || !inspect(app).maps.world_map.map.screen) return out;
    const auto& screen = *inspect(app).maps.world_map.map.screen;
    const auto view = screen.eased(*in);
    const float u = in->unit;
    for (const auto& m : in->markers) {
        const auto p = qm_client::map::MapScreen::screen_point(*in, view, m.x, m.y);
        const Box icon{p.x - 8 * u, p.y - 8 * u, 16 * u, 16 * u};
        if (icon.x >= box.x && icon.y >= box.y && icon.x + icon.w <= box.x + box.w && icon.y + icon.h <= box.y + box.h) {
            out.push_back(icon);
        }
    }
    return out;
}

// The share of a box's pixels near a colour.
double share_near(const Picture& picture, const Box& box, const qm_render::front::Color& colour) {
    std::size_t near = 0, all = 0;
    for (auto y = static_cast<std::uint32_t>(std::max(box.y, 0.0f)); y < std::min<float>(box.y + box.h, picture.height); ++y) {
        for (auto x = static_cast<std::uint32_t>(std::max(box.x, 0.0f)); x < std::min<float>(box.x + box.w, picture.width); ++x) {
            const auto c = picture.at(x, y);
            const int d = std::abs(c[0] - int(colour.r * 255)) + std::abs(c[1] - int(colour.g * 255)) +
                          std::abs(c[2] - int(colour.b * 255));
            near += d < 60 ? 1 : 0;
            ++all;
        }
    }
    return all == 0 ? 0 : static_cast<double>(near) / static_cast<double>(all);
}

std::optional<Box> run_of(const std::vector<qm_render::front::TextRun>& runs, const std::string& text) {
    for (const auto& r : runs) {
        if (r.text == text) return Box{r.rect.x, r.rect.y, r.rect.w, r.rect.h};
    }
    return std::nullopt;
}

TEST(WorldMapCard, ATownsCardListsItsServicesWhileThePointerRestsOnItsName) {
    WorldRun run;
    ASSERT_TRUE(run.start("card@example.com", {}, kWidth, kHeight));
    auto& shell = run.shell;
    const std::string display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
    ASSERT_FALSE(display.empty());
    Settling settling;
    Again again;
    std::optional<std::array<float, 2>> at;
    const std::vector<std::string> services = {qm_client::strings::text("map_bank"),
                                               qm_client::strings::text("map_mailbox"),
                                               qm_client::strings::text("map_auctioneer")};

    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world",
         [](auto& game) {
             if (!game.in_world() || !stage_of(game)) return false;
             const auto& app = app_of(game);
             return !inspect(app).arrival.entry && inspect(app).view.frames >= 5 && panel_layer(app) &&
                    panel_layer(app)->play_state.character;
         },
         [&](auto& game) {
             // The town lies beyond the cells the sample world has explored
             // round the spawn: the cover is lifted, as a walk there would.
             setup(app_of(game)).maps.world_map.map.explored.reset();
             setup(app_of(game)).maps.world_map.map.dirty = true;
             again.acted = Clock::now();
             press(shell->window(), Key::character, 0, kUsageM, U'm');
         }},
        {"the map open with the town's name",
         [&](auto& game) {
             auto& app = app_of(game);
             if (!inspect(app).maps.world_map.open()) {
                 if (again()) press(shell->window(), Key::character, 0, kUsageM, U'm');
                 return false;
             }
             if (!inspect(app).maps.world_map.map.picture || inspect(app).maps.world_map.map.dirty) return false;
             at = town_point(app);
             return at.has_value();
         },
         [&](auto& game) {
             EXPECT_FALSE(run_of(map_texts(app_of(game)), services[0])) << "a card before any hover";
             ASSERT_TRUE(warp_pointer(display, static_cast<int>((*at)[0]), static_cast<int>((*at)[1])));
         }},
        {"the town's card",
         [&](auto& game) {
             const auto texts = map_texts(app_of(game));
             return std::ranges::all_of(services, [&](const std::string& s) { return run_of(texts, s).has_value(); });
         },
         settling.note()},
        {"the card on the display", settling.settled(),
         [&](auto& game) {
             const auto picture = shell->screenshot("map-town-card");
             ASSERT_TRUE(picture);
             const auto texts = map_texts(app_of(game));
             // The card names the town; its rows are the town's services,
             // each drawn where the card put it.
             EXPECT_GE(std::ranges::count_if(texts, [](const auto& r) { return r.text == kTown; }), 2)
                 << "the card's title beside the label";
             for (const std::string& service : services) {
                 const auto row = run_of(texts, service);
                 ASSERT_TRUE(row) << service;
                 EXPECT_GT(edge_share(*picture, *row), 0.01) << service << " is not on the display";
             }
             EXPECT_FALSE(run_of(texts, qm_client::strings::text("map2_no_services")));
             // The card lies over the markers round the town: none of their
             // icons shows through it.
             const auto card = card_rect(app_of(game));
             ASSERT_TRUE(card);
             const auto covered = marker_icons_inside(app_of(game), *card);
             EXPECT_FALSE(covered.empty()) << "no marker lies under the card here";
             const auto in = map_input(app_of(game));
             ASSERT_TRUE(in);
             for (const Box& icon : covered) {
                 EXPECT_LT(share_near(*picture, icon, qm_client::theme(in->day).text), 0.05)
                     << "a marker's icon at " << icon.x << "," << icon.y << " shows over the card";
             }
         }},
    });
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics() << run.console.all();
}

}  // namespace
}  // namespace quillmarn::testing
