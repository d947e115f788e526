// The front end's screen changes outside the sign-in steps: going home,
// back, settings, the end of a world session, the update check and the
// world entry's progress.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "front/state.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::front {

// The reset shared by the screen changes: focus, scroll and pointer marks belong to the screen
// being left. in_world_settings survives just a change to Settings. A caller that wants one of
// these values kept or set must write it after this call, as did_present_frame() does with
// local_scene_trace.
void State::change_screen(Screen next) {
    screen = next;
    local_scene_trace = false;
    pointer_dismissed = false;
    focus = 0;
    scroll = 0;
    user_scrolled = false;
    if (next != Screen::Settings) in_world_settings = false;
}

// change_screen() leaves the status alone, so all three values are given here; otherwise a final
// mark from an earlier stop would carry over to the new progress.
void State::show_progress(std::string key, float fraction, bool is_final) {
    change_screen(Screen::Progress);
    status_key = std::move(key);
    progress = fraction;
    status_final = is_final;
}

void State::go_home() { change_screen(Screen::Home); }

void State::open_settings() {
    // Recorded before change_screen() overwrites the screen, because back() reads it to find the
    // way out.
    return_screen = screen;
    change_screen(Screen::Settings);
}

// Undoes the innermost thing first: the on-screen keyboard, then adding a sign-in method, then
// settings, then a later sign-in step. The first that applies ends the call, so one press goes
// back one level.
void State::back() {
    if (keyboard_target) {
        keyboard_target.reset();
        focus = 0;
        scroll = 0;
        return;
    }
    // Here the player is already signed in and was adding a further method, so stepping back ends
    // that attempt alone and returns to settings as signed in.
    if (screen == Screen::SignIn && (adding_method || step == Step::MethodAdded)) {
        cancel_sign_in();
        step = Step::SignedIn;
        status_text = strings::text("signed_in");
        change_screen(Screen::Settings);
        return;
    }
    if (screen == Screen::Settings) {
        const Screen to = return_screen;
        // Worked out before change_screen(), which clears the flag when the target is another
        // screen.
        const bool keep_world_settings = in_world_settings && to == Screen::Settings;
        change_screen(to);
        in_world_settings = keep_world_settings;
        return;
    }
    if (screen == Screen::SignIn && step != Step::Choose) {
        show_sign_in();
        return;
    }
    // Home, progress, or the first sign-in step: abandon what is under way.
    send_close();
    pending_request.reset();
    native_state = NativeState::None;
    passkey_offer.reset();
    pending_flow.reset();
    // Dropping the channel and the flags cuts off late answers: a mesh upload reported after this
    // is ignored, and a presented frame no longer opens the local scene or starts its loading.
    local_events.reset();
    local_tile_loaded = false;
    local_tile_uploaded = false;
    local_mode_start = false;
    entry_updates.reset();
    world_waiting = false;
    change_screen(Screen::Home);
}

// Chooses what follows from the reason's key. The tests run left to right, so the one repair is
// used up just by "loading_failed", and an ended session is resumed just if resume_stored()
// agrees. What remains is shown as a final message, with the reason itself as the status key.
void State::world_ended(std::string_view reason) {
    world_waiting = false;
    world_stop_text.clear();
    if (reason == "main_menu") return go_home();
    // A file of the local pack failed its proof in the world. Once per entry
    // the whole pack is proven again, every damaged file fetched anew and the
    // world entered, without the player asking; only a second failure shows.
    if (reason == "loading_failed" && std::exchange(content_repair_left, false) &&
        prepare_entry(qm_net::packs::Proof::kEveryFile)) {
        // prepare_entry() has already put the progress screen up.
        return;
    }
    if (reason == "world_session_ended" && resume_stored(true)) {
        resuming_ended_session = true;
        show_progress("loading_packs_check", 0, false);
        return;
    }
    show_progress(std::string(reason), 1.0f, true);
}

void State::begin_update_check() {
    saved_screen = screen;
    // The status is copied before show_progress() overwrites it, so end_update_check() can restore
    // the screen together with its message, bar and queue place.
    saved_status = SavedStatus{status_key, progress, status_final, queue_position};
    show_progress("update_checking", 0, false);
    queue_position.reset();
    update_check_running = true;
}

// Does nothing without a sign-in configuration or a settings path. A check already under way is
// also left alone: starting again would save the check's own progress screen as the place to
// return to.
void State::check_for_update() {
    if (!sign_in_config || !settings_path || update_check_in_progress()) return;
    begin_update_check();
    update_check_requested = true;
    emit(CheckForUpdate{});
}

// Returns to where the check began and puts the old status back. Without a saved screen the
// current one stays, and just the flags and the override change. A missing override text leaves
// the present override as it is.
void State::end_update_check(std::optional<std::string> override_text) {
    if (saved_screen) {
        const Screen to = *saved_screen;
        const bool keep_world_settings = in_world_settings && to == Screen::Settings;
        change_screen(to);
        in_world_settings = keep_world_settings;
        status_key = saved_status.key;
        progress = saved_status.progress;
        status_final = saved_status.final;
        queue_position = saved_status.queue_position;
    }
    if (override_text) status_override = std::move(override_text);
    update_check_requested = false;
    update_check_running = false;
    saved_screen.reset();
}

// Grants one repair if preparation really began. world_ended() calls prepare_entry() directly for
// its second attempt, so a repair run does not earn another repair.
void State::enter_world() { content_repair_left = prepare_entry(qm_net::packs::Proof::kRecorded); }

// Returns false and changes nothing when the session, the sign-in configuration or the world is
// missing. Otherwise the new channel replaces an earlier one, and update() reads it through
// drain_entry_updates().
bool State::prepare_entry(qm_net::packs::Proof proof) {
    if (!session_token || !sign_in_config || !world_config) return false;
    entry_updates = start_preparation ? start_preparation(proof)
                                      : entry::prepare(*sign_in_config, world_config->first.world, *session_token,
                                                       world_config->second, proof);
    show_progress("loading_packs_check", 0, false);
    world_stop_text.clear();
    return true;
}

void State::drain_entry_updates() {
    if (!entry_updates) return;
    // The waiting updates are collected first, because handling some of them resets entry_updates,
    // the very channel this loop reads from.
    std::vector<entry::EntryUpdate> batch;
    while (auto u = entry_updates->try_receive()) batch.push_back(std::move(*u));
    for (entry::EntryUpdate& u : batch) {
        if (auto* p = std::get_if<entry::EntryUpdate::Progress>(&u.value)) {
            progress = p->fraction;
            status_key = std::string(p->key);
        } else if (auto* r = std::get_if<entry::EntryUpdate::Ready>(&u.value)) {
            entry_updates.reset();
            progress = 1.0f;
            // Checked again because preparation can span many frames; if one of the three has gone
            // meanwhile, no entry is requested.
            if (world_config && sign_in_config && session_token) {
                emit(EnterWorld{WorldEntry{world_config->first, world_config->second, *sign_in_config,
                                           *session_token, std::move(r->ticket)}});
            }
        } else if (std::holds_alternative<entry::EntryUpdate::SignInAgain>(u.value)) {
            entry_updates.reset();
            // The kept device is tried before the player is asked. The text is set after
            // show_sign_in(), so it is the one that remains.
            if (!resume_stored(true)) {
                show_sign_in();
                status_text = strings::text("sign_in_again");
            }
        } else if (auto* f = std::get_if<entry::EntryUpdate::Failed>(&u.value)) {
            entry_updates.reset();
            status_final = true;
            status_key = std::string(f->key);
            world_stop_text = std::move(f->detail);
            // Comes last so that begin_update_check() saves this finished message;
            // player_update_found_nothing() recognises it by its key and brings it back.
            if (f->key == "game_outdated") check_for_update();
        }
    }
}

// Moves the local scene along by presented frames. The first one after start_local_mode() starts
// the loading, and the first one after a successful upload switches to the scene, so each progress
// state is submitted before the work or the screen that follows it.
void State::did_present_frame() {
    if (screen == Screen::LocalScene && local_scene_trace) {
        trace_line("quillmarn_loading event=surface_submission_acknowledged screen=LocalScene");
        local_scene_trace = false;
        return;
    }
    if (screen != Screen::Progress) return;
    if (local_tile_uploaded) {
        if (trace_loading) trace_line("quillmarn_loading event=surface_submission_acknowledged screen=Loading progress=1.000");
        local_tile_uploaded = false;
        change_screen(Screen::LocalScene);
        // Set after change_screen(), which clears it; the next presented frame then writes the
        // scene's trace line once.
        local_scene_trace = trace_loading;
    } else if (local_mode_start) {
        if (trace_loading) trace_line("quillmarn_loading event=surface_submission_acknowledged screen=Loading progress=0.000");
        local_mode_start = false;
        if (!local_tile) {
            status_key = "no_content";
            status_final = true;
            return;
        }
        local_packs::LoadInput input{*local_tile, std::nullopt, local_tile_sha256};
        local_events = start_local_load ? start_local_load(std::move(input)) : local_packs::start(std::move(input));
    }
}

// Runs one frame's work. The backdrop clock moves at most 0.05 s a step, so a stall of 2 s does
// not make it jump. While an update check is under way nothing below it runs, and answers wait in
// their channels. When drain_answers() returns true the rest is left for the next step.
void State::update(float dt) {
    if (!reduce_motion && !settings.reduce_flashing) {
        // NaN fails both comparisons of the clamp; it must not reach the clock.
        const float step = std::isnan(dt) ? 0.0f : std::clamp(dt, 0.0f, 0.05f);
        backdrop_clock += step;
    }
    if (update_check_in_progress()) return;
    fire_device_resume_timer();
    follow_account();
    if (drain_answers()) return;
    poll_browser();
    poll_not_allowed();
    expire_passkey_offer();
    drain_entry_updates();
    drain_local_events();
}

// The account's change count is compared with the last one seen, so settings are replaced once per
// change and not every frame. The replacement is whole, and values set earlier in memory, such as
// those from set_display(), give way to it.
void State::follow_account() {
    const std::uint64_t changes = account->changes();
    if (changes == account_followed) return;
    account_followed = changes;
    // The account's section is outside input: every screen lays out with
    // its scales held to their ranges.
    if (std::optional<settings::Settings> interface = account->interface()) settings = interface->kept_in_ranges();
}

void State::drain_local_events() {
    if (!local_events) return;
    // Collected first, as both ways of finishing below drop the channel.
    std::vector<local_packs::LoadEvent> batch;
    while (auto e = local_events->try_receive()) batch.push_back(std::move(*e));
    for (local_packs::LoadEvent& e : batch) {
        if (auto* p = std::get_if<local_packs::LoadEvent::Progress>(&e.value)) {
            progress = p->fraction;
            status_key = std::string(p->key);
            // The bar and its text are already updated; the rest of this branch serves the trace
            // alone.
            if (!trace_loading) continue;
            std::string_view phase;
            if (p->key == local_packs::kVerifyKey) phase = "verify";
            if (p->key == local_packs::kDecodeKey) phase = "decode";
            // Reading is traced from 0.6 upward: at 0.42 the phase stays empty and no line is
            // written.
            if (p->key == local_packs::kReadKey && p->fraction >= 0.6f) phase = "read";
            if (phase.empty()) continue;
            char fraction[32];
            std::snprintf(fraction, sizeof fraction, "%.3f", static_cast<double>(p->fraction));
            trace_line("quillmarn_loading event=worker_progress_received phase=" + std::string(phase) +
                       " progress=" + fraction);
        } else if (auto* loaded = std::get_if<local_packs::LoadEvent::Loaded>(&e.value)) {
            emit(UploadLocalMesh{std::move(loaded->mesh)});
            // Tells local_mesh_uploaded() to accept the shell's answer to the request just
            // emitted.
            local_tile_loaded = true;
            status_key = "loading_upload";
            local_events.reset();
            return;
        } else {
            status_final = true;
            status_key = "loading_failed";
            local_events.reset();
            return;
        }
    }
}

}  // namespace qm_client::front
