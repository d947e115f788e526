// Any bytes read as each of the world's play-family events (play event, chat
// line, townsfolk event): either refused with the decoder's one text, or
// written and read back to the same event and the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "qm_proto/wire/chat.hpp"
#include "qm_proto/wire/play_event.hpp"
#include "qm_proto/wire/townsfolk.hpp"

namespace {

namespace play = qm_proto::wire::schema::play;

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A decoded event is written and read again. Only one thing may stop the
// second reading: a float beyond the f32 range reads as infinite, which JSON
// cannot hold, so the writer puts null in its place.
template <class T>
void check(std::span<const std::uint8_t> input, std::initializer_list<std::string_view> refusals) {
    const auto event = T::decode(input);
    if (!event) {
        for (std::string_view text : refusals) {
            if (event.error().text() == text) return;
        }
        std::abort();
    }
    const std::string text = qm_json::to_json(*event);
    const auto again = T::decode(bytes_of(text));
    if (!again) {
        const auto why = qm_json::read<T>(text);
        if (why || why.error().message() != "invalid type: null, expected f32") std::abort();
        return;
    }
    if (!(*again == *event) || qm_json::to_json(*again) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    check<play::PlayEvent>(input, {play::kInvalidPlayEvent});
    check<play::ChatEvent>(input, {play::kInvalidChatEvent});
    check<play::TownsfolkEvent>(input, {play::kInvalidTownsfolkEvent, play::kInvalidTownsfolkIdentity,
                                        play::kInvalidTownsfolkReply, play::kTownsfolkEventTooLong});
    return 0;
}
