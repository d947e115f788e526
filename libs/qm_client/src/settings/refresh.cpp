#include "qm_client/settings/refresh.hpp"

#include <array>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qm_client::settings {
namespace {

using qm_proto::LoginResponse;
namespace op = qm_proto::settings::operation;

// What the service knows instead of "read_account", asked in this order.
constexpr std::array<std::string_view, 6> kFallbackSections{
    "bindings.keyboard_mouse", "bindings.gamepad", "bindings.remote", "bindings.touch", "interface", "action_bar"};

// An answer that ends the run: the service cannot take more right now.
bool gives_up(const Reply& reply) {
    return reply.reason == ReplyReason::kUnavailable || reply.reason == ReplyReason::kRate;
}

enum class Judged { Accepted, Fallback, End };

// "settings" answers are taken unless they say unavailable or rate; a
// rejection as invalid_request means the service does not know the read.
Judged judge(const std::optional<LoginResponse>& answer, bool fallback_allowed, Reply& reply) {
    if (!answer) return Judged::End;
    if (const auto* settings = std::get_if<LoginResponse::Settings>(&answer->value)) {
        if (gives_up(settings->reply)) return Judged::End;
        reply = settings->reply;
        return Judged::Accepted;
    }
    const auto* rejected = std::get_if<LoginResponse::Rejected>(&answer->value);
    if (fallback_allowed && rejected && rejected->reason == qm_proto::RejectReason::kInvalidRequest) {
        return Judged::Fallback;
    }
    return Judged::End;
}

// The exchange with the service; false when the run ended early.
bool refresh_account(AccountSettings& owner, const AccountSettings::LoginWork& work, auth::Session& link,
                     const std::string& token, bool read_all) {
    const std::uint64_t account = work.account;
    std::uint64_t counter = 0;
    if (read_all) {
        // Nothing is settled until every read is in: a run that ends here
        // leaves the copy as it was.
        std::vector<std::pair<Operation, Reply>> aside;
        const Operation read_account{op::ReadAccount{}};
        Reply reply;
        const Judged first = judge(exchange(read_account, counter, link, token), true, reply);
        if (first == Judged::End) return false;
        if (first == Judged::Accepted) {
            aside.emplace_back(read_account, std::move(reply));
        } else {
            std::vector<Operation> reads;
            for (const std::string_view section : kFallbackSections) {
                reads.push_back(Operation{op::ReadSection{std::string(section)}});
            }
            reads.push_back(Operation{op::ReadMacros{false}});
            for (const Operation& read : reads) {
                Reply answer;
                if (judge(exchange(read, counter, link, token), false, answer) != Judged::Accepted) return false;
                aside.emplace_back(read, std::move(answer));
            }
        }
        for (auto& [read, answer] : aside) owner.settle(account, read, std::move(answer));
    }
    for (const Operation& first : work.operations) {
        // A write the world sends already, or one a newer write replaced,
        // is not sent again; a newer write of a section this run sent comes
        // back to it once the answer is in.
        if (!owner.begin_send(work.sender, first)) continue;
        std::optional<Operation> held = first;
        while (held) {
            Reply reply;
            if (judge(exchange(*held, counter, link, token), false, reply) != Judged::Accepted) {
                (void)owner.end_send(work.sender, *held, false);
                return false;
            }
            owner.settle(account, *held, std::move(reply));
            held = owner.end_send(work.sender, *held, true);
        }
    }
    return true;
}

}  // namespace

std::optional<qm_proto::LoginResponse> exchange(const Operation& operation, std::uint64_t& counter,
                                                auth::Session& link, const std::string& session_token) {
    ++counter;
    qm_proto::LoginRequest request{
        qm_proto::LoginRequest::Settings{session_token, qm_proto::settings::Request{counter, operation}}};
    return link.request(request);
}

bool run_refresh(AccountSettings& owner, const auth::Connector& connect, const std::string& session_token,
                 bool read_all) {
    const std::lock_guard refresh_lock(REFRESH_LOCK);
    // Taken once the lock is held, so a run started meanwhile does not send
    // again what the run before it settled; fixed from here on: an operation
    // queued meanwhile waits for the next run.
    const std::optional<AccountSettings::LoginWork> work = owner.login_work();
    if (!work) return false;
    if (!read_all && work->operations.empty()) return true;
    std::unique_ptr<auth::Session> link = connect ? connect().session : nullptr;
    if (!link) return false;
    const bool complete = refresh_account(owner, *work, *link, session_token, read_all);
    link->close();
    return complete;
}

void refresh_login(std::shared_ptr<AccountSettings> owner, qm_net::ClientConfig config, std::string session_token,
                   bool read_all) {
    // Detached: the run ends by itself, and the owner lives as long as it does.
    std::thread([owner = std::move(owner), config = std::move(config), token = std::move(session_token),
                 read_all]() mutable {
        auto connect = auth::net_connector(std::move(config));
        (void)run_refresh(*owner, connect ? *connect : auth::Connector(), token, read_all);
    }).detach();
}

}  // namespace qm_client::settings
