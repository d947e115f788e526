// The sign-in configuration record: one service endpoint and the two root
// certificates pinned for it. The sign-in file names the login service; the
// world file, in the same form, the world service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qm_json/json.hpp"
#include "qm_net/error.hpp"

namespace qm_net {

struct ClientConfig {
    std::string server;       // host:port (a name or an address)
    std::string server_name;  // the name the service's certificate must carry
    std::filesystem::path active_root;  // pin files
    std::filesystem::path backup_root;
    std::optional<std::string> world;

    // A JSON object, or an array of the members in this order with the world
    // optional. Lengths are not checked here: the connection checks them when
    // it uses the record.
    static qm_json::Result<ClientConfig> deserialize(std::string_view json);

    friend bool operator==(const ClientConfig&, const ClientConfig&) = default;
};

constexpr auto describe(qm_json::Tag<ClientConfig>) {
    using qm_json::field;
    return qm_json::record<ClientConfig>("ClientConfig", field("server", &ClientConfig::server),
                                         field("server_name", &ClientConfig::server_name),
                                         field("active_root", &ClientConfig::active_root),
                                         field("backup_root", &ClientConfig::backup_root),
                                         field("world", &ClientConfig::world).defaulted());
}

// What a configuration file is read as; it names the file's failures.
inline constexpr std::string_view kSignInConfiguration = "sign-in configuration";
inline constexpr std::string_view kWorldConfiguration = "world configuration";

// Reads a configuration file. A pin-file path that is empty or relative is
// taken from the folder holding the file ("." when the path names none), so
// the record handed on holds usable paths. Failures, with `what` the kind of
// file: "read {what}" over the file's path over the system's error; "invalid
// {what}" over the file's path for any text that is not the record (the
// reader's detail is dropped).
Result<ClientConfig> read_client_config(const std::filesystem::path& file,
                                        std::string_view what = kSignInConfiguration);

// The largest sign-in configuration read.
inline constexpr std::uint64_t kMaxClientConfigBytes = 1'048'576;

}  // namespace qm_net
