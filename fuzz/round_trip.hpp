// The oracle the content-reader harnesses share: a file that decodes holds a
// record that passes its own validation, and the writer turns that record
// into bytes that decode to the same record again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace qm_fuzz {

enum class Canonical : bool {
    kNo,   // several byte forms decode alike (a kind with optional sections or unordered records)
    kYes,  // only one byte form decodes to a record: the writer must give back the input
};

// `decode` takes bytes to a Decoded record; `write` takes a record to bytes.
template <class Decode, class Write>
void check_round_trip(std::span<const std::uint8_t> input, Decode decode, Write write, Canonical canonical) {
    const auto record = decode(input);
    if (!record) return;
    if (!record->validate()) std::abort();
    const std::vector<std::uint8_t> bytes = write(*record);
    if (canonical == Canonical::kYes && !std::equal(bytes.begin(), bytes.end(), input.begin(), input.end())) {
        std::abort();
    }
    const auto again = decode(bytes);
    if (!again || write(*again) != bytes) std::abort();
}

}  // namespace qm_fuzz
