// The world settings screen: its rows from the settings, its columns, the
// account block, the card around them, the scroll and the unit that shrinks
// until the content fits the window.
//
// Vertical spacing of the card, from its top: padding, the overline, 4u,
// the title line (which holds the back button), 12u, the header rule, 16u,
// then the scrolled content (account block, 20u, the rows) down to the
// bottom padding. The header stays put; only the content scrolls.
#include "qm_client/front/layout/world_settings.hpp"

#include "front/state.hpp"

#include <algorithm>
#include <cmath>

#include "qm_client/strings.hpp"
#include "qm_proto/settings/interface.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::front::world_settings {
namespace {

using qm_render::front::Control;
using qm_render::front::ControlKind;
using qm_render::front::FontWeight;
using qm_render::front::Panel;
using qm_render::front::TextRun;
namespace sv = qm_proto::sign_in_value;
namespace text = qm_render::front::text;
using K = ActionKind;

// The window behind the card, the same in both forms.
constexpr Color kShade = {27 / 255.0f, 36 / 255.0f, 31 / 255.0f, 1};

// The account's interface section is taken as the service sent it: the
// screen shows and lays out its scales kept within their ranges, as the
// stepper would leave them (a value that is no number reads as 1).
using qm_proto::settings::kept_within;

std::string percent(float scale) {
    // Rounding matters, since 1.15 as a float times 100 lies just under 115 and a plain cast would
    // show 114.
    const double pct = std::round(static_cast<double>(scale) * 100);  // a kept scale: 75 to 200
    return strings::format("text_size_value", {{"percent", std::to_string(static_cast<long long>(pct))}});
}

std::vector<std::string> texts(std::initializer_list<std::string_view> keys) {
    std::vector<std::string> out;
    for (const std::string_view k : keys) out.push_back(strings::text(k));
    return out;
}

// A switch has one action, so both of the row's action slots hold it; the stepper rows put smaller
// and larger there.
Row switch_row(std::string_view key, bool on, Action action) {
    return Row{strings::text(key), Toggle{on}, action, action};
}

// Changes only the bytes a to z, so the bytes of multi-byte UTF-8 letters pass through whole and
// accented letters keep their case.
std::string upper_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

Panel flat(Box rect, Color fill) {
    Panel p;
    p.rect = rect;
    p.fill = fill;
    p.border = fill;
    return p;
}

TextRun text_run(std::string s, Box rect, Color color, float size, FontWeight weight, bool wrap, Box clip) {
    TextRun r;
    r.text = std::move(s);
    r.rect = rect;
    r.color = color;
    r.size = size;
    r.weight = weight;
    r.wrap = wrap;
    r.clip = clip;
    return r;
}

// Tests the vertical extent only, with half a pixel of tolerance so that rounding does not drop a
// control lying exactly on the band's edge.
bool inside(const Box& band, const Box& r) { return r.y >= band.y - 0.5f && r.bottom() <= band.bottom() + 0.5f; }

// A labelled button of the screen (back, add a method).
Control button(const State& app, std::span<const Action> list, const Action& action, std::string label, Box rect,
               float size) {
    Control c;
    c.label = std::move(label);
    c.rect = rect;
    c.size = size;
    c.kind = ControlKind::Button;
    // Focus and hover are found by looking the action up in the list, so the list must be the one
    // that actions() gives for this state.
    c.focused = is_focused(list, app, action);
    c.pressed = is_hovered(app, list, action);
    // Back stays usable while the app is busy; the other buttons made here do not.
    c.disabled = action.kind != K::Back && app.busy();
    return c;
}

// Gives the true height only if the rows are later painted at the same width.
float group_height(const Sizes& s, std::span<const Row> rows, float width) {
    float h = 0;
    for (const Row& r : rows) h += row_height(s, r, width);
    return h;
}

}  // namespace

// While a keyboard target or an update check is active this is false, and lay_screen goes on to
// its ordinary cards.
bool shown(const State& app) {
    return app.screen == Screen::Settings && app.in_world_settings && !app.keyboard_target &&
           !app.update_check_in_progress();
}

// Builds the rows with choices and steppers. The order of the texts in a choice is fixed by
// pick(), which turns a position along the control back into a setting; reorder one and the other
// must follow.
std::vector<Row> first_group(const State& app) {
    const settings::Settings& s = app.settings;
    std::vector<Row> rows;
    const std::size_t theme = s.theme == settings::Theme::kDay ? 0 : s.theme == settings::Theme::kNight ? 1 : 2;
    rows.push_back({strings::text("theme"), Choice{texts({"theme_day", "theme_night", "theme_system"}), theme},
                    K::Theme, K::Theme});
    // Index 0 is the 12-hour clock, which pick() sets from the left half.
    rows.push_back({strings::text("clock"), Choice{texts({"clock_12_hour", "clock_24_hour"}), s.clock_12_hour ? 0u : 1u},
                    Action::toggle(5), Action::toggle(5)});
    const std::size_t fade = s.chat_fade == settings::ChatFade::kFifteen  ? 0
                             : s.chat_fade == settings::ChatFade::kThirty ? 1
                                                                          : 2;
    rows.push_back({strings::text("chat_fade"),
                    Choice{texts({"chat_fade_15_short", "chat_fade_30_short", "chat_fade_never_short"}), fade},
                    Action::toggle(6), Action::toggle(6)});
    // The shown percentage comes from the kept value, the same one rows() lays the screen out
    // with, so the number and the text size agree.
    rows.push_back({strings::text("text_size"), ValueText{percent(kept_within(s.text_scale, qm_proto::settings::kTextScaleRange))},
                    K::TextSmaller, K::TextLarger});
    rows.push_back({strings::text("hud_size"), ValueText{percent(kept_within(s.hud_scale, qm_proto::settings::kHudScaleRange))},
                    K::HudSmaller, K::HudLarger});
    return rows;
}

// Builds the switches. The toggle numbers skip 5 and 6, which the clock and chat fade rows of the
// first group use.
std::vector<Row> second_group(const State& app) {
    const settings::Settings& s = app.settings;
    std::vector<Row> rows;
    // The window switch appears only when the state holds a value for it, so the group's length
    // varies.
    if (app.windowed) rows.push_back(switch_row("windowed", *app.windowed, K::Windowed));
    rows.push_back(switch_row("reduce_flashing", s.reduce_flashing, K::ReduceFlashing));
    rows.push_back(switch_row("plate_own", s.plate_own, Action::toggle(0)));
    rows.push_back(switch_row("plate_players", s.plate_players, Action::toggle(1)));
    rows.push_back(switch_row("plate_residents", s.plate_residents, Action::toggle(2)));
    rows.push_back(switch_row("plate_creatures", s.plate_creatures, Action::toggle(3)));
    rows.push_back(switch_row("minimap_turns", s.minimap_turns, Action::toggle(4)));
    rows.push_back(switch_row("dock_stacked", s.dock_stacked, Action::toggle(7)));
    rows.push_back(switch_row("sequence_fixed_icon", s.sequence_fixed_icon, Action::toggle(8)));
    rows.push_back(switch_row("cues_on_change", s.cues_on_change, Action::toggle(9)));
    return rows;
}

// Takes the sign-in methods that can be added from the action list itself, in its order, so that
// each button carries an action that focus and hover can find there.
std::vector<std::pair<std::string, Action>> account_rows(const State& app) {
    std::vector<std::pair<std::string, Action>> out;
    for (const Action& a : actions(app)) {
        if (a.kind != K::AddMethod || !a.method) continue;
        const SignInMethod& m = *a.method;
        const std::string_view key = m == sv::kEmailCode        ? "settings_add_email"
                                     : m == sv::kTextCode       ? "settings_add_phone"
                                     : m == sv::kPasskeyCreate  ? "settings_add_passkey"
                                                                : "settings_add_apple";
        out.emplace_back(strings::text(key), a);
    }
    return out;
}

// Lays out the whole screen for one unit and reports in fit how well it went. Heights are summed
// first, since the card's size and the scroll depend on them; then header, content and scroll bar
// are placed with the same steps. A change to a measure above therefore needs the same change
// where the part is drawn. The state is only read, so fit() can call this repeatedly.
Laid rows(const State& app, float unit) {
    const float u = unit;
    const float W = app.window[0];
    const float H = app.window[1];
    const float ts = kept_within(app.settings.text_scale, qm_proto::settings::kTextScaleRange);
    const Sizes sz = sizes(u, ts, app.television);
    const layout::Palette front = layout::palette(app);
    const Palette p = palette(front.day);
    const std::vector<Action> list = actions(app);
    const std::vector<Row> g1 = first_group(app);
    const std::vector<Row> g2 = second_group(app);

    // Columns.
    const float margin = 16 * u;
    const float pad = 20 * u;
    const float between = 28 * u;
    const float inner = W - 2 * margin - 2 * pad;
    const float wider = std::max(column_width(g1, sz), column_width(g2, sz));
    // Two columns need room for the wider group twice plus the space between, so both columns can
    // have the same width. At unit 1 a window of 1280 has 1208 inside the paddings; groups 300
    // wide need 628, so they stand side by side.
    const bool two = inner >= between + 2 * wider;
    // In that example each column gets min(590, max(300, 330)) = 330. A single column would be
    // held between 360 and 520, but never wider than the inner width. The last limit keeps the
    // width positive in a tiny window.
    const float col = std::max(two ? std::min((inner - between) / 2, std::max(wider, 330 * u * ts))
                                   : std::min(inner, std::clamp(wider, 360 * u * ts, 520 * u * ts)),
                               1.0f);
    const float content_w = two ? 2 * col + between : col;

    // The header's measures.
    const float thin = std::max(u, 1.0f);
    const float overline_h = 1.35f * sz.small;
    const float title_size = 26 * u * ts;
    // The line is as tall as the larger of title and back button, since both are centred in it.
    const float title_line = std::max(1.25f * title_size, sz.control_height);
    const float header = overline_h + 4 * u + title_line + 12 * u + thin + 16 * u;

    // The scrolled content's height.
    const std::vector<std::pair<std::string, Action>> account = account_rows(app);
    std::string account_line;
    float account_h = 0;
    std::vector<float> button_w;
    if (app.signed_in) {
        account_line = app.display_name ? strings::format("settings_account_named", {{"name", *app.display_name}})
                                        : strings::text("settings_account");
        account_h = text::text_height(account_line, col, FontWeight::Regular, sz.control_text, 0);
        float x = 0;
        float lines = 0;
        for (const auto& [label, action] : account) {
            // No button is wider than the column, so one with a long label fills a line by itself
            // and does not run over.
            const float w = std::min(text::text_width(label, FontWeight::Medium, sz.control_text, 0) + 30 + 16 * u, col);
            // Counts the lines by the same wrapping rule that the drawing below uses. In a column
            // of 330 at unit 1, buttons of 180 and 170 take two lines, because 188 + 170 is more
            // than 330.
            if (lines == 0 || (x > 0 && x + w > col)) {
                lines += 1;
                x = 0;
            }
            button_w.push_back(w);
            x += w + 8 * u;
        }
        // One gap sits between the account text and the first line of buttons, and one between
        // each two lines.
        if (lines > 0) account_h += 8 * u + lines * sz.control_height + (lines - 1) * 8 * u;
        account_h += 20 * u;
    }
    const float rule_gap = 24 * u;
    // Side by side the taller group decides; stacked, both count along with the gap that holds the
    // rule.
    const float rows_h = two ? std::max(group_height(sz, g1, col), group_height(sz, g2, col))
                             : group_height(sz, g1, col) + rule_gap + group_height(sz, g2, col);
    const float content_h = account_h + rows_h;

    // The card: as tall as its content, within the window's margins.
    const float needed = pad + header + content_h + pad;
    const float visible = H - 2 * margin;
    Laid out;
    out.unit = u;
    // Below 1 the content is too tall: 900 visible of 1000 needed gives 0.9, which fit() uses to
    // shrink the unit.
    out.fit = needed > 0 ? visible / needed : 1;
    const float card_h = std::max(std::min(needed, visible), 0.0f);
    // Centred in the window, but never starting above the margin.
    const Box card{(W - content_w - 2 * pad) / 2, std::max((H - card_h) / 2, margin), content_w + 2 * pad, card_h};
    const float x = card.x + pad;
    const float band_top = card.y + pad + header;
    // The part of the card where content scrolls; its height becomes 0, not negative, if the
    // header alone fills the card.
    out.band = Box{card.x, band_top, card.w, std::max(card.bottom() - pad - band_top, 0.0f)};
    // From the needed and visible heights, not from the band: the band's
    // height comes back from the card's edges with a rounding error that
    // would give a card that fits a scroll bar.
    const float overflow = std::min(std::max(needed - visible, 0.0f), content_h);
    out.overflow = overflow;
    // The state's scroll may be past the end or not a number. Only this limited copy is used for
    // placing, and app.scroll itself is not changed.
    out.offset = std::isnan(app.scroll) ? 0 : std::clamp(app.scroll, 0.0f, overflow);

    layout::ScreenLayout& laid = out.layout;
    layout::Metrics m = layout::metrics(app, false);
    laid.frame = layout::base_frame(app, m, front);
    FrontFrame& f = laid.frame;
    f.insets = {};
    f.hud_controls = true;  // the theme palette's look, and text on a control keeps its ink

    // Covers the whole window, so it has to be pushed before the card.
    f.panels.push_back(flat({0, 0, W, H}, kShade));
    Panel card_panel;
    card_panel.rect = card;
    card_panel.radius = 14 * u;
    card_panel.fill = p[0];
    card_panel.border = p[8];
    card_panel.border_width = thin;
    card_panel.rounded = true;
    card_panel.shadow = p.day ? Panel::Shadow{qm_render::front::rgb8(20, 34, 28, 46 / 255.0f), 0, 3, 12}
                              : Panel::Shadow{qm_render::front::rgb8(4, 10, 8, 115 / 255.0f), 0, 5, 18};
    f.panels.push_back(card_panel);

    // Header: overline, title and the back button on the title's line.
    std::vector<layout::HitSpot> spots;
    float y = card.y + pad;
    TextRun overline = text_run(upper_ascii(strings::text("settings_overline")), {x, y, content_w, overline_h}, p[6],
                                sz.small, FontWeight::SemiBold, false, card);
    overline.spacing = 0.08f * sz.small;
    f.text_runs.push_back(std::move(overline));
    y += overline_h + 4 * u;
    const std::string back_label = strings::text("back");
    const float back_w =
        std::min(text::text_width(back_label, FontWeight::Medium, sz.control_text, 0) + 30 + 16 * u, content_w);
    const Box back{x + content_w - back_w, y + (title_line - sz.control_height) / 2, back_w, sz.control_height};
    // The title's width stops 12 units short of the back button, so a long translation does not
    // run under it.
    TextRun title = text_run(strings::text("settings"), {x, y + (title_line - 1.25f * title_size) / 2,
                                                         std::max(content_w - back_w - 12 * u, 1.0f), 1.25f * title_size},
                             p[5], title_size, FontWeight::SerifSemibold, false, card);
    title.line_height = 1.25f * title_size;
    f.text_runs.push_back(std::move(title));
    f.controls.push_back(button(app, list, K::Back, back_label, back, sz.control_text));
    spots.push_back({K::Back, back});
    y += title_line + 12 * u;
    f.panels.push_back(flat({x, y, content_w, thin}, p[8]));

    // The scrolled content.
    const Box& band = out.band;
    // Scrolling moves the start of the content up, above the band's top edge.
    y = band.y - out.offset;
    if (app.signed_in) {
        const float line_h = text::text_height(account_line, col, FontWeight::Regular, sz.control_text, 0);
        const Box line_box{x, y, col, line_h};
        // Text that is partly in view is drawn and clipped by the band. Controls have to lie
        // wholly inside it.
        if (line_box.y < band.bottom() && line_box.bottom() > band.y) {
            f.text_runs.push_back(text_run(account_line, line_box, p[6], sz.control_text, FontWeight::Regular, true, band));
        }
        y += line_h;
        float bx = x;
        float by = y + 8 * u;
        for (std::size_t i = 0; i < account.size(); ++i) {
            const float w = button_w[i];
            // Must break lines exactly as the count above does, or the rows start at a height that
            // the card was not sized for.
            if (bx > x && bx + w > x + col) {
                bx = x;
                by += sz.control_height + 8 * u;
            }
            const Box rect{bx, by, w, sz.control_height};
            if (inside(band, rect)) f.controls.push_back(button(app, list, account[i].second, account[i].first, rect, sz.control_text));
            // Recorded even when the button is not drawn, so that its action still gets a focus
            // rectangle.
            spots.push_back({account[i].second, rect});
            bx += w + 8 * u;
        }
        // Without buttons the rows follow the account text directly. The 20 units are part of
        // account_h as well.
        y = (account.empty() ? y : by + sz.control_height) + 20 * u;
    }

    const PaintInput first{sz, x, col, band, p, list, app, f, spots};
    // The returned value serves as the group's lower edge, from which the rule and a stacked
    // second group are placed.
    const float first_bottom = paint_rows(first, y, g1);
    if (two) {
        const PaintInput second{sz, x + col + between, col, band, p, list, app, f, spots};
        const float second_bottom = paint_rows(second, y, g2);
        // The rule between the columns, kept to the visible band.
        const float top = std::max(y, band.y);
        const float bottom = std::min(std::max(first_bottom, second_bottom), band.bottom());
        // Nothing is drawn when scrolling has moved the columns out of the band.
        if (bottom > top) f.panels.push_back(flat({x + col + between / 2 - thin / 2, top, thin, bottom - top}, p[8]));
    } else {
        // Lies in the middle of the gap between the stacked groups and is left out when it is not
        // wholly in view.
        const Box rule{x, first_bottom + rule_gap / 2 - thin / 2, col, thin};
        if (inside(band, rule)) f.panels.push_back(flat(rule, p[8]));
        const PaintInput second{sz, x, col, band, p, list, app, f, spots};
        paint_rows(second, first_bottom + rule_gap, g2);
    }

    if (overflow > 0) {
        // The bar's share of the band equals the visible share of the content: a band of 300 over
        // content of 600 gives 150. It is at least 24 units long but never longer than the band.
        // The division holds because overflow is at most content_h, so content_h is above zero
        // here.
        const float length = std::min(std::max(band.h * band.h / content_h, 24 * u), band.h);
        Panel bar;
        // The bar travels the part of the band it leaves free: in that example an offset of 150
        // out of 300 puts it 75 down, and the full offset brings its end to the band's bottom.
        bar.rect = Box{card.right() - pad / 2 - 1.5f * u, band.y + (band.h - length) * out.offset / overflow, 3 * u, length};
        bar.radius = 1.5f * u;
        bar.fill = p[9];
        bar.border = p[9];
        bar.rounded = true;
        f.panels.push_back(bar);
    }

    // One focus rectangle per action, from its hit spot; only the drawn
    // controls' spots take the pointer.
    for (const Action& a : list) {
        const auto it = std::find_if(spots.begin(), spots.end(), [&](const layout::HitSpot& s) { return s.action == a; });
        // An action without a spot gets an empty box, so that the rectangles keep the same indices
        // as the action list.
        laid.focus_rects.push_back(it == spots.end() ? Box{} : it->rect);
    }
    for (const layout::HitSpot& s : spots) {
        // A spot is matched to its control by an equal rectangle, so both must be given the very
        // same box.
        const bool drawn = std::any_of(f.controls.begin(), f.controls.end(), [&](const Control& c) { return c.rect == s.rect; });
        if (drawn) laid.spots.push_back(s);
    }
    return out;
}

// Starts from a unit that follows the window's height, 1.2 for 1080 and 1.68 for the same height
// on a television, and shrinks it until the card fits.
Laid fit(const State& app) {
    const float first = std::clamp(app.window[1] / 900, 0.8f, 1.5f) * (app.television ? 1.4f : 1.0f);
    // Text and controls shrink by a fifth at most; content that is still too tall then scrolls.
    const float floor_u = 0.8f * first;
    float u = first;
    Laid laid = rows(app, u);
    // Three retries at most, so a screen costs no more than four layouts.
    for (int retry = 0; retry < 3 && laid.fit < 1 && u > floor_u; ++retry) {
        // Wrapping and fixed widths mean that the height does not follow the unit exactly, so 2%
        // more is taken off: 1.2 at a fit of 0.9 becomes about 1.058.
        u = std::max(u * laid.fit * 0.98f, floor_u);
        laid = rows(app, u);
    }
    return laid;
}

// Sets a choice from the place along its control, given as a share from 0 to 1. For an action that
// is not one of the three choices it returns false, with nothing changed or saved.
bool pick(State& app, const Action& action, float fraction) {
    const float f = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0f, 1.0f);
    // The right end gives floor(3) = 3, which is cut to the last index, 2. A share of 0.5 gives 1,
    // the middle choice.
    const int third = std::min(static_cast<int>(std::floor(3 * f)), 2);
    settings::Settings& s = app.settings;
    if (action.kind == K::Theme) {
        s.theme = third == 0 ? settings::Theme::kDay : third == 1 ? settings::Theme::kNight : settings::Theme::kSystem;
    } else if (action == Action::toggle(5)) {
        // Needs no such cut: the right end gives 2, which is not 0 and so still means the 24-hour
        // clock.
        s.clock_12_hour = static_cast<int>(std::floor(2 * f)) == 0;
    } else if (action == Action::toggle(6)) {
        s.chat_fade = third == 0   ? settings::ChatFade::kFifteen
                      : third == 1 ? settings::ChatFade::kThirty
                                   : settings::ChatFade::kNever;
    } else {
        return false;
    }
    // Reached by all three choices, even when the pressed part was already the chosen one.
    app.save_settings();
    return true;
}

}  // namespace qm_client::front::world_settings
