/*
 * Draws a fixed outline as an 8-bit coverage mask of a requested height. parse splits the path
 * text into commands and numbers, parse_path turns them into contours of points with each cubic
 * flattened into 12 steps, and rasterize_contours scales these and counts how many of 16 samples
 * per pixel fall inside. rasterize ties the steps together and keeps the parsed outline for later
 * calls, so only the sampling is repeated.
 */
#include "qm_render/front/apple_logo.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "front/bezier.hpp"

namespace qm_render::front::apple_logo {
namespace {

// The smallest x and y in kOutline, subtracted so that the shape starts at 0, 0. Its largest are
// 35.5 and 35, which gives the 15 by 19 extent that rasterize_contours and rasterize rely on.
constexpr float kLeft = 20.5f;
constexpr float kTop = 16.0f;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool read_number(std::string_view text, float& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

struct Crossing {
    float x;
    int winding;
};

}  // namespace

// The leaf (a start point and 7 cubic segments) lies wholly above the body
// (a start point and 12), so no sample is covered twice.
const std::string_view kOutline =
    "M28.2226562,20.3846154 C29.0546875,20.3846154 30.0976562,19.8048315 30.71875,19.0317864 "
    "C31.2773438,18.3251953 31.6601562,17.3466797 31.6601562,16.3681641 "
    "C31.6601562,16.2333984 31.6484375,16.0986328 31.625,16 "
    "C30.7109375,16.0351562 29.6328125,16.5625 28.9882812,17.3183594 "
    "C28.4140625,17.9804688 27.8984375,19.0058594 27.8984375,20 "
    "C27.8984375,20.1494141 27.921875,20.2988281 27.9335938,20.35 "
    "C28,20.37 28.1113281,20.3846154 28.2226562,20.3846154 Z "
    "M31.5,20.5899555 C32.6015625,20.5899555 33.8964844,21.2011719 34.7011719,22.4023438 "
    "C33.5019531,23.2011719 32.7011719,24.6015625 32.7011719,26.2011719 "
    "C32.7011719,28.1015625 33.8007812,29.5019531 35.5,30.2011719 "
    "C35.1015625,31.4023438 34.5,32.6015625 33.8007812,33.6015625 "
    "C33.0019531,34.7011719 32.1015625,35 31.2011719,35 "
    "C30.4023438,35 29.9003906,34.5 28.6015625,34.5 "
    "C27.3007812,34.5 26.7011719,35 25.9003906,35 "
    "C24.9003906,35 23.9003906,34.1015625 23.0019531,32.8007812 "
    "C21.4023438,30.5019531 20.5,28.0019531 20.5,25.6015625 "
    "C20.5,22.5 22.5,20.6015625 24.8007812,20.6015625 "
    "C26.0019531,20.6015625 27.0019531,21.1015625 28.1015625,21.1015625 "
    "C29.2011719,21.1015625 30.3007812,20.5899555 31.5,20.5899555 Z";

// Runs a command once its numbers are complete: M with two opens a contour, C with six extends the
// last one. Other combinations, Z included, only clear pending; edges() closes the contours
// instead.
void parse_path(char command, std::vector<float>& pending, Contours& contours) {
    if (command == 'M' && pending.size() == 2) {
        contours.push_back({{pending[0] - kLeft, pending[1] - kTop}});
    } else if (command == 'C' && pending.size() == 6) {
        if (contours.empty()) throw std::logic_error("path starts with M");
        Contour& contour = contours.back();
        if (contour.empty()) throw std::logic_error("contour has a start");
        const Point p0 = contour.back();
        const Point c1{pending[0] - kLeft, pending[1] - kTop};
        const Point c2{pending[2] - kLeft, pending[3] - kTop};
        const Point p3{pending[4] - kLeft, pending[5] - kTop};
        // Starts at 1 because p0 is already the contour's last point; k = 12 lands on p3, where
        // the next segment begins.
        for (int k = 1; k <= 12; ++k) contour.push_back(cubic_point(p0, c1, c2, p3, static_cast<float>(k) / 12.0f));
    }
    pending.clear();
}

Contours parse(std::string_view text) {
    Contours contours;
    std::vector<float> pending;
    char command = ' ';
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find_first_of(", ", start), text.size());
        std::string_view piece = text.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        if (is_ascii_letter(piece.front())) {
            parse_path(command, pending, contours);
            command = piece.front();
            piece.remove_prefix(1);
            if (piece.empty()) continue;
        }
        float value = 0;
        if (!read_number(piece, value)) continue;
        pending.push_back(value);
        // Six numbers complete a segment at once, so further groups of six after a single C each
        // add another.
        if (command == 'C' && pending.size() == 6) parse_path(command, pending, contours);
    }
    parse_path(command, pending, contours);
    return contours;
}

void edges(const Contours& contours, float scale, const std::function<void(Point, Point)>& edge) {
    const auto to_pixels = [&](Point p) { return Point{p.x * scale + 1.0f, p.y * scale + 1.0f}; };
    for (const Contour& contour : contours) {
        for (std::size_t i = 0; i < contour.size(); ++i) {
            edge(to_pixels(contour[i]), to_pixels(contour[(i + 1) % contour.size()]));
        }
    }
}

Mask rasterize_contours(const Contours& contours, float scale) {
    Mask mask;
    // The extra 2 makes room for the one-pixel margin that edges() puts before the shape and an
    // equal one after it: at scale 1 the mask is 17 by 21.
    mask.width = static_cast<std::uint32_t>(std::ceil(15.0f * scale)) + 2;
    mask.height = static_cast<std::uint32_t>(std::ceil(19.0f * scale)) + 2;
    std::vector<std::array<Point, 2>> all;
    edges(contours, scale, [&](Point a, Point b) { all.push_back({a, b}); });
    std::vector<std::uint32_t> counter(std::size_t{mask.width} * mask.height, 0);
    std::vector<Crossing> crossings;
    for (std::uint32_t r = 0; r < 4 * mask.height; ++r) {
        const float y = (static_cast<float>(r) + 0.5f) / 4.0f;
        crossings.clear();
        for (const auto& [a, b] : all) {
            // From the upper end's height (included) to the lower end's (excluded).
            if ((a.y <= y) == (b.y <= y)) continue;
            // The test above has skipped level edges, so b.y - a.y is not zero here. The sign
            // keeps the edge's direction for the nonzero winding rule below.
            crossings.push_back({a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x), b.y > a.y ? 1 : -1});
        }
        std::stable_sort(crossings.begin(), crossings.end(),
                         [](const Crossing& l, const Crossing& r) { return l.x < r.x; });
        std::size_t next = 0;
        int winding = 0;
        // Samples move right and crossings are sorted by x, so next only moves forward and winding
        // is the sum of the crossings to the left of the sample.
        for (std::uint32_t c = 0; c < 4 * mask.width; ++c) {
            const float x = (static_cast<float>(c) + 0.5f) / 4.0f;
            while (next < crossings.size() && crossings[next].x < x) winding += crossings[next++].winding;
            if (winding != 0) ++counter[std::size_t{r / 4} * mask.width + c / 4];
        }
    }
    mask.coverage.resize(counter.size());
    // Sixteen hits give 255 and 8 give 127; dividing first would cut every count below 16 to 0.
    for (std::size_t i = 0; i < counter.size(); ++i) mask.coverage[i] = static_cast<std::uint8_t>(counter[i] * 255 / 16);
    return mask;
}

// The outline's 19 units of height are scaled to the given pixels, with 0 treated as 1 so that the
// scale stays above zero.
Mask rasterize(std::uint16_t pixels) {
    static const Contours outline = parse(kOutline);
    return rasterize_contours(outline, static_cast<float>(std::max<std::uint16_t>(pixels, 1)) / 19.0f);
}

}  // namespace qm_render::front::apple_logo
