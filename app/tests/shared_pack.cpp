/*
 * Makes one sample pack for a build of the test program and gives the same two folders to later
 * callers. A call looks first at the copy remembered in the process, then, under a file lock, for
 * a finished folder on disk, and only then makes one. Making writes the pack, serves it with a
 * local service and downloads it through the client's own code, all in a ".making" folder that a
 * rename turns into the finished one. Other processes take the final name as proof of a whole
 * pack, so nothing may be placed there early.
 */
#include "shared_pack.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "qm_net/client_config.hpp"
#include "qm_net/packs/storage.hpp"
#include "qm_net/packs/tickets.hpp"
#include "qm_net/testing/run.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

namespace fs = std::filesystem;

// The mask is octal 0222: taking it away turns 0644 into 0444 and 0755 into 0555, so files stay
// readable and folders can still be entered.
constexpr fs::perms kWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

// This build of the test program: a rebuilt program gets a pack of its own,
// made and proven by its own code.
std::string build_key() {
    // The key joins the program file's modification time and size: 1700000000 s, 5 ns and 4096
    // bytes give "1700000000.5-4096".
    struct stat info {};
    if (::stat("/proc/self/exe", &info) != 0) return "unknown";
    return std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + "-" +
           std::to_string(info.st_size);
}

// One folder per test program under the system's temporary folder: a build
// tree stays free of read-only folders, which only the superuser could
// simply remove with it.
fs::path packs_root() {
    std::error_code ignored;
    std::string program = fs::read_symlink("/proc/self/exe", ignored).string();
    // The program's whole path becomes one folder name: "/build/a.b/tests" turns into
    // "_build_a_b_tests". The cast is needed because isalnum is undefined for negative char
    // values.
    for (char& c : program) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
    }
    return fs::temp_directory_path() / ("quillmarn-test-packs-" + std::to_string(::getuid())) / program;
}

// The whole file lock of the root, held while the pack is looked for or made.
class RootLock {
public:
    explicit RootLock(const fs::path& root) {
        std::error_code ignored;
        // An error here needs no check of its own: without the folder the open below fails and
        // held() stays false.
        fs::create_directories(root, ignored);
        // Close-on-exec matters because the lock belongs to the open file: a child program that
        // inherited the descriptor would keep the lock after this process closed its own.
        fd_ = ::open((root / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) return;
        int locked = 0;
        // A signal can interrupt the wait, which is then begun again; another error ends the loop
        // and leaves the lock not held.
        while ((locked = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        held_ = locked == 0;
    }
    ~RootLock() {
        // Closing the descriptor releases the lock; the ".lock" file itself stays for the next
        // holder.
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    RootLock(const RootLock&) = delete;
    RootLock& operator=(const RootLock&) = delete;
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

void remove_tree(const fs::path& folder) {
    std::error_code ignored;
    if (!fs::exists(folder, ignored)) return;
    // Entries can only be removed from a folder that is writable, so this must come before
    // remove_all.
    make_writable(folder);
    fs::remove_all(folder, ignored);
}

// The client's own way to its content: a sign-in, then the world entry's
// ticket provider, which downloads and proves the pack into the folder.
std::expected<void, std::string> download(const fs::path& served, const fs::path& state, const fs::path& client) {
    // The service lives until this function returns, so the caller can remove its state folder
    // afterwards.
    qm_local_service::Options options;
    options.pack = served;
    options.state = state;
    options.fixed_code = kFixedCode;
    options.console = [](const std::string&) {};
    auto service = qm_local_service::LocalService::start(std::move(options));
    if (!service) return std::unexpected("the service did not start: " + service.error());
    const auto in = sign_in_by_code(**service, "pack@example.com");
    if (!in) return std::unexpected(std::string("the sign-in did not finish"));
    auto config = qm_net::read_client_config((*service)->signin_config());
    auto world = qm_net::read_client_config((*service)->world_config());
    if (!config || !world) return std::unexpected(std::string("the service's configuration did not read"));

    // The provider's callback refers to the mutex and the list, so both are declared before it and
    // outlive it.
    std::mutex mutex;
    std::vector<qm_net::packs::EntryEvent> events;
    const auto provider = qm_net::packs::entry_tickets(client, in->session_token, *config, world->world,
                                                       [&](const qm_net::packs::EntryEvent& e) {
                                                           const std::lock_guard lock(mutex);
                                                           events.push_back(e);
                                                       });
    asio::io_context io;
    const auto outcome = qm_net::testing::run(io, provider());
    if (!outcome) return std::unexpected("no ticket: " + outcome.error().text());
    const std::lock_guard lock(mutex);
    // A ticket alone is not enough: without a Synced event the client folder is not accepted as a
    // fresh download.
    const bool synced = std::any_of(events.begin(), events.end(), [](const qm_net::packs::EntryEvent& e) {
        return std::holds_alternative<qm_net::packs::EntryEvent::Synced>(e.value);
    });
    if (!synced) return std::unexpected(std::string("the pack was not downloaded"));
    return {};
}

std::expected<SharedPack, std::string> make(const fs::path& root, const fs::path& made) {
    // Packs of this program's earlier builds go: nothing runs on them any more.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(root, ignored)) {
        // The lock file must stay: if it were removed, another process could create and lock a new
        // one while this process still holds the old. A ".making" folder left by a run that
        // stopped midway goes here too.
        if (entry.path().filename() != ".lock") remove_tree(entry.path());
    }
    // It sits beside the final folder, so the rename stays within one file system.
    const fs::path making = root / (made.filename().string() + ".making");
    fs::create_directories(making, ignored);
    if (auto written = qm_sample_pack::write_sample_pack(making / "served"); !written) {
        return std::unexpected("the sample pack could not be written: " + written.error());
    }
    if (auto downloaded = download(making / "served", making / "state", making / "client"); !downloaded) {
        return std::unexpected(downloaded.error());
    }
    remove_tree(making / "state");
    // Write permission goes before the rename, so no other test can find a finished pack that is
    // still writable.
    make_read_only(making / "served");
    make_read_only(making / "client");
    // The rename says the pack is whole: a test that finds the folder finds
    // it made.
    fs::rename(making, made, ignored);
    // The rename has overwritten the error code, so this speaks of the rename alone and not of the
    // ignored errors above.
    if (ignored) return std::unexpected("the pack folder could not be put in place: " + ignored.message());
    return SharedPack{made / "served", made / "client"};
}

}  // namespace

std::expected<SharedPack, std::string> shared_pack() {
    static std::mutex mutex;
    static std::optional<SharedPack> known;
    // The mutex guards the remembered pack between threads of this process, while the file lock
    // below keeps out other processes.
    const std::lock_guard guard(mutex);
    if (known) return *known;
    const fs::path root = packs_root();
    const RootLock lock(root);
    if (!lock.held()) return std::unexpected("the shared pack's lock could not be taken in " + root.string());
    const fs::path made = root / build_key();
    std::error_code error;
    // The final name appears only through make's rename, so finding the client folder there means
    // an earlier process finished the work.
    if (fs::is_directory(made / "client", error)) {
        known = SharedPack{made / "served", made / "client"};
        return *known;
    }
    auto fresh = make(root, made);
    // Only success is remembered; after a failure the next call tries again.
    if (fresh) known = *fresh;
    return fresh;
}

void make_read_only(const fs::path& folder) {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        fs::permissions(it->path(), kWrite, fs::perm_options::remove, ignored);
    }
    fs::permissions(folder, kWrite, fs::perm_options::remove, ignored);
}

void make_writable(const fs::path& folder) {
    std::error_code ignored;
    // The top folder comes first, and the owner's bit is enough for removal: 0555 becomes 0755.
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    }
}

}  // namespace quillmarn::testing
