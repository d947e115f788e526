// The world map and the minimap in the world session, through the window
// loop against the local development service: the map opens on its key
// binding over the world, shows the sample pack's tiles with the
// character's marker where the character stands, and closes on the same
// key; with the map closed the minimap follows the character as it walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "qm_client/entry.hpp"
#include "qm_client/map.hpp"
#include "qm_client/minimap.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_client/strings.hpp"
#include "qm_client/theme.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"
#include "walk/app/seam.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;

using namespace std::chrono_literals;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;
using Box = qm_render::front::Box;

// USB HID usages, what the window layer reports as scancodes.
constexpr std::uint32_t kKeyW = 0x1A;
// Key positions as the window layer numbers them, passed to key() with the matching character; M
// drives the map and L the calendar.
constexpr std::uint32_t kKeyM = 0x10;
constexpr std::uint32_t kKeyL = 0x0F;


// Sends one half of a key stroke. A tap takes two calls, pressed true and then false; a single
// call with true leaves the key held, which is how the walk keeps W down across many frames.
void key(qm_render::window::Window& window, std::uint32_t usage, char32_t character, bool pressed) {
    qm_render::window::synthetic::key(window, usage, Key::character, character, 0, pressed);
}

// Adds up the absolute differences of the three channels, so the result runs from 0 to 765. For
// (10, 20, 30) against (12, 18, 33) it is 2 + 2 + 3 = 7. The ints keep the subtraction of two
// bytes signed.
int distance(std::array<std::uint8_t, 3> a, qm_client::map::Rgb b) {
    return std::abs(int(a[0]) - b.r) + std::abs(int(a[1]) - b.g) + std::abs(int(a[2]) - b.b);
}

// A rectangle of whole pixels, half open: x1 and y1 lie one past the last pixel. The subtraction
// is unsigned, so x1 must not be below x0 nor y1 below y0; clip() keeps to that.
struct Span {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::size_t count() const { return std::size_t{x1 - x0} * (y1 - y0); }
};

// Cuts a float box down to the pixels the picture has, dropping fractions. In a picture 960 wide,
// a box at x -5 with width 20 becomes pixels 0 to 14, and one at x 1000 becomes an empty span at
// 960, so the loops over a span never read outside the picture.
Span clip(const Picture& p, const Box& box) {
    Span s;
    s.x0 = static_cast<std::uint32_t>(std::clamp(box.x, 0.0f, static_cast<float>(p.width)));
    s.y0 = static_cast<std::uint32_t>(std::clamp(box.y, 0.0f, static_cast<float>(p.height)));
    // The max matters for a box of negative width or height: without it count() would wrap round
    // to a huge number.
    s.x1 = std::max(s.x0, static_cast<std::uint32_t>(std::clamp(box.x + box.w, 0.0f, static_cast<float>(p.width))));
    s.y1 = std::max(s.y0, static_cast<std::uint32_t>(std::clamp(box.y + box.h, 0.0f, static_cast<float>(p.height))));
    return s;
}

// The palette entry a pixel shows, when it is within a shade of one.
std::optional<std::size_t> entry_of(std::array<std::uint8_t, 3> c, const qm_client::map::Palette& palette) {
    std::optional<std::size_t> best;
    // The limit and the running best share one variable. A distance of 24 still counts, 25 gives
    // no entry, and on a tie the later palette entry wins because the comparison is <=.
    int best_d = 24;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const int d = distance(c, palette[i]);
        if (d <= best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

// The share of a box's pixels showing each palette entry.
std::array<double, 6> palette_shares(const Picture& p, const Box& box, const qm_client::map::Palette& palette) {
    // One slot for each palette index, so an index from entry_of() has to stay below six.
    std::array<double, 6> shares{};
    const Span s = clip(p, box);
    // An empty span gives all zeros, which also keeps the division below from dividing by zero.
    if (s.count() == 0) return shares;
    for (std::uint32_t y = s.y0; y < s.y1; ++y) {
        for (std::uint32_t x = s.x0; x < s.x1; ++x) {
            if (const auto e = entry_of(p.at(x, y), palette)) shares[*e] += 1;
        }
    }
    // Divides by all the pixels of the span, not by the matched ones, so the shares add up to less
    // than 1 where text, markers or blended edges cover the ground.
    for (double& v : shares) v /= static_cast<double>(s.count());
    return shares;
}

// The middle of the pixels in a box that show one palette entry; none
// without any.
std::optional<std::array<double, 2>> centroid_of(const Picture& p, const Box& box, const qm_client::map::Palette& palette,
                                                 std::size_t entry) {
    const Span s = clip(p, box);
    double sx = 0, sy = 0;
    std::size_t n = 0;
    for (std::uint32_t y = s.y0; y < s.y1; ++y) {
        for (std::uint32_t x = s.x0; x < s.x1; ++x) {
            // A pixel that shows no palette entry is skipped here too, since an empty optional
            // compares unequal to any index.
            if (entry_of(p.at(x, y), palette) != entry) continue;
            sx += x;
            sy += y;
            ++n;
        }
    }
    // Fewer than eight matching pixels count as none, so a few stray blended pixels do not yield a
    // position. Callers must check the optional before they use it.
    if (n < 8) return std::nullopt;
    return std::array<double, 2>{sx / static_cast<double>(n), sy / static_cast<double>(n)};
}

// The share of a box's pixels that differ from the other picture's.
double changed_in(const Picture& a, const Picture& b, const Box& box) {
    // Pictures of different sizes cannot be compared pixel by pixel. The 0 makes the callers'
    // expectations of a change fail instead of pass.
    if (a.width != b.width || a.height != b.height) return 0;
    const Span s = clip(a, box);
    if (s.count() == 0) return 0;
    std::size_t changed = 0;
    for (std::uint32_t y = s.y0; y < s.y1; ++y) {
        for (std::uint32_t x = s.x0; x < s.x1; ++x) {
            int d = 0;
            for (int c = 0; c < 3; ++c) d += std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c]));
            // The difference is summed over three channels: 12 in each makes 36 and still counts
            // as unchanged, 37 counts as changed.
            if (d > 36) ++changed;
        }
    }
    return static_cast<double>(changed) / static_cast<double>(s.count());
}

// A square with the point at its centre and sides of twice half. It may reach past the picture's
// edge.
Box around(qm_client::map::Point p, float half) { return {p.x - half, p.y - half, 2 * half, 2 * half}; }

// Plays one session from sign-in to the calendar and splits the work in two: the steps take
// pictures and store measurements in the locals below, and the limits are mostly checked after the
// run. The steps depend on their order, since each action sends the input that the next condition
// waits for.
TEST(WorldMap, TheMapOpensOnItsKeyWithTheTilesAndTheCharacterAndTheMinimapFollowsTheWalk) {
    std::string error;
    std::unique_ptr<WorldService> world = WorldService::start(error);
    ASSERT_TRUE(world) << error;
    const std::string token = world->device_token("mapper@example.com");
    ASSERT_EQ(token.size(), 64u);

    ShellLoop::Setup setup = world->shell_setup(960, 540, token, kWorldRunLimit);
    auto shell = ShellLoop::start(std::move(setup));
    ASSERT_TRUE(shell);

    // The mark shared by the waiting steps: an action stores the frame count and the time, and the
    // next condition measures from them. An action that sends input and forgets to renew the mark
    // lets the next wait end early.
    std::uint32_t frames_at = 0;
    Clock::time_point since{};
    std::optional<Picture> world_before;
    std::optional<Picture> map_open;
    std::optional<Picture> minimap_before;
    Box minimap_box{};
    std::array<double, 3> minimap_from{};
    std::optional<std::array<double, 2>> structure_before, structure_after;
    std::array<double, 2> structure_expected{};
    std::array<double, 2> water_expected{};
    std::optional<std::array<double, 2>> water_seen;
    // The two days start out different, so the comparison at the end fails if the calendar step
    // never filled them in.
    std::int64_t calendar_day = -1, sky_day = -2;
    std::size_t calendar_ink = 0, day_ink = 0;
    std::array<double, 3> walk_from{};
    double land = 0, water = 0, marker_ink = 0, marker_elsewhere = 0, minimap_changed = 0, walked = 0;
    // Dereferences the stage without a check, so it may be called only once stage_of() gives one.
    // The first step after entering tests that before its first use of app_of.
    const auto app_of = [](qm_client::desktop::Game& game) -> qm_client::walk::App& { return stage_of(game)->app(); };

    // Each step is a name, a condition and an action: the condition is asked until it holds, then
    // the action runs and the next step has its turn. A failed ASSERT inside an action leaves only
    // that lambda, so input further down in it is not sent and a later step may wait in vain.
    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world with its minimap",
         [&](auto& game) {
             // The order of the tests matters: the stage is looked at before app_of dereferences
             // it. The minimap asked for at the end is dereferenced by the next step's action.
             return game.in_world() && stage_of(game) && !inspect(app_of(game)).arrival.entry && inspect(app_of(game)).view.frames >= 10 &&
                    inspect(app_of(game)).maps.world_map.minimap && inspect(app_of(game)).maps.world_map.kept.shown() != nullptr;
         },
         [&](auto& game) {
             frames_at = inspect(app_of(game)).view.frames;
             since = Clock::now();
         }},
        // The display shows a frame a little after it was presented.
        {"the minimap on the display",
         [&](auto& game) { return Clock::now() - since >= 500ms && inspect(app_of(game)).view.frames >= frames_at + 2; },
         [&](auto& game) {
             world_before = shell->screenshot("world-with-minimap");
             ASSERT_TRUE(world_before);
             // The box is kept together with the picture it was read for, because the minimap may
             // sit elsewhere and have another size by the time of the second picture.
             minimap_box = inspect(app_of(game)).maps.world_map.minimap->minimap;
             minimap_before = world_before;
             // The position that belongs to the first minimap picture. It is kept apart from
             // walk_from, which is taken later, when the W key goes down.
             minimap_from = inspect(app_of(game)).mirror.own_state->position;
             // The tiles are judged here with the explored cover lifted (the
             // sample world has explored only the cells round the spawn); the
             // cover has its own test below.
             qm_client::walk::testing::setup(app_of(game)).maps.world_map.map.explored.reset();
             // Marks the map's picture as out of date after the change to the cover. The next step
             // waits until this flag is clear again, so the screenshot is not taken of the old
             // picture.
             qm_client::walk::testing::setup(app_of(game)).maps.world_map.map.dirty = true;
             key(shell->window(), kKeyM, U'm', true);
             key(shell->window(), kKeyM, U'm', false);
         }},
        {"the map open",
         [&](auto& game) {
             qm_client::walk::App& app = app_of(game);
             if (!inspect(app).maps.world_map.open()) return false;
             if (frames_at == 0 || since == Clock::time_point{}) return false;
             // Three things have to hold: a picture exists, it is up to date, and six frames have
             // passed since the mark made when the world first appeared. With that mark at frame
             // 12, the step can pass from frame 18 on.
             if (inspect(app).maps.world_map.map.picture && !inspect(app).maps.world_map.map.dirty &&
                 inspect(app).view.frames >= frames_at + 6) {
                 return true;
             }
             return false;
         },
         [&](auto& game) {
             frames_at = inspect(app_of(game)).view.frames;
             since = Clock::now();
         }},
        {"the map on the display",
         [&](auto& game) { return Clock::now() - since >= 500ms && inspect(app_of(game)).view.frames >= frames_at + 2; },
         [&](auto& game) {
             map_open = shell->screenshot("map-open");
             ASSERT_TRUE(map_open && world_before);
             qm_client::walk::App& app = app_of(game);
             // The input the map screen draws from, rebuilt from the app's present state. The
             // assertion guards both the optional and its picture, which are dereferenced further
             // down.
             const auto in = qm_client::walk::world_map::frame_input(inspect(app).maps.world_map, map_context(app));
             ASSERT_TRUE(in && in->picture);
             const qm_client::map::MapScreen& screen = *inspect(app).maps.world_map.map.screen;
             // The same view serves the character's point and the water texels, so both are placed
             // on the screen by one projection. Elements 0 and 2 of a position are the ground
             // plane; element 1 plays no part on the map.
             const auto view = screen.eased(*in);
             const qm_client::map::Point me = qm_client::map::MapScreen::screen_point(
                 *in, view, inspect(app).mirror.own_state->position[0], inspect(app).mirror.own_state->position[2]);
             // The pack's places are named on it, the lake's town among them.
             EXPECT_TRUE(shows_text(screen.frame(*in), "Lakeside"));
             // The character has to stand inside the picture, or the box of pixels round the
             // marker would hold nothing to measure.
             ASSERT_GT(me.x, 0.0f);
             ASSERT_LT(me.x, static_cast<float>(map_open->width));
             ASSERT_GT(me.y, 0.0f);
             ASSERT_LT(me.y, static_cast<float>(map_open->height));
             // The tiles: land and water of the map's palette across the
             // middle of the window.
             const auto& pal = qm_client::map::palette(in->day);
             // The full width, from 16% to 84% of the height: in a picture 540 high that is about
             // row 86 to row 453. The strips above and below it are left out of the shares.
             const Box middle{0, map_open->height * 0.16f, static_cast<float>(map_open->width), map_open->height * 0.68f};
             const std::array<double, 6> shares = palette_shares(*map_open, middle, pal);
             // Both land shades count as land, so the share does not depend on how high the ground
             // in view is.
             land = shares[qm_client::map::kLowLand] + shares[qm_client::map::kHighLand];
             water = shares[qm_client::map::kWater];
             // Water shows where the overview picture has it: the middle of
             // the picture's water texels inside the box, drawn through the
             // map's view, is the middle of the water on the screen.
             const qm_client::map::MapPicture& pic = *in->picture;
             const qm_client::map::Rgb wet = pal[qm_client::map::kWater];
             double wx = 0, wy = 0;
             std::size_t wn = 0;
             for (std::uint32_t py = 0; py < pic.h; ++py) {
                 for (std::uint32_t px = 0; px < pic.w; ++px) {
                     // Four bytes a texel, row after row. In a picture 100 wide, texel (3, 2)
                     // starts at byte (2 * 100 + 3) * 4 = 812.
                     const std::size_t at = (std::size_t{py} * pic.w + px) * 4;
                     // Only texels that are not fully transparent and match the water colour
                     // exactly are taken. The screenshot, which has been through drawing, is
                     // judged with a tolerance in entry_of() instead.
                     if (pic.pixels[at + 3] == 0 || pic.pixels[at] != wet.r || pic.pixels[at + 1] != wet.g ||
                         pic.pixels[at + 2] != wet.b) {
                         continue;
                     }
                     // Takes the texel's middle into world metres and then to the screen. With
                     // left -100, top 100 and 2 metres a texel, texel (0, 0) lies at (-99, 99):
                     // columns add to the first coordinate, and rows subtract from the second
                     // because the picture runs downwards.
                     const auto drawn = qm_client::map::MapScreen::screen_point(
                         *in, view, pic.left + (px + 0.5) * pic.mpp, pic.top - (py + 0.5) * pic.mpp);
                     // Keeps to the same box that centroid_of() searches below, so both averages
                     // cover the same part of the window and can be compared.
                     if (drawn.x < middle.x || drawn.x >= middle.x + middle.w || drawn.y < middle.y ||
                         drawn.y >= middle.y + middle.h) {
                         continue;
                     }
                     wx += drawn.x;
                     wy += drawn.y;
                     ++wn;
                 }
             }
             // Without a single water texel in the box the mean below would divide by zero, and
             // the comparison would mean nothing.
             ASSERT_GT(wn, 0u) << "no water in the overview under the map's view";
             water_expected = {wx / static_cast<double>(wn), wy / static_cast<double>(wn)};
             water_seen = centroid_of(*map_open, middle, pal, qm_client::map::kWater);
             // The character's marker: ink that is no palette colour where
             // the character stands, and less of it a quarter window away.
             const float half = 10 * in->unit;
             marker_ink = marked_pixels(*map_open, around(me, half), 60);
             // The comparison spot keeps the character's height on the screen: in a window 960
             // wide with the character at 480, it is centred on 720.
             const qm_client::map::Point away{me.x + map_open->width * 0.25f, me.y};
             marker_elsewhere = marked_pixels(*map_open, around(away, half), 60);
             // The same tap that opened the map has to close it; the next step waits for exactly
             // that.
             key(shell->window(), kKeyM, U'm', true);
             key(shell->window(), kKeyM, U'm', false);
         }},
        {"the map closed again",
         [&](auto& game) { return !inspect(app_of(game)).maps.world_map.open(); },
         [&](auto& game) {
             frames_at = inspect(app_of(game)).view.frames;
             since = Clock::now();
         }},
        {"the world again on the display",
         [&](auto& game) { return Clock::now() - since >= 500ms && inspect(app_of(game)).view.frames >= frames_at + 2; },
         [&](auto& game) {
             const auto back = shell->screenshot("map-closed");
             ASSERT_TRUE(back && map_open);
             // Compares the whole window with the open map. More than 30% of the pixels have to
             // differ, so a map left on the display fails here even though the app reports it
             // closed.
             EXPECT_GT(changed_in(*back, *map_open, {0, 0, float(back->width), float(back->height)}), 0.3);
             qm_client::walk::App& app = app_of(game);
             walk_from = inspect(app).mirror.own_state->position;
             since = Clock::now();
             frames_at = inspect(app).view.frames;
             // Only the press is sent. The key stays down until the next step's action releases
             // it, so the walk goes on while that step's condition is asked again and again.
             key(shell->window(), kKeyW, U'w', true);
         }},
        // A loaded machine's frames may come seconds apart: the key is held
        // for five seconds and until the character has gone far enough, or
        // for so many frames that it never will.
        {"a few seconds of walking",
         [&](auto& game) {
             const qm_client::walk::App& app = app_of(game);
             if (!inspect(app).mirror.own_state) return false;
             // The distance over the ground from where the key went down, leaving height out so
             // that a slope adds nothing.
             const double dx = inspect(app).mirror.own_state->position[0] - walk_from[0];
             const double dz = inspect(app).mirror.own_state->position[2] - walk_from[2];
             const bool far = std::sqrt(dx * dx + dz * dz) > 3.0;
             // The 300 frames are the way out for a character that is stuck: the step then ends,
             // and the expectation on the walked distance reports it after the run, rather than
             // the step waiting on.
             return Clock::now() - since >= 5s && (far || inspect(app).view.frames >= frames_at + 300);
         },
         [&](auto& game) {
             key(shell->window(), kKeyW, U'w', false);
             frames_at = inspect(app_of(game)).view.frames;
             since = Clock::now();
         }},
        {"the walked minimap on the display",
         [&](auto& game) { return Clock::now() - since >= 500ms && inspect(app_of(game)).view.frames >= frames_at + 2; },
         [&](auto& game) {
             const auto after = shell->screenshot("minimap-walked");
             ASSERT_TRUE(after && minimap_before);
             qm_client::walk::App& app = app_of(game);
             const double dx = inspect(app).mirror.own_state->position[0] - walk_from[0];
             const double dz = inspect(app).mirror.own_state->position[2] - walk_from[2];
             // Measured after the key was released and the display has settled, so the coasting at
             // the end is part of it.
             walked = std::sqrt(dx * dx + dz * dz);
             ASSERT_TRUE(inspect(app).maps.world_map.minimap);
             // The block keeps clear of the HUD's parts: a use prompt that
             // came or went on the way (the gate by the spawn) moves and
             // sizes it. Its picture is judged in the window it has now.
             const Box now_box = inspect(app).maps.world_map.minimap->minimap;
             ASSERT_GT(now_box.w, 0.0f);
             // Looks at the same pixels in both pictures, those the minimap covers now.
             minimap_changed = changed_in(*after, *minimap_before, now_box);
             // The calendar may open from here on without disturbing the checks below, because the
             // screenshots they use are already taken.
             key(shell->window(), kKeyL, U'l', true);
             key(shell->window(), kKeyL, U'l', false);
             // The sample village's structure on the minimap moved against
             // the walk by the minimap's scale (north up, 160 m across).
             const auto& pal = qm_client::map::palette(inspect(app).panels.interface.day_theme);
             // Each picture is searched in its own minimap box. Searching the second one in the
             // first box could miss the structure or cut it off when the block has moved.
             structure_before = centroid_of(*minimap_before, minimap_box, pal, qm_client::map::kStructure);
             structure_after = centroid_of(*after, now_box, pal, qm_client::map::kStructure);
             if (structure_after) {
                 // Into the first window's pixels.
                 const double k = minimap_box.w / now_box.w;
                 // Carries the offset from the centre of the present box over to the first box.
                 // With boxes of x 800, width 120 and x 780, width 100, k is 1.2: a structure at
                 // 850 is 20 right of the centre 830, so it lands at 860 + 24 = 884.
                 structure_after = std::array<double, 2>{
                     minimap_box.x + minimap_box.w / 2 + ((*structure_after)[0] - (now_box.x + now_box.w / 2)) * k,
                     minimap_box.y + minimap_box.h / 2 + ((*structure_after)[1] - (now_box.y + now_box.h / 2)) * k};
             }
             // Pixels for each metre: a box 120 wide that spans 160 metres gives 0.75.
             const double scale = minimap_box.w / qm_client::minimap::span_metres(inspect(app).maps.world_map.minimap_zoom);
             // The ground moves against the character. At 0.75 pixels a metre, 8 metres towards
             // larger x shift the structure 6 pixels left, while 8 metres towards larger z shift
             // it 6 pixels down, since screen rows count downwards; hence the one minus sign.
             structure_expected = {-(inspect(app).mirror.own_state->position[0] - minimap_from[0]) * scale,
                                   (inspect(app).mirror.own_state->position[2] - minimap_from[2]) * scale};
         }},
        {"the calendar open",
         [&](auto& game) { return inspect(app_of(game)).maps.calendar.open && inspect(app_of(game)).maps.calendar.layout.has_value(); },
         [&](auto& game) {
             frames_at = inspect(app_of(game)).view.frames;
             since = Clock::now();
         }},
        {"the calendar on the display",
         [&](auto& game) { return Clock::now() - since >= 500ms && inspect(app_of(game)).view.frames >= frames_at + 2; },
         [&](auto& game) {
             const auto shown = shell->screenshot("calendar");
             ASSERT_TRUE(shown);
             qm_client::walk::App& app = app_of(game);
             ASSERT_TRUE(inspect(app).maps.calendar.layout);
             const qm_client::calendar::CalendarLayout& layout = *inspect(app).maps.calendar.layout;
             // Open on the day the world's sky shows, drawn in its month's grid.
             const auto date = qm_client::walk::world_map::sky_date(inspect(app).view.render_settings.unix_seconds());
             ASSERT_TRUE(date);
             calendar_day = inspect(app).maps.calendar.selected;
             // The sky's date becomes a plain day number, the form in which the calendar keeps its
             // selected day and its cells.
             sky_day = qm_client::calendar::days_from_civil(date->year, date->month, date->day);
             const auto cell = std::ranges::find_if(layout.days, [&](const auto& d) { return d.day == sky_day; });
             // The sky's day has to be in the month that is laid out; the cell is dereferenced
             // below.
             ASSERT_NE(cell, layout.days.end());
             // Ink is counted over the whole panel and again in the one cell, so a panel that is
             // drawn but leaves out the day's number still fails.
             calendar_ink = marked_pixels(*shown, layout.panel, 40);
             day_ink = marked_pixels(*shown, cell->rect, 40);
             key(shell->window(), kKeyL, U'l', true);
             key(shell->window(), kKeyL, U'l', false);
         }},
        {"the calendar closed", [&](auto& game) { return !inspect(app_of(game)).maps.calendar.open; }, [](auto&) {}},
    });
    // Stops here if the run did not get through its steps, as the measurements below would then
    // still hold their starting values.
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics();

    std::printf("world map: land %.3f, water %.3f of the middle; marker ink %.0f px, a quarter away %.0f px; "
                "walked %.1f m, minimap changed %.3f\n",
                land, water, marker_ink, marker_elsewhere, walked, minimap_changed);
    // More than half of the middle has to be land, while water needs only 0.2%, since its position
    // is checked separately below.
    EXPECT_GT(land, 0.5);
    EXPECT_GT(water, 0.002);
    ASSERT_TRUE(water_seen);
    std::printf("world map: water drawn about (%.1f, %.1f), the overview has it about (%.1f, %.1f)\n", (*water_seen)[0],
                (*water_seen)[1], water_expected[0], water_expected[1]);
    EXPECT_NEAR((*water_seen)[0], water_expected[0], 6.0);
    EXPECT_NEAR((*water_seen)[1], water_expected[1], 6.0);
    EXPECT_GT(marker_ink, 12.0);
    // The ink has to belong to the marker and not to whatever is spread over the map: 40 against
    // 19 passes, 40 against 20 does not.
    EXPECT_GT(marker_ink, 2 * marker_elsewhere);
    EXPECT_GT(walked, 3.0) << "the character did not walk";
    EXPECT_GT(minimap_changed, 0.005);
    // Both optionals are dereferenced below; either is empty when fewer than eight structure
    // pixels were found.
    ASSERT_TRUE(structure_before && structure_after);
    const double moved_x = (*structure_after)[0] - (*structure_before)[0];
    const double moved_y = (*structure_after)[1] - (*structure_before)[1];
    std::printf("world map: the minimap's structure moved (%.1f, %.1f) px, expected (%.1f, %.1f)\n", moved_x, moved_y,
                structure_expected[0], structure_expected[1]);
    // Guards the comparison below. A shift of more than 6 pixels has at least one axis above 4.2,
    // which is more than the slack allows, so a minimap that stood still cannot pass.
    EXPECT_GT(std::hypot(structure_expected[0], structure_expected[1]), 6.0);
    // The character coasts a little after the key is let go: a quarter of
    // the way, at least 4 px, is the slack.
    const double slack = std::max(4.0, 0.25 * std::hypot(structure_expected[0], structure_expected[1]));
    // The slack grows with the walk: for an expected shift of 20 pixels it is 5, while for 10
    // pixels the quarter of 2.5 is raised to 4.
    EXPECT_NEAR(moved_x, structure_expected[0], slack);
    EXPECT_NEAR(moved_y, structure_expected[1], slack);

    std::printf("world map: calendar day %lld (the sky's %lld), %zu px of calendar ink, %zu in the day's cell\n",
                static_cast<long long>(calendar_day), static_cast<long long>(sky_day), calendar_ink, day_ink);
    EXPECT_EQ(calendar_day, sky_day);
    EXPECT_GT(calendar_ink, 2000u);
    EXPECT_GT(day_ink, 10u);
}

// The display shows a frame a little after it was presented: a capture
// waits half a second and two frames past the mark.
struct Settle {
    std::uint32_t frames = 0;
    Clock::time_point since{};
    // Has to be called before shown() is asked. Without a mark, the frame count is 0 and the time
    // is the clock's epoch, so shown() could be true with no wait at all.
    void mark(const qm_client::walk::App& app) {
        frames = inspect(app).view.frames;
        since = Clock::now();
    }
    bool shown(const qm_client::walk::App& app) const {
        // Both halves are needed: a slow machine can let half a second go by without drawing, and
        // a fast one can draw two frames within a few milliseconds.
        return Clock::now() - since >= 500ms && inspect(app).view.frames >= frames + 2;
    }
};

// A left click at a window point, as the pointer makes it.
void click(qm_render::window::Window& window, float x, float y) {
    // The pointer is moved first, so the window already has it over the target when the press
    // arrives.
    qm_render::window::synthetic::cursor_moved(window, x, y);
    qm_render::window::synthetic::mouse_button(window, 1, true, x, y);
    qm_render::window::synthetic::mouse_button(window, 1, false, x, y);
}

// Looks the button up in the list the map screen gives for this input, so the test holds no
// positions of its own. A button that is not listed gives an empty box at the origin; a click
// there presses nothing intended, and the step that waits for its effect does not complete.
Box button_box(const qm_client::map::MapInput& in, qm_client::map::MapButton which) {
    for (const auto& [button, rect] : qm_client::map::MapScreen::buttons(in)) {
        if (button == which) return rect;
    }
    return {};
}

// The share of a box's pixels within a shade of one colour.
double share_of(const Picture& p, const Box& box, qm_client::map::Rgb colour) {
    const Span s = clip(p, box);
    if (s.count() == 0) return 0;
    std::size_t n = 0;
    for (std::uint32_t y = s.y0; y < s.y1; ++y) {
        // The same limit as in entry_of(), but against one colour only: a pixel counts here even
        // if another palette entry would be nearer.
        for (std::uint32_t x = s.x0; x < s.x1; ++x) n += distance(p.at(x, y), colour) <= 24 ? 1 : 0;
    }
    return static_cast<double>(n) / static_cast<double>(s.count());
}

// Leaves the explored cover in place, unlike the test above, and works the map with the mouse. The
// pictures are judged while the map is open; after that, each button click is proved by the state
// the next step waits for.
TEST(WorldMap, TheMapShowsTheServicesAndTheExploredCoverAndItsFourButtonsWork) {
    std::string error;
    std::unique_ptr<WorldService> world = WorldService::start(error);
    ASSERT_TRUE(world) << error;
    const std::string token = world->device_token("buttons@example.com");
    ASSERT_EQ(token.size(), 64u);
    auto shell = ShellLoop::start(world->shell_setup(960, 540, token, kWorldRunLimit));
    ASSERT_TRUE(shell);
    const auto app_of = [](qm_client::desktop::Game& game) -> qm_client::walk::App& { return stage_of(game)->app(); };
    // Built anew on each call, because the button boxes and the view belong to the state of the
    // moment; an input kept from an earlier step could point at old places.
    const auto input_of = [&](qm_client::desktop::Game& game) {
        qm_client::walk::App& app = app_of(game);
        return qm_client::walk::world_map::frame_input(inspect(app).maps.world_map, map_context(app));
    };
    // Dereferences the screen, so it is for steps that come after the map has opened.
    const auto screen_of = [&](qm_client::desktop::Game& game) -> const qm_client::map::MapScreen& {
        return *inspect(app_of(game)).maps.world_map.map.screen;
    };

    Settle settle;
    // These two lambdas have the shape of an action and a condition, so the steps below can take
    // them as they are.
    const auto mark = [&](qm_client::desktop::Game& game) { settle.mark(app_of(game)); };
    const auto shown = [&](qm_client::desktop::Game& game) { return settle.shown(app_of(game)); };
    std::size_t markers_on_screen = 0, markers_inked = 0, covered_cells = 0, open_cells = 0;
    // These starting shares would meet their own limits, so they prove something only together
    // with the expectations that covered and open cells were found.
    double covered_dark = 1, open_dark = 0;
    // Starts as true so that the final check fails unless the step really looked for the card.
    bool nothing_card = true;
    std::array<double, 2> panned_from{};
    std::optional<Picture> far_view;

    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world with the pack's services and the discovery grid",
         [&](auto& game) {
             if (!game.in_world() || !stage_of(game)) return false;
             const auto& maps = inspect(app_of(game)).maps.world_map;
             // Markers and grid have to be there before the map opens, since the picture is judged
             // against both.
             return !inspect(app_of(game)).arrival.entry && inspect(app_of(game)).view.frames >= 10 && !maps.map.markers.empty() &&
                    maps.map.explored.has_value();
         },
         [&](auto& game) {
             key(shell->window(), kKeyM, U'm', true);
             key(shell->window(), kKeyM, U'm', false);
             mark(game);
         }},
        {"the map open with its covered picture",
         [&](auto& game) {
             const auto& maps = inspect(app_of(game)).maps.world_map;
             return maps.open() && maps.map.picture && !maps.map.dirty && inspect(app_of(game)).view.frames >= settle.frames + 6;
         },
         mark},
        {"the map on the display",
         shown,
         [&](auto& game) {
             const auto pic = shell->screenshot("map-services-explored");
             ASSERT_TRUE(pic);
             const auto in = input_of(game);
             ASSERT_TRUE(in && in->picture && in->explored);
             const qm_client::map::MapScreen& screen = screen_of(game);
             const auto view = screen.eased(*in);
             // A box clear of the window's edges: at 960 by 540 it runs from about 77 to 883
             // across and from 108 to 432 down. Markers and cells whose middle falls outside are
             // not judged.
             const Box inner{pic->width * 0.08f, pic->height * 0.2f, pic->width * 0.84f, pic->height * 0.6f};
             const auto within = [&](qm_client::map::Point p) {
                 return p.x >= inner.x && p.y >= inner.y && p.x < inner.x + inner.w && p.y < inner.y + inner.h;
             };
             // Every service marker in view on explored ground is drawn: ink
             // that is no map colour (the unexplored keep theirs hidden).
             for (const auto& m : in->markers) {
                 const auto p = qm_client::map::MapScreen::screen_point(*in, view, m.x, m.y);
                 if (!within(p) || !qm_client::map::explored(in->explored, m.x, m.y)) continue;
                 ++markers_on_screen;
                 // A marker counts as drawn with more than 12 pixels of foreign ink within 8 units
                 // of its point. Both counters are compared after the run, so a single marker
                 // without ink fails the test.
                 if (marked_pixels(*pic, around(p, 8 * in->unit), 60) > 12) ++markers_inked;
             }
             // The cover: cells the grid has not explored are dark with the
             // map's cover colour, the explored ones show the ground.
             const auto& pal = qm_client::map::palette(in->day);
             const qm_client::map::ExploredCells& cells = *in->explored;
             constexpr double kCell = qm_client::map::ExploredCells::kCellMetres;
             // The width of one grid cell on the screen in the current view; it sizes the sample
             // taken from each cell.
             const float cell_px = static_cast<float>(view.scale * kCell);
             double dark_sum = 0, open_sum = 0;
             for (int j = 0; j < cells.height; ++j) {
                 for (int i = 0; i < cells.width; ++i) {
                     // The grid's origin is counted in cells, so the half is added before the
                     // multiplication to reach a cell's middle: with origin -4, cell 0 has its
                     // middle at -3.5 cells.
                     const double x = (cells.origin_x + i + 0.5) * kCell, z = (cells.origin_y + j + 0.5) * kCell;
                     const auto p = qm_client::map::MapScreen::screen_point(*in, view, x, z);
                     if (!within(p)) continue;
                     bool alike = true;  // the cell and its eight neighbours alike
                     const bool here = cells.explored(x, z);
                     for (int dj = -1; dj <= 1; ++dj) {
                         for (int di = -1; di <= 1; ++di) alike = alike && cells.explored(x + di * kCell, z + dj * kCell) == here;
                     }
                     // Leaves out unexplored cells that border explored ground, where the cover
                     // meets its edge. An unexplored cell is judged only if all eight neighbours
                     // are unexplored too; an explored cell is judged either way.
                     if (!alike && !here) continue;
                     // Samples only the middle of the cell: for a cell 40 pixels wide the box is
                     // 20 by 20, so the neighbours' colours stay out of it.
                     const double dark = share_of(*pic, around(p, cell_px * 0.25f), pal[qm_client::map::kUnexplored]);
                     if (here) {
                         ++open_cells;
                         open_sum += dark;
                     } else {
                         ++covered_cells;
                         dark_sum += dark;
                     }
                 }
             }
             // The mean over cells, each with equal weight; with no such cells the starting value
             // stays and the count of zero fails the test instead.
             if (covered_cells > 0) covered_dark = dark_sum / static_cast<double>(covered_cells);
             if (open_cells > 0) open_dark = open_sum / static_cast<double>(open_cells);
             // Cells are explored: the empty map's card does not show.
             nothing_card = shows_text(screen.frame(*in), qm_client::strings::text("map_nothing"));
             // The button is found from this step's input and clicked at its middle. One click has
             // to bring the view to kFar, as the next step sends no other.
             const Box out = button_box(*in, qm_client::map::MapButton::ZoomOut);
             click(shell->window(), out.x + out.w / 2, out.y + out.h / 2);
         }},
        {"zoomed out by its button",
         [&](auto& game) { return screen_of(game).view.step == qm_client::map::kFar; },
         mark},
        {"the far view on the display",
         shown,
         [&](auto& game) {
             far_view = shell->screenshot("map-zoomed-out");
             ASSERT_TRUE(far_view);
             const auto in = input_of(game);
             ASSERT_TRUE(in);
             // The box is looked up again rather than reused, and one click has to lead from kFar
             // to kNear.
             const Box zin = button_box(*in, qm_client::map::MapButton::ZoomIn);
             click(shell->window(), zin.x + zin.w / 2, zin.y + zin.h / 2);
         }},
        {"zoomed in by its button",
         [&](auto& game) { return screen_of(game).view.step == qm_client::map::kNear; },
         [&](auto& game) {
             // A drag moves the view off the character.
             panned_from = {screen_of(game).view.cx, screen_of(game).view.cy};
             // Press, move and release have to come in this order to make a drag. The pointer goes
             // 150 pixels left and 80 up, far enough to be told from a click.
             qm_render::window::synthetic::cursor_moved(shell->window(), 480, 300);
             qm_render::window::synthetic::mouse_button(shell->window(), 1, true, 480, 300);
             qm_render::window::synthetic::cursor_moved(shell->window(), 330, 220);
             qm_render::window::synthetic::mouse_button(shell->window(), 1, false, 330, 220);
         }},
        {"the view dragged away",
         [&](auto& game) {
             // Compares the view's centre with the one stored before the drag; more than 20 metres
             // away shows that the view followed the pointer and that the centre button has
             // something to undo.
             return std::hypot(screen_of(game).view.cx - panned_from[0], screen_of(game).view.cy - panned_from[1]) > 20;
         },
         [&](auto& game) {
             const auto in = input_of(game);
             ASSERT_TRUE(in);
             const Box centre = button_box(*in, qm_client::map::MapButton::Centre);
             click(shell->window(), centre.x + centre.w / 2, centre.y + centre.h / 2);
         }},
        {"centred on the character by its button",
         [&](auto& game) {
             const auto& own = inspect(app_of(game)).mirror.own_state->position;
             // The view's centre has to come back to within a metre of the character's ground
             // position, which is read afresh each time the condition is asked.
             return std::hypot(screen_of(game).view.cx - own[0], screen_of(game).view.cy - own[2]) < 1;
         },
         mark},
        {"the centred map on the display",
         shown,
         [&](auto& game) {
             ASSERT_TRUE(shell->screenshot("map-centred"));
             const auto in = input_of(game);
             ASSERT_TRUE(in);
             const Box close = button_box(*in, qm_client::map::MapButton::Close);
             click(shell->window(), close.x + close.w / 2, close.y + close.h / 2);
         }},
        {"closed by its button", [&](auto& game) { return !inspect(app_of(game)).maps.world_map.open(); }, [](auto&) {}},
    });
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics();

    std::printf("world map: %zu of %zu explored markers in view inked; %zu covered cells %.2f dark, %zu explored %.2f dark\n",
                markers_inked, markers_on_screen, covered_cells, covered_dark, open_cells, open_dark);
    // Without this the equality below would hold for zero of zero markers.
    EXPECT_GT(markers_on_screen, 0u);
    EXPECT_EQ(markers_inked, markers_on_screen);
    EXPECT_GT(covered_cells, 0u);
    EXPECT_GT(open_cells, 0u);
    // The two limits stand far apart, so a cover drawn everywhere, or nowhere, fails one of them.
    EXPECT_GT(covered_dark, 0.8);
    EXPECT_LT(open_dark, 0.1);
    EXPECT_FALSE(nothing_card);
}

// Takes its event from the session instead of fixing a date, leads the calendar to that day by
// mouse, and then checks two things: the dot in the screenshot, and the event's name in the text
// the calendar would draw.
TEST(Calendar, TheWorldsSpecialEventHasItsDotAndItsLine) {
    std::string error;
    std::unique_ptr<WorldService> world = WorldService::start(error);
    ASSERT_TRUE(world) << error;
    const std::string token = world->device_token("fair@example.com");
    ASSERT_EQ(token.size(), 64u);
    auto shell = ShellLoop::start(world->shell_setup(960, 540, token, kWorldRunLimit));
    ASSERT_TRUE(shell);
    const auto app_of = [](qm_client::desktop::Game& game) -> qm_client::walk::App& { return stage_of(game)->app(); };

    std::uint32_t frames_at = 0;
    Settle settle;
    std::int64_t fair_day = 0;
    std::string fair_name;
    qm_client::calendar::CivilDate fair_date;
    std::size_t fair_dot = 0, plain_dot = 0, line_with = 0, line_without = 0;
    // Numbers the months in one unbroken row so that they can be compared across years: December
    // 2024 is 24299 and January 2025 is 24300.
    const auto month_of = [](std::int64_t year, std::uint8_t month) { return year * 12 + month - 1; };

    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world with its special events",
         [&](auto& game) {
             return game.in_world() && stage_of(game) && !inspect(app_of(game)).arrival.entry &&
                    inspect(app_of(game)).view.frames >= 10 && !inspect(app_of(game)).mirror.session_state.places.empty();
         },
         [&](auto& game) {
             // The entries of places serve as the calendar's events here, each with a name and a
             // start in seconds.
             const auto& event = inspect(app_of(game)).mirror.session_state.places.front();
             fair_name = event.name;
             // Whole days since the epoch from seconds: a start of 90,000 falls on day 1. This is
             // the numbering the calendar's cells use.
             fair_day = event.start / 86'400;
             fair_date = qm_client::calendar::civil_from_days(fair_day);
             key(shell->window(), kKeyL, U'l', true);
             key(shell->window(), kKeyL, U'l', false);
             frames_at = inspect(app_of(game)).view.frames;
         }},
        // The month's arrows step to the event's month, a press each couple of frames.
        {"the event's month",
         [&](auto& game) {
             const auto& sel = inspect(app_of(game)).maps.calendar;
             if (!sel.open || !sel.layout || sel.layout->reading) return false;
             const std::int64_t now = month_of(sel.year, sel.month), want = month_of(fair_date.year, fair_date.month);
             if (now == want) return true;
             // This condition also acts: it presses an arrow and then renews the mark, so two
             // frames pass before the month is judged again. Without that pause, a second press
             // could go out before the first took effect and overshoot the month.
             if (inspect(app_of(game)).view.frames >= frames_at + 2) {
                 const Box arrow = now < want ? sel.layout->after : sel.layout->before;
                 click(shell->window(), arrow.x + arrow.w / 2, arrow.y + arrow.h / 2);
                 frames_at = inspect(app_of(game)).view.frames;
             }
             return false;
         },
         [&](auto& game) {
             const auto& days = inspect(app_of(game)).maps.calendar.layout->days;
             // Found by day number, so the test does not depend on where in the grid the month
             // begins.
             const auto cell = std::ranges::find_if(days, [&](const auto& d) { return d.day == fair_day; });
             ASSERT_NE(cell, days.end());
             click(shell->window(), cell->rect.x + cell->rect.w / 2, cell->rect.y + cell->rect.h / 2);
         }},
        {"the event's day chosen",
         [&](auto& game) { return inspect(app_of(game)).maps.calendar.selected == fair_day; },
         [&](auto& game) { settle.mark(app_of(game)); }},
        {"the calendar on the display",
         [&](auto& game) { return settle.shown(app_of(game)); },
         [&](auto& game) {
             const auto pic = shell->screenshot("calendar-special-event");
             ASSERT_TRUE(pic);
             qm_client::walk::App& app = app_of(game);
             const auto& layout = *inspect(app).maps.calendar.layout;
             // The named day's dot, in the accent, at the top right of its cell;
             // a day a week and a half away has none.
             const qm_render::front::Color accent = qm_client::theme(inspect(app).panels.interface.day_theme).accent;
             // The theme holds its colour as floats from 0 to 1, the screenshot as bytes. Adding a
             // half rounds instead of cutting off, so 0.5 becomes 128.
             const qm_client::map::Rgb dot{static_cast<std::uint8_t>(accent.r * 255 + 0.5f), static_cast<std::uint8_t>(accent.g * 255 + 0.5f),
                                           static_cast<std::uint8_t>(accent.b * 255 + 0.5f)};
             // Turns the share of accent pixels back into a count: 5% of a box of 180 pixels gives
             // 9. A day outside the grid gives 0.
             const auto dot_ink = [&](std::int64_t day) -> std::size_t {
                 const auto cell = std::ranges::find_if(layout.days, [&](const auto& d) { return d.day == day; });
                 if (cell == layout.days.end()) return 0;
                 // The right half of the cell's top, two pixels in from the edges so that a border
                 // is not counted: in a cell of 40 by 30 it is 18 wide and 9 high.
                 const Box top{cell->rect.x + cell->rect.w / 2, cell->rect.y + 2, cell->rect.w / 2 - 2, cell->rect.h * 0.3f};
                 return static_cast<std::size_t>(share_of(*pic, top, dot) * top.w * top.h + 0.5);
             };
             fair_dot = dot_ink(fair_day);
             // Goes ten days forward near the start of the grid and ten days back otherwise, so it
             // does not fall before the first day. With the grid starting at day 100, an event on
             // day 108 is compared with 118 and one on 125 with 115.
             plain_dot = dot_ink(fair_day <= layout.days.front().day + 10 ? fair_day + 10 : fair_day - 10);
             // The side column lists the world's event with its hours: the
             // calendar drawn from what the app hands it now, and without the
             // world's events.
             qm_client::walk::App::Parts& p = parts(app);
             // The layout is dereferenced in the lambda below, which has no check of its own.
             ASSERT_TRUE(inspect(app).hud.hud_layout);
             // Draws the calendar once more into a frame of its own, with or without the events,
             // and counts the text runs that contain the event's name. Nothing of this comes from
             // the screenshot; only the size is borrowed from it.
             const auto lines = [&](bool with_events) {
                 qm_client::walk::maps::Context c = p.maps_context();
                 // Empties the list in this local context only, and the rest of the input stays
                 // the same, so a difference between the two counts comes from the events.
                 if (!with_events) c.special_events = {};
                 qm_render::front::FrontFrame frame;
                 frame.width = static_cast<float>(pic->width);
                 frame.height = static_cast<float>(pic->height);
                 p.maps.calendar_pass(frame, *inspect(app).hud.hud_layout, c, inspect(app).mirror.pack.get());
                 // Taken right after the pass so that each count reads the card of its own
                 // drawing; with no card the count stays 0.
                 const auto card = p.maps.take_calendar_layer();
                 std::size_t n = 0;
                 if (card) {
                     for (const auto& run : card->text_runs) n += run.text.find(fair_name) != std::string::npos ? 1 : 0;
                 }
                 return n;
             };
             line_with = lines(true);
             line_without = lines(false);
             key(shell->window(), kKeyL, U'l', true);
             key(shell->window(), kKeyL, U'l', false);
         }},
        {"the calendar closed", [&](auto& game) { return !inspect(app_of(game)).maps.calendar.open; }, [](auto&) {}},
    });
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics();

    std::printf("calendar: %s on day %lld: %zu px of dot, %zu on a plain day; %zu lines name it, %zu without the world's events\n",
                fair_name.c_str(), static_cast<long long>(fair_day), fair_dot, plain_dot, line_with, line_without);
    // The event's cell needs at least 7 pixels of the accent, while the plain day may have one
    // stray pixel.
    EXPECT_GT(fair_dot, 6u);
    EXPECT_LT(plain_dot, 2u);
    // The two counts are compared, not just tested for being above zero, so a name that also
    // stands elsewhere in the calendar cannot pass for the event's line.
    EXPECT_GT(line_with, line_without);
}

}  // namespace
}  // namespace quillmarn::testing
