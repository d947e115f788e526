// The panel layer drawn over the world: one record holding everything the
// in-world panels show and edit (the world HUD, the last play state, the open
// sheet and its widgets, items, townsfolk, market, chat and characters), the
// play content it was built from, and the queues through which the panels
// ask things of the world. The panel layer never sends anything itself: the
// in-world app drains its three queues once per frame.
//
// Main thread only; the record is never shared with another thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qm_client/front/notice.hpp"
#include "qm_client/play/list_sheet.hpp"
#include "qm_client/play/market.hpp"
#include "qm_client/play/sheet.hpp"
#include "qm_client/play/townsfolk.hpp"
#include "qm_client/play/world_hud.hpp"
#include "qm_formats/items.hpp"
#include "qm_formats/townsfolk.hpp"
#include "qm_net/commands.hpp"
#include "qm_proto/settings/rows.hpp"
#include "qm_proto/wire/chat.hpp"
#include "qm_proto/wire/play_event.hpp"
#include "qm_proto/wire/play_request.hpp"
#include "qm_proto/wire/townsfolk.hpp"
#include "qm_render/front/frame.hpp"

namespace qm_client::front::entry_notice {
struct Line;
}

namespace qm_client::play {

using qm_render::front::FrontFrame;
using qm_proto::settings::Control;
using ItemNames = std::map<std::uint32_t, std::string>;

inline constexpr const char kNamesMismatch[] = "item names do not match the item table";

// One bound control handed to the panels: its code and what it carries.
struct ControlEvent {
    Control control = Control::kKeyboardEnter;
    std::variant<std::monostate, std::string, std::array<float, 2>> payload;

    const std::string* text() const { return std::get_if<std::string>(&payload); }
    const std::array<float, 2>* position() const { return std::get_if<std::array<float, 2>>(&payload); }
};

struct Window {
    float width = 1280;
    float height = 720;
    float scale = 1;
    friend bool operator==(const Window&, const Window&) = default;
};

// The item sheet's frame inputs, stored with its layout.
struct ItemFrameInputs {
    float unit = 1;
    std::uint8_t screen = 0;
    float side = 0;
    float vertical = 0;
    float top = 0;
    friend bool operator==(const ItemFrameInputs&, const ItemFrameInputs&) = default;
};

struct ItemCell {
    float cell = 8;
    float lower = 8;
    float base = 58;
};

struct ItemOrigin {
    float x = 0;
    float y = 0;
    float cell = 8;
    float k = 1;
};

struct CharacterFrame {
    Rect panel;
    Rect figure;
    Rect pedestal;
    float margin = 0;
    float list_top = 0;
    bool stacked = false;
};

struct ChatLayout {
    std::vector<std::pair<std::size_t, Rect>> spots;
    Rect log;
};

// Where the characters sheet placed its widgets and texts.
struct CharacterLayout {
    std::vector<std::pair<std::size_t, Rect>> spots;
    std::optional<Rect> new_heading;
    std::optional<Rect> look_label;
    std::optional<Rect> people_note;
    std::optional<Rect> people_heading;
    std::optional<Rect> name_heading;
    std::optional<Rect> notice;
    std::optional<Rect> class_label;
    std::optional<Rect> faith_label;
    std::optional<Rect> hint;
    Rect region;
    Rect heading;
    Rect panel;
    bool full = false;
    // The form's scroll after this layout, and the focus it has now seen.
    float scroll = 0;
    std::optional<std::size_t> focus_seen;
};

// The delete dialog laid out: its text runs, clip and scroll.
struct DeleteLayout {
    std::vector<qm_render::front::TextRun> runs;
    std::optional<qm_render::front::icons::HudIconRun> mark;
    std::vector<std::pair<std::size_t, Rect>> spots;
    Rect card;
    Rect text_area;
    float content_height = 0;
    float overflow = 0;
    float scroll = 0;
};

struct ItemArrangement;

// The controller pairing notice's state.
struct ControllerNotice {
    bool shown = false;
    bool in_world = false;
    float scroll = 0;
    Instant dismissed{};
};

struct PlayUi {
    // ---- construction -------------------------------------------------------
    // None when the folder holds no play content.
    static std::expected<std::optional<std::unique_ptr<PlayUi>>, std::string> load(const std::filesystem::path& folder);
    static std::expected<std::unique_ptr<PlayUi>, std::string> make(const std::filesystem::path& folder);
    static std::unique_ptr<PlayUi> with_content(qm_formats::items::ItemTable items, ItemNames names,
                                                std::function<Instant()> clock = {});

    PlayUi(const PlayUi&) = delete;
    PlayUi& operator=(const PlayUi&) = delete;

    // ---- requests -----------------------------------------------------------
    void push_request(wire::PlayAction action, std::uint32_t after);
    std::uint16_t container_slots(std::int64_t container) const;
    std::optional<wire::Place> free_slot(bool bank) const;
    void use_item(const wire::Item& item, std::uint32_t after);
    void drop_item(const wire::Item& item, std::uint16_t container, std::uint16_t slot, std::uint32_t after);

    // ---- world events -------------------------------------------------------
    void apply(wire::PlayEvent event);
    void chat(const wire::ChatEvent& event);
    void flight_points(std::vector<std::uint16_t> points, std::map<std::uint16_t, std::string> names);
    void rejoin();
    void push_system_line(std::string_view text);
    void report_shrine_skills(const std::optional<wire::Combat>& combat);
    void push_recent_line(std::string_view text);

    // ---- sheets -------------------------------------------------------------
    void build_sheet();
    void link_widgets();
    void push_widget(std::string label, std::string detail, SheetAction action);
    void focus_delete_choice();
    void build_and_focus(const SheetAction& action);
    void show();
    void open_chat(std::string_view text, bool keyboard);
    void type_char(char32_t character);
    std::optional<std::int64_t> selected_character() const;

    // ---- frame --------------------------------------------------------------
    FrontFrame frame(float width, float height, float scale);
    void set_window(float width, float height, float scale);
    void day_inks(FrontFrame& frame) const;
    ItemCell item_cell(float grid_height, float grid_width, float width, float height, float scale) const;

    // ---- geometry -----------------------------------------------------------
    CharacterFrame character_frame(float width, float height, float sheet_scale) const;
    ItemOrigin item_origin(float width, float height, float text_scale) const;
    ChatLayout chat_layout(float width, float height, float sheet_scale) const;
    std::optional<std::size_t> sheet_hit(std::array<float, 2> point) const;

    // ---- items --------------------------------------------------------------
    void lay_item_sheet();
    std::string grid_tab(std::int64_t container) const;
    const wire::Item* item_by_id(std::int64_t id) const;
    const wire::Item* item_at(std::int64_t container, std::int64_t slot) const;
    const wire::Item* held() const;
    const qm_formats::items::ItemDef* definition(std::uint32_t code) const;

    // ---- characters ---------------------------------------------------------
    CharacterLayout lay_sheet(float width, float height, float k) const;
    void draw_sheet(FrontFrame& frame, float width, float height, float k);
    std::optional<std::pair<std::string, std::uint8_t>> characters_notice() const;
    void push_sheet_heading(FrontFrame& frame, float width, float height, float k) const;

    // ---- delete dialog ------------------------------------------------------
    void begin_delete(std::uint32_t after);
    void type_delete_char(char32_t character);
    void end_delete();
    // Whether the dialog waits for the world's answer to its check or its
    // deletion and has waited kDeleteAnswerWait or more: then the in-world
    // app settles it.
    bool delete_unanswered() const;
    void settle_delete();
    std::optional<DeleteLayout> delete_dialog_layout(float width, float height, float k) const;

    // ---- chat ---------------------------------------------------------------
    void push_chat_line(world_hud::ChatLine line);
    void wake_chat();
    void scroll_chat(std::int32_t lines);
    void sync_chat_draft();
    void send_chat(std::uint32_t after);
    void submit_chat(std::uint32_t after);

    // ---- stop announcements -------------------------------------------------
    void tick_announcements(Instant now);
    std::optional<std::uint8_t> imminent_stop() const;
    std::optional<front::entry_notice::Line> stop_notice() const;
    // A stop announced with `seconds` left at `now` (the receive step's part).
    void announce_stop(std::uint8_t kind, std::string text, std::uint32_t seconds, Instant now);
    void warn(std::string text, Instant now);
    void cancel_stop(Instant now);

    // ---- input --------------------------------------------------------------
    void pointer_move(std::array<float, 2> position);
    void pointer_press(std::array<float, 2> position);
    void pointer_release(std::array<float, 2> position, std::uint32_t after);
    void pointer_secondary(std::array<float, 2> position, std::uint32_t after);
    void pointer_scroll(float steps);
    void touch_hold(Instant now, std::uint32_t after);
    void control(const ControlEvent& event, std::uint32_t after);
    void release_step(std::array<float, 2> position, std::uint32_t after, bool from_control);
    float drag_threshold() const;

    // ---- activation ---------------------------------------------------------
    void run_action(std::uint32_t action, const ControlEvent& event, std::uint32_t after);
    void activate(const SheetAction& action, std::uint32_t after);

    // ---- controller notice --------------------------------------------------
    void dismiss_notice();

    // ---- townsfolk ----------------------------------------------------------
    void greet_townsfolk(std::uint64_t entity, std::uint16_t index, std::uint32_t after);
    void open_shrine(std::uint32_t after);
    // The choice where several services, or a resident and a service, are in
    // reach: the panel without a conversation, its rows those services and
    // the resident's greeting.
    void open_services(std::vector<std::uint8_t> kinds, std::optional<std::pair<std::uint64_t, std::uint16_t>> resident,
                       std::uint32_t after);
    void close_townsfolk(std::uint32_t after);
    void reset_townsfolk();
    void townsfolk_event(const wire::TownsfolkEvent& event);
    void set_townsfolk_range(bool in_range, bool in_range_now);
    void select_townsfolk_tab(townsfolk::Tab tab, std::uint32_t after);
    void send_townsfolk_line(wire::TownsfolkAction action, std::string shown, std::uint32_t after,
                             std::uint8_t source);
    std::vector<townsfolk::Tab> townsfolk_tabs() const;
    void default_townsfolk_focus();
    void activate_townsfolk(const townsfolk::Target& target, std::uint32_t after, std::uint8_t source);
    void press_townsfolk(std::array<float, 2> position);
    void release_townsfolk(std::array<float, 2> position, std::uint32_t after);
    void scroll_townsfolk(float steps);
    void pick_for_sale(std::uint16_t kind, std::uint16_t a, std::uint16_t b);
    // The shop answer held for the open conversation's resident, when it lists goods.
    const wire::VendorList* shop_for_conversation() const;

    // ---- market -------------------------------------------------------------
    void open_market_view(market::View view);
    void commit_market_typing();
    void finish_market_entry(bool accept);
    void query_auctions();
    void poll_market();
    void market_service(const wire::ServicePanel& panel);
    list_sheet::ListLayout lay_list_sheet(float width, float height, float scale) const;
    list_sheet::ListLayout fit_list_sheet(float width, float height, float base_scale) const;
    void draw_list_sheet(FrontFrame& frame, float sheet_scale) const;

    // ---- world overlay ------------------------------------------------------
    std::optional<FrontFrame> world_overlay(float width, float height, float text_scale);
    // The HUD alone, measured, laid out and drawn from the world HUD state
    // (none without the own character); the overlay adds the open chat
    // sheet's keys over it, or shows the townsfolk panel instead.
    std::optional<FrontFrame> hud_layer(float width, float height, float text_scale);
    struct AlertLayer {
        FrontFrame frame;
        float x = 0;
        float y = 0;
        float width = 0;
        float height = 0;
    };
    std::optional<AlertLayer> alert_layer(float width, float height, float text_scale);
    world_hud::HudTarget hud_hit(std::array<float, 2> point) const;
    void press_hud(std::uint8_t kind, std::uint64_t index, std::uint32_t after);

    // The monotonic instant; tests give their own clock.
    Instant now() const { return clock_(); }

    // ---- members ------------------------------------------------------------
    world_hud::WorldHud world_hud;
    wire::PlayEvent play_state;
    std::optional<std::int64_t> held_item;
    std::uint64_t item_prompt = 0;  // 0 none, 1 split, 2 destroy, 3 trade partner
    std::uint64_t split_count = 0;

    // Townsfolk.
    std::optional<std::pair<std::uint64_t, std::uint16_t>> townsfolk_reach;
    std::vector<std::uint8_t> townsfolk_services;
    qm_formats::townsfolk::TownsfolkTable townsfolk_table;
    std::deque<wire::TownsfolkRequest> townsfolk_requests;
    std::uint32_t townsfolk_press = 0;
    std::optional<townsfolk::Conversation> conversation;
    townsfolk::Tab townsfolk_tab = townsfolk::kOverview;
    bool shrine_mode = false;
    bool townsfolk_open = false;
    bool typing = false;
    std::optional<townsfolk::Target> townsfolk_focus;
    std::optional<townsfolk::Target> townsfolk_pressed;
    townsfolk::BorrowCell<townsfolk::Spots> townsfolk_spots;
    float townsfolk_scroll = 0;
    float list_scroll = 0;
    std::uint64_t quest_index = 0;
    std::optional<std::uint64_t> chosen_reward;
    std::vector<townsfolk::QuestRow> quests;
    bool townsfolk_dirty = false;
    bool townsfolk_focus_moved = false;
    std::uint8_t shop_page = 0;  // 0 buy, 1 buy back
    bool stock_or_bags = false;  // the bags grid is shown in the panel's content area
    std::array<float, 2> townsfolk_press_at{};
    std::array<float, 2> townsfolk_last{};
    std::uint8_t townsfolk_pointer = townsfolk::kPointerIdle;
    bool townsfolk_scroll_press = false;
    float townsfolk_time = 0;

    // Shop sale picker.
    std::optional<std::int64_t> sale_item;
    std::uint64_t sale_count = 0;
    std::uint16_t sale_container = 0;

    market::MarketState market;

    // New-character form and the selection of the list.
    bool people_chosen = false;
    std::uint8_t people = 1;
    std::uint8_t form = 1;
    std::array<std::array<std::uint8_t, 6>, 2> looks{};
    std::uint8_t class_ = 1;
    std::uint8_t faith = 1;
    std::string name;
    bool name_invalid = false;
    std::optional<std::int64_t> selected;
    float sheet_scroll = 0;
    std::optional<std::size_t> focus_seen;
    bool characters_leave = false;

    std::vector<Widget> widgets;
    std::size_t focus = 0;
    std::optional<std::size_t> hover;

    std::vector<qm_proto::settings::Binding> front_bindings;

    std::deque<wire::PlayRequest> requests;
    std::uint32_t press_counter = 0;

    qm_formats::items::ItemTable item_table;
    std::string text_entry;
    std::deque<qm_net::world_client::Command> commands;
    std::deque<RecentLine> recent_lines;
    std::vector<std::uint32_t> pending_lists;

    std::optional<DeleteDialog> delete_dialog;
    std::optional<std::string> deleted_line;
    std::vector<std::uint32_t> delete_presses;

    Sheet sheet;
    bool sheet_open = true;
    bool keyboard_shown = false;
    bool keyboard_upper = false;
    bool text_pad_open = false;
    bool text_pad_available = false;
    float text_pad_height = 0;
    bool system_keyboard = false;  // the chat entry was opened with the system keyboard

    std::array<float, 2> pointer{};
    std::optional<SheetPress> press;
    bool gamepad_input = false;
    TouchHold touch;
    float scroll_sum = 0;

    std::optional<Instant> breath_at;
    ControllerNotice controller_notice;
    ItemNames item_names;
    std::map<std::uint16_t, std::string> flight_names;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> last_error;
    Window window;
    std::uint32_t skill_changes = 0;

    // Item sheet layout.
    bool bank_pane = false;
    bool split_view = false;
    std::vector<Block> blocks;
    std::array<float, 2> item_grid{1, 1};
    ItemFrameInputs item_inputs;
    std::vector<std::uint64_t> herbs;

    // Stop announcements, the last warning and the world notice.
    std::optional<StopAnnouncement> stop;
    std::optional<std::pair<std::string, Instant>> warning;
    Instant last_tick{};
    std::optional<front::notice::CurrentNotice> world_notice;
    std::optional<Instant> stop_cancelled_at;
    bool countdown_shown = false;

    // Requests from HUD presses for the in-world app.
    bool jump_request = false;
    bool roll_request = false;
    // The HUD's roll readout state: 0 ready, 1 cooling, else not available,
    // and the block reason of a refused roll (written by the in-world app).
    std::uint8_t roll_state = 0;
    std::optional<hud::parts::RollBlock> roll_block;
    // While cooling: the seconds left and the whole cooldown's.
    float roll_left = 0;
    float roll_total = 0;
    bool more_slots = false;
    // The HUD part the focus pressed last (none after a device change).
    std::optional<hud::parts::PartRef> last_hud_press;
    bool battle_dock = false;
    // The player prefers the system keyboard for typing.
    bool prefers_system_keyboard = false;

private:
    explicit PlayUi(std::function<Instant()> clock);
    std::function<Instant()> clock_;
};

// The sheet scale: pixels per sheet unit for the open sheet.
float sheet_scale(const PlayUi& ui, float width, float height, float text_scale);
bool name_long_enough(std::string_view text);
// The name keys of the on-screen keyboard: letters, digits, "-" and "'".
std::vector<char32_t> keyboard_keys(bool upper);
std::vector<std::pair<std::size_t, Rect>> characters_sheet_spots(const PlayUi& ui, float width, float height, float scale);
std::optional<std::size_t> first_name_field(const std::vector<Widget>& widgets);
// The item's label: "Empty", its name, or "{name} × {count}".
std::string item_label(const PlayUi& ui, const wire::Item* item);
// The action a control is bound to (held and text-only rows skipped).
std::optional<std::uint32_t> binding_for(std::span<const qm_proto::settings::Binding> records, Control control);
std::optional<std::string> announce_planned_line(const PlayUi& ui, Instant now);
namespace controller_notice {
struct NoticeState;
}
// What the controller pairing notice reads of the panel layer.
controller_notice::NoticeState notice_state(const PlayUi& ui);
// The characters sheet shows the character list and form (no character in play).
bool character_form_shown(const PlayUi& ui);

// The layout input the panel layer lays its HUD out with for a frame.
hud::layout::LayoutInput hud_frame_input(const PlayUi& ui, float width, float height, float text_scale);

// A typed chat line as a Say or Whisper, or none.
std::optional<wire::PlayAction> parse_chat_command(std::string_view line);

}  // namespace qm_client::play
