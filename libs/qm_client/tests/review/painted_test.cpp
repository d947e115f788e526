// The HUD painter against the layout model on every screen preset of the
// review tool: what each part paints lies inside the rectangles the layout
// gave it, every part the layout places is painted, and the alert layer
// holds a long alert and an empty one.
//
// A part's elements are found by painting the HUD twice, once as laid out and
// once with that part taken out of the layout (or moved far off): what the
// first drawing list holds and the second does not is the part's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qm_client/hud/parts.hpp"
#include "qm_client/review/review.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::review {
namespace {

namespace front = qm_render::front;
using front::FrontFrame;

// One painted element: a key that tells it apart from every other element
// and the box it covers on screen.
struct Element {
    std::string key;
    Rect bounds;
};

std::string number(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%a,", static_cast<double>(v));
    return text;
}
std::string number(Rect r) { return number(r.x) + number(r.y) + number(r.w) + number(r.h); }
std::string number(front::Color c) { return number(c.r) + number(c.g) + number(c.b) + number(c.a); }

std::vector<Element> elements(const FrontFrame& f) {
    std::vector<Element> out;
    for (const front::Panel& p : f.panels) {
        out.push_back({"panel " + number(p.rect) + number(p.radius) + number(p.fill) + number(p.border) +
                           number(p.border_width) + (p.dash ? "dash" : "") + (p.shadow ? "shadow" : ""),
                       p.rect});
    }
    for (const front::TextRun& t : f.text_runs) {
        // A run paints its lines from the top of its box down: a label
        // centred by moving its box down covers only its lines.
        const float line = t.line_height ? *t.line_height : t.size * 1.35f;
        const float lines = t.wrap ? front::text::text_height(t.text, std::max(t.rect.w, 1.0f), t.weight, t.size, t.spacing) : line;
        out.push_back({"text " + t.text + "|" + number(t.rect) + number(t.size) + number(t.color) +
                           std::to_string(static_cast<int>(t.weight)) + std::to_string(t.align),
                       Rect{t.rect.x, t.rect.y, t.rect.w, std::min(t.rect.h, std::max(lines, line))}});
    }
    for (const front::icons::HudIconRun& i : f.hud_icons) {
        out.push_back({"icon " + std::to_string(i.kind) + " " + number(i.x) + number(i.y) + number(i.size) +
                           number(i.color) + number(i.rotation),
                       Rect{i.x, i.y, i.size, i.size}});
    }
    for (const auto* list : {&f.strokes_under, &f.strokes_over}) {
        for (const front::Stroke& s : *list) {
            const float x = std::min(s.x0, s.x1);
            const float y = std::min(s.y0, s.y1);
            const float half = s.width / 2;
            out.push_back({"stroke " + number(s.x0) + number(s.y0) + number(s.x1) + number(s.y1) + number(s.width) +
                               number(s.color),
                           Rect{x - half, y - half, std::max(s.x0, s.x1) - x + s.width, std::max(s.y0, s.y1) - y + s.width}});
        }
    }
    return out;
}

// What `with` holds and `without` does not, counting repeats.
std::vector<Element> only_in(const FrontFrame& with, const FrontFrame& without) {
    std::map<std::string, int> left;
    for (const Element& e : elements(without)) ++left[e.key];
    std::vector<Element> out;
    for (Element& e : elements(with)) {
        int& n = left[e.key];
        if (n > 0) {
            --n;
        } else {
            out.push_back(std::move(e));
        }
    }
    return out;
}

FrontFrame painted(const hud::layout::Layout& l, const hud::parts::HudState& hud, bool day) {
    FrontFrame f;
    f.width = l.corners.width;
    f.height = l.corners.height;
    f.day = day;
    f.still = true;
    hud::parts::draw(f, l, hud);
    return f;
}

std::string rect_text(Rect r) {
    return "[" + sweep_number(r.x) + ", " + sweep_number(r.y) + ", " + sweep_number(r.w) + ", " + sweep_number(r.h) + "]";
}

// Far enough off every screen of the presets that nothing moved overlaps
// what stayed.
constexpr float kAway = 20000;

Rect away(Rect r) { return {r.x + kAway, r.y + kAway, r.w, r.h}; }
void away(std::optional<Rect>& r) {
    if (r) r = away(*r);
}

// One part of the whole HUD: how to take it out of the layout (or the state),
// and the rectangles the layout gave it. `placed` tells whether the layout
// (with this state) places the part at all.
struct Part {
    const char* name;
    std::function<bool(const hud::layout::Layout&, const hud::parts::HudState&)> placed;
    std::function<void(hud::layout::Layout&, hud::parts::HudState&)> take_out;
    std::function<std::vector<Rect>(const hud::layout::Layout&)> rects;
};

template <class Field>
Part optional_part(const char* name, Field field) {
    return {name, [field](const hud::layout::Layout& l, const hud::parts::HudState&) { return (l.*field).has_value(); },
            [field](hud::layout::Layout& l, hud::parts::HudState&) { (l.*field).reset(); },
            [field](const hud::layout::Layout& l) { return std::vector<Rect>{*(l.*field)}; }};
}

bool positive(Rect r) { return r.w > 0 && r.h > 0; }

const std::vector<Part>& whole_hud() {
    using L = hud::layout::Layout;
    static const std::vector<Part> kParts = {
        {"readouts",
         [](const L& l, const hud::parts::HudState& h) {
             return positive(l.vital) && (h.level || h.breath.shown || h.connection != 0 ||
                                          (!h.alerts.empty() && !h.readouts_on_alert_layer));
         },
         [](L& l, hud::parts::HudState&) { l.vital = away(l.vital); }, [](const L& l) { return std::vector<Rect>{l.vital}; }},
        {"compass", [](const L&, const hud::parts::HudState&) { return true; },
         [](L& l, hud::parts::HudState&) {
             l.compass.origin.x += kAway;
             l.compass.origin.y += kAway;
         },
         [](const L& l) { return std::vector<Rect>{l.compass.instrument_rect(), l.compass.lobe_rect()}; }},
        {"prompt", [](const L& l, const hud::parts::HudState& h) { return l.prompt && h.prompt; },
         [](L& l, hud::parts::HudState&) { l.prompt.reset(); }, [](const L& l) { return std::vector<Rect>{*l.prompt}; }},
        optional_part("menu button", &L::menu),
        // The rail with its openers; each opener alone below.
        {"rail", [](const L& l, const hud::parts::HudState&) { return l.rail.has_value(); },
         [](L& l, hud::parts::HudState&) { l.rail.reset(); }, [](const L& l) { return std::vector<Rect>{*l.rail}; }},
        optional_part("map opener", &L::map),
        optional_part("bags opener", &L::bags),
        optional_part("chat opener", &L::chat_button),
        // The action bar with everything its step draws, in the rectangles
        // of the bar's own parts.
        {"action bar", [](const L& l, const hud::parts::HudState&) { return l.dock.has_value(); },
         [](L& l, hud::parts::HudState&) { l.dock.reset(); },
         [](const L& l) {
             std::vector<Rect> r{*l.dock};
             for (const auto* o : {&l.tier_tab, &l.more, &l.end_cell, &l.fifth_cell}) {
                 if (*o) r.push_back(**o);
             }
             for (const Rect& t : l.tier_tabs) r.push_back(t);
             return r;
         }},
        optional_part("tier tabs", &L::tier_tab),
        optional_part("more-slots toggle", &L::more),
        optional_part("tier button", &L::end_cell),
        optional_part("dock toggle", &L::fifth_cell),
        {"roll and jump readouts", [](const L& l, const hud::parts::HudState&) { return l.roll_pill && l.jump_pill; },
         [](L& l, hud::parts::HudState&) {
             l.roll_pill.reset();
             l.jump_pill.reset();
         },
         [](const L& l) { return std::vector<Rect>{*l.roll_pill, *l.jump_pill}; }},
        {"cast readout", [](const L& l, const hud::parts::HudState& h) { return l.cast && h.cast; },
         [](L& l, hud::parts::HudState&) { l.cast.reset(); }, [](const L& l) { return std::vector<Rect>{*l.cast}; }},
        // The chat box with all its controls, or the lines over the world.
        {"chat",
         [](const L& l, const hud::parts::HudState& h) {
             return h.chat.typing || h.chat.reading ? positive(l.chat) : positive(l.ghost) && !h.chat.lines.empty();
         },
         [](L& l, hud::parts::HudState&) {
             l.chat = away(l.chat);
             l.ghost = away(l.ghost);
             l.chat_list = away(l.chat_list);
             for (Rect& r : l.chat_tabs) r = away(r);
             for (Rect& r : l.chat_keys) r = away(r);
             for (auto* o : {&l.pin, &l.expand, &l.new_lines, &l.picker, &l.field, &l.send}) away(*o);
         },
         [](const L& l) {
             // Where the state shows it; the layout keeps both boxes.
             return std::vector<Rect>{l.chat, l.ghost};
         }},
        optional_part("roll button", &L::roll),
        optional_part("jump button", &L::jump),
        optional_part("interface button", &L::hint),
    };
    return kParts;
}

// The states each preset is painted in: the resting sample, a fight with the
// cast readout up and roll cooling, the chat being written, and the bar
// driven with a controller (the key caps above the slots).
struct ShownState {
    const char* name;
    void (*input)(hud::layout::LayoutInput&);
    void (*hud)(Sample&);
};
const std::vector<ShownState>& shown_states() {
    static const std::vector<ShownState> kStates = {
        {"resting", [](hud::layout::LayoutInput&) {}, [](Sample&) {}},
        {"fight", [](hud::layout::LayoutInput&) {}, [](Sample& s) { scene(s, "fight", "cast"); }},
        {"chat-compose", [](hud::layout::LayoutInput&) {},
         [](Sample& s) {
             s.hud.chat.typing = true;
             s.hud.chat.input = "On my way";
         }},
        {"controller", [](hud::layout::LayoutInput& in) { in.input = hud::layout::kGamepad; }, [](Sample&) {}},
    };
    return kStates;
}

struct Painted {
    Sample s;
    hud::layout::LayoutInput measured;
    hud::layout::Layout l;
};

Painted lay(std::size_t preset, const ShownState& state) {
    hud::layout::LayoutInput in = preset_input(preset);
    state.input(in);
    Sample s = sample(in);
    state.hud(s);
    // Placed beside the parts, not in a layout rectangle of their own.
    s.hud.notice.reset();
    s.hud.tooltip.reset();
    s.hud.more_open = false;
    const hud::layout::LayoutInput measured = hud::parts::measure(shown_input(s), s.hud);
    return {std::move(s), measured, hud::layout::Layout::make(measured)};
}

std::string where(std::size_t preset, const ShownState& state, const char* part) {
    return std::string(presets()[preset].name) + " " + state.name + " " + part;
}

TEST(ReviewPresetsPainted, EveryPartPaintsInsideItsRectanglesAndIsPainted) {
    for (std::size_t i = 0; i < kPresetCount; ++i) {
        for (const ShownState& state : shown_states()) {
            const Painted p = lay(i, state);
            for (const bool day : {true, false}) {
                const FrontFrame whole = painted(p.l, p.s.hud, day);
                for (const Part& part : whole_hud()) {
                    if (!part.placed(p.l, p.s.hud)) continue;
                    hud::layout::Layout without = p.l;
                    hud::parts::HudState hud = p.s.hud;
                    part.take_out(without, hud);
                    const std::vector<Element> own = only_in(whole, painted(without, hud, day));
                    const std::vector<Rect> rects = part.rects(p.l);
                    EXPECT_FALSE(own.empty()) << where(i, state, part.name) << " is laid out but not painted";
                    for (const Element& e : own) {
                        const bool inside = std::any_of(rects.begin(), rects.end(),
                                                        [&](Rect r) { return r.contains(e.bounds, 0.5f); });
                        EXPECT_TRUE(inside) << where(i, state, part.name) << ": " << e.key.substr(0, e.key.find('|'))
                                            << " " << rect_text(e.bounds) << " outside " << rect_text(rects.front());
                    }
                }
            }
        }
    }
}

TEST(ReviewPresetsPainted, EveryElementOfTheHudBelongsToAPart) {
    // Taking every part out leaves nothing painted: no element is drawn
    // outside the parts the table above checks.
    for (std::size_t i = 0; i < kPresetCount; ++i) {
        for (const ShownState& state : shown_states()) {
            const Painted p = lay(i, state);
            hud::layout::Layout bare = p.l;
            hud::parts::HudState hud = p.s.hud;
            for (const Part& part : whole_hud()) {
                if (part.placed(bare, hud)) part.take_out(bare, hud);
            }
            const FrontFrame left = painted(bare, hud, true);
            for (const Element& e : elements(left)) {
                EXPECT_GE(e.bounds.x, kAway / 2) << where(i, state, "nothing") << ": " << e.key.substr(0, e.key.find('|'))
                                                 << " " << rect_text(e.bounds);
            }
        }
    }
}

// The alert layer's elements lie in the place it names and no text of it is
// cut off.
void expect_fits(const hud::parts::AlertLayer& layer, const hud::layout::LayoutInput& measured, const hud::layout::Layout& l,
                 const std::string& at) {
    const Rect place{layer.x, layer.y, layer.width, layer.height};
    EXPECT_TRUE(l.safe.contains(place, 0.5f)) << at << " " << rect_text(place) << " outside " << rect_text(l.safe);
    const std::vector<Element> all = elements(layer.frame);
    EXPECT_FALSE(all.empty()) << at;
    for (const Element& e : all) {
        EXPECT_TRUE(place.contains(e.bounds, 0.5f))
            << at << ": " << e.key.substr(0, e.key.find('|')) << " " << rect_text(e.bounds) << " outside " << rect_text(place);
    }
    EXPECT_EQ(check_layout(measured, l, layer.frame).cut, 0u) << at;
}

TEST(ReviewPresetsPainted, TheAlertLayerHoldsALongAlertAndAnEmptyOneShowsNothing) {
    for (std::size_t i = 0; i < kPresetCount; ++i) {
        const std::string name(presets()[i].name);
        const auto laid = [](Sample& s) {
            s.hud.readouts_on_alert_layer = true;
            const hud::layout::LayoutInput measured = hud::parts::measure(shown_input(s), s.hud);
            return std::pair{measured, hud::layout::Layout::make(measured)};
        };
        // A long alert: the layer holds it, its body cut at a word to the
        // lines it may take.
        Sample s = sample(preset_input(i));
        scene(s, "alert", "long");
        const auto [measured, l] = laid(s);
        FrontFrame base;
        base.width = s.input.window.w;
        base.height = s.input.window.h;
        const auto layer = hud::parts::alert_layer(base, l, s.hud);
        ASSERT_TRUE(layer) << name;
        expect_fits(*layer, measured, l, name + " long");
        EXPECT_TRUE(base.panels.empty() && base.text_runs.empty()) << "the base list is left alone";
        const std::string& body = s.hud.alerts.front().text;
        EXPECT_TRUE(std::any_of(layer->frame.text_runs.begin(), layer->frame.text_runs.end(), [&](const front::TextRun& r) {
            return r.text.size() < body.size() && r.text.ends_with("…");
        })) << name;

        // An alert with neither title nor text has nothing to say: no layer,
        // and the readouts keep no room for it. No alert at all, the same.
        for (const bool any : {true, false}) {
            Sample quiet = sample(preset_input(i));
            if (any) quiet.hud.alerts = {hud::parts::Alert{}};
            const auto [quiet_measured, quiet_l] = laid(quiet);
            EXPECT_FALSE(hud::parts::alert_layer(FrontFrame{}, quiet_l, quiet.hud)) << name << (any ? " empty" : " none");
            Sample none = sample(preset_input(i));
            none.hud.readouts_on_alert_layer = true;
            EXPECT_EQ(quiet_measured.vital_height, hud::parts::measure(shown_input(none), none.hud).vital_height) << name;
        }
    }
}

}  // namespace
}  // namespace qm_client::review
