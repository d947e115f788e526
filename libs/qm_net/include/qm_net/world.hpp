// The world service's side of the client configuration.
#pragma once

#include "qm_net/quic_config.hpp"

namespace qm_net::world {

// The world service's QUIC configuration (ALPN "quillmarn-world/1"): the
// same pinned trust as the login one, the world's transport settings.
Result<SharedQuicConfig> client_config(Certificate active, Certificate backup);

}  // namespace qm_net::world
