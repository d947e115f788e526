/*
 * Writes an RGBA picture as a PNG so that the target path changes only once a complete file
 * exists. write_png checks the size and the pixel count, has encode stream the rows into a sibling
 * file with .part appended, and renames that over the target after both encoding and closing
 * succeed. Failures come back as text, and a partial file that was opened is removed.
 */
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <system_error>

#include "qm_render/gpu/image.hpp"

namespace qm_render::gpu {
namespace {

// libpng reports errors by longjmp; nothing with a destructor may live
// between its setjmp and the calls that can jump.
bool encode(std::FILE* file, const RgbaImage& image) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    // An error in a libpng call below jumps back here with a nonzero setjmp, so this branch cleans
    // up late failures as well.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        png_write_row(png, image.pixels.data() + std::size_t{y} * image.width * 4);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::expected<void, std::string> write_png(const std::filesystem::path& path, const RgbaImage& image) {
    const std::string what = "write " + path.string() + ": ";
    if (image.width == 0 || image.height == 0 || image.width > PNG_USER_WIDTH_MAX || image.height > PNG_USER_HEIGHT_MAX) {
        return std::unexpected(what + "picture size out of range");
    }
    // encode reads width * 4 bytes per row without a bounds check, so the size must match exactly:
    // 2 by 3 pixels need 24 bytes.
    if (image.pixels.size() != std::size_t{image.width} * image.height * 4) {
        return std::unexpected(what + "pixel count does not match the size");
    }
    std::filesystem::path part = path;
    part += ".part";
    std::FILE* file = std::fopen(part.c_str(), "wb");
    if (file == nullptr) return std::unexpected(what + std::generic_category().message(errno));
    const bool encoded = encode(file, image);
    // Closing flushes buffered bytes, so a full disk may show up only here.
    const bool closed = std::fclose(file) == 0;
    std::error_code error;
    if (!encoded || !closed) {
        std::filesystem::remove(part, error);
        return std::unexpected(what + "PNG encoding failed");
    }
    std::filesystem::rename(part, path, error);
    if (error) {
        // The reason is read first because remove overwrites error.
        const std::string reason = error.message();
        std::filesystem::remove(part, error);
        return std::unexpected(what + reason);
    }
    return {};
}

}  // namespace qm_render::gpu
