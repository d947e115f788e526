#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qm_core/channel.hpp"

namespace qm_core {
namespace {

using namespace std::chrono_literals;
using Ints = Channel<int>;

TEST(Channel, KeepsOrderAndNeverBlocksAnEmptyTake) {
    auto [sender, receiver] = Ints::make();
    EXPECT_FALSE(receiver.try_receive());
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(sender.send(i));
    EXPECT_EQ(receiver.try_receive(), 1);
    EXPECT_EQ(receiver.try_receive(), 2);
    EXPECT_EQ(receiver.try_receive(), 3);
    EXPECT_FALSE(receiver.try_receive());
    EXPECT_FALSE(receiver.closed());
}

TEST(Channel, ClosesOnceEverySenderIsGoneAndEveryItemTaken) {
    auto [sender, receiver] = Ints::make();
    std::optional<Ints::Sender> copy(sender);
    { Ints::Sender moved = std::move(sender); }  // the original, moved away and gone
    EXPECT_FALSE(receiver.closed());               // the copy still counts
    EXPECT_TRUE(copy->send(5));
    copy.reset();
    EXPECT_FALSE(receiver.closed());  // 5 is still queued
    EXPECT_EQ(receiver.try_receive(), 5);
    EXPECT_TRUE(receiver.closed());
    EXPECT_FALSE(receiver.try_receive());
}

// Each way a receiver leaves: sends fail from then on and nothing queued
// stays alive.
TEST(Channel, SendsFailOnceTheReceiverLeaves) {
    struct Way {
        const char* name;
        void (*leave)(Ints::Receiver&);
    };
    const Way ways[] = {
        {"destroyed", [](Ints::Receiver& r) { Ints::Receiver gone = std::move(r); }},
        {"closed", [](Ints::Receiver& r) { r.close(); }},
        {"assigned over", [](Ints::Receiver& r) { r = Ints::make().second; }},
        {"assigned a default", [](Ints::Receiver& r) { r = Ints::Receiver(); }},
    };
    for (const Way& w : ways) {
        auto [sender, receiver] = Ints::make();
        EXPECT_TRUE(sender.send(1)) << w.name;
        w.leave(receiver);
        EXPECT_FALSE(sender.send(2)) << w.name;
        EXPECT_FALSE(receiver.try_receive()) << w.name;
    }
}

// The old state of a sender assigned over must count that sender gone, or the
// receiver of its old channel would wait for it forever.
TEST(Channel, ASenderAssignedOverLeavesItsOldChannel) {
    struct Way {
        const char* name;
        void (*assign)(Ints::Sender& target, Ints::Sender& other);
    };
    const Way ways[] = {
        {"moved", [](Ints::Sender& target, Ints::Sender& other) { target = std::move(other); }},
        {"copied", [](Ints::Sender& target, Ints::Sender& other) { target = other; }},
        {"defaulted", [](Ints::Sender& target, Ints::Sender&) { target = Ints::Sender(); }},
    };
    for (const Way& w : ways) {
        auto [old_sender, old_receiver] = Ints::make();
        auto [new_sender, new_receiver] = Ints::make();
        EXPECT_TRUE(old_sender.send(1)) << w.name;
        w.assign(old_sender, new_sender);
        EXPECT_EQ(old_receiver.try_receive(), 1) << w.name;
        EXPECT_TRUE(old_receiver.closed()) << w.name;
        if (old_sender) {
            EXPECT_TRUE(old_sender.send(2)) << w.name;
            EXPECT_EQ(new_receiver.try_receive(), 2) << w.name;
        }
    }
}

TEST(Channel, DefaultEndsBelongToNoChannel) {
    Ints::Sender sender;
    Ints::Receiver receiver;
    EXPECT_FALSE(sender);
    EXPECT_FALSE(receiver);
    EXPECT_FALSE(sender.send(1));
    EXPECT_FALSE(receiver.try_receive());
    EXPECT_FALSE(receiver.receive_for(1h));  // closed: no wait at all
    EXPECT_TRUE(receiver.closed());
}

TEST(Channel, AWaitingReceiverWakesForAnItemAndForTheClose) {
    auto [sender, receiver] = Ints::make();
    std::thread worker([sender = std::move(sender)]() mutable {
        sender.send(7);
        sender = Ints::Sender();
    });
    // Hours of time-out: the test ends only because both wake the receiver.
    EXPECT_EQ(receiver.receive_for(1h), 7);
    EXPECT_EQ(receiver.receive_for(1h), std::nullopt);
    EXPECT_TRUE(receiver.closed());
    worker.join();

    auto [blocking_sender, blocking_receiver] = Ints::make();
    std::thread other([s = std::move(blocking_sender)] { s.send(8); });
    EXPECT_EQ(blocking_receiver.receive(), 8);
    other.join();
    EXPECT_EQ(blocking_receiver.receive(), std::nullopt);
}

TEST(Channel, ABoundedChannelRefusesATrySendWhileFull) {
    auto [sender, receiver] = Ints::make(2);
    EXPECT_TRUE(sender.try_send(1));
    EXPECT_TRUE(sender.send(2));  // room for it: no wait
    EXPECT_FALSE(sender.try_send(3));
    EXPECT_EQ(receiver.try_receive(), 1);
    EXPECT_TRUE(sender.try_send(4));
    EXPECT_EQ(receiver.try_receive(), 2);
    EXPECT_EQ(receiver.try_receive(), 4);
    EXPECT_EQ(receiver.try_receive(), std::nullopt);
    // An unbounded channel is never full.
    auto [open_sender, open_receiver] = Ints::make();
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(open_sender.try_send(i));
}

TEST(Channel, ASendIntoAFullChannelWaitsForRoomOrForTheReceiverToLeave) {
    auto [sender, receiver] = Ints::make(1);
    std::atomic<int> sent{0};
    std::thread producer([&sent, s = sender] {
        for (int i = 0; i < 3; ++i) {
            if (s.send(i)) ++sent;
        }
    });
    // Each take makes room for the next; the items keep their order.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(receiver.receive_for(1h), i);
    producer.join();
    EXPECT_EQ(sent, 3);

    // Full again: a send waits until the receiver leaves, and is refused.
    ASSERT_TRUE(sender.send(9));
    std::atomic<bool> refused{false};
    std::thread stuck([&refused, s = sender] { refused = !s.send(10); });
    std::this_thread::sleep_for(10ms);  // most often the send is waiting by now; either way it must end
    receiver.close();
    stuck.join();
    EXPECT_TRUE(refused);
}

TEST(Channel, AWaitEndsAtItsTimeOutWhileASenderLives) {
    auto [sender, receiver] = Ints::make();
    EXPECT_EQ(receiver.receive_for(1ms), std::nullopt);
    EXPECT_FALSE(receiver.closed());
    EXPECT_TRUE(sender.send(1));
}

TEST(Channel, ManySendersOnManyThreadsLoseNothing) {
    auto [sender, receiver] = Ints::make();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([copy = sender, t] {
            for (int i = 0; i < 1000; ++i) copy.send(t * 1000 + i);
        });
    }
    sender = Ints::Sender();
    std::vector<int> next(4, 0);
    int received = 0;
    while (auto item = receiver.receive_for(1h)) {
        const int t = *item / 1000;
        EXPECT_EQ(*item % 1000, next[t]) << "each sender's items keep their order";
        ++next[t];
        ++received;
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(received, 4000);
    EXPECT_TRUE(receiver.closed());
}

// An item dropped with the receiver is destroyed outside the channel's lock:
// one that sends as it goes would otherwise deadlock.
TEST(Channel, ItemsDroppedWithTheReceiverGoOutsideTheLock) {
    struct Parting {
        explicit Parting(std::shared_ptr<Channel<Parting>::Sender> to = nullptr) : back(std::move(to)) {}
        Parting(Parting&&) noexcept = default;
        Parting& operator=(Parting&&) noexcept = default;
        ~Parting() {
            if (back) {
                EXPECT_FALSE(back->send(Parting()));
            }
        }
        std::shared_ptr<Channel<Parting>::Sender> back;
    };
    auto [sender, receiver] = Channel<Parting>::make();
    auto shared = std::make_shared<Channel<Parting>::Sender>(sender);
    EXPECT_TRUE(sender.send(Parting(shared)));
    shared.reset();
    receiver.close();
}

TEST(Channel, TheWakeIsToldOfItemsAndOfTheLastSenderUntilTheReceiverLeaves) {
    auto [sender, receiver] = Ints::make();
    int woken = 0;
    receiver.set_wake([&] { ++woken; });
    Ints::Sender copy = sender;
    sender.send(1);
    copy.send(2);
    EXPECT_EQ(woken, 2);
    copy = Ints::Sender();
    EXPECT_EQ(woken, 2);  // a sender is left
    sender = Ints::Sender();
    EXPECT_EQ(woken, 3);

    auto [later, leaving] = Ints::make();
    int told = 0;
    leaving.set_wake([&] { ++told; });
    leaving.close();
    later.send(1);
    later = Ints::Sender();
    EXPECT_EQ(told, 0);
}

}  // namespace
}  // namespace qm_core
