// The review's townsfolk and shrine pictures: a panel layer with no content
// of its own, given a sample resident, dialogue, quests, shop and shrine,
// laid out by the townsfolk panel on each page.
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "qm_client/play/play_ui.hpp"
#include "qm_client/play/townsfolk_panel.hpp"
#include "qm_client/review/review.hpp"

namespace qm_client::review {
namespace {

namespace front = qm_render::front;
using front::FrontFrame;
using play::PlayUi;
namespace wire = qm_proto::wire::schema::play;

// Used for the greeting, the shop offer and the shrine's keeper alike, so that the conversation
// and the shop belong to the same resident.
constexpr std::uint64_t kResident = 4101;
constexpr front::Color kDayBackdrop{0.57f, 0.68f, 0.74f, 1.0f};
constexpr front::Color kNightBackdrop{0.07f, 0.11f, 0.15f, 1.0f};
// Indexed by the theme loop in page_set(), which treats 0 as day, so the order has to stay.
constexpr const char* kThemes[2] = {"day", "night"};

// One picture of the resident's panel. The name goes into the file name and also picks the tab and
// any special state in npc_review_frame(), so it cannot be changed freely.
struct NpcPage {
    const char* name;
    float text_scale;
    bool in_range;
};
// The part of the name before the first dash decides the tab. "shop-text2" is the plain shop at
// twice the text size, and "overview-far" is the overview with the resident out of range.
constexpr NpcPage kNpcPages[] = {
    {"overview", 1.0f, true},      {"quests", 1.0f, true},        {"shop", 1.0f, true},
    {"talk", 1.0f, true},          {"shop-buyback", 1.0f, true},  {"shop-selling", 1.0f, true},
    {"overview-far", 1.0f, false}, {"overview-text2", 2.0f, true}, {"shop-text2", 2.0f, true},
};

struct ShrinePage {
    const char* name;
    float text_scale;
};
// Only "other-faith" and "too-far" are tested by name in shrine_review_frame(); the two folio
// pages differ just in text scale.
constexpr ShrinePage kShrinePages[] = {{"folio", 1.0f}, {"folio-text2", 2.0f}, {"other-faith", 1.0f}, {"too-far", 1.0f}};

// Three quests of differing fullness: the first has partial progress, a reward item, two rewards
// to choose from and a state of its own, while the other two keep the default state and have only
// a reward line.
std::vector<play::townsfolk::QuestRow> sample_quests() {
    using play::townsfolk::QuestRow;
    QuestRow piers;
    piers.place = "Boughreach · Exchange pier";
    piers.title = "Mend the Pavilion Piers";
    piers.description =
        "Salt and storm have split the lower pier boards. Bring seasoned firewood and Tala will see the joints set "
        "before the skiffs return.";
    piers.objectives = {{"Gather seasoned firewood", 2, 6}, {"Speak with the dockhand", 0, 1}};
    piers.reward_line = "+150 Boughreach";
    piers.reward_items = {{"Bag · 16 slots", 1}};
    piers.reward_choices = {{"Pier Lantern", "Light"}, {"Tide Charm", "Keepsake"}};
    piers.state = 2;
    QuestRow lanterns;
    lanterns.place = "Boughreach · Lantern rail";
    lanterns.title = "Lanterns for Lanternford";
    lanterns.description = "The south road wants light before the moons wane. Carry six lantern wicks to the waystone deck.";
    lanterns.objectives = {{"Carry lantern wicks", 0, 6}};
    lanterns.reward_line = "+100 Boughreach";
    QuestRow spit;
    spit.place = "Boughreach · Hearth Hall";
    spit.title = "Survey the West Spit";
    spit.description = "Walk the spit at low tide and mark where the driftwood gathers.";
    spit.objectives = {{"Mark the driftwood stands", 0, 3}, {"Return to the Hearth Hall", 0, 1}};
    spit.reward_line = "+75 Boughreach";
    return {piers, lanterns, spit};
}

// The ids 1 to 3 name the item kinds that the shop goods and carried stacks refer to. The text
// scale is read from the input here, so callers must set it there first.
std::unique_ptr<PlayUi> panel_layer(const hud::layout::LayoutInput& in, bool day) {
    auto ui = PlayUi::with_content({}, {{1, "Seasoned firewood"}, {2, "Woven Satchel"}, {3, "Lantern wick"}});
    ui->world_hud.layout_input = in;
    ui->world_hud.day = day;
    ui->set_window(in.window.w, in.window.h, in.text_scale);
    return ui;
}

// Fixes the sky time and marks the frame and backdrop as still, so that pictures do not depend on
// when they were taken.
FrontFrame on_backdrop(FrontFrame panel, bool day) {
    panel.day = day;
    panel.still = true;
    panel.backdrop_still = true;
    panel.sky_time = 1.7e9;
    panel.backdrop_mode = front::kBackdropPlain;
    panel.backdrop_opacity = 0;
    front::Panel ground;
    ground.rect = {0, 0, panel.width, panel.height};
    ground.fill = day ? kDayBackdrop : kNightBackdrop;
    // The ground covers the whole frame, so it goes to the head of the list, ahead of the boxes
    // the panel laid out.
    panel.panels.insert(panel.panels.begin(), ground);
    return panel;
}

// Uses the error_code form so that a failure comes back as a Status instead of an exception. A
// folder that already exists is not an error.
Status make_folder(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return fail("cannot create " + dir.string() + ": " + error.message());
    return {};
}

// Pads the preset's index, 3 giving "03", so that file names sort in preset order up to 99.
std::string two_digits(std::size_t i) {
    char text[8];
    std::snprintf(text, sizeof text, "%02zu", i);
    return text;
}

// Drops the fraction, so 390.7 gives 390. The range is tested before the cast because converting a
// float that does not fit is undefined; anything outside it, NaN included, gives 1.
std::uint32_t pixels_of(float v) { return v >= 1 && v < 16384 ? static_cast<std::uint32_t>(v) : 1; }

// Draws each page for each preset in both themes. A page "shop" for a preset "duo-open" at index 3
// is saved as "03-duo-open-shop-day.png". The first failure ends the run and is returned, and
// pictures saved before it stay on disk. The line text is put before each saved path.
template <class Pages, class Frame>
Status page_set(const std::filesystem::path& dir, std::ostream& out, const Pages& pages, const char* line,
                Frame&& frame_of) {
    if (auto made = make_folder(dir); !made) return made;
    for (std::size_t i = 0; i < kPresetCount; ++i) {
        const hud::layout::LayoutInput in = preset_input(i);
        // The renderer is sized to the preset's window, so each preset needs its own, shared by
        // all its pages and both themes.
        auto renderer = front::gpu::FrontRenderer::headless(pixels_of(in.window.w), pixels_of(in.window.h));
        if (!renderer) return fail(renderer.error());
        for (int t = 0; t < 2; ++t) {
            for (const auto& page : pages) {
                const auto path = dir / (two_digits(i) + "-" + std::string(presets()[i].name) + "-" + page.name + "-" +
                                         kThemes[t] + ".png");
                if (auto done = capture(*renderer, frame_of(in, t == 0, page), path, out, true, false); !done) return done;
                out << line << path.string() << '\n';
            }
        }
    }
    out.flush();
    return {};
}

}  // namespace

// Builds a new layer for each picture, fills in the conversation, shop, quests and bags by hand,
// then picks the tab and lays the panel out. The in_range flag is given to both range settings.
FrontFrame npc_review_frame(hud::layout::LayoutInput in, bool day, std::string_view page, bool in_range, float text_scale) {
    in.text_scale = text_scale;
    auto ui = panel_layer(in, day);
    qm_formats::townsfolk::TownsfolkDef tala;
    tala.key = "tala";
    tala.name_key = "townsfolk_tala_name";
    ui->townsfolk_table.residents = {tala};
    ui->greet_townsfolk(kResident, 1, 0);
    // If the greeting leaves no conversation, its name and messages are skipped and the rest is
    // still laid out.
    if (ui->conversation) {
        ui->conversation->name = "Broker Tala";
        ui->conversation->greeted = true;
        ui->conversation->messages = {
            {play::townsfolk::Message::Kind::Resident,
             "Fresh Creamspire moves fast whenever travelers head south toward Lanternford.", false}};
        ui->conversation->quick_picks = {"What goods are travelers talking about today?",
                                         "Any fresh news off the skiffs from Lanternford?"};
    }
    wire::VendorList shop;
    shop.resident = kResident;
    shop.goods = {{1, 3, 12}, {2, 600, 2400}, {3, 8, 35}};
    shop.buyback = {{1, 1, 4, 12}, {2, 3, 1, 600}};
    ui->market.vendor_offer = shop;
    // The offer is put in place directly, so no request for one may be left pending.
    ui->market.pending_vendor.reset();
    ui->quests = sample_quests();
    // Wrenna carries firewood and wicks to sell.
    wire::PlayEvent carried;
    wire::Character wrenna;
    wrenna.id = 1;
    wrenna.name = "Wrenna";
    wrenna.hp = 83;
    carried.characters = {wrenna};
    carried.character = wrenna;
    // Puts the stack in container 0 at the given slot. The selling page refers to that container
    // and to the ids passed here.
    const auto stack = [](std::int64_t id, std::uint32_t kind, std::int64_t quantity, std::int16_t slot) {
        wire::Item item;
        item.id = id;
        item.kind = kind;
        item.quantity = quantity;
        item.version = 1;
        item.place = {0, slot};
        return item;
    };
    carried.items = {stack(11, 1, 6, 0), stack(12, 3, 4, 1)};
    carried.coin = 24'650;
    // The event is moved away, so the character, items and coin must all be set before this.
    ui->apply(std::move(carried));
    ui->set_townsfolk_range(in_range, in_range);
    if (page.starts_with("quests")) ui->townsfolk_tab = play::townsfolk::kQuests;
    else if (page.starts_with("shop")) ui->townsfolk_tab = play::townsfolk::kShop;
    else if (page.starts_with("talk")) ui->townsfolk_tab = play::townsfolk::kTalk;
    else ui->townsfolk_tab = play::townsfolk::kOverview;
    if (page == "shop-buyback") ui->shop_page = 1;
    // Offers the whole firewood stack from above: item 11, all six pieces, container 0. Changing
    // that stack means changing these values too.
    if (page == "shop-selling") {
        ui->stock_or_bags = true;
        ui->sale_item = 11;
        ui->sale_count = 6;
        ui->sale_container = 0;
    }
    ui->townsfolk_dirty = true;
    return on_backdrop(play::townsfolk::panel::lay_out(*ui, in.window.w, in.window.h, 0), day);
}

// Fills a shrine folio by hand and lays it out with the same panel as the resident pages. The
// "other-faith" page gives the character faith 2 at a shrine of faith 1; the other pages use 1 for
// both.
FrontFrame shrine_review_frame(hud::layout::LayoutInput in, bool day, std::string_view page, float text_scale) {
    in.text_scale = text_scale;
    auto ui = panel_layer(in, day);
    ui->open_shrine(0);
    wire::ShrineFolio folio;
    folio.faith = 1;
    folio.class_ = 2;
    folio.own_faith = page == "other-faith" ? 2 : 1;
    folio.level = 8;
    const struct {
        const char* name;
        const char* icon;
        const char* text;
        std::uint16_t level;
        std::uint8_t state;
    } skills[] = {
        {"Smite", "smite", "A bolt of harm.", 1, 0},
        {"Mend", "mend", "Heals the friend you have locked, or yourself.", 2, 0},
        {"Renew", "renew", "Heals a friend or yourself four times over 12 seconds.", 6, 1},
        {"Searing Verse", "searing_verse", "Burns the target for 10 seconds; a quarter of the harm heals you.", 8, 1},
        {"Revive", "revive", "Raises a downed friend in place.", 10, 2},
        {"Hearth Bloom", "hearth_bloom", "Heals every friend within 8 m of the one you have locked.", 12, 2},
    };
    std::uint8_t place = 0;
    for (const auto& s : skills) {
        wire::ShrineSkill skill;
        skill.place = place++;
        skill.name = s.name;
        skill.icon = s.icon;
        skill.text = s.text;
        skill.level = s.level;
        // The offering grows with the level: 150 for Smite at level 1, 900 for Renew at 6 and 1800
        // for Hearth Bloom at 12.
        skill.offering = 150 * s.level;
        // At a shrine of another faith nothing is taught.
        skill.state = folio.own_faith != folio.faith && s.state != 0 ? 3 : s.state;
        // The place was already raised above, so keys count from 1 while places count from 0:
        // Smite has place 0 and key 1. Skills in a state other than 0 get no key.
        if (s.state == 0) skill.key = place;
        folio.skills.push_back(std::move(skill));
    }
    ui->market.pending_shrine.reset();
    // The market's faith and class repeat the folio's, so the open shrine and its folio agree;
    // they are copied before the folio is moved.
    ui->market.shrine_faith = folio.faith;
    ui->market.shrine_class = folio.class_;
    ui->market.shrine_folio = std::move(folio);
    ui->play_state.coin = 24'650;
    // The only page that sets a conversation here, with both range flags off.
    if (page == "too-far") {
        // The shrine's keeper stands out of reach.
        play::townsfolk::Conversation keeper;
        keeper.name = "Broker Tala";
        keeper.resident = kResident;
        keeper.in_range = false;
        keeper.in_range_now = false;
        ui->conversation = std::move(keeper);
    }
    ui->townsfolk_dirty = true;
    return on_backdrop(play::townsfolk::panel::lay_out(*ui, in.window.w, in.window.h, 0), day);
}

Status npc_pictures(const std::filesystem::path& dir, std::ostream& out) {
    return page_set(dir, out, kNpcPages, "npc_capture=", [](const hud::layout::LayoutInput& in, bool day, const NpcPage& p) {
        return npc_review_frame(in, day, p.name, p.in_range, p.text_scale);
    });
}

Status shrine_pictures(const std::filesystem::path& dir, std::ostream& out) {
    return page_set(dir, out, kShrinePages, "shrine_capture=",
                    [](const hud::layout::LayoutInput& in, bool day, const ShrinePage& p) {
                        return shrine_review_frame(in, day, p.name, p.text_scale);
                    });
}

}  // namespace qm_client::review
