// The local pack folder: "manifest.bin", the ".verified" record and the chunk
// files the manifest lists, each written under a ".part" name and renamed
// into place. Synchronous; nothing here keeps state between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "qm_formats/manifest.hpp"
#include "qm_net/error.hpp"
#include "qm_net/packs/outcomes.hpp"
#include "qm_net/packs/verified.hpp"
#include "qm_proto/offers.hpp"

namespace qm_net::pack_layout {

// Creates the target's missing folders, writes the bytes to the target's
// path with ".part" appended and renames that over the target. A failed
// write leaves the ".part" file and the target untouched. A folder standing
// where the target belongs is first moved aside, whole, to the target's
// name with ".aside" appended (".aside-2" and on when that is taken): no
// rename puts a file in a folder's place, and nothing of the player's is
// deleted for it.
std::expected<void, std::error_code> replace(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace qm_net::pack_layout

namespace qm_net::packs {

inline constexpr std::string_view kManifestFile = "manifest.bin";
inline constexpr std::string_view kVerifiedFile = ".verified";
// The largest record read: one line per file of the largest manifest, each a
// digest, a 20-digit size, the longest path, two spaces and a line end.
inline constexpr std::uint64_t kMaxVerifiedBytes =
    qm_formats::manifest::kMaxChunks * (64 + 1 + 20 + 1 + qm_formats::manifest::kMaxPathBytes + 1);

// The folder's record; a missing, unreadable or non-UTF-8 file is empty.
VerifiedMap read_verified(const std::filesystem::path& folder);
// Rewrites ".verified" whole.
std::expected<void, SyncError> write_verified(const std::filesystem::path& folder, const VerifiedMap& record);

// How `missing` proves the files of the listed size.
enum class Proof : std::uint8_t {
    // A file the record proves is trusted without being read.
    kRecorded,
    // Every file is read and hashed, the record's proofs set aside: after a
    // file the record vouched for was found holding other bytes. Each file
    // that differs is struck from the record.
    kEveryFile,
};

// The chunks of the manifest the folder lacks, in manifest order, pointing
// into the manifest. A file of the listed size that the record does not
// prove is hashed, and recorded when it matches. Service-only chunks are
// never wanted.
std::vector<const qm_formats::manifest::PackChunk*> missing(const std::filesystem::path& folder,
                                                            const qm_formats::manifest::Manifest& manifest,
                                                            Proof proof = Proof::kRecorded);

// Strikes the paths from the record, for files found to hold other bytes
// than their entries since they were recorded: the next `missing` hashes
// them again, and a download replaces them. Rewrites ".verified" only when
// it held one of them.
std::expected<void, SyncError> forget_verified(const std::filesystem::path& folder,
                                               std::span<const std::string> paths);

// The folder's decoded "manifest.bin", or none when it cannot be read or
// decoded.
std::optional<qm_formats::manifest::Manifest> local_manifest(const std::filesystem::path& folder);

// Files only the world service uses: "townsfolk_routes.bin", and "ecology_*"
// or "walk_*" ending ".bin" with at least one character between.
bool server_only(std::string_view path);

// HTTPS, or plain HTTP to a loopback host ("127.0.0.1", "localhost",
// "[::1]") followed by a port or a path.
bool allowed(std::string_view address);

// The manifest address's folder + "/chunks/" + the chunk's lowercase hex
// SHA-256; none when the address has no folder.
std::optional<std::string> chunk_url(std::string_view manifest_address, const qm_formats::manifest::PackChunk& chunk);

// Whether the file is the offered release: its size and its SHA-256. A
// missing file is no; any other failure to read it is an error.
Result<bool> release_matches(const std::filesystem::path& file, const qm_proto::ReleaseOffer& offer);

// A file-system failure where a SyncError is expected.
SyncError storage(const std::error_code& error);

}  // namespace qm_net::packs
