// Release fixtures for the self-update's tests: sealing keys, sealed game
// folders and release archives, the hostile ones included.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm_client::testing {

// An Ed25519 key pair made for one test.
class SealKey {
public:
    SealKey();
    ~SealKey();
    SealKey(SealKey&&) noexcept;
    SealKey& operator=(SealKey&&) noexcept;

    std::string public_pem() const;
    std::string sign(std::string_view message) const;

private:
    struct Key;
    std::unique_ptr<Key> key_;
};

// The release file of a game folder.
std::string release_file(std::string_view identifier, std::string_view version);

// Writes "seal/" for the game folder as it is now.
void seal_bundle(const std::filesystem::path& bundle, const SealKey& key);

struct BundleRecipe {
    std::string name = "quillmarn";
    std::string identifier = "org.halvane.quillmarn";
    std::string version = "6";
    std::filesystem::path program;            // copied in as the executable
    std::string executable_name = "quillmarn";
};

// `folder/<name>` with its release file, executable (mode 0755) in "bin",
// one resource file and its seal. Returns the game folder's path.
std::filesystem::path make_bundle(const std::filesystem::path& folder, const BundleRecipe& recipe, const SealKey& key);

struct ZipEntry {
    std::string name;
    std::string data;
    // The Unix st_mode stored in the entry (type and permissions); none: an
    // entry without Unix attributes.
    std::optional<std::uint32_t> unix_mode;
    bool encrypted = false;
};

// Entries for every folder and file below `folder`, named `prefix` + their
// relative path, with their modes.
std::vector<ZipEntry> zip_entries_of(const std::filesystem::path& folder, const std::string& prefix);

// A zip archive of the entries, in order (a name ending in "/" is a folder).
void write_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries);

}  // namespace qm_client::testing
