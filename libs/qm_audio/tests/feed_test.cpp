/*
 * Exercises the command channel between the game's side and the audio side. Copies of a Feed send
 * into one queue, and the receiving end either takes single commands or drains them all into a
 * Mixer, whose state then shows what arrived and in which order. Use counts of the sample buffer
 * reveal whether a command that was never applied still holds its sound.
 */
#include "qm_audio/feed.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fixtures.hpp"

namespace qm_audio {
namespace {

using testing::constant_sound;
using testing::request;

Command listener_at(float x) { return Command{Command::Listener{x, 0, 0, 0}}; }

TEST(Feed, DrainAppliesEveryQueuedCommandInSendingOrder) {
    auto [feed, heard] = channel();
    const Feed clone = feed;
    Mixer mixer(48'000);
    feed.send(Command{Command::MasterVolume{0.2f}});
    clone.send(Command{Command::MasterVolume{0.7f}});
    feed.send(Command{Command::Play{request(constant_sound(0.5f, 8))}});
    clone.send(Command{Command::Mute{true}});
    // Sent after the mute, so the mixer refuses it, whereas the earlier play was accepted and then
    // dropped.
    feed.send(Command{Command::Play{request(constant_sound(0.5f, 8))}});
    heard.drain(mixer);
    EXPECT_EQ(mixer.master_volume(), 0.7f);
    EXPECT_TRUE(mixer.muted());
    EXPECT_TRUE(mixer.voices().empty()) << "the play before the mute was dropped by it, the one after refused";

    // Nothing is applied twice; what comes later waits for the next drain.
    clone.send(Command{Command::Mute{false}});
    feed.send(Command{Command::Play{request(constant_sound(0.5f, 8))}});
    EXPECT_TRUE(mixer.muted());
    heard.drain(mixer);
    EXPECT_FALSE(mixer.muted());
    EXPECT_EQ(mixer.voices().size(), 1u);
    heard.drain(mixer);
    EXPECT_EQ(mixer.voices().size(), 1u);
}

TEST(Feed, ReceiveTakesTheOldestCommand) {
    auto [feed, heard] = channel();
    EXPECT_FALSE(heard.receive().has_value());
    feed.send(listener_at(1));
    feed.send(Command{Command::Mute{true}});
    const std::optional<Command> first = heard.receive();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(std::holds_alternative<Command::Listener>(first->kind));
    EXPECT_EQ(std::get<Command::Listener>(first->kind).x, 1.0f);
    const std::optional<Command> second = heard.receive();
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(std::get<Command::Mute>(second->kind).muted);
    EXPECT_FALSE(heard.receive().has_value());
}

TEST(Feed, SendAfterTheReceiverIsGoneReleasesTheSound) {
    const Sound sound = constant_sound(0.5f, 8);
    std::optional<Feed> feed;
    {
        // The pair dies with this block and takes the receiver along; only the copied sender
        // survives.
        auto ends = channel();
        feed.emplace(ends.first);
    }
    feed->send(Command{Command::Play{request(sound)}});
    // One reference is the local sound itself, so the undeliverable command kept none.
    EXPECT_EQ(sound.samples.use_count(), 1);
}

TEST(Feed, CommandsLeftQueuedAreReleasedWithTheLastEnd) {
    const Sound sound = constant_sound(0.5f, 8);
    std::optional<Feed> feed;
    {
        auto ends = channel();
        feed.emplace(ends.first);
        feed->send(Command{Command::Play{request(sound)}});
        feed->send(Command{Command::Play{request(sound)}});
        // One local reference and one for each of the two queued commands.
        EXPECT_EQ(sound.samples.use_count(), 3);
    }
    feed.reset();
    EXPECT_EQ(sound.samples.use_count(), 1);
}

TEST(Feed, SpentCellsAreReusedWithoutLosingCommands) {
    auto [feed, heard] = channel();
    Mixer mixer(48'000);
    for (int round = 0; round < 100; ++round) {
        // Sends 0 to 6 commands a round, so drains meet an empty queue as well as several
        // commands.
        for (int i = 0; i < round % 7; ++i) feed.send(listener_at(float(round * 10 + i)));
        heard.drain(mixer);
        if (round % 7 != 0) {
            // The last command sent wins: round 10 sends 100, 101 and 102, and 102 must remain.
            EXPECT_EQ(mixer.listener()[0], float(round * 10 + round % 7 - 1)) << round;
        }
    }
}

TEST(Feed, ConcurrentSendersArriveWholeAndInOrder) {
    // Two threads send concurrently with the receiver draining: each
    // sender's commands arrive in its own order and none is lost.
    constexpr int kCount = 20'000;
    auto [feed, heard] = channel();
    const Feed second = feed;
    std::thread listener_thread([&feed] {
        for (int i = 1; i <= kCount; ++i) feed.send(listener_at(float(i)));
    });
    std::thread volume_thread([&second] {
        for (int i = 1; i <= kCount; ++i) second.send(Command{Command::StopAfter{float(i) / float(kCount)}});
    });
    // At 20,000 frames a second, StopAfter{i / 20000} arms about i frames, so the countdown tracks
    // the second sender. Nothing is rendered here, so it never runs down by itself.
    Mixer mixer(kCount);
    float last_x = 0;
    std::uint64_t last_countdown = 0;
    while (last_x < float(kCount) || last_countdown < std::uint64_t(kCount)) {
        heard.drain(mixer);
        const float x = mixer.listener()[0];
        const std::uint64_t countdown = mixer.stop_countdown().value_or(0);
        // Equality is allowed, since a drain may find nothing new from one of the senders.
        ASSERT_GE(x, last_x);
        ASSERT_GE(countdown, last_countdown);
        last_x = x;
        last_countdown = countdown;
    }
    listener_thread.join();
    volume_thread.join();
    EXPECT_EQ(last_x, float(kCount));
    EXPECT_EQ(last_countdown, std::uint64_t(kCount));
}

}  // namespace
}  // namespace qm_audio
