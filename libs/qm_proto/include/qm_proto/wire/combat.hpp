// The combat state of the player's character, its abilities, the effects on
// combatants and the skills list, as play events carry them.
//
// Every record is read from an object in any member order or from an array of
// its members in declaration order; undeclared and repeated members are
// refused. A required member must be there; an optional one may be absent or
// null; a defaulted one may be absent but not null. In the array form the
// members after the last required one may be left off the end.
//
// The meanings of the kind, state and key codes and of the elements of the
// pairs and the triple belong to the world service and the content; these
// records fix their types and places only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qm_json/json.hpp"
#include "qm_proto/wire/items.hpp"

namespace qm_proto::wire::schema::play {

// One entry of the play event's skills list, with the animation clips that
// show it. An empty clip name is no clip.
struct CombatSkill {
    std::string name;
    std::string icon;
    std::string clip;
    std::string clip_release;
    std::string clip_alt;  // played in turn with the main clip
    bool melee = false;
    friend bool operator==(const CombatSkill&, const CombatSkill&) = default;
};

// One effect on a combatant. Kinds 1 to 14 have names in the UI text table
// ("effect_1" ...); the reader takes any.
struct CombatEffect {
    std::uint8_t kind = 0;
    // The place in the skills list of the skill the effect came from.
    std::optional<std::uint16_t> skill;
    Span span;
    std::uint32_t amount = 0;
    friend bool operator==(const CombatEffect&, const CombatEffect&) = default;
};

// A low and a high end.
using Range = std::pair<std::uint32_t, std::uint32_t>;

// One ability of the combat state; its place in the list is the slot the play
// request Ability sends.
struct CombatAbility {
    std::string name;
    std::string icon;
    Span cooldown;  // the running cooldown
    std::uint32_t cast_ms = 0;  // 0: instant
    float range_m = 0;          // 0 or less: no reach shown
    bool global = false;        // shares the global cooldown
    std::uint16_t skill = 0;    // the place of the skill whose clips show it
    std::uint32_t cost = 0;
    std::uint32_t gain = 0;
    std::uint32_t cooldown_ms = 0;  // the full cooldown; 0 for none
    std::string text;
    Range damage{};
    Range heal{};
    bool friendly = false;
    bool momentum = false;       // spends all momentum
    bool out_of_combat = false;  // usable only out of combat
    std::uint16_t level = 0;     // 0: the character has it; else the level that learns it
    std::optional<std::uint8_t> key;  // the action-bar slot it is placed on
    bool shrine = false;              // waits to be learned at a shrine
    friend bool operator==(const CombatAbility&, const CombatAbility&) = default;
};

struct CombatTarget {
    std::uint64_t entity = 0;
    std::string name;
    std::int32_t hp = 0;
    std::int32_t max_hp = 0;
    std::uint8_t state = 0;  // the HUD labels 2 dead and 3 returning
    std::vector<CombatEffect> effects;
    Span cast;
    std::uint64_t aims = 0;  // the entity the target aims at; 0 for none
    friend bool operator==(const CombatTarget&, const CombatTarget&) = default;
};

// The class resource: kinds 1 to 4, named by the UI texts resource_1 ...
struct CombatResource {
    std::uint8_t kind = 0;
    std::uint32_t value = 0;
    std::uint32_t max = 0;
    std::int32_t per_s_milli = 0;  // thousandths of a unit per second, negative when it drains
    friend bool operator==(const CombatResource&, const CombatResource&) = default;
};

// A hold in progress: an array of exactly three values.
struct Hold {
    std::uint32_t value = 0;
    std::uint8_t code = 0;
    bool flag = false;
    friend bool operator==(const Hold&, const Hold&) = default;
};

}  // namespace qm_proto::wire::schema::play

template <>
struct qm_json::Kind<qm_proto::wire::schema::play::Hold> {
    using Hold = qm_proto::wire::schema::play::Hold;
    static bool read(Reader& r, Hold& out) {
        return read_fixed(r, 3, "a tuple of size 3", [&](std::size_t i) {
            if (i == 0) return Kind<std::uint32_t>::read(r, out.value);
            if (i == 1) return Kind<std::uint8_t>::read(r, out.code);
            return Kind<bool>::read(r, out.flag);
        });
    }
    static void write(Writer& w, const Hold& value) {
        w.begin_array();
        w.unsigned_integer(value.value);
        w.unsigned_integer(value.code);
        w.boolean(value.flag);
        w.end_array();
    }
};

namespace qm_proto::wire::schema::play {

// A cast in progress: a code and its timer, an array of exactly two values.
using Cast = std::pair<std::uint8_t, Span>;

struct Combat {
    std::int32_t max_hp = 0;
    bool in_combat = false;
    bool attacking = false;
    float attack_range_m = 0;
    std::optional<CombatTarget> target;
    std::optional<Cast> cast;
    Span global;  // the global cooldown
    std::vector<CombatAbility> abilities;
    std::uint32_t guard_ms = 0;
    std::optional<std::uint8_t> queued;  // the place of the ability used next
    Span swing;
    bool channel = false;
    std::optional<CombatResource> resource;
    std::pair<std::uint8_t, std::uint8_t> momentum{};
    std::vector<CombatEffect> effects;
    std::optional<Hold> hold;
    std::uint32_t weapon = 0;
    Range attack{};
    friend bool operator==(const Combat&, const Combat&) = default;
};

constexpr auto describe(qm_json::Tag<CombatSkill>) {
    using qm_json::field;
    using S = CombatSkill;
    return qm_json::record<S>("CombatSkill", field("name", &S::name), field("icon", &S::icon), field("clip", &S::clip),
                              field("clip_release", &S::clip_release).defaulted(),
                              field("clip_alt", &S::clip_alt).defaulted(), field("melee", &S::melee).defaulted());
}

constexpr auto describe(qm_json::Tag<CombatEffect>) {
    using qm_json::field;
    using E = CombatEffect;
    return qm_json::record<E>("CombatEffect", field("kind", &E::kind), field("skill", &E::skill),
                              field("span", &E::span), field("amount", &E::amount));
}

constexpr auto describe(qm_json::Tag<CombatAbility>) {
    using qm_json::field;
    using A = CombatAbility;
    return qm_json::record<A>(
        "CombatAbility", field("name", &A::name), field("icon", &A::icon), field("cooldown", &A::cooldown),
        field("cast_ms", &A::cast_ms), field("range_m", &A::range_m), field("global", &A::global),
        field("skill", &A::skill).defaulted(), field("cost", &A::cost).defaulted(),
        field("gain", &A::gain).defaulted(), field("cooldown_ms", &A::cooldown_ms).defaulted(),
        field("text", &A::text).defaulted(), field("damage", &A::damage).defaulted(),
        field("heal", &A::heal).defaulted(), field("friendly", &A::friendly).defaulted(),
        field("momentum", &A::momentum).defaulted(), field("out_of_combat", &A::out_of_combat).defaulted(),
        field("level", &A::level).defaulted(), field("key", &A::key).defaulted(),
        field("shrine", &A::shrine).defaulted());
}

constexpr auto describe(qm_json::Tag<CombatTarget>) {
    using qm_json::field;
    using T = CombatTarget;
    return qm_json::record<T>("CombatTarget", field("entity", &T::entity), field("name", &T::name),
                              field("hp", &T::hp), field("max_hp", &T::max_hp), field("state", &T::state),
                              field("effects", &T::effects).defaulted(), field("cast", &T::cast).defaulted(),
                              field("aims", &T::aims).defaulted());
}

constexpr auto describe(qm_json::Tag<CombatResource>) {
    using qm_json::field;
    using R = CombatResource;
    return qm_json::record<R>("CombatResource", field("kind", &R::kind), field("value", &R::value),
                              field("max", &R::max), field("per_s_milli", &R::per_s_milli));
}

constexpr auto describe(qm_json::Tag<Combat>) {
    using qm_json::field;
    using C = Combat;
    return qm_json::record<C>(
        "Combat", field("max_hp", &C::max_hp), field("in_combat", &C::in_combat),
        field("attacking", &C::attacking), field("attack_range_m", &C::attack_range_m),
        field("target", &C::target), field("cast", &C::cast), field("global", &C::global),
        field("abilities", &C::abilities), field("guard_ms", &C::guard_ms), field("queued", &C::queued).defaulted(),
        field("swing", &C::swing).defaulted(), field("channel", &C::channel).defaulted(),
        field("resource", &C::resource).defaulted(), field("momentum", &C::momentum).defaulted(),
        field("effects", &C::effects).defaulted(), field("hold", &C::hold).defaulted(),
        field("weapon", &C::weapon).defaulted(), field("attack", &C::attack).defaulted());
}

}  // namespace qm_proto::wire::schema::play
