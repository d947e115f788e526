// The townsfolk dialog: one open conversation with a resident, the rows of
// the townsfolk panel that input can reach (Targets), and the quest rows a
// resident offers.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qm_render/front/frame.hpp"

namespace qm_client::play::townsfolk {

// The page the panel shows.
using Tab = std::uint8_t;
inline constexpr Tab kOverview = 0;
inline constexpr Tab kQuests = 1;
inline constexpr Tab kShop = 2;
inline constexpr Tab kTalk = 3;
inline constexpr Tab kShrine = 4;

// One line of the conversation.
struct Message {
    enum class Kind : std::uint8_t { Resident, Player, Note };
    Kind kind = Kind::Resident;
    std::string text;
    // Notes only: set for the short-answers note, clear for a game notice.
    bool flag = false;

    friend bool operator==(const Message&, const Message&) = default;
};

struct Conversation {
    std::string name;
    std::vector<Message> messages;
    std::vector<std::string> quick_picks;
    std::string input;
    std::uint64_t resident = 0;
    std::uint32_t input_max_characters = 0;  // 0: free text is not accepted
    std::uint32_t conversation = 0;           // the press number of its Greet
    std::uint32_t pending_press = 0;
    std::uint32_t reply = 0;  // the press the last reply answered
    std::uint16_t resident_index = 0;  // 1-based
    bool waiting = false;
    bool short_answers = false;
    bool ended = false;
    bool in_range = true;
    bool in_range_now = true;
    bool greeted = false;
};

// The rows of the panel that input can reach, numbered as the kinds below.
enum class TargetKind : std::uint8_t {
    ShrineLearn = 0,
    QuickPick = 1,
    Close = 2,
    Service = 3,
    Greet = 4,
    Tab = 5,
    Quest = 6,
    Reward = 7,
    Back = 8,
    Label = 9,
    Buy = 10,
    Count = 11,
    StockOrBags = 12,
    ShopPage = 13,
    BuyBack = 14,
    Pick = 15,
    Note = 16,
    Goodbye = 17,
    EndedGoodbye = 18,
    TalkAgain = 19,
    Say = 20,
    Line = 21,
    Key = 22,
    Space = 23,
    Erase = 24,
    Case = 25,
    KeyboardDone = 26,
};

// A Target: its kind and the payload the kind uses. `small` carries the u8
// payloads, `wide` the u64 ones, `code` the u32 ones; Greet carries the entity
// in `wide` and the resident index in `index`; Pick its kind in `index` and
// its two values in `first` and `second`.
struct Target {
    TargetKind kind = TargetKind::Label;
    std::uint8_t small = 0;
    std::uint64_t wide = 0;
    std::uint32_t code = 0;
    std::uint16_t index = 0;
    std::uint16_t first = 0;
    std::uint16_t second = 0;

    static Target of(TargetKind kind) { return {kind}; }
    static Target byte(TargetKind kind, std::uint8_t value) { return {kind, value}; }
    static Target number(TargetKind kind, std::uint64_t value) { return {kind, 0, value}; }
    static Target code_of(TargetKind kind, std::uint32_t value) { return {kind, 0, 0, value}; }
    static Target greet(std::uint64_t entity, std::uint16_t index) { return {TargetKind::Greet, 0, entity, 0, index}; }
    static Target pick(std::uint16_t kind, std::uint16_t a = 0, std::uint16_t b = 0) {
        return {TargetKind::Pick, 0, 0, 0, kind, a, b};
    }
    static Target tab(Tab tab) { return byte(TargetKind::Tab, tab); }

    // Equal by kind and the payload the kind compares.
    friend bool operator==(const Target& x, const Target& y);
};

// One quest of a resident.
struct QuestObjective {
    std::string text;
    std::uint32_t done = 0;
    std::uint32_t needed = 0;
};
struct QuestReward {
    std::string name;
    std::uint32_t count = 0;
};
struct QuestChoice {
    std::string label;
    std::string detail;
};
struct QuestRow {
    std::string place;
    std::string title;
    std::string description;
    std::vector<QuestObjective> objectives;
    std::string reward_line;
    std::vector<QuestReward> reward_items;
    std::vector<QuestChoice> reward_choices;
    std::uint64_t reward_coin = 0;
    bool pinned = false;
    std::uint8_t state = 1;  // 0 ready to turn in, 1 available, 2 in progress
};

using Rect = qm_render::front::Box;

// What the last panel layout left for input: the hit spots in drawing order,
// the focus order, the scroll regions and the unit.
struct Spots {
    std::vector<std::pair<Target, Rect>> hits;
    std::vector<Target> focus_order;
    std::optional<Rect> region;  // the content scroll region
    float region_content = 0;
    std::optional<Rect> talk_region;  // the conversation's own region
    float talk_content = 0;
    std::optional<Rect> line_field;
    float unit = 1;
};

// A single-threaded cell with a borrow count: reading it while it is being
// replaced, or replacing it while it is read, stops the program.
template <class T>
class BorrowCell {
public:
    class Borrow {
    public:
        explicit Borrow(const BorrowCell& cell) : cell_(&cell) { ++cell_->borrows_; }
        Borrow(const Borrow&) = delete;
        Borrow& operator=(const Borrow&) = delete;
        ~Borrow() { --cell_->borrows_; }
        const T& operator*() const { return cell_->value_; }
        const T* operator->() const { return &cell_->value_; }

    private:
        const BorrowCell* cell_;
    };

    Borrow borrow() const;
    void replace(T value);

private:
    T value_{};
    mutable long borrows_ = 0;
};

template <class T>
typename BorrowCell<T>::Borrow BorrowCell<T>::borrow() const {
    if (borrows_ == std::numeric_limits<long>::max()) throw std::logic_error("too many borrows of a shared cell");
    return Borrow(*this);
}

template <class T>
void BorrowCell<T>::replace(T value) {
    if (borrows_ != 0) throw std::logic_error("a shared cell was replaced while borrowed");
    value_ = std::move(value);
}

// The pointer over the open panel: pressed, dragging or idle.
inline constexpr std::uint8_t kPointerPressed = 0;
inline constexpr std::uint8_t kPointerDragging = 1;
inline constexpr std::uint8_t kPointerIdle = 2;

}  // namespace qm_client::play::townsfolk
