// People figures: which files the builder reads and in what order, faces
// that fit or not, the fallback to another people, face slots, the turn, the
// blink and the framing; then the figures of the sample pack drawn over a
// front screen by the world renderer, the picture left in the test's output
// folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "../gpu_fixture.hpp"
#include "../scene/pack_folder.hpp"
#include "../world/world_fixture.hpp"
#include "gpu/figures.hpp"
#include "gpu/world.hpp"
#include "qm_formats/testing/character.hpp"
#include "qm_formats/testing/manifest.hpp"
#include "qm_render/gpu/image.hpp"
#include "qm_render/math.hpp"

namespace qm_render::gpu {
namespace {

namespace ch = qm_formats::character;
using scene::testing::PackFolder;

// A character file of `count` bodies, body i one metre plus i centimetres
// tall, each with three levels of sides 4, 2 and 1.
std::vector<std::uint8_t> characters(std::size_t count) {
    ch::CharacterFile file;
    for (std::size_t i = 0; i < count; ++i) {
        ch::CharacterBody b = qm_formats::testing::minimal_body();
        b.height = 1.0f + 0.01f * static_cast<float>(i);
        b.levels = {qm_formats::testing::character_lod({0}, 4), qm_formats::testing::character_lod({0}, 2),
                    qm_formats::testing::character_lod({0}, 1)};
        file.bodies.push_back(b);
    }
    return qm_formats::testing::character_bytes(file);
}

std::vector<std::uint8_t> faces(std::initializer_list<std::uint16_t> sides) {
    ch::FaceFile file;
    for (std::uint16_t side : sides) file.levels.push_back(qm_formats::testing::face_level(side));
    return qm_formats::testing::face_bytes(file);
}

using Placed = std::vector<std::pair<std::size_t, std::size_t>>;  // (slot, index)
Placed placed(const figures::Message& m) {
    Placed out;
    for (const figures::Figure& f : *m) out.emplace_back(f.slot, f.index);
    return out;
}

TEST(FigureBuilder, NamedBuildsInOrderOfPlaceThenSlot) {
    PackFolder folder;
    folder.write("characters.bin", characters(2));
    folder.write("characters-medium.bin", characters(1));
    folder.write("characters-reed.bin", characters(1));
    // No manifest: what the folder holds counts; no eros files: slots 0..2.
    const figures::Message m = figures::read_figures(folder.path());
    ASSERT_TRUE(m);
    EXPECT_EQ(placed(m), (Placed{{0, 0}, {1, 0}, {2, 0}, {0, 1}}));
    EXPECT_FLOAT_EQ(m->back().body.height, 1.01f);
    EXPECT_EQ(m->front().level.side, 4);

    // A required file missing: nothing at all.
    folder.remove("characters-medium.bin");
    EXPECT_FALSE(figures::read_figures(folder.path()));
}

TEST(FigureBuilder, TwelveBodiesAFileAtMost) {
    PackFolder folder;
    folder.write("characters.bin", characters(20));
    folder.write("characters-medium.bin", characters(1));
    folder.write("characters-reed.bin", characters(1));
    folder.write("characters-eros.bin", characters(1));
    const figures::Message m = figures::read_figures(folder.path());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->size(), 12u + 3u);
    EXPECT_EQ(m->back().index, 11u);
    EXPECT_EQ(placed(m)[3], (std::pair<std::size_t, std::size_t>{6, 0}));
}

TEST(FigureBuilder, PeoplePairsNeedEveryFileTheManifestNames) {
    PackFolder folder;
    std::vector<std::string> listed;
    for (const figures::FigureFile& f : front::figures::people_figure_files()) {
        folder.write(f.name, characters(1));
        listed.push_back(f.name);
    }
    // Sedge's faces fit (three levels of the bodies' sides); bole's have two
    // levels for three and are not applied.
    folder.write("faces-sedge.bin", faces({4, 2, 1}));
    folder.write("faces-bole.bin", faces({4, 2}));
    const figures::Message m = figures::read_figures(folder.path());
    ASSERT_TRUE(m);
    ASSERT_EQ(m->size(), 12u);
    EXPECT_EQ((*m)[0].slot, 0u);
    EXPECT_TRUE((*m)[0].level.atlas.expressions.empty()) << "bole: two face levels for three";
    EXPECT_EQ((*m)[1].level.atlas.expressions.size(), 2u) << "sedge's face";
    EXPECT_EQ((*m)[7].slot, 7u);

    // With a manifest listing bole but not the other files: nothing, though
    // the folder holds them all.
    qm_formats::manifest::Manifest manifest;
    qm_formats::manifest::PackChunk bole;
    bole.path = "characters-bole.bin";
    manifest.chunks.push_back(bole);
    folder.write("manifest.bin", qm_formats::testing::manifest_bytes(manifest));
    EXPECT_FALSE(figures::read_figures(folder.path()));
    EXPECT_TRUE(figures::pack_has(manifest, folder.path(), "characters-bole.bin"));
    EXPECT_FALSE(figures::pack_has(manifest, folder.path(), "characters-sedge.bin"));
    EXPECT_TRUE(figures::pack_has(std::nullopt, folder.path(), "characters-sedge.bin"));
}

TEST(FigureRules, BodiesFallBackToTheFirstPeoplesOfTheirForm) {
    std::array<std::size_t, 12> counts{};
    counts[0] = 2;   // bole, form 1
    counts[7] = 1;   // sedge, form 2
    EXPECT_EQ(front::figures::figure_body(counts, 1, 1), 0u);
    EXPECT_EQ(front::figures::figure_body(counts, 4, 1), 0u);  // cairn -> bole
    EXPECT_EQ(front::figures::figure_body(counts, 5, 2), 7u);  // skarn eros -> sedge eros
    EXPECT_EQ(front::figures::figure_body(counts, 3, 2), std::nullopt);
    EXPECT_EQ(front::figures::figure_body(counts, 7, 1), std::nullopt);
    EXPECT_EQ(front::figures::figure_body(counts, 1, 3), std::nullopt);
    // Face 0 and 1 are the same; 13 of 12 is the first.
    EXPECT_EQ(front::figures::face_slot(0, 12), 0u);
    EXPECT_EQ(front::figures::face_slot(1, 12), 0u);
    EXPECT_EQ(front::figures::face_slot(13, 12), 0u);
    EXPECT_EQ(front::figures::face_slot(3, 2), 0u);
}

TEST(FigureRules, TurningAndBlinking) {
    EXPECT_FLOAT_EQ(front::figures::turn_at(0), static_cast<float>(M_PI / 4));
    EXPECT_NEAR(front::figures::turn_at(12) - front::figures::turn_at(0), 2 * M_PI, 1e-5);
    // One people blinks together: 0.13 s once per 3 to 5.5 s.
    for (std::uint8_t people = 1; people <= 6; ++people) {
        int closed = 0;
        for (int i = 0; i < 6'000; ++i) closed += front::figures::eyes_closed(people, i / 100.0f);
        EXPECT_GE(closed, 60 / 6 * 13 - 13) << int(people);
        EXPECT_LE(closed, 60 / 3 * 13 + 13) << int(people);
    }
}

TEST(FigureRules, AFigureHalfOffTheTargetIsFramedAsIfWhole) {
    // A figure of height 1.84 m in a 100 x 200 rectangle at (-50, 10): the
    // visible part starts at x 0. A model point lands on the same pixel as
    // it would in the whole rectangle.
    const front::Box rect{-50, 10, 100, 200};
    const float x0 = 0, y0 = 10, cw = 50, ch = 200;
    const Mat4 m = front::figures::figure_view(rect, x0, y0, cw, ch, 1.84f);
    const auto pixel = [&](float x, float y) {
        const math::Vec4 c = math::transform(m, {x, y, 0, 1});
        return std::array<float, 2>{x0 + (c[0] + 1) / 2 * cw, y0 + (1 - c[1]) / 2 * ch};
    };
    // The feet's centre (0, 0): the rectangle's bottom middle.
    EXPECT_NEAR(pixel(0, 0)[0], rect.x + rect.w / 2, 1e-4f);
    EXPECT_NEAR(pixel(0, 0)[1], rect.y + rect.h, 1e-4f);
    // The top of the figure lies 92 % up the rectangle.
    EXPECT_NEAR(pixel(0, 1.84f)[1], rect.y + rect.h * (1 - 0.92f), 1e-3f);
    // Proportions kept: a metre across is as many pixels as a metre up.
    EXPECT_NEAR(pixel(1, 0)[0] - pixel(0, 0)[0], pixel(0, 0)[1] - pixel(0, 1)[1], 1e-3f);
    // Seen from -z: depth 4..-4 onto 0..1, nearer greater.
    EXPECT_NEAR(math::transform(m, {0, 0, 4, 1})[2], 0.0f, 1e-6f);
    EXPECT_NEAR(math::transform(m, {0, 0, -4, 1})[2], 1.0f, 1e-6f);
}

// ---- on the GPU ------------------------------------------------------------------

constexpr std::uint32_t kWidth = 480;
constexpr std::uint32_t kHeight = 300;

class FigurePass : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto gpu = testing::headless_gpu("figure test device");
        ASSERT_TRUE(gpu) << gpu.error();
        instance_ = std::make_unique<Instance>(std::move(gpu->instance));
        device_ = std::make_shared<Device>(std::move(gpu->device));
        auto made = make_world_renderer(device_, "test adapter (OpenGLES)", WGPUTextureFormat_RGBA8UnormSrgb, kWidth,
                                        kHeight, true);
        ASSERT_TRUE(made) << made.error();
        renderer_ = std::make_unique<Renderer>(std::move(*made));
        ASSERT_TRUE(renderer_->capture_output());
        auto front = renderer_->front_renderer();
        ASSERT_TRUE(front) << front.error();
        front_ = std::make_unique<front::gpu::FrontRenderer>(std::move(*front));
    }
    static void TearDownTestSuite() {
        front_.reset();
        renderer_.reset();
        device_.reset();
        instance_.reset();
    }

    static RgbaImage draw(const front::FrontFrame& frame) {
        auto drawn = renderer_->render_front_layers(*front_, std::span(&frame, 1));
        EXPECT_TRUE(drawn) << drawn.error();
        auto capture = renderer_->read_capture();
        EXPECT_TRUE(capture) << capture.error();
        EXPECT_TRUE(renderer_->state().device->pump());
        return capture ? RgbaImage{capture->width, capture->height, std::move(capture->pixels)} : RgbaImage{};
    }

    // Frames until `builds` builds are uploaded (a few seconds at most).
    static RgbaImage draw_when_ready(const front::FrontFrame& frame, std::size_t builds) {
        for (int i = 0; i < 400; ++i) {
            draw(frame);
            if (renderer_->state().figure_set && uploaded() >= builds) return draw(frame);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the figures never came";
        return {};
    }
    static std::size_t uploaded() {
        std::size_t n = 0;
        for (const auto& body : renderer_->state().figure_set->slots) {
            for (const auto& face : body) n += face.has_value();
        }
        return n;
    }

    static inline std::unique_ptr<Instance> instance_;
    static inline std::shared_ptr<Device> device_;
    static inline std::unique_ptr<Renderer> renderer_;
    static inline std::unique_ptr<front::gpu::FrontRenderer> front_;
};

// The characters sheet's layout as a screen lists it: a panel on the plain
// backdrop and two figures standing in it.
front::FrontFrame sheet(bool still) {
    front::FrontFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.backdrop_mode = front::kBackdropPlain;
    frame.still = still;
    frame.time = 3.0;
    front::Panel panel;
    panel.rect = {20, 20, kWidth - 40.0f, kHeight - 40.0f};
    panel.fill = front::rgb8(40, 44, 52, 1.0f);
    frame.panels.push_back(panel);
    frame.people.push_back({{60, 40, 160, 240}, {20, 20, kWidth - 40.0f, kHeight - 40.0f}, 1, 1, 1});
    frame.people.push_back({{260, 40, 160, 240}, {20, 20, kWidth - 40.0f, kHeight - 40.0f}, 2, 1, 1});
    return frame;
}

std::array<double, 3> mean(const RgbaImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    return testing::mean_colour(image, x0, y0, x1, y1);
}

TEST_F(FigurePass, NothingIsDrawnOrWaitedForBeforeTheFiguresCome) {
    // A builder that has not answered: the frame is drawn without figures.
    auto [sender, receiver] = figures::Channel::make();
    renderer_->state().figure_set.reset();
    renderer_->state().figure_receiver = std::move(receiver);
    const RgbaImage image = draw(sheet(true));
    EXPECT_FALSE(renderer_->state().figure_set);
    const auto inside = mean(image, 120, 150, 160, 200);
    const auto panel = mean(image, 30, 250, 50, 270);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(inside[c], panel[c], 2) << "only the panel";
    // A builder that failed: no figures ever, the receiver dropped.
    ASSERT_TRUE(sender.send(std::nullopt));
    draw(sheet(true));
    EXPECT_FALSE(renderer_->state().figure_receiver);
    EXPECT_FALSE(renderer_->state().figure_set);
}

TEST_F(FigurePass, TheCharactersSheetShowsItsFigures) {
    renderer_->load_people_figures(testing::sample_pack_folder());
    // A second call at once: only its result counts.
    renderer_->load_people_figures(testing::sample_pack_folder());
    const front::FrontFrame frame = sheet(true);
    const RgbaImage image = draw_when_ready(frame, 2);
    auto written = write_png(testing::output_folder("figures") / "characters_sheet.png", image);
    EXPECT_TRUE(written) << written.error();
    const auto& set = *renderer_->state().figure_set;
    EXPECT_EQ(set.face_counts[0], 1u);
    EXPECT_EQ(set.face_counts[11], 1u);

    // Each figure stands in its rectangle: its middle is not the panel's
    // colour, the rectangle's corners are.
    const auto panel = mean(image, 30, 250, 50, 270);
    for (const front::PeopleFigure& f : frame.people) {
        const auto cx = static_cast<std::uint32_t>(f.rect.x + f.rect.w / 2);
        const auto chest = static_cast<std::uint32_t>(f.rect.y + f.rect.h * 0.45f);
        const auto middle = mean(image, cx - 3, chest - 3, cx + 4, chest + 4);
        double differs = 0;
        for (int c = 0; c < 3; ++c) differs = std::max(differs, std::abs(middle[c] - panel[c]));
        EXPECT_GT(differs, 20) << "people " << int(f.people);
        const auto corner = mean(image, static_cast<std::uint32_t>(f.rect.x) + 2, static_cast<std::uint32_t>(f.rect.y) + 2,
                                 static_cast<std::uint32_t>(f.rect.x) + 8, static_cast<std::uint32_t>(f.rect.y) + 8);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(corner[c], panel[c], 3) << "people " << int(f.people);
    }
    // The two peoples wear different shirts.
    const auto left = mean(image, 137, 140, 143, 150);
    const auto right = mean(image, 337, 140, 343, 150);
    double apart = 0;
    for (int c = 0; c < 3; ++c) apart = std::max(apart, std::abs(left[c] - right[c]));
    EXPECT_GT(apart, 10);

    // Close up, the head at rest shows its face lit, seen from outside: the
    // eyes' white, not the shaded inside of the head.
    {
        front::FrontFrame close = sheet(true);
        close.people = {{{-560, -80, 1600, 1600}, {0, 0, kWidth, kHeight}, 1, 1, 1}};
        const RgbaImage head = draw(close);
        EXPECT_TRUE(write_png(testing::output_folder("figures") / "head_close_up.png", head));
        int white = 0;
        for (std::uint32_t y = 100; y < 160; ++y) {
            for (std::uint32_t x = 240; x < 360; ++x) {
                const auto p = head.at(x, y);
                white += p[0] > 200 && p[1] > 200 && p[2] > 200;
            }
        }
        EXPECT_GT(white, 100) << "two lit eyes";
    }
    // Turning: a moment later the figures stand otherwise.
    front::FrontFrame later = sheet(false);
    const RgbaImage turned = draw(later);
    auto turned_written = write_png(testing::output_folder("figures") / "characters_sheet_turned.png", turned);
    EXPECT_TRUE(turned_written);
    std::uint64_t changed = 0;
    for (std::uint32_t y = 40; y < 280; ++y) {
        for (std::uint32_t x = 60; x < 220; ++x) {
            const auto a = image.at(x, y), b = turned.at(x, y);
            changed += (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]);
        }
    }
    EXPECT_GT(changed, 200u);
}

// A cursor over the sheet is drawn after the figures, alone: it adds its
// own picture and leaves the panel and the figures under it as they were.
TEST_F(FigurePass, ACursorOverTheSheetLeavesThePanelAndTheFiguresUnderIt) {
    renderer_->load_people_figures(testing::sample_pack_folder());
    const RgbaImage bare = draw_when_ready(sheet(true), 2);
    front::FrontFrame frame = sheet(true);
    front::FrameCursor cursor;
    cursor.x = 236;
    cursor.y = 120;
    cursor.size = 32;
    cursor.fill = front::rgb8(255, 255, 255);
    cursor.outline = front::rgb8(0, 0, 0);
    frame.cursor = cursor;
    const RgbaImage image = draw(frame);
    auto written = write_png(testing::output_folder("figures") / "characters_sheet_cursor.png", image);
    EXPECT_TRUE(written) << written.error();

    // Away from the cursor the picture is the sheet's: the panel's corner
    // and both figures' middles.
    for (const auto& [x0, y0] : {std::pair{30u, 250u}, std::pair{137u, 140u}, std::pair{337u, 140u}}) {
        const auto with = mean(image, x0, y0, x0 + 6, y0 + 10);
        const auto without = mean(bare, x0, y0, x0 + 6, y0 + 10);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(with[c], without[c], 2) << "at " << x0 << ", " << y0;
    }
    // Under the hot spot the arrow's white fill lies over the dark panel.
    const auto under = mean(image, 238, 128, 242, 136);
    const auto panel = mean(bare, 238, 128, 242, 136);
    EXPECT_GT(under[0], panel[0] + 60);
}

}  // namespace
}  // namespace qm_render::gpu
