// The list sheet on screen: the Market and FlightPoints sheets as a centred
// card, laid out from the widget list so that a click hits the widget that
// focus would, shrunk to fit, and drawn.
#include "qm_client/play/list_sheet.hpp"

#include <algorithm>
#include <cmath>

#include "play/geometry.hpp"
#include "play/text.hpp"
#include "qm_client/play/draw.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::play {
namespace {

using list_sheet::ListLayout;
using list_sheet::Look;
using list_sheet::Spot;
using market::Kind;
using qm_render::front::FontWeight;
namespace ftext = qm_render::front::text;

// Zone decides which part of the sheet a widget is laid out in. Tab and Footer spots stay put,
// Body spots scroll, and Chips spots sit in the header or at the top of the body, depending on how
// much height there is.
enum class Zone { Tab, Chips, Body, Footer };

struct Role {
    Zone zone = Zone::Body;
    Look look = Look::Plain;
};

// Sorts a widget by its action alone, so the layout passes can each walk the whole widget list and
// pick out their own zone. Anything outside the market except Close becomes a plain body row, and
// so does a market control with no case below, such as ReadMail, which the Plain look later draws
// as an inbox row.
Role role_of(const SheetAction& a) {
    if (a.kind == Act::Close) return {Zone::Footer, Look::CloseButton};
    if (a.kind == Act::Request) return {Zone::Body, Look::Plain};
    if (a.kind != Act::Market) return {Zone::Body, Look::Plain};
    const market::Control& c = a.control;
    switch (c.kind) {
        case Kind::OpenView: return {Zone::Tab, Look::Plain};
        case Kind::SendBack:
        case Kind::DeleteMail:
        case Kind::SetPage: return {Zone::Footer, Look::Button};
        case Kind::TakeAll:
        case Kind::SendMail: return {Zone::Footer, Look::PrimaryButton};
        // One control kind covers three different boxes, told apart by the field code in a: the
        // bid sits among the footer buttons, the name is the search box in the chip row, and the
        // remaining fields are named rows in the body.
        case Kind::EditField:
            if (c.a == market::kFieldBid) return {Zone::Footer, Look::BidField};
            if (c.a == market::kFieldName) return {Zone::Chips, Look::SearchField};
            return {Zone::Body, Look::FieldRow};
        case Kind::SetClass: return {Zone::Chips, Look::Chip};
        case Kind::ToggleStack:
        case Kind::TakeStack:
        case Kind::TakeCoin:
        case Kind::StepField: return {Zone::Body, Look::Chip};
        case Kind::ListingRow: return {Zone::Body, Look::ListingLine};
        case Kind::PlaceBid:
        case Kind::BuyOut:
        case Kind::CancelListing: return {Zone::Body, Look::RowButton};
        case Kind::MailLine: return {Zone::Body, Look::MailText};
        default: return {Zone::Body, Look::Plain};
    }
}

float width_of(std::string_view s, FontWeight face, float size) { return ftext::text_width(s, face, size, 0); }

// Linear search by id. The result points into ui.market.listings, so it must not be kept across a
// change to that vector. It is null when no listing has the id, and callers have to handle that.
const wire::Listing* listing_of(const PlayUi& ui, std::int64_t id) {
    for (const auto& l : ui.market.listings) {
        if (l.id == id) return &l;
    }
    return nullptr;
}

}  // namespace

// Builds the first line of an opened mail. Layout measures this string and drawing prints it, so
// both must call this function or the measured height will not match the text. It returns an empty
// string when no mail is open, and a mail without a sender is credited to the auctioneer.
std::string list_sheet::mail_from_line(const PlayUi& ui) {
    if (!ui.market.opened_mail) return {};
    const auto& h = ui.market.opened_mail->header;
    return text::fill_once(strings::text("mail_from"),
                           {{"sender", h.sender ? *h.sender : strings::text("service_auctioneer")}, {"subject", h.subject}});
}

// Works in three coordinate spaces. Header spots count from the sheet's top, body spots from the
// top of the scrolled content, and footer spots from the first button line. Only when the heights
// H, vb and F are known can sheet_top and the scroll be found, and the final loops then shift
// everything to screen positions. The order of the passes therefore matters. All sizes scale with
// u, which is handed back in out.scale for drawing.
ListLayout PlayUi::lay_list_sheet(float w, float h, float u) const {
    ListLayout out;
    out.scale = u;
    const auto& in = world_hud.layout_input;
    const bool phone = in.screen == hud::layout::kPhone;
    const geometry::Insets insets = geometry::safe_insets(*this, w, h, phone);
    const float m = 12 * std::min(u, 2.0f);
    // The larger of the two side insets is used on both sides so that the card stays centred on a
    // screen with an inset on one side only. The vertical margins do the same, and the top one
    // also keeps clear of the alert area. The minimum margin m stops growing at u = 2, where it is
    // 24.
    const float side = std::max(std::max(insets.left, insets.right), m);
    const float top_margin = std::max({std::max(insets.top, insets.bottom), world_hud.alert_reserve, m});
    const float bottom_margin = std::max(std::max(insets.top, insets.bottom), m);
    // The card is at most 600u wide. With w = 1000, u = 1 and side = 12, W is 600 and sx is 12 +
    // (976 - 600) / 2 = 200, which leaves 200 on the right as well. The floor of 1 keeps later
    // divisions and text wrapping away from zero or negative widths.
    const float W = std::max(std::min(w - 2 * side, 600 * u), 1.0f);
    const float sx = side + (w - 2 * side - W) / 2;
    const float p = W < 420 * u ? 16 * u : 22 * u;
    const float cx = sx + p;
    const float wc = std::max(W - 2 * p, 1.0f);
    // A is the height the whole card may fill. It sets the 520u thresholds below, the height of
    // the body and the fit ratio.
    const float A = h - top_margin - bottom_margin;
    const float r = (phone ? 48 : 44) * u;
    const bool market_sheet = sheet.kind == Sheet::Kind::Market;
    const market::MarketState& mk = market;

    std::vector<Spot> header;  // sheet-relative
    float y = 0;
    if (market_sheet) {
        std::vector<std::pair<std::string, market::View>> tabs;
        // Relies on the order of the View values: those up to Compose belong to the mailbox and
        // the later ones to the auction. The title below makes the same comparison, so a new view
        // has to be placed on the correct side of Compose.
        if (mk.view <= market::View::Compose) {
            tabs = {{strings::text("mail_inbox"), market::View::Inbox},
                    {strings::text("mail_read"), market::View::Read},
                    {strings::text("mail_compose"), market::View::Compose}};
        } else {
            tabs = {{strings::text("auction_browse"), market::View::Browse},
                    {strings::text("auction_sell"), market::View::Sell},
                    {strings::text("auction_listings"), market::View::MyListings},
                    {strings::text("auction_bids"), market::View::MyBids}};
        }
        float sum = 0;
        std::vector<float> natural;
        for (const auto& [label, view] : tabs) {
            natural.push_back(26 * u + width_of(label, FontWeight::SemiBold, 13 * u));
            sum += natural.back();
        }
        // Tabs keep their natural width until together they exceed the content width, then all
        // shrink by one factor. With a sum of 400 and wc of 300 the factor is 0.75, and a 100 wide
        // tab becomes 75.
        const float shrink = sum > wc ? wc / sum : 1.0f;
        float x = cx;
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            const Rect rect{x, 0.8f * p, natural[i] * shrink, 34 * u};
            out.tabs.push_back({tabs[i].first, rect, tabs[i].second == mk.view});
            // The tab is drawn from out.tabs whether or not a widget opens it, but it gets a spot,
            // and with it focus and hover, only if a widget carries the same open action. The
            // break keeps it to one spot per tab.
            for (std::size_t wi = 0; wi < widgets.size(); ++wi) {
                if (widgets[wi].action == SheetAction::market(market::Control::open(tabs[i].second))) {
                    header.push_back({wi, rect, Look::Plain});
                    break;
                }
            }
            x += rect.w;
        }
        y = 0.8f * p + 34 * u + 14 * u;
    } else {
        y = 0.8f * p;
    }
    const std::string place_name(text::trim(world_hud.place));
    // The place name is an extra that is dropped when the card has less than 520u of height,
    // leaving that room to the body.
    if (A >= 520 * u && !place_name.empty()) {
        out.place = list_sheet::TextSpot{text::upper_ascii(place_name), {cx, y, wc, 12 * u * 1.4f}, 12 * u};
        y += 12 * u * 1.4f + 2 * u;
    }
    {
        const std::string title = strings::text(!market_sheet                        ? "flight_destinations"
                                                : mk.view <= market::View::Compose ? "service_mailbox"
                                                                                   : "auction_title");
        const float th = ftext::text_height(title, wc, FontWeight::SerifSemibold, 26 * u, 0);
        out.title = {title, {cx, y, wc, th}, 26 * u};
        y += th + 8 * u;
    }
    // An error adds its wrapped text to the header, which raises H and so takes height from the
    // body and lowers the fit ratio.
    if (play_state.error != 0) {
        const std::string notice = strings::game(play_state.error);
        const float nh = ftext::text_height(notice, wc, FontWeight::Medium, 13 * u, 0);
        out.notice = list_sheet::TextSpot{notice, {cx, y, wc, nh}, 13 * u};
        y += nh + 6 * u;
    }

    // Search chips.
    std::vector<Spot> chips;
    // Stays 0 when there are no chips. Otherwise it includes the 10u gap below the last line, so
    // it can be added to the header or the body without further spacing.
    float chips_height = 0;
    {
        float x = 0;
        float line_top = 0;
        float line_h = 0;
        bool any = false;
        for (std::size_t i = 0; i < widgets.size(); ++i) {
            const Role role = role_of(widgets[i].action);
            if (role.zone != Zone::Chips) continue;
            float cw = role.look == Look::SearchField ? std::min(0.45f * wc, 240 * u)
                                                       : 26 * u + width_of(widgets[i].label, FontWeight::Medium, 13 * u);
            // Capping the width at wc means a chip with a long label still fits on a line of its
            // own.
            cw = std::min(cw, wc);
            // Starts a new line when the chip would pass the right edge, and the any flag keeps
            // the first chip from leaving an empty line above it. Three chips of 120u in 300u: the
            // third would start at 256u and end at 376u, so it moves to x = 0 and a top of 36u +
            // 8u = 44u.
            if (any && x + cw > wc) {
                line_top += line_h + 8 * u;
                x = 0;
                line_h = 0;
            }
            chips.push_back({i, {cx + x, line_top, cw, 36 * u}, role.look});
            x += cw + 8 * u;
            line_h = std::max(line_h, 36 * u);
            any = true;
        }
        if (any) chips_height = line_top + line_h + 10 * u;
    }
    // On a short screen the chips move into the body and scroll with it, because a fixed header
    // holding several chip lines could leave no height for the rows.
    const bool chips_in_header = A >= 520 * u;
    if (chips_in_header) {
        for (Spot s : chips) {
            s.rect.y += y;
            header.push_back(s);
        }
        y += chips_height;
    }
    // The header is complete here. H is where the body starts, measured from the sheet's top, so
    // nothing may add to y after this.
    const float H = y;

    // Footer buttons.
    std::vector<Spot> footer;
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        const Role role = role_of(widgets[i].action);
        if (role.zone != Zone::Footer) continue;
        // Buttons are as wide as their label plus 36u, but at least 96u, while the bid box has a
        // fixed width since its contents change during typing. x and y are filled in once the
        // purse width is known.
        float bw = role.look == Look::BidField ? 150 * u : std::max(36 * u + width_of(widgets[i].label, FontWeight::SemiBold, 15 * u), 96 * u);
        footer.push_back({i, {0, 0, std::min(bw, wc), 40 * u}, role.look});
    }
    float purse_w = 0;
    if (market_sheet && play_state.coin) {
        const std::int64_t c = *play_state.coin;
        // Takes the magnitude without negating the lowest 64-bit value, which would overflow:
        // adding 1 first makes the negation valid, and the 1 is given back in unsigned arithmetic.
        const std::uint64_t mag = c < 0 ? static_cast<std::uint64_t>(-(c + 1)) + 1 : static_cast<std::uint64_t>(c);
        // Counts how many 44u slots the amount needs: one at least, one more from 10000 up, and
        // one more when the middle two digits are not zero. 12345 gives 3 slots, or 132u, while
        // 10000 gives 2, or 88u.
        const float n = 1.0f + (mag >= 10000 ? 1.0f : 0.0f) + ((mag / 100) % 100 != 0 ? 1.0f : 0.0f);
        purse_w = 16 * u + width_of(strings::text("market_purse"), FontWeight::Medium, 13 * u) + 44 * u * n;
    }
    // Each entry holds the footer indices of one button line. This grouping is later turned into
    // indices into out.spots for footer_lines.
    std::vector<std::vector<std::size_t>> lines;
    {
        float x = 0;
        for (std::size_t i = 0; i < footer.size(); ++i) {
            const float limit = lines.size() <= 1 ? wc - purse_w : wc;
            // The first line gives up purse_w on the right to the purse, and later lines have the
            // full width. A line that is still empty accepts its button whatever the width, so no
            // blank line appears. With wc = 556, a purse of 200 and u = 1, buttons of 150, 150 and
            // 100 end at 150, 308 and 416; the last passes 356 and goes to the second line.
            if (lines.empty() || (!lines.back().empty() && x + footer[i].rect.w > (lines.size() == 1 ? wc - purse_w : limit))) {
                lines.push_back({});
                x = 0;
            }
            footer[i].rect.x = x;
            footer[i].rect.y = 48 * u * static_cast<float>(lines.size() - 1);
            lines.back().push_back(i);
            x += footer[i].rect.w + 8 * u;
        }
    }
    // A purse without buttons still needs one line of height.
    const std::size_t line_count = std::max<std::size_t>(lines.size(), purse_w > 0 ? 1 : 0);
    // The footer's height: a 14u gap above, 40u per line, 8u between lines and the padding p
    // below. Two lines at u = 1 with p = 22 give 22 + 14 + 80 + 8 = 124. The 14u, 40u and 8u must
    // match footer_top and the 48u line step used for the buttons.
    const float F = line_count > 0 ? p + 14 * u + 40 * u * static_cast<float>(line_count) + 8 * u * static_cast<float>(line_count - 1) : p;

    // Body.
    std::vector<Spot> body;
    // The running bottom of the content laid out so far, counted from the top of the scrolled
    // content. Each body case below places its spot at this height and then moves it on, except
    // RowButton, which shares its listing's row.
    float by = 0;
    if (!chips_in_header && !chips.empty()) {
        for (const Spot& s : chips) body.push_back(s);
        by = chips_height;
    }
    const float listing_x = cx;
    // Left edges of the listing columns as shares of the content width, with the last entry
    // closing the fourth column. In MyListings the table ends at 0.85, which leaves the final 15%
    // of the row for the cancel button.
    std::array<float, 5> fractions = mk.view == market::View::MyListings ? std::array<float, 5>{0, 0.40f, 0.57f, 0.71f, 0.85f}
                                                                          : std::array<float, 5>{0, 0.46f, 0.64f, 0.82f, 1.0f};
    bool columns = false;
    bool after_chips = false;
    float chip_x = 0;
    float chip_line = 0;
    float row_top = 0;
    float placed_listings = 0;
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        const Role role = role_of(widgets[i].action);
        if (role.zone != Zone::Body) continue;
        const Widget& wdg = widgets[i];
        if (role.look == Look::Chip) {
            float cw = std::min(26 * u + width_of(wdg.label, FontWeight::Medium, 13 * u), wc);
            // With a mail open this chip takes 28u + 3 × 44u = 160u, capped at the content width,
            // instead of being measured from its label.
            if (wdg.action.control.kind == Kind::TakeCoin && mk.opened_mail) cw = std::min(28 * u + 44 * u * 3, wc);
            if (!after_chips) {
                chip_x = 0;
                chip_line = by;
                after_chips = true;
            } else if (chip_x + cw > wc) {
                chip_x = 0;
                chip_line += 40 * u;
            }
            body.push_back({i, {cx + chip_x, chip_line, cw, 32 * u}, Look::Chip});
            chip_x += cw + 8 * u;
            by = chip_line + 32 * u;
            continue;
        }
        if (after_chips) {
            by += 12 * u;
            after_chips = false;
        }
        switch (role.look) {
            case Look::FieldRow: {
                // The spot covers only the entry box. The 18u above it are kept for the field's
                // name, which drawing places there. An ordinary field thus uses 18u + 38u + 10u =
                // 66u of content, and the mail text 104u.
                const float fh = wdg.action.control.a == market::kFieldBody ? 76 * u : 38 * u;
                body.push_back({i, {cx, by + 18 * u, wc, fh}, Look::FieldRow});
                by += 18 * u + fh + 10 * u;
                break;
            }
            case Look::ListingLine: {
                // The first listing makes room for one 28u line of column titles above itself. The
                // title position is in content coordinates for now and is moved to the screen, or
                // dropped, after scrolling is known.
                if (!columns) {
                    by += 28 * u;
                    columns = true;
                    std::array<float, 5> xs{};
                    for (std::size_t c = 0; c < 5; ++c) xs[c] = listing_x + fractions[c] * wc;
                    out.columns = xs;
                    out.column_header_y = by - 28 * u;
                }
                row_top = by;
                // The spot spans only the item and time columns, so a click on a price lands on
                // the row button there and not on the line.
                body.push_back({i, {cx, by, fractions[2] * wc, r}, Look::ListingLine});
                by += r;
                placed_listings += 1;
                break;
            }
            case Look::RowButton: {
                // Row buttons take their height from row_top, so the widget list must put them
                // after the listing they belong to. Bid fills column 2 and buyout column 3. Cancel
                // starts at the table's last edge and runs to the content's right side, since
                // there is no sixth fraction to read. With r = 44u the 6u insets leave a button
                // 32u high.
                const std::size_t c0 = wdg.action.control.kind == Kind::PlaceBid ? 2 : wdg.action.control.kind == Kind::BuyOut ? 3 : 4;
                const float start = listing_x + fractions[c0] * wc;
                const float end = c0 == 4 ? cx + wc : listing_x + fractions[c0 + 1] * wc;
                body.push_back({i, {start - 4 * u, row_top + 6 * u, end - start + 4 * u, r - 12 * u}, Look::RowButton});
                break;
            }
            case Look::MailText: {
                const bool read = mk.view == market::View::Read;
                // A mail line's role depends on its position among the mail lines, not on the
                // action itself. In the Read view the first is the sender and subject line and the
                // second is set in regular weight. Drawing counts in the same way and uses the
                // same sizes and weights, so a change here has to be repeated there for the
                // measured heights to hold.
                std::size_t ordinal = 0;
                for (std::size_t j = 0; j < i; ++j) {
                    if (widgets[j].action.kind == Act::Market && widgets[j].action.control.kind == Kind::MailLine) ++ordinal;
                }
                const std::string words = read && ordinal == 0 ? list_sheet::mail_from_line(*this) : wdg.label;
                const float size = read ? (ordinal == 0 ? 15.75f * u : 15 * u) : 13 * u;
                const FontWeight face = read && ordinal == 1 ? FontWeight::Regular : FontWeight::SemiBold;
                const float th = std::max(ftext::text_height(words, wc, face, size, 0), 1.3f * size);
                body.push_back({i, {cx, by, wc, th}, Look::MailText});
                by += th + 10 * u;
                break;
            }
            default:
                body.push_back({i, {cx, by, wc, r}, Look::Plain});
                by += r;
                break;
        }
    }
    if (market_sheet) {
        const bool listing_view = mk.view == market::View::Browse || mk.view == market::View::MyListings || mk.view == market::View::MyBids;
        std::optional<std::string> empty;
        // Judged by the rows actually placed, not by the listings in the market state, so the
        // message appears whenever the table would be blank.
        if (listing_view && placed_listings == 0) empty = strings::text("auction_empty");
        if (mk.view == market::View::Inbox && mk.inbox.empty()) empty = strings::text("mail_empty");
        if (empty) {
            out.empty = list_sheet::TextSpot{*empty, {cx, by + 6 * u, wc, 24 * u}, 15 * u};
            by += 6 * u + 24 * u;
        }
    }
    const float hc = std::max(by, 1.0f);
    out.content_height = hc;

    // The visible body is no taller than its content and otherwise takes what the header and
    // footer leave. It keeps at least one row even when that does not fit; the card then grows
    // past A, and fit falls below 1 to report it.
    const float vb = std::min(hc, std::max(A - H - F, r));
    const float total = H + vb + F;
    // Puts 40% of the spare height above the card and 60% below, so it sits a little above the
    // middle. With A = 700 and a total of 500 that is 80 above and 120 below. A card taller than A
    // starts at the top margin.
    const float sheet_top = top_margin + std::max(0.4f * (A - total), 0.0f);
    out.sheet = {sx, sheet_top, W, total};
    out.body = {sx, sheet_top + H, W, vb};
    float scroll = 0;
    // The scroll offset is worked out afresh from the focus and is not stored. It moves just far
    // enough to bring the focused spot's bottom to the bottom of the view: with vb = 200, a row at
    // 300 of height 44 gives 144, and a row ending above 200 gives 0. It is 0 as well when the
    // focus is in the header or footer.
    for (const Spot& s : body) {
        if (s.widget == focus) {
            scroll = std::clamp(s.rect.y + s.rect.h - vb, 0.0f, std::max(hc - vb, 0.0f));
            break;
        }
    }
    out.scroll = scroll;
    for (Spot s : header) {
        s.rect.y += sheet_top;
        out.spots.push_back(s);
    }
    for (auto& t : out.tabs) t.rect.y += sheet_top;
    out.title.rect.y += sheet_top;
    if (out.place) out.place->rect.y += sheet_top;
    if (out.notice) out.notice->rect.y += sheet_top;
    // Turns content coordinates into screen coordinates. The spots, the empty message and the
    // column titles must all use the same shift to stay aligned.
    const float body_dy = sheet_top + H - scroll;
    for (Spot s : body) {
        s.rect.y += body_dy;
        const float centre = s.rect.y + s.rect.h / 2;
        // A body spot is kept only while its centre is in view, so a row scrolled mostly out can
        // be neither hit nor drawn.
        if (centre >= out.body.y && centre <= out.body.y + out.body.h) out.spots.push_back(s);
    }
    if (out.empty) out.empty->rect.y += body_dy;
    if (out.column_header_y) {
        const float line = *out.column_header_y + body_dy;
        // The column titles are shown only when their whole 28u line is inside the view. The half
        // pixel on each side absorbs rounding, without which titles flush with the edge could
        // vanish. out.columns stays set, because the rows still need the column positions.
        if (line >= out.body.y - 0.5f && line + 28 * u <= out.body.y + out.body.h + 0.5f) {
            out.column_header_y = line;
        } else {
            out.column_header_y.reset();
        }
    }
    const float footer_top = out.body.y + vb + 14 * u;
    const std::size_t first_footer = out.spots.size();
    for (std::size_t li = 0; li < lines.size(); ++li) {
        std::vector<std::size_t> indices;
        for (std::size_t fi : lines[li]) {
            Spot s = footer[fi];
            s.rect.x += cx;
            s.rect.y += footer_top;
            // Records where the spot will land in out.spots, so the index has to be taken before
            // the push. Header and body spots are already in the vector, which is why the footer's
            // own indices cannot be used.
            indices.push_back(out.spots.size());
            out.spots.push_back(s);
        }
        out.footer_lines.push_back(std::move(indices));
    }
    (void)first_footer;
    if (purse_w > 0) out.purse = Rect{cx + wc - purse_w, footer_top, purse_w, 40 * u};
    // Compares the available height with the least the sheet can manage: header, one row and
    // footer. At 1 or more the body scrolls for the rest; below 1 the scale must shrink. With A =
    // 300, H = 200, r = 44 and F = 156 it is 300 / 400 = 0.75.
    out.fit = A / (H + r + F);
    return out;
}

// Repeats the layout at smaller scales until header, one row and footer fit. One step may not be
// enough, since wrapped text, line breaks and margins do not shrink in proportion to the scale, so
// each pass aims 3% below the estimate: a fit of 0.75 turns a scale of 1 into 0.7275. After four
// retries the last layout is returned even if its fit is still below 1.
ListLayout PlayUi::fit_list_sheet(float w, float h, float base) const {
    float scale = base * (world_hud.layout_input.screen == hud::layout::kTelevision ? 1.4f : 1.0f);
    ListLayout layout = lay_list_sheet(w, h, scale);
    for (int i = 0; i < 4 && layout.fit < 1; ++i) {
        scale *= layout.fit * 0.97f;
        layout = lay_list_sheet(w, h, scale);
    }
    return layout;
}

// Draws from a fresh layout and changes nothing but the frame. The scale must be l.scale and not
// the value passed in, because fitting may have reduced it. Spots refer to widgets by index, so
// the layout is valid only for the widget list it was made from.
void PlayUi::draw_list_sheet(FrontFrame& f, float sheet_scale_value) const {
    const ListLayout l = fit_list_sheet(f.width, f.height, sheet_scale_value);
    const float u = l.scale;
    const Theme& t = theme_of(f.day);
    auto card = panel(l.sheet, 14 * u, theme_ink(t, 3), theme_ink(t, 4), std::max(u, 1.0f));
    card.shadow = qm_render::front::Panel::Shadow{t.shadow.ink, t.shadow.dx, t.shadow.dy, t.shadow.blur};
    f.panels.push_back(card);
    if (!l.tabs.empty()) {
        std::vector<Tab> tabs;
        for (const auto& tab : l.tabs) tabs.push_back({tab.text, tab.rect, tab.selected});
        push_tabs(f, tabs, u, f.day);
    }
    // Places text in exactly the given box and sets no clip, unlike label below, which insets,
    // centres vertically and clips to its box.
    const auto add_text = [&](const std::string& words, Rect box, float size, Ink ink, FontWeight face, bool wrap,
                              float spacing = 0, std::uint8_t align = 0) {
        qm_render::front::TextRun r;
        r.text = words;
        r.rect = box;
        r.color = ink;
        r.size = size;
        r.weight = face;
        r.wrap = wrap;
        r.spacing = spacing;
        r.align = align;
        f.text_runs.push_back(std::move(r));
    };
    if (l.place) add_text(l.place->text, l.place->rect, 12 * u, theme_ink(t, 6), FontWeight::SemiBold, false, 1.2f * u);
    add_text(l.title.text, l.title.rect, 26 * u, theme_ink(t, 5), FontWeight::SerifSemibold, true);
    if (l.notice) add_text(l.notice->text, l.notice->rect, 13 * u, theme_ink(t, 14), FontWeight::Medium, true);
    if (l.columns && l.column_header_y) {
        const auto& c = *l.columns;
        const std::array<const char*, 4> keys = {"auction_item", "auction_time", "auction_bid", "auction_buyout_column"};
        // Four titles need five edges, since each width runs to the next column's start. 6u is
        // left free on both sides of a title, hence the 12u taken off.
        for (std::size_t i = 0; i < 4; ++i) {
            add_text(strings::text(keys[i]), {c[i] + 6 * u, *l.column_header_y + 4 * u, c[i + 1] - c[i] - 12 * u, 20 * u}, 13 * u,
                     theme_ink(t, 6), FontWeight::Regular, false);
        }
    }
    if (l.purse && play_state.coin) {
        const float tw = ftext::text_width(strings::text("market_purse"), FontWeight::Medium, 13 * u, 0);
        add_text(strings::text("market_purse"), {l.purse->x + 8 * u, l.purse->y + 11 * u, tw + 1, 18 * u}, 13 * u, theme_ink(t, 6),
                 FontWeight::Medium, false);
        push_coins(f, *play_state.coin, f.day, l.purse->x + l.purse->w - 4 * u, l.purse->y + 20 * u, 13 * u);
    }
    // Spots are drawn as the sheet's own boxes: a raised fill with an edge,
    // the accent for primary buttons and the focus, text clipped to the body.
    const Rect body = l.body;
    const auto clipped = [&](std::size_t from) {
        for (std::size_t i = from; i < f.text_runs.size(); ++i) f.text_runs[i].clip = body;
    };
    // A primary fill wins over the others, then hover, then selection, so a selected chip loses
    // its selected fill under the pointer. Focus changes only the edge and can therefore show
    // together with any of them. Edges never get thinner than one pixel when u is below 1.
    const auto box = [&](Rect r, bool focused, bool hovered, bool selected, bool primary, float radius) {
        Ink fill = primary ? theme_ink(t, 10) : selected ? theme_ink(t, 17) : theme_ink(t, 1);
        if (hovered && !primary) fill = theme_ink(t, 2);
        f.panels.push_back(panel(r, radius, fill, focused ? theme_ink(t, 10) : theme_ink(t, 9), focused ? 2 * u : std::max(u, 1.0f)));
    };
    const auto label = [&](const std::string& words, Rect r, float size, FontWeight face, Ink ink, std::uint8_t align) {
        qm_render::front::TextRun run;
        run.text = words;
        // Centres one line of text, taking its height as 1.35 times the size: 15u text is 20.25u
        // high, so a 40u button leaves 9.875u above it. The width floor keeps a very narrow button
        // from giving a negative box.
        run.rect = {r.x + 10 * u, r.y + (r.h - 1.35f * size) / 2, std::max(r.w - 20 * u, 1.0f), 1.35f * size};
        run.clip = r;
        run.color = ink;
        run.size = size;
        run.weight = face;
        run.align = align;
        f.text_runs.push_back(std::move(run));
    };
    for (const Spot& s : l.spots) {
        const Widget& w = widgets[s.widget];
        const bool focused = s.widget == focus;
        const bool hovered = hover == s.widget;
        // Marks where this spot's text begins, so that clipping at the end of the loop touches
        // only the runs it added.
        const std::size_t texts_before = f.text_runs.size();
        const bool in_body = s.rect.y >= body.y - 0.5f && s.rect.y + s.rect.h <= body.y + body.h + 0.5f;
        const bool is_tab = w.action.kind == Act::Market && w.action.control.kind == Kind::OpenView;
        if (is_tab) {
            // The tab strip draws the tab; the spot only shows focus and hover.
            if (focused || hovered) {
                f.panels.push_back(panel(s.rect, 8 * u, {0, 0, 0, 0}, focused ? theme_ink(t, 10) : theme_ink(t, 9), focused ? 2 * u : u));
            }
            continue;
        }
        switch (s.look) {
            case Look::Button:
            case Look::PrimaryButton:
            case Look::CloseButton: {
                const bool primary = s.look == Look::PrimaryButton;
                box(s.rect, focused, hovered, false, primary, 10 * u);
                label(w.label, s.rect, 15 * u, FontWeight::SemiBold, primary ? theme_ink(t, 11) : theme_ink(t, 5), 1);
                break;
            }
            case Look::Chip: {
                bool selected = false;
                if (w.action.control.kind == Kind::SetClass) {
                    const auto& bc = market.browse_class;
                    // Both class and subclass must match, except for class 0, where the subclass
                    // is ignored. With a browse class of (2, 3) the chip (2, 3) is selected and
                    // (2, 1) is not.
                    selected = bc.first == w.action.control.a && (w.action.control.a == 0 || bc.second == w.action.control.b);
                }
                if (w.action.control.kind == Kind::ToggleStack) {
                    selected = std::find(market.chosen_stacks.begin(), market.chosen_stacks.end(),
                                         static_cast<std::int64_t>(w.action.control.d)) != market.chosen_stacks.end();
                }
                box(s.rect, focused, hovered, selected, false, s.rect.h / 2);
                qm_render::front::TextRun run;
                run.text = w.label;
                run.rect = {s.rect.x, s.rect.y + (s.rect.h - 1.35f * 13 * u) / 2, s.rect.w, 1.35f * 13 * u};
                run.clip = s.rect;
                run.color = selected ? theme_ink(t, 10) : theme_ink(t, 5);
                run.size = 13 * u;
                run.weight = FontWeight::Medium;
                run.align = 1;
                f.text_runs.push_back(std::move(run));
                break;
            }
            case Look::FieldRow:
            case Look::SearchField:
            case Look::BidField: {
                const std::uint8_t field = w.action.control.a;
                const bool typing_here = market.typing_in_place && market.edited_field == field;
                // While a field is being typed in, its text lives in text_entry, so the stored
                // field value is read only when no typing is going on there.
                std::string value = typing_here ? text_entry : market::field_text(market, field);
                const std::string full = w.label;
                // The widget's label holds name and value in one string, and only the part before
                // the first colon and space is wanted here: "Bid: 5" gives "Bid". A label without
                // that separator is used whole.
                const std::size_t colon = full.find(": ");
                const std::string name = colon == std::string::npos ? full : full.substr(0, colon);
                f.panels.push_back(panel(s.rect, 8 * u, theme_ink(t, 2), focused ? theme_ink(t, 10) : theme_ink(t, 9),
                                         focused ? 2 * u : std::max(u, 1.0f)));
                if (s.look == Look::FieldRow) {
                    add_text(name, {s.rect.x, s.rect.y - 18 * u, s.rect.w, 18 * u}, 13 * u, theme_ink(t, 6), FontWeight::Medium, false);
                }
                // Separates the 76u mail text from the single-line boxes, which are 36u to 40u
                // high. The tall box wraps, so the end of its text cannot be found from a one-line
                // width, and the cursor is appended to the text as a character instead.
                const bool tall = s.rect.h > 50 * u;
                if (typing_here && tall) value += "|";
                // Search and bid boxes have no name above them, so they show it inside in a
                // fainter ink while empty. A field row already has its name overhead and stays
                // blank.
                const bool placeholder = value.empty() && s.look != Look::FieldRow;
                qm_render::front::TextRun run;
                run.text = placeholder ? name : value;
                run.rect = tall ? Rect{s.rect.x + 10 * u, s.rect.y + 8 * u, s.rect.w - 20 * u, s.rect.h - 16 * u}
                                : Rect{s.rect.x + 10 * u, s.rect.y + (s.rect.h - 1.35f * 15 * u) / 2, s.rect.w - 20 * u, 1.35f * 15 * u};
                run.clip = s.rect;
                run.color = placeholder ? theme_ink(t, 7) : theme_ink(t, 5);
                run.size = 15 * u;
                run.wrap = tall;
                // Has to be measured before the run is moved into the frame, because the cursor
                // position below needs the width.
                const float text_w = ftext::text_width(run.text, FontWeight::Regular, 15 * u, 0);
                f.text_runs.push_back(std::move(run));
                if (typing_here && !tall) {
                    // Puts the cursor just after the text but no further than 4u from the box's
                    // right edge, so it stays in view when the text is longer than the box.
                    const float cx = std::min(s.rect.x + 10 * u + text_w + u, s.rect.x + s.rect.w - 4 * u);
                    f.panels.push_back(panel({cx, s.rect.y + 8 * u, std::max(u, 1.0f), s.rect.h - 16 * u}, 0, theme_ink(t, 5),
                                             theme_ink(t, 5), 0));
                }
                break;
            }
            case Look::MailText: {
                std::size_t ordinal = 0;
                for (std::size_t j = 0; j < s.widget; ++j) {
                    if (widgets[j].action.kind == Act::Market && widgets[j].action.control.kind == Kind::MailLine) ++ordinal;
                }
                const bool read = market.view == market::View::Read;
                const std::string words = read && ordinal == 0 ? list_sheet::mail_from_line(*this)
                                          : read               ? w.label
                                                               : text::upper_ascii(w.label);
                add_text(words, s.rect, read ? (ordinal == 0 ? 15.75f * u : 15 * u) : 13 * u, theme_ink(t, 5),
                         read && ordinal == 1 ? FontWeight::Regular : FontWeight::SemiBold, true);
                if (focused) f.panels.push_back(panel(s.rect, 8 * u, {0, 0, 0, 0}, theme_ink(t, 10), 2 * u));
                break;
            }
            case Look::ListingLine: {
                // A listing's line only names it: its Bid, Buy out and Cancel
                // are the buttons. It takes the focus on the way to them, so
                // the focus is ringed as on the mail's lines; it has no fill
                // and no hover to look pressable.
                if (focused) f.panels.push_back(panel(s.rect, 8 * u, {0, 0, 0, 0}, theme_ink(t, 10), 2 * u));
                // A thin rule along the row's bottom edge separates it from the next one. It is at
                // least one pixel high so that it survives small scales.
                f.panels.push_back(panel({s.rect.x, s.rect.y + s.rect.h - std::max(u, 1.0f), s.rect.w, std::max(u, 1.0f)}, 0,
                                         theme_ink(t, 9), theme_ink(t, 9), 0));
                const wire::Listing* row = listing_of(*this, static_cast<std::int64_t>(w.action.control.d));
                // The listing may no longer be in the market state while its widget still is. The
                // row then shows only its rule and focus ring.
                if (row != nullptr && l.columns) {
                    const auto& col = *l.columns;
                    const auto named = item_names.find(row->code);
                    // An item whose name is not known yet is shown by its numeric code, so the row
                    // is never left without a label.
                    const std::string item = (named != item_names.end() ? named->second : text::decimal(row->code)) + " × " +
                                             text::signed_decimal(row->quantity);
                    const float ty = s.rect.y + (s.rect.h - 20 * u) / 2;
                    add_text(item, {col[0] + 10 * u, ty, col[1] - col[0] - 16 * u, 20 * u}, 15 * u, theme_ink(t, 5), FontWeight::SemiBold,
                             false);
                    const char* time_keys[] = {"market_short", "market_medium", "market_long", "market_very_long"};
                    // Values above 3 are read as the longest duration, which keeps the index
                    // inside the four keys.
                    add_text(strings::text(time_keys[std::min<std::uint8_t>(row->time_left, 3)]),
                             {col[1] + 6 * u, ty, col[2] - col[1] - 12 * u, 20 * u}, 13 * u, theme_ink(t, 6), FontWeight::Regular, false);
                    // When browsing, the prices are drawn by the row buttons, so the line adds
                    // just a dash where there is no buyout. In the other views the line draws both
                    // prices itself, using the starting price while there is no current bid.
                    if (market.view == market::View::Browse) {
                        if (!row->buyout) {
                            add_text("—", {col[4] - 40 * u, ty, 40 * u, 20 * u}, 15 * u, theme_ink(t, 6), FontWeight::Regular, false, 0, 1);
                        }
                    } else {
                        push_coins(f, row->current.value_or(row->start), f.day, col[3] - 8 * u, s.rect.y + s.rect.h / 2, 13 * u);
                        if (row->buyout) {
                            push_coins(f, *row->buyout, f.day, col[4] - 8 * u, s.rect.y + s.rect.h / 2, 13 * u);
                        } else {
                            add_text("—", {col[4] - 40 * u, ty, 40 * u, 20 * u}, 15 * u, theme_ink(t, 6), FontWeight::Regular, false, 0, 1);
                        }
                    }
                }
                break;
            }
            case Look::RowButton: {
                box(s.rect, focused, hovered, false, false, 8 * u);
                const wire::Listing* row = listing_of(*this, static_cast<std::int64_t>(w.action.control.d));
                if (w.action.control.kind == Kind::CancelListing) {
                    label(strings::text("auction_cancel_key"), s.rect, 13 * u, FontWeight::SemiBold, theme_ink(t, 5), 1);
                } else if (row != nullptr) {
                    std::int64_t amount = row->buyout.value_or(0);
                    // A current bid of 500 gives 501, and with no bid yet a starting price of 300
                    // is offered as it is. At the largest 64-bit value the amount stays put, since
                    // adding 1 would overflow.
                    if (w.action.control.kind == Kind::PlaceBid) {
                        // The smallest bid that passes the current one.
                        amount = row->current ? (*row->current < INT64_MAX ? *row->current + 1 : INT64_MAX) : row->start;
                    }
                    push_coins(f, amount, f.day, s.rect.x + s.rect.w - 8 * u, s.rect.y + s.rect.h / 2, 13 * u);
                }
                break;
            }
            case Look::Plain:
            default: {
                box(s.rect, focused, hovered, false, false, 8 * u);
                const wire::MailHeader* mail = nullptr;
                if (w.action.kind == Act::Market && w.action.control.kind == Kind::ReadMail) {
                    for (const auto& h : market.inbox) {
                        if (h.id == static_cast<std::int64_t>(w.action.control.d)) mail = &h;
                    }
                }
                // Covers the plain rows that are not mail, and also a mail that has left the inbox
                // since the widgets were built. Both fall back to the widget's own label.
                if (mail == nullptr) {
                    label(w.label, s.rect, 15 * u, FontWeight::Medium, theme_ink(t, 5), 0);
                    break;
                }
                const std::string sender = mail->sender ? *mail->sender : strings::text("service_auctioneer");
                const std::string stacks = mail->stacks == 1 ? strings::text("mail_stack")
                                                             : strings::format("mail_stacks", {{"stacks", text::signed_decimal(mail->stacks)}});
                // Hours are rounded down, so 7199 seconds shows as 1, and a time already past
                // counts as 0 instead of going negative.
                const std::string right =
                    strings::format("mail_hours", {{"hours", text::signed_decimal(std::max<std::int64_t>(mail->seconds_left, 0) / 3600)}}) +
                    " · " + stacks;
                // The right-hand text and the sender are measured first because the subject gets
                // whatever lies between them. The extra pixel keeps rounding from cutting off the
                // last letter.
                const float rw = ftext::text_width(right, FontWeight::Regular, 13 * u, 0) + 1;
                const float sw = ftext::text_width(sender, FontWeight::SemiBold, 15 * u, 0) + 1;
                const float ty = s.rect.y + (s.rect.h - 20 * u) / 2;
                add_text(sender, {s.rect.x + 12 * u, ty, sw, 20 * u}, 15 * u, theme_ink(t, 5), FontWeight::SemiBold, false);
                qm_render::front::TextRun subject;
                subject.text = " · " + mail->subject;
                // The 36u are the 12u padding at each end and a 12u gap before the right-hand
                // text. A row of 556 at u = 1 with a sender of 100 and right text of 150 leaves
                // 270. A longer subject is cut at its box by the clip, so it cannot run into the
                // hours.
                subject.rect = {s.rect.x + 12 * u + sw, ty, std::max(s.rect.w - 36 * u - sw - rw, 1.0f), 20 * u};
                subject.clip = subject.rect;
                subject.color = theme_ink(t, 5);
                subject.size = 15 * u;
                f.text_runs.push_back(std::move(subject));
                add_text(right, {s.rect.x + s.rect.w - 12 * u - rw, ty, rw, 20 * u}, 13 * u, theme_ink(t, 6), FontWeight::Regular, false);
                break;
            }
        }
        if (in_body) clipped(texts_before);
    }
    if (l.empty) add_text(l.empty->text, l.empty->rect, 15 * u, theme_ink(t, 6), FontWeight::Regular, false);
}

}  // namespace qm_client::play
