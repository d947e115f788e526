#include "qm_net/world_link.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <openssl/sha.h>

#include "qm_net/certificates.hpp"

namespace qm_net::walk::network {

// The service operator's Root A and Root B. Only these two certificates, and
// in this order, may stand in the pin files the client is given.
const PinnedRoots kOwnerRoots{
    .root_a = {0x5c, 0x1e, 0x93, 0x0b, 0x7a, 0x2f, 0x46, 0xd8, 0x11, 0xc4, 0x6e, 0x29, 0xa0, 0x8d, 0x3b, 0xf2,
               0x67, 0x95, 0x4c, 0xe1, 0x0a, 0xb8, 0x72, 0x3d, 0xc9, 0x56, 0x0f, 0x84, 0x2e, 0xd1, 0x63, 0x9a},
    .root_b = {0xa3, 0x48, 0x0d, 0xe6, 0x91, 0x5b, 0x2c, 0x77, 0xf0, 0x1a, 0x86, 0x3e, 0xc5, 0x62, 0x09, 0xbd,
               0x34, 0xe8, 0x7f, 0x10, 0xd6, 0x4b, 0x98, 0x25, 0x6a, 0xf3, 0x81, 0x0c, 0x57, 0xbe, 0x42, 0x1d},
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

void Network::start(StartRecord record) {
    if (auto pinned = check_pinned_roots(record.config, record.roots); !pinned) {
        world_client::send_link(record.link, {Ended{EndReason::error(pinned.error().text()), {}}});
        return;
    }
    // One thread runs everything the world client does; nothing of it needs
    // a lock.
    asio::io_context runtime(1);
    const world_client::HelloValues hello = record.desktop_tier ? world_client::kDesktopHello : world_client::kTvHello;
    asio::co_spawn(runtime,
                   world_client::run(std::move(record.link), std::move(record.config), hello, std::move(record.tickets),
                                     std::move(record.commands), std::move(record.options)),
                   [&runtime](std::exception_ptr) { runtime.stop(); });
    runtime.run();
}

}  // namespace qm_net::walk::network
