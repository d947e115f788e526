/*
 * Splits a byte stream into length-prefixed frames. Received bytes collect in a FrameReader, whose
 * cut takes one whole frame off the front once enough have arrived. The two read functions
 * alternate cut and a stream read until there is a frame, an end or an error; one returns when no
 * bytes are waiting, the other suspends. A partial frame stays in the reader between calls, so a
 * stream must keep the same reader.
 */
#include <algorithm>
#include <array>

#include "qm_net/world.hpp"

namespace qm_net::world {
namespace {

constexpr std::size_t kHeader = 4;

// Little-endian; the caller must ensure that four bytes exist from at.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

Error wire_failure(const qm_proto::wire::bits::WireError& error) { return Error(error.message()); }

}  // namespace

qm_proto::wire::bits::Wire<std::optional<Frame>> FrameReader::cut() {
    using qm_proto::wire::bits::WireError;
    if (broken_) return std::unexpected(WireError(kFrameLengthOutOfBounds));
    if (buffer_.size() < kHeader) return std::optional<Frame>{};
    const std::uint64_t n = u32_at(buffer_, 0);
    // The length counts the two type bytes but not the header, so 2 means an empty payload and
    // limit_ bounds the payload alone.
    if (n < 2 || n > static_cast<std::uint64_t>(limit_) + 2) {
        // The next frame's start is now unknown, so every later cut fails too.
        broken_ = true;
        return std::unexpected(WireError(kFrameLengthOutOfBounds));
    }
    if (buffer_.size() < kHeader + n) return std::optional<Frame>{};
    Frame frame;
    frame.type = static_cast<std::uint16_t>(buffer_[4] | buffer_[5] << 8);
    // With n = 5, the payload is bytes 6 to 8 and nine bytes are then erased.
    frame.payload.assign(buffer_.begin() + 6, buffer_.begin() + static_cast<std::ptrdiff_t>(kHeader + n));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(kHeader + n));
    return std::optional<Frame>(std::move(frame));
}

void FrameReader::append(std::span<const std::uint8_t> bytes) { buffer_.insert(buffer_.end(), bytes.begin(), bytes.end()); }

Result<FrameRead> try_read_frame(FrameReader& reader, Connection& connection, StreamId stream) {
    std::array<std::uint8_t, kReadChunk> chunk;
    for (;;) {
        auto cut = reader.cut();
        if (!cut) return std::unexpected(wire_failure(cut.error()));
        if (*cut) return FrameRead(std::move(**cut));
        auto read = connection.try_read(stream, chunk);
        if (!read) return std::unexpected(std::move(read.error()));
        if (!*read) return FrameRead(NoFrameYet{});
        // An end in the middle of a frame is an end: the rest never comes.
        if (**read == 0) return FrameRead(StreamEnded{});
        reader.append({chunk.data(), **read});
    }
}

asio::awaitable<Result<FrameRead>> read_frame(FrameReader& reader, Connection& connection, StreamId stream,
                                              Deadline deadline) {
    std::array<std::uint8_t, kReadChunk> chunk;
    for (;;) {
        // Cutting comes first because an earlier read may have left a whole frame buffered, and
        // waiting for more bytes would delay it.
        auto cut = reader.cut();
        if (!cut) co_return std::unexpected(wire_failure(cut.error()));
        if (*cut) co_return FrameRead(std::move(**cut));
        auto read = co_await connection.read_some(stream, chunk, deadline);
        if (!read) co_return std::unexpected(std::move(read.error()));
        if (*read == 0) co_return FrameRead(StreamEnded{});
        reader.append({chunk.data(), *read});
    }
}

}  // namespace qm_net::world
