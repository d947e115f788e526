/*
 * Checks the table of interface texts and the functions that turn its entries into finished
 * wording. init_table hands back one shared table; text and find look an id up, text throwing
 * where find returns nothing, and format fills placeholders in the text it finds. Some tests walk
 * the whole table to hold ids, lengths and placeholder names to common rules, while others compare
 * single texts, amounts and durations word for word. A change to a stored text, or to how many
 * there are, can therefore need a matching change here.
 */
#include "qm_client/strings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qm_core/actions.hpp"
#include "qm_core/text.hpp"

namespace qm_client::strings {
namespace {

// Gives the message of the std::logic_error that text throws, or "no stop" when the id is found.
// An exception of another type is not caught and fails the test.
std::string stop_message(std::string_view id) {
    try {
        (void)text(id);
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "no stop";
}

// Code points, as the table's length limit counts them.
std::size_t characters(std::string_view s) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx; every other byte starts a code point and
    // adds one. "×" is the bytes C3 97: C3 counts and 97 does not, so it makes one character.
    for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The placeholder names the screens share: a text may use only these.
const std::set<std::string>& placeholder_vocabulary() {
    // Built on the first call and kept, so the reference handed out stays valid for the callers.
    static const std::set<std::string> names = {
        "ability", "action", "all", "amount", "case", "channel", "chat", "clock", "code", "coin", "conditions",
        "container", "count", "current", "day", "degrees", "deposit", "detail", "done", "faith", "field", "first",
        "from", "gain", "heading", "health", "high", "hours", "hp", "icon", "input", "item", "key", "kind", "kinds",
        "label", "level", "light", "line", "look", "looks", "low", "maximum", "metres", "minutes", "month", "most",
        "n", "name", "needed", "number", "other", "other_press", "panel", "percent", "period", "phase", "place",
        "point", "press", "price", "quantity", "reading", "reason", "resource", "rested", "rules", "saved", "scale",
        "season", "second", "seconds", "sender", "set", "setting", "slot", "slots", "stacks", "steps", "subject",
        "text", "theme", "time", "to", "used", "value", "weather", "weekday", "xp", "year"};
    return names;
}

// The names of every placeholder the stored texts use.
std::set<std::string> used_placeholders() {
    const std::regex placeholder("\\{([^{}]*)\\}");
    std::set<std::string> names;
    for (const auto& [id, value] : init_table()) {
        // The iterator refers to both the text and the pattern without copying them, so both must
        // outlive the loop. A default-constructed iterator marks the end.
        for (auto m = std::sregex_iterator(value.begin(), value.end(), placeholder); m != std::sregex_iterator(); ++m) {
            names.insert((*m)[1].str());
        }
    }
    return names;
}

TEST(UiTextTable, HoldsEveryIdOnceWithinTheLimits) {
    const Table& table = init_table();
    // An exact count, so adding or removing a text means changing this number as well.
    EXPECT_EQ(table.size(), 1253u);
    const std::regex key_form("[a-z0-9_]{1,31}");
    // The star also matches an empty "{}", which the name pattern below then refuses; a plus here
    // would let it slip by unseen.
    const std::regex placeholder("\\{([^{}]*)\\}");
    const std::regex placeholder_name("[a-z_]+");
    std::set<std::string> names;
    std::size_t with_placeholders = 0;
    for (const auto& [id, value] : table) {
        EXPECT_TRUE(std::regex_match(id, key_form)) << id;
        EXPECT_TRUE(qm_core::is_utf8(value)) << id;
        EXPECT_LE(characters(value), 141u) << id;
        bool any = false;
        for (auto m = std::sregex_iterator(value.begin(), value.end(), placeholder); m != std::sregex_iterator(); ++m) {
            EXPECT_TRUE(std::regex_match((*m)[1].str(), placeholder_name)) << id << ": " << value;
            names.insert((*m)[1].str());
            any = true;
        }
        // Adds one for a text with placeholders, however many it has.
        with_placeholders += any;
    }
    // Every placeholder name belongs to the shared vocabulary of the screens.
    const std::set<std::string>& vocabulary = placeholder_vocabulary();
    for (const std::string& name : names) EXPECT_TRUE(vocabulary.contains(name)) << name;
    // If the search matched nothing, the loop over the names would be empty and pass; this lower
    // bound rules that out.
    EXPECT_GT(with_placeholders, 200u);
}

// The reverse of the vocabulary check in the test before: there each name in use must be in the
// vocabulary, here each name in the vocabulary must be in use or be on the list of exceptions.
TEST(UiTextTable, EveryVocabularyNameIsUsedByAStoredText) {
    // Names kept in the vocabulary for readings that no text shows yet, so
    // no caller fills them: the compass draws its heading in degrees as a
    // bare number; the health readouts fill {health} and {most}; the glance
    // line fills the moonlight's {steps}; a refusal has a text of its own
    // per reason ("hud_roll_mounted" ...). A text that starts using one of
    // them takes it off this list.
    const std::set<std::string> unused_yet = {"current", "degrees", "heading", "hp", "light", "maximum", "reason"};
    const std::set<std::string> used = used_placeholders();
    for (const std::string& name : placeholder_vocabulary()) {
        if (unused_yet.contains(name)) {
            // The exceptions are held to as well, so the list cannot go stale once a text starts
            // to use one of its names.
            EXPECT_FALSE(used.contains(name)) << name << " is used now: take it off the list";
        } else {
            EXPECT_TRUE(used.contains(name)) << name;
        }
    }
    EXPECT_EQ(placeholder_vocabulary().size(), 90u);
}

TEST(UiTextTable, NamesEveryActionAndEveryNumberedNotice) {
    for (const auto& action : qm_core::actions::registry()) {
        EXPECT_TRUE(find(action.text_id).has_value()) << action.text_id;
    }
    // Both ends are included. The test asks find and not game, because game answers an unknown
    // code with a general text and would hide a gap.
    for (std::uint32_t code = 61000; code <= 61086; ++code) {
        EXPECT_TRUE(find("game_" + std::to_string(code)).has_value()) << code;
    }
}

// Placeholders appear unfilled because text returns the entry as stored. The comparison is by
// bytes, so dashes and apostrophes must be the same characters as in the table.
TEST(UiTextTable, KeepsTheTextsOtherPartsQuote) {
    struct Case {
        const char* id;
        const char* text;
    };
    const Case cases[] = {
        {"delete_warning", "{name} and everything {name} has will be gone for good. This cannot be undone."},
        {"game_61025", "Quantity: {count}"},
        {"game_61026", "{name} × {count}"},
        {"game_61027", "{container}, slot {slot}: {item}"},
        {"game_61030", "That action is not available."},
        {"game_61040", "{name} — {count} offered items"},
        {"game_61052", "A name is 2 to 16 letters, A to Z, with no spaces, digits or marks."},
        {"game_61053", "This account already has 10 characters, the most it can hold."},
        {"coin_gold", "{n} g"},
        {"announce_minutes", "{count} minutes"},
        {"controls_key_option", "Option"},
        {"controls_key_alt", "Alt"},
        {"controls_mouse_left", "Left click"},
        {"controls_dpad_right", "D-pad right"},
        {"controls_slot", "Slot {n}"},
        {"controls_set_held", "Tier {n}, held"},
        {"controls_modifier_3", "Macro condition, held"},
        {"controls_macro", "Macro"},
        {"action_jump", "Jump"},
        {"controller_notice_pair",
         "Pair a controller in your Apple TV’s settings. This goes away by itself when one is connected."},
        {"title", "Halvane"},
        {"planet", "HALVANE"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(c.id), c.text) << c.id;
}

// Ids match exactly, capitals included. format stops on an unknown id in the same way as text,
// while find reports it as an empty result for callers that have an alternative.
TEST(UiTextTable, UnknownIdStopsWithTheId) {
    EXPECT_EQ(stop_message(""), "missing string id: ");
    EXPECT_EQ(stop_message("action_jumps"), "missing string id: action_jumps");
    EXPECT_EQ(stop_message("Action_jump"), "missing string id: Action_jump");
    EXPECT_THROW((void)format("no_such_text", {{"n", "1"}}), std::logic_error);
    EXPECT_EQ(find("no_such_text"), std::nullopt);
}

TEST(UiTextTable, FirstUseFromManyThreadsBuildsOneTable) {
    // Sized before the threads start and not resized after, so each thread can write its own
    // element without a lock.
    std::vector<const Table*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &init_table(); });
    }
    // Joining makes the threads' writes visible here; the pointers must not be read before it.
    for (std::thread& t : threads) t.join();
    for (const Table* table : seen) EXPECT_EQ(table, &init_table());
}

TEST(ReadTable, RefusesAnythingButOneObjectOfStrings) {
    // The second literal is an ordinary one, so it adds a real line break and spaces: white space
    // after the object is allowed, while other trailing text is refused below.
    EXPECT_TRUE(read_table(R"({"a": "x", "b_2": ""})" "\n  ").has_value());
    EXPECT_EQ(read_table("{}")->size(), 0u);
    const char* refused[] = {
        "",
        "[]",
        R"({"a": 1})",
        R"({"a": null})",
        R"({"a": "x", "a": "y"})",
        R"({"a": "x"} x)",
        R"({"a": "x")",
        R"({"a": "x"}{})",
    };
    // Any fault refuses the whole input, a repeated key included; no partial table comes back.
    for (const char* json : refused) EXPECT_EQ(read_table(json), std::nullopt) << json;
    // In a raw string the backslashes reach the reader as they stand, so it is the reader that
    // turns the escapes into a line break and "×".
    const auto escaped = read_table(R"({"k": "line\nnext \u00d7"})");
    ASSERT_TRUE(escaped.has_value());
    EXPECT_EQ(escaped->at("k"), "line\nnext ×");
}

TEST(Format, ReplacesEveryOccurrenceOfARepeatedPlaceholder) {
    EXPECT_EQ(format("delete_warning", {{"name", "v"}}),
              "v and everything v has will be gone for good. This cannot be undone.");
}

// Each pair runs over the result of the one before. With a first, "{a}" becomes "{b}" and then
// "x"; with b first, that pair finds nothing, and the "{b}" inserted afterwards stays.
TEST(Format, PairsApplyInOrderToWhatEarlierPairsInserted) {
    const Pair a_then_b[] = {{"a", "{b}"}, {"b", "x"}};
    const Pair b_then_a[] = {{"b", "x"}, {"a", "{b}"}};
    EXPECT_EQ(fill("{a}", a_then_b), "x");
    EXPECT_EQ(fill("{a}", b_then_a), "{b}");
}

TEST(Format, LeavesUnmatchedPlaceholdersAndBracesAlone) {
    EXPECT_EQ(format("coin_gold", {}), "{n} g");
    // A pair whose name is not in the text is ignored without an error.
    EXPECT_EQ(format("coin_gold", {{"count", "3"}}), "{n} g");
    const Pair pairs[] = {{"n", "7"}};
    // "{{n}}" gives "{7}" because only the inner "{n}" matches. "{N}" differs in case and the last
    // "{n" is not closed, so both stay.
    EXPECT_EQ(fill("{n}{n}{{n}} {N} {n", pairs), "77{7} {N} {n");
    // Matches never overlap and an inserted value is not scanned by its own pair.
    const Pair self[] = {{"n", "{n}{n}"}};
    EXPECT_EQ(fill("{n}", self), "{n}{n}");
}

// A code without a text gets the same words as 61030. The text for 61025 comes back with {count}
// still in it, so filling it is left to the caller.
TEST(Game, FallsBackForCodesWithoutText) {
    EXPECT_EQ(game(61030), "That action is not available.");
    EXPECT_EQ(game(99999), "That action is not available.");
    EXPECT_EQ(game(0), "That action is not available.");
    EXPECT_EQ(game(std::numeric_limits<std::uint32_t>::max()), "That action is not available.");
    EXPECT_EQ(game(61025), "Quantity: {count}");
}

// 100 copper make a silver and 100 silver a gold. Parts that are zero are left out, but an amount
// of zero still reads "0 c". 1234567 splits into 123 gold with 4567 left, which is 45 silver and
// 67 copper. The minus stands once, at the front. The lowest value has no positive counterpart in
// std::int64_t, so its size cannot be had by plain negation.
TEST(Coin, WritesGoldSilverAndCopperParts) {
    struct Case {
        std::int64_t amount;
        const char* words;
    };
    const Case cases[] = {
        {0, "0 c"},
        {100, "1 s"},
        {10001, "1 g 1 c"},
        {-10001, "-1 g 1 c"},
        {1234567, "123 g 45 s 67 c"},
        {-5, "-5 c"},
        {10000, "1 g"},
        {std::numeric_limits<std::int64_t>::min(), "-922337203685477 g 58 s 8 c"},
        {std::numeric_limits<std::int64_t>::max(), "922337203685477 g 58 s 7 c"},
    };
    for (const Case& c : cases) EXPECT_EQ(coin(c.amount), c.words) << c.amount;
}

// Only the leftmost group may be shorter than three digits: 1234567 gives 1, 234 and 567. At
// 100000 the digits divide evenly, and no comma may come first.
TEST(Grouped, SeparatesThousandsFromTheRight) {
    struct Case {
        std::uint64_t value;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {100000, "100,000"},
        {1234567, "1,234,567"},
        {std::numeric_limits<std::uint64_t>::max(), "18,446,744,073,709,551,615"},
    };
    for (const Case& c : cases) EXPECT_EQ(grouped(c.value), c.text) << c.value;
}

TEST(WithCount, FillsTheCountInDecimal) {
    EXPECT_EQ(with_count("announce_seconds", 12), "12 seconds");
    // Only {count} is filled; this text has {n}, which stays as it is.
    EXPECT_EQ(with_count("coin_gold", 12), "{n} g");
}

// Below 45 the seconds are shown as they are; from there they round to the nearest minute, halves
// upwards, so 89 gives 1 and 90 gives 2. Hours appear only when the rounded minutes divide by 60:
// 3570 rounds to 60 minutes and reads "1 hour", while 5400 is 90 minutes and stays in minutes.
TEST(TimeWords, RoundsToMinutesAndHours) {
    struct Case {
        std::uint64_t seconds;
        const char* words;
    };
    const Case cases[] = {
        {0, "0 seconds"},
        {44, "44 seconds"},
        {45, "1 minute"},
        {89, "1 minute"},
        {90, "2 minutes"},
        {3569, "59 minutes"},
        {3570, "1 hour"},
        {3629, "1 hour"},
        {5400, "90 minutes"},
        {7170, "2 hours"},
        // Near the top of the range the rounding sums must not wrap to a
        // handful of seconds.
        {std::numeric_limits<std::uint64_t>::max(), "5124095576030431 hours"},
        {18446744073709548000u, "5124095576030430 hours"},
        {18446744073709548000u + 3600 - 31, "307445734561825859 minutes"},
    };
    for (const Case& c : cases) EXPECT_EQ(time_words(c.seconds), c.words) << c.seconds;
}

}  // namespace
}  // namespace qm_client::strings
