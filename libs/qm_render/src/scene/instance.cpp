/*
 * Appends one instance to a vertex buffer field by field; the order of the writes is the byte
 * layout its reader must match.
 */
#include "qm_render/scene/instance.hpp"

#include "le_bytes.hpp"

namespace qm_render::scene {

void Instance::write(std::vector<std::uint8_t>& bytes) const {
    bytes.reserve(bytes.size() + kInstanceBytes);
    for (float p : position) put_f32(bytes, p);
    put_f32(bytes, yaw);
    put_f32(bytes, scale);
    put_u32(bytes, tile);
    put_u32(bytes, texture_base);
    put_f32(bytes, phase);
    put_f32(bytes, tilt);
    put_f32(bytes, growth);
}

}  // namespace qm_render::scene
