// Draws the game's icon for the desktop's icon theme: a ringed world under a
// star on a night-blue tile, at each size given, as
// OUT/<n>x<n>/apps/quillmarn.png (the icon theme's own layout). Each pixel is the mean of a grid of samples, so
// the small sizes keep smooth edges without a rasterizer.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qm_render/gpu/image.hpp"

namespace {

struct Colour {
    float r = 0, g = 0, b = 0, a = 0;  // straight alpha
};

Colour mix(Colour a, Colour b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

constexpr Colour rgb(int r, int g, int b) { return {r / 255.0f, g / 255.0f, b / 255.0f, 1}; }

// The tile's rounded square, in units of the icon's side.
bool in_tile(float x, float y) {
    constexpr float kInset = 0.04f, kRadius = 0.2f;
    const float dx = std::max(std::abs(x - 0.5f) - (0.5f - kInset - kRadius), 0.0f);
    const float dy = std::max(std::abs(y - 0.5f) - (0.5f - kInset - kRadius), 0.0f);
    return dx * dx + dy * dy <= kRadius * kRadius;
}

constexpr float kWorldX = 0.47f, kWorldY = 0.56f, kWorldRadius = 0.25f;
// The ring's plane, tilted by 20 degrees: its axes and half-widths.
constexpr float kRingCos = 0.9396926f, kRingSin = 0.3420201f;
constexpr float kRingA = 0.40f, kRingB = 0.105f, kRingWidth = 0.085f;

// The ring's coordinates of a point: along its long axis, then across.
std::array<float, 2> ring_frame(float x, float y) {
    const float u = x - kWorldX, v = y - kWorldY;
    return {u * kRingCos + v * kRingSin, -u * kRingSin + v * kRingCos};
}

bool on_ring(float x, float y) {
    const auto [u, v] = ring_frame(x, y);
    const float r = std::sqrt((u / kRingA) * (u / kRingA) + (v / kRingB) * (v / kRingB));
    return r >= 1.0f - kRingWidth && r <= 1.0f + kRingWidth * 0.6f;
}

// The half of the ring that passes in front of the world (nearer the viewer,
// below its centre line).
bool ring_in_front(float x, float y) { return ring_frame(x, y)[1] > 0; }

// A four-pointed star: the points where |dx|^(1/2) + |dy|^(1/2) stays under
// the size's root.
bool in_star(float x, float y, float cx, float cy, float size) {
    const float dx = std::abs(x - cx), dy = std::abs(y - cy);
    return std::sqrt(dx) + std::sqrt(dy) <= std::sqrt(size);
}

Colour sample(float x, float y) {
    if (!in_tile(x, y)) return {};
    // The night sky, lighter towards the top.
    Colour out = mix(rgb(0x2b, 0x3f, 0x6e), rgb(0x0c, 0x14, 0x2a), std::clamp(y, 0.0f, 1.0f));
    if (in_star(x, y, 0.76f, 0.22f, 0.085f)) out = rgb(0xfb, 0xf1, 0xd2);
    if (in_star(x, y, 0.2f, 0.2f, 0.03f)) out = mix(out, rgb(0xdc, 0xe6, 0xff), 0.85f);
    const Colour ring = rgb(0xe9, 0xc4, 0x6a);
    if (on_ring(x, y) && !ring_in_front(x, y)) out = ring;
    const float dx = x - kWorldX, dy = y - kWorldY;
    const float d = std::sqrt(dx * dx + dy * dy);
    if (d <= kWorldRadius) {
        // Lit from the star's side: brighter towards the upper right.
        const float light = std::clamp(0.55f + (dx * 0.7f - dy * 0.7f) / kWorldRadius * 0.45f, 0.0f, 1.0f);
        Colour world = mix(rgb(0x12, 0x4d, 0x52), rgb(0x5f, 0xc8, 0x9f), light);
        // A darker sea band across the middle.
        const float band = std::abs(dy + dx * 0.25f);
        if (band < kWorldRadius * 0.22f) world = mix(world, rgb(0x0f, 0x3a, 0x5c), 0.55f);
        out = world;
    }
    if (on_ring(x, y) && ring_in_front(x, y)) out = ring;
    return out;
}

qm_render::gpu::RgbaImage draw(std::uint32_t size) {
    const int grid = size <= 64 ? 8 : 4;
    qm_render::gpu::RgbaImage image{size, size, std::vector<std::uint8_t>(std::size_t{size} * size * 4)};
    for (std::uint32_t py = 0; py < size; ++py) {
        for (std::uint32_t px = 0; px < size; ++px) {
            // Premultiplied sums, so that a half-covered edge keeps its
            // colour and only its alpha falls.
            float r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < grid; ++sy) {
                for (int sx = 0; sx < grid; ++sx) {
                    const float x = (static_cast<float>(px) + (static_cast<float>(sx) + 0.5f) / grid) / size;
                    const float y = (static_cast<float>(py) + (static_cast<float>(sy) + 0.5f) / grid) / size;
                    const Colour c = sample(x, y);
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            }
            const float n = static_cast<float>(grid * grid);
            const std::size_t at = (std::size_t{py} * size + px) * 4;
            const auto byte = [](float v) {
                return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
            };
            image.pixels[at + 0] = a > 0 ? byte(r / a) : 0;
            image.pixels[at + 1] = a > 0 ? byte(g / a) : 0;
            image.pixels[at + 2] = a > 0 ? byte(b / a) : 0;
            image.pixels[at + 3] = byte(a / n);
        }
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: quillmarn-make-icon OUT SIZE...\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    for (int i = 2; i < argc; ++i) {
        char* end = nullptr;
        const unsigned long size = std::strtoul(argv[i], &end, 10);
        if (end == argv[i] || *end != '\0' || size < 16 || size > 1024) {
            std::fprintf(stderr, "quillmarn-make-icon: %s is no icon size (16 to 1024)\n", argv[i]);
            return 2;
        }
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        const std::filesystem::path folder = out / name / "apps";
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            std::fprintf(stderr, "quillmarn-make-icon: %s: %s\n", folder.c_str(), error.message().c_str());
            return 1;
        }
        if (auto written = qm_render::gpu::write_png(folder / "quillmarn.png", draw(static_cast<std::uint32_t>(size)));
            !written) {
            std::fprintf(stderr, "quillmarn-make-icon: %s\n", written.error().c_str());
            return 1;
        }
    }
    return 0;
}
