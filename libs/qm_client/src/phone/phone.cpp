/*
 * Turns a typed phone number into a plus sign followed by bare digits, or nothing when the text
 * does not fit; a number typed without a plus is read as a North American one.
 */
#include "qm_client/phone.hpp"

namespace qm_client::phone {

std::optional<std::string> e164(std::string_view typed) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!typed.empty() && is_space(typed.front())) typed.remove_prefix(1);
    while (!typed.empty() && is_space(typed.back())) typed.remove_suffix(1);
    if (typed.empty()) return std::nullopt;
    const bool international = typed.front() == '+';
    if (international) {
        typed.remove_prefix(1);
        if (typed.empty()) return std::nullopt;
    }
    std::string digits;
    for (const char c : typed) {
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if (c != ' ' && c != '(' && c != ')' && c != '-' && c != '.') {
            return std::nullopt;
        }
        // A pasted wall of digits is no phone number; stop before it grows.
        if (digits.size() > 15) return std::nullopt;
    }
    if (international) {
        if (digits.size() < 4) return std::nullopt;
        return "+" + digits;
    }
    // "(555) 010-0199" leaves ten digits and becomes "+15550100199". Eleven digits pass only with
    // a leading 1, so nothing else is guessed without a plus.
    if (digits.size() == 10) return "+1" + digits;
    if (digits.size() == 11 && digits.front() == '1') return "+" + digits;
    return std::nullopt;
}

}  // namespace qm_client::phone
