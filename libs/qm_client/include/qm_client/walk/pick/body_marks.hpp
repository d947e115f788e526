// Small look-ups the frame, the fight presentation and picking share: the
// strike mark of a body's clip, the body of a body code, the world cursor
// for a pick, whether a kept pick is still fresh, and per-entity records.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "qm_client/walk/pick/pick.hpp"
#include "qm_formats/character.hpp"
#include "qm_render/scene/pack.hpp"

namespace qm_client::walk {

namespace app_session {
struct RemoteEntity;
}

// A body from people 1..6 and form 1..2: people + 6 × (form − 1), form 0
// counting as 1, capped at 255.
std::uint8_t body_code(std::uint8_t people, std::uint8_t form);

// The body of a body code (1..12 through the pack's people bodies, any other
// code body 0); none without bodies or when that body is missing.
const qm_formats::character::CharacterBody* body_for_code(const qm_render::scene::Pack& pack, std::uint8_t code,
                                                          std::uint8_t variant);

// The body index of a figure code: body code in the high byte, variant in the
// low byte; valid from 256 to 3327, anything else body 0.
std::size_t figure_body(const qm_render::scene::Pack& pack, std::uint16_t figure);

// Status 2: no body or no clip of that name; 0: the clip has neither mark;
// 1: found ("land" before "release").
struct MarkTime {
    std::uint8_t status = 2;
    double seconds = 0;
};
struct MarkFrame {
    std::uint8_t status = 2;
    std::uint16_t frame = 0;
};

// The time of a clip's strike mark in seconds for the player's body (given
// by appearance) or a remote entity's.
MarkTime blow_mark_time(const qm_render::scene::Pack* pack, const std::map<std::uint64_t, app_session::RemoteEntity>& entities,
                        const pick::Appearance& player, std::optional<std::uint64_t> entity, std::string_view clip);
// The raw mark frame of a clip of the body of a figure code.
MarkFrame body_clip_mark(const qm_render::scene::Pack* pack, std::uint16_t figure, std::string_view clip);

// The world cursor for a pick: its form (none: no form is asked for) and the
// reach byte (0 the target needs an approach, 1 usable from here, 2 no use).
struct PickCursor {
    std::optional<std::uint8_t> form;
    std::uint8_t reach = 2;

    friend bool operator==(const PickCursor&, const PickCursor&) = default;
};
// `talking_to`: the entity of the panel layer's open and active townsfolk
// dialog, if any.
PickCursor pick_cursor(const std::optional<pick::UseTarget>& use, bool at_service,
                       std::optional<std::uint64_t> talking_to);

// The kept pick may be reused: the pointer has not moved at all and less than
// a tenth of a second has passed (a kept instant after now counts as fresh).
bool pick_still_fresh(std::array<double, 2> pointer, std::chrono::steady_clock::time_point now,
                      std::array<double, 2> kept_pointer, std::chrono::steady_clock::time_point kept_at);

// ---- per-entity records

inline constexpr std::uint8_t kStealthEffect = 14;

struct VaultBack {
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point end;
};

// (`in_stealth` reads the fight's effect marks: blows.hpp.)
bool vaulting_back(const std::map<std::uint64_t, VaultBack>& vaults, std::uint64_t entity);

// The entry when the id is given and equals the entry's own id.
template <class Entry>
const Entry* matching_entry(const std::optional<Entry>& entry, std::optional<std::uint64_t> id) {
    if (!entry || !id || entry->id != *id) return nullptr;
    return &*entry;
}

}  // namespace qm_client::walk
