/*
 * Turns the raw bytes of three JSON content files into typed values. The public readers differ
 * only in the type they ask of one shared template, which passes a parser failure back as plain
 * text.
 */
#include "qm_render/scene/content.hpp"

#include <string_view>

#include "qm_json/json.hpp"

namespace qm_render::scene {
namespace {

// The view borrows exactly the given bytes, so they need no terminating zero.
template <class T>
std::expected<T, std::string> read_json(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    qm_json::Result<T> value = qm_json::read<T>(text);
    if (!value) return std::unexpected(value.error().text());
    return std::move(*value);
}

}  // namespace

std::expected<CreatureNames, std::string> read_creature_names(std::span<const std::uint8_t> bytes) {
    return read_json<CreatureNames>(bytes);
}

std::expected<std::vector<festival::Festival>, std::string> read_festivals(std::span<const std::uint8_t> bytes) {
    return read_json<std::vector<festival::Festival>>(bytes);
}

std::expected<std::vector<place::PlaceLabel>, std::string> read_places(std::span<const std::uint8_t> bytes) {
    return read_json<std::vector<place::PlaceLabel>>(bytes);
}

}  // namespace qm_render::scene
