// The fight as the player sees it: the creatures that could be fought, the
// numbers and words floating over those a blow involves, and the combat
// log lines the same blows write into the chat.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qm_client/walk/pick/pick.hpp"

namespace qm_client::walk {

// The creatures within 40 m that can be fought, nearest first (equal
// distances in id order); empty without the player's position.
std::vector<std::uint64_t> combat_creatures(std::span<const pick::Entity> entities,
                                            const std::optional<pick::FVec3>& player);

}  // namespace qm_client::walk

namespace qm_client::walk::floaters {

using Instant = std::chrono::steady_clock::time_point;

enum class Tone : std::uint8_t { dealt = 0, taken = 1, healing = 2, notice = 3 };

struct Floater {
    std::optional<std::uint64_t> entity;  // none: the player's own character
    bool resolved = false;
    pick::DVec3 position{};  // filled when drawn
    std::string text;
    Instant shown_at{};  // may lie ahead: a blow's numbers wait for its impact
    float height = 1.0f;
    float lane = 0.0f;  // -1, 0 or 1 sideways, so texts made in a row do not overlap
    Tone tone = Tone::dealt;
};

inline constexpr std::size_t kMaxFloaters = 24;

struct Floaters {
    std::deque<Floater> list;  // oldest first
    std::uint32_t count = 0;   // texts made, wrapping

    void make(std::optional<std::uint64_t> entity, std::string text, Tone tone, Instant shown_at);
};

// Line kinds of the fight presentation that make texts.
inline constexpr std::uint8_t kBlowResult = 1;
inline constexpr std::uint8_t kAmount = 5;
inline constexpr std::uint8_t kNoticeMark = 12;

// One combat line as the presentation hands it over.
struct Line {
    std::uint8_t kind = 0;
    std::optional<std::uint64_t> source;  // the attacker
    std::optional<std::uint64_t> target;
    std::uint32_t amount = 0;
    bool healing = false;  // amount lines
    // Blow results.
    bool healed = false;
    bool missed = false;
    bool dodged = false;
    bool killing = false;
    bool ability = false;  // `ability_index` names one of the player's skills
    std::uint16_t ability_index = 0;
    Instant impact{};  // when the blow lands
};

// What the combat log names things by.
struct LogContext {
    std::optional<std::uint64_t> player;  // the player's entity, once known
    // The panel layer's combat target, when it has one.
    std::optional<std::pair<std::uint64_t, std::string>> combat_target;
    // The creature name of an entity, when it is a creature the pack names.
    std::function<std::optional<std::string>(std::uint64_t)> creature_name;
    std::vector<std::string> skills;  // display names, by ability index
};

// Makes the line's floating texts and returns the combat log lines it writes
// (for the chat, channel 2).
std::vector<std::string> present_line(Floaters& floaters, const Line& line, const LogContext& context, Instant now);

}  // namespace qm_client::walk::floaters
