#include "qm_net/world_link.hpp"

#include <exception>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <openssl/sha.h>

#include "qm_net/certificates.hpp"
#include "qm_net/owner_roots.hpp"

namespace qm_net::walk::network {

// The service operator's Root A and Root B. Only these two certificates, and
// in this order, may stand in the pin files the client is given. Their
// digests are a build setting: the operator's for a release, the machine's
// development roots otherwise.
const PinnedRoots kOwnerRoots{
    .root_a = {QM_OWNER_ROOT_A_DIGEST},
    .root_b = {QM_OWNER_ROOT_B_DIGEST},
};

namespace {

Digest sha256(const Certificate& der) {
    Digest out{};
    SHA256(der.data(), der.size(), out.data());
    return out;
}

}  // namespace

Result<void> check_pinned_roots(const ClientConfig& config, const PinnedRoots& roots) {
    auto active = load_certificates(config.active_root);
    if (!active) return std::unexpected(std::move(active.error()));
    auto backup = load_certificates(config.backup_root);
    if (!backup) return std::unexpected(std::move(backup.error()));
    if (active->size() != 1 || backup->size() != 1) {
        return std::unexpected(Error("each root file must contain exactly one certificate"));
    }
    if (sha256(active->front()) != roots.root_a || sha256(backup->front()) != roots.root_b) {
        return std::unexpected(Error("world client trusts only the owner's pinned Root A and Root B"));
    }
    return {};
}

std::unique_ptr<asio::io_context> single_thread_runtime() { return std::make_unique<asio::io_context>(1); }

void Network::start(StartRecord record) {
    if (auto pinned = check_pinned_roots(record.config, record.roots); !pinned) {
        world_client::send_link(record.link, {Ended{EndReason::error(pinned.error().text()), {}}});
        return;
    }
    // One thread runs everything the world client does; nothing of it needs
    // a lock.
    std::unique_ptr<asio::io_context> built;
    try {
        built = record.build_runtime();
    } catch (const std::system_error& e) {
        // The system's own words: the runtime's descriptors (epoll, eventfd)
        // could not be had.
        world_client::send_link(record.link, {Ended{EndReason::error(e.code().message()), {}}});
        return;
    } catch (const std::exception& e) {
        world_client::send_link(record.link, {Ended{EndReason::error(e.what()), {}}});
        return;
    }
    asio::io_context& runtime = *built;
    const world_client::HelloValues hello = record.desktop_tier ? world_client::kDesktopHello : world_client::kTvHello;
    asio::co_spawn(runtime,
                   world_client::run(std::move(record.link), std::move(record.config), hello, std::move(record.tickets),
                                     std::move(record.commands), std::move(record.options)),
                   [&runtime](std::exception_ptr) { runtime.stop(); });
    runtime.run();
}

}  // namespace qm_net::walk::network
