// Headless pictures of the panel layer's sheets, left in the test output
// folder for people to look at, with a pixel check on each.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fixture.hpp"
#include "qm_client/play/townsfolk_panel.hpp"
#include "qm_formats/testing/townsfolk.hpp"
#include "qm_render/front/gpu.hpp"
#include "qm_render/gpu/image.hpp"

namespace qm_client::play {
namespace {

using namespace testing;
using qm_render::front::gpu::FrontRenderer;
using qm_render::front::gpu::RgbaCapture;
namespace ft = qm_formats::testing;

// Each capture is taken at this size, and the layout helpers get the same numbers, so the
// rectangles they return can be used directly as pixel positions in the shot.
constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;

// QM_BINARY_DIR decides where the pictures go; without it they land below the system's temporary
// folder. The folder is created on every call, which does no harm when it already exists.
std::filesystem::path output_folder() {
    const char* build = std::getenv("QM_BINARY_DIR");
    const std::filesystem::path folder =
        (build != nullptr ? std::filesystem::path(build) : std::filesystem::temp_directory_path()) / "test-output" / "play";
    // The error_code overload keeps create_directories from throwing on a filesystem error. The
    // outcome that counts is checked in capture(), which reports a failed write with its own
    // message.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

// Pixels are four bytes each and rows follow one another without padding: in a shot 1280 wide,
// pixel (2, 1) starts at byte (1280 + 2) * 4 = 5128. The coordinates are not checked, so a caller
// has to stay inside the picture.
std::array<std::uint8_t, 4> pixel(const RgbaCapture& c, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * c.width + x) * 4;
    return {c.pixels[i], c.pixels[i + 1], c.pixels[i + 2], c.pixels[i + 3]};
}

// Pixels of a region that differ from the background colour.
std::size_t drawn_in(const RgbaCapture& c, Rect r, std::array<std::uint8_t, 4> background) {
    std::size_t n = 0;
    // Both loops clip the region to the picture. The lower edge is raised to 0 before the cast
    // because converting a negative float to an unsigned integer is undefined. Starts are
    // truncated and ends are exclusive, so x = 10.5 with w = 4 covers columns 10 to 14.
    for (std::uint32_t y = static_cast<std::uint32_t>(std::max(r.y, 0.0f)); y < std::min<float>(r.y + r.h, c.height); ++y) {
        for (std::uint32_t x = static_cast<std::uint32_t>(std::max(r.x, 0.0f)); x < std::min<float>(r.x + r.w, c.width); ++x) {
            const auto p = pixel(c, x, y);
            // The bytes promote to int, so a difference may go negative before abs. Alpha is left
            // out. The limit applies to the sum of three channels: a shift of 8 in each gives 24
            // and is ignored, while 9 in each gives 27 and counts.
            const int d = std::abs(p[0] - background[0]) + std::abs(p[1] - background[1]) + std::abs(p[2] - background[2]);
            if (d > 24) ++n;
        }
    }
    return n;
}

class Captures : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, which is why capture() can use
        // renderer_ without testing whether it holds a value.
        auto made = FrontRenderer::headless(kWidth, kHeight);
        ASSERT_TRUE(made) << made.error();
        renderer_.emplace(std::move(*made));
    }

    // Takes the frame by value, so the settings forced here never reach the caller's copy. The
    // drum test relies on that when it derives its second frame from the first.
    RgbaCapture capture(FrontFrame frame, const std::string& name,
                        std::uint8_t backdrop = qm_render::front::kBackdropPlain) {
        frame.width = kWidth;
        frame.height = kHeight;
        // The sky time is pinned together with the still flag, so two captures do not differ
        // through the moment they were taken. Comparing pictures pixel by pixel needs this.
        frame.still = true;
        frame.sky_time = 1.7e9;
        frame.backdrop_mode = backdrop;
        auto shot = renderer_->capture_layers_rgba({frame});
        // The ASSERT macros return without a value, which a function returning a capture cannot
        // do. The failure is recorded with EXPECT instead, and the caller receives an empty
        // capture.
        EXPECT_TRUE(shot) << shot.error();
        if (!shot) return {};
        const auto path = output_folder() / (name + ".png");
        const auto written = qm_render::gpu::write_png(path, {shot->width, shot->height, shot->pixels});
        EXPECT_TRUE(written) << written.error();
        // Moves the picture out of its result wrapper, which avoids copying 1280 * 720 * 4 =
        // 3,686,400 bytes.
        return std::move(*shot);
    }

    Panel p;

private:
    std::optional<FrontRenderer> renderer_;
};

TEST_F(Captures, Bags) {
    p->set_window(kWidth, kHeight, 1);
    auto e = in_world(1, character(1, "Ada"),
                      {item(1, kBread, 12, 0, 0), item(2, kRope, 1, 0, 1), item(3, kHat, 1, 6, 1), item(4, kSack, 1, 5, 0),
                       item(5, kBread, 3, 1, 4)});
    e.coin = 12345;
    p->apply(e);
    p->show();
    // Set after apply(), because applying an item list drops a held item that the list lacks. The
    // sheet is then rebuilt by hand, since writing the field directly does not do it.
    p->held_item = 2;
    p->build_sheet();
    // Must be asked for with the same window and scale as frame() below, or the sampled positions
    // would not match the picture.
    const ItemOrigin o = p->item_origin(kWidth, kHeight, 1);
    const auto shot = capture(p->frame(kWidth, kHeight, 1), "bags");
    // A failed capture comes back empty, so this stops the test before pixel() indexes into it.
    ASSERT_EQ(shot.width, kWidth);
    // Inside the sheet, left of the grid, lies the sheet's page colour
    // (night theme colour 0); the grid's cells hold their labels.
    const auto page = pixel(shot, static_cast<std::uint32_t>(o.x - 4), static_cast<std::uint32_t>(o.y + o.cell * 2));
    // A tolerance of 3 lets red run from 32 to 38. The check also proves that the sample hit the
    // page, which matters because the same pixel is the background for the count below.
    EXPECT_NEAR(page[0], 35, 3);
    EXPECT_NEAR(page[1], 46, 3);
    EXPECT_NEAR(page[2], 40, 3);
    EXPECT_GT(drawn_in(shot, {o.x, o.y, o.cell * 4, o.cell * 4}, page), 500u);
}

TEST_F(Captures, Characters) {
    p->set_window(kWidth, kHeight, 1);
    auto ada = character(1, "Ada");
    ada.level = 7;
    p->apply(list_answer(1, {ada, character(2, "Bo")}));
    // frame() takes the plain scale 1, while character_frame() wants the sheet's own scale for
    // this window. Passing 1 there could give a panel that lies elsewhere than the one drawn.
    const float s = sheet_scale(*p, kWidth, kHeight, 1);
    const CharacterFrame frame = p->character_frame(kWidth, kHeight, s);
    const auto shot = capture(p->frame(kWidth, kHeight, 1), "characters");
    // One corner pixel can serve as the background because capture() uses the plain backdrop
    // unless told otherwise.
    const auto background = pixel(shot, 2, 2);
    EXPECT_GT(drawn_in(shot, frame.panel, background), 5000u);
}

// Over the cosmos backdrop the selected character's figure stands on the
// two-drum pedestal: the picture differs from the same frame without a stage
// inside the pedestal's box, and hardly anywhere else (in the backdrop's
// second layout the planet's place does not follow the stage).
TEST_F(Captures, TheCharactersFigureStandsOnTheDrumPedestal) {
    p->set_window(kWidth, kHeight, 1);
    p->apply(list_answer(1, {character(1, "Ada")}));
    const float s = sheet_scale(*p, kWidth, kHeight, 1);
    const CharacterFrame frame = p->character_frame(kWidth, kHeight, s);
    FrontFrame f = p->frame(kWidth, kHeight, 1);
    // Fatal checks, since the stage is dereferenced and the first figure read right below.
    ASSERT_FALSE(f.people.empty());
    ASSERT_TRUE(f.stage);
    EXPECT_EQ(f.stage->x, frame.pedestal.x);
    EXPECT_EQ(f.stage->y, frame.pedestal.y);
    EXPECT_EQ(f.stage->w, frame.pedestal.w);
    EXPECT_EQ(f.stage->h, frame.pedestal.h);
    const auto figure = f.people.front().rect;
    // The figure's bottom edge has to fall strictly between the top and the bottom of the
    // pedestal's box.
    EXPECT_LT(f.stage->y, figure.y + figure.h) << "the figure's feet sink into the drum's top";
    EXPECT_GT(f.stage->y + f.stage->h, figure.y + figure.h);

    const auto with = capture(f, "characters-pedestal", qm_render::front::kBackdropFrontAlt);
    // The copy differs from the first frame in its stage alone, so whatever changes between the
    // pictures comes from the stage.
    FrontFrame bare = f;
    bare.stage.reset();
    const auto without = capture(bare, "characters-no-pedestal", qm_render::front::kBackdropFrontAlt);
    ASSERT_EQ(with.pixels.size(), without.pixels.size());
    // Clips the region and weighs colours as drawn_in() does, but compares each pixel with the
    // same place in the other picture instead of one background colour. Equal sizes are asserted
    // first because both are read at the same index.
    const auto differing = [&](Rect r) {
        std::size_t n = 0;
        for (std::uint32_t y = static_cast<std::uint32_t>(std::max(r.y, 0.0f)); y < std::min<float>(r.y + r.h, kHeight); ++y) {
            for (std::uint32_t x = static_cast<std::uint32_t>(std::max(r.x, 0.0f)); x < std::min<float>(r.x + r.w, kWidth); ++x) {
                const auto a = pixel(with, x, y), b = pixel(without, x, y);
                if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 24) ++n;
            }
        }
        return n;
    };
    const Rect drum = *f.stage;
    const std::size_t inside = differing(drum);
    // The limits scale with the drum. For a box of 200 by 100, or 20,000 pixels, more than 6,000
    // must change inside it and fewer than 12,000 outside.
    EXPECT_GT(inside, static_cast<std::size_t>(0.3f * drum.w * drum.h)) << "no drum drawn at the stage";
    // The whole picture contains every pixel counted for the clipped drum box, so subtracting the
    // inside count from this one cannot wrap below zero.
    const std::size_t all = differing({0, 0, static_cast<float>(kWidth), static_cast<float>(kHeight)});
    // The drum's ground shadow reaches a little past its box.
    EXPECT_LT(all - inside, static_cast<std::size_t>(0.6f * drum.w * drum.h)) << "the stage moved more than its drum";
}

TEST_F(Captures, TownsfolkTalk) {
    auto corven = ft::resident("corven");
    corven.name_key = "townsfolk_corven_name";
    corven.fallback_keys = {"townsfolk_corven_fallback_1"};
    p->townsfolk_table.residents = {corven};
    p->apply(in_world(1, character(1, "Ada")));
    // The resident table and the character in the world are in place before the greeting. 501 is
    // the resident's number, and the event below has to repeat it.
    p->greet_townsfolk(501, 1, 0);
    p->select_townsfolk_tab(townsfolk::kTalk, 0);
    wire::TownsfolkEvent e;
    e.press = 1;
    e.conversation = 1;
    e.resident = 501;
    e.input_max_characters = 80;
    // A reply holds the resident's words followed by the quick picks on offer, here two of them.
    e.state.value = wire::TownsfolkState::Reply{{wire::TownsfolkText::Text{"Well met, traveller. The ledger is open."}},
                                                {{wire::TownsfolkText::Text{"What needs doing here?"}},
                                                 {wire::TownsfolkText::Text{"Tell me about the town."}}}};
    p->townsfolk_event(e);
    // Takes the first quick pick, number 0, before the second event arrives, so the conversation
    // has gone one exchange further by the time of the picture.
    p->activate_townsfolk(townsfolk::Target::number(townsfolk::TargetKind::QuickPick, 0), 0, 1);
    e.press = 2;
    // This line is sent as a key to be looked up in the string table, where the first reply
    // carried its words literally. Both forms therefore pass through the talk sheet.
    e.state.value = wire::TownsfolkState::Reply{{wire::TownsfolkText::Key{"townsfolk_corven_fallback_4"}},
                                                {{wire::TownsfolkText::Text{"Farewell, Steward."}}}};
    p->townsfolk_event(e);
    const auto shot = capture(p->frame(kWidth, kHeight, 1), "townsfolk-talk");
    const auto background = pixel(shot, kWidth - 2, 2);
    // The regions are borrowed after frame() has run, and the talk region is an optional that must
    // be filled before it can be measured.
    const auto spots = p->townsfolk_spots.borrow();
    ASSERT_TRUE(spots->talk_region);
    EXPECT_GT(drawn_in(shot, *spots->talk_region, background), 1000u);
}

TEST_F(Captures, WorldOverlayWithChatAndCountdown) {
    p->apply(in_world(1, character(1, "Ada")));
    wire::ChatEvent said;
    said.name = "Bo";
    said.text = "Meet at the ferry landing.";
    p->chat(said);
    p->announce_stop(0, "", 45, p.clock.now);
    p->open_chat("on my way", false);
    auto hud = p->world_overlay(kWidth, kHeight, 1);
    // Both layers come back as optionals, so the test needs the chat and the announced stop above
    // to have produced something to draw.
    ASSERT_TRUE(hud);
    auto alert = p->alert_layer(kWidth, kHeight, 1);
    ASSERT_TRUE(alert);
    hud->width = kWidth;
    hud->height = kHeight;
    hud->still = true;
    hud->sky_time = 1.7e9;
    hud->backdrop_mode = qm_render::front::kBackdropPlain;
    alert->frame.overlay = true;
    const auto shot = capture(*hud, "world-overlay");
    // Counts the lower half only, rows 360 to 719, against a background pixel taken near the top
    // centre.
    EXPECT_GT(drawn_in(shot, {0, kHeight / 2.0f, kWidth, kHeight / 2.0f}, pixel(shot, kWidth / 2, 4)), 2000u);
}

TEST_F(Captures, TownsfolkShop) {
    auto corven = ft::resident("corven");
    corven.name_key = "townsfolk_corven_name";
    corven.fallback_keys = {"townsfolk_corven_fallback_1"};
    p->townsfolk_table.residents = {corven};
    auto e = in_world(1, character(1, "Ada"), {item(7, kBread, 12, 0, 0), item(8, kRope, 1, 0, 2), item(9, kSack, 1, 5, 0)});
    e.coin = 23456;
    p->apply(e);
    p->greet_townsfolk(501, 1, 0);
    // The offer is written straight into the market state instead of arriving as an event, so the
    // mark of a request still waiting is cleared by hand.
    p->market.pending_vendor.reset();
    // One good fills the optional middle value and the other leaves it empty, so both kinds of row
    // are laid out.
    p->market.vendor_offer = wire::VendorList{
        501, {wire::VendorGood{kBread, 5, 12}, wire::VendorGood{kHat, std::nullopt, 2500}}, {wire::BuybackEntry{1, kRope, 1, 8}}};
    p->select_townsfolk_tab(townsfolk::kShop, 0);
    p->market.fields[market::kFieldCount] = "3";
    p->pick_for_sale(1, 0, 0);
    const auto shot = capture(p->frame(kWidth, kHeight, 1), "townsfolk-shop");
    const auto spots = p->townsfolk_spots.borrow();
    // Finds the clickable area of the very cell picked above: the target carries the same three
    // numbers, 1, 0 and 0, that pick_for_sale() was given.
    const auto cell = std::find_if(spots->hits.begin(), spots->hits.end(),
                                   [](const auto& h) { return h.first == townsfolk::Target::pick(1, 0, 0); });
    ASSERT_NE(cell, spots->hits.end());
    EXPECT_GT(drawn_in(shot, cell->second, pixel(shot, kWidth - 2, kHeight - 2)), 200u);
}

TEST_F(Captures, MarketAndMail) {
    p->set_window(kWidth, kHeight, 1);
    auto e = in_world(1, character(1, "Ada"), {item(7, kBread, 3, 0, 0)});
    e.coin = 5025;
    p->apply(e);
    wire::ServicePanel mailbox;
    mailbox.kind = 1;
    mailbox.attachments = 4;
    p->market_service(mailbox);
    // The request is set back to its empty alternative and the inbox filled by hand. As no event
    // announces the change, build_sheet() has to run before the frame is made.
    p->market.pending = std::monostate{};
    p->market.inbox = {wire::MailHeader{4, 2, std::nullopt, "Your auction sold", 7300, 150, 1, true},
                       wire::MailHeader{5, 1, "Bo", "Bread for the road", 90000, 0, 2, true}};
    p->build_sheet();
    const auto mail = capture(p->frame(kWidth, kHeight, 1), "mail");
    const auto layout = p->fit_list_sheet(kWidth, kHeight, sheet_scale(*p, kWidth, kHeight, 1));
    EXPECT_GT(drawn_in(mail, layout.sheet, pixel(mail, 2, 2)), 5000u);

    wire::ServicePanel auction;
    auction.kind = 2;
    // The auction replaces the mailbox on the same panel, so this half also covers switching from
    // one service to another without closing the sheet between them.
    p->market_service(auction);
    p->market.pending = std::monostate{};
    // The first listing fills both optional values and the second leaves both empty.
    p->market.listings = {wire::Listing{3, 1, kBread, 20, 50, 75, 400, 1}, wire::Listing{8, 1, kRope, 1, 120, std::nullopt, std::nullopt, 3}};
    p->build_sheet();
    const auto market = capture(p->frame(kWidth, kHeight, 1), "market");
    const auto auction_layout = p->fit_list_sheet(kWidth, kHeight, sheet_scale(*p, kWidth, kHeight, 1));
    EXPECT_GT(drawn_in(market, auction_layout.sheet, pixel(market, 2, 2)), 5000u);
}

}  // namespace
}  // namespace qm_client::play
