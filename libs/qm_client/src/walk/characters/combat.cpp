/*
 * Lists the creatures close enough to fight, nearest first, and turns combat events into floating
 * texts and log messages. The two halves share no state: the first is a plain filter and sort over
 * entities, the second adds to the caller's Floaters. An event passes through present_line, which
 * queues a floater through make and returns the log strings, empty when there is nothing to log.
 */
#include "qm_client/walk/characters/combat.hpp"

#include <algorithm>
#include <compare>

#include "qm_client/strings.hpp"
#include "qm_core/math.hpp"

namespace qm_client::walk {

std::vector<std::uint64_t> combat_creatures(std::span<const pick::Entity> entities,
                                            const std::optional<pick::FVec3>& player) {
    // Without a player position there is no distance to measure, so the result is empty rather
    // than unfiltered.
    if (!player || entities.empty()) return {};
    const pick::DVec3 p{(*player)[0], (*player)[1], (*player)[2]};
    std::vector<std::pair<double, std::uint64_t>> kept;
    for (const pick::Entity& e : entities) {
        // A down creature (health 1) can still be fought over; 0 is unknown,
        // and one in pose 2 is out of the fight (a swimming one is not).
        if (e.creature == 0 || !e.health || *e.health == 0 || e.pose == 2) continue;
        const auto place = e.place();
        if (!place) continue;
        const double dx = (*place)[0] - p[0], dy = (*place)[1] - p[1], dz = (*place)[2] - p[2];
        const double d = qm_core::math::sqrt(dx * dx + dy * dy + dz * dz);
        // The limit is strict: a creature at exactly 40.0 is left out, and a NaN distance fails
        // the comparison too.
        if (d < 40.0) kept.emplace_back(d, e.id);
    }
    // Creatures at equal distance keep their order in entities, so the list does not shuffle
    // between calls on the same input.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return std::strong_order(a.first, b.first) < 0; });
    std::vector<std::uint64_t> ids;
    ids.reserve(kept.size());
    for (const auto& [d, id] : kept) ids.push_back(id);
    return ids;
}

}  // namespace qm_client::walk

namespace qm_client::walk::floaters {

namespace {

constexpr float kLanes[3] = {0.0f, -1.0f, 1.0f};

// False when either side is absent, so an unknown player never matches an event without an entity.
bool is_player(const LogContext& context, const std::optional<std::uint64_t>& entity) {
    return context.player && entity && *entity == *context.player;
}

// The player's own character floats without an entity.
std::optional<std::uint64_t> float_over(const LogContext& context, const std::optional<std::uint64_t>& entity) {
    return is_player(context, entity) ? std::nullopt : entity;
}

std::string name_of(const LogContext& context, const std::optional<std::uint64_t>& other) {
    // The current target's stored name wins over the lookup; the generic label is used when
    // neither gives a name.
    if (other && context.combat_target && context.combat_target->first == *other) return context.combat_target->second;
    if (other && context.creature_name) {
        if (auto name = context.creature_name(*other)) return *name;
    }
    return strings::text("creature_label");
}

}  // namespace

// At the cap the oldest floater is dropped before the new one goes in, so the list does not grow
// past kMaxFloaters here. The lane comes from the count after it is raised: 4 gives 4 % 3 = 1,
// lane -1, then 5 gives lane 1 and 6 gives lane 0, which keeps successive texts apart.
void Floaters::make(std::optional<std::uint64_t> entity, std::string text, Tone tone, Instant shown_at) {
    if (list.size() >= kMaxFloaters) list.pop_front();
    ++count;
    list.push_back(Floater{.entity = entity,
                           .resolved = false,
                           .position = {},
                           .text = std::move(text),
                           .shown_at = shown_at,
                           .height = 1.0f,
                           .lane = kLanes[count % 3],
                           .tone = tone});
}

std::vector<std::string> present_line(Floaters& floaters, const Line& line, const LogContext& context, Instant now) {
    const Tone damage = is_player(context, line.target) ? Tone::taken : Tone::dealt;
    const auto over_target = float_over(context, line.target);
    const std::string amount = std::to_string(line.amount);
    switch (line.kind) {
        case kAmount:
            if (line.healing) floaters.make(over_target, "+" + amount, Tone::healing, now);
            else floaters.make(over_target, amount, damage, now);
            return {};
        case kNoticeMark:
            floaters.make(float_over(context, line.source), "!", Tone::notice, now);
            return {};
        // Only a blow's result goes on to the code below; the other kinds float at once, or do
        // nothing, and log no text.
        case kBlowResult: break;
        default: return {};
    }
    // Healing is tested before a miss, and these floaters carry the blow's impact time instead of
    // now.
    if (line.healed) floaters.make(over_target, "+" + amount, Tone::healing, line.impact);
    else if (line.missed)
        floaters.make(over_target, strings::text(line.dodged ? "combat_dodged_float" : "combat_miss_float"),
                      Tone::notice, line.impact);
    else floaters.make(over_target, amount, damage, line.impact);

    const bool attacker = is_player(context, line.source);
    const bool target = is_player(context, line.target);
    // Blows between others still float above, but only those the player deals or takes reach the
    // log.
    if (!attacker && !target) return {};
    const auto other = attacker ? line.target : line.source;
    const std::string name = name_of(context, other);
    // An index past the end of skills falls back to the plain attack label, as does a blow without
    // an ability.
    const std::string ability = line.ability && line.ability_index < context.skills.size()
                                    ? context.skills[line.ability_index]
                                    : strings::text("hud_attack");
    const char* key = line.healed   ? "combat_healed"
                      : attacker    ? (line.missed ? "combat_you_miss" : "combat_you_hit")
                                    : (line.missed ? "combat_misses_you" : "combat_hits_you");
    std::vector<std::string> lines;
    lines.push_back(strings::format(key, {{"name", name}, {"ability", ability}, {"amount", amount}}));
    // A killing blow adds a second message after the hit itself, worded for the player when the
    // player is the target.
    if (line.killing) {
        lines.push_back(target ? strings::text("combat_you_fall") : strings::format("combat_dies", {{"name", name}}));
    }
    return lines;
}

}  // namespace qm_client::walk::floaters
