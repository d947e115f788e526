// Name plates over the characters: candidates, their order and their look.
#include "qm_client/walk/hud_layer/name_plates.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "qm_client/strings.hpp"
#include "qm_client/walk/characters/draws.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::walk::markers {
namespace {

using qm_render::front::Box;
using qm_render::front::Color;
using qm_render::front::FontWeight;

// Takes channels from 0 to 255 and divides them down to 0 to 1, alpha included; values outside
// that range are not limited.
Color rgba(int r, int g, int b, int a) {
    return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f,
            static_cast<float>(a) / 255.0f};
}

// Filled by position in inks(), so the order of the fields and of both colour lists has to stay
// the same.
struct Inks {
    Color background, fill, soft, ink, caption, accent, good, cast, bad;
};

Inks inks(bool day) {
    if (day) {
        return {rgba(244, 241, 229, 255), rgba(243, 241, 230, 242), rgba(106, 121, 103, 87),
                rgba(36, 51, 42, 255),    rgba(87, 102, 89, 255),   rgba(40, 93, 81, 255),
                rgba(40, 93, 81, 255),    rgba(196, 110, 36, 255),  rgba(158, 58, 52, 255)};
    }
    return {rgba(35, 46, 40, 255),    rgba(31, 42, 37, 245),    rgba(166, 182, 163, 77),
            rgba(243, 240, 225, 255), rgba(177, 192, 178, 255), rgba(141, 203, 185, 255),
            rgba(134, 225, 187, 255), rgba(240, 182, 115, 255), rgba(224, 122, 114, 255)};
}

// Helpful effect kinds by bit: mending, ward, guard, haste, evasion,
// reflect and stealth.
constexpr std::uint32_t kHelpfulKinds = 0x5d84;
// A harmful effect the player put on another shows tenths from here down.
constexpr double kCountdownSeconds = 2.1;

// Radii before scaling; the caller multiplies by the label scale. The player's own plate and those
// of other players share the default.
float corner_radius(std::uint8_t kind) {
    switch (kind) {
        case kTownsfolkPlate: return 4;
        case kCreaturePlate: return 2;
        default: return 8;
    }
}

// A head point on screen; none behind the eye or off the frame.
std::optional<std::array<float, 2>> on_screen(const PlateInputs& in, const pick::DVec3& point) {
    const auto p = pick::screen_point(in.camera, in.width, in.height, point);
    if (!p) return std::nullopt;
    const auto x = static_cast<float>((*p)[0]);
    const auto y = static_cast<float>((*p)[1]);
    // The frame's edges still count as on screen. Written as a negation, the test also rejects
    // coordinates that are not numbers.
    if (!(x >= 0 && x <= in.width && y >= 0 && y <= in.height)) return std::nullopt;
    return std::array<float, 2>{x, y};
}

// Gives nothing without a body or with an index past the pack's list, and plates() then leaves the
// character without a plate, as the height of the head is not known.
std::optional<float> body_height(const qm_render::scene::Pack& pack, std::optional<std::size_t> body) {
    if (!body || *body >= pack.bodies.size()) return std::nullopt;
    return pack.bodies[*body].height;
}

bool overlaps(const Box& a, const Box& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The rectangle kept inside the safe frame, clear of the corners and of the
// HUD's parts; none when it cannot be.
std::optional<Box> fit_label(Box r, const PlateInputs& in) {
    // Works in three steps: a label larger than the safe frame is refused, the rest is pushed
    // inside it, then moved clear of the corners. HUD parts do not push a label away; touching one
    // refuses it, and the caller decides what happens next.
    const hud::layout::Rect& safe = in.safe;
    if (r.w > safe.w || r.h > safe.h) return std::nullopt;
    // A label 100 wide at x 790, in a safe frame from 20 to 820, moves to 720.
    r.x = std::clamp(r.x, safe.x, std::max(safe.x + safe.w - r.w, safe.x));
    r.y = std::clamp(r.y, safe.y, std::max(safe.y + safe.h - r.h, safe.y));
    // The corner step comes after the clamp because pushing a label inside the frame can bring it
    // into a corner. The HUD parts are then tested against the final place.
    const hud::layout::Rect cleared = in.corners.clear({r.x, r.y, r.w, r.h});
    const Box fitted{cleared.x, cleared.y, cleared.w, cleared.h};
    for (const hud::layout::Rect& h : in.hud_rects) {
        if (overlaps(fitted, Box{h.x, h.y, h.w, h.h})) return std::nullopt;
    }
    return fitted;
}

std::string upper(std::string text) {
    // Works byte by byte. The cast to unsigned char is needed because std::toupper is undefined
    // for the negative values a plain char can hold in UTF-8 text.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The outcome of plate_layout(): the wanted place before fit_label() has moved it, whether the
// small far form applies, and the second line if there is one.
struct Laid {
    Box rect;
    bool far = false;
    std::optional<std::string> caption;
};

// Holds for a creature that is the current target. Such a plate takes its second line from the
// target's text, stays in the full form at a distance, does not fade with range and gets a second
// try at finding room.
bool target_caption(const Plate& plate, const PlateInputs& in) {
    return plate.kind == kCreaturePlate && in.target && in.target->first == plate.key;
}

// Measures a plate and stands it above its anchor. mark_names() calls it twice per plate, first
// plain to test for crowding and then with the real emphasis, so it has to stay free of side
// effects.
Laid plate_layout(const Plate& plate, const PlateInputs& in, float s, bool emphasised) {
    Laid out;
    const bool caption_line = target_caption(plate, in);
    // Beyond 20 units the plate shrinks to a bare name, unless it is emphasised or carries the
    // target's caption.
    out.far = !caption_line && !emphasised && plate.distance > 20;
    const float name_size = (out.far ? 13.0f : 15.0f) * s;
    const float padding = (out.far ? 12.0f : 16.0f) * s;
    const FontWeight weight = plate.kind == kCreaturePlate ? FontWeight::Serif : FontWeight::SerifSemibold;
    // Weight and size are chosen again when mark_names() builds the name's run; the two places
    // have to agree or the name will not fit its panel.
    const float name_w = qm_render::front::text::text_width(plate.name, weight, name_size, 0);
    float caption_w = 0;
    if (!out.far) {
        if (caption_line) {
            out.caption = in.target->second;
        } else if (plate.kind == kTownsfolkPlate) {
            out.caption = upper(strings::text("townsfolk_label"));
        } else if (plate.kind == kCreaturePlate && emphasised) {
            out.caption = upper(strings::text("creature_label"));
        }
        if (out.caption) {
            // The letter spacing of 1.2 is part of the width and is set on the caption's run as
            // well.
            caption_w = qm_render::front::text::text_width(*out.caption, FontWeight::Medium, 10.5f * s, 1.2f * s);
        }
    }
    // Heights before scaling. The target's plate is 5 taller than another captioned one, and its
    // health bar is drawn thicker.
    float h = out.far       ? 22.0f
              : out.caption ? (caption_line ? 50.0f : 45.0f)
              : plate.kind == kOwnPlate ? 30.0f
                                        : 28.0f;
    h *= s;
    const float width = in.width, height = in.height;
    // The wider of the two lines sets the width. At scale 1 a name of 60 and a caption of 84 give
    // 84 + 16 = 100. With a height of 45 and an anchor at (400, 200) the plate starts at (350,
    // 149), which is 6 clear of the head.
    const float w = std::min(std::max(name_w, caption_w) + padding, width);
    // Keeps 4 pixels to the frame's edges. The inner std::max holds the upper bound at or above
    // the lower one, which std::clamp requires, when the plate is nearly as wide as the frame.
    const float x = std::clamp(plate.anchor[0] - w / 2, 4.0f, std::max(width - 4 - w, 4.0f));
    const float y = std::clamp(plate.anchor[1] - 6 * s - h, 4.0f, std::max(height - 4 - h, 4.0f));
    out.rect = {x, y, w, h};
    return out;
}

Color scaled(Color c, float alpha) { return c.with_alpha(c.a * alpha); }

// `share` of `b` over `a`, per channel, alpha included.
Color mixed(Color a, Color b, float share) {
    const float keep = 1 - share;
    return {a.r * keep + b.r * share, a.g * keep + b.g * share, a.b * keep + b.b * share, a.a * keep + b.a * share};
}

// The panel's fill and edge, and the run's colour, at the plate's alpha.
DrawnPlate faded(const DrawnPlate& plate, float alpha) {
    // Works on a copy, so the cached plate keeps its full colours. Fading it in place would
    // multiply the alpha again on each frame.
    DrawnPlate out;
    out.panels = plate.panels;
    out.runs = plate.runs;
    for (auto& p : out.panels) {
        p.fill = scaled(p.fill, alpha);
        p.border = scaled(p.border, alpha);
    }
    for (auto& r : out.runs) r.color = scaled(r.color, alpha);
    return out;
}

using Instant = std::chrono::steady_clock::time_point;

// A thin rounded bar on a plate: its soft track, then the filled share of it.
void plate_bar(DrawnPlate& d, const Box& track, float share, Color fill, const Inks& c, Color edge_fixed) {
    qm_render::front::Panel back;
    back.rect = track;
    back.radius = track.h / 2;
    back.rounded = true;
    back.fill = c.soft;
    back.border = edge_fixed;
    back.border_width = 1;
    d.panels.push_back(back);
    qm_render::front::Panel bar = back;
    // The filled part shares the track's left edge, radius and border. `share` is not limited
    // here, so callers pass 0 to 1: health is clamped before the call and cast_progress() stays in
    // that range.
    bar.rect.w = track.w * share;
    bar.fill = fill;
    d.panels.push_back(bar);
}

// The effect chips over a full plate and the cast bar under it, for the
// character `entity`.
void effect_marks(DrawnPlate& d, const Box& p, std::uint64_t entity, bool own_plate, const PlateInputs& in, float s,
                  const Inks& c, Color edge_fixed) {
    // Read without a check, so the caller has to make sure that `blows` is set, as mark_names()
    // does.
    const blows::State& fight = *in.blows;
    if (const auto found = fight.marks.find(entity); found != fight.marks.end()) {
        // The player's own effects on it first, then the others; sooner
        // ending first within each.
        std::vector<const blows::Mark*> marks;
        // Pointers are sorted in place of the marks because the fight state is const here. They
        // stay good as long as that list is not changed.
        for (const blows::Mark& m : found->second) marks.push_back(&m);
        // Without a known own id all the marks count as foreign, and the order then rests on the
        // ending time alone.
        const auto foreign = [&](const blows::Mark* m) { return !in.own_id || m->source != *in.own_id; };
        std::stable_sort(marks.begin(), marks.end(), [&](const blows::Mark* a, const blows::Mark* b) {
            if (foreign(a) != foreign(b)) return !foreign(a);
            return a->end < b->end;
        });
        // Cut after sorting, so the player's own effects and the soonest to end are the ones that
        // keep a chip.
        if (marks.size() > kMaxChips) marks.resize(kMaxChips);
        float x = p.x;
        for (const blows::Mark* m : marks) {
            const ChipText t = chip_text(*m, fight.abilities, in.own_id, own_plate, in.now);
            const float w = qm_render::front::text::text_width(t.text, FontWeight::Medium, 11 * s, 0) + 8 * s;
            // The chip is 16 high and starts 19 above the plate, which leaves a gap of 3. A text
            // 30 wide gives a chip of 38 at scale 1, and the next one begins 41 further right.
            const Box chip{x, p.y - 19 * s, w, 16 * s};
            qm_render::front::Panel panel;
            panel.rect = chip;
            panel.radius = (t.countdown ? 8.0f : 4.0f) * s;
            panel.rounded = true;
            // The fill and shape tell a running countdown from a plain chip, while the border
            // tells a helpful effect from a harmful one.
            panel.fill = t.countdown ? c.bad : c.fill;
            panel.border = helpful_effect(m->effect) ? c.good : c.bad;
            panel.border_width = 1.5f * s;
            d.panels.push_back(panel);
            qm_render::front::TextRun run;
            run.text = t.text;
            run.rect = chip;
            run.size = 11 * s;
            run.color = t.countdown ? c.background : c.ink;
            run.weight = FontWeight::Medium;
            run.align = 1;
            d.runs.push_back(std::move(run));
            x = chip.x + chip.w + 3 * s;
        }
    }
    if (const auto cast = fight.casts.find(entity); cast != fight.casts.end()) {
        plate_bar(d, {p.x, p.y + p.h + 2 * s, p.w, 4 * s}, cast_progress(cast->second, in.now), c.cast, c, edge_fixed);
    }
}

}  // namespace

// The bound comes first because shifting a 32-bit value by 32 or more is undefined. The mask has
// bits 2, 7, 8, 10, 11, 12 and 14 set, so kind 7 is helpful and kind 9 is not.
bool helpful_effect(std::uint8_t kind) { return kind < 32 && ((kHelpfulKinds >> kind) & 1u) != 0; }

// Builds the label and the time left. The ability's own name is preferred, then the text for the
// effect kind, and with neither the chip shows the seconds alone.
ChipText chip_text(const blows::Mark& mark, std::span<const blows::AbilityClips> abilities,
                   std::optional<std::uint64_t> own_id, bool own_plate, Instant now) {
    // Marks last at most an hour; the bound only keeps the rounding in range.
    const double remaining =
        mark.end > now ? std::min(std::chrono::duration<double>(mark.end - now).count(), 1.0e6) : 0.0;
    std::string label;
    // The index is checked against the list, so a mark that points past the known abilities falls
    // back to the effect's text.
    if (mark.ability && mark.ability_index < abilities.size() && !abilities[mark.ability_index].name.empty()) {
        label = abilities[mark.ability_index].name;
    } else if (const auto found = strings::find("effect_" + std::to_string(mark.effect))) {
        // Kinds without a text of their own show their seconds alone.
        label = std::string(*found);
    }
    ChipText out;
    // All of these have to hold: the effect is harmful, the plate is not the player's own, the
    // player put the effect there, and little enough time is left.
    out.countdown = !helpful_effect(mark.effect) && !own_plate && own_id && mark.source == *own_id &&
                    remaining <= kCountdownSeconds;
    // Rounded up; the small allowance keeps a whole value from rounding past itself.
    std::string seconds;
    if (out.countdown) {
        // Counts in whole tenths and splits them with integers: 1.23 s is 12.3 tenths, rounds up
        // to 13 and reads "1.3". The lower bound turns the slightly negative value of an ended
        // mark into 0.
        const double tenths = std::max(std::ceil(remaining * 10.0 - 1e-6), 0.0);
        const auto whole = static_cast<long long>(tenths);
        seconds = std::to_string(whole / 10) + "." + std::to_string(whole % 10);
    } else {
        // Whole seconds round up too, so 4.2 s reads "5" and a mark shows "0" only when it has run
        // out.
        seconds = std::to_string(static_cast<long long>(std::max(std::ceil(remaining - 1e-6), 0.0)));
    }
    out.text = label.empty() ? seconds : label + " " + seconds;
    return out;
}

// The share of the cast that has passed. One that starts at 10 s and ends at 12.5 s is at 0.4 when
// it is 11 s. A cast with no length, or an end before its start, counts as full, which also avoids
// dividing by zero.
float cast_progress(const blows::Cast& cast, Instant now) {
    const double total = cast.end > cast.start ? std::chrono::duration<double>(cast.end - cast.start).count() : 0.0;
    if (!(total > 0)) return 1.0f;
    const double elapsed = now > cast.start ? std::chrono::duration<double>(now - cast.start).count() : 0.0;
    return static_cast<float>(std::min(elapsed / total, 1.0));
}

// Keeps small text readable: when the text and HUD scales multiply to less than 0.75, the label is
// enlarged by the missing factor. Text 1 and HUD 0.5 give 0.75 / 0.5 = 1.5. Scales that are not
// finite count as 1, and the floor of 0.01 prevents a division by zero.
float label_scale(float text_scale, float hud_scale, float unit) {
    if (!std::isfinite(text_scale)) text_scale = 1;
    if (!std::isfinite(hud_scale)) hud_scale = 1;
    if (!std::isfinite(unit)) unit = 1;
    return text_scale * unit * std::max(0.75f / std::max(text_scale * hud_scale, 0.01f), 1.0f);
}

// Collects the candidates with the player's own plate first and the others from near to far.
// mark_names() gives out room in this order, so the order decides which plates stay whole in a
// crowd.
std::vector<Plate> plates(std::span<const Named> characters, const qm_render::scene::Pack& pack,
                          const settings::Settings& settings, const PlateInputs& in) {
    std::vector<Plate> out;
    if (settings.plate_own && !in.own_name.empty()) {
        if (const auto h = body_height(pack, in.own_body)) {
            if (const auto anchor = on_screen(in, {in.own[0], in.own[1] + *h, in.own[2]})) {
                // The own plate has key 0 and distance 0. Because 0 is not the player's id,
                // mark_names() takes own_id from the inputs when it looks up effects and casts.
                out.push_back({in.own_name, 0, *anchor, 0, kOwnPlate, std::nullopt, std::nullopt});
            }
        }
    }
    // The sort below starts after this many plates, which keeps the own plate in front.
    const std::size_t own_count = out.size();
    for (const Named& c : characters) {
        const pick::Entity& e = c.entity;
        const bool target = in.target && in.target->first == e.id;
        Plate plate;
        plate.key = e.id;
        std::optional<std::size_t> body;
        bool wanted = true;
        // Tested before the creature number, so a character with both is treated as a resident.
        if (e.townsfolk != 0) {
            // The reference is 1-based into the pack's residents.
            if (e.townsfolk > pack.townsfolk.residents.size()) continue;
            // The setting is noted here and applied further down, because the current target keeps
            // its plate even when its kind is switched off.
            wanted = settings.plate_residents;
            const auto& def = pack.townsfolk.residents[e.townsfolk - 1];
            const auto found = strings::find(def.name_key);
            // A name key the text table lacks gives the name the world sent,
            // else the kind's word.
            plate.name = found ? std::string(*found) : !c.name.empty() ? c.name : strings::text("townsfolk_label");
            plate.kind = kTownsfolkPlate;
            plate.talk = std::pair{e.id, e.townsfolk};
            if (const auto it = pack.townsfolk_bodies.find(e.townsfolk); it != pack.townsfolk_bodies.end())
                body = it->second;
        } else if (e.creature != 0) {
            const auto name = pack.creature_names.find(e.creature);
            // A creature kind without a name in the pack is skipped, even when the world sent a
            // name for it.
            if (name == pack.creature_names.end()) continue;
            wanted = settings.plate_creatures;
            // Here the name the world sent wins over the pack's, the reverse of the order used for
            // residents.
            plate.name = c.name.empty() ? name->second : c.name;
            plate.kind = kCreaturePlate;
            if (const auto it = pack.creature_bodies.find(e.creature); it != pack.creature_bodies.end())
                body = it->second;
            // Byte 0 is no reading; 1 is down, 255 full.
            const std::optional<std::uint8_t> byte = c.health_override ? c.health_override : e.health;
            // Byte 1 gives 0, 128 gives 127 / 254 = 0.5 and 255 gives 1. With byte 0 the health
            // stays unset and no bar is drawn.
            if (byte && *byte != 0) plate.health = static_cast<float>(*byte - 1) / 254.0f;
        } else {
            // A player without a name has nothing to show, and this comes before the test for the
            // target, so it applies to a target too.
            if (c.name.empty()) continue;
            wanted = settings.plate_players;
            plate.name = c.name;
            plate.kind = kPlayerPlate;
            body = appearance_body(pack, e.appearance);
        }
        // The current target always keeps its plate.
        if (!target && (!wanted || !e.visible)) continue;
        const auto h = body_height(pack, body);
        const auto place = e.place();
        // Holds for the target as well: with no body height or no place there is no plate.
        if (!h || !place) continue;
        const double dx = (*place)[0] - in.own[0], dy = (*place)[1] - in.own[1], dz = (*place)[2] - in.own[2];
        plate.distance = std::sqrt(dx * dx + dy * dy + dz * dz);
        // The target is kept at any distance. For the others the negated test also drops a
        // distance that is not a number.
        if (!target && !(plate.distance < kPlateRange)) continue;
        const auto anchor = on_screen(in, {(*place)[0], (*place)[1] + *h, (*place)[2]});
        // An invisible target does not use its anchor even when the point is on screen, so the
        // plate does not give its place away; it goes to the top of the safe frame instead.
        if (anchor && (!target || e.visible)) {
            plate.anchor = *anchor;
        } else if (target) {
            // A target out of sight stands at the top of the safe frame.
            plate.anchor = {in.safe.x + in.safe.w / 2, in.safe.y};
        } else {
            continue;
        }
        out.push_back(std::move(plate));
    }
    // Stable, so characters at the same distance keep the order they came in and do not swap
    // places between frames for that reason.
    std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(own_count), out.end(),
                     [](const Plate& a, const Plate& b) { return a.distance < b.distance; });
    return out;
}

// Eases from the strength the plate had when its state last turned, not from 0 or 1, so a plate
// that turns round in mid fade does not jump. Half way through kPlateFade the curve is at 0.875: a
// plate hiding from 0.5 is then at 0.5 - 0.5 * 0.875 = 0.0625.
float plate_visibility(const DrawnPlate& plate, std::chrono::steady_clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - plate.since).count();
    const double u = elapsed > 0 ? std::min(elapsed / kPlateFade, 1.0) : 0.0;
    const double e = 1 - (1 - u) * (1 - u) * (1 - u);
    const double target = plate.showing ? 1.0 : 0.0;
    return static_cast<float>(plate.start + (target - plate.start) * e);
}

// Runs in two passes. The first lays out the plates in list order and builds their panels and runs
// at full strength; the second blends them with the cache, if there is one, and puts them before
// the frame's own parts. The result holds the number of full plates and the spots for talking.
MarkedNames mark_names(qm_render::front::FrontFrame& frame, std::span<const Plate> list, const PlateInputs& in) {
    const float s = label_scale(in.text_scale, in.hud_scale, in.unit);
    const Inks c = inks(in.day);
    const Color edge_fixed = rgba(184, 131, 47, 255);
    if (in.cache) {
        // Another safe frame (a resize, new insets) starts every plate afresh.
        if (in.cache->safe != in.safe) in.cache->plates.clear();
        in.cache->safe = in.safe;
        // Cleared for all plates and set again below for those drawn this time, so whatever is
        // still unset afterwards has gone and should fade out.
        for (auto& [key, drawn] : in.cache->plates) drawn.seen = false;
    }
    std::vector<std::pair<std::uint64_t, DrawnPlate>> drawn_now;
    // Holds the places of full plates that did not overlap an earlier one. Small pills are not
    // entered and so do not crowd out others.
    std::vector<Box> placed;
    MarkedNames marked_names;
    std::size_t& full = marked_names.full;
    for (const Plate& plate : list) {
        const bool caption_line = target_caption(plate, in);
        // The target and the player's own plate are drawn in full. The others fade over the last 5
        // units of the range: 2 units inside it gives 2 / 5 = 0.4.
        const float fade = caption_line ? 1.0f
                           : plate.kind == kOwnPlate
                               ? 1.0f
                               : static_cast<float>(std::clamp((kPlateRange - plate.distance) / 5, 0.0, 1.0));
        // Crowding is judged on the plain layout, so a plate that grows under the pointer does not
        // change the answer.
        const Laid first = plate_layout(plate, in, s, false);
        const bool overlapped =
            std::any_of(placed.begin(), placed.end(), [&](const Box& b) { return overlaps(first.rect, b); });
        // The pill is 14 by 6, centred over the anchor with its top 12 above it: at scale 1 an
        // anchor of (400, 200) gives 393 to 407 across and 188 to 194 down.
        const Box compact{std::clamp(plate.anchor[0] - 7 * s, 4.0f, std::max(in.width - 4 - 14 * s, 4.0f)),
                          std::clamp(plate.anchor[1] - 12 * s, 4.0f, std::max(in.height - 4 - 6 * s, 4.0f)),
                          14 * s, 6 * s};
        const bool hovered = in.hovered && *in.hovered == plate.key;
        bool pointed = false;
        if (in.pointer) {
            // The pointer is tested against the shape the plate has without emphasis, pill or
            // full. Testing the enlarged one would let a plate hold on to the pointer by its own
            // growth.
            if (const auto r = fit_label(overlapped ? compact : first.rect, in)) {
                const float px = (*in.pointer)[0], py = (*in.pointer)[1];
                pointed = r->x <= px && px < r->x + r->w && r->y <= py && py < r->y + r->h;
            }
        }
        const bool marked = pointed || (in.selected && *in.selected == plate.key);
        const bool emphasised = hovered || marked;
        DrawnPlate d;
        d.fade = fade;
        d.emphasised = emphasised;
        // An emphasised plate skips this and is laid out in full even in a crowd, so pointing at a
        // pill opens it.
        if (overlapped && !emphasised) {
            // Crowded: a small pill stands for the plate.
            const auto r = fit_label(compact, in);
            // A plate without room is left out of this frame. With a cache its last drawing then
            // fades away, because it is not marked as seen.
            if (!r) continue;
            qm_render::front::Panel pill;
            pill.rect = *r;
            pill.radius = 3 * s;
            pill.rounded = true;
            pill.fill = c.ink;
            pill.border = c.background;
            pill.border_width = s;
            d.panels.push_back(pill);
            drawn_now.emplace_back(plate.key, std::move(d));
            continue;
        }
        const Laid laid = plate_layout(plate, in, s, emphasised);
        const float g = hovered ? 4 * s : 0;
        // The hover ring's margin is added before fitting and taken off again for the plate, so
        // the ring stays inside the safe frame and off the HUD's parts as well.
        const Box grown{laid.rect.x - g, laid.rect.y - g, laid.rect.w + 2 * g, laid.rect.h + 2 * g};
        std::optional<Box> r = fit_label(grown, in);
        // Other plates are dropped when they do not fit. The target's plate tries 48 places, 8
        // apart, from the top of the safe frame down to 376 below it at scale 1.
        if (!r && caption_line) {
            // The target's plate looks for room down the middle of the frame.
            for (int k = 0; k < 48 && !r; ++k) {
                r = fit_label({in.safe.x + (in.safe.w - grown.w) / 2, in.safe.y + 8 * s * static_cast<float>(k),
                               grown.w, grown.h},
                              in);
            }
        }
        if (!r) continue;
        const Box p{r->x + g, r->y + g, laid.rect.w, laid.rect.h};
        // An emphasised plate that overlaps others is not entered, so plates further down the list
        // do not shrink because of it.
        if (!overlapped) placed.push_back(p);
        // A near resident's plate is a spot to talk to it, at least a
        // fingertip wide.
        if (plate.talk && plate.distance <= kTalkReach) {
            // Half of what is missing to 44 goes on each side: a plate 30 by 22 at scale 1 grows
            // by 7 and 11 to 44 by 44. A side that is already longer stays as it is.
            const float gw = std::max(44 * s - p.w, 0.0f) / 2, gh = std::max(44 * s - p.h, 0.0f) / 2;
            marked_names.talk_spots.push_back(pick::TalkSpot{.rect = {p.x - gw, p.y - gh, p.w + 2 * gw, p.h + 2 * gh},
                                                             .entity = plate.talk->first,
                                                             .reference = plate.talk->second});
        }
        const bool use_hint = plate.kind == kTownsfolkPlate && plate.distance <= kTalkReach && in.reveal &&
                              (marked || hovered);
        if (hovered) {
            qm_render::front::Panel ring;
            ring.rect = {p.x - 4 * s, p.y - 4 * s, p.w + 8 * s, p.h + 8 * s};
            ring.radius = 12 * s;
            ring.rounded = true;
            // The fill has an alpha of 0, so the ring shows as an edge alone.
            ring.fill = c.accent.with_alpha(0);
            ring.border = c.accent;
            ring.border_width = 2 * s;
            d.panels.push_back(ring);
        }
        qm_render::front::Panel panel;
        panel.rect = p;
        panel.radius = corner_radius(plate.kind) * s;
        panel.rounded = true;
        panel.fill = use_hint ? mixed(c.background, c.ink, 0.16f) : emphasised ? c.background : c.fill;
        // The first match wins: a marked plate has the strong edge whatever its kind or distance,
        // a far one has none, and the player's own has a double one.
        if (marked) {
            panel.border = c.ink;
            panel.border_width = s;
        } else if (laid.far) {
            panel.border_width = 0;
        } else if (plate.kind == kOwnPlate) {
            panel.border = c.ink;
            panel.border_width = 2 * s;
        } else {
            panel.border = c.soft;
            panel.border_width = s;
        }
        d.panels.push_back(panel);
        // These offsets centre the name in a plate of one line: 1 + 20 + 1 makes the far height of
        // 22, 3 + 22 + 3 makes 28 and 4 + 22 + 4 makes 30.
        const float top = laid.far ? 1.0f : plate.kind == kOwnPlate ? 4.0f : 3.0f;
        qm_render::front::TextRun name;
        name.text = plate.name;
        name.rect = {p.x, p.y + top * s, p.w, (laid.far ? 20.0f : 22.0f) * s};
        name.size = (laid.far ? 13.0f : 15.0f) * s;
        name.color = c.ink;
        name.weight = plate.kind == kCreaturePlate ? FontWeight::Serif : FontWeight::SerifSemibold;
        name.align = 1;
        d.runs.push_back(std::move(name));
        if (laid.caption) {
            qm_render::front::TextRun caption;
            caption.text = *laid.caption;
            caption.rect = {p.x, p.y + 26 * s, p.w, 15 * s};
            caption.size = 10.5f * s;
            caption.spacing = 1.2f * s;
            caption.color = c.caption;
            caption.weight = FontWeight::Medium;
            caption.align = 1;
            d.runs.push_back(std::move(caption));
        }
        // An unhurt creature shows its bar while hovered. A health of 0 still draws the empty
        // track, as it is below 1.
        if (plate.health && (*plate.health < 1 || hovered)) {
            const float t = caption_line ? 4.0f : 2.5f;
            // The bar ends 1.5 above the plate's lower edge whatever its thickness, and its width
            // is kept at 1 or more on a very narrow plate.
            plate_bar(d, {p.x + 3 * s, p.y + p.h - (t + 1.5f) * s, std::max(p.w - 6 * s, 1.0f), t * s},
                      std::clamp(*plate.health, 0.0f, 1.0f), c.bad, c, edge_fixed);
        }
        // The far form is a bare name: no chips, no cast bar.
        const std::optional<std::uint64_t> entity = plate.kind == kOwnPlate ? in.own_id : std::optional{plate.key};
        if (!laid.far && in.blows && entity) {
            effect_marks(d, p, *entity, plate.kind == kOwnPlate, in, s, c, edge_fixed);
        }
        drawn_now.emplace_back(plate.key, std::move(d));
        // Counts full plates, not pills; those were sent on by the `continue` above.
        ++full;
    }

    // Emphasised plates are gathered apart so that they can follow the others and lie on top of
    // their neighbours.
    std::vector<qm_render::front::Panel> lower_panels, top_panels;
    std::vector<qm_render::front::TextRun> lower_runs, top_runs;
    auto emit = [&](const DrawnPlate& plate, float alpha) {
        const DrawnPlate shown = faded(plate, alpha);
        auto& panels = plate.emphasised ? top_panels : lower_panels;
        auto& runs = plate.emphasised ? top_runs : lower_runs;
        panels.insert(panels.end(), shown.panels.begin(), shown.panels.end());
        runs.insert(runs.end(), shown.runs.begin(), shown.runs.end());
    };
    // Without a cache there is no memory between frames, so plates appear and go at once and just
    // the fade by distance applies.
    if (!in.cache) {
        for (const auto& [key, plate] : drawn_now) emit(plate, plate.fade);
    } else {
        auto& cache = in.cache->plates;
        for (auto& [key, plate] : drawn_now) {
            const auto it = cache.find(key);
            if (it == cache.end()) {
                // A plate not known before starts from nothing and fades in from this moment.
                plate.start = 0;
                plate.showing = true;
                plate.since = in.now;
            } else if (it->second.showing) {
                // The running fade is carried over. Setting the time anew on each frame would hold
                // the plate at its starting strength.
                plate.start = it->second.start;
                plate.showing = true;
                plate.since = it->second.since;
            } else {
                // The plate was fading out and is back, so it climbs from the strength it has now.
                plate.start = plate_visibility(it->second, in.now);
                plate.showing = true;
                plate.since = in.now;
            }
            plate.seen = true;
            // Replaces the stored drawing, so a plate that later disappears fades out in its
            // latest look and place.
            cache[key] = std::move(plate);
        }
        for (auto it = cache.begin(); it != cache.end();) {
            DrawnPlate& plate = it->second;
            // Plates drawn this frame have both flags set, so this finds those that have just gone
            // and starts their fade from the present strength. One already fading has both unset
            // and keeps its start time.
            if (plate.seen != plate.showing) {
                plate.start = plate_visibility(plate, in.now);
                plate.showing = plate.seen;
                plate.since = in.now;
            }
            const float value = plate_visibility(plate, in.now);
            // A new plate also has strength 0 on its first frame; the test on `seen` keeps it from
            // being removed before it can appear.
            if (value <= 0 && !plate.seen) {
                it = cache.erase(it);
                continue;
            }
            // The fade over time and the fade by distance are multiplied, so a plate near the edge
            // of the range stays faint after it has fully appeared.
            emit(plate, value * plate.fade);
            ++it;
        }
    }
    // The HUD's own parts are drawn over the plates.
    lower_panels.insert(lower_panels.end(), top_panels.begin(), top_panels.end());
    lower_panels.insert(lower_panels.end(), frame.panels.begin(), frame.panels.end());
    frame.panels = std::move(lower_panels);
    lower_runs.insert(lower_runs.end(), top_runs.begin(), top_runs.end());
    lower_runs.insert(lower_runs.end(), frame.text_runs.begin(), frame.text_runs.end());
    // Text follows the same order as the panels: plain plates, emphasised plates, then the runs
    // that were already in the frame.
    frame.text_runs = std::move(lower_runs);
    return marked_names;
}

// A full ring with two shorter arcs outside it that point along `angle`, in radians. Each of these
// starts half its sweep before the angle, so with an angle of 1 they run from 0.78 to 1.22 and
// from 0.9 to 1.1. Changing a sweep means changing its start too.
std::vector<qm_render::gpu::GroundArc> foot_halo(const std::array<double, 3>& centre, float angle, bool day) {
    const std::array<float, 4> colour =
        day ? std::array<float, 4>{0.693872f, 0.090842f, 0.049707f, 1} : std::array<float, 4>{0.871367f, 0.194618f, 0.107023f, 1};
    auto arc = [&](float radius, float width, float start, float sweep) {
        qm_render::gpu::GroundArc g;
        g.colour = colour;
        g.centre = centre;
        g.radius = radius;
        g.width = width;
        g.start = start;
        g.sweep = sweep;
        return g;
    };
    return {arc(0.95f, 0.06f, 0, 2 * 3.14159265f), arc(1.07f, 0.10f, angle - 0.22f, 0.44f),
            arc(1.2f, 0.08f, angle - 0.1f, 0.2f)};
}

}  // namespace qm_client::walk::markers

namespace qm_client::walk {

// Looks the action up in the binding rows, so it follows whatever control is bound to it, and one
// matching row is enough. Rows with a nonzero `held` or tied to a particular context are passed
// over.
bool interact_held(std::span<const qm_proto::settings::Control> held, std::span<const actions::Binding> rows) {
    constexpr std::uint32_t kInteract = 61;
    return std::any_of(rows.begin(), rows.end(), [&](const actions::Binding& row) {
        return row.target.kind == actions::BindingTarget::Kind::kAction && row.target.value == kInteract &&
               row.held == 0 && row.context == actions::BindingContext::kAny &&
               std::find(held.begin(), held.end(), row.control) != held.end();
    });
}

}  // namespace qm_client::walk
