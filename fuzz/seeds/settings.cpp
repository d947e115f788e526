// Seeds of the account-settings harness: bindings and action-bar documents,
// interface values and operation lists, accepted and refused.
#include <string>
#include <vector>

#include "registry.hpp"

namespace {

qm_fuzz::Seeds settings_seeds() {
    const std::vector<std::string> texts = {
        R"([{"control":"keyboard_shift","modifier":1},{"control":"keyboard_r","held":1,"action":54}])",
        R"([{"control":{"touch_roll":null},"context":"text","macro_id":7},{"control":"keyboard_left","action":7}])",
        R"([{"control":"keyboard_left","action":7},{"control":"keyboard_left","macro_id":3}])",
        R"([{"control":"keyboard_w","action":21,"action":22,"held":8}])",
        R"([{"slot":1,"macro_id":5},[2,6],{"macro_id":9,"slot":24}])",
        R"([[1,5],[1,6]])",
        R"({"text_scale":1.5,"theme":{"day":null},"volumes":[10,20],"chat_fade":"never","single_pass":true})",
        R"({"gamepad_deadzone":0.05,"hud_scale":1e39,"invert_y":true})",
        R"([1.0,1.0,1.0,false,0.15,"steer",false,false,false,"system"])",
        R"([{"op":"read_account","x":1},["write_section","interface",3,[123,125]],)"
        R"({"op":"write_macro","character":true,"id":2147483653,"version":1,"record":[1,0,0,0]},)"
        R"(["delete_macro",4,1],{"section":"addon.x","op":"read_section"},["read_macros",false]])",
        R"([{"op":"write_section","section":"bindings.keyboard_mouse","version":0,"value":[91,93]}])",
    };
    qm_fuzz::Seeds seeds;
    for (const std::string& text : texts) seeds.emplace_back(text.begin(), text.end());
    return seeds;
}

const qm_fuzz::Register kSettings{"settings", settings_seeds};

}  // namespace
