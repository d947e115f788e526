/*
 * Runs one QUIC client connection over a UDP socket, with ngtcp2 for the protocol and GnuTLS for
 * TLS. Connection::start sets up a State, and two coroutines drive it: received datagrams and
 * timer expiries go into ngtcp2, its callbacks update the State, then flush sends what is ready
 * and notify_change wakes waiting callers. Waiting calls check for failure, try, and sleep on the
 * signal until their deadline. No lock guards the State, so loops and callers must not run at the
 * same time. After end, calls report the first failure recorded, though bytes already received can
 * still be read.
 */
#include "qm_net/quic.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/address.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "tls.hpp"

namespace qm_net {
namespace {

// Times handed to ngtcp2 must all come from this Clock, because time_of turns its answers back
// into Clock times.
ngtcp2_tstamp timestamp(Clock::time_point t) {
    return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

Clock::time_point time_of(ngtcp2_tstamp ts) {
    // ngtcp2 reports "no expiry" as UINT64_MAX. Converted to signed nanoseconds it would become
    // -1, a time long past, and the timer would fire without pause.
    if (ts == UINT64_MAX) return Clock::time_point::max();
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ts)));
}

ngtcp2_duration duration(std::chrono::nanoseconds d) { return static_cast<ngtcp2_duration>(d.count()); }

void random_bytes(std::uint8_t* dest, std::size_t size) { gnutls_rnd(GNUTLS_RND_RANDOM, dest, size); }

// The size must fit the fixed array inside ngtcp2_cid, which holds 20 bytes.
ngtcp2_cid random_cid(std::size_t size) {
    ngtcp2_cid cid{};
    cid.datalen = size;
    random_bytes(cid.data, size);
    return cid;
}

// The lead has to open the bracket that is closed here: "(code " with 7 and the reason "bye" ends
// as "(code 7: bye)". The reason is not null-terminated, hence its size.
Error code_text(std::string_view lead, std::uint64_t code, const std::uint8_t* reason, std::size_t reason_size) {
    std::string text(lead);
    text += std::to_string(code);
    if (reason_size > 0) {
        text += ": ";
        text.append(reinterpret_cast<const char*>(reason), reason_size);
    }
    text += ')';
    return Error(std::move(text));
}

// While the stream is open, blocks_start <= acked <= sent <= written holds, and the blocks cover
// the bytes from blocks_start to written without a gap.
struct Stream {
    // Sending. The transport refers to written bytes without copying them
    // until they are acknowledged, so they stay in blocks that never move.
    std::deque<std::vector<std::uint8_t>> blocks;
    std::uint64_t blocks_start = 0;  // stream offset of the first block
    std::uint64_t acked = 0;
    std::uint64_t sent = 0;     // handed to the transport
    std::uint64_t written = 0;  // end of the buffered bytes
    bool finish_requested = false;
    bool fin_sent = false;
    std::optional<std::uint64_t> stopped_code;  // the peer asked us to stop

    // Receiving.
    std::vector<std::uint8_t> received;
    // Bytes before this index were already given to the reader; the buffer is cleared once the
    // index reaches its end.
    std::size_t read_pos = 0;
    bool fin_received = false;
    std::optional<std::uint64_t> reset_code;

    // The entry leaves the map when both flags are set, or on release once the connection is no
    // longer open. Until then the side that is not done can still look it up.
    bool closed = false;    // the transport is done with it
    bool released = false;  // its owner is done with it

    std::uint64_t unacked() const { return written - acked; }
    // A requested end of stream counts as unsent even when no bytes are left, so that flush still
    // visits the stream.
    bool has_unsent() const { return sent < written || (finish_requested && !fin_sent); }
};

// Moves forward only: close takes kOpen to kClosing, and end takes either of them to kClosed.
// Packets from flush leave in kOpen alone; in kClosing just the stored close packet is repeated.
enum class Phase : std::uint8_t { kOpen, kClosing, kClosed };

// Limits one call to ngtcp2, not a stream: further blocks go out in the next round of flush.
constexpr std::size_t kMaxVectors = 16;

// The TLS alert a client without an agreed application protocol closes with;
// QUIC carries it as the crypto error 0x100 + 120.
constexpr std::uint8_t kNoApplicationProtocolAlert = 120;

}  // namespace

// Must stay at one address: ngtcp2 holds this as user data, path points at local and address, and
// the TLS session points at conn_ref and server_name. A shared_ptr therefore owns it, and both
// loops hold a reference until the connection has ended.
struct Connection::State {
    State(asio::any_io_executor executor, SharedQuicConfig config, asio::ip::udp::endpoint address)
        : config(std::move(config)), address(address), socket(executor), timer(executor), changed(executor) {}

    // Either pointer may be null after a failed set-up. Members are destroyed after this body, so
    // the credentials inside config outlive the session that uses them.
    ~State() {
        if (conn != nullptr) ngtcp2_conn_del(conn);
        if (session != nullptr) gnutls_deinit(session);
    }

    SharedQuicConfig config;
    asio::ip::udp::endpoint address;
    asio::ip::udp::socket socket;
    asio::steady_timer timer;
    Signal changed;

    ngtcp2_conn* conn = nullptr;
    gnutls_session_t session = nullptr;
    // The session keeps a pointer to the name it verifies, not a copy.
    std::string server_name;
    ngtcp2_crypto_conn_ref conn_ref{};
    asio::ip::udp::endpoint local;
    ngtcp2_path path{};

    std::map<StreamId, Stream> streams;
    // Changes together with written and acked of a stream. Bytes of a released stream keep
    // counting until they are acknowledged or the stream closes.
    std::uint64_t unacked = 0;  // over every stream, against the send window

    // Received datagrams not yet read, at most the transport's receive buffer
    // of bytes; a datagram that finds the buffer full is dropped, as the
    // network might have dropped it.
    std::deque<std::vector<std::uint8_t>> datagrams;
    std::size_t datagram_bytes = 0;
    LinkCounters counters;
    std::optional<std::uint64_t> peer_application_code;
    // Told of every change besides the connection's own waiters.
    Signal* watcher = nullptr;

    Phase phase = Phase::kOpen;
    bool established = false;
    bool protocol_refused = false;
    // The first reason stays. close sets it already in kClosing, which makes new calls fail before
    // the closing period is over.
    std::optional<Error> failure;  // why the connection is over
    std::vector<std::uint8_t> close_packet;
    Clock::time_point closing_until{};

    void notify_change() {
        changed.notify();
        if (watcher != nullptr) watcher->notify();
    }

    // ---------------------------------------------------------------- set-up

    Result<void> set_up() {
        std::error_code ec;
        const bool v6 = address.address().is_v6();
        socket.open(v6 ? asio::ip::udp::v6() : asio::ip::udp::v4(), ec);
        // Port 0 lets the system choose a free port. The address family has to match the one of
        // the remote address.
        if (!ec) socket.bind(asio::ip::udp::endpoint(v6 ? asio::ip::udp::v6() : asio::ip::udp::v4(), 0), ec);
        // send writes synchronously; without this a full socket buffer would block the executor's
        // thread instead of returning an error.
        if (!ec) socket.non_blocking(true, ec);
        if (!ec) local = socket.local_endpoint(ec);
        if (ec) return std::unexpected(Error(ec.message()).context("bind the client endpoint"));
        // These are pointers into the members local and address, not copies.
        path.local = {const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(local.data())),
                      static_cast<ngtcp2_socklen>(local.size())};
        path.remote = {const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(address.data())),
                       static_cast<ngtcp2_socklen>(address.size())};

        const TransportSettings& t = config->transport();
        ngtcp2_settings settings;
        ngtcp2_settings_default(&settings);
        settings.initial_ts = timestamp(Clock::now());
        settings.initial_rtt = duration(t.initial_rtt);
        settings.max_tx_udp_payload_size = t.max_udp_payload;
        settings.cc_algo = NGTCP2_CC_ALGO_CUBIC;
        // The callers' deadlines bound the handshake.
        settings.handshake_timeout = UINT64_MAX;

        ngtcp2_transport_params params;
        ngtcp2_transport_params_default(&params);
        params.initial_max_streams_bidi = t.peer_bidi_streams;
        params.initial_max_streams_uni = t.peer_uni_streams;
        // Initial credit only: read_now extends the stream and connection windows as the reader
        // takes bytes, so a slow reader holds the peer back.
        params.initial_max_stream_data_bidi_local = t.stream_receive_window;
        params.initial_max_stream_data_bidi_remote = t.stream_receive_window;
        params.initial_max_stream_data_uni = t.stream_receive_window;
        params.initial_max_data = t.receive_window;
        params.max_idle_timeout = duration(t.max_idle_timeout);
        // A datagram frame can be no larger than a 16-bit length allows.
        params.max_datagram_frame_size = std::min<std::uint64_t>(t.datagram_receive_buffer, 65'535);

        ngtcp2_callbacks callbacks{};
        callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
        callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
        callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
        callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
        callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
        callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
        callbacks.update_key = ngtcp2_crypto_update_key_cb;
        callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
        callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
        callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
        callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
        callbacks.rand = [](std::uint8_t* dest, std::size_t size, const ngtcp2_rand_ctx*) { random_bytes(dest, size); };
        callbacks.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t size,
                                             void*) {
            *cid = random_cid(size);
            random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
            return 0;
        };
        callbacks.handshake_completed = [](ngtcp2_conn*, void* self) {
            State& state = *static_cast<State*>(self);
            // A service that agreed on no protocol, or on another one, speaks
            // nothing this connection understands: the connection is refused
            // once the packet is read (QUIC requires a protocol).
            if (state.agreed_protocol()) {
                state.established = true;
            } else {
                state.protocol_refused = true;
            }
            return 0;
        };
        callbacks.recv_stream_data = on_stream_data;
        callbacks.recv_datagram = [](ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t size,
                                     void* self) {
            State& state = *static_cast<State*>(self);
            // With a buffer of 1000 bytes and 900 held, a datagram of 100 still fits and one of
            // 200 is dropped. The return value stays 0, since anything else would tell ngtcp2 that
            // the callback failed.
            if (state.datagram_bytes + size > state.config->transport().datagram_receive_buffer) return 0;
            state.datagrams.emplace_back(data, data + size);
            state.datagram_bytes += size;
            return 0;
        };
        callbacks.acked_stream_data_offset = on_acked;
        callbacks.stream_close = on_stream_close;
        callbacks.stream_reset = [](ngtcp2_conn*, StreamId id, std::uint64_t, std::uint64_t code, void* self, void*) {
            // Only records the code. Bytes received before the reset remain readable, and read_now
            // reports the reset after them.
            if (Stream* s = static_cast<State*>(self)->find(id)) s->reset_code = code;
            return 0;
        };
        callbacks.stream_stop_sending = [](ngtcp2_conn*, StreamId id, std::uint64_t code, void* self, void*) {
            // From here on write_some refuses the stream and flush passes over it.
            if (Stream* s = static_cast<State*>(self)->find(id)) s->stopped_code = code;
            return 0;
        };

        // The client invents the first destination id, and the service replaces it with its own.
        // QUIC asks for at least 8 bytes here and allows at most 20.
        const ngtcp2_cid dcid = random_cid(18);
        const ngtcp2_cid scid = random_cid(17);
        if (const int rv = ngtcp2_conn_client_new(&conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks,
                                                  &settings, &params, nullptr, this);
            rv != 0) {
            conn = nullptr;
            return std::unexpected(Error(ngtcp2_strerror(rv)));
        }
        ngtcp2_conn_set_keep_alive_timeout(conn, duration(t.keep_alive_interval));
        return set_up_tls();
    }

    Result<void> set_up_tls() {
        const QuicClientConfig::Tls& tls = config->tls();
        auto fail = [](int rv) { return std::unexpected(Error(gnutls_strerror(rv))); };
        if (const int rv = gnutls_init(&session, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA); rv != 0) {
            // Keeps the destructor from freeing a session that was never made.
            session = nullptr;
            return fail(rv);
        }
        if (ngtcp2_crypto_gnutls_configure_client_session(session) != 0) {
            return std::unexpected(Error("the TLS settings cannot carry QUIC"));
        }
        if (const int rv = gnutls_priority_set(session, tls.priority); rv != 0) return fail(rv);
        if (const int rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, tls.credentials); rv != 0) {
            return fail(rv);
        }
        const std::string& alpn = config->alpn();
        const gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                                      static_cast<unsigned>(alpn.size())};
        // One protocol is offered. The mandatory flag asks GnuTLS to insist on a match, and
        // agreed_protocol checks the result again after the handshake.
        if (const int rv = gnutls_alpn_set_protocols(session, &protocol, 1, GNUTLS_ALPN_MANDATORY); rv != 0) {
            return fail(rv);
        }
        // The name is sent for a host name only; an address is still checked
        // against the certificate.
        std::error_code not_address;
        asio::ip::make_address(server_name, not_address);
        if (not_address) {
            if (const int rv = gnutls_server_name_set(session, GNUTLS_NAME_DNS, server_name.data(), server_name.size());
                rv != 0) {
                return fail(rv);
            }
        }
        // Chain and host name are both verified inside the handshake.
        gnutls_session_set_verify_cert(session, server_name.c_str(), 0);
        // The ngtcp2 helpers read the session pointer as an ngtcp2_crypto_conn_ref and ask it for
        // the connection. The pointer must thus be the address of conn_ref, not of the State.
        conn_ref.get_conn = [](ngtcp2_crypto_conn_ref* ref) { return static_cast<State*>(ref->user_data)->conn; };
        conn_ref.user_data = this;
        gnutls_session_set_ptr(session, &conn_ref);
        ngtcp2_conn_set_tls_native_handle(conn, session);
        return {};
    }

    bool agreed_protocol() const {
        gnutls_datum_t selected{};
        if (gnutls_alpn_get_selected_protocol(session, &selected) != 0) return false;
        const std::string& wanted = config->alpn();
        // The selected name carries no terminator, so the length is compared before the bytes.
        return selected.size == wanted.size() && std::equal(wanted.begin(), wanted.end(), selected.data);
    }

    // ---------------------------------------------------------------- transport callbacks

    Stream* find(StreamId id) {
        const auto it = streams.find(id);
        return it == streams.end() ? nullptr : &it->second;
    }

    static int on_stream_data(ngtcp2_conn* conn, std::uint32_t flags, StreamId id, std::uint64_t, const std::uint8_t* data,
                              std::size_t size, void* self, void*) {
        Stream* s = static_cast<State*>(self)->find(id);
        // Only open_bidi_stream adds entries, so a stream the peer opened has none and its data
        // lands here too.
        if (s == nullptr || s->released) {
            // Nobody reads it: the bytes count as read at once.
            ngtcp2_conn_extend_max_stream_offset(conn, id, size);
            // The connection window is shared by the streams: without this credit, discarded bytes
            // would use it up and stall the others.
            ngtcp2_conn_extend_max_offset(conn, size);
            return 0;
        }
        // No credit is given back here; read_now does that when the bytes are taken.
        s->received.insert(s->received.end(), data, data + size);
        if ((flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0) s->fin_received = true;
        return 0;
    }

    static int on_acked(ngtcp2_conn*, StreamId id, std::uint64_t offset, std::uint64_t size, void* self, void*) {
        State& state = *static_cast<State*>(self);
        Stream* s = state.find(id);
        if (s == nullptr) return 0;
        // Acknowledgements come in stream order without overlap.
        const std::uint64_t end = std::min(offset + size, s->written);
        // on_stream_close sets acked to written, so this test also prevents a closed stream's
        // bytes from being subtracted twice.
        if (end > s->acked) {
            state.unacked -= end - s->acked;
            s->acked = end;
        }
        // Blocks are freed whole. With blocks of 10 and 5 bytes from offset 0, an acknowledgement
        // up to 12 frees the first and moves blocks_start to 10; the second waits for 15.
        while (!s->blocks.empty() && s->blocks_start + s->blocks.front().size() <= s->acked) {
            s->blocks_start += s->blocks.front().size();
            s->blocks.pop_front();
        }
        return 0;
    }

    static int on_stream_close(ngtcp2_conn*, std::uint32_t, StreamId id, std::uint64_t, void* self, void*) {
        State& state = *static_cast<State*>(self);
        Stream* s = state.find(id);
        if (s == nullptr) return 0;
        s->closed = true;
        // Bytes in flight on a closed stream will never be acknowledged.
        state.unacked -= s->unacked();
        s->acked = s->written;
        s->blocks.clear();
        // An owner that has not released the stream may still read buffered bytes, so the entry
        // then stays until release.
        if (s->released) state.streams.erase(id);
        return 0;
    }

    // ---------------------------------------------------------------- packets

    void send(std::span<const std::uint8_t> packet) {
        std::error_code lost;  // a datagram the socket cannot take is a lost packet
        socket.send_to(asio::buffer(packet.data(), packet.size()), address, 0, lost);
        ++counters.datagrams_sent;
        counters.bytes_sent += packet.size();
    }

    void on_datagram(std::span<const std::uint8_t> datagram) {
        // The peer evidently has not seen the close yet, so each datagram is answered with the
        // same stored packet and ngtcp2 is no longer involved.
        if (phase == Phase::kClosing) {
            send(close_packet);
            return;
        }
        ++counters.datagrams_received;
        counters.bytes_received += datagram.size();
        ngtcp2_pkt_info info{};
        // The callbacks run inside this call. What they recorded, such as protocol_refused, is
        // complete when it returns and is acted on below.
        const int rv = ngtcp2_conn_read_pkt(conn, &path, &info, datagram.data(), datagram.size(),
                                            timestamp(Clock::now()));
        if (rv != 0) {
            fail(rv);
            return;
        }
        if (protocol_refused) {
            // The handshake's last packets go first, so that the service can
            // read the close that follows them.
            flush();
            ngtcp2_connection_close_error error;
            ngtcp2_connection_close_error_default(&error);
            ngtcp2_connection_close_error_set_transport_error_tls_alert(&error, kNoApplicationProtocolAlert, nullptr, 0);
            send_close(error);
            end(Error("the service agreed on no application protocol"));
            return;
        }
        // Flushing before waking the waiters sends acknowledgements and puts newly granted credit
        // to use for data already buffered.
        flush();
        notify_change();
    }

    void on_timer() {
        if (phase == Phase::kClosing) {
            // close waits for the same moment, so whichever wakes first ends the connection.
            if (Clock::now() >= closing_until) end(Error("the connection was closed"));
            return;
        }
        // Lets ngtcp2 act on what has run out, such as loss detection, keep-alive or the idle
        // timeout; the flush after it sends the resulting packets.
        const int rv = ngtcp2_conn_handle_expiry(conn, timestamp(Clock::now()));
        if (rv != 0) {
            fail(rv);
            return;
        }
        flush();
        notify_change();
    }

    // The next stream data the transport may take: up to kMaxVectors pieces of
    // the unsent bytes.
    std::size_t unsent_pieces(const Stream& s, std::array<ngtcp2_vec, kMaxVectors>& pieces) const {
        std::size_t count = 0;
        std::uint64_t start = s.blocks_start;
        for (const std::vector<std::uint8_t>& block : s.blocks) {
            const std::uint64_t end = start + block.size();
            if (end > s.sent) {
                // With blocks of 50 and 30 bytes from offset 100 and sent at 120, the first block
                // ends at 150 and gives its last 30 bytes (skip 20), and the second gives all 30.
                const std::size_t skip = s.sent > start ? static_cast<std::size_t>(s.sent - start) : 0;
                pieces[count++] = {const_cast<std::uint8_t*>(block.data()) + skip, block.size() - skip};
                if (count == pieces.size()) break;
            }
            start = end;
        }
        return count;
    }

    // Writes every packet the transport has ready: handshake, stream data of
    // each stream in turn, acknowledgements, probes; then arms the timer.
    void flush() {
        if (phase != Phase::kOpen) return;
        const ngtcp2_tstamp now = timestamp(Clock::now());
        std::array<std::uint8_t, 65'536> packet;
        const std::size_t packet_size = std::min(packet.size(), ngtcp2_conn_get_max_tx_udp_payload_size(conn));
        std::vector<StreamId> pending;
        for (const auto& [id, s] : streams) {
            // Closed or stopped streams can carry no more data, so offering them would only bring
            // errors back.
            if (s.has_unsent() && !s.closed && !s.stopped_code) pending.push_back(id);
        }
        std::size_t next = 0;
        for (;;) {
            // The id -1 makes ngtcp2 write packets without stream data. Handshake data and
            // acknowledgements therefore go out even with no stream pending.
            StreamId id = -1;
            std::array<ngtcp2_vec, kMaxVectors> pieces{};
            std::size_t piece_count = 0;
            std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
            Stream* s = nullptr;
            if (next < pending.size()) {
                id = pending[next];
                s = find(id);
                piece_count = unsent_pieces(*s, pieces);
                std::uint64_t offered = 0;
                for (std::size_t i = 0; i < piece_count; ++i) offered += pieces[i].len;
                // The end mark may go only with the final bytes. If sent is 120, 60 bytes are
                // offered and written is 180, the mark is set; with more than kMaxVectors blocks
                // left, the sum falls short and it waits for a later round.
                if (s->finish_requested && s->sent + offered == s->written) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
            }
            ngtcp2_ssize taken = -1;
            const ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn, nullptr, nullptr, packet.data(), packet_size, &taken,
                                                             flags, id, pieces.data(), piece_count, now);
            if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
                n == NGTCP2_ERR_STREAM_NOT_FOUND) {
                // The call produced no packet, so the loop simply tries again with the next
                // stream, or with -1 when none is left.
                ++next;  // this stream waits for the peer; the others may go on
                continue;
            }
            if (n < 0) {
                fail(static_cast<int>(n));
                return;
            }
            // taken stays -1 if the packet carries no frame of this stream, while 0 can mean a
            // frame with just the end mark. That is why 0 must pass the test.
            if (s != nullptr && taken >= 0) {
                s->sent += static_cast<std::uint64_t>(taken);
                // ngtcp2 may take only part of what was offered, and the end mark is then not
                // sent. It counts as sent only when the last byte went along.
                if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) != 0 && s->sent == s->written) s->fin_sent = true;
                if (!s->has_unsent()) ++next;
            }
            // Data that remains keeps its place in blocks; a later flush, run after a received
            // packet or an expired timer, picks it up at sent.
            if (n == 0) break;  // congestion, pacing or nothing left
            send({packet.data(), static_cast<std::size_t>(n)});
        }
        // Comes before arm_timer, because the expiry asked for there includes the pacing time set
        // here.
        ngtcp2_conn_update_pkt_tx_time(conn, now);
        arm_timer();
    }

    // Setting a new expiry cancels the wait in progress, and timer_loop then starts a new one. In
    // kClosed the timer is left alone so that the loop can end.
    void arm_timer() {
        if (phase == Phase::kClosing) {
            timer.expires_at(closing_until);
        } else if (phase == Phase::kOpen) {
            timer.expires_at(time_of(ngtcp2_conn_get_expiry(conn)));
        }
    }

    // ---------------------------------------------------------------- ends

    Error tls_failure() const {
        const unsigned status = gnutls_session_get_verify_cert_status(session);
        if (status != 0) {
            gnutls_datum_t printed{};
            std::string text = "the service's certificate was refused";
            if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &printed, 0) == 0) {
                text += ": ";
                text.append(reinterpret_cast<const char*>(printed.data), printed.size);
                while (!text.empty() && text.back() == ' ') text.pop_back();
                // GnuTLS allocates the printed text and leaves freeing it to the caller.
                gnutls_free(printed.data);
            }
            return Error(std::move(text));
        }
        if (const std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn); alert != 0) {
            const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
            return Error(std::string("the TLS handshake failed: ") + (name != nullptr ? name : "unknown alert"));
        }
        return Error("the TLS handshake failed");
    }

    Error peer_close() {
        ngtcp2_connection_close_error error;
        ngtcp2_conn_get_connection_close_error(conn, &error);
        if (error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) {
            // Recorded for application closes only: transport error codes are a separate number
            // space, and the same number would mean something else there.
            peer_application_code = error.error_code;
            return code_text("the peer closed the connection (code ", error.error_code, error.reason, error.reasonlen);
        }
        return code_text("the peer closed the connection (transport error ", error.error_code, error.reason,
                         error.reasonlen);
    }

    // A failure of the transport: the peer is told when the transport allows.
    void fail(int rv) {
        ngtcp2_connection_close_error error;
        ngtcp2_connection_close_error_default(&error);
        switch (rv) {
            // In these first three cases no close packet is sent: the peer has already closed, or
            // ngtcp2 has given the connection up.
            case NGTCP2_ERR_DRAINING: end(peer_close()); return;
            case NGTCP2_ERR_IDLE_CLOSE: end(Error("the connection timed out")); return;
            case NGTCP2_ERR_DROP_CONN: end(Error("the connection was dropped")); return;
            case NGTCP2_ERR_CRYPTO: {
                ngtcp2_connection_close_error_set_transport_error_tls_alert(&error, ngtcp2_conn_get_tls_alert(conn),
                                                                            nullptr, 0);
                Error failure = tls_failure();
                send_close(error);
                end(std::move(failure));
                return;
            }
            default:
                ngtcp2_connection_close_error_set_transport_error_liberr(&error, rv, nullptr, 0);
                send_close(error);
                end(Error(ngtcp2_strerror(rv)));
                return;
        }
    }

    // Gives none both when ngtcp2 reports an error and when it has nothing to write, for which it
    // returns 0.
    std::optional<std::vector<std::uint8_t>> close_packet_for(const ngtcp2_connection_close_error& error) {
        std::array<std::uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE> packet;
        const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn, nullptr, nullptr, packet.data(), packet.size(),
                                                                  &error, timestamp(Clock::now()));
        if (n <= 0) return std::nullopt;
        return std::vector<std::uint8_t>(packet.begin(), packet.begin() + n);
    }

    void send_close(const ngtcp2_connection_close_error& error) {
        if (auto packet = close_packet_for(error)) send(*packet);
    }

    // The connection is over: nothing is sent or received any more.
    void end(Error why) {
        // Later calls keep the earlier reason, so end may run more than once.
        if (!failure) failure = std::move(why);
        phase = Phase::kClosed;
        std::error_code ignored;
        // Closing the socket and cancelling the timer completes the pending waits of both loops.
        // They then see kClosed, finish, and drop their references to the State. The error is
        // ignored because set-up may have failed before the socket was opened.
        socket.close(ignored);
        timer.cancel();
        notify_change();
    }

    // ---------------------------------------------------------------- loops

    static asio::awaitable<void> receive_loop(std::shared_ptr<State> self) {
        // Larger than the biggest UDP payload, so no datagram is cut short.
        std::vector<std::uint8_t> buffer(65'536);
        asio::ip::udp::endpoint sender;
        while (self->phase != Phase::kClosed) {
            std::error_code ec;
            const std::size_t n = co_await self->socket.async_receive_from(
                asio::buffer(buffer), sender, asio::redirect_error(asio::use_awaitable, ec));
            // The phase is tested again after each wait, since end may have run while the loop was
            // suspended.
            if (self->phase == Phase::kClosed) break;
            if (ec == asio::error::connection_refused) continue;  // the handshake deadline decides
            if (ec) break;
            // Address and port must both match the service; other datagrams never reach ngtcp2.
            if (sender != self->address) continue;
            self->on_datagram({buffer.data(), n});
        }
    }

    static asio::awaitable<void> timer_loop(std::shared_ptr<State> self) {
        while (self->phase != Phase::kClosed) {
            std::error_code ec;
            co_await self->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (self->phase == Phase::kClosed) break;
            // The error code is not examined: a cancelled wait and an expired one both arrive
            // here, and the clock tells them apart.
            if (Clock::now() < self->timer.expiry()) continue;  // re-armed for later
            self->on_timer();
        }
    }

    Result<void> usable() const {
        if (failure) return std::unexpected(*failure);
        return {};
    }
};

// -------------------------------------------------------------------- Connection

Connection::Connection(std::shared_ptr<State> state) : state_(std::move(state)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // The replaced connection ends locally and the peer is sent nothing. To tell the peer,
        // close must be awaited first; the same goes for the destructor.
        if (state_) state_->end(Error("the connection was dropped"));
        state_ = std::move(other.state_);
    }
    return *this;
}

Connection::~Connection() {
    if (state_) state_->end(Error("the connection was dropped"));
}

// Returns as soon as the first packets are written, without waiting for the service; handshake
// waits for the outcome.
Result<Connection> Connection::start(asio::any_io_executor executor, SharedQuicConfig config,
                                     asio::ip::udp::endpoint address, std::string server_name) {
    auto state = std::make_shared<State>(executor, std::move(config), address);
    state->server_name = std::move(server_name);
    if (auto ready = state->set_up(); !ready) {
        state->end(ready.error());
        return std::unexpected(std::move(ready.error()));
    }
    // Each loop holds its own reference to the State. Only end makes them stop, which is why the
    // destructor of Connection calls it.
    asio::co_spawn(executor, State::receive_loop(state), asio::detached);
    asio::co_spawn(executor, State::timer_loop(state), asio::detached);
    state->flush();
    return Connection(std::move(state));
}

asio::awaitable<Result<void>> Connection::handshake(Deadline deadline) {
    // The copy keeps the State alive while this coroutine is suspended, even if the Connection is
    // moved or destroyed meanwhile. The other waiting calls do the same.
    const std::shared_ptr<State> s = state_;
    for (;;) {
        if (auto usable = s->usable(); !usable) co_return usable;
        if (s->established) co_return Result<void>{};
        if (!co_await s->changed.wait(deadline)) co_return std::unexpected(Error::timeout());
    }
}

asio::awaitable<Result<StreamId>> Connection::open_bidi_stream(Deadline deadline) {
    const std::shared_ptr<State> s = state_;
    for (;;) {
        if (auto usable = s->usable(); !usable) co_return std::unexpected(std::move(usable.error()));
        StreamId id = -1;
        const int rv = ngtcp2_conn_open_bidi_stream(s->conn, &id, nullptr);
        if (rv == 0) {
            // Added without a suspension in between, so the entry exists before the loops can
            // deliver anything for the stream.
            s->streams.try_emplace(id);
            co_return id;
        }
        // A reached stream limit is the one error worth waiting on: the peer can raise the limit,
        // and the packet that does so wakes the signal.
        if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) co_return std::unexpected(Error(ngtcp2_strerror(rv)));
        if (!co_await s->changed.wait(deadline)) co_return std::unexpected(Error::timeout());
    }
}

// Returns how many bytes were buffered, which may be fewer than given and says nothing about
// delivery.
asio::awaitable<Result<std::size_t>> Connection::write_some(StreamId stream, std::span<const std::uint8_t> bytes,
                                                            Deadline deadline) {
    const std::shared_ptr<State> s = state_;
    for (;;) {
        if (auto usable = s->usable(); !usable) co_return std::unexpected(std::move(usable.error()));
        Stream* st = s->find(stream);
        if (st == nullptr || st->finish_requested || st->released) {
            co_return std::unexpected(Error("the stream is closed for writing"));
        }
        if (st->stopped_code) {
            co_return std::unexpected(Error("the peer stopped the stream (code " + std::to_string(*st->stopped_code) + ")"));
        }
        // Comes after the checks, so an empty write still reports a failed or closed stream.
        if (bytes.empty()) co_return 0;
        const std::uint64_t window = s->config->transport().send_window;
        if (s->unacked < window) {
            // The window is shared by the streams: with 1000 bytes allowed and 900 unacknowledged,
            // a write of 300 takes 100. Acknowledgements make room for the rest.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(window - s->unacked, bytes.size()));
            // A copy, so the caller may reuse its buffer as soon as the call returns.
            st->blocks.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
            st->written += n;
            s->unacked += n;
            s->flush();
            co_return n;
        }
        if (!co_await s->changed.wait(deadline)) co_return std::unexpected(Error::timeout());
    }
}

Result<void> Connection::finish(StreamId stream) {
    if (auto usable = state_->usable(); !usable) return usable;
    Stream* st = state_->find(stream);
    if (st == nullptr || st->released) return std::unexpected(Error("the stream is closed for writing"));
    // Only a request: flush sends the end mark together with the last buffered byte, or alone if
    // none is left. A second call changes nothing.
    st->finish_requested = true;
    state_->flush();
    return {};
}

namespace {

// On the state itself, not through a Connection: a reader suspended in
// read_some keeps the state, while the Connection it was called on may move.
Result<std::optional<std::size_t>> read_now(Connection::State& s, StreamId stream, std::span<std::uint8_t> dest) {
    Stream* st = s.find(stream);
    if (st == nullptr || st->released) return std::unexpected(Error("the stream is closed for reading"));
    if (st->read_pos < st->received.size()) {
        const std::size_t n = std::min(dest.size(), st->received.size() - st->read_pos);
        std::copy_n(st->received.begin() + static_cast<std::ptrdiff_t>(st->read_pos), n, dest.begin());
        st->read_pos += n;
        if (st->read_pos == st->received.size()) {
            st->received.clear();
            st->read_pos = 0;
        }
        // After the connection has left kOpen, buffered bytes are still handed out but no credit
        // is sent for them.
        if (s.phase == Phase::kOpen && n > 0) {
            // Read bytes make room in both flow-control windows.
            ngtcp2_conn_extend_max_stream_offset(s.conn, stream, n);
            ngtcp2_conn_extend_max_offset(s.conn, n);
            s.flush();
        }
        return n;
    }
    if (st->reset_code) {
        return std::unexpected(Error("the peer reset the stream (code " + std::to_string(*st->reset_code) + ")"));
    }
    // An empty dest also gives 0, so a caller can take 0 for the end of the stream only when it
    // passed room for at least one byte.
    if (st->fin_received || dest.empty()) return std::size_t{0};
    if (auto usable = s.usable(); !usable) return std::unexpected(std::move(usable.error()));
    return std::nullopt;
}

}  // namespace

Result<std::optional<std::size_t>> Connection::try_read(StreamId stream, std::span<std::uint8_t> dest) {
    return read_now(*state_, stream, dest);
}

// The wait ends on every change of the connection, not just on data for this stream, hence the
// loop around read_now.
asio::awaitable<Result<std::size_t>> Connection::read_some(StreamId stream, std::span<std::uint8_t> dest,
                                                           Deadline deadline) {
    const std::shared_ptr<State> s = state_;
    for (;;) {
        auto read = read_now(*s, stream, dest);
        if (!read) co_return std::unexpected(std::move(read.error()));
        if (*read) co_return **read;
        if (!co_await s->changed.wait(deadline)) co_return std::unexpected(Error::timeout());
    }
}

std::optional<std::vector<std::uint8_t>> Connection::try_receive_datagram() {
    State& s = *state_;
    if (s.datagrams.empty()) return std::nullopt;
    std::vector<std::uint8_t> datagram = std::move(s.datagrams.front());
    s.datagrams.pop_front();
    // Gives the space back to the receive buffer, which the datagram callback checks before it
    // keeps another one.
    s.datagram_bytes -= datagram.size();
    return datagram;
}

Result<void> Connection::send_datagram(std::span<const std::uint8_t> bytes) {
    State& s = *state_;
    if (auto usable = s.usable(); !usable) return usable;
    std::array<std::uint8_t, 65'536> packet;
    const std::size_t packet_size = std::min(packet.size(), ngtcp2_conn_get_max_tx_udp_payload_size(s.conn));
    const ngtcp2_vec piece{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    int accepted = 0;
    const ngtcp2_ssize n =
        ngtcp2_conn_writev_datagram(s.conn, nullptr, nullptr, packet.data(), packet_size, &accepted,
                                    NGTCP2_WRITE_DATAGRAM_FLAG_NONE, 0, &piece, 1, timestamp(Clock::now()));
    if (n < 0) return std::unexpected(Error(ngtcp2_strerror(static_cast<int>(n))));
    // ngtcp2 may fill the packet with other frames and leave the datagram out, so the packet is
    // sent whatever accepted says.
    if (n > 0) s.send({packet.data(), static_cast<std::size_t>(n)});
    s.flush();
    // The datagram is not queued: when it was not accepted, the caller has to decide whether to
    // try again.
    if (accepted == 0) return std::unexpected(Error("the datagram did not fit"));
    return {};
}

Result<std::vector<std::uint8_t>> Connection::export_keying_material(std::string_view label, std::size_t size) {
    State& s = *state_;
    if (auto usable = s.usable(); !usable) return std::unexpected(std::move(usable.error()));
    std::vector<std::uint8_t> out(size);
    // The keys exist only after the handshake, so an earlier call gets an error, not zero bytes.
    if (!s.established ||
        gnutls_prf_rfc5705(s.session, label.size(), label.data(), 0, nullptr, size, reinterpret_cast<char*>(out.data())) !=
            0) {
        return std::unexpected(Error("TLS exporter unavailable"));
    }
    return out;
}

LinkCounters Connection::counters() const { return state_->counters; }

std::optional<std::uint64_t> Connection::peer_application_code() const { return state_->peer_application_code; }

// Still false during the closing period, although other calls already fail then.
bool Connection::closed() const { return state_->phase == Phase::kClosed; }

// The pointer is not owned: the signal must outlive the connection or be taken off again with a
// null pointer. A later call replaces the earlier watcher.
void Connection::watch(Signal* watcher) { state_->watcher = watcher; }

// Gives up the owner's interest in the stream; unknown or already released streams are ignored. If
// the transport still needs the entry, on_stream_close removes it later.
void Connection::release(StreamId stream) {
    State& s = *state_;
    Stream* st = s.find(stream);
    if (st == nullptr || st->released) return;
    st->released = true;
    if (s.phase == Phase::kOpen && !st->closed) {
        // A half that has already ended is left alone. After finish the write side is not shut
        // down, so buffered bytes and the end mark are still delivered.
        if (!st->fin_received && !st->reset_code) ngtcp2_conn_shutdown_stream_read(s.conn, stream, 0);
        if (!st->finish_requested) ngtcp2_conn_shutdown_stream_write(s.conn, stream, 0);
        // Bytes that arrived and will never be read still leave the window.
        const std::size_t unread = st->received.size() - st->read_pos;
        // Only the connection window gets credit, since nothing more is to be read from this
        // stream.
        if (unread > 0) ngtcp2_conn_extend_max_offset(s.conn, unread);
        s.flush();
    }
    st->received.clear();
    st->read_pos = 0;
    if (st->closed || s.phase != Phase::kOpen) s.streams.erase(stream);
}

// Sends the application's code and reason, then stays for the closing period to answer late
// datagrams. It returns at once if the connection is already closing or closed.
asio::awaitable<void> Connection::close(std::uint64_t code, std::string_view reason) {
    const std::shared_ptr<State> s = state_;
    if (s->phase != Phase::kOpen) co_return;
    ngtcp2_connection_close_error error;
    ngtcp2_connection_close_error_set_application_error(
        &error, code, reinterpret_cast<std::uint8_t*>(const_cast<char*>(reason.data())), reason.size());
    auto packet = s->close_packet_for(error);
    if (!packet) {
        s->end(Error("the connection was closed"));
        co_return;
    }
    s->close_packet = std::move(*packet);
    s->send(s->close_packet);
    s->closing_until = Clock::now() + closing_period(std::chrono::nanoseconds(ngtcp2_conn_get_pto(s->conn)));
    // Has to be set before arm_timer, which picks the closing deadline or ngtcp2's expiry by the
    // phase.
    s->phase = Phase::kClosing;
    s->failure = Error("the connection was closed");
    s->arm_timer();
    while (s->phase != Phase::kClosed) {
        // A false result means the deadline has passed. If on_timer ended the connection first,
        // the phase stops the loop instead.
        if (!co_await s->changed.wait(s->closing_until)) s->end(Error("the connection was closed"));
    }
}

std::chrono::nanoseconds closing_period(std::chrono::nanoseconds probe_timeout) {
    const std::chrono::nanoseconds longest = kMaxClosingPeriod;
    // Dividing the limit instead of multiplying the input avoids overflow for a huge probe
    // timeout. With a limit of 10 ns, 10 / 3 is 3: a timeout of 3 gives 9, and 4 gives 10 instead
    // of 12.
    if (probe_timeout > longest / 3) return longest;
    return 3 * probe_timeout;
}

// The one deadline covers the whole transfer. On an error, part of the bytes may already have been
// buffered or sent, and the count is not reported.
asio::awaitable<Result<void>> send_all(Connection& connection, StreamId stream, std::span<const std::uint8_t> bytes,
                                       Deadline deadline) {
    while (!bytes.empty()) {
        auto written = co_await connection.write_some(stream, bytes, deadline);
        if (!written) co_return std::unexpected(std::move(written.error()));
        // Each round makes progress, because write_some waits for room and never returns 0 for a
        // span that is not empty.
        bytes = bytes.subspan(*written);
    }
    co_return Result<void>{};
}

}  // namespace qm_net
