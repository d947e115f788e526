/*
 * Builds the message texts for records and variants that do not match their expected shape. The
 * functions only return strings and touch no reader state; lists of names come from name_list and
 * record names from record_text.
 */
#include "qm_json/record.hpp"

namespace qm_json::detail {

// An empty owner means a plain struct; with owner A and name B the text is "struct variant A::B".
std::string record_text(std::string_view owner, std::string_view name) {
    std::string out = owner.empty() ? "struct " : "struct variant ";
    if (!owner.empty()) {
        out += owner;
        out += "::";
    }
    out += name;
    return out;
}

std::string missing_field(std::string_view name) {
    std::string out = "missing field `";
    out += name;
    out += '`';
    return out;
}

std::string duplicate_field(std::string_view name) {
    std::string out = "duplicate field `";
    out += name;
    out += '`';
    return out;
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> names) {
    std::string out = "unknown field `";
    out += key;
    // name_list adds nothing for an empty span, so the first wording must be complete in itself.
    out += names.empty() ? "`, there are no fields" : "`, expected ";
    out += name_list(names);
    return out;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    std::string out = "unknown variant `";
    out += name;
    out += names.empty() ? "`, there are no variants" : "`, expected ";
    out += name_list(names);
    return out;
}

// read is the number of elements found, count the number wanted.
std::string invalid_length(std::size_t read, std::string_view owner, std::string_view name, std::size_t count) {
    std::string out = "invalid length ";
    append_unsigned(out, read);
    out += ", expected ";
    out += record_text(owner, name);
    out += " with ";
    append_unsigned(out, count);
    out += count == 1 ? " element" : " elements";
    return out;
}

}  // namespace qm_json::detail
