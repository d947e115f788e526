// The list sheet: the Market and FlightPoints sheets on screen, a centred
// card with tabs, a title, a notice, a scrolled body of rows and a footer of
// buttons. The layout names each drawn widget by its index, so a click hits
// the widget that focus would.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qm_render/front/frame.hpp"

namespace qm_client::play {
struct PlayUi;
}

namespace qm_client::play::list_sheet {

using Rect = qm_render::front::Box;

enum class Look : std::uint8_t {
    Button,
    PrimaryButton,
    CloseButton,
    Plain,
    ListingLine,
    RowButton,
    Chip,
    FieldRow,
    SearchField,
    MailText,
    BidField,
};

struct Spot {
    std::size_t widget = 0;
    Rect rect;
    Look look = Look::Plain;
};

struct TextSpot {
    std::string text;
    Rect rect;
    float size = 0;
};

struct TabSpot {
    std::string text;
    Rect rect;
    bool selected = false;
};

struct ListLayout {
    std::vector<Spot> spots;
    std::vector<TabSpot> tabs;
    TextSpot title;
    std::optional<TextSpot> place;
    std::optional<TextSpot> notice;
    std::optional<TextSpot> empty;
    std::optional<std::array<float, 5>> columns;
    std::optional<float> column_header_y;
    std::vector<std::vector<std::size_t>> footer_lines;  // indices into spots
    std::optional<Rect> purse;
    Rect sheet;
    Rect body;
    float content_height = 0;
    float scroll = 0;
    float fit = 1;
    float scale = 1;
};

// "From {sender} — {subject}" of the opened mail; empty without one.
std::string mail_from_line(const PlayUi& ui);

}  // namespace qm_client::play::list_sheet
