// Name plates over the characters: candidates, their order and their look.
#include "qm_client/walk/name_plates.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "qm_client/strings.hpp"
#include "qm_client/walk/characters.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::walk::markers {
namespace {

using qm_render::front::Box;
using qm_render::front::Color;
using qm_render::front::FontWeight;

// Channels come in as 0 to 255 and leave as 0 to 1, so an alpha of 87 becomes about 0.34.
Color rgba(int r, int g, int b, int a) {
    return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f,
            static_cast<float>(a) / 255.0f};
}

struct Inks {
    Color background, fill, soft, ink, caption;
};

Inks inks(bool day) {
    if (day) {
        return {rgba(244, 241, 229, 255), rgba(243, 241, 230, 242), rgba(106, 121, 103, 87), rgba(36, 51, 42, 255),
                rgba(87, 102, 89, 255)};
    }
    return {rgba(35, 46, 40, 255), rgba(31, 42, 37, 245), rgba(166, 182, 163, 77), rgba(243, 240, 225, 255),
            rgba(177, 192, 178, 255)};
}

// The radius is unscaled; mark_names multiplies it by the label scale. A kind without its own case
// gets 8.
float corner_radius(std::uint8_t kind) {
    switch (kind) {
        case kTownsfolkPlate: return 4;
        case kCreaturePlate: return 2;
        default: return 8;
    }
}

// A head point on screen; none behind the eye or off the frame.
std::optional<std::array<float, 2>> on_screen(const PlateInputs& in, const pick::DVec3& point) {
    const auto p = pick::screen_point(in.camera, in.width, in.height, point);
    if (!p) return std::nullopt;
    const auto x = static_cast<float>((*p)[0]);
    const auto y = static_cast<float>((*p)[1]);
    // Written as a negated range test so that a NaN coordinate, which fails each comparison, is
    // refused too. Points exactly on the frame's edge are kept.
    if (!(x >= 0 && x <= in.width && y >= 0 && y <= in.height)) return std::nullopt;
    return std::array<float, 2>{x, y};
}

// A missing body and an index past the pack's bodies both give none, and plates then makes no
// plate for that character.
std::optional<float> body_height(const qm_render::scene::Pack& pack, std::optional<std::size_t> body) {
    if (!body || *body >= pack.bodies.size()) return std::nullopt;
    return pack.bodies[*body].height;
}

// The comparisons are strict, so boxes that only touch do not overlap: one from x 0 to 10 and one
// starting at x 10 can stand side by side.
bool overlaps(const Box& a, const Box& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The rectangle kept inside the safe frame, clear of the corners and of the
// HUD's parts; none when it cannot be.
std::optional<Box> fit_label(Box r, const PlateInputs& in) {
    const hud::layout::Rect& safe = in.safe;
    if (r.w > safe.w || r.h > safe.h) return std::nullopt;
    // std::clamp needs its upper bound not to be below the lower one; the inner std::max holds
    // that even if rounding makes the difference dip under safe.x.
    r.x = std::clamp(r.x, safe.x, std::max(safe.x + safe.w - r.w, safe.x));
    r.y = std::clamp(r.y, safe.y, std::max(safe.y + safe.h - r.h, safe.y));
    const hud::layout::Rect cleared = in.corners.clear({r.x, r.y, r.w, r.h});
    const Box fitted{cleared.x, cleared.y, cleared.w, cleared.h};
    // This runs on the box after the corners have moved it. A box that hits a HUD part is given
    // up, not shifted again.
    for (const hud::layout::Rect& h : in.hud_rects) {
        if (overlaps(fitted, Box{h.x, h.y, h.w, h.h})) return std::nullopt;
    }
    return fitted;
}

std::string upper(std::string text) {
    // std::toupper is undefined for negative values other than EOF, so a char that may be signed
    // goes through unsigned char first.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

struct Laid {
    Box rect;
    bool far = false;
    std::optional<std::string> caption;
};

// Sizes and places a plate from its text before fit_label sees it. The font sizes and weights here
// must match those mark_names draws with, or the measured width will not suit the text.
Laid plate_layout(const Plate& plate, float s, float width, float height) {
    Laid out;
    // Exactly 20 still counts as near. The own plate has distance 0, so it takes the near layout.
    out.far = plate.distance > 20;
    const float name_size = (out.far ? 13.0f : 15.0f) * s;
    const float padding = (out.far ? 12.0f : 16.0f) * s;
    const FontWeight weight = plate.kind == kCreaturePlate ? FontWeight::Serif : FontWeight::SerifSemibold;
    const float name_w = qm_render::front::text::text_width(plate.name, weight, name_size, 0);
    float caption_w = 0;
    if (!out.far && plate.kind == kTownsfolkPlate) {
        out.caption = upper(strings::text("townsfolk_label"));
        caption_w = qm_render::front::text::text_width(*out.caption, FontWeight::Medium, 10.5f * s, 1.2f * s);
    }
    float h = out.far ? 22.0f : out.caption ? 45.0f : plate.kind == kOwnPlate ? 30.0f : 28.0f;
    h *= s;
    const float w = std::min(std::max(name_w, caption_w) + padding, width);
    // Centred on the anchor and kept 4 from the sides. For a plate nearly as wide as the frame the
    // upper bound would fall below 4, so std::max pins it to 4.
    const float x = std::clamp(plate.anchor[0] - w / 2, 4.0f, std::max(width - 4 - w, 4.0f));
    // The plate's bottom sits 6 scaled units above the head. With s 1, an anchor at y 300 and a
    // height of 28, y is 266 and the bottom 294.
    const float y = std::clamp(plate.anchor[1] - 6 * s - h, 4.0f, std::max(height - 4 - h, 4.0f));
    out.rect = {x, y, w, h};
    return out;
}

}  // namespace

// Raises the scale when text_scale times hud_scale is under 0.75. With text 1, HUD 0.5 and unit 1
// the result is 0.75 / 0.5 = 1.5; with HUD 1 it stays 1. The 0.01 floor keeps the division away
// from zero.
float label_scale(float text_scale, float hud_scale, float unit) {
    if (!std::isfinite(text_scale)) text_scale = 1;
    if (!std::isfinite(hud_scale)) hud_scale = 1;
    if (!std::isfinite(unit)) unit = 1;
    return text_scale * unit * std::max(0.75f / std::max(text_scale * hud_scale, 0.01f), 1.0f);
}

std::vector<Plate> plates(std::span<const Named> characters, const qm_render::scene::Pack& pack,
                          const settings::Settings& settings, const PlateInputs& in) {
    std::vector<Plate> out;
    if (settings.plate_own && !in.own_name.empty()) {
        if (const auto h = body_height(pack, in.own_body)) {
            if (const auto anchor = on_screen(in, {in.own[0], in.own[1] + *h, in.own[2]})) {
                out.push_back({in.own_name, 0, *anchor, 0, kOwnPlate});
            }
        }
    }
    // Marks where the other characters begin, so that the sort below leaves the own plate, if
    // there is one, in front.
    const std::size_t own_count = out.size();
    for (const Named& c : characters) {
        const pick::Entity& e = c.entity;
        Plate plate;
        plate.key = e.id;
        std::optional<std::size_t> body;
        if (e.townsfolk != 0) {
            // The reference is 1-based into the pack's residents.
            if (e.townsfolk > pack.townsfolk.residents.size()) continue;
            if (!settings.plate_residents) continue;
            const auto& def = pack.townsfolk.residents[e.townsfolk - 1];
            const auto found = strings::find(def.name_key);
            // A name key the text table lacks gives the name the world sent,
            // else the kind's word.
            plate.name = found ? std::string(*found) : !c.name.empty() ? c.name : strings::text("townsfolk_label");
            plate.kind = kTownsfolkPlate;
            if (const auto it = pack.townsfolk_bodies.find(e.townsfolk); it != pack.townsfolk_bodies.end())
                body = it->second;
        } else if (e.creature != 0) {
            // A creature kind the pack has no name for gets no plate, even if the world sent a
            // name. For known kinds the sent name wins over the pack's, the reverse of the order
            // used for residents.
            const auto name = pack.creature_names.find(e.creature);
            if (name == pack.creature_names.end()) continue;
            if (!settings.plate_creatures) continue;
            plate.name = c.name.empty() ? name->second : c.name;
            plate.kind = kCreaturePlate;
            if (const auto it = pack.creature_bodies.find(e.creature); it != pack.creature_bodies.end())
                body = it->second;
        } else {
            if (c.name.empty() || !settings.plate_players) continue;
            plate.name = c.name;
            plate.kind = kPlayerPlate;
            body = appearance_body(pack, e.appearance);
        }
        if (!e.visible) continue;
        const auto h = body_height(pack, body);
        const auto place = e.place();
        if (!h || !place) continue;
        const double dx = (*place)[0] - in.own[0], dy = (*place)[1] - in.own[1], dz = (*place)[2] - in.own[2];
        plate.distance = std::sqrt(dx * dx + dy * dy + dz * dz);
        // The negated test also drops a NaN distance. The range itself is excluded.
        if (!(plate.distance < kPlateRange)) continue;
        const auto anchor = on_screen(in, {(*place)[0], (*place)[1] + *h, (*place)[2]});
        if (!anchor) continue;
        plate.anchor = *anchor;
        out.push_back(std::move(plate));
    }
    // Nearest first, because mark_names gives room to earlier plates and shrinks later ones that
    // collide. Being stable, the sort keeps equal distances in their incoming order.
    std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(own_count), out.end(),
                     [](const Plate& a, const Plate& b) { return a.distance < b.distance; });
    return out;
}

std::size_t mark_names(qm_render::front::FrontFrame& frame, std::span<const Plate> list, const PlateInputs& in) {
    const float s = label_scale(in.text_scale, in.hud_scale, in.unit);
    const Inks c = inks(in.day);
    std::vector<Box> placed;
    std::size_t full = 0;
    for (const Plate& plate : list) {
        // Plates fade over the last 5 units of range: at 2.5 short of kPlateRange the factor is
        // 0.5, and at 5 or more it is 1.
        const float fade = plate.kind == kOwnPlate
                               ? 1.0f
                               : static_cast<float>(std::clamp((kPlateRange - plate.distance) / 5, 0.0, 1.0));
        const Laid laid = plate_layout(plate, s, in.width, in.height);
        const bool overlapped =
            std::any_of(placed.begin(), placed.end(), [&](const Box& b) { return overlaps(laid.rect, b); });
        // The pill spans 12 to 6 scaled units above the anchor, so its bottom lines up with a full
        // plate's. It is not added to placed and not counted, so it never crowds a later plate.
        if (overlapped) {
            // Crowded: a small pill stands for the plate.
            const Box compact{std::clamp(plate.anchor[0] - 7 * s, 4.0f, std::max(in.width - 4 - 14 * s, 4.0f)),
                              std::clamp(plate.anchor[1] - 12 * s, 4.0f, std::max(in.height - 4 - 6 * s, 4.0f)),
                              14 * s, 6 * s};
            const auto r = fit_label(compact, in);
            if (!r) continue;
            qm_render::front::Panel pill;
            pill.rect = *r;
            pill.radius = 3 * s;
            pill.rounded = true;
            pill.fill = c.ink.with_alpha(c.ink.a * fade);
            pill.border = c.background.with_alpha(c.background.a * fade);
            pill.border_width = s;
            frame.panels.push_back(pill);
            continue;
        }
        const auto r = fit_label(laid.rect, in);
        // A full plate that cannot be fitted is dropped without a pill and reserves no room.
        if (!r) continue;
        const Box p{r->x, r->y, laid.rect.w, laid.rect.h};
        placed.push_back(p);
        qm_render::front::Panel panel;
        panel.rect = p;
        panel.radius = corner_radius(plate.kind) * s;
        panel.rounded = true;
        panel.fill = c.fill.with_alpha(c.fill.a * fade);
        if (laid.far) {
            panel.border_width = 0;
        } else if (plate.kind == kOwnPlate) {
            panel.border = c.ink.with_alpha(fade);
            panel.border_width = 2 * s;
        } else {
            panel.border = c.soft.with_alpha(c.soft.a * fade);
            panel.border_width = s;
        }
        frame.panels.push_back(panel);
        // Offsets keep the name inside its plate: unscaled, a far name ends at 1 + 20 = 21 of 22,
        // the own name at 26 of 30.
        const float top = laid.far ? 1.0f : plate.kind == kOwnPlate ? 4.0f : 3.0f;
        qm_render::front::TextRun name;
        name.text = plate.name;
        name.rect = {p.x, p.y + top * s, p.w, (laid.far ? 20.0f : 22.0f) * s};
        name.size = (laid.far ? 13.0f : 15.0f) * s;
        name.color = c.ink.with_alpha(fade);
        name.weight = plate.kind == kCreaturePlate ? FontWeight::Serif : FontWeight::SerifSemibold;
        name.align = 1;
        frame.text_runs.push_back(std::move(name));
        if (laid.caption) {
            qm_render::front::TextRun caption;
            caption.text = *laid.caption;
            // Starts just under the name, which ends at 3 + 22 = 25, and ends at 41 of the plate's
            // 45.
            caption.rect = {p.x, p.y + 26 * s, p.w, 15 * s};
            caption.size = 10.5f * s;
            caption.spacing = 1.2f * s;
            caption.color = c.caption.with_alpha(fade);
            caption.weight = FontWeight::Medium;
            caption.align = 1;
            frame.text_runs.push_back(std::move(caption));
        }
        ++full;
    }
    return full;
}

}  // namespace qm_client::walk::markers
