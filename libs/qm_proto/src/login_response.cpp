/*
 * Reads a login response from bytes, or from text by viewing its characters as bytes without a
 * copy.
 */
#include "qm_proto/login_response.hpp"

namespace qm_proto {

bool LoginResponse::deserialize(qm_json::Reader& in, LoginResponse& out) {
    return qm_json::Kind<LoginResponse>::read(in, out);
}

std::expected<LoginResponse, InvalidLoginResponse> read_login_response(std::span<const std::uint8_t> payload) {
    qm_json::Reader in(payload);
    LoginResponse response;
    // Both steps must succeed; whichever one fails, the caller gets the same error and no reason.
    if (!LoginResponse::deserialize(in, response) || !in.finish()) return std::unexpected(InvalidLoginResponse{});
    return response;
}

std::expected<LoginResponse, InvalidLoginResponse> read_login_response(std::string_view payload) {
    return read_login_response(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

}  // namespace qm_proto
