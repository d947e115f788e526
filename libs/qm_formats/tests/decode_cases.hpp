// Tables of decoder inputs and the text each must give, and the header checks
// every kind shares.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "qm_formats/file.hpp"
#include "qm_formats/testing/bytes.hpp"

namespace qm_formats::testing {

struct DecodeCase {
    const char* name;
    Bytes bytes;
    std::string_view error;  // "ok" for an accepted input
};

// "ok", or the text of the failure.
template <class Result>
std::string_view text_of(const Result& result) {
    return result ? std::string_view("ok") : result.error().text();
}

template <class Decode>
void expect_decoded(const std::vector<DecodeCase>& cases, Decode decode) {
    for (const DecodeCase& c : cases) EXPECT_EQ(text_of(decode(c.bytes)), c.error) << c.name;
}

// The header checks in their fixed order, made from a valid file of the kind:
// cut short at each step, a wrong magic in five bytes, a version of 0 and one
// above the highest accepted, and (where the kind checks them) reserved bytes.
inline std::vector<DecodeCase> header_cases(const Bytes& good, std::uint16_t highest_version,
                                            std::string_view unsupported, bool reserved_checked = true) {
    std::vector<DecodeCase> cases = {
        {"empty", {}, "truncated record"},
        {"three bytes", Bytes(good.begin(), good.begin() + 3), "truncated record"},
        {"magic only", Bytes(good.begin(), good.begin() + 4), "truncated record"},
        {"five bytes, wrong magic", flipped(Bytes(good.begin(), good.begin() + 5), 3, 0x01), unsupported},
        {"five bytes, right magic", Bytes(good.begin(), good.begin() + 5), "truncated record"},
        {"version 0", patched_u16(good, 4, 0), unsupported},
        {"version above the highest", patched_u16(good, 4, static_cast<std::uint16_t>(highest_version + 1)), unsupported},
        {"seven bytes", Bytes(good.begin(), good.begin() + 7), "truncated record"},
    };
    if (reserved_checked) {
        cases.push_back({"reserved 01 00", patched_u8(good, 6, 1), "nonzero reserved bytes"});
        cases.push_back({"reserved 00 01", patched_u8(good, 7, 1), "nonzero reserved bytes"});
    }
    return cases;
}

// `cases` followed by `more`.
inline std::vector<DecodeCase> operator+(std::vector<DecodeCase> cases, std::vector<DecodeCase> more) {
    cases.insert(cases.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    return cases;
}

}  // namespace qm_formats::testing
