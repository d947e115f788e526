// The sign-in card, the account settings card and the on-screen keyboard.
//
// Each is one panel with its content laid from the card's visible band
// (its top plus padding, less the scroll) downwards. Buttons are collected
// first and placed last, so that their focus rectangles come out in the
// order of the screen's action list whatever their place on the card.
#include <algorithm>
#include <cmath>

#include "qm_client/front/layout/screen.hpp"

#include "front/state.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::front::layout {
namespace {

using qm_render::front::FontWeight;
using qm_render::front::Panel;
using qm_render::front::TextRun;
using qm_render::front::icons::HudIconRun;
namespace text = qm_render::front::text;
using K = ActionKind;

// The inks of the flat card, whose paper is light in both themes.
constexpr Color kPaperInk = {10 / 255.0f, 26 / 255.0f, 42 / 255.0f, 1};
constexpr Color kPaperSecondaryInk = {61 / 255.0f, 78 / 255.0f, 96 / 255.0f, 1};

// A button whose box is known but which is not yet on the frame. The index refers to the action
// list of the same layout pass.
struct Placement {
    std::size_t index;
    Box rect;
    float size;
};

// One card's frame of reference.
struct Card {
    Box box;
    float pad = 0;
    float inner_x = 0;
    float inner_w = 0;
    Band band;
    // Kept as an index because later pushes to the panel list can move its elements, which would
    // leave a pointer dangling.
    std::size_t panel = 0;  // the card's panel in the frame
    // Inks that stand out on the card: the theme's on a framed card (its
    // fill is the theme's), the paper's on a flat one.
    Color ink;
    Color secondary;
};

// Keeps a card narrower than its own padding from passing a zero or negative wrap width to the
// text functions.
float width_at_least_1(float w) { return std::max(w, 1.0f); }

Panel card_panel(Box rect, bool framed, bool keyboard_open, const Metrics& m, const Palette& p) {
    Panel panel;
    panel.rect = rect;
    panel.border_width = 1;
    if (framed) {
        panel.radius = 8 * m.unit;
        panel.fill = p[0];
        panel.border = p[9];
        panel.rounded = true;
    } else {
        panel.fill = p.flat_card;
        panel.border = kAccentGold;
        panel.ornate = !keyboard_open;
    }
    return panel;
}

// The card box of the sign-in and settings cards and of the keyboard.
Card place_card(ScreenLayout& out, const State& app, const Metrics& m, const Palette& p, float width, bool keyboard) {
    const float s = m.unit;
    const float W = out.frame.width;
    const float H = out.frame.height;
    Card c;
    float x = 0;
    float bottom = 0;
    if (m.framed && !keyboard) {
        // Centres the card at 72% of the content width, then holds it within the right margin and
        // last within the left, so the left margin wins when both cannot be kept. With W 1280,
        // margin 40, content 1200 and width 420 the centre is 904 and x is 694, under the right
        // limit of 820.
        x = std::max(std::min(m.margin_x + 0.72f * m.content_width - width / 2, W - m.margin_x - width), m.margin_x);
        c.pad = 20 * s;
        bottom = m.content_bottom;
    } else {
        // Only a sign-in card in a window wider than 1.3 to 1 moves to the right side; the others
        // in this branch are centred. The floor on H avoids dividing by zero.
        if (app.screen == Screen::SignIn && !keyboard && W / std::max(H, 1.0f) > 1.3f) {
            // The right margin grows with the window: W 1000 and margin 40 leave 80, so a card 420
            // wide starts at x 500.
            x = std::max(W - std::max(m.margin_x, 0.08f * W) - width, m.margin_x);
        } else {
            x = (W - width) / 2;
        }
        c.pad = (m.framed ? 20 : 24) * s;
        bottom = m.framed ? m.content_bottom : H - m.margin_y;
    }
    // The box takes the full content height for now. lay_form_card fits it to its content at the
    // end, while lay_keyboard_card leaves it as it is.
    c.box = Box{x, m.content_top, width, bottom - m.content_top};
    c.inner_x = x + c.pad;
    c.inner_w = width - 2 * c.pad;
    c.band = Band{c.box.y + c.pad, c.box.bottom() - c.pad};
    // Must be read before the push below, so that it is the index of the panel about to be added.
    c.panel = out.frame.panels.size();
    c.ink = m.framed ? p[5] : kPaperInk;
    c.secondary = m.framed ? p[6] : kPaperSecondaryInk;
    out.frame.panels.push_back(card_panel(c.box, m.framed, keyboard, m, p));
    return c;
}

// For items that are shown whole or not at all, such as brands, the wait bar and the edited field.
// Touching an edge of the band still counts as inside.
bool inside_band(const Card& c, Box r) { return r.y >= c.band.top && r.bottom() <= c.band.bottom; }

std::string percent_of(float scale) {
    // The clamp keeps a huge scale within the range of the cast. Rounding matters because a float
    // such as 1.15 is stored slightly low and would be cut to 114.
    const double pct = std::round(std::clamp(static_cast<double>(scale) * 100, -1e6, 1e6));
    return std::to_string(static_cast<long long>(pct));
}

// The value is formatted first and then inserted beside the setting's name, so the strings decide
// the order and punctuation of both parts.
std::string size_label(std::string_view setting_key, float scale) {
    const std::string setting = strings::text(setting_key);
    const std::string value = strings::format("text_size_value", {{"percent", percent_of(scale)}});
    return strings::format("setting_value", {{"setting", setting}, {"value", value}});
}

// Pushes a wrapped block at 0.85 x B over the inner width, clipped to the
// band (dropped outside it); returns its height.
float push_block_if(ScreenLayout& out, const Card& c, const Metrics& m, std::string s, float y) {
    // The push below adds no run when the block is outside the band. Comparing the count first
    // keeps the colour from landing on an earlier, unrelated run.
    const std::size_t before = out.frame.text_runs.size();
    const float size = 0.85f * m.body;
    // The height is worked out and returned whether or not the text is shown, so the items below
    // keep their places and the card's height does not change with the scroll.
    const float h = std::max(1.3f * m.body, text::text_height(s, width_at_least_1(c.inner_w), FontWeight::Regular, size, 0));
    push_clipped_text(out.frame, std::move(s), {c.inner_x, y, width_at_least_1(c.inner_w), h}, size, c.band.top,
                      c.band.bottom);
    if (out.frame.text_runs.size() > before) out.frame.text_runs.back().color = c.ink;
    return h;
}

// The notice of the current sign-in step, or the status line; returns y
// after it.
float push_status(ScreenLayout& out, const State& app, const Card& c, const Metrics& m, const Palette& p, float y,
                  Instant now, bool& notice_shown) {
    const float s = m.unit;
    const float B = m.body;
    const std::optional<SignInNotice> notice = sign_in_notice(app, now);
    // Set on both paths, because push_step_blocks uses it to avoid saying the same thing twice.
    notice_shown = notice.has_value();
    if (!notice) {
        return y + push_block_if(out, c, m, two_line_label(app.status_override, app.status_text), y) + m.gap;
    }
    const float b = 16 * s * m.text_scale;
    const float title_w = width_at_least_1(c.inner_w - (b + m.gap));
    // The title wraps beside the icon, in the width left over, and its row is never lower than the
    // icon.
    const float title_h = std::max(text::text_height(notice->title, title_w, FontWeight::Medium, B, 0), b);
    const Box title_box{c.inner_x + b + m.gap, y, title_w, title_h};
    // The title is clipped at the band's edges, so its icon stays for as long as any part of the
    // title's box overlaps the band.
    if (title_box.y < c.band.bottom && title_box.bottom() > c.band.top) {
        // Centres the icon on the title's first line, taken as 1.35 x B high, even when the title
        // wraps: B 20 and an icon of 16 give an offset of 5.5.
        out.frame.hud_icons.push_back(HudIconRun{c.inner_x, y + (1.35f * B - b) / 2, b, notice->warning ? p[14] : p[13],
                                                 0, notice->warning ? kIconStop : kIconWarning});
    }
    push_clipped_text(out.frame, notice->title, title_box, B, c.band.top, c.band.bottom);
    // When the title was not pushed, the last run belongs to something else; comparing the text
    // ties the weight and ink to the title.
    if (!out.frame.text_runs.empty() && out.frame.text_runs.back().text == notice->title) {
        out.frame.text_runs.back().weight = FontWeight::Medium;
        out.frame.text_runs.back().color = c.ink;
    }
    y += title_h + m.gap;
    for (const std::string& line : notice->lines) {
        const float size = 0.85f * B;
        const float h = text::text_height(line, width_at_least_1(c.inner_w), FontWeight::Regular, size, 0);
        const std::size_t before = out.frame.text_runs.size();
        push_clipped_text(out.frame, line, {c.inner_x, y, width_at_least_1(c.inner_w), h}, size, c.band.top,
                          c.band.bottom);
        if (out.frame.text_runs.size() > before) out.frame.text_runs.back().color = c.ink;
        y += h + m.gap;
    }
    return y;
}

// The blocks some sign-in steps show under the status; returns y after them.
float push_step_blocks(ScreenLayout& out, const State& app, const Card& c, const Metrics& m, const Palette& p, float y,
                       Instant now, bool notice_shown) {
    const float s = m.unit;
    // status_text is compared with the displayed string and not with a key, so this matches only
    // while the status holds exactly the text that the strings give now.
    if (app.step == Step::AccountConflict || app.status_text == strings::text("offer_expired")) {
        y += push_block_if(out, c, m, strings::text("account_page"), y) + m.gap;
    }
    if (app.step == Step::NotAllowed && app.not_allowed_code) {
        const std::string not_allowed = strings::text("not_allowed");
        // Left out when a notice is up or the status line already reads the same, since
        // push_status has just shown one of them.
        if (!notice_shown && app.status_text != not_allowed) y += push_block_if(out, c, m, not_allowed, y) + m.gap;
        const std::string code = strings::format("request_code", {{"code", *app.not_allowed_code}});
        // The code is inset by a gap on each side, so it has to be measured at this narrower
        // width; the box is then two gaps taller than the text.
        const float inner = width_at_least_1(c.inner_w - 2 * m.gap);
        const float h = text::text_height(code, inner, FontWeight::Regular, m.body, 0);
        const Box box{c.inner_x, y, c.inner_w, h + 2 * m.gap};
        if (box.bottom() < c.band.bottom) {
            Panel panel;
            panel.rect = box;
            panel.radius = 4 * s;
            panel.fill = p[2];
            panel.border = p[9];
            panel.border_width = 1;
            panel.rounded = true;
            out.frame.panels.push_back(panel);
            push_clipped_text(out.frame, code, {box.x + m.gap, box.y + m.gap, inner, h}, m.body, c.band.top,
                              c.band.bottom);
        }
        // Advances past the box even when it was not drawn, so the next block stays where it was
        // while the card scrolls.
        y += box.h + m.gap;
        y += push_block_if(out, c, m, strings::text("waiting_approval"), y) + m.gap;
    }
    if (app.step == Step::BrowserWaiting) {
        y += push_block_if(out, c, m, strings::text("browser_waiting_status"), y) + m.gap;
    }
    if (app.step == Step::RateLimited && app.rate_limit && app.rate_limit->runs(now) && app.code_limited()) {
        const float bar = 10 * s * m.text_scale;
        const Box track{c.inner_x, y, c.inner_w, bar};
        if (inside_band(c, track)) {
            Panel t;
            t.rect = track;
            t.radius = 3 * s;
            t.fill = p[2];
            t.border = p[9];
            t.border_width = 1;
            t.rounded = true;
            out.frame.panels.push_back(t);
            const double left = static_cast<double>(app.rate_limit->left(now));
            // The floor of 1 avoids dividing by zero, and the cap below keeps the fill inside its
            // track if more time is left than the stated wait. With 15 of 60 seconds left the fill
            // is a quarter of the inner width.
            const double total = std::max<double>(static_cast<double>(app.rate_limit->wait_seconds), 1);
            // Copied from the track to share its position, height and corner radius; only the
            // width, colours and border differ.
            Panel fill = t;
            fill.rect.w = static_cast<float>(std::min(left / total, 1.0)) * c.inner_w;
            fill.fill = p[13];
            fill.border = p[13];
            fill.border_width = 0;
            out.frame.panels.push_back(fill);
        }
        y += bar + m.gap;
    }
    // Any refusal may carry a wait, and every start is held back while it
    // runs: the wait shows at whatever step the player stands.
    if (app.rate_limit) {
        const std::uint64_t left = app.rate_limit->left(now);
        if (left > 0) y += push_block_if(out, c, m, strings::format("retry_delay", {{"seconds", std::to_string(left)}}), y) + m.gap;
    }
    // This tests whether a number is known, not whether it is above zero, so a count of 0 is shown
    // too.
    if (app.attempts_left) {
        y += push_block_if(out, c, m, strings::with_count("attempts_left", *app.attempts_left), y) + m.gap;
    }
    return y;
}

// Sorts its own copy by list index before placing. Each action must appear exactly once:
// place_button adds one focus rectangle per call, so a missing or doubled entry would shift all
// the later ones against the action list.
void place_all(ScreenLayout& out, const State& app, const std::vector<Action>& list, std::vector<Placement> placed,
               const Card& c, Instant now) {
    std::sort(placed.begin(), placed.end(), [](const Placement& a, const Placement& b) { return a.index < b.index; });
    for (const Placement& at : placed) place_button(out, app, list[at.index], at.index, at.rect, at.size, c.band, now);
}

}  // namespace

// Works down the card with a running y: brand, title line, account or status blocks, then the
// buttons. Each step adds its height and a gap whether or not it was visible. Only at the end are
// the buttons placed and the card's height settled from the final y.
void lay_form_card(ScreenLayout& out, const State& app, const Metrics& m, const Palette& p, Instant now) {
    const float s = m.unit;
    const float B = m.body;
    const float G = m.gap;
    const float Hb = m.button_height;
    const bool sign_in = app.screen == Screen::SignIn;
    float width = s * (sign_in ? 420 * m.text_scale : app.television ? 456 : 392);
    // A flat card widens by 0.6 of any text scale above 1, so 1.5 makes it 1.3 times as wide; a
    // scale below 1 does not narrow it. The content width is still the upper limit.
    if (!m.framed) width *= 1 + 0.6f * std::max(app.settings.text_scale - 1, 0.0f);
    width = std::min(width, m.content_width);

    // Taken before place_card pushes the card's panel, so that the marks come before everything
    // this card adds.
    const CardMarks from = marks(out);
    const Card c = place_card(out, app, m, p, width, false);
    const float iw = width_at_least_1(c.inner_w);
    // Scrolling raises the starting point. The content height is measured from this same top, so
    // the scroll cancels out of it.
    const float top = c.box.y + c.pad - app.scroll;
    float y = top;

    if (sign_in) {
        if (m.framed) {
            std::vector<Brand> lockup;
            const float bh = 32 * s * std::min(m.text_scale, 1.15f);
            push_brand(lockup, false, {c.inner_x, y, iw, bh});
            for (const Brand& b : lockup) {
                if (inside_band(c, b.rect)) out.frame.brands.push_back(b);
            }
            // The scale at which a lockup 300 by 50 fits the inner width and bh. With iw 360 and
            // bh 32 it is 0.64, so y moves on by 32 and a gap.
            const float k = std::max(std::min(iw / 300, bh / 50), 0.01f);
            y += std::max(50 * k, 238 * k * 57 / 300) + G;
        } else {
            // The 66 units hold the mark, 48 wide, and a space of 18 before the word. The word's
            // height follows its width at 57 to 300.
            const float w = std::min(iw - 66 * s, 240 * s);
            Brand mark;
            mark.rect = Box{c.inner_x, y, 48 * s, 50 * s};
            Brand word;
            word.rect = Box{c.inner_x + 66 * s, y + 7 * s, w, w * 57 / 300};
            for (const Brand& b : {mark, word}) {
                if (inside_band(c, b.rect)) out.frame.brands.push_back(b);
            }
            // The word starts 7 units lower and can reach below the mark. With s = 1 and w = 240
            // the mark ends at 50 and the word at 52.6, so y moves on by 78.6.
            y += 26 * s + std::max(50 * s, 7 * s + w * 57 / 300);
        }
    }

    // The placements and the header positions below are indexes into this list, so it must stay
    // unchanged until place_all has run.
    const std::vector<Action> list = actions(app);
    std::vector<Placement> placed;
    // Finds the first action of a kind, or nothing when the screen does not offer it.
    const auto position = [&](ActionKind kind) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].kind == kind) return i;
        }
        return std::nullopt;
    };

    // Title, with the back and settings buttons on its line on a framed card.
    const std::string title =
        strings::text(!sign_in ? "settings" : (app.adding_method || app.step == Step::MethodAdded) ? "add_method_title"
                                                                                                  : "sign_in");
    const float title_size = 1.45f * B;
    float title_w = iw;
    std::optional<std::size_t> header_back;
    std::optional<std::size_t> header_settings;
    if (m.framed) {
        header_back = position(K::Back);
        // A width of 0 stands for no back button, which lets the sums below run without a separate
        // case. A short label still gets a button at least as wide as it is high.
        const float bw = header_back ? std::max(button_width(app, list[*header_back], B) + 4, Hb) : 0;
        title_w = iw - (header_back ? bw + G : 0);
        const std::optional<std::size_t> settings_at = position(K::OpenSettings);
        if (settings_at) {
            const float sw = std::max(button_width(app, list[*settings_at], B) + 4, Hb);
            const float measured = text::text_width(title, FontWeight::Regular, title_size, 0);
            // Settings joins the title line only if the title fits unwrapped beside both buttons;
            // otherwise the loop below lays it as an ordinary row. With sw 90, bw 70, a title of
            // 200 and gaps of 10 the sum is 380, which fits an inner width of 400.
            if (sw + bw + measured + 2 * G <= iw) {
                header_settings = settings_at;
                title_w -= sw + G;
                placed.push_back({*settings_at, Box{c.inner_x + iw - bw - G - sw, y, sw, Hb}, B});
            }
        }
        if (header_back) placed.push_back({*header_back, Box{c.inner_x + iw - bw, y, bw, Hb}, B});
    }
    title_w = width_at_least_1(title_w);
    // At least a button high, because the header buttons share this line and would otherwise reach
    // into the next item.
    const float title_h = std::max(Hb, text::text_height(title, title_w, FontWeight::Regular, title_size, 0));
    const std::size_t before_title = out.frame.text_runs.size();
    push_clipped_text(out.frame, title, {c.inner_x, y, title_w, title_h}, title_size, c.band.top, c.band.bottom);
    if (out.frame.text_runs.size() > before_title) out.frame.text_runs.back().color = c.ink;
    y += title_h + G;

    bool notice_shown = false;
    if (!sign_in) {
        // When signed out no line is pushed and no space is taken, so the buttons follow the title
        // directly.
        if (app.signed_in) {
            const std::string account = app.display_name
                                            ? strings::format("account_named", {{"name", *app.display_name}})
                                            : strings::text("account_signed_in");
            const float h = std::max(1.3f * B, text::text_height(account, iw, FontWeight::Regular, B, 0));
            const std::size_t before = out.frame.text_runs.size();
            push_clipped_text(out.frame, account, {c.inner_x, y, iw, h}, B, c.band.top, c.band.bottom);
            if (out.frame.text_runs.size() > before) out.frame.text_runs.back().color = c.ink;
            y += h + G;
        }
    } else {
        // The order matters: push_status returns where the step blocks start and sets
        // notice_shown, which they read.
        y = push_status(out, app, c, m, p, y, now, notice_shown);
        y = push_step_blocks(out, app, c, m, p, y, now, notice_shown);
    }

    // The buttons in list order.
    const float half = (iw - G) / 2;
    const bool method_grid = sign_in && !app.adding_method && app.step == Step::Choose;
    const std::vector<Action> methods = method_actions(list);
    // Two columns need a flat card and methods that fit half the width. An odd last method is not
    // tested, as it gets a full row.
    const std::size_t columns =
        !method_grid || m.framed || any_method_too_wide(methods, methods.size(), app, B, half) ? 1 : 2;
    // All method cells share the height of the tallest, so one wrapped label raises every row and
    // the grid stays even.
    const float cell_h = methods.empty() ? Hb
                                         : method_row_height(methods, app, columns, methods.size(), iw, half, B, Hb);
    std::size_t method_n = 0;
    // The two position checks come first, so neither lookup is dereferenced when its action is
    // absent. The temporary list lives until the whole expression ends, which is long enough for
    // the span that all_fit takes.
    const bool flat_pair =
        sign_in && !m.framed && position(K::OpenSettings) && position(K::Back) &&
        all_fit(std::vector<Action>{list[*position(K::OpenSettings)], list[*position(K::Back)]}, app, B, half);
    std::optional<float> pair_top;

    for (std::size_t i = 0; i < list.size(); ++i) {
        const Action& a = list[i];
        // An empty optional equals no index, so without header buttons nothing is skipped here.
        // Those found were queued with the title and must not be queued again.
        if (i == header_back || i == header_settings) continue;
        // The divider goes before the third action, so this step depends on the list starting with
        // the two actions that belong above it.
        if (sign_in && method_grid && i == 2) {
            const float band_h = 1.8f * B;
            const float label_size = 13 * s * m.text_scale;
            const std::string label = strings::text("other_ways");
            const float lw = text::text_width(label, FontWeight::Regular, label_size, 0);
            const float mid = y + band_h / 2;
            const std::size_t before = out.frame.text_runs.size();
            push_clipped_text(out.frame, label, {c.inner_x, y, iw, band_h}, label_size, c.band.top, c.band.bottom);
            if (out.frame.text_runs.size() > before) {
                TextRun& run = out.frame.text_runs.back();
                run.align = 1;
                run.color = c.secondary;
            }
            // Each rule takes half of what the label leaves, less a gap: iw 300, a label of 100
            // and a gap of 10 give 90. A wide label can bring this to zero or below, and then no
            // rules are drawn.
            const float rule_w = (iw - lw) / 2 - G;
            if (rule_w > 0 && mid > c.band.top && mid < c.band.bottom) {
                for (const float rx : {c.inner_x, c.inner_x + iw - rule_w}) {
                    Panel rule;
                    rule.rect = Box{rx, mid - s / 2, rule_w, s};
                    rule.fill = p[8];
                    rule.border = p[8];
                    out.frame.panels.push_back(rule);
                }
            }
            y += band_h + G;
        }
        // y stays at the top of the grid until the last method is queued, and rows are offset from
        // it. The methods must therefore stand together in the list, or another button between
        // them would land on the grid.
        if (a.kind == K::Method && method_grid) {
            const std::size_t n = methods.size();
            // The last of an odd number spans the card. Its number is even, so it falls in column
            // 0 and the wide box starts at the left edge.
            const bool full = columns == 1 || (n % 2 == 1 && method_n + 1 == n);
            const std::size_t row = method_n / columns;
            const std::size_t col = method_n % columns;
            const Box rect{c.inner_x + (half + G) * static_cast<float>(col), y + (cell_h + G) * static_cast<float>(row),
                           full ? iw : half, cell_h};
            placed.push_back({i, rect, B});
            ++method_n;
            // Rounds the rows up: 5 methods in 2 columns take 3 rows.
            if (method_n == n) y += (cell_h + G) * static_cast<float>((n + columns - 1) / columns);
            continue;
        }
        const bool smaller = a.kind == K::TextSmaller || a.kind == K::HudSmaller;
        const bool larger = a.kind == K::TextLarger || a.kind == K::HudLarger;
        // The size label stands above its buttons and is pushed once, on the smaller button. The
        // larger one is taken to be the next action in the list, hence the bound check.
        if (!sign_in && smaller && i + 1 < list.size()) {
            const bool text_pair = a.kind == K::TextSmaller;
            const std::string label =
                size_label(text_pair ? "text_size" : "hud_size", text_pair ? app.settings.text_scale : app.settings.hud_scale);
            const float h = std::max(Hb, text::text_height(label, iw, FontWeight::Regular, B, 0));
            const std::size_t before = out.frame.text_runs.size();
            push_clipped_text(out.frame, label, {c.inner_x, y, iw, h}, B, c.band.top, c.band.bottom);
            if (out.frame.text_runs.size() > before) out.frame.text_runs.back().color = c.ink;
            y += h + G;
            const Action& next = list[i + 1];
            if (button_width(app, a, B) <= half && button_width(app, next, B) <= half) {
                // Both get the taller height, so the pair lines up even if one label wraps.
                const float bh = std::max(button_height(app, a, half, B, Hb), button_height(app, next, half, B, Hb));
                placed.push_back({i, Box{c.inner_x, y, half, bh}, B});
                placed.push_back({i + 1, Box{c.inner_x + half + G, y, half, bh}, B});
                y += bh + G;
                // The partner is already queued, so the loop steps over it; without this it would
                // be placed twice and upset the focus order.
                ++i;
                continue;
            }
            // One under the other: this one now, its partner on the next turn.
        }
        // Reached when the larger button was not paired above; it takes a full row under its
        // partner, with no second size label.
        if (!sign_in && larger) {
            const float h = button_height(app, a, iw, B, Hb);
            placed.push_back({i, Box{c.inner_x, y, iw, h}, B});
            y += h + G;
            continue;
        }
        if (flat_pair && (a.kind == K::OpenSettings || a.kind == K::Back)) {
            if (a.kind == K::OpenSettings) {
                pair_top = y;
                placed.push_back({i, Box{c.inner_x, y + G / 2, half, Hb}, B});
            } else {
                const float at = pair_top.value_or(y);
                placed.push_back({i, Box{c.inner_x + half + G, at, half, Hb}, B});
                y = at + Hb + G / 2 + G;
            }
            continue;
        }
        const float h = button_height(app, a, iw, B, Hb);
        placed.push_back({i, Box{c.inner_x, y, iw, h}, B});
        y += h + G;
    }
    // Every action is queued by now, in the header or in the loop. This has to come before the fit
    // below, which works on what is already on the frame.
    place_all(out, app, list, std::move(placed), c, now);

    // y stands a gap below the last item; the card ends its padding below it.
    const float content_height = (y - G) - top + 2 * c.pad;
    // With top at 100, the last item ending at 400 and a padding of 20, the height passed is 300 +
    // 40 = 340.
    fit_card_vertically(out, from, c.panel, content_height, m, app.scroll);
    // Read back from the frame and not from c.box, which still holds the full height from before
    // the fit.
    if (out.frame.panels.size() > c.panel) out.frame.label_bounds = out.frame.panels[c.panel].rect;
}

// Needs no queue of placements: the keys lead the action list and the rest follow, so placing them
// as they come already gives the focus order. Unlike the form card, it does not fit its height to
// the content.
void lay_keyboard_card(ScreenLayout& out, const State& app, const Metrics& m, const Palette& p, Instant now) {
    const float s = m.unit;
    const float B = m.body;
    const float G = m.gap;
    const float Hb = m.button_height;
    const float width = std::min(820 * s, m.content_width);
    const Card c = place_card(out, app, m, p, width, true);
    const float iw = width_at_least_1(c.inner_w);
    float y = c.box.y + c.pad - app.scroll;

    // The field being edited, drawn as the field it stands for.
    const std::uint8_t target = std::min<std::uint8_t>(app.keyboard_target.value_or(kCodeField), 2);
    // With no target the code field is shown. The cap of 2 bounds the index, so there must be at
    // least three fields.
    const TextField& field = app.fields[target];
    const Box field_box{c.inner_x, y, iw, Hb};
    // Pushed directly and not through place_button, because the field is not an entry in the
    // action list and must not take a place among the focus rectangles.
    if (inside_band(c, field_box)) {
        Control control;
        control.kind = qm_render::front::ControlKind::TextField;
        control.label = field.text;
        control.caret = field.cursor;
        control.select_all = field.all_selected;
        control.focused = true;
        control.rect = field_box;
        control.size = B;
        control.light_ground = true;
        out.frame.controls.push_back(std::move(control));
    }
    y += Hb + G;

    const std::vector<Action> list = actions(app);
    std::size_t keys = 0;
    while (keys < list.size() && list[keys].kind == K::Key) ++keys;
    const std::size_t cols = keyboard_columns(app);
    // cols must be at least 1, since it is a divisor and cols - 1 is unsigned. With 10 columns, iw
    // 445 and gaps of 5, a key is 40 wide.
    const float key_w = (iw - G * static_cast<float>(cols - 1)) / static_cast<float>(cols);
    const Band band{c.band.top, c.band.bottom};
    for (std::size_t i = 0; i < keys; ++i) {
        const Box rect{c.inner_x + (key_w + G) * static_cast<float>(i % cols), y + (Hb + G) * static_cast<float>(i / cols),
                       key_w, Hb};
        place_button(out, app, list[i], i, rect, B, band, now);
    }
    // A part-filled last row counts as a whole one: 26 keys in 10 columns take 3 rows.
    if (keys > 0) y += (Hb + G) * static_cast<float>((keys + cols - 1) / cols);
    // Everything after the leading run of keys; it may be empty, and then the loop below places
    // nothing.
    const std::span<const Action> tail(list.data() + keys, list.size() - keys);
    // This width and the 0.8 x B text size below must match what keyboard_tail_height measures
    // with, or labels could outgrow their boxes.
    const float tail_w = (iw - 3 * G) / 4;
    const float tail_h = keyboard_tail_height(tail, app, iw, G, B, Hb);
    for (std::size_t t = 0; t < tail.size(); ++t) {
        const Box rect{c.inner_x + (tail_w + G) * static_cast<float>(t % 4), y + (tail_h + G) * static_cast<float>(t / 4),
                       tail_w, tail_h};
        // keys + t turns the position in the tail back into an index into the whole list, which is
        // what place_button expects.
        place_button(out, app, tail[t], keys + t, rect, 0.8f * B, band, now);
    }
}

}  // namespace qm_client::front::layout
