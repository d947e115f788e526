// Typed phone numbers as the login service takes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm_client::phone {

// "+" and 4 to 15 digits; a number without "+" is North American: 10 digits,
// or 11 beginning with 1. Spaces, parentheses, hyphens and dots may group the
// digits; anything else refuses the number.
std::optional<std::string> e164(std::string_view typed);

}  // namespace qm_client::phone
