/*
 * Reads the client's JSON configuration from a size-limited file and resolves its two pin paths
 * against the folder that file lies in.
 */
#include "qm_net/client_config.hpp"

#include "qm_core/file.hpp"

namespace qm_net {
namespace {

// For folder /etc/qm, the pin a.pem becomes /etc/qm/a.pem, while /srv/a.pem stays as it is.
std::filesystem::path beside(const std::filesystem::path& folder, const std::filesystem::path& pin) {
    if (!pin.empty() && pin.native().front() == '/') return pin;
    return folder / pin;
}

}  // namespace

qm_json::Result<ClientConfig> ClientConfig::deserialize(std::string_view json) {
    return qm_json::read<ClientConfig>(json);
}

Result<ClientConfig> read_client_config(const std::filesystem::path& file, std::string_view what) {
    const auto text = qm_core::read_regular_file_text(file, kMaxClientConfigBytes);
    if (!text) {
        return std::unexpected(Error(qm_core::read_failure_text(text.error(), kMaxClientConfigBytes))
                                   .context(file.string())
                                   .context("read " + std::string(what)));
    }
    auto config = ClientConfig::deserialize(*text);
    // The parser's own error is dropped; the message names only the file.
    if (!config) return std::unexpected(Error(file.string()).context("invalid " + std::string(what)));
    // A bare file name has no parent path, so its pins are taken from the current directory.
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    config->active_root = beside(folder, config->active_root);
    config->backup_root = beside(folder, config->backup_root);
    return std::move(*config);
}

}  // namespace qm_net
