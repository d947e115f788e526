// The world's sound, through the window loop against the local development
// service, on SDL's disk driver: what the game sends to the speakers is
// written to a file, in which the test finds the sample pack's cues sample
// for sample. A strike the world refuses sounds in the middle; steps sound
// while the character walks; the character's blow on the boar sounds louder
// in the ear on the side of the screen the boar is drawn on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <numbers>
#include <set>

#include "qm_client/entry.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_client/strings.hpp"
#include "qm_core/file.hpp"
#include "qm_formats/manifest.hpp"
#include "qm_formats/testing/manifest.hpp"
#include "qm_formats/testing/sounds.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "shared_pack.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"
#include "walk/app/seam.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;

using qm_client::walk::App;
using qm_render::window::Key;

constexpr std::uint64_t kBoar = 900;
constexpr int kWidth = 960;
constexpr int kHeight = 540;
// USB HID usages: the hotbar's first two keys (attack, strike) and forward.
constexpr std::uint32_t kDigit1 = 0x1E;
constexpr std::uint32_t kDigit2 = 0x1F;
constexpr std::uint32_t kKeyW = 0x1A;

// The disk driver writes the stream as SDL was asked for it: interleaved
// stereo 32-bit floats at 48 kHz.
constexpr std::size_t kFrameBytes = 8;
constexpr double kRate = 48'000;

struct Speakers {
    std::vector<float> left, right;
};

// The frames written to the file so far.
std::size_t frames_written(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : static_cast<std::size_t>(size / kFrameBytes);
}

Speakers read_speakers(const std::filesystem::path& file) {
    Speakers out;
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t frames = bytes.size() / kFrameBytes;
    out.left.resize(frames);
    out.right.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        std::memcpy(&out.left[i], bytes.data() + i * kFrameBytes, 4);
        std::memcpy(&out.right[i], bytes.data() + i * kFrameBytes + 4, 4);
    }
    return out;
}

// A cue's first variant as the mixer plays it at its recorded pitch on this
// rate: each output frame interpolated between two source samples.
std::vector<float> as_played(const qm_client::walk::App& app, const std::string& cue) {
    const auto& cues = inspect(app).view.sound_board.table().cues();
    const auto found = cues.find(cue);
    if (found == cues.end() || found->second.entries.empty()) return {};
    const qm_audio::Sound& sound = found->second.entries.front().sound;
    const std::vector<float>& x = *sound.samples;
    const double step = static_cast<double>(sound.sample_rate) / kRate;
    std::vector<float> out;
    for (double cursor = 0; static_cast<std::size_t>(cursor) < x.size(); cursor += step) {
        const auto i = static_cast<std::size_t>(cursor);
        const float s0 = x[i], s1 = i + 1 < x.size() ? x[i + 1] : 0.0f;
        out.push_back(s0 + (s1 - s0) * static_cast<float>(cursor - static_cast<double>(i)));
    }
    return out;
}

// Below this (the two ears' gains together) a cue is not heard in the
// fit: what sounds there is something else.
constexpr double kLeastGain = 0.1;

// The frames the walk lasts at least.
constexpr std::size_t kWalkFrames = 6;

// One place the cue sounds in the stream: where it starts, the gain that
// fits each ear best, and how much of the sound there the cue explains
// (1: all of it, the normalised correlation).
struct Heard {
    std::size_t at = 0;
    double left = 0, right = 0;
    double fit = 0;
};

// Every place in [from, to) where the cue sounds with a fit of at least
// `least`, the best of each stretch as long as the cue. `with` is a cue the
// game starts in the same frame from the same place (a hurt cry with its
// blow): both are fitted together, so the other one's sound is explained
// too rather than counted against the cue; the gains given are the cue's.
std::vector<Heard> find_cue(const Speakers& s, const std::vector<float>& cue, const std::vector<float>& with,
                            std::size_t from, std::size_t to, double least) {
    std::vector<Heard> found;
    const std::size_t m = cue.size();
    to = std::min(to, s.left.size());
    if (m == 0 || to < from + m) return found;
    // The companion over the cue's length, silent where it has ended.
    std::vector<float> other(m, 0.0f);
    std::copy_n(with.begin(), std::min(m, with.size()), other.begin());
    double aa = 0, ab = 0, bb = 0;
    for (std::size_t k = 0; k < m; ++k) {
        aa += double(cue[k]) * cue[k];
        ab += double(cue[k]) * other[k];
        bb += double(other[k]) * other[k];
    }
    const double det = aa * bb - ab * ab;
    const bool pair = bb > 0 && det > 1e-9 * aa * bb;
    // The gains of the cue (and its companion) that fit each channel best,
    // and the share of the sound there they explain. The mixer's gains are
    // never below zero, so a place where the stream runs against the cue (a
    // periodic cue half a wave off) explains nothing: counted, it can
    // outscore the cue's true start nearby. Nor is a place where the
    // companion alone sounds the cue's.
    const auto fit_of = [&](std::size_t at, Heard& h) {
        double al = 0, ar = 0, bl = 0, br = 0, el = 0, er = 0;
        for (std::size_t k = 0; k < m; ++k) {
            const double l = s.left[at + k], r = s.right[at + k];
            al += l * cue[k];
            ar += r * cue[k];
            bl += l * other[k];
            br += r * other[k];
            el += l * l;
            er += r * r;
        }
        h.at = at;
        double explained = 0;
        if (pair) {
            h.left = (bb * al - ab * bl) / det;
            h.right = (bb * ar - ab * br) / det;
            const double ol = (aa * bl - ab * al) / det, orr = (aa * br - ab * ar) / det;
            if (h.left + h.right > kLeastGain) explained = h.left * al + ol * bl + h.right * ar + orr * br;
        } else {
            h.left = al / aa;
            h.right = ar / aa;
            const double gl = std::max(al, 0.0), gr = std::max(ar, 0.0);
            explained = (gl * gl + gr * gr) / aa;
        }
        const double e = el + er;
        h.fit = e > 0 ? explained / e : 0.0;
    };
    // Coarsely every few frames (the cues' waves are longer than that),
    // then each promising place to the frame.
    constexpr std::size_t kCoarse = 4;
    std::size_t at = from;
    while (at + m <= to) {
        Heard h;
        fit_of(at, h);
        if (h.fit < least * 0.5) {
            at += kCoarse;
            continue;
        }
        Heard best = h;
        const std::size_t first = at >= from + kCoarse ? at - kCoarse : from;
        for (std::size_t a = first; a <= at + kCoarse && a + m <= to; ++a) {
            Heard near;
            fit_of(a, near);
            if (near.fit > best.fit) best = near;
        }
        // Carry on past the cue: a later, better place within its length wins.
        std::size_t end = best.at + m;
        for (std::size_t a = at + kCoarse; a < end && a + m <= to; a += kCoarse) {
            Heard later;
            fit_of(a, later);
            if (later.fit > best.fit) {
                for (std::size_t b = a - kCoarse + 1; b <= a + kCoarse && b + m <= to; ++b) {
                    Heard fine;
                    fit_of(b, fine);
                    if (fine.fit > best.fit) best = fine;
                }
                end = best.at + m;
            }
        }
        if (best.fit >= least) found.push_back(best);
        at = end;
    }
    return found;
}

void print(const char* what, const std::vector<Heard>& heard) {
    for (const Heard& h : heard) {
        std::printf("%s at %.3f s: left %.4f right %.4f fit %.3f\n", what, static_cast<double>(h.at) / kRate, h.left,
                    h.right, h.fit);
    }
}

// The combat log has a hit of the character's on the boar.
bool you_hit(App& app) {
    if (!panel_layer(app)) return false;
    const std::string hit = qm_client::strings::format(
        "combat_you_hit", {{"name", "Boar"}, {"ability", qm_client::strings::text("hud_attack")}, {"amount", "#"}});
    const std::string start = hit.substr(0, hit.find('#'));
    const auto& lines = panel_layer(app)->world_hud.chat.lines;
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.channel == 2 && l.text.rfind(start, 0) == 0; });
}

// The world drawn with the boar beside the character, its fight known and
// the sound output writing to `speakers`.
Step boar_and_sound(const std::filesystem::path& speakers, Settling& settle) {
    return {"the world with the boar beside the character and the sound output running",
            [&speakers](auto& game) {
                if (!game.in_world()) return false;
                App& app = app_of(game);
                const auto boar = inspect(app).mirror.session_state.entities.find(kBoar);
                return !inspect(app).arrival.entry && inspect(app).view.frames >= 3 && panel_layer(app) &&
                       panel_layer(app)->play_state.character && panel_layer(app)->world_hud.combat &&
                       boar != inspect(app).mirror.session_state.entities.end() &&
                       boar->second.position().has_value() && inspect(app).view.sound_board.feed().has_value() &&
                       frames_written(speakers) > 0;
            },
            settle.note()};
}

// The world's refusal of a strike, counted by the service.
template <class Counts>
Step strike_refused(Counts counts, Settling& settle) {
    return {"the strike refused",
            [counts, &settle](auto& game) {
                if (counts().abilities_refused < 1) return false;
                settle.note()(game);
                return true;
            },
            [](auto&) {}};
}

// The world beside the boar, heard through SDL's disk driver: the file the
// speakers are written to, the service and the window loop.
struct SoundRun {
    qm_net::testing::TempFolder speakers_folder;
    std::filesystem::path speakers = speakers_folder.path() / "speakers.raw";
    // The run's own copy of the pack, when it serves a changed one: the
    // shared pack stays as every other test finds it.
    qm_net::testing::TempFolder pack_folder;
    ConsoleLines console;
    std::unique_ptr<WorldService> world;
    std::unique_ptr<ShellLoop> shell;

    // `pack` changes a copy of the service's pack before it is read, and the
    // game downloads that one into its own folder.
    bool start(const std::string& address, const std::function<void(const std::filesystem::path&)>& pack = {}) {
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", speakers.c_str(), 1);
        std::string error;
        world = WorldService::start(error, [&](qm_local_service::Options& options) {
            if (pack) {
                const std::filesystem::path own = pack_folder.path() / "pack";
                std::filesystem::copy(options.pack, own, std::filesystem::copy_options::recursive);
                make_writable(own);
                pack(own);
                options.pack = own;
            }
            // South-east of the gate, the boar beside the spawn and clear
            // of the gate's collider.
            options.spawn = std::array<float, 2>{205.0f, 218.5f};
            options.creature = true;
            // A boar that outlasts the test.
            options.creature_hit_points = 1000;
            options.console = [this](const std::string& line) { console.add(line); };
        });
        EXPECT_TRUE(world) << error;
        if (!world) return false;
        const std::string token = world->device_token(address);
        EXPECT_EQ(token.size(), 64u);
        shell = ShellLoop::start(
            world->shell_setup(kWidth, kHeight, token, kWorldRunLimit, pack ? Packs::downloaded : Packs::shared));
        EXPECT_TRUE(shell);
        return shell != nullptr;
    }
};

TEST(WorldSound, ARefusalSoundsInTheMiddleStepsWhileWalkingAndTheBlowOnTheBoarsSide) {
    SoundRun run;
    ASSERT_TRUE(run.start("sound@example.com"));
    const std::filesystem::path& speakers = run.speakers;
    ShellLoop* shell = run.shell.get();
    const auto counts = [&run] { return run.world->service->world_counts(); };

    Settling settle;
    // Stretches of the stream, as frames written: [from, to).
    std::size_t refused_from = 0, refused_to = 0, walk_from = 0, walk_to = 0, walk_frames_from = 0, fight_from = 0, fight_to = 0;
    std::vector<float> refuse_cue, step_cue, blow_cue, heavy_cue, hurt_cue;
    // Where the boar and the character were drawn when the blow landed.
    std::optional<std::array<float, 2>> boar_seen, own_seen;
    std::optional<std::array<double, 3>> walk_start;
    const auto on_screen = [](App& app, const std::array<double, 3>& point) -> std::optional<std::array<float, 2>> {
        const auto at = qm_client::walk::pick::screen_point(*inspect(app).view.frame_camera, static_cast<float>(kWidth),
                                                            static_cast<float>(kHeight), point);
        if (!at) return std::nullopt;
        return std::array<float, 2>{static_cast<float>((*at)[0]), static_cast<float>((*at)[1])};
    };
    const bool done = shell->run({
        step_entering_world(*shell),
        boar_and_sound(speakers, settle),
        // The strike with no target: the world refuses it.
        {"the world on the display", settle.settled(),
         [&](auto& game) {
             App& app = app_of(game);
             refuse_cue = as_played(app, "refuse");
             step_cue = as_played(app, "footstep.grass");
             // The character's blow on the boar, a plain one or a heavy one.
             blow_cue = as_played(app, "land.blade");
             heavy_cue = as_played(app, "land.heavy");
             hurt_cue = as_played(app, "voice.hurt");
             ASSERT_FALSE(refuse_cue.empty() || step_cue.empty() || blow_cue.empty() || heavy_cue.empty() ||
                          hurt_cue.empty());
             EXPECT_FALSE(current_target(app));
             refused_from = frames_written(speakers);
             press(shell->window(), Key::character, 0, kDigit2, U'2');
         }},
        strike_refused(counts, settle),
        // The camera turns so that the boar is drawn to the character's
        // right, side on; then the attack key starts the fight.
        {"the refusal played out", settle.settled(),
         [&](auto& game) {
             App& app = app_of(game);
             refused_to = frames_written(speakers);
             const auto own = actor_position(app, std::nullopt);
             const auto boar = actor_position(app, kBoar);
             ASSERT_TRUE(own && boar);
             // The walk camera's right is (sin yaw, 0, -cos yaw).
             const double dx = (*boar)[0] - (*own)[0], dz = (*boar)[2] - (*own)[2];
             qm_client::walk::testing::setup(app).input.walk.camera_yaw = std::atan2(dx, -dz);
             settle.note()(game);
         }},
        {"the boar on the right of the screen", settle.settled(),
         [&](auto&) {
             shell->screenshot("sound-boar-on-the-right");
             fight_from = frames_written(speakers);
             press(shell->window(), Key::character, 0, kDigit1, U'1');
         }},
        {"a blow of the character on the boar",
         [&](auto& game) {
             App& app = app_of(game);
             if (!you_hit(app)) return false;
             const auto own = actor_position(app, std::nullopt);
             const auto boar = actor_position(app, kBoar);
             if (!own || !boar || !inspect(app).view.frame_camera) return false;
             boar_seen = on_screen(app, *boar);
             own_seen = on_screen(app, *own);
             settle.note()(game);
             return true;
         },
         [&](auto&) { shell->screenshot("sound-blow-on-the-boar"); }},
        // Then the character walks east, away from the gate, three metres
        // and at least two seconds of stream.
        {"the blow played out", settle.settled(), settle.note()},
        {"and later blows with it", settle.settled(),
         [&](auto& game) {
             fight_to = frames_written(speakers);
             qm_client::walk::testing::setup(app_of(game)).input.walk.camera_yaw = 0;
             settle.note()(game);
         }},
        {"facing east", settle.settled(),
         [&](auto& game) {
             walk_from = frames_written(speakers);
             walk_frames_from = inspect(app_of(game)).view.frames;
             walk_start = actor_position(app_of(game), std::nullopt);
             qm_render::window::synthetic::key(shell->window(), kKeyW, Key::character, U'w', 0, true);
         }},
        // A frame sounds one footfall at most, so a slow machine walks for
        // as many frames as it takes to put each stride in a frame of its own.
        {"walking",
         [&](auto& game) {
             const auto now = actor_position(app_of(game), std::nullopt);
             return frames_written(speakers) > walk_from + static_cast<std::size_t>(2 * kRate) && now && walk_start &&
                    ground_distance(*now, *walk_start) > 3.0 &&
                    inspect(app_of(game)).view.frames >= walk_frames_from + kWalkFrames;
         },
         [&](auto&) {
             qm_render::window::synthetic::key(shell->window(), kKeyW, Key::character, U'w', 0, false);
             walk_to = frames_written(speakers);
         }},
    });
    EXPECT_TRUE(done) << shell->failure << "\n" << run.console.all();
    ASSERT_TRUE(boar_seen && own_seen);
    const Speakers heard = read_speakers(speakers);
    std::printf("stream: %.2f s written; refusal %.2f..%.2f s, walk %.2f..%.2f s, fight %.2f..%.2f s\n",
                static_cast<double>(heard.left.size()) / kRate, refused_from / kRate, refused_to / kRate,
                walk_from / kRate, walk_to / kRate, fight_from / kRate, fight_to / kRate);

    // The refusal: heard without a place, as loud in both ears.
    const std::vector<Heard> refusals = find_cue(heard, refuse_cue, {}, refused_from, refused_to, 0.9);
    print("refuse", refusals);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_GT(refusals[0].left, 0.1);
    EXPECT_NEAR(refusals[0].left, refusals[0].right, 0.01 * refusals[0].left);

    // Steps: three metres walked over several frames hold at least two,
    // each at the feet.
    const std::vector<Heard> steps = find_cue(heard, step_cue, {}, walk_from, walk_to, 0.6);
    print("footstep", steps);
    EXPECT_GE(steps.size(), 2u);
    for (const Heard& s : steps) EXPECT_GT(s.left + s.right, 0.5);

    // The blow: in the boar's ear, the boar drawn right of the character.
    std::printf("boar drawn at %.0f, %.0f; the character at %.0f, %.0f\n", (*boar_seen)[0], (*boar_seen)[1],
                (*own_seen)[0], (*own_seen)[1]);
    EXPECT_GT((*boar_seen)[0], (*own_seen)[0] + 20);
    // The boar's hurt cry starts with the blow, from the same place, so the
    // two are looked for together; the boar's own blows on the character
    // may sound over them.
    std::vector<Heard> blows = find_cue(heard, blow_cue, hurt_cue, fight_from, fight_to, 0.5);
    const std::vector<Heard> heavy = find_cue(heard, heavy_cue, hurt_cue, fight_from, fight_to, 0.5);
    blows.insert(blows.end(), heavy.begin(), heavy.end());
    print("blow", blows);
    ASSERT_FALSE(blows.empty());
    for (const Heard& b : blows) EXPECT_GT(b.right, 2 * b.left);
}

// Writes `bytes` over a file of the pack and lists them in its manifest in
// place of what it listed, so that the pack is whole and verified as it is.
void replace_in_pack(const std::filesystem::path& pack, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto manifest_bytes = qm_core::read_file_bytes(pack / "manifest.bin", 1u << 24);
    ASSERT_TRUE(manifest_bytes);
    auto manifest = qm_formats::manifest::Manifest::decode(*manifest_bytes);
    ASSERT_TRUE(manifest);
    bool listed = false;
    for (auto& chunk : manifest->chunks) {
        if (chunk.path != name) continue;
        chunk = qm_formats::testing::pack_chunk(name, bytes);
        listed = true;
    }
    ASSERT_TRUE(listed) << name;
    const auto write = [](const std::filesystem::path& path, const std::vector<std::uint8_t>& data) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        return static_cast<bool>(out);
    };
    ASSERT_TRUE(write(pack / name, bytes));
    ASSERT_TRUE(write(pack / "manifest.bin", qm_formats::testing::manifest_bytes(*manifest)));
}

// A pack whose sound file holds no event has no cue of its own: the game
// sounds its built-in synthesized voices. The strike the world refuses
// sounds as the built-in tone, the character's blow on the boar as the
// built-in thud.
TEST(WorldSound, WithoutAUsableSoundFileTheBuiltInVoicesSound) {
    SoundRun run;
    ASSERT_TRUE(run.start("voices@example.com", [](const std::filesystem::path& pack) {
        replace_in_pack(pack, "sounds.bin", qm_formats::testing::sound_pack_bytes(qm_formats::sounds::SoundPack{}));
    }));
    const std::filesystem::path& speakers = run.speakers;
    ShellLoop* shell = run.shell.get();
    const auto counts = [&run] { return run.world->service->world_counts(); };

    Settling settle;
    std::size_t refused_from = 0, refused_to = 0, fight_from = 0, fight_to = 0;
    std::vector<float> refuse_cue, thud_cue;
    std::set<std::string> cue_names;
    const bool done = shell->run({
        step_entering_world(*shell),
        boar_and_sound(speakers, settle),
        {"the world on the display", settle.settled(),
         [&](auto& game) {
             App& app = app_of(game);
             for (const auto& [name, cue] : inspect(app).view.sound_board.table().cues()) cue_names.insert(name);
             refuse_cue = as_played(app, "refuse");
             thud_cue = as_played(app, "land");
             ASSERT_FALSE(refuse_cue.empty() || thud_cue.empty());
             refused_from = frames_written(speakers);
             press(shell->window(), Key::character, 0, kDigit2, U'2');
         }},
        strike_refused(counts, settle),
        {"the refusal played out", settle.settled(),
         [&](auto&) {
             refused_to = frames_written(speakers);
             fight_from = refused_to;
             press(shell->window(), Key::character, 0, kDigit1, U'1');
         }},
        {"a blow of the character on the boar",
         [&](auto& game) { return you_hit(app_of(game)); }, settle.note()},
        {"the blow played out", settle.settled(),
         [&](auto&) {
             fight_to = frames_written(speakers);
             EXPECT_TRUE(shell->screenshot("voices-blow-on-the-boar"));
         }},
    });
    EXPECT_TRUE(done) << shell->failure << "\n" << run.console.all();
    // The built-in table: its eight names, no cue of the pack's.
    EXPECT_EQ(cue_names, (std::set<std::string>{"cast.release", "countdown_one_minute", "countdown_zero", "land",
                                                 "land.heavy", "notice_warning_appear", "refuse", "swing"}));
    const Speakers heard = read_speakers(speakers);
    const std::vector<Heard> refusals = find_cue(heard, refuse_cue, {}, refused_from, refused_to, 0.9);
    print("built-in refuse", refusals);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_GT(refusals[0].left, 0.1);
    EXPECT_NEAR(refusals[0].left, refusals[0].right, 0.01 * refusals[0].left);
    // The blow's land cue finds no voice of its own ("land.blade.hide") and
    // sounds the built-in thud.
    const std::vector<Heard> thuds = find_cue(heard, thud_cue, {}, fight_from, fight_to, 0.5);
    print("built-in thud", thuds);
    EXPECT_FALSE(thuds.empty());
}

}  // namespace
}  // namespace quillmarn::testing
