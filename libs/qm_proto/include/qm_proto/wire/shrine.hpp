// The folio of a faith shrine: the skills of the character's class that the
// shrine teaches, with their state for this character.
//
// Read only. Each record is an object in any member order or an array of its
// members in declaration order (optional members given, as null if empty);
// members it does not declare are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qm_json/json.hpp"

namespace qm_proto::wire::schema::play {

struct ShrineSkill {
    std::uint8_t place = 0;  // ShrineLearn names the skill by it
    std::string name;        // shown without lookup
    std::string icon;
    std::string text;        // shown without lookup
    std::uint16_t level = 0;
    std::int64_t offering = 0;  // in copper
    // 0 learned, 1 can be learned, 2 not yet, 3 taught at a shrine of another faith.
    std::uint8_t state = 0;
    std::optional<std::uint8_t> key;  // the key a learned skill is placed on
    friend bool operator==(const ShrineSkill&, const ShrineSkill&) = default;
};

struct ShrineFolio {
    std::uint8_t faith = 0;  // of the shrine
    std::uint8_t class_ = 0;  // of the player's character
    std::uint8_t own_faith = 0;
    std::uint16_t level = 0;
    std::vector<ShrineSkill> skills;  // in the order to show
    std::optional<std::uint8_t> learned;  // a skill place
    friend bool operator==(const ShrineFolio&, const ShrineFolio&) = default;
};

constexpr auto describe(qm_json::Tag<ShrineSkill>) {
    using qm_json::field;
    using S = ShrineSkill;
    return qm_json::record<S>("ShrineSkill", field("place", &S::place), field("name", &S::name),
                              field("icon", &S::icon), field("text", &S::text), field("level", &S::level),
                              field("offering", &S::offering), field("state", &S::state), field("key", &S::key))
        .open();
}

constexpr auto describe(qm_json::Tag<ShrineFolio>) {
    using qm_json::field;
    using F = ShrineFolio;
    return qm_json::record<F>("ShrineFolio", field("faith", &F::faith), field("class", &F::class_),
                              field("own_faith", &F::own_faith), field("level", &F::level),
                              field("skills", &F::skills), field("learned", &F::learned))
        .open();
}

}  // namespace qm_proto::wire::schema::play
