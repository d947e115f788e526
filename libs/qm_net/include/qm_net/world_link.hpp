// The world link thread: the owner of the client's connection to the world
// service for one attach of the in-world application. It checks that the two
// pin files hold the operator's two roots, builds a single-threaded runtime
// and runs the world client task on it until the task returns; everything it
// has to say goes on the link channel.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <asio/io_context.hpp>

#include "qm_net/client_config.hpp"
#include "qm_net/commands.hpp"
#include "qm_net/link.hpp"
#include "qm_net/packs/tickets.hpp"
#include "qm_net/world_client.hpp"

namespace qm_net::walk::network {

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 of the DER bytes of the certificate each pin file must hold.
struct PinnedRoots {
    Digest root_a{};  // in the active_root file
    Digest root_b{};  // in the backup_root file
};

// The operator's two roots, built into the client.
extern const PinnedRoots kOwnerRoots;

// Builds the runtime the world client task runs on: one thread, with I/O and
// timers. The system calls beneath it can fail, which it reports by throwing.
using RuntimeBuilder = std::unique_ptr<asio::io_context> (*)();
std::unique_ptr<asio::io_context> single_thread_runtime();

struct StartRecord {
    LinkSender link;
    ClientConfig config;
    packs::TicketProvider tickets;
    world_client::CommandReceiver commands;
    bool desktop_tier = true;
    world_client::Options options{};
    PinnedRoots roots = kOwnerRoots;
    // Tests stand in a runtime that cannot be built.
    RuntimeBuilder build_runtime = single_thread_runtime;
};

class Network {
public:
    // The thread's body: returns when the run has ended.
    static void start(StartRecord record);
};

// The pin check of a thread start: both files are read (the backup only after
// the active one), each must hold exactly one certificate, and the two must
// be the pinned roots, Root A first.
Result<void> check_pinned_roots(const ClientConfig& config, const PinnedRoots& roots);

}  // namespace qm_net::walk::network
