/*
 * Runs an Xvfb server as a child process and turns what it shows into RGB pixels. start forks the
 * server, reads its display number from a pipe and keeps it as the name; screenshot hands that
 * name to xwd and gives the whole output to parse_xwd, which works on bytes alone. The process id
 * has one owner, the VirtualDisplay, whose destructor stops the server and waits for it to end.
 * Failures come back as text in std::expected.
 */
#include "x_display.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

namespace qm_render::testing {
namespace {

std::uint32_t big_endian_u32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The mask's lowest set bit gives the shift and its width the full scale: mask 0xF800 has shift 11
// and max 31, so a value of 16 becomes 16 * 255 / 31 = 131. A zero mask has no scale to divide by,
// hence the early 0.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const std::uint32_t value = (pixel & mask) >> shift;
    const std::uint32_t max = mask >> shift;
    return static_cast<std::uint8_t>(value * 255 / max);
}

}  // namespace

std::expected<Screenshot, std::string> parse_xwd(const std::vector<std::uint8_t>& bytes) {
    // The header is 25 big-endian 32-bit fields, then the window name up to
    // header_size, then ncolors colour entries of 12 bytes, then the rows.
    constexpr std::size_t kFields = 25;
    if (bytes.size() < kFields * 4) return std::unexpected(std::string("xwd: truncated header"));
    std::uint32_t f[kFields];
    for (std::size_t i = 0; i < kFields; ++i) f[i] = big_endian_u32(bytes.data() + i * 4);
    const std::uint32_t header_size = f[0], format = f[2], width = f[4], height = f[5], byte_order = f[7];
    const std::uint32_t bits_per_pixel = f[11], bytes_per_line = f[12], red = f[14], green = f[15], blue = f[16];
    const std::uint32_t colours = f[19];
    if (format != 2 || (bits_per_pixel != 32 && bits_per_pixel != 24)) {
        return std::unexpected("xwd: unsupported format " + std::to_string(format) + "/" + std::to_string(bits_per_pixel));
    }
    const std::uint64_t start = std::uint64_t{header_size} + std::uint64_t{colours} * 12;
    if (start + std::uint64_t{bytes_per_line} * height > bytes.size() || bytes_per_line < width * (bits_per_pixel / 8)) {
        return std::unexpected(std::string("xwd: truncated pixels"));
    }
    Screenshot shot;
    shot.width = width;
    shot.height = height;
    shot.pixels.reserve(std::size_t{width} * height);
    const std::uint32_t step = bits_per_pixel / 8;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Rows advance by bytes_per_line, which may include padding: three 24-bit pixels take 9
        // bytes, yet in a 12-byte line row 1 begins at start + 12.
        const std::uint8_t* row = bytes.data() + start + std::uint64_t{bytes_per_line} * y;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = row + std::size_t{x} * step;
            std::uint32_t pixel = 0;
            for (std::uint32_t b = 0; b < step; ++b) {
                // byte_order 0: least significant byte first.
                const std::uint32_t at = byte_order == 0 ? b : step - 1 - b;
                pixel |= std::uint32_t{p[at]} << (8 * b);
            }
            shot.pixels.push_back({channel(pixel, red), channel(pixel, green), channel(pixel, blue)});
        }
    }
    return shot;
}

std::expected<VirtualDisplay, std::string> VirtualDisplay::start(std::uint32_t width, std::uint32_t height) {
    int ready[2];
    if (pipe(ready) != 0) return std::unexpected(std::string("Xvfb: no pipe"));
    const std::string fd = std::to_string(ready[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return std::unexpected(std::string("Xvfb: fork failed"));
    if (pid == 0) {
        // The server goes with the test, however the test ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between fork and prctl, no signal will come; the child has a new
        // parent by then, which this comparison shows.
        if (getppid() != parent) _exit(127);
        close(ready[0]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // While the parent held a write end, a server that died early would give no end of file, and
    // the loop below would wait out its deadline.
    close(ready[1]);
    // Built before the wait so that a failed return below runs the destructor, which stops the
    // server.
    VirtualDisplay display(pid, "");
    // Xvfb writes its display number once it accepts clients. On a loaded
    // machine its start can take many seconds; a reader that gave up sooner
    // would leave it failing to write the number and the test without a
    // display, so the wait is bounded by a deadline of its own.
    std::string number;
    pollfd wait{ready[0], POLLIN, 0};
    char c = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const int polled = poll(&wait, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled != 1 || read(ready[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(ready[0]);
    // Digits without the newline may be only part of the number, so they count as a failure too.
    // The bytes "99" and a newline give the name ":99".
    if (number.empty() || c != '\n') {
        return std::unexpected(std::string("Xvfb did not start (is the xvfb package installed?)"));
    }
    display.name_ = ":" + number;
    return display;
}

// The -1 left behind makes the emptied object's destructor do nothing, so the server is stopped
// once, by its last owner.
VirtualDisplay::VirtualDisplay(VirtualDisplay&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), name_(std::move(other.name_)) {}

VirtualDisplay::~VirtualDisplay() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

std::expected<Screenshot, std::string> VirtualDisplay::screenshot() const {
    const std::string command = "xwd -root -silent -display " + name_;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::unexpected(std::string("xwd could not be run"));
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    // popen succeeds even when xwd is missing, because it starts a shell; that failure shows only
    // in this exit status, checked before the bytes are parsed.
    if (pclose(pipe) != 0) return std::unexpected(std::string("xwd failed (is the x11-apps package installed?)"));
    return parse_xwd(bytes);
}

}  // namespace qm_render::testing
