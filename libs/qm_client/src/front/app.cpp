#include "qm_client/front/app.hpp"

namespace qm_client::front {

bool RateLimit::runs(Instant now) const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
    return static_cast<std::uint64_t>(elapsed < 0 ? 0 : elapsed) < wait_seconds;
}

bool FrontApp::code_limited() const {
    using qm_proto::sign_in_value::kEmailCode;
    using qm_proto::sign_in_value::kTextCode;
    return rate_limit && requested_method && (*requested_method == kEmailCode || *requested_method == kTextCode);
}

}  // namespace qm_client::front
