// The townsfolk panel on screen: one rounded panel with a header, a scrolled
// content area and a footer, rebuilt every frame from the dialog's state. The
// pages (overview and services, quests, shop with the bags grid, talk,
// shrine) are laid out here as Items in drawing layers; the layout leaves the
// hit spots, the focus order and the scroll regions for input.
#include "qm_client/play/townsfolk_panel.hpp"

#include <algorithm>
#include <cmath>

#include "play/text.hpp"
#include "qm_client/play/draw.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/strings.hpp"
#include "qm_core/math.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::play::townsfolk::panel {
namespace {

using qm_render::front::FontWeight;
using qm_render::front::Panel;
using qm_render::front::TextRun;
namespace ftext = qm_render::front::text;

constexpr Ink kClear{0, 0, 0, 0};

// The full qualification is needed: inside this namespace the plain name panel means the
// namespace, not the drawing function.
Panel make_panel(Rect rect, float radius, Ink fill, Ink border, float border_width) {
    return ::qm_client::play::panel(rect, radius, fill, border, border_width);
}

float width_of(std::string_view s, FontWeight face, float size, float spacing = 0) { return ftext::text_width(s, face, size, spacing); }
// The width is raised to at least 1, so a column squeezed to nothing by a narrow window or large
// text still gives a usable wrap width.
float height_of(std::string_view s, float w, FontWeight face, float size) { return ftext::text_height(s, std::max(w, 1.0f), face, size, 0); }

// draw_item measures and draws labels with this weight. Code that sizes an item in advance must
// measure with the same one, or the label may wrap differently from the height set aside for it.
FontWeight face_of(ItemKind kind) {
    switch (kind) {
        case ItemKind::Primary:
        case ItemKind::Row:
        case ItemKind::Tile: return FontWeight::SemiBold;
        default: return FontWeight::Regular;
    }
}

// Rectangles that merely touch do not overlap: one ending at x 10 and one starting at x 10 give
// nullopt. A returned rectangle therefore has a positive width and height.
std::optional<Rect> intersect(Rect a, Rect b) {
    const float x = std::max(a.x, b.x);
    const float y = std::max(a.y, b.y);
    const float r = std::min(a.x + a.w, b.x + b.w);
    const float bt = std::min(a.y + a.h, b.y + b.h);
    if (r <= x || bt <= y) return std::nullopt;
    return Rect{x, y, r - x, bt - y};
}

// The box is taken as given; nothing is measured here, so callers size it with width_of and
// height_of first. They pass align 1 for centred text and 2 for text held to the right edge.
void add_text(Layer& layer, std::string words, Rect box, float size, FontWeight face, Ink ink, bool wrap = false,
              std::uint8_t align = 0, float spacing = 0) {
    TextRun r;
    r.text = std::move(words);
    r.rect = box;
    r.size = size;
    r.weight = face;
    r.color = ink;
    r.wrap = wrap;
    r.align = align;
    r.spacing = spacing;
    layer.texts.push_back(std::move(r));
}

void add_panel(Layer& layer, Rect rect, float radius, Ink fill, Ink border, float border_width) {
    layer.panels.push_back(make_panel(rect, radius, fill, border, border_width));
}

void add_icon(Layer& layer, std::uint8_t kind, float x, float y, float size, Ink ink) {
    qm_render::front::icons::HudIconRun icon;
    icon.x = x;
    icon.y = y;
    icon.size = size;
    icon.color = ink;
    icon.kind = kind;
    layer.icons.push_back(icon);
}

// One page of the panel: its content layer, the footer layer and, on the
// talk page, the conversation.
struct Page {
    // Content and footer are both laid out from y 0, while x is already final. lay_out later
    // shifts each into place, once the header, the panel height and the scroll offset are known.
    // The heights include the padding at both ends.
    Layer content;
    float content_height = 0;
    Layer footer;
    float footer_height = 0;
    bool footer_rows = false;
    // The talk page lays its conversation once the view is known.
    bool talk = false;
};

// Lays out the pages within one lay_out call. It keeps references to the interface state, the
// sizes and their theme, so it must not outlive them. The methods read the state and write to the
// page, layer or frame handed to them; many take y by reference and leave it below what they
// added.
class Builder {
public:
    Builder(PlayUi& ui, const Sizes& s, float li, float wi) : ui_(ui), s_(s), li_(li), wi_(wi), t_(s.theme) {}

    Ink ink(int n) const { return theme_ink(t_, n); }
    float d() const { return s_.unit; }

    // An upper-cased heading at the tiny size.
    float heading(Layer& layer, std::string_view words, float y, Ink colour, float w) const {
        add_text(layer, text::upper_ascii(words), {li_, y, w, 1.35f * s_.tiny}, s_.tiny, FontWeight::SemiBold, colour, false, 0, 1.2f * d());
        // The height is returned so that callers can move y past the heading.
        return 1.35f * s_.tiny;
    }
    void divider(Layer& layer, float y) const { add_panel(layer, {li_, y, wi_, d()}, 0, ink(8), ink(8), 0); }

    Item item(ItemKind kind, std::string label, Target target, Rect r, bool enabled) const {
        Item it;
        it.kind = kind;
        it.label = std::move(label);
        it.target = target;
        it.x = r.x;
        it.y = r.y;
        it.w = r.w;
        it.h = r.h;
        it.enabled = enabled;
        return it;
    }

    // Without a conversation there is nobody to walk away from, so this is true and the service
    // buttons stay enabled.
    bool in_range() const { return !ui_.conversation || ui_.conversation->in_range; }

    void greeting(Layer& layer, float& y) const {
        const auto& c = *ui_.conversation;
        const auto& residents = ui_.townsfolk_table.residents;
        // resident_index counts from 1, so 0 means none and the table is read at index minus 1. If
        // the index, the key list or the text is missing, nothing is drawn and y stays put, which
        // leaves no gap.
        if (c.resident_index == 0 || c.resident_index > residents.size()) return;
        const auto& keys = residents[c.resident_index - 1].fallback_keys;
        if (keys.empty()) return;
        const auto found = strings::find(keys.front());
        if (!found) return;
        const std::string quoted = "“" + std::string(*found) + "”";
        const float h = height_of(quoted, wi_, FontWeight::Regular, s_.body);
        add_text(layer, quoted, {li_, y, wi_, h}, s_.body, FontWeight::Regular, ink(5), true);
        y += h + 16 * d();
    }

    void quest_sections(Layer& layer, float& y) const {
        struct State {
            const char* heading;
            const char* detail;
            int ink;
            char32_t mark;
            bool filled;
        };
        // The position in this table is the quest state: 0 ready to hand in, 1 available, 2 in
        // progress. Sections appear in that order, and a quest in some other state is not listed.
        static constexpr std::array<State, 3> kStates = {{{"npc_ready", "npc_ready", 10, U'?', true},
                                                          {"npc_available", "npc_available_one", 13, U'!', true},
                                                          {"npc_progress", "npc_progress_one", 6, U'?', false}}};
        for (std::uint8_t state = 0; state < 3; ++state) {
            std::vector<std::size_t> rows;
            for (std::size_t i = 0; i < ui_.quests.size(); ++i) {
                // The index into the full quest list is kept, not the row number, because the
                // target built below must name the quest itself.
                if (ui_.quests[i].state == state) rows.push_back(i);
            }
            if (rows.empty()) continue;
            const State& st = kStates[state];
            y += heading(layer, strings::text(st.heading), y, ink(st.ink), wi_) + 6 * d();
            float bottom = y;
            for (std::size_t i : rows) {
                const QuestRow& q = ui_.quests[i];
                std::string detail;
                if (state == 2) {
                    std::size_t done = 0;
                    // Counts the finished objectives: with 3 of 3 and 1 of 5 the row reports one
                    // done out of two.
                    for (const auto& o : q.objectives) done += o.done >= o.needed ? 1 : 0;
                    detail = strings::format(st.detail, {{"done", text::decimal(done)}, {"all", text::decimal(q.objectives.size())}});
                } else {
                    detail = strings::text(st.detail);
                }
                // This is the label width draw_item will have left: 12 units of padding on both
                // sides, the badge with its gap and the right icon with its gap. Change it
                // together with draw_item, or long titles will wrap to more lines than the row has
                // room for.
                const float tw = std::max(wi_ - 24 * d() - 1.25f * s_.body - 10 * d() - 0.8f * s_.body - 8 * d(), 1.0f);
                const float th = height_of(q.title, tw, FontWeight::SemiBold, s_.body);
                // The row takes the largest of three heights: the usual row, one title line plus
                // the detail, and the wrapped title plus the detail. A long title thus makes its
                // own row taller and no other.
                const float h = std::max({s_.tall_row, 1.35f * s_.body + 1.35f * s_.small + 18 * d(), th + 1.35f * s_.small + 20 * d()});
                Item it = item(ItemKind::Row, q.title, Target::number(TargetKind::Quest, i), {li_, y, wi_, h}, true);
                it.detail = detail;
                it.glyph = st.mark;
                it.glyph_ink = ink(st.ink);
                it.glyph_filled = st.filled;
                it.right_icon = 22;
                layer.items.push_back(std::move(it));
                bottom = y + h;
                y += h + 6 * d();
            }
            // Starting from the last row's bottom replaces the gap already added after that row,
            // so the space between sections does not depend on the row gap.
            y = bottom + 6 * d() + 10 * d();
        }
    }

    // Lists what can be done directly: the shop, the services in reach, then talking or greeting.
    // Buttons are gathered first and placed afterwards, because the column count and the common
    // height depend on the widest and tallest of them.
    void services(Layer& layer, float& y) const {
        struct Button {
            std::string label;
            Target target;
            std::uint8_t icon = kNoIcon;
            bool enabled = true;
        };
        std::vector<Button> buttons;
        const auto& c = ui_.conversation;
        if (ui_.shop_for_conversation()) buttons.push_back({strings::text("npc_shop"), Target::tab(kShop)});
        for (std::uint8_t kind : ui_.townsfolk_services) {
            static constexpr std::array<std::pair<const char*, std::uint8_t>, 5> kServices = {
                {{"", 17}, {"service_flight", 20}, {"service_mailbox", 18}, {"service_auctioneer", 19}, {"service_shrine", 21}}};
            // Kinds above 4 use the last entry, which keeps the lookup inside the table. Kind 0
            // takes its label from a game string instead of the table.
            const auto& [key, icon] = kServices[std::min<std::uint8_t>(kind, 4)];
            buttons.push_back({kind == 0 ? strings::game(61005) : strings::text(key), Target::byte(TargetKind::Service, kind), icon,
                               in_range()});
        }
        if (c) {
            buttons.push_back({with_name("npc_talk_to", c->name), Target::tab(kTalk)});
        } else if (ui_.townsfolk_reach) {
            buttons.push_back({strings::text("townsfolk_greet"), Target::greet(ui_.townsfolk_reach->first, ui_.townsfolk_reach->second)});
        }
        if (buttons.empty()) return;
        y += heading(layer, strings::text("npc_direct_services"), y, ink(6), wi_) + 6 * d();
        float widest = 0;
        for (const auto& b : buttons) {
            float natural = width_of(b.label, FontWeight::SemiBold, s_.body) + s_.body + 40 * d();
            if (b.icon != kNoIcon) natural += 8 * d() + s_.body;
            widest = std::max(widest, natural);
        }
        // Two columns are used only if the widest button fits in half the width. With a unit of 1
        // and a width of 400, buttons up to 196 wide go side by side, since 2 × 196 + 8 is 400.
        const bool two = 2 * widest + 8 * d() <= wi_;
        const float cw = two ? (wi_ - 8 * d()) / 2 : wi_;
        float tallest = 0;
        for (const auto& b : buttons) {
            float lw = cw - 24 * d() - 0.8f * s_.body - 8 * d();
            if (b.icon != kNoIcon) lw -= 8 * d() + s_.body;
            // Labels are measured at the width left after padding and icons, and the tallest sets
            // the height for all the buttons, which keeps the rows even.
            tallest = std::max(tallest, height_of(b.label, std::max(lw, 1.0f), FontWeight::SemiBold, s_.body));
        }
        const float h = std::max(s_.tall_row, 16 * d() + tallest);
        const std::size_t columns = two ? 2 : 1;
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            const float x = li_ + static_cast<float>(i % columns) * (cw + 8 * d());
            const float by = y + static_cast<float>(i / columns) * (h + 8 * d());
            Item it = item(ItemKind::Row, buttons[i].label, buttons[i].target, {x, by, cw, h}, buttons[i].enabled);
            it.left_icon = buttons[i].icon;
            it.right_icon = 22;
            layer.items.push_back(std::move(it));
        }
        // Rounds up, so three buttons in two columns make two rows. The gap is counted one time
        // less than the rows because nothing follows the last one.
        const std::size_t rows = (buttons.size() + columns - 1) / columns;
        y += static_cast<float>(rows) * h + static_cast<float>(rows - 1) * 8 * d();
    }

    // The page when there is a conversation, and also the list of services when there is none;
    // just the greeting needs a resident. The sections move y on, and one with nothing to show
    // takes no space.
    void overview(Page& page) const {
        float y = 16 * d();
        if (ui_.conversation) greeting(page.content, y);
        quest_sections(page.content, y);
        services(page.content, y);
        page.content_height = y + 16 * d();

        // Footer: the purse and goodbye.
        float fy = 12 * d();
        std::string label = strings::text("townsfolk_goodbye");
        if (const auto hint = world_hud::key_hint(ui_.world_hud.layout_input.input, 4, ui_.world_hud.walk_bindings)) {
            label += " (" + hint->text + ")";
        }
        const float bw = s_.button_width(label, FontWeight::Regular, wi_);
        float purse_w = 0;
        const auto coin = ui_.play_state.coin;
        if (coin) {
            const std::string purse = strings::text("npc_purse");
            const float lw = width_of(purse, FontWeight::Regular, s_.small) + 1;
            add_text(page.footer, purse, {li_, fy + (s_.tall_row - 1.35f * s_.small) / 2, lw, 1.35f * s_.small}, s_.small,
                     FontWeight::Regular, ink(6));
            // coin_row draws and returns the width it used, so the purse is placed before it is
            // known whether the button fits beside it.
            purse_w = coin_row(s_, *coin, li_ + lw + 8 * d(), fy + s_.tall_row / 2, &page.footer, s_.small) + lw + 8 * d();
        }
        // If both do not fit in one row, the button drops to a second. The purse was laid with the
        // old fy and stays in the first row.
        if (coin && bw + 8 * d() + purse_w + 1 + 8 * d() > wi_) fy += s_.tall_row + 8 * d();
        page.footer.items.push_back(item(ItemKind::Secondary, label, Target::of(TargetKind::Close), {li_ + wi_ - bw, fy, bw, s_.tall_row}, true));
        page.footer_height = fy + s_.tall_row + 12 * d();
        page.footer_rows = true;
    }

    void quests(Page& page) const {
        // With no such quest the page stays empty, and lay_out then leaves out the footer as well.
        if (ui_.quest_index >= ui_.quests.size()) return;
        const QuestRow& q = ui_.quests[ui_.quest_index];
        Layer& L = page.content;
        float y = 16 * d();
        // With two or more quests a row of buttons switches between them. They wrap when the next
        // would pass the right edge; the half pixel of tolerance keeps rounding from wrapping one
        // that exactly fits, and the x test keeps a very wide one from leaving an empty row.
        if (ui_.quests.size() >= 2) {
            float x = 0;
            float row_top = y;
            for (std::size_t i = 0; i < ui_.quests.size(); ++i) {
                const QuestRow& other = ui_.quests[i];
                const std::string label = other.state == 0 ? "? " + other.title : other.state == 1 ? "! " + other.title : other.title;
                const float w = s_.button_width(label, FontWeight::SemiBold, wi_);
                if (x > 0 && x + w > wi_ + 0.5f) {
                    x = 0;
                    row_top += s_.tall_row + 6 * d();
                }
                L.items.push_back(item(i == ui_.quest_index ? ItemKind::Primary : ItemKind::Secondary, label,
                                       Target::number(TargetKind::Quest, i), {li_ + x, row_top, w, s_.tall_row}, true));
                x += w + 6 * d();
            }
            y = row_top + s_.tall_row + 14 * d();
        }
        static constexpr std::array<std::pair<const char*, int>, 3> kLabels = {{{"npc_ready", 10}, {"npc_new_quest", 13}, {"npc_progress", 6}}};
        // States above 2 use the in-progress entry, so the lookup stays inside the table.
        const auto& [label_key, state_ink] = kLabels[std::min<std::uint8_t>(q.state, 2)];
        const std::string label = strings::text(label_key);
        const float chip_w = width_of(label, FontWeight::Bold, s_.tiny) + 16 * d();
        const float chip_h = 1.35f * s_.tiny + 4 * d();
        add_panel(L, {li_ + wi_ - chip_w, y - 2 * d(), chip_w, chip_h}, chip_h / 2, ink(state_ink), ink(state_ink), 0);
        add_text(L, label, {li_ + wi_ - chip_w, y, chip_w, 1.35f * s_.tiny}, s_.tiny, FontWeight::Bold, ink(0), false, 1);
        // The place name gets what the state chip leaves free, so the two can share a line without
        // overlapping.
        add_text(L, text::upper_ascii(q.place), {li_, y, std::max(wi_ - chip_w - 8 * d(), 1.0f), 1.35f * s_.tiny}, s_.tiny,
                 FontWeight::SemiBold, ink(6), false, 0, 1.2f * d());
        y += chip_h + 4 * d();
        const float title_size = 20 * d() * s_.text_scale;
        const float th = height_of(q.title, wi_, FontWeight::SerifSemibold, title_size);
        add_text(L, q.title, {li_, y, wi_, th}, title_size, FontWeight::SerifSemibold, ink(5), true);
        y += th + 8 * d();
        // The measured height is scaled because the description is set with a looser line height
        // of 1.55 instead of 1.35. Two lines at size 15 measure 40.5 and become 46.5, which is 2 ×
        // 1.55 × 15.
        const float dh = height_of(q.description, wi_, FontWeight::Regular, s_.body) * 1.55f / 1.35f;
        TextRun desc;
        desc.text = q.description;
        desc.rect = {li_, y, wi_, dh};
        desc.size = s_.body;
        desc.line_height = 1.55f * s_.body;
        desc.color = ink(5);
        desc.wrap = true;
        L.texts.push_back(std::move(desc));
        y += dh + 14 * d();
        divider(L, y);
        y += 10 * d();
        y += heading(L, strings::text("npc_objectives"), y, ink(6), wi_) + 6 * d();
        for (const auto& o : q.objectives) {
            const bool complete = o.done >= o.needed;
            const std::string progress = text::decimal(o.done) + " / " + text::decimal(o.needed);
            // The progress text is measured first and keeps its full width, with one pixel to
            // spare for rounding. The objective wraps in what is left between the mark and the
            // progress.
            const float pw = width_of(progress, FontWeight::SemiBold, s_.body) + 1;
            const float tw = std::max(wi_ - s_.body - 8 * d() - pw - 8 * d(), 1.0f);
            const float h = std::max(height_of(o.text, tw, FontWeight::Regular, s_.body), 1.35f * s_.body);
            const float my = y + 0.175f * s_.body;
            if (complete) {
                add_icon(L, 26, li_, my, s_.body, ink(10));
            } else {
                const float ring = 0.7f * s_.body;
                add_panel(L, {li_ + (s_.body - ring) / 2, my + (s_.body - ring) / 2, ring, ring}, ring / 2, kClear, ink(6), 1.5f * d());
            }
            add_text(L, progress, {li_ + wi_ - pw, y, pw, 1.35f * s_.body}, s_.body, FontWeight::SemiBold, complete ? ink(10) : ink(6), false, 2);
            add_text(L, o.text, {li_ + s_.body + 8 * d(), y, tw, h}, s_.body, FontWeight::Regular, ink(5), true);
            y += h + 6 * d();
        }
        y += 8 * d();
        divider(L, y);
        y += 10 * d();
        // The heading is limited to 0.4 of the width because the reward line and the coins share
        // its row. Its returned height is not needed; y moves on after the whole row is done.
        heading(L, strings::text("npc_rewards"), y, ink(6), 0.4f * wi_);
        // The middle of the heading line. The reward text uses a larger size, so it is centred on
        // this line rather than aligned by its top.
        const float line_mid = y + 0.675f * s_.tiny;
        const float rw = width_of(q.reward_line, FontWeight::SemiBold, s_.small) + 1;
        add_text(L, q.reward_line, {li_ + wi_ - rw, line_mid - 0.675f * s_.small, rw, 1.35f * s_.small}, s_.small, FontWeight::SemiBold,
                 ink(10));
        // The first coin_row call has no layer and just measures; the second draws the coins so
        // that they end 10 units before the reward text. The amount is capped before the cast
        // because a larger unsigned value would turn negative and show as 0.
        const float coins = coin_row(s_, static_cast<std::int64_t>(std::min<std::uint64_t>(q.reward_coin, INT64_MAX)), 0, 0, nullptr, s_.small);
        coin_row(s_, static_cast<std::int64_t>(std::min<std::uint64_t>(q.reward_coin, INT64_MAX)), li_ + wi_ - rw - 10 * d() - coins, line_mid,
                 &L, s_.small);
        y += 1.35f * s_.tiny + 8 * d();
        if (!q.reward_items.empty()) {
            // The cap grows with the square root of the text scale. At scale 4 it is 64 units
            // rather than 128, so large text does not hand most of the row to the cap.
            const float cap = 32 * d() * static_cast<float>(qm_core::math::sqrt(static_cast<double>(s_.text_scale)));
            float x = 0;
            float row_top = y;
            for (const auto& reward : q.reward_items) {
                const std::string label = reward.count >= 2 ? reward.name + " × " + text::decimal(reward.count) : reward.name;
                // The chip holds the cap, its margins and the label, but is never wider than the
                // page. In that case the label's box shrinks with it, down to 1.
                const float cw = std::min(cap + 12 * d() + 14 * d() + width_of(label, FontWeight::Medium, s_.small), wi_);
                const float ch = cap + 12 * d();
                if (x > 0 && x + cw > wi_ + 0.5f) {
                    x = 0;
                    row_top += ch + 6 * d();
                }
                add_panel(L, {li_ + x, row_top, cw, ch}, 11 * d(), ink(1), ink(8), d());
                key_cap(s_, text::first_character(reward.name), {li_ + x + 6 * d(), row_top + 6 * d(), cap, cap}, L);
                add_text(L, label, {li_ + x + cap + 12 * d(), row_top + (ch - 1.35f * s_.small) / 2, std::max(cw - cap - 18 * d(), 1.0f),
                                    1.35f * s_.small},
                         s_.small, FontWeight::Medium, ink(5));
                x += cw + 6 * d();
            }
            y = row_top + cap + 12 * d() + 12 * d();
        }
        if (!q.reward_choices.empty()) {
            // A quest ready to be handed in needs a choice first, so the heading asks for one and
            // stays in the stronger ink until a reward is chosen. In the other states the choices
            // are shown for information.
            const bool required = q.state == 0;
            const std::string head = strings::text(required ? "npc_choose_required" : "npc_choose_one");
            y += heading(L, head, y, required && !ui_.chosen_reward ? ink(13) : ink(6), wi_) + 6 * d();
            // Three columns need 288 units times the text scale. With a unit of 1 and a width of
            // 400 that holds at scale 1, but scale 1.5 needs 432 and gives two columns.
            const std::size_t columns = 288 * d() * s_.text_scale <= wi_ ? 3 : 2;
            const float w = (wi_ - static_cast<float>(columns - 1) * 8 * d()) / static_cast<float>(columns);
            float tallest = 0;
            for (const auto& c : q.reward_choices) {
                tallest = std::max(tallest, height_of(c.label, w - 12 * d(), FontWeight::SemiBold, s_.small) + 2 * d() +
                                                height_of(c.detail, w - 12 * d(), FontWeight::Regular, s_.tiny));
            }
            // The height follows the tile layout in draw_item: 8 units, the cap, 6, the label, 2
            // and the detail, leaving 10 below. The tallest text decides for all the tiles, so the
            // two places must be changed together.
            const float h = std::min(0.4f * w, 44 * d() * s_.text_scale) + 24 * d() + tallest;
            const bool enabled = q.state != 2 && in_range();
            for (std::size_t i = 0; i < q.reward_choices.size(); ++i) {
                const float x = li_ + static_cast<float>(i % columns) * (w + 8 * d());
                const float ty = y + static_cast<float>(i / columns) * (h + 8 * d());
                Item it = item(ItemKind::Tile, q.reward_choices[i].label, Target::number(TargetKind::Reward, i), {x, ty, w, h}, enabled);
                it.detail = q.reward_choices[i].detail;
                // An empty chosen_reward equals no index, so without a choice no tile is marked.
                it.aux = ui_.chosen_reward == i ? 1 : 0;
                L.items.push_back(std::move(it));
            }
            const std::size_t rows = (q.reward_choices.size() + columns - 1) / columns;
            y += static_cast<float>(rows) * h + static_cast<float>(rows - 1) * 8 * d();
        }
        page.content_height = y + 16 * d();

        const float fy = 12 * d();
        const std::string back = strings::text(q.state == 1 ? "npc_decline" : "npc_back");
        const float bw = s_.button_width(back, FontWeight::Regular, 0.45f * wi_);
        page.footer.items.push_back(item(ItemKind::Secondary, back, Target::of(TargetKind::Back), {li_, fy, bw, s_.tall_row}, true));
        std::string right;
        ItemKind kind = ItemKind::Primary;
        bool enabled = in_range();
        // The button follows the quest state: accept an available quest, complete a ready one, and
        // otherwise pin. A ready quest with rewards to choose from keeps it disabled until one is
        // chosen, and says so. Pinning needs no resident nearby, so that button stays enabled out
        // of range.
        if (q.state == 1) {
            right = strings::text("npc_accept");
        } else if (q.state == 0 && !q.reward_choices.empty() && !ui_.chosen_reward) {
            right = strings::text("npc_choose_first");
            enabled = false;
        } else if (q.state == 0) {
            right = strings::text("npc_complete");
        } else {
            right = strings::text(q.pinned ? "npc_pinned" : "npc_pin");
            kind = ItemKind::Secondary;
            enabled = true;
        }
        // The right button gets at most what Back leaves free. Back was itself limited to 0.45 of
        // the width, so a long label there cannot push this one out.
        const float right_w = s_.button_width(right, FontWeight::SemiBold, wi_ - bw - 8 * d());
        page.footer.items.push_back(item(kind, right, Target::of(TargetKind::Label), {li_ + wi_ - right_w, fy, right_w, s_.tall_row}, enabled));
        page.footer_height = fy + s_.tall_row + 12 * d();
        page.footer_rows = true;
    }

    std::int64_t shop_count() const {
        // A field that does not parse, and values below 2, count as 1, so the prices and the
        // stepper have a usable number while the field is empty. A field of 12 gives 12.
        const auto n = market::parse_number(market::field_text(ui_.market, market::kFieldCount));
        return n && *n >= 2 ? *n : 1;
    }

    std::string good_name(std::uint32_t code) const {
        // Names arrive separately from the offer, so a code without one gets a general game string
        // instead of an empty label.
        const auto found = ui_.item_names.find(code);
        return found != ui_.item_names.end() ? found->second : strings::game(61038);
    }

    // Lays out the goods for sale or the buy-back list. grid_beside says whether the bags grid has
    // its own place next to the panel; if not, the footer needs a button to switch between stock
    // and bags.
    void shop(Page& page, bool grid_beside) const {
        const wire::VendorList* offer = ui_.shop_for_conversation();
        if (!ui_.conversation || offer == nullptr) return;
        Layer& L = page.content;
        float y = 16 * d();
        const bool buyback = ui_.shop_page == 1;
        const std::string buy = strings::text("npc_buy");
        const std::string back = strings::format("npc_buyback", {{"n", text::decimal(offer->buyback.size())}});
        const float w1 = s_.button_width(buy, FontWeight::SemiBold, wi_);
        const float w2 = s_.button_width(back, FontWeight::SemiBold, wi_);
        L.items.push_back(item(buyback ? ItemKind::Secondary : ItemKind::Primary, buy, Target::byte(TargetKind::ShopPage, 0),
                               {li_, y, w1, s_.tall_row}, true));
        float x2 = w1 + 6 * d();
        float y2 = y;
        // The second page button moves to a new row when both do not fit, and y2 carries that down
        // to the content below.
        if (x2 + w2 > wi_ + 0.5f) {
            x2 = 0;
            y2 += s_.tall_row + 6 * d();
        }
        L.items.push_back(item(buyback ? ItemKind::Primary : ItemKind::Secondary, back, Target::byte(TargetKind::ShopPage, 1),
                               {li_ + x2, y2, w2, s_.tall_row}, true));
        y = y2 + s_.tall_row + 12 * d();
        const std::int64_t count = shop_count();
        const auto purse = ui_.play_state.coin;
        if (!buyback) {
            const float h = s_.row;
            // Stepping down stops at 1. The button is disabled there, in step with shop_count,
            // which shows smaller values as 1 anyway.
            Item down = item(ItemKind::IconButton, "", Target::byte(TargetKind::Count, 0), {li_, y, h, h}, count >= 2 && in_range());
            down.aux = 24;
            L.items.push_back(down);
            const std::string n = text::signed_decimal(count);
            // The number's box is at least as wide as the text size plus padding, so a single
            // narrow digit does not pull the two buttons together.
            const float box = 12 * d() + std::max(width_of(n, FontWeight::SemiBold, s_.body), s_.body);
            add_text(L, n, {li_ + h, y + (h - 1.35f * s_.body) / 2, box, 1.35f * s_.body}, s_.body, FontWeight::SemiBold, ink(5), false, 1);
            Item up = item(ItemKind::IconButton, "", Target::byte(TargetKind::Count, 1), {li_ + h + box, y, h, h}, in_range());
            up.aux = 23;
            L.items.push_back(up);
            float next = y + h + 12 * d();
            if (purse) {
                const float cw = coin_row(s_, *purse, 0, 0, nullptr, s_.body);
                float py = y;
                // The purse shares the row with the stepper if there are 8 units between them;
                // otherwise it gets a row of its own below, and next moves down with it.
                if (2 * h + box + 8 * d() + cw > wi_) {
                    py = y + 6 * d() + h;
                    next = py + h + 12 * d();
                }
                coin_row(s_, *purse, li_ + wi_ - cw, py + h / 2, &L, s_.body);
            }
            y = next;
        } else if (purse) {
            const float cw = coin_row(s_, *purse, 0, 0, nullptr, s_.body);
            coin_row(s_, *purse, li_ + wi_ - cw, y + 0.7f * s_.body, &L, s_.body);
            y += 1.4f * s_.body + 10 * d();
        }
        error_line(ui_, wi_, s_, li_, y, L);
        // While a market request is unanswered the trade buttons are disabled, so a second click
        // cannot send another purchase before the first is settled.
        const bool pending = ui_.market.request_pending();
        const float k = std::max(40 * d() * static_cast<float>(qm_core::math::sqrt(static_cast<double>(s_.text_scale))), 2.2f * s_.body);
        // Lays one row of goods: cap, name, price line and button. It advances the captured y, so
        // the order of the calls is the order on screen. The caller supplies the price line, which
        // is told where the space below the name begins.
        const auto block = [&](std::string named, std::string button_label, float limit, Target target, auto price_line) {
            const float bw = s_.button_width(button_label, FontWeight::Regular, limit);
            const float n_w = std::max(wi_ - k - 10 * d() - bw - 8 * d(), 1.0f);
            const float nh = height_of(named, n_w, FontWeight::SemiBold, s_.body);
            // The height fits the cap, the button and two plain text lines, or the wrapped name
            // with its price line if that is taller. Text, cap and button are then each centred in
            // it.
            const float h = std::max(16 * d() + std::max({k, s_.tall_row, 1.35f * s_.body + 1.35f * s_.small + 6 * d()}),
                                     16 * d() + nh + 2 * d() + 1.35f * s_.small);
            divider(L, y);
            key_cap(s_, text::first_character(named), {li_, y + (h - k) / 2, k, k}, L);
            L.items.push_back(item(ItemKind::Secondary, button_label, target, {li_ + wi_ - bw, y + (h - s_.tall_row) / 2, bw, s_.tall_row},
                                   !pending && in_range()));
            const float block_h = nh + 2 * d() + 1.35f * s_.small;
            const float ty = y + (h - block_h) / 2;
            TextRun name_run;
            name_run.text = named;
            name_run.rect = {li_ + k + 10 * d(), ty, n_w, nh};
            // The clip covers the full row height rather than the name's own box, so letters
            // reaching a little outside their measured height are not cut.
            name_run.clip = Rect{li_ + k + 10 * d(), y, n_w, h};
            name_run.size = s_.body;
            name_run.weight = FontWeight::SemiBold;
            name_run.color = ink(5);
            name_run.wrap = true;
            L.texts.push_back(std::move(name_run));
            price_line(li_ + k + 10 * d(), ty + nh + 2 * d());
            y += h;
        };
        if (!buyback) {
            y += heading(L, strings::text("npc_sells"), y, ink(6), wi_) + 6 * d();
            bool any = false;
            for (const auto& good : offer->goods) {
                // Goods without an asking price cannot be bought here. They remain in the offer
                // because the bags grid looks up there what the resident pays for them.
                if (!good.asks) continue;
                any = true;
                block(good_name(good.code), strings::text("npc_buy"), 0.4f * wi_, Target::code_of(TargetKind::Buy, good.code),
                      [&](float x, float ly) {
                          // For a count of 2 or more the line says how many the price is for,
                          // since the coins show the total: a good at 25 with a count of 4 shows
                          // 100. For one item the plain price is enough.
                          if (count >= 2) {
                              const std::string f = strings::format("npc_for_count", {{"count", text::signed_decimal(count)}});
                              const float fw = width_of(f, FontWeight::Regular, s_.small) + 1;
                              add_text(L, f, {x, ly, fw, 1.35f * s_.small}, s_.small, FontWeight::Regular, ink(6));
                              x += fw + 6 * d();
                          }
                          coin_row(s_, text::times(*good.asks, count), x, ly + 0.675f * s_.small, &L, s_.small);
                      });
            }
            // If no good has an asking price the list says so. Otherwise a last divider closes it,
            // because the rows draw just their top edge.
            if (any) {
                divider(L, y);
                y += d();
            } else {
                y += 24 * d();
                const std::string none = strings::text("npc_nothing_for_sale");
                const float h = height_of(none, wi_, FontWeight::Regular, s_.body);
                add_text(L, none, {li_, y, wi_, h}, s_.body, FontWeight::Regular, ink(6), true, 1);
                y += h;
            }
        } else {
            for (const auto& entry : offer->buyback) {
                // The target carries the entry's own number, which is what is bought back. The
                // goods code is used for the name alone.
                block(good_name(entry.code), strings::text("npc_buy_back"), 0.45f * wi_, Target::code_of(TargetKind::BuyBack, entry.entry),
                      [&](float x, float ly) {
                          const std::string sold = strings::format("npc_sold", {{"n", text::signed_decimal(entry.quantity)}});
                          const float sw = width_of(sold, FontWeight::Regular, s_.small) + 1;
                          add_text(L, sold, {x, ly, sw, 1.35f * s_.small}, s_.small, FontWeight::Regular, ink(6));
                          coin_row(s_, text::times(entry.price, entry.quantity), x + sw + 8 * d(), ly + 0.675f * s_.small, &L, s_.small);
                      });
            }
            if (!offer->buyback.empty()) {
                divider(L, y);
                y += d();
            } else {
                y += 24 * d();
                const std::string none = strings::text("npc_nothing_to_buy_back");
                const float h = height_of(none, wi_, FontWeight::Regular, s_.body);
                add_text(L, none, {li_, y, wi_, h}, s_.body, FontWeight::Regular, ink(6), true, 1);
                y += h;
            }
        }
        page.content_height = y + 16 * d();

        const float fy = 12 * d();
        const std::string hint = strings::text("npc_sell_pick");
        // With the grid beside the panel the footer needs nothing but the hint on how to sell, as
        // there is nothing to switch between.
        if (grid_beside) {
            const float h = height_of(hint, wi_, FontWeight::Regular, s_.small);
            add_text(page.footer, hint, {li_, fy, wi_, h}, s_.small, FontWeight::Regular, ink(6), true);
            page.footer_height = fy + h + 12 * d();
        } else {
            const std::string label = strings::text(ui_.stock_or_bags ? "npc_stock" : "npc_your_bags");
            // Adds room for the arrow icon that draw_item sets at the right, which button_width
            // does not count.
            const float bw = std::min(12 * d() + 0.8f * s_.body + s_.button_width(label, FontWeight::Regular, wi_), wi_);
            const float hint_w = wi_ - bw - 8 * d();
            // The hint shares the row with the button if it keeps at least 0.4 of the width, such
            // as 160 of 400. Below that it would wrap into a tall narrow column, so the button
            // moves under it.
            if (hint_w >= 0.4f * wi_) {
                const float h = height_of(hint, hint_w, FontWeight::Regular, s_.small);
                add_text(page.footer, hint, {li_, fy + (s_.tall_row - h) / 2, hint_w, h}, s_.small, FontWeight::Regular, ink(6), true);
                Item it = item(ItemKind::Secondary, label, Target::of(TargetKind::StockOrBags), {li_ + wi_ - bw, fy, bw, s_.tall_row}, in_range());
                it.right_icon = 22;
                page.footer.items.push_back(std::move(it));
                page.footer_height = fy + std::max(s_.tall_row, h) + 12 * d();
            } else {
                const float h = height_of(hint, wi_, FontWeight::Regular, s_.small);
                add_text(page.footer, hint, {li_, fy, wi_, h}, s_.small, FontWeight::Regular, ink(6), true);
                Item it = item(ItemKind::Secondary, label, Target::of(TargetKind::StockOrBags),
                               {li_ + wi_ - bw, fy + h + 6 * d(), bw, s_.tall_row}, in_range());
                it.right_icon = 22;
                page.footer.items.push_back(std::move(it));
                page.footer_height = fy + h + 6 * d() + s_.tall_row + 12 * d();
            }
            page.footer_rows = true;
        }
    }

    void shrine(Page& page) const {
        Layer& L = page.content;
        float y = 16 * d();
        const auto& folio = ui_.market.shrine_folio;
        // Until the folio arrives, or if asking for it failed, the content is just the error line,
        // if any; the footer text appears in both cases.
        if (!folio) {
            error_line(ui_, wi_, s_, li_, y, L);
            page.content_height = y;
        } else {
            // Class and faith have texts for 1 to 6 and 1 to 3. The range is tested before the key
            // is built, so a number outside it leaves that part out instead of looking up a text
            // for it.
            std::string line = folio->class_ >= 1 && folio->class_ <= 6 ? strings::text("class_" + text::decimal(folio->class_)) : std::string();
            if (folio->own_faith >= 1 && folio->own_faith <= 3) line += " · " + strings::text("faith_" + text::decimal(folio->own_faith));
            line += " · " + strings::format("level_banner", {{"level", text::decimal(folio->level)}});
            const auto purse = ui_.play_state.coin;
            const float pw = purse ? coin_row(s_, *purse, 0, 0, nullptr, s_.body) : 0.0f;
            const float natural = width_of(line, FontWeight::SemiBold, s_.body);
            // The purse goes beside the line if the line fits unwrapped next to it, and otherwise
            // below it. Without a purse pw is 0 and the line has the full width.
            if (purse && pw + 8 * d() + natural <= wi_) {
                const float lw = wi_ - pw - 8 * d();
                const float h = height_of(line, lw, FontWeight::SemiBold, s_.body);
                add_text(L, line, {li_, y, lw, h}, s_.body, FontWeight::SemiBold, ink(5), true);
                coin_row(s_, *purse, li_ + wi_ - pw, y + h / 2, &L, s_.body);
                y += h;
            } else {
                const float h = height_of(line, wi_, FontWeight::SemiBold, s_.body);
                add_text(L, line, {li_, y, wi_, h}, s_.body, FontWeight::SemiBold, ink(5), true);
                y += h;
                if (purse) {
                    y += 6 * d();
                    coin_row(s_, *purse, li_ + wi_ - pw, y + 0.675f * s_.body, &L, s_.body);
                    y += 1.35f * s_.body;
                }
            }
            y += 12 * d();
            error_line(ui_, wi_, s_, li_, y, L);
            y += heading(L, strings::text("shrine_skills"), y, ink(6), wi_) + 6 * d();
            const float b = std::max(40 * d() * static_cast<float>(qm_core::math::sqrt(static_cast<double>(s_.text_scale))), 2.2f * s_.body);
            const std::string learn = strings::text("shrine_learn");
            const float B = s_.button_width(learn, FontWeight::SemiBold, 0.4f * wi_);
            const bool pending = ui_.market.request_pending();
            static constexpr std::array<const char*, 6> kKeys = {"1", "2", "3", "4", "Q", "E"};
            for (const auto& skill : folio->skills) {
                const bool learnable = skill.state == 1;
                // Room for the learn button is set aside only in rows that have one, so text in
                // the other rows can run to the edge.
                const float T = std::max(wi_ - b - 10 * d() - (learnable ? B + 10 * d() : 0.0f), 1.0f);
                divider(L, y);
                // The icon number is 48 plus the position of the name in this list: attack gives
                // 48, smite 73 and arc_prism 96. The order is therefore part of the data; a name
                // inserted in the middle would shift the icons after it. A name not in the list
                // gives no icon, and the skill's first letter is drawn instead.
                const std::uint8_t icon = [&]() -> std::uint8_t {
                    static constexpr std::array<std::string_view, 49> kIcons = {
                        "attack", "strike", "shield_slam", "challenge", "brace", "shockwave", "ironbark_shell", "tidal_aegis",
                        "basalt_lock", "quick_cut", "eviscerate", "stalk", "sever", "disrupt", "spore_rend", "eclipse_step",
                        "static_shear", "steady_shot", "piercing_arrow", "snare_shot", "volley", "vault_back", "briar_pin",
                        "starfall_mark", "beacon_bolt", "smite", "mend", "renew", "searing_verse", "revive", "hearth_bloom",
                        "silver_veil", "resonance_bell", "raise_servitor", "decay_bolt", "wither", "soul_siphon", "dread_command",
                        "spore_detonation", "choir_of_bones", "conduit_overcharge", "spark", "flare", "brand", "snare_pulse",
                        "counterspell", "sapfire_bloom", "lunar_lance", "arc_prism"};
                    for (std::size_t i = 0; i < kIcons.size(); ++i) {
                        if (kIcons[i] == skill.icon) return static_cast<std::uint8_t>(48 + i);
                    }
                    return kNoIcon;
                }();
                const Rect box{li_, y + 8 * d(), b, b};
                if (icon != kNoIcon) {
                    add_panel(L, box, 11 * d(), ink(1), ink(9), d());
                    add_icon(L, icon, box.x + 0.15f * b, box.y + 0.15f * b, 0.7f * b, skill.state <= 1 ? ink(5) : ink(7));
                } else {
                    key_cap(s_, text::first_character(skill.name), box, L);
                }
                const float tx = li_ + b + 10 * d();
                const float nh = height_of(skill.name, T, FontWeight::SemiBold, s_.body);
                add_text(L, skill.name, {tx, y + 8 * d(), T, nh}, s_.body, FontWeight::SemiBold, skill.state <= 1 ? ink(5) : ink(6), true);
                float sy = y + 8 * d() + nh + 2 * d();
                const float sh = 1.35f * s_.small;
                const Ink state_ink = skill.state == 2 ? ink(13) : ink(6);
                // State 0 is a skill already known. Below level 2 it counts as known from the
                // start; otherwise its key is named, but just for keyboard and mouse input and
                // when it has one. A key number past the six in the table leaves the name blank.
                if (skill.state == 0) {
                    std::string state_line;
                    if (skill.level < 2) {
                        state_line = strings::text("shrine_from_start");
                    } else if (ui_.world_hud.layout_input.input == hud::layout::kKeyboardMouse && skill.key) {
                        state_line = strings::format("shrine_on_key", {{"key", *skill.key < kKeys.size() ? kKeys[*skill.key] : ""}});
                    } else {
                        state_line = strings::text("shrine_learned");
                    }
                    add_text(L, state_line, {tx, sy, T, sh}, s_.small, FontWeight::Medium, state_ink);
                } else if (skill.state == 1 || skill.state == 2) {
                    const std::string level = strings::format("level_banner", {{"level", text::decimal(skill.level)}});
                    // The level text is limited to the column width, and the coins of the offering
                    // follow right after it, centred on the same line.
                    const float lw = std::min(width_of(level, FontWeight::Medium, s_.small) + 1, T);
                    add_text(L, level, {tx, sy, lw, sh}, s_.small, FontWeight::Medium, state_ink);
                    coin_row(s_, skill.offering, tx + lw + 10 * d(), sy + sh / 2, &L, s_.small);
                } else {
                    // The remaining states show the other-faith line, filled in with the
                    // character's own faith. An own faith outside 1 to 3 leaves that name blank.
                    const std::string faith_name = ui_.market.shrine_folio->own_faith >= 1 && ui_.market.shrine_folio->own_faith <= 3
                                                       ? strings::text("faith_" + text::decimal(ui_.market.shrine_folio->own_faith))
                                                       : std::string();
                    add_text(L, strings::format("shrine_other_faith", {{"faith", faith_name}}), {tx, sy, T, sh}, s_.small, FontWeight::Medium,
                             state_ink);
                }
                float text_block = nh + 2 * d() + sh;
                if (!skill.text.empty()) {
                    const float dh = height_of(skill.text, T, FontWeight::Regular, s_.small);
                    add_text(L, skill.text, {tx, sy + sh + 2 * d(), T, dh}, s_.small, FontWeight::Regular, ink(6), true);
                    text_block += dh + 2 * d();
                }
                // The row fits the icon box, the button and the text block, whichever is tallest,
                // with 8 units above and below.
                const float h = 16 * d() + std::max({b, s_.tall_row, text_block});
                if (learnable) {
                    // An unknown purse does not block learning; the button is disabled for cost
                    // only when the coins are known to be too few.
                    const bool affordable = !ui_.play_state.coin || *ui_.play_state.coin >= skill.offering;
                    L.items.push_back(item(ItemKind::Primary, learn, Target::byte(TargetKind::ShrineLearn, skill.place),
                                           {li_ + wi_ - B, y + (h - s_.tall_row) / 2, B, s_.tall_row}, !pending && affordable));
                }
                y += h;
            }
            divider(L, y);
            y += d();
            page.content_height = y + 16 * d();
        }
        const std::string offering = strings::text("shrine_offering_line");
        const float h = height_of(offering, wi_, FontWeight::Regular, s_.small);
        add_text(page.footer, offering, {li_, 12 * d(), wi_, h}, s_.small, FontWeight::Regular, ink(6), true);
        page.footer_height = 12 * d() + h + 12 * d();
    }

    // The talk page's rows below the conversation area (before the area
    // moves them down) and its footer.
    void talk(Page& page) const {
        // The caller must have checked that there is a conversation, as this reads it directly.
        // Setting page.talk asks lay_out to add the message area above the rows laid here.
        const auto& c = *ui_.conversation;
        Layer& L = page.content;
        page.talk = true;
        if (ui_.typing) {
            const auto keys = text::code_points(strings::text(ui_.keyboard_upper ? "keyboard_upper" : "keyboard_keys"));
            // As many keys per row as fit at the row size, but from 1 to 10. With a unit of 1, a
            // row size of 36 and a width of 400, 408 / 44 gives 9 columns; the keys then stretch
            // to about 37.3 to fill the row.
            const std::size_t columns = std::min<std::size_t>(
                std::max<std::size_t>(text::whole((8 * d() + wi_) / (8 * d() + s_.row)), 1), 10);
            const float kw = std::max((wi_ - static_cast<float>(columns - 1) * 8 * d()) / static_cast<float>(columns), 1.0f);
            const float top = 12 * d();
            for (std::size_t i = 0; i < keys.size(); ++i) {
                L.items.push_back(item(ItemKind::Secondary, text::utf8(keys[i]), Target::code_of(TargetKind::Key, keys[i]),
                                       {li_ + static_cast<float>(i % columns) * (kw + 8 * d()),
                                        top + static_cast<float>(i / columns) * (s_.tall_row + 8 * d()), kw, s_.tall_row},
                                       true));
            }
            const std::size_t rows = (keys.size() + columns - 1) / columns;
            float y = top + static_cast<float>(rows) * (s_.tall_row + 8 * d());
            float x = 0;
            const std::array<std::pair<const char*, TargetKind>, 4> commands = {
                {{"keyboard_space", TargetKind::Space}, {"keyboard_delete", TargetKind::Erase}, {"keyboard_case", TargetKind::Case},
                 {"keyboard_done", TargetKind::KeyboardDone}}};
            // The command keys have labels of different lengths, so they flow and wrap by their
            // own width instead of using the key columns.
            for (const auto& [key, kind] : commands) {
                const std::string label = strings::text(key);
                const float w = s_.button_width(label, FontWeight::Regular, wi_);
                if (x > 0 && x + w > wi_ + 0.5f) {
                    x = 0;
                    y += s_.tall_row + 8 * d();
                }
                L.items.push_back(item(ItemKind::Secondary, label, Target::of(kind), {li_ + x, y, w, s_.tall_row}, true));
                x += w + 8 * d();
            }
            page.content_height = y + s_.tall_row + 12 * d();
            // The keyboard takes the place of the messages, so lay_out must not reserve an area
            // for them. The footer is still laid below, and the line being typed stays in view
            // there.
            page.talk = false;
        } else {
            float y = 24 * d();
            // Quick picks belong to the last reply. While a new answer is awaited, or after the
            // end, they could not be sent, so they are left out instead of shown disabled.
            if (!c.ended && !c.waiting && !c.quick_picks.empty()) {
                divider(L, y);
                y += 10 * d();
                y += heading(L, strings::text("npc_ask_about"), y, ink(6), wi_) + 6 * d();
                for (std::size_t i = 0; i < c.quick_picks.size(); ++i) {
                    const float h = std::max(s_.tall_row, 16 * d() + height_of(c.quick_picks[i], wi_ - 24 * d(), FontWeight::Regular, s_.body));
                    L.items.push_back(item(ItemKind::Row, c.quick_picks[i], Target::number(TargetKind::QuickPick, i), {li_, y, wi_, h}, c.in_range));
                    y += h + 6 * d();
                }
            }
            // This Goodbye appears once the resident has been greeted and is not answering; during
            // the wait the header's close button is still there.
            if (!c.ended && !c.waiting && c.greeted) {
                const std::string bye = strings::text("townsfolk_goodbye");
                const float w = s_.button_width(bye, FontWeight::Regular, wi_);
                L.items.push_back(item(ItemKind::Secondary, bye, Target::of(TargetKind::Close), {li_, y, w, s_.tall_row}, c.in_range));
                y += s_.tall_row + 6 * d();
            }
            page.content_height = y + 6 * d();
        }

        // Footer.
        const float fy = 12 * d();
        if (c.ended) {
            const std::string again = strings::text("townsfolk_again");
            const std::string close = strings::text("hud_close");
            const float wa = s_.button_width(again, FontWeight::Regular, wi_);
            const float wc = s_.button_width(close, FontWeight::SemiBold, wi_);
            // Both buttons share one row, held to the right, if they fit; otherwise they are
            // stacked at full width with Talk again on top. The early return leaves out the input
            // field, which an ended conversation cannot use.
            if (wa + 8 * d() + wc <= wi_) {
                page.footer.items.push_back(item(ItemKind::Secondary, again, Target::of(TargetKind::TalkAgain),
                                                 {li_ + wi_ - wc - 8 * d() - wa, fy, wa, s_.tall_row}, c.in_range_now));
                page.footer.items.push_back(item(ItemKind::Primary, close, Target::of(TargetKind::EndedGoodbye), {li_ + wi_ - wc, fy, wc, s_.tall_row}, true));
                page.footer_height = fy + s_.tall_row + 12 * d();
            } else {
                page.footer.items.push_back(item(ItemKind::Secondary, again, Target::of(TargetKind::TalkAgain), {li_, fy, wi_, s_.tall_row}, c.in_range_now));
                page.footer.items.push_back(item(ItemKind::Primary, close, Target::of(TargetKind::EndedGoodbye),
                                                 {li_, fy + s_.tall_row + 8 * d(), wi_, s_.tall_row}, true));
                page.footer_height = fy + 2 * s_.tall_row + 8 * d() + 12 * d();
            }
            page.footer_rows = true;
            return;
        }
        // Without typed input the footer stays empty, and lay_out gives it no height or dividing
        // line.
        if (c.short_answers || c.input_max_characters == 0) return;
        const std::string say = strings::text("townsfolk_say");
        const float say_w = std::max(std::min(s_.button_width(say, FontWeight::SemiBold, wi_), wi_), 64 * d());
        const bool line_enabled = !c.ended && c.in_range && c.input_max_characters > 0;
        // The field can be used while an answer is awaited, so the player can write ahead, but
        // sending needs the wait to be over and something other than blanks in the line.
        const bool say_enabled = line_enabled && !c.waiting && !text::blank(c.input);
        const std::string shown = c.input.empty() ? with_name("townsfolk_input_to", c.name) : c.input;
        // If the Say button would take more than 0.4 of the width, field and button are stacked so
        // the field keeps a useful length.
        if (say_w > 0.4f * wi_) {
            page.footer.items.push_back(item(ItemKind::Field, shown, Target::of(TargetKind::Line), {li_, fy, wi_, s_.tall_row}, line_enabled));
            page.footer.items.push_back(item(ItemKind::Primary, say, Target::of(TargetKind::Say), {li_, fy + s_.tall_row + 8 * d(), wi_, s_.tall_row},
                                             say_enabled));
            page.footer_height = fy + 2 * s_.tall_row + 8 * d() + 12 * d();
        } else {
            const float lw = wi_ - say_w - 8 * d();
            page.footer.items.push_back(item(ItemKind::Field, shown, Target::of(TargetKind::Line), {li_, fy, lw, s_.tall_row}, line_enabled));
            page.footer.items.push_back(item(ItemKind::Primary, say, Target::of(TargetKind::Say), {li_ + lw + 8 * d(), fy, say_w, s_.tall_row}, say_enabled));
            page.footer_height = fy + s_.tall_row + 12 * d();
        }
        page.footer_rows = true;
    }

    // The conversation's lines in their own layer; returns their height.
    float conversation(Layer& layer, float left) const {
        const auto& c = *ui_.conversation;
        // The lines include derived ones, such as the thinking and ended lines, so the height
        // measured here covers them too.
        const auto lines = talk_lines(c);
        const float V = std::max(wi_ - 8 * d(), 1.0f);
        const float message = 15 * d() * s_.text_scale;
        const float name_size = 13 * d() * s_.text_scale;
        float bottom = 0;
        // Remembers whether the last line was a note and whether it was the player's. It decides
        // the gap above the next line and whether the speaker's name is repeated.
        std::optional<std::pair<bool, bool>> previous;  // note, player
        for (const TalkLine& line : lines) {
            if (line.note) {
                const float top = previous ? bottom + 12 * d() : 4 * d();
                const float e = line.flag ? s_.small + 6 * d() : 0.0f;
                // A note is as wide as its text up to the column less its icon, and icon and text
                // are then centred as one group.
                const float w = std::max(std::min(width_of(line.text, FontWeight::Regular, s_.small) + 1, V - e), 1.0f);
                const float h = height_of(line.text, w, FontWeight::Regular, s_.small);
                const float start = left + 4 * d() + (V - e - w) / 2;
                if (line.flag) add_icon(layer, 44, start, top + (1.35f - 1) / 2 * s_.small, s_.small, ink(15));
                add_text(layer, line.text, {start + e, top, w, h}, s_.small, FontWeight::Regular, ink(5), true, 1);
                bottom = top + h;
                previous = std::pair{true, false};
                continue;
            }
            float top = 0;
            // A message by the same speaker as the one before goes without a name and sits 4 units
            // below it rather than 12. A note in between breaks the run, so the name is shown
            // again after it.
            const bool same = previous && !previous->first && previous->second == line.flag;
            if (!same) {
                top = previous ? bottom + 12 * d() : 4 * d();
                add_text(layer, line.flag ? strings::text("townsfolk_you") : c.name, {left + 4 * d(), top, V, 1.35f * name_size}, name_size,
                         FontWeight::Regular, ink(6), false, line.flag ? 2 : 0);
                top += 1.35f * name_size + 4 * d();
            } else {
                top = bottom + 4 * d();
            }
            // Bubbles take at most 0.8 of the column so that both sides can be told apart; from a
            // text scale of 1.5 they may use all of it, since large text needs the room. The 24
            // units are the bubble's side padding: a column of 392 gives text up to 289.6 wide.
            const float most = s_.text_scale >= 1.5f ? V - 24 * d() : 0.8f * V - 24 * d();
            const float w = std::max(std::min(width_of(line.text, FontWeight::Regular, message) + 1, most), 1.0f);
            const float h = height_of(line.text, w, FontWeight::Regular, message);
            const float bw = w + 24 * d();
            // The player's bubbles end at the right edge of the column and the resident's start at
            // the left.
            const float bx = line.flag ? left + 4 * d() + V - bw : left + 4 * d();
            Panel bubble = make_panel({bx, top, bw, h + 16 * d()}, 8 * d(), kClear, kClear, d());
            Ink words = ink(5);
            // A line still pending is drawn as a dashed outline with softer words, which sets it
            // apart from a message that has arrived.
            if (line.pending) {
                bubble.border = line.flag ? ink(5) : ink(9);
                bubble.dash = Panel::Dash{4 * d(), 3 * d()};
                words = ink(6);
            } else if (line.flag) {
                bubble.fill = ink(5);
                bubble.border = ink(5);
                words = ink(0);
            } else {
                bubble.fill = ink(1);
                bubble.border = ink(9);
            }
            layer.panels.push_back(bubble);
            add_text(layer, line.text, {bx + 12 * d(), top + 8 * d(), w, h}, message, FontWeight::Regular, words, true);
            bottom = top + h + 16 * d();
            previous = std::pair{false, line.flag};
        }
        return bottom + 4 * d();
    }

    // The bags grid of the shop, into the frame; its spots go to `hits`
    // and `order`.
    void bags_grid(FrontFrame& frame, Rect area, const std::optional<Target>& focused, std::vector<std::pair<Target, Rect>>& hits,
                   std::vector<Target>& order) const {
        // This grid writes straight to the frame in final coordinates, because its area is known
        // when it is called. It must run after the page is merged so that it lies on top when it
        // fills the panel's own view. Its sizes follow the unit and not the text scale.
        const float dd = d();
        const Theme& t = t_;
        auto back = make_panel(area, 14 * dd, ink(0), ink(8), std::max(dd, 1.0f));
        back.shadow = Panel::Shadow{t.shadow.ink, t.shadow.dx, t.shadow.dy, t.shadow.blur};
        frame.panels.push_back(back);
        const float x0 = area.x + 14 * dd;
        const float y0 = area.y + 14 * dd;
        const float G = std::max(area.w - 28 * dd, 1.0f);
        const float V = std::max(area.h - 28 * dd, 1.0f);
        const float g = 8 * dd;
        TextRun title;
        title.text = strings::text("grid_your_bags");
        title.rect = {x0, y0, G, 1.35f * 20 * dd};
        title.size = 20 * dd;
        title.weight = FontWeight::SerifSemibold;
        title.color = ink(5);
        frame.text_runs.push_back(std::move(title));

        // Container 0 is always offered. Containers 1 to 4 get a tab when the matching slot of
        // container 5 holds an item whose definition has a nonzero value_b, so container 2 depends
        // on slot 1.
        std::vector<std::uint16_t> containers{0};
        for (std::uint16_t n = 1; n <= 4; ++n) {
            const wire::Item* bag = ui_.item_at(5, n - 1);
            const auto* def = bag ? ui_.definition(bag->kind) : nullptr;
            if (def != nullptr && def->value_b != 0) containers.push_back(n);
        }
        // If the chosen container no longer has a tab, the first one is shown for this frame. The
        // stored choice is left alone and applies again if that tab comes back.
        const std::uint16_t shown = std::find(containers.begin(), containers.end(), ui_.sale_container) != containers.end()
                                        ? ui_.sale_container
                                        : std::uint16_t{0};
        const bool phone = ui_.world_hud.layout_input.screen == hud::layout::kPhone;
        const float T = std::max(phone ? 44 * s_.point_scale : 32 * dd, 2.2f * 13 * dd);
        const float tab_top = y0 + 1.35f * 20 * dd + 4 * dd;
        std::vector<play::Tab> tabs;
        const float tw = G / static_cast<float>(containers.size());
        for (std::size_t i = 0; i < containers.size(); ++i) {
            const Rect r{x0 + static_cast<float>(i) * tw, tab_top, tw, T};
            tabs.push_back({ui_.grid_tab(containers[i]), r, containers[i] == shown});
            hits.push_back({Target::pick(0, containers[i]), r});
            order.push_back(Target::pick(0, containers[i]));
        }
        push_tabs(frame, tabs, dd, s_.day);

        const float R = std::max(T, 12 * dd + 1.35f * 15 * dd);
        // The height of the detail bar: a gap, two text lines and a row of controls. It is
        // measured from the bottom of the area, and the slots share what remains between it and
        // the tabs.
        const float D = 4 * dd + 2 * 1.4f * 13 * dd + R;
        const float y1 = y0 + V - D;
        const std::uint16_t slots = ui_.container_slots(shown);
        // Slots stand in rows of four, rounded up: 16 slots make 4 rows and 18 make 5. At least
        // one row is assumed, which keeps the division below valid for a container without slots.
        const std::size_t rows = std::max<std::size_t>((slots + 3) / 4, 1);
        const float y2 = tab_top + T + g;
        const float room = std::max(y1 - g - y2, 1.0f);
        // The cell is the smallest of what the width allows, what the height allows and 58 units.
        // With a width of 312, gaps of 8, a height of 260 and 4 rows, that is 72, 59 and 58, so
        // 58; the grid is then centred with 28 free on each side.
        const float c = std::max(std::min({(G - 3 * g) / 4, (room - static_cast<float>(rows - 1) * g) / static_cast<float>(rows), 58 * dd}), 1.0f);
        const float grid_x = x0 + (G - (4 * c + 3 * g)) / 2;
        const wire::VendorList* offer = ui_.shop_for_conversation();
        // Finds what the resident pays for a kind of item. Nothing is returned both when the kind
        // is not in the offer and when it is listed without a buying price; both mean it cannot be
        // sold here.
        const auto pays = [&](std::uint32_t code) -> std::optional<std::int64_t> {
            if (offer == nullptr) return std::nullopt;
            for (const auto& good : offer->goods) {
                if (good.code == code) return good.pays;
            }
            return std::nullopt;
        };
        for (std::uint16_t s = 0; s < slots; ++s) {
            const Rect r{grid_x + static_cast<float>(s % 4) * (c + g), y2 + static_cast<float>(s / 4) * (c + g), c, c};
            const wire::Item* item = ui_.item_at(shown, s);
            std::optional<SlotLabel> label;
            bool muted = false;
            bool picked = false;
            if (item != nullptr) {
                const auto named = ui_.item_names.find(item->kind);
                label = SlotLabel{named != ui_.item_names.end() ? named->second : strings::game(61038), item->quantity};
                // This tests whether there is a price at all, not its value. Muted slots can still
                // be picked, and the detail bar then explains that the item is not wanted.
                muted = !pays(item->kind);
                picked = ui_.sale_item && *ui_.sale_item == item->id;
            }
            push_slot(frame, r, label, dd, picked, muted, s_.day);
            // Empty slots are added too, since picking one clears the current pick and focus moves
            // need the full grid.
            hits.push_back({Target::pick(1, shown, s), r});
            order.push_back(Target::pick(1, shown, s));
        }
        // The focus ring is drawn here for tabs and slots, just outside their edges. The step and
        // sell buttons below show the focus themselves. Touch input has no focus to show.
        if (!s_.touch && focused && focused->kind == TargetKind::Pick) {
            std::optional<Rect> ring;
            if (focused->index == 0 && focused->first == shown) {
                for (const auto& tab : tabs) {
                    if (tab.selected) ring = tab.rect;
                }
            } else if (focused->index == 1 && focused->first == shown && focused->second < slots) {
                const std::uint16_t s = focused->second;
                ring = Rect{grid_x + static_cast<float>(s % 4) * (c + g), y2 + static_cast<float>(s / 4) * (c + g), c, c};
            }
            if (ring) {
                frame.panels.push_back(make_panel({ring->x - 3 * dd, ring->y - 3 * dd, ring->w + 6 * dd, ring->h + 6 * dd}, 14 * dd, kClear, ink(10), 2 * dd));
            }
        }

        frame.panels.push_back(make_panel({x0, y1 - 6 * dd, G, dd}, 0, ink(8), ink(8), 0));
        const wire::Item* picked = nullptr;
        // The picked item is found by its id among the bags, so it is still found after moving to
        // another slot. If it has left the bags, the bar falls back to the hint.
        if (ui_.sale_item) {
            for (const auto& item : ui_.play_state.items) {
                if (item.id == *ui_.sale_item && item.place.container >= 0 && item.place.container < 5) picked = &item;
            }
        }
        const float lh = 1.4f * 13 * dd;
        const auto line = [&](std::string words, float y, float size, FontWeight face, Ink colour) {
            TextRun r;
            r.text = std::move(words);
            r.rect = {x0, y, G, lh};
            r.clip = r.rect;
            r.size = size;
            r.weight = face;
            r.color = colour;
            frame.text_runs.push_back(std::move(r));
        };
        if (picked == nullptr) {
            line(strings::text("grid_pick"), y1, 0.9f * 15 * dd, FontWeight::SemiBold, ink(5));
            // The second line shrinks to the grid's width, as the price line does.
            const std::string detail = strings::text("grid_pick_detail");
            const float dw = width_of(detail, FontWeight::Regular, 13 * dd);
            // A line too wide for the grid gets smaller type instead of being cut: 390 wide in a
            // grid of 312 turns size 13 into 10.4. It does not go below 6, where the clip takes
            // over.
            line(detail, y1 + lh, dw > G ? std::max(13 * dd * G / dw, 6.0f) : 13 * dd, FontWeight::Regular, ink(6));
            return;
        }
        const std::int64_t q = std::max<std::int64_t>(picked->quantity, 1);
        // The stored count is brought into 1 to the stack size for display, as pick_for_sale does
        // when selling, so the bar shows what a sale would use. The cap before the cast keeps a
        // huge count from turning negative.
        const std::int64_t n = ui_.sale_count >= 1 ? std::min<std::int64_t>(static_cast<std::int64_t>(std::min<std::uint64_t>(ui_.sale_count, INT64_MAX)), q) : 1;
        const auto named = ui_.item_names.find(picked->kind);
        line(text::fill_once(strings::game(61026), {{"name", named != ui_.item_names.end() ? named->second : strings::game(61038)},
                                                    {"count", text::signed_decimal(picked->quantity)}}),
             y1, 0.9f * 15 * dd, FontWeight::SemiBold, ink(5));
        const auto price = pays(picked->kind);
        const std::string second = price ? strings::format("grid_sells_for", {{"price", strings::coin(text::times(n, *price))}})
                                         : strings::text("grid_not_wanted");
        const float sw = width_of(second, FontWeight::Regular, 13 * dd);
        line(second, y1 + lh, sw > G ? std::max(13 * dd * G / sw, 6.0f) : 13 * dd, FontWeight::Regular, ink(6));

        const float ry = y1 + 2 * lh + 4 * dd;
        float bx = x0;
        // The step buttons appear when the item can be sold and the stack holds at least two; with
        // one item there is no count to change. Without them the sell button starts at the left
        // edge.
        if (price && picked->quantity >= 2) {
            const auto square = [&](Rect r, std::uint8_t icon, std::uint16_t kind) {
                qm_render::front::Control control;
                control.rect = r;
                control.focused = !s_.touch && focused && *focused == Target::pick(kind);
                frame.controls.push_back(control);
                const float is = std::max(0.5f * std::min(r.w, r.h), 8.0f);
                qm_render::front::icons::HudIconRun run;
                run.x = r.x + (r.w - is) / 2;
                run.y = r.y + (r.h - is) / 2;
                run.size = is;
                run.color = ink(5);
                run.kind = icon;
                frame.hud_icons.push_back(run);
                hits.push_back({Target::pick(kind), r});
                order.push_back(Target::pick(kind));
            };
            square({x0, ry, R, R}, 24, 2);
            // The box is sized for four digits whatever the count is, so the plus button does not
            // move under the pointer while the number changes.
            const float box = 8 * dd + width_of("0000", FontWeight::SemiBold, 15 * dd);
            TextRun count;
            count.text = text::signed_decimal(n);
            count.rect = {x0 + R, ry + (R - 1.35f * 15 * dd) / 2, box, 1.35f * 15 * dd};
            count.size = 15 * dd;
            count.weight = FontWeight::SemiBold;
            count.color = ink(5);
            count.align = 1;
            frame.text_runs.push_back(std::move(count));
            square({x0 + R + box, ry, R, R}, 23, 3);
            bx = x0 + R + box + R + 8 * dd;
        }
        const Rect sell{bx, ry, std::max(x0 + G - bx, 1.0f), R};
        // The sell button is drawn disabled when there is no price. It then gets no hit spot and
        // no place in the focus order, so it cannot be pressed or reached.
        push_text_spot(frame, sell, strings::format("grid_sell", {{"count", text::signed_decimal(n)}}), 1, !price,
                       !s_.touch && focused && *focused == Target::pick(4), 15 * dd);
        if (price) {
            hits.push_back({Target::pick(4), sell});
            order.push_back(Target::pick(4));
        }
    }

private:
    PlayUi& ui_;
    const Sizes& s_;
    float li_;
    float wi_;
    const Theme& t_;
};

}  // namespace

// Moves a finished layer as a whole, which lets pages be laid out from 0 before their place is
// known. A text's clip has to move with its box; left behind, it would hide the text.
void Layer::shift(float dx, float dy) {
    for (auto& p : panels) {
        p.rect.x += dx;
        p.rect.y += dy;
    }
    for (auto& t : texts) {
        t.rect.x += dx;
        t.rect.y += dy;
        if (t.clip) {
            t.clip->x += dx;
            t.clip->y += dy;
        }
    }
    for (auto& i : icons) {
        i.x += dx;
        i.y += dy;
    }
    for (auto& it : items) {
        it.x += dx;
        it.y += dy;
    }
}

float Sizes::button_width(std::string_view label, FontWeight face, float limit) const {
    // At least as wide as the row is high, so short labels still make a button that is easy to
    // hit, and at most the limit. With a unit of 1 and a row of 36, a text of 50 gives 75 and a
    // text of 5 gives 36. A limit below the row size wins.
    return std::min(std::max(24 * unit + width_of(label, face, body) + 1, row), limit);
}

Sizes sizes_for(const hud::layout::Layout& layout, const hud::layout::LayoutInput& input, bool day) {
    Sizes s;
    s.theme = theme(day);
    s.day = day;
    s.unit = layout.unit;
    s.text_scale = layout.text_scale;
    // The three text sizes grow with the text scale, while gaps and paddings follow the unit
    // alone.
    s.body = 15 * s.unit * s.text_scale;
    s.small = 13 * s.unit * s.text_scale;
    s.tiny = 12 * s.unit * s.text_scale;
    s.touch = input.input == hud::layout::kTouch;
    // For touch the row height is given in points, so it does not shrink with the layout unit. The
    // taller row also fits one body line with padding: at unit 1 it is 36.25 for text scale 1 and
    // 56.5 for scale 2.
    s.row = s.touch ? 44 * s.point_scale : 36 * s.unit;
    s.tall_row = std::max(s.row, 1.35f * s.body + 16 * s.unit);
    s.gap = 8 * s.unit;
    return s;
}

// Turns the stored messages into lines to draw. The second value means the player for a message,
// but for a note it asks for the icon. The thinking and ended lines are made from the state and
// not stored, so the thinking line disappears by itself when the reply arrives.
std::vector<TalkLine> talk_lines(const Conversation& c) {
    std::vector<TalkLine> out;
    for (const auto& m : c.messages) {
        switch (m.kind) {
            case Message::Kind::Resident: out.push_back({false, false, false, m.text}); break;
            case Message::Kind::Player: out.push_back({false, true, false, m.text}); break;
            case Message::Kind::Note: out.push_back({true, m.flag, false, m.text}); break;
        }
    }
    if (c.waiting) out.push_back({false, false, true, "•••  " + with_name("townsfolk_thinking", c.name)});
    if (c.ended) out.push_back({true, false, false, with_name("townsfolk_ended", c.name)});
    return out;
}

// Draws an amount as gold, silver and copper and returns the width used. With a null layer it only
// measures, so callers can align to the right by calling it twice with the same size. 123456
// becomes 12, 34 and 56.
float coin_row(const Sizes& s, std::int64_t amount, float x, float centre_y, Layer* layer, float size) {
    // Negative amounts are shown as 0.
    const std::uint64_t a = static_cast<std::uint64_t>(std::max<std::int64_t>(amount, 0));
    const std::uint64_t gold = a / 10000;
    const std::uint64_t silver = (a / 100) % 100;
    const std::uint64_t copper = a % 100;
    std::vector<std::pair<std::uint64_t, int>> shown;
    // Parts that are zero are left out, so 10000 shows just 1 gold. An amount of 0 still needs
    // something to show and gives 0 copper. The second number in each pair merely selects the
    // disc's ink below.
    if (gold != 0) {
        shown.push_back({gold, 25});
        if (silver != 0) shown.push_back({silver, 26});
        if (copper != 0) shown.push_back({copper, 27});
    } else if (silver != 0) {
        shown.push_back({silver, 26});
        if (copper != 0) shown.push_back({copper, 27});
    } else {
        shown.push_back({copper, 27});
    }
    float cx = x;
    float end = x;
    const float disc = 0.62f * size;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const std::string number = text::decimal(shown[i].first);
        const float w = width_of(number, FontWeight::SemiBold, size) + 1;
        const Ink denomination = shown[i].second == 25 ? gold_ink(s.day) : shown[i].second == 26 ? silver_ink(s.day) : copper_ink(s.day);
        const float dx = cx + w + 3 * s.unit;
        if (layer != nullptr) {
            add_text(*layer, number, {cx, centre_y - 0.675f * size, w, 1.35f * size}, size, FontWeight::SemiBold, theme_ink(s.theme, 5));
            layer->panels.push_back(make_panel({dx, centre_y - disc / 2, disc, disc}, disc / 2, denomination, theme_ink(s.theme, 8), 1));
        }
        // The end is taken at the last disc, so the returned width has no trailing gap.
        end = dx + disc;
        cx = end + 0.5f * size;
    }
    return end - x;
}

void key_cap(const Sizes& s, std::string_view words, Rect rect, Layer& layer) {
    add_panel(layer, rect, 11 * s.unit, theme_ink(s.theme, 1), theme_ink(s.theme, 9), s.unit);
    const std::string first = text::first_character(words);
    // Words without a first character leave an empty cap, so the layout around it does not change.
    if (first.empty()) return;
    const float size = 0.65f * rect.h;
    add_text(layer, first, {rect.x, rect.y + (rect.h - 1.35f * size) / 2, rect.w, 1.35f * size}, size, FontWeight::SerifSemibold,
             theme_ink(s.theme, 6), false, 1);
}

void glyph_badge(const Sizes& s, char32_t character, Ink ink, bool filled, Rect rect, Layer& layer) {
    // A filled badge takes the given ink with a light sign on it. An unfilled one ignores that ink
    // and uses the theme's softer ones for outline and sign.
    add_panel(layer, rect, rect.h / 2, filled ? ink : kClear, filled ? ink : theme_ink(s.theme, 9), s.unit);
    add_text(layer, text::utf8(character), {rect.x, rect.y + 0.1f * rect.h, rect.w, rect.h}, 0.62f * rect.h, FontWeight::Bold,
             filled ? theme_ink(s.theme, 0) : theme_ink(s.theme, 6), false, 1);
}

void error_line(const PlayUi& ui, float width, const Sizes& s, float x, float& y, Layer& layer) {
    // Without an error nothing is drawn and y stays where it was, so callers can call this
    // unconditionally. Otherwise y moves below the text and its gap.
    if (ui.play_state.error == 0) return;
    const std::string words = strings::game(ui.play_state.error);
    const float h = height_of(words, width, FontWeight::Medium, s.small);
    add_text(layer, words, {x, y, width, h}, s.small, FontWeight::Medium, theme_ink(s.theme, 14), true);
    y += h + 10 * s.unit;
}

// Copies a layer's panels, texts and icons into the frame, cut to the clip if there is one. Items
// are not copied; draw_item turns them into drawings first.
void merge_layer(const Layer& layer, FrontFrame& frame, const std::optional<Rect>& clip) {
    if (!clip) {
        frame.panels.insert(frame.panels.end(), layer.panels.begin(), layer.panels.end());
        frame.text_runs.insert(frame.text_runs.end(), layer.texts.begin(), layer.texts.end());
        frame.hud_icons.insert(frame.hud_icons.end(), layer.icons.begin(), layer.icons.end());
        return;
    }
    const Rect c = *clip;
    for (Panel p : layer.panels) {
        const auto cut = intersect(p.rect, c);
        if (!cut) continue;
        const bool whole = c.contains(p.rect);
        // A panel with fully rounded ends cannot be cut to a smaller rectangle without changing
        // its shape, so it is dropped once it is partly outside. A disc of 20 with radius 10 meets
        // this test; a large panel with radius 11 is cut instead.
        if (!whole && 2 * p.radius >= std::min(p.rect.w, p.rect.h)) continue;
        p.rect = *cut;
        frame.panels.push_back(std::move(p));
    }
    for (TextRun t : layer.texts) {
        // A text that already has a clip keeps the overlap of both, so the outer view cannot widen
        // what its item allowed.
        if (t.clip) {
            const auto cut = intersect(*t.clip, c);
            if (!cut) continue;
            t.clip = cut;
        } else {
            t.clip = c;
        }
        frame.text_runs.push_back(std::move(t));
    }
    for (const auto& icon : layer.icons) {
        // Icons have no clip of their own here, so one that is partly outside is left out.
        if (c.contains({icon.x, icon.y, icon.size, icon.size})) frame.hud_icons.push_back(icon);
    }
}

// Draws one item and records where it can be pressed and its place in the focus order. Positions
// must be final when it is called, because the recorded rectangles are used for input as they are.
void draw_item(const Item& it, const std::optional<Rect>& clip, const Sizes& s, const std::optional<Target>& focused_target,
               FrontFrame& frame, std::vector<Target>& focus_order, std::vector<std::pair<Target, Rect>>& hits) {
    // The focus order is filled before the visibility test, so an item scrolled out of view can
    // still be reached; lay_out then scrolls it into view. Disabled items are left out of both
    // lists.
    if (it.enabled) focus_order.push_back(it.target);
    Rect visible = it.rect();
    if (clip) {
        const float x = std::max(visible.x, clip->x);
        const float y = std::max(visible.y, clip->y);
        const float r = std::min(visible.x + visible.w, clip->x + clip->w);
        const float b = std::min(visible.y + visible.h, clip->y + clip->h);
        visible = {x, y, r - x, b - y};
    }
    if (visible.w <= 0 || visible.h <= 0) return;
    const float d = s.unit;
    const Theme& t = s.theme;
    const bool focused = focused_target && *focused_target == it.target && !s.touch;
    // For tiles and tab labels aux marks the selected one. For an icon button it holds the icon
    // number instead, and that branch does not look at selected.
    const bool selected = it.aux != 0;
    Layer layer;
    Ink label_ink = theme_ink(t, 5);
    if (it.kind != ItemKind::TabLabel && it.kind != ItemKind::IconButton) {
        const bool ring = focused || (it.kind == ItemKind::Tile && selected);
        Panel back = make_panel(visible, 11 * d, theme_ink(t, 1), ring ? theme_ink(t, 10) : theme_ink(t, 9), ring ? 2 * d : d);
        // Disabled is tested before Primary, so a disabled main button loses its solid fill and
        // gets the dashed look.
        if (!it.enabled) {
            back.fill = theme_ink(t, 2);
            back.border = ring ? theme_ink(t, 10) : theme_ink(t, 8);
            back.dash = Panel::Dash{4 * d, 3 * d};
            label_ink = theme_ink(t, 7);
        } else if (it.kind == ItemKind::Primary) {
            back.fill = theme_ink(t, 5);
            back.border = focused ? theme_ink(t, 10) : theme_ink(t, 5);
            label_ink = theme_ink(t, 0);
        }
        layer.panels.push_back(back);
    }
    const Ink soft = it.enabled ? theme_ink(t, 6) : theme_ink(t, 7);
    if (it.kind == ItemKind::Primary || it.kind == ItemKind::Secondary || it.kind == ItemKind::Row || it.kind == ItemKind::Field) {
        // x and right close in on the label from both sides as the badge and icons take their
        // space; what remains is the label's width. Pages that measure labels in advance repeat
        // these amounts.
        float x = it.x + 12 * d;
        float right = it.x + it.w - 12 * d;
        if (it.glyph) {
            const float side = 1.25f * s.body;
            glyph_badge(s, *it.glyph, it.glyph_ink, it.glyph_filled, {x, it.y + (it.h - side) / 2, side, side}, layer);
            x += side + 10 * d;
        }
        if (it.left_icon != kNoIcon) {
            add_icon(layer, it.left_icon, x, it.y + (it.h - s.body) / 2, s.body, soft);
            x += s.body + 8 * d;
        }
        if (it.right_icon != kNoIcon) {
            const float size = 0.8f * s.body;
            add_icon(layer, it.right_icon, right - size, it.y + (it.h - size) / 2, size, soft);
            right -= size + 8 * d;
        }
        const float q = std::max(right - x, 1.0f);
        const FontWeight face = face_of(it.kind);
        std::string label = it.label;
        float shift = 0;
        float lh = 0;
        if (it.kind == ItemKind::Field) {
            lh = 1.35f * s.body;
            // The focused field gets a cursor at its end. If text and cursor are wider than the
            // field, the text is scrolled so that the end shows: 260 in a field of 200 scrolls by
            // 60. Fields do not wrap, so their height is one line.
            if (focused) {
                label += "|";
                shift = std::max(width_of(label, face, s.body) - q, 0.0f);
            }
        } else {
            lh = height_of(label, q, face, s.body);
        }
        const float dh = it.detail ? 2 * d + 1.35f * s.small : 0.0f;
        // Label and detail are centred as one block, and the detail hangs below the label's full
        // wrapped height.
        const float top = it.y + (it.h - lh - dh) / 2;
        const std::uint8_t align = it.kind == ItemKind::Row || it.kind == ItemKind::Field ? 0 : 1;
        TextRun run;
        run.text = std::move(label);
        run.rect = {x, top, q, lh};
        run.size = s.body;
        run.weight = face;
        run.color = label_ink;
        run.wrap = it.kind != ItemKind::Field;
        run.align = align;
        run.scroll = shift;
        // The clip keeps a long or scrolled label out of the padding and icons and inside the
        // visible part of the item. merge_layer then cuts it to the outer clip as well.
        run.clip = Rect{std::max(x, visible.x), visible.y, std::min(q, visible.w), visible.h};
        layer.texts.push_back(std::move(run));
        if (it.detail) {
            TextRun detail;
            detail.text = *it.detail;
            detail.rect = {x, top + lh + 2 * d, q, 1.35f * s.small};
            detail.size = s.small;
            detail.color = soft;
            detail.align = align;
            detail.clip = visible;
            layer.texts.push_back(std::move(detail));
        }
    } else if (it.kind == ItemKind::TabLabel) {
        // The underline marks the selected tab, and the bold weight does too. Its width comes from
        // the item, which lay_out measured in bold, so changing the selection does not move the
        // other tabs.
        if (selected) layer.panels.push_back(make_panel({it.x, it.y + it.h - 2 * d, it.w, 2 * d}, 0, theme_ink(t, 10), theme_ink(t, 10), 0));
        const FontWeight face = selected ? FontWeight::Bold : FontWeight::Medium;
        const float lw = width_of(it.label, face, s.body) + 1;
        add_text(layer, it.label, {it.x, it.y + (it.h - 1.35f * s.body) / 2, lw, 1.35f * s.body}, s.body, face,
                 selected ? theme_ink(t, 5) : theme_ink(t, 6));
        if (it.glyph) {
            const float side = 1.4f * s.tiny;
            glyph_badge(s, *it.glyph, it.glyph_ink, true, {it.x + lw + 6 * d, it.y + (it.h - side) / 2, side, side}, layer);
        }
        if (focused) {
            layer.panels.push_back(make_panel({it.x - 4 * d, it.y + 2 * d, it.w + 8 * d, it.h - 4 * d}, 11 * d, kClear, theme_ink(t, 10), 2 * d));
        }
    } else if (it.kind == ItemKind::Tile) {
        // The quest page repeats these distances when it works out the tile height, so a change
        // here needs the same change there.
        const float k = std::min(0.4f * it.w, 44 * d * s.text_scale);
        key_cap(s, it.label, {it.x + (it.w - k) / 2, it.y + 8 * d, k, k}, layer);
        const float lw = std::max(it.w - 12 * d, 1.0f);
        const float lh = height_of(it.label, lw, FontWeight::SemiBold, s.small);
        add_text(layer, it.label, {it.x + 6 * d, it.y + 8 * d + k + 6 * d, lw, lh}, s.small, FontWeight::SemiBold, label_ink, true, 1);
        if (it.detail) {
            const float dh = height_of(*it.detail, lw, FontWeight::Regular, s.tiny);
            add_text(layer, *it.detail, {it.x + 6 * d, it.y + 8 * d + k + 6 * d + lh + 2 * d, lw, dh}, s.tiny, FontWeight::Regular,
                     theme_ink(t, 6), true, 1);
        }
    } else {
        // What remains is the icon button. Its disc is drawn at full size, and merge_layer drops
        // it whole when it is partly clipped.
        layer.panels.push_back(make_panel(it.rect(), it.h / 2, theme_ink(t, 1), focused ? theme_ink(t, 10) : theme_ink(t, 8), focused ? 2 * d : d));
        const float size = std::min(16 * d, 0.6f * it.h);
        add_icon(layer, it.aux, it.x + (it.w - size) / 2, it.y + (it.h - size) / 2, size, it.enabled ? theme_ink(t, 6) : theme_ink(t, 7));
    }
    merge_layer(layer, frame, clip);
    // A clipped item can be pressed only if enough of it shows: a full row's height, or its whole
    // height if it is smaller. With a row of 36, an item of 50 with 30 visible gets no spot, which
    // avoids presses on thin slivers at the edge.
    if (it.enabled && !(clip && visible.h < std::min(s.row, it.h))) hits.push_back({it.target, visible});
}

// Builds the frame for the current state and leaves behind what input needs. It changes the
// interface too: it stores the window size and time, corrects both scroll offsets, clears the
// focus and dirty flags and replaces the spots. The steps depend on each other: widths give the
// heights, the heights give the panel, and the panel gives the scroll range and final positions.
FrontFrame lay_out(PlayUi& ui, float width, float height, float time) {
    ui.window.width = width;
    ui.window.height = height;
    ui.townsfolk_time = time;
    hud::layout::LayoutInput in = ui.world_hud.layout_input;
    in.window = {width, height};
    // An open text pad covers the bottom of the window, so the layout gets the height above it and
    // the input line stays visible. It is kept at 1 or more for a pad taller than the window.
    if (ui.text_pad_open) in.window.h = std::max(height - ui.text_pad_height, 1.0f);
    const hud::layout::Layout layout = hud::layout::Layout::make(in);
    const Sizes s = sizes_for(layout, in, ui.world_hud.day);
    const float d = s.unit;
    const float t = s.text_scale;
    // Widths grow with the square root of the text scale, so the panel widens for large text
    // without filling the screen. Scales below 1 do not narrow it.
    const float root_t = static_cast<float>(qm_core::math::sqrt(static_cast<double>(std::max(t, 1.0f))));
    const Theme& th = s.theme;
    const auto ink = [&](int n) { return theme_ink(th, n); };

    FrontFrame frame;
    frame.width = width;
    frame.height = height;
    frame.time = time;
    frame.day = ui.world_hud.day;

    const bool phone = in.screen == hud::layout::kPhone;
    const bool television = in.screen == hud::layout::kTelevision;
    const bool portrait = phone && width < height;
    const bool landscape = phone && !portrait;

    const auto tabs = ui.townsfolk_tabs();
    // The stored tab can be gone, for example when the shop's offer was replaced. The overview is
    // then drawn, but the stored tab is kept.
    const Tab current = std::find(tabs.begin(), tabs.end(), ui.townsfolk_tab) != tabs.end() ? ui.townsfolk_tab : kOverview;

    const Rect area = layout.safe;
    float L = 0;
    float W = 0;
    float T = 0;
    float B = area.y + area.h;
    // Television and desktop screens get a panel of limited width with a top margin, a phone held
    // sideways gets about half of its width, and an upright phone gets all of it. Each width is
    // cut to what the screen leaves.
    if (television) {
        L = area.x;
        W = std::min(540 * d * root_t, area.w);
        T = area.y + 16 * d;
    } else if (landscape) {
        L = area.x;
        W = std::min(std::max(0.54f * area.w, 320 * d), area.w);
        T = area.y;
    } else if (portrait) {
        L = area.x;
        W = area.w;
        T = area.y;
    } else {
        L = std::max(area.x, 28 * d);
        W = std::min(440 * d * root_t, area.x + area.w - L);
        T = area.y + 16 * d;
    }
    W = std::max(W, 1.0f);
    const float p = phone ? 16 * d : 20 * d;
    const float wi = std::max(W - 2 * p, 1.0f);
    const float li = L + p;

    // The bags grid of the shop.
    const bool grid_wanted = current == kShop && ui.conversation && ui.conversation->in_range && ui.shop_for_conversation() != nullptr;
    const float grid_left = L + W + 12 * d;
    float wg = 340 * d * root_t;
    const float room = area.x + area.w - grid_left;
    // On a sideways phone the grid may shrink to the free room, but below 240 units it is not
    // placed beside the panel. On larger screens it needs its full width: at unit 1 and text scale
    // 1, 340 must fit.
    if (landscape) wg = std::min(wg, room);
    const bool grid_beside = grid_wanted && (((!phone) && wg <= room) || (landscape && wg >= 240 * d));
    // Without room at the side the grid takes over the content area, but only when the player has
    // switched from stock to bags.
    const bool grid_in_panel = grid_wanted && !grid_beside && ui.stock_or_bags;

    Builder builder(ui, s, li, wi);

    // Header.
    Layer header;
    float hy = portrait ? 20 * d : p;
    if (portrait) header.panels.push_back(make_panel({li + (wi - 36 * d) / 2, 8 * d, 36 * d, 4 * d}, 2 * d, ink(9), ink(9), 0));
    const float close_side = std::max(s.row, 28 * d);
    // The place name and title stop short of the close button in the corner.
    const float top_w = std::max(wi - close_side - 8 * d, 1.0f);
    const std::string place(text::trim(ui.world_hud.place));
    if (!place.empty()) {
        add_text(header, text::upper_ascii(place), {li, hy, top_w, 1.35f * s.tiny}, s.tiny, FontWeight::SemiBold, ink(6), false, 0, 1.2f * d);
        hy += 1.35f * s.tiny + 2 * d;
    }
    const std::string title = ui.conversation ? ui.conversation->name : strings::text(ui.shrine_mode ? "service_shrine" : "townsfolk_services");
    // The title is measured at its natural width, limited to the column, because the chip is
    // placed right behind it.
    const float title_w = std::min(width_of(title, FontWeight::SerifSemibold, s.title()) + 1, top_w);
    const float title_h = height_of(title, title_w, FontWeight::SerifSemibold, s.title());
    add_text(header, title, {li, hy, title_w, title_h}, s.title(), FontWeight::SerifSemibold, ink(5), true);
    float block_bottom = hy + title_h;
    std::optional<std::string> chip;
    if (ui.conversation) {
        chip = strings::text("townsfolk_label");
    } else if (ui.shrine_mode && ui.market.shrine_folio && ui.market.shrine_faith >= 1 && ui.market.shrine_faith <= 3) {
        chip = strings::text("faith_" + text::decimal(ui.market.shrine_faith));
    }
    if (chip) {
        const float ch = 1.35f * s.tiny + 4 * d;
        const float cw = width_of(*chip, FontWeight::SemiBold, s.tiny) + 16 * d;
        Rect r{};
        // The chip follows the title if there is room and otherwise goes on a line below, which
        // makes the header taller.
        if (title_w + 8 * d + cw <= top_w) {
            r = {li + title_w + 8 * d, hy + (title_h - ch) / 2, cw, ch};
        } else {
            r = {li, block_bottom + 4 * d, cw, ch};
            block_bottom += 4 * d + ch;
        }
        header.panels.push_back(make_panel(r, ch / 2, ink(1), ink(8), d));
        add_text(header, *chip, {r.x, r.y + 2 * d, r.w, 1.35f * s.tiny}, s.tiny, FontWeight::SemiBold, ink(6), false, 1);
    }
    {
        Item close = builder.item(ItemKind::IconButton, strings::text("hud_close"), Target::of(TargetKind::Goodbye),
                                  {li + wi - close_side, portrait ? 20 * d : p, close_side, close_side}, true);
        close.aux = 25;
        header.items.push_back(close);
        // The header continues below the title block or the close button, whichever reaches
        // further down.
        hy = std::max(block_bottom, close.y + close.h) + 10 * d;
    }
    // Out of range, a notice explains why the buttons below are disabled. It is part of the
    // header, so it appears on each page of the conversation.
    if (ui.conversation && !ui.conversation->in_range) {
        const std::string far = with_name("townsfolk_far", ui.conversation->name);
        const float fh = height_of(far, wi - 24 * d, FontWeight::Medium, s.small);
        header.panels.push_back(make_panel({li, hy, wi, fh + 12 * d}, 11 * d, ink(1), ink(13), d));
        add_text(header, far, {li + 12 * d, hy + 6 * d, wi - 24 * d, fh}, s.small, FontWeight::Medium, ink(13), true);
        hy += fh + 12 * d + 10 * d;
    }
    if (tabs.size() >= 2) {
        static constexpr std::array<const char*, 5> kTabKeys = {"npc_overview", "npc_quests", "npc_shop", "npc_talk", "service_shrine"};
        const float tab_h = std::max(s.row, 12 * d + 1.35f * s.body);
        float x = 0;
        float row_top = hy;
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            const std::string label = strings::text(kTabKeys[std::min<Tab>(tabs[i], 4)]);
            std::optional<std::pair<char32_t, int>> badge;
            if (tabs[i] == kQuests) {
                const bool ready = std::any_of(ui.quests.begin(), ui.quests.end(), [](const auto& q) { return q.state == 0; });
                const bool available = std::any_of(ui.quests.begin(), ui.quests.end(), [](const auto& q) { return q.state == 1; });
                // One badge is shown at most, and a quest ready to hand in comes before a new one.
                if (ready) {
                    badge = std::pair{U'?', 10};
                } else if (available) {
                    badge = std::pair{U'!', 13};
                }
            }
            const float badge_w = badge ? 1.4f * s.tiny + 6 * d : 0.0f;
            // Measured in bold, the wider face of the selected tab, so that selecting a tab does
            // not push its neighbours. Touch input also gets a minimum width.
            const float w = std::max(width_of(label, FontWeight::Bold, s.body) + 1 + badge_w, s.touch ? 44 * s.point_scale : 0.0f);
            if (i > 0 && x + w > wi + 0.5f) {
                x = 0;
                row_top += tab_h;
            }
            Item tab = builder.item(ItemKind::TabLabel, label, Target::tab(tabs[i]), {li + x, row_top, w, tab_h}, true);
            tab.aux = tabs[i] == current ? 1 : 0;
            if (badge) {
                tab.glyph = badge->first;
                tab.glyph_ink = ink(badge->second);
            }
            header.items.push_back(tab);
            x += w + 20 * d;
        }
        hy = row_top + tab_h;
    }
    header.panels.push_back(make_panel({L, hy - d, W, d}, 0, ink(8), ink(8), 0));
    const float header_h = hy;

    // The page.
    Page page;
    switch (current) {
        case kQuests: builder.quests(page); break;
        case kShop: builder.shop(page, grid_beside); break;
        case kTalk:
            // The talk page reads the conversation directly, so it must not be built without one.
            if (ui.conversation) builder.talk(page);
            break;
        case kShrine: builder.shrine(page); break;
        default: builder.overview(page); break;
    }
    // The grid will fill the view itself, so the shop's list is thrown away. The footer stays
    // because it holds the button that leads back to the stock.
    if (grid_in_panel) {
        page.content = Layer{};
        page.content_height = 0;
        page.talk = false;
    }
    if (!page.footer.panels.empty() || !page.footer.texts.empty() || !page.footer.items.empty()) {
        // The dividing line goes in front of the footer's other panels, at its top edge. A page
        // that put nothing in its footer gets neither line nor height.
        page.footer.panels.insert(page.footer.panels.begin(), make_panel({L, 0, W, d}, 0, ink(8), ink(8), 0));
    } else {
        page.footer_height = 0;
    }

    // The conversation's natural height, for the panel's own.
    Layer talk_layer;
    float talk_content = 0;
    // The messages are laid out once in a layer of their own, starting at 0, to learn their
    // height; the same layer is later moved and scrolled into place.
    if (page.talk) talk_content = builder.conversation(talk_layer, li);
    const float rest = page.content_height;
    // The talk page's rows were laid from 24d; the conversation area sits at
    // 12d and pushes them down by its height.
    float content = page.talk ? rest + std::max(talk_content, 96 * d * t) : page.content_height;

    const float room_h = std::max(B - T, 1.0f);
    const float total = header_h + content + page.footer_height;
    float H = 0;
    if (landscape) {
        H = room_h;
    } else if (portrait) {
        // On an upright phone the panel is a sheet at the bottom. It takes at least 0.72 of the
        // window height, and more if header, footer and up to 220 scaled units of content need it.
        H = std::min(std::max(0.72f * height, header_h + page.footer_height + std::min(content, 220 * d * t)), room_h);
    } else if (!ui.conversation && !ui.shrine_mode) {
        // The plain list of services is just as high as its content. With a conversation or shrine
        // the panel is at least 640 units high where there is room, so it does not jump in size
        // between pages.
        H = std::min(total, room_h);
    } else {
        H = std::min(std::max(640 * d * std::max(t, 1.0f), std::min(total, room_h)), room_h);
    }
    const float top = portrait ? B - H : T;
    // True when header and footer would leave less than 96 scaled units for the content. With a
    // header of 150, a footer of 80 and a scale of 1, that happens below 326. The view then covers
    // the whole panel and the footer follows the content instead of staying fixed.
    const bool short_panel = H < header_h + page.footer_height + 96 * d * t;

    // The view and the conversation area.
    float view_top = top + header_h;
    float view_h = std::max(H - header_h - page.footer_height, 1.0f);
    if (short_panel) {
        view_top = top;
        view_h = H;
    }
    float area_h = 0;
    if (page.talk) {
        // The messages take the height that the rows leave, but never less than 96 scaled units;
        // in that case the page itself scrolls. With a view of 400 and rows of 150 they get 250.
        // The rows are then moved down by this amount.
        area_h = std::max(view_h - rest, 96 * d * t);
        page.content.shift(0, area_h);
        content = rest + area_h;
    }
    if (short_panel) {
        // The footer is placed at the end of the content and counted as part of it, so that
        // scrolling can reach it.
        page.footer.shift(0, content);
        content += page.footer_height;
    }

    // Background.
    Panel back = make_panel({L, top, W, H}, 14 * d, ink(0), ink(4), d);
    back.shadow = Panel::Shadow{th.shadow.ink, th.shadow.dx, th.shadow.dy, th.shadow.blur};
    frame.panels.push_back(back);

    // Scrolling of the content.
    float offset = std::max(ui.list_scroll, 0.0f);
    // In a short panel the content starts below the header but the view starts at the panel's top,
    // so item positions need this distance added before they are compared with the view.
    const float content_origin = short_panel ? header_h : 0.0f;
    // When the focus has just moved, its item is scrolled into view by the smallest step. An item
    // taller than the view shows its top. This is done once per move, so the player can afterwards
    // scroll away from the focused item.
    if (ui.townsfolk_focus_moved && ui.townsfolk_focus) {
        for (const Item& it : page.content.items) {
            if (!(it.target == *ui.townsfolk_focus)) continue;
            const float item_top = it.y + content_origin;
            const float item_bottom = item_top + it.h;
            if (item_top < offset) {
                offset = item_top;
            } else if (item_bottom > offset + view_h) {
                offset = std::min(item_top, item_bottom - view_h);
            }
            break;
        }
    }
    ui.townsfolk_focus_moved = false;
    const float scrolled = content + content_origin;
    // The clamp also covers content that has become shorter since the last frame. The corrected
    // value is written back, so the next scroll step starts from what is really shown.
    offset = std::clamp(offset, 0.0f, std::max(scrolled - view_h, 0.0f));
    ui.list_scroll = offset;
    const Rect view{L, view_top, W, view_h};

    // Assembly.
    header.shift(0, top);
    // Normally the footer sits at the panel's bottom edge and does not scroll. In a short panel it
    // was already placed behind the content and moves with it below.
    if (!short_panel) page.footer.shift(0, top + H - page.footer_height);
    const float content_dy = short_panel ? top + header_h - offset : view_top - offset;
    page.content.shift(0, content_dy);
    if (short_panel) page.footer.shift(0, content_dy);
    // The merge order is the drawing order within each list of the frame: header, content, footer,
    // then the items. The content is always cut to the view; the other two are cut only in a short
    // panel.
    merge_layer(header, frame, short_panel ? std::optional<Rect>(view) : std::nullopt);
    merge_layer(page.content, frame, view);
    merge_layer(page.footer, frame, short_panel ? std::optional<Rect>(view) : std::nullopt);

    Spots spots;
    spots.unit = d;
    spots.region = view;
    spots.region_content = scrolled;
    std::vector<Target>& order = spots.focus_order;
    // Tabs come first in the focus order, before the page's own items. The close button is left
    // for the end.
    for (const Item& it : header.items) {
        if (it.kind == ItemKind::TabLabel && it.enabled) order.push_back(it.target);
    }

    // The conversation.
    if (page.talk) {
        const Rect talk_area{li, content_dy + 12 * d, wi, area_h};
        float talk_offset = std::max(ui.townsfolk_scroll, 0.0f);
        // After a new message the view jumps to the end of the conversation; otherwise the
        // player's own scroll position is kept. The offset is clamped and stored, as
        // scroll_townsfolk continues from it.
        if (ui.townsfolk_dirty) talk_offset = std::max(talk_content - area_h, 0.0f);
        ui.townsfolk_dirty = false;
        talk_offset = std::clamp(talk_offset, 0.0f, std::max(talk_content - area_h, 0.0f));
        ui.townsfolk_scroll = talk_offset;
        talk_layer.shift(0, talk_area.y - talk_offset);
        const auto visible_area = intersect(talk_area, view);
        if (visible_area) merge_layer(talk_layer, frame, visible_area);
        // If the area is scrolled out of sight, an empty region is recorded rather than none, so
        // the talk page still has a region to refer to.
        spots.talk_region = visible_area.value_or(Rect{talk_area.x, talk_area.y, talk_area.w, 0});
        spots.talk_content = talk_content;
        // The conversation is a stop in the focus order of its own, which lets a player without a
        // pointer focus it. The ring below shows when it has the focus.
        order.push_back(Target::of(TargetKind::Note));
        if (!s.touch && ui.townsfolk_focus && ui.townsfolk_focus->kind == TargetKind::Note && visible_area) {
            frame.panels.push_back(make_panel(*visible_area, 11 * d, {0, 0, 0, 0}, ink(10), 2 * d));
        }
    } else {
        // Other pages have no messages to scroll, so the flag is dropped here. Choosing the talk
        // tab raises it again.
        ui.townsfolk_dirty = false;
    }

    std::vector<std::pair<Target, Rect>> hits;
    std::vector<Target> items_order;
    // Presses are searched from the back of the hit list, so the drawing order is also the order
    // of precedence: header items win over the footer's, and those over the content's.
    for (const Item& it : page.content.items) draw_item(it, view, s, ui.townsfolk_focus, frame, items_order, hits);
    for (const Item& it : page.footer.items) draw_item(it, short_panel ? std::optional<Rect>(view) : std::nullopt, s, ui.townsfolk_focus, frame, items_order, hits);
    for (const Item& it : header.items) {
        // The tabs are already in the focus order, so the entry draw_item adds for them goes into
        // a throwaway list; adding it again would make them appear twice.
        std::vector<Target> ignored;
        draw_item(it, short_panel ? std::optional<Rect>(view) : std::nullopt, s, ui.townsfolk_focus, frame,
                  it.kind == ItemKind::TabLabel ? ignored : items_order, hits);
    }
    // The conversation's spot goes to the front, the last place searched, so a button that
    // overlaps it gets the press.
    if (page.talk && spots.talk_region) hits.insert(hits.begin(), {Target::of(TargetKind::Note), *spots.talk_region});
    order.insert(order.end(), items_order.begin(), items_order.end());

    if (grid_wanted && (grid_beside || grid_in_panel)) {
        // Beside the panel the grid shares its top and height; inside it the grid gets the view
        // that was emptied above.
        const Rect grid_area = grid_beside ? Rect{grid_left, top, wg, H} : view;
        std::vector<Target> grid_order;
        builder.bags_grid(frame, grid_area, ui.townsfolk_focus, hits, grid_order);
        // The grid's targets are put just before the close button, which keeps closing as the last
        // stop after the tabs, the page and the bags.
        const auto close = std::find(order.begin(), order.end(), Target::of(TargetKind::Goodbye));
        order.insert(close, grid_order.begin(), grid_order.end());
    }
    spots.hits = std::move(hits);
    // The spots are handed over in one step at the end, so press_townsfolk and release_townsfolk
    // see either the old layout or the complete new one.
    ui.townsfolk_spots.replace(std::move(spots));
    return frame;
}

}  // namespace qm_client::play::townsfolk::panel
