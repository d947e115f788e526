// Map inputs for the map screen's tests.
#pragma once

#include "qm_client/map/screen.hpp"

namespace qm_client::map::testing {

// A picture of `metres` square with its top-left corner at (0, metres).
inline MapPicture square_picture(double metres, std::uint32_t pixels = 64) {
    MapPicture p;
    p.w = pixels;
    p.h = pixels;
    // Metres a pixel: 1024 m over the default 64 pixels gives 16.
    p.mpp = metres / pixels;
    p.left = 0;
    p.top = metres;
    // Opaque white everywhere; these tests care about positions, not colours.
    p.pixels.assign(std::size_t{pixels} * pixels * 4, 255);
    return p;
}

// The input keeps only the pointer, so the picture has to outlive it. Null stands for a map that
// is still being read. The default window puts the view's centre at (640, 400).
inline MapInput input(const MapPicture* picture, float w = 1280, float h = 800) {
    MapInput in;
    in.picture = picture;
    in.width = w;
    in.height = h;
    in.margins = {28, 28, 28, 28};
    in.unit = 1;
    in.text_scale = 1;
    in.pointer_buttons = true;
    in.still = true;
    in.layout.unit = 1;
    in.layout.text_scale = 1;
    return in;
}

inline PlaceLabel town(std::string name, float x, float y) {
    PlaceLabel p;
    p.name = std::move(name);
    p.position = {x, y};
    p.kind = qm_render::place::PlaceKind::town;
    return p;
}

inline PlaceLabel region(std::string name, float x, float y) {
    // A region differs from a town in its kind alone.
    PlaceLabel p = town(std::move(name), x, y);
    p.kind = qm_render::place::PlaceKind::region;
    return p;
}

}  // namespace qm_client::map::testing
