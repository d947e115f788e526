// The seal: the code signature of a game folder on this system.
//
// "seal/" in the game folder holds exactly three regular files:
//   identity   the sealer's Ed25519 public key, PEM ("BEGIN PUBLIC KEY")
//   manifest   the listing of the bundle below, UTF-8 text
//   signature  the 64-byte Ed25519 signature of the manifest's bytes
//
// The manifest is "quillmarn seal 1\n", then one line per entry of the folder
// except "seal" itself, depth first with the names of each folder in
// byte order:
//   "d <path>\n"                              a folder
//   "f <mode> <size> <sha256> <path>\n"       a regular file
// with the path relative to the game folder ("bin/quillmarn"), the
// mode's permission bits as four octal digits, the size in decimal bytes and
// the lowercase hexadecimal SHA-256 of the content. Symbolic links, other
// file kinds and names that are not UTF-8 or hold a line break cannot be
// sealed.
//
// A bundle is validly sealed when the signature verifies over the manifest
// with the identity key and the manifest equals, byte for byte, the listing
// of the bundle as it is now: every file, folder, mode, size and digest, no
// entry missing, none added. A requirement then narrows who may have sealed
// it: any identity (the release requirement), or one identity key and one
// game identifier (a designated requirement, taken from the installed
// game at run time; the program stores no identity of its own).
//
// A failure carries one of the seal's status codes, as "... (seal status N)".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "qm_client/error.hpp"

namespace qm_client::update::platform {

enum class SealStatus : std::uint8_t {
    kNotSealed = 1,        // no seal folder, or not the three files
    kBadIdentity = 2,      // the identity is not an Ed25519 public key
    kBadSignature = 3,     // the signature does not verify over the manifest
    kModified = 4,         // an entry differs from its sealed line
    kMissing = 5,          // a sealed entry is gone
    kAdded = 6,            // an entry that was not sealed
    kUnsealable = 7,       // a link, a special file or an unusable name
    kUnreadable = 8,       // the bundle could not be read
    kOtherIdentity = 9,    // sealed by another identity than required
    kOtherIdentifier = 10, // another bundle identifier than required
    kTooLarge = 11,        // more entries or manifest bytes than any release holds
};

inline constexpr std::string_view kSealFolder = "seal";
inline constexpr std::string_view kManifestHeader = "quillmarn seal 1\n";

struct Requirement {
    std::optional<std::string> identifier;  // the release file's identifier
    std::optional<std::string> identity;    // SHA-256 of the identity key's DER form, lowercase hex
    // `identifier "com.example" and identity "ab12..."`, or "sealed".
    std::string text() const;
    friend bool operator==(const Requirement&, const Requirement&) = default;
};

// Any valid seal.
inline const Requirement kReleaseRequirement{};

// A bundle's seal, read and with its signature verified; the bundle's tree
// is compared with it by check_validity.
struct StaticCode {
    std::filesystem::path bundle;
    std::string manifest;
    std::string identity;  // fingerprint, as in Requirement
};

// Reads "seal/" and verifies the signature over the manifest. A
// path that is not a folder fails with "app bundle URL".
Result<StaticCode> app_bundle_url(const std::filesystem::path& bundle);

// The bundle as it is now equals its manifest, and the seal satisfies the
// requirement.
Status check_validity(const StaticCode& code, const Requirement& requirement);

// Both steps for a bundle path.
Status check_seal(const std::filesystem::path& bundle, const Requirement& requirement);

// The listing of the bundle as the manifest must hold it.
Result<std::string> bundle_manifest(const std::filesystem::path& bundle);

// The requirement a successor of this installed bundle must meet: its own
// identity and bundle identifier. "read running app designated requirement"
// when its seal fails, "running app has no designated requirement" when it
// has no bundle identifier.
Result<Requirement> designated_requirement(const std::filesystem::path& installed);

}  // namespace qm_client::update::platform
