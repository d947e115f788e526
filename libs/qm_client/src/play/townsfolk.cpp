// The townsfolk dialog: the one open conversation with a resident, its
// requests and the world's events, the panel's targets and what activating
// each does, and the sale picker of the shop's bags grid.
#include "qm_client/play/townsfolk.hpp"

#include <algorithm>
#include <limits>

#include "play/text.hpp"
#include "qm_client/play/draw.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::play {

namespace townsfolk {

// Two targets are equal when they have the same kind and agree in the payload fields that kind
// uses; the other fields may differ. Kinds without a payload, such as Goodbye or Line, match by
// kind alone. release_townsfolk relies on this to pair a press with its release, and the panel
// relies on it to find the focused item.
bool operator==(const Target& x, const Target& y) {
    if (x.kind != y.kind) return false;
    switch (x.kind) {
        case TargetKind::ShrineLearn:
        case TargetKind::Service:
        case TargetKind::Tab:
        case TargetKind::Count:
        case TargetKind::ShopPage: return x.small == y.small;
        case TargetKind::QuickPick:
        case TargetKind::Quest:
        case TargetKind::Reward: return x.wide == y.wide;
        case TargetKind::Greet: return x.wide == y.wide && x.index == y.index;
        case TargetKind::Buy:
        case TargetKind::BuyBack:
        case TargetKind::Key: return x.code == y.code;
        case TargetKind::Pick:
            // For a pick, index says what was picked, and that decides what else counts. Index 0
            // compares one number, index 1 compares two, and the rest compare nothing more, so
            // pick 4 equals another pick 4 whatever first and second hold.
            if (x.index != y.index) return false;
            if (x.index == 0) return x.first == y.first;
            if (x.index == 1) return x.first == y.first && x.second == y.second;
            return true;
        default: return true;
    }
}

}  // namespace townsfolk

namespace {

using townsfolk::Target;
using townsfolk::TargetKind;
// Ceiling of the press counter. Code that would take a new press number checks for it first,
// because one more increment would wrap to 0 and the numbers would start repeating.
constexpr std::uint32_t kMostPress = std::numeric_limits<std::uint32_t>::max();

bool has_service(const std::vector<std::uint8_t>& services, std::uint8_t kind) {
    return std::find(services.begin(), services.end(), kind) != services.end();
}

}  // namespace

// Shrine mode wins over a conversation, and without either there is just the overview. With a
// conversation the list depends on what has arrived so far, so Quests and Shop can appear later.
// select_townsfolk_tab refuses a tab that is missing here, and the panel draws no tab row for
// fewer than two.
std::vector<townsfolk::Tab> PlayUi::townsfolk_tabs() const {
    if (shrine_mode) return {townsfolk::kShrine};
    if (!conversation) return {townsfolk::kOverview};
    std::vector<townsfolk::Tab> tabs{townsfolk::kOverview};
    if (!quests.empty()) tabs.push_back(townsfolk::kQuests);
    if (shop_for_conversation() != nullptr) tabs.push_back(townsfolk::kShop);
    tabs.push_back(townsfolk::kTalk);
    return tabs;
}

// The pointer refers into market.vendor_offer, so it must not be kept past a reset or replacement
// of the offer. An offer from another resident counts as no shop, which covers an answer left from
// an earlier greeting. An empty goods list also gives null, even if there are entries to buy back.
const wire::VendorList* PlayUi::shop_for_conversation() const {
    if (!conversation || !market.vendor_offer) return nullptr;
    if (market.vendor_offer->resident != conversation->resident || market.vendor_offer->goods.empty()) return nullptr;
    return &*market.vendor_offer;
}

// Picks the focus from the current mode, tab and conversation state, so callers must set those
// first. On the talk page the order of the tests matters: an ended conversation is tested before
// range, and range before waiting, so a state that blocks the later choices is handled first.
void PlayUi::default_townsfolk_focus() {
    if (shrine_mode) {
        townsfolk_focus = Target::of(TargetKind::Goodbye);
        return;
    }
    if (conversation) {
        const auto& c = *conversation;
        if (townsfolk_tab != townsfolk::kTalk) {
            townsfolk_focus = Target::tab(townsfolk_tab);
        } else if (c.ended) {
            townsfolk_focus = Target::of(TargetKind::EndedGoodbye);
        } else if (!c.in_range) {
            townsfolk_focus = Target::of(TargetKind::Goodbye);
        } else if (!c.waiting) {
            townsfolk_focus = Target::number(TargetKind::QuickPick, 0);
        } else if (c.short_answers || c.input_max_characters == 0) {
            townsfolk_focus = Target::of(TargetKind::Goodbye);
        } else {
            townsfolk_focus = Target::of(TargetKind::Line);
        }
        return;
    }
    // Without a conversation the first service in reach gets the focus, then the resident in
    // reach, and Goodbye if there is neither.
    if (!townsfolk_services.empty()) {
        townsfolk_focus = Target::byte(TargetKind::Service, townsfolk_services.front());
    } else if (townsfolk_reach) {
        townsfolk_focus = Target::greet(townsfolk_reach->first, townsfolk_reach->second);
    } else {
        townsfolk_focus = Target::of(TargetKind::Goodbye);
    }
}

// Ends the dialog and tells the world about it when there is something to end. Greeting, the
// service list, the shrine and the reset go through here first, so whatever they set up must be
// stored after this call or it is wiped.
void PlayUi::close_townsfolk(std::uint32_t after) {
    std::optional<townsfolk::Conversation> taken = std::move(conversation);
    // Moving out of an optional leaves it holding a moved-from value, so it needs this reset to
    // read as no conversation.
    conversation.reset();
    // A Close request goes out just for a conversation that was greeted and has not ended. Before
    // the greeting there is no conversation number to close, and after the end the world has
    // already closed it.
    if (taken && taken->greeted && !taken->ended && townsfolk_press != kMostPress) {
        wire::TownsfolkRequest r;
        r.press = ++townsfolk_press;
        r.after = after;
        r.conversation = taken->conversation;
        r.source = 1;
        r.action.value = wire::TownsfolkAction::Close{};
        townsfolk_requests.push_back(std::move(r));
    }
    // The sheet is shared with other parts of the interface, so it is shut only if this dialog was
    // the one showing.
    if (townsfolk_open) {
        sheet_open = false;
        text_pad_open = false;
    }
    shrine_mode = false;
    townsfolk_tab = townsfolk::kOverview;
    townsfolk_open = false;
    typing = false;
    townsfolk_pressed.reset();
    townsfolk_pointer = townsfolk::kPointerIdle;
    // The services were those in reach when it opened; the next opening
    // lists what is in reach then.
    townsfolk_services.clear();
}

namespace {

// The parts of opening the panel that greeting and the shrine share.
void open_panel(PlayUi& ui) {
    // The held item, the item prompt and an edit in a market field belong to what was on screen
    // before. The edit is dropped together with its typed text, so later typing does not land in a
    // market field behind the panel.
    ui.held_item.reset();
    ui.item_prompt = 0;
    ui.focus = 0;
    if (ui.market.editing()) {
        ui.market.edited_field = market::kNoField;
        ui.market.typing_in_place = false;
        ui.text_entry.clear();
    }
    ui.townsfolk_open = true;
    ui.typing = false;
    ui.townsfolk_scroll = 0;
    ui.list_scroll = 0;
    // The dirty flag makes the next layout of the talk page jump to the newest message instead of
    // keeping the old scroll offset.
    ui.townsfolk_dirty = true;
}

}  // namespace

// Opens the dialog on the overview of one resident. The world is not greeted yet:
// select_townsfolk_tab sends the Greet request when the talk tab is first chosen. The index counts
// from 1, so 0 and numbers past the table are refused here, before the current dialog is touched.
void PlayUi::greet_townsfolk(std::uint64_t entity, std::uint16_t index, std::uint32_t after) {
    if (index == 0 || index > townsfolk_table.residents.size()) return;
    const auto& resident = townsfolk_table.residents[index - 1];
    const auto named = strings::find(resident.name_key);
    std::string display = named ? std::string(*named) : strings::text("townsfolk_label");
    close_townsfolk(after);
    // An offer already held for this same resident is reused. Otherwise it is dropped and a new
    // list is requested; the sender travels with the command and the receiver waits in
    // pending_vendor with the resident it was asked for.
    if (!(market.vendor_offer && market.vendor_offer->resident == entity)) {
        market.vendor_offer.reset();
        const std::uint32_t number = market::next_request(market);
        auto [sender, receiver] = qm_net::world_client::make_reply_slot<wire::MarketReply>();
        auto request = std::make_unique<wire::ServiceRequest>();
        request->request = number;
        request->action.value = wire::service::VendorList{entity};
        commands.push_back({qm_net::world_client::Service{std::move(request), std::move(sender)}});
        market.pending_vendor = market::PendingVendor{display, entity, std::move(receiver)};
    }
    townsfolk_tab = townsfolk::kOverview;
    quest_index = 0;
    chosen_reward.reset();
    townsfolk::Conversation c;
    // The display name is moved only now because the pending vendor entry above still needed it.
    c.name = std::move(display);
    c.resident = entity;
    c.resident_index = index;
    conversation = std::move(c);
    open_panel(*this);
    default_townsfolk_focus();
    townsfolk_pressed.reset();
    sheet_open = true;
    text_pad_open = false;
    sheet = Sheet{Sheet::Kind::Chat, {}};
}

// The list must be stored after close_townsfolk, which clears townsfolk_services. Setting the
// focus comes later still, since it looks at the first service and at the resident in reach.
void PlayUi::open_services(std::vector<std::uint8_t> kinds,
                           std::optional<std::pair<std::uint64_t, std::uint16_t>> resident, std::uint32_t after) {
    close_townsfolk(after);
    townsfolk_services = std::move(kinds);
    townsfolk_reach = resident;
    open_panel(*this);
    default_townsfolk_focus();
    townsfolk_focus_moved = true;
    townsfolk_pressed.reset();
    sheet_open = true;
    text_pad_open = false;
    sheet = Sheet{Sheet::Kind::Chat, {}};
}

// Shrine mode is set after the close, which would switch it off again. The old folio is dropped
// before the new one is requested, so until the reply is stored the page shows no skills, only a
// possible error and the offering line in the footer.
void PlayUi::open_shrine(std::uint32_t after) {
    close_townsfolk(after);
    shrine_mode = true;
    townsfolk_tab = townsfolk::kShrine;
    play_state.error = 0;
    market.shrine_folio.reset();
    const std::uint32_t number = market::next_request(market);
    auto [sender, receiver] = qm_net::world_client::make_reply_slot<wire::MarketReply>();
    auto request = std::make_unique<wire::ServiceRequest>();
    request->request = number;
    request->action.value = wire::service::ShrineFolio{};
    commands.push_back({qm_net::world_client::Service{std::move(request), std::move(sender)}});
    market.pending_shrine = std::move(receiver);
    open_panel(*this);
    townsfolk_focus = Target::of(TargetKind::Goodbye);
    townsfolk_pressed.reset();
    sheet_open = true;
    text_pad_open = false;
    sheet = Sheet{Sheet::Kind::Chat, {}};
}

// Returns the dialog to its starting state. The close comes first and may queue a Close request,
// which the clearing of townsfolk_requests then discards. In the other order that request would
// survive with a number from before the counter went back to 0.
void PlayUi::reset_townsfolk() {
    close_townsfolk(0);
    townsfolk_reach.reset();
    townsfolk_services.clear();
    townsfolk_requests.clear();
    quests.clear();
    conversation.reset();
    chosen_reward.reset();
    townsfolk_focus.reset();
    townsfolk_pressed.reset();
    townsfolk_spots.replace({});
    townsfolk_scroll = 0;
    list_scroll = 0;
    quest_index = 0;
    townsfolk_pointer = townsfolk::kPointerIdle;
    townsfolk_press = 0;
    shrine_mode = false;
    townsfolk_open = false;
    typing = false;
    townsfolk_dirty = false;
    townsfolk_focus_moved = false;
    stock_or_bags = false;
    townsfolk_scroll_press = false;
}

void PlayUi::select_townsfolk_tab(townsfolk::Tab tab, std::uint32_t after) {
    const auto tabs = townsfolk_tabs();
    if (std::find(tabs.begin(), tabs.end(), tab) == tabs.end()) return;
    // Choosing the tab that is already shown keeps its scroll offset and any open keyboard.
    if (tab != townsfolk_tab) {
        list_scroll = 0;
        typing = false;
        text_pad_open = false;
    }
    townsfolk_tab = tab;
    townsfolk_dirty = true;
    // The first visit to the talk tab within range sends the greeting, and its press number also
    // becomes the conversation number. With the counter at 7, the Greet carries press 8 and
    // conversation 8; the next line then carries press 9 and still conversation 8, which
    // townsfolk_event uses to match replies.
    if (tab == townsfolk::kTalk && conversation && !conversation->greeted && conversation->in_range &&
        townsfolk_press != kMostPress) {
        const std::uint32_t n = ++townsfolk_press;
        auto& c = *conversation;
        c.greeted = true;
        c.conversation = n;
        c.pending_press = n;
        c.waiting = true;
        wire::TownsfolkRequest r;
        r.press = n;
        r.after = after;
        r.conversation = n;
        r.source = 1;
        r.action.value = wire::TownsfolkAction::Greet{c.resident};
        townsfolk_requests.push_back(std::move(r));
    }
    // The shop starts with a count of 1 when the field is empty; a count entered earlier is kept.
    if (tab == townsfolk::kShop && market::field_text(market, market::kFieldCount).empty()) market.fields[market::kFieldCount].assign(1, '1');
    default_townsfolk_focus();
    townsfolk_focus_moved = true;
}

// One request may be outstanding at a time: waiting blocks further lines until townsfolk_event
// accepts a reply or the conversation closes. The player's message is added at once, before the
// world answers. A refused call changes nothing.
void PlayUi::send_townsfolk_line(wire::TownsfolkAction action, std::string shown, std::uint32_t after, std::uint8_t source) {
    if (!conversation) return;
    auto& c = *conversation;
    if (c.waiting || c.ended || !c.in_range || townsfolk_press == kMostPress) return;
    const std::uint32_t n = ++townsfolk_press;
    c.pending_press = n;
    c.waiting = true;
    c.messages.push_back({townsfolk::Message::Kind::Player, std::move(shown), false});
    wire::TownsfolkRequest r;
    r.press = n;
    r.after = after;
    r.conversation = c.conversation;
    r.source = source;
    r.action = std::move(action);
    townsfolk_requests.push_back(std::move(r));
    text_pad_open = false;
    typing = false;
    townsfolk_dirty = true;
    default_townsfolk_focus();
    townsfolk_focus_moved = true;
}

// Takes in one event from the world. Both the conversation number and the resident must match, so
// late events for an earlier conversation are dropped.
void PlayUi::townsfolk_event(const wire::TownsfolkEvent& event) {
    if (!conversation || !conversation->greeted || event.conversation != conversation->conversation ||
        event.resident != conversation->resident) {
        return;
    }
    auto& c = *conversation;
    // A close is accepted whatever press it carries, since the world can end the conversation
    // without being asked. An error becomes a note just when there are no messages yet, so that an
    // opening that failed is not left blank.
    if (std::holds_alternative<wire::TownsfolkState::Closed>(event.state.value)) {
        if (c.ended) return;
        if (c.messages.empty() && event.error != 0) c.messages.push_back({townsfolk::Message::Kind::Note, strings::game(event.error), false});
        c.ended = true;
        c.waiting = false;
        c.quick_picks.clear();
        c.input.clear();
        typing = false;
        townsfolk_dirty = true;
        townsfolk_focus = Target::of(TargetKind::EndedGoodbye);
        townsfolk_focus_moved = true;
        if (townsfolk_open) text_pad_open = false;
        return;
    }
    // Anything but a close must answer the press now waited for. A repeated or outdated reply
    // stops here and cannot add its message twice.
    if (event.press != c.pending_press || !c.waiting) return;
    c.input_max_characters = event.input_max_characters;
    const auto* reply = std::get_if<wire::TownsfolkState::Reply>(&event.state.value);
    if (reply == nullptr) return;
    const auto line = townsfolk_text(reply->reply);
    // The texts are resolved into locals first. If the reply or one of its quick picks has no
    // text, the whole dialog closes and no half-filled message or list is shown.
    std::vector<std::string> picks;
    bool missing = !line;
    for (const auto& pick : reply->quick_picks) {
        const auto shown = townsfolk_text(pick);
        if (!shown) {
            missing = true;
            break;
        }
        picks.push_back(*shown);
    }
    if (missing) {
        close_townsfolk(0);
        return;
    }
    c.messages.push_back({townsfolk::Message::Kind::Resident, *line, false});
    // A reply sent as a text key marks the conversation as giving short answers, which turns off
    // typed input. An error is tested first, so a keyed reply that comes with an error leaves
    // typing allowed.
    const bool stored = std::holds_alternative<wire::TownsfolkText::Key>(reply->reply.value);
    if (event.error != 0) {
        c.messages.push_back({townsfolk::Message::Kind::Note, strings::game(event.error), false});
        c.short_answers = false;
    } else if (stored) {
        c.messages.push_back({townsfolk::Message::Kind::Note, with_name("townsfolk_short", c.name), true});
        c.short_answers = true;
    } else {
        c.short_answers = false;
    }
    c.quick_picks = std::move(picks);
    // Quick picks are sent back as this reply number plus an index, so the number has to be stored
    // together with the list it belongs to.
    c.reply = event.press;
    c.waiting = false;
    if (c.short_answers) {
        c.input.clear();
        typing = false;
        if (townsfolk_open) text_pad_open = false;
    } else if (typing) {
        // With the on-screen keyboard open the focus stays on its keys; moving it to the quick
        // picks would interrupt the player in the middle of a line.
        townsfolk_dirty = true;
        return;
    }
    // A line already begun keeps the focus. If the field is empty, or the focus is elsewhere, it
    // goes to the first quick pick.
    const bool keep_line = townsfolk_focus && townsfolk_focus->kind == TargetKind::Line && c.input_max_characters != 0 &&
                           !c.short_answers && c.in_range && !c.input.empty();
    if (!keep_line && c.in_range) {
        townsfolk_focus = Target::number(TargetKind::QuickPick, 0);
        townsfolk_focus_moved = true;
    }
    townsfolk_dirty = true;
}

// Two range flags are kept. in_range_now is what Talk again looks at and is refreshed on each
// call, while a change of in_range also stops typing and moves the focus. The early return keeps
// an unchanged range from resetting the focus again and again.
void PlayUi::set_townsfolk_range(bool in_range, bool in_range_now) {
    if (!conversation) return;
    conversation->in_range_now = in_range_now;
    if (in_range == conversation->in_range) return;
    conversation->in_range = in_range;
    typing = false;
    townsfolk_dirty = true;
    default_townsfolk_focus();
    townsfolk_focus_moved = true;
    if (townsfolk_open) text_pad_open = false;
}

// Remembers what lies under the pointer but activates nothing; that waits for release_townsfolk.
// The spots are searched from the back because later ones were drawn on top. A press may scroll
// the conversation only if its content is taller than the region shown.
void PlayUi::press_townsfolk(std::array<float, 2> p) {
    pointer = p;
    townsfolk_press_at = p;
    townsfolk_last = p;
    std::optional<Target> hit;
    bool scroll_press = false;
    {
        const auto spots = townsfolk_spots.borrow();
        for (auto it = spots->hits.rbegin(); it != spots->hits.rend(); ++it) {
            const Rect& r = it->second;
            if (p[0] >= r.x && p[0] <= r.x + r.w && p[1] >= r.y && p[1] <= r.y + r.h) {
                hit = it->first;
                break;
            }
        }
        if (spots->talk_region) {
            const Rect& r = *spots->talk_region;
            scroll_press = p[0] >= r.x && p[0] <= r.x + r.w && p[1] >= r.y && p[1] <= r.y + r.h && spots->talk_content > r.h;
        }
    }
    townsfolk_pressed = hit;
    townsfolk_pointer = townsfolk::kPointerPressed;
    townsfolk_scroll_press = scroll_press;
}

// Acts when the press and the release meet the same target. Targets are compared, not rectangles,
// so a button that moved in a new layout in between still works. The pressed state is cleared
// before activation because that can open another dialog.
void PlayUi::release_townsfolk(std::array<float, 2> p, std::uint32_t after) {
    std::optional<Target> hit;
    {
        const auto spots = townsfolk_spots.borrow();
        for (auto it = spots->hits.rbegin(); it != spots->hits.rend(); ++it) {
            const Rect& r = it->second;
            if (p[0] >= r.x && p[0] <= r.x + r.w && p[1] >= r.y && p[1] <= r.y + r.h) {
                hit = it->first;
                break;
            }
        }
    }
    const auto pressed = townsfolk_pressed;
    townsfolk_pressed.reset();
    townsfolk_pointer = townsfolk::kPointerIdle;
    if (hit && pressed && *hit == *pressed) {
        townsfolk_focus = *hit;
        activate_townsfolk(*hit, after, 1);
    }
}

void PlayUi::scroll_townsfolk(float steps) {
    const auto spots = townsfolk_spots.borrow();
    if (!spots->talk_region) return;
    // A step is 0.6 of the visible height but at least 44 units. With a height of 200, a unit of 1
    // and content of 500, one step moves 120 and the offset stops at 300. Content that fits leaves
    // the range at 0.
    const float h = spots->talk_region->h;
    townsfolk_scroll = std::clamp(townsfolk_scroll + steps * std::max(0.6f * h, 44 * spots->unit), 0.0f,
                                  std::max(spots->talk_content - h, 0.0f));
}

// Carries out a target from the pointer or the focus. Each case checks the state again, because
// the target comes from an earlier layout and the conversation may have ended, gone out of range
// or lost its offer since.
void PlayUi::activate_townsfolk(const Target& target, std::uint32_t after, std::uint8_t source) {
    const bool talking = conversation && !conversation->ended && !conversation->short_answers && conversation->in_range;
    const bool shop_ready = conversation && conversation->in_range && shop_for_conversation() != nullptr;
    // The limit counts characters, not the bytes of the string. The lambda reads the conversation
    // without a test, so its callers must have checked talking first.
    const auto append = [&](char32_t c) {
        auto& input = conversation->input;
        if (text::characters(input) < conversation->input_max_characters) text::append(input, c);
    };
    switch (target.kind) {
        case TargetKind::ShrineLearn:
            if (shrine_mode) {
                play_state.error = 0;
                market::send_request(*this, {wire::service::ShrineLearn{target.small}});
            }
            return;
        case TargetKind::QuickPick:
            // The index travels as one byte, so a number above 255 is refused instead of being cut
            // down to a different pick.
            if (conversation && target.wide < conversation->quick_picks.size() && target.wide <= 255) {
                const std::string shown = conversation->quick_picks[target.wide];
                send_townsfolk_line({wire::TownsfolkAction::QuickPick{conversation->reply, static_cast<std::uint8_t>(target.wide)}}, shown,
                                    after, source);
            }
            return;
        case TargetKind::Close:
        case TargetKind::Goodbye:
        case TargetKind::EndedGoodbye: close_townsfolk(after); return;
        case TargetKind::Service:
            // Kind 4 opens the shrine inside this panel. The other kinds hide the panel and ask
            // the world to open the service, without ending the conversation.
            if (target.small == 4) {
                if (has_service(townsfolk_services, 4)) open_shrine(after);
                return;
            }
            if ((!conversation || conversation->in_range) && has_service(townsfolk_services, target.small)) {
                townsfolk_open = false;
                typing = false;
                townsfolk_pressed.reset();
                townsfolk_pointer = townsfolk::kPointerIdle;
                sheet_open = false;
                text_pad_open = false;
                push_request({wire::action::OpenService{static_cast<wire::ServiceKind>(std::min<std::uint8_t>(target.small, 4))}}, after);
            }
            return;
        case TargetKind::Greet: greet_townsfolk(target.wide, target.index, after); return;
        case TargetKind::Tab: select_townsfolk_tab(target.small, after); return;
        case TargetKind::Quest:
            if (target.wide < quests.size()) {
                // A chosen reward is an index into one quest's choices and means nothing for
                // another quest. The focus is set after the tab change, which puts it on the tab
                // itself.
                if (target.wide != quest_index) chosen_reward.reset();
                quest_index = target.wide;
                select_townsfolk_tab(townsfolk::kQuests, after);
                townsfolk_focus = target;
            }
            return;
        case TargetKind::Reward: chosen_reward = target.wide; return;
        case TargetKind::Back: {
            const auto tabs = townsfolk_tabs();
            // Shrine mode has no overview among its tabs, so Back does nothing there.
            if (std::find(tabs.begin(), tabs.end(), townsfolk::kOverview) == tabs.end()) return;
            if (townsfolk_tab != townsfolk::kOverview) {
                list_scroll = 0;
                typing = false;
                text_pad_open = false;
            }
            townsfolk_tab = townsfolk::kOverview;
            townsfolk_dirty = true;
            townsfolk_focus = Target::tab(townsfolk::kOverview);
            townsfolk_focus_moved = true;
            return;
        }
        case TargetKind::Label:
        case TargetKind::Note: return;
        case TargetKind::Buy:
            if (shop_ready) {
                play_state.error = 0;
                market::handle_event(*this, market::Control::of(market::Kind::VendorBuy, 0, 0, target.code));
            }
            return;
        case TargetKind::Count:
            market::handle_event(*this, market::Control::of(market::Kind::StepField, market::kFieldCount, target.small));
            return;
        case TargetKind::StockOrBags: stock_or_bags = !stock_or_bags; return;
        case TargetKind::ShopPage: shop_page = target.small; return;
        case TargetKind::BuyBack:
            if (shop_ready) {
                play_state.error = 0;
                market::handle_event(*this, market::Control::of(market::Kind::VendorBuyBack, 0, 0, target.code));
            }
            return;
        case TargetKind::Pick:
            if (shop_ready) {
                play_state.error = 0;
                pick_for_sale(target.index, target.first, target.second);
            }
            return;
        case TargetKind::TalkAgain:
            if (conversation && conversation->ended && conversation->in_range_now) {
                // Both values are copied out first because greet_townsfolk closes and replaces the
                // conversation they live in. Selecting the talk tab afterwards is what sends the
                // new greeting.
                const std::uint64_t resident = conversation->resident;
                const std::uint16_t index = conversation->resident_index;
                greet_townsfolk(resident, index, after);
                select_townsfolk_tab(townsfolk::kTalk, after);
            }
            return;
        case TargetKind::Say:
            if (talking && !conversation->waiting && conversation->input_max_characters != 0 && !text::blank(conversation->input)) {
                std::string line = std::move(conversation->input);
                conversation->input.clear();
                send_townsfolk_line({wire::TownsfolkAction::Line{line}}, line, after, source);
            }
            return;
        case TargetKind::Line:
            if (talking && conversation->input_max_characters != 0) {
                townsfolk_focus = Target::of(TargetKind::Line);
                const auto& in = world_hud.layout_input;
                // A text pad is preferred where there is one. Gamepad and remote users get the
                // drawn keyboard with the focus on its 1 key, and for other input the field just
                // takes the focus.
                if (text_pad_available) {
                    text_pad_open = true;
                } else if (in.input == hud::layout::kGamepad || in.input == hud::layout::kRemote) {
                    typing = true;
                    list_scroll = 0;
                    townsfolk_focus = Target::code_of(TargetKind::Key, U'1');
                }
            }
            return;
        case TargetKind::Key:
            if (talking && conversation->input_max_characters != 0 && !text::is_control(static_cast<char32_t>(target.code))) {
                append(static_cast<char32_t>(target.code));
            }
            return;
        case TargetKind::Space:
            if (talking && conversation->input_max_characters != 0) append(U' ');
            return;
        case TargetKind::Erase:
            if (talking && conversation->input_max_characters != 0) text::pop_character(conversation->input);
            return;
        case TargetKind::Case: keyboard_upper = !keyboard_upper; return;
        case TargetKind::KeyboardDone:
            typing = false;
            list_scroll = 0;
            townsfolk_focus = Target::of(TargetKind::Line);
            townsfolk_focus_moved = true;
            return;
    }
}

// Handles the bags grid. Kind 0 chooses a container, 1 a slot, 2 and 3 step the count down and up,
// and other kinds sell the picked item.
void PlayUi::pick_for_sale(std::uint16_t kind, std::uint16_t a, std::uint16_t b) {
    const auto in_bags = [](const wire::Item& item) { return item.place.container >= 0 && item.place.container < 5; };
    // The count is capped by the stack of the picked item. Containers 0 to 4 are the bags; an item
    // that is no longer there, or no pick at all, caps it at 1.
    const auto cap = [&](std::optional<std::int64_t> id) -> std::uint64_t {
        if (!id) return 1;
        for (const auto& item : play_state.items) {
            if (item.id == *id && in_bags(item)) return static_cast<std::uint64_t>(std::max<std::int64_t>(item.quantity, 1));
        }
        return 1;
    };
    if (kind == 0) {
        sale_container = a;
        sale_item.reset();
        return;
    }
    if (kind == 1) {
        const wire::Item* there = item_at(a, b);
        // Picking the same item again, or an empty slot, clears the pick. A new pick starts with
        // the whole stack as its count.
        if (there == nullptr || (sale_item && *sale_item == there->id)) {
            sale_item.reset();
        } else {
            sale_item = there->id;
            sale_count = static_cast<std::uint64_t>(std::max<std::int64_t>(there->quantity, 1));
        }
        return;
    }
    if (kind == 2 || kind == 3) {
        // The count is unsigned, so 0 is tested before subtracting. With a stack of 5, stepping up
        // from 5 gives 6, which the clamp brings back to 5.
        const std::uint64_t n = kind == 2 ? (sale_count == 0 ? 0 : sale_count - 1) : sale_count + 1;
        sale_count = std::clamp<std::uint64_t>(n, 1, cap(sale_item));
        return;
    }
    if (!sale_item) return;
    // The item is looked up again by its id, since the bags may have changed after it was picked.
    // Without it, or without a price the resident pays for its kind, nothing is sold.
    const wire::Item* item = nullptr;
    for (const auto& candidate : play_state.items) {
        if (candidate.id == *sale_item && in_bags(candidate)) item = &candidate;
    }
    if (item == nullptr || !market.vendor_offer) return;
    const wire::VendorGood* good = nullptr;
    for (const auto& g : market.vendor_offer->goods) {
        if (g.code == item->kind) {
            good = &g;
            break;
        }
    }
    if (good == nullptr || !good->pays) return;
    const std::int64_t q = item->quantity;
    const std::int64_t id = item->id;
    const std::int64_t version = item->version;
    const std::uint64_t k = std::clamp<std::uint64_t>(sale_count, 1, static_cast<std::uint64_t>(std::max<std::int64_t>(q, 1)));
    // The amount is handed over through the market's count field, the same one the shop's stepper
    // uses, so it must be written before the sell event.
    market.fields[market::kFieldCount] = text::decimal(k);
    market::handle_event(*this, market::Control::with_d(market::Kind::VendorSell, id, version));
    // The pick moves on without waiting for the reply. Selling 5 of 20 leaves 15 as the next
    // count, and selling the full stack clears the pick.
    if (q - static_cast<std::int64_t>(k) > 0) {
        sale_count = static_cast<std::uint64_t>(q) - k;
    } else {
        sale_item.reset();
    }
}

}  // namespace qm_client::play
