// The front end's screen changes outside the sign-in steps: going home,
// back, settings, the end of a world session, the update check and the
// world entry's progress.
#include <vector>

#include "qm_client/front/app.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::front {

void FrontApp::change_screen(Screen next) {
    screen = next;
    local_scene_trace = false;
    pointer_dismissed = false;
    focus = 0;
    scroll = 0;
    user_scrolled = false;
    if (next != Screen::Settings) in_world_settings = false;
}

void FrontApp::show_progress(std::string key, float fraction, bool is_final) {
    change_screen(Screen::Progress);
    status_key = std::move(key);
    progress = fraction;
    status_final = is_final;
}

void FrontApp::go_home() { change_screen(Screen::Home); }

void FrontApp::open_settings() {
    return_screen = screen;
    change_screen(Screen::Settings);
}

void FrontApp::back() {
    if (keyboard_target != kKeyboardClosed) {
        keyboard_target = kKeyboardClosed;
        focus = 0;
        scroll = 0;
        return;
    }
    if (screen == Screen::Settings) {
        const Screen to = return_screen;
        const bool keep_world_settings = in_world_settings && to == Screen::Settings;
        change_screen(to);
        in_world_settings = keep_world_settings;
        return;
    }
    // Home, progress, or the first sign-in step: abandon what is under way.
    if (worker) worker->jobs.send(auth::CloseJob{});
    pending_request.reset();
    native_state = kNoNativeRequest;
    entry_updates.reset();
    world_entry.reset();
    world_waiting = false;
    local_tile_uploaded = false;
    local_mode_start = false;
    change_screen(Screen::Home);
}

bool FrontApp::resume_stored(bool /*continue_after*/) {
    if (!device_token || !worker) return false;
    last_request_id = ++request_counter;
    pending_request = last_request_id;
    device_resume_pending = true;
    worker->jobs.send(auth::RequestJob{qm_proto::LoginRequest{qm_proto::LoginRequest::Device{*device_token}},
                                       last_request_id, true});
    return true;
}

void FrontApp::world_ended(std::string_view reason) {
    world_waiting = false;
    world_stop_text.clear();
    if (reason == "main_menu") return go_home();
    if (reason == "world_session_ended" && resume_stored(true)) {
        show_progress("loading_packs_check", 0, false);
        return;
    }
    show_progress(std::string(reason), 1.0f, true);
}

void FrontApp::check_for_update() {
    if (!has_sign_in_config || !has_settings_path || saved_screen != kNoSavedScreen) return;
    saved_screen = static_cast<std::uint8_t>(screen);
    saved_status = SavedStatus{status_key, progress, status_final, queue_position};
    show_progress("update_checking", 0, false);
    queue_position.reset();
    update_check_requested = true;
    update_check_running = true;
}

void FrontApp::enter_world() {
    if (!session_token || !sign_in_config || !world_config) return;
    entry_updates = entry::prepare(*sign_in_config, world_config->first.world, *session_token, world_config->second);
    show_progress("loading_packs_check", 0, false);
    world_stop_text.clear();
}

void FrontApp::drain_entry_updates() {
    if (!entry_updates) return;
    std::vector<entry::EntryUpdate> batch;
    while (auto u = entry_updates->try_receive()) batch.push_back(std::move(*u));
    for (entry::EntryUpdate& u : batch) {
        if (auto* p = std::get_if<entry::EntryUpdate::Progress>(&u.value)) {
            progress = p->fraction;
            status_key = std::string(p->key);
        } else if (auto* r = std::get_if<entry::EntryUpdate::Ready>(&u.value)) {
            entry_updates.reset();
            progress = 1.0f;
            if (world_config && sign_in_config && session_token) {
                world_entry = WorldEntry{world_config->first, world_config->second, *sign_in_config, *session_token,
                                         std::move(r->ticket)};
            }
        } else if (std::holds_alternative<entry::EntryUpdate::SignInAgain>(u.value)) {
            entry_updates.reset();
            if (!resume_stored(true)) {
                change_screen(Screen::SignIn);
                step = step::kChoose;
                status_text = strings::text("sign_in_again");
            }
        } else if (auto* f = std::get_if<entry::EntryUpdate::Failed>(&u.value)) {
            entry_updates.reset();
            status_final = true;
            status_key = std::string(f->key);
            if (f->key == "game_outdated") check_for_update();
        }
    }
}

void FrontApp::did_present_frame(const std::function<void(std::string_view)>& trace) {
    if (screen == Screen::LocalScene && local_scene_trace) {
        trace("quillmarn_loading event=surface_submission_acknowledged screen=LocalScene");
        local_scene_trace = false;
        return;
    }
    if (screen != Screen::Progress) return;
    if (local_tile_uploaded) {
        if (trace_loading) trace("quillmarn_loading event=surface_submission_acknowledged screen=Loading progress=1.000");
        local_tile_uploaded = false;
        change_screen(Screen::LocalScene);
        local_scene_trace = trace_loading;
    } else if (local_mode_start) {
        if (trace_loading) trace("quillmarn_loading event=surface_submission_acknowledged screen=Loading progress=0.000");
        local_mode_start = false;
        if (!pack_folder) {
            status_key = "no_content";
            status_final = true;
        }
        // With a pack folder the local pack loader takes over; it is not part
        // of this build (its tile decoder does not exist yet), so the screen
        // stays on its progress.
    }
}

}  // namespace qm_client::front
