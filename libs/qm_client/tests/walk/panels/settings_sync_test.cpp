// Settings in the world: operations numbered and sent with reply slots, the
// answers folded into the account copy, the 5 s retry and refresh pass, and
// the documents the settings panes send.
#include <gtest/gtest.h>

#include <thread>
#include <variant>

#include "qm_client/walk/panels/settings_sync.hpp"
#include "../../temp_folder.hpp"

namespace {

using namespace std::chrono_literals;
namespace walk = qm_client::walk;
namespace settings = qm_client::settings;
using qm_proto::settings::Copy;
using qm_proto::settings::Operation;
using qm_proto::settings::Reply;
using qm_proto::settings::ReplyReason;
using Clock = std::chrono::steady_clock;

// The view's length sets the size, so no terminating null gets into the value. A stray extra byte
// would make the equality checks on copies and operations below fail.
qm_proto::Bytes bytes(std::string_view text) { return qm_proto::Bytes(text.begin(), text.end()); }

// Operations are compared whole, so section, version and value must all match. Calling this twice
// with the same arguments gives two equal operations, which lets the tests rebuild an expected one
// in place.
Operation write_section(std::string section, std::int64_t version, std::string_view value) {
    return Operation{Operation::WriteSection{.section = std::move(section), .version = version, .value = bytes(value)}};
}

// Holds both ends of one request channel, so no connection is needed: the code under test gets the
// sender, and the test plays the world by reading the receiver and answering through the reply end
// each command carries.
struct Session {
    walk::predict::RequestChannel::Sender sender;
    walk::predict::RequestChannel::Receiver receiver;

    static Session make() {
        // The two names stand for parts of the returned pair, and such names are not moved from on
        // their own, so each end is moved into the session explicitly.
        auto [s, r] = walk::predict::RequestChannel::make();
        return Session{std::move(s), std::move(r)};
    }

    // The settings commands queued so far, taken in order.
    std::vector<qm_net::world_client::Settings> take() {
        std::vector<qm_net::world_client::Settings> out;
        // Reads until the channel is empty. Requests that are not settings commands are taken off
        // and dropped, so the counts in the tests speak of settings only, and a second call
        // returns just what was sent since the first.
        while (auto request = receiver.try_receive()) {
            auto* command = std::get_if<qm_net::world_client::Command>(&request->value);
            if (!command) continue;
            if (auto* s = std::get_if<qm_net::world_client::Settings>(&command->value)) out.push_back(std::move(*s));
        }
        return out;
    }
};

// An empty reason is how a reply says the operation was accepted. The current copy is independent
// of it: a conflict or a limit can carry one as well.
Reply reply_of(std::optional<ReplyReason> reason, std::optional<Copy> current = std::nullopt) {
    Reply r;
    r.reason = reason;
    r.current = std::move(current);
    return r;
}

const walk::MaySend kSendAll = [](const Operation&) { return true; };

const qm_net::ClientConfig kConfig{.server = "world.example:4433", .server_name = "world.example",
                                   .active_root = {}, .backup_root = {}, .world = std::nullopt};

TEST(SettingsSend, OperationsGetConsecutiveNumbersAndTheirOwnSlots) {
    Session session = Session::make();
    walk::SettingsRequests requests;
    // The counter holds the last number given out and is raised before use, so from 41 the two
    // operations get 42 and 43.
    requests.counter = 41;
    walk::send_settings_operation(requests, session.sender, Operation{Operation::ReadMacros{.character = false}});
    walk::send_settings_operation(requests, session.sender, write_section("interface", 3, "{}"));
    std::vector<qm_net::world_client::Settings> sent = session.take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].request->request, 42u);
    EXPECT_EQ(sent[1].request->request, 43u);
    EXPECT_EQ(sent[1].request->operation, write_section("interface", 3, "{}"));
    ASSERT_EQ(requests.waiting.size(), 2u);
    // The waiting entry keeps the operation beside its slot, so that an answer can be reported
    // together with what it answers.
    EXPECT_EQ(requests.waiting[1].operation, sent[1].request->operation);

    // Each slot carries its own answer back.
    sent[1].reply.answer(reply_of(ReplyReason::kLimit));
    std::vector<walk::AnsweredSetting> answered;
    settings::AccountCopy copy;
    // Only the second request has an answer. The first one's open slot does not hold it up, and a
    // refusal counts as a change although this one brings no copy to store.
    EXPECT_TRUE(walk::settle_world_settings(requests, answered, copy, std::nullopt, kConfig));
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].operation, write_section("interface", 3, "{}"));
    ASSERT_EQ(requests.waiting.size(), 1u);  // the read still waits
    EXPECT_TRUE(std::holds_alternative<Operation::ReadMacros>(requests.waiting[0].operation.value));
}

TEST(SettingsSend, AClosedSessionLeavesAnAnswerlessRequest) {
    Session session = Session::make();
    // Closing before the send is the point: the request can no longer reach anyone, yet it must
    // still come out of the settling once, without a reply, rather than wait forever and hold back
    // the refresh pass.
    session.receiver.close();
    walk::SettingsRequests requests;
    walk::send_settings_operation(requests, session.sender, write_section("action_bar", 0, "[]"));
    std::vector<walk::AnsweredSetting> answered;
    settings::AccountCopy copy;
    EXPECT_FALSE(walk::settle_world_settings(requests, answered, copy, std::nullopt, kConfig));
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_FALSE(answered[0].reply.has_value());
    EXPECT_TRUE(requests.waiting.empty());
}

// The copy a section write leaves pending, and the reply the world gives.
struct AnswerCase {
    const char* name;
    std::optional<Reply> reply;  // none: the slot closes unanswered
    // True when the served copy replaces the stored section and one equal write leaves the queue.
    // Otherwise the whole account copy must stay as it was.
    bool applied;
    // Not the same as applied: a limit or an invalid answer sets it with the copy untouched. Only
    // the slot that closed unanswered leaves it false.
    bool changed;
};

TEST(SettleWorldSetting, AnswersForASectionWrite) {
    const Operation write = write_section("interface", 4, R"({"day_theme":true})");
    // The value is the one written, one version further on. The stored section starts as "{}" at
    // version 4, so finding this copy there shows that value and version both came out of the
    // reply.
    const Copy served{.version = 5, .value = bytes(R"({"day_theme":true})")};
    const AnswerCase cases[] = {
        {"success", reply_of(std::nullopt, served), true, true},
        {"conflict", reply_of(ReplyReason::kConflict, served), true, true},
        {"limit", reply_of(ReplyReason::kLimit, served), false, true},
        {"invalid", reply_of(ReplyReason::kInvalid), false, true},
        {"closed", std::nullopt, false, false},
    };
    for (const AnswerCase& c : cases) {
        settings::AccountCopy copy;
        copy.sections["interface"] = Copy{.version = 4, .value = bytes("{}")};
        const Operation other = write_section("bindings.gamepad", 1, "[]");
        // An unrelated write stands in front, so taking the head of the queue would fail. The same
        // write stands twice, so removing every equal entry would fail too.
        copy.pending = {other, write, write};
        const settings::AccountCopy before = copy;

        auto [sender, receiver] = qm_net::world_client::make_reply_slot<Reply>();
        if (c.reply) {
            sender.answer(*c.reply);
        } else {
            // Moving the sender into this local destroys it at the end of the block, which closes
            // the slot before the settling below. Left in the outer scope it would keep the slot
            // open, and the request would count as still waiting.
            auto dropped = std::move(sender);
        }
        walk::WaitingSetting request{.operation = write, .reply = std::move(receiver)};
        std::vector<walk::AnsweredSetting> answered;
        bool changed = false;
        // The result is 0 for a request that is finished and 1 for one that must stay in the
        // waiting list; the open slot in a later test gives the 1.
        EXPECT_EQ(walk::settle_world_setting(answered, copy, std::nullopt, kConfig, changed, request), 0) << c.name;
        EXPECT_EQ(changed, c.changed) << c.name;
        ASSERT_EQ(answered.size(), 1u);
        EXPECT_EQ(answered[0].operation, write);
        EXPECT_EQ(answered[0].reply, c.reply) << c.name;
        EXPECT_FALSE(request.reply.has_value());  // the slot is let go
        if (c.applied) {
            EXPECT_EQ(copy.sections["interface"], served) << c.name;
            // Only the first equal pending write leaves; the rest keep their order.
            EXPECT_EQ(copy.pending, (std::vector<Operation>{other, write})) << c.name;
        } else {
            EXPECT_EQ(copy, before) << c.name;
        }
    }
}

// Two quick changes of one section: the second goes out while the first
// travels, on the same version. The first's acceptance moves the second on
// to the service's version; the conflict that answers the second then keeps
// it queued, to go out again, and the player's latest value stays the one
// shown.
TEST(SettleWorldSetting, AWriteSentBehindAnotherOfItsSectionKeepsThePlayersLatestValue) {
    const Operation first = write_section("interface", 4, R"({"camera_sensitivity":1.05})");
    const Operation second = write_section("interface", 4, R"({"camera_sensitivity":1.1})");
    settings::AccountCopy copy;
    copy.sections["interface"] = Copy{.version = 4, .value = bytes("{}")};
    copy.pending = {second};  // it replaced the first in the queue
    // Settles one operation as if its reply had just come. Each call makes its own slot, but all
    // work on the same account copy, so the order of the two calls below is part of the test.
    const auto answered = [&](const Operation& op, Reply reply) {
        auto [sender, receiver] = qm_net::world_client::make_reply_slot<Reply>();
        sender.answer(std::move(reply));
        walk::WaitingSetting request{.operation = op, .reply = std::move(receiver)};
        std::vector<walk::AnsweredSetting> out;
        bool changed = false;
        walk::settle_world_setting(out, copy, std::nullopt, kConfig, changed, request);
    };
    answered(first, reply_of(std::nullopt, Copy{.version = 5, .value = bytes(R"({"camera_sensitivity":1.05})")}));
    // By now the queued write stands at version 5, while the operation answered here was sent with
    // version 4. The two are no longer equal, so this answer does not take the player's value out
    // of the queue.
    answered(second, reply_of(ReplyReason::kConflict, Copy{.version = 5, .value = bytes(R"({"camera_sensitivity":1.05})")}));
    ASSERT_EQ(copy.pending.size(), 1u);
    EXPECT_EQ(copy.pending[0], write_section("interface", 5, R"({"camera_sensitivity":1.1})"));
    ASSERT_TRUE(copy.interface());
    // The stored section holds 1.05 from the replies. Reading 1.1 shows that a queued write is
    // laid over the stored section when the settings are read.
    EXPECT_FLOAT_EQ(copy.interface()->camera_sensitivity, 1.1f);
    EXPECT_EQ(copy.sections["interface"].version, 5);
}

TEST(SettleWorldSetting, WaitsWhileTheSlotIsOpenAndIsDoneAtOnceWithoutOne) {
    // The sender has to stay alive through the first settling. It sends nothing, and its mere
    // existence is what tells an open slot from one closed without an answer.
    auto [sender, receiver] = qm_net::world_client::make_reply_slot<Reply>();
    walk::WaitingSetting request{.operation = write_section("interface", 0, "{}"), .reply = std::move(receiver)};
    std::vector<walk::AnsweredSetting> answered;
    settings::AccountCopy copy;
    bool changed = false;
    EXPECT_EQ(walk::settle_world_setting(answered, copy, std::nullopt, kConfig, changed, request), 1);
    EXPECT_TRUE(answered.empty());
    EXPECT_FALSE(changed);

    // With no slot at all there is nothing to wait for: the request is reported at once without a
    // reply, just like one whose slot closed, and the copy does not count as changed.
    walk::WaitingSetting slotless{.operation = Operation{Operation::ReadAccount{}}, .reply = std::nullopt};
    EXPECT_EQ(walk::settle_world_setting(answered, copy, std::nullopt, kConfig, changed, slotless), 0);
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_FALSE(answered[0].reply.has_value());
    EXPECT_FALSE(changed);
}

// An answer that comes while the slot is looked at, after the look found
// nothing and before the close is judged, is kept for the next settling and
// never taken for a slot that closed unanswered.
TEST(SettleWorldSetting, AnAnswerArrivingDuringTheLookIsSettledNotLost) {
    const Operation write = write_section("interface", 4, "{}");
    const Reply served = reply_of(std::nullopt, Copy{.version = 5, .value = bytes("{}")});
    auto [sender, receiver] = qm_net::world_client::make_reply_slot<Reply>();
    bool raced = false;
    // The hook runs inside the receiver, just after a look found the slot empty. It uses the
    // locals by reference, and these are declared before the request that takes the receiver, so
    // they outlive it.
    receiver.after_empty_look([&] {
        // The exchange returns the old value: false on the first empty look, which goes on to
        // answer, and true on any later one, which returns. The slot is thus answered once only.
        if (std::exchange(raced, true)) return;
        std::thread world([&] { sender.answer(served); });
        // Joining here makes sure the answer is complete before the look goes on, so the same
        // interleaving happens on every run instead of depending on thread timing.
        world.join();
    });
    walk::WaitingSetting request{.operation = write, .reply = std::move(receiver)};
    std::vector<walk::AnsweredSetting> answered;
    settings::AccountCopy copy;
    copy.pending = {write};
    bool changed = false;
    walk::settle_world_setting(answered, copy, std::nullopt, kConfig, changed, request);
    // The first settling may either pick the late answer up or leave the request waiting; both are
    // fine. What must not happen is an entry in the answered list without a reply, which the check
    // on the reply below would catch.
    if (answered.empty()) walk::settle_world_setting(answered, copy, std::nullopt, kConfig, changed, request);
    EXPECT_TRUE(raced);
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].reply, served);
    EXPECT_TRUE(copy.pending.empty());
    EXPECT_EQ(copy.sections["interface"].version, 5);
}

TEST(SettleWorldSetting, CharacterMacrosAreKeptUnderTheCharactersKey) {
    // The bit in the id marks a macro as the character's. Ids without it, such as 3 and 5 below,
    // belong to the account.
    constexpr std::uint32_t kMine = settings::kCharacterMacroBit | 9;
    constexpr std::uint32_t kOther = settings::kCharacterMacroBit | 2;
    struct Case {
        Operation operation;
        std::optional<std::uint64_t> character;
        bool kept;
    };
    // A delete is judged by the bit in its id, a read or a write by its character flag. Even then
    // the list is stored only with a character in play, since its number, 77 here, is part of the
    // key.
    const Case cases[] = {
        {Operation{Operation::DeleteMacro{.id = kOther, .version = 1}}, 77, true},
        {Operation{Operation::DeleteMacro{.id = kOther, .version = 1}}, std::nullopt, false},  // no character in play
        {Operation{Operation::WriteMacro{.character = true, .id = kMine, .version = 1, .record = bytes("r")}}, 77, true},
        {Operation{Operation::ReadMacros{.character = true}}, 77, true},
        {Operation{Operation::ReadMacros{.character = false}}, 77, false},
        {Operation{Operation::DeleteMacro{.id = 5, .version = 1}}, 77, false},  // an account macro
    };
    for (const Case& c : cases) {
        settings::AccountCopy copy;
        copy.macros = {{3, Copy{.version = 1, .value = bytes("account")}},
                       {kMine, Copy{.version = 2, .value = bytes("mine")}},
                       {kOther, Copy{.version = 1, .value = bytes("other")}}};
        // The stored list starts with an entry that the live macros lack. It must be gone
        // afterwards when the list is kept, which shows that the list is replaced and not merged.
        copy.characters["world.example@world.example:4433/77"] = {{1u | settings::kCharacterMacroBit, Copy{}}};
        const auto before = copy.characters;
        auto [sender, receiver] = qm_net::world_client::make_reply_slot<Reply>();
        sender.answer(reply_of(ReplyReason::kRate));  // applied or not, the list is stored again
        walk::WaitingSetting request{.operation = c.operation, .reply = std::move(receiver)};
        std::vector<walk::AnsweredSetting> answered;
        bool changed = false;
        walk::settle_world_setting(answered, copy, c.character, kConfig, changed, request);
        if (c.kept) {
            // Just the two macros with the character bit are copied; account macro 3 stays out.
            // The one named by the delete is still there, because the refused operation removed
            // nothing.
            const settings::MacroCopies want = {{kOther, Copy{.version = 1, .value = bytes("other")}},
                                                {kMine, Copy{.version = 2, .value = bytes("mine")}}};
            EXPECT_EQ(copy.characters.at("world.example@world.example:4433/77"), want);
            EXPECT_EQ(copy.characters.size(), 1u);
        } else {
            EXPECT_EQ(copy.characters, before);
        }
    }
}

TEST(WorldSettingsPass, RunsEveryFiveSecondsOnlyWithNothingInFlight) {
    Session session = Session::make();
    walk::SettingsRequests requests;
    settings::AccountCopy copy;
    // Empty means that no pass has run yet, so the first call is due at once whatever the time.
    std::optional<Clock::time_point> clock;
    const Clock::time_point t0{100s};

    EXPECT_TRUE(walk::retry_and_refresh(requests, session.sender, copy, kSendAll, clock, t0, false));
    EXPECT_EQ(session.take().size(), 7u);  // six sections and the account's macros
    EXPECT_EQ(clock, t0);

    // One request unanswered: no pass, however long it waits.
    EXPECT_FALSE(walk::retry_and_refresh(requests, session.sender, copy, kSendAll, clock, t0 + 60s, false));
    // Stands for all answers having come in. The next two calls are still measured from t0: 4999
    // ms is too early and exactly 5 s is enough. Had the blocked call at 60 s moved the clock, the
    // one at 5 s could not run.
    requests.waiting.clear();
    EXPECT_FALSE(walk::retry_and_refresh(requests, session.sender, copy, kSendAll, clock, t0 + 4999ms, false));
    EXPECT_TRUE(walk::retry_and_refresh(requests, session.sender, copy, kSendAll, clock, t0 + 5s, true));
    std::vector<qm_net::world_client::Settings> sent = session.take();
    ASSERT_EQ(sent.size(), 8u);  // with a character, its macros too
    // The order matters, as the loop below compares position by position: the six sections first,
    // then the account's macros, then the character's.
    const char* sections[] = {"bindings.keyboard_mouse", "bindings.gamepad", "bindings.remote", "bindings.touch",
                              "interface", "action_bar"};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(sent[i].request->operation, Operation{Operation::ReadSection{.section = sections[i]}});
    EXPECT_EQ(sent[6].request->operation, Operation{Operation::ReadMacros{.character = false}});
    EXPECT_EQ(sent[7].request->operation, Operation{Operation::ReadMacros{.character = true}});
}

// At most one queued operation goes out per pass, ahead of the reads. The character's own are
// passed over wherever they stand in the queue, and so is one that the caller's predicate holds
// back.
TEST(WorldSettingsPass, ResendsTheFirstPendingOperationThatIsNotTheCharacters) {
    const Operation character_write{Operation::WriteMacro{.character = true, .id = settings::kCharacterMacroBit | 4,
                                                          .version = 1, .record = bytes("x")}};
    const Operation character_delete{Operation::DeleteMacro{.id = settings::kCharacterMacroBit | 4, .version = 1}};
    const Operation account_write = write_section("action_bar", 2, "[]");
    const Operation interface_write = write_section("interface", 1, "{}");
    // The action bar's write in flight from the login service.
    const walk::MaySend bar_held = [&](const Operation& op) { return !(op == account_write); };
    struct Case {
        std::vector<Operation> pending;
        // Empty when nothing may be resent; the pass then still runs and sends its reads.
        std::optional<Operation> resent;
        walk::MaySend may_send = kSendAll;
    };
    // In the fourth row the character's write is skipped, the action bar's is held by the
    // predicate, and the interface write behind them goes out. A held operation therefore does not
    // block the ones after it.
    const Case cases[] = {
        {{}, std::nullopt},
        {{character_write, character_delete}, std::nullopt},
        {{character_write, account_write, interface_write}, account_write},
        {{character_write, account_write, interface_write}, interface_write, bar_held},
        {{account_write}, std::nullopt, bar_held},
    };
    for (const Case& c : cases) {
        Session session = Session::make();
        walk::SettingsRequests requests;
        settings::AccountCopy copy;
        copy.pending = c.pending;
        // A new, empty clock for each case makes the pass due at once, so one case cannot delay
        // the next.
        std::optional<Clock::time_point> clock;
        ASSERT_TRUE(
            walk::retry_and_refresh(requests, session.sender, copy, c.may_send, clock, Clock::time_point{1s}, false));
        std::vector<qm_net::world_client::Settings> sent = session.take();
        // Without a character a pass makes 7 reads, six sections and the account's macros; a
        // resent operation makes it 8.
        ASSERT_EQ(sent.size(), c.resent ? 8u : 7u);
        if (c.resent) {
            EXPECT_EQ(sent[0].request->operation, *c.resent);
        }
        // The resent operation and the reads all get a waiting entry, which is what keeps the next
        // pass from starting before they are settled.
        EXPECT_EQ(requests.waiting.size(), sent.size());
    }
}

TEST(SettingsDocuments, BindingRowsCarryOneTargetAndHeldOnlyWhenSet) {
    using qm_proto::settings::Binding;
    using qm_proto::settings::BindingContext;
    using qm_proto::settings::BindingTarget;
    using qm_proto::settings::Control;
    // One row for each kind of target, since the kind picks the key its number is written under:
    // "action", "modifier" or "macro_id". Only the last row has a held value other than 0, so only
    // it gets "held".
    const std::vector<Binding> rows = {
        {Control::kKeyboardW, {BindingTarget::Kind::kAction, 12}, 0, BindingContext::kAny},
        {Control::kKeyboardShift, {BindingTarget::Kind::kModifier, 1}, 0, BindingContext::kAny},
        {Control::kKeyboardEnter, {BindingTarget::Kind::kMacro, 3000}, 2, BindingContext::kText},
    };
    const std::string json = walk::binding_rows_json(rows);
    EXPECT_EQ(json,
              R"([{"control":"keyboard_w","context":"any","action":12},)"
              R"({"control":"keyboard_shift","context":"any","modifier":1},)"
              R"({"control":"keyboard_enter","context":"text","held":2,"macro_id":3000}])");
    // The section's own reader takes the document back as the same rows.
    EXPECT_EQ(qm_proto::settings::binding_rows(json), rows);
    // No rows still make a valid document, an empty list and not an empty text.
    EXPECT_EQ(walk::binding_rows_json({}), "[]");
}

TEST(SettingsDocuments, BarSlotsKeyboardRequestAndInterfaceCamera) {
    const std::vector<qm_proto::settings::BarSlot> slots = {{1, 30}, {24, 7}};
    const std::string bar = walk::bar_slots_json(slots);
    EXPECT_EQ(bar, R"([{"slot":1,"macro_id":30},{"slot":24,"macro_id":7}])");
    EXPECT_EQ(qm_proto::settings::bar_rows(bar), slots);  // the section's reader takes it back
    // The quotes inside the label must come out escaped, or they would end the JSON string early.
    // The last argument picks the text kind, "words" for true and "name" for false.
    EXPECT_EQ(walk::keyboard_request_json(3, "Name \"quoted\"", "Hi", true),
              R"({"kind":"keyboard","id":3,"label":"Name \"quoted\"","value":"Hi","text_kind":"words"})");
    EXPECT_EQ(walk::keyboard_request_json(4, "", "", false),
              R"({"kind":"keyboard","id":4,"label":"","value":"","text_kind":"name"})");

    settings::AccountCopy copy;
    settings::Settings stored;
    // This differs from the default settings passed in below, so finding it in the result shows
    // that the stored section was the starting point.
    stored.day_theme = true;
    copy.sections["interface"] = Copy{.version = 2, .value = bytes(stored.to_json())};
    const auto json = walk::interface_with_camera(copy, settings::Settings{}, 1.75f, 0.3f, true);
    ASSERT_TRUE(json.has_value());
    const auto back = settings::Settings::from_json(bytes(*json));
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->day_theme);  // the rest of the section stays
    EXPECT_EQ(back->camera_sensitivity, 1.75f);
    EXPECT_EQ(back->gamepad_deadzone, 0.3f);
    EXPECT_TRUE(back->invert_y);
    // JSON has no way to write NaN or infinity, so one such value, in either place, yields no
    // document at all instead of one that could not be read back.
    EXPECT_FALSE(
        walk::interface_with_camera(copy, settings::Settings{}, std::numeric_limits<float>::quiet_NaN(), 0.3f, false));
    EXPECT_FALSE(
        walk::interface_with_camera(copy, settings::Settings{}, 1.0f, std::numeric_limits<float>::infinity(), false));
}

// The camera change rewrites the interface record the account holds now:
// its queued write, else its stored section, else the app's own settings.
TEST(SettingsDocuments, TheCameraChangeStartsFromTheCurrentInterfaceRecord) {
    // The text scale tells which record a result was built from: 1.75 queued, 1.25 stored, 2.0 the
    // app's own. The other flag is set in all of them and must survive the rewrite.
    const auto with_text_scale = [](float scale) {
        settings::Settings s;
        s.text_scale = scale;
        s.plate_own = true;
        return s;
    };
    settings::AccountCopy stored_only;
    stored_only.sections["interface"] = Copy{.version = 4, .value = bytes(with_text_scale(1.25f).to_json())};
    settings::AccountCopy queued = stored_only;
    queued.pending.push_back(write_section("interface", 4, with_text_scale(1.75f).to_json()));
    // A write to another section comes last in the queue, so the interface write has to be found
    // by its section, not by its place at the end.
    queued.pending.push_back(write_section("action_bar", 0, "[]"));
    settings::AccountCopy unreadable_queued = stored_only;
    unreadable_queued.pending.push_back(write_section("interface", 4, "{"));
    struct Case {
        const char* label;
        settings::AccountCopy copy;
        float text_scale;
    };
    const std::vector<Case> cases = {
        {"the queued write", queued, 1.75f},
        {"the stored section", stored_only, 1.25f},
        {"neither: the app's own", settings::AccountCopy{}, 2.0f},
        // The newest write decides, even one that does not read: the app's own then.
        {"an unreadable write", unreadable_queued, 2.0f},
    };
    const settings::Settings own = with_text_scale(2.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto json = walk::interface_with_camera(c.copy, own, 0.5f, 0.1f, true);
        ASSERT_TRUE(json.has_value());
        const auto back = settings::Settings::from_json(bytes(*json));
        ASSERT_TRUE(back.has_value());
        EXPECT_FLOAT_EQ(back->text_scale, c.text_scale);
        EXPECT_TRUE(back->plate_own);
        EXPECT_FLOAT_EQ(back->camera_sensitivity, 0.5f);
        EXPECT_FLOAT_EQ(back->gamepad_deadzone, 0.1f);
        EXPECT_TRUE(back->invert_y);
    }
}

TEST(SettingsDocuments, MacroEditorChangesBecomeOperations) {
    const qm_client::macro_editor::SaveMacro save{.character = true, .id = std::nullopt, .version = 3,
                                                   .record = {1, 2, 3}};
    EXPECT_EQ(walk::macro_operation(save), (Operation{Operation::WriteMacro{
                                               .character = true, .id = std::nullopt, .version = 3, .record = {1, 2, 3}}}));
    // The editor's version is unsigned and the operation's is signed. The largest unsigned value
    // does not fit and is held at the largest signed one; a plain cast would turn it into -1.
    const qm_client::macro_editor::DeleteMacro erase{.id = settings::kCharacterMacroBit | 5,
                                                     .version = std::numeric_limits<std::uint64_t>::max()};
    const Operation op = walk::macro_operation(erase);
    EXPECT_EQ(op, (Operation{Operation::DeleteMacro{.id = settings::kCharacterMacroBit | 5,
                                                    .version = std::numeric_limits<std::int64_t>::max()}}));
    EXPECT_TRUE(settings::is_character_operation(op));
}

struct SectionChange {
    std::string section;
    std::string value;
    friend bool operator==(const SectionChange&, const SectionChange&) = default;
};

TEST(SettingsPanes, ControlsEffectsBecomeSectionChangesInOrder) {
    using qm_client::controls::Effect;
    using qm_proto::settings::Binding;
    using qm_proto::settings::BindingTarget;
    const std::vector<Binding> rows = {{qm_proto::settings::Control::kGamepadUse, {BindingTarget::Kind::kAction, 4}, 0,
                                        qm_proto::settings::BindingContext::kAny}};
    const std::vector<Effect> effects = {Effect{Effect::Camera{.sensitivity = 1.5f, .dead_zone = 0.2f, .invert = true}},
                                         Effect{Effect::Save{.rows = rows, .section = "bindings.gamepad"}},
                                         Effect{Effect::Close{}}};
    settings::AccountCopy copy;
    std::optional<walk::CameraValues> camera;
    std::vector<SectionChange> changes;
    // The section arrives as a view, so it is copied into a string of its own before being kept
    // beyond the call.
    const walk::ChangeSection change = [&](std::string_view section, std::string value) {
        changes.push_back({std::string(section), std::move(value)});
    };
    settings::Settings own;
    // The account copy is empty here, so the camera change has to start from these settings, and
    // the expected document below is built from them as well.
    own.text_scale = 1.5f;
    // The result says whether the pane asked to close. The list ends with a close, hence true; the
    // camera-only list further down gives false.
    EXPECT_TRUE(walk::apply_controls_effects(effects, copy, own, camera, change));
    ASSERT_TRUE(camera.has_value());
    EXPECT_EQ(camera->sensitivity, 1.5f);
    EXPECT_TRUE(camera->invert);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].section, "interface");
    EXPECT_EQ(changes[0].value, *walk::interface_with_camera(copy, own, 1.5f, 0.2f, true));
    EXPECT_EQ(changes[1], (SectionChange{"bindings.gamepad", walk::binding_rows_json(rows)}));

    // Camera values that cannot be stored still reach the app, but no section.
    changes.clear();
    const std::vector<Effect> bad = {
        Effect{Effect::Camera{.sensitivity = std::numeric_limits<float>::quiet_NaN(), .dead_zone = 0.2f, .invert = false}}};
    EXPECT_FALSE(walk::apply_controls_effects(bad, copy, own, camera, change));
    EXPECT_TRUE(changes.empty());
}

TEST(SettingsPanes, EditorEffectsQueueSendRefuseAndAskForAKeyboard) {
    namespace me = qm_client::macro_editor;
    const qm_client::testing::TempFolder folder;
    const std::filesystem::path file = folder.path() / "1.json";
    Session session = Session::make();
    walk::SettingsRequests requests;
    // The account settings ask this function where an account's copy is kept, so setting account 1
    // makes edits land in the temporary file that is read back below.
    settings::AccountSettings account([&](std::uint64_t) { return std::optional(file); });
    account.set_account(1);
    // Each request for text raises the counter before using it: from 6 the two below take 7 and 8,
    // and the keyboard left standing carries 8.
    std::uint64_t counter = 6;
    std::optional<walk::KeyboardRequest> keyboard;
    std::vector<SectionChange> changes;
    const walk::ChangeSection change = [&](std::string_view section, std::string value) {
        changes.push_back({std::string(section), std::move(value)});
    };
    const std::vector<me::Effect> effects = {
        me::DeleteMacro{.id = 5, .version = 1},
        me::SaveMacro{.character = false, .id = std::nullopt, .version = 3, .record = {0xff}},  // refused
        me::SaveBar{.rows = {{2, 5}}},
        me::AskText{.label = "Name", .value = "a", .words = false},
        me::AskText{.label = "Text", .value = "b", .words = true},
    };
    const walk::EditorOutcome out =
        walk::apply_editor_effects(effects, account, requests, session.sender, counter, keyboard, change);
    EXPECT_FALSE(out.close);
    // The refused save gets a reply made on the spot, so the editor can treat it like an answer
    // from the world. It is neither queued nor sent, and the effects after it still run.
    ASSERT_EQ(out.refusals.size(), 1u);
    ASSERT_TRUE(out.refusals[0].reply.has_value());
    EXPECT_EQ(out.refusals[0].reply->reason, ReplyReason::kInvalid);
    const Operation accepted{Operation::DeleteMacro{.id = 5, .version = 1}};
    EXPECT_EQ(account.copy().pending, std::vector<Operation>{accepted});
    EXPECT_EQ(settings::AccountCopy::load(file).pending, std::vector<Operation>{accepted});  // kept before sending
    const auto sent = session.take();
    // Just the delete travels as an operation from here. The bar change goes to the callback
    // instead, where the caller decides how to store and send it.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request->operation, accepted);
    EXPECT_EQ(changes, (std::vector<SectionChange>{{"action_bar", R"([{"slot":2,"macro_id":5}])"}}));
    ASSERT_TRUE(keyboard.has_value());  // the later request replaced the first
    EXPECT_EQ(counter, 8u);
    EXPECT_EQ(keyboard->json, walk::keyboard_request_json(8, "Text", "b", true));
    EXPECT_TRUE(keyboard->words);

    const std::vector<me::Effect> close = {me::Close{}};
    EXPECT_TRUE(walk::apply_editor_effects(close, account, requests, session.sender, counter, keyboard, change).close);
    // Closing the editor also drops the keyboard request still open, so no text can come back for
    // a pane that is gone.
    EXPECT_FALSE(keyboard.has_value());
}

// Decides by the kind of operation alone, so default-filled ones are enough here. Account reads
// and section writes are answered through the same slots but must not reach the macro editor.
TEST(SettingsPanes, OnlyMacroAnswersGoToTheEditor) {
    EXPECT_TRUE(walk::is_macro_operation(Operation{Operation::ReadMacros{}}));
    EXPECT_TRUE(walk::is_macro_operation(Operation{Operation::DeleteMacro{.id = 2, .version = 1}}));
    EXPECT_TRUE(walk::is_macro_operation(Operation{Operation::WriteMacro{}}));
    EXPECT_FALSE(walk::is_macro_operation(Operation{Operation::ReadAccount{}}));
    EXPECT_FALSE(walk::is_macro_operation(write_section("interface", 0, "{}")));
}

}  // namespace
