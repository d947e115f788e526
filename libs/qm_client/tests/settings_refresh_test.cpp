// The settings refresh run over a scripted login connection and an account
// copy file in a private folder.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "qm_client/settings/refresh.hpp"
#include "temp_folder.hpp"

namespace qm_client::settings {
namespace {

using qm_proto::LoginRequest;
using qm_proto::LoginResponse;
namespace op = qm_proto::settings::operation;

// Answers each settings request with the next scripted answer (an
// accepted empty reply once the script is spent) and keeps what was asked.
struct Script {
    std::vector<qm_proto::settings::Request> asked;
    std::deque<std::optional<LoginResponse>> answers;
    int connects = 0;
    int closes = 0;
};

class ScriptedLink final : public auth::Session {
public:
    explicit ScriptedLink(Script& script) : script_(script) {}
    std::optional<LoginResponse> request(const LoginRequest& request) override {
        const auto* settings = std::get_if<LoginRequest::Settings>(&request.value);
        if (!settings) return std::nullopt;
        EXPECT_EQ(settings->session_token, "token");
        script_.asked.push_back(settings->request);
        if (script_.answers.empty()) return LoginResponse{LoginResponse::Settings{settings->request.request, Reply{}}};
        std::optional<LoginResponse> next = std::move(script_.answers.front());
        script_.answers.pop_front();
        return next;
    }
    void close() override { ++script_.closes; }

private:
    Script& script_;
};

auth::Connector connector(Script& script) {
    return [&script]() -> std::unique_ptr<auth::Session> {
        ++script.connects;
        return std::make_unique<ScriptedLink>(script);
    };
}

LoginResponse reply_with(std::optional<ReplyReason> reason) {
    Reply r;
    r.reason = reason;
    return LoginResponse{LoginResponse::Settings{0, r}};
}

Operation write_interface(std::string value) {
    return Operation{op::WriteSection{"interface", 0, qm_proto::Bytes(value.begin(), value.end())}};
}

struct RefreshRun {
    qm_client::testing::TempFolder folder;
    std::filesystem::path path = folder.path() / "7.json";
    Script script;
    std::vector<AccountCopy> copies;

    void queue(std::vector<Operation> ops) {
        AccountCopy copy;
        copy.pending = std::move(ops);
        ASSERT_TRUE(copy.save(path));
    }
    void go(bool read_all) {
        auto [sender, receiver] = qm_core::Channel<AccountCopy>::make();
        run_refresh(path, connector(script), "token", read_all, sender);
        while (auto copy = receiver.try_receive()) copies.push_back(std::move(*copy));
    }
};

TEST(SettingsRefresh, NothingToSendSendsTheLoadedCopyWithoutConnecting) {
    RefreshRun run;
    // Character macros wait for the world session.
    run.queue({Operation{op::WriteMacro{true, std::nullopt, 0, {1}}},
               Operation{op::DeleteMacro{kCharacterMacroBit | 4, 1}}});
    run.go(false);
    EXPECT_EQ(run.script.connects, 0);
    ASSERT_EQ(run.copies.size(), 1u);
    EXPECT_EQ(run.copies[0].pending.size(), 2u);
    EXPECT_EQ(AccountCopy::load(run.path).pending.size(), 2u);
}

TEST(SettingsRefresh, UnknownReadAccountFallsBackToEachReadOnTheSameConnection) {
    RefreshRun run;
    run.script.answers.push_back(
        LoginResponse{LoginResponse::Rejected{qm_proto::RejectReason::kInvalidRequest, std::nullopt, std::nullopt}});
    run.go(true);
    EXPECT_EQ(run.script.connects, 1);
    ASSERT_EQ(run.script.asked.size(), 8u);
    EXPECT_TRUE(std::holds_alternative<op::ReadAccount>(run.script.asked[0].operation.value));
    const std::vector<std::string> sections{"bindings.keyboard_mouse", "bindings.gamepad", "bindings.remote",
                                            "bindings.touch", "interface", "action_bar"};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(run.script.asked[i].request, i + 1);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(std::get<op::ReadSection>(run.script.asked[i + 1].operation.value).section, sections[i]);
    }
    EXPECT_FALSE(std::get<op::ReadMacros>(run.script.asked[7].operation.value).character);
    EXPECT_EQ(run.copies.size(), 2u);  // loaded, then final
    EXPECT_EQ(run.script.closes, 1);
}

TEST(SettingsRefresh, RefusalsDuringTheReadsEndTheRunAndSettleNothing) {
    const std::optional<LoginResponse> endings[] = {
        LoginResponse{LoginResponse::Rejected{qm_proto::RejectReason::kBusy, std::nullopt, std::nullopt}},
        reply_with(ReplyReason::kRate),
        std::nullopt,  // the exchange failed
    };
    for (const std::optional<LoginResponse>& ending : endings) {
        RefreshRun run;
        run.queue({write_interface("{}")});
        run.script.answers.push_back(ending);
        run.go(true);
        EXPECT_EQ(run.script.asked.size(), 1u);  // no queued operation was sent
        EXPECT_EQ(run.copies.size(), 1u);         // no final copy
        EXPECT_EQ(AccountCopy::load(run.path).pending.size(), 1u);
        EXPECT_EQ(run.script.closes, 1);
    }
}

TEST(SettingsRefresh, AnUnavailableAnswerKeepsBothQueuedOperations) {
    RefreshRun run;
    run.queue({write_interface("{\"a\":1}"), Operation{op::WriteMacro{false, std::nullopt, 0, {2}}}});
    run.script.answers.push_back(reply_with(ReplyReason::kUnavailable));
    run.go(false);
    EXPECT_EQ(run.script.asked.size(), 1u);
    EXPECT_EQ(AccountCopy::load(run.path).pending.size(), 2u);
    EXPECT_EQ(run.copies.size(), 1u);
}

TEST(SettingsRefresh, AcceptedAnswersLeaveTheQueueAndTheFinalCopySaysSo) {
    RefreshRun run;
    run.queue({write_interface("{\"a\":1}"), Operation{op::WriteMacro{false, std::nullopt, 0, {2}}}});
    run.go(false);
    EXPECT_EQ(run.script.asked.size(), 2u);
    EXPECT_TRUE(AccountCopy::load(run.path).pending.empty());
    ASSERT_EQ(run.copies.size(), 2u);
    EXPECT_TRUE(run.copies[1].pending.empty());
}

}  // namespace
}  // namespace qm_client::settings
