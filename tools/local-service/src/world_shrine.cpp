/*
 * Lists a fixed table of skills with each one's state for a character, and teaches one of them for
 * coin. state_of() decides the state on both paths, so the folio and the learning agree on what
 * can be learned. learn() stores a taught skill in Learning under the character's id, and the next
 * folio() built from the same Learning shows it as learned.
 */
#include "world_shrine.hpp"

#include <algorithm>
#include <array>

namespace qm_local_service::world_shrine {
namespace {

struct Skill {
    std::uint8_t place;
    const char* name;
    const char* icon;
    const char* text;
    std::uint16_t level;
    std::int64_t offering;  // copper
    std::uint8_t faith;
    std::optional<std::uint8_t> key;  // the action-bar key of a skill known from the start
};

// The class's skills as every shrine lists them; those of level 1 the
// character knows from the start.
constexpr std::array<Skill, 5> kSkills = {{
    {0, "Strike", "strike", "A quick blow with the weapon in hand.", 1, 0, kFaith, 0},
    {1, "Flare", "flare", "A burst of light that scorches the target.", 1, 0, kFaith, 1},
    {2, "Mend", "mend", "Closes wounds over a few breaths.", 2, 150, kFaith, std::nullopt},
    {3, "Sweeping Cut", "sweep", "A wide cut at everything in front.", 8, 600, kFaith, std::nullopt},
    {4, "Ember Ward", "ward", "A ward of embers against the cold.", 4, 300, kFaith + 1, std::nullopt},
}};

// The order of the tests matters: a learned or level 1 skill counts as learned whatever its faith,
// and another faith's skill is reported as such whatever the level. Ember Ward asks for level 4,
// yet a level 10 character who has not learned it gets kOtherFaith.
std::uint8_t state_of(const Skill& s, const play::Character& c, const std::set<std::uint8_t>& learned) {
    if (s.level <= 1 || learned.contains(s.place)) return kLearned;
    if (s.faith != kFaith) return kOtherFaith;
    return c.level >= s.level ? kCanLearn : kTooHigh;
}

}  // namespace

play::ShrineFolio folio(const Learning& learning, const play::Character& character, std::optional<std::uint8_t> learned) {
    // Used for a character without an entry, because folio() takes Learning as const and cannot
    // add one.
    static const std::set<std::uint8_t> kNone;
    const auto found = learning.learned.find(character.id);
    const std::set<std::uint8_t>& known = found == learning.learned.end() ? kNone : found->second;
    play::ShrineFolio f;
    f.faith = kFaith;
    f.class_ = character.class_;
    f.own_faith = character.faith;
    f.level = character.level;
    f.learned = learned;
    for (const Skill& s : kSkills) {
        play::ShrineSkill row;
        row.place = s.place;
        row.name = s.name;
        row.icon = s.icon;
        row.text = s.text;
        row.level = s.level;
        row.offering = s.offering;
        row.state = state_of(s, character, known);
        if (row.state == kLearned) row.key = s.key;
        f.skills.push_back(std::move(row));
    }
    return f;
}

std::optional<std::string> learn(Learning& learning, world_play::Player& player, std::uint8_t place) {
    const play::Character* c = world_play::in_world_character(player);
    const auto skill = std::ranges::find(kSkills, place, &Skill::place);
    if (c == nullptr || skill == kSkills.end()) return std::string(kCannotLearn);
    std::set<std::uint8_t>& known = learning.learned[c->id];
    // Only kCanLearn passes, so a skill already learned is not charged again. Both this refusal
    // and the next come before the purse changes.
    if (state_of(*skill, *c, known) != kCanLearn) return std::string(kCannotLearn);
    if (player.coin < skill->offering) return std::string(kTooPoor);
    player.coin -= skill->offering;
    known.insert(place);
    return std::nullopt;
}

}  // namespace qm_local_service::world_shrine
