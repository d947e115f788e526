// The ability icons: one line drawing per combat ability, keyed by the
// ability's name and shown through its HUD icon code (48 + its row).
#include <algorithm>

#include "front/icon_drawing.hpp"
#include "qm_render/front/icons.hpp"

namespace qm_render::front::icons {
namespace {

using namespace drawing;

// Pairs a name with a function that builds its drawing on request, so the table itself stores no
// drawings. A row's position in kAbilities matters as much as its contents, since codes() derives
// the icon code from it.
struct AbilityDrawing {
    std::string_view name;
    Drawing (*draw)();
};

// In code order: row i has HUD icon code 48 + i.
const AbilityDrawing kAbilities[] = {
    {"attack", [] { return Drawing{L(6, 18, 19, 5), L(19, 5, 16, 5.5f), L(19, 5, 18.5f, 8), L(6, 14, 10, 18), L(6, 18, 4, 20)}; }},
    {"strike", [] { return Drawing{O(12, 12, 4), L(12, 3, 12, 6), L(12, 18, 12, 21), L(3, 12, 6, 12), L(18, 12, 21, 12)}; }},
    {"shield_slam", [] {
         // The first five elements close a loop: each one's last two numbers are the next one's
         // first two, and the fifth ends at 8, 5 where the first began. Moving a corner therefore
         // means editing two elements.
         return Drawing{L(8, 5, 20, 5), L(20, 5, 20, 12), C(20, 12, 20, 16, 17, 19, 14, 20), C(14, 20, 11, 19, 8, 16, 8, 12),
                        L(8, 12, 8, 5), L(2, 9, 5, 9), L(2, 13, 5, 13), L(3, 17, 5.5f, 17)};
     }},
    {"challenge", [] { return Drawing{L(6, 21, 6, 3), L(6, 4, 18, 4), L(18, 4, 14, 8), L(14, 8, 18, 12), L(18, 12, 6, 12)}; }},
    {"brace", [] {
         // The first five elements repeat the closed loop of shield_slam with 2 taken from each x:
         // 8, 5 becomes 6, 5 and 14, 20 becomes 12, 20. A change to one outline has to be copied
         // to the other if they are to keep matching.
         return Drawing{L(6, 5, 18, 5), L(18, 5, 18, 12), C(18, 12, 18, 16, 15, 19, 12, 20), C(12, 20, 9, 19, 6, 16, 6, 12),
                        L(6, 12, 6, 5), L(6, 11, 18, 11), L(12, 5, 12, 20)};
     }},
    {"shockwave", [] { return Drawing{A(7, 17, 17, 17, 5, 0, 1), A(3, 17, 21, 17, 9, 0, 1), L(2, 20, 22, 20), L(12, 12, 12, 9)}; }},
    {"ironbark_shell", [] { return Drawing{O(12, 12, 8.5f), L(9, 6, 9, 18), L(12, 4.5f, 12, 19.5f), L(15, 6, 15, 18)}; }},
    {"tidal_aegis", [] { return Drawing{O(12, 12, 9), C(5, 13, 8, 10, 10, 10, 12, 13), C(12, 13, 14, 16, 16, 16, 19, 13)}; }},
    {"basalt_lock", [] {
         return Drawing{L(6, 11, 18, 11), L(18, 11, 18, 20), L(18, 20, 6, 20), L(6, 20, 6, 11), L(8.5f, 11, 8.5f, 8),
                        A(8.5f, 8, 15.5f, 8, 3.5f, 0, 1), L(15.5f, 8, 15.5f, 11), L(12, 14.5f, 12, 16.5f)};
     }},
    {"quick_cut", [] { return Drawing{L(5, 18, 13, 6), L(11, 18, 19, 6), L(16, 21, 18, 18)}; }},
    {"eviscerate", [] {
         return Drawing{C(6, 4, 9, 9, 9, 14, 7, 20), C(11, 4, 14, 9, 14, 14, 12, 20), C(16, 4, 19, 9, 19, 14, 17, 20)};
     }},
    {"stalk", [] { return Drawing{A(3, 12, 21, 12, 11, 0, 1), A(21, 12, 3, 12, 11, 0, 1), O(12, 12, 2.5f)}; }},
    {"sever", [] {
         return Drawing{L(3, 16, 9.5f, 16), L(14.5f, 16, 21, 16), L(8, 20, 16, 4), L(16, 4, 16, 7.5f), L(16, 4, 13, 5.5f)};
     }},
    {"disrupt", [] { return Drawing{L(3, 12, 7, 7), L(7, 7, 11, 17), L(11, 17, 15, 7), L(15, 7, 19, 17), L(19, 17, 21, 12)}; }},
    {"spore_rend", [] { return Drawing{O(8, 8, 2), O(16, 9, 1.5f), O(9, 16, 1.5f), L(5, 20, 19, 5)}; }},
    {"eclipse_step", [] { return Drawing{A(15, 5, 15, 19, 7, 0, 1), A(15, 19, 15, 5, 5, 0, 0), L(4, 18, 8, 18), L(3, 14, 7, 14)}; }},
    {"static_shear", [] { return Drawing{L(8, 3, 5, 11), L(5, 11, 9, 11), L(9, 11, 6, 19), L(12, 20, 20, 6)}; }},
    {"steady_shot", [] { return Drawing{O(12, 12, 7), L(12, 2, 12, 8), L(12, 16, 12, 22), L(2, 12, 8, 12), L(16, 12, 22, 12)}; }},
    {"piercing_arrow", [] { return Drawing{L(4, 20, 19, 5), L(19, 5, 13, 6), L(19, 5, 18, 11), L(4, 20, 4, 16), L(4, 20, 8, 20)}; }},
    {"snare_shot", [] { return Drawing{L(3, 21, 15, 9), L(15, 9, 11, 9.5f), L(15, 9, 14.5f, 13), O(18, 6, 3)}; }},
    {"volley", [] {
         return Drawing{L(4, 20, 16, 8), L(16, 8, 12.5f, 8.5f), L(16, 8, 15.5f, 11.5f), L(8, 21, 20, 9), L(20, 9, 16.5f, 9.5f),
                        L(20, 9, 19.5f, 12.5f)};
     }},
    {"vault_back", [] { return Drawing{A(18, 17, 7, 12, 7, 0, 0), L(7, 12, 6, 16), L(7, 12, 11, 11.5f), L(4, 21, 20, 21)}; }},
    {"briar_pin", [] {
         // Both ends of the first element have x + y = 24, and so do the starting points of the
         // other five, such as 8, 16 and 10, 14. Moving the first element alone would break that
         // shared diagonal.
         return Drawing{L(4, 20, 20, 4), L(8, 16, 6, 13), L(12, 12, 10, 9), L(16, 8, 14, 5), L(10, 14, 13, 16), L(14, 10, 17, 12)};
     }},
    {"starfall_mark", [] {
         // Ten elements joined end to end, returning to 12, 3. The points mirror about x = 12, so
         // 14.5 pairs with 9.5 and 17.8 with 6.2; an edit on one side needs its twin on the other.
         return Drawing{L(12, 3, 14.5f, 9.5f), L(14.5f, 9.5f, 21, 9.8f), L(21, 9.8f, 16, 14), L(16, 14, 17.8f, 20.5f),
                        L(17.8f, 20.5f, 12, 16.8f), L(12, 16.8f, 6.2f, 20.5f), L(6.2f, 20.5f, 8, 14), L(8, 14, 3, 9.8f),
                        L(3, 9.8f, 9.5f, 9.5f), L(9.5f, 9.5f, 12, 3)};
     }},
    {"beacon_bolt", [] {
         return Drawing{O(12, 7, 3), L(9.5f, 11, 7, 21), L(14.5f, 11, 17, 21), L(7, 21, 17, 21), L(3, 5, 6, 6), L(21, 5, 18, 6)};
     }},
    {"smite", [] {
         return Drawing{L(7, 5, 17, 5), L(17, 5, 17, 10), L(17, 10, 7, 10), L(7, 10, 7, 5), L(12, 10, 12, 20), L(5, 21, 19, 21)};
     }},
    {"mend", [] {
         return Drawing{L(9, 4, 15, 4),   L(15, 4, 15, 9),   L(15, 9, 20, 9),   L(20, 9, 20, 15),
                        L(20, 15, 15, 15), L(15, 15, 15, 20), L(15, 20, 9, 20),  L(9, 20, 9, 15),
                        L(9, 15, 4, 15),  L(4, 15, 4, 9),    L(4, 9, 9, 9),     L(9, 9, 9, 4)};
     }},
    {"renew", [] {
         // The points of the last three elements are those of the first three turned half way
         // round 12, 12, each x and y becoming 24 minus itself: 20.5, 8.5 turns into 3.5, 15.5.
         return Drawing{A(5, 12, 19, 12, 7, 0, 1), L(19, 12, 20.5f, 8.5f), L(19, 12, 15.5f, 11), A(19, 12, 5, 12, 7, 0, 1),
                        L(5, 12, 3.5f, 15.5f), L(5, 12, 8.5f, 13)};
     }},
    {"searing_verse", [] {
         return Drawing{L(4, 6, 14, 6), L(14, 6, 14, 19), L(14, 19, 4, 19), L(4, 19, 4, 6), L(6.5f, 10, 11.5f, 10),
                        L(6.5f, 13, 11.5f, 13), C(19, 20, 16, 16, 19, 13, 19, 9), C(19, 9, 22, 13, 22, 16, 19, 20)};
     }},
    {"revive", [] { return Drawing{O(12, 7, 3.5f), L(12, 10.5f, 12, 21), L(7, 14, 17, 14)}; }},
    {"hearth_bloom", [] {
         return Drawing{O(12, 12, 2.5f), O(12, 6, 2.5f), O(12, 18, 2.5f), O(6, 12, 2.5f), O(18, 12, 2.5f)};
     }},
    {"silver_veil", [] {
         return Drawing{C(4, 5, 8, 9, 16, 9, 20, 5), C(4, 5, 4, 14, 8, 20, 12, 21), C(20, 5, 20, 14, 16, 20, 12, 21)};
     }},
    {"resonance_bell", [] {
         return Drawing{C(6, 17, 6, 6, 18, 6, 18, 17), L(4, 17, 20, 17), L(12, 17, 12, 20), L(12, 3, 12, 6.5f), L(1.5f, 10, 3.5f, 11),
                        L(22.5f, 10, 20.5f, 11)};
     }},
    {"raise_servitor", [] {
         return Drawing{O(12, 9, 6), L(9, 15, 9, 20), L(15, 15, 15, 20), L(9, 20, 15, 20), O(9.5f, 9, 1.2f), O(14.5f, 9, 1.2f)};
     }},
    {"decay_bolt", [] { return Drawing{L(13, 3, 8, 12), L(8, 12, 14, 12), L(14, 12, 10, 21), O(17, 18, 1.5f), O(19, 13, 1)}; }},
    {"wither", [] {
         return Drawing{C(12, 20, 12, 13, 8, 8, 4, 8), C(4, 8, 5, 13, 8, 15, 12, 16), L(12, 21, 12, 13),
                        C(12, 13, 14, 9, 18, 8, 20, 10)};
     }},
    {"soul_siphon", [] {
         return Drawing{A(12, 12, 16, 12, 2, 0, 1), A(16, 12, 8, 12, 4, 0, 1), A(8, 12, 20, 12, 6, 0, 1), L(20, 12, 22, 10)};
     }},
    {"dread_command", [] {
         return Drawing{L(4, 17, 20, 17), L(4, 17, 4, 8), L(4, 8, 8, 12), L(8, 12, 12, 6), L(12, 6, 16, 12), L(16, 12, 20, 8),
                        L(20, 8, 20, 17)};
     }},
    {"spore_detonation", [] {
         // The eight outer elements reach from 5.2 to 9.5 units away from 12, 12. On the diagonals
         // x and y each take about 0.707 of that distance: 5.2 gives 3.7, hence 15.7, and 9.5
         // gives 6.7, hence 18.7.
         return Drawing{O(12, 12, 3),          L(17.2f, 12, 21.5f, 12), L(15.7f, 15.7f, 18.7f, 18.7f), L(12, 17.2f, 12, 21.5f),
                        L(8.3f, 15.7f, 5.3f, 18.7f), L(6.8f, 12, 2.5f, 12), L(8.3f, 8.3f, 5.3f, 5.3f), L(12, 6.8f, 12, 2.5f),
                        L(15.7f, 8.3f, 18.7f, 5.3f)};
     }},
    {"choir_of_bones", [] {
         return Drawing{L(12, 3, 12, 21),           C(12, 7, 8, 7, 5, 8, 4, 10),   C(12, 7, 16, 7, 19, 8, 20, 10),
                        C(12, 12, 8, 12, 5, 13, 4, 15), C(12, 12, 16, 12, 19, 13, 20, 15), C(12, 17, 9, 17, 7, 18, 6, 19),
                        C(12, 17, 15, 17, 17, 18, 18, 19)};
     }},
    {"conduit_overcharge", [] {
         return Drawing{O(12, 12, 9.5f), L(13, 5, 8.5f, 13), L(8.5f, 13, 12, 13), L(12, 13, 11, 19), L(11, 19, 15.5f, 11),
                        L(15.5f, 11, 12, 11), L(12, 11, 13, 5)};
     }},
    {"spark", [] {
         return Drawing{L(12, 4, 12, 9), L(12, 15, 12, 20), L(4, 12, 9, 12), L(15, 12, 20, 12), L(7, 7, 9.5f, 9.5f),
                        L(14.5f, 14.5f, 17, 17), L(17, 7, 14.5f, 9.5f), L(9.5f, 14.5f, 7, 17)};
     }},
    {"flare", [] {
         return Drawing{C(12, 21, 6, 19, 6, 13, 9, 9), C(9, 9, 10, 12, 12, 12, 12, 3), C(12, 3, 17, 7, 19, 13, 16, 18),
                        C(16, 18, 15, 20, 14, 21, 12, 21)};
     }},
    {"brand", [] {
         return Drawing{L(14, 4, 20, 4), L(20, 4, 20, 10), L(20, 10, 14, 10), L(14, 10, 14, 4), L(4, 20, 14, 10), L(6, 22, 2, 18)};
     }},
    {"snare_pulse", [] { return Drawing{O(12, 12, 3), O(12, 12, 7), L(12, 2, 12, 5), L(12, 19, 12, 22)}; }},
    {"counterspell", [] {
         return Drawing{O(12, 12, 8), L(6.3f, 17.7f, 17.7f, 6.3f), L(17.7f, 6.3f, 14, 6.5f), L(17.7f, 6.3f, 17.5f, 10)};
     }},
    {"sapfire_bloom", [] {
         return Drawing{C(12, 3, 17, 9, 18, 13, 18, 15), A(18, 15, 6, 15, 6, 0, 1), C(6, 15, 6, 13, 7, 9, 12, 3),
                        L(12, 18, 12, 13)};
     }},
    {"lunar_lance", [] { return Drawing{L(4, 20, 17, 7), L(17, 7, 20, 4), L(15, 6, 18, 9), A(13, 20, 20, 13, 5, 0, 0)}; }},
    {"arc_prism", [] {
         return Drawing{L(12, 4, 19, 17), L(19, 17, 5, 17), L(5, 17, 12, 4), L(2, 11, 9, 11), L(15, 10, 22, 7), L(15.5f, 12, 22, 12)};
     }},
};
// codes() indexes this table by a fixed 49. Without the check, a removed row would make it read
// past the end, and an added one would have strokes but no icon code.
static_assert(std::size(kAbilities) == 49);

// Builds the name-to-code table on the first call and returns the same static array afterwards;
// C++ initialises it once even if several threads arrive together. The names stay views of the
// string literals in kAbilities.
const std::array<AbilityIcon, 49>& codes() {
    static const std::array<AbilityIcon, 49> table = [] {
        std::array<AbilityIcon, 49> out{};
        // The code comes from the position alone: attack in row 0 gets 48, shield_slam in row 2
        // gets 50, arc_prism in row 48 gets 96. Inserting a row therefore renumbers those after
        // it.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = {kAbilities[i].name, static_cast<HudIcon>(48 + i)};
        return out;
    }();
    return table;
}

}  // namespace

// Hands out a view of the static table, not a copy, so the span stays valid after the call and the
// caller frees nothing. Entries run in rising code order.
std::span<const AbilityIcon> ability_icons() { return codes(); }

// Scans for an exact, case-sensitive match, so Attack finds nothing while attack gives 48. An
// unknown name yields nullopt, which callers must be ready for.
std::optional<HudIcon> ability_code(std::string_view name) {
    for (const AbilityIcon& row : codes()) {
        if (row.name == name) return row.code;
    }
    return std::nullopt;
}

// Passes out on to collect the flattened strokes of the named drawing and does not clear it here,
// so a caller that reuses a vector has to empty it first. An unknown name adds nothing and reports
// nothing; ability_code can tell whether a name exists.
void ability_strokes(std::string_view name, std::vector<Segment>& out) {
    for (const AbilityDrawing& row : kAbilities) {
        if (row.name.size() == name.size() && row.name == name) {
            // draw() builds a fresh Drawing, which the range-for keeps alive until the loop ends.
            // Nothing is cached, so each call repeats the building and flattening.
            for (const PathElement& element : row.draw()) flatten(out, element);
            return;
        }
    }
}

}  // namespace qm_render::front::icons
