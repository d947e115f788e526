// Why a collision world could not be built.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

namespace qm_move {

// The text form of each is the variant's name; the session reports a failed
// build with it.
enum class BuildError : std::uint8_t {
    Empty = 0,
    InvalidTile = 1,
    DuplicateTile = 2,
    ConflictingPrism = 3,
    UnsupportedCollider = 4,
    TooLarge = 5,
    InvalidContinent = 6,
    InvalidGridOrigin = 7,
};

std::string_view text(BuildError error);
std::ostream& operator<<(std::ostream& out, BuildError error);

}  // namespace qm_move
