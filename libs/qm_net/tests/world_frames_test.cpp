/*
 * Feeds a `FrameReader` hand-built byte streams and checks what it cuts, what it keeps and which
 * lengths it refuses. A frame is a four-byte length, a two-byte type and the payload, with the
 * length counting type and payload together. `cut()` answers on two levels: an error when the
 * stream is bad, otherwise a frame or nothing yet.
 */
#include <gtest/gtest.h>

#include "qm_net/world.hpp"

namespace qm_net::world {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Lowest byte first for both numbers. `n` is written as given, not worked out from the payload, so
// a test can state a length that the bytes do not match.
Bytes frame_bytes(std::uint32_t n, std::uint16_t type, const Bytes& payload) {
    Bytes out;
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
    out.push_back(static_cast<std::uint8_t>(type));
    out.push_back(static_cast<std::uint8_t>(type >> 8));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TEST(FrameReader, CutsFramesFromBytesInAnyPiecesAndKeepsTheRest) {
    Bytes stream = frame_bytes(5, 0x110, {1, 2, 3});
    const Bytes second = frame_bytes(2, 0x107, {});
    stream.insert(stream.end(), second.begin(), second.end());
    stream.push_back(9);  // the start of a third

    FrameReader reader;
    std::vector<Frame> frames;
    for (std::uint8_t b : stream) {
        reader.append({&b, 1});
        // Cutting goes on until nothing comes back, which also checks that a finished frame is not
        // handed out twice.
        for (;;) {
            auto cut = reader.cut();
            ASSERT_TRUE(cut);
            if (!*cut) break;
            frames.push_back(std::move(**cut));
        }
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], (Frame{0x110, {1, 2, 3}}));
    EXPECT_EQ(frames[1], (Frame{0x107, {}}));
    EXPECT_EQ(reader.buffered(), 1u);
}

TEST(FrameReader, RefusesLengthsOutsideTheLimitBeforeWaitingForTheFrame) {
    const std::pair<std::uint32_t, bool> cases[] = {
        {0, false}, {1, false}, {2, true}, {16'777'218, true}, {16'777'219, false}, {0xffff'ffff, false},
    };
    for (const auto& [n, fine] : cases) {
        SCOPED_TRACE(n);
        FrameReader reader;
        reader.append(frame_bytes(n, 0x100, {}));
        auto cut = reader.cut();
        if (fine) {
            ASSERT_TRUE(cut);
        } else {
            ASSERT_FALSE(cut);
            EXPECT_EQ(cut.error().text(), kFrameLengthOutOfBounds);
            EXPECT_FALSE(reader.cut());  // the stream cannot be cut any more
        }
    }
}

TEST(FrameReader, AShorterLimitIsKept) {
    FrameReader reader(4);
    reader.append(frame_bytes(7, 1, {}));
    EXPECT_FALSE(reader.cut());
}

}  // namespace
}  // namespace qm_net::world
