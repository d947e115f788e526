#include <gtest/gtest.h>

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
    struct Counted final : qm_audio::output::Stream {
        explicit Counted(int& live) : live(live) { ++live; }
        ~Counted() override { --live; }
        int& live;
    };

    int failures = 0;
    int starts = 0;
    int live_streams = 0;
    std::optional<qm_audio::Heard> heard;

    Board::StartOutput starter() {
        return [this]() -> std::expected<qm_audio::output::Output, std::string> {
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

    std::vector<Command> sent() {
        std::vector<Command> out;
        if (!heard) return out;
        while (std::optional<Command> c = heard->receive()) out.push_back(std::move(*c));
        return out;
    }
};

constexpr std::array<double, 3> kHere{1.25, 3.5, -7.0};
constexpr Volumes kVolumes{0.9f, 0.8f, 0.7f, 0.6f, 0.5f};

template <class Kind>
const Kind& as(const Command& c) {
    EXPECT_TRUE(std::holds_alternative<Kind>(c.kind));
    static const Kind none{};
    return std::holds_alternative<Kind>(c.kind) ? std::get<Kind>(c.kind) : none;
}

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
    ASSERT_EQ(sent.size(), 2u);
    as<Command::StopAfter>(sent[0]);
    as<Command::Listener>(sent[1]);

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
    board.focus(true);  // already focused
    EXPECT_TRUE(outputs.sent().empty());
    board.focus(false);
    board.focus(false);
    std::vector<Command> sent = outputs.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(as<Command::Mute>(sent[0]).muted);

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
        board.frame(kHere, kVolumes, 0);
        EXPECT_EQ(outputs.starts, 0);
        board.open("/nonexistent");
        EXPECT_EQ(outputs.live_streams, 1);
    }
    EXPECT_EQ(outputs.live_streams, 0);
}

TEST(SoundBoard, ListenerBeyondTheFloatRangeIsOutOfHearing) {
    FakeOutputs outputs;
    Board board(outputs.starter());
    board.open("/nonexistent");
    board.frame({1e300, -1e300, 0.1}, kVolumes, 0);
    const std::vector<Command> sent = outputs.sent();
    ASSERT_GE(sent.size(), 2u);
    const auto& listener = as<Command::Listener>(sent[1]);
    EXPECT_EQ(listener.x, std::numeric_limits<float>::infinity());
    EXPECT_EQ(listener.y, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(listener.z, 0.1f);
}

}  // namespace
}  // namespace qm_client::sound
