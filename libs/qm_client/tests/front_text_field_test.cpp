/*
 * Exercises editing on a `TextField`: inserting, backspacing and deleting around a cursor, with a
 * flag for the whole text being selected. Text is UTF-8 while the cursor and the limits count
 * bytes, so the cases use characters of two and four bytes to tell the two measures apart.
 */
#include "qm_client/front/text_field.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace qm_client::front {
namespace {

// Takes the cursor as given, even off a character boundary, which the last test relies on.
TextField field_with(std::string text, std::size_t cursor, bool all = false) {
    return TextField{std::move(text), cursor, all};
}

TEST(FrontTextField, InsertDropsControlCharactersAndKeepsTheRest) {
    struct Case {
        const char* typed;
        const char* expected;
    };
    const Case cases[] = {
        {"12\n34\t56", "123456"},
        {"a b", "a b"},                                   // spaces stay
        {"x\x7fy\xc2\x85z", "xyz"},                       // DEL and the C1 control NEL go
        {"\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80!"},       // outside the basic plane stays
        {"\xc2\xa0", "\xc2\xa0"},                         // U+00A0 is just past the C1 range
        {"a\xffz\xe2\x82", "az"},                         // bytes that are not UTF-8 go
    };
    for (const Case& c : cases) {
        TextField f;
        f.insert(c.typed, kCodeFieldLimit);
        EXPECT_EQ(f.text, c.expected) << c.typed;
        // The cursor follows the bytes kept, not those typed: the first case types 8 bytes and
        // leaves it at 6.
        EXPECT_EQ(f.cursor, f.text.size()) << c.typed;
    }
}

TEST(FrontTextField, InsertGoesAtTheCursor) {
    TextField f = field_with("ad", 1);
    f.insert("bc", kEmailFieldLimit);
    EXPECT_EQ(f, field_with("abcd", 3));
}

TEST(FrontTextField, InsertThatWouldPassTheLimitIsRefusedWhole) {
    TextField f = field_with(std::string(318, 'a'), 318);
    f.insert("\xc3\xa9\xc3\xa9", kEmailFieldLimit);  // 4 bytes: over
    EXPECT_EQ(f, field_with(std::string(318, 'a'), 318));
    f.insert("\xc3\xa9", kEmailFieldLimit);  // 2 bytes: exactly the limit
    EXPECT_EQ(f.text.size(), kEmailFieldLimit);
    EXPECT_EQ(f.cursor, kEmailFieldLimit);
}

TEST(FrontTextField, InsertWithAllSelectedReplacesOnlyWhenTheNewTextFits) {
    const std::string at_limit(kPhoneFieldLimit, '7');
    TextField f = field_with("+44", 3, true);
    f.insert(at_limit + "7", kPhoneFieldLimit);
    EXPECT_EQ(f, field_with("+44", 3, true));  // refused: selection kept
    // The replaced text does not count towards the limit, so a full field of digits fits although
    // `+44` was there.
    f.insert(at_limit, kPhoneFieldLimit);
    EXPECT_EQ(f, field_with(at_limit, kPhoneFieldLimit, false));
}

TEST(FrontTextField, BackspaceAndDeleteRemoveWholeCharacters) {
    TextField f = field_with("a\xc3\xa9", 3);
    // One step removes both bytes of the last character, taking the cursor from 3 to 1.
    f.backspace();
    EXPECT_EQ(f, field_with("a", 1));

    TextField g = field_with("a\xf0\x9f\x98\x80z", 1);
    g.delete_forward();
    EXPECT_EQ(g, field_with("az", 1));
}

TEST(FrontTextField, RemovingAtTheEdgesChangesNothingAndSelectionClearsAll) {
    TextField start = field_with("abc", 0);
    start.backspace();
    EXPECT_EQ(start, field_with("abc", 0));
    TextField end = field_with("abc", 3);
    end.delete_forward();
    EXPECT_EQ(end, field_with("abc", 3));

    TextField a = field_with("abc", 1, true);
    a.backspace();
    EXPECT_EQ(a, field_with("", 0));
    // Without the selection, deleting at the end would change nothing, as above.
    TextField b = field_with("abc", 3, true);
    b.delete_forward();
    EXPECT_EQ(b, field_with("", 0));
}

TEST(FrontTextField, CursorOffACharacterBoundaryStopsTheProgram) {
    // Offset 1 falls between the two bytes of one character, and offset 3 below lies past a
    // two-byte text. Both throw instead of being moved to a valid place.
    TextField inside = field_with("\xc3\xa9", 1);
    EXPECT_THROW(inside.backspace(), std::logic_error);
    TextField past = field_with("ab", 3);
    EXPECT_THROW(past.insert("c", kCodeFieldLimit), std::logic_error);
}

}  // namespace
}  // namespace qm_client::front
