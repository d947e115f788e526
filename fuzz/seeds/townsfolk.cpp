// Townsfolk tables written by the test writer, and the forms only a reader
// meets: the array forms, the "faith" name and rows with their defaults.
#include <string>

#include "qm_formats/testing/townsfolk.hpp"
#include "registry.hpp"

namespace {

using namespace qm_formats;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

const qm_fuzz::Register kTownsfolk{"townsfolk", [] {
    townsfolk::TownsfolkTable table;
    table.residents = {testing::resident("ada"), testing::resident("bo")};
    table.residents[0].schedule.push_back({"walk", 600, "mill", 2, {"bark.hello"}, {"wave", "bow"}});
    table.residents[1].quick_picks.push_back("pick.four");
    return qm_fuzz::Seeds{
        bytes_of(testing::townsfolk_json({})),
        bytes_of(testing::townsfolk_json(table)),
        bytes_of(R"([1,[["ada","n","p","o","reed",["a","b","c","d","e"],["x","y","z"],[[5,"well","sit"]]]]])"),
        bytes_of(
            R"({"residents":[{"key":"k","name_key":"n","people":"p","faith":"f","body":"broad",)"
            R"("fallback_keys":["a","b","c","d","e"],"quick_picks":["x","y","z","w"],)"
            R"("schedule":[{"start_second":0,"anchor":"a","activity":"stand","solar_offset":"dawn"}]}],"version":1})"),
    };
}};

}  // namespace
