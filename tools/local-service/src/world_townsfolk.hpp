// The local world's townsfolk: what its residents say and sell. The pack's
// first resident (the sample pack's ferryman Veth) gives a quest: he offers
// it, the player takes it, and the player turns it in with a coil of rope for
// coin. The second (innkeeper Miri) keeps a shop: the player buys from its
// goods, sells what it pays for and may buy back what was sold.
//
// A conversation is numbered by its Greet's press; every request of it gets
// one event back, a Reply or Closed, except the player's own Close. A shop
// request gets one market reply with the shop's list after it; one that
// changed the player's items or purse also gets a play event carrying them
// (the bags grid and the purse show what the last play event says).
//
// Pure state and functions: the world service keeps one Visitor per session
// and calls these on its own thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qm_formats/items.hpp"
#include "qm_proto/wire/market.hpp"
#include "qm_proto/wire/service_replies.hpp"
#include "qm_proto/wire/services.hpp"
#include "qm_proto/wire/townsfolk.hpp"
#include "world_play.hpp"

namespace qm_local_service::world_townsfolk {

namespace play = qm_proto::wire::schema::play;

// Residents by their number in the townsfolk table (from 1).
inline constexpr std::uint16_t kQuestGiver = 1;
inline constexpr std::uint16_t kShopkeeper = 2;

// A resident talks and trades with a player standing this near (metres
// squared, in three axes): a little more than the client's own reach, so
// that a player the client lets talk is not turned away.
inline constexpr float kTalkReach2 = 5.0f * 5.0f;

// The longest typed line a resident takes, in characters.
inline constexpr std::uint32_t kLineCharacters = 120;

// The quest's reward, in copper, and the item it asks for.
inline constexpr std::int64_t kQuestReward = 150;
inline constexpr std::uint32_t kQuestItem = 2;  // rope

// The most buy-back entries a shop keeps for one player; the oldest goes.
inline constexpr std::size_t kMaxBuyback = 8;

// The resident a request names, as the world finds it now.
struct ResidentView {
    std::uint64_t entity = 0;
    std::uint16_t code = 0;   // its number in the townsfolk table
    float distance2 = 0;      // from the player's character, metres squared
};

// What the quick picks of the last reply stand for.
enum class Choice : std::uint8_t { TakeQuest, NotNow, TurnIn, StillLooking, Goodbye };

struct Visitor {
    struct Talk {
        std::uint32_t conversation = 0;
        std::uint64_t resident = 0;
        std::uint16_t code = 0;
        std::uint32_t reply = 0;  // the press the last reply answered
        std::vector<Choice> choices;
    };
    std::optional<Talk> talk;
    bool quest_taken = false;
    bool quest_done = false;
    std::vector<play::BuybackEntry> buyback;
    std::uint32_t next_entry = 1;
};

struct Said {
    std::optional<play::TownsfolkEvent> event;  // none: nothing to answer
    bool play_changed = false;                  // items or purse changed
    std::string line;                           // for the console
};

// Answers one townsfolk request; `resident` is the one the request's
// conversation is with (for a Greet, the one it names), none when the world
// has no such resident.
Said converse(Visitor& visitor, world_play::Player& player, const play::TownsfolkRequest& request,
              const std::optional<ResidentView>& resident);

// The resident a request is about: a Greet's own, else the open
// conversation's; none when there is neither.
std::optional<std::uint64_t> resident_of(const Visitor& visitor, const play::TownsfolkRequest& request);

struct Traded {
    play::MarketReply reply;
    bool play_changed = false;
    std::string line;
};

// Answers one vendor request (`resident` as the request names it); none
// for a request that is not a vendor action.
std::optional<Traded> trade(Visitor& visitor, world_play::Player& player, const play::ServiceRequest& request,
                            const std::optional<ResidentView>& resident, const qm_formats::items::ItemTable& items);

// The resident a vendor request names; none for other actions.
std::optional<std::uint64_t> resident_of(const play::ServiceRequest& request);

// A resident's stroll stands still while someone is near it or talks with it.
class Hold {
public:
    // Advances the walk by one tick unless held.
    void step(bool held, double seconds) {
        if (!held && !(busy_ > 0)) walked_ += seconds;
        if (busy_ > 0) busy_ = busy_ > seconds ? busy_ - seconds : 0;
    }
    // Keeps it standing for a while after a request about it.
    void busy(double seconds) { busy_ = seconds; }
    void free() { busy_ = 0; }
    double walked() const { return walked_; }

private:
    double walked_ = 0;
    double busy_ = 0;
};

}  // namespace qm_local_service::world_townsfolk
