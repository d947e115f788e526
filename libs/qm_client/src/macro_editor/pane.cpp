/*
 * Builds the macro editor's screens as data: each page becomes a pane layer holding a title, a
 * back entry, a width and an ordered list of parts. Control enters through show, which stores the
 * layout width, has page_layer pick a builder by page.kind, and passes the result with the dialog
 * layer to the pane code to be updated and drawn. The page builders are const and only read the
 * editor's draft, list, bar, page and live state, so a change to that state appears when the next
 * layer is built. Parts that the user can act on carry an Id, often with an index or number that
 * says which entry was meant.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "qm_client/hud/macro_icons.hpp"
#include "qm_client/macro_editor.hpp"
#include "qm_client/strings.hpp"
#include "text.hpp"

namespace qm_client::macro_editor {
namespace {

using K = Id::Kind;
using P = Page::Kind;
using pane::Tone;

// Indexed by key position within a tier, 0 to 7. place_page uses the same index to work out slot
// numbers, so the order here must match the order of the slots on the bar.
constexpr const char* kKeyLetters[8] = {"1", "2", "3", "4", "Q", "E", "R", "F"};
// String keys in the same order as DraftRule::conditions and the editor's live array. Reordering
// one of the three without the others would show one condition and test another.
constexpr const char* kConditionKeys[4] = {"macro_mounted", "macro_swimming", "macro_climbing", "macro_indoors"};

using text::blank;
using text::characters;
using text::first_characters;
using text::trimmed;

// ASCII lower case: the condition names are the table's own words.
std::string lowered(std::string text) {
    for (char& c : text) {
        // Bytes outside A to Z pass through unchanged, so accented or non-Latin letters in
        // translated text keep their case and are not damaged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Wraps any body type in a Part. Without an id the part is display only, which is how notes,
// headings and notices without a retry are made.
template <class Body>
pane::Part<Id> part(Body body, std::optional<Id> id = std::nullopt) {
    return {pane::Body{std::move(body)}, id};
}

pane::Part<Id> note(std::string text, Tone tone = Tone::Plain) { return part(pane::Note{std::move(text), tone}); }

pane::Part<Id> heading(std::string text) { return part(pane::Heading{std::move(text)}); }

// A disabled button still carries its id; the disabled flag travels separately in the Button body.
pane::Part<Id> button(std::string label, Id id, bool primary = false, bool disabled = false) {
    return part(pane::Button{std::move(label), primary, disabled}, id);
}

// Gives the common base of a row. Callers fill in value, tone, emblem or spoken text on the
// returned copy before wrapping it with part.
pane::Row row(std::string label, std::string hint = {}) {
    pane::Row r;
    r.label = std::move(label);
    r.hint = std::move(hint);
    r.chevron = true;
    return r;
}

// Builds the text field for a Say action plus at most one warning. The limit is counted in bytes,
// not characters, so a letter stored in two bytes uses up two. The length test comes first, so
// overlong text made only of spaces gets the too-long note and not the empty one.
std::vector<pane::Part<Id>> words_parts(const std::string& words) {
    std::vector<pane::Part<Id>> out;
    const std::size_t bytes = words.size();
    out.push_back(part(pane::Field{strings::text("macro_words"), words, macro_count(bytes, kMaxSayBytes), bytes > kMaxSayBytes},
                       Id::of(K::Words)));
    if (bytes > kMaxSayBytes) {
        // The subtraction is unsigned and relies on the test above; text 5 bytes over the limit
        // reports 5.
        out.push_back(note(strings::format("macro_words_long", {{"count", std::to_string(bytes - kMaxSayBytes)}}), Tone::Danger));
    } else if (blank(words)) {
        out.push_back(note(strings::text("macro_words_empty"), Tone::Danger));
    }
    return out;
}

pane::Part<Id> point_row(const Do& action) {
    pane::Row r = row(strings::text("macro_destination"), step_detail(action));
    // A value of 0 means no destination has been picked. step_detail returns an empty string for
    // it, so the row has no hint and shows the red prompt instead.
    if (action.value == 0) {
        r.value = strings::text("macro_needs_action");
        r.value_tone = Tone::Danger;
    }
    return part(std::move(r), Id::of(K::PointRow));
}

// Puts a rule's conditions into words. In held, 1 means the modifier must be down, 2 means it must
// be up, and 0 adds nothing. With held {1, 0, 2} and conditions {0, 1, 0, 0} there are three
// pieces: first modifier held, third not held, and swimming, joined by two copies of the glue
// text.
std::string condition_text(const DraftRule& rule, const std::array<std::string, 3>& labels) {
    std::vector<std::string> pieces;
    for (std::size_t m = 0; m < 3; ++m) {
        if (rule.held[m] == 1) pieces.push_back(strings::format("macro_when_held", {{"name", labels[m]}}));
        if (rule.held[m] == 2) pieces.push_back(strings::format("macro_when_not_held", {{"name", labels[m]}}));
    }
    for (std::size_t c = 0; c < 4; ++c) {
        // Lowered because the names are written as stand-alone labels for the rule page, while
        // here they fall inside a sentence.
        if (rule.conditions[c] == 1) pieces.push_back(lowered(strings::text(kConditionKeys[c])));
    }
    // This return also protects pieces.front() below, which must not be called on an empty vector.
    if (pieces.empty()) return strings::text("macro_always");
    const std::string glue = strings::text("macro_when_and");
    std::string joined = pieces.front();
    for (std::size_t i = 1; i < pieces.size(); ++i) joined += glue + pieces[i];
    return strings::format("macro_when", {{"conditions", joined}});
}

}  // namespace

// Formats a "used out of allowed" pair: n is the current amount and count is the limit. Nothing is
// clamped, so n may exceed count, as it does for overlong words.
std::string macro_count(std::size_t n, std::size_t count) {
    return strings::format("macro_count", {{"n", std::to_string(n)}, {"count", std::to_string(count)}});
}

// Returns the part of an action that its label leaves out: the words of a Say or the chosen flight
// point. An empty result means there is nothing to add, and callers test for that before joining
// it to a label.
std::string step_detail(const Do& action) {
    if (action.kind == Do::Kind::Say) return action.words;
    if (action.kind == Do::Kind::TakeFlight && action.value != 0) {
        return strings::format("flight_point", {{"point", std::to_string(action.value)}});
    }
    return {};
}

// Falls back to the first two characters of the trimmed name when the icon name is not in the
// table, so a macro with no icon or an unknown one still gets an emblem.
pane::Emblem macro_emblem(std::string_view icon, std::string_view name) {
    if (const auto number = macro_icons::icon(icon)) return pane::Emblem::of_icon(*number);
    return pane::Emblem::of_text(first_characters(trimmed(name), 2));
}

// Searches by macro, the reverse of the holder lookup in place_page. Slots count from 1, and if a
// macro had several rows on the bar the first would win.
std::optional<std::uint8_t> Editor::bar_slot_of(std::uint32_t macro_id) const {
    const auto row = std::find_if(bar.begin(), bar.end(), [&](const auto& r) { return r.macro_id == macro_id; });
    if (row == bar.end()) return std::nullopt;
    return row->slot;
}

// The pointer refers into list itself, so use it before list changes. Null means the id is not
// listed, which callers must handle.
const ListEntry* Editor::listed(std::uint32_t macro_id) const {
    const auto e = std::find_if(list.begin(), list.end(), [&](const ListEntry& x) { return x.id == macro_id; });
    return e == list.end() ? nullptr : &*e;
}

// Tests a rule against the live modifier and condition state. A rule with no requirements passes,
// since each check can only reject.
bool Editor::fires_now(const DraftRule& rule) const {
    // Entries in other_conditions are not evaluated here, so a rule that has some is reported as
    // not firing.
    if (!rule.other_conditions.empty()) return false;
    for (std::size_t m = 0; m < 3; ++m) {
        // Bit m of live_held is modifier m. With live_held at 5, binary 101, the first and third
        // modifiers are down and the second is up.
        const bool held = (live_held >> m) & 1;
        if (rule.held[m] == 1 && !held) return false;
        if (rule.held[m] == 2 && held) return false;
    }
    for (std::size_t c = 0; c < 4; ++c) {
        // Only 1 asks for something; an "either" condition is 0 and passes whatever the live state
        // is.
        if (rule.conditions[c] == 1 && !live[c]) return false;
    }
    return true;
}

// Sets what all pages share, the back entry and the width, and then leaves the title and parts to
// the case for the current page. Three of the pages do this through their own builder only partly
// or not at all when there is no draft, leaving just a title.
pane::Layer<Id> Editor::page_layer() const {
    pane::Layer<Id> layer;
    layer.back = std::make_pair(strings::text("back"), Id::of(K::Back));
    layer.width = wide ? 720.0f : 560.0f;
    switch (page.kind) {
        case P::List: list_page(layer); break;
        case P::Card: card_page(layer); break;
        case P::Rule: rule_page(layer); break;
        case P::Step: step_page(layer); break;
        case P::PickAction:
            layer.title = strings::text("macro_pick_title");
            layer.parts.push_back(heading(strings::text("macro_pick_world")));
            for (std::size_t n = 0; n < pick_list().size(); ++n) {
                const PickEntry& entry = pick_list()[n];
                // The id holds the position in pick_list(), not the action, so it can only be
                // resolved against a list in the same order.
                layer.parts.push_back(part(row(step_label(entry.action), entry.hint ? strings::text(*entry.hint) : std::string()),
                                           Id::of(K::PickEntry, static_cast<std::uint32_t>(n))));
            }
            break;
        case P::PickPoint:
            layer.title = strings::text("flight_destinations");
            for (std::uint16_t p : flight_points) {
                // Unlike the pick list, the id here carries the flight point number itself, so it
                // does not depend on the order of flight_points.
                layer.parts.push_back(
                    part(row(strings::format("flight_point", {{"point", std::to_string(p)}})), Id::of(K::Point, p)));
            }
            if (flight_points.empty()) layer.parts.push_back(note(strings::text("macro_no_destinations")));
            break;
        case P::Icon: icon_page(layer); break;
        case P::Place: place_page(layer); break;
    }
    return layer;
}

// Shows either the account's macros or the character's, chosen by owner. Both kinds sit together
// in list and are told apart by kCharacterBit in the id.
void Editor::list_page(pane::Layer<Id>& layer) const {
    layer.title = strings::text("macro_list_title");
    const bool character = owner;
    // With no character name there is nothing to switch to, so the tabs are left out.
    if (character_name) {
        layer.parts.push_back(part(pane::Tabs{{strings::text("macro_account"), *character_name}, owner ? 1u : 0u}, Id::of(K::Owner)));
    }
    std::vector<const ListEntry*> shown;
    for (const ListEntry& e : list) {
        // The bit test is turned into a bool before comparing, because the masked value is the bit
        // itself and not 1.
        if (((e.id & kCharacterBit) != 0) == character) shown.push_back(&e);
    }
    const std::size_t limit = character ? kCharacterMacroLimit : kAccountMacroLimit;
    // Both tests are needed: owner may be set while character_name is empty, and the name is
    // dereferenced here.
    const std::string saved = owner && character_name ? strings::format("macro_saved_for", {{"name", *character_name}})
                                                       : strings::text("macro_saved_every");
    // Counts only the macros of the chosen owner, against that owner's own limit.
    layer.parts.push_back(note(strings::format("macro_list_count", {{"saved", saved}, {"count", macro_count(shown.size(), limit)}})));
    if (list_status) layer.parts.push_back(part(pane::Notice{list_status->first, std::nullopt, false, list_status->second}));
    for (const ListEntry* e : shown) {
        const std::size_t rules = e->macro.rules.size();
        const std::string rule_text = rules == 1 ? strings::text("macro_rule_one")
                                                 : strings::format("macro_rules", {{"count", std::to_string(rules)}});
        const auto slot = bar_slot_of(e->id);
        const std::string place = slot ? place_text(*slot) : strings::text("macro_not_on_bar");
        pane::Row r = row(e->macro.name, strings::format("macro_row_detail", {{"rules", rule_text}, {"place", place}}));
        if (e->pending != 0) {
            r.value = strings::text("macro_not_saved_yet");
            r.value_tone = Tone::Caution;
        }
        r.emblem = macro_emblem(e->macro.icon, e->macro.name);
        layer.parts.push_back(part(std::move(r), Id::of(K::Macro, e->id)));
    }
    if (shown.empty()) {
        layer.parts.push_back(note(strings::text("macro_none")));
        layer.parts.push_back(note(strings::text("macro_none_note")));
    }
    // Uses >= so that a list already past its limit also blocks both creation buttons.
    const bool full = shown.size() >= limit;
    layer.parts.push_back(button(strings::text("macro_new"), Id::of(K::New), true, full));
    layer.parts.push_back(button(strings::text("macro_new_opener"), Id::of(K::NewOpener), false, full));
    layer.parts.push_back(note(strings::text("macro_new_opener_note")));
    if (full) layer.parts.push_back(note(strings::text("macro_no_room_line")));
}

// Lays out the draft being edited: status, name, icon, rules, then the save, bar and delete
// actions. Rules are listed in draft order, and that order decides which one is marked as firing.
void Editor::card_page(pane::Layer<Id>& layer) const {
    if (!draft) {
        layer.title = strings::text("macro_list_title");
        return;
    }
    const Draft& d = *draft;
    layer.title = strings::text("macro_card_title");
    // Saving keeps the "not saved" badge, since the save has not finished yet. States not named
    // here get no badge.
    if (d.state == DraftState::Changed || d.state == DraftState::Saving) {
        layer.badge = strings::text("macro_badge_not_saved");
        layer.badge_tone = Tone::Caution;
    } else if (d.state == DraftState::Kept) {
        layer.badge = strings::text("macro_badge_device");
        layer.badge_tone = Tone::Caution;
    }
    if (d.status) {
        pane::Notice n{d.status->text, std::nullopt, d.status->alert, d.status->tone};
        if (d.status->retry) n.action = strings::text("macro_try_again");
        // The retry text and the TryAgain id are set under the same flag, so the notice can be
        // acted on exactly when it offers a retry.
        layer.parts.push_back(part(std::move(n), d.status->retry ? std::optional<Id>(Id::of(K::TryAgain)) : std::nullopt));
    }
    layer.parts.push_back(part(pane::Field{strings::text("macro_name"), d.name, macro_count(characters(d.name), kMaxNameCharacters),
                                           d.name_error},
                               Id::of(K::Name)));
    if (d.name_error) layer.parts.push_back(note(strings::text("macro_give_name"), Tone::Danger));
    {
        pane::Row r = row(strings::text("macro_icon"));
        r.emblem = macro_emblem(d.icon, d.name);
        const bool known = macro_icons::icon(d.icon).has_value();
        // The string key is built from the icon name only when the icon table knows it; otherwise
        // the row is spoken as using letters, matching the fallback in macro_emblem.
        const std::string icon_text = known ? strings::text("macro_icon_" + d.icon) : strings::text("macro_icon_letters");
        r.spoken = strings::format("spoken_icon_row", {{"icon", icon_text}});
        layer.parts.push_back(part(std::move(r), Id::of(K::IconRow)));
    }
    layer.parts.push_back(heading(strings::format("macro_rules_heading", {{"count", macro_count(d.rules.size(), kMaxRules)}})));
    layer.parts.push_back(note(strings::text("macro_rules_note")));
    // Becomes true at the first rule that matches the live state, so that only that rule can be
    // marked and later matches stay unmarked.
    bool any_fires = false;
    for (std::size_t i = 0; i < d.rules.size(); ++i) {
        const DraftRule& rule = d.rules[i];
        std::string label;
        // A sequence is summed up by its step count, even at zero. An ordinary rule is described
        // by its first step alone, so the empty check must come before front().
        if (rule.sequence) {
            label = strings::format("macro_steps_count", {{"count", std::to_string(rule.steps.size())}});
        } else if (rule.steps.empty()) {
            label = strings::text("macro_no_action");
        } else {
            const std::string l = step_label(rule.steps.front().action);
            const std::string detail = step_detail(rule.steps.front().action);
            label = detail.empty() ? l : strings::format("macro_does", {{"action", l}, {"detail", detail}});
        }
        pane::Row r = row(std::move(label), condition_text(rule, modifier_labels));
        // error_rule pairs a rule index with an error code: 0 is a missing action and 1 is
        // overlong words. Higher codes are not shown on the row. An error takes the place of the
        // "fires now" mark.
        if (d.error_rule && d.error_rule->first == i && d.error_rule->second <= 1) {
            r.value = strings::text(d.error_rule->second == 0 ? "macro_needs_action" : "macro_words_too_long");
            r.value_tone = Tone::Danger;
            r.conflict = true;
        } else if (!any_fires && fires_now(rule)) {
            r.value = strings::text("macro_fires_now");
            r.value_tone = Tone::Good;
        }
        // Set outside the branches so that a rule with an error still counts. If rule 2 matches
        // but has an error and rule 3 also matches, rule 2 shows its error, rule 3 shows no mark,
        // and the "nothing fires" note stays away.
        if (fires_now(rule)) any_fires = true;
        layer.parts.push_back(part(std::move(r), Id::of(K::RuleRow, static_cast<std::uint32_t>(i))));
    }
    if (!d.rules.empty() && !any_fires) layer.parts.push_back(note(strings::text("macro_nothing_fires")));
    const bool rules_full = d.rules.size() >= kMaxRules;
    layer.parts.push_back(button(strings::text("macro_add_rule"), Id::of(K::AddRule), false, rules_full));
    if (rules_full) layer.parts.push_back(note(strings::format("macro_rules_limit", {{"count", std::to_string(kMaxRules)}})));
    // Save is enabled only in the Changed state, which also prevents a second save while one is
    // running.
    layer.parts.push_back(button(strings::text(d.state == DraftState::Saving ? "macro_saving" : "macro_save"), Id::of(K::Save), true,
                                 d.state != DraftState::Changed));
    // Placing and deleting need an id, which the draft may not have yet. The bar lookup below
    // dereferences it, so it stays in the branch where the id exists.
    layer.parts.push_back(button(strings::text("macro_put_on_bar"), Id::of(K::PutOnBar), false, !d.id));
    if (!d.id) {
        layer.parts.push_back(note(strings::text("macro_put_after_save")));
    } else {
        const auto slot = bar_slot_of(*d.id);
        layer.parts.push_back(note(slot ? place_text(*slot) : strings::text("macro_not_on_bar")));
        layer.parts.push_back(button(strings::text("macro_delete"), Id::of(K::Delete)));
    }
}

void Editor::rule_page(pane::Layer<Id>& layer) const {
    // The index is checked before the rule is referenced, so a page left pointing at a removed
    // rule shows only a title.
    if (!draft || page.rule >= draft->rules.size()) {
        layer.title = strings::text("macro_list_title");
        return;
    }
    const std::size_t i = page.rule;
    const std::size_t count = draft->rules.size();
    const DraftRule& rule = draft->rules[i];
    layer.title = strings::format("macro_rule_title", {{"n", std::to_string(i + 1)}, {"count", std::to_string(count)}});
    if (rule.sequence && rule.steps.empty()) {
        layer.parts.push_back(part(pane::Notice{strings::text("macro_steps_empty_line"), std::nullopt, false, Tone::Caution}));
    }
    layer.parts.push_back(heading(strings::text("macro_when_heading")));
    for (std::uint32_t m = 0; m < 3; ++m) {
        // The option order is the stored value: either is 0, held is 1, not held is 2.
        // condition_text and fires_now read the same numbers, so the options cannot be reordered
        // alone.
        layer.parts.push_back(part(pane::Choice{modifier_labels[m],
                                                {strings::text("macro_either"), strings::text("macro_held"), strings::text("macro_not_held")},
                                                rule.held[m]},
                                   Id::of(K::HeldChoice, m)));
    }
    for (std::uint32_t c = 0; c < 4; ++c) {
        layer.parts.push_back(part(pane::Choice{strings::text(kConditionKeys[c]),
                                                {strings::text("macro_either"), strings::text("macro_yes")}, rule.conditions[c]},
                                   Id::of(K::Condition, c)));
    }
    layer.parts.push_back(heading(strings::text("macro_do_heading")));
    // Outside a sequence only the first step matters, and its destination or words are edited
    // directly on this page. Steps of a sequence get a page of their own.
    if (!rule.sequence) {
        pane::Row r = row(strings::text("macro_action"));
        if (rule.steps.empty()) {
            r.value = strings::text("macro_needs_action");
            r.value_tone = Tone::Danger;
        } else {
            r.hint = step_label(rule.steps.front().action);
        }
        layer.parts.push_back(part(std::move(r), Id::of(K::ActionRow)));
        if (!rule.steps.empty()) {
            const Do& first = rule.steps.front().action;
            if (first.kind == Do::Kind::TakeFlight) layer.parts.push_back(point_row(first));
            if (first.kind == Do::Kind::Say) {
                for (auto& p : words_parts(first.words)) layer.parts.push_back(std::move(p));
            }
        }
    }
    // Shown in both modes, because it is the control that switches between them.
    layer.parts.push_back(part(pane::Choice{strings::text("macro_sequence"),
                                            {strings::text("controls_off"), strings::text("controls_on")},
                                            rule.sequence ? 1u : 0u},
                               Id::of(K::Sequence)));
    layer.parts.push_back(note(strings::text("macro_sequence_note")));
    if (rule.sequence) {
        layer.parts.push_back(heading(strings::format("macro_steps_heading", {{"count", macro_count(rule.steps.size(), kMaxSteps)}})));
        if (rule.steps.empty()) layer.parts.push_back(note(strings::text("macro_no_steps")));
        for (std::size_t j = 0; j < rule.steps.size(); ++j) {
            const std::string label = step_label(rule.steps[j].action);
            const std::string detail = step_detail(rule.steps[j].action);
            pane::Row r = row(strings::format("macro_step", {{"n", std::to_string(j + 1)}, {"action", label}}), detail);
            // Marks the first step as the one for the next press.
            if (j == 0) r.value = strings::text("macro_next_press");
            // Builds a fuller spoken form than the visible label: position, total, action and any
            // detail. For the first of three steps this is the title for 1 and 3, then the action
            // name, then the detail if there is one.
            std::string spoken = strings::format("macro_step_title", {{"n", std::to_string(j + 1)}, {"count", std::to_string(rule.steps.size())}});
            spoken += ", " + label;
            if (!detail.empty()) spoken += ", " + detail;
            r.spoken = std::move(spoken);
            layer.parts.push_back(part(std::move(r), Id::of(K::StepRow, static_cast<std::uint32_t>(j))));
        }
        const bool steps_full = rule.steps.size() >= kMaxSteps;
        layer.parts.push_back(button(strings::text("macro_add_step"), Id::of(K::AddStep), false, steps_full));
        if (steps_full) layer.parts.push_back(note(strings::format("macro_steps_limit", {{"count", std::to_string(kMaxSteps)}})));
    }
    // Done is held back for an empty sequence or for a Say whose words are not ready. An ordinary
    // rule with no action does not block it; the row above shows the missing action instead.
    const bool say_not_ready = !rule.sequence && !rule.steps.empty() && rule.steps.front().action.kind == Do::Kind::Say &&
                               step_ready(rule.steps.front()) != Readiness::Ready;
    layer.parts.push_back(button(strings::text("controls_done"), Id::of(K::Done), true, (rule.sequence && rule.steps.empty()) || say_not_ready));
    layer.parts.push_back(button(strings::text("macro_move_up"), Id::of(K::MoveUp), false, i == 0));
    // Disabled on the last rule. Comparing i + 1 with count avoids count - 1, which would wrap if
    // count were 0.
    layer.parts.push_back(button(strings::text("macro_move_down"), Id::of(K::MoveDown), false, !(i + 1 < count)));
    layer.parts.push_back(button(strings::text("macro_remove_rule"), Id::of(K::Remove)));
}

// Shows page.edited, a step held by the page itself, and not the one stored in the draft. The
// draft is consulted only for the number of steps.
void Editor::step_page(pane::Layer<Id>& layer) const {
    std::size_t steps = 0;
    if (draft && page.rule < draft->rules.size()) steps = draft->rules[page.rule].steps.size();
    layer.title = strings::format("macro_step_title",
                                  {{"n", std::to_string(page.step + 1)}, {"count", std::to_string(std::max(steps, page.step + 1))}});
    const Do& action = page.edited.action;
    layer.parts.push_back(part(row(strings::text("macro_action"), step_label(action)), Id::of(K::ActionRow)));
    if (action.kind == Do::Kind::Say) {
        for (auto& p : words_parts(action.words)) layer.parts.push_back(std::move(p));
    }
    if (action.kind == Do::Kind::TakeFlight) layer.parts.push_back(point_row(action));
    layer.parts.push_back(button(strings::text("controls_done"), Id::of(K::Done), true, step_ready(page.edited) != Readiness::Ready));
}

void Editor::icon_page(pane::Layer<Id>& layer) const {
    layer.title = strings::text("macro_icon_title");
    layer.parts.push_back(note(strings::text("macro_icon_note")));
    pane::Slots slots;
    slots.selected = page.cell;
    const std::string name = draft ? draft->name : std::string();
    // The letters choice takes position 0, so the icon at index n of ICONS sits at position n + 1.
    // page.cell counts in these shifted positions.
    slots.items.push_back({strings::text("macro_icon_letters"), pane::Emblem::of_text(first_characters(trimmed(name), 2)), false});
    for (const auto& icon : macro_icons::ICONS) {
        slots.items.push_back({strings::text(icon.caption), pane::Emblem::of_icon(icon.icon), false});
    }
    layer.parts.push_back(part(std::move(slots), Id::of(K::IconChoice)));
    layer.parts.push_back(button(strings::text("macro_use_icon"), Id::of(K::UseIcon), true));
}

// Lets the user choose one of 24 slots, as three tiers of eight keys, and says what the choice
// would replace. The slot number is tier * 8 + key + 1: tier 1 with key 4 gives slot 13, on the
// key lettered Q.
void Editor::place_page(pane::Layer<Id>& layer) const {
    if (!draft) {
        layer.title = strings::text("macro_list_title");
        return;
    }
    const Draft& d = *draft;
    layer.title = strings::format("macro_place_title", {{"name", d.name}});
    // Clamping keeps the tab selection and the kKeyLetters lookup within bounds, whatever the page
    // holds.
    const std::size_t tier = std::min<std::size_t>(page.tier, 2);
    const std::size_t key = std::min<std::size_t>(page.key, 7);
    layer.parts.push_back(part(pane::Tabs{{strings::text("bar_tier_base"), strings::text("bar_tier_shift"), strings::text("bar_tier_ctrl")}, tier},
                               Id::of(K::Tier)));
    // Which listed macro holds each slot of this tier.
    auto holder = [&](std::size_t slot) -> const ListEntry* {
        const auto row = std::find_if(bar.begin(), bar.end(), [&](const auto& r) { return r.slot == slot; });
        // Null covers two cases: no bar row for the slot, or a row whose macro is not in list.
        // Both are drawn as an empty slot.
        return row == bar.end() ? nullptr : listed(row->macro_id);
    };
    pane::Slots slots;
    slots.selected = key;
    for (std::size_t k = 0; k < 8; ++k) {
        const ListEntry* holds = holder(tier * 8 + k + 1);
        if (holds != nullptr) {
            slots.items.push_back({strings::format("spoken_slot_holds", {{"n", kKeyLetters[k]}, {"other", holds->macro.name}}),
                                   macro_emblem(holds->macro.icon, holds->macro.name), false});
        } else {
            pane::Slot empty;
            empty.label = strings::format("spoken_slot_empty", {{"n", kKeyLetters[k]}});
            empty.emblem = pane::Emblem::of_text({});
            slots.items.push_back(std::move(empty));
        }
    }
    layer.parts.push_back(part(std::move(slots), Id::of(K::Key)));
    const std::size_t selected = tier * 8 + key + 1;
    // A draft without an id cannot be on the bar, so it is treated as having no slot.
    const auto mine = d.id ? bar_slot_of(*d.id) : std::nullopt;
    const bool here = mine && *mine == selected;
    if (here) {
        layer.parts.push_back(note(strings::format("macro_place_here", {{"name", d.name}})));
    } else if (const ListEntry* other = holder(selected); other != nullptr) {
        layer.parts.push_back(note(strings::format("macro_place_takes", {{"n", kKeyLetters[key]}, {"other", other->macro.name}, {"name", d.name}})));
    }
    layer.parts.push_back(button(strings::format("macro_put_in", {{"n", kKeyLetters[key]}}), Id::of(K::PutIn), true, here));
    // Offered whenever the macro is on the bar, even if its slot is in a different tier from the
    // one shown.
    if (mine) layer.parts.push_back(button(strings::text("macro_take_off"), Id::of(K::TakeOff)));
}

void Editor::show(const pane::Frame& frame, pane::FrontFrame& list_out, bool wide_layout) {
    // Must be stored before page_layer runs, since that reads it to choose the layer width;
    // otherwise a layout change would show up one call late.
    wide = wide_layout;
    // The name pane is both the namespace and the stored pane object. The update puts the new
    // layers into that object, and the draw below then reads from it, so the order matters.
    pane::update(pane, frame, page_layer(), dialog_layer());
    pane::draw_stored(list_out, pane);
}

}  // namespace qm_client::macro_editor
