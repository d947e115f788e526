#include <deque>
#include <mutex>

#include "qm_client/native.hpp"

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

// The text as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string repaired(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        bool ok = len > 0 && i + len <= s.size();
        std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            ok = (d & 0xC0) == 0x80;
            cp = (cp << 6) | (d & 0x3F);
        }
        static constexpr std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
            while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && len > 1) {
                // Continuation bytes of the broken sequence go with it.
                ++i;
                --len;
            }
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
