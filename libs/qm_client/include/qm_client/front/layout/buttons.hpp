// How a front button's size follows from its label, how groups of buttons
// share a row, and the placement rule every screen uses.
#pragma once

#include <span>
#include <vector>

#include "qm_client/front/actions.hpp"
#include "qm_client/front/layout/metrics.hpp"

namespace qm_client::front::layout {

float button_width(const State& app, const Action& action, float size);
float button_height(const State& app, const Action& action, float width, float size, float minimum);
bool all_fit(std::span<const Action> list, const State& app, float size, float width);
// The last of an odd number of methods spans both columns and is not asked.
bool any_method_too_wide(std::span<const Action> methods, std::size_t count, const State& app, float size,
                         float column_width);
std::vector<Action> method_actions(std::span<const Action> list);
float method_row_height(std::span<const Action> methods, const State& app, std::size_t columns, std::size_t count,
                        float full_width, float column_width, float size, float minimum);
float keyboard_tail_height(std::span<const Action> tail, const State& app, float inner_width, float gap,
                           float body, float minimum);

// A vertical band that decides which buttons are drawn.
struct Band {
    float top = 0;
    float bottom = 0;
    float spare = 4;  // room kept at both ends
    float bottom_tolerance = 0;
};

// Draws the button when it lies inside the band with the band's spare room
// at both ends; otherwise only its focus rectangle is added, so that the focus
// can still reach it and the scroll bring it into view.
void place_button(ScreenLayout& out, const State& app, const Action& action, std::size_t index, Box rect,
                  float text_size, Band band, Instant now);

}  // namespace qm_client::front::layout
