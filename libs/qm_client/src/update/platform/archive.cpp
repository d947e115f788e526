// The release archive: a zip whose only top-level entry is one game folder
// (and the "__MACOSX" metadata folder that archivers of the publisher's
// machines add). The archive is downloaded, so hostile: every entry is
// checked before anything is written, and the writing itself trusts nothing
// the checks did not prove (sizes are counted, not believed).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "io/files.hpp"
#include "qm_client/update/folder.hpp"
#include "qm_client/update/platform.hpp"
#include "qm_core/text.hpp"
#include "update/paths.hpp"
#include "update/platform/archive.hpp"

namespace qm_client::update::platform {
namespace {

constexpr std::string_view kMetadataFolder = "__MACOSX";

// The archive is opened read-only, so it is discarded rather than closed: zip_discard writes
// nothing back and has no failure to report.
struct ZipClose {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Zip = std::unique_ptr<zip_t, ZipClose>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;

// The result holds at least one part, even for an empty name, so callers may take front()
// unchecked. An inner double slash stays visible as an empty part: "a//b/" gives "a", "", "b". The
// parts are views into `name` and must not outlive its characters.
std::vector<std::string_view> components(std::string_view name) {
    std::vector<std::string_view> out;
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = name.find('/', start);
        out.push_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return out;
        start = slash + 1;
    }
}

// The name is later appended to the stage path, so anything that could climb out of it or be read
// in two ways is refused: "/a", "a/../b", "a//b" and "./a" all fail, while "a/b/" passes as a
// folder name.
bool is_safe_name(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
    // end before it.
    if (name.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return false;
    if (!qm_core::is_utf8(name)) return false;
    for (const std::string_view part : components(name)) {
        if (part.empty() || part == "." || part == "..") return false;
    }
    return true;
}

Result<Zip> open_zip(const std::filesystem::path& path) {
    int code = 0;
    // A failed open yields no archive to ask for its error, so the message has to be made from
    // `code`. ZIP_CHECKCONS asks libzip for extra consistency checks and fails the open when they
    // do not hold.
    Zip archive(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        // The text belongs to `error`, so the failure is built before zip_error_fini releases it.
        Error failure(zip_error_strerror(&error));
        zip_error_fini(&error);
        return std::unexpected(std::move(failure));
    }
    return archive;
}

// Reads the archive's most recent error, so call it directly after the libzip call that failed.
Error zip_failure(zip_t* archive) { return Error(zip_strerror(archive)); }

// Makes the first `count` parts below an existing stage, one level at a time. With parts "g", "d",
// "f" and a count of 2 it makes "g" and then "g/d". A folder that is already there is accepted,
// since many entries share their parents.
Status make_folders(const std::filesystem::path& stage, const std::vector<std::string_view>& parts, std::size_t count) {
    std::filesystem::path at = stage;
    for (std::size_t i = 0; i < count; ++i) {
        at /= std::string(parts[i]);
        if (::mkdir(at.c_str(), 0755) == 0) continue;
        if (errno != EEXIST) return std::unexpected(Error::system(errno));
        struct stat info {};
        // EEXIST also comes back for a file or a symlink of that name. lstat looks at the name
        // itself, so a link to a folder is refused instead of being written through.
        if (::lstat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::unexpected(Error::system(ENOTDIR));
    }
    return {};
}

// Writes one file entry's bytes, never more than the entry declared nor
// than the archive's remaining budget allows.
Status extract_file(zip_t* archive, const ArchiveEntry& entry, const std::filesystem::path& target,
                    std::uint64_t& budget) {
    if (entry.size > budget) return fail("release archive unpacks beyond its limit");
    ZipFile file(zip_fopen_index(archive, entry.index, 0));
    if (!file) return std::unexpected(zip_failure(archive));
    // O_EXCL makes a second entry with the same name fail instead of overwriting the first. The
    // file stays private to its owner until its content is complete.
    auto fd = io::open_file(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!fd) return std::unexpected(Error::system(fd.error()));
    std::vector<char> block(65'536);
    std::uint64_t written = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), block.data(), block.size());
        if (n < 0) return std::unexpected(Error(zip_file_strerror(file.get())));
        if (n == 0) break;
        written += static_cast<std::uint64_t>(n);
        // Tested before the block is written, so bytes beyond the declared size do not reach the
        // disk. As the declared size was held against the budget above, this also keeps the
        // subtraction below from wrapping.
        if (written > entry.size) return fail("release archive entry exceeds its size");
        if (auto put = io::write_all(fd->get(), {block.data(), static_cast<std::size_t>(n)}); !put) {
            return std::unexpected(Error::system(put.error()));
        }
    }
    if (written != entry.size) return fail("release archive entry is shorter than its size");
    budget -= written;
    // The mode is set on the open descriptor at the end, and unlike the mode given to open it is
    // not reduced by the umask.
    if (::fchmod(fd->get(), entry.mode) != 0) return std::unexpected(Error::system(errno));
    return {};
}

}  // namespace

// Reads only names and attributes and gives either the whole list or the first failure, so one bad
// entry rejects the archive. `bundle_name` should arrive empty: a name already in it would be the
// one the entries must match.
Result<std::vector<ArchiveEntry>> check_archive_entries(zip_t* archive, std::string& bundle_name) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) return std::unexpected(zip_failure(archive));
    // Bounds the count before memory is reserved for it.
    if (static_cast<std::uint64_t>(count) > kMaxArchiveEntries) return fail("release archive has too many entries");
    std::vector<ArchiveEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    std::uint64_t total = 0;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
        if (raw == nullptr) return std::unexpected(zip_failure(archive));
        const std::string_view name(raw);
        if (!is_safe_name(name)) return fail("unsafe archive path");
        const auto parts = components(name);
        const bool metadata = parts.front() == kMetadataFolder;
        if (!metadata) {
            if (std::ranges::find(kGameNames, parts.front()) == std::ranges::end(kGameNames)) {
                return fail("unexpected Mac archive entry");
            }
            // The first entry outside the metadata folder settles the name, and each later one
            // must repeat it. An archive holding both game folders fails at the first entry of the
            // second.
            if (bundle_name.empty()) bundle_name = parts.front();
            if (parts.front() != bundle_name) return fail("Mac update must contain only one game");
        }
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) != 0) return std::unexpected(zip_failure(archive));
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
            return std::unexpected(zip_failure(archive));
        }
        const bool unix_mode = system == ZIP_OPSYS_UNIX;
        // Unix archivers keep the file's st_mode in the upper 16 bits. Attributes of 0x81A40000
        // shift down to 0x81A4, octal 100644: a regular file with mode 0644. For other systems
        // those bits are not a mode, so 0 is used.
        const mode_t mode = unix_mode ? static_cast<mode_t>(attributes >> 16) : 0;
        const mode_t type = mode & S_IFMT;
        if (unix_mode && type == S_IFLNK) return fail("symlinks are not supported in update archives");
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
            return fail("encrypted update archive");
        }
        // A type of 0 means that none was recorded; the trailing slash alone then tells a folder
        // from a file.
        if (unix_mode && type != 0 && type != S_IFDIR && type != S_IFREG) return fail("unsupported archive file type");
        const bool folder = type == S_IFDIR || name.back() == '/';
        // A name ending in a slash and a regular-file type contradict each other, so the entry is
        // refused rather than guessed at.
        if (folder && type == S_IFREG) return fail("unsupported archive file type");
        ArchiveEntry entry;
        entry.index = index;
        entry.name = std::string(name);
        entry.folder = folder;
        entry.metadata = metadata;
        // Only the permission bits travel: no set-id or sticky bit comes out
        // of a download.
        entry.mode = (unix_mode && type != 0) ? (mode & 0777) : (folder ? 0755 : 0644);
        if (!folder) {
            if ((stat.valid & ZIP_STAT_SIZE) == 0) return fail("release archive entry has no size");
            entry.size = stat.size;
            // `total` never passes the limit, so this subtraction cannot wrap, whereas adding a
            // huge declared size to `total` could. With 3 GiB counted, 1 GiB is left and an entry
            // of 2 GiB is refused. Metadata entries count too, although they are not written.
            if (entry.size > kMaxUnpackedBytes - total) return fail("release archive unpacks beyond its limit");
            total += entry.size;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Takes the list that check_archive_entries made from this same archive, because entries are
// opened by their index in it. The first failure returns at once and leaves what was already
// written; unpack_and_verify removes it with the stage.
Status extract_entries(zip_t* archive, const std::vector<ArchiveEntry>& entries, const std::filesystem::path& stage) {
    std::uint64_t budget = kMaxUnpackedBytes;
    for (const ArchiveEntry& entry : entries) {
        // The metadata folder holds resource forks and attributes of the
        // publisher's file system, which mean nothing here.
        if (entry.metadata) continue;
        const auto parts = components(entry.name);
        if (entry.folder) {
            if (auto made = make_folders(stage, parts, parts.size()); !made) return made;
            continue;
        }
        // An archive may list a file without, or ahead of, an entry for its folder, so the parents
        // are made here.
        if (auto made = make_folders(stage, parts, parts.size() - 1); !made) return made;
        if (auto put = extract_file(archive, entry, stage / entry.name, budget); !put) return put;
    }
    return {};
}

// Looks at what is really on disk, going down through folders. A symlink must resolve to something
// that exists inside `stage`, so a dangling one fails as well.
Status check_unpacked_entry(const std::filesystem::path& stage, const std::filesystem::path& inside) {
    struct stat info {};
    if (::lstat(inside.c_str(), &info) != 0) return std::unexpected(Error::system(errno));
    if (S_ISDIR(info.st_mode)) {
        std::error_code error;
        for (std::filesystem::directory_iterator it(inside, error), end; !error && it != end; it.increment(error)) {
            if (auto checked = check_unpacked_entry(stage, it->path()); !checked) return checked;
        }
        // A failed step also ends the loop, so the error has to be tested here to tell a complete
        // listing from one cut short.
        if (error) return std::unexpected(Error::system(error));
        return {};
    }
    if (S_ISLNK(info.st_mode)) {
        auto target = paths::canonical(inside);
        if (!target) return std::unexpected(std::move(target.error()));
        if (!paths::is_within(*target, stage)) return fail("unpacked symlink leaves staging");
        return {};
    }
    if (S_ISREG(info.st_mode)) return {};
    return fail("unpacked entry is not a regular file");
}

Result<std::filesystem::path> unpack_and_verify(const std::filesystem::path& archive_path,
                                                const std::filesystem::path& stage,
                                                const std::filesystem::path& installed, std::uint32_t expected) {
    const std::filesystem::path stage_folder = paths::without_trailing_separators(stage);
    if (!stage_folder.has_relative_path()) return fail("update staging parent");
    if (!stage_folder.is_absolute()) return fail("absolute update stage required");
    if (auto checked = check_no_symlink(stage_folder.parent_path()); !checked) return std::unexpected(checked.error());
    // mkdir fails if the stage already exists. The cleanup at the end can therefore only remove a
    // folder that this call made.
    if (::mkdir(stage_folder.c_str(), 0700) != 0) return std::unexpected(Error::system(errno));

    // The steps run inside a lambda so that each failure among them comes out at one place, where
    // the stage is removed.
    auto unpacked = [&]() -> Result<std::filesystem::path> {
        auto archive = open_zip(archive_path);
        if (!archive) return std::unexpected(std::move(archive.error()));
        std::string bundle_name;
        auto entries = check_archive_entries(archive->get(), bundle_name);
        if (!entries) return std::unexpected(std::move(entries.error()));
        // Reached by an archive that is empty or holds nothing but metadata.
        if (bundle_name.empty()) return fail("Mac update holds no game");
        if (auto put = extract_entries(archive->get(), *entries, stage_folder); !put) {
            return std::unexpected(std::move(put.error()).context("unpack Mac release"));
        }
        if (auto checked = check_unpacked_entry(stage_folder, stage_folder); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
        const std::filesystem::path staged = stage_folder / bundle_name;
        if (auto verified = verify_release(staged, installed, expected); !verified) {
            return std::unexpected(std::move(verified.error()));
        }
        return staged;
    }();
    // The result of the removal is dropped so that the caller gets the error that stopped the
    // update. On success the stage stays, as the returned path lies in it.
    if (!unpacked) (void)remove_stage(stage_folder);
    return unpacked;
}

}  // namespace qm_client::update::platform
