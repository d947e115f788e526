// The one-line text rules of world texts: no control characters, no white
// space at either end.
#pragma once

#include <string_view>

namespace qm_proto::wire {

// Whether a code point below 32 or from 127 to 159 appears.
bool has_control_character(std::string_view text);
// Whether the text equals itself with Unicode white space trimmed at both ends.
bool is_trimmed(std::string_view text);
// Whether nothing is left once Unicode white space is trimmed at both ends.
bool is_blank(std::string_view text);

}  // namespace qm_proto::wire
