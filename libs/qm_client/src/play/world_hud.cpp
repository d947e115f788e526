// The world HUD record: readouts of time, season, weather and moonlight, the
// compass heading, the 24 action-bar slots, health, target and cast, the
// ability tooltips, key hints, the notice line and the timed banners.
#include "qm_client/play/world_hud.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "play/text.hpp"
#include "qm_client/actions/bindings.hpp"
#include "qm_client/calendar.hpp"
#include "qm_client/controls/names.hpp"
#include "qm_client/hud/macro_icons.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/strings.hpp"
#include "qm_core/orbit.hpp"

namespace qm_client::play::world_hud {
namespace {

using qm_proto::settings::BindingContext;
using qm_proto::settings::BindingTarget;
using qm_proto::settings::Control;

// Stands for "nothing has changed yet": lay_readouts hands this out as the age of a tier or
// readout that has no timestamp, so it reads as long past rather than as just changed.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Position is meaning here: ability_icon returns 48 plus the index, so "attack" is 48, "strike" 49
// and "arc_prism" 96. Reordering or inserting in the middle changes the icon number of the names
// after it, and attack_indicator writes 48 directly for the attack.
constexpr std::array<std::string_view, 49> kAbilityIcons = {
    "attack",        "strike",          "shield_slam",    "challenge",      "brace",          "shockwave",
    "ironbark_shell", "tidal_aegis",    "basalt_lock",    "quick_cut",      "eviscerate",     "stalk",
    "sever",         "disrupt",         "spore_rend",     "eclipse_step",   "static_shear",   "steady_shot",
    "piercing_arrow", "snare_shot",     "volley",         "vault_back",     "briar_pin",      "starfall_mark",
    "beacon_bolt",   "smite",           "mend",           "renew",          "searing_verse",  "revive",
    "hearth_bloom",  "silver_veil",     "resonance_bell", "raise_servitor", "decay_bolt",     "wither",
    "soul_siphon",   "dread_command",   "spore_detonation", "choir_of_bones", "conduit_overcharge", "spark",
    "flare",         "brand",           "snare_pulse",    "counterspell",   "sapfire_bloom",  "lunar_lance",
    "arc_prism"};

// The result is signed and not clamped: a start later than now gives a negative age. The fade
// formulas in fades and level_banner clamp what they compute from it.
float seconds_since(Instant from, Instant now) {
    const auto d = now - from;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole);
    return static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

// Saturates at both ends, 0 for a start in the future and the 32-bit maximum for very long gaps.
// Callers test left_ms > elapsed before subtracting, so their unsigned remainders cannot wrap.
std::uint32_t elapsed_ms(Instant from, Instant now) {
    if (now <= from) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count();
    return static_cast<std::uint32_t>(std::min<std::int64_t>(ms, std::numeric_limits<std::uint32_t>::max()));
}

// The two pointer buttons count as keyboard controls here, because key_hint uses this set for each
// input kind that is not gamepad, touch or remote. A control missing from the list gives no hint
// on those inputs.
bool in_keyboard_set(Control c) {
    using C = Control;
    switch (c) {
        case C::kKeyboardWalk: case C::kKeyboardShift: case C::kKeyboardControl: case C::kKeyboardAlt:
        case C::kKeyboardR: case C::kKeyboardCapsLock: case C::kKeyboardW: case C::kKeyboardA: case C::kKeyboardS:
        case C::kKeyboardD: case C::kKeyboardSpace: case C::kKeyboardQ: case C::kKeyboardE: case C::kKeyboardF:
        case C::kKeyboardM: case C::kKeyboardG: case C::kKeyboardUp: case C::kKeyboardDown: case C::kKeyboardLeft:
        case C::kKeyboardRight: case C::kKeyboardTab: case C::kKeyboardShiftTab: case C::kKeyboardEnter:
        case C::kKeyboardEscape: case C::kKeyboardBackspace: case C::kKeyboardDelete: case C::kKeyboardHome:
        case C::kKeyboardEnd: case C::kKeyboardSelectAll: case C::kKeyboardText: case C::kKeyboardPageUp:
        case C::kKeyboardPageDown: case C::kPointerActivate: case C::kKeyboardDigit1: case C::kKeyboardDigit2:
        case C::kKeyboardDigit3: case C::kKeyboardDigit4: case C::kKeyboardDigit5: case C::kKeyboardDigit6:
        case C::kKeyboardDigit7: case C::kKeyboardDigit8: case C::kKeyboardDigit9: case C::kKeyboardDigit0:
        case C::kKeyboardMinus: case C::kKeyboardEqual: case C::kKeyboardB: case C::kKeyboardV: case C::kKeyboardX:
        case C::kKeyboardC: case C::kPointerSecondary: case C::kKeyboardZ: case C::kKeyboardH: case C::kKeyboardI:
        case C::kKeyboardJ: case C::kKeyboardK: case C::kKeyboardL: case C::kKeyboardN: case C::kKeyboardO:
        case C::kKeyboardT: case C::kKeyboardU: case C::kKeyboardY: return true;
        default: return false;
    }
}

// Used to filter rows for gamepad input, to decide that a cap gets a pad shape, and to pick
// modifier rows. A new gamepad control has to be added here to show up in any of the three.
bool in_gamepad_set(Control c) {
    using C = Control;
    switch (c) {
        case C::kGamepadLeftShoulder: case C::kGamepadRightShoulder: case C::kGamepadAscend: case C::kGamepadDescend:
        case C::kGamepadFly: case C::kGamepadUse: case C::kGamepadMount: case C::kGamepadUp: case C::kGamepadDown:
        case C::kGamepadLeft: case C::kGamepadRight: case C::kGamepadConfirm: case C::kGamepadBack:
        case C::kGamepadDpadUp: case C::kGamepadDpadRight: case C::kGamepadDpadDown: case C::kGamepadDpadLeft:
        case C::kGamepadView: case C::kGamepadRightStickClick: return true;
        default: return false;
    }
}

// What a slot shows from the combat kit: the attack, an ability, or nothing.
struct Shown {
    bool attack = false;
    // An index into kit.abilities that slot_shows does not check against the list's size; both
    // callers compare it before use.
    std::optional<std::size_t> ability;
};

// Maps a slot index to its content under one of two layouts, chosen by whether the kit has a
// resource. attack_indicator and the tooltip code both go through it, so a slot's icon and its
// tooltip agree.
Shown slot_shows(const wire::Combat& kit, std::size_t s) {
    if (!kit.resource) {
        // Without a resource the kit fills the start of each tier of eight: slot 0 is the attack,
        // slots 1 to 3 are abilities 0 to 2, slots 8 to 11 are 3 to 6, and slots 16 to 19 are 7 to
        // 10. Slot 9, for example, shows ability 9 - 8 + 3 = 4.
        if (s == 0) return {true, {}};
        if (s >= 1 && s <= 3) return {false, s - 1};
        if (s >= 8 && s <= 11) return {false, s - 8 + 3};
        if (s >= 16 && s <= 19) return {false, s - 16 + 7};
        return {};
    }
    // With a resource only the first six slots carry abilities, and none of them is the attack.
    if (s > 5) return {};
    // One ability with a key is enough to switch the whole kit to placement by key. Abilities
    // without a key are then shown nowhere, and a slot that no key names stays empty instead of
    // falling back to its index.
    const bool placed = std::any_of(kit.abilities.begin(), kit.abilities.end(), [](const auto& a) { return a.key.has_value(); });
    if (placed) {
        // If two abilities carry the same key, the earlier one in the list takes the slot.
        for (std::size_t i = 0; i < kit.abilities.size(); ++i) {
            if (kit.abilities[i].key && *kit.abilities[i].key == s) return {false, i};
        }
        return {};
    }
    return {false, s};
}

// Linear lookup by name. 255 means no icon, the same value lay_readouts gives an empty slot.
std::uint8_t ability_icon(std::string_view name) {
    for (std::size_t i = 0; i < kAbilityIcons.size(); ++i) {
        if (kAbilityIcons[i] == name) return static_cast<std::uint8_t>(48 + i);
    }
    return 255;
}

std::string fmt(std::string_view id, std::initializer_list<strings::Pair> pairs) { return strings::format(id, pairs); }

Tooltip attack_tooltip(const wire::Combat& kit, std::size_t slot) {
    Tooltip t;
    t.slot = slot;
    t.title = strings::text("hud_attack");
    t.body = strings::text("tip_attack");
    // A range of 0 to 0 means there is no damage to state, so the line is left out; the reach line
    // below is added even for a reach of zero.
    if (kit.attack.first != 0 || kit.attack.second != 0) {
        t.lines.push_back(fmt("tip_damage", {{"amount", range_text(kit.attack.first, kit.attack.second)}}));
    }
    if (kit.swing.millis != 0) t.lines.push_back(fmt("tip_every", {{"seconds", seconds_text(kit.swing.millis)}}));
    t.lines.push_back(fmt("tip_reach", {{"metres", metres_text(kit.attack_range_m)}}));
    return t;
}

Tooltip ability_tooltip(const wire::Combat& kit, const wire::CombatAbility& a, std::size_t slot) {
    Tooltip t;
    t.slot = slot;
    t.title = a.name;
    t.body = a.text;
    // A non-zero level also makes attack_indicator mark the ability unusable, so this line
    // accompanies a blocked slot.
    if (a.level != 0) t.lines.push_back(fmt("tip_level", {{"level", text::decimal(a.level)}}));
    if (a.damage.first != 0 || a.damage.second != 0) {
        t.lines.push_back(fmt("tip_damage", {{"amount", range_text(a.damage.first, a.damage.second)}}));
    }
    if (a.heal.first != 0 || a.heal.second != 0) {
        t.lines.push_back(fmt("tip_healing", {{"amount", range_text(a.heal.first, a.heal.second)}}));
    }
    // The cast line is not optional: zero milliseconds reads as instant instead of being dropped
    // like the other zero values.
    t.lines.push_back(a.cast_ms == 0 ? strings::text("tip_instant") : fmt("tip_cast", {{"seconds", seconds_text(a.cast_ms)}}));
    if (a.cooldown_ms != 0) t.lines.push_back(fmt("tip_cooldown", {{"seconds", seconds_text(a.cooldown_ms)}}));
    if (a.range_m > 0) t.lines.push_back(fmt("tip_reach", {{"metres", metres_text(a.range_m)}}));
    // Cost and gain are worded in terms of the resource, so a kit without one shows neither,
    // whatever numbers the ability carries.
    if (kit.resource) {
        // The kind is the world's; an unknown one is named by nothing.
        const auto named = strings::find("resource_" + text::decimal(kit.resource->kind));
        const std::string resource = named ? std::string(*named) : std::string();
        if (a.cost != 0) t.lines.push_back(fmt("tip_cost", {{"amount", text::decimal(a.cost)}, {"resource", resource}}));
        if (a.gain != 0) t.lines.push_back(fmt("tip_gain", {{"amount", text::decimal(a.gain)}, {"resource", resource}}));
    }
    if (a.momentum) t.lines.push_back(strings::text("tip_momentum"));
    if (a.out_of_combat) t.lines.push_back(strings::text("tip_out_of_combat"));
    t.lines.push_back(strings::text(a.global ? "tip_global" : "tip_no_global"));
    return t;
}

// The world time the moonlight and the season follow.
double world_time(const qm_render::settings::Settings& s) {
    // A fixed time bypasses the season, year and hour settings altogether.
    if (s.fixed_time) return *s.fixed_time;
    // fmod keeps the sign of its input, so a negative season needs the extra 4: -1 becomes 3, and
    // 5 becomes 1.
    double p = std::fmod(static_cast<double>(s.season), 4.0);
    if (p < 0) p += 4.0;
    const double h = std::clamp(static_cast<double>(s.hour), 0.0, 24.0);
    // A first estimate in seconds, placing the season as a fraction of a mean year. Season 2 of
    // 2027 gives 0.5 + 1 = 1.5 years, or about 47,335,389 seconds past the constant.
    const double seed = (p / 4 + (static_cast<double>(s.year) - 2026)) * 365.2422 * 86400 + 1'774'017'960;
    // Refines the estimate to the moment the sun reaches the season's angle, a quarter turn per
    // season, so season 2 asks for 180 degrees.
    const double reached = qm_core::orbit::when_sun_reaches(seed, p * 90);
    // A full 24-hour reading spans 43,200 seconds of world time. The moment is cut back to the
    // start of its 43,200-second block and the hour is added at that scale: hour 12 adds 21,600,
    // and hour 24 lands on the start of the next block.
    return std::floor(reached / 43'200) * 43'200 + h / 24 * 43'200;
}

}  // namespace

// Rounds up to a tenth of a second, so a non-zero time never reads as zero: 1 ms gives "0.1", 1500
// gives "1.5", 1501 gives "1.6" and 2000 gives "2". The sum is done in 64 bits so that adding 99
// cannot wrap.
std::string seconds_text(std::uint32_t ms) {
    const std::uint64_t tenths = (std::uint64_t{ms} + 99) / 100;
    if (tenths % 10 == 0) return text::decimal(tenths / 10);
    return text::decimal(tenths / 10) + "." + text::decimal(tenths % 10);
}

std::string metres_text(float metres) {
    // Only NaN differs from itself; it is caught first because converting it to an integer below
    // would be undefined.
    if (!(metres == metres)) return "0";
    const double m = static_cast<double>(metres);
    const double whole = std::round(m);
    // Values within 0.05 of a whole number drop the decimal: 4.96 prints "5", while 4.9 prints
    // "4.9". The 1e15 bound keeps the cast inside 64 bits.
    if (std::abs(m - whole) <= 0.05 && std::abs(whole) < 1e15) return text::signed_decimal(static_cast<std::int64_t>(whole));
    const double tenths = std::round(m * 10);
    // Infinity fails the whole-number test above, since infinity minus infinity is NaN, and ends
    // here as "0" along with finite values too large for the cast.
    if (std::abs(tenths) >= 1e15) return "0";
    const std::int64_t t = static_cast<std::int64_t>(tenths);
    // The sign is kept apart because integer division loses it for small values: -0.3 becomes -3
    // tenths, whose whole part is plain 0.
    const std::string sign = t < 0 ? "-" : "";
    const std::uint64_t a = static_cast<std::uint64_t>(t < 0 ? -t : t);
    return sign + text::decimal(a / 10) + "." + text::decimal(a % 10);
}

// Finds the binding row to display for an action on the current input. Touch and remote have no
// caps to show, and an action with no matching row gives no hint, which join_parts turns into an
// empty label.
std::optional<KeyHint> key_hint(std::uint8_t input, std::uint32_t action, std::span<const Binding> bindings) {
    if (input == hud::layout::kRemote || input == hud::layout::kTouch) return std::nullopt;
    const auto in_set = [&](Control c) { return input == hud::layout::kGamepad ? in_gamepad_set(c) : in_keyboard_set(c); };
    // Two passes over the rows: the first accepts only rows with held at zero, the second accepts
    // the rest. A plain binding therefore wins even when a held one comes earlier; within a pass,
    // row order decides.
    for (bool allow_held : {false, true}) {
        for (const Binding& row : bindings) {
            if (row.target.kind != BindingTarget::Kind::kAction || row.target.value != action) continue;
            // Rows of the text context are left out, so a control bound to the action only there
            // is not advertised.
            if (row.context == BindingContext::kText) continue;
            if (row.held != 0 && !allow_held) continue;
            if (!in_set(row.control)) continue;
            KeyHint hint;
            hint.text = controls::cap_text(row.control);
            // The two pointer buttons have fixed shapes, and gamepad controls get one looked up
            // from their cap text. Other keys keep the hint's default shape.
            if (row.control == Control::kPointerActivate) {
                hint.shape = 12;
            } else if (row.control == Control::kPointerSecondary) {
                hint.shape = 13;
            } else if (in_gamepad_set(row.control)) {
                hint.shape = hud::parts::pad(hint.text);
            }
            return hint;
        }
    }
    return std::nullopt;
}

// The three tiers share eight actions, 63 to 70, so slots 2, 10 and 18 all show the hint for
// action 65.
std::optional<KeyHint> slot_key_hint(std::uint8_t input, std::size_t slot, std::span<const Binding> bindings) {
    return key_hint(input, static_cast<std::uint32_t>(63 + slot % 8), bindings);
}

// Both entries are filled even when nothing is bound: a modifier without a gamepad row keeps an
// empty text and the pad shape for an empty cap. Keyboard rows for the same modifier are passed
// over.
std::array<KeyHint, 2> modifier_hints(std::span<const Binding> bindings) {
    std::array<KeyHint, 2> hints;
    for (std::uint32_t number : {1u, 2u}) {
        // Modifier numbers start at 1, array positions at 0.
        KeyHint& hint = hints[number - 1];
        hint.shape = hud::parts::pad("");
        for (const Binding& row : bindings) {
            if (row.target.kind == BindingTarget::Kind::kModifier && row.target.value == number && in_gamepad_set(row.control)) {
                hint.text = controls::cap_text(row.control);
                hint.shape = hud::parts::pad(hint.text);
                break;
            }
        }
    }
    return hints;
}

std::string join_parts(const std::optional<KeyHint>& cap, std::string_view text_id) {
    // Without a cap the whole label is empty, not just its first half, so roll and jump show no
    // text on inputs that have no key for them.
    if (!cap) return {};
    return cap->text + " · " + strings::text(text_id);
}

WorldHud::WorldHud() : start(Clock::now()) {
    auto rows = actions::walk_preset_rows();
    // The rows are bundled with the program, so a failure to load them is treated as a programming
    // error and stops construction rather than leaving a HUD without hints.
    if (!rows) throw std::logic_error("valid bundled walk bindings");
    walk_bindings = std::move(*rows);
    layout_input.window = {1920, 1080};
    // The panel layer draws the alert messages on their own layer above the HUD.
    hud.readouts_on_alert_layer = true;
}

// Replaces any notice still showing and restarts its time; lay_readouts drops it once three whole
// seconds have passed.
void WorldHud::set_notice(std::string text, Instant now) { notice = Notice{std::move(text), now}; }

// Compares the character's health with the values kept from the previous call, so the comparison
// has to come before name and value are overwritten below.
void WorldHud::track_change(const wire::Character& character, Instant now) {
    const std::uint32_t value = health.override_value ? *health.override_value
                                                      : static_cast<std::uint32_t>(std::max<std::int32_t>(character.hp, 0));
    // A change counts only for the same character. Switching to another name clears the mark
    // instead, so the difference between two characters' health does not appear as a loss or gain.
    if (character.name == health.name && value != health.value) {
        health.changed = 1;
        health.previous = health.value;
        readout_changed = now;
    } else if (character.name != health.name) {
        health.changed = 0;
    }
    health.name = character.name;
    health.value = value;
    // The maximum comes from the combat data if present, then from the experience data, then falls
    // back to 100. It is kept at 1 or more because fades divides by it.
    std::uint32_t most = 100;
    if (combat) {
        most = static_cast<std::uint32_t>(std::max<std::int32_t>(combat->combat.max_hp, 0));
    } else if (experience) {
        most = experience->hp;
    }
    health.most = std::max<std::uint32_t>(most, 1);
    health.fresh = 0;
}

// Computes the status for drawing but also updates sweeps_full and bars_active, so a second call
// in the same frame no longer sees the change the first one consumed. It reads the sweeps and
// slots that lay_readouts and attack_indicator filled.
Status WorldHud::fades(Instant now) {
    Status s;
    const float most = static_cast<float>(std::max<std::uint32_t>(health.most, 1));
    if (readout_changed && health.changed != 0) {
        const float e = seconds_since(*readout_changed, now);
        s.ghost = true;
        s.ghost_fraction = static_cast<float>(health.previous) / most;
        // The ghost of the earlier health holds full strength for 0.4 seconds and then fades over
        // 0.8: at 0.8 seconds it is at half, at 1.2 it is gone.
        s.ghost_strength = 1 - std::clamp((e - 0.4f) / 0.8f, 0.0f, 1.0f);
    }
    if (combat && combat->combat.resource) {
        const auto& r = *combat->combat.resource;
        const double elapsed = elapsed_ms(combat->at, now);
        // Carries the last received value forward to now. The rate is in thousandths per second
        // and the time in milliseconds, hence the division by a million: 50 at a rate of 5000
        // after 2000 ms gives 60. The clamp stops a drain at 0 and a gain at the maximum.
        const double value = std::clamp(static_cast<double>(r.value) + static_cast<double>(r.per_s_milli) * elapsed / 1'000'000.0, 0.0,
                                        static_cast<double>(r.max));
        s.resource = true;
        s.resource_fraction = static_cast<float>(value / std::max<double>(r.max, 1));
        s.resource_kind = r.kind;
        s.momentum = combat->combat.momentum.first != 0;
        s.third = combat->combat.channel;
    }
    bool changed = false;
    bool active = false;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& [present, level] = sweeps[i];
        // Three states are told apart: no sweep, running and full. Any move between them since the
        // last call counts as a change, including a sweep appearing or going away.
        const std::optional<bool> full = present ? std::optional<bool>(level >= 1) : std::nullopt;
        if (full != sweeps_full[i]) changed = true;
        sweeps_full[i] = full;
        if (present && level < 1) active = true;
        s.sweeps[i] = sweeps[i];
    }
    if (combat && combat->combat.in_combat) active = true;
    // With bars_on_change the timer restarts only at such a transition; otherwise it restarts on
    // each call while a sweep is running or combat lasts, so the group starts fading after both
    // end.
    if (bars_on_change ? changed : active) bars_active = now;
    // With no activity recorded yet the age is taken as 0, which leaves the group at full
    // strength. After activity it holds for 1 second and fades over 0.6, so 1.3 seconds gives one
    // half.
    const float e = bars_active ? seconds_since(*bars_active, now) : 0.0f;
    s.group_strength = 1 - std::clamp((e - 1) / 0.6f, 0.0f, 1.0f);
    s.health_fraction = static_cast<float>(health.value) / most;
    for (std::size_t i = 0; i < 4; ++i) {
        s.first_slots[i] = {slots[i].has_next, slots[i].step_number, slots[i].step_argument, slots[i].unusable, slots[i].icon};
    }
    return s;
}

// Lays the combat kit over slots that lay_readouts has just reset, using the bar_macros and
// next_steps it has just filled. Without combat data it returns at once and leaves slots and
// sweeps as they are.
void attack_indicator(PlayUi& ui, Instant now) {
    WorldHud& h = ui.world_hud;
    if (!h.combat) return;
    const wire::Combat& kit = h.combat->combat;
    // The kit's remaining times were true when it arrived, so each one is reduced by the time
    // since then instead of being counted down in place.
    const std::uint32_t elapsed = elapsed_ms(h.combat->at, now);
    const bool casting = kit.cast && kit.cast->second.left_ms > elapsed;
    const std::uint32_t global_left = kit.global.left_ms > elapsed ? kit.global.left_ms - elapsed : 0;
    // A kit without a resource gets the largest 32-bit value, so the cost test below does not
    // block its abilities.
    double resource_now = 4'294'967'295.0;
    if (kit.resource) {
        resource_now = std::clamp(static_cast<double>(kit.resource->value) +
                                      static_cast<double>(kit.resource->per_s_milli) * elapsed / 1'000'000.0,
                                  0.0, static_cast<double>(kit.resource->max));
    }
    const bool placements = std::any_of(kit.abilities.begin(), kit.abilities.end(), [](const auto& a) { return a.key.has_value(); });
    for (std::size_t k = 0; k < 24; ++k) {
        SlotReadout& slot = h.slots[k];
        if (k <= 3) {
            // The first four slots have a sweep, full by default. It is absent only for a slot
            // with no icon, name or macro step, in a kit that has a resource and places abilities
            // by key, when no ability claims that key.
            bool present = true;
            if (slot.icon == 255 && !slot.name && kit.resource && placements && slot.has_next == 0) {
                present = std::any_of(kit.abilities.begin(), kit.abilities.end(), [&](const auto& a) { return a.key && *a.key == k; });
            }
            h.sweeps[k] = {present, 1.0f};
        }
        Shown shown;
        // A macro's next step comes first, so the slot shows the attack or ability it would use
        // now. A macro without such a step, or with steps_off set, keeps its own icon and name,
        // and only slots without a macro fall through to the kit's layout.
        if (slot.has_next != 0 && !h.steps_off && h.next_steps[k]) {
            const auto& action = h.next_steps[k]->action;
            if (std::holds_alternative<qm_core::macros::Attack>(action)) {
                shown.attack = true;
            } else if (const auto* ability = std::get_if<qm_core::macros::Ability>(&action)) {
                shown.ability = ability->number;
            } else {
                // Other kinds of step have no kit entry to show, so the macro's own readout stays.
                continue;
            }
        } else if (h.bar_macros[k]) {
            continue;
        } else {
            shown = slot_shows(kit, k);
        }
        if (shown.attack) {
            slot.icon = 48;
            slot.label = strings::text("hud_attack");
            slot.name = slot.label;
            slot.active = kit.attacking ? 1 : 0;
            // The attack skips the cooldown, cost and cast checks, so it keeps the unusable value
            // of 0 set by lay_readouts.
            continue;
        }
        // Catches ability numbers from macros as well as slots beyond the end of a short kit; the
        // slot then keeps what lay_readouts gave it.
        if (!shown.ability || *shown.ability >= kit.abilities.size()) continue;
        const std::size_t index = *shown.ability;
        const wire::CombatAbility& a = kit.abilities[index];
        slot.icon = ability_icon(a.icon);
        slot.name = a.name;
        slot.label = a.name;
        const bool this_cast = kit.cast && kit.cast->first == index;
        const std::uint32_t cooling = a.cooldown.left_ms > elapsed ? a.cooldown.left_ms - elapsed : 0;
        if (cooling > 0) {
            slot.cooling = 1;
            // Rounds up, so the count reads 1 until the cooldown is over: 1001 ms shows 2 and 1 ms
            // shows 1.
            slot.seconds_left = static_cast<std::uint32_t>((std::uint64_t{cooling} + 999) / 1000);
            slot.active = casting && this_cast ? 1 : 0;
            if (k <= 3) {
                // 6000 ms left of 8000 gives 0.25. The cap at 0.99 matters because fades takes a
                // level of 1 as full, which a slot still cooling must not reach. A total of zero
                // skips the division and counts as full.
                h.sweeps[k].second = a.cooldown_ms == 0 ? 1.0f
                                                        : std::clamp(1.0f - static_cast<float>(cooling) / static_cast<float>(a.cooldown_ms), 0.0f, 0.99f);
            }
            slot.unusable = 1;
            continue;
        }
        slot.cooling = 0;
        // During a cast no ability can be used, and only the one being cast is lit.
        if (casting) {
            slot.active = this_cast ? 1 : 0;
            slot.unusable = 1;
        } else {
            slot.active = 0;
            // Any one condition blocks: the shared cooldown for abilities that obey it, a non-zero
            // level, a cost above the projected resource, missing momentum, or being in combat for
            // an ability restricted to outside it.
            const bool blocked = (a.global && global_left > 0) || a.level != 0 || static_cast<double>(a.cost) > resource_now ||
                                 (a.momentum && kit.momentum.first == 0) || (a.out_of_combat && kit.in_combat);
            slot.unusable = blocked ? 1 : 0;
        }
        if (k <= 3) {
            // With no cooldown of its own the ability shows the shared one, under the same 0.99
            // cap; abilities that ignore the shared cooldown read as full.
            h.sweeps[k].second = a.global && global_left > 0 && kit.global.millis != 0
                                     ? std::clamp(1.0f - static_cast<float>(global_left) / static_cast<float>(kit.global.millis), 0.0f, 0.99f)
                                     : 1.0f;
        }
    }
}

// The order sets the priority: a trace of snow at 0.02 gives 3 even with heavy rain, and wind is
// considered before cloud. A NaN setting fails its comparison and is passed over.
std::uint8_t weather_kind(const qm_render::settings::Settings& settings) {
    if (settings.snow >= 0.01f) return 3;
    if (settings.rain >= 0.01f) return 2;
    if (settings.wind_strength >= 0.45f) return 4;
    if (settings.cloud_cover >= 0.35f) return 1;
    return 0;
}

// Rebuilds the readouts for this moment. Macros and tier are settled first, then each slot is
// reset, then attack_indicator writes the kit over them, and the copy for the HUD parts comes last
// so that it sees the final values. The return value is the age of the latest readout change,
// infinite if there was none.
float lay_readouts(PlayUi& ui, const qm_render::settings::Settings& settings, bool slot15_mark,
                   const qm_core::macros::MacroDispatcher& dispatcher, std::span<const qm_proto::settings::BarSlot> bar_rows,
                   Instant now, double camera_yaw) {
    WorldHud& h = ui.world_hud;
    const double t = world_time(settings);

    // Moonlight.
    std::uint8_t steps = 0;
    const auto sky = qm_core::orbit::SkyState::at(
        settings.orbit, {static_cast<double>(settings.latitude), static_cast<double>(settings.longitude), settings.planet_radius}, t);
    if (sky) {
        bool above = false;
        double brightness = 0;
        for (const auto& moon : sky->moons) {
            if (moon.elevation_deg > 0) above = true;
            brightness += moon.visible_light;
        }
        // Light from all moons is summed, but at least one must be above the horizon for any step
        // to show; it then counts as at least 1. A sum of 0.00005 gives 4 * 0.00005 / 0.00013 =
        // 1.54, rounded up to 2.
        if (above) steps = static_cast<std::uint8_t>(std::clamp<std::size_t>(text::whole(std::ceil(4 * brightness / 0.00013), 4), 1, 4));
    }
    if (steps != h.moon_steps) {
        h.moon_changed = 1;
        h.moon_previous = h.moon_steps;
        h.moon_steps = steps;
        // track_change sets this same timestamp for health, so since_readout counts from whichever
        // of the two changed last.
        h.readout_changed = now;
    }

    // Compass heading.
    double heading = std::fmod(90 - camera_yaw * 57.29577951308232, 360.0);
    if (heading < 0) heading += 360;
    if (!(heading == heading)) heading = 0;
    h.heading = static_cast<float>(heading);

    // Time of day.
    double hour = std::fmod(static_cast<double>(settings.hour), 24.0);
    if (hour < 0) hour += 24;
    if (!(hour == hour)) hour = 0;
    // Minutes since midnight, from an hour already wrapped into one day: 25.5 becomes 1.5, or
    // minute 90.
    const std::uint32_t m = static_cast<std::uint32_t>(std::min(std::floor(hour * 60), 65'535.0));
    // Each range includes its start and excludes its end, so 6:59 is dawn and 7:00 is morning.
    // Night is the remainder, covering both 21:00 onward and the hours before 5:00.
    const char* period = m >= 300 && m < 420    ? "hud_time_dawn"
                         : m >= 420 && m < 660  ? "hud_time_morning"
                         : m >= 660 && m < 840  ? "hud_time_midday"
                         : m >= 840 && m < 1020 ? "hud_time_afternoon"
                         : m >= 1020 && m < 1140 ? "hud_time_dusk"
                         : m >= 1140 && m < 1260 ? "hud_time_evening"
                                                 : "hud_time_night";
    h.time_readout = strings::format("hud_time_clock", {{"period", strings::text(period)}, {"clock", calendar::clock(std::int64_t{m} * 60, h.twelve_hour)}});

    // Season.
    const double floored = std::floor(t);
    // A time that is not a number counts as the epoch.
    const std::int64_t whole = !(floored == floored) ? 0 : floored > 9e18 ? INT64_MAX : floored < -9e18 ? INT64_MIN
                                                                                                          : static_cast<std::int64_t>(floored);
    const auto season = qm_core::orbit::season_day(whole);
    h.season_day = season.day;
    static constexpr std::array<const char*, 4> kSeasons = {"hud_season_spring", "hud_season_summer", "hud_season_autumn",
                                                            "hud_season_winter"};
    h.season_readout = strings::text(kSeasons[std::min<std::uint8_t>(season.season, 3)]);

    // Weather.
    h.weather = weather_kind(settings);

    // The account's bar rows.
    h.bar_macros.fill(std::nullopt);
    for (const auto& row : bar_rows) {
        // Rows number the slots from 1 to 24 while the arrays start at 0; anything outside is
        // ignored.
        if (row.slot < 1 || row.slot > 24) continue;
        // Only macros the dispatcher holds are kept, which is what lets the slot loop below call
        // at() without a check. If two kept rows name one slot, the later wins.
        if (dispatcher.macros().contains(row.macro_id)) h.bar_macros[row.slot - 1] = row.macro_id;
    }

    // Bar tier.
    std::uint8_t tier = h.held_tier != 0 ? h.held_tier : static_cast<std::uint8_t>(h.tier_up ? (h.chosen_tier + 1) % 3 : h.chosen_tier);
    tier = std::min<std::uint8_t>(tier, 2);
    if (tier != h.tier) {
        h.tier = tier;
        h.tier_changed = now;
        auto& focused = h.hud.focused;
        // Focus stays in the same column when the tier changes: slot 13 is column 5, and moving to
        // tier 2 makes it 21.
        if (focused && focused->part == hud::parts::kSlotPart) focused->item = tier * 8 + focused->item % 8;
    }

    const std::uint8_t input = h.layout_input.input;
    for (std::size_t k = 0; k < 24; ++k) {
        SlotReadout& slot = h.slots[k];
        const auto hint = slot_key_hint(input, k, h.walk_bindings);
        slot.key_hint = hint ? std::optional<std::string>(hint->text) : std::nullopt;
        slot.unusable = 0;
        if (h.bar_macros[k]) {
            const auto& macro = dispatcher.macros().at(*h.bar_macros[k]);
            slot.icon = macro_icons::icon(macro.icon).value_or(255);
            slot.name = macro.name;
            slot.label = strings::format("hud_macro", {{"name", macro.name}});
        } else {
            slot.icon = 255;
            slot.name.reset();
            slot.label = strings::format("hud_empty_slot", {{"number", text::decimal(k + 1)}});
        }
        // This mark is a starting value; attack_indicator overwrites it if the slot shows the
        // attack or an ability.
        slot.active = k == 14 && slot15_mark ? 1 : 0;
        slot.cooling = 0;
        slot.seconds_left = 0;
        slot.has_next = 0;
        slot.step_number = 0;
        slot.step_argument = 0;
        h.next_steps[k].reset();
        if (h.bar_macros[k]) {
            if (const auto next = dispatcher.next_step(*h.bar_macros[k], h.macro_clock)) {
                slot.has_next = 1;
                // The step index becomes a count from 1, and both numbers stop at 255 instead of
                // wrapping in their 8-bit fields.
                slot.step_number = static_cast<std::uint8_t>(std::min<std::size_t>(next->index + 1, 255));
                slot.step_argument = static_cast<std::uint8_t>(std::min<std::size_t>(next->length, 255));
                h.next_steps[k] = next->step;
            }
        }
    }
    // Has to follow the loop above, which would otherwise erase the icons, cooldowns and usability
    // it writes.
    attack_indicator(ui, now);

    // Target and cast.
    if (h.combat) {
        const wire::Combat& kit = h.combat->combat;
        if (kit.target) {
            TargetReadout r;
            r.name = kit.target->name;
            if (kit.target->state == 2) r.state = strings::text("hud_target_dead");
            if (kit.target->state == 3) r.state = strings::text("hud_target_returning");
            // When the target is the local entity and a local health is known, local_value is
            // shown instead of the kit's figure, limited to what a signed 32-bit number holds.
            r.hp = h.local_hp && h.local_entity == kit.target->entity ? static_cast<std::int32_t>(std::min<std::uint32_t>(h.local_value, INT32_MAX))
                                                                      : kit.target->hp;
            r.most = kit.target->max_hp;
            r.attacking = kit.attacking;
            h.target = std::move(r);
        } else {
            h.target.reset();
        }
        const std::uint32_t elapsed = elapsed_ms(h.combat->at, now);
        // A running cast takes the line. Once its time is used up, or without combat, the work
        // progress is shown instead, if there is any.
        if (kit.cast && kit.cast->second.left_ms > elapsed) {
            const std::uint32_t remaining = kit.cast->second.left_ms - elapsed;
            const std::size_t index = kit.cast->first;
            Progress p;
            p.text = index < kit.abilities.size() ? kit.abilities[index].name : std::string();
            // 500 ms left of 2000 gives 0.75. The divisor is at least 1, so a cast with no stated
            // length does not divide by zero.
            p.progress = 1 - static_cast<float>(remaining) / static_cast<float>(std::max<std::uint32_t>(kit.cast->second.millis, 1));
            h.cast = std::move(p);
        } else {
            h.cast = h.work_progress;
        }
    } else {
        h.target.reset();
        h.cast = h.work_progress;
    }

    // Tooltip.
    h.tooltip.reset();
    if (h.combat) {
        std::optional<std::size_t> slot;
        const auto is_slot = [](const std::optional<HudTarget>& t) { return t && t->part == hud::parts::kSlotPart; };
        // Hover counts only with keyboard and mouse, then focus, then a press held long enough.
        // The first that names a slot wins.
        if (is_slot(h.hud.hovered) && input == hud::layout::kKeyboardMouse) {
            slot = h.hud.hovered->item;
        } else if (is_slot(h.hud.focused)) {
            slot = h.hud.focused->item;
        } else if (is_slot(h.hud.pressed)) {
            // Pressing a different slot restarts the wait, so the 450 ms must be spent on one
            // slot. Releasing clears the record, and pressing the same slot again waits anew.
            if (!h.tooltip_held || h.tooltip_held->item != h.hud.pressed->item) {
                h.tooltip_held = h.hud.pressed;
                h.tooltip_since = now;
            }
            if (now - h.tooltip_since >= std::chrono::milliseconds(450)) slot = h.hud.pressed->item;
        }
        if (!is_slot(h.hud.pressed)) h.tooltip_held.reset();
        // Macro slots have no tooltip, even while they display an ability as their next step.
        if (slot && *slot < 24 && !h.bar_macros[*slot]) {
            const wire::Combat& kit = h.combat->combat;
            const Shown shown = slot_shows(kit, *slot);
            if (shown.attack) {
                h.tooltip = attack_tooltip(kit, *slot);
            } else if (shown.ability && *shown.ability < kit.abilities.size()) {
                h.tooltip = ability_tooltip(kit, kit.abilities[*shown.ability], *slot);
            }
        }
    }

    // Key hints.
    if (h.interact_shown) h.interact_hint = key_hint(input, 61, h.walk_bindings);
    h.focus_hint = key_hint(input, 77, h.walk_bindings);
    h.map_hint = key_hint(input, 60, h.walk_bindings);
    h.bags_hint = key_hint(input, 56, h.walk_bindings);
    h.chat_hint = key_hint(input, 58, h.walk_bindings);
    h.keyboard_chat_hint = input == hud::layout::kKeyboardMouse ? key_hint(input, 58, h.walk_bindings) : std::nullopt;
    h.roll_label = join_parts(key_hint(input, 78, h.walk_bindings), "action_roll");
    h.jump_label = join_parts(key_hint(input, 27, h.walk_bindings), "jump");
    h.modifier_hints = modifier_hints(h.walk_bindings);

    // Timers.
    h.since_tier = h.tier_changed ? seconds_since(*h.tier_changed, now) : kInfinity;
    h.since_readout = h.readout_changed ? seconds_since(*h.readout_changed, now) : kInfinity;
    // The age is cut to whole seconds, so the notice goes at 3 seconds, not just after 2.
    if (h.notice && std::chrono::duration_cast<std::chrono::seconds>(now - h.notice->at).count() > 2) h.notice.reset();

    // The HUD parts read the slots in their own form.
    for (std::size_t k = 0; k < 24; ++k) {
        const SlotReadout& slot = h.slots[k];
        hud::parts::SlotState& out = h.hud.slots[k];
        out.key = slot.key_hint.value_or("");
        out.letters = slot.name;
        out.count = slot.cooling != 0 ? std::optional<std::uint32_t>(slot.seconds_left) : std::nullopt;
        out.armed = slot.active != 0;
        out.uses = slot.has_next != 0 ? std::optional<std::pair<std::uint8_t, std::uint8_t>>({slot.step_number, slot.step_argument})
                                      : std::nullopt;
        // In this form 2 marks an unusable slot and 0 a usable one; cooling is carried by the
        // count, active by armed.
        out.state = slot.unusable != 0 ? 2 : 0;
        out.icon = slot.icon;
    }
    return h.since_readout;
}

// Ages the three timed banners into a text and strength for drawing, then fills the level readout
// from the experience data and the gain line.
void level_banner(PlayUi& ui, Instant now) {
    WorldHud& h = ui.world_hud;
    const auto age = [&](std::optional<Banner>& banner, float shown, std::optional<std::pair<std::string, float>>& line) {
        line.reset();
        if (!banner) return;
        const float e = seconds_since(banner->started, now);
        // Whole seconds past the banner's last: it is gone.
        if (std::floor(e) > shown - 1) {
            banner.reset();
            return;
        }
        // Full strength until the last half second, then down to zero: a 2-second banner at 1.75
        // seconds gives 4 - 3.5 = 0.5. With no_fade it stays at 1 until it is removed.
        const float strength = h.no_fade ? 1.0f : std::clamp(std::min(2 * shown - 2 * e, 1.0f), 0.0f, 1.0f);
        line = std::pair{banner->text, strength};
    };
    age(h.xp_gain, 2, h.xp_gain_line);
    age(h.discovery, 4, h.discovery_line);
    age(h.level_up, 3, h.level_line);
    if (h.experience) {
        hud::parts::LevelReadout level;
        level.level = h.experience->level;
        level.experience = h.experience->experience;
        level.needed = h.experience->needed;
        level.rested = h.experience->rested;
        // Relies on the ageing above having run in this call: an expired gain has no line any
        // more, so the level readout drops it at the same moment.
        if (h.xp_gain_line) {
            level.gain = h.xp_gain_line->first;
            level.gain_fade = h.xp_gain_line->second;
        }
        h.hud.level = std::move(level);
    } else {
        h.hud.level.reset();
    }
}

}  // namespace qm_client::play::world_hud
