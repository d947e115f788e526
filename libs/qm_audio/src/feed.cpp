#include "qm_audio/feed.hpp"

#include <atomic>
#include <optional>

namespace qm_audio {
namespace detail {

// One queue cell. The queue is a linked list from `tail` (the cell last
// consumed, holding no command) to `head` (the cell last sent): senders swap
// `head` and then link the previous head to their cell, so sending is two
// atomic steps and never waits; the single receiver follows `next`.
struct Node {
    std::atomic<Node*> next{nullptr};
    Node* spent_next = nullptr;  // link in the list of spent cells
    std::optional<Command> command;
};

struct Channel {
    std::atomic<Node*> head;
    Node* tail;  // the receiver's alone
    // Cells the receiver is done with, for a sender to free or reuse. Pushed
    // one by one by the receiver and only ever taken whole by a sender, so the
    // list cannot be corrupted by a cell coming back to its old place.
    std::atomic<Node*> spent{nullptr};
    std::atomic<bool> open{true};

    Channel() : head(new Node), tail(head.load()) {}

    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Runs when no end is left, so nothing else touches the cells.
    ~Channel() {
        for (Node* n = tail; n != nullptr;) {
            Node* next = n->next.load(std::memory_order_relaxed);
            delete n;
            n = next;
        }
        free_list(spent.load(std::memory_order_relaxed));
    }

    static void free_list(Node* n) {
        while (n != nullptr) {
            Node* next = n->spent_next;
            delete n;
            n = next;
        }
    }

    // A cell for a new command: a spent one when there is one (the others
    // are freed here, on the sending thread), else a new one.
    Node* take_cell() {
        Node* spent_cells = spent.exchange(nullptr, std::memory_order_acquire);
        if (spent_cells == nullptr) return new Node;
        free_list(spent_cells->spent_next);
        spent_cells->spent_next = nullptr;
        spent_cells->next.store(nullptr, std::memory_order_relaxed);
        return spent_cells;
    }

    void retire(Node* cell) {
        cell->spent_next = spent.load(std::memory_order_relaxed);
        while (!spent.compare_exchange_weak(cell->spent_next, cell, std::memory_order_release,
                                            std::memory_order_relaxed)) {
        }
    }
};

}  // namespace detail

Feed::Feed(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}
Feed::~Feed() = default;

void Feed::send(Command command) const {
    detail::Channel& c = *channel_;
    if (!c.open.load(std::memory_order_acquire)) return;
    detail::Node* cell = c.take_cell();
    cell->command.emplace(std::move(command));
    detail::Node* previous = c.head.exchange(cell, std::memory_order_acq_rel);
    // Until this store the receiver sees the queue end at `previous`: the
    // command counts as sent from here on, after every earlier one.
    previous->next.store(cell, std::memory_order_release);
}

Heard::Heard(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}

Heard::~Heard() {
    if (channel_) channel_->open.store(false, std::memory_order_release);
}

std::optional<Command> Heard::receive() {
    detail::Channel& c = *channel_;
    detail::Node* next = c.tail->next.load(std::memory_order_acquire);
    if (next == nullptr) return std::nullopt;
    // `next` becomes the new empty head of the list and the old one is spent.
    std::optional<Command> command;
    command.swap(next->command);
    detail::Node* spent = c.tail;
    c.tail = next;
    c.retire(spent);
    return command;
}

void Heard::drain(Mixer& mixer) {
    while (std::optional<Command> command = receive()) mixer.apply(std::move(*command));
}

std::pair<Feed, Heard> channel() {
    auto shared = std::make_shared<detail::Channel>();
    return {Feed(shared), Heard(shared)};
}

}  // namespace qm_audio
