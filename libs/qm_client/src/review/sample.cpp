/*
 * Supplies the made-up data the review draws: screen presets, review cases, a base HUD state and
 * named scenes that alter it. A layout input comes from preset_input() or review_case(), sample()
 * fills a HUD state to suit it, and scene() then changes that state in place. The order matters,
 * because several scenes edit what sample() has put there, such as the prompt or the chat lines.
 * The tables are constant and shared, and their order carries meaning: indices into them choose
 * insets, weathers and file names.
 */
#include "qm_client/review/sample.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "qm_client/hud/chat_channel.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::review {
namespace {

using hud::parts::KeyCap;
using hud::parts::PartRef;

// Cutouts as x, y, width and height on the upright screen. The islands are centred: 138 plus half
// of 126 is 201, half of the 402 wide screen.
constexpr Rect kIsland15{133.667f, 11.0f, 125.667f, 37.333f};
constexpr Rect kIsland16{138.0f, 13.667f, 126.0f, 37.333f};
constexpr Rect kIsland16Max{157.0f, 13.667f, 126.0f, 37.333f};
// Sits near the upper right corner: its middle is at about 418 on a screen 466 wide.
constexpr Rect kHinge{399.667f, 29.333f, 37.0f, 37.0f};

constexpr std::uint8_t kPhone = hud::layout::kPhone;
constexpr std::uint8_t kIsland = hud::layout::kIsland;
constexpr std::uint8_t kHingeCamera = hud::layout::kPunchHole;

// Rows describe the screen held upright, and the last number is how many quarter turns pose()
// applies. preset_input() picks insets by row index, 5 to 13 and 5 to 16, so adding or moving a
// row means changing those ranges too.
constexpr std::array<Preset, kPresetCount> kPresets{{
    {"mac-1080p", 1920, 1080, {}, hud::layout::kDesktop, hud::layout::kNoCutout, 0},
    {"macbook-14", 1512, 993, {}, hud::layout::kDesktop, hud::layout::kNoCutout, 0},
    {"apple-tv", 1920, 1080, {}, hud::layout::kTelevision, hud::layout::kNoCutout, 0},
    {"iphone-se", 375, 667, {}, kPhone, hud::layout::kNoCutout, 0},
    {"iphone-se-side", 375, 667, {}, kPhone, hud::layout::kNoCutout, 3},
    {"iphone-15-pro", 393, 852, kIsland15, kPhone, kIsland, 0},
    {"iphone-15-pro-island-left", 393, 852, kIsland15, kPhone, kIsland, 3},
    {"iphone-15-pro-island-right", 393, 852, kIsland15, kPhone, kIsland, 1},
    {"iphone-16-pro", 402, 874, kIsland16, kPhone, kIsland, 0},
    {"iphone-16-pro-island-left", 402, 874, kIsland16, kPhone, kIsland, 3},
    {"iphone-16-pro-island-right", 402, 874, kIsland16, kPhone, kIsland, 1},
    {"iphone-16-pro-max", 440, 956, kIsland16Max, kPhone, kIsland, 0},
    {"iphone-16-pro-max-island-left", 440, 956, kIsland16Max, kPhone, kIsland, 3},
    {"iphone-16-pro-max-island-right", 440, 956, kIsland16Max, kPhone, kIsland, 1},
    {"duo-closed-upright", 466, 678, kHinge, kPhone, kHingeCamera, 0},
    {"duo-closed-camera-upper-left", 466, 678, kHinge, kPhone, kHingeCamera, 3},
    {"duo-closed-camera-lower-right", 466, 678, kHinge, kPhone, kHingeCamera, 1},
    {"duo-open", 669, 951, {}, kPhone, hud::layout::kNoCutout, 0},
}};

// The corner radii phones are laid out with, in pixels at two a point.
constexpr std::array<float, 4> kPhoneRadii{110, 110, 110, 110};

struct CaseRow {
    std::string_view name;
    std::uint8_t screen;
    std::uint8_t input;
    float width;
    float height;
    std::array<float, 4> insets;  // top, left, bottom, right
    bool day;
    bool chat;
};

// Landscape rows are written out with their sides already swapped, since cases are not turned as
// presets are. Review::title() has its own list of these names by index, so both must keep one
// order.
constexpr CaseRow kCases[kReviewCases] = {
    {"mac-keyboard", hud::layout::kDesktop, hud::layout::kKeyboardMouse, 1920, 1080, {0, 0, 0, 0}, true, true},
    {"mac-gamepad", hud::layout::kDesktop, hud::layout::kGamepad, 1920, 1080, {0, 0, 0, 0}, true, true},
    {"tv-remote", hud::layout::kTelevision, hud::layout::kRemote, 1920, 1080, {0, 0, 0, 0}, true, false},
    {"tv-gamepad", hud::layout::kTelevision, hud::layout::kGamepad, 1920, 1080, {0, 0, 0, 0}, true, true},
    {"iphone-portrait", kPhone, hud::layout::kTouch, 402, 874, {62, 0, 34, 0}, true, false},
    {"iphone-portrait-chat", kPhone, hud::layout::kTouch, 402, 874, {62, 0, 34, 0}, true, true},
    {"iphone-landscape", kPhone, hud::layout::kTouch, 874, 402, {0, 62, 21, 62}, true, false},
    {"iphone-landscape-gamepad", kPhone, hud::layout::kGamepad, 874, 402, {0, 62, 21, 62}, false, false},
};

// The position is the value of Sample::weather, so rain is 2.
constexpr std::string_view kWeatherNames[] = {"clear", "cloudy", "rain", "snow", "wind"};

// A variant that its scene function does not handle, such as rest here or open in the chat group,
// shows the sample unchanged.
constexpr std::string_view kVital[] = {"rest", "full", "focus", "low", "critical", "reconnecting", "loading"};
constexpr std::string_view kSky[] = {"rest", "focus", "loading", "dark", "faint", "dim", "bright", "full",
                                     "clear", "cloudy", "rain", "snow", "wind"};
constexpr std::string_view kPrompt[] = {"rest",  "focus",   "pressed",   "disabled", "error",
                                        "loading", "working", "protected", "unbound"};
constexpr std::string_view kSlot[] = {"rest", "focus", "pressed", "on", "disabled", "error",
                                      "loading", "empty", "macro", "count", "toast"};
constexpr std::string_view kChat[] = {"open",  "whisper", "system", "error", "empty", "loading", "disabled", "quiet",
                                      "unread", "focus",  "ghost",  "glance", "pinned", "scrolled", "reply"};
constexpr std::string_view kBreath[] = {"half", "low", "out", "downed"};
constexpr std::string_view kAlert[] = {"warning", "countdown", "urgent", "long"};
constexpr std::string_view kLevel[] = {"part", "rested", "gain", "place", "up", "cap"};

constexpr SceneGroup kGroups[] = {
    {"vital", kVital}, {"sky", kSky},       {"prompt", kPrompt}, {"slot", kSlot},
    {"chat", kChat},   {"breath", kBreath}, {"alert", kAlert},   {"level", kLevel},
};

// One quarter turn of a described screen: the portrait's right edge becomes
// the top.
Pose turn(Pose p) {
    // What was the distance from the left becomes the distance from the top. On a 402 by 874
    // screen a cutout at 138, 13.667 of 126 by 37.333 moves to 823, 138 of 37.333 by 126 on a
    // screen of 874 by 402, which puts it at the right-hand end.
    const Rect b = p.cutout;
    return {p.height, p.width, Rect{p.height - b.y - b.h, b.x, b.h, b.w}};
}

// The key cap of the harvest prompt and its shape, by input kind.
KeyCap prompt_cap(std::uint8_t input) {
    // The default covers the keyboard and any kind not named here.
    switch (input) {
        case hud::layout::kGamepad: return {"X", 1};
        case hud::layout::kRemote: return {"Click", 3};
        case hud::layout::kTouch: return {"Click", 0};
        default: return {"G", 0};
    }
}

void focus(Sample& s, std::uint8_t part, std::uint64_t item = 0) { s.hud.focused = PartRef{part, item}; }

// Keeps the sample's channel, the chat filter and the label in step. The label is worked out from
// the typed text, the whisper target and the reply name, so those have to be set before the call.
void set_channel(Sample& s, std::uint8_t channel) {
    s.chat_channel = channel;
    s.hud.chat.filter_channel = channel;
    s.hud.chat.channel_label =
        hud::parts::chat_to_line({s.hud.chat.input, s.hud.chat.whisper_target, s.reply_name, channel});
}

// Creates the readout if there is none, so callers can edit it directly. The reference holds only
// until the optional is reset or replaced.
hud::parts::LevelReadout& level(Sample& s) {
    if (!s.hud.level) s.hud.level = hud::parts::LevelReadout{};
    return *s.hud.level;
}

std::string xp(std::uint64_t amount) { return strings::format("xp_gain", {{"amount", std::to_string(amount)}}); }

// Health is set against the 100 that sample() gives as the most, so low is a quarter and critical
// a tenth.
void vital_scene(Sample& s, std::string_view v) {
    if (v == "full") s.health = 100;
    else if (v == "focus") focus(s, hud::parts::kCompassPart);
    else if (v == "low") s.health = 25;
    else if (v == "critical") s.health = 10;
    else if (v == "reconnecting") s.hud.connection = 1;
    else if (v == "loading") s.hud.connection = 3;
}

void sky_scene(Sample& s, std::string_view v) {
    if (v == "focus") {
        focus(s, hud::parts::kCompassPart);
        return;
    }
    if (v == "loading") {
        s.hud.compass_state = 3;
        return;
    }
    // One pass serves both lists of five: bright gives moon_steps 3 and snow gives weather 3. The
    // names do not overlap, so a variant changes one value and leaves the other as it was. Both
    // lists must keep five entries or more for this loop.
    constexpr std::string_view kMoon[] = {"dark", "faint", "dim", "bright", "full"};
    for (std::uint8_t i = 0; i < 5; ++i) {
        if (v == kMoon[i]) s.moon_steps = i;
        if (v == kWeatherNames[i]) s.weather = i;
    }
}

void prompt_scene(Sample& s, std::string_view v) {
    if (v == "focus") {
        focus(s, hud::parts::kPromptPart);
        return;
    }
    if (v == "pressed") {
        s.hud.pressed = PartRef{hud::parts::kPromptPart, 0};
        return;
    }
    // The variants below edit the prompt itself and need one to be there. Focus and pressed only
    // point at the part, so they come before this test.
    if (!s.hud.prompt) return;
    hud::parts::Prompt& p = *s.hud.prompt;
    if (v == "disabled") {
        p.state = hud::parts::kPromptDisabled;
        p.detail = strings::text("hud_too_far");
    } else if (v == "error") {
        p.state = hud::parts::kPromptError;
        p.detail = strings::text("hud_bags_full");
    } else if (v == "loading") {
        p.state = hud::parts::kPromptBusy;
    } else if (v == "working") {
        // Busy as in loading, but with a text for the work and a progress of 0.6, which loading
        // leaves unset.
        p.state = hud::parts::kPromptBusy;
        p.work = strings::text("hud_cutting");
        p.progress = 0.6f;
    } else if (v == "protected") {
        p.state = hud::parts::kPromptError;
        p.detail = strings::text("game_61056");
    } else if (v == "unbound") {
        p.key.reset();
    }
}

void slot_scene(Sample& s, std::string_view v) {
    hud::parts::SlotState& first = s.hud.slots[0];
    if (v == "focus") focus(s, hud::parts::kSlotPart, 0);
    else if (v == "pressed") s.hud.pressed = PartRef{hud::parts::kSlotPart, 0};
    else if (v == "on") first.armed = true;
    else if (v == "disabled") first.state = 1;
    else if (v == "error") first.state = 2;
    else if (v == "loading") first.state = 3;
    else if (v == "empty") {
        // The reset clears the key along with the rest, so the key is put back to leave an empty
        // slot that still shows it.
        first = hud::parts::SlotState{};
        first.key = "1";
    }
    else if (v == "macro") {
        first.letters = std::string("Camp");
        first.icon = 255;
    } else if (v == "count") {
        first.cooling = true;
        first.count = 12;
    } else if (v == "toast") {
        // The one variant that leaves the slot alone: the text goes into the HUD's notice.
        s.hud.notice = strings::text("hud_mount_indoors");
    }
}

void chat_scene(Sample& s, std::string_view v) {
    hud::parts::ChatState& c = s.hud.chat;
    const std::string ready = "Ready when you are.";
    if (v == "whisper") {
        // Names and typed text are filled in before set_channel(), which builds the channel label
        // from them.
        s.reply_name = "Tobin";
        c.whisper_target = "Tobin";
        c.lines.push_back({"Tobin", ready, 1, 1});
        c.input = ready;
        c.typing = true;
        set_channel(s, 1);
        focus(s, hud::parts::kChatFieldPart);
    } else if (v == "system") {
        // Replaces the sample's lines, so the system line stands alone; whisper and ghost append
        // to them instead.
        c.lines = {{"", strings::text("hud_system_read_only"), 1, 2}};
        set_channel(s, 2);
    } else if (v == "error") {
        c.error = strings::format("hud_not_sent", {{"name", "Tobin"}});
        c.input = ready;
        c.typing = true;
        set_channel(s, 1);
    } else if (v == "empty") {
        c.lines.clear();
        set_channel(s, 1);
    } else if (v == "loading") {
        c.link = 3;
    } else if (v == "disabled") {
        c.link = 1;
    } else if (v == "quiet") {
        // sample() may have set reading and expanded from the case, so they are cleared here, and
        // the life of every line goes to 0 as well.
        c.reading = false;
        c.pinned = false;
        c.expanded = false;
        for (auto& line : c.lines) line.life = 0;
    } else if (v == "unread") {
        c.reading = false;
    } else if (v == "focus") {
        focus(s, hud::parts::kChatOpenerPart);
    } else if (v == "ghost") {
        c.lines.push_back({"", "You receive 2 Alder Logs.", 0.5f, 2});
        c.lines.push_back({"Tobin", "Heading up to the Roost, do you need logs for the ridge camp?", 1, 0});
    } else if (v == "glance") {
        c.reading = true;
    } else if (v == "pinned") {
        c.reading = true;
        c.pinned = true;
        c.expanded = true;
    } else if (v == "scrolled") {
        c.reading = true;
        c.newer = 1;
    } else if (v == "reply") {
        s.reply_name = "Tobin";
        c.input = "/r On my way.";
        c.typing = true;
        // The channel does not change. The call is there to work out the label again now that the
        // input starts with /r and a reply name is set.
        set_channel(s, s.chat_channel);
        focus(s, hud::parts::kChatFieldPart);
    }
}

void breath_scene(Sample& s, std::string_view v) {
    hud::parts::Breath& b = s.hud.breath;
    if (v == "half") b = {true, 30, 60};
    else if (v == "low") b = {true, 9, 60};
    else if (v == "out") {
        // Running out also lowers health to 35, where half and low change the breath alone.
        b = {true, 0, 60};
        s.health = 35;
    } else if (v == "downed") {
        s.health = 0;
        if (s.hud.prompt) {
            // A new prompt is built so that no state, second line or progress of the old one
            // remains; only its key is carried over. The downed flag later reaches the layout
            // through shown_input(). Without a prompt only the health changes.
            hud::parts::Prompt downed;
            downed.title = strings::text("hud_wake_sanctuary");
            downed.detail = strings::text("hud_downed");
            downed.key = s.hud.prompt->key;
            downed.downed = true;
            s.hud.prompt = std::move(downed);
        }
    }
}

void alert_scene(Sample& s, std::string_view v) {
    // Each variant assigns a whole new list, so alerts set earlier are dropped.
    if (v == "warning") {
        s.hud.alerts = {hud::parts::sample_warning("Sign-in is slow at the moment.")};
    } else if (v == "countdown") {
        s.hud.alerts = {hud::parts::sample_countdown("14:59", "Back about 21:00", false)};
    } else if (v == "urgent") {
        s.hud.alerts = {hud::parts::sample_countdown("00:42", "Harbour lighting fix", true)};
    } else if (v == "long") {
        s.hud.alerts = {hud::parts::sample_warning(
            "The harbour road is closed while the bridge is mended, so take the ferry from Lanternford instead. It "
            "leaves on the hour and it is free today. Thank you for your patience, all.")};
    }
}

void level_scene(Sample& s, std::string_view v) {
    // An unknown name must leave the sample untouched, and level() would create a readout, so the
    // check comes first. The part variant passes it and then changes nothing but that.
    bool known = false;
    for (std::string_view name : kLevel) known = known || name == v;
    if (!known) return;
    hud::parts::LevelReadout& l = level(s);
    if (v == "rested") {
        l.rested = 1500;
    } else if (v == "gain") {
        l.gain = xp(10);
        l.gain_fade = 1;
    } else if (v == "place") {
        // The gain is cleared because the amount is told in the subline here, as part of the text
        // about the place.
        l.gain.reset();
        l.gain_fade = 0;
        s.hud.subline = hud::parts::Banner{
            strings::format("xp_discovered", {{"place", "Lanternford"}, {"gain", xp(300)}}), 1};
    } else if (v == "up") {
        l.gain = xp(300);
        l.gain_fade = 1;
        // Just past the step: 40 of 5000 at level 5. The level number and the one in the headline
        // are set apart and must agree.
        l.experience = 40;
        l.needed = 5000;
        l.rested = 0;
        l.level = 5;
        s.hud.headline = hud::parts::Banner{strings::format("level_banner", {{"level", "5"}}), 1};
    } else if (v == "cap") {
        l.gain.reset();
        l.gain_fade = 0;
        l.experience = 0;
        // At the cap there is no next level, so needed is 0; code that turns this readout into a
        // share must not divide by it.
        l.needed = 0;
        l.rested = 0;
        l.level = 10;
    }
}

// kGroups does not list this group, so loops over scene_groups() pass it by and scene() has to be
// asked for it by name. Both variants set the same fight state; cast also removes the prompt.
void fight_scene(Sample& s, std::string_view v) {
    if (v != "cast" && v != "prompt") return;
    s.hud.cast = hud::parts::CastReadout{"Flare", 0.4f};
    s.hud.roll_state = hud::parts::kRollCooling;
    s.hud.roll_left = 1.4f;
    s.hud.roll_total = 2.0f;
    s.hud.slots[1].cooling = true;
    s.hud.slots[1].count = 12;
    s.hud.slots[2].state = 1;
    s.hud.slots[12].cooling = true;
    s.hud.slots[12].count = 18;
    if (v == "cast") s.hud.prompt.reset();
}

}  // namespace

const std::array<Preset, kPresetCount>& presets() { return kPresets; }

Pose pose(const Preset& preset) {
    Pose p{preset.width, preset.height, preset.cutout};
    // turn() would move even an empty cutout, giving it an x of 667 on a 375 by 667 screen, so the
    // sides are swapped without it. Three turns make that screen 667 by 375.
    if (preset.cutout_kind == hud::layout::kNoCutout) {
        // A screen without a cutout only swaps its sides.
        for (std::uint8_t i = 0; i < preset.turns; ++i) std::swap(p.width, p.height);
        return p;
    }
    // Three turns put a top cutout at the left: on the 402 by 874 screen it ends at 13.667, 138,
    // where one turn puts it at 823, 138.
    for (std::uint8_t i = 0; i < preset.turns; ++i) p = turn(p);
    return p;
}

hud::layout::LayoutInput preset_input(std::size_t index) {
    // Stops the program, unlike review_case() and compass_placement(), which answer a bad index
    // with a default.
    if (index >= kPresetCount) {
        std::fprintf(stderr, "quillmarn hud review: preset index out of range\n");
        std::abort();
    }
    const Preset& preset = kPresets[index];
    const Pose p = pose(preset);
    hud::layout::LayoutInput in;
    in.window = {p.width, p.height};
    in.cutout = p.cutout;
    in.screen = preset.screen;
    in.cutout_kind = preset.cutout_kind;
    in.input = preset.screen == hud::layout::kDesktop      ? hud::layout::kKeyboardMouse
               : preset.screen == hud::layout::kTelevision ? hud::layout::kGamepad
                                                      : hud::layout::kTouch;
    // Desktop and television are done here, with the window as described and no insets or radii
    // set.
    if (preset.screen != kPhone) return in;
    // Phones are described in points and laid out in pixels at two a point, so window and cutout
    // are both doubled and unit tells the layout so. Changing the factor means changing all of
    // these, and the insets and radii below with them.
    in.window = {p.width * 2, p.height * 2};
    in.cutout = Rect{p.cutout.x * 2, p.cutout.y * 2, p.cutout.w * 2, p.cutout.h * 2};
    in.unit = 2;
    in.radii = kPhoneRadii;
    const bool landscape = p.width > p.height;
    // Tied to the order of kPresets: 5 to 13 are the island phones, and 14 to 16, which have the
    // camera hole, join them for the bottom inset.
    const bool island = index >= 5 && index <= 13;
    const bool bottom = index >= 5 && index <= 16;
    // insets: top, right, bottom, left
    if (island) {
        if (landscape) {
            // Both sides get the inset in landscape, whichever side the island is on. 124 is 62
            // points at two pixels each.
            in.insets[1] = 124;
            in.insets[3] = 124;
        } else {
            in.insets[0] = 124;
        }
    }
    // 40 and 68 pixels are 20 and 34 points.
    if (bottom) in.insets[2] = landscape ? 40 : 68;
    return in;
}

std::string compass_placement(std::size_t index) {
    // An index past the end is answered with the first preset.
    const Preset& preset = kPresets[index < kPresetCount ? index : 0];
    const Pose p = pose(preset);
    const float mx = p.cutout.x + p.cutout.w / 2;
    const float my = p.cutout.y + p.cutout.h / 2;
    const bool landscape = p.width > p.height;
    if (preset.screen != kPhone || preset.cutout_kind == hud::layout::kNoCutout) return "HorizontalCentre";
    if (preset.cutout_kind == kIsland) {
        if (!landscape) return "HorizontalCentre";
        // With one turn the island's middle is at about 842 of 874, beyond half, so right is true;
        // with three turns it is at about 32 and right is false.
        return std::string("VerticalCentre { right: ") + (mx > p.width / 2 ? "true" : "false") + " }";
    }
    if (!landscape) return "HorizontalCorner";
    // With one turn the camera's middle is at about 418 of 466 down, so lower is true; with three
    // turns it is at about 48 and lower is false.
    return std::string("VerticalCorner { lower: ") + (my > p.height / 2 ? "true" : "false") + " }";
}

ReviewCase review_case(std::size_t index) {
    ReviewCase out;
    hud::layout::LayoutInput& in = out.input;
    // An index past the table is a supported way to ask for a plain desktop: captures() uses it
    // for its scene pictures. Everything but name and window keeps its default.
    if (index >= kReviewCases) {
        out.name = "desktop";
        in.window = {1920, 1080};
        return out;
    }
    const CaseRow& row = kCases[index];
    out.name = row.name;
    out.day = row.day;
    in.screen = row.screen;
    in.input = row.input;
    in.window = {row.width, row.height};
    // The table gives top, left, bottom, right; the layout keeps top, right,
    // bottom, left.
    in.insets = {row.insets[0], row.insets[3], row.insets[2], row.insets[1]};
    // Other screens keep the default radii.
    if (row.screen == kPhone) in.radii = kPhoneRadii;
    in.chat_pinned = row.chat ? 1 : 0;
    return out;
}

// Builds the resting state that scenes start from. Key caps follow the input kind and chat flags
// follow the input's bits, so the input has to be complete before the call.
Sample sample(const hud::layout::LayoutInput& input) {
    Sample s;
    s.input = input;
    s.character = "Wrenna";
    s.health = 83;
    s.health_most = 100;
    s.time_readout = strings::format("hud_time_clock", {{"period", strings::text("hud_time_dusk")}, {"clock", "18:40"}});
    s.season = strings::text("hud_season_winter");
    s.season_day = 14;
    s.moon_steps = 3;
    s.weather = 0;

    hud::parts::HudState& h = s.hud;
    const std::uint8_t kind = input.input;
    const bool keyboard = kind == hud::layout::kKeyboardMouse;
    const bool pad = kind == hud::layout::kGamepad;
    h.level = hud::parts::LevelReadout{4, 1340, 4000, 0, std::nullopt, 0};
    h.compass = hud::compass::Reading{0, true, 42, 180, strings::text("hud_review_place")};

    hud::parts::Prompt prompt;
    prompt.title = strings::text("hud_harvest");
    prompt.second = "Quillleaf";
    prompt.key = prompt_cap(kind);
    h.prompt = std::move(prompt);

    const char* labels[24] = {};
    // labels keeps bare pointers into these strings, so they must be named locals that outlive the
    // loop below; calling c_str() on a temporary would leave the pointers dangling.
    const std::string harvest = strings::text("hud_harvest");
    const std::string use = strings::text("hud_use");
    const std::string mount = strings::text("hud_mount");
    labels[0] = "Brand";
    labels[1] = "Spark";
    labels[2] = "Guard";
    labels[3] = "Mend";
    labels[4] = harvest.c_str();
    labels[5] = use.c_str();
    labels[8] = "Camp";
    labels[9] = "Home";
    labels[10] = "Wave";
    labels[14] = mount.c_str();
    constexpr const char* kKeys[8] = {"1", "2", "3", "4", "Q", "E", "R", "F"};
    constexpr const char* kPadKeys[8] = {"Y", "B", "A", "X", "DpadUp", "DpadRight", "DpadDown", "DpadLeft"};
    for (std::size_t i = 0; i < 24; ++i) {
        // Entries still null, such as 6 and 7, give slots without letters. Only the first eight
        // slots get a key, and every kind but the gamepad gets the keyboard's.
        if (labels[i] != nullptr) h.slots[i].letters = std::string(labels[i]);
        if (i < 8) h.slots[i].key = pad ? kPadKeys[i] : kKeys[i];
    }
    // Other input kinds leave these texts and hints unset, while the hints after this block are
    // set for every kind.
    if (keyboard) {
        h.roll_text = "Alt · Roll";
        h.jump_text = "Space · Jump";
        h.map_hint = KeyCap{"M", 0};
        h.bags_hint = KeyCap{"B", 0};
        h.chat_hint = KeyCap{"Enter", 0};
    }
    h.shift_hint = KeyCap{"LT", hud::parts::pad("LT")};
    h.ctrl_hint = KeyCap{"RT", hud::parts::pad("RT")};

    h.chat_key_hint = KeyCap{"Enter", 0};
    h.chat.lines = {{"Wrenna", "The path is clear.", 1, 0},
                    {"Tobin", "I will meet you by the bank.", 1, 0},
                    {"Tobin", "Ready when you are.", 1, 0}};
    // The other way round from shown_input(), which later writes these flags back into a layout
    // input.
    h.chat.typing = (input.chat_open & 1) != 0;
    h.chat.reading = (input.chat_pinned & 1) != 0;
    h.chat.expanded = (input.chat_tall & 1) != 0;
    // Comes last because the label is built from the chat state filled in above.
    set_channel(s, 0);
    return s;
}

// Changes s in place, and a second call adds to the first. A group or variant that is not known
// changes nothing and gives no error.
void scene(Sample& s, std::string_view group, std::string_view variant) {
    if (group == "vital") vital_scene(s, variant);
    else if (group == "sky") sky_scene(s, variant);
    else if (group == "prompt") prompt_scene(s, variant);
    else if (group == "slot") slot_scene(s, variant);
    else if (group == "chat") chat_scene(s, variant);
    else if (group == "breath") breath_scene(s, variant);
    else if (group == "alert") alert_scene(s, variant);
    else if (group == "level") level_scene(s, variant);
    else if (group == "fight") fight_scene(s, variant);
}

// The span looks into a constant table, so callers may keep it. The order of the table is the
// order in which pictures are written.
std::span<const SceneGroup> scene_groups() { return kGroups; }

std::span<const std::string_view> weather_names() { return kWeatherNames; }

}  // namespace qm_client::review
