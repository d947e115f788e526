// Test helper: a text read as T and written again, or the reader's error.
#pragma once

#include <string>
#include <string_view>

#include "qm_json/json.hpp"

namespace qm_proto::testing {

template <class T>
std::string outcome(std::string_view text) {
    const auto value = qm_json::read<T>(text);
    return value ? qm_json::to_json(*value) : value.error().text();
}

}  // namespace qm_proto::testing
