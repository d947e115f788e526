// Words for the binding vocabulary: how a control is named in sentences and
// lists, what its key cap reads, and what a binding target is called.
#pragma once

#include <string>

#include "qm_client/actions/bindings.hpp"

namespace qm_client::controls {

using actions::BindingTarget;
using actions::Control;

// The control's name with every word capitalised and the underscores
// removed: keyboard_caps_lock is KeyboardCapsLock.
std::string camel_name(Control control);

// The label of a control in sentences and lists: a UI text for the keys whose
// name needs words ("Caps Lock", "Left click"), else the cap text.
std::string control_label(Control control);

// The short label printed on a key cap: a fixed label ("LB", "Mouse 1"), or
// the camel name without its device words (W, Space, DpadUp, 1).
std::string cap_text(Control control);

// What a binding drives, for the controls screen: "Slot 3", an action's
// label, "Macro", or a modifier tier.
std::string target_name(const BindingTarget& target);

}  // namespace qm_client::controls
