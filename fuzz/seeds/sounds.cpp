// Sound banks built with the writers.
#include "registry.hpp"
#include "qm_formats/testing/sounds.hpp"

namespace {

using namespace qm_formats;

const qm_fuzz::Register kSounds{"sounds", [] {
    sounds::SoundPack pack;
    pack.sounds = {testing::short_sound("step.stone_1", 40), testing::short_sound("bell", 12)};
    pack.events = {{"step", {0, 0, 1}}, {"ring", {1}}};
    return qm_fuzz::Seeds{testing::sound_pack_bytes({}), testing::sound_pack_bytes(pack)};
}};

}  // namespace
