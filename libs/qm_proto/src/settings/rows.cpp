/*
 * Reads and checks the two row lists of the settings, input bindings and action bar slots, and
 * sorts controls into families. Bindings go through three stages: the document is parsed and its
 * shape checked, each object becomes a Binding, and then the finished rows are checked for
 * targets, held modifiers and duplicates. Bar rows are read straight into their type and checked
 * in one pass. The first failure ends the work with its message, so the order of the stages and
 * checks decides which message a caller sees.
 */
#include <bitset>
#include <limits>
#include <map>
#include <unordered_set>

#include "qm_core/actions.hpp"
#include "qm_proto/settings/rows.hpp"

namespace qm_proto::settings {
namespace {

constexpr std::string_view kNotObjects = "bindings must be an array of objects";
constexpr std::string_view kNoTarget = "data did not match any variant of untagged enum BindingTarget";
constexpr std::string_view kUnregistered = "binding names an unregistered action";
constexpr std::string_view kUnknownModifier = "binding names an unknown modifier";
constexpr std::string_view kDuplicate = "duplicate input binding";
constexpr std::string_view kBarImpossible = "action bar names a slot or a macro that cannot be";
constexpr std::string_view kBarTwice = "action bar names a slot or a macro twice";

// A modifier as a target is a number from 1 to 3, while held is a mask over all three and so runs
// from 0 to 7.
constexpr std::uint8_t kMaxModifier = 3;
constexpr std::uint8_t kMaxHeld = 7;  // the three modifier bits
constexpr std::uint8_t kMaxSlot = 24;

using qm_json::Number;
using qm_json::Value;

// A member's value read as T by the same kinds that read whole texts, so the
// messages are the JSON reader's own; a bindings row is taken apart as a
// parsed value, whose messages carry no place.
template <class T>
std::expected<T, std::string> member_as(const Value& value) {
    auto read = qm_json::read<T>(qm_json::to_json(value));
    if (!read) return std::unexpected(read.error().message());
    return *read;
}

// An integer written without fraction or exponent, at most `max`.
bool whole_at_most(const Value& value, std::uint64_t max, std::uint32_t& out) {
    const auto* n = std::get_if<Number>(&value.data);
    if (n == nullptr || n->form != Number::Form::kUnsigned || n->unsigned_value > max) return false;
    // The cast loses nothing as long as max fits 32 bits, as it does for both limits passed below.
    out = static_cast<std::uint32_t>(n->unsigned_value);
    return true;
}

// The members left after control, context and held must name one target.
std::expected<BindingTarget, std::string> target_of(const std::vector<std::pair<std::string_view, const Value*>>& kept) {
    // A member with an unknown name counts as well, so a row with "action" and a stray "note" is
    // refused here, as is a row with no target at all.
    if (kept.size() != 1) return std::unexpected(std::string(kNoTarget));
    const auto& [name, value] = kept.front();
    BindingTarget target;
    if (name == "action" || name == "macro_id") {
        target.kind = name == "action" ? BindingTarget::Kind::kAction : BindingTarget::Kind::kMacro;
        if (whole_at_most(*value, std::numeric_limits<std::uint32_t>::max(), target.value)) return target;
    } else if (name == "modifier") {
        target.kind = BindingTarget::Kind::kModifier;
        // The limit here is the width of a byte, not the number of modifiers: 4 passes and is
        // refused later by target_exists, while 256 is refused here with the other message.
        if (whole_at_most(*value, std::numeric_limits<std::uint8_t>::max(), target.value)) return target;
    }
    return std::unexpected(std::string(kNoTarget));
}

std::expected<Binding, std::string> read_binding(const Value::Object& members) {
    // A repeated name keeps its last value, and the members are then taken in
    // byte order of their names: which failure a row reports depends on it.
    std::map<std::string_view, const Value*> by_name;
    // The order is action, context, control, held, so a row whose context and control are both bad
    // reports the context. The map holds pointers into members, which must stay alive until the
    // row is built.
    for (const Value::Member& m : members) by_name.insert_or_assign(m.name, &m.value);

    // Only control is required; a row without context or held keeps the defaults of Binding.
    Binding row;
    bool has_control = false;
    std::vector<std::pair<std::string_view, const Value*>> kept;
    for (const auto& [name, value] : by_name) {
        if (name == "control") {
            auto control = member_as<Control>(*value);
            if (!control) return std::unexpected(std::move(control.error()));
            row.control = *control;
            has_control = true;
        } else if (name == "context") {
            auto context = member_as<BindingContext>(*value);
            if (!context) return std::unexpected(std::move(context.error()));
            row.context = *context;
        } else if (name == "held") {
            // Values from 8 to 255 fit the type and get through here; binding_rows refuses them
            // later as unknown modifiers.
            auto held = member_as<std::uint8_t>(*value);
            if (!held) return std::unexpected(std::move(held.error()));
            row.held = *held;
        } else {
            kept.emplace_back(name, value);
        }
    }
    // Tested after the loop, so a bad context or held is reported before a missing control, and a
    // missing control before a bad target.
    if (!has_control) return std::unexpected(std::string("missing field `control`"));
    auto target = target_of(kept);
    if (!target) return std::unexpected(std::move(target.error()));
    row.target = *target;
    return row;
}

// An action must be registered, but for a macro only id 0 is ruled out: whether a macro with that
// id exists is not asked here.
bool target_exists(const BindingTarget& target) {
    switch (target.kind) {
        case BindingTarget::Kind::kAction: return qm_core::actions::find(target.value).has_value();
        case BindingTarget::Kind::kMacro: return target.value != 0;
        case BindingTarget::Kind::kModifier: return target.value >= 1 && target.value <= kMaxModifier;
    }
    return false;
}

}  // namespace

ControlFamily family(Control control) {
    using C = Control;
    switch (control) {
        case C::kTouchRoll: return ControlFamily::kTouch;
        case C::kRemoteLongPress:
        case C::kRemoteUp:
        case C::kRemoteDown:
        case C::kRemoteLeft:
        case C::kRemoteRight:
        case C::kRemoteConfirm:
        case C::kRemoteBack:
        case C::kRemotePlayPause:
        case C::kRemoteDoubleClick: return ControlFamily::kRemote;
        case C::kGamepadLeftShoulder:
        case C::kGamepadRightShoulder:
        case C::kGamepadAscend:
        case C::kGamepadDescend:
        case C::kGamepadFly:
        case C::kGamepadUse:
        case C::kGamepadMount:
        case C::kGamepadUp:
        case C::kGamepadDown:
        case C::kGamepadLeft:
        case C::kGamepadRight:
        case C::kGamepadConfirm:
        case C::kGamepadBack:
        case C::kGamepadDpadUp:
        case C::kGamepadDpadRight:
        case C::kGamepadDpadDown:
        case C::kGamepadDpadLeft:
        case C::kGamepadView:
        case C::kGamepadRightStickClick: return ControlFamily::kGamepad;
        // A control not listed above lands here, so a new touch, remote or gamepad control needs
        // its own case. Otherwise Operation::validate would refuse it in its own bindings section
        // and accept it in the keyboard and mouse one.
        default: return ControlFamily::kKeyboardMouse;
    }
}

bool is_gamepad(Control control) { return family(control) == ControlFamily::kGamepad; }

// Narrower than the family: the camera and pointer controls listed here belong to kKeyboardMouse,
// yet the answer for them is false.
bool is_keyboard_mouse(Control control) {
    using C = Control;
    if (family(control) != ControlFamily::kKeyboardMouse) return false;
    switch (control) {
        case C::kCameraHorizontal:
        case C::kCameraVertical:
        case C::kCameraDistance:
        case C::kPointerMove:
        case C::kPointerActivate:
        case C::kPointerScroll:
        case C::kPointerSecondary:
        case C::kPointerBack:
        case C::kPointerMiddle: return false;
        default: return true;
    }
}

std::expected<std::vector<Binding>, std::string> binding_rows(std::string_view text) {
    const auto document = qm_json::read<Value>(text);
    if (!document) return std::unexpected(document.error().text());
    // The shape of the whole document is checked before any row is read.
    const auto* elements = std::get_if<Value::Array>(&document->data);
    if (elements == nullptr) return std::unexpected(std::string(kNotObjects));
    for (const Value& element : *elements) {
        if (!std::holds_alternative<Value::Object>(element.data)) return std::unexpected(std::string(kNotObjects));
    }

    std::vector<Binding> rows;
    rows.reserve(elements->size());
    for (const Value& element : *elements) {
        auto row = read_binding(std::get<Value::Object>(element.data));
        if (!row) return std::unexpected(std::move(row.error()));
        rows.push_back(*row);
    }

    // A control may have one row per context and held value; the targets do
    // not count. Held values reach the set only once known to be at most 7.
    std::bitset<kControlCount * 2 * (kMaxHeld + 1)> seen;
    // Starts once every row has been read, so a malformed last row is reported before a duplicate
    // among the first ones.
    for (const Binding& row : rows) {
        // Comes before the held test, so a row with both faults reports its target.
        if (!target_exists(row.target)) return std::unexpected(std::string(kUnregistered));
        if (row.held > kMaxHeld) return std::unexpected(std::string(kUnknownModifier));
        // Each control takes 16 bits, eight for each of two contexts. Control 3 with context 1 and
        // held 5 gives (3 * 2 + 1) * 8 + 5 = 61, and the next control starts at 64. A third
        // context would run into the next control's bits unless the factor 2 grew here and in the
        // size of the set.
        const std::size_t key = (static_cast<std::size_t>(row.control) * 2 + static_cast<std::size_t>(row.context)) *
                                    (kMaxHeld + 1) +
                                row.held;
        if (seen.test(key)) return std::unexpected(std::string(kDuplicate));
        seen.set(key);
    }
    return rows;
}

std::expected<std::vector<BarSlot>, std::string> bar_rows(std::string_view text) {
    auto rows = qm_json::read<std::vector<BarSlot>>(text);
    if (!rows) return std::unexpected(rows.error().text());
    // Bits are indexed by slot number, so bit 0 stays unused.
    std::bitset<kMaxSlot + 1> slots;
    std::unordered_set<std::uint32_t> macros;
    for (const BarSlot& row : *rows) {
        // The range test has to come first, because testing a bit past slot 24 would throw.
        if (row.slot < 1 || row.slot > kMaxSlot || row.macro_id == 0) return std::unexpected(std::string(kBarImpossible));
        // A macro may stand in one slot only, just as a slot may hold one macro; insert reports a
        // macro already seen.
        if (slots.test(row.slot) || !macros.insert(row.macro_id).second) return std::unexpected(std::string(kBarTwice));
        slots.set(row.slot);
    }
    return std::move(*rows);
}

}  // namespace qm_proto::settings
