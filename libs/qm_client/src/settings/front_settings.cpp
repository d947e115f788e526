/*
 * Turns the settings into JSON and back, and keeps them in a file of their own. Loading always
 * yields usable settings: a missing, unreadable or malformed file gives the defaults, and the
 * scale, sensitivity and deadzone numbers then pass through the range check. Saving reports
 * nothing to the caller, whether it worked or not. AccountCopy::interface parses the account's
 * interface section with the same from_json, so a change of format affects both.
 */
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "files.hpp"
#include "qm_client/places.hpp"
#include "qm_client/settings/front_settings.hpp"

namespace qm_client::settings {

std::string Settings::to_json() const {
    std::string out;
    out.reserve(128);
    qm_json::Writer w(out);
    const auto member = [&](std::string_view name, const auto& value) {
        w.key(name);
        // The writer is picked by the member's plain type, without the const and reference that
        // the lambda parameter adds.
        qm_json::Kind<std::decay_t<decltype(value)>>::write(w, value);
    };
    w.begin_object();
    member("text_scale", text_scale);
    member("hud_scale", hud_scale);
    member("camera_sensitivity", camera_sensitivity);
    member("invert_y", invert_y);
    member("gamepad_deadzone", gamepad_deadzone);
    member("remote_walk_mode", remote_walk_mode);
    member("reduce_flashing", reduce_flashing);
    member("day_theme", day_theme);
    member("theme", theme);
    member("plate_own", plate_own);
    member("plate_players", plate_players);
    member("plate_residents", plate_residents);
    member("plate_creatures", plate_creatures);
    member("minimap_turns", minimap_turns);
    member("clock_12_hour", clock_12_hour);
    // From here on a member is written only if it differs from the value tested, so one that is
    // absent has to read back as kFifteen, false or an empty Volumes.
    if (chat_fade != ChatFade::kFifteen) member("chat_fade", chat_fade);
    if (dock_stacked) member("dock_stacked", true);
    if (sequence_fixed_icon) member("sequence_fixed_icon", true);
    if (cues_on_change) member("cues_on_change", true);
    if (volumes != Volumes{}) member("volumes", volumes);
    w.end_object();
    return out;
}

// Numbers are returned as they were read; a caller that needs them in range must call
// kept_in_ranges, as load does.
qm_json::Result<Settings> Settings::from_json(std::span<const std::uint8_t> text) {
    qm_json::Reader r(text);
    Settings settings;
    if (!qm_json::Kind<Settings>::read(r, settings) || !r.finish()) return std::unexpected(r.error());
    return settings;
}

Settings Settings::kept_in_ranges() const {
    using qm_proto::settings::kept_within;
    const Settings defaults;
    // Starting from a full copy carries over the members that have no range check here.
    Settings kept = *this;
    kept.text_scale = kept_within(text_scale, qm_proto::settings::kTextScaleRange, defaults.text_scale);
    kept.hud_scale = kept_within(hud_scale, qm_proto::settings::kHudScaleRange, defaults.hud_scale);
    kept.camera_sensitivity =
        kept_within(camera_sensitivity, qm_proto::settings::kCameraSensitivityRange, defaults.camera_sensitivity);
    kept.gamepad_deadzone = kept_within(gamepad_deadzone, qm_proto::settings::kGamepadDeadzoneRange, defaults.gamepad_deadzone);
    return kept;
}

Settings Settings::load(const std::optional<std::filesystem::path>& path) {
    Settings settings;
    if (path) {
        if (const auto text = files::read_regular(*path, kMaxFrontSettingsBytes)) {
            // The span points into text, which therefore has to live until the parsing is done.
            const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
            // Parsing fills a separate object, so a file that fails halfway leaves the defaults
            // whole instead of mixing in some of its values.
            if (auto read = from_json(bytes)) settings = *read;
        }
    }
    return settings.kept_in_ranges();
}

void Settings::save(const std::optional<std::filesystem::path>& path) const {
    if (!path) return;
    // A folder that could not be made shows up as a failed open in replace, and that result is
    // dropped as well.
    std::error_code ignored;
    if (path->has_parent_path()) std::filesystem::create_directories(path->parent_path(), ignored);
    // Only the main thread saves this file, so the process id alone keeps the
    // temporary name apart from another running client's.
    std::filesystem::path temporary = *path;
    // Appending keeps the full name and the folder: front.json saved by process 501 goes through
    // front.json.501.tmp. Staying in one folder lets the rename replace the target in a single
    // step.
    temporary += "." + std::to_string(::getpid()) + ".tmp";
    (void)files::replace(*path, temporary, to_json(), files::Temporary::kReplace);
}

std::optional<std::filesystem::path> Settings::home_path() { return places::front_settings_file(); }

}  // namespace qm_client::settings
