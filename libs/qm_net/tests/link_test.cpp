/*
 * Exercises the end reasons of a link and the channels that carry messages, commands and replies
 * between threads. Link messages are polled with try_receive, commands are awaited on an
 * io_context to whose executor the receiver is bound first, and a reply slot passes one answer
 * back. The tests drop one end of a channel by moving it into a local of an inner block, whose
 * destructor runs at once, and then look at what the other end reports.
 */
#include "qm_net/link.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "qm_net/commands.hpp"
#include "qm_net/testing/run.hpp"

namespace qm_net {
namespace {

using walk::network::EndReason;
using walk::network::LinkMessage;
using namespace std::chrono_literals;

TEST(EndReason, WorldCloseCodesEndTheRunOrReconnect) {
    using C = EndReason::Code;
    // nullopt means that the close does not end the run. That holds for code 1 and for codes
    // without an entry of their own, such as 8.
    const std::pair<std::uint64_t, std::optional<C>> cases[] = {
        {0, C::kStopped},       {1, std::nullopt},          {2, C::kBanned},     {3, C::kElsewhere},
        {4, C::kProtocolViolation}, {5, C::kReplaced},      {6, C::kNotReading}, {7, C::kSessionClosed},
        {8, std::nullopt},      {0xffff'ffff'ffffULL, std::nullopt},
    };
    for (const auto& [code, want] : cases) {
        const std::optional<EndReason> got = EndReason::of_close_code(code);
        // This has to be an ASSERT, since got is dereferenced below whenever a reason is wanted.
        ASSERT_EQ(got.has_value(), want.has_value()) << code;
        if (want) {
            EXPECT_EQ(got->code(), *want) << code;
        }
    }
}

// These numbers are not the close codes: a session closed by close code 7 has the reason number 3.
// Whoever stores or passes on the number relies on it staying put.
TEST(EndReason, CodesKeepTheirNumbers) {
    EXPECT_EQ(static_cast<std::uint32_t>(EndReason::Code::kSessionClosed), 3u);
    EXPECT_EQ(static_cast<std::uint32_t>(EndReason::Code::kRetriesExhausted), 7u);
    EXPECT_EQ(static_cast<std::uint32_t>(EndReason::error("x").code()), 10u);
    qm_proto::wire::frame::Refusal refusal;
    refusal.kind = qm_proto::wire::frame::Refusal::Kind::kSchema;
    const EndReason refused = EndReason::refused(refusal);
    EXPECT_EQ(static_cast<std::uint32_t>(refused.code()), 9u);
    EXPECT_EQ(refused.refusal(), refusal);
}

TEST(LinkChannel, KeepsOrderAndDropsSendsOnceTheReceiverIsGone) {
    auto [sender, receiver] = walk::network::make_link_channel();
    world_client::send_link(sender, {walk::network::Queued{3}});
    world_client::send_link(sender, {walk::network::NewMail{42}});
    auto first = receiver.try_receive();
    auto second = receiver.try_receive();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(std::get<walk::network::Queued>(first->value).position, 3u);
    EXPECT_EQ(std::get<walk::network::NewMail>(second->value).value, 42u);
    // Empty and closed are different states. Nothing is left to take here, yet the channel stays
    // open while the sender lives.
    EXPECT_FALSE(receiver.try_receive());
    EXPECT_FALSE(receiver.closed());

    {
        auto [lone_sender, lone_receiver] = walk::network::make_link_channel();
        { auto gone = std::move(lone_receiver); }
        // send reports the missing receiver by returning false; send_link discards that result.
        EXPECT_FALSE(lone_sender.send({walk::network::Queued{1}}));
        world_client::send_link(lone_sender, {walk::network::Queued{1}});  // no failure surfaces
    }
    { auto gone = std::move(sender); }
    EXPECT_TRUE(receiver.closed());
}

TEST(ReplySlot, IsAnsweredOnceOrClosesUnanswered) {
    {
        auto [reply, requester] = world_client::make_reply_slot<int>();
        EXPECT_TRUE(requester.take().waiting());
        EXPECT_TRUE(reply.answer(7));
        EXPECT_FALSE(reply.answer(8));  // a second answer never reaches the requester
        const auto answered = requester.take();
        EXPECT_EQ(answered.answer, 7);
        EXPECT_FALSE(answered.unanswered);
        const auto after = requester.take();  // taken once; the slot is closed now
        EXPECT_FALSE(after.answer);
        EXPECT_TRUE(after.unanswered);
    }
    {
        auto [reply, requester] = world_client::make_reply_slot<int>();
        { auto dropped = std::move(reply); }
        const auto dropped = requester.take();
        EXPECT_FALSE(dropped.answer);
        EXPECT_TRUE(dropped.unanswered);
        // With the reply end gone there is nothing to wait for, so wait returns empty instead of
        // blocking.
        EXPECT_EQ(requester.wait(), std::nullopt);
    }
    {
        auto [reply, requester] = world_client::make_reply_slot<int>();
        { auto gone = std::move(requester); }
        EXPECT_FALSE(reply.answer(1));
    }
}

// A thread answers, and lets its end of the slot go, right after the look
// found nothing and before the close is judged: the look says the answer is
// still to come, and the next look takes it.
TEST(ReplySlot, AnAnswerArrivingDuringALookIsTakenByTheNext) {
    auto [reply, requester] = world_client::make_reply_slot<int>();
    bool raced = false;
    requester.after_empty_look([&] {
        // The hook runs after each look that finds nothing. The exchange lets only the first run
        // start the thread, which is joined here so that the answer is in place before take goes
        // on.
        if (std::exchange(raced, true)) return;
        std::thread world([&reply] { reply.answer(5); });
        world.join();
    });
    const auto first = requester.take();
    EXPECT_TRUE(raced);
    // If take judged the close without allowing for this answer, it would report the slot as
    // unanswered and the 5 would be lost.
    EXPECT_TRUE(first.waiting());
    const auto second = requester.take();
    EXPECT_EQ(second.answer, 5);
    EXPECT_FALSE(second.unanswered);
}

TEST(ReplySlot, ARequesterOnAnotherThreadWaitsForTheAnswer) {
    auto [reply, requester] = world_client::make_reply_slot<std::string>();
    std::optional<std::string> got;
    // Either side may come first: the answer may be there before wait begins, or wake it. got is
    // written by the waiter, so it is read only after the join.
    std::thread waiter([&] { got = requester.wait(); });
    EXPECT_TRUE(reply.answer("page"));
    waiter.join();
    EXPECT_EQ(got, "page");
}

TEST(CommandChannel, CommandsFromAnotherThreadArriveInOrderThenTheChannelCloses) {
    asio::io_context io;
    auto [sender, receiver] = world_client::make_command_channel();
    receiver.bind(io.get_executor());
    // The sender moves into the closure, which is destroyed when the thread ends. That closes the
    // channel and lets the receiving loop finish after tick 50.
    std::thread session([sender = std::move(sender)]() mutable {
        for (std::uint32_t tick = 1; tick <= 50; ++tick) sender.send({world_client::Input{tick, {}, 0}});
    });
    std::vector<std::uint32_t> ticks;
    const bool ended = testing::run(io, [&]() -> asio::awaitable<bool> {
        for (;;) {
            // The ten seconds are only a guard. If the close never arrived, receive would give up,
            // closed() would be false and the test would fail instead of hanging.
            auto command = co_await receiver.receive(Clock::now() + 10s);
            if (!command) co_return receiver.closed();
            ticks.push_back(std::get<world_client::Input>(command->value).tick);
        }
    }());
    session.join();
    EXPECT_TRUE(ended);
    ASSERT_EQ(ticks.size(), 50u);
    for (std::uint32_t i = 0; i < 50; ++i) EXPECT_EQ(ticks[i], i + 1);
}

TEST(CommandChannel, AWaitEndsAtItsDeadlineWhileTheSenderLives) {
    asio::io_context io;
    auto [sender, receiver] = world_client::make_command_channel();
    receiver.bind(io.get_executor());
    const bool got = testing::run(io, [&]() -> asio::awaitable<bool> {
        // Nothing is sent and the sender is still held by the test, so only the deadline can end
        // this wait.
        co_return (co_await receiver.receive(Clock::now() + 20ms)).has_value();
    }());
    EXPECT_FALSE(got);
    EXPECT_FALSE(receiver.closed());
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send({world_client::Stop{}}));
}

}  // namespace
}  // namespace qm_net
