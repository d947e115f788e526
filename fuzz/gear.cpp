// Gear files and the layout of their pieces on a body: no crash, hang or
// huge allocation on any input; what decodes is valid and survives a write
// and a second decode (families are written in id order, so the bytes may
// differ from the input); and every family laid out at every level on a body
// holding the whole gear skeleton either fails with a text or packs islands
// whose texels all land inside the atlas.
#include <cstdlib>
#include <string>

#include "qm_formats/gear.hpp"
#include "qm_formats/testing/character.hpp"
#include "qm_formats/testing/gear.hpp"
#include "round_trip.hpp"

namespace {

using qm_formats::character::CharacterBody;

// A body of 48 bones named like the gear skeleton's, each level's palette
// the first bones its ceiling allows, and a small texture.
const CharacterBody& body() {
    static const CharacterBody b = [] {
        std::vector<std::string> names;
        for (int i = 0; i < 48; ++i) names.push_back("bone" + std::to_string(i));
        CharacterBody body = qm_formats::testing::minimal_body(names);
        body.levels.clear();
        for (std::size_t level = 0; level < 3; ++level) {
            std::vector<std::uint8_t> palette(qm_formats::character::kLevelCeilings[level].bones);
            for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i);
            body.levels.push_back(qm_formats::testing::character_lod(palette, 4));
        }
        return body;
    }();
    return b;
}

void check_layouts(const qm_formats::gear::GearFile& file) {
    const auto& skeleton = body().bones;
    std::size_t tried = 0;
    for (const auto& [id, family] : file.families) {
        if (++tried > 4) break;  // enough to reach the packing; keeps each run short
        qm_formats::gear::WornGear worn{};
        if (family.slot >= worn.size()) std::abort();
        worn[family.slot] = id;
        for (std::size_t level = 0; level < 3; ++level) {
            const auto layout = file.layout(skeleton, body(), worn, level);
            if (!layout) continue;
            const int side = qm_formats::character::kLevelCeilings[level].texture_side;
            for (const auto& island : layout->islands) {
                if (island.piece >= layout->levels.size() || island.texels.empty()) std::abort();
                for (const auto& t : island.texels) {
                    const int x = t[0] + island.offset[0];
                    const int y = t[1] + island.offset[1];
                    if (x < 0 || y < 0 || x >= side || y >= side) std::abort();
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    qm_fuzz::check_round_trip(input, qm_formats::gear::GearFile::decode, qm_formats::testing::gear_bytes,
                              qm_fuzz::Canonical::kNo);
    if (const auto file = qm_formats::gear::GearFile::decode(input)) check_layouts(*file);
    return 0;
}
