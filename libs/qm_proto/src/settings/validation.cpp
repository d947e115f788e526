#include <algorithm>
#include <array>

#include "qm_core/macros.hpp"
#include "qm_proto/settings.hpp"
#include "qm_proto/settings/interface.hpp"
#include "qm_proto/settings/rows.hpp"

namespace qm_proto::settings {
namespace {

// Add-on sections belong to add-ons; this client neither reads nor writes one.
constexpr std::string_view kAddonPrefix = "addon.";
constexpr std::uint32_t kCharacterMacroBit = std::uint32_t{1} << 31;

enum class Content : std::uint8_t { kInterface, kActionBar, kBindings };

struct Section {
    std::string_view name;
    Content content;
    ControlFamily family;  // of a binding section's controls
};

constexpr std::array<Section, 6> kSections{{
    {"interface", Content::kInterface, ControlFamily::kTouch},
    {"action_bar", Content::kActionBar, ControlFamily::kTouch},
    {"bindings.touch", Content::kBindings, ControlFamily::kTouch},
    {"bindings.remote", Content::kBindings, ControlFamily::kRemote},
    {"bindings.gamepad", Content::kBindings, ControlFamily::kGamepad},
    {"bindings.keyboard_mouse", Content::kBindings, ControlFamily::kKeyboardMouse},
}};

const Section* find_section(std::string_view name) {
    for (const Section& s : kSections) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

// The refusing reader's message is dropped: the answer is only the reason.
bool content_accepted(const Section& section, const Bytes& value) {
    const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
    switch (section.content) {
        case Content::kInterface: return interface_acceptable(value);
        case Content::kActionBar: return bar_rows(text).has_value();
        case Content::kBindings: {
            const auto rows = binding_rows(text);
            return rows &&
                   std::ranges::all_of(*rows, [&](const Binding& b) { return family(b.control) == section.family; });
        }
    }
    return false;
}

// In each check the first rule that fails gives the answer, and the order of
// the rules is part of the contract: an add-on section is reserved whatever
// else is wrong, a negative version is invalid before any length is looked at.
std::optional<ReplyReason> check_name(std::string_view name, const Section*& section) {
    if (name.starts_with(kAddonPrefix)) return ReplyReason::kReserved;
    section = find_section(name);
    if (section == nullptr) return ReplyReason::kInvalid;
    return std::nullopt;
}

std::optional<ReplyReason> check(const operation::ReadSection& op, const Limits&) {
    const Section* section = nullptr;
    return check_name(op.section, section);
}

std::optional<ReplyReason> check(const operation::WriteSection& op, const Limits& limits) {
    const Section* section = nullptr;
    if (const auto refused = check_name(op.section, section)) return refused;
    if (op.version < 0) return ReplyReason::kInvalid;
    if (op.value.size() > limits.section_value_bytes) return ReplyReason::kSize;
    if (!content_accepted(*section, op.value)) return ReplyReason::kInvalid;
    return std::nullopt;
}

std::optional<ReplyReason> check(const operation::ReadMacros&, const Limits&) { return std::nullopt; }
std::optional<ReplyReason> check(const operation::ReadAccount&, const Limits&) { return std::nullopt; }

std::optional<ReplyReason> check(const operation::WriteMacro& op, const Limits& limits) {
    if (op.version < 0) return ReplyReason::kInvalid;
    // A new macro starts at version 0.
    if (!op.id && op.version != 0) return ReplyReason::kInvalid;
    if (op.id) {
        if (*op.id == 0) return ReplyReason::kInvalid;
        // Bit 31 of an id is set exactly for character macros.
        if (((*op.id & kCharacterMacroBit) != 0) != op.character) return ReplyReason::kInvalid;
    }
    const std::uint64_t max_record = std::min<std::uint64_t>(limits.macro_record_bytes, qm_core::macros::kMaxRecordBytes);
    if (op.record.size() > max_record) return ReplyReason::kSize;
    if (!qm_core::macros::Macro::decode(op.record)) return ReplyReason::kInvalid;
    return std::nullopt;
}

std::optional<ReplyReason> check(const operation::DeleteMacro& op, const Limits&) {
    if (op.id == 0 || op.version < 1) return ReplyReason::kInvalid;
    return std::nullopt;
}

}  // namespace

std::optional<ReplyReason> Operation::validate(const Limits& limits) const {
    return std::visit([&](const auto& op) { return check(op, limits); }, value);
}

}  // namespace qm_proto::settings
