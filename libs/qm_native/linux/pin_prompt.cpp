#include "qm_native/pin_prompt.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace qm_native {
namespace {

// A pinentry line is at most 1000 bytes by the protocol; more is not one.
constexpr std::size_t kMaxLine = 4096;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one line from the child; none at its end or past the line limit.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    ~LineReader() { explicit_bzero(buffer_.data(), buffer_.size()); }

    std::optional<std::string> line() {
        std::string out;
        for (;;) {
            if (at_ == buffer_.size()) {
                buffer_.resize(512);
                const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
                if (n < 0 && errno == EINTR) {
                    buffer_.clear(), at_ = 0;
                    continue;
                }
                if (n <= 0) return std::nullopt;
                buffer_.resize(static_cast<std::size_t>(n));
                at_ = 0;
            }
            const char c = buffer_[at_++];
            if (c == '\n') return out;
            if (out.size() >= kMaxLine) return std::nullopt;
            out += c;
        }
    }

private:
    int fd_;
    std::string buffer_;
    std::size_t at_ = 0;
};

bool send_line(int fd, const std::string& line) {
    std::string out = line + "\n";
    std::size_t put = 0;
    while (put < out.size()) {
        // A dialog that went away must not end this process with SIGPIPE.
        const ssize_t n = ::send(fd, out.data() + put, out.size() - put, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        put += static_cast<std::size_t>(n);
    }
    return true;
}

// Skips status and comment lines; true at "OK", false at "ERR" or the end.
bool until_ok(LineReader& in) {
    for (;;) {
        const auto l = in.line();
        if (!l) return false;
        if (l->starts_with("OK")) return true;
        if (l->starts_with("ERR")) return false;
    }
}

// "ERR <code> <text>": the player cancelled when the code's error part is
// GnuPG's "cancelled" (99) or "fully cancelled" (198); any other error means
// the dialog could not ask (no display, for one).
bool is_cancel(std::string_view line) {
    std::uint64_t code = 0;
    std::size_t i = 4;
    if (line.size() <= i) return false;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && code <= 0xffffffffu; ++i) {
        code = code * 10 + static_cast<std::uint64_t>(line[i] - '0');
    }
    const std::uint64_t error = code & 0xffff;
    return error == 99 || error == 198;
}

}  // namespace

std::string assuan_escape(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || c == '%') {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> assuan_unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (text.size() - i < 3) return std::nullopt;
        const int hi = hex_value(text[i + 1]);
        const int lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::expected<std::string, PinPrompt::Failure> PinPrompt::ask(std::string_view description) {
    // One socket both ways: the dialog's standard input and output.
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return std::unexpected(Failure::kUnavailable);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], 0);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], 1);
    std::vector<char*> argv{const_cast<char*>(program_.c_str()), nullptr};
    pid_t pid = -1;
    int spawned = -1;
    {
        const std::lock_guard lock(mutex_);
        if (!cancelled_) spawned = ::posix_spawnp(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ);
        if (spawned == 0) child_ = pid;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(sockets[1]);
    const int out = sockets[0];
    const int in_fd = sockets[0];

    std::optional<std::string> pin;
    Failure failure = Failure::kUnavailable;
    if (spawned == 0) {
        LineReader in(in_fd);
        // The greeting, then the dialog's texts, each answered with OK.
        bool ready = until_ok(in);
        for (const std::string& command : {std::string("SETTITLE Quillmarn"),
                                           "SETDESC " + assuan_escape(description), std::string("SETPROMPT PIN:")}) {
            ready = ready && send_line(out, command) && until_ok(in);
        }
        if (ready && send_line(out, "GETPIN")) {
            std::optional<std::string> data;
            for (;;) {
                auto l = in.line();
                if (!l) break;
                if (l->starts_with("D ")) {
                    data = assuan_unescape(std::string_view(*l).substr(2));
                } else if (l->starts_with("OK")) {
                    pin = data;
                    break;
                } else if (l->starts_with("ERR")) {
                    if (is_cancel(*l)) failure = Failure::kCancelled;
                    break;
                }
                explicit_bzero(l->data(), l->size());
            }
            if (data) explicit_bzero(data->data(), data->size());
        }
        send_line(out, "BYE");
    }
    ::close(sockets[0]);
    if (spawned == 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    const std::lock_guard lock(mutex_);
    child_ = -1;
    if (cancelled_) failure = Failure::kCancelled;
    std::expected<std::string, Failure> answer = std::unexpected(failure);
    if (pin && !cancelled_ && !pin->empty()) answer = *pin;
    if (pin) explicit_bzero(pin->data(), pin->size());
    return answer;
}

void PinPrompt::cancel() {
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
    // The child is reaped by ask(), so its id cannot have been reused yet.
    if (child_ > 0) ::kill(child_, SIGTERM);
}

}  // namespace qm_native
