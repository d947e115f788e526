/*
 * Drives a Board through a fake output and checks the exact commands it sends, then feeds walked
 * paths to Steps and counts the footfalls. The fake hands the board one end of a real channel and
 * keeps the other, so each test acts on the board and then reads back what arrived. Reading
 * empties the channel, which is why tests read once to discard what an earlier step sent. The
 * board sends nothing until it has been opened, so tests open it first unless that state is their
 * subject. The folders they name hold no pack, so the table is the built-in one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "qm_client/sound.hpp"

namespace qm_client::sound {
namespace {

using qm_audio::Command;
using qm_audio::Group;

// Starts outputs whose receiving end the test keeps, so that it sees every
// command the board sends; the first `failures` starts fail.
class FakeOutputs {
public:
    // Stands for a running stream: the count goes up while one exists and down when its owner
    // destroys it. It holds a reference, so the counter must outlive the stream.
    struct Counted final : qm_audio::output::Stream {
        explicit Counted(int& live) : live(live) { ++live; }
        ~Counted() override { --live; }
        int& live;
    };

    int failures = 0;
    int starts = 0;
    int live_streams = 0;
    // Empty until a start succeeds. A later successful start replaces it, and commands still
    // unread in the older channel go with it.
    std::optional<qm_audio::Heard> heard;

    // The returned function captures this object, so it must outlive the board. The tests declare
    // it before the board, which makes it the last of the two to be destroyed.
    Board::StartOutput starter() {
        return [this]() -> std::expected<qm_audio::output::Output, std::string> {
            // Counted before the failure check, so a failed attempt is included: one failure and
            // one success give 2.
            ++starts;
            if (failures > 0) {
                --failures;
                return std::unexpected(std::string("no speakers here"));
            }
            auto [feed, receiving] = qm_audio::channel();
            heard.emplace(std::move(receiving));
            return qm_audio::output::Output(std::move(feed), std::make_unique<Counted>(live_streams), 48'000, 2);
        };
    }

    // Takes everything waiting in the channel, so a second call returns only what was sent in
    // between. Before any start has succeeded the result is empty.
    std::vector<Command> sent() {
        std::vector<Command> out;
        if (!heard) return out;
        while (std::optional<Command> c = heard->receive()) out.push_back(std::move(*c));
        return out;
    }
};

// All three values are exact in float, so the listener's narrowed coordinates can be compared for
// equality.
constexpr std::array<double, 3> kHere{1.25, 3.5, -7.0};
// Five different values, so that two groups swapped on the way would show.
constexpr Volumes kVolumes{0.9f, 0.8f, 0.7f, 0.6f, 0.5f};

// A command of another kind records a failure but does not end the test: the caller gets a default
// value to read from. That value is static because the returned reference must outlive the call.
template <class Kind>
const Kind& as(const Command& c) {
    EXPECT_TRUE(std::holds_alternative<Kind>(c.kind));
    static const Kind none{};
    return std::holds_alternative<Kind>(c.kind) ? std::get<Kind>(c.kind) : none;
}

// Expects five commands in a row from index `from`: the master volume, then the groups in the
// order listed below. With `from` 2 this needs at least 7 commands. The ASSERT leaves only this
// helper, not the test that called it.
void expect_volumes(const std::vector<Command>& sent, std::size_t from, const Volumes& v) {
    ASSERT_GE(sent.size(), from + 5);
    EXPECT_EQ(as<Command::MasterVolume>(sent[from]).volume, v.master);
    const std::pair<Group, float> groups[] = {
        {Group::Effects, v.effects}, {Group::Creatures, v.creatures}, {Group::Voices, v.voices}, {Group::Interface, v.interface}};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& g = as<Command::GroupVolume>(sent[from + 1 + i]);
        EXPECT_EQ(g.group, groups[i].first) << i;
        EXPECT_EQ(g.volume, groups[i].second) << i;
    }
}

TEST(SoundBoard, FirstFrameSendsCountdownListenerAndAllVolumes) {
    FakeOutputs outputs;
    Board board(outputs.starter());
    board.open("/nonexistent");
    ASSERT_TRUE(board.feed().has_value());
    board.frame(kHere, kVolumes, 0.75);
    const std::vector<Command> sent = outputs.sent();
    // One countdown, one listener and five volumes.
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(as<Command::StopAfter>(sent[0]).seconds, 0.5f);
    const auto& listener = as<Command::Listener>(sent[1]);
    EXPECT_EQ(listener.x, 1.25f);
    EXPECT_EQ(listener.y, 3.5f);
    EXPECT_EQ(listener.z, -7.0f);
    EXPECT_EQ(listener.yaw, 0.75f);
    expect_volumes(sent, 2, kVolumes);
}

TEST(SoundBoard, VolumesAreResentOnlyWhenOneChanges) {
    FakeOutputs outputs;
    Board board(outputs.starter());
    board.open("/nonexistent");
    board.frame(kHere, kVolumes, 0);
    outputs.sent();

    board.frame(kHere, kVolumes, 0);
    std::vector<Command> sent = outputs.sent();
    // Countdown and listener go out with each forwarded frame; the five volumes are left out
    // because they equal those sent before.
    ASSERT_EQ(sent.size(), 2u);
    as<Command::StopAfter>(sent[0]);
    as<Command::Listener>(sent[1]);

    // One changed group brings back the whole set of five, so the count is 2 + 5 = 7.
    Volumes quieter = kVolumes;
    quieter.voices = 0.1f;
    board.frame(kHere, quieter, 0);
    sent = outputs.sent();
    ASSERT_EQ(sent.size(), 7u);
    expect_volumes(sent, 2, quieter);
}

TEST(SoundBoard, FocusChangesMuteOnceAndUnfocusedFramesSendNothing) {
    FakeOutputs outputs;
    Board board(outputs.starter());
    board.open("/nonexistent");
    // A board starts out focused, so this is no change and sends nothing.
    board.focus(true);  // already focused
    EXPECT_TRUE(outputs.sent().empty());
    board.focus(false);
    board.focus(false);
    std::vector<Command> sent = outputs.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(as<Command::Mute>(sent[0]).muted);

    // The frame is dropped whole while unfocused. Its volumes must not be noted as sent, or the
    // first frame after the return of focus would carry 2 commands instead of 7.
    board.frame(kHere, kVolumes, 0);
    EXPECT_TRUE(outputs.sent().empty());

    board.focus(true);
    sent = outputs.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(as<Command::Mute>(sent[0]).muted);
    board.frame(kHere, kVolumes, 0);
    EXPECT_EQ(outputs.sent().size(), 7u) << "the first forwarded frame still carries every volume";
}

TEST(SoundBoard, FailedStartIsReportedAndTriedAgainByTheNextOpen) {
    FakeOutputs outputs;
    outputs.failures = 1;
    Board board(outputs.starter());
    ::testing::internal::CaptureStderr();
    board.open("/nonexistent");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "quillmarn sound: no speakers here\n");
    EXPECT_FALSE(board.feed().has_value());
    EXPECT_EQ(board.table().cues().size(), 8u) << "the table is loaded all the same";
    // Without an output these calls must do no harm and leave no trace: the frame after the second
    // open still sends all seven commands. Focus ends as true, since an unfocused board would
    // forward nothing.
    board.focus(false);
    board.focus(true);
    board.frame(kHere, kVolumes, 0);

    board.open("/nonexistent");
    EXPECT_EQ(outputs.starts, 2);
    ASSERT_TRUE(board.feed().has_value());
    board.frame(kHere, kVolumes, 0);
    EXPECT_EQ(outputs.sent().size(), 7u);
}

TEST(SoundBoard, LaterOpensReloadTheTableButKeepTheOutput) {
    FakeOutputs outputs;
    Board board(outputs.starter());
    board.open("/nonexistent");
    // Moves the cue's counter to 1, so that the 0 seen after the second open proves that the table
    // was built anew.
    ASSERT_TRUE(board.table().play("land", std::nullopt).has_value());
    EXPECT_EQ(board.table().cues().at("land").next, 1u);
    board.frame(kHere, kVolumes, 0);
    outputs.sent();

    board.open("/elsewhere");
    EXPECT_EQ(outputs.starts, 1);
    EXPECT_EQ(board.table().cues().at("land").next, 0u);
    board.frame(kHere, kVolumes, 0);
    EXPECT_EQ(outputs.sent().size(), 2u) << "the running mixer already has these volumes";
}

TEST(SoundBoard, NothingPlaysBeforeTheFirstOpenAndDroppingTheBoardStopsTheStream) {
    FakeOutputs outputs;
    {
        Board board(outputs.starter());
        EXPECT_TRUE(board.table().cues().empty());
        EXPECT_FALSE(board.table().play("land", std::nullopt).has_value());
        // A frame alone must not start an output; that is left to open.
        board.frame(kHere, kVolumes, 0);
        EXPECT_EQ(outputs.starts, 0);
        board.open("/nonexistent");
        EXPECT_EQ(outputs.live_streams, 1);
    }
    // The inner scope has ended and destroyed the board, and with it the output that owned the
    // stream.
    EXPECT_EQ(outputs.live_streams, 0);
}

TEST(SoundBoard, ListenerBeyondTheFloatRangeIsOutOfHearing) {
    FakeOutputs outputs;
    Board board(outputs.starter());
    board.open("/nonexistent");
    // The largest finite float is about 3.4e38, so 1e300 has no finite counterpart and is expected
    // as infinity with its sign kept. The third coordinate is in range and simply rounds to 0.1f.
    board.frame({1e300, -1e300, 0.1}, kVolumes, 0);
    const std::vector<Command> sent = outputs.sent();
    ASSERT_GE(sent.size(), 2u);
    const auto& listener = as<Command::Listener>(sent[1]);
    EXPECT_EQ(listener.x, std::numeric_limits<float>::infinity());
    EXPECT_EQ(listener.y, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(listener.z, 0.1f);
}

// A cue plays through the running output with its place; without an output
// it is dropped, not kept for later.
TEST(SoundBoard, PlayedCuesGoThroughTheRunningOutputOnly) {
    FakeOutputs outputs;
    outputs.failures = 1;
    Board board(outputs.starter());
    ::testing::internal::CaptureStderr();
    board.open("/nonexistent");
    (void)::testing::internal::GetCapturedStderr();
    board.play("land", qm_audio::Position{1, 2, 3});
    EXPECT_EQ(board.table().cues().at("land").next, 0u) << "nothing was taken from the table";

    board.open("/nonexistent");
    // Falls back to the cue "land", whose gain of 0.7 is checked below. The unknown name sends
    // nothing, so three calls give two commands, and no frame is needed for them to go out.
    board.play("land.blade.hide", qm_audio::Position{1, 2, 3});
    board.play("refuse", std::nullopt);
    board.play("no_such_cue", std::nullopt);
    const std::vector<Command> sent = outputs.sent();
    ASSERT_EQ(sent.size(), 2u);
    const auto& land = as<Command::Play>(sent[0]).request;
    EXPECT_EQ(land.position, (qm_audio::Position{1, 2, 3}));
    EXPECT_EQ(land.gain, 0.7f);
    const auto& refuse = as<Command::Play>(sent[1]).request;
    EXPECT_FALSE(refuse.position.has_value());
    EXPECT_EQ(refuse.group, Group::Interface);
}

struct StrideCase {
    const char* what;
    double speed;  // metres a second along x
    // The cases expect footfalls in mode 0 and none in modes 1, 2 and 4.
    std::uint8_t mode;
    // Chooses the cue: true gives the stone footstep, false the grass one.
    bool on_part;
    double seconds;
    std::size_t footfalls;
    const char* cue;
};

// Footfalls at 60 frames a second: the first half a stride in, then one a
// stride; none off the ground.
TEST(SoundSteps, OneFootfallAStrideOnFootOnly) {
    // A walk's stride is 0.75 m, so the fifth footfall would come at 3.375 m, past the end. The
    // run's tenth comes at 0.6 + 9 × 1.2 = 11.4 m and the next would need 12.6 m.
    const StrideCase cases[] = {
        {"a walk of 3 m", 1.5, 0, false, 2.0, 4, "footstep.grass"},  // at 0.375, 1.125, 1.875, 2.625 m
        {"a walk on a deck", 1.5, 0, true, 2.0, 4, "footstep.stone"},
        {"a run of 12 m", 6.0, 0, false, 2.0, 10, "footstep.grass"},  // 1.2 m strides from 0.6 m
        {"a swim", 1.5, 2, false, 2.0, 0, nullptr},
        {"a fall", 3.0, 1, false, 2.0, 0, nullptr},
        {"a flight", 6.0, 4, false, 2.0, 0, nullptr},
        {"standing", 0.0, 0, false, 2.0, 0, nullptr},
    };
    for (const StrideCase& c : cases) {
        SCOPED_TRACE(c.what);
        Steps steps;
        std::size_t footfalls = 0;
        const double dt = 1.0 / 64;  // exact in binary: the strides do not drift
        // Runs 129 times for 2 s: frame 0 gives the starting place, and the 128 after it cover the
        // full distance.
        for (int frame = 0; frame <= static_cast<int>(c.seconds / dt); ++frame) {
            const auto cue = steps.advance({c.speed * frame * dt, 10, -4}, c.mode, c.on_part, dt);
            if (!cue) continue;
            ++footfalls;
            EXPECT_EQ(*cue, c.cue);
        }
        EXPECT_EQ(footfalls, c.footfalls);
    }
}

// Stopping, a snap of the drawn place and leaving the ground each begin the
// count again, so the next walk's first footfall comes half a stride in.
TEST(SoundSteps, AStopASnapOrAJumpStartsTheStrideAgain) {
    const double dt = 1.0 / 64;
    // Moves x on by 1.5/64 m, about 0.023 m, a frame and counts the footfalls. It takes x by
    // reference, so successive calls continue one path.
    const auto walk = [&](Steps& steps, double& x, int frames, std::uint8_t mode = 0) {
        std::size_t footfalls = 0;
        for (int i = 0; i < frames; ++i) {
            x += 1.5 * dt;
            if (steps.advance({x, 0, 0}, mode, false, dt)) ++footfalls;
        }
        return footfalls;
    };
    Steps steps;
    double x = 0;
    steps.advance({x, 0, 0}, 0, false, dt);
    EXPECT_EQ(walk(steps, x, 40), 1u);  // 0.94 m: one at 0.375 m
    steps.advance({x, 0, 0}, 0, false, dt);  // stood still a frame
    // 15 frames make 0.352 m, just short of 0.375 m; the 2 after them reach 0.398 m. This pair of
    // calls is repeated below to show each time that the count began at zero.
    EXPECT_EQ(walk(steps, x, 15), 0u);  // 0.35 m: not yet half a stride
    EXPECT_EQ(walk(steps, x, 2), 1u);
    x += 30;  // the place snapped
    EXPECT_FALSE(steps.advance({x, 0, 0}, 0, false, dt));
    EXPECT_EQ(walk(steps, x, 15), 0u);
    EXPECT_EQ(walk(steps, x, 2), 1u);
    // 30 frames are 0.70 m, enough for a footfall on the ground.
    EXPECT_EQ(walk(steps, x, 30, 1), 0u);  // in the air
    EXPECT_EQ(walk(steps, x, 15), 0u);
    EXPECT_EQ(walk(steps, x, 2), 1u);
    // A frame of 1.5 s on a busy machine carries 6 m of running: a footfall,
    // not a snap, and the stride goes on.
    x += 6;
    // 6 m in 1.5 s is 4 m/s, while the 30 m jump above took 1/64 s, or 1920 m/s. Several strides
    // were passed, but one call can return one cue at most.
    EXPECT_TRUE(steps.advance({x, 0, 0}, 0, false, 1.5));
    // A place that is not a number walks nowhere.
    EXPECT_FALSE(steps.advance({std::nan(""), 0, 0}, 0, false, dt));
    EXPECT_FALSE(steps.advance({x, 0, 0}, 0, false, dt));
}

}  // namespace
}  // namespace qm_client::sound
