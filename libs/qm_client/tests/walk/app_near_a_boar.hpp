// The in-world app on the fixture's own clock, with a character in play at
// the origin (no sheet open) and a boar standing 10 m east at full health:
// a bearing of 0 from the character.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "qm_client/walk/app.hpp"
#include "walk/app/seam.hpp"
#include "../temp_folder.hpp"

namespace qm_client::walk::testing {

struct AppNearABoar : ::testing::Test {
    static constexpr std::uint64_t kBoar = 900;

    void SetUp() override {
        auto options = Options::for_world({}, true, {}, folder.path());
        ASSERT_TRUE(options) << options.error().text();
        app = App::create(std::move(*options));
        set_clock(*app, [this] { return t; });
        setup(*app).panels.play = play::PlayUi::with_content({}, {}, [this] { return t; });
        panel_layer(*app)->play_state.character = qm_proto::wire::schema::play::Character{};
        panel_layer(*app)->sheet_open = false;
        setup(*app).mirror.own_state = OwnPlace{};
        auto& boar = setup(*app).mirror.session_state.entities[kBoar];
        boar.creature = 3;
        qm_proto::wire::schema::EntityState state;
        state.x = 64 * 10;
        state.linked_a = 255;  // at full health
        boar.states.emplace_back(1, state);
    }

    qm_client::testing::TempFolder folder;
    std::unique_ptr<App> app;
    Clock::time_point t{std::chrono::seconds(100)};
};

}  // namespace qm_client::walk::testing
