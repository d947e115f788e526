// Name plates over the characters of the world frame: the player's own
// (when the settings ask for it), then every other player, townsfolk and
// creature within 40 m whose plate setting is on, nearest first. A plate
// that would cover one already placed shrinks to a small pill; plates keep
// clear of the HUD's parts and the screen's rounded corners.
//
// Pure functions of their arguments; the caller passes the frame's entities
// as the picker sees them, with their names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qm_client/hud/layout.hpp"
#include "qm_client/settings/front_settings.hpp"
#include "qm_client/walk/pick.hpp"
#include "qm_render/camera/camera.hpp"
#include "qm_render/front/frame.hpp"
#include "qm_render/scene/pack.hpp"

namespace qm_client::walk::markers {

// 0 own character, 1 other player, 2 townsfolk, 3 creature.
inline constexpr std::uint8_t kOwnPlate = 0;
inline constexpr std::uint8_t kPlayerPlate = 1;
inline constexpr std::uint8_t kTownsfolkPlate = 2;
inline constexpr std::uint8_t kCreaturePlate = 3;

// Other characters beyond this get no plate.
inline constexpr double kPlateRange = 40;

struct Plate {
    std::string name;
    std::uint64_t key = 0;  // entity id; 0 for the own plate
    std::array<float, 2> anchor{};
    double distance = 0;
    std::uint8_t kind = kPlayerPlate;
};

// A character as the plates read it: the picker's entity and its own name.
struct Named {
    pick::Entity entity;
    std::string name;
};

struct PlateInputs {
    qm_render::camera::Camera camera;
    float width = 0;
    float height = 0;
    float text_scale = 1;
    float hud_scale = 1;
    float unit = 1;
    bool day = false;
    pick::DVec3 own{};
    std::string own_name;
    std::optional<std::size_t> own_body;
    hud::layout::Rect safe;
    std::span<const hud::layout::Rect> hud_rects;
    hud::layout::Corners corners;
};

// The label scale: text scale x HUD unit, never below 0.75 of the text.
float label_scale(float text_scale, float hud_scale, float unit);

// The plates this frame could draw, own first, the others nearest first.
std::vector<Plate> plates(std::span<const Named> characters, const qm_render::scene::Pack& pack,
                          const settings::Settings& settings, const PlateInputs& in);

// Draws the plates into the frame; returns how many were drawn in full.
std::size_t mark_names(qm_render::front::FrontFrame& frame, std::span<const Plate> plates, const PlateInputs& in);

}  // namespace qm_client::walk::markers
