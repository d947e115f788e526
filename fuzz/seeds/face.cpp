/*
 * Registers two face seeds: the sample file and one with a single level.
 */
#include "qm_formats/testing/character.hpp"
#include "registry.hpp"

namespace {

const qm_fuzz::Register kFace{"face", [] {
    using namespace qm_formats::testing;
    return qm_fuzz::Seeds{face_bytes(sample_face_file()), face_bytes({{face_level(1)}})};
}};

}  // namespace
