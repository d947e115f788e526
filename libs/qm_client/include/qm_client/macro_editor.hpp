// The macro editor: the pane screen in which the player lists, creates,
// edits and deletes macros and puts them on the action bar.
//
// The editor never writes settings. It edits a draft copy of one macro and
// queues effects (settings operations, a text-entry request, a close
// request) that the in-world app takes whole once per frame and carries out;
// the answers come back on later frames.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qm_client/pane.hpp"
#include "qm_core/macros.hpp"
#include "qm_proto/settings.hpp"
#include "qm_proto/settings/rows.hpp"

namespace qm_client::macro_editor {

using qm_core::macros::Macro;

// Macro ids with the top bit set belong to the current character.
inline constexpr std::uint32_t kCharacterBit = 0x80000000u;
inline constexpr std::size_t kMaxRules = 8;
inline constexpr std::size_t kMaxSteps = 8;
inline constexpr std::size_t kMaxNameCharacters = 32;
inline constexpr std::size_t kMaxTypedWordBytes = 1020;
inline constexpr std::size_t kMaxSayBytes = 255;
inline constexpr std::size_t kBarSlots = 24;
inline constexpr std::uint16_t kAccountMacroLimit = 120;
inline constexpr std::uint16_t kCharacterMacroLimit = 60;

// The element ids of the editor's pane.
struct Id {
    enum class Kind : std::uint8_t {
        Back, Owner, Macro, New, NewOpener, Name, RuleRow, AddRule, Save, Delete, TryAgain, HeldChoice, Condition,
        ActionRow, Words, PointRow, Sequence, StepRow, AddStep, Done, MoveUp, MoveDown, Remove, PickEntry, Point,
        IconRow, IconChoice, UseIcon, PutOnBar, Tier, Key, PutIn, TakeOff, Confirm, Cancel, Other, Change,
    };
    Kind kind = Kind::Back;
    std::uint32_t value = 0;  // the payload of the kinds that carry one, else 0

    static Id of(Kind kind, std::uint32_t value = 0) { return {kind, value}; }
    friend bool operator==(const Id&, const Id&) = default;
};

// The action of one step.
struct Do {
    enum class Kind : std::uint8_t { Use, Mount, Say, TakeFlight, Action, Attack, Ability };
    Kind kind = Kind::Use;
    std::string words;       // Say
    std::uint32_t value = 0;  // TakeFlight point (0 not chosen), Action id, Ability n

    static Do use() { return {Kind::Use, {}, 0}; }
    static Do say(std::string words) { return {Kind::Say, std::move(words), 0}; }
    static Do flight(std::uint16_t point) { return {Kind::TakeFlight, {}, point}; }
    static Do attack() { return {Kind::Attack, {}, 0}; }
    static Do ability(std::uint8_t n) { return {Kind::Ability, {}, n}; }
    friend bool operator==(const Do&, const Do&) = default;
};

struct DraftStep {
    Do action;
    std::optional<std::uint8_t> option;  // carried unchanged from the stored action
    friend bool operator==(const DraftStep&, const DraftStep&) = default;
};

struct DraftRule {
    std::vector<std::uint8_t> other_conditions;  // codes the editor does not show
    std::vector<DraftStep> steps;
    std::array<std::uint8_t, 4> conditions{};  // mounted, swimming, climbing, indoors: 0 either, 1 yes
    bool sequence = false;
    std::array<std::uint8_t, 3> held{};  // modifiers 1..3: 0 either, 1 held, 2 not held
    friend bool operator==(const DraftRule&, const DraftRule&) = default;
};

struct Status {
    std::string text;
    bool alert = false;
    bool retry = false;
    pane::Tone tone = pane::Tone::Plain;
};

enum class DraftState : std::uint8_t { Unchanged = 0, Changed = 1, Saving = 2, Saved = 3, Kept = 4 };

struct Draft {
    std::string name;
    std::string icon;  // one of the macro icon names, or empty for the name's letters
    std::vector<DraftRule> rules;
    std::optional<Status> status;
    std::optional<std::uint32_t> id;
    std::uint64_t version = 0;
    bool character = false;
    std::optional<std::pair<std::size_t, std::uint8_t>> error_rule;  // rule, kind
    bool name_error = false;
    DraftState state = DraftState::Unchanged;
};

struct SavedCopy {
    std::string name;
    std::string icon;
    std::vector<DraftRule> rules;
};

struct ListEntry {
    Macro macro;
    std::uint64_t version = 0;
    std::uint32_t id = 0;
    std::uint8_t pending = 0;
};

struct Page {
    enum class Kind : std::uint8_t { List, Card, Rule, Step, PickAction, PickPoint, Icon, Place };
    Kind kind = Kind::List;
    std::size_t rule = 0;
    std::size_t step = 0;
    DraftStep edited;       // Step
    std::uint8_t mode = 0;  // PickAction 0, 1, 2; PickPoint 0, 2
    std::uint8_t cell = 0;  // Icon: 0 the name's letters, n icon n - 1
    std::uint8_t tier = 0;  // Place
    std::uint8_t key = 0;   // Place
};

struct Dialog {
    enum class Kind : std::uint8_t { DeleteAsk, LeaveAsk, StepMenu, KeepFirst, NoRoom, Gone, Conflict };
    Kind kind = Kind::DeleteAsk;
    std::size_t rule = 0;
    std::size_t step = 0;
    std::optional<Macro> other;  // Conflict: the other device's macro
    std::uint64_t version = 0;
};

struct SaveMacro {
    bool character = false;
    std::optional<std::uint32_t> id;
    std::uint64_t version = 0;
    std::vector<std::uint8_t> record;
};
struct DeleteMacro {
    std::uint32_t id = 0;
    std::uint64_t version = 0;
};
struct SaveBar {
    std::vector<qm_proto::settings::BarSlot> rows;
};
struct AskText {
    std::string label;
    std::string value;
    bool words = false;
};
struct Close {};
using Effect = std::variant<SaveMacro, DeleteMacro, SaveBar, AskText, Close>;

// One change asked of the editor.
struct Activation {
    enum class Kind : std::uint8_t { Press, SetValue, StepValue, Nothing, Back };
    Kind kind = Kind::Nothing;
    Id id;
    std::size_t index = 0;
    int delta = 0;

    static Activation press(Id id) { return {Kind::Press, id, 0, 0}; }
    static Activation set(Id id, std::size_t index) { return {Kind::SetValue, id, index, 0}; }
    static Activation step(Id id, int delta) { return {Kind::StepValue, id, 0, delta}; }
    static Activation back() { return {Kind::Back, {}, 0, 0}; }
};

struct PickEntry {
    Do action;
    std::optional<std::string_view> hint;  // UI text key
};

// What the in-world app hands an open editor on every frame, after the
// answers and before it takes the effects: fresh copies of the macro list,
// the flight points the character knows, the bar rows, and the live state
// (mounted, swimming, climbing, indoors; held modifiers, bit 0 modifier 1).
struct Inputs {
    std::vector<ListEntry> list;
    std::vector<std::uint16_t> flight_points;
    std::vector<qm_proto::settings::BarSlot> bar;
    std::array<bool, 4> live{};
    std::uint8_t live_held = 0;
};

// The action pick list, in the order it is shown.
const std::vector<PickEntry>& pick_list();

// The UI text of a step's action.
std::string step_label(const Do& action);

enum class Readiness : std::uint8_t { Ready, Missing, TooLong };
Readiness step_ready(const DraftStep& step);

// "macro_place" for slot 1..24: its tier and key letter.
std::string place_text(std::uint8_t slot);

// The first slot that no bar row names, or whose row names a macro not in
// the list; none when all 24 hold listed macros.
std::optional<std::uint8_t> first_free_slot(const std::vector<qm_proto::settings::BarSlot>& bar,
                                            const std::vector<ListEntry>& list);

// The draft of a stored macro, and the stored macro of a draft.
std::vector<DraftRule> draft_rules(const Macro& macro);
Macro to_macro(const std::string& name, const std::string& icon, const std::vector<DraftRule>& rules);

// "macro_count": a number and its maximum.
std::string macro_count(std::size_t n, std::size_t count);
// The words of a Say step, the destination of a chosen flight, else empty.
std::string step_detail(const Do& action);
// A macro's icon, or the first two characters of its trimmed name.
pane::Emblem macro_emblem(std::string_view icon, std::string_view name);

class Editor {
public:
    static Editor make(std::vector<ListEntry> list, std::optional<std::string> character_name);

    void activate(const Activation& record);
    // Replaces the list, the flight points, the bar (kept sorted by slot) and
    // the live state.
    void follow(Inputs inputs);
    void back();
    void text(std::string_view typed);
    void backspace();
    std::string field_value(bool words) const;
    void set_place(std::uint32_t macro_id, bool put, std::uint8_t slot);

    void open(const ListEntry& entry);
    void open_new();
    void refresh_state();

    // The page as pane layer 0, rebuilt from the state every frame.
    pane::Layer<Id> page_layer() const;
    // One frame: lays out, updates and draws the page and the dialog over it.
    void show(const pane::Frame& frame, pane::FrontFrame& list, bool wide_layout);

    // Keyboard and controller navigation of the top layer: 0 previous, 1 next,
    // 2 left, 3 right, 4 confirm, 5 back.
    void key(std::uint8_t nav);
    // Every control pressed while the editor is open, from the keyboard, a
    // controller or a remote: moves as pane::nav_of says (the page keys and
    // the shoulders page the top layer). Releases do nothing.
    void control(qm_proto::settings::Control control, bool pressed);
    // The start button: the editor closes (queues Close), dropping any
    // dialog; a draft changed since it was opened or saved (or still saving)
    // is not dropped: the card asks first (LeaveAsk), as its Back does.
    void close();
    // The pointer pressed at a point, moved while pressed, and released: a
    // release over the pressed element activates it.
    void press_at(pane::Point point);
    void drag(pane::Point point);
    void release(pane::Point point);

    // The dialog layer of the open dialog, or none.
    std::optional<pane::Layer<Id>> dialog_layer() const;
    // Checks and encodes the draft and queues its SaveMacro, or refuses.
    void save();
    // An answer to an operation the editor caused, or a refusal of one by the
    // account copy. Only a write_macro answered while the draft is saving counts.
    void reply(const qm_proto::settings::Operation& operation, const qm_proto::settings::Reply& answer);
    // Drops the draft and shows the list.
    void close_card();
    // The draft differs from its saved copy, or its save is under way.
    bool draft_unsaved() const;
    // The card with the leave question over it.
    void ask_to_leave();

    // The queued effects, oldest first; the queue is left empty.
    std::vector<Effect> take_effects();

    pane::Pane<Id> pane;
    std::vector<ListEntry> list;
    std::vector<Effect> effects;
    std::array<std::string, 3> modifier_labels{"1", "2", "3"};
    std::vector<std::uint16_t> flight_points;
    std::vector<qm_proto::settings::BarSlot> bar;  // sorted by slot
    std::optional<std::string> character_name;
    std::optional<Draft> draft;
    std::optional<SavedCopy> saved;
    std::optional<std::pair<std::string, pane::Tone>> list_status;
    std::optional<Dialog> dialog;
    Page page;
    std::optional<Page> return_page;
    std::optional<Id> text_target;
    bool owner = false;  // false: account macros; true: the character's
    bool leave_after_save = false;
    std::array<bool, 4> live{};  // mounted, swimming, climbing, indoors
    std::uint8_t live_held = 0;
    bool wide = false;
    std::uint8_t text_mode = 0;

private:
    void press(const Id& id);
    void dialog_press(const Id& id);
    void refuse(std::string text, bool retry = false, pane::Tone tone = pane::Tone::Danger, bool alert = true);
    void delete_draft();
    void step_value(const Id& id, int delta);
    void set_value(const Id& id, std::size_t v);
    void set_sequence(bool on);
    void go(Page::Kind kind, std::optional<Id> focus);
    void focus(std::optional<Id> id);
    void pick(const Do& action);
    void leave_pick_point();
    void placed(std::string status);
    DraftRule* rule_at(std::size_t index);
    // The words the focused Words field edits: the Step page's step, or the
    // Rule page's first step when it says something.
    const std::string* words_field() const;
    std::string* words_field();
    void list_page(pane::Layer<Id>& layer) const;
    void card_page(pane::Layer<Id>& layer) const;
    void rule_page(pane::Layer<Id>& layer) const;
    void step_page(pane::Layer<Id>& layer) const;
    void icon_page(pane::Layer<Id>& layer) const;
    void place_page(pane::Layer<Id>& layer) const;
    std::optional<std::uint8_t> bar_slot_of(std::uint32_t macro_id) const;
    const ListEntry* listed(std::uint32_t macro_id) const;
    bool fires_now(const DraftRule& rule) const;
    std::size_t top() const { return dialog ? 1 : 0; }
};

}  // namespace qm_client::macro_editor
