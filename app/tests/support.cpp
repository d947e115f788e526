/*
 * Runs a program as a child process and checks what it prints and draws. A start builds the
 * child's environment and arguments, forks, and leaves two reader threads filling one shared,
 * mutex-guarded set of lines that the waiting and query methods read. Finishing reaps the child
 * first and joins the readers after, so the lines are complete from then on. The picture checks
 * work on plain RGB pixels: a layout box is clipped to the picture, its commonest colour is taken
 * as background, and whatever differs enough counts as drawn.
 */
#include <gtest/gtest.h>

#include "support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

extern char** environ;

namespace quillmarn::testing {
namespace {

// Makes a test name usable as one folder name: "Suite/Case" becomes "Suite_Case", where the slash
// would otherwise open another folder level.
std::string sanitized(std::string name) {
    for (char& c : name) {
        // The cast matters because std::isalnum is undefined for a negative char, which bytes
        // above 127 can be.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
    }
    return name;
}

// Reads lines from `fd` into `into` until the end of the stream.
void read_lines(int fd, std::mutex& mutex, std::condition_variable& changed, std::vector<std::string>& into,
                int& open) {
    // Holds the unfinished line between reads: "ab\nc" followed by "d\n" yields "ab" and then
    // "cd".
    std::string partial;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        partial.append(buffer, static_cast<std::size_t>(n));
        std::size_t at;
        while ((at = partial.find('\n')) != std::string::npos) {
            std::lock_guard lock(mutex);
            into.push_back(partial.substr(0, at));
            partial.erase(0, at + 1);
            changed.notify_all();
        }
    }
    ::close(fd);
    // The last line, which may lack its newline, and the lowered count are published under one
    // lock, so a waiter that sees the count at zero also sees every line.
    std::lock_guard lock(mutex);
    if (!partial.empty()) into.push_back(partial);
    --open;
    changed.notify_all();
}

// Packs a colour into one integer, red highest, so that it can be a hash key: {1, 2, 3} gives
// 0x010203.
std::uint32_t key(const std::array<std::uint8_t, 3>& c) { return (std::uint32_t{c[0]} << 16) | (c[1] << 8) | c[2]; }

struct Clipped {
    std::uint32_t x0, y0, x1, y1;
};
// Turns a box into half-open pixel ranges inside the picture. With a width of 640, x 600 and w 100
// give columns 600 to 639. A box wholly outside gives an empty range, so loops over it do nothing.
Clipped clip(const Picture& picture, const qm_render::front::Box& box) {
    const auto side = [](float v, std::uint32_t limit) {
        // Written as a negation so that NaN also ends at 0, as negative values do; converting
        // either to unsigned would be undefined.
        if (!(v > 0)) return 0u;
        return static_cast<std::uint32_t>(std::min<float>(v, static_cast<float>(limit)));
    };
    return {side(box.x, picture.width), side(box.y, picture.height), side(box.x + box.w, picture.width),
            side(box.y + box.h, picture.height)};
}

}  // namespace

std::filesystem::path output_folder() {
    const char* build = std::getenv("QM_BINARY_DIR");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path folder = build != nullptr ? std::filesystem::path(build) : std::filesystem::current_path();
    folder /= "test-output";
    // Outside a running test there is no test info, and the shared folder itself is returned.
    if (info != nullptr) folder = folder / sanitized(info->test_suite_name()) / sanitized(info->name());
    std::filesystem::create_directories(folder);
    return folder;
}

std::string quillmarn_program() { return QM_QUILLMARN; }

std::string game_banner() {
    const std::string command = "git -C '" + std::string(QM_SOURCE_TREE) + "' rev-parse --short HEAD 2>/dev/null";
    std::string commit;
    if (std::FILE* git = ::popen(command.c_str(), "r")) {
        char chunk[64];
        while (std::fgets(chunk, sizeof chunk, git) != nullptr) commit += chunk;
        // A failing git command discards whatever was read, which leads to "unknown" below.
        if (::pclose(git) != 0) commit.clear();
    }
    while (!commit.empty() && (commit.back() == '\n' || commit.back() == '\r')) commit.pop_back();
    if (commit.empty()) commit = "unknown";
    return "Quillmarn client: release 26.12.04 number 6 commit " + commit + "\n";
}

// Only the pointer to the name is kept, so the string must outlive this object. An unset variable
// leaves the old value disengaged, which is distinct from one set to an empty string.
Environment::Environment(const char* name) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
}

// Delegating first records the old value before it is overwritten. Later calls to set leave that
// record alone, so the destructor restores the state from before construction.
Environment::Environment(const char* name, const char* value) : Environment(name) { set(value); }

Environment::~Environment() {
    if (old_) {
        ::setenv(name_, old_->c_str(), 1);
    } else {
        ::unsetenv(name_);
    }
}

void Environment::set(const char* value) const { ::setenv(name_, value, 1); }

// The leading space keeps "id" from matching inside "pid=", and means a field at the very start of
// a line is not found. In "report a=12 b=3", "a" is found at 6, its value starts at 9 and the next
// space is at 11, giving "12". For the last field there is no next space, and substr stops at the
// end of the line.
std::string field(const std::string& line, const std::string& name) {
    const std::size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return {};
    const std::size_t from = at + name.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
}

std::optional<std::array<double, 3>> triple(const std::string& text) {
    std::array<double, 3> v{};
    if (std::sscanf(text.c_str(), "(%lf,%lf,%lf)", &v[0], &v[1], &v[2]) != 3) return std::nullopt;
    return v;
}

void share_raster_threads() {
#ifdef QM_E2E_RASTER_THREADS
    ::setenv("LP_NUM_THREADS", std::to_string(QM_E2E_RASTER_THREADS).c_str(), 0);
#endif
}

std::optional<Program> Program::start(const std::vector<std::string>& arguments,
                                      const std::map<std::string, std::optional<std::string>>& environment) {
    int out[2], err[2];
    // Close-on-exec keeps the pipe's own descriptors out of the started program; the copies dup2
    // makes on 1 and 2 do not carry the flag and stay open.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return std::nullopt;
    }
    // Must come before the environment is copied below, since the child gets the thread count
    // through that copy.
    share_raster_threads();
    // Everything the child needs is made before the fork. A home of the
    // test's own takes the base-directory variables with it, so that every
    // place of the game follows that home unless the test names them.
    const bool own_home = environment.contains("HOME");
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        const bool base_directory = name == "XDG_CONFIG_HOME" || name == "XDG_CACHE_HOME" || name == "XDG_DATA_HOME";
        // Inherited entries the caller names are left out here, so a replaced variable does not
        // appear twice and one mapped to none stays removed.
        if (!environment.contains(name) && !(own_home && base_directory)) env.push_back(entry);
    }
    for (const auto& [name, value] : environment) {
        if (value) env.push_back(name + "=" + *value);
    }
    // These pointers refer into the strings of env, which must not change or grow from here until
    // the fork. The same holds for argv and args.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{quillmarn_program()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between the fork and the prctl call, its death signal would never
        // come, so the child checks for a changed parent and leaves.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    Program program;
    program.pid_ = pid;
    // The lines live on the heap because the reader threads hold references to them, which stay
    // valid when the Program itself is moved.
    program.lines_ = std::make_unique<Lines>();
    Lines& l = *program.lines_;
    program.out_reader_ = std::thread(read_lines, out[0], std::ref(l.mutex), std::ref(l.changed), std::ref(l.out),
                                      std::ref(l.open));
    program.err_reader_ = std::thread(read_lines, err[0], std::ref(l.mutex), std::ref(l.changed), std::ref(l.err),
                                      std::ref(l.open));
    return program;
}

// Taking the pid and leaving -1 makes the source's destructor do nothing, so the child is finished
// once, by the new owner.
Program::Program(Program&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      lines_(std::move(other.lines_)),
      out_reader_(std::move(other.out_reader_)),
      err_reader_(std::move(other.err_reader_)),
      peak_kib_(other.peak_kib_) {}

Program::~Program() {
    // A zero timeout kills a child that is still running. Finishing also joins the readers, as
    // destroying a joinable std::thread would terminate the test process.
    if (pid_ > 0) finish(std::chrono::seconds(0));
}

// The predicate runs with the lines' mutex held, so it must not call output_lines or error_lines
// on the same program, which would lock it again.
bool Program::wait_for_error_line(const std::function<bool(const std::string&)>& test, std::chrono::seconds timeout) {
    std::unique_lock lock(lines_->mutex);
    // Kept across wake-ups so that each line is tested once, however often the readers notify.
    std::size_t seen = 0;
    return lines_->changed.wait_for(lock, timeout, [&] {
        for (; seen < lines_->err.size(); ++seen) {
            if (test(lines_->err[seen])) return true;
        }
        // Both streams ending also stops the wait; then seen equals the line count, and the
        // comparison after the wait turns the result into false.
        return lines_->open == 0;
    }) && seen < lines_->err.size();
}

std::optional<int> Program::finish(std::chrono::seconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    rusage usage{};
    pid_t done = 0;
    // The child is polled before the clock is looked at, so even a zero timeout collects the
    // status of one that has already exited.
    while ((done = ::wait4(pid_, &status, WNOHANG, &usage)) == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (done == 0) {
        ::kill(pid_, SIGKILL);
        ::wait4(pid_, &status, 0, &usage);
    }
    pid_ = -1;
    // Linux reports ru_maxrss in KiB, so no conversion is needed.
    peak_kib_ = usage.ru_maxrss;
    // A reader ends when the last write end of its pipe closes, so joining waits for any process
    // that inherited the stream as well.
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
    // A child that had to be killed at the timeout gives none, as does one ended by a signal.
    if (done == 0 || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

std::vector<std::string> Program::output_lines() const {
    std::lock_guard lock(lines_->mutex);
    return lines_->out;
}

std::vector<std::string> Program::error_lines() const {
    std::lock_guard lock(lines_->mutex);
    return lines_->err;
}

Picture from_rgba(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
    Picture p;
    p.width = width;
    p.height = height;
    const std::size_t count = std::size_t{width} * height;
    // Too short a buffer gives an empty 0 by 0 picture rather than a partly filled one; surplus
    // bytes are ignored.
    if (rgba.size() < count * 4) return Picture{};
    p.pixels.reserve(count);
    for (std::size_t i = 0; i < count; ++i) p.pixels.push_back({rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]});
    return p;
}

qm_render::gpu::RgbaImage to_image(const Picture& picture) {
    qm_render::gpu::RgbaImage image;
    image.width = picture.width;
    image.height = picture.height;
    image.pixels.reserve(picture.pixels.size() * 4);
    // Pictures carry no alpha, so every pixel becomes opaque.
    for (const auto& p : picture.pixels) image.pixels.insert(image.pixels.end(), {p[0], p[1], p[2], 255});
    return image;
}

std::size_t distinct_colours(const Picture& picture) {
    std::unordered_set<std::uint32_t> seen;
    for (const auto& p : picture.pixels) seen.insert(key(p));
    return seen.size();
}

double mean_brightness(const Picture& picture, const qm_render::front::Box& box) {
    const Clipped c = clip(picture, box);
    double sum = 0;
    std::size_t n = 0;
    for (std::uint32_t y = c.y0; y < c.y1; ++y) {
        for (std::uint32_t x = c.x0; x < c.x1; ++x) {
            const auto p = picture.at(x, y);
            sum += (p[0] + p[1] + p[2]) / 3.0;
            ++n;
        }
    }
    // A box that covers no pixels counts as black instead of dividing by zero.
    return n == 0 ? 0.0 : sum / static_cast<double>(n);
}

// Two passes over the box: the first counts colours to find the background, the second compares
// each pixel with it.
std::size_t marked_pixels(const Picture& picture, const qm_render::front::Box& box, int by) {
    const Clipped c = clip(picture, box);
    std::unordered_map<std::uint32_t, std::size_t> counts;
    for (std::uint32_t y = c.y0; y < c.y1; ++y) {
        for (std::uint32_t x = c.x0; x < c.x1; ++x) ++counts[key(picture.at(x, y))];
    }
    // Without this, an empty box would make max_element return the end iterator, which must not be
    // dereferenced.
    if (counts.empty()) return 0;
    const auto common = std::max_element(counts.begin(), counts.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; })->first;
    const std::array<int, 3> base{static_cast<int>(common >> 16), static_cast<int>((common >> 8) & 0xff),
                                  static_cast<int>(common & 0xff)};
    std::size_t marked = 0;
    for (std::uint32_t y = c.y0; y < c.y1; ++y) {
        for (std::uint32_t x = c.x0; x < c.x1; ++x) {
            const auto p = picture.at(x, y);
            for (int i = 0; i < 3; ++i) {
                // The difference must exceed the limit: with a base of (20, 20, 20) and 60, (81,
                // 20, 20) is marked and (80, 80, 80) is not. The break counts a pixel once even if
                // several channels differ.
                if (std::abs(p[i] - base[i]) > by) {
                    ++marked;
                    break;
                }
            }
        }
    }
    return marked;
}

::testing::AssertionResult shows_controls(const Picture& picture, const qm_render::front::FrontFrame& frame) {
    // An empty frame fails explicitly, since the loop below would otherwise succeed without
    // checking anything.
    if (frame.controls.empty()) return ::testing::AssertionFailure() << "the frame has no controls";
    for (const auto& control : frame.controls) {
        // Uses the default limit of 60. A control laid out beyond the picture has no pixels to
        // mark and so fails too.
        const std::size_t marked = marked_pixels(picture, control.rect);
        // A label of a few letters marks some dozens of pixels at least.
        if (marked < 30) {
            return ::testing::AssertionFailure() << "control \"" << control.label << "\" at " << control.rect.x << ","
                                                 << control.rect.y << " " << control.rect.w << "x" << control.rect.h
                                                 << " shows " << marked << " marked pixels";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace quillmarn::testing
