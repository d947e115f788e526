// The session thread: forwards the app's requests, answers probes, runs the
// fixed-tick schedule and steers it by the world's timing reports.
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>

#include "walk/session/state.hpp"
#include "qm_core/math.hpp"
#include "report.hpp"
#include "tick_core.hpp"

namespace qm_client::walk::session {

namespace play = schema::play;
using std::chrono::nanoseconds;

namespace {

constexpr nanoseconds kSlice = std::chrono::milliseconds(4);
// Past this backlog the schedule restarts at the present instant instead of
// running a burst of steps after a stall.
constexpr int kMaxBacklogPeriods = 4;
// A probe is sampled every 0.5 m; longer paths than this many samples are
// nothing the app asks about and would stall the pass.
constexpr double kMaxProbeSamples = 65'536;
// Requests whose answers are awaited by the app's number, oldest forgotten first.
constexpr std::size_t kMaxAwaitedAnswers = 256;

// A macro's use or mount press goes to the world as an intent; the press
// number is still handed out, so that the macro's answer can be matched.
Done forward_macro(Session& s, predict::MacroAction& action) {
    auto press = next_press(s);
    if (!press) return std::unexpected(press.error());
    if (action.complete_on_answer) s.macro_presses[*press] = action.macro_id;
    auto play_command = [&](play::PlayAction what) {
        auto request = std::make_unique<play::PlayRequest>();
        request->press = *press;
        request->after = s.last_tick;
        request->source = play::kSourceMacro;
        request->macro_id = action.macro_id;
        request->action = std::move(what);
        send_command(s, {world_client::Play{std::move(request)}});
    };
    std::visit(
        [&](auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, predict::macro::Say>) {
                play_command({play::action::Say{std::move(a.text)}});
            } else if constexpr (std::is_same_v<A, predict::macro::TakeFlight>) {
                play_command({play::action::TakeFlight{a.code}});
            } else if constexpr (std::is_same_v<A, predict::macro::UseTarget>) {
                send_intent(s, kUseAction);
            } else {
                send_intent(s, kMountAction);
            }
        },
        action.action);
    return {};
}

Done forward_request(Session& s, play::PlayRequest& request) {
    auto press = next_press(s);
    if (!press) return std::unexpected(press.error());
    const std::uint32_t app_number = request.press;
    const auto& value = request.action.value;
    if (std::holds_alternative<play::action::Say>(value) || std::holds_alternative<play::action::Whisper>(value)) {
        s.pending_chat = std::pair{*press, app_number};
    }
    // The answers the app recognises by its own number: a harvest's, a
    // felling's (its work records too), the character list's and the
    // delete checks' the panels wait on, and an ability's or an attack's,
    // whose refusal stops the swing begun on its key.
    const bool awaited = std::holds_alternative<play::action::Harvest>(value) ||
                         std::holds_alternative<play::action::CutWood>(value) ||
                         std::holds_alternative<play::action::Ability>(value) ||
                         std::holds_alternative<play::action::Attack>(value) ||
                         std::holds_alternative<play::action::List>(value) ||
                         std::holds_alternative<play::action::DeleteCheck>(value) ||
                         std::holds_alternative<play::action::Delete>(value);
    if (awaited && app_number != 0) {
        s.harvest_presses[*press] = app_number;
        // A world that never answers cannot make the list grow without end.
        if (s.harvest_presses.size() > kMaxAwaitedAnswers) s.harvest_presses.erase(s.harvest_presses.begin());
    }
    request.press = *press;
    send_command(s, {world_client::Play{std::make_unique<play::PlayRequest>(std::move(request))}});
    return {};
}

// Runs the step `count` times back to back.
Done steps(Session& s, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        if (auto r = step(s); !r) return r;
    }
    return {};
}

Done run_schedule(Session& s) {
    const nanoseconds period = tick_period(s.tick_hz);
    if (!s.lead_done) {
        s.pending.clear();
        s.predicted.clear();
        s.last_tick = s.authoritative_tick;
        s.state = s.authoritative;
        const std::uint32_t rate = s.tick_hz;
        const std::uint32_t lead =
            std::min(std::max((rate + 9) / 10, 4u), static_cast<std::uint32_t>(std::min<std::uint64_t>(2ull * rate, 16)));
        s.freeze_ticks = lead + 2;
        if (auto r = steps(s, lead); !r) return r;
        s.lead_done = true;
        s.next_due = s.now() + period;
        return {};
    }
    Instant now = s.now();
    if (now - s.next_due > kMaxBacklogPeriods * period) s.next_due = now;
    while (now >= s.next_due) {
        if (auto r = step(s); !r) return r;
        s.next_due += period;
        now = s.now();
    }
    return {};
}

Done adjust_clock(Session& s) {
    if (!s.timing_report) return {};
    s.timing_report = false;
    if (s.adjust_hold > 0) {
        --s.adjust_hold;
        return {};
    }
    const int lead = s.input_lead;
    if (lead <= 0) {
        s.adjust_hold = std::max(s.tick_hz / 4, 2u);
        return steps(s, 2 + static_cast<std::uint32_t>(std::min(-lead, 6)));
    }
    if (lead >= 4) {
        s.adjust_hold = s.tick_hz;
        s.next_due += tick_period(s.tick_hz);
    }
    return {};
}

void sleep_for(nanoseconds span) {
    if (span <= nanoseconds::zero()) return;
    timespec want{static_cast<time_t>(span.count() / 1'000'000'000), static_cast<long>(span.count() % 1'000'000'000)};
    timespec left{};
    while (nanosleep(&want, &left) == -1 && errno == EINTR) want = left;
}

}  // namespace

nanoseconds tick_period(std::uint32_t tick_hz) {
    const double seconds = 1.0 / static_cast<double>(tick_hz);
    return std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(seconds));
}

bool probe_clear(const qm_move::World* world, const predict::Probe& probe) {
    if (world == nullptr) return true;
    const double dx = static_cast<double>(probe.to[0]) - probe.from[0];
    const double dy = static_cast<double>(probe.to[1]) - probe.from[1];
    const double dz = static_cast<double>(probe.to[2]) - probe.from[2];
    const double length = qm_core::math::sqrt(dx * dx + dy * dy + dz * dz);
    // Nothing to sample on a path the app could not have meant.
    if (!(length * 2 <= kMaxProbeSamples)) return true;
    const auto n = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::ceil(2 * length)), 1);
    if (n < 2) return true;
    qm_move::Parameters body;
    body.radius = 0.05f;
    body.height = 0.1f;
    for (std::uint32_t i = 1; i < n; ++i) {
        const double f = static_cast<double>(i) / n;
        const qm_move::Position p{static_cast<float>(probe.from[0] + dx * f), static_cast<float>(probe.from[1] + dy * f),
                                  static_cast<float>(probe.from[2] + dz * f)};
        const qm_move::TerrainSample ground = world->terrain_sample(p.x, p.z);
        if (ground.found && p.y < ground.height) return false;
        if (world->overlaps(p, body)) return false;
    }
    return true;
}

std::expected<Pass, Error> pass(Session& s) {
    if (s.first_pass) {
        s.first_pass = false;
        s.next_due = s.now();
        if (s.stop->load() || s.finished) return Pass{true, {}};
    }
    // Everything the app asked since the last pass, in its four kinds, taken
    // before the link's messages are handled: when those begin a new world
    // session, what was asked of the old one must not reach it.
    std::vector<world_client::Command> commands;
    std::vector<predict::MacroAction> macros;
    std::vector<play::PlayRequest> requests;
    std::vector<predict::Probe> probes;
    while (auto request = s.requests.try_receive()) {
        std::visit(
            [&](auto& r) {
                using R = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<R, world_client::Command>) {
                    commands.push_back(std::move(r));
                } else if constexpr (std::is_same_v<R, predict::MacroAction>) {
                    macros.push_back(std::move(r));
                } else if constexpr (std::is_same_v<R, play::PlayRequest>) {
                    requests.push_back(std::move(r));
                } else {
                    probes.push_back(r);
                }
            },
            request->value);
    }
    const std::uint32_t fresh_before = s.fresh_sessions;
    if (auto r = run(s); !r) return std::unexpected(r.error());
    if (s.fresh_sessions != fresh_before) {
        // Macro actions and play requests name the old session's presses and
        // targets. Ready commands stay: their reply slots are still waited on.
        macros.clear();
        requests.clear();
    }
    if (!probes.empty()) {
        app::ProbeResults answers;
        answers.results.reserve(probes.size());
        const qm_move::World* world = s.world ? &*s.world : nullptr;
        for (const predict::Probe& probe : probes) answers.results.emplace_back(probe.id, probe_clear(world, probe));
        if (auto r = send_app(s, {std::move(answers)}); !r) return std::unexpected(r.error());
    }
    for (auto& command : commands) send_command(s, std::move(command));
    for (auto& action : macros) {
        if (auto r = forward_macro(s, action); !r) return std::unexpected(r.error());
    }
    for (auto& request : requests) {
        if (auto r = forward_request(s, request); !r) return std::unexpected(r.error());
    }

    if (s.ticking) {
        if (auto r = run_schedule(s); !r) return std::unexpected(r.error());
        if (auto r = adjust_clock(s); !r) return std::unexpected(r.error());
        const nanoseconds until = s.next_due - s.now();
        return Pass{false, std::clamp(until, nanoseconds::zero(), kSlice)};
    }
    return Pass{false, kSlice};
}

void finish(Session& s, const Done& result) {
    if (result) {
        char line[512];
        std::snprintf(line, sizeof line,
                      "m4_watch tick=%u others=%zu states=%zu widest_step_m_per_tick=%.3f frame_changes=%u "
                      "widest_step_at_frame_change_m_per_tick=%.3f late_changes=%u "
                      "late_change_corrections_over_5cm=%u\n",
                      s.authoritative_tick, s.remote_entities, s.remote_states, s.widest_step, s.frame_changes,
                      s.widest_frame_step, s.late_changes, s.late_large_corrections);
        report(s, line);
    } else {
        const Error& e = result.error();
        app::Ended ended = e.reason ? app::Ended{e.reason->key, e.reason->detail} : app::Ended{"world_failed", e.message};
        s.app.send({std::move(ended)});  // an app that is gone is not told
    }
    send_command(s, {world_client::Stop{}});
    if (s.link_thread.joinable()) s.link_thread.join();
    // A link stopped on the session's own word ends after the session's
    // last pass; its slice counters are still reported.
    if (s.link && !s.finished) {
        while (auto message = s.link->try_receive()) {
            if (const auto* last = std::get_if<network::Ended>(&message->value)) report_slices(s, last->counters);
        }
    }
    s.commands.reset();
    s.link.reset();
    s.echo.reset();
    // A load still running is not waited for: told to stop early, it ends on
    // its own copies and its answer, sent to nobody, is dropped.
    s.stream_cancelled->store(true);
    s.stream_answer.reset();
    s.app = {};
    s.requests.close();
    s.world.reset();
}

void run_thread(Session s) {
    Done result;
    for (;;) {
        auto p = pass(s);
        if (!p) {
            result = std::unexpected(p.error());
            break;
        }
        if (p->end) break;
        sleep_for(p->sleep);
        if (s.stop->load() || s.finished) break;
    }
    finish(s, result);
}

}  // namespace qm_client::walk::session
