// The townsfolk panel on screen: while it is open it is the panel layer's
// whole frame. Each frame it is laid out anew as rows (Items) in four layers
// (header, content, footer, conversation), moved into place and drawn; the
// layout leaves the hit spots, the focus order and the scroll regions for
// input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qm_client/hud/parts.hpp"
#include "qm_client/play/townsfolk.hpp"
#include "qm_client/theme.hpp"
#include "qm_render/front/frame.hpp"

namespace qm_client::play {
struct PlayUi;
}

namespace qm_client::play::townsfolk::panel {

using qm_render::front::FrontFrame;
using Ink = qm_render::front::Color;

enum class ItemKind : std::uint8_t { Primary = 0, Secondary = 1, Row = 2, TabLabel = 3, Field = 4, Tile = 5, IconButton = 6 };

inline constexpr std::uint8_t kNoIcon = 255;

struct Item {
    std::string label;
    std::optional<std::string> detail;
    std::optional<char32_t> glyph;
    Ink glyph_ink{};
    bool glyph_filled = false;
    Target target;
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    ItemKind kind = ItemKind::Secondary;
    std::uint8_t aux = 0;  // IconButton: the icon; others: the selected flag
    bool enabled = true;
    std::uint8_t left_icon = kNoIcon;
    std::uint8_t right_icon = kNoIcon;

    Rect rect() const { return {x, y, w, h}; }
};

// One drawing layer, laid out from its own origin and moved into place.
struct Layer {
    std::vector<qm_render::front::Panel> panels;
    std::vector<qm_render::front::TextRun> texts;
    std::vector<qm_render::front::icons::HudIconRun> icons;
    std::vector<Item> items;

    void shift(float dx, float dy);
};

struct Sizes {
    Theme theme;
    bool day = false;
    float unit = 1;
    float text_scale = 1;
    float body = 15;
    float small = 13;
    float tiny = 12;
    float row = 36;
    float tall_row = 36;
    float gap = 8;
    bool touch = false;
    float point_scale = 1;

    float title() const { return 22 * unit * text_scale; }
    // min(max(24d + label width + 1, row height), limit).
    float button_width(std::string_view label, qm_render::front::FontWeight face, float limit) const;
};

Sizes sizes_for(const hud::layout::Layout& layout, const hud::layout::LayoutInput& input, bool day);

// One displayed line of the talk page.
struct TalkLine {
    bool note = false;
    bool flag = false;  // speech: the player speaks; note: an icon stands before it
    bool pending = false;
    std::string text;
};

std::vector<TalkLine> talk_lines(const Conversation& conversation);

// The panel for this frame (only while the panel is open).
FrontFrame lay_out(PlayUi& ui, float width, float height, float time);

// Draws one item; enabled items join the focus order, visible ones get a hit spot.
void draw_item(const Item& item, const std::optional<Rect>& clip, const Sizes& sizes, const std::optional<Target>& focused,
               FrontFrame& frame, std::vector<Target>& focus_order, std::vector<std::pair<Target, Rect>>& hits);
void merge_layer(const Layer& layer, FrontFrame& frame, const std::optional<Rect>& clip);
// Returns the row's width; with no frame it only measures.
float coin_row(const Sizes& sizes, std::int64_t amount, float x, float centre_y, Layer* layer, float size);
void key_cap(const Sizes& sizes, std::string_view text, Rect rect, Layer& layer);
void glyph_badge(const Sizes& sizes, char32_t character, Ink ink, bool filled, Rect rect, Layer& layer);
void error_line(const PlayUi& ui, float width, const Sizes& sizes, float x, float& y, Layer& layer);

}  // namespace qm_client::play::townsfolk::panel
