// Seeds for the macro record reader: valid records of every step form, written
// by the encoder itself.
#include "qm_core/macros.hpp"
#include "registry.hpp"

namespace {

using namespace qm_core::macros;

std::vector<std::uint8_t> record(const Macro& macro) { return macro.encode().value(); }

const qm_fuzz::Register kMacroRecord{"macro_record", [] {
    const Step say{Say{"on my way"}, std::nullopt};
    const Step flight{TakeFlight{12}, 0};
    const Step ability{Ability{3}, 2};
    return qm_fuzz::Seeds{
        record(Macro{}),
        record(Macro{"Ride", "mount", {Rule{{Condition::kIndoors}, Step{Use{}, std::nullopt}},
                                       Rule{{Condition::kMounted, Condition::kModifier1NotHeld}, Step{Mount{}, 1}}}}),
        record(Macro{"Fight", "sword", {Rule{{Condition::kFlying}, Sequence{Step{Attack{}, {}}, ability, say}},
                                        Rule{{}, Sequence{flight}}}}),
        record(Macro{"Looks \xc3\xa9", "", {Rule{{Condition::kNever7, Condition::kSwimming},
                                                 Step{RegistryAction{86}, 0}},
                                            Rule{{}, Step{RegistryAction{1}, std::nullopt}}}}),
    };
}};

}  // namespace
