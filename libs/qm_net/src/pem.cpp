// Kept free of files and of the network stack: the fuzz build compiles this
// reader alone.
#include <array>
#include <optional>
#include <string>

#include "qm_net/certificates.hpp"

namespace qm_net {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

// A carriage return is cut at the end only, which lets files with CRLF line ends read like the
// others.
std::string_view trim(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
}

// The label of a marker line "-----BEGIN X-----" (with kBegin) or
// "-----END X-----" (with kEnd); none for any other line.
std::optional<std::string_view> marker(std::string_view line, std::string_view lead) {
    // The length check keeps the subtraction below from wrapping. The shortest line accepted, lead
    // plus dashes, gives an empty label.
    if (line.size() < lead.size() + kDashes.size() || !line.starts_with(lead) || !line.ends_with(kDashes)) {
        return std::nullopt;
    }
    return line.substr(lead.size(), line.size() - lead.size() - kDashes.size());
}

// Maps a character to its six-bit value, such as 'A' to 0, 'a' to 26 and '/' to 63. The rest, '='
// included, hold -1.
constexpr std::array<std::int8_t, 256> kSextets = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}();

// Standard base64 with its padding; whitespace was already taken out.
std::optional<Certificate> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    }
    Certificate out;
    // An upper bound: padding makes the result one or two bytes shorter.
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            std::int8_t sextet = kSextets[static_cast<unsigned char>(c)];
            // '=' counts as zero bits only in the padded tail of the last group; elsewhere its -1
            // from the table rejects the text.
            if (c == '=' && last && j >= 4 - padding) sextet = 0;
            if (sextet < 0) return std::nullopt;
            group = group << 6 | static_cast<std::uint32_t>(sextet);
        }
        // "TQ==" has padding 2 and leaves one byte: 19 << 18 | 16 << 12 is 0x4D0000, whose top
        // byte is 0x4D.
        const std::size_t bytes = last ? 3 - padding : 3;
        for (std::size_t j = 0; j < bytes; ++j) out.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * j)));
    }
    return out;
}

Error section_error(std::string_view label, std::string_view what) {
    std::string text = "PEM section ";
    text += label;
    text += what;
    return Error(std::move(text));
}

}  // namespace

// Returns the certificates in file order. Text outside sections is ignored, and text without a
// certificate section gives an empty list, not an error.
Result<std::vector<Certificate>> read_pem_certificates(std::string_view text) {
    std::vector<Certificate> certificates;
    // A view into the caller's text, which stays valid while text itself is shortened from the
    // front.
    std::optional<std::string_view> open;  // the label of the section being read
    std::string body;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Outside a section only a begin line matters; a stray end line is passed over like other
        // text.
        if (!open) {
            open = marker(line, kBegin);
            body.clear();
            continue;
        }
        if (const auto closing = marker(line, kEnd)) {
            if (*closing != *open) {
                std::string what = " ends with the end line of ";
                what += *closing;
                return std::unexpected(section_error(*open, what));
            }
            // Sections with other labels, such as keys, need a matching end line too, but their
            // content is never decoded.
            if (*open == "CERTIFICATE") {
                auto der = decode_base64(body);
                if (!der) return std::unexpected(section_error(*open, " is not valid base64"));
                certificates.push_back(std::move(*der));
            }
            open.reset();
            continue;
        }
        // Leaving the loop with open still set makes the check below report the outer section as
        // having no end line.
        if (marker(line, kBegin)) break;  // a new section inside an open one
        for (const char c : line) {
            // Blanks inside a line go too, since decode_base64 counts characters in groups of four
            // and knows no whitespace.
            if (c != ' ' && c != '\t') body += c;
        }
    }
    if (open) return std::unexpected(section_error(*open, " has no end line"));
    return certificates;
}

}  // namespace qm_net
