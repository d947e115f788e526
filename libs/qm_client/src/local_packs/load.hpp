// The loader's work, run on the calling thread: the loader thread runs it
// with a sender of its channel, the tests with a function that watches each
// step.
#pragma once

#include <functional>

#include "qm_client/local_packs.hpp"

namespace qm_client::local_packs {

// Hands one event to the front end; false once nobody listens any more,
// which ends the load at once.
using Send = std::function<bool(LoadEvent)>;

// Loads the tile of `input`, sending progress and then exactly one Loaded or
// Failed, unless a send is refused first.
void load(const LoadInput& input, const Send& send);

}  // namespace qm_client::local_packs
