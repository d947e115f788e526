/*
 * Maps the numbers that describe a character to a body in the loaded pack, finds when a clip's
 * blow lands, and chooses the cursor for a pick. Two encodings lead to a body: a body code from 1
 * to 12 with a separate variant, and a 16-bit figure that holds the code in its high byte and the
 * variant in its low byte. Both mark functions go from body to clip to mark through the same
 * helpers. A missing pack, entity or clip gives a default result instead of an error.
 */
#include "qm_client/walk/pick/body_marks.hpp"

#include <algorithm>

#include "qm_client/walk/mirror/world_state.hpp"

namespace qm_client::walk {

namespace {

// 256 is code 1 with variant 0, and 3327 is code 12 with variant 255 (12 * 256 + 255).
constexpr std::uint16_t kFirstFigure = 256;
constexpr std::uint16_t kLastFigure = 3327;
// 7 * 256, the first figure whose code belongs to the second form.
constexpr std::uint16_t kFirstSecondForm = 1792;

// The pack body of a body code 1..12; body 0 for any other code.
std::size_t code_body(const qm_render::scene::Pack& pack, std::uint8_t code, std::uint8_t variant) {
    // Codes 1 to 6 are form 1 and codes 7 to 12 are form 2 of the same six people: code 9 gives
    // people 3, form 2.
    if (code < 1 || code > 12) return 0;
    const auto form = static_cast<std::uint8_t>(code <= 6 ? 1 : 2);
    const auto people = static_cast<std::uint8_t>(code <= 6 ? code : code - 6);
    return pack.player_body(people, form, variant);
}

const qm_formats::character::Clip* find_clip(const qm_render::scene::Pack& pack, std::size_t body,
                                             std::string_view name) {
    // The pointer returned below leads into the pack, so it must not outlive the pack's clip list.
    if (body >= pack.bodies.size()) return nullptr;
    const auto& clips = pack.bodies[body].clips;
    const auto it = std::find_if(clips.begin(), clips.end(), [&](const auto& c) { return c.name == name; });
    return it == clips.end() ? nullptr : &*it;
}

// "land" is where a blow strikes; a clip without it may mark its "release".
std::optional<std::uint16_t> strike_mark(const qm_formats::character::Clip& clip) {
    if (const auto land = clip.mark("land")) return land;
    return clip.mark("release");
}

}  // namespace

// The reverse of code_body: people 3 with form 2 gives 3 + 6 = 9. Form 0 counts as form 1. Sums
// above 255 stop there, so they cannot wrap round into a valid code.
std::uint8_t body_code(std::uint8_t people, std::uint8_t form) {
    const unsigned f = form == 0 ? 1u : form;
    return static_cast<std::uint8_t>(std::min(people + (f - 1u) * 6u, 255u));
}

// Null for an empty pack or an index past its bodies, so callers have to check. A code outside 1
// to 12 still gives body 0.
const qm_formats::character::CharacterBody* body_for_code(const qm_render::scene::Pack& pack, std::uint8_t code,
                                                          std::uint8_t variant) {
    if (pack.bodies.empty()) return nullptr;
    const std::size_t index = code_body(pack, code, variant);
    return index < pack.bodies.size() ? &pack.bodies[index] : nullptr;
}

// Figure 2306 is 9 * 256 + 2, so code 9 and variant 2, which is people 3 of form 2. Figures
// outside the range get body 0.
std::size_t figure_body(const qm_render::scene::Pack& pack, std::uint16_t figure) {
    if (figure < kFirstFigure || figure > kLastFigure) return 0;
    const auto code = static_cast<std::uint8_t>(figure >> 8);
    const auto variant = static_cast<std::uint8_t>(figure & 0xff);
    // The figure's range says its form; the code's high byte agrees with it.
    const auto form = static_cast<std::uint8_t>(figure < kFirstSecondForm ? 1 : 2);
    const auto people = static_cast<std::uint8_t>(form == 1 ? code : code - 6);
    return pack.player_body(people, form, variant);
}

// Without an entity the blow is the player's own, and the body comes from the appearance passed in
// instead of the entity map.
MarkTime blow_mark_time(const qm_render::scene::Pack* pack,
                        const std::map<std::uint64_t, app_session::RemoteEntity>& entities,
                        const pick::Appearance& player, std::optional<std::uint64_t> entity, std::string_view clip) {
    if (!pack || pack->bodies.empty()) return {};
    std::size_t body = 0;
    if (!entity) {
        body = code_body(*pack, body_code(player.people, player.form), player.variant);
    } else {
        const auto it = entities.find(*entity);
        if (it == entities.end()) return {};
        const auto& e = it->second;
        // The creature number comes before the resident number, and the figure counts only when
        // both are zero. An unknown creature or resident ends the search; body 0 would bring in
        // another body's timing.
        if (e.creature != 0) {
            const auto found = pack->creature_bodies.find(e.creature);
            if (found == pack->creature_bodies.end()) return {};
            body = found->second;
        } else if (e.resident != 0) {
            const auto found = pack->townsfolk_bodies.find(e.resident);
            if (found == pack->townsfolk_bodies.end()) return {};
            body = found->second;
        } else {
            body = figure_body(*pack, e.body);
        }
    }
    const auto* found = find_clip(*pack, body, clip);
    if (!found) return {};
    const auto mark = strike_mark(*found);
    // Status 0 says that the clip was found but has neither mark.
    if (!mark) return {.status = 0};
    // Turns frames into seconds: mark 15 at 30 frames per second is 0.5. The floor of 1 avoids
    // dividing by a zero rate.
    return {.status = 1, .seconds = static_cast<double>(*mark) / std::max<double>(found->frame_rate, 1)};
}

// The same lookup for a figure, with the mark left as a frame number.
MarkFrame body_clip_mark(const qm_render::scene::Pack* pack, std::uint16_t figure, std::string_view clip) {
    if (!pack || pack->bodies.empty()) return {};
    const auto* found = find_clip(*pack, figure_body(*pack, figure), clip);
    if (!found) return {};
    const auto mark = strike_mark(*found);
    if (!mark) return {.status = 0};
    return {.status = 1, .frame = *mark};
}

// The first number selects the cursor, the second is a flag for its state. The cases follow
// pick::kind_number, so the two must change together.
PickCursor pick_cursor(const std::optional<pick::UseTarget>& use, bool at_service,
                       std::optional<std::uint64_t> talking_to) {
    if (!use) return {};
    const auto kind = pick::kind_number(use->target);
    switch (kind) {
        case 0: return {2, static_cast<std::uint8_t>(use->near)};
        case 1: return {1, static_cast<std::uint8_t>(use->near)};
        // While the player is at a service the flag stays 0 even for a selected door.
        case 2: return {5, static_cast<std::uint8_t>(at_service ? 0 : use->selected != 0)};
        case 3: return {0, static_cast<std::uint8_t>(use->near)};
        case 5: {
            const auto& t = std::get<pick::TownsfolkTarget>(use->target);
            const bool talking = talking_to && *talking_to == t.entity;
            return {static_cast<std::uint8_t>(talking ? 4 : 3), static_cast<std::uint8_t>(use->near)};
        }
        case 6:
        case 7: return {};
        default: break;
    }
    // Services end up here. A service kind not listed keeps 10, and the flag comes from in_reach,
    // since pick_at fills that and not near for services.
    std::uint8_t form = 10;
    switch (use->service_kind) {
        case pick::kServiceBank: form = 6; break;
        case pick::kServiceFlight: form = 9; break;
        case pick::kServiceMailbox: form = 7; break;
        case pick::kServiceAuctioneer: form = 8; break;
        default: break;
    }
    return {form, static_cast<std::uint8_t>(use->in_reach)};
}

bool pick_still_fresh(std::array<double, 2> pointer, std::chrono::steady_clock::time_point now,
                      std::array<double, 2> kept_pointer, std::chrono::steady_clock::time_point kept_at) {
    // Compared exactly, so the smallest pointer movement calls for a new pick.
    if (pointer != kept_pointer) return false;
    if (kept_at > now) return true;
    // One nanosecond short of 100 ms: a pick kept for exactly 100 ms is already stale.
    return now - kept_at <= std::chrono::nanoseconds(99'999'999);
}

bool vaulting_back(const std::map<std::uint64_t, VaultBack>& vaults, std::uint64_t entity) {
    return vaults.contains(entity);
}

}  // namespace qm_client::walk
