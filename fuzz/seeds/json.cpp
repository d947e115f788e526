// Seeds of the JSON harness: sample records written by the JSON writer, in
// object and array forms.
#include "../json_sample.hpp"
#include "registry.hpp"

namespace {

using namespace qm_fuzz::json;

qm_fuzz::Seeds json_seeds() {
    Sample full;
    full.u8 = 255;
    full.u64 = 18446744073709551615u;
    // The smallest 64-bit value is reached by subtraction, since 9223372036854775808 does not fit
    // a signed 64-bit literal to be negated.
    full.i64 = -9223372036854775807 - 1;
    full.flag = true;
    // Mixes a two-byte UTF-8 character with a tab and quotes, which JSON strings must escape.
    full.name = "Halvane \xc3\xa9\t\"x\"";
    full.label = Label{"plate", 12};
    full.actions = {Action{Move{-3, Mode::kFly}}, Action{Jump{{Point{0.15f, 1e300}, Point{-0.0f, 2.5e-7}}}},
                    Action{Stop{}}};
    full.bytes = {0, 1, 2, 255};
    full.modes = {{"a", Mode::kSwim}, {"b", Mode::kWalk}};
    full.points = {{7, Point{1, 2}}};
    full.pair = {"p", 4294967295u};
    // The outer object repeats the key "k". The result is dereferenced unchecked, so this text has
    // to stay readable as a Value.
    full.extra = *qm_json::read<qm_json::Value>(R"({"k":[1,-1,1.5,"s",null,{"k":true}],"k":{}})");
    auto bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    return qm_fuzz::Seeds{
        bytes(qm_json::to_json(full)),
        bytes(qm_json::to_json(Sample{})),
        bytes(R"([1,2,3,4,-5,-6,-7,false,"n",["t",null],[["move",1,{"walk":{}}],[2]],[1,2,3,4]])"),
        bytes(R"({"u8":1,"actions":[{"path":[[1e39,0]],"op":"jump"}],"unknown":[[[]]]})"),
    };
}

const qm_fuzz::Register kJson{"json", json_seeds};

}  // namespace
