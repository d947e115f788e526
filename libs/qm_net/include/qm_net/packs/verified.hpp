// The ".verified" record of a pack folder: the chunks already proven against
// the manifest. One line per chunk, ordered by path in byte order:
//
//   <64 hexadecimal digits of its SHA-256> <decimal byte size> <path>\n
//
// The path runs to the end of the line and may hold blanks.
//
// Kept free of files and of the network stack: the fuzz build compiles this
// reader alone.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "qm_formats/manifest.hpp"

namespace qm_net::packs {

struct VerifiedEntry {
    std::uint64_t size = 0;
    qm_formats::manifest::Sha256 sha256{};

    friend bool operator==(const VerifiedEntry&, const VerifiedEntry&) = default;
};

// Chunk path to what was proven of it; std::string orders by bytes.
using VerifiedMap = std::map<std::string, VerifiedEntry>;

// Every well-formed line; a line that is not (a hash field of another length
// or with a non-hexadecimal digit, either case accepted; no second blank; a
// size that is not a decimal u64; a path that is not a safe relative path of
// the pack folder) is skipped. A path on several lines takes the last. Text
// that is not UTF-8 is an empty record.
VerifiedMap parse_verified(std::string_view text);

// The record's text in the form above, hashes in lowercase.
std::string format_verified(const VerifiedMap& record);

}  // namespace qm_net::packs
