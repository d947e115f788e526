// Bindings: which control drives which action, macro or modifier.
//
// Three presets are stored in the program (walk, controller, front). The
// in-world app's walk bindings are the walk preset with each binding family
// replaced by the account's saved rows for it; the front bindings are the front
// preset as it stands.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qm_proto/settings.hpp"
#include "qm_proto/settings/rows.hpp"

namespace qm_client::actions {

using qm_proto::settings::Binding;
using qm_proto::settings::BindingContext;
using qm_proto::settings::BindingTarget;
using qm_proto::settings::Control;

// The account sections of the four binding families.
inline constexpr std::string_view kKeyboardMouseSection = "bindings.keyboard_mouse";
inline constexpr std::string_view kGamepadSection = "bindings.gamepad";
inline constexpr std::string_view kRemoteSection = "bindings.remote";
inline constexpr std::string_view kTouchSection = "bindings.touch";

// What a control drives: an action id, or (not an action) a macro id, a
// modifier number or, for an unbound control, the control's own code.
struct Resolved {
    bool is_action = false;
    std::uint32_t value = 0;

    friend bool operator==(const Resolved&, const Resolved&) = default;
};

// The section that stores the rows of a control's family.
std::string_view section_of(Control control);
// The control's family section is not `section`.
bool in_other_section(std::string_view section, Control control);
// Every control outside the "bindings.gamepad" family.
bool not_gamepad(Control control);

// An ordered list of binding rows; where a lookup takes the first matching
// row, the order decides.
struct Bindings {
    std::vector<Binding> rows;

    // Replaces the family of `section`: its rows leave (the others keep their
    // order) and the given rows of that family are appended in order; rows of
    // other families are dropped. A section that names no family changes
    // nothing.
    void overlay(std::string_view section, std::vector<Binding> account_rows);

    // What `control` drives with no modifier held: while text is edited a
    // plain text-context row first, then a plain any-context row.
    Resolved resolve(Control control, bool text) const;

    // The first row of `control` in context any with exactly `held`; null when
    // there is none. held 0 gives the control's plain binding.
    const Binding* find(Control control, std::uint8_t held) const;

    friend bool operator==(const Bindings&, const Bindings&) = default;
};

// The stored presets as documents, and parsed (each parse is a new list).
std::string_view walk_preset_text();
std::string_view controller_preset_text();
std::string_view front_preset_text();
std::expected<std::vector<Binding>, std::string> walk_preset_rows();
// The front preset; a stored preset that does not parse stops the program
// with "valid bundled front bindings".
Bindings front_bindings();

// The in-world app's walk bindings for an account: the walk preset rows, then
// for every stored section of a binding family but the remote's, in ascending
// name order, its rows overlaid, then the same for every section write still
// queued, in queue order. A value that is not UTF-8 or not a valid bindings
// document is skipped: the rows before it stay in force.
Bindings walk_bindings(std::span<const Binding> preset, const std::map<std::string, qm_proto::settings::Copy>& stored,
                       std::span<const qm_proto::settings::Operation> pending);

// The caps-lock key is still plainly bound to walking (action 31); when it is
// not, the walk input's own walk latch must be cleared.
bool caps_lock_walks(const Bindings& bindings);

}  // namespace qm_client::actions

namespace qm_client::controls {

// The controller preset as a new list; a stored preset that does not parse
// stops the program with "valid bundled controller preset".
std::vector<qm_client::actions::Binding> preset_rows();

}  // namespace qm_client::controls
