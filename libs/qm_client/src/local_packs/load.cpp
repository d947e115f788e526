#include "local_packs/load.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "io/files.hpp"
#include "qm_formats/manifest.hpp"

namespace qm_client::local_packs {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Digest = std::array<std::uint8_t, 32>;

// The loading screen moves once per block, so a long read shows progress.
constexpr std::size_t kBlockBytes = 65'536;
constexpr double kReadShare = 0.6;
constexpr float kVerifiedFraction = 0.7f;
constexpr float kDecodedFraction = 0.9f;

std::string system_text(int error) { return std::system_category().message(error); }

// Never blocks on a FIFO or device given as a tile: those open at once and
// then fail the length check, as the file system gives them no length.
std::expected<io::UniqueFd, io::Errno> open_for_reading(const std::filesystem::path& path) {
    return io::open_file(path, O_RDONLY | O_NONBLOCK);
}

std::expected<std::uint64_t, io::Errno> length_of(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::unexpected(errno);
    return st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
}

bool length_accepted(std::uint64_t length) { return length >= 1 && length <= kMaxTileBytes; }

// One read of at most `size` bytes, repeated when interrupted.
std::expected<std::size_t, io::Errno> read_some(int fd, std::uint8_t* into, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, into, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(errno);
    }
}

// The buffer is made once at the length the file system gave; a length the
// machine cannot hold is the system's out-of-memory error.
std::expected<Bytes, io::Errno> buffer_of(std::uint64_t length) {
    try {
        return Bytes(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return std::unexpected(ENOMEM);
    }
}

// The kept copy, when it is whole and has the expected digest. Any failure is
// silent: the caller loads the source instead and replaces the copy.
std::optional<Bytes> verified_copy(const std::filesystem::path& copy, const Digest& expected) {
    auto fd = open_for_reading(copy);
    if (!fd) return std::nullopt;
    const auto length = length_of(fd->get());
    if (!length || !length_accepted(*length)) return std::nullopt;
    auto bytes = buffer_of(*length);
    if (!bytes) return std::nullopt;
    std::size_t done = 0;
    while (done < bytes->size()) {
        const auto n = read_some(fd->get(), bytes->data() + done, bytes->size() - done);
        if (!n || *n == 0) return std::nullopt;
        done += *n;
    }
    std::uint8_t extra = 0;
    const auto more = read_some(fd->get(), &extra, 1);
    if (!more || *more != 0) return std::nullopt;
    if (qm_formats::manifest::sha256(*bytes) != expected) return std::nullopt;
    return std::move(*bytes);
}

// Writes the copy under its ".pending" name and renames that over it, so a
// copy is never seen half written; the pending file goes on failure.
std::expected<void, io::Errno> keep_copy(const std::filesystem::path& copy, const Bytes& bytes) {
    const std::filesystem::path folder = copy.parent_path();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) return std::unexpected(error.value());
    }
    std::filesystem::path pending = copy;
    pending.replace_extension("pending");
    auto fd = io::open_file(pending, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0666);
    if (!fd) return std::unexpected(fd.error());
    const auto fail = [&](io::Errno error) -> std::expected<void, io::Errno> {
        std::error_code ignored;
        std::filesystem::remove(pending, ignored);
        return std::unexpected(error);
    };
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const auto written = io::write_all(fd->get(), text); !written) return fail(written.error());
    if (::close(fd->release()) != 0) return fail(errno);
    if (::rename(pending.c_str(), copy.c_str()) != 0) return fail(errno);
    return {};
}

// One load: every step that may fail ends it with one Failed; a refused send
// ends it silently.
class Loader {
public:
    Loader(const LoadInput& input, const Send& send) : input_(input), send_(send) {}

    void run() {
        std::optional<Bytes> bytes;
        if (input_.copy && input_.sha256) bytes = verified_copy(*input_.copy, *input_.sha256);
        if (!bytes) {
            bytes = read_source();
            if (!bytes || !verify_and_keep(*bytes)) return;
        }
        if (!progress(kVerifyKey, kVerifiedFraction)) return;
        auto mesh = qm_render::Mesh::from_tile_bytes(*bytes);
        if (!mesh) {
            fail(std::move(mesh.error()));
            return;
        }
        if (!progress(kDecodeKey, kDecodedFraction)) return;
        send_(LoadEvent{LoadEvent::Loaded{std::move(*mesh)}});
    }

private:
    bool progress(std::string_view key, float fraction) { return send_(LoadEvent{LoadEvent::Progress{key, fraction}}); }
    void fail(std::string text) { send_(LoadEvent{LoadEvent::Failed{std::move(text)}}); }

    std::optional<Bytes> read_source() {
        auto fd = open_for_reading(input_.source);
        if (!fd) return failed(system_text(fd.error()));
        const auto length = length_of(fd->get());
        if (!length) return failed(system_text(length.error()));
        if (!length_accepted(*length)) return failed(std::string(kInvalidLength));
        auto bytes = buffer_of(*length);
        if (!bytes) return failed(system_text(bytes.error()));
        std::size_t done = 0;
        while (done < bytes->size()) {
            const std::size_t block = std::min(kBlockBytes, bytes->size() - done);
            const auto n = read_some(fd->get(), bytes->data() + done, block);
            if (!n) return failed(system_text(n.error()));
            if (*n == 0) return failed(std::string(kShortTile));
            done += *n;
            const double share = static_cast<double>(done) / static_cast<double>(bytes->size()) * kReadShare;
            if (!progress(kReadKey, static_cast<float>(share))) return std::nullopt;
        }
        // A byte past the length the file system gave means the file grew
        // while it was read; what was read may be a mix of two versions.
        std::uint8_t extra = 0;
        const auto more = read_some(fd->get(), &extra, 1);
        if (!more) return failed(system_text(more.error()));
        if (*more != 0) return failed(std::string(kTileChanged));
        return std::move(*bytes);
    }

    // Checks the digest of bytes read from the source and keeps the copy.
    bool verify_and_keep(const Bytes& bytes) {
        if (input_.sha256 && qm_formats::manifest::sha256(bytes) != *input_.sha256) {
            fail(std::string(kHashMismatch));
            return false;
        }
        if (input_.copy) {
            if (const auto kept = keep_copy(*input_.copy, bytes); !kept) {
                fail(system_text(kept.error()));
                return false;
            }
        }
        return true;
    }

    std::nullopt_t failed(std::string text) {
        fail(std::move(text));
        return std::nullopt;
    }

    const LoadInput& input_;
    const Send& send_;
};

}  // namespace

void load(const LoadInput& input, const Send& send) { Loader(input, send).run(); }

}  // namespace qm_client::local_packs
