// The sign-in sheets of the platform layer and the browser hand-off in the
// running program, against the local development service: a passkey made on
// the offer after a code sign-in and used to sign in the next time (the
// registration and the sign-in sheet, each asked, answered on the key, and
// holding off a second sheet while it runs), a sheet the player turns down
// on the key and one the player leaves with Escape, and Sign in with Apple
// through the browser, which comes back cancelled once and then with the
// service's hand-off. A key in software stands in for a security key, and a
// few HTTP requests for the browser.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "front/state.hpp"
#include "qm_core/text.hpp"
#include "qm_native/entry_points.hpp"
#include "qm_native/sheet_presenter.hpp"
#include "qm_net/testing/http_server.hpp"
#include "qm_proto/challenge.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "soft_key.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using qm_client::front::FrameScreen;
using qm_render::window::Key;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr std::chrono::seconds kLimit{300};
constexpr char kAddress[] = "ana@example.com";

// Answers of a sheet started behind the running one: there must be none.
std::atomic<int> second_sheet_answers{0};
void second_sheet_answer(std::uint64_t, std::int32_t, const char*) { ++second_sheet_answers; }

class SignInSheets : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        service_ = WorldService::start(error, [this](qm_local_service::Options& o) {
            o.offer_passkey = true;
            o.browser_sign_in = true;
            o.console = [this](const std::string& line) { console_.add(line); };
        });
        ASSERT_TRUE(service_) << error;
        qm_native::set_shared_key_source([key = key_] { return std::make_unique<SoftKey>(key); });
    }
    void TearDown() override { qm_native::set_shared_key_source({}); }

    std::unique_ptr<ShellLoop> start() {
        auto shell = ShellLoop::start(service_->shell_setup(kWidth, kHeight, "", kLimit));
        EXPECT_TRUE(shell) << "the shell loop did not start";
        return shell;
    }

    // From the title screen (its sign-in button pressed, again after a
    // while when a slow frame let the click pass) to the sign-in card's
    // passkey choice, and on to the sign-in sheet asked of the key.
    static std::vector<Step> steps_to_passkey_sheet(ShellLoop& shell) {
        auto again = std::make_shared<Again>();
        return {
            {"the sign-in card's passkey button",
             [&shell, again](auto& game) {
                 if (control_labelled(game, "passkey")) return true;
                 const auto title = control_labelled(game, "sign_up_log_in");
                 if (title && shell.presented() >= 2 && (*again)()) click(shell.window(), *title);
                 return false;
             },
             [&shell](auto& game) { click(shell.window(), *control_labelled(game, "passkey")); }},
            {"the passkey choice", [](auto& game) { return control_labelled(game, "passkey_use").has_value(); },
             [&shell](auto& game) { click(shell.window(), *control_labelled(game, "passkey_use")); }},
        };
    }

    std::shared_ptr<SoftKeyState> key_ = std::make_shared<SoftKeyState>();
    ConsoleLines console_;
    std::unique_ptr<WorldService> service_;
};

// The program shows the sheet's wait and has asked the key.
bool sheet_waits(qm_client::desktop::Game& game, const SoftKeyState& key) {
    return key.waiting() && game.desktop.pending_sheet.has_value() && showing(game, "system_sheet");
}

TEST_F(SignInSheets, APasskeyMadeOnTheOfferSignsInTheNextTimeAndEachSheetHoldsOffAnother) {
    auto shell = start();
    ASSERT_TRUE(shell);
    key_->hold();
    std::vector<Step> steps = steps_to_code_entry(*shell, kAddress, false);
    steps.push_back({"the code typed", [](auto&) { return true; },
                     [&](auto&) {
                         type_text(shell->window(), kFixedCode);
                         press(shell->window(), Key::enter);
                     }});
    steps.push_back({"the passkey offer", [](auto& game) { return control_labelled(game, "add_passkey").has_value(); },
                     [&](auto& game) {
                         shell->screenshot("offer");
                         click(shell->window(), *control_labelled(game, "add_passkey"));
                     }});
    steps.push_back({"the registration sheet asks the key", [&](auto& game) { return sheet_waits(game, *key_); },
                     [&](auto&) {
                         shell->screenshot("registration-sheet");
                         EXPECT_EQ(key_->registrations(), 1);
                         // One sheet at a time: another start is turned away
                         // and never answered; the running one goes on.
                         std::string json;
                         qm_proto::SignInChallenge{qm_proto::SignInChallenge::Passkey{"localhost", "", {1, 2, 3}, {}}}
                             .serialize(json);
                         EXPECT_EQ(qm_native_auth_start(0xfeed, json.c_str(), &second_sheet_answer), 0);
                         key_->touch();
                     }});
    steps.push_back({"the passkey added", [](auto& game) { return showing(game, "passkey_added"); },
                     [&](auto& game) {
                         shell->screenshot("passkey-added");
                         EXPECT_TRUE(key_->has_passkey());
                         EXPECT_EQ(console_.count({"passkey added"}), 1u) << console_.all();
                         click(shell->window(), *control_labelled(game, "sign_out"));
                     }});
    steps.push_back({"signed out", [](auto& game) { return showing(game, "signed_out"); },
                     [&](auto&) { shell->screenshot("signed-out"); }});
    for (Step& s : steps_to_passkey_sheet(*shell)) steps.push_back(std::move(s));
    steps.push_back({"the sign-in sheet asks the key", [&](auto& game) { return sheet_waits(game, *key_); },
                     [&](auto&) {
                         shell->screenshot("sign-in-sheet");
                         EXPECT_EQ(key_->assertions(), 1);
                         key_->touch();
                     }});
    steps.push_back({"signed in by the passkey", [](auto& game) { return showing(game, "signed_in"); },
                     [&](auto&) { shell->screenshot("signed-in"); }});
    ASSERT_TRUE(shell->run(std::move(steps))) << shell->failure << "\n" << shell->diagnostics() << console_.all();

    EXPECT_EQ(console_.count({"by passkey"}), 1u) << console_.all();
    EXPECT_EQ(second_sheet_answers.load(), 0);
    EXPECT_EQ(key_->cancels(), 0);
}

TEST_F(SignInSheets, ASheetTurnedDownOnTheKeyIsCancelledAndEscapeEndsTheNextOne) {
    auto shell = start();
    ASSERT_TRUE(shell);
    key_->hold();
    std::vector<Step> steps = steps_to_passkey_sheet(*shell);
    steps.push_back({"the sheet asks the key", [&](auto& game) { return sheet_waits(game, *key_); },
                     [&](auto&) { key_->decline(); }});
    steps.push_back({"the sign-in cancelled", [](auto& game) { return showing(game, "cancelled"); },
                     [&](auto& game) {
                         shell->screenshot("turned-down");
                         EXPECT_FALSE(game.desktop.pending_sheet);
                         EXPECT_EQ(key_->cancels(), 0);  // the key ended it, not the program
                         click(shell->window(), *control_labelled(game, "start_again"));
                     }});
    for (Step& s : steps_to_passkey_sheet(*shell)) steps.push_back(std::move(s));
    steps.push_back({"the next sheet asks the key", [&](auto& game) { return sheet_waits(game, *key_); },
                     [&](auto&) {
                         shell->screenshot("second-sheet");
                         press(shell->window(), Key::escape, 0, kUsageEscape);
                     }});
    steps.push_back({"back on the sign-in card, the sheet ended",
                     [&](auto& game) {
                         return key_->cancels() == 1 && !key_->waiting() && !game.desktop.pending_sheet &&
                                control_labelled(game, "passkey");
                     },
                     [&](auto&) { shell->screenshot("gone-back"); }});
    ASSERT_TRUE(shell->run(std::move(steps))) << shell->failure << "\n" << shell->diagnostics() << console_.all();

    EXPECT_EQ(key_->assertions(), 2);
    EXPECT_EQ(console_.count({"signed in"}), 0u) << console_.all();
}

// The browser as the test plays it: it opens the service's page (whose
// "https" address the development service answers in plain HTTP), follows
// the page's redirect back to the game's listener and keeps the listener's
// page. The first visit turns Apple's page down.
class StandInBrowser {
public:
    ~StandInBrowser() {
        for (std::thread& t : visits_) t.join();
    }
    bool open(const std::string& address) {
        const std::lock_guard lock(mutex_);
        opened_.push_back(address);
        const bool cancel = opened_.size() == 1;
        visits_.emplace_back([this, address, cancel] {
            const std::string page = qm_net::testing::http_get(address + (cancel ? "&cancel=1" : ""));
            const std::size_t at = page.find("\r\nLocation: ");
            std::string back;
            if (page.starts_with("HTTP/1.1 302") && at != std::string::npos) {
                const std::size_t from = at + 12;
                back = qm_net::testing::http_get(page.substr(from, page.find("\r\n", from) - from));
            }
            const std::lock_guard lock(mutex_);
            returns_.push_back(std::move(back));
        });
        return true;
    }
    std::vector<std::string> opened() const {
        const std::lock_guard lock(mutex_);
        return opened_;
    }
    std::vector<std::string> returns() const {
        const std::lock_guard lock(mutex_);
        return returns_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::vector<std::string> returns_;
    std::vector<std::thread> visits_;
};

TEST_F(SignInSheets, TheBrowserComesBackCancelledThenWithTheServicesHandOff) {
    auto shell = start();
    ASSERT_TRUE(shell);
    auto browser = std::make_shared<StandInBrowser>();
    shell->game().desktop.front.state().open_url = [browser](const std::string& address) {
        browser->open(address);
        return std::optional(qm_client::browser_sign_in::Opening{});
    };
    const std::string done_page = qm_core::escape_html(qm_client::strings::text("browser_page_done"));
    const std::string unfinished_page = qm_core::escape_html(qm_client::strings::text("browser_page_unfinished"));
    const bool ran = shell->run({
        {"the title screen",
         [&](auto& game) {
             return shell->presented() >= 2 && game.desktop.front.frame_screen() == FrameScreen::Title &&
                    control_labelled(game, "sign_up_log_in");
         },
         [&](auto& game) { click(shell->window(), *control_labelled(game, "sign_up_log_in")); }},
        {"the sign-in card's Apple button", [](auto& game) { return control_labelled(game, "apple").has_value(); },
         [&](auto& game) {
             shell->screenshot("sign-in-card");
             click(shell->window(), *control_labelled(game, "apple"));
         }},
        {"the browser turned down", [](auto& game) { return showing(game, "cancelled"); },
         [&](auto& game) {
             shell->screenshot("browser-cancelled");
             ASSERT_EQ(browser->returns().size(), 1u);
             EXPECT_NE(browser->returns()[0].find(unfinished_page), std::string::npos) << browser->returns()[0];
             click(shell->window(), *control_labelled(game, "try_again"));
         }},
        {"signed in through the browser", [](auto& game) { return showing(game, "signed_in"); },
         [&](auto&) { shell->screenshot("signed-in"); }},
    });
    ASSERT_TRUE(ran) << shell->failure << "\n" << shell->diagnostics() << console_.all();

    const auto opened = browser->opened();
    ASSERT_EQ(opened.size(), 2u);
    for (const std::string& address : opened) {
        EXPECT_TRUE(address.starts_with("https://127.0.0.1:")) << address;
        EXPECT_NE(address.find("/apple/authorize?state="), std::string::npos) << address;
        EXPECT_NE(address.find("&port="), std::string::npos) << address;
    }
    EXPECT_NE(opened[0], opened[1]);  // a fresh flow, a fresh state
    const auto returns = browser->returns();
    ASSERT_EQ(returns.size(), 2u);
    EXPECT_NE(returns[1].find("200 OK"), std::string::npos) << returns[1];
    EXPECT_NE(returns[1].find(done_page), std::string::npos) << returns[1];
    EXPECT_EQ(console_.count({"through the browser", "new"}), 1u) << console_.all();
}

}  // namespace
}  // namespace quillmarn::testing
