// The sheet presenter: one sign-in sheet at a time, started from the request
// JSON of the C interface and answered through a completion.
//
// Here a passkey "sheet" is a ceremony with a FIDO2 security key: the key is
// the anchor the sheet needs (no key, no sheet), the player's touch (and
// fingerprint) on it is the sheet's interaction, and the answer is the same
// JSON the system sheets give. The Apple sheets do not exist on this
// platform; Apple sign-in goes through the browser.
//
// Everything but the key's own wait runs on the main thread: the ceremony
// blocks on a worker thread of its own, which only leaves its outcome in a
// slot; deliver(), called by the main thread once per front frame, finishes
// the sheet and calls the completion there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "qm_json/value.hpp"
#include "qm_native/entry_points.hpp"
#include "qm_native/fido2.hpp"
#include "qm_native/sheet_codec.hpp"

namespace qm_native {

// The statuses of a sheet's outcome and the results of a start, as the C
// interface gives them.
namespace sheet_status {
inline constexpr std::int32_t kCompleted = 0;
inline constexpr std::int32_t kCancelled = 1;
inline constexpr std::int32_t kFailed = 2;
inline constexpr std::int32_t kRefused = 3;
}  // namespace sheet_status

namespace start_result {
inline constexpr std::int32_t kNotStarted = -1;
inline constexpr std::int32_t kBusy = 0;
inline constexpr std::int32_t kStarted = 1;
}  // namespace start_result

// A request text may hold up to 128 KiB (exactly 131,072 bytes is allowed).
inline constexpr std::size_t kMaxRequestBytes = 0x20000;

class SheetPresenter {
public:
    // The status and, with status 0 only, the answer text.
    using Completion = std::function<void(std::int32_t status, std::optional<std::string> answer)>;

    struct Parts {
        // The one relying party whose passkeys the service registers.
        std::string relying_party;
        // Opens the key a sheet is anchored on.
        std::function<std::unique_ptr<fido2::Authenticator>()> open_key;
        // Whether the caller runs on the process's main thread.
        std::function<bool()> on_main_thread;
    };

    explicit SheetPresenter(Parts parts);
    // Cancels and waits for a running sheet; its completion is never called.
    ~SheetPresenter();
    SheetPresenter(const SheetPresenter&) = delete;
    SheetPresenter& operator=(const SheetPresenter&) = delete;

    // -1: off the main thread, an Apple sheet, or no key to anchor the sheet
    // on; 0: a sheet already runs (the running one is untouched); 1: started
    // (one completion follows through deliver()), or the request was refused
    // and the completion with status 3 was called before the return.
    std::int32_t start(std::uint64_t request_id, const qm_json::Value& request, Completion completion);
    // Main thread: ends the running sheet of this id as cancelled (status 1,
    // through deliver()); any other id, or no sheet, does nothing.
    void cancel(std::uint64_t request_id);
    // Main thread: when the running sheet's outcome is in, the presenter goes
    // idle and then calls its completion, which may start the next sheet.
    void deliver();

    bool running() const { return running_ != nullptr; }
    bool on_main_thread() const { return parts_.on_main_thread && parts_.on_main_thread(); }
    // Blocks up to `limit` for the running sheet's outcome; true when it is
    // in (or no sheet runs). For callers that must see a sheet through, such
    // as tests.
    bool wait_for_outcome(std::chrono::milliseconds limit);

private:
    struct Outcome {
        std::int32_t status = sheet_status::kFailed;
        std::optional<std::string> answer;
    };
    struct Running;

    void run(Running& sheet);

    Parts parts_;
    NativeSheetCodec codec_;
    std::unique_ptr<Running> running_;  // main thread only
};

// The C entry's part of a start: the thread and NULL checks, the request
// text read as UTF-8 (invalid sequences replaced), its size and its
// top-level object, then the presenter's start with a completion that calls
// `callback` with the request id.
std::int32_t start_sheet(SheetPresenter& presenter, std::uint64_t request_id, const char* request_json,
                         qm_native_auth_callback callback);

// The process-wide presenter behind the C interface: created on first use
// and never released.
SheetPresenter& shared_presenter();

// How the process-wide presenter opens the key of each later passkey sheet,
// in place of the machine's first FIDO2 key; an empty function puts that
// back. For tests that run the whole program with a key made in software.
// Main thread.
void set_shared_key_source(std::function<std::unique_ptr<fido2::Authenticator>()> open_key);

// Whether the caller runs on the process's main thread (its thread id is the
// process id).
bool on_main_thread();

}  // namespace qm_native
