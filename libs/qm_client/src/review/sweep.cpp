// The layout sweep: every preset, look, text scale, HUD scale and HUD state
// laid out and checked for parts that overlap, leave the safe frame, are too
// small to touch, have texts cut off, or are missing on touch screens.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>

#include "qm_client/hud/parts.hpp"
#include "qm_client/review/review.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::review {
namespace {

namespace front = qm_render::front;

// One HUD state of the sweep. The name is what the row prints and what excepted() matches, while
// group and variant say how sweep() brings the state about.
struct State {
    std::string_view name;
    std::string_view group;
    std::string_view variant;
};

// The dock group is set up inside sweep() through the layout input, and an empty group leaves the
// sample as it is. The other groups are handed to scene() with their variant. The two names
// holding "controller" matter to excepted(), which looks for that word inside the name, so
// renaming them would change which rows are excepted.
constexpr State kStates[] = {
    {"dock-shift", "dock", "shift"},
    {"dock-ctrl", "dock", "ctrl"},
    {"dock-stacked", "dock", "stacked"},
    {"dock-field", "dock", "field"},
    {"dock-controller", "dock", "controller"},
    {"dock-controller-shift", "dock", "controller-shift"},
    {"fight", "fight", "cast"},
    {"fight-prompt", "fight", "prompt"},
    {"resting", "", ""},
    {"working", "prompt", "working"},
    {"low-breath", "breath", "low"},
    {"downed", "breath", "downed"},
    {"protected", "prompt", "protected"},
    {"chat-ghost", "chat", "ghost"},
    {"chat-glance", "chat", "glance"},
    {"chat-compose", "chat", "open"},
    {"alert-countdown", "alert", "countdown"},
    {"alert-urgent", "alert", "urgent"},
    {"alert-warning", "alert", "warning"},
    {"alert-long", "alert", "long"},
    {"level-rested", "level", "rested"},
    {"level-gain", "level", "gain"},
    {"level-place", "level", "place"},
    {"level-up", "level", "up"},
    {"level-cap", "level", "cap"},
};

// With two looks, these six text scales, the four HUD scales and the 25 states, each preset gives
// 2 * 6 * 4 * 25 = 1200 rows.
constexpr float kTextScales[] = {0.75f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f};
// excepted() compares these with == against the tables below. That works because multiples of a
// quarter are exact in binary; a scale such as 1.1 would need the very same float literal in both
// places.
constexpr float kHudScales[] = {0.75f, 1.0f, 1.25f, 1.5f};

// An exception for a preset whatever the HUD state: the HUD scale must be equal, and text is the
// smallest text scale covered, so larger ones are covered too.
struct PoseEntry {
    std::string_view preset;
    float hud;
    float text;
};
// One entry per preset and HUD scale is enough, since each covers its text scale and everything
// above. For "apple-tv" at HUD scale 1.25 the entry starts at text 1.0, so of the swept scales
// only 0.75 is still held to the checks.
constexpr PoseEntry kPoseEntries[] = {
    {"apple-tv", 1.0f, 2.0f},
    {"apple-tv", 1.25f, 1.0f},
    {"apple-tv", 1.5f, 0.75f},
    {"duo-closed-camera-lower-right", 1.5f, 1.25f},
    {"duo-closed-camera-upper-left", 1.25f, 2.0f},
    {"duo-closed-camera-upper-left", 1.5f, 1.5f},
    {"duo-closed-upright", 1.25f, 1.75f},
    {"duo-closed-upright", 1.5f, 1.25f},
    {"iphone-15-pro", 1.5f, 2.0f},
    {"iphone-15-pro-island-left", 1.5f, 1.75f},
    {"iphone-15-pro-island-right", 1.5f, 1.75f},
    {"iphone-16-pro-island-left", 1.5f, 1.75f},
    {"iphone-16-pro-island-right", 1.5f, 1.75f},
    {"iphone-16-pro-max-island-left", 1.5f, 2.0f},
    {"iphone-16-pro-max-island-right", 1.5f, 2.0f},
    {"iphone-se", 1.5f, 1.25f},
    {"iphone-se-side", 1.25f, 1.75f},
    {"iphone-se-side", 1.5f, 0.75f},
};

// An exception tied to a state as well, with the same reading of hud and text as in PoseEntry. The
// state is either a full state name or the word "controller", which stands for each state with
// that word in its name.
struct StateEntry {
    std::string_view preset;
    std::string_view state;
    float hud;
    float text;
};
// These add to the pose entries rather than replace them. "iphone-se" at HUD scale 1.5 is excepted
// for all states from text 1.25 up, and here for the controller states from 0.75 up, so at text
// 1.0 "dock-controller-shift" is excepted and "resting" is not.
constexpr StateEntry kStateEntries[] = {
    {"duo-closed-camera-lower-right", "controller", 1.0f, 1.75f},
    {"duo-closed-camera-lower-right", "controller", 1.25f, 1.25f},
    {"duo-closed-camera-lower-right", "controller", 1.5f, 1.0f},
    {"duo-closed-camera-upper-left", "controller", 1.0f, 1.75f},
    {"duo-closed-camera-upper-left", "controller", 1.25f, 1.25f},
    {"duo-closed-camera-upper-left", "controller", 1.5f, 1.0f},
    {"duo-closed-upright", "controller", 1.0f, 2.0f},
    {"duo-closed-upright", "controller", 1.25f, 1.5f},
    {"duo-open", "controller", 1.5f, 2.0f},
    {"iphone-15-pro", "controller", 1.0f, 1.5f},
    {"iphone-15-pro", "controller", 1.25f, 1.25f},
    {"iphone-15-pro", "controller", 1.5f, 0.75f},
    {"iphone-15-pro-island-left", "controller", 1.0f, 2.0f},
    {"iphone-15-pro-island-left", "controller", 1.25f, 1.5f},
    {"iphone-15-pro-island-left", "controller", 1.5f, 1.25f},
    {"iphone-15-pro-island-left", "fight-prompt", 1.5f, 1.25f},
    {"iphone-15-pro-island-right", "controller", 1.0f, 2.0f},
    {"iphone-15-pro-island-right", "controller", 1.25f, 1.5f},
    {"iphone-15-pro-island-right", "controller", 1.5f, 1.25f},
    {"iphone-15-pro-island-right", "fight-prompt", 1.5f, 1.25f},
    {"iphone-16-pro", "controller", 1.0f, 1.5f},
    {"iphone-16-pro", "controller", 1.25f, 1.25f},
    {"iphone-16-pro", "controller", 1.5f, 1.0f},
    {"iphone-16-pro-island-left", "controller", 1.0f, 2.0f},
    {"iphone-16-pro-island-left", "controller", 1.25f, 1.5f},
    {"iphone-16-pro-island-left", "controller", 1.5f, 1.25f},
    {"iphone-16-pro-island-left", "fight-prompt", 1.5f, 1.5f},
    {"iphone-16-pro-island-right", "controller", 1.0f, 2.0f},
    {"iphone-16-pro-island-right", "controller", 1.25f, 1.5f},
    {"iphone-16-pro-island-right", "controller", 1.5f, 1.25f},
    {"iphone-16-pro-island-right", "fight-prompt", 1.5f, 1.5f},
    {"iphone-16-pro-max", "controller", 1.0f, 1.75f},
    {"iphone-16-pro-max", "controller", 1.25f, 1.25f},
    {"iphone-16-pro-max", "controller", 1.5f, 1.0f},
    {"iphone-16-pro-max-island-left", "controller", 1.25f, 1.75f},
    {"iphone-16-pro-max-island-left", "controller", 1.5f, 1.25f},
    {"iphone-16-pro-max-island-right", "controller", 1.25f, 1.75f},
    {"iphone-16-pro-max-island-right", "controller", 1.5f, 1.25f},
    {"iphone-se", "controller", 0.75f, 2.0f},
    {"iphone-se", "controller", 1.0f, 1.5f},
    {"iphone-se", "controller", 1.25f, 1.0f},
    {"iphone-se", "controller", 1.5f, 0.75f},
    {"iphone-se-side", "controller", 1.0f, 1.75f},
    {"iphone-se-side", "controller", 1.25f, 1.5f},
    {"iphone-se-side", "fight-prompt", 1.25f, 1.5f},
};

std::string rect_text(front::Box r) {
    return "[" + sweep_number(r.x) + ", " + sweep_number(r.y) + ", " + sweep_number(r.w) + ", " + sweep_number(r.h) + "]";
}

// The text in double quotes, with quotes, backslashes and control
// characters escaped.
std::string quote_text(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, bytes of non-ASCII text are negative and would pass the "below
        // 0x20" test. As unsigned they fall through to the last branch, so UTF-8 text is copied
        // unchanged.
        const auto b = static_cast<unsigned char>(c);
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (b < 0x20 || b == 0x7f) {
            char hex[12];
            std::snprintf(hex, sizeof hex, "\\u{%x}", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A scale as the row prints it: "0.75", "1", "1.25", "2".
std::string scale_text(float v) {
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    (void)ec;
    // to_chars writes no closing zero, so the string has to be built from the returned end.
    return std::string(text, end);
}

// A box with the label used in the fault details. The name is a bare pointer, so it must outlive
// the check; the callers here pass string literals.
struct Named {
    const char* name;
    front::Box rect;
};

// A box with zero or negative width or height counts as not laid out, and check_layout() leaves it
// out of its part and touch target checks.
bool positive(front::Box r) { return r.w > 0 && r.h > 0; }

}  // namespace

// Prints the shortest digits that read back as the same float, with a decimal point in the fixed
// form: 44 becomes "44.0". Values below 0.0001 or from 1e16 up in size go to the scientific form,
// where 0.00005 comes out as "5e-5".
std::string sweep_number(float value) {
    char text[64];
    const float magnitude = std::fabs(value);
    // Zero is smaller than 0.0001 too, so it is let through by name to print as "0.0".
    if (value != 0 && (magnitude < 0.0001f || magnitude >= 1e16f)) {
        auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
        (void)ec;
        std::string s(text, end);
        // "1e-05" is written "1e-5", "1e+16" as "1e16".
        const auto e = s.find('e');
        // The exponent is taken apart to drop a plus sign and leading zeros: "-05" gives negative
        // and "05", then "5". The loop stops at one digit so that an exponent never ends up empty.
        std::string exponent = s.substr(e + 1);
        bool negative = false;
        if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
            negative = exponent[0] == '-';
            exponent.erase(0, 1);
        }
        while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
        return s.substr(0, e) + "e" + (negative ? "-" : "") + exponent;
    }
    auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    (void)ec;
    std::string s(text, end);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

// Tells whether faults in this combination are to be counted apart. It does not stop the checks:
// sweep() still lays out, checks and prints the row, and only the tally it lands in differs.
bool excepted(std::string_view preset, std::string_view state, float hud_scale, float text_scale) {
    for (const PoseEntry& e : kPoseEntries) {
        if (e.preset == preset && e.hud == hud_scale && e.text <= text_scale) return true;
    }
    for (const StateEntry& e : kStateEntries) {
        // The entry's text scale is a lower bound, so a row is passed over only when its text is
        // smaller than the entry's.
        if (e.preset != preset || e.hud != hud_scale || e.text > text_scale) continue;
        const bool matches = e.state == "controller" ? state.find("controller") != std::string_view::npos : e.state == state;
        if (matches) return true;
    }
    return false;
}

// Counts the faults of one layout and adds a detail line for each. The boxes come from the layout
// and the texts from the drawn frame, so both must be made from the same sample, as sweep() does.
// Boxes are compared in the layout's own units, with half a unit of slack wherever rounding could
// matter.
RowFaults check_layout(const hud::layout::LayoutInput& in, const hud::layout::Layout& l, const front::FrontFrame& frame) {
    RowFaults f;
    const bool chat_shown = (in.chat_open & 1) != 0 || (in.chat_pinned & 1) != 0;
    // The layout carries a box for the open chat and one for its ghost, though only one of them
    // applies at a time. The one that does not apply becomes the reference and is kept out of the
    // parts; otherwise it would be reported as overlapping things it never meets on screen.
    const front::Box reference = chat_shown ? l.ghost : l.chat;

    std::vector<Named> parts;
    // The reference is recognised by its box and not by its name, so a part with exactly the same
    // box is left out as well.
    const auto add = [&](const char* name, front::Box r) {
        if (!positive(r)) return;
        if (r == reference) return;
        parts.push_back({name, r});
    };
    const auto maybe = [&](const char* name, const std::optional<front::Box>& r) {
        if (r) add(name, *r);
    };
    add("vital", l.vital);
    add("compass", l.compass.instrument_rect());
    add("lobe", l.compass.lobe_rect());
    add("chat", l.chat);
    add("ghost", l.ghost);
    maybe("prompt", l.prompt);
    maybe("dock", l.dock);
    maybe("hint", l.hint);
    maybe("menu", l.menu);
    maybe("rail", l.rail);
    maybe("jump", l.jump);
    maybe("roll", l.roll);
    maybe("tier tab", l.tier_tab);
    // The pills are taken only as a pair; with just one of them present neither is checked.
    if (l.roll_pill && l.jump_pill) {
        add("roll pill", *l.roll_pill);
        add("jump pill", *l.jump_pill);
    }
    maybe("cast", l.cast);

    // Compares the characters, not the pointers, since n.name is turned into a string_view.
    const auto is = [](const Named& n, std::string_view name) { return name == n.name; };
    // Overlap: interiors meet; touching edges do not count.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Starting at i + 1 visits each pair once. It also means the compass is always a and the
        // lobe always b, because it was added first; swapping those two add calls would defeat the
        // exemption below.
        for (std::size_t j = i + 1; j < parts.size(); ++j) {
            const Named& a = parts[i];
            const Named& b = parts[j];
            if (is(a, "compass") && is(b, "lobe")) continue;
            const front::Box A = a.rect, B = b.rect;
            if (A.x + A.w > B.x && B.x + B.w > A.x && A.y + A.h > B.y && B.y + B.h > A.y) {
                ++f.overlap;
                f.details.push_back("overlap " + std::string(a.name) + " " + rect_text(A) + " " + b.name + " " + rect_text(B));
            }
        }
    }
    // Outside the safe frame, by more than half a pixel.
    const front::Box F = l.safe;
    for (const Named& n : parts) {
        // The compass and its lobe may reach past the safe frame, so they are exempt here, though
        // they still take part in the overlap check.
        if (is(n, "compass") || is(n, "lobe")) continue;
        const front::Box r = n.rect;
        if (r.x < F.x - 0.5f || r.y < F.y - 0.5f || r.x + r.w > F.x + F.w + 0.5f || r.y + r.h > F.y + F.h + 0.5f) {
            ++f.outside;
            f.details.push_back("outside " + std::string(n.name) + " " + rect_text(r) + " of " + rect_text(F));
        }
    }
    const bool touch = in.input == hud::layout::kTouch;
    // Touch targets under 44 points.
    if (touch) {
        // The unit scales the 44 points to layout units, less half a unit for rounding. With a
        // unit of 2 the least side is 87.5, and a target has to reach it in both width and height.
        const float least = 44 * in.unit - 0.5f;
        std::vector<Named> targets;
        const auto target = [&](const char* name, const std::optional<front::Box>& r) {
            if (r) targets.push_back({name, *r});
        };
        target("menu", l.menu);
        target("map", l.map);
        target("bags", l.bags);
        target("chat", l.chat_button);
        target("jump", l.jump);
        target("roll", l.roll);
        target("more", l.more);
        target("pin", l.pin);
        target("expand", l.expand);
        target("picker", l.picker);
        target("field", l.field);
        target("send", l.send);
        // All slots share one name and all tabs another, so the box in the detail line is what
        // tells them apart.
        for (const auto& s : l.slots) targets.push_back({"slot", s.rect});
        for (const auto& t : l.chat_tabs) targets.push_back({"tab", t});
        for (const Named& t : targets) {
            if (!positive(t.rect)) continue;
            if (t.rect.w < least || t.rect.h < least) {
                ++f.small;
                f.details.push_back("small " + std::string(t.name) + " " + rect_text(t.rect));
            }
        }
    }
    // The openers a touch player cannot do without.
    if (touch && (in.screen == hud::layout::kDesktop || !chat_shown)) {
        if (!l.rail) {
            ++f.missing;
            f.details.push_back("missing rail");
        }
        if (!l.menu) {
            ++f.missing;
            f.details.push_back("missing menu");
        }
    }
    // Texts longer than their boxes.
    for (const front::TextRun& run : frame.text_runs) {
        // Scrolled or clipped runs are expected to be longer than their boxes.
        if (run.scroll > 0 || run.clip) continue;
        bool cut = false;
        if (run.wrap) {
            const float line = run.line_height ? *run.line_height : run.size * 1.35f;
            const float height = front::text::text_height(run.text, run.rect.w, run.weight, run.size, run.spacing);
            // Turns the measured height into a line count with a pitch of 1.35 times the size. At
            // size 20 the pitch is 27, so a height of 81 is 3 lines; rounding absorbs small float
            // errors.
            const double lines = std::round(static_cast<double>(height) / (static_cast<double>(run.size) * 1.35));
            // The box is divided by the run's own line height if it has one. A box 56 high with
            // lines of 27 holds floor(2.07 + 0.05) = 2, so three lines are cut. The 0.05 forgives
            // a box that is a twentieth of a line short, and at least one line is always allowed,
            // which also covers a line height of zero.
            const double allowed = line > 0 ? std::max(std::floor(run.rect.h / line + 0.05), 1.0) : 1.0;
            cut = lines > allowed;
        } else {
            // An unwrapped run is judged by width alone; its height is not checked.
            cut = front::text::text_width(run.text, run.weight, run.size, run.spacing) > run.rect.w + 0.5f;
        }
        if (cut) {
            ++f.cut;
            f.details.push_back("cut " + quote_text(run.text) + " in " + rect_text(run.rect));
        }
    }
    return f;
}

// Prints one row per combination, then the totals. Each row goes from layout input to sample, to
// scene, back to the input, and then through measuring and layout to the checks. The faults flag
// only adds the indented detail lines and has no effect on the totals returned.
SweepTotals sweep(bool faults, std::ostream& out) {
    SweepTotals totals;
    std::string line;
    for (std::size_t p = 0; p < kPresetCount; ++p) {
        const std::string_view preset = presets()[p].name;
        for (int look = 0; look < 2; ++look) {
            const bool day = look == 0;
            for (float text : kTextScales) {
                for (float hud : kHudScales) {
                    for (const State& state : kStates) {
                        // A fresh input for each row, so a tier, page or input kind set for one
                        // state cannot leak into the next.
                        hud::layout::LayoutInput in = preset_input(p);
                        in.text_scale = text;
                        in.hud_scale = hud;
                        // The dock states are set on the input before sample() runs, since the
                        // sample is built from it. The final branch takes both controller
                        // variants, and only "controller-shift" also raises the tier.
                        if (state.group == "dock") {
                            const std::string_view v = state.variant;
                            if (v == "shift") in.tier = 1;
                            else if (v == "ctrl") in.tier = 2;
                            else if (v == "stacked") in.dock_stacked = 1;
                            else if (v == "field") in.bar_page = 1;
                            else {
                                in.input = hud::layout::kGamepad;
                                if (v == "controller-shift") in.tier = 1;
                            }
                        }
                        Sample s = sample(in);
                        s.hud.chat.typing = false;
                        // Copies the tier and bar page to the HUD data, so that what is drawn
                        // agrees with the input. The tier is capped at 2 before it is narrowed to
                        // eight bits.
                        s.hud.tier = static_cast<std::uint8_t>(std::min<std::uint64_t>(in.tier, 2));
                        s.hud.battle_dock = (in.bar_page & 1) != 0;
                        if (!state.group.empty() && state.group != "dock") {
                            scene(s, state.group, state.variant);
                            // Has to follow scene(), because typing was switched off above and the
                            // input's chat_open is read from it below.
                            if (state.name == "chat-compose") s.hud.chat.typing = true;
                        }
                        // scene() may have changed the chat and the prompt, so the input flags are
                        // read back from the HUD data. Without this the layout would be made for a
                        // different state than the one drawn.
                        in.chat_open = s.hud.chat.typing ? 1 : 0;
                        in.chat_pinned = s.hud.chat.reading ? 1 : 0;
                        in.chat_tall = s.hud.chat.expanded ? 1 : 0;
                        in.prompt_shown = s.hud.prompt ? 1 : 0;
                        in.downed = s.hud.prompt && s.hud.prompt->downed ? 1 : 0;
                        s.input = in;

                        // The layout and the checks use the measured input, while the frame is
                        // drawn from the sample holding the input before measuring.
                        const hud::layout::LayoutInput measured = hud::parts::measure(in, s.hud);
                        const hud::layout::Layout l = hud::layout::Layout::make(measured);
                        const front::FrontFrame frame = hud_frame(s, day);
                        const RowFaults row = check_layout(measured, l, frame);
                        const bool is_excepted = excepted(preset, state.name, hud, text);

                        line = "hud_sweep pose=";
                        line += preset;
                        line += " look=";
                        line += day ? "day" : "night";
                        line += " text=" + scale_text(text) + " hud=" + scale_text(hud) + " state=";
                        line += state.name;
                        line += " overlap=" + std::to_string(row.overlap) + " outside=" + std::to_string(row.outside) +
                                " small=" + std::to_string(row.small) + " cut=" + std::to_string(row.cut) +
                                " missing=" + std::to_string(row.missing);
                        if (is_excepted) line += " excepted";
                        line += '\n';
                        if (faults) {
                            for (const std::string& d : row.details) line += "  " + d + "\n";
                        }
                        out << line;
                        ++totals.rows;
                        // A row counts once however many faults it has. The "excepted" mark is
                        // printed even when the row has none, and such a row adds only to the row
                        // count.
                        if (row.total() > 0) {
                            if (is_excepted) ++totals.excepted_with_faults;
                            else ++totals.with_faults;
                        }
                    }
                }
            }
        }
    }
    out << "hud_sweep_rows=" << totals.rows << " with_faults=" << totals.with_faults
        << " excepted_with_faults=" << totals.excepted_with_faults << '\n';
    out.flush();
    return totals;
}

}  // namespace qm_client::review
