// The local scene: with a pack folder and one of its tiles, a player who has
// signed in and continues sees the tile's model turning over the backdrop.
#include <gtest/gtest.h>

#include "qm_sample_pack/sample_pack.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"

namespace quillmarn::testing {
namespace {

using qm_client::front::FrameScreen;
using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// How many pixels of the box differ between two pictures by more than `by`.
std::size_t changed(const Picture& a, const Picture& b, const qm_render::front::Box& box, int by = 24) {
    std::size_t n = 0;
    for (auto y = static_cast<std::uint32_t>(box.y); y < static_cast<std::uint32_t>(box.y + box.h); ++y) {
        for (auto x = static_cast<std::uint32_t>(box.x); x < static_cast<std::uint32_t>(box.x + box.w); ++x) {
            const auto p = a.at(x, y), q = b.at(x, y);
            for (int i = 0; i < 3; ++i) {
                if (std::abs(p[i] - q[i]) > by) {
                    ++n;
                    break;
                }
            }
        }
    }
    return n;
}

// The share of the box's pixels in the greens of the sample tile's ground:
// green above red and at least blue, and not dark.
double ground_share(const Picture& picture, const qm_render::front::Box& box) {
    std::size_t n = 0, ground = 0;
    for (auto y = static_cast<std::uint32_t>(box.y); y < static_cast<std::uint32_t>(box.y + box.h); ++y) {
        for (auto x = static_cast<std::uint32_t>(box.x); x < static_cast<std::uint32_t>(box.x + box.w); ++x) {
            const auto p = picture.at(x, y);
            ++n;
            ground += p[1] > p[0] + 15 && p[1] >= p[2] && p[1] > 60;
        }
    }
    return n == 0 ? 0.0 : static_cast<double>(ground) / static_cast<double>(n);
}

TEST(LocalScene, ASignedInPlayerWithATileSeesItTurnOverTheBackdrop) {
    SignInService service("123456");
    ShellLoop::Setup setup;
    setup.display_width = 640;
    setup.display_height = 480;
    setup.arguments = {"--windowed", "--width", "640", "--height", "480"};
    setup.limit = std::chrono::seconds(180);
    setup.prepare_home = [config = service.config()](const std::filesystem::path& home,
                                                     std::vector<std::string>& arguments) {
        const auto pack = home / "pack";
        ASSERT_TRUE(qm_sample_pack::write_sample_pack(pack));
        arguments.insert(arguments.end(), {"--login-config", write_config(home, config).string(), "--packs",
                                           pack.string(), "--tile", (pack / "tile_0_0.bin").string()});
    };
    auto shell = ShellLoop::start(std::move(setup));
    ASSERT_TRUE(shell);
    std::optional<Picture> title, first, later;
    Instant first_at{};
    std::optional<std::uint64_t> scene_from;
    std::vector<Step> steps = steps_signing_in(*shell, "player@example.com", "123456", &title);
    steps.insert(steps.end(), {
        {"the local scene",
         [&](auto& game) {
             if (game.desktop.front.frame_screen() != FrameScreen::LocalScene) return false;
             if (!scene_from) scene_from = shell->presented();
             // A few frames in, so the display shows the scene and not the loading screen.
             return shell->presented() >= *scene_from + 3;
         },
         [&](auto&) {
             first = shell->screenshot("local-scene");
             first_at = Clock::now();
             scene_from = shell->presented();
         }},
        // The model turns with the clock; a loaded machine's frames may come
        // further apart than that.
        {"a second and a few frames later",
         [&](auto&) { return Clock::now() - first_at >= std::chrono::seconds(1) && shell->presented() >= *scene_from + 3; },
         [&](auto&) { later = shell->screenshot("local-scene-later"); }},
    });
    ASSERT_TRUE(shell->run(std::move(steps))) << shell->failure << "\n" << shell->diagnostics();
    ASSERT_TRUE(title && first && later);
    // The centre holds the tile's lit ground, which the title's backdrop
    // does not, and the model turns.
    const qm_render::front::Box centre{220, 140, 200, 200};
    EXPECT_LT(ground_share(*title, centre), 0.01);
    EXPECT_GT(ground_share(*later, centre), 0.25);
    EXPECT_GT(changed(*first, *later, centre), 400u);
    EXPECT_GT(distinct_colours(*later), 500u);
    EXPECT_EQ(shell->diagnostics().find("front planet:"), std::string::npos) << shell->diagnostics();
}

}  // namespace
}  // namespace quillmarn::testing
