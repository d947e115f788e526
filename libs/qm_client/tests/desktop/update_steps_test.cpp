// The front phase's update steps without a window: the update channel's
// events on the front end, the player's update, a relaunch that cannot start,
// and the new game's side of the hand-off.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "../front_rig.hpp"
#include "qm_client/desktop/game.hpp"
#include "qm_client/front/actions.hpp"
#include "qm_client/strings.hpp"
#include "qm_client/update/folder.hpp"
#include "qm_client/update/handoff.hpp"

namespace qm_client::desktop {
namespace {

using front::Screen;
using update::Event;

// Has the 64 characters that the device token tests accept; 63 and 65 are refused there.
const std::string kToken(64, 'a');

struct StartCall {
    std::optional<std::filesystem::path> settings_path;
    std::set<std::uint32_t> excluded;
};

// Builds a Desktop on the front rig and plays the update thread itself: events sent through
// `sender_` wait in the channel until the next `front_frame` takes them. `make` moves the app out
// of the rig, so a rig serves one Desktop, and a test with several cases sets up a new rig before
// each `make`.
class UpdateStepsTest : public ::testing::Test {
protected:
    // A desktop whose front end is on `screen`, with the start-up check
    // running beside it when `startup`.
    Desktop make(bool startup, Screen screen = Screen::Home, bool installed = true) {
        // The state must be set before the app is moved into the Desktop below. The status key and
        // the older notice are marks: a test that finds them changed knows that something wrote
        // over them.
        rig_->s().screen = screen;
        rig_->s().status_key = "loading_read";
        rig_->s().status_override = "an older notice";
        Desktop::Init init{startup::Options{}, std::move(*rig_->app), std::nullopt, nullptr, std::nullopt, false, false,
                           std::nullopt, Outputs{&diagnostics_, nullptr}, [this] { return rig_->clock; }};
        init.update.sign_in = qm_net::ClientConfig{};
        init.update.settings_path = rig_->folder.path() / "front-settings.json";
        init.update.installed = installed;
        // Starts no thread and asks no server. It records the call and keeps the sending end, so
        // the test decides what the check finds and when.
        init.update.start = [this](ClientConfig, std::optional<std::filesystem::path> settings,
                                   std::set<std::uint32_t> excluded) {
            starts_.push_back({std::move(settings), std::move(excluded)});
            auto [sender, receiver] = update::event_channel();
            sender_ = std::move(sender);
            return update::Check(std::move(receiver));
        };
        if (startup) {
            // The start-up check uses the same `sender_` as a check started later, so a test
            // drives whichever was made last.
            auto [sender, receiver] = update::event_channel();
            sender_ = std::move(sender);
            init.update.startup_check = update::Check(std::move(receiver));
        }
        return Desktop(std::move(init));
    }

    static front::State& state(Desktop& d) { return d.front.state(); }

    // The Device requests the front end sent, with their tokens.
    std::vector<std::string> resumed_tokens() {
        std::vector<std::string> tokens;
        for (std::size_t i = 0; i < rig_->login->count(); ++i) {
            const qm_proto::LoginRequest request = rig_->login->request(i);
            // Login requests of other kinds give a null pointer here and are left out of the list.
            if (const auto* device = front::testing::as<qm_proto::LoginRequest::Device>(request)) {
                tokens.push_back(device->device_token);
            }
        }
        return tokens;
    }

    // Held by pointer so that a test can replace the whole rig between cases.
    std::unique_ptr<front::testing::Rig> rig_ = std::make_unique<front::testing::Rig>();
    // The Desktop holds this stream's address. The stream belongs to the fixture and outlives a
    // Desktop made in a test body; it also keeps its text when the rig is replaced.
    std::ostringstream diagnostics_;
    // Assigning an empty sender closes the channel, as when the update thread ends.
    update::EventSender sender_;
    std::vector<StartCall> starts_;
};

TEST_F(UpdateStepsTest, QueuedProgressIsAllTakenInOneFrameAndTheLastWins) {
    Desktop d = make(false, Screen::Settings);
    // The state shows the check first and the request is carried out after it, the order that the
    // other tests of a player's check follow too.
    d.front.state().begin_update_check();
    d.carry_out({front::CheckForUpdate{}});
    // All three events are queued before the frame. Were one taken per frame, the progress below
    // would be 0.10 and not 0.75.
    for (const std::uint8_t percent : {10, 40, 75}) sender_.send(Event{Event::Progress{percent}});
    ASSERT_TRUE(d.front_frame());
    EXPECT_EQ(state(d).status_key, "update_downloading");
    EXPECT_FLOAT_EQ(state(d).progress, 0.75f);
    // Progress does not end a check, so the channel stays open for more.
    EXPECT_TRUE(d.update_events);

    sender_.send(Event{Event::Progress{250}});  // beyond 100 counts as done
    ASSERT_TRUE(d.front_frame());
    EXPECT_FLOAT_EQ(state(d).progress, 1.0f);
}

TEST_F(UpdateStepsTest, AStartUpCheckRunsBesideTheFrontEndAndLeavesNothingButItsNotice) {
    const struct {
        const char* name;
        // A function rather than a ready event, so that each case makes its event at the moment it
        // is sent.
        Event (*final_event)();  // none: the thread ends without one
        std::optional<std::string> notice;
        std::set<std::uint32_t> failed;
    } cases[] = {
        {"no update", [] { return Event{Event::NoUpdate{}}; }, std::nullopt, {}},
        {"failed", [] { return Event{Event::Failed{}}; }, std::nullopt, {}},
        {"failed release", [] { return Event{Event::Failed{9}}; }, std::nullopt, {9}},
        {"closed", nullptr, std::nullopt, {}},
        {"cannot update here", [] { return Event{Event::MoveToApplications{}}; }, strings::text("update_move_mac"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig_ = std::make_unique<front::testing::Rig>();
        Desktop d = make(true, Screen::SignIn);
        // The front end signs in meanwhile.
        d.front.resume_device(kToken);
        // The first frame finds the channel open but empty, which must neither hold up the sign-in
        // nor touch the screen.
        ASSERT_TRUE(d.front_frame());
        EXPECT_EQ(state(d).screen, Screen::SignIn);
        EXPECT_EQ(state(d).status_key, "loading_read");
        // The request must have reached the login fake before the tokens are counted.
        ASSERT_TRUE(rig_->login->wait_for(1));
        EXPECT_EQ(resumed_tokens(), std::vector<std::string>{kToken});

        // Its download is out of sight.
        sender_.send(Event{Event::Progress{30}});
        ASSERT_TRUE(d.front_frame());
        EXPECT_EQ(state(d).status_key, "loading_read");
        if (c.final_event) sender_.send(c.final_event());
        // In the "closed" case this is the only sign that the check is over; in the others the
        // final event is already queued ahead of the closing.
        sender_ = {};
        ASSERT_TRUE(d.front_frame());
        EXPECT_FALSE(d.update_events);
        EXPECT_EQ(state(d).screen, Screen::SignIn);
        EXPECT_EQ(state(d).status_key, "loading_read");
        // `make` had put an older notice here. It is gone in all five cases, and only the last one
        // has a new notice in its place.
        EXPECT_EQ(state(d).status_override, c.notice);
        // A failure that names a release, here 9, is remembered; one without a number adds
        // nothing.
        EXPECT_EQ(d.failed_releases, c.failed);
        EXPECT_TRUE(starts_.empty());
        // Still a single request: the end of the check does not sign in a second time.
        EXPECT_EQ(resumed_tokens(), std::vector<std::string>{kToken});
    }
}

TEST_F(UpdateStepsTest, APlayerWhoAsksDuringTheStartUpCheckIsAnsweredByIt) {
    // A check is already running when the player asks, so no second one starts. The running one is
    // marked as the player's by `update_from_front`, and from then on its progress and its failure
    // are shown, which the test above shows to be hidden otherwise.
    Desktop d = make(true, Screen::Settings);
    d.front.state().begin_update_check();
    d.carry_out({front::CheckForUpdate{}});
    EXPECT_TRUE(starts_.empty());
    EXPECT_TRUE(d.update_from_front);
    sender_.send(Event{Event::Progress{40}});
    ASSERT_TRUE(d.front_frame());
    EXPECT_EQ(state(d).status_key, "update_downloading");
    EXPECT_FLOAT_EQ(state(d).progress, 0.4f);
    // The same kind of event that is silent for an unasked start-up check now ends on the progress
    // screen.
    sender_.send(Event{Event::Failed{3}});
    ASSERT_TRUE(d.front_frame());
    EXPECT_FALSE(d.update_events);
    EXPECT_EQ(state(d).screen, Screen::Progress);
    EXPECT_EQ(state(d).status_key, "update_failed");
}

// The check that "game_outdated" asks for: finding nothing is no failure, so
// the player is shown "game_outdated" again; a failure is one.
TEST_F(UpdateStepsTest, ACheckAfterGameOutdatedThatFindsNothingShowsGameOutdatedAgain) {
    const struct {
        Event (*final_event)();
        const char* key;
        bool final;
    } cases[] = {
        {[] { return Event{Event::NoUpdate{}}; }, "game_outdated", true},
        {[] { return Event{Event::Failed{}}; }, "update_failed", false},
        {[] { return Event{Event::MoveToApplications{}}; }, "update_move_mac", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        rig_ = std::make_unique<front::testing::Rig>();
        Desktop d = make(false, Screen::Progress);
        // Sets up the screen as "game_outdated" leaves it: a final message with a full bar. The
        // check writes its own key over this, so the "game_outdated" expected after NoUpdate has
        // to be put back.
        state(d).status_key = "game_outdated";
        state(d).status_final = true;
        state(d).progress = 1.0f;
        d.front.state().begin_update_check();
        d.carry_out({front::CheckForUpdate{}});
        EXPECT_EQ(state(d).status_key, "update_checking");
        sender_.send(c.final_event());
        ASSERT_TRUE(d.front_frame());
        EXPECT_FALSE(d.update_events);
        EXPECT_FALSE(d.update_from_front);
        EXPECT_EQ(state(d).screen, Screen::Progress);
        EXPECT_EQ(state(d).status_key, c.key);
        // Only the repeated "game_outdated" is final; after the other two outcomes the flag set
        // above must be cleared.
        EXPECT_EQ(state(d).status_final, c.final);
        // Nothing of the check may stay behind: a screen still saved or a check still marked as
        // running would carry over into the next one.
        EXPECT_FALSE(state(d).saved_screen);
        EXPECT_FALSE(state(d).update_check_running);
    }
}

TEST_F(UpdateStepsTest, AnUpdateThePlayerAskedForStartsOnceAndEndsOnTheLoadingScreen) {
    const struct {
        Event (*final_event)();
        const char* key;
    } cases[] = {
        {[] { return Event{Event::NoUpdate{}}; }, "update_failed"},
        {[] { return Event{Event::Failed{8}}; }, "update_failed"},
        {[] { return Event{Event::MoveToApplications{}}; }, "update_move_mac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        rig_ = std::make_unique<front::testing::Rig>();
        // The record of starts belongs to the fixture and not to the rig, so it must be emptied by
        // hand for the count of one below.
        starts_.clear();
        Desktop d = make(false, Screen::Settings);
        // A release that failed earlier must reach the new check as excluded, so that it is not
        // fetched again.
        d.failed_releases = {5};
        d.front.state().begin_update_check();
        d.carry_out({front::CheckForUpdate{}});
        d.carry_out({front::CheckForUpdate{}});  // one check at a time
        ASSERT_EQ(starts_.size(), 1u);
        EXPECT_EQ(starts_[0].settings_path, rig_->folder.path() / "front-settings.json");
        EXPECT_EQ(starts_[0].excluded, std::set<std::uint32_t>{5});
        EXPECT_TRUE(d.update_from_front);

        sender_.send(Event{Event::Progress{60}});
        // Progress and the final event are taken in the same frame. The bar ends at 0 and not at
        // 0.6, so the end of the check resets what the progress event set.
        sender_.send(c.final_event());
        ASSERT_TRUE(d.front_frame());
        EXPECT_FALSE(d.update_events);
        EXPECT_FALSE(d.update_from_front);
        EXPECT_EQ(state(d).screen, Screen::Progress);
        EXPECT_EQ(state(d).status_key, c.key);
        EXPECT_EQ(state(d).progress, 0.0f);
        EXPECT_FALSE(state(d).saved_screen);
        EXPECT_FALSE(state(d).update_check_running);
        // The end of the update does not sign the player in.
        EXPECT_TRUE(resumed_tokens().empty());
    }
}

// A game that is not installed checks for no release: the player who asks
// is told at once how to install it, and the log, which said so at start,
// says nothing more.
TEST_F(UpdateStepsTest, APlayerWhoAsksInAGameThatIsNotInstalledIsToldHowToInstallIt) {
    // With `installed` false no check starts and no channel opens, so the answer has to come
    // without any event. It is the same message that MoveToApplications brings.
    Desktop d = make(false, Screen::Settings, false);
    d.front.state().begin_update_check();
    d.carry_out({front::CheckForUpdate{}});
    EXPECT_TRUE(starts_.empty());
    EXPECT_FALSE(d.update_events);
    EXPECT_FALSE(d.update_from_front);
    ASSERT_TRUE(d.front_frame());
    EXPECT_EQ(state(d).screen, Screen::Progress);
    EXPECT_EQ(state(d).status_key, "update_move_mac");
    EXPECT_FALSE(state(d).saved_screen);
    EXPECT_FALSE(state(d).update_check_running);
    EXPECT_EQ(diagnostics_.str(), "");
}

// A staged release in the update folder (not sealed: its check fails), with
// the update lock that goes with it.
update::StagedRelease unsealed_release(const std::filesystem::path& root) {
    // The lock is taken before the stage is made and then moves into the release. Whoever holds
    // the release therefore holds the folder, and dropping the release lets the folder go; the
    // tests below probe this by trying to lock it again.
    const std::filesystem::path folder = root / "update";
    auto lock = update::lock_folder(folder);
    // Only an EXPECT, since a fatal assertion cannot be used in a function that returns a value.
    // The fallback to an empty lock below keeps a failed lock from being dereferenced.
    EXPECT_TRUE(lock);
    std::filesystem::create_directories(folder / "stage/quillmarn");
    return update::StagedRelease{root / "Games/quillmarn", folder / "stage/quillmarn", folder,
                                 lock ? std::move(*lock) : update::FolderLock{}, 7};
}

// What the player asked for is taken at once, on the update's own screen.
TEST_F(UpdateStepsTest, AReleaseThePlayerAskedForThatFailsItsCheckIsRemovedAndReported) {
    Desktop d = make(false, Screen::Home);
    d.front.state().begin_update_check();
    d.carry_out({front::CheckForUpdate{}});
    const std::filesystem::path folder = rig_->folder.path() / "update";
    // One frame takes the release, checks it and clears it away, because the player asked for it
    // and is waiting.
    sender_.send(Event{Event::Ready{unsealed_release(rig_->folder.path())}});
    ASSERT_TRUE(d.front_frame());

    EXPECT_FALSE(d.pending_relaunch);
    EXPECT_FALSE(d.kept_release);
    EXPECT_FALSE(d.quit_requested);
    EXPECT_FALSE(d.update_events);
    EXPECT_FALSE(std::filesystem::exists(folder / "stage"));
    // The check comes before the hand-off is written, so a release that fails it leaves no record
    // for a helper.
    EXPECT_FALSE(std::filesystem::exists(folder / "handoff"));
    EXPECT_TRUE(diagnostics_.str().starts_with("update could not start: ")) << diagnostics_.str();
    // The number 7 comes from `unsealed_release`. Remembering it keeps a later check from taking
    // the same release again.
    EXPECT_EQ(d.failed_releases, std::set<std::uint32_t>{7});
    EXPECT_TRUE(update::lock_folder(folder)) << "the lock was let go";
    EXPECT_EQ(state(d).screen, Screen::Progress);
    EXPECT_EQ(state(d).status_key, "update_failed");
}

// The start-up check's release never quits the game from under the player:
// signing in, on the settings, loading, or in the world (where front frames
// wait until the player is back). It waits, its lock held, and the screen
// goes on as it was.
TEST_F(UpdateStepsTest, AReleaseFoundAtStartUpWaitsForASafeMoment) {
    for (const Screen screen : {Screen::SignIn, Screen::Settings, Screen::Progress, Screen::Home}) {
        SCOPED_TRACE(static_cast<int>(screen));
        rig_ = std::make_unique<front::testing::Rig>();
        // Text from an earlier screen would otherwise hide or spoil the check for an empty log
        // below.
        diagnostics_.str("");
        Desktop d = make(true, screen);
        const std::filesystem::path folder = rig_->folder.path() / "update";
        sender_.send(Event{Event::Ready{unsealed_release(rig_->folder.path())}});
        // The channel closes right behind the release; the release must outlive the check that
        // found it.
        sender_ = {};
        // Several frames, since the release has to be kept for good and not merely put off by one
        // frame.
        for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(d.front_frame());

        EXPECT_FALSE(d.pending_relaunch);
        EXPECT_FALSE(d.quit_requested);
        EXPECT_FALSE(d.update_events);
        ASSERT_TRUE(d.kept_release);
        EXPECT_EQ(d.kept_release->release_number, 7u);
        EXPECT_TRUE(std::filesystem::exists(folder / "stage/quillmarn"));
        EXPECT_FALSE(std::filesystem::exists(folder / "handoff"));
        // The second attempt fails because `kept_release` still holds the lock, even though both
        // are in this process.
        EXPECT_FALSE(update::lock_folder(folder)) << "the lock is held for the next start";
        EXPECT_EQ(diagnostics_.str(), "");
        EXPECT_EQ(state(d).screen, screen);
        EXPECT_EQ(state(d).status_key, "loading_read");
        // The title and home screens offer the restart, with its notice.
        EXPECT_TRUE(state(d).release_ready);
        EXPECT_EQ(state(d).status_override, strings::text("update_ready"));
        const auto offered = front::actions(state(d));
        // Of the four screens tried, only the home screen offers the restart, and offers it once.
        // The others know of the release but have no such action.
        EXPECT_EQ(std::count(offered.begin(), offered.end(), front::Action(front::ActionKind::Restart)),
                  screen == Screen::Home ? 1 : 0);
    }
}

// The player confirms the restart on the home screen: the progress screen
// says the game restarts by itself, and only after that frame is the release
// handed over (here it fails its check, which the player then reads).
TEST_F(UpdateStepsTest, ARestartConfirmedOnTheHomeScreenHandsTheReleaseOverAfterShowingIt) {
    Desktop d = make(true, Screen::Home);
    const std::filesystem::path folder = rig_->folder.path() / "update";
    sender_.send(Event{Event::Ready{unsealed_release(rig_->folder.path())}});
    sender_ = {};
    ASSERT_TRUE(d.front_frame());
    ASSERT_TRUE(d.kept_release);

    // The press only queues a request; `carry_out` then acts on it, and the release stays in place
    // through both.
    state(d).press(front::Action(front::ActionKind::Restart));
    d.carry_out(state(d).take_requests());
    EXPECT_TRUE(d.kept_release) << "not before the player has seen it";
    EXPECT_EQ(state(d).screen, Screen::Progress);
    EXPECT_EQ(state(d).status_key, "update_downloading");
    EXPECT_FLOAT_EQ(state(d).progress, 1.0f);
    // The notice that offered the restart would cover the progress text, so it must be gone by
    // now.
    EXPECT_FALSE(state(d).status_override);
    EXPECT_TRUE(std::filesystem::exists(folder / "stage/quillmarn"));

    // There is no window here to present anything, so the test raises the count itself. The next
    // frame sees that the progress screen was shown and goes on to the hand-over.
    d.surface_submissions += 1;  // that frame reached the screen
    ASSERT_TRUE(d.front_frame());
    // From here on it ends like a release the player asked for: it fails its check, the stage is
    // removed, the lock is let go and the failure is shown.
    EXPECT_FALSE(d.kept_release);
    EXPECT_FALSE(d.pending_relaunch);
    EXPECT_FALSE(std::filesystem::exists(folder / "stage"));
    EXPECT_TRUE(diagnostics_.str().starts_with("update could not start: ")) << diagnostics_.str();
    EXPECT_TRUE(update::lock_folder(folder));
    EXPECT_EQ(state(d).screen, Screen::Progress);
    EXPECT_EQ(state(d).status_key, "update_failed");
}

// ---------------------------------------------------------------- hand-off

class HandoffTest : public ::testing::Test {
protected:
    // The settings file lies beside the update folder. `mark_ready` is given only this path and
    // finds the update folder from it.
    std::filesystem::path settings() const { return folder_.path() / "front-settings.json"; }
    std::filesystem::path update_folder() const { return folder_.path() / "update"; }
    // The marker's name carries the helper's process id, as in "ready-4242", so markers of
    // different helpers do not collide.
    std::filesystem::path marker(std::uint32_t pid) const { return update::readiness_marker(update_folder(), pid); }

    // Each test begins with a hand-off registered for `kHelper`, as a helper would leave it before
    // it starts the new game.
    void SetUp() override {
        std::filesystem::create_directories(update_folder());
        ASSERT_TRUE(update::write_handoff(update_folder(), kHelper));
    }

    // No such process has to exist: `mark_ready` is tested on the number alone, which matches the
    // "4242" in the cases below.
    static constexpr std::uint32_t kHelper = 4242;
    testing::TempFolder folder_;
};

TEST_F(HandoffTest, TheNewGameMarksItselfReadyOnlyForItsOwnHelper) {
    const std::string ours = marker(kHelper).string();
    // `handed` tells whether the game accepts the hand-off, `marked` whether it writes its marker.
    // They differ after a rollback, where no marker path is given: the hand-off still has to be
    // cleaned up, but nobody waits for a sign. In the refused cases one thing is wrong at a time.
    // 4294967296 is 2^32, one past the largest id, and 4243 comes with its own fitting marker but
    // is not the registered helper.
    const struct {
        const char* name;
        std::optional<std::string> helper;
        std::optional<std::string> ready;
        bool settings = true;
        bool handed = false;
        bool marked = false;
    } cases[] = {
        {"the helper's game", "4242", ours, true, true, true},
        {"leading plus", "+4242", ours, true, true, true},
        {"restarted after a rollback", "4242", std::nullopt, true, true, false},
        {"no helper", std::nullopt, ours, true, false, false},
        {"not a number", "42x", ours, true, false, false},
        {"beyond 32 bits", "4294967296", ours, true, false, false},
        {"another helper", "4243", marker(4243).string(), true, false, false},
        {"marker elsewhere", "4242", (folder_.path() / "elsewhere/ready-4242").string(), true, false, false},
        {"no settings path", "4242", ours, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker left by the case before would make this one fail, since an existing marker is
        // not taken over.
        std::filesystem::remove(marker(kHelper));
        const auto handed = update::mark_ready({c.helper, c.ready}, c.settings ? std::optional(settings()) : std::nullopt);
        ASSERT_EQ(handed.has_value(), c.handed);
        if (handed) {
            // The folder comes back in canonical form, so the expected path is resolved too; a
            // temporary folder may be reached through a symbolic link.
            EXPECT_EQ(handed->update_folder, std::filesystem::canonical(update_folder()));
            EXPECT_EQ(handed->helper_pid, kHelper);
        }
        EXPECT_EQ(std::filesystem::is_regular_file(marker(kHelper)), c.marked);
    }
}

TEST_F(HandoffTest, AMarkerThatAlreadyExistsIsNotTakenOver) {
    // The helper and the path are right here, so the refusal can only come from the file that is
    // already there.
    testing::write_file(marker(kHelper), "");
    EXPECT_FALSE(update::mark_ready({"4242", marker(kHelper).string()}, settings()));
}

TEST_F(HandoffTest, CleanupWaitsForTheHelperThenClearsOnlyItsOwnHandoff) {
    // A helper that has ended: a child of this test, reaped.
    const pid_t child = ::fork();
    // The child leaves with `_exit`, which skips the exit handlers and does not write out stream
    // buffers copied from the test process.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    // Until it is waited for, an ended child remains as a zombie and its process id still counts
    // as existing.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const auto pid = static_cast<std::uint32_t>(child);
    const update::HandedOver handed{std::filesystem::canonical(update_folder()), pid};

    std::ostringstream diagnostics;
    // The hand-off on disk still names 4242 from `SetUp`, not the child, so nothing may be
    // removed. The waiting time is zero because the child is known to have ended.
    update::front_presented(handed, diagnostics, std::chrono::milliseconds(0));
    EXPECT_TRUE(std::filesystem::exists(update_folder() / "handoff")) << "another helper's hand-off stays";

    // Now the record names the child. The same call must clear the record, the marker and the
    // stage, and log nothing.
    ASSERT_TRUE(update::write_handoff(update_folder(), pid));
    testing::write_file(marker(pid), "");
    std::filesystem::create_directories(update_folder() / "stage/quillmarn");
    update::front_presented(handed, diagnostics, std::chrono::milliseconds(0));
    EXPECT_FALSE(std::filesystem::exists(update_folder() / "handoff"));
    EXPECT_FALSE(std::filesystem::exists(marker(pid)));
    EXPECT_FALSE(std::filesystem::exists(update_folder() / "stage"));
    EXPECT_EQ(diagnostics.str(), "");
}

TEST_F(HandoffTest, CleanupLeavesEverythingWhileTheHelperRuns) {
    // The test's own process is sure to be running, so it stands for a helper that has not ended.
    // With no waiting time the cleanup gives up at once.
    const auto self = static_cast<std::uint32_t>(::getpid());
    ASSERT_TRUE(update::write_handoff(update_folder(), self));
    std::ostringstream diagnostics;
    update::front_presented({std::filesystem::canonical(update_folder()), self}, diagnostics,
                            std::chrono::milliseconds(0));
    const auto registered = update::handoff_pid(update_folder());
    // The outer result says whether the record could be read, the inner optional whether it names
    // a helper.
    ASSERT_TRUE(registered);
    EXPECT_EQ(*registered, std::optional(self));
}

TEST_F(HandoffTest, TheHandoffIsReplacedWhole) {
    ASSERT_TRUE(update::write_handoff(update_folder(), 17));
    // The shorter 17 replaces the 4242 from `SetUp`. Writing over the old text without cutting it
    // off would leave "1742".
    EXPECT_EQ(testing::read_file(update_folder() / "handoff"), "17");
    for (const auto& entry : std::filesystem::directory_iterator(update_folder())) {
        // No temporary file may be left beside the record.
        EXPECT_EQ(entry.path().filename(), "handoff");
    }
}

}  // namespace
}  // namespace qm_client::desktop
