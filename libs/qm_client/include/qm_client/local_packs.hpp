// The local pack loader: loads one exported tile file, the local scene the
// front end can show without a world session, on a thread of its own. It
// reads the file with progress, checks its length and SHA-256 digest, keeps
// a verified copy when asked to, turns the bytes into a drawable mesh and
// reports each step to the front end, which drains the receiver without
// blocking once per frame.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qm_core/channel.hpp"
#include "qm_render/mesh.hpp"

namespace qm_client::local_packs {

struct LoadInput {
    std::filesystem::path source;  // the exported tile file
    // Where a verified copy of the tile is kept and looked for first.
    std::optional<std::filesystem::path> copy;
    std::optional<std::array<std::uint8_t, 32>> sha256;  // the expected digest of the tile
};

struct LoadEvent {
    struct Progress {
        std::string_view key;  // a UI text key; static text
        float fraction;        // 0..1
    };
    struct Failed {
        std::string text;
    };
    struct Loaded {
        qm_render::Mesh mesh;
    };
    std::variant<Progress, Failed, Loaded> value;
};

// Starts one load and returns its receiving end. The loader ends after its
// one Loaded or Failed, or early once the receiver is dropped (starting a new
// load drops the previous receiver). Loaders still running when the program
// ends are waited for, so none outlives the libraries it uses.
qm_core::Channel<LoadEvent>::Receiver start(LoadInput input);

// The UI text keys of the progress messages.
inline constexpr std::string_view kReadKey = "loading_read";
inline constexpr std::string_view kVerifyKey = "loading_verify";
inline constexpr std::string_view kDecodeKey = "loading_decode";

// The fixed failure texts; the others are the system's error texts and the
// tile decoder's.
inline constexpr std::string_view kInvalidLength = "invalid local tile length";
inline constexpr std::string_view kShortTile = "short local tile";
inline constexpr std::string_view kTileChanged = "local tile changed while reading";
inline constexpr std::string_view kHashMismatch = "local tile hash mismatch";

// Accepted tile lengths, bytes.
inline constexpr std::uint64_t kMaxTileBytes = 268'435'456;

}  // namespace qm_client::local_packs
