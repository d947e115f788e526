// One JSON value kept whole: every member of every object in the order it
// stood, repeated names included, and numbers in the forms the reader gives.
// For the few readers that must look at a value as it arrived (the sign-in
// payloads); records are read straight from the text instead.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "qm_json/number.hpp"

namespace qm_json {

class Writer;

struct Value {
    struct Member;
    using Array = std::vector<Value>;
    using Object = std::vector<Member>;

    // The alternatives in this order: null, boolean, number, string, array,
    // object.
    std::variant<std::monostate, bool, Number, std::string, Array, Object> data;

    bool is_null() const { return data.index() == 0; }

    friend bool operator==(const Value& a, const Value& b);
};

struct Value::Member {
    std::string name;
    Value value;

    friend bool operator==(const Member&, const Member&) = default;
};

inline bool operator==(const Value& a, const Value& b) { return a.data == b.data; }

// Compact JSON of the value, members in their kept order.
void write_value(Writer& out, const Value& value);

}  // namespace qm_json
