/*
 * Starts a D-Bus daemon and then a gnome-keyring-daemon pointed at it, and reports the bus address
 * once the keyring answers with a default collection. process_keyring() runs Keyring::start() once
 * and hands its stored result to later callers. The order inside start() matters: the address the
 * bus prints goes into the keyring's environment and then into this process's own, and only after
 * that does GLib connect and poll. Keyring's destructor undoes whatever part of the start was
 * reached. NoSessionBus changes the same process-wide variables, so it hides the private bus too
 * while it lives.
 */
#include "qm_native/testing/private_keyring.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace qm_native::testing {
namespace {

// One budget for the whole start: time spent waiting for the bus address is taken from the wait
// for the keyring.
constexpr auto kStartLimit = std::chrono::seconds(10);

// Plain numbers without an owner: copying a Child copies them, and nothing closes the descriptors
// when it goes.
struct Child {
    pid_t pid = -1;
    int in = -1;   // the child's standard input, our end
    int out = -1;  // the child's standard output, our end
};

// fork and exec with the child ending when this process does.
std::expected<Child, std::string> spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    // The arrays point into the strings of `args` and `env`, and each ends with the null that
    // execve needs. They are built before the fork, so the child has nothing to allocate. args[0]
    // must be a full path, since execve does not search PATH.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int in[2];
    int out[2];
    // Close-on-exec keeps these pipe ends out of daemons started later. The dup2 copies on 0 and 1
    // do not carry the flag, so they are what the child keeps.
    if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
    if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
    // Taken before the fork, for the child to compare its parent with.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected("fork failed");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before prctl took effect, and then no signal would come. The
        // child has a new parent by that time, so the ids differ and it leaves.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // A failed execve is not an error here: the child exits with 127, and the caller sees only the
    // end of its output.
    return Child{pid, in[1], out[0]};
}

// Reads byte by byte so that nothing after the newline is consumed. End of file, an error or the
// deadline also end the line, and what was read so far is returned; an empty result means no line
// came.
std::string read_line(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string line;
    char c = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0 || c == '\n') break;
        line += c;
    }
    return line;
}

// Asks first whether anyone owns the Secret Service name, then where its "default" alias points.
// Every failure counts as "not yet", which lets start() simply call this again.
bool has_default_collection(GDBusConnection* bus) {
    GError* error = nullptr;
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    if (owner == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(owner, "(b)", &owned);
    g_variant_unref(owner);
    if (!owned) return false;
    error = nullptr;
    GVariant* alias = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  "org.freedesktop.Secret.Service", "ReadAlias",
                                                  g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    if (alias == nullptr) return false;
    const gchar* path = nullptr;
    g_variant_get(alias, "(&o)", &path);
    // "/" is how the service says that no collection has the alias. The path is borrowed from
    // `alias`, so it is compared before the unref.
    const bool found = path != nullptr && std::string_view(path) != "/";
    g_variant_unref(alias);
    return found;
}

// The fields fill up as start() gets along, so the destructor also cleans up after a start that
// failed halfway.
class Keyring {
public:
    ~Keyring() {
        // Each daemon is waited for before the folder goes, so none is still writing into it.
        for (const Child& c : children_) {
            ::kill(c.pid, SIGTERM);
            ::waitpid(c.pid, nullptr, 0);
        }
        std::error_code ec;
        // The error_code form keeps the destructor from throwing. An empty path means that start()
        // never made a folder.
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }

    std::expected<std::string, std::string> start() {
        // Checked up front because spawn() cannot report a program that is not there.
        for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/bin/gnome-keyring-daemon"}) {
            if (::access(tool, X_OK) != 0) return std::unexpected(std::string(tool) + " is not installed");
        }
        char pattern[] = "/tmp/qm_keyring_XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return std::unexpected("no temporary folder");
        // Stored at once, so that any later return still gets the folder removed.
        folder_ = pattern;
        for (const char* sub : {"home", "data", "run"}) std::filesystem::create_directories(folder_ / sub);
        ::chmod((folder_ / "run").c_str(), 0700);
        const auto config = folder_ / "bus.conf";
        // No service folders: nothing starts on demand, least of all the
        // machine's own keyring.
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:dir="
                              << folder_.string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        // --nofork keeps the daemon at the pid we hold, which the kill and the parent-death signal
        // depend on. The address goes to descriptor 1, our pipe.
        auto bus = spawn({"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"},
                         {"PATH=/usr/bin:/bin"});
        if (!bus) return std::unexpected(bus.error());
        children_.push_back(*bus);
        ::close(bus->in);
        // With unix:dir= the daemon picks the socket's name itself, so the address is known only
        // from what it prints.
        const std::string address = read_line(bus->out, deadline);
        if (address.empty()) return std::unexpected("dbus-daemon gave no address");

        auto keyring = spawn({"/usr/bin/gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"},
                             {"PATH=/usr/bin:/bin", "HOME=" + (folder_ / "home").string(),
                              "XDG_DATA_HOME=" + (folder_ / "data").string(),
                              "XDG_RUNTIME_DIR=" + (folder_ / "run").string(), "DBUS_SESSION_BUS_ADDRESS=" + address});
        if (!keyring) return std::unexpected(keyring.error());
        children_.push_back(*keyring);
        // The login keyring's password; with it the keyring starts unlocked.
        const std::string_view password = "test";
        // A short write counts as a failure too. The close below then marks the end of the
        // password.
        if (::write(keyring->in, password.data(), password.size()) != static_cast<ssize_t>(password.size())) {
            return std::unexpected("gnome-keyring-daemon took no password");
        }
        ::close(keyring->in);

        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        GError* error = nullptr;
        // GLib shares one session connection and looks up the address when it makes it, so the
        // variable has to be set before this call.
        GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (session == nullptr) {
            std::string why = error != nullptr ? error->message : "no session bus";
            if (error != nullptr) g_error_free(error);
            return std::unexpected("cannot reach the private bus: " + why);
        }
        // The daemons end with the process; GLib must not take that as a
        // reason to end it first.
        g_dbus_connection_set_exit_on_close(session, FALSE);
        // The check comes before the clock, so the keyring is asked at least once even if the bus
        // used up the time.
        while (!has_default_collection(session)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                g_object_unref(session);
                return std::unexpected("gnome-keyring-daemon did not come up on the private bus");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        g_object_unref(session);
        return address;
    }

private:
    std::filesystem::path folder_;
    std::vector<Child> children_;
};

}  // namespace

// The static locals are initialised once, even with several threads calling. A failed start is
// remembered as well and not tried again.
std::expected<std::string, std::string> process_keyring() {
    static Keyring keyring;
    static const std::expected<std::string, std::string> started = keyring.start();
    return started;
}

// The flags tell an unset variable from an empty one. XDG_RUNTIME_DIR goes too, because a bus can
// be found through the socket in that folder without an address.
NoSessionBus::NoSessionBus() {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS")) address_ = a, had_address_ = true;
    if (const char* r = std::getenv("XDG_RUNTIME_DIR")) runtime_ = r, had_runtime_ = true;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("XDG_RUNTIME_DIR");
}

// A variable that was not set before is left alone.
NoSessionBus::~NoSessionBus() {
    if (had_address_) ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    if (had_runtime_) ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
}

}  // namespace qm_native::testing
