// Seeds for the world protocol harnesses: valid hellos, refusals and one
// payload of each family of world events.
#include "qm_proto/testing/json.hpp"
#include "qm_proto/testing/wire.hpp"
#include "registry.hpp"

namespace {

using qm_proto::testing::BitWriter;
using qm_proto::testing::Bytes;

const qm_fuzz::Register kFrame{"frame", [] {
    qm_fuzz::Seeds seeds;
    seeds.push_back(qm_proto::testing::server_hello(qm_proto::testing::sample_hello(10)));
    seeds.push_back(qm_proto::testing::server_hello(qm_proto::testing::sample_hello(16)));
    seeds.push_back({8, 0, 0x10, 0x27, 0, 0});
    Bytes stamp{7, 0};
    stamp.resize(34, 0x5a);
    seeds.push_back(stamp);
    return seeds;
}};

// A seed for the event harness: type selector, slot width selector, payload.
Bytes event(std::uint16_t type, std::uint8_t slot_bits, const BitWriter& w) {
    Bytes out{static_cast<std::uint8_t>(type - 0x100), static_cast<std::uint8_t>(slot_bits - 1)};
    out.insert(out.end(), w.bytes().begin(), w.bytes().end());
    return out;
}

void text(BitWriter& w, std::string_view s) {
    w.write(s.size(), 8);
    for (char c : s) w.write(static_cast<std::uint8_t>(c), 8);
}

const qm_fuzz::Register kEvent{"event", [] {
    qm_fuzz::Seeds seeds;
    {
        BitWriter w;  // slot changes: two released, one assigned
        w.write(100, 32);
        w.write(2, 8);
        w.write(3, 10);
        w.write(4, 10);
        w.write(1, 8);
        w.write(5, 10);
        w.write(77, 64);
        w.write(1, 8);
        w.write(2, 16);
        seeds.push_back(event(0x101, 10, w));
    }
    {
        BitWriter w;  // dynamic state with one entry in each list
        w.write(1, 32);
        w.write(2, 64);
        w.write(1, 32), w.write(0x42, 64), w.write(1, 8);
        w.write(1, 32), w.write(0x8000000000010002, 64), w.write(3, 16), w.write(4, 8);
        w.write(1, 32), w.write(9, 32), w.write(0x43, 64), w.write(0, 8);
        w.write(1, 32), w.write(9, 32), w.write(0x8000000000010003, 64), w.write(3, 16), w.write(15, 8);
        seeds.push_back(event(0x102, 10, w));
    }
    {
        BitWriter w;  // plant sites
        w.write(1, 32), w.write(2, 32), w.write(3, 8), w.write(4, 32), w.write(2, 8);
        w.write(300, 16);
        for (std::uint8_t b : {0xf0, 255, 0x65, 0xf0, 41, 0x10}) w.write(b, 8);
        seeds.push_back(event(0x10e, 10, w));
    }
    {
        BitWriter w;  // litter list with an escaped age
        w.write(50, 32);
        w.write(2, 16);
        for (int i = 0; i < 2; ++i) {
            w.write(1, 32), w.write(2, 32), w.write(3, 16), w.write(4, 8), w.write(5, 3);
            w.write(i == 0 ? 7 : 8191, 13);
            if (i == 1) w.write(12345, 32);
        }
        w.write(0, 16);
        seeds.push_back(event(0x105, 10, w));
    }
    {
        BitWriter w;  // litter pushes
        w.write(2, 16);
        w.write(1000, 32);
        qm_proto::testing::write_push(w, qm_proto::testing::sample_push());
        qm_proto::testing::write_push(w, qm_proto::testing::sample_push(), 3);
        seeds.push_back(event(0x114, 10, w));
    }
    {
        BitWriter w;  // litter kicks of every form
        w.write(3, 8);
        w.write(9, 8);
        qm_proto::testing::write_kick(w, qm_proto::wire::schema::CountedKick{true, false, 7, 2, 9, true, 0x3ffe, false});
        qm_proto::testing::write_kick(w, qm_proto::wire::schema::SingleKick{false, true, 8, 1, 4, 2, 99});
        w.write_bool(true);
        qm_proto::testing::write_push(w, qm_proto::testing::sample_push());
        seeds.push_back(event(0x11b, 10, w));
    }
    {
        BitWriter w;  // special events
        w.write(1, 8);
        text(w, "Harvest fair");
        text(w, "Bring apples");
        text(w, "Old mill");
        w.write(100, 64);
        w.write(200, 64);
        seeds.push_back(event(0x118, 10, w));
    }
    {
        BitWriter w;  // countdown announcement
        w.write(3, 8), w.write(2, 8), w.write(600, 32);
        text(w, "Restart soon");
        seeds.push_back(event(0x11e, 10, w));
    }
    {
        BitWriter w;  // combat lines: a hit and an area
        w.write(77, 32);
        w.write(2, 8);
        w.write(0x50 | 1, 8), w.write(3, 8), w.write(4, 8), w.write(12, 16);
        w.write(0x10203, 24), w.write(1, 8), w.write(5, 8);
        w.write(0x80 | 10, 8), w.write(0xffff, 16);
        w.write(0, 8), w.write(1, 32), w.write(2, 32), w.write(3, 32), w.write(4, 16), w.write(5, 8);
        w.write(90, 16), w.write(0, 8), w.write(6, 8);
        seeds.push_back(event(0x11f, 8, w));
    }
    {
        BitWriter w;  // discovery grid of 3 x 3 and discovered cells
        w.write(1, 32), w.write(2, 32), w.write(3, 16), w.write(3, 16), w.write(0xff, 8), w.write(1, 8);
        seeds.push_back(event(0x119, 10, w));
        BitWriter c;
        c.write(2, 16), c.write(0x12345, 20), c.write(7, 20);
        seeds.push_back(event(0x11a, 10, c));
    }
    {
        BitWriter w;  // progress with a place
        w.write(1, 16), w.write(2, 64), w.write(3, 64), w.write(4, 64), w.write(5, 32), w.write(1, 8);
        w.write(6, 64), w.write(7, 8), w.write(8, 16);
        text(w, "Old mill");
        seeds.push_back(event(0x121, 10, w));
    }
    {
        BitWriter w;  // slot name
        w.write(300, 16);
        text(w, "Ada");
        seeds.push_back(event(0x117, 12, w));
    }
    for (const auto& [type, json] : {std::pair{0x100, qm_proto::testing::json_payload(qm_proto::testing::sample_welcome())},
                                     std::pair{0x104, qm_proto::testing::json_payload(qm_proto::testing::sample_environment())}}) {
        Bytes seed{static_cast<std::uint8_t>(type - 0x100), 9};  // the JSON events, slot width 10
        seed.insert(seed.end(), json.begin(), json.end());
        seeds.push_back(seed);
    }
    return seeds;
}};

}  // namespace

namespace {

using qm_proto::testing::SliceEntity;
using qm_proto::wire::schema::EntityState;

void datagram(Bytes& script, const Bytes& bytes) {
    script.push_back(0);
    script.push_back(static_cast<std::uint8_t>(bytes.size()));
    script.push_back(static_cast<std::uint8_t>(bytes.size() >> 8));
    script.insert(script.end(), bytes.begin(), bytes.end());
}

Bytes slice(std::uint16_t sequence, std::uint32_t tick, std::optional<std::uint16_t> basis,
            const std::vector<SliceEntity>& entities, const qm_proto::wire::schema::Own& own = {}) {
    return qm_proto::testing::snapshot(qm_proto::testing::slice_header(sequence, tick, basis), own, entities, 4);
}

const qm_fuzz::Register kReplica{"replica", [] {
    const EntityState a = qm_proto::testing::sample_entity_state(1);
    const EntityState b = qm_proto::testing::sample_entity_state(2);
    EntityState a2 = a;
    a2.x += 5;
    a2.heading = 3;
    Bytes script{3};                                // slot_bits 4
    script.insert(script.end(), {2, 0, 0, 3, 0, 1, 1, 2, 2, 3});  // assign slots 0, 1, 2
    datagram(script, slice(1, 5, {}, {{0, a, {}}, {1, b, {}}}, {qm_proto::wire::schema::OwnStateHash{7}}));
    script.push_back(3);                            // report 0
    datagram(script, slice(2, 6, 0, {{0, a2, a}, {1, b, b}},
                           {qm_proto::wire::schema::OwnMoveState{qm_proto::testing::sample_move_state(), 3}}));
    datagram(script, slice(3, 7, {}, {{5, a, {}}}));  // held
    script.insert(script.end(), {2, 1, 0, 1, 5, 9});  // assign slot 5
    script.insert(script.end(), {4, 10});           // retry held
    script.push_back(5);                            // restart link
    datagram(script, slice(1, 8, {}, {{0, a, {}}}));
    return qm_fuzz::Seeds{script};
}};

}  // namespace
