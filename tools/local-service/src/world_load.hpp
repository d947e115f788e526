// The collision world of the served pack, built and set up in the same steps
// as the client's streaming load: the server tiles, the continent, the
// envelope's first tile as origin, every switch on but the tree logs, and the
// trunks of the client tiles' tree sites. Built the same way, the client's
// prediction and the service's authoritative step see the same world.
//
// The service loads every tile of the envelope; the client loads the 3 x 3
// tiles around its character, which for the sample pack (3 x 3 tiles, the
// character in the centre tile) is the same world.
#pragma once

#include <expected>
#include <string>

#include "pack.hpp"
#include "qm_move/world.hpp"

namespace qm_local_service {

// The error names the step: "collision world: ...", "initial switches: ...".
std::expected<qm_move::World, std::string> load_collision_world(const ServedPack& pack);

// Switch ids: a tree site's has the top 16 bits 0x8000, its log's 0xC000;
// others (doors, gates) are authored.
constexpr bool is_authored_switch(std::uint64_t id) { return (id >> 63) == 0; }

}  // namespace qm_local_service
