// The in-world app over a panel layer with a character in the world (Ada,
// id 1), the panel layer on the fixture's own clock, in a 1280 x 720 window.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "qm_client/walk/app.hpp"
#include "walk/app/seam.hpp"
#include "../play/fixture.hpp"
#include "../temp_folder.hpp"

namespace qm_client::walk::testing {

struct InWorldApp : ::testing::Test {
    qm_client::testing::TempFolder folder;
    play::testing::Panel panel;
    std::unique_ptr<App> app;

    void SetUp() override {
        auto options = Options::for_world({}, true, {}, folder.path());
        ASSERT_TRUE(options) << options.error().text();
        app = App::create(std::move(*options));
        setup(*app).mirror.own_state = OwnPlace{};
        panel->set_window(1280, 720, 1);
        panel->apply(play::testing::in_world(1, play::testing::character(1, "Ada")));
        setup(*app).panels.play = std::move(panel.ui);
    }
    void TearDown() override {
        // The panel layer's clock lives in the fixture: it goes first.
        if (app) setup(*app).panels.play.reset();
    }
};

}  // namespace qm_client::walk::testing
