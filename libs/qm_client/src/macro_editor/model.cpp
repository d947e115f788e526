/*
 * Holds the editor's state changes: converting stored macros to editable drafts and back, moving
 * between pages, and editing names, rules, steps, icons and bar places. Input enters through
 * activate(), which sends it to back(), step_value(), set_value() or press(); press() hands it to
 * the dialog if one is open and otherwise acts by page. Edits to the draft are followed by
 * refresh_state(), which compares it with the saved copy. Nothing is sent from here: requests pile
 * up in `effects` until take_effects() fetches them.
 */
#include <algorithm>
#include <string>
#include <utility>

#include "qm_client/hud/macro_icons.hpp"
#include "qm_client/macro_editor.hpp"
#include "qm_client/strings.hpp"
#include "qm_core/actions.hpp"
#include "text.hpp"

namespace qm_client::macro_editor {
namespace {

namespace core = qm_core::macros;
using K = Id::Kind;
using P = Page::Kind;

// Stored condition codes the editor shows.
constexpr std::uint8_t kShownConditions[4] = {10, 11, 13, 14};  // mounted, swimming, climbing, indoors

using text::characters;
using text::is_continuation;

// Removes one whole UTF-8 character, not one byte: for C3 A9 the continuation byte A9 goes first,
// then the lead byte C3. Empty text stays empty.
void pop_character(std::string& text) {
    while (!text.empty() && is_continuation(text.back())) text.pop_back();
    if (!text.empty()) text.pop_back();
}

// Splits UTF-8 text into characters, dropping control characters (below 32
// and 127 to 159).
std::vector<std::string> typed_characters(std::string_view typed) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < typed.size()) {
        // A character is one byte plus the continuation bytes that follow it. There is always at
        // least that one byte, so the loop moves on even when the text starts in the middle of a
        // character.
        std::size_t n = 1;
        while (i + n < typed.size() && is_continuation(typed[i + n])) ++n;
        const std::string_view ch = typed.substr(i, n);
        i += n;
        // Made unsigned first: where char is signed, the lead byte of a non-ASCII letter is
        // negative and would be dropped as below 32.
        const unsigned char lead = static_cast<unsigned char>(ch[0]);
        if (lead < 32 || lead == 127) continue;
        // U+0080..U+009F: C2 80..C2 9F.
        if (lead == 0xC2 && ch.size() == 2 && static_cast<unsigned char>(ch[1]) <= 0x9F) continue;
        out.emplace_back(ch);
    }
    return out;
}

// Cut to at most `bytes` at a character boundary.
void cut_to(std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return;
    // text[cut] is the first byte that would be dropped. If it is a continuation byte, the cut
    // would split a character, so it moves back: 61 C3 A9 cut to 2 bytes finds A9, steps back to
    // C3 and leaves 61 alone. Reading text[cut] is in range because the text is longer than
    // `bytes`.
    std::size_t cut = bytes;
    while (cut > 0 && is_continuation(text[cut])) --cut;
    text.resize(cut);
}

// These actions are incomplete when picked: one still needs its words, the other its destination.
bool needs_input(const Do& d) { return d.kind == Do::Kind::Say || d.kind == Do::Kind::TakeFlight; }

// Flattens a stored action into the editor's single form, where `value` holds the registry id, the
// destination or the ability number, depending on the kind. to_action() is the reverse, and both
// need a new case when an action is added.
Do from_action(const core::Action& action) {
    if (const auto* a = std::get_if<core::RegistryAction>(&action)) return {Do::Kind::Action, {}, a->id};
    if (std::holds_alternative<core::Use>(action)) return Do::use();
    if (std::holds_alternative<core::Mount>(action)) return {Do::Kind::Mount, {}, 0};
    if (const auto* a = std::get_if<core::Say>(&action)) return Do::say(a->words);
    if (const auto* a = std::get_if<core::TakeFlight>(&action)) return Do::flight(a->destination);
    if (std::holds_alternative<core::Attack>(action)) return Do::attack();
    // The last alternative is taken for granted: std::get throws if the action is a type that none
    // of the lines above handles.
    return Do::ability(std::get<core::Ability>(action).number);
}

core::Action to_action(const Do& d) {
    switch (d.kind) {
        case Do::Kind::Use: return core::Use{};
        case Do::Kind::Mount: return core::Mount{};
        case Do::Kind::Say: return core::Say{d.words};
        case Do::Kind::TakeFlight: return core::TakeFlight{static_cast<std::uint16_t>(d.value)};
        case Do::Kind::Action: return core::RegistryAction{d.value};
        case Do::Kind::Attack: return core::Attack{};
        case Do::Kind::Ability: return core::Ability{static_cast<std::uint8_t>(d.value)};
    }
    // Reached only by a kind outside the enumeration. The switch has no default, so a compiler can
    // warn about a kind that was forgotten.
    return core::Use{};
}

// The stored step's kind travels along as `option` and is written back by to_macro(), so editing
// other things does not lose it.
DraftStep draft_step(const core::Step& s) { return {from_action(s.action), s.kind}; }

}  // namespace

// Built on the first call and kept for the program's life, so references into it stay valid.
// press() uses the id's value as an index here, so the order of the entries is what links a row to
// its action.
const std::vector<PickEntry>& pick_list() {
    static const std::vector<PickEntry> entries{
        {Do::use(), std::nullopt},
        {Do::say(""), "macro_pick_words"},
        {Do::flight(0), "macro_pick_destination"},
        {Do::attack(), std::nullopt},
        {Do::ability(0), std::nullopt},
        {Do::ability(1), std::nullopt},
        {Do::ability(2), std::nullopt},
        {Do::ability(3), std::nullopt},
    };
    return entries;
}

std::string step_label(const Do& action) {
    switch (action.kind) {
        case Do::Kind::Use: return strings::text("action_use");
        case Do::Kind::Mount: return strings::text("action_mount");
        case Do::Kind::Say: return strings::text("action_chat_say");
        case Do::Kind::TakeFlight: return strings::text("action_take_flight");
        case Do::Kind::Attack: return strings::text("hud_attack");
        case Do::Kind::Ability:
            // Abilities are counted from 0 in the data and from 1 on screen: value 0 is shown as
            // 1.
            return strings::format("macro_ability", {{"n", std::to_string(action.value + 1)}});
        case Do::Kind::Action: {
            const auto record = qm_core::actions::find(action.value);
            // An id the registry does not know gets the label for use, so a step never lacks a
            // text.
            return strings::text(record ? record->text_id : std::string_view("action_use"));
        }
    }
    return strings::text("action_use");
}

// Tells whether a step may be stored. The step page allows Done only on Ready; save() makes the
// same tests on each step of the draft.
Readiness step_ready(const DraftStep& step) {
    if (step.action.kind == Do::Kind::Say) {
        if (text::blank(step.action.words)) return Readiness::Missing;
        if (step.action.words.size() > kMaxSayBytes) return Readiness::TooLong;
    }
    if (step.action.kind == Do::Kind::TakeFlight && step.action.value == 0) return Readiness::Missing;
    return Readiness::Ready;
}

// Names a bar slot by its tier and key. Slots count from 1, eight to a tier: slot 10 gives b = 9,
// so tier 9 / 8 = 1 (shift) and key 9 % 8 = 1 (\"2\"). Slot 0 is treated as slot 1.
std::string place_text(std::uint8_t slot) {
    static constexpr const char* kTiers[3] = {"bar_tier_base", "bar_tier_shift", "bar_tier_ctrl"};
    static constexpr const char* kKeys[8] = {"1", "2", "3", "4", "Q", "E", "R", "F"};
    const unsigned b = slot > 0 ? slot - 1u : 0u;
    // Slots beyond 24 are held to the last tier, so the index stays within the three names.
    const std::string tier = strings::text(kTiers[std::min(b / 8, 2u)]);
    return strings::format("macro_place", {{"set", tier}, {"slot", kKeys[b % 8]}});
}

// Finds the lowest slot that can be taken without pushing out a macro the list knows. Returns
// nothing when the bar is full of listed macros.
std::optional<std::uint8_t> first_free_slot(const std::vector<qm_proto::settings::BarSlot>& bar,
                                            const std::vector<ListEntry>& list) {
    for (std::uint8_t slot = 1; slot <= kBarSlots; ++slot) {
        const auto row = std::find_if(bar.begin(), bar.end(), [&](const auto& r) { return r.slot == slot; });
        if (row == bar.end()) return slot;
        // A row whose macro is not in the list counts as free.
        const bool listed = std::any_of(list.begin(), list.end(), [&](const ListEntry& e) { return e.id == row->macro_id; });
        if (!listed) return slot;
    }
    return std::nullopt;
}

// Spreads each rule's list of condition codes over the fields the pages edit. Codes 0 to 2 set
// held to 1 and codes 3 to 5 set it to 2, so code 4 becomes held[1] = 2; the four shown codes set
// a flag by position, so code 13 becomes conditions[2] = 1.
std::vector<DraftRule> draft_rules(const Macro& macro) {
    std::vector<DraftRule> rules;
    for (const core::Rule& stored : macro.rules) {
        DraftRule rule;
        for (core::Condition c : stored.conditions) {
            const auto code = static_cast<std::uint8_t>(c);
            if (code <= 2) {
                rule.held[code] = 1;
            } else if (code <= 5) {
                rule.held[code - 3] = 2;
            } else if (const auto* at = std::find(std::begin(kShownConditions), std::end(kShownConditions), code);
                       at != std::end(kShownConditions)) {
                rule.conditions[static_cast<std::size_t>(at - std::begin(kShownConditions))] = 1;
            } else {
                // Codes the pages do not show are carried along untouched, so saving the macro
                // does not strip them.
                rule.other_conditions.push_back(code);
            }
        }
        if (const auto* seq = std::get_if<core::Sequence>(&stored.body)) {
            rule.sequence = true;
            for (const core::Step& s : *seq) rule.steps.push_back(draft_step(s));
        } else {
            // A rule without a sequence holds exactly one step, so its draft starts with one.
            rule.steps.push_back(draft_step(std::get<core::Step>(stored.body)));
        }
        rules.push_back(std::move(rule));
    }
    return rules;
}

// The reverse of draft_rules(). Conditions come out in a fixed order, first the ones not shown,
// then held, then shown, which can differ from the order in which they were stored.
Macro to_macro(const std::string& name, const std::string& icon, const std::vector<DraftRule>& rules) {
    Macro m;
    m.name = name;
    m.icon = icon;
    for (const DraftRule& rule : rules) {
        // front() below needs a step. save() refuses such rules before it gets here, so a save
        // loses none of them.
        if (rule.steps.empty()) continue;
        core::Rule stored;
        for (std::uint8_t code : rule.other_conditions) stored.conditions.push_back(static_cast<core::Condition>(code));
        for (std::uint8_t m3 = 0; m3 < 3; ++m3) {
            // A held value of 0 means the rule does not care about this key, and no condition is
            // written.
            if (rule.held[m3] == 1) stored.conditions.push_back(static_cast<core::Condition>(m3));
            if (rule.held[m3] == 2) stored.conditions.push_back(static_cast<core::Condition>(m3 + 3));
        }
        for (std::size_t c = 0; c < 4; ++c) {
            if (rule.conditions[c] == 1) stored.conditions.push_back(static_cast<core::Condition>(kShownConditions[c]));
        }
        auto stored_step = [](const DraftStep& s) { return core::Step{to_action(s.action), s.option}; };
        if (rule.sequence) {
            core::Sequence seq;
            for (const DraftStep& s : rule.steps) seq.push_back(stored_step(s));
            stored.body = std::move(seq);
        } else {
            // Only the first step is stored outside a sequence. set_sequence() therefore asks
            // before a rule with several steps stops being one.
            stored.body = stored_step(rule.steps.front());
        }
        m.rules.push_back(std::move(stored));
    }
    return m;
}

Editor Editor::make(std::vector<ListEntry> list, std::optional<std::string> character_name) {
    Editor e;
    e.list = std::move(list);
    e.character_name = std::move(character_name);
    return e;
}

// Hands over the queued effects and leaves the queue empty, so each effect is fetched once and in
// the order it was queued.
std::vector<Effect> Editor::take_effects() { return std::exchange(effects, {}); }

// While a dialog is open the focus belongs to its layer, and the page's own focus waits unchanged
// underneath.
void Editor::focus(std::optional<Id> id) { pane.focus[dialog ? 1 : 0] = id; }

// Changes only the page kind and the focus. The rule, step, mode and edited step stay, which is
// how a picker still knows the rule it was opened from; callers set whatever must differ, scroll
// included.
void Editor::go(Page::Kind kind, std::optional<Id> to) {
    page.kind = kind;
    pane.focus[0] = to;
}

// Returns null without a draft or for an index past the end. The pointer does not survive adding
// or removing rules, so it is fetched again for each action.
DraftRule* Editor::rule_at(std::size_t index) {
    if (!draft || index >= draft->rules.size()) return nullptr;
    return &draft->rules[index];
}

// Makes a listed macro the current draft, replacing the one that was open without asking.
void Editor::open(const ListEntry& entry) {
    Draft d;
    d.name = entry.macro.name;
    d.icon = entry.macro.icon;
    d.id = entry.id;
    d.version = entry.version;
    // The id itself carries the owner: one bit marks the macros that belong to a character.
    d.character = (entry.id & kCharacterBit) != 0;
    d.state = entry.pending != 0 ? DraftState::Kept : DraftState::Unchanged;
    d.rules = draft_rules(entry.macro);
    draft = std::move(d);
    // Taken from the converted draft rather than from the entry, so later comparisons set like
    // against like and an untouched draft is equal to it.
    saved = SavedCopy{draft->name, draft->icon, draft->rules};
    list_status.reset();
    page = Page{};
    page.kind = P::Card;
    pane.scroll[0] = 0;
    pane.focus[0] = Id::of(K::Name);
}

// Starts a draft without an id. Its saved copy is empty, so a new card that nobody has filled in
// can be left without a question.
void Editor::open_new() {
    Draft d;
    d.character = owner;
    draft = std::move(d);
    saved = SavedCopy{{}, {}, {}};
    list_status.reset();
    page = Page{};
    page.kind = P::Card;
    pane.scroll[0] = 0;
    pane.focus[0] = Id::of(K::Name);
}

// To be called after every change to the draft. It compares contents instead of noting that
// something happened, so undoing an edit by hand makes the draft Unchanged again. The status and
// error marks go because they described the text before the edit.
void Editor::refresh_state() {
    if (!draft) return;
    if (saved) {
        const bool same = draft->name == saved->name && draft->icon == saved->icon && draft->rules == saved->rules;
        draft->state = same ? DraftState::Unchanged : DraftState::Changed;
    }
    draft->status.reset();
    draft->name_error = false;
    draft->error_rule.reset();
}

// The one way in for keys and pointer alike, so both follow the same rules from here on.
void Editor::activate(const Activation& record) {
    switch (record.kind) {
        case Activation::Kind::Back: back(); break;
        case Activation::Kind::StepValue: step_value(record.id, record.delta); break;
        case Activation::Kind::SetValue: set_value(record.id, record.index); break;
        case Activation::Kind::Press: press(record.id); break;
        case Activation::Kind::Nothing: break;
    }
}

// Goes up one level. An open dialog is the top level, so it closes first and the page under it
// stays. Subpages return the focus to the row they were opened from; the list, having no level
// above it, asks for the editor to close.
void Editor::back() {
    if (dialog) {
        dialog.reset();
        pane.focus[1].reset();
        return;
    }
    switch (page.kind) {
        case P::Icon: go(P::Card, Id::of(K::IconRow)); break;
        case P::Place: go(P::Card, Id::of(K::PutOnBar)); break;
        case P::PickPoint: leave_pick_point(); break;
        case P::PickAction:
            // From the step page (mode 2) back keeps the page as it is.
            if (page.mode != 2) go(P::Rule, std::nullopt);
            break;
        case P::Rule: go(P::Card, Id::of(K::RuleRow, static_cast<std::uint32_t>(page.rule))); break;
        case P::Step: go(P::Rule, Id::of(K::StepRow, static_cast<std::uint32_t>(page.step))); break;
        case P::List: effects.emplace_back(std::in_place_type<Close>); break;
        case P::Card:
            // Leaving the card drops the draft, so unsaved changes bring up the question first.
            if (draft_unsaved()) {
                ask_to_leave();
            } else {
                close_card();
            }
            break;
    }
}

// Compares contents and not only the state, so a Kept draft, whose contents equal the saved copy,
// does not count as unsaved. A draft that is Saving does, since its answer has not come yet.
bool Editor::draft_unsaved() const {
    if (!draft) return false;
    const bool same =
        saved && draft->name == saved->name && draft->icon == saved->icon && draft->rules == saved->rules;
    return !same || draft->state == DraftState::Saving;
}

// Moves to the card before asking, so the dialog has the card behind it even when it was opened
// from a subpage. The focus starts on the button that saves and leaves.
void Editor::ask_to_leave() {
    page = Page{};
    page.kind = P::Card;
    dialog = Dialog{Dialog::Kind::LeaveAsk, 0, 0, std::nullopt, 0};
    pane.focus[1] = Id::of(K::Confirm);
}

// Turning the sequence on, or off with fewer than two steps, loses nothing and happens at once.
// Turning it off with more would drop all but the first, so the rule stays as it is until the
// dialog is confirmed.
void Editor::set_sequence(bool on) {
    DraftRule* rule = page.kind == P::Rule ? rule_at(page.rule) : nullptr;
    if (rule == nullptr) return;
    if (on || rule->steps.size() < 2) {
        rule->sequence = on;
        refresh_state();
        return;
    }
    dialog = Dialog{Dialog::Kind::KeepFirst, page.rule, 0, std::nullopt, 0};
    // Starts on Cancel, so a hasty confirm does not throw steps away.
    pane.focus[1] = Id::of(K::Cancel);
}

// Moves a value by `delta`; for the two-way choices of a rule, 0 means flip. Each value belongs to
// one page, and a step for a page that is not open is ignored. The owner is the exception and can
// be set from any page.
void Editor::step_value(const Id& id, int delta) {
    DraftRule* rule = page.kind == P::Rule ? rule_at(page.rule) : nullptr;
    switch (id.kind) {
        case K::Owner: owner = delta > 0; break;
        case K::HeldChoice:
            if (rule != nullptr && id.value < 3) {
                // Added up as int and clamped before it is stored: 0 - 1 gives -1 and stays 0,
                // where an unsigned byte would wrap to 255.
                rule->held[id.value] = static_cast<std::uint8_t>(std::clamp(rule->held[id.value] + delta, 0, 2));
                refresh_state();
            }
            break;
        case K::Condition:
            if (rule != nullptr && id.value < 4) {
                std::uint8_t& c = rule->conditions[id.value];
                c = delta > 0 ? 1 : (delta < 0 ? 0 : static_cast<std::uint8_t>(c == 0 ? 1 : 0));
                refresh_state();
            }
            break;
        case K::Sequence:
            if (rule != nullptr) set_sequence(delta > 0 ? true : (delta < 0 ? false : !rule->sequence));
            break;
        case K::IconChoice:
            if (page.kind == P::Icon) {
                // Cell 0 stands for no icon and 1 to 19 for the named ones. A step past either end
                // leaves the cell where it is.
                const int next = page.cell + delta;
                if (next >= 0 && next <= 19) page.cell = static_cast<std::uint8_t>(next);
            }
            break;
        case K::Tier:
            if (page.kind == P::Place) page.tier = static_cast<std::uint8_t>(std::clamp(page.tier + delta, 0, 2));
            break;
        case K::Key:
            if (page.kind == P::Place) page.key = static_cast<std::uint8_t>(std::clamp(page.key + delta, 0, 7));
            break;
        default: break;
    }
}

// Sets a value by its index, as a tap on an item or a move between grid rows does. Indexes past
// the end are held to the last valid one.
void Editor::set_value(const Id& id, std::size_t v) {
    DraftRule* rule = page.kind == P::Rule ? rule_at(page.rule) : nullptr;
    switch (id.kind) {
        case K::Owner: owner = v == 1; break;
        case K::HeldChoice:
            if (rule != nullptr && id.value < 3) {
                rule->held[id.value] = static_cast<std::uint8_t>(std::min<std::size_t>(v, 2));
                refresh_state();
            }
            break;
        case K::Condition:
            if (rule != nullptr && id.value < 4) {
                rule->conditions[id.value] = v == 1 ? 1 : 0;
                refresh_state();
            }
            break;
        case K::Sequence: set_sequence(v == 1); break;
        case K::IconChoice:
            if (page.kind == P::Icon) page.cell = static_cast<std::uint8_t>(std::min<std::size_t>(v, 19));
            break;
        case K::Tier:
            if (page.kind == P::Place) page.tier = static_cast<std::uint8_t>(std::min<std::size_t>(v, 2));
            break;
        case K::Key:
            if (page.kind == P::Place) page.key = static_cast<std::uint8_t>(std::min<std::size_t>(v, 7));
            break;
        // Ids without a value of their own act as if they were pressed, so a tap on an item of
        // such a part still works.
        default: press(id); break;
    }
}

// Applies an action chosen in the picker. Mode 0 makes it the rule's only step; otherwise it
// becomes a further step, either at once or by way of the step page when it still needs words or a
// destination.
void Editor::pick(const Do& action) {
    DraftRule* rule = rule_at(page.rule);
    if (rule == nullptr) return;
    const std::size_t r = page.rule;
    if (page.mode == 0) {
        rule->steps = {DraftStep{action, std::nullopt}};
        refresh_state();
        go(P::Rule, Id::of(needs_input(action) ? K::Words : K::ActionRow));
        page.rule = r;
        return;
    }
    if (!needs_input(action)) {
        // A full rule takes no more steps, and the picker stays open.
        if (rule->steps.size() >= kMaxSteps) return;
        rule->steps.push_back(DraftStep{action, std::nullopt});
        refresh_state();
        go(P::Rule, Id::of(K::StepRow, static_cast<std::uint32_t>(rule->steps.size() - 1)));
        page.rule = r;
        return;
    }
    page = Page{};
    page.kind = P::Step;
    page.rule = r;
    // One past the last step marks an addition: with 2 steps the index is 2, and Done on the step
    // page appends. The rule is not touched before that, so backing out leaves no half-filled step
    // behind.
    page.step = rule->steps.size();
    page.edited = DraftStep{action, std::nullopt};
    pane.focus[0] = Id::of(K::Words);
}

// Returns to where the picker was opened from. In mode 2 that is the step page, restored whole
// from return_page with its unfinished step; otherwise it is the rule page.
void Editor::leave_pick_point() {
    if (page.mode == 2 && return_page) {
        page = *return_page;
        return_page.reset();
    } else {
        // Remembered because the fresh Page clears the rule index.
        const std::size_t r = page.rule;
        page = Page{};
        page.kind = P::Rule;
        page.rule = r;
    }
    pane.focus[0] = Id::of(K::PointRow);
}

void Editor::placed(std::string status) {
    if (draft) draft->status = Status{std::move(status), false, false, pane::Tone::Good};
    go(P::Card, Id::of(K::PutOnBar));
    pane.scroll[0] = 0;
}

// Gives the macro one place at most, and the slot one macro. Moving macro 7 from slot 3 to slot 5,
// held by macro 9, removes both rows and adds one for slot 5 with macro 7. With `put` false,
// `slot` is not looked at.
void Editor::set_place(std::uint32_t macro_id, bool put, std::uint8_t slot) {
    std::erase_if(bar, [&](const qm_proto::settings::BarSlot& row) {
        return row.macro_id == macro_id || (put && row.slot == slot);
    });
    if (put) {
        bar.push_back({slot, macro_id});
        std::stable_sort(bar.begin(), bar.end(), [](const auto& a, const auto& b) { return a.slot < b.slot; });
    }
    // The whole bar is sent, not the difference, so it has to be in its final form by now.
    effects.emplace_back(std::in_place_type<SaveBar>, SaveBar{bar});
}

// Handles presses in a fixed order: an open dialog takes all of them, then come Back and the text
// fields, which work alike on every page, and last the ids of the current page. An id the page
// does not handle does nothing.
void Editor::press(const Id& raw) {
    Id id = raw;
    // Pressing a cell or key in its grid is the same as pressing the page's own button, so the two
    // grids need no code of their own below.
    if (id.kind == K::IconChoice) id = Id::of(K::UseIcon);
    if (id.kind == K::Key) id = Id::of(K::PutIn);
    if (dialog) {
        dialog_press(id);
        return;
    }
    if (id.kind == K::Back) {
        back();
        return;
    }
    if (id.kind == K::Name || id.kind == K::Words) {
        // In text mode 1 the editor only notes which field is to receive text. In mode 2 it asks
        // for the text through an effect that carries the field's present value as the starting
        // point.
        if (text_mode == 1) text_target = id;
        if (text_mode == 2) {
            const bool words = id.kind == K::Words;
            effects.emplace_back(std::in_place_type<AskText>,
                                 AskText{strings::text(words ? "macro_words" : "macro_name"), field_value(words), words});
        }
        return;
    }
    switch (page.kind) {
        case P::List:
            if (id.kind == K::Macro) {
                // Looked up anew because the list may have been replaced since the page was drawn;
                // a macro that is gone opens nothing.
                const auto entry = std::find_if(list.begin(), list.end(), [&](const ListEntry& e) { return e.id == id.value; });
                if (entry != list.end()) open(*entry);
            } else if (id.kind == K::New) {
                open_new();
            } else if (id.kind == K::NewOpener) {
                // A ready-made example: one sequence of ability 1, attack and ability 1 again. It
                // is filled in after open_new() has set the empty saved copy, so it counts as
                // unsaved from the start.
                open_new();
                draft->name = strings::text("macro_opener_name");
                DraftRule rule;
                rule.sequence = true;
                rule.steps = {{Do::ability(0), std::nullopt}, {Do::attack(), std::nullopt}, {Do::ability(0), std::nullopt}};
                draft->rules.push_back(std::move(rule));
                refresh_state();
            }
            break;
        case P::Card:
            if (!draft) break;
            if (id.kind == K::RuleRow && id.value < draft->rules.size()) {
                go(P::Rule, Id::of(K::HeldChoice, 0));
                page.rule = id.value;
                pane.scroll[0] = 0;
            } else if (id.kind == K::AddRule && draft->rules.size() < kMaxRules) {
                // The empty rule joins the draft at once, before it has an action; save() refuses
                // the macro until it gets one.
                draft->rules.push_back(DraftRule{});
                refresh_state();
                go(P::Rule, Id::of(K::HeldChoice, 0));
                page.rule = draft->rules.size() - 1;
            } else if (id.kind == K::Save || id.kind == K::TryAgain) {
                save();
            } else if (id.kind == K::Delete) {
                // The focus starts on Cancel, so pressing confirm twice does not delete the macro.
                dialog = Dialog{Dialog::Kind::DeleteAsk, 0, 0, std::nullopt, 0};
                pane.focus[1] = Id::of(K::Cancel);
            } else if (id.kind == K::IconRow) {
                // Cell 0 is kept for a draft without an icon, or with a name the table does not
                // have. The icon at index i is therefore cell i + 1.
                std::uint8_t cell = 0;
                for (std::size_t i = 0; i < macro_icons::ICONS.size(); ++i) {
                    if (macro_icons::ICONS[i].name == draft->icon) cell = static_cast<std::uint8_t>(i + 1);
                }
                go(P::Icon, Id::of(K::IconChoice));
                page.cell = cell;
                pane.scroll[0] = 0;
            } else if (id.kind == K::PutOnBar && draft->id) {
                const std::uint32_t mine = *draft->id;
                const auto row = std::find_if(bar.begin(), bar.end(), [&](const auto& r) { return r.macro_id == mine; });
                // Starts at the macro's present place, then at the first free slot, and at slot 1
                // when there is none. Nothing on the bar changes until the choice is confirmed.
                const std::uint8_t slot = row != bar.end() ? row->slot : first_free_slot(bar, list).value_or(1);
                go(P::Place, Id::of(K::Key));
                page.tier = static_cast<std::uint8_t>((slot - 1) / 8);
                page.key = static_cast<std::uint8_t>((slot - 1) % 8);
                pane.scroll[0] = 0;
            }
            break;
        case P::Rule: {
            DraftRule* rule = rule_at(page.rule);
            if (rule == nullptr) break;
            const std::size_t i = page.rule;
            if (id.kind == K::ActionRow) {
                go(P::PickAction, std::nullopt);
                // Mode 0 tells pick() to replace the rule's action, while mode 1 below adds a
                // step. The rule index is still in the page, as go() leaves it.
                page.mode = 0;
            } else if (id.kind == K::PointRow) {
                go(P::PickPoint, std::nullopt);
                page.mode = 0;
            } else if (id.kind == K::AddStep && rule->steps.size() < kMaxSteps) {
                go(P::PickAction, std::nullopt);
                page.mode = 1;
            } else if (id.kind == K::StepRow && id.value < rule->steps.size()) {
                dialog = Dialog{Dialog::Kind::StepMenu, i, id.value, std::nullopt, 0};
                pane.focus[1] = Id::of(K::Change);
            } else if (id.kind == K::MoveUp && i > 0) {
                std::swap(draft->rules[i], draft->rules[i - 1]);
                // The page follows the moved rule, so a second press moves the same rule again.
                page.rule = i - 1;
                refresh_state();
            } else if (id.kind == K::MoveDown && i + 1 < draft->rules.size()) {
                std::swap(draft->rules[i], draft->rules[i + 1]);
                page.rule = i + 1;
                refresh_state();
            } else if (id.kind == K::Remove) {
                draft->rules.erase(draft->rules.begin() + static_cast<std::ptrdiff_t>(i));
                refresh_state();
                go(P::Card, Id::of(K::AddRule));
            } else if (id.kind == K::Done) {
                go(P::Card, Id::of(K::RuleRow, static_cast<std::uint32_t>(i)));
            }
            break;
        }
        case P::Step:
            if (id.kind == K::ActionRow || id.kind == K::PointRow) {
                // The picker reuses `page`, so the whole step page is set aside first, with its
                // edited step. Mode 2 then tells the picker to come back to it.
                return_page = page;
                const std::size_t r = page.rule;
                go(id.kind == K::ActionRow ? P::PickAction : P::PickPoint, std::nullopt);
                page.mode = 2;
                page.rule = r;
            } else if (id.kind == K::Done && step_ready(page.edited) == Readiness::Ready) {
                DraftRule* rule = rule_at(page.rule);
                if (rule == nullptr) break;
                const std::size_t s = page.step;
                // An index inside the rule replaces that step; an index past the end adds one, if
                // there is still room.
                if (s < rule->steps.size()) {
                    rule->steps[s] = page.edited;
                } else if (rule->steps.size() < kMaxSteps) {
                    rule->steps.push_back(page.edited);
                }
                refresh_state();
                go(P::Rule, Id::of(K::StepRow, static_cast<std::uint32_t>(s)));
            }
            break;
        case P::PickAction:
            if (id.kind == K::PickEntry && id.value < pick_list().size()) {
                const Do& chosen = pick_list()[id.value].action;
                if (page.mode == 2) {
                    if (!return_page) break;
                    page = *return_page;
                    return_page.reset();
                    // Only the action is exchanged; the step's option stays. The saved page has to
                    // be back in place first, or restoring it would overwrite the choice.
                    page.edited.action = chosen;
                    pane.focus[0] = Id::of(K::ActionRow);
                } else {
                    pick(chosen);
                }
            }
            break;
        case P::PickPoint:
            if (id.kind == K::Point) {
                const Do flight = Do::flight(static_cast<std::uint16_t>(id.value));
                if (page.mode == 2) {
                    // Written into the page that was set aside, because leave_pick_point() is
                    // about to put that page back. The draft itself changes only with Done on the
                    // step page.
                    if (return_page) return_page->edited.action = flight;
                } else if (DraftRule* rule = rule_at(page.rule); rule != nullptr && !rule->steps.empty()) {
                    rule->steps.front().action = flight;
                    refresh_state();
                }
                leave_pick_point();
            }
            break;
        case P::Icon:
            if (id.kind == K::UseIcon && draft) {
                // Cells count from 1, so cell 1 is the table's index 0. Cell 0 clears the icon.
                draft->icon = page.cell >= 1 && page.cell <= 19 ? std::string(macro_icons::ICONS[page.cell - 1].name) : "";
                refresh_state();
                go(P::Card, Id::of(K::IconRow));
            }
            break;
        case P::Place:
            if (!draft || !draft->id) break;
            if (id.kind == K::PutIn) {
                // Puts tier and key back into a slot number: tier 1 and key 1 give 1 * 8 + 1 + 1 =
                // 10.
                const auto slot = static_cast<std::uint8_t>(page.tier * 8 + page.key + 1);
                const std::uint32_t mine = *draft->id;
                const bool already = std::any_of(bar.begin(), bar.end(), [&](const auto& r) {
                    return r.macro_id == mine && r.slot == slot;
                });
                // The macro is there already, so the bar is not sent again and the page stays
                // open.
                if (already) break;
                set_place(mine, true, slot);
                placed(strings::format("macro_placed", {{"name", draft->name}, {"place", place_text(slot)}}));
            } else if (id.kind == K::TakeOff) {
                set_place(*draft->id, false, 0);
                placed(strings::format("macro_taken_off", {{"name", draft->name}}));
            }
            break;
    }
}

// Finds the words that typing goes to: on the step page those of the edited copy, on the rule page
// those of the first step. Null when that step says nothing, or on other pages.
const std::string* Editor::words_field() const {
    if (page.kind == P::Step) return page.edited.action.kind == Do::Kind::Say ? &page.edited.action.words : nullptr;
    if (page.kind == P::Rule && draft && page.rule < draft->rules.size()) {
        const DraftRule& rule = draft->rules[page.rule];
        if (!rule.steps.empty() && rule.steps.front().action.kind == Do::Kind::Say) return &rule.steps.front().action.words;
    }
    return nullptr;
}

// Casting const away is allowed here, as the object itself is not const in this overload.
std::string* Editor::words_field() { return const_cast<std::string*>(std::as_const(*this).words_field()); }

std::string Editor::field_value(bool words) const {
    if (!words) return draft ? draft->name : std::string();
    const std::string* field = words_field();
    return field != nullptr ? *field : std::string();
}

// Adds typed text to the focused field, leaving out control characters. Without a focus, or with
// one on something other than a text field, the text is dropped.
void Editor::text(std::string_view typed) {
    const std::optional<Id>& f = pane.focus[dialog ? 1 : 0];
    if (!f) return;
    if (f->kind == K::Name && draft) {
        for (const std::string& ch : typed_characters(typed)) {
            // Names are limited by characters, not bytes, and the limit is checked before each
            // one: what fits from a long paste is kept and the rest ignored.
            if (characters(draft->name) >= kMaxNameCharacters) break;
            draft->name += ch;
        }
        refresh_state();
    } else if (f->kind == K::Words) {
        std::string* words = words_field();
        if (words == nullptr) return;
        for (const std::string& ch : typed_characters(typed)) *words += ch;
        // Words are limited in bytes. They are cut after everything is added, and never in the
        // middle of a character.
        cut_to(*words, kMaxTypedWordBytes);
        // On the step page the words belong to a copy outside the draft, so the draft's state has
        // no reason to change yet.
        if (page.kind == P::Rule) refresh_state();
    }
}

// Takes the last character from the same field text() would add to, with the same rule for when
// the draft's state is refreshed.
void Editor::backspace() {
    const std::optional<Id>& f = pane.focus[dialog ? 1 : 0];
    if (!f) return;
    if (f->kind == K::Name && draft) {
        pop_character(draft->name);
        refresh_state();
    } else if (f->kind == K::Words) {
        std::string* words = words_field();
        if (words == nullptr) return;
        pop_character(*words);
        if (page.kind == P::Rule) refresh_state();
    }
}

}  // namespace qm_client::macro_editor
