// A login service for tests: the QUIC test service with a certificate from
// the active test root, and the pin files and record a client needs for it.
#pragma once

#include <string>
#include <string_view>

#include "qm_net/client_config.hpp"
#include "qm_net/testing/quic_server.hpp"
#include "qm_net/testing/run.hpp"
#include "qm_proto/login_response.hpp"

namespace qm_net::testing {

inline constexpr std::string_view kLoginName = "login.test";

class LoginService {
public:
    struct Mode {
        std::string address = "127.0.0.1";
        // The service offers QUIC datagrams on its connections.
        bool datagrams = false;
    };

    explicit LoginService(QuicTestServer::Handler handler, std::string address = "127.0.0.1");
    LoginService(QuicTestServer::Handler handler, Mode mode);

    // Server, certificate name and the two pin files; no world.
    ClientConfig config() const;
    const QuicTestServer& server() const { return server_; }
    const TempFolder& folder() const { return folder_; }

private:
    TempFolder folder_;
    QuicTestServer server_;
};

// The answer as the service sends it: length and JSON.
std::string answer(const qm_proto::LoginResponse& response);

// The text of a string member in a request body ("session_token"), for
// handlers that answer by what was asked; empty when absent.
std::string member_text(const std::string& body, std::string_view name);

}  // namespace qm_net::testing
