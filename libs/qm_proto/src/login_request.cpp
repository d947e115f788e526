/*
 * Wraps a serialized login request in a JSON object with the version first; serialize has to
 * append to the body, not replace it.
 */
#include "qm_proto/login_request.hpp"

namespace qm_proto {

void LoginRequest::serialize(std::string& out) const { qm_json::write(out, *this); }

std::string login_request_body(const LoginRequest& request) {
    std::string body;
    body.reserve(128);
    body += R"({"version":)";
    qm_json::append_unsigned(body, kLoginVersion);
    body += R"(,"request":)";
    request.serialize(body);
    body += '}';
    return body;
}

}  // namespace qm_proto
