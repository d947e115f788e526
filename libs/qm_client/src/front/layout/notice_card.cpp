/*
 * Measures and draws the notice card used as a screen heading: a stripe, an icon, an upper-case
 * title and an optional body. fit_text() does all the geometry and touches no frame, so callers
 * can use it alone to learn the height. push_heading() runs the same measurement, then appends the
 * panels, icon and text runs at the positions it returned.
 */
#include "qm_client/front/layout/notice_card.hpp"

#include <algorithm>
#include <string>

#include "qm_render/front/text.hpp"

namespace qm_client::front::layout {
namespace {

using qm_render::front::Color;
using qm_render::front::FontWeight;
using qm_render::front::Panel;
using qm_render::front::TextRun;
using qm_render::front::icons::HudIconRun;

constexpr float kLine = qm_render::front::text::LINE_HEIGHT;

// Changes ASCII letters only. Bytes of multi-byte UTF-8 characters pass through untouched, so
// accented letters keep their case.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Caps the tone at 2 because it indexes the three accents and the three stripe widths; higher
// values share the last entry.
std::uint8_t tone_of(const entry_notice::Line& line) { return std::min<std::uint8_t>(line.tone, 2); }

// The accents are ordered by tone. The pill colour is the title ink on an emphasised notice, while
// the pill itself is filled with the last accent.
struct Palette {
    Color fill, body, accent[3], pill, shadow;
};

constexpr Palette kDay{{0.953f, 0.945f, 0.902f, 0.949f},
                       {0.141f, 0.200f, 0.165f, 1},
                       {{0.157f, 0.365f, 0.318f, 1}, {0.769f, 0.431f, 0.141f, 1}, {0.620f, 0.227f, 0.204f, 1}},
                       {0.976f, 0.969f, 0.937f, 1},
                       {0.078f, 0.133f, 0.110f, 0.180f}};
constexpr Palette kNight{{0.122f, 0.165f, 0.145f, 0.961f},
                         {0.953f, 0.941f, 0.882f, 1},
                         {{0.553f, 0.796f, 0.725f, 1}, {0.941f, 0.714f, 0.451f, 1}, {0.878f, 0.478f, 0.447f, 1}},
                         {0.102f, 0.141f, 0.122f, 1},
                         {0.016f, 0.039f, 0.031f, 0.451f}};

}  // namespace

// Works from the inside out: natural text widths give the card width, that gives the wrap width,
// and the wrapped body gives the height. The top only shifts the result, so the height is the same
// wherever the card is placed.
NoticeCard fit_text(const entry_notice::Line& line, const NoticeInput& input, float top) {
    namespace text = qm_render::front::text;
    const float u = input.unit;
    const float ts = input.text_scale;
    const float x = input.left;
    NoticeCard c;
    c.emphasis = line.emphasis;

    c.title_size = 11 * u * ts;
    // push_heading() draws the title with this same upper-casing, weight, size and spacing; a
    // change to one must be made in the other or the measured width no longer fits.
    const std::string title = upper(line.title);
    const float title_width = text::text_width(title, FontWeight::Bold, c.title_size, 0.8f * u);
    const float p = line.emphasis ? 5 * u : 0;
    c.title_block_width = u + title_width + 2 * p;

    c.body_size = 15 * u * ts;
    c.has_body = !line.body.empty();
    const float body_width =
        c.has_body ? text::text_width(line.body, FontWeight::Regular, c.body_size, 0) + u : 0;

    static constexpr float kStripe[3] = {3, 3.5f, 4};
    c.stripe_width = u * kStripe[tone_of(line)];
    c.icon_size = 18 * u * ts;
    // Everything across the card that is not text: side padding, stripe, icon and the space after
    // it. With unit and text scale 1 and tone 0 that is 14 + 3 + 18 + 8 + 14 = 57.
    const float fixed = 14 * u + c.stripe_width + c.icon_size + 8 * u + 14 * u;

    // Equal bounds make a compact card span the whole content width whatever its text.
    float min_width = input.content_width;
    float max_width = input.content_width;
    if (!input.compact) {
        max_width = std::min(input.television ? 640 * u : 540 * u, input.content_width);
        if (input.right_limit) max_width = std::min(max_width, *input.right_limit - 12 * u);
        min_width = std::min(260 * u, max_width);
    }
    // Bounds that cross (a right-side limit left of the card) end at the
    // maximum rather than at whichever bound std::clamp would pick.
    const float width = std::min(std::max(fixed + std::max(body_width, c.title_block_width), min_width), max_width);
    // With those 57 fixed, a body measuring 300 gives a card 358 wide and a wrap width of 301, so
    // it stays on one line. A body of 700 is capped at 540 and wraps at 483. The floor of 1 keeps
    // the wrap width positive in a very narrow window.
    const float wrap = std::max(width - fixed, 1.0f);

    const float body_height =
        c.has_body ? text::text_height(line.body, wrap, FontWeight::Regular, c.body_size, 0) : 0;
    // The header is as tall as the larger of title and icon, and both are centred in it below.
    // Emphasis adds 4 units of height for the pill around the title.
    c.header_height = std::max(kLine * c.title_size + (line.emphasis ? 4 * u : 0), c.icon_size);
    const float gap = body_height > 0 ? 4 * u : 0;
    const float height = 12 * u + c.header_height + gap + body_height + 12 * u;
    c.card = Box{x, top, width, height};

    c.header_top = top + 12 * u;
    c.icon_x = x + c.stripe_width + 14 * u;
    c.icon_y = top + 12 * u + (c.header_height - c.icon_size) / 2;
    c.text_x = c.icon_x + c.icon_size + 8 * u;
    // The title is inset by the pill's side padding, which is 0 without emphasis, and its width is
    // limited so that it stays within the text column.
    c.title = Box{c.text_x + p, top + 12 * u + (c.header_height - kLine * c.title_size) / 2,
                  std::min(c.title_block_width, wrap - p), kLine * c.title_size};
    if (c.has_body) c.body = Box{c.text_x, top + 12 * u + c.header_height + 4 * u, wrap, body_height};
    return c;
}

// Needs frame.day to be set already, since it selects the colours. Returns the measured card so
// the caller can test it against other boxes.
NoticeCard push_heading(FrontFrame& frame, const entry_notice::Line& line, const NoticeInput& input, float top) {
    const NoticeCard c = fit_text(line, input, top);
    const float u = input.unit;
    const Palette& pal = frame.day ? kDay : kNight;
    const std::uint8_t tone = tone_of(line);
    const Color accent = pal.accent[tone];

    Panel card;
    card.rect = c.card;
    card.radius = 14 * u;
    card.fill = pal.fill;
    card.border = accent;
    card.border_width = tone == 2 ? 2 * u : u;
    card.rounded = true;
    card.shadow = frame.day ? Panel::Shadow{pal.shadow, 0, 3 * u, 12 * u} : Panel::Shadow{pal.shadow, 0, 5 * u, 18 * u};
    frame.panels.push_back(card);

    Panel stripe;
    // The stripe sits inside the card, 3 units from its left edge and 6 from top and bottom. Half
    // its width as radius makes the ends fully round.
    stripe.rect = Box{c.card.x + 3 * u, c.card.y + 6 * u, c.stripe_width, c.card.h - 12 * u};
    stripe.radius = c.stripe_width / 2;
    stripe.fill = accent;
    stripe.border = accent;
    stripe.rounded = true;
    frame.panels.push_back(stripe);

    frame.hud_icons.push_back(HudIconRun{c.icon_x, c.icon_y, c.icon_size, accent, 0, line.icon});

    // A plain title takes the accent of its tone. On the pill it switches to the contrasting ink,
    // because the pill uses the last accent whatever the tone is.
    Color title_ink = accent;
    if (line.emphasis) {
        Panel pill;
        pill.rect = Box{c.text_x, c.header_top, c.title_block_width, c.header_height};
        pill.radius = c.header_height / 2;
        pill.fill = pal.accent[2];
        pill.border = pal.accent[2];
        pill.rounded = true;
        frame.panels.push_back(pill);
        title_ink = pal.pill;
    }

    TextRun title;
    title.text = upper(line.title);
    title.rect = c.title;
    title.color = title_ink;
    title.size = c.title_size;
    title.spacing = 0.8f * u;
    title.weight = qm_render::front::FontWeight::Bold;
    frame.text_runs.push_back(std::move(title));

    // Without a body no run is added, so a notice adds one or two text runs and code that counts
    // them cannot assume two.
    if (c.has_body) {
        TextRun body;
        body.text = line.body;
        body.rect = c.body;
        body.color = pal.body;
        body.size = c.body_size;
        body.wrap = true;
        body.weight = qm_render::front::FontWeight::Regular;
        frame.text_runs.push_back(std::move(body));
    }
    return c;
}

}  // namespace qm_client::front::layout
