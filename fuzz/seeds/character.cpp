/*
 * Registers character seeds: the sample written as version 3, its version 2 form, and a file with
 * one minimal body.
 */
#include "qm_formats/testing/character.hpp"
#include "registry.hpp"

namespace {

const qm_fuzz::Register kCharacter{"character", [] {
    using namespace qm_formats::testing;
    return qm_fuzz::Seeds{character_bytes(sample_character_file(), 3),
                          character_bytes(as_version2(sample_character_file()), 2),
                          character_bytes({{minimal_body()}}, 3)};
}};

}  // namespace
