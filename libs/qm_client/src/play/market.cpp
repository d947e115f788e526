// The market panel's state and controls, its requests to the world and the
// answers polled each frame.
#include "qm_client/play/market.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "play/text.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::play {

// Equal ends collapse to one number, so 3 and 3 give "3" and not a range.
std::string range_text(std::uint32_t low, std::uint32_t high) {
    if (low == high) return text::decimal(low);
    return strings::format("tip_between", {{"low", text::decimal(low)}, {"high", text::decimal(high)}});
}

namespace market {
namespace {

namespace service = wire::service;
using qm_net::world_client::make_reply_slot;

// The bid label is also the fallback, so a new field that is shown through field_row needs its own
// case here.
const char* label_key(std::uint8_t field) {
    switch (field) {
        case kFieldTo: return "mail_to";
        case kFieldSubject: return "mail_subject";
        case kFieldBody: return "mail_body";
        case kFieldCoin: return "mail_coin";
        case kFieldName: return "auction_name";
        default: return "auction_bid";
    }
}

// Mail without a sender is shown as coming from the auctioneer.
std::string sender_of(const wire::MailHeader& h) { return h.sender ? *h.sender : strings::text("service_auctioneer"); }

// Classes 0 to 2 have their own words; 3 and anything above share the longest one.
const char* time_class(std::uint8_t t) {
    switch (t) {
        case 0: return "market_short";
        case 1: return "market_medium";
        case 2: return "market_long";
        default: return "market_very_long";
    }
}

// The largest power of ten not above v (1 below 10).
std::int64_t power_of_ten(std::int64_t v) {
    // Dividing v instead of multiplying p ahead of the test keeps p from overflowing. For 250 the
    // quotient is 25, so p goes 1, 10, 100 and stops, as 25 is below 100.
    std::int64_t p = 1;
    while (v / 10 >= p) p *= 10;
    return p;
}

}  // namespace

// Accepts one optional sign followed by ASCII digits and nothing else: "+5" gives 5, while "-", "
// 5" and "1.5" give no value. Numbers outside the signed 64-bit range also give no value.
std::optional<std::int64_t> parse_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::string_view digits = s;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // all_of is true for an empty range, so a lone sign needs the separate empty test. A second
    // sign fails the digit test.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Read as a magnitude first so that the smallest value still parses.
    std::uint64_t magnitude = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (r.ec != std::errc{} || r.ptr != digits.data() + digits.size()) return std::nullopt;
    if (negative) {
        // The magnitude 2^63 is one more than the largest positive value, so it cannot be cast and
        // negated. It is answered with the minimum directly, and anything larger is refused.
        if (magnitude > std::uint64_t{1} << 63) return std::nullopt;
        return magnitude == std::uint64_t{1} << 63 ? std::numeric_limits<std::int64_t>::min()
                                                    : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

// A missing field and one that does not parse both give no value. Callers that must tell blank
// from malformed look at field_text first, as sending mail does for the coin.
std::optional<std::int64_t> field_number(const MarketState& state, std::uint8_t field) {
    const auto found = state.fields.find(field);
    if (found == state.fields.end()) return std::nullopt;
    return parse_number(found->second);
}

std::string field_text(const MarketState& state, std::uint8_t field) {
    const auto found = state.fields.find(field);
    return found == state.fields.end() ? std::string() : found->second;
}

// The row carries an edit control for the same field, so choosing it leads to the EditField case
// of handle_event.
std::pair<std::string, Control> field_row(const MarketState& state, std::uint8_t field) {
    return {text::fill_once(strings::text("market_field"), {{"label", strings::text(label_key(field))}, {"value", field_text(state, field)}}),
            Control::edit(field)};
}

// Subject and body limits come from the service panel the world sent. The fallback of 19 is as
// many digits as the largest signed 64-bit number has.
std::size_t field_limit(const MarketState& state, std::uint8_t field) {
    switch (field) {
        case kFieldTo:
        case kFieldName: return 48;
        case kFieldSubject: return state.service_panel.subject_chars;
        case kFieldBody: return state.service_panel.body_chars;
        default: return 19;
    }
}

// The counter wraps from its maximum to 1, so 0 is never handed out as a request number.
std::uint32_t next_request(MarketState& state) {
    state.request_counter = state.request_counter == std::numeric_limits<std::uint32_t>::max() ? 1 : state.request_counter + 1;
    return state.request_counter;
}

// Pairs each chosen id with the version the item has now. The result follows the order of items,
// not the order of choosing, and a chosen id that is no longer among them is left out.
std::vector<std::pair<std::int64_t, std::int64_t>> chosen_stacks(const std::vector<std::int64_t>& chosen,
                                                                 const std::vector<wire::Item>& items) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& item : items) {
        if (std::find(chosen.begin(), chosen.end(), item.id) != chosen.end()) out.push_back({item.id, item.version});
    }
    return out;
}

// Words without a line here, such as the "disconnected" that poll_market passes in for a lost
// reply, end at the general notice 61030.
std::uint32_t error_notice(std::string_view e) {
    if (e == "rate" || e == "busy") return 61049;
    if (e == "gone" || e == "missing" || e == "conflict") return 61047;
    if (e == "range") return 61048;
    if (e == "bound") return 61084;
    if (e == "no_room") return 61045;
    if (e == "too_low") return 61079;
    if (e == "learned") return 61080;
    if (e == "nothing" || e == "no_class") return 61082;
    if (e == "other_faith") return 61081;
    if (e == "treasury") return 61064;
    if (e == "not_sold") return 61066;
    if (e == "not_bought") return 61065;
    if (e == "not_a_vendor") return 61067;
    if (e == "insufficient") return 61046;
    if (e == "no_such_character") return 61054;
    return 61030;
}

// Differs from error_notice for some words: "range" gives 61083 here and 61048 there, and words
// tied to mail or trade fall to 61030.
std::uint32_t shrine_notice(std::string_view e) {
    if (e == "rate" || e == "busy") return 61049;
    if (e == "range") return 61083;
    if (e == "too_low") return 61079;
    if (e == "learned") return 61080;
    if (e == "nothing" || e == "no_class") return 61082;
    if (e == "other_faith") return 61081;
    if (e == "insufficient") return 61046;
    return 61030;
}

// Derives the whole list from the current state without changing it. Each row pairs its text with
// the control that handle_event receives when the row is chosen. The Sell view gets only the four
// auction tabs, as its own controls belong to the items sheet.
std::vector<std::pair<std::string, Control>> rows(const PlayUi& ui) {
    const MarketState& m = ui.market;
    std::vector<std::pair<std::string, Control>> out;
    const bool mailbox = m.view == View::Inbox || m.view == View::Read || m.view == View::Compose;
    if (mailbox) {
        out.push_back({strings::text("mail_inbox"), Control::open(View::Inbox)});
        out.push_back({strings::text("mail_compose"), Control::open(View::Compose)});
        if (m.view == View::Inbox) {
            for (const auto& h : m.inbox) {
                // Whole hours, rounded down: 5400 seconds show as 1 and 3599 as 0. Expired mail
                // with negative time also shows 0.
                const std::int64_t hours = std::max<std::int64_t>(h.seconds_left, 0) / 3600;
                out.push_back({text::fill_once(strings::text("mail_row"), {{"sender", sender_of(h)},
                                                                           {"subject", h.subject},
                                                                           {"hours", text::signed_decimal(hours)},
                                                                           {"stacks", text::signed_decimal(h.stacks)},
                                                                           {"coin", strings::coin(h.coin)}}),
                               Control::with_d(Kind::ReadMail, h.id)});
            }
        } else if (m.view == View::Read && m.opened_mail) {
            // Reached only when a mail has been read; without one the Read view shows just the two
            // mailbox tabs.
            const auto& mail = *m.opened_mail;
            out.push_back({mail.header.subject, Control::of(Kind::MailLine)});
            out.push_back({mail.body, Control::of(Kind::MailLine)});
            for (const auto& item : mail.items) out.push_back({item_label(ui, &item), Control::with_d(Kind::TakeStack, item.id)});
            if (mail.header.coin >= 1) {
                out.push_back({text::fill_once(strings::text("mail_take_coin"), {{"coin", strings::coin(mail.header.coin)}}),
                               Control::of(Kind::TakeCoin)});
            }
            // Deleting is offered only once neither coin nor stacks are left in the mail, so
            // contents cannot be thrown away from this list.
            if (mail.header.coin >= 1 || !mail.items.empty()) {
                out.push_back({strings::text("mail_take_all"), Control::of(Kind::TakeAll)});
            } else {
                out.push_back({strings::text("mail_delete"), Control::of(Kind::DeleteMail)});
            }
            if (mail.header.returnable) out.push_back({strings::text("mail_send_back"), Control::of(Kind::SendBack)});
        } else if (m.view == View::Compose) {
            for (std::uint8_t f : {kFieldTo, kFieldSubject, kFieldBody, kFieldCoin}) out.push_back(field_row(m, f));
            for (const auto& item : ui.play_state.items) {
                // Only items in containers 0 to 4 can be attached.
                if (item.place.container >= 5 || item.place.container < 0) continue;
                std::string label = item_label(ui, &item);
                // A chosen stack keeps its row and its toggle control; only its label changes, so
                // choosing it again takes it back out.
                if (std::find(m.chosen_stacks.begin(), m.chosen_stacks.end(), item.id) != m.chosen_stacks.end()) {
                    label = text::fill_once(strings::text("market_selected"), {{"item", label}});
                }
                out.push_back({std::move(label), Control::with_d(Kind::ToggleStack, item.id)});
            }
            out.push_back({strings::text("mail_send"), Control::of(Kind::SendMail)});
        }
        return out;
    }
    out.push_back({strings::text("auction_browse"), Control::open(View::Browse)});
    out.push_back({strings::text("auction_sell"), Control::open(View::Sell)});
    out.push_back({strings::text("auction_listings"), Control::open(View::MyListings)});
    out.push_back({strings::text("auction_bids"), Control::open(View::MyBids)});
    if (m.view == View::Browse) {
        out.push_back(field_row(m, kFieldName));
        out.push_back({strings::text("auction_all_classes"), Control::of(Kind::SetClass, 0, 0)});
        // The position in this array is the class number that goes out in the query, so the order
        // matters: "market_herb" sends 1. The row above passes 0 as first value to mean no class
        // filter.
        const std::array<const char*, 5> classes = {"market_material", "market_herb", "market_consumable", "market_gear",
                                                    "market_bag"};
        for (std::uint8_t c = 0; c < classes.size(); ++c) out.push_back({strings::text(classes[c]), Control::of(Kind::SetClass, 1, c)});
    }
    if (m.view == View::Browse || m.view == View::MyListings || m.view == View::MyBids) {
        // The three views share one listings vector, filled by whichever answer came last.
        for (const auto& l : m.listings) {
            const auto named = ui.item_names.find(l.code);
            // An item code without a known name is shown as its number.
            const std::string item = named != ui.item_names.end() ? named->second : text::decimal(l.code);
            // Shows the current price if there is one and the starting price otherwise.
            out.push_back({text::fill_once(strings::text("auction_row"), {{"name", item},
                                                                          {"quantity", text::signed_decimal(l.quantity)},
                                                                          {"price", strings::coin(l.current.value_or(l.start))},
                                                                          {"time", strings::text(time_class(l.time_left))}}),
                           Control::with_d(Kind::ListingRow, l.id)});
            if (m.view == View::Browse) {
                // The version travels with the id, so the request states which state of the
                // listing the player was looking at.
                out.push_back({strings::text("auction_bid"), Control::with_d(Kind::PlaceBid, l.id, l.version)});
                if (l.buyout) {
                    out.push_back({text::fill_once(strings::text("auction_buy_price"), {{"price", strings::coin(*l.buyout)}}),
                                   Control::with_d(Kind::BuyOut, l.id, l.version)});
                }
            } else if (m.view == View::MyListings && !l.current) {
                // Once a listing has a current price, the cancel row is no longer offered.
                out.push_back({strings::text("auction_cancel"), Control::with_d(Kind::CancelListing, l.id, l.version)});
            }
        }
    }
    if (m.view == View::Browse) {
        out.push_back(field_row(m, kFieldBid));
        // The tests on both page rows keep the unsigned page number from wrapping below 0 or past
        // its maximum.
        if (m.page > 0) out.push_back({strings::text("market_previous"), Control::of(Kind::SetPage, 0, 0, m.page - 1)});
        if (m.more && m.page < std::numeric_limits<std::uint32_t>::max()) {
            out.push_back({strings::text("market_next"), Control::of(Kind::SetPage, 0, 0, m.page + 1)});
        }
    }
    return out;
}

// Starts a service request and keeps the receiving end of its reply slot in pending, where
// poll_market looks for the answer. At most one such request or auction query runs at a time; a
// call made while one is waiting is dropped without a notice and uses up no request number.
void send_request(PlayUi& ui, wire::ServiceAction action) {
    MarketState& m = ui.market;
    if (m.request_pending()) return;
    const std::uint32_t number = next_request(m);
    auto [sender, receiver] = make_reply_slot<wire::MarketReply>();
    auto request = std::make_unique<wire::ServiceRequest>();
    request->request = number;
    // Copied here because the original is moved into pending below, where poll_market needs it to
    // know what was answered.
    request->action = action;
    ui.commands.push_back({qm_net::world_client::Service{std::move(request), std::move(sender)}});
    m.pending = ServiceWait{std::move(action), std::move(receiver)};
}

// Carries out the control of a chosen row. While a request is waiting, every control is ignored.
// Cases that break rebuild the sheet at the end, while those that return leave it as it is or have
// already seen to it.
void handle_event(PlayUi& ui, const Control& control) {
    MarketState& m = ui.market;
    if (m.request_pending()) return;
    // Depends on the order of the enumerators: each kind that uses mail_id has to lie between
    // TakeStack and DeleteMail, because the lambda reads opened_mail without a test of its own.
    const bool needs_mail = control.kind >= Kind::TakeStack && control.kind <= Kind::DeleteMail;
    if (needs_mail && !m.opened_mail) {
        ui.build_sheet();
        return;
    }
    const auto mail_id = [&] { return std::pair{m.opened_mail->header.id, m.opened_mail->header.version}; };
    const auto as_i64 = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
    switch (control.kind) {
        // The clamp keeps the cast within the views up to number 6, so a value of 9 opens view 6.
        case Kind::OpenView: ui.open_market_view(static_cast<View>(std::min<std::uint8_t>(control.a, 6))); break;
        case Kind::EditField: {
            const std::uint8_t field = control.a;
            // The two price fields of a sale open blank, the others with their present text.
            // finish_market_entry relies on this when a blank start price is accepted.
            const std::string start = field == kFieldStart || field == kFieldBuyout ? std::string() : field_text(m, field);
            const auto& in = ui.world_hud.layout_input;
            // On a desktop without a gamepad the text is typed inside the row itself. The
            // typing_in_place flag marks this for commit_market_typing; in other cases the entry
            // goes through the chat line.
            if (in.screen == hud::layout::kDesktop && in.input != hud::layout::kGamepad && ui.sheet.kind == Sheet::Kind::Market) {
                m.edited_field = field;
                m.typing_in_place = true;
                ui.text_entry = start;
                ui.build_and_focus(SheetAction::market(Control::edit(field)));
                ui.text_pad_open = true;
                return;
            }
            m.edited_field = field;
            ui.open_chat(start, false);
            return;
        }
        case Kind::ReadMail: send_request(ui, {service::Read{as_i64(control.d)}}); break;
        case Kind::ToggleStack: {
            const std::int64_t id = as_i64(control.d);
            const auto at = std::find(m.chosen_stacks.begin(), m.chosen_stacks.end(), id);
            // The attachment limit applies only to adding. With the limit reached, a new stack is
            // ignored but a chosen one can still be removed.
            if (at != m.chosen_stacks.end()) {
                m.chosen_stacks.erase(at);
            } else if (m.chosen_stacks.size() < m.service_panel.attachments) {
                m.chosen_stacks.push_back(id);
            }
            break;
        }
        case Kind::TakeStack: {
            const auto [id, version] = mail_id();
            send_request(ui, {service::TakeStack{id, version, as_i64(control.d)}});
            break;
        }
        case Kind::TakeAll: {
            const auto [id, version] = mail_id();
            send_request(ui, {service::TakeAll{id, version}});
            break;
        }
        case Kind::TakeCoin: {
            const auto [id, version] = mail_id();
            send_request(ui, {service::TakeCoin{id, version}});
            break;
        }
        case Kind::SendBack: {
            const auto [id, version] = mail_id();
            send_request(ui, {service::SendBack{id, version}});
            break;
        }
        case Kind::DeleteMail: {
            const auto [id, version] = mail_id();
            send_request(ui, {service::Delete{id, version}});
            break;
        }
        // A blank coin field means 0, but text that is not a number stops the sending and leaves
        // the draft as it was. The stacks get their versions at this moment, not when they were
        // chosen.
        case Kind::SendMail: {
            std::int64_t coin = 0;
            const std::string coin_text = field_text(m, kFieldCoin);
            if (!coin_text.empty()) {
                const auto parsed = parse_number(coin_text);
                if (!parsed) {
                    ui.play_state.error = 61030;
                    return;
                }
                coin = *parsed;
            }
            // A byte of a field that starts no character goes out as U+FFFD.
            send_request(ui, {service::Send{qm_core::Utf8Text(field_text(m, kFieldTo)),
                                            qm_core::Utf8Text(field_text(m, kFieldSubject)),
                                            qm_core::Utf8Text(field_text(m, kFieldBody)), coin,
                                            chosen_stacks(m.chosen_stacks, ui.play_state.items)}});
            break;
        }
        case Kind::SetClass:
            m.browse_class = {control.a, control.b};
            // The old page number belonged to the old filter, so a change of class starts again at
            // the first page.
            m.page = 0;
            ui.query_auctions();
            break;
        case Kind::SetPage:
            m.page = control.c;
            ui.query_auctions();
            break;
        case Kind::SetDuration: m.duration = control.a; break;
        // Steps a number field up or down by a size that follows its value. The result is kept as
        // text, as if it had been typed.
        case Kind::StepField: {
            const std::uint8_t f = control.a;
            const auto w = field_number(m, f);
            const bool up = control.b != 0;
            if (w) {
                std::int64_t v = *w;
                if (up) {
                    // The step is the leading power of ten: 250 becomes 350 and 95 becomes 105.
                    // Near the top the value stops at the maximum instead of overflowing.
                    const std::int64_t p = v < 10 ? 1 : power_of_ten(v);
                    v = v > std::numeric_limits<std::int64_t>::max() - p ? std::numeric_limits<std::int64_t>::max() : v + p;
                } else {
                    // The step down is measured from one less, so that 100 goes to 90 rather than
                    // to 0: 99 has the power 10. Likewise 10 goes to 9.
                    const std::int64_t below = v == std::numeric_limits<std::int64_t>::min() ? v : v - 1;
                    const std::int64_t p = below < 10 ? 1 : power_of_ten(below);
                    v = v < std::numeric_limits<std::int64_t>::min() + p ? std::numeric_limits<std::int64_t>::min() : v - p;
                    // A buyout stepped to zero or below is removed, which means no buyout. Other
                    // fields stop at 1.
                    if (v <= 0) {
                        if (f == kFieldBuyout) {
                            m.fields.erase(f);
                            break;
                        }
                        v = 1;
                    }
                }
                m.fields[f] = text::signed_decimal(v);
            } else if (!up) {
                // Stepping down a field without a valid number clears it, malformed text included.
                m.fields.erase(f);
            } else if (f == kFieldBuyout) {
                // The first step up of a buyout begins at twice the starting price: a start of 10
                // gives 20, and no start gives 2.
                const auto start = field_number(m, kFieldStart);
                const std::int64_t base = start ? std::max<std::int64_t>(*start, 1) : 1;
                m.fields[f] = text::signed_decimal(start ? text::times(base, 2) : 2);
            } else {
                m.fields[f] = "1";
            }
            break;
        }
        case Kind::ListItem: {
            // Only the held item can be put up for sale; with empty hands nothing happens.
            const wire::Item* held = ui.held();
            if (held == nullptr) return;
            const auto start = field_number(m, kFieldStart);
            if (!start) {
                ui.play_state.error = 61030;
                return;
            }
            // A blank buyout is sent as absent, while one that does not parse stops the listing.
            std::optional<std::int64_t> buyout;
            const std::string buy_text = field_text(m, kFieldBuyout);
            if (!buy_text.empty()) {
                buyout = parse_number(buy_text);
                if (!buyout) {
                    ui.play_state.error = 61030;
                    return;
                }
            }
            send_request(ui, {service::List{held->id, held->version, *start, buyout, m.duration}});
            break;
        }
        case Kind::PlaceBid: {
            // One bid field serves all the rows: its amount goes to the listing whose bid control
            // was chosen, named by d with its version in e.
            const auto amount = field_number(m, kFieldBid);
            if (!amount) {
                ui.play_state.error = 61030;
                break;
            }
            send_request(ui, {service::Bid{as_i64(control.d), as_i64(control.e), *amount}});
            break;
        }
        case Kind::BuyOut: send_request(ui, {service::Buyout{as_i64(control.d), as_i64(control.e)}}); break;
        case Kind::CancelListing: send_request(ui, {service::Cancel{as_i64(control.d), as_i64(control.e)}}); break;
        case Kind::VendorBuy: {
            // The resident to trade with comes from the open offer, so without one there is nobody
            // to address.
            if (!m.vendor_offer) return;
            const auto count = field_number(m, kFieldCount);
            // A count that is missing, malformed or below 2 buys one.
            send_request(ui, {service::VendorBuy{m.vendor_offer->resident, control.c, count && *count > 1 ? *count : 1}});
            break;
        }
        case Kind::VendorSell: {
            if (!m.vendor_offer) return;
            const wire::Item* item = ui.item_by_id(as_i64(control.d));
            // Bounds the count by the stack: with 20 held, a count of 50 sells 20. An item that is
            // not found counts as a stack of 1, which also keeps the clamp's upper bound from
            // falling below its lower one.
            const std::int64_t stack = item ? std::max<std::int64_t>(item->quantity, 1) : 1;
            const std::int64_t count = std::clamp<std::int64_t>(field_number(m, kFieldCount).value_or(1), 1, stack);
            send_request(ui, {service::VendorSell{m.vendor_offer->resident, as_i64(control.d), as_i64(control.e), count}});
            break;
        }
        case Kind::VendorBuyBack:
            if (!m.vendor_offer) return;
            send_request(ui, {service::VendorBuyBack{m.vendor_offer->resident, control.c}});
            break;
        // These rows only show text, so choosing them changes nothing but still rebuilds the
        // sheet.
        case Kind::ListingRow:
        case Kind::MailLine: break;
    }
    ui.build_sheet();
}

}  // namespace market

// Switches the view and asks for the data it shows. Sell uses the items sheet and sends nothing,
// and Read and Compose send nothing either. The view changes even when a waiting request causes
// the new one to be dropped, so poll_market clears pending before it calls this.
void PlayUi::open_market_view(market::View view) {
    namespace service = wire::service;
    market.view = view;
    focus = 0;
    if (view == market::View::Sell) {
        sheet = Sheet{Sheet::Kind::Items, {}};
        held_item.reset();
        item_prompt = 0;
        // Only a missing price gets the default of 10, so one entered earlier survives leaving and
        // reopening the view.
        if (!market.fields.contains(market::kFieldStart)) market.fields[market::kFieldStart] = "10";
        market.duration = 1;
    } else {
        sheet = Sheet{Sheet::Kind::Market, {}};
    }
    switch (view) {
        case market::View::Inbox: market::send_request(*this, {service::Inbox{}}); break;
        case market::View::Browse: query_auctions(); break;
        case market::View::MyListings: market::send_request(*this, {service::MyListings{}}); break;
        case market::View::MyBids: market::send_request(*this, {service::MyBids{}}); break;
        default: break;
    }
}

// Stores text typed inside a row. Entries made through the chat line are left for
// finish_market_entry.
void PlayUi::commit_market_typing() {
    if (!market.editing() || !market.typing_in_place) return;
    const std::uint8_t field = market.edited_field;
    market.edited_field = market::kNoField;
    market.typing_in_place = false;
    const std::string typed = std::move(text_entry);
    // A moved-from string has no guaranteed content, so it is emptied explicitly for the next
    // entry.
    text_entry.clear();
    market.fields[field] = std::string(text::trim(typed));
    // A new name filter makes the old page number meaningless, so the search restarts from the
    // first page.
    if (field == market::kFieldName) {
        market.page = 0;
        query_auctions();
    }
}

// Ends an entry and brings back the sheet it came from, whether the text is accepted or dropped.
void PlayUi::finish_market_entry(bool accept) {
    if (!market.editing()) return;
    const std::uint8_t field = market.edited_field;
    market.edited_field = market::kNoField;
    market.typing_in_place = false;
    if (accept) {
        const std::string typed(text::trim(text_entry));
        // The start price opens blank, so accepting an empty entry keeps the earlier price. An
        // empty buyout is stored, and ListItem reads it as no buyout.
        if (!(typed.empty() && field == market::kFieldStart)) market.fields[field] = typed;
    }
    text_entry.clear();
    sheet = Sheet{market.view == market::View::Sell ? Sheet::Kind::Items : Sheet::Kind::Market, {}};
    sheet_open = true;
    keyboard_shown = false;
    text_pad_open = false;
    if (accept && field == market::kFieldName) {
        market.page = 0;
        query_auctions();
    }
    focus = 0;
    build_sheet();
}

// Asks for one page of auctions using the name field, class and page held in the market state.
// Like send_request it does nothing while a request is waiting, so the page already shown then
// stays.
void PlayUi::query_auctions() {
    if (market.request_pending()) return;
    // No value means no name filter, while an empty list means the typed name matched no item. The
    // two must stay distinct, or a search without matches would look like a search for everything.
    std::optional<std::vector<std::uint32_t>> codes;
    if (market.fields.contains(market::kFieldName)) {
        const std::string wanted = text::lower_ascii(text::trim(market::field_text(market, market::kFieldName)));
        if (!wanted.empty()) {
            codes.emplace();
            for (const auto& [code, named] : item_names) {
                // Names are matched on this side, anywhere in the text, and only the item codes
                // are sent: "iron" finds "Cast Iron Pot".
                if (text::lower_ascii(named).find(wanted) != std::string::npos) codes->push_back(code);
            }
        }
    }
    const std::uint32_t number = market::next_request(market);
    auto [sender, receiver] = qm_net::world_client::make_reply_slot<wire::AuctionPage>();
    auto query = std::make_unique<wire::AuctionQuery>();
    query->request = number;
    // The class number counts only when the first value is 1; otherwise the query goes out without
    // a class.
    if (market.browse_class.first == 1) query->class_ = market.browse_class.second;
    query->codes = std::move(codes);
    query->page = market.page;
    commands.push_back({qm_net::world_client::Auction{std::move(query), std::move(sender)}});
    market.pending = market::AuctionWait{std::move(receiver)};
}

// Takes in whatever replies have arrived, without blocking. Vendor and shrine replies have slots
// of their own and are handled first; the shared pending slot then holds either an auction page or
// a service answer. A slot with neither an answer nor the unanswered mark is still waiting and is
// left alone.
void PlayUi::poll_market() {
    namespace service = wire::service;
    auto& m = market;
    if (m.pending_vendor) {
        auto& pending = *m.pending_vendor;
        auto taken = pending.reply.take();
        if (auto& answer = taken.answer) {
            // Name and resident are copied out first because the reset below destroys the object
            // that pending refers to.
            const std::string named = pending.resident_name;
            const std::uint64_t resident = pending.resident;
            m.pending_vendor.reset();
            // An offer is taken only from the resident that was asked. Any other answer, or one
            // without an offer, closes the present offer.
            if (answer->vendor && answer->vendor->resident == resident) {
                m.vendor_offer = std::move(answer->vendor);
                m.vendor_name = named;
            } else {
                m.vendor_offer.reset();
            }
        } else if (taken.unanswered) {
            // A lost reply ends the wait but leaves the present offer as it was.
            m.pending_vendor.reset();
        }
    }
    if (m.pending_shrine) {
        auto taken = m.pending_shrine->take();
        if (auto& answer = taken.answer) {
            m.pending_shrine.reset();
            if (answer->error) play_state.error = market::shrine_notice(*answer->error);
            // The answer replaces the folio even when it holds none, while faith and class then
            // keep their last values.
            m.shrine_folio = std::move(answer->shrine);
            if (m.shrine_folio) {
                m.shrine_faith = m.shrine_folio->faith;
                m.shrine_class = m.shrine_folio->class_;
            }
        } else if (taken.unanswered) {
            m.pending_shrine.reset();
        }
    }
    if (auto* page = std::get_if<market::AuctionWait>(&m.pending)) {
        auto [answer, unanswered] = page->reply.take();
        if (!answer && !unanswered) return;
        // page points into pending, so the reply has to be taken before this assignment destroys
        // it.
        m.pending = std::monostate{};
        if (answer) {
            m.listings = std::move(answer->rows);
            m.more = answer->more;
            play_state.error = answer->error ? market::error_notice(*answer->error) : 0;
        } else {
            play_state.error = market::error_notice("disconnected");
        }
        build_sheet();
        return;
    }
    auto* waiting = std::get_if<market::ServiceWait>(&m.pending);
    if (waiting == nullptr) return;
    auto [answer, unanswered] = waiting->reply.take();
    if (!answer && !unanswered) return;
    // The action is moved out before pending is overwritten, since waiting points into it.
    // Clearing pending before the visit matters too: several branches send a follow-up request,
    // which would be dropped while this one still counted as waiting.
    const wire::ServiceAction action = std::move(waiting->action);
    m.pending = std::monostate{};
    if (!answer) {
        play_state.error = market::error_notice("disconnected");
        build_sheet();
        return;
    }
    // A refused request changes only the notice. Draft, chosen stacks and view stay, so the player
    // can correct the entry and try again.
    if (answer->error) {
        play_state.error = market::error_notice(*answer->error);
        build_sheet();
        return;
    }
    play_state.error = 0;
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            // What follows a success depends on the action that was sent: some branches store the
            // answer, others open a view that fetches fresh data.
            if constexpr (std::is_same_v<A, service::Inbox>) {
                m.inbox = std::move(answer->inbox);
            } else if constexpr (std::is_same_v<A, service::Read>) {
                m.opened_mail = std::move(answer->mail);
                // The view changes only once the mail is here, so the inbox stays visible during
                // the wait.
                m.view = market::View::Read;
            } else if constexpr (std::is_same_v<A, service::Send>) {
                // The draft is dropped only after the world has accepted it. This empties all
                // fields, not just those of the mail.
                m.fields.clear();
                m.chosen_stacks.clear();
                open_market_view(market::View::Inbox);
            } else if constexpr (std::is_same_v<A, service::SendBack> || std::is_same_v<A, service::Delete>) {
                open_market_view(market::View::Inbox);
            } else if constexpr (std::is_same_v<A, service::TakeCoin> || std::is_same_v<A, service::TakeStack> ||
                                 std::is_same_v<A, service::TakeAll>) {
                // Reads the same mail again, because its version and contents may have changed and
                // the next take has to send the current version.
                market::send_request(*this, {service::Read{a.id}});
            } else if constexpr (std::is_same_v<A, service::List> || std::is_same_v<A, service::Cancel>) {
                open_market_view(market::View::MyListings);
            } else if constexpr (std::is_same_v<A, service::Bid> || std::is_same_v<A, service::Buyout>) {
                open_market_view(market::View::MyBids);
            } else if constexpr (std::is_same_v<A, service::MyListings> || std::is_same_v<A, service::MyBids>) {
                m.listings = std::move(answer->listings);
            } else if constexpr (std::is_same_v<A, service::ShrineFolio> || std::is_same_v<A, service::ShrineLearn>) {
                // An answer without a folio leaves the one on display in place.
                if (answer->shrine) {
                    m.shrine_folio = std::move(answer->shrine);
                    m.shrine_faith = m.shrine_folio->faith;
                    m.shrine_class = m.shrine_folio->class_;
                }
            } else if constexpr (std::is_same_v<A, service::VendorList> || std::is_same_v<A, service::VendorSell> ||
                                 std::is_same_v<A, service::VendorBuy> || std::is_same_v<A, service::VendorBuyBack>) {
                // Updates an offer that is still open. If it was closed during the wait, a late
                // answer does not bring it back.
                if (answer->vendor && m.vendor_offer) m.vendor_offer = std::move(answer->vendor);
            }
        },
        action.value);
    build_sheet();
}

// Opens or closes the mailbox or auction house as the world's panel says: kind 0 closes, 1 opens
// the mail, and any other opens the auctions.
void PlayUi::market_service(const wire::ServicePanel& panel) {
    // Starts the market state afresh but carries over the vendor and shrine parts, which do not
    // belong to this panel. Fields, lists and a waiting request are left behind, so a late answer
    // to that request has no effect.
    const auto renew = [&] {
        market::MarketState fresh;
        fresh.vendor_offer = std::move(market.vendor_offer);
        fresh.vendor_name = std::move(market.vendor_name);
        fresh.pending_vendor = std::move(market.pending_vendor);
        fresh.pending_shrine = std::move(market.pending_shrine);
        fresh.shrine_folio = std::move(market.shrine_folio);
        fresh.shrine_faith = market.shrine_faith;
        fresh.shrine_class = market.shrine_class;
        // The numbering continues across panels, so a new request does not reuse the number of one
        // sent shortly before.
        fresh.request_counter = market.request_counter;
        fresh.service_panel = panel;
        market = std::move(fresh);
    };
    if (panel.kind == 0) {
        // The market can be in use without its own sheet: during a text entry, or in the Sell view
        // on the items sheet. If none of these holds, the sheet on screen belongs to something
        // else and must not be closed.
        const bool open = sheet.kind == Sheet::Kind::Market || market.editing() ||
                          (sheet.kind == Sheet::Kind::Items && market.view == market::View::Sell);
        if (!open) return;
        sheet_open = false;
        keyboard_shown = false;
        text_pad_open = false;
        renew();
        return;
    }
    // Has to come before the requests below, which would be dropped if the old state still had one
    // waiting.
    renew();
    sheet_open = true;
    play_state.error = 0;
    sheet = Sheet{Sheet::Kind::Market, {}};
    focus = 0;
    if (panel.kind == 1) {
        market.view = market::View::Inbox;
        market::send_request(*this, {wire::service::Inbox{}});
    } else {
        market.view = market::View::Browse;
        query_auctions();
    }
    build_sheet();
}

}  // namespace qm_client::play
