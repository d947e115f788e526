// The townsfolk panel's town services as the app writes them each frame:
// those within reach of the character now.
#include <gtest/gtest.h>

#include "qm_client/walk/app.hpp"
#include "walk/app/seam.hpp"
#include "../../play/fixture.hpp"
#include "../../temp_folder.hpp"

namespace qm_client::walk {
namespace {

using namespace qm_client::walk::testing;

qm_formats::items::ServicePoint service(std::uint8_t kind, float x, float z) {
    qm_formats::items::ServicePoint p;
    p.kind = kind;
    p.position = {x, 0, z};
    return p;
}

TEST(PanelsTownsfolk, TheServiceRowsFollowWhatIsInReach) {
    qm_client::testing::TempFolder folder;
    auto options = Options::for_world({}, true, {}, folder.path());
    ASSERT_TRUE(options) << options.error().text();
    auto app = App::create(std::move(*options));
    setup(*app).panels.play = play::PlayUi::with_content(play::testing::test_items(), play::testing::test_names(),
                                                         [] { return Clock::time_point{}; });
    const std::vector<qm_formats::items::ServicePoint> services{service(pick::kServiceBank, 10, 10),
                                                                service(pick::kServiceShrine, 200, 200)};
    const std::map<std::uint64_t, app_session::RemoteEntity> nobody;
    struct Case {
        const char* where;
        std::optional<std::array<double, 3>> own;
        bool session;
        std::vector<std::uint8_t> rows;
    };
    const Case cases[] = {
        {"by the bank", std::array<double, 3>{10, 0, 11}, true, {pick::kServiceBank}},
        {"by the shrine", std::array<double, 3>{200, 0, 201}, true, {pick::kServiceShrine}},
        {"between them", std::array<double, 3>{100, 0, 100}, true, {}},
        {"without a session", std::array<double, 3>{10, 0, 11}, false, {}},
        {"not placed yet", std::nullopt, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        parts(*app).panels.townsfolk_frame(c.own, c.session, nobody, services, LinkKind::InWorld, 0);
        EXPECT_EQ(panel_layer(*app)->townsfolk_services, c.rows);
    }
}

}  // namespace
}  // namespace qm_client::walk
