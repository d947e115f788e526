// A sign-in text field: its text, cursor and select-all flag, and the three
// edits that change the text. Cursor moves and selecting are the front
// input's; the limits it passes are in bytes of UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qm_client::front {

inline constexpr std::size_t kPhoneFieldLimit = 64;
inline constexpr std::size_t kEmailFieldLimit = 320;
inline constexpr std::size_t kCodeFieldLimit = 128;

struct TextField {
    std::string text;
    // Byte offset into text, on a character boundary, at most text.size().
    std::size_t cursor = 0;
    // The next edit replaces or removes the whole text.
    bool all_selected = false;

    // Inserts `typed` without its control characters at the cursor. Input
    // that would not fit in `limit` bytes is refused whole: the field is left
    // as it was, never cut to fit.
    void insert(std::string_view typed, std::size_t limit);
    // Removes the character that ends at the cursor.
    void backspace();
    // Removes the character that starts at the cursor.
    void delete_forward();

    friend bool operator==(const TextField&, const TextField&) = default;
};

}  // namespace qm_client::front
