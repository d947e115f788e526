/*
 * Edits a single-line text held as UTF-8 bytes with a byte cursor. Each edit first checks that the
 * cursor sits on a character boundary and leaves it on one, so characters are added and removed
 * whole. A selection covers the entire text: typing replaces it and either delete key clears it.
 */
#include "qm_client/front/text_field.hpp"

#include <cstdint>
#include <stdexcept>

#include "qm_core/utf8.hpp"

namespace qm_client::front {
namespace {

using qm_core::utf8::is_continuation;

bool is_control(std::uint32_t cp) { return cp <= 31 || (cp >= 127 && cp <= 159); }

// The typed text without control characters. Bytes that are not UTF-8 are
// dropped too: the field's cursor must always sit on a character boundary.
std::string filtered(std::string_view typed) {
    std::string out;
    out.reserve(typed.size());
    std::size_t at = 0;
    while (at < typed.size()) {
        const qm_core::utf8::Sequence d = qm_core::utf8::decode(typed, at);
        if (d.length == 0) {
            // Skipping a single byte lets decoding pick up again at the next valid character.
            ++at;
            continue;
        }
        if (!is_control(d.code_point)) out.append(typed.substr(at, d.length));
        at += d.length;
    }
    return out;
}

void check_boundary(const TextField& field) {
    const bool inside = field.cursor <= field.text.size();
    if (!inside || (field.cursor < field.text.size() &&
                    is_continuation(static_cast<unsigned char>(field.text[field.cursor])))) {
        throw std::logic_error("text field cursor is not on a character boundary");
    }
}

void clear(TextField& field) {
    field.text = std::string();
    field.cursor = 0;
    field.all_selected = false;
}

}  // namespace

void TextField::insert(std::string_view typed, std::size_t limit) {
    check_boundary(*this);
    const std::string add = filtered(typed);
    if (all_selected) {
        if (add.size() > limit) return;
        clear(*this);
    } else if (add.size() > limit || text.size() > limit - add.size()) {
        // An insertion fits whole or is refused whole. Testing add.size() first keeps the
        // subtraction from wrapping: with a limit of 10, 8 bytes held and 3 typed, 8 > 7 refuses.
        return;
    }
    text.insert(cursor, add);
    cursor += add.size();
}

void TextField::backspace() {
    check_boundary(*this);
    if (all_selected) return clear(*this);
    if (cursor == 0) return;
    // In "aé" with the cursor at 3, start goes from 2 back to 1 and both bytes of "é" are erased.
    std::size_t start = cursor - 1;
    while (start > 0 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    text.erase(start, cursor - start);
    cursor = start;
}

void TextField::delete_forward() {
    check_boundary(*this);
    if (all_selected) return clear(*this);
    if (cursor == text.size()) return;
    std::size_t end = cursor + 1;
    while (end < text.size() && is_continuation(static_cast<unsigned char>(text[end]))) ++end;
    text.erase(cursor, end - cursor);
}

}  // namespace qm_client::front
