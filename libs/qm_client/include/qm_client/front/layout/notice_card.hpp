// The notice card of the entry notice line: its geometry from the line's
// measured texts, and its drawing into a front frame.
#pragma once

#include <optional>

#include "qm_client/front/entry_notice.hpp"
#include "qm_render/front/frame.hpp"

namespace qm_client::front::layout {

using qm_render::front::Box;
using qm_render::front::FrontFrame;

struct NoticeInput {
    float content_width = 0;
    float unit = 1;
    float text_scale = 1;
    float left = 0;
    std::optional<float> right_limit;
    bool television = false;
    // Fill the content width.
    bool compact = false;
};

struct NoticeCard {
    bool emphasis = false;
    float text_x = 0;
    float header_top = 0;
    float title_block_width = 0;
    float header_height = 0;
    bool has_body = false;
    Box body;  // all zero without a body
    Box card;
    Box title;  // height is the title's line height
    float title_size = 0;
    float body_size = 0;
    float icon_x = 0;
    float icon_y = 0;
    float icon_size = 0;
    float stripe_width = 0;
};

NoticeCard fit_text(const entry_notice::Line& line, const NoticeInput& input, float top);

// Lays the card out at `top`, appends it to the frame and returns where it went.
NoticeCard push_heading(FrontFrame& frame, const entry_notice::Line& line, const NoticeInput& input, float top);

}  // namespace qm_client::front::layout
