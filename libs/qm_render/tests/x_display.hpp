// A private X display for window tests: an Xvfb server the test starts on a
// display number the server picks itself (-displayfd), and stops when the
// guard goes (the server also dies with the test process). Screenshots come
// from `xwd -root`, parsed here.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace qm_render::testing {

struct Screenshot {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::array<std::uint8_t, 3>> pixels;  // RGB, rows top to bottom
    std::array<std::uint8_t, 3> at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t{y} * width + x]; }
};

// Parses an XWD file of a 24- or 32-bit true-colour ZPixmap.
std::expected<Screenshot, std::string> parse_xwd(const std::vector<std::uint8_t>& bytes);

class VirtualDisplay {
public:
    static std::expected<VirtualDisplay, std::string> start(std::uint32_t width, std::uint32_t height);
    VirtualDisplay(VirtualDisplay&& other) noexcept;
    VirtualDisplay& operator=(VirtualDisplay&&) = delete;
    ~VirtualDisplay();

    const std::string& name() const { return name_; }  // ":N"
    std::expected<Screenshot, std::string> screenshot() const;

private:
    VirtualDisplay(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)) {}
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace qm_render::testing
