/*
 * Runs one passkey sheet at a time against a FIDO2 key, on a worker thread so that the caller does
 * not wait for the key. start() checks the request and launches run(), which leaves its outcome in
 * the Running shared by both threads. Nothing reaches the completion until deliver() is called,
 * which joins the worker and frees the sheet first. cancel() only asks the key to stop, so a
 * cancelled sheet still needs deliver(). start_sheet() puts a C callback and JSON text in front of
 * this.
 */
#include "qm_native/sheet_presenter.hpp"

#include <atomic>
#include <utility>
#include <variant>

#include "qm_core/utf8.hpp"
#include "qm_json/json.hpp"
#include "qm_native/webauthn.hpp"

namespace qm_native {
namespace {

using qm_json::Value;

// The text with every byte that starts no valid sequence replaced by U+FFFD.
std::string repaired(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const qm_core::utf8::Sequence seq = qm_core::utf8::decode(s, i);
        // Length 0 marks a byte that starts nothing; stepping over that one byte lets decoding
        // resume at the next. The bytes "a", 0xFF, "b" become five, since U+FFFD takes three.
        if (seq.length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, seq.length));
            i += seq.length;
        }
    }
    return out;
}

// Gives the first "kind", or null when it is absent or not a string. A second "kind" is left for
// the codec to refuse.
const std::string* kind_of(const Value& request) {
    const auto* object = std::get_if<Value::Object>(&request.data);
    if (object == nullptr) return nullptr;
    for (const Value::Member& m : *object) {
        if (m.name == "kind") return std::get_if<std::string>(&m.value.data);
    }
    return nullptr;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace

// One sheet, shared by the main thread and the worker. It lives on the heap so that the worker's
// reference stays good when the owning pointer moves. The fields above the mutex, apart from the
// atomic flag, are set before the worker starts; the completion is never touched by the worker.
struct SheetPresenter::Running {
    std::uint64_t request_id = 0;
    std::string kind;
    Completion completion;
    SheetRequest request;
    std::unique_ptr<fido2::Authenticator> key;
    std::atomic<bool> cancel_requested{false};

    std::mutex mutex;
    std::condition_variable outcome_in;
    std::optional<Outcome> outcome;  // under `mutex`

    std::thread worker;
};

SheetPresenter::SheetPresenter(Parts parts) : parts_(std::move(parts)), codec_(parts_.relying_party) {}

// The worker uses the codec and the sheet, so it must be joined before either is destroyed. The
// key is cancelled first so that the join need not wait for the player. The completion is not
// called.
SheetPresenter::~SheetPresenter() {
    if (!running_) return;
    running_->cancel_requested = true;
    running_->key->cancel();
    running_->worker.join();
}

// kNotStarted and kBusy leave the completion uncalled. kStarted hands the result to it, and a
// refused request calls it before this returns.
std::int32_t SheetPresenter::start(std::uint64_t request_id, const qm_json::Value& request, Completion completion) {
    if (!on_main_thread()) return start_result::kNotStarted;
    if (running_) return start_result::kBusy;
    const std::string* kind = kind_of(request);
    // The Apple sheets have nothing to be shown on here, as a sheet without a
    // window to anchor it.
    if (kind != nullptr && *kind == "apple") return start_result::kNotStarted;
    // The key is opened before the request is checked, so with no key even a malformed request
    // gives kNotStarted.
    std::unique_ptr<fido2::Authenticator> key = parts_.open_key ? parts_.open_key() : nullptr;
    if (!key) return start_result::kNotStarted;

    auto converted = codec_.request(request);
    if (!converted || std::holds_alternative<AppleIdRequest>(*converted)) {
        if (completion) completion(sheet_status::kRefused, std::nullopt);
        return start_result::kStarted;
    }
    auto sheet = std::make_unique<Running>();
    sheet->request_id = request_id;
    // `kind` cannot be null here, because the codec refuses a request without a text "kind". It
    // points into the caller's request, hence the copy for the worker.
    sheet->kind = *kind;
    sheet->completion = std::move(completion);
    sheet->request = std::move(*converted);
    sheet->key = std::move(key);
    Running& s = *sheet;
    running_ = std::move(sheet);
    // The thread starts last, when the sheet is filled in and owned by running_.
    s.worker = std::thread([this, &s] { run(s); });
    return start_result::kStarted;
}

void SheetPresenter::run(Running& s) {
    Outcome outcome;
    const auto failed = [](fido2::Failure f) {
        return Outcome{f == fido2::Failure::kCancelled ? sheet_status::kCancelled : sheet_status::kFailed, {}};
    };
    const auto answered = [&](const Credential& credential) {
        auto text = codec_.answer(credential, s.kind, std::nullopt);
        if (!text) return Outcome{sheet_status::kRefused, {}};
        return Outcome{sheet_status::kCompleted, std::move(*text)};
    };
    if (const auto* r = std::get_if<PasskeyAssertionRequest>(&s.request)) {
        fido2::AssertionRequest ask;
        ask.relying_party = r->relying_party;
        // The key signs over a hash of this text, so the same bytes must go into the answer;
        // building it a second time would risk a difference.
        ask.client_data_json = webauthn::client_data_json(webauthn::kGet, r->challenge, r->relying_party);
        ask.allowed_credentials = r->allowed_credentials;
        ask.user_verification = r->user_verification == UserVerification::kRequired;
        auto got = s.key->get_assertion(ask);
        if (!got) {
            outcome = failed(got.error());
        } else {
            // A key may leave out the credential when only one was allowed.
            if (got->credential_id.empty() && ask.allowed_credentials.size() == 1) {
                got->credential_id = ask.allowed_credentials.front();
            }
            // With no allowed credential, or several, nothing tells which one signed, so the proof
            // is refused.
            if (got->credential_id.empty()) {
                outcome = Outcome{sheet_status::kRefused, {}};
            } else {
                outcome = answered(PasskeyAssertion{std::move(got->credential_id), bytes_of(ask.client_data_json),
                                                    std::move(got->authenticator_data), std::move(got->signature),
                                                    std::move(got->user_handle)});
            }
        }
    } else if (const auto* c = std::get_if<PasskeyRegistrationRequest>(&s.request)) {
        fido2::RegistrationRequest ask;
        ask.relying_party = c->relying_party;
        ask.client_data_json = webauthn::client_data_json(webauthn::kCreate, c->challenge, c->relying_party);
        ask.user_id = c->user_id;
        ask.user_name = c->name;
        ask.excluded_credentials = c->excluded_credentials;
        ask.user_verification = c->user_verification == UserVerification::kRequired;
        auto made = s.key->make_credential(ask);
        if (!made) {
            outcome = failed(made.error());
        } else {
            // When the authenticator data does not fit, attestation_object_none() gives none, the
            // codec refuses the registration and the sheet ends as kRefused.
            outcome = answered(PasskeyRegistration{std::move(made->credential_id), bytes_of(ask.client_data_json),
                                                   webauthn::attestation_object_none(std::move(made->authenticator_data))});
        }
    }
    // A withdrawn sheet ends as dismissed, whatever the key did meanwhile.
    if (s.cancel_requested) outcome = Outcome{sheet_status::kCancelled, {}};
    {
        const std::lock_guard lock(s.mutex);
        s.outcome = std::move(outcome);
    }
    // The sheet is still alive here, since deliver() and the destructor join this thread before
    // freeing it.
    s.outcome_in.notify_all();
}

void SheetPresenter::cancel(std::uint64_t request_id) {
    if (!on_main_thread() || !running_ || running_->request_id != request_id) return;
    // The flag is set before the key is told, so run() sees it as soon as the key gives up. The
    // sheet stays busy until deliver().
    running_->cancel_requested = true;
    running_->key->cancel();
}

// May be called at any time on the thread that calls start(): with no sheet or no outcome yet it
// does nothing.
void SheetPresenter::deliver() {
    if (!running_) return;
    Outcome outcome;
    {
        const std::lock_guard lock(running_->mutex);
        if (!running_->outcome) return;
        outcome = std::move(*running_->outcome);
    }
    // Idle before the completion runs, so that it may start the next sheet.
    std::unique_ptr<Running> finished = std::move(running_);
    finished->worker.join();
    Completion completion = std::move(finished->completion);
    // This frees the key before the completion runs, so a sheet started from there can open it
    // anew.
    finished.reset();
    if (completion) completion(outcome.status, std::move(outcome.answer));
}

// True when an outcome is ready or no sheet runs, false when the time is up. It does not deliver.
// The predicate also covers an outcome stored before the wait began.
bool SheetPresenter::wait_for_outcome(std::chrono::milliseconds limit) {
    if (!running_) return true;
    std::unique_lock lock(running_->mutex);
    return running_->outcome_in.wait_for(lock, limit, [&] { return running_->outcome.has_value(); });
}

std::int32_t start_sheet(SheetPresenter& presenter, std::uint64_t request_id, const char* request_json,
                         qm_native_auth_callback callback) {
    if (!presenter.on_main_thread() || request_json == nullptr || callback == nullptr) {
        return start_result::kNotStarted;
    }
    const std::string text = repaired(request_json);
    const auto refuse = [&] {
        callback(request_id, sheet_status::kRefused, nullptr);
        return start_result::kStarted;
    };
    // The limit applies to the repaired text, which can be up to three times as long as what came
    // in.
    if (text.size() > kMaxRequestBytes) return refuse();
    const auto request = qm_json::read<Value>(text);
    if (!request || !std::holds_alternative<Value::Object>(request->data)) return refuse();
    return presenter.start(request_id, *request, [callback, request_id](std::int32_t status, std::optional<std::string> answer) {
        // The answer's text lives only as long as this call, so the callback must copy what it
        // keeps.
        callback(request_id, status, answer ? answer->c_str() : nullptr);
    });
}

}  // namespace qm_native
