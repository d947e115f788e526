// Any bytes read as the sample record: either refused with a message, or
// written and read back to the same value and the same text. The same for a
// free JSON value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json_sample.hpp"

namespace {

using qm_fuzz::json::Sample;

// Floats outside the float range read as infinities, which have no JSON form.
bool all_finite(const Sample& s) {
    for (const auto& [id, point] : s.points) {
        if (!std::isfinite(point.x)) return false;
    }
    for (const auto& action : s.actions) {
        if (const auto* jump = std::get_if<qm_fuzz::json::Jump>(&action.value)) {
            for (const auto& point : jump->path) {
                if (!std::isfinite(point.x)) return false;
            }
        }
    }
    return true;
}

template <class T>
void round_trip(const T& first) {
    const std::string text = qm_json::to_json(first);
    const auto second = qm_json::read<T>(text);
    if (!second || !(*second == first)) std::abort();
    if (qm_json::to_json(*second) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto sample = qm_json::read<Sample>(text)) {
        if (all_finite(*sample)) round_trip(*sample);
    } else if (sample.error().message().empty() || sample.error().line() == 0) {
        // Every refusal has a message and a place.
        std::abort();
    }
    if (const auto value = qm_json::read<qm_json::Value>(text)) round_trip(*value);
    return 0;
}
