/*
 * Connects the settings requests, replies and operations to the JSON reader and writer, and reads
 * the macro map, whose JSON names are macro ids in decimal. The map is first read with text names
 * and then converted name by name.
 */
#include "qm_proto/settings.hpp"

#include <array>
#include <limits>

namespace qm_proto::settings {
namespace {

// The service's integer parser: an optional '+' and decimal digits, within
// 32 bits; its messages are the refusal texts.
const char* parse_macro_id(std::string_view name, std::uint32_t& out) {
    // An empty name has its own message, while a lone "+" counts as an invalid digit.
    if (name.empty()) return "cannot parse integer from empty string";
    std::string_view digits = name;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return "invalid digit found in string";
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return "invalid digit found in string";
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the name is:
        // 4294967295 passes and 4294967296 stops here.
        if (value > std::numeric_limits<std::uint32_t>::max()) return "number too large to fit in target type";
    }
    out = static_cast<std::uint32_t>(value);
    return nullptr;
}

}  // namespace

std::string_view display_name(ReplyReason reason) {
    static constexpr std::array<std::string_view, 8> kNames = {"Invalid", "Size",    "Reserved",    "Conflict",
                                                               "Limit",   "Missing", "Unavailable", "Rate"};
    // The names stand in the order of the enumerator values; at throws for a value past the eighth
    // name.
    return kNames.at(static_cast<std::size_t>(reason));
}

void Request::serialize(std::string& out) const { qm_json::write(out, *this); }

std::string Request::to_json() const {
    std::string out;
    out.reserve(128);
    serialize(out);
    return out;
}

bool read_macro_map(qm_json::Reader& r, std::map<std::uint32_t, Copy>& out) {
    std::map<std::string, Copy> by_name;
    if (!qm_json::Kind<std::map<std::string, Copy>>::read(r, by_name)) return false;
    // A name refused below leaves the entries placed before it, so out means nothing after a false
    // return.
    out.clear();
    // In name order, so that of two names with one id the later one stays.
    for (auto& [name, copy] : by_name) {
        std::uint32_t id = 0;
        if (const char* refusal = parse_macro_id(name, id)) return r.fail_here(refusal);
        // Different names can give one id: "+5" sorts before "5", so the copy under "5" stays.
        out.insert_or_assign(id, std::move(copy));
    }
    return true;
}

qm_json::Result<Reply> Reply::deserialize(std::string_view text) { return qm_json::read<Reply>(text); }

qm_json::Result<Response> Response::deserialize(std::string_view text) { return qm_json::read<Response>(text); }

qm_json::Result<Response> Response::from_json(std::span<const std::uint8_t> payload) {
    return deserialize(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

qm_json::Result<std::vector<Operation>> read_operations(std::string_view text) {
    return qm_json::read<std::vector<Operation>>(text);
}

}  // namespace qm_proto::settings
