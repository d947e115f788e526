// The files stored in the program (stored_files.cpp.in): the seven faces and
// the WGSL texts of the front shader, the universe globe and the tile viewer. The views point into the program's read-only
// data and stay valid for the life of the process.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "qm_render/front/font.hpp"

namespace qm_render::front::stored {

std::span<const std::uint8_t> font(FontWeight weight);
std::string_view front_shader();
std::string_view globe_shader();
std::string_view tile_viewer_shader();

}  // namespace qm_render::front::stored
