/*
 * Builds fixed sample records for the JSON messages, filled with values that exercise the
 * encoding: negative ids, quotes and line breaks in text, non-ASCII letters, and numbers beyond 32
 * bits. Small helpers supply the nested items, effects, abilities and characters that several
 * samples reuse. Many records are filled by position, so reordering members of such a type can
 * silently move a value to another member. The samples take no input and share no state, so
 * repeated calls give equal records.
 */
#include "qm_proto/testing/json.hpp"

namespace qm_proto::testing {

namespace play = wire::schema::play;

namespace {

play::Item item(std::int64_t id) { return {id, 410, 3, 2, {-1, 7}}; }

play::CombatEffect effect() { return {3, 1, {1500, 700}, 40}; }

play::CombatAbility ability() {
    play::CombatAbility a;
    a.name = "Cleave";
    a.icon = "axe";
    a.cooldown = {6000, 1200};
    a.cast_ms = 500;
    a.range_m = 2.5f;
    a.global = true;
    a.skill = 1;
    a.cost = 20;
    a.gain = 5;
    a.cooldown_ms = 6000;
    // The inner quotes have to be escaped in JSON, so this text covers the writer's escaping and
    // the reader's way back.
    a.text = "Strikes \"twice\"";
    a.damage = {10, 14};
    a.heal = {0, 2};
    a.friendly = false;
    a.momentum = true;
    a.out_of_combat = false;
    a.level = 4;
    a.key = 2;
    a.shrine = true;
    return a;
}

// The first letter of the name takes two bytes in UTF-8, which covers text outside ASCII. The
// position's fractions are exact in binary, so they survive a round trip without rounding.
play::Character character(std::int64_t id) { return {id, "Ånna", {120.5f, 31.0f, -48.25f}, 16384, 140, 2, 1, 7, 5, 3, 1}; }

}  // namespace

play::PlayEvent sample_play_event() {
    play::PlayEvent e;
    e.press = 12;
    e.character = character(17);
    // One positive and one negative id, so that reading ids as unsigned would show up.
    e.characters = {character(17), character(-2)};
    e.items = {item(42), item(43)};
    e.bank_open = true;
    e.trade = play::Trade{9001, {15, -16}, {item(44)}, true};
    e.error = 7;
    e.work = play::TreeWork{77, true, 6000, 2500};
    e.coin = -5;
    e.breath = play::Breath{12, 30, 3, true};
    play::Combat c;
    c.max_hp = 120;
    c.in_combat = true;
    c.attacking = true;
    c.attack_range_m = 2.5f;
    // The target carries its own effect list, separate from the player's effects set further down,
    // so both nesting depths hold an element.
    c.target = play::CombatTarget{9, "Wolf", 30, 80, 2, {effect()}, {1000, 100}, 17};
    c.cast = play::Cast{3, {1500, 700}};
    c.global = {1500, 0};
    c.abilities = {ability()};
    c.guard_ms = 250;
    c.queued = 0;
    c.swing = {900, 100};
    c.channel = true;
    c.resource = play::CombatResource{2, 40, 100, -1500};
    c.momentum = {1, 2};
    c.effects = {effect()};
    c.hold = play::Hold{10, 2, true};
    c.weapon = 7;
    c.attack = {3, 4};
    e.combat = c;
    e.skills = {{"Cleave", "axe", "swing", "release", "swing_alt", true}};
    e.combat_only = false;
    e.hp = 99;
    return e;
}

play::ChatEvent sample_chat_event() { return {4, play::ChatChannel::kWhisper, -1, "Bo", "Meet at the \"inn\"", 0}; }

// Has to satisfy TownsfolkEvent::decode: press, conversation and resident are not 0, and the reply
// has quick picks. One pick is a key made of permitted characters and the other is plain text, so
// both forms of TownsfolkText appear.
play::TownsfolkEvent sample_townsfolk_event() {
    play::TownsfolkState::Reply reply{{play::TownsfolkText::Text{"Good day."}},
                                      {{play::TownsfolkText::Key{"npc_available"}}, {play::TownsfolkText::Text{"Bye."}}}};
    return {21, 21, 9, 120, 0, {reply}};
}

play::AuctionPage sample_auction_page() {
    // The first row fills its optional prices and the second leaves two members empty, so one page
    // covers both the present and the absent case.
    return {3, std::string("busy"), {{7, 1, 410, 3, 50, 60, 70, 2}, {8, 1, 411, 1, 5, {}, {}, 0}}, true};
}

play::MarketReply sample_market_reply() {
    play::MarketReply r;
    r.request = 5;
    r.error = "none";
    // Shared by the inbox and the opened mail, so both describe the same letter. The second inbox
    // entry has no sender text, which covers the absent case.
    const play::MailHeader header{9, 2, std::string("Ann"), "Hi", 7200, 30, 1, true};
    r.inbox = {header, {10, 1, {}, "Re: Hi", 60, 0, 0, false}};
    r.mail = play::MailView{header, "Body\nlines", {item(45)}};
    r.listings = {{7, 1, 410, 3, 50, {}, 70, 3}};
    r.vendor = play::VendorList{901, {{410, 8, 12}, {411, {}, 3}}, {{1, 410, 2, 30}}};
    r.shrine = play::ShrineFolio{1, 2, 1, 12, {{1, "Guard", "shield", "Blocks", 2, 50, 0, 3}, {2, "", "", "", 0, -5, 3, {}}}, 1};
    return r;
}

play::ServicePanel sample_service_panel() { return {1, 12, 64, 500, {3600, 7200, 86400}, {10, 20, 40}}; }

settings::Response sample_settings_response() {
    settings::Response r;
    // This is 2^32, the smallest value that no longer fits in 32 bits; a reader that narrowed the
    // request number would return 0.
    r.request = 4294967296u;
    r.reply.reason = settings::ReplyReason::kConflict;
    r.reply.id = 3;
    r.reply.current = settings::Copy{2, {1, 2}};
    r.reply.macros = {{7, settings::Copy{1, {}}}};
    r.reply.sections = {{"interface", settings::Copy{4, {123, 125}}}};
    return r;
}

wire::schema::Welcome sample_welcome() {
    wire::schema::Welcome w;
    w.mover.body = {0.4f, 1.8f, 0.5f, 0.2f, 0.3f, 0.7f, 20.0f, 8.0f, 1.2f};
    w.mover.speeds = {5.0f, 3.0f, 2.0f, 1.5f, 10.0f};
    w.mover.may_fly = true;
    w.mover.roll = {2.5f, 6, 20, 4};
    w.mover.roll_landing_divisor = 3;
    w.mover.roll_double_click_seconds = 0.25f;
    w.sky.orbits.axial_tilt_deg = 23.5;
    for (std::size_t i = 0; i < w.sky.orbits.moons.size(); ++i) {
        // Scales some members by the moon's place, so that moons swapped or read twice are
        // noticed: the first gets a period of 27.5 days and a distance of 60 radii, the second 55
        // and 120.
        const double k = static_cast<double>(i + 1);
        w.sky.orbits.moons[i] = {27.5 * k, 60.0 * k, 0.5, 5.0, 10.0 * k, -12.25, 0.125};
    }
    w.sky.planet_radius_m = 6.0e6;
    w.sky.continent = {2, 10.5, -20.0, 90.0};
    w.heading = 16384;
    w.state.position = {1.0f, 2.5f, -3.0f};
    w.state.vertical_speed = -1.5f;
    w.state.grounded = false;
    w.state.mode = qm_move::Mode::Climb;
    w.state.slide_velocity = {0.5f, 0.0f};
    w.state.platform = 7;
    w.state.roll = {3, 4096, 0, 0};
    return w;
}

wire::schema::Environment sample_environment() {
    wire::schema::Environment e;
    e.rain = 0.5f;
    e.snow = 0.0f;
    e.snow_depth = 0.25f;
    e.cloud_cover = 1.0f;
    e.wind_strength = 3.0f;
    e.wind_direction = 49152;
    // 400 days and five seconds after the Unix epoch, so neither the day nor the time within it is
    // zero.
    e.calendar = qm_core::clock::WorldCalendar::from_unix_seconds(86'400 * 400 + 5);
    // Copied from the calendar so that the two members can't disagree about the time.
    e.unix_seconds = e.calendar.unix_seconds;
    e.litter_epoch_unix = -5;
    return e;
}

}  // namespace qm_proto::testing
