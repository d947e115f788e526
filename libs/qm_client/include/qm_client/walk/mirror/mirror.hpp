// The session mirror: what the world said, as the app's frames read it. It
// holds the session's ends (the app channel, the request channel, the shared
// input), drains the app channel once per step into the world record
// (`app_session::AppSession`), and keeps what the stage and the frame read
// back from it: the link and the world's stop, the own character's place,
// the world's clock and the content pack the renderer loaded.
//
// The other parts never reach in: the frame hands them what they read of it
// in their inputs, and the few tables they change (the entities a drawn
// frame plays back, the combat lines and answers the frame takes) through the
// named handles below. Main thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qm_client/error.hpp"
#include "qm_client/front/notice.hpp"
#include "qm_client/walk/mirror/world_state.hpp"
#include "qm_client/walk/session/link.hpp"
#include "qm_client/walk/session/session.hpp"
#include "qm_formats/items.hpp"

namespace qm_core::macros {
class MacroDispatcher;
}
namespace qm_client::play {
struct PlayUi;
}
namespace qm_render::gpu {
class Renderer;
}

namespace qm_client::walk {

namespace testing {
struct Seam;
}

// Where the local character is drawn, from the session's own view.
struct OwnPlace {
    std::array<double, 3> position{};
    std::uint8_t mode = 0;
    std::optional<std::uint64_t> platform;
};

namespace mirror {

using Clock = std::chrono::steady_clock;

// The world's countdown to a stop while one runs, for the HUD: only the stop
// itself (`stop_announced`) makes a lost link the world's stop.
struct Countdown {
    Clock::time_point deadline;
    std::uint8_t reason = 0;  // 0 restart, 1 update, 2 maintenance
    std::string text;
};

struct MirrorState {
    std::optional<session::Running> session;
    LinkState link_state;
    // The world closed for a stop (its close code 1), with the reason and
    // text of the countdown before it; kept until the link is in the world
    // again (the session's record, read back after each drain).
    bool stop_announced = false;
    StopKind stop_kind = StopKind::stopped;
    std::string stop_text;
    // The session's own end: the UI key it ended with, and its detail.
    std::optional<std::string> end_reason;
    std::string end_detail;
    std::uint32_t world_tick = 0;
    std::uint32_t tick_rate = 20;
    std::optional<Countdown> countdown;
    // The login service's notice and stop, as the front end's watcher last
    // had them; the world stage hands them over when they change.
    std::optional<front::notice::Snapshot> service_notice;
    bool follows_notice = true;

    // Everything the session's messages said, applied in arrival order.
    app_session::AppSession session_state;
    std::shared_ptr<const qm_render::scene::Pack> pack;
    // The renderer holds a world prepared from the session's streaming load.
    bool world_installed = false;
    std::optional<session::app::OwnView> own_view;
    std::optional<OwnPlace> own_state;
    std::size_t remote_entities = 0;
};

// What one drain is given: the app's clock and time origin, and the other
// parts the world's messages write to (each may be absent).
struct DrainInput {
    Clock::time_point now{};
    Clock::time_point origin{};
    qm_render::gpu::Renderer* renderer = nullptr;
    play::PlayUi* panels = nullptr;
    qm_core::macros::MacroDispatcher* macros = nullptr;
    std::function<void()> release_input;
    // Called once the own character's place is drawn from this drain.
    std::function<void()> own_placed;
    // The app's entry stage: an entered character is taken only in stage 2.
    std::uint32_t entry_stage = 0;
    // The pack's service points once read: the world's flight points are
    // named from them and the renderer's pack's place labels.
    std::span<const qm_formats::items::ServicePoint> services;
};

class Mirror : private MirrorState {
public:
    using State = MirrorState;
    const State& state() const { return *this; }

    // The session's ends, once the session thread runs; an earlier session
    // is stopped and waited for first.
    void start(session::Running running);
    // Stops the session and waits for its thread.
    void stop();
    bool has_session() const { return session.has_value(); }
    // The request channel, none without a session.
    const predict::RequestChannel::Sender* requests() const;
    // Sends one request; false without a session or once it ended.
    bool request(predict::Request request);
    predict::SharedInput* shared_input();

    // Drains the app channel, never waiting, and reads back the link, the
    // stop, the clock, the own place and the renderer's pack. The session's
    // end is kept in `end_reason`; a failure applying a message is the error.
    Status drain(const DrainInput& in);
    // The drawn own place moves on for the frame (see `OwnViewState::ease`).
    void ease(double dt, double since_origin);
    // The UI text key shown while the world cannot be shown.
    std::string_view link_status() const;
    // The login service's notice as the front end's watcher sees it now.
    void follow_notice(const front::notice::Snapshot& seen);

    // The own character's entity, once the world named it.
    std::optional<std::uint64_t> player_entity() const;

    // What the frame takes from the record and hands on: the combat lines
    // and play answers of this step, and the trunks the walk camera keeps
    // clear of (once per world reset).
    std::deque<session::Blow> take_blows();
    std::vector<std::uint32_t> take_answered_presses();
    std::optional<std::vector<qm_move::Trunk>> take_trunks();
    // The heading the last welcome faces the character, once per welcome.
    std::optional<double> take_welcome_heading();
    // The map took the discovery grid as it stands now.
    void discovery_read() { session_state.discovery.changed = false; }
    // The tables a drawn frame changes: the entities it plays back (their
    // states and gear are consumed, their labels and health follow the
    // fight) and the reliefs no shape shows any more.
    std::map<std::uint64_t, app_session::RemoteEntity>& entities() { return session_state.entities; }
    std::vector<lay::Relief>& lays() { return session_state.lays; }
    // The whole record, for the frame's steps that play it back (the
    // characters drawn) or name what it holds (the target's plate).
    app_session::AppSession& world_record() { return session_state; }
    // The session's own end, for a start that cannot go on (the play
    // content did not load).
    void note_end(std::string reason, std::string detail) {
        end_reason = std::move(reason);
        end_detail = std::move(detail);
    }

private:
    friend struct walk::testing::Seam;
    void note_countdown(const session::AppMessage& message, Clock::time_point now);
};

}  // namespace mirror
}  // namespace qm_client::walk
