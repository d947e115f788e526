// What the program's end-to-end tests share: running the program as a child
// with its own environment and reading its lines as they come, the test's
// output folder for pictures people look at, and checks of what a picture
// shows where the front layout put it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qm_render/front/frame.hpp"
#include "qm_render/gpu/image.hpp"

namespace quillmarn::testing {

// build/<preset>/test-output/<suite>/<test>, made on first use.
std::filesystem::path output_folder();

// The software rasterizer's thread count for the program a test runs, in
// its process or as a child, unless the environment names one already: the
// tests of a parallel run share the machine's processors.
void share_raster_threads();

// A run of the program with arguments and environment additions (a value
// of none removes the variable). Standard output and error are collected
// line by line on threads of their own, and the child draws with the
// shared rasterizer thread count.
class Program {
public:
    static std::optional<Program> start(const std::vector<std::string>& arguments,
                                        const std::map<std::string, std::optional<std::string>>& environment);
    Program(Program&& other) noexcept;
    Program& operator=(Program&&) = delete;
    ~Program();

    // Waits until a line of standard error satisfies `test`; false at the
    // time-out or when the program ended first.
    bool wait_for_error_line(const std::function<bool(const std::string&)>& test, std::chrono::seconds timeout);
    // Waits for the end (killing the program at the time-out): the exit
    // status, or none when it did not exit normally.
    std::optional<int> finish(std::chrono::seconds timeout);
    // The process id while it runs.
    pid_t pid() const { return pid_; }

    std::vector<std::string> output_lines() const;
    std::vector<std::string> error_lines() const;
    // The largest resident set of the run in KiB, once it has finished.
    long peak_resident_kib() const { return peak_kib_; }

private:
    struct Lines {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> out;
        std::vector<std::string> err;
        int open = 2;
    };
    Program() = default;
    pid_t pid_ = -1;
    std::unique_ptr<Lines> lines_;
    std::thread out_reader_;
    std::thread err_reader_;
    long peak_kib_ = 0;
};

// An environment variable a test sets for the game it runs in its own
// process, put back as it was (or removed again) when the value goes.
class Environment {
public:
    // Keeps the variable as it is, for the test to set later.
    explicit Environment(const char* name);
    Environment(const char* name, const char* value);
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    void set(const char* value) const;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The value after `name=` in a report line, up to the next space (empty
// when the line has no such field).
std::string field(const std::string& line, const std::string& name);
// The three numbers of a "(x,y,z)" field.
std::optional<std::array<double, 3>> triple(const std::string& text);

// The path of a program of the build (from the compile definitions).
std::string quillmarn_program();
// The banner a game of this build prints first, naming the commit git gives
// for the source tree ("unknown" when the tree is no checkout).
std::string game_banner();

// A picture's pixels as RGB, from a capture's RGBA or an X screenshot.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::array<std::uint8_t, 3>> pixels;
    std::array<std::uint8_t, 3> at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t{y} * width + x]; }
};
Picture from_rgba(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba);
qm_render::gpu::RgbaImage to_image(const Picture& picture);

// How many distinct colours the picture holds (a one-colour picture has 1).
std::size_t distinct_colours(const Picture& picture);
// The mean brightness (0 to 255) inside a box, clipped to the picture.
double mean_brightness(const Picture& picture, const qm_render::front::Box& box);
// Pixels inside the box that stand out from its most common colour by more
// than `by` in some channel: text, rules, marks.
std::size_t marked_pixels(const Picture& picture, const qm_render::front::Box& box, int by = 60);

// Checks that every control of the frame shows on the picture: its label
// (or its box) stands out where the layout put it.
::testing::AssertionResult shows_controls(const Picture& picture, const qm_render::front::FrontFrame& frame);

}  // namespace quillmarn::testing
