/*
 * Maps a numeric close code to the reason a run ended.
 */
#include "qm_net/link.hpp"

namespace qm_net::walk::network {

std::optional<EndReason> EndReason::of_close_code(std::uint64_t code) {
    switch (code) {
        case 0: return of(Code::kStopped);
        case 2: return of(Code::kBanned);
        case 3: return of(Code::kElsewhere);
        case 4: return of(Code::kProtocolViolation);
        case 5: return of(Code::kReplaced);
        case 6: return of(Code::kNotReading);
        case 7: return of(Code::kSessionClosed);
        // Code 1 and codes above 7 have no end reason; the caller has to handle none.
        default: return std::nullopt;
    }
}

}  // namespace qm_net::walk::network
