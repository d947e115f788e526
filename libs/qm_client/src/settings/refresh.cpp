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

// Operations that wait for the in-world app: it sends them during a world
// session, for the character being played.
bool character_scoped(const Operation& o) {
    if (const auto* read = std::get_if<op::ReadMacros>(&o.value)) return read->character;
    if (const auto* write = std::get_if<op::WriteMacro>(&o.value)) return write->character;
    if (const auto* del = std::get_if<op::DeleteMacro>(&o.value)) return is_character_macro(del->id);
    return false;
}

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
bool refresh_account(const std::filesystem::path& path, auth::Session& link, const std::string& token,
                     bool read_all, const std::vector<Operation>& to_send, AccountCopy& copy) {
    std::uint64_t counter = 0;
    if (read_all) {
        // Nothing is settled until every read is in: a run that ends here
        // leaves the file as it was.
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
        for (auto& [read, answer] : aside) {
            if (!copy.settle(path, read, std::move(answer))) return false;
        }
    }
    for (const Operation& operation : to_send) {
        Reply reply;
        if (judge(exchange(operation, counter, link, token), false, reply) != Judged::Accepted) return false;
        if (!copy.settle(path, operation, std::move(reply))) return false;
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

void run_refresh(const std::filesystem::path& path, const auth::Connector& connect,
                 const std::string& session_token, bool read_all, qm_core::Channel<AccountCopy>::Sender& out) {
    const std::lock_guard refresh_lock(REFRESH_LOCK);
    AccountCopy copy = AccountCopy::load(path);
    out.send(copy);
    // Fixed at the start: an operation queued meanwhile waits for the next run.
    std::vector<Operation> to_send;
    for (const Operation& o : copy.pending) {
        if (!character_scoped(o)) to_send.push_back(o);
    }
    if (!read_all && to_send.empty()) return;
    std::unique_ptr<auth::Session> link = connect ? connect().session : nullptr;
    if (!link) return;
    const bool complete = refresh_account(path, *link, session_token, read_all, to_send, copy);
    if (complete) out.send(copy);
    link->close();
}

qm_core::Channel<AccountCopy>::Receiver AccountCopy::refresh_login(std::uint64_t account_id, qm_net::ClientConfig config,
                                                          std::string session_token, bool read_all) {
    auto [sender, receiver] = qm_core::Channel<AccountCopy>::make();
    // Detached: the run ends by itself, and its sends after the receiver is
    // gone are dropped.
    std::thread([account_id, config = std::move(config), token = std::move(session_token), read_all,
                 out = std::move(sender)]() mutable {
        const std::optional<std::filesystem::path> path = AccountCopy::path(account_id);
        if (!path) return;
        auto connect = auth::net_connector(std::move(config));
        run_refresh(*path, connect ? *connect : auth::Connector(), token, read_all, out);
    }).detach();
    return std::move(receiver);
}

}  // namespace qm_client::settings
