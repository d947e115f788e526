/*
 * Copies a folder tree with its permission bits, flushing each file and folder as it is finished.
 * Folders are handled depth first, so a folder is flushed after its contents. Anything that is
 * neither a folder nor a regular file stops the copy, and a failure leaves the partial tree for
 * the caller to remove.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "io/files.hpp"
#include "qm_client/update/platform.hpp"

namespace qm_client::update::platform {
namespace {

Status copy_file(const std::filesystem::path& source, const std::filesystem::path& destination, mode_t mode) {
    auto in = io::open_file(source, O_RDONLY | O_NOFOLLOW);
    if (!in) return std::unexpected(Error::system(in.error()));
    // The copy must be a new file, and it stays private to its owner until its content is in
    // place.
    auto out = io::open_file(destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!out) return std::unexpected(Error::system(out.error()));
    std::vector<char> block(65'536);
    for (;;) {
        const ssize_t n = ::read(in->get(), block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::system(errno));
        }
        if (n == 0) break;
        if (auto put = io::write_all(out->get(), {block.data(), static_cast<std::size_t>(n)}); !put) {
            return std::unexpected(Error::system(put.error()));
        }
    }
    // Unlike the mode given to open, this one is not cut by the umask. The mask drops the file
    // type and keeps the set-id and sticky bits.
    if (::fchmod(out->get(), mode & 07777) != 0) return std::unexpected(Error::system(errno));
    // The copy replaces the installed game by a rename next: it must be on
    // the device before the rename can be.
    if (auto flushed = io::full_flush(out->get()); !flushed) return std::unexpected(Error::system(flushed.error()));
    return {};
}

Status copy_folder(const std::filesystem::path& source, const std::filesystem::path& destination, mode_t mode) {
    // An existing destination fails here, so trees are not merged. The folder starts as 0700
    // because a source mode such as 0555 would stop its own entries from being created.
    if (::mkdir(destination.c_str(), 0700) != 0) return std::unexpected(Error::system(errno));
    std::error_code error;
    for (std::filesystem::directory_iterator it(source, error), end; !error && it != end; it.increment(error)) {
        const std::filesystem::path from = it->path();
        const std::filesystem::path to = destination / from.filename();
        struct stat info {};
        // lstat does not follow links, so a symlink reaches the refusal below instead of being
        // copied as its target.
        if (::lstat(from.c_str(), &info) != 0) return std::unexpected(Error::system(errno));
        Status copied;
        if (S_ISDIR(info.st_mode)) {
            copied = copy_folder(from, to, info.st_mode);
        } else if (S_ISREG(info.st_mode)) {
            copied = copy_file(from, to, info.st_mode);
        } else {
            return fail("cannot copy " + from.native() + ": not a folder or a regular file");
        }
        if (!copied) return copied;
    }
    // A listing that broke off also ends the loop; without this test a partial copy would pass as
    // complete.
    if (error) return std::unexpected(Error::system(error));
    auto folder = io::open_file(destination, O_RDONLY | O_DIRECTORY);
    if (!folder) return std::unexpected(Error::system(folder.error()));
    if (auto flushed = io::full_flush(folder->get()); !flushed) return std::unexpected(Error::system(flushed.error()));
    // The real mode comes last, once nothing more has to be created inside.
    if (::fchmod(folder->get(), mode & 07777) != 0) return std::unexpected(Error::system(errno));
    return {};
}

}  // namespace

Status copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination) {
    struct stat info {};
    if (::lstat(source.c_str(), &info) != 0) return std::unexpected(Error::system(errno));
    // A symlink to a folder is refused here too.
    if (!S_ISDIR(info.st_mode)) return fail("cannot copy " + source.native() + ": not a folder");
    return copy_folder(source, destination, info.st_mode);
}

}  // namespace qm_client::update::platform
