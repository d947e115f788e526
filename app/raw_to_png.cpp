// Turns a capture (raw RGBA beside its JSON description) into a PNG:
//   quillmarn-raw-png CAPTURE.raw OUT.png
// The size comes from the description, which must match the picture's bytes.
#include <cstdio>
#include <filesystem>
#include <string>

#include "qm_client/desktop/report.hpp"
#include "qm_core/file.hpp"
#include "qm_json/json.hpp"
#include "qm_render/gpu/image.hpp"

namespace {

// What main takes from the JSON beside the capture: format, width and height decide whether and
// how the pixels are converted.
struct Description {
    std::string execution;
    std::string format;
    std::uint32_t height = 0;
    std::optional<float> progress;
    std::string screen;
    std::uint32_t width = 0;
};

// Ties each JSON key to its member, which is how qm_json::read fills a Description in main. Of the
// six, execution alone is marked as defaulted.
constexpr auto describe(qm_json::Tag<Description>) {
    return qm_json::record<Description>(
        "Description", qm_json::field("execution", &Description::execution).defaulted(),
        qm_json::field("format", &Description::format), qm_json::field("height", &Description::height),
        qm_json::field("progress", &Description::progress), qm_json::field("screen", &Description::screen),
        qm_json::field("width", &Description::width));
}

// The largest description read; the picture's own bytes are bounded by the
// size the description gives.
constexpr std::uint64_t kMaxDescriptionBytes = 65'536;

// Returns the exit status along with printing, so that main can leave with one return statement;
// wrong usage ends with 1 as well.
int refuse(const std::string& text) {
    std::fprintf(stderr, "quillmarn-raw-png: %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return refuse("usage: quillmarn-raw-png CAPTURE.raw OUT.png");
    const std::filesystem::path capture = argv[1];
    const auto json = qm_core::read_file_text(qm_client::desktop::description_path(capture), kMaxDescriptionBytes);
    if (!json) return refuse("no description beside the capture");
    auto description = qm_json::read<Description>(*json);
    if (!description) return refuse("the description cannot be read");
    if (description->format != "rgba8") return refuse("the capture is not rgba8");
    // Widening the width first makes the whole product 64-bit: 40000 x 40000 x 4 is 6,400,000,000,
    // which would wrap in 32 bits. The result is both the read limit and the exact length demanded
    // below.
    const std::uint64_t size = std::uint64_t{description->width} * description->height * 4;
    const auto read = qm_core::read_file_text(capture, size);
    // A file longer than the limit was found but has the wrong length, so it gets the mismatch
    // message and not the one for a failed read.
    if (!read && qm_core::is_too_large(read.error())) return refuse("the capture's bytes do not match its size");
    if (!read) return refuse("the capture cannot be read");
    const std::string& bytes = *read;
    // The read limit stops only files that are too long; a short one is caught here. The empty
    // check refuses a width or height of 0, where 0 bytes would equal the computed size.
    if (bytes.size() != size || bytes.empty()) {
        return refuse("the capture's bytes do not match its size");
    }
    qm_render::gpu::RgbaImage image;
    image.width = description->width;
    image.height = description->height;
    // Each char converts to an unsigned byte modulo 256, so a signed -1 becomes 255 and the byte
    // values survive.
    image.pixels.assign(bytes.begin(), bytes.end());
    if (auto written = qm_render::gpu::write_png(argv[2], image); !written) return refuse(written.error());
    return 0;
}
