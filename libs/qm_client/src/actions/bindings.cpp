/*
 * Holds the rows that tie a control to a target and finds the one that decides for a given input.
 * Rows sit in one flat vector searched from the front, so the first match wins and order matters.
 * The walk table starts as a copy of the preset, then takes stored account sections, then writes
 * still pending, with each overlay replacing the rows of one control family. A bundled preset that
 * fails to parse throws or returns its error, while a bad account value is skipped.
 */
#include "qm_client/actions/bindings.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "qm_core/text.hpp"

namespace qm_client::actions {
namespace {

using qm_proto::settings::ControlFamily;

// A section name names a family only when it is one of the four exactly.
bool names_family(std::string_view section) {
    return section == kKeyboardMouseSection || section == kGamepadSection || section == kRemoteSection ||
           section == kTouchSection;
}

// The text is built into the program, so a failed parse throws std::logic_error with stop as its
// message instead of reaching callers as a value.
std::vector<Binding> stored_rows(std::string_view text, const char* stop) {
    auto rows = qm_proto::settings::binding_rows(text);
    if (!rows) throw std::logic_error(stop);
    return std::move(*rows);
}

// A binding section's value overlaid under its name; a value that is not
// UTF-8 text or not a bindings document leaves the rows as they were.
void overlay_value(Bindings& bindings, std::string_view section, const qm_proto::Bytes& value) {
    const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
    if (!qm_core::is_utf8(text)) return;
    auto rows = qm_proto::settings::binding_rows(text);
    // Text that parses to no rows does go on to overlay(), which then clears the section.
    if (!rows) return;
    bindings.overlay(section, std::move(*rows));
}

// The sections the walk bindings take from the account: every binding
// family but the remote's, which only moves through menus.
bool walk_section(std::string_view name) {
    return name.size() > 8 && name.starts_with("bindings.") && name != kRemoteSection;
}

}  // namespace

std::string_view section_of(Control control) {
    switch (qm_proto::settings::family(control)) {
        case ControlFamily::kGamepad: return kGamepadSection;
        case ControlFamily::kRemote: return kRemoteSection;
        case ControlFamily::kTouch: return kTouchSection;
        case ControlFamily::kKeyboardMouse: break;
    }
    return kKeyboardMouseSection;
}

bool in_other_section(std::string_view section, Control control) { return section_of(control) != section; }

bool not_gamepad(Control control) { return section_of(control) != kGamepadSection; }

// Replaces a whole family, not single controls: a preset row the account does not list is gone,
// and account rows of another family are dropped.
void Bindings::overlay(std::string_view section, std::vector<Binding> account_rows) {
    if (!names_family(section)) return;
    // Erased first: find() takes the earliest match, so an old row left in front would hide the
    // new one.
    std::erase_if(rows, [&](const Binding& row) { return section_of(row.control) == section; });
    for (Binding& row : account_rows) {
        if (section_of(row.control) == section) rows.push_back(std::move(row));
    }
}

// The held set must match exactly: a row with held 1 is not found for 3. The pointer goes into
// rows and is dead once they change.
const Binding* Bindings::find(Control control, std::uint8_t held) const {
    for (const Binding& row : rows) {
        if (row.control == control && row.context == BindingContext::kAny && row.held == held) return &row;
    }
    return nullptr;
}

// With text true, keyboard_left in the front preset gives 15 through its text row; otherwise the
// plain row gives 7. A control with no row gives false and its own number.
Resolved Bindings::resolve(Control control, bool text) const {
    const Binding* deciding = nullptr;
    if (text) {
        for (const Binding& row : rows) {
            if (row.control == control && row.context == BindingContext::kText && row.held == 0) {
                deciding = &row;
                break;
            }
        }
    }
    if (deciding == nullptr) deciding = find(control, 0);
    if (deciding == nullptr) return {false, static_cast<std::uint32_t>(control)};
    return {deciding->target.kind == BindingTarget::Kind::kAction, deciding->target.value};
}

std::expected<std::vector<Binding>, std::string> walk_preset_rows() {
    return qm_proto::settings::binding_rows(walk_preset_text());
}

Bindings front_bindings() { return Bindings{stored_rows(front_preset_text(), "valid bundled front bindings")}; }

// The last value that parses wins: a pending write replaces the stored rows of its family, and one
// that cannot be read leaves them in place.
Bindings walk_bindings(std::span<const Binding> preset, const std::map<std::string, qm_proto::settings::Copy>& stored,
                       std::span<const qm_proto::settings::Operation> pending) {
    Bindings bindings{std::vector<Binding>(preset.begin(), preset.end())};
    for (const auto& [name, copy] : stored) {
        if (walk_section(name)) overlay_value(bindings, name, copy.value);
    }
    // A write still waiting for the service is newer than what it stored.
    for (const qm_proto::settings::Operation& operation : pending) {
        const auto* write = std::get_if<qm_proto::settings::Operation::WriteSection>(&operation.value);
        if (write != nullptr && walk_section(write->section)) overlay_value(bindings, write->section, write->value);
    }
    return bindings;
}

// The kind is compared too, so a macro or modifier numbered 31 does not count.
bool caps_lock_walks(const Bindings& bindings) {
    const Binding* plain = bindings.find(Control::kKeyboardCapsLock, 0);
    return plain != nullptr && plain->target == BindingTarget{BindingTarget::Kind::kAction, 31};
}

}  // namespace qm_client::actions

namespace qm_client::controls {

std::vector<actions::Binding> preset_rows() {
    return actions::stored_rows(actions::controller_preset_text(), "valid bundled controller preset");
}

}  // namespace qm_client::controls
