/*
 * Copies the notice and stop under the lock, and notes when somebody last looked.
 */
#include "qm_client/front/notice.hpp"

namespace qm_client::front::notice {

Snapshot snapshot(Shared& shared, Instant now) {
    const std::lock_guard lock(shared.mutex);
    shared.state.last_looked = now;
    return Snapshot{shared.state.notice, shared.state.stop};
}

}  // namespace qm_client::front::notice
