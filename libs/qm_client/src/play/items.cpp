// The item sheets: the character's containers as grids of slots with the
// action buttons under them, fitted to the window, and the container and
// item texts.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "play/geometry.hpp"
#include "play/text.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::play {
namespace {

// Lengths in this layout are in cells: a slot is 1 by 1, and the tab line above a container takes
// 0.42 of a slot's height.
constexpr float kTabLine = 0.42f;
constexpr float kContainerGap = 0.3f;
constexpr float kGroupGap = 0.6f;
// Indexed by slot number within container 6.
constexpr std::array<const char*, 6> kEquipNames = {"items_equip_back",  "items_equip_head",  "items_equip_shoulders",
                                                    "items_equip_chest", "items_equip_hands", "items_equip_legs_feet"};

// Containers stacked one below the other with a shared column count. A group given without one,
// such as {{6}}, has 4 columns.
struct Group {
    std::vector<std::uint16_t> containers;
    std::uint16_t columns = 4;
};

// A group with its top left corner, in cells from the sheet's origin.
struct PlacedGroup {
    Group group;
    float x = 0;
    float y = 0;
};

// One trial layout. Everything is in cells except cell itself, the size a slot would get in the
// window, by which trials are compared.
struct Arrangement {
    std::vector<PlacedGroup> groups;
    float width = 0;
    std::size_t columns = 1;  // button columns
    float buttons_top = 0;
    float cell = 0;
};

// Limits and button sizes, with the defaults for screens other than a phone. A smallest of 0 lets
// the first trial with a cell of 0 or more pass.
struct Constants {
    float smallest = 0;
    float button_h = 0.62f;
    float button_w = 2.4f;
};

// With at least 3 columns the equipped slots stand in two files along the left and right edges;
// with fewer they form a plain grid.
bool two_column_equipped(std::uint16_t container, std::uint16_t columns) { return container == 6 && columns >= 3; }

std::string shortest(double value) {
    char digits[32];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, r.ptr);
}

}  // namespace

// Numbers outside 0 to 11 get the last name, 12 among them.
std::string container_name(std::int64_t container) {
    if (container == 0) return strings::text("items_backpack");
    if (container >= 1 && container <= 4) {
        return strings::format("items_bag", {{"number", text::decimal(static_cast<std::uint64_t>(container))}});
    }
    if (container == 5) return strings::text("items_bag_slots");
    if (container == 6) return strings::text("items_equipped");
    if (container == 7) return strings::game(61005);
    if (container >= 8 && container <= 11) {
        // Bank bags are numbered from 1, so container 8 is shown as 1 and container 11 as 4.
        return strings::format("items_bank_bag", {{"number", text::decimal(static_cast<std::uint64_t>(container - 7))}});
    }
    return strings::text("items_bank_bag_slots");
}

// The container's heading with its used and total slots. A stack counts as one used slot, and the
// held item is left out, so the count drops as soon as an item is picked up.
std::string PlayUi::grid_tab(std::int64_t container) const {
    const std::string label = container_name(container);
    std::uint64_t used = 0;
    for (const auto& item : play_state.items) {
        if (item.place.container == container && !(held_item && item.id == *held_item)) ++used;
    }
    return strings::format("grid_tab", {{"name", label},
                                        {"used", text::decimal(used)},
                                        {"slots", text::decimal(container_slots(container))}});
}

// Null stands for an empty slot and has its own text. A kind missing from item_names gets a
// fallback name, and the count is added for every quantity other than 1.
std::string item_label(const PlayUi& ui, const wire::Item* item) {
    if (item == nullptr) return strings::game(61009);
    const auto found = ui.item_names.find(item->kind);
    const std::string named = found != ui.item_names.end() ? found->second : strings::game(61038);
    if (item->quantity == 1) return named;
    return text::fill_once(strings::game(61026), {{"name", named}, {"count", text::signed_decimal(item->quantity)}});
}

namespace {

// Height in cells: 14 slots in 4 columns need 4 rows, so 4 + 0.42 + 0.3 = 4.72. It must agree with
// how lay_item_sheet moves its top line, or containers would overlap. A container without slots
// has height 0 and takes no room.
float container_height(const PlayUi& ui, std::uint16_t container, std::uint16_t columns) {
    const std::uint16_t slots = ui.container_slots(container);
    if (slots == 0) return 0;
    const float rows = two_column_equipped(container, columns) ? 3.0f
                                                               : std::ceil(static_cast<float>(slots) / columns);
    return rows + kTabLine + kContainerGap;
}

float group_height(const PlayUi& ui, const Group& g) {
    float h = 0;
    for (std::uint16_t c : g.containers) h += container_height(ui, c, g.columns);
    return h;
}

// Looks for an arrangement whose cells are large enough. The first pass keeps the given groups,
// and the second splits them into single containers, which wrap more freely. In each pass the
// widest row is tried first; the first trial to reach k.smallest is returned, and if none does,
// the one with the largest cell.
Arrangement lay_item_panes(const PlayUi& ui, const Constants& k, std::size_t buttons, bool selling,
                           const std::vector<Group>& given, bool tabbed) {
    if (given.empty()) throw std::logic_error("the item panes always hold the backpack");
    std::optional<Arrangement> best;
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<Group> groups;
        if (pass == 0) {
            groups = given;
        } else {
            for (const Group& g : given) {
                for (std::uint16_t c : g.containers) {
                    const std::uint16_t slots = ui.container_slots(c);
                    // No more columns than slots, and at most 4: a container of 2 slots gets 2
                    // columns. Zero is raised to 1, though such a group is erased just below.
                    groups.push_back({{c}, static_cast<std::uint16_t>(std::max<std::uint16_t>(std::min<std::uint16_t>(slots, 4), 1))});
                }
            }
        }
        // Empty groups go before the widths are summed, so they add neither columns nor a gap.
        std::erase_if(groups, [&](const Group& g) { return group_height(ui, g) <= 0; });
        if (groups.empty()) continue;
        std::vector<float> widths;
        float prefix = 0;
        for (std::size_t i = 0; i < groups.size(); ++i) {
            // The candidate widths are those at which the first 1, 2 or more groups fit side by
            // side: three groups of 4 columns give 4, 8.6 and 13.2.
            prefix += (i == 0 ? 0 : kGroupGap) + groups[i].columns;
            widths.push_back(prefix);
        }
        // Leaves room above the grid for the two pane tabs that lay_item_sheet adds in split view.
        const float top = tabbed ? k.button_h + 0.15f : 0.0f;
        // Counts down from the widest candidate; testing before the decrement ends the loop at
        // index 0 without going below it.
        for (std::size_t wi = widths.size(); wi-- > 0;) {
            const float w = widths[wi];
            Arrangement a;
            float x = 0;
            float y = top;
            float row_height = 0;
            float widest = 0;
            bool first = true;
            for (const Group& g : groups) {
                const float gh = group_height(ui, g);
                // Starts a new row when the group would pass the width. The 0.01 absorbs rounding
                // in the sums: at width 8.6 the second group ends at 4.6 + 4 = 8.6 and must still
                // fit. A group that comes first is placed whatever its width.
                if (!first && x + g.columns > w + 0.01f) {
                    y += row_height;
                    x = 0;
                    row_height = 0;
                }
                a.groups.push_back({g, x, y});
                widest = std::max(widest, x + g.columns);
                row_height = std::max(row_height, gh);
                x += g.columns + kGroupGap;
                first = false;
            }
            const float bottom = y + row_height;
            // Selling needs at least 7.6, the width of three buttons of 2.4 with two gaps of 0.2,
            // since its price buttons come in threes.
            a.width = selling ? std::max(widest, 7.6f) : widest;
            // The gap is added once to the width because n buttons have only n - 1 gaps. A width
            // of 8.6 with buttons of 2.4 gives 8.8 / 2.6 = 3.38, so 3 columns.
            a.columns = std::max<std::size_t>(1, text::whole((a.width + 0.2f) / (k.button_w + 0.2f)));
            // Room for at least 5 buttons is counted, so the cell size stays the same while the
            // sheet switches between sets of five or fewer. The division rounds up: 7 buttons in 3
            // columns take 3 rows.
            const std::size_t rows = (std::max<std::size_t>(buttons, 5) + a.columns - 1) / a.columns;
            const float total = bottom + (k.button_h + 0.15f) * static_cast<float>(rows);
            a.buttons_top = bottom;
            a.cell = ui.item_cell(total, a.width, ui.window.width, ui.window.height, ui.window.scale).cell;
            if (a.cell >= k.smallest) return a;
            if (!best || a.cell > best->cell) best = std::move(a);
        }
    }
    // Reached only when none of the given containers has a slot, which leaves both passes without
    // a trial.
    if (!best) throw std::logic_error("the item panes always hold the backpack");
    return *best;
}

}  // namespace

// Appends the whole item sheet to blocks and widgets. The buttons are made first because their
// number affects the cell size, then the panes are arranged and the slots, pane tabs and buttons
// placed. The links come last, since they need every widget's final place.
void PlayUi::lay_item_sheet() {
    const auto& in = world_hud.layout_input;
    const bool phone = in.screen == hud::layout::kPhone;
    {
        const geometry::Insets s = geometry::safe_insets(*this, window.width, window.height, phone);
        item_inputs.unit = in.unit;
        item_inputs.screen = in.screen;
        // The larger inset is used for both sides, and likewise for top and bottom, so the margins
        // stay even. The top must also clear the space reserved for alerts.
        item_inputs.side = std::max(s.left, s.right);
        item_inputs.vertical = std::max(s.top, s.bottom);
        item_inputs.top = std::max(item_inputs.vertical, world_hud.alert_reserve);
    }
    Constants k;
    // On a phone a cell should be at least 44 units wide, with taller and narrower buttons. The
    // unit is kept from falling below 0.01.
    if (phone) k = {std::max(in.unit, 0.01f) * 44, 1.0f, 1.9f};

    const bool selling = sheet.kind == Sheet::Kind::Items && market.view == market::View::Sell;
    const wire::Item* t = held();
    // True when one of the first four slots holds an item whose definition has a nonzero value_b;
    // an item without a definition does not count. It decides whether the bags' own group is shown
    // at all.
    const auto any_bag = [&](std::int64_t slots_container) {
        for (std::int64_t s = 0; s < 4; ++s) {
            const wire::Item* bag = item_at(slots_container, s);
            const auto* def = bag ? definition(bag->kind) : nullptr;
            if (def != nullptr && def->value_b != 0) return true;
        }
        return false;
    };

    // Container 5 decides about bags 1 to 4 and container 12 about bank bags 8 to 11. While
    // selling, only the backpack and bags are offered; equipment, bag slots and bank are left out.
    std::vector<Group> bag_side;
    if (selling) {
        bag_side.push_back({{0}});
        if (any_bag(5)) bag_side.push_back({{1, 2, 3, 4}});
    } else {
        bag_side.push_back({{6}});
        bag_side.push_back({{0, 5}});
        if (any_bag(5)) bag_side.push_back({{1, 2, 3, 4}});
    }
    std::vector<Group> bank_side;
    if (play_state.bank_open && !selling) {
        bank_side.push_back({{7, 12}});
        if (any_bag(12)) bank_side.push_back({{8, 9, 10, 11}});
    }

    // The action buttons, built before the grid and appended after it.
    std::vector<Widget> buttons;
    const auto button = [&](std::string label, std::string detail, SheetAction action) {
        Widget w;
        w.label = std::move(label);
        w.detail = std::move(detail);
        w.action = std::move(action);
        buttons.push_back(std::move(w));
    };
    const auto put_back = [&] { button(strings::text("items_put_back"), "back", SheetAction::of(Act::PutBack)); };
    if (selling && t == nullptr) {
        button(strings::text("auction_browse"), "", SheetAction::market(market::Control::open(market::View::Browse)));
        button(strings::text("auction_listings"), "", SheetAction::market(market::Control::open(market::View::MyListings)));
        button(strings::text("auction_bids"), "", SheetAction::market(market::Control::open(market::View::MyBids)));
        button(strings::game(61008), "back", SheetAction::of(Act::Close));
    } else if (selling) {
        // Each price field gives three buttons: its value, lower and raise.
        for (std::uint8_t field : {market::kFieldStart, market::kFieldBuyout}) {
            const std::string value = market::field_text(market, field);
            const char* label = field == market::kFieldStart ? "auction_start" : "auction_buyout";
            button(text::fill_once(strings::text("market_field"),
                                   {{"label", strings::text(label)},
                                    {"value", value.empty() ? strings::text("auction_none") : value}}),
                   "", SheetAction::market(market::Control::edit(field)));
            button(strings::text("auction_lower"), "",
                   SheetAction::market(market::Control::of(market::Kind::StepField, field, 0)));
            button(strings::text("auction_raise"), "",
                   SheetAction::market(market::Control::of(market::Kind::StepField, field, 1)));
        }
        for (std::uint8_t i = 0; i < market.service_panel.durations.size(); ++i) {
            // Seconds to hours: 43200 becomes 12 and 1800 becomes 0.5.
            const double hours = static_cast<double>(market.service_panel.durations[i]) / 3600.0;
            // The deposit is read at the duration's index, so deposits must have an entry for
            // every duration.
            std::string row = strings::format("auction_duration", {{"hours", shortest(hours)},
                                                                   {"deposit", strings::coin(market.service_panel.deposits[i])}});
            if (i == market.duration) row = text::fill_once(strings::text("market_selected"), {{"item", row}});
            button(std::move(row), "", SheetAction::market(market::Control::of(market::Kind::SetDuration, i)));
        }
        button(text::fill_once(strings::text("auction_list_item"), {{"item", item_label(*this, t)}}), "",
               SheetAction::market(market::Control::of(market::Kind::ListItem)));
        put_back();
    } else if (t == nullptr) {
        if (play_state.bank_open) button(strings::text("items_close_bank"), "bank", SheetAction::play({wire::action::CloseBank{}}));
        // One button for each herb, each carrying its own id in the request.
        for (std::uint64_t herb : herbs) button(strings::game(61022), "herb", SheetAction::play({wire::action::Harvest{herb}}));
        if (play_state.trade) {
            button(strings::game(61020), "trade", SheetAction::play({wire::action::ConfirmTrade{}}));
            button(strings::game(61021), "trade", SheetAction::play({wire::action::CancelTrade{}}));
        }
        button(strings::game(61023), "logout", SheetAction::play({wire::action::Logout{}}));
        button(strings::game(61008), "back", SheetAction::of(Act::Close));
    } else if (item_prompt == 0) {
        const bool in_bank = t->place.container >= 7 && t->place.container <= 12;
        const auto* def = definition(t->kind);
        // The same action gets a different text by where the item is, and the order decides:
        // equipped comes first, then an open bank, and only then whether the item has an equipment
        // slot. If none applies there is no such button.
        if (t->place.container == 6) {
            button(strings::game(61015), "item", SheetAction::of(Act::UseHeld));
        } else if (play_state.bank_open) {
            button(strings::game(in_bank ? 61018 : 61017), "item", SheetAction::of(Act::UseHeld));
        } else if (def != nullptr && def->slot) {
            button(strings::game(61014), "item", SheetAction::of(Act::UseHeld));
        }
        // A single item cannot be split.
        if (t->quantity >= 2) button(strings::game(61010), "item", SheetAction::of(Act::SplitStart));
        button(strings::game(61019), "trade", SheetAction::of(Act::TradeStart));
        button(strings::game(61016), "item", SheetAction::of(Act::DestroyStart));
        put_back();
    } else if (item_prompt == 1) {
        button(strings::text("items_fewer"), "item", SheetAction::of(Act::SplitFewer));
        button(strings::text("items_more"), "item", SheetAction::of(Act::SplitMore));
        button(strings::format("items_split_count", {{"count", text::decimal(split_count)}}), "item",
               SheetAction::of(Act::SplitConfirm));
        put_back();
    } else if (item_prompt == 2) {
        // Has the same text as the button of prompt 0, but carries the confirming action.
        button(strings::game(61016), "item", SheetAction::of(Act::DestroyConfirm));
        put_back();
    } else {
        // Any other prompt value lists the characters to trade with, leaving out the player's own.
        for (const auto& c : play_state.characters) {
            if (play_state.character && c.id == play_state.character->id) continue;
            button(c.name, "trade", SheetAction::trade_with(c.id));
        }
        put_back();
    }

    std::vector<Group> all = bag_side;
    all.insert(all.end(), bank_side.begin(), bank_side.end());
    // First tries the bag and bank sides together.
    Arrangement a = lay_item_panes(*this, k, buttons.size(), selling, all, false);
    split_view = false;
    // If the cells came out too small and there is a bank side, only the side chosen by bank_pane
    // is laid out, with room for the tabs. Without a bank side the small cells are accepted.
    if (a.cell < k.smallest && !bank_side.empty()) {
        a = lay_item_panes(*this, k, buttons.size(), selling, bank_pane ? bank_side : bag_side, true);
        split_view = true;
    }

    for (const PlacedGroup& placed : a.groups) {
        float top = placed.y;
        for (std::uint16_t container : placed.group.containers) {
            const std::uint16_t slots = container_slots(container);
            if (slots == 0) continue;
            const std::uint16_t columns = placed.group.columns;
            blocks.push_back({grid_tab(container), {placed.x, top, static_cast<float>(columns), kTabLine}});
            const bool paired = two_column_equipped(container, columns);
            float rows = 0;
            for (std::uint16_t s = 0; s < slots; ++s) {
                const wire::Item* item = item_at(container, s);
                // Equipped slots are named by body part; the others, and any equipped slot beyond
                // the table, by their number counted from 1.
                const std::string slot_name = container == 6 && s < kEquipNames.size() ? strings::text(kEquipNames[s])
                                                                                         : text::decimal(s + 1u);
                std::string detail;
                if (item != nullptr) {
                    // Stays empty for an empty slot and for an item without a definition.
                    if (const auto* def = definition(item->kind)) detail = text::decimal(def->value_c);
                }
                Widget w;
                w.label = text::fill_once(strings::game(61027), {{"container", container_name(container)},
                                                                  {"slot", slot_name},
                                                                  {"item", item_label(*this, item)}});
                w.detail = std::move(detail);
                w.action = SheetAction::slot_at(container, s);
                // Slots fill row by row: slot 6 in 4 columns lands at x 2, y 1.
                float x = static_cast<float>(s % columns);
                float y = static_cast<float>(s / columns);
                if (paired) {
                    // Column and row for each equipped slot, with -1 for the last column. Slots 1,
                    // 2 and 0 run down the left edge and 3, 4 and 5 down the right.
                    static constexpr std::array<std::array<int, 2>, 6> kPlaces = {
                        {{0, 2}, {0, 0}, {0, 1}, {-1, 0}, {-1, 1}, {-1, 2}}};
                    const auto& p = kPlaces[std::min<std::size_t>(s, 5)];
                    x = p[0] < 0 ? static_cast<float>(columns - 1) : 0.0f;
                    y = static_cast<float>(p[1]);
                }
                // Taken from the places really used, so the paired layout counts 3 rows, as
                // container_height does.
                rows = std::max(rows, y + 1);
                w.place = {placed.x + x, top + kTabLine + y, 1, 1};
                widgets.push_back(std::move(w));
            }
            top += kTabLine + rows + kContainerGap;
        }
    }

    const float content = a.width;
    if (split_view) {
        // The two pane tabs share the width around a gap of 0.2: at 8.6 each is 4.2 wide and the
        // second starts at 4.4.
        const float half = (content - 0.2f) / 2;
        push_widget(strings::game(61004), "", SheetAction::byte(Act::Pane, 0));
        widgets.back().place = {0, 0, half, k.button_h};
        push_widget(strings::game(61005), "", SheetAction::byte(Act::Pane, 1));
        widgets.back().place = {half + 0.2f, 0, half, k.button_h};
    }
    // On a phone the buttons stretch to fill the row: a width of 8.6 with 4 columns gives 8.8 / 4
    // - 0.2 = 2.0.
    const float bw = phone ? (content + 0.2f) / static_cast<float>(a.columns) - 0.2f : 2.4f;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        // Buttons fill row by row below the panes. They are appended after the slots, so the next
        // link runs through the slots before it reaches them.
        buttons[i].place = {(bw + 0.2f) * static_cast<float>(i % a.columns),
                            a.buttons_top + (k.button_h + 0.15f) * static_cast<float>(i / a.columns), bw, k.button_h};
        widgets.push_back(std::move(buttons[i]));
    }
    // Counts the real buttons, which may be fewer than the five that lay_item_panes allows for.
    const std::size_t button_rows = (buttons.size() + a.columns - 1) / a.columns;
    item_grid = {content, a.buttons_top + (k.button_h + 0.15f) * static_cast<float>(button_rows)};

    // Links: next and previous around the list, the four directions by geometry.
    // A full bank makes this the sheet's one quadratic step, so it reads the
    // edges from compact arrays and weighs all four directions in one pass;
    // each direction keeps the first of its cheapest candidates (places are
    // finite, so every candidate's cost is below the starting infinity).
    const std::size_t n = widgets.size();
    std::vector<float> left(n), top(n), right(n), bottom(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Rect& r = widgets[i].place;
        left[i] = r.x;
        top[i] = r.y;
        right[i] = r.x + r.w;
        bottom[i] = r.y + r.h;
    }
    static constexpr std::array<Link, 4> kDirections = {kLeft, kRight, kUp, kDown};
    // Candidates straight ahead cost only their distance, while those off to the side pay extra.
    // Corners that just meet have overlap 0 and add 2; one cell further aside the overlap is -1
    // and adds 6. So a nearer diagonal slot loses to one in line unless that is much farther away.
    const auto penalty = [](float overlap) { return overlap <= 0.01f ? (0.5f - overlap) * 4 : 0.0f; };
    for (std::size_t i = 0; i < n; ++i) {
        auto& links = widgets[i].links;
        // Both ends wrap around, and a lone widget links to itself.
        links[kNext] = (i + 1) % n;
        links[kPrevious] = (i + n - 1) % n;
        std::array<std::size_t, 4> chosen = {n, n, n, n};
        std::array<float, 4> best;
        best.fill(std::numeric_limits<float>::infinity());
        const auto weigh = [&](std::size_t d, float gap, float overlap, std::size_t j) {
            // A negative gap means the candidate does not lie wholly on that side. The small
            // tolerance keeps neighbours whose touching edges differ by rounding.
            if (gap < -0.01f) return;
            const float cost = gap + penalty(overlap);
            if (cost < best[d]) {
                chosen[d] = j;
                best[d] = cost;
            }
        };
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            // Shared height matters for left and right, shared width for up and down; negative
            // values tell how far apart the two are on that axis.
            const float beside = std::min(bottom[i], bottom[j]) - std::max(top[i], top[j]);
            const float above = std::min(right[i], right[j]) - std::max(left[i], left[j]);
            // The first argument is the index into kDirections, so these four calls must keep its
            // order of left, right, up and down.
            weigh(0, left[i] - right[j], beside, j);
            weigh(1, left[j] - right[i], beside, j);
            weigh(2, top[i] - bottom[j], above, j);
            weigh(3, top[j] - bottom[i], above, j);
        }
        // A direction without a candidate links the widget to itself, so moving that way at the
        // sheet's edge leaves the focus in place.
        for (std::size_t d = 0; d < kDirections.size(); ++d) links[kDirections[d]] = chosen[d] < n ? chosen[d] : i;
    }
}

}  // namespace qm_client::play
