// Writers of character files and face files, and small valid bodies, levels,
// poses and clips to build fixtures from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qm_formats/character.hpp"
#include "qm_formats/testing/bytes.hpp"

namespace qm_formats::testing {

// A name: its length byte and bytes.
void write_name(ByteWriter& w, std::string_view name);
// One level-of-detail record, as it stands.
void write_character_lod(ByteWriter& w, const character::CharacterLod& lod);
// One pose: root offset, root rotation and the bone rotations, each
// component written as round(value × 32,767).
void write_pose(ByteWriter& w, const character::Pose& pose);
// One body record of a version 2 or 3 file; a version 2 body drops the
// sockets, the upper-body mask and the clips' additive flags and marks.
void write_body(ByteWriter& w, const character::CharacterBody& body, std::uint16_t version = 3);

// The file's bytes, every body as it stands (no check is made).
Bytes character_bytes(const character::CharacterFile& file, std::uint16_t version = 3);
Bytes face_bytes(const character::FaceFile& file);

// One triangle over palette slot 0 (weight 255), uv corners (0, 0), (65,535,
// 0) and (0, 65,535), and a side × side texture of one colour.
character::CharacterLod character_lod(std::vector<std::uint8_t> palette = {0}, std::uint16_t side = 1);

// The identity pose over `bones` bones.
character::Pose rest_pose(std::size_t bones);

// A clip of `frames` identity poses at 30 frames per second.
character::Clip still_clip(std::string name, std::size_t bones, std::size_t frames = 1);

// A valid body: bones named as given, each the child of the one before, and
// one level of `character_lod()`.
character::CharacterBody minimal_body(std::vector<std::string> bone_names = {"root"});

// A face level of side × side texels in both blocks.
character::FaceLevel face_level(std::uint16_t side);

// A valid file of two bodies, the first using every field: three bones, two
// levels, a clip with marks, an additive clip, resting poses, a ragdoll and
// sockets (version 3 carries them all).
character::CharacterFile sample_character_file();
// The file as a version 2 file holds it: no sockets, no upper-body mask, no
// marks and no additive clips.
character::CharacterFile as_version2(character::CharacterFile file);

// A valid face file of three levels of sides 8, 4 and 2.
character::FaceFile sample_face_file();

}  // namespace qm_formats::testing
