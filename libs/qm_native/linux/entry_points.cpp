// The native module's C interface on Linux: passkey sheets on FIDO2 security
// keys, the one-time-code field of our own, the desktop's reduce-motion
// setting, and no Apple sign-in (the process never carries that
// entitlement, so Apple sign-in takes the browser hand-off).
#include <gio/gio.h>
#include <unistd.h>

#include "qm_native/code_field.hpp"
#include "qm_native/entry_points.hpp"
#include "qm_native/sheet_presenter.hpp"

#ifndef QM_PASSKEY_RP_ID
#error "QM_PASSKEY_RP_ID names the relying party of the service's passkeys"
#endif

namespace qm_native {
namespace {

// The desktop's interface settings, when the desktop has them.
GSettings* interface_settings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (schema == nullptr) return nullptr;
    GSettings* settings = nullptr;
    if (g_settings_schema_has_key(schema, "enable-animations")) settings = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
    return settings;
}

// The key source a test put in place of the machine's keys; empty: none.
std::function<std::unique_ptr<fido2::Authenticator>()>& key_source() {
    static auto* const source = new std::function<std::unique_ptr<fido2::Authenticator>()>();
    return *source;
}

}  // namespace

bool on_main_thread() { return ::gettid() == ::getpid(); }

SheetPresenter& shared_presenter() {
    static SheetPresenter* const presenter = new SheetPresenter(SheetPresenter::Parts{
        .relying_party = QM_PASSKEY_RP_ID,
        .open_key = [] { return key_source() ? key_source()() : fido2::open_first_key(); },
        .on_main_thread = on_main_thread,
    });  // lives as long as the process
    return *presenter;
}

void set_shared_key_source(std::function<std::unique_ptr<fido2::Authenticator>()> open_key) {
    key_source() = std::move(open_key);
}

}  // namespace qm_native

extern "C" {

std::int32_t qm_native_auth_start(std::uint64_t request_id, const char* request_json, qm_native_auth_callback callback) {
    return qm_native::start_sheet(qm_native::shared_presenter(), request_id, request_json, callback);
}

void qm_native_auth_cancel(std::uint64_t request_id) { qm_native::shared_presenter().cancel(request_id); }

std::uint8_t qm_native_apple_sign_in_entitled(void) { return 0; }

std::uint8_t qm_native_reduce_motion(void) {
    // Desktops that turn animations off mean what the reduce-motion setting
    // means elsewhere.
    static GSettings* const settings = qm_native::interface_settings();
    if (settings == nullptr) return 0;
    return g_settings_get_boolean(settings, "enable-animations") ? 0 : 1;
}

void qm_native_code_field_show(double x, double y, double width, double height, const char* text,
                               qm_native_code_callback callback) {
    qm_native::shared_code_field().show({x, y, width, height}, text != nullptr ? text : "", callback);
}

void qm_native_code_field_hide(void) { qm_native::shared_code_field().hide(); }
}
