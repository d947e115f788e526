/*
 * Writes a Value tree through a Writer, depth first and in stored order, one level of recursion
 * per nested array or object.
 */
#include "qm_json/value.hpp"

#include "qm_json/writer.hpp"

namespace qm_json {

void write_value(Writer& out, const Value& value) {
    // The case numbers are positions in the variant, so reordering its alternatives means
    // renumbering here.
    switch (value.data.index()) {
        case 0: return out.null();
        case 1: return out.boolean(std::get<1>(value.data));
        case 2: return out.number(std::get<2>(value.data));
        case 3: return out.string(std::get<3>(value.data));
        case 4:
            out.begin_array();
            for (const Value& element : std::get<4>(value.data)) write_value(out, element);
            return out.end_array();
        default:
            out.begin_object();
            for (const Value::Member& member : std::get<5>(value.data)) {
                out.key(member.name);
                write_value(out, member.value);
            }
            return out.end_object();
    }
}

}  // namespace qm_json
