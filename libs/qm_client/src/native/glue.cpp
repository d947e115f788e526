#include <cmath>
#include <tuple>

#include "qm_client/native.hpp"
#include "qm_core/channel.hpp"
#include "qm_core/utf8.hpp"
#include "qm_native/code_field.hpp"
#include "qm_native/sheet_presenter.hpp"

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

std::optional<std::pair<std::uint64_t, Result>> take_answer() {
    qm_native::shared_presenter().deliver();
    return answers().out.try_receive();
}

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

bool feed(const qm_render::window::Event& event) {
    using Kind = qm_render::window::Event::Kind;
    qm_native::CodeField& field = qm_native::shared_code_field();
    switch (event.kind) {
        case Kind::key: return field.key(event.scancode, event.pressed, event.repeat);
        case Kind::text: return field.text(event.text);
        case Kind::focused:
            if (!event.on) field.release_keys();
            return false;
        default: return false;
    }
}

void draw(qm_render::front::FrontFrame& frame) {
    const auto look = qm_native::shared_code_field().look();
    if (!look) return;
    const qm_render::front::Box rect{static_cast<float>(look->rect.x), static_cast<float>(look->rect.y),
                                     static_cast<float>(look->rect.width), static_cast<float>(look->rect.height)};
    // The front end's own field at the same place lends its look (text size,
    // ground, icon); half a pixel covers the points' rounding.
    const auto same_place = [&](const qm_render::front::Control& c) {
        return c.kind == qm_render::front::ControlKind::TextField && std::fabs(c.rect.x - rect.x) <= 0.5f &&
               std::fabs(c.rect.y - rect.y) <= 0.5f && std::fabs(c.rect.w - rect.w) <= 0.5f &&
               std::fabs(c.rect.h - rect.h) <= 0.5f;
    };
    qm_render::front::Control field;
    field.kind = qm_render::front::ControlKind::TextField;
    field.size = rect.h * 0.4f;
    for (const qm_render::front::Control& c : frame.controls) {
        if (same_place(c)) field = c;
    }
    field.rect = rect;
    field.label = look->text;
    field.caret = look->caret;
    field.focused = true;
    field.select_all = false;
    field.pressed = false;
    frame.controls.push_back(std::move(field));
}

}  // namespace code_field
}  // namespace qm_client::native
