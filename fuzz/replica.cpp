// The replica view driven by an arbitrary script of datagrams, slot changes,
// reports, retries and link restarts. Nothing may crash or read out of
// bounds, and after every step the view keeps its bounds: at most 64 held
// datagrams and 256 claims, histories of at most 256 ascending sequences, and
// updates only for assigned slots.
//
// Script: byte 0 picks slot_bits (1 to 8); then operations, each an opcode
// byte and its operands:
//   0, 1  datagram: u16 length, bytes (1: received as a retry)
//   2     slots: tick byte, released count (0 to 3) and slots, assigned
//         count (0 to 3) and (slot, entity) byte pairs
//   3     report
//   4     retry held: window byte
//   5     restart link
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "qm_proto/testing/wire.hpp"
#include "qm_proto/wire/replica.hpp"

namespace {

using qm_proto::wire::replica::Slice;
using qm_proto::wire::replica::View;

struct Script {
    std::span<const std::uint8_t> data;
    std::size_t at = 0;
    bool more() const { return at < data.size(); }
    std::uint8_t byte() { return at < data.size() ? data[at++] : 0; }
    std::span<const std::uint8_t> bytes(std::size_t n) {
        n = std::min(n, data.size() - at);
        const auto out = data.subspan(at, n);
        at += n;
        return out;
    }
};

void check_slice(const View& view, const Slice& slice) {
    for (const auto& u : slice.updates) {
        const auto& slot = view.slot(u.slot);
        if (!slot.assigned || slot.entity != u.entity || slot.current_tick < u.tick || !slot.current) std::abort();
    }
}

void check_bounds(const View& view) {
    if (view.held_count() > View::kMaxHeld || view.claim_count() > View::kMaxClaims) std::abort();
    for (std::size_t i = 0; i < view.slot_count(); ++i) {
        const auto& h = view.slot(i).history;
        if (h.size() > qm_proto::wire::replica::History::kLength) std::abort();
        for (std::size_t k = 1; k < h.size(); ++k) {
            if (h.sequence(k - 1) > h.sequence(k)) std::abort();
        }
        if (!h.empty() && !view.slot(i).assigned) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Script script{std::span(data, size)};
    View view(qm_proto::testing::sample_hello(static_cast<std::uint8_t>(1 + script.byte() % 8)));
    while (script.more()) {
        switch (script.byte() % 6) {
            case 0:
            case 1: {
                const bool retry = script.data[script.at - 1] % 6 == 1;
                const std::size_t length = script.byte() | (std::size_t{script.byte()} << 8);
                const auto outcome = view.receive(script.bytes(length), retry);
                if (outcome && std::holds_alternative<Slice>(*outcome)) check_slice(view, std::get<Slice>(*outcome));
                break;
            }
            case 2: {
                const std::uint32_t tick = script.byte();
                std::vector<std::uint16_t> released(script.byte() % 4);
                for (auto& s : released) s = script.byte();
                std::vector<qm_proto::wire::schema::SlotAssignment> assigned(script.byte() % 4);
                for (auto& a : assigned) {
                    a.slot = script.byte();
                    a.entity = 1 + script.byte();
                }
                const bool fits = [&] {
                    for (auto s : released) if (s >= view.slot_count()) return false;
                    for (const auto& a : assigned) if (a.slot >= view.slot_count()) return false;
                    return true;
                }();
                if (view.apply_slots(tick, released, assigned).has_value() != fits) std::abort();
                break;
            }
            case 3: {
                const auto report = view.report();
                if (report.claim.has_value() != view.has_last()) std::abort();
                break;
            }
            case 4:
                for (const Slice& slice : view.retry_held(script.byte())) check_slice(view, slice);
                break;
            default: view.restart_link(); break;
        }
        check_bounds(view);
    }
    return 0;
}
