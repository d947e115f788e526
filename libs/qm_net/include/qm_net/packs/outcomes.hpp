// What a content-pack sync reports: its progress for the world entry, its
// summary and its one failure.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "qm_proto/world_ticket.hpp"

namespace qm_net::packs {

// How a storage failure's text begins: the world entry tells the player's
// own storage apart from the download by it.
inline constexpr std::string_view kStorageText = "pack storage: ";

class SyncError {
public:
    enum class Kind : std::uint8_t {
        kManifest,  // the offered manifest failed a check: one of the fixed reasons
        kChunk,     // a chunk's body is not the one listed: the chunk's path
        kDownload,  // a transfer failed: the transfer's text
        kStorage,   // the pack folder could not be written: the system's text
    };

    static SyncError manifest(std::string_view reason) { return {Kind::kManifest, std::string(reason)}; }
    static SyncError chunk(std::string path) { return {Kind::kChunk, std::move(path)}; }
    static SyncError download(std::string text) { return {Kind::kDownload, std::move(text)}; }
    static SyncError storage(std::string text) { return {Kind::kStorage, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    // "pack manifest refused: {}", "pack chunk refused: {}",
    // "pack download interrupted: {}", "pack storage: {}".
    std::string text() const;
    // A refusal of what was offered (manifest or chunk), as the world entry
    // shows it.
    bool refusal() const { return kind_ == Kind::kManifest || kind_ == Kind::kChunk; }

    friend bool operator==(const SyncError&, const SyncError&) = default;

private:
    SyncError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    std::string detail_;
};

std::ostream& operator<<(std::ostream& out, const SyncError& error);

// The fixed reasons of SyncError::kManifest.
namespace refused {
inline constexpr std::string_view kNotHttps = "the address is not HTTPS";
inline constexpr std::string_view kHash = "its hash is not the one named at login";
inline constexpr std::string_view kDecode = "it does not decode";
inline constexpr std::string_view kStamp = "its content stamp is not the one named at login";
inline constexpr std::string_view kChunkSize = "it lists a chunk over the size limit";
inline constexpr std::string_view kNoFolder = "the address has no folder";
}  // namespace refused

struct SyncSummary {
    std::uint64_t files = 0;    // distinct chunk paths of the new release the client keeps
    std::uint64_t fetched = 0;  // chunks downloaded
    std::uint64_t bytes = 0;    // their listed sizes together
    std::uint64_t removed = 0;  // files of the old release deleted

    friend bool operator==(const SyncSummary&, const SyncSummary&) = default;
};

// Progress of the ticket provider, in the order a call can send them.
struct EntryEvent {
    struct Checking {
        friend bool operator==(const Checking&, const Checking&) = default;
    };
    struct Progress {
        std::uint64_t total = 0;
        std::uint64_t done = 0;
        friend bool operator==(const Progress&, const Progress&) = default;
    };
    struct Synced {
        SyncSummary summary;
        friend bool operator==(const Synced&, const Synced&) = default;
    };
    struct Refused {
        std::string text;
        friend bool operator==(const Refused&, const Refused&) = default;
    };
    struct Ticket {
        friend bool operator==(const Ticket&, const Ticket&) = default;
    };
    struct World {
        qm_proto::WorldAddress address;
        friend bool operator==(const World&, const World&) = default;
    };

    std::variant<Checking, Progress, Synced, Refused, Ticket, World> value;

    friend bool operator==(const EntryEvent&, const EntryEvent&) = default;
};

std::ostream& operator<<(std::ostream& out, const EntryEvent& event);

}  // namespace qm_net::packs
