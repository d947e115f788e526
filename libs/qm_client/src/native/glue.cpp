#include <tuple>

#include "qm_client/native.hpp"
#include "qm_core/channel.hpp"
#include "qm_core/utf8.hpp"

namespace qm_client::native {
namespace {

using front::NativeFailure;

// The native start statuses and answer statuses.
constexpr std::int32_t kStarted = 1;
constexpr std::int32_t kCompleted = 0;
constexpr std::int32_t kDismissed = 1;
constexpr std::int32_t kRefused = 3;

// The native side answers and reports on threads of its own, through plain
// function pointers that carry no state: each kind of message has one
// process-wide channel, drained by the main thread. Neither end ever goes,
// so a send always lands.
template <class T>
struct Pipe {
    typename qm_core::Channel<T>::Sender in;
    typename qm_core::Channel<T>::Receiver out;

    Pipe() { std::tie(in, out) = qm_core::Channel<T>::make(); }
};

Pipe<std::pair<std::uint64_t, Result>>& answers() {
    static Pipe<std::pair<std::uint64_t, Result>> pipe;
    return pipe;
}

Pipe<code_field::CodeEvent>& events() {
    static Pipe<code_field::CodeEvent> pipe;
    return pipe;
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
    answers().in.send({request_id, result_of(status, json)});
}

std::optional<std::pair<std::uint64_t, Result>> take_answer() { return answers().out.try_receive(); }

}  // namespace apple

namespace code_field {

void on_event(std::int32_t event, const char* text) {
    switch (event) {
        case 0:
            if (text) events().in.send(CodeEvent{CodeEvent::Kind::Changed, repaired(text)});
            return;
        case 1:
        case 2:
        case 3:
        case 4: events().in.send(CodeEvent{static_cast<CodeEvent::Kind>(event), {}}); return;
        default: return;
    }
}

std::optional<CodeEvent> take_event() { return events().out.try_receive(); }

}  // namespace code_field
}  // namespace qm_client::native
