// Text that is well-formed UTF-8 by construction.
#pragma once

#include <string>
#include <string_view>

namespace qm_core {

// Each byte that starts no character is replaced by U+FFFD as the text is
// made, so the text never holds anything but well-formed UTF-8. For text
// that a writer copies as it stands and so must never have to refuse.
class Utf8Text {
public:
    Utf8Text() = default;
    explicit Utf8Text(std::string_view text);

    const std::string& str() const { return text_; }

    friend bool operator==(const Utf8Text&, const Utf8Text&) = default;
    friend bool operator==(const Utf8Text& a, std::string_view b) { return a.text_ == b; }

private:
    std::string text_;
};

}  // namespace qm_core
