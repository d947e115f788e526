/*
 * Joins the QUIC test service to the test roots: the server's certificate is signed by the active
 * root, and both pinned roots are written to the temporary folder whose paths config() hands to a
 * client.
 */
#include "qm_net/testing/login_service.hpp"

#include "qm_net/testing/pki.hpp"

namespace qm_net::testing {

LoginService::LoginService(QuicTestServer::Handler handler, std::string address)
    : LoginService(std::move(handler), Mode{.address = std::move(address)}) {}

LoginService::LoginService(QuicTestServer::Handler handler, Mode mode)
    : server_({.identity = test_roots().active.issue(kLoginName), .address = std::move(mode.address),
               .handler = std::move(handler), .login_datagrams = mode.datagrams}) {
    folder_.write("active.pem", test_roots().active.pem());
    folder_.write("backup.pem", test_roots().backup.pem());
}

ClientConfig LoginService::config() const {
    return {server_.server(), std::string(kLoginName), folder_ / "active.pem", folder_ / "backup.pem", std::nullopt};
}

std::string answer(const qm_proto::LoginResponse& response) { return framed(qm_json::to_json(response)); }

std::string member_text(const std::string& body, std::string_view name) {
    // Matches the member with no space around the colon: for the name "a", the body {"a":"xy"} is
    // searched for "a":" and the text up to the next quote, xy, is returned.
    const std::string key = "\"" + std::string(name) + "\":\"";
    const std::size_t at = body.find(key);
    if (at == std::string::npos) return {};
    const std::size_t start = at + key.size();
    return body.substr(start, body.find('"', start) - start);
}

}  // namespace qm_net::testing
