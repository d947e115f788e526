// The world service's side of the client configuration, and the frames of the
// world stream as the client cuts them off the bytes it receives.
//
//   offset 0, 4 bytes   n, u32 little-endian: the type and the payload, 2..limit + 2
//   offset 4, 2 bytes   type, u16 little-endian
//   offset 6            payload, n - 2 bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "qm_net/quic.hpp"
#include "qm_net/quic_config.hpp"
#include "qm_proto/wire/bits.hpp"

namespace qm_net::world {

// The world service's QUIC configuration (ALPN "quillmarn-world/1"): the
// same pinned trust as the login one, the world's transport settings.
Result<SharedQuicConfig> client_config(Certificate active, Certificate backup);

// The largest payload the client takes in one frame.
inline constexpr std::size_t kFrameLimit = 16'777'216;
// Bytes asked of the stream per read.
inline constexpr std::size_t kReadChunk = 4'096;

inline constexpr const char kFrameLengthOutOfBounds[] = "frame length out of bounds";

struct Frame {
    std::uint16_t type = 0;
    std::vector<std::uint8_t> payload;
    friend bool operator==(const Frame&, const Frame&) = default;
};

// Received bytes not yet cut into frames. The bytes of a frame are checked
// against the limit before the frame is waited for, so a peer cannot make
// the client buffer more than one frame of the limit.
class FrameReader {
public:
    explicit FrameReader(std::size_t limit = kFrameLimit) : limit_(limit) {}

    // The next whole frame among the buffered bytes; none while it is
    // incomplete; "frame length out of bounds" for a length field outside
    // 2..limit + 2 (sticky: the stream cannot be cut any more).
    qm_proto::wire::bits::Wire<std::optional<Frame>> cut();
    void append(std::span<const std::uint8_t> bytes);
    std::size_t buffered() const { return buffer_.size(); }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t limit_;
    bool broken_ = false;
};

struct StreamEnded {};
struct NoFrameYet {};
// A frame, the end of the stream (also in the middle of a frame), or, for
// try_read_frame only, nothing yet.
using FrameRead = std::variant<Frame, StreamEnded, NoFrameYet>;

// The next frame of the stream, reading at most kReadChunk bytes at a time.
// A failure is the stream's, or the frame length's as a wire text.
asio::awaitable<Result<FrameRead>> read_frame(FrameReader& reader, Connection& connection, StreamId stream,
                                              Deadline deadline);
// The same without waiting: every byte the stream has now is taken.
Result<FrameRead> try_read_frame(FrameReader& reader, Connection& connection, StreamId stream);

}  // namespace qm_net::world
