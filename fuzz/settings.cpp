// Any bytes read as each account-settings document: binding rows, action-bar
// rows, an interface value, a list of operations. Accepted rows keep their
// rules and read back the same when written again; every operation is
// validated, and every section write of the bytes is too.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <tuple>
#include <span>
#include <string>
#include <string_view>

#include "qm_core/actions.hpp"
#include "qm_proto/settings.hpp"
#include "qm_proto/settings/interface.hpp"
#include "qm_proto/settings/rows.hpp"

namespace {

using namespace qm_proto::settings;

void check_bindings(std::string_view text) {
    const auto rows = binding_rows(text);
    if (!rows) return;
    std::string again = "[";
    std::set<std::tuple<int, int, int>> seen;
    for (const Binding& row : *rows) {
        if (row.held > 7 || !seen.emplace(int(row.control), int(row.context), row.held).second) std::abort();
        static constexpr const char* kMembers[] = {"action", "macro_id", "modifier"};
        if (again.size() > 1) again += ',';
        again += "{\"control\":\"" + std::string(name(row.control)) + "\",\"held\":" + std::to_string(row.held);
        again += row.context == BindingContext::kText ? ",\"context\":\"text\"," : ",";
        again += "\"" + std::string(kMembers[int(row.target.kind)]) + "\":" + std::to_string(row.target.value) + "}";
    }
    again += "]";
    const auto back = binding_rows(again);
    if (!back || *back != *rows) std::abort();
}

void check_bar(std::string_view text) {
    const auto rows = bar_rows(text);
    if (!rows) return;
    std::string again = "[";
    for (const BarSlot& row : *rows) {
        if (row.slot < 1 || row.slot > 24 || row.macro_id == 0) std::abort();
        if (again.size() > 1) again += ',';
        again += "[" + std::to_string(row.slot) + "," + std::to_string(row.macro_id) + "]";
    }
    again += "]";
    const auto back = bar_rows(again);
    if (!back || *back != *rows) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qm_proto::Bytes bytes(data, data + size);
    check_bindings(text);
    check_bar(text);
    (void)interface_acceptable(std::span(data, size));

    constexpr Limits kLimits{1024, 65536};
    for (const char* section : {"interface", "action_bar", "bindings.touch", "bindings.remote", "bindings.gamepad",
                                "bindings.keyboard_mouse"}) {
        (void)Operation{Operation::WriteSection{section, 0, bytes}}.validate(kLimits);
    }
    (void)Operation{Operation::WriteMacro{false, 1, 0, bytes}}.validate(kLimits);

    if (const auto operations = read_operations(text)) {
        for (const Operation& op : *operations) {
            const Operation before = op;
            const auto reason = op.validate(kLimits);
            if (reason && *reason != ReplyReason::kInvalid && *reason != ReplyReason::kSize &&
                *reason != ReplyReason::kReserved) {
                std::abort();
            }
            if (!(op == before)) std::abort();
        }
        std::string written = "[";
        for (const Operation& op : *operations) {
            if (written.size() > 1) written += ',';
            written += qm_json::to_json(op);
        }
        written += "]";
        const auto again = read_operations(written);
        if (!again || *again != *operations) std::abort();
    }
    return 0;
}
