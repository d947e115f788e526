// Test helper: a text read as T and written again, or the reader's error.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "qm_json/json.hpp"

namespace qm_proto::testing {

template <class T>
std::string outcome(std::string_view text) {
    const auto value = qm_json::read<T>(text);
    return value ? qm_json::to_json(*value) : value.error().text();
}

// The same without the place of a refusal, for cases about the message.
template <class T>
std::string written_or_message(std::string_view text) {
    const auto value = qm_json::read<T>(text);
    return value ? qm_json::to_json(*value) : value.error().message();
}

// A text and what reading it gives: the value written again, or the message.
struct Case {
    std::string text;
    std::string expected;
};

template <class T>
void expect_read_cases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(written_or_message<T>(c.text), c.expected) << c.text;
}

}  // namespace qm_proto::testing
