#include <cstdio>
#include <limits>

#include "qm_client/sound.hpp"

namespace qm_client::sound {
namespace {

using qm_audio::Command;
using qm_audio::Group;

// The mix falls silent this long after the last frame: a stalled game goes quiet.
constexpr float kStopAfterSeconds = 0.5f;

// Narrows to 32 bits; beyond the float range gives an infinity of that sign
// (which the mixer hears as out of range) rather than an undefined value.
float narrow(double value) {
    constexpr double kLargest = std::numeric_limits<float>::max();
    if (value > kLargest) return std::numeric_limits<float>::infinity();
    if (value < -kLargest) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

}  // namespace

Board::Board() : Board([] { return qm_audio::output::Output::start(); }) {}

Board::Board(StartOutput start) : start_(std::move(start)) {}

void Board::open(const std::filesystem::path& pack_folder) {
    table_ = Table::load(pack_folder);
    if (output_) return;
    std::expected<qm_audio::output::Output, std::string> started = start_();
    if (!started) {
        std::fprintf(stderr, "quillmarn sound: %s\n", started.error().c_str());
        return;
    }
    output_.emplace(std::move(*started));
    feed_.emplace(output_->feed());
    // A new mixer starts at full volume: the next frame forwards all five.
    sent_volumes_.reset();
}

void Board::focus(bool focused) {
    if (focused == focused_) return;
    focused_ = focused;
    if (feed_) feed_->send(Command{Command::Mute{!focused}});
}

void Board::frame(const std::array<double, 3>& listener, const Volumes& volumes, double yaw) {
    if (!feed_ || !focused_) return;
    feed_->send(Command{Command::StopAfter{kStopAfterSeconds}});
    feed_->send(Command{Command::Listener{narrow(listener[0]), narrow(listener[1]), narrow(listener[2]), narrow(yaw)}});
    if (sent_volumes_ && *sent_volumes_ == volumes) return;
    sent_volumes_ = volumes;
    feed_->send(Command{Command::MasterVolume{volumes.master}});
    feed_->send(Command{Command::GroupVolume{volumes.effects, Group::Effects}});
    feed_->send(Command{Command::GroupVolume{volumes.creatures, Group::Creatures}});
    feed_->send(Command{Command::GroupVolume{volumes.voices, Group::Voices}});
    feed_->send(Command{Command::GroupVolume{volumes.interface, Group::Interface}});
}

void Board::play(std::string_view cue, const std::optional<qm_audio::Position>& position) {
    if (!feed_) return;
    if (auto request = table_.play(cue, position)) feed_->send(Command{Command::Play{std::move(*request)}});
}

}  // namespace qm_client::sound
