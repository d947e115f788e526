/*
 * Checks how a play event and the records inside it are read from JSON and written back.
 * PlayEvent::decode answers bad input with one fixed text, so the detailed messages are tested on
 * the single records through expect_read_cases, whose rows pair an input with either its written
 * form or its message. Records come as objects, with members in any order, or as arrays, with
 * members by position. Writing always uses the object form in declared order, which is why many
 * expected texts differ from their inputs. The last test sends a sample event through both
 * directions.
 */
#include <gtest/gtest.h>

#include <string>

#include "json_outcome.hpp"
#include "qm_proto/testing/json.hpp"
#include "qm_proto/wire/play_event.hpp"

namespace qm_proto::wire::schema::play {
namespace {

using testing::as_bytes;
using testing::expect_read_cases;
using testing::written_or_message;

// Folds both outcomes into one view, so a table can compare successes and refusals alike. The view
// is returned after the local event is gone, so the error's text must live in storage that
// outlasts it.
std::string_view decode_result(const std::string& payload) {
    const auto event = PlayEvent::decode(as_bytes(payload));
    return event ? std::string_view("ok") : event.error().text();
}

// Gives just the five required members. The expected event is default-constructed apart from press
// and items, so equality shows that decoding leaves the other members at the type's own defaults.
// The written form then shows two sorts of those: skills and combat_only appear with their
// defaults, while absent optionals such as trade or hp are left out.
TEST(PlayEvent, DecodesTheSmallestEventWithEveryDefault) {
    const std::string text =
        R"({"press":12,"characters":[],"items":[{"id":42,"kind":7,"quantity":1,"version":3,"place":{"container":1,"slot":5}}],)"
        R"("bank_open":false,"error":0})";
    const auto event = PlayEvent::decode(as_bytes(text));
    ASSERT_TRUE(event.has_value());
    PlayEvent expected;
    expected.press = 12;
    // Filled by position: id 42, kind 7, quantity 1, version 3, then container 1 and slot 5.
    expected.items = {Item{42, 7, 1, 3, Place{1, 5}}};
    EXPECT_EQ(*event, expected);
    EXPECT_EQ(qm_json::to_json(*event),
              R"({"press":12,"characters":[],"items":[{"id":42,"kind":7,"quantity":1,"version":3,"place":{"container":1,"slot":5}}],)"
              R"("bank_open":false,"error":0,"skills":[],"combat_only":false})");
}

// The input lists the members in exactly the reverse of declared order, and the output must come
// out declared. It also mixes array and object forms: breath [12,30,3,true] becomes left 12, full
// 30, refill 3, under true. The null character disappears from the output, and the whole number 1
// for attack_range_m is written as 1.0.
TEST(PlayEvent, ReadsEveryMemberInAnyOrder) {
    const std::string text =
        R"({"hp":-3,"combat_only":true,"skills":[{"name":"Cut","icon":"axe","clip":"swing"}],)"
        R"("combat":{"max_hp":10,"in_combat":false,"attacking":false,"attack_range_m":1,"global":[0,0],"abilities":[],"guard_ms":0},)"
        R"("breath":[12,30,3,true],"coin":-5,"work":{"tree":77,"felling":true,"millis":6000,"left_ms":2500},"error":4,)"
        R"("trade":{"peer":9001,"offered":[15,16],"incoming":[],"confirmed":false},"bank_open":true,"items":[],)"
        R"("characters":[[17,"A",[120.5,31.0,-48.25],16384,140,2,1,7,5,3,1]],"character":null,"press":1})";
    EXPECT_EQ(written_or_message<PlayEvent>(text),
              R"({"press":1,"characters":[{"id":17,"name":"A","position":[120.5,31.0,-48.25],"heading":16384,"hp":140,)"
              R"("people":2,"form":1,"look":7,"level":5,"class":3,"faith":1}],"items":[],"bank_open":true,)"
              R"("trade":{"peer":9001,"offered":[15,16],"incoming":[],"confirmed":false},"error":4,)"
              R"("work":{"tree":77,"felling":true,"millis":6000,"left_ms":2500},"coin":-5,)"
              R"("breath":{"left":12,"full":30,"refill":3,"under":true},)"
              R"("combat":{"max_hp":10,"in_combat":false,"attacking":false,"attack_range_m":1.0,"global":{"millis":0,"left_ms":0},)"
              R"("abilities":[],"guard_ms":0,"swing":{"millis":0,"left_ms":0},"channel":false,"momentum":[0,0],"effects":[],)"
              R"("weapon":0,"attack":[0,0]},"skills":[{"name":"Cut","icon":"axe","clip":"swing","clip_release":"","clip_alt":"",)"
              R"("melee":false}],"combat_only":true,"hp":-3})");
}

TEST(PlayEvent, AnyFaultAnywhereIsTheOneText) {
    // Kept without its braces so that a row can append further members before closing the object.
    const std::string required = R"("press":1,"characters":[],"items":[],"bank_open":false,"error":0)";
    // A complete item; one row cuts off its closing brace to slip an unknown member inside, which
    // tests strictness below the top level.
    const std::string one_item = R"({"id":1,"kind":2,"quantity":3,"version":4,"place":{"container":-1,"slot":0}})";
    struct Row {
        std::string payload;
        std::string_view expected;
    };
    // The first rows drop each required member in turn. Null is then accepted for the seven
    // optional members but not for skills or combat_only, which have defaults instead. Range
    // faults count at any depth: container 40000 is over the signed 16-bit limit of 32767, and hp
    // 2147483648 is one over the signed 32-bit limit. Whitespace around the object is fine, but
    // other text after it is not. In the array form combat is the eleventh member, so ten elements
    // are too few.
    const Row rows[] = {
        {"{" + required + "}", "ok"},
        {R"({"characters":[],"items":[],"bank_open":false,"error":0})", "invalid play event"},
        {R"({"press":1,"items":[],"bank_open":false,"error":0})", "invalid play event"},
        {R"({"press":1,"characters":[],"bank_open":false,"error":0})", "invalid play event"},
        {R"({"press":1,"characters":[],"items":[],"error":0})", "invalid play event"},
        {R"({"press":1,"characters":[],"items":[],"bank_open":false})", "invalid play event"},
        {"{" + required + R"(,"character":null,"trade":null,"work":null,"coin":null,"breath":null,"combat":null,"hp":null})", "ok"},
        {"{" + required + R"(,"skills":null})", "invalid play event"},
        {"{" + required + R"(,"combat_only":null})", "invalid play event"},
        {"{" + required + R"(,"press":1})", "invalid play event"},
        {"{" + required + R"(,"extra":0})", "invalid play event"},
        {R"({"press":1,"characters":[],"items":[)" + one_item + R"(],"bank_open":false,"error":0})", "ok"},
        {R"({"press":1,"characters":[],"items":[)" + one_item.substr(0, one_item.size() - 1) +
             R"(,"colour":1}],"bank_open":false,"error":0})",
         "invalid play event"},
        {R"({"press":1,"characters":[],"items":[{"id":1,"kind":2,"quantity":3,"version":4,"place":{"container":40000,"slot":0}}],"bank_open":false,"error":0})",
         "invalid play event"},
        {R"({"press":1,"characters":[],"items":[],"bank_open":false,"error":-1})", "invalid play event"},
        {R"({"press":-1,"characters":[],"items":[],"bank_open":false,"error":0})", "invalid play event"},
        {"{" + required + R"(,"coin":-5})", "ok"},
        {"{" + required + R"(,"hp":2147483648})", "invalid play event"},
        {" \t{" + required + "}\r\n ", "ok"},
        {"{" + required + "} x", "invalid play event"},
        {"{" + required + "}{}", "invalid play event"},
        {"{" + required, "invalid play event"},
        {"", "invalid play event"},
        // The array form gives the optional members up to combat, as null if empty.
        {"[1,null,[],[],false,null,0,null,null,null,null]", "ok"},
        {"[1,null,[],[],false,null,0,null,null,null]", "invalid play event"},
    };
    // The payload is streamed so that a failure names its row.
    for (const Row& r : rows) EXPECT_EQ(decode_result(r.payload), r.expected) << r.payload;
}

// Reading checks types, not game rules: people 0 and look 40 are accepted here, although
// validating a Create request refuses people 0 and any look tested above 12.
TEST(Character, TakesItsDefaultsAndOnlyTheTypesRanges) {
    // The six members that may be absent, with the closing brace, ready to follow hp in an
    // expected text.
    const std::string defaults = R"("people":1,"form":1,"look":1,"level":1,"class":0,"faith":0})";
    // An array may stop after hp, the fifth member, but the message for four elements still names
    // the full 11. Too few and too many elements fail differently: two coordinates give an invalid
    // length, four give trailing characters. Heading 65535 is the last value that fits its 16
    // bits, and 65536 is refused.
    expect_read_cases<Character>({
        {R"({"id":1,"name":"A","position":[0,0,0],"heading":0,"hp":0})",
         R"({"id":1,"name":"A","position":[0.0,0.0,0.0],"heading":0,"hp":0,)" + defaults},
        {R"({"id":1,"name":"","position":[1,2,3],"heading":65535,"hp":-5,"people":0,"look":40})",
         R"({"id":1,"name":"","position":[1.0,2.0,3.0],"heading":65535,"hp":-5,"people":0,"form":1,"look":40,"level":1,"class":0,"faith":0})"},
        {R"([1,"A",[0,0,0],0,10])", R"({"id":1,"name":"A","position":[0.0,0.0,0.0],"heading":0,"hp":10,)" + defaults},
        {R"([1,"A",[0,0,0],0])", "invalid length 4, expected struct Character with 11 elements"},
        {R"([1,"A",[0,0,0],0,10,1,1,1,1,0,0,0])", "trailing characters"},
        {R"({"id":1,"name":"A","position":[0,0,0],"heading":65536,"hp":0})",
         "invalid value: integer `65536`, expected u16"},
        {R"({"id":1,"name":"A","position":[0,0,0],"heading":0,"hp":0,"people":256})",
         "invalid value: integer `256`, expected u8"},
        {R"({"id":1,"name":"A","position":[1,2],"heading":0,"hp":0})",
         "invalid length 2, expected an array of length 3"},
        {R"({"id":1,"name":"A","position":[1,2,3,4],"heading":0,"hp":0})", "trailing characters"},
        {R"({"id":1,"name":"A","name":"B","position":[0,0,0],"heading":0,"hp":0})", "duplicate field `name`"},
        {R"({"id":1,"name":"A","position":[0,0,0],"heading":0,"hp":0,"x":1})",
         "unknown field `x`, expected one of `id`, `name`, `position`, `heading`, `hp`, `people`, `form`, `look`, "
         "`level`, `class`, `faith`"},
        {R"({"id":1,"name":"A","position":[0,0,0],"hp":0})", "missing field `heading`"},
        {R"({"id":1.0,"name":"A","position":[0,0,0],"heading":0,"hp":0})",
         "invalid type: floating point `1.0`, expected i64"},
    });
}

// Pins which absent members vanish and which are written. Target, cast, queued, resource and hold
// are left out when null or absent, while swing, channel, momentum, effects, weapon and attack are
// written with their defaults.
TEST(Combat, ReadsTheSmallStateWithEveryDefault) {
    // In the array form a null holds the place of an empty optional, so the members after it keep
    // their positions. Guard_ms is ninth, so nine elements are enough and eight are not. A span
    // read as [900,100] is written as an object, but the cast pair stays an array with a span
    // object as its second element.
    expect_read_cases<Combat>({
        {R"({"max_hp":120,"in_combat":true,"attacking":false,"attack_range_m":2.5,"target":null,)"
         R"("global":{"millis":1500,"left_ms":0},"abilities":[],"guard_ms":0,"resource":{"kind":2,"value":40,"max":100,"per_s_milli":5000}})",
         R"({"max_hp":120,"in_combat":true,"attacking":false,"attack_range_m":2.5,"global":{"millis":1500,"left_ms":0},)"
         R"("abilities":[],"guard_ms":0,"swing":{"millis":0,"left_ms":0},"channel":false,)"
         R"("resource":{"kind":2,"value":40,"max":100,"per_s_milli":5000},"momentum":[0,0],"effects":[],"weapon":0,"attack":[0,0]})"},
        {R"([5,true,true,1.5,{"entity":9,"name":"Wolf","hp":3,"max_hp":8,"state":2},[3,{"millis":1500,"left_ms":700}],)"
         R"([0,0],[],250,4,[900,100],true,null,[1,2],[],[10,2,true],7,[3,4]])",
         R"({"max_hp":5,"in_combat":true,"attacking":true,"attack_range_m":1.5,"target":{"entity":9,"name":"Wolf","hp":3,)"
         R"("max_hp":8,"state":2,"effects":[],"cast":{"millis":0,"left_ms":0},"aims":0},"cast":[3,{"millis":1500,"left_ms":700}],)"
         R"("global":{"millis":0,"left_ms":0},"abilities":[],"guard_ms":250,"queued":4,"swing":{"millis":900,"left_ms":100},)"
         R"("channel":true,"momentum":[1,2],"effects":[],"hold":[10,2,true],"weapon":7,"attack":[3,4]})"},
        // An array stops after any member past guard_ms, optional ones included.
        {R"([5,true,true,1.5,null,null,[0,0],[],250])",
         R"({"max_hp":5,"in_combat":true,"attacking":true,"attack_range_m":1.5,"global":{"millis":0,"left_ms":0},)"
         R"("abilities":[],"guard_ms":250,"swing":{"millis":0,"left_ms":0},"channel":false,"momentum":[0,0],"effects":[],)"
         R"("weapon":0,"attack":[0,0]})"},
        {R"([5,true,true,1.5,null,null,[0,0],[]])", "invalid length 8, expected struct Combat with 18 elements"},
    });
}

TEST(Combat, RefusesWrongMembersOfTheStateAndItsRecords) {
    // Holds six of the seven required members and ends in a comma, so rows must add guard_ms
    // themselves. The row that tests its absence is spelled out in full for that reason.
    const std::string head = R"({"max_hp":1,"in_combat":false,"attacking":false,"attack_range_m":0,"global":[0,0],"abilities":[],)";
    // The expected text is split after channel because resource, when present, is written between
    // channel and momentum. The last row puts it there; the row with a null queued joins the two
    // halves directly.
    const std::string written =
        R"({"max_hp":1,"in_combat":false,"attacking":false,"attack_range_m":0.0,"global":{"millis":0,"left_ms":0},)"
        R"("abilities":[],"guard_ms":0,"swing":{"millis":0,"left_ms":0},"channel":false,)";
    const std::string tail = R"("momentum":[0,0],"effects":[],"weapon":0,"attack":[0,0]})";
    // Swing has a default but is not optional, so null is refused for it while queued takes null.
    // Pairs and triples need their exact length: attack [1] is too short, [1,2,3] leaves trailing
    // characters. Per_s_milli is signed, so -1500 is kept.
    expect_read_cases<Combat>({
        {R"({"max_hp":1,"in_combat":false,"attacking":false,"attack_range_m":0,"global":[0,0],"abilities":[]})",
         "missing field `guard_ms`"},
        {head + R"("guard_ms":0,"queued":256})", "invalid value: integer `256`, expected u8"},
        {head + R"("guard_ms":0,"queued":null})", written + tail},
        {head + R"("guard_ms":0,"attack":[1]})", "invalid length 1, expected a tuple of size 2"},
        {head + R"("guard_ms":0,"attack":[1,2,3]})", "trailing characters"},
        {head + R"("guard_ms":0,"cast":[3]})", "invalid length 1, expected a tuple of size 2"},
        {head + R"("guard_ms":0,"hold":[10,2]})", "invalid length 2, expected a tuple of size 3"},
        {head + R"("guard_ms":0,"swing":null})", "invalid type: null, expected struct Span"},
        {head + R"("guard_ms":0,"momentum":[1,2,3]})", "trailing characters"},
        {head + R"("guard_ms":0,"target":{"entity":1,"name":"x","hp":0,"max_hp":0,"state":0,"level":3}})",
         "unknown field `level`, expected one of `entity`, `name`, `hp`, `max_hp`, `state`, `effects`, `cast`, `aims`"},
        {head + R"("guard_ms":0,"resource":{"kind":1,"value":1,"max":1}})", "missing field `per_s_milli`"},
        {head + R"("guard_ms":0,"resource":[1,1,1,-1500]})",
         written + R"("resource":{"kind":1,"value":1,"max":1,"per_s_milli":-1500},)" + tail},
    });
}

TEST(CombatAbility, SixRequiredMembersAndThirteenDefaults) {
    // Twelve of the thirteen defaults are listed. The other is key, which is optional and left out
    // when absent, and otherwise stands between level and shrine.
    const std::string defaults =
        R"("skill":0,"cost":0,"gain":0,"cooldown_ms":0,"text":"","damage":[0,0],"heal":[0,0],"friendly":false,)"
        R"("momentum":false,"out_of_combat":false,"level":0,"shrine":false})";
    const std::string head = R"({"name":"Jab","icon":"fist","cooldown":{"millis":0,"left_ms":0},"cast_ms":0,"range_m":2.0,"global":true,)";
    // The sixth element, global, is the last one an array must give, so five are too few. The
    // fullest row gives all 19, with key 3 in eighteenth place. Damage and heal are plain pairs,
    // not records, so an object is refused for them even though cooldown could be written as one.
    expect_read_cases<CombatAbility>({
        {R"({"name":"Jab","icon":"fist","cooldown":[0,0],"cast_ms":0,"range_m":2,"global":true})", head + defaults},
        {R"(["Jab","fist",[0,0],0,2,true])", head + defaults},
        {R"(["Jab","fist",[0,0],0,2])", "invalid length 5, expected struct CombatAbility with 19 elements"},
        {R"(["Jab","fist",[0,0],0,2,true,1,2,3,4,"t",[5,5],[6,7],true,true,true,9,3,true])",
         head + R"("skill":1,"cost":2,"gain":3,"cooldown_ms":4,"text":"t","damage":[5,5],"heal":[6,7],"friendly":true,)"
                R"("momentum":true,"out_of_combat":true,"level":9,"key":3,"shrine":true})"},
        {R"({"name":"Jab","icon":"fist","cooldown":[0,0],"cast_ms":0,"range_m":2,"global":true,"key":null})", head + defaults},
        {R"({"name":"Jab","icon":"fist","cooldown":[0,0],"cast_ms":0,"range_m":2,"global":true,"key":256})",
         "invalid value: integer `256`, expected u8"},
        {R"({"name":"Jab","icon":"fist","cooldown":[0,0],"cast_ms":0,"range_m":2,"global":true,"damage":[1]})",
         "invalid length 1, expected a tuple of size 2"},
        {R"({"name":"Jab","icon":"fist","cooldown":[0,0],"cast_ms":0,"range_m":2,"global":true,"damage":[1,2,3]})",
         "trailing characters"},
        {R"({"name":"Jab","icon":"fist","cooldown":[0,0],"cast_ms":0,"range_m":2,"global":true,"heal":{"low":1,"high":2}})",
         "invalid type: map, expected a tuple of size 2"},
        {R"({"name":"Jab","cooldown":[0,0],"cast_ms":0,"range_m":2,"global":true})", "missing field `icon`"},
    });
}

TEST(CombatEffectAndSkill, OptionalAndDefaultedMembers) {
    // Skill is optional and 16 bits wide: null is dropped, 65535 is kept and 65536 refused.
    expect_read_cases<CombatEffect>({
        {R"({"kind":1,"skill":null,"span":[100,50],"amount":3})",
         R"({"kind":1,"span":{"millis":100,"left_ms":50},"amount":3})"},
        {R"({"kind":255,"skill":65535,"span":[100,50],"amount":3})",
         R"({"kind":255,"skill":65535,"span":{"millis":100,"left_ms":50},"amount":3})"},
        {R"({"kind":1,"amount":3})", "missing field `span`"},
        {R"({"kind":1,"skill":65536,"span":[100,50],"amount":3})", "invalid value: integer `65536`, expected u16"},
    });
    // Three members are required. An empty clip_release is still written, whether it was given as
    // "" or left to its default.
    expect_read_cases<CombatSkill>({
        {R"({"name":"Cut","icon":"axe","clip":"swing","clip_release":"let_go"})",
         R"({"name":"Cut","icon":"axe","clip":"swing","clip_release":"let_go","clip_alt":"","melee":false})"},
        {R"(["Cut","axe","swing","","alt",true])",
         R"({"name":"Cut","icon":"axe","clip":"swing","clip_release":"","clip_alt":"alt","melee":true})"},
        {R"({"name":"Cut","icon":"axe"})", "missing field `clip`"},
    });
}

TEST(Item, SignedPlacesWholeNumbersAndNoStrangers) {
    // A number with a fraction part is refused for a whole-number member even when it is 1.0. Ids,
    // containers and slots are signed, so container -1 is valid, but kind is unsigned and -2 is
    // not.
    expect_read_cases<Item>({
        {R"([1,2,3,4,[-1,0]])", R"({"id":1,"kind":2,"quantity":3,"version":4,"place":{"container":-1,"slot":0}})"},
        {R"({"id":1,"kind":2,"quantity":1.0,"version":4,"place":[0,0]})",
         "invalid type: floating point `1.0`, expected i64"},
        {R"({"id":1,"kind":2,"quantity":3,"version":4,"place":[0,40000]})",
         "invalid value: integer `40000`, expected i16"},
        {R"({"id":1,"kind":-2,"quantity":3,"version":4,"place":[0,0]})", "invalid value: integer `-2`, expected u32"},
        {R"({"id":1,"kind":2,"quantity":3,"version":4,"place":[0,0],"colour":"red"})",
         "unknown field `colour`, expected one of `id`, `kind`, `quantity`, `version`, `place`"},
        {R"({"id":1,"kind":2,"quantity":3,"version":4})", "missing field `place`"},
    });
}

TEST(TradeBreathAndWork, EveryMemberRequired) {
    // Offered holds bare signed ids, while incoming holds whole items that may themselves use the
    // array form. An empty list is fine; null in its place is not.
    expect_read_cases<Trade>({
        {R"({"peer":9001,"offered":[15,-16],"incoming":[[1,2,3,4,[0,0]]],"confirmed":true})",
         R"({"peer":9001,"offered":[15,-16],"incoming":[{"id":1,"kind":2,"quantity":3,"version":4,"place":{"container":0,"slot":0}}],"confirmed":true})"},
        {R"({"peer":9001,"offered":[],"incoming":[]})", "missing field `confirmed`"},
        {R"({"peer":9001,"offered":[],"incoming":[[]],"confirmed":true})",
         "invalid length 0, expected struct Item with 5 elements"},
        {R"({"peer":9001,"offered":null,"incoming":[],"confirmed":true})", "invalid type: null, expected a sequence"},
    });
    expect_read_cases<Breath>({
        {R"({"left":70000,"full":30,"refill":3,"under":true})", "invalid value: integer `70000`, expected u16"},
        {R"({"left":12,"full":30,"refill":3,"under":true,"depth":2})",
         "unknown field `depth`, expected one of `left`, `full`, `refill`, `under`"},
    });
    // With no defaults, the array form must give all four members, so three are refused.
    expect_read_cases<TreeWork>({
        {R"([77,true,6000,2500])", R"({"tree":77,"felling":true,"millis":6000,"left_ms":2500})"},
        {R"([77,true,6000])", "invalid length 3, expected struct TreeWork with 4 elements"},
        {R"({"tree":-1,"felling":true,"millis":6000,"left_ms":2500})", "invalid value: integer `-1`, expected u64"},
    });
}

// The comparison can only notice the loss of a member that the sample sets to something other than
// its default. A new member therefore needs a distinct value in the sample too.
TEST(PlayEvent, EveryMemberSurvivesWritingAndReading) {
    const PlayEvent sample = testing::sample_play_event();
    const auto back = PlayEvent::decode(testing::json_payload(sample));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, sample);
}

}  // namespace
}  // namespace qm_proto::wire::schema::play
