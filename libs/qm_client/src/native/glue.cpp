#include <deque>
#include <mutex>

#include "qm_client/native.hpp"
#include "qm_core/utf8.hpp"

namespace qm_client::native {
namespace {

using front::NativeFailure;

// The native start statuses and answer statuses.
constexpr std::int32_t kStarted = 1;
constexpr std::int32_t kCompleted = 0;
constexpr std::int32_t kDismissed = 1;
constexpr std::int32_t kRefused = 3;

template <class T>
struct Queue {
    std::mutex mutex;
    std::deque<T> items;
    void push(T v) {
        const std::lock_guard lock(mutex);
        items.push_back(std::move(v));
    }
    std::optional<T> take() {
        const std::lock_guard lock(mutex);
        if (items.empty()) return std::nullopt;
        T v = std::move(items.front());
        items.pop_front();
        return v;
    }
};

Queue<std::pair<std::uint64_t, Result>>& answers() {
    static Queue<std::pair<std::uint64_t, Result>> q;
    return q;
}

Queue<code_field::CodeEvent>& events() {
    static Queue<code_field::CodeEvent> q;
    return q;
}

// The text as UTF-8 with every byte that starts no valid sequence replaced
// by U+FFFD.
std::string repaired(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const qm_core::utf8::Sequence seq = qm_core::utf8::decode(s, i);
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

}  // namespace

namespace apple {

std::optional<NativeFailure> start(std::uint64_t request_id, const qm_proto::SignInChallenge& challenge,
                                   StartFn entry) {
    std::string json;
    json.reserve(128);
    challenge.serialize(json);
    if (json.find('\0') != std::string::npos) return NativeFailure::Unsupported;
    if (entry(request_id, json.c_str(), &on_answer) == kStarted) return std::nullopt;
    return NativeFailure::Unavailable;
}

Result result_of(std::int32_t status, const char* json) {
    switch (status) {
        case kCompleted: {
            if (!json) return NativeFailure::Unavailable;
            auto proof = qm_proto::SignInProof::deserialize(json);
            if (!proof) return NativeFailure::Unavailable;
            return std::move(*proof);
        }
        case kDismissed: return NativeFailure::Cancelled;
        case kRefused: return NativeFailure::Unsupported;
        default: return NativeFailure::Unavailable;
    }
}

void on_answer(std::uint64_t request_id, std::int32_t status, const char* json) {
    answers().push({request_id, result_of(status, json)});
}

std::optional<std::pair<std::uint64_t, Result>> take_answer() { return answers().take(); }

}  // namespace apple

namespace code_field {

void on_event(std::int32_t event, const char* text) {
    switch (event) {
        case 0:
            if (text) events().push(CodeEvent{CodeEvent::Kind::Changed, repaired(text)});
            return;
        case 1:
        case 2:
        case 3:
        case 4: events().push(CodeEvent{static_cast<CodeEvent::Kind>(event), {}}); return;
        default: return;
    }
}

std::optional<CodeEvent> take_event() { return events().take(); }

}  // namespace code_field
}  // namespace qm_client::native
