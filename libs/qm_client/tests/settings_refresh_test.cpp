// The settings refresh run over a scripted login connection and an account
// copy file in a private folder.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <sstream>

#include "qm_client/settings/refresh.hpp"
#include "qm_core/macros.hpp"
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
    // When set, answers every request in the script's place.
    std::function<std::optional<LoginResponse>(const qm_proto::settings::Request&)> answer;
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
        if (script_.answer) return script_.answer(settings->request);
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

qm_proto::Bytes bytes_of(std::string_view text) { return qm_proto::Bytes(text.begin(), text.end()); }

Operation write_interface(std::string value) {
    return Operation{op::WriteSection{"interface", 0, qm_proto::Bytes(value.begin(), value.end())}};
}

struct RefreshRun {
    qm_client::testing::TempFolder folder;
    std::filesystem::path path = folder.path() / "7.json";
    std::ostringstream said;
    AccountSettings owner{[this](std::uint64_t) { return std::optional(path); }, &said};
    Script script;
    bool complete = false;

    RefreshRun() { owner.set_account(7); }
    void queue(std::vector<Operation> ops) {
        for (Operation& o : ops) ASSERT_EQ(owner.queue(std::move(o)), std::nullopt);
    }
    void go(bool read_all) { complete = run_refresh(owner, connector(script), "token", read_all); }
};

qm_proto::Bytes record_of(std::string name) {
    qm_core::macros::Macro macro;
    macro.name = std::move(name);
    return macro.encode().value_or(qm_proto::Bytes{});
}

TEST(SettingsRefresh, NothingToSendEndsWithoutConnecting) {
    RefreshRun run;
    // Character macros wait for the world session.
    run.queue({Operation{op::WriteMacro{true, std::nullopt, 0, record_of("c")}},
               Operation{op::DeleteMacro{kCharacterMacroBit | 4, 1}}});
    const std::uint64_t changes = run.owner.changes();
    run.go(false);
    EXPECT_TRUE(run.complete);
    EXPECT_EQ(run.script.connects, 0);
    EXPECT_EQ(run.owner.changes(), changes);
    EXPECT_EQ(run.owner.copy().pending.size(), 2u);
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
    EXPECT_TRUE(run.complete);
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
        const AccountCopy before = run.owner.copy();
        run.script.answers.push_back(ending);
        run.go(true);
        EXPECT_EQ(run.script.asked.size(), 1u);  // no queued operation was sent
        EXPECT_FALSE(run.complete);
        EXPECT_EQ(run.owner.copy(), before);
        EXPECT_EQ(AccountCopy::load(run.path).pending.size(), 1u);
        EXPECT_EQ(run.script.closes, 1);
    }
}

TEST(SettingsRefresh, AnUnavailableAnswerKeepsBothQueuedOperations) {
    RefreshRun run;
    run.queue({write_interface("{}"), Operation{op::WriteMacro{false, std::nullopt, 0, record_of("a")}}});
    run.script.answers.push_back(reply_with(ReplyReason::kUnavailable));
    run.go(false);
    EXPECT_EQ(run.script.asked.size(), 1u);
    EXPECT_EQ(run.owner.copy().pending.size(), 2u);
    EXPECT_EQ(AccountCopy::load(run.path).pending.size(), 2u);
    EXPECT_FALSE(run.complete);
}

TEST(SettingsRefresh, AcceptedAnswersLeaveTheQueueAndTheFile) {
    RefreshRun run;
    run.queue({write_interface("{}"), Operation{op::WriteMacro{false, std::nullopt, 0, record_of("a")}}});
    run.go(false);
    EXPECT_EQ(run.script.asked.size(), 2u);
    EXPECT_TRUE(run.complete);
    EXPECT_TRUE(run.owner.copy().pending.empty());
    EXPECT_TRUE(AccountCopy::load(run.path).pending.empty());
}

// A run after another one sends only what is still queued when it starts:
// the first one's settled writes are not sent twice.
TEST(SettingsRefresh, ARunTakesTheQueueAsTheRunBeforeItLeftIt) {
    RefreshRun run;
    run.queue({Operation{op::WriteMacro{false, std::nullopt, 0, record_of("a")}}});
    run.go(false);
    run.queue({write_interface("{}")});
    run.go(false);
    ASSERT_EQ(run.script.asked.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<op::WriteMacro>(run.script.asked[0].operation.value));
    EXPECT_TRUE(std::holds_alternative<op::WriteSection>(run.script.asked[1].operation.value));
}

// A copy that cannot be kept on this device (a folder in the file's place)
// still sends the player's changes, and the service's values still apply.
TEST(SettingsRefresh, AnUnwritableCopySendsItsChangesAndTakesTheServicesValues) {
    RefreshRun run;
    qm_client::testing::write_file(run.path / "inside", "x");
    run.queue({write_interface(R"({"text_scale":1.5})")});
    Reply whole;
    whole.sections["action_bar"] = Copy{3, qm_proto::Bytes{'[', ']'}};
    run.script.answers.push_back(LoginResponse{LoginResponse::Settings{0, whole}});
    Reply written;
    written.current = Copy{4, qm_proto::Bytes{'{', '}'}};
    run.script.answers.push_back(LoginResponse{LoginResponse::Settings{0, written}});
    run.go(true);
    EXPECT_TRUE(run.complete);
    ASSERT_EQ(run.script.asked.size(), 2u);
    EXPECT_EQ(run.script.asked[1].operation, write_interface(R"({"text_scale":1.5})"));
    const AccountCopy held = run.owner.copy();
    EXPECT_TRUE(held.pending.empty());
    EXPECT_EQ(held.sections.at("action_bar").version, 3);
    EXPECT_EQ(held.sections.at("interface").version, 4);
    const std::string said = run.said.str();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// The service's side of one section: a write on the version it holds is
// stored under the next version, any other is refused as a conflict with
// the service's copy.
struct VersionedSection {
    Copy held;

    Reply answer(const Operation& operation) {
        const auto& write = std::get<op::WriteSection>(operation.value);
        Reply reply;
        if (write.version == held.version) {
            held = Copy{held.version + 1, write.value};
        } else {
            reply.reason = ReplyReason::kConflict;
        }
        reply.current = held;
        return reply;
    }
};

std::string text_of(const qm_proto::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The camera set in the world travels through the world's link; the theme
// set on the settings screen meanwhile starts a refresh run. Sent at once,
// the theme's write carries the version the camera's replaces and the
// service refuses it as a conflict: the theme would be lost. The run leaves
// the section to the world, which sends the theme on the service's new
// version once the camera's answer is in.
TEST(SettingsRefresh, AWriteOfASectionTheWorldSendsGoesOutAfterTheWorldsAnswer) {
    RefreshRun run;
    VersionedSection service{Copy{3, qm_proto::Bytes{'{', '}'}}};
    ASSERT_TRUE(run.owner.edit([&](AccountCopy& copy) {
        copy.sections["interface"] = service.held;
        return true;
    }));
    const AccountSettings::Sender world = run.owner.sender();
    const std::optional<Operation> camera = run.owner.queue_section("interface", R"({"camera_sensitivity":2})");
    ASSERT_TRUE(camera);
    ASSERT_TRUE(run.owner.begin_send(world, *camera));

    ASSERT_TRUE(run.owner.queue_interface(bytes_of(R"({"theme":"day"})")));
    run.script.answer = [&](const qm_proto::settings::Request& request) {
        return std::optional(LoginResponse{LoginResponse::Settings{request.request, service.answer(request.operation)}});
    };
    run.go(false);
    EXPECT_TRUE(run.script.asked.empty());

    run.owner.settle(7, *camera, service.answer(*camera));
    const std::optional<Operation> theme = run.owner.end_send(world, *camera, true);
    ASSERT_TRUE(theme);
    EXPECT_EQ(std::get<op::WriteSection>(theme->value).version, 4);
    run.owner.settle(7, *theme, service.answer(*theme));
    EXPECT_EQ(run.owner.end_send(world, *theme, true), std::nullopt);

    EXPECT_EQ(service.held.version, 5);
    EXPECT_EQ(text_of(service.held.value), R"({"theme":"day"})");
    EXPECT_TRUE(run.owner.copy().pending.empty());
    EXPECT_EQ(run.owner.copy().sections.at("interface"), service.held);
}

// The other way round: a write queued while the run's write of the section
// travels waits for its answer and goes out in the same run on the
// service's new version; the world may not send it meanwhile.
TEST(SettingsRefresh, AWriteQueuedWhileTheRunsWriteTravelsGoesOutNextOnTheNewVersion) {
    RefreshRun run;
    VersionedSection service{Copy{0, {}}};
    const AccountSettings::Sender world = run.owner.sender();
    run.queue({write_interface(R"({"theme":"day"})")});
    run.script.answer = [&](const qm_proto::settings::Request& request) {
        if (run.script.asked.size() == 1) {
            const std::optional<Operation> camera =
                run.owner.queue_section("interface", R"({"camera_sensitivity":2})");
            EXPECT_TRUE(camera && !run.owner.begin_send(world, *camera));
        }
        return std::optional(LoginResponse{LoginResponse::Settings{request.request, service.answer(request.operation)}});
    };
    run.go(false);
    EXPECT_TRUE(run.complete);
    ASSERT_EQ(run.script.asked.size(), 2u);
    EXPECT_EQ(std::get<op::WriteSection>(run.script.asked[1].operation.value).version, 1);
    EXPECT_EQ(service.held.version, 2);
    EXPECT_EQ(text_of(service.held.value), R"({"camera_sensitivity":2})");
    EXPECT_TRUE(run.owner.copy().pending.empty());
}

}  // namespace
}  // namespace qm_client::settings
