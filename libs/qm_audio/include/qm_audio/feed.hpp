// The command channel from the game to the mixer: an unbounded first-in
// first-out queue with any number of sending ends (`Feed`, on the game's
// threads) and one receiving end (`Heard`, inside the output's data callback).
//
// Sending never blocks. Receiving never blocks, never allocates and frees
// nothing: the audio thread hands every spent queue cell back, and the next
// send frees or reuses it on the sending thread.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "qm_audio/mixer.hpp"

namespace qm_audio {

namespace detail {
struct Channel;
}

class Heard;

class Feed {
public:
    Feed(const Feed&) = default;
    Feed& operator=(const Feed&) = default;
    Feed(Feed&&) noexcept = default;
    Feed& operator=(Feed&&) noexcept = default;
    ~Feed();

    // Queues the command. Once the receiving end is gone the command is
    // dropped, and any sound it holds released.
    void send(Command command) const;

private:
    friend std::pair<Feed, Heard> channel();
    explicit Feed(std::shared_ptr<detail::Channel> channel);
    std::shared_ptr<detail::Channel> channel_;
};

class Heard {
public:
    Heard(Heard&&) noexcept = default;
    Heard& operator=(Heard&&) noexcept = default;
    Heard(const Heard&) = delete;
    Heard& operator=(const Heard&) = delete;
    // Closes the channel: later sends are dropped. Commands still queued are
    // released with the channel's last end.
    ~Heard();

    // Applies every command queued now to the mixer, in sending order, and
    // returns when the queue is empty.
    void drain(Mixer& mixer);
    // The oldest queued command, if any.
    std::optional<Command> receive();

private:
    friend std::pair<Feed, Heard> channel();
    explicit Heard(std::shared_ptr<detail::Channel> channel);
    std::shared_ptr<detail::Channel> channel_;
};

// A new channel: its first sending end and its receiving end.
std::pair<Feed, Heard> channel();

}  // namespace qm_audio
