/*
 * Runs an ngtcp2 and GnuTLS server on one background thread that owns the socket, the connections
 * and their timers. A received datagram is routed by sender address to a peer, which lets the
 * transport read it, runs the handlers and then flushes whatever can be sent. In login mode a
 * finished request stream gets one answer; in world mode frames and datagrams go to handlers that
 * write back through the peer. Tests read the recorded requests, clients and closes under a mutex,
 * and other work from outside is posted to the service's thread.
 */
#include "qm_net/testing/quic_server.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <optional>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/ip/udp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qm_net::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The transport's timestamps come from the same steady clock as the timers, so flush() can turn an
// expiry straight back into a time point.
ngtcp2_tstamp now_ts() {
    return static_cast<ngtcp2_tstamp>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

void random_bytes(std::uint8_t* dest, std::size_t size) { gnutls_rnd(GNUTLS_RND_RANDOM, dest, size); }

// Send and receive state of one stream. Login mode uses received, answer and the flags after it;
// world mode uses the blocks and the world flags, with received as its input buffer.
struct ServerStream {
    // World mode: written bytes stay in blocks that never move until the
    // connection goes, since the transport refers to them until acknowledged.
    std::deque<std::string> blocks;
    // Position of the next unsent byte. With the blocks "abc" and "de", after four bytes block is
    // 1 and block_sent is 1; when all is sent, block equals the number of blocks.
    std::size_t block = 0;         // the block being sent
    std::size_t block_sent = 0;    // of it
    // The first flag says the end of the stream was asked for, the second that the transport has
    // taken it.
    bool world_finish = false;
    bool world_fin_sent = false;
    // Login mode collects the whole request here. In world mode cut_frames() removes complete
    // frames, leaving the start of the next one.
    std::string received;
    std::string answer;  // stays in place until the connection goes
    std::size_t sent = 0;
    // Set once the request was handled, even for a silent answer, which leaves answer empty and
    // finish false so that flush() finds nothing to send.
    bool answered = false;
    bool finish = false;
    bool fin_sent = false;

    // World mode: nothing written is still waiting for the transport.
    bool world_sent() const { return block >= blocks.size() && (!world_finish || world_fin_sent); }
};

}  // namespace

struct QuicTestServer::Impl {
    struct Peer;

    explicit Impl(Options o) : options(std::move(o)), io(std::make_unique<asio::io_context>()) {
        check(gnutls_certificate_allocate_credentials(&credentials));
        const gnutls_datum_t chain{reinterpret_cast<unsigned char*>(options.identity.chain_pem.data()),
                                   static_cast<unsigned>(options.identity.chain_pem.size())};
        const gnutls_datum_t key{reinterpret_cast<unsigned char*>(options.identity.key_pem.data()),
                                 static_cast<unsigned>(options.identity.key_pem.size())};
        check(gnutls_certificate_set_x509_key_mem(credentials, &chain, &key, GNUTLS_X509_FMT_PEM));
        // QUIC requires TLS 1.3, so the other versions are switched off, along with the middlebox
        // compatibility mode that QUIC does not allow.
        check(gnutls_priority_init(&priority, "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE", nullptr));
        const asio::ip::udp::endpoint here(asio::ip::make_address(options.address), options.port);
        socket.emplace(*io);
        socket->open(here.protocol());
        // The programs a test starts (a virtual display) must not keep the
        // port open after the server is gone: a server started again on it
        // could not bind it.
        ::fcntl(socket->native_handle(), F_SETFD, FD_CLOEXEC);
        socket->bind(here);
        // Read back after the bind, so a requested port of 0 becomes the one the system picked.
        // Each peer's path points into this object, so it must keep its place and value.
        local = socket->local_endpoint();
    }

    // The sessions go before the credentials they use, and every socket and
    // timer before the runtime that drives them.
    ~Impl() {
        // A peer is also held by its timer coroutine, so clearing the map may not destroy it;
        // resetting the runtime does, still ahead of the credentials.
        repeats.clear();
        peers.clear();
        socket.reset();
        io.reset();
        gnutls_priority_deinit(priority);
        gnutls_certificate_free_credentials(credentials);
    }

    static void check(int rv) {
        if (rv < 0) throw std::runtime_error(gnutls_strerror(rv));
    }

    Options options;
    std::unique_ptr<asio::io_context> io;
    std::optional<asio::ip::udp::socket> socket;
    asio::ip::udp::endpoint local;
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_priority_t priority = nullptr;
    // One connection per client address and port. A dead peer stays here until another datagram
    // comes from its address.
    std::map<asio::ip::udp::endpoint, std::shared_ptr<Peer>> peers;
    std::vector<std::shared_ptr<asio::steady_timer>> repeats;
    std::thread thread;

    mutable std::mutex mutex;  // guards what the tests read
    std::vector<std::string> requests;
    std::vector<SeenClient> clients;
    std::vector<SeenClose> closes;
    std::size_t handshakes = 0;

    asio::awaitable<void> receive_loop();
    void on_datagram(const asio::ip::udp::endpoint& from, std::span<const std::uint8_t> data);
};

// One client connection, used on the service's thread. It is shared between the map, its timer
// loop and delayed actions, so it can outlive its map entry. Callbacks of the transport just store
// what arrived; dispatch() and flush() act on it after the packet has been read.
struct QuicTestServer::Impl::Peer : WorldPeer, std::enable_shared_from_this<QuicTestServer::Impl::Peer> {
    Impl& server;
    // Stays 0 until the handshake finishes and gives the real number.
    std::size_t number = 0;
    // The stream that last brought data. While it is -1 the client has sent none, and frames
    // written by a handler are dropped.
    std::int64_t world_stream = -1;
    std::deque<std::pair<std::uint16_t, std::vector<std::uint8_t>>> arrived_frames;
    std::deque<std::vector<std::uint8_t>> arrived_datagrams;
    asio::ip::udp::endpoint remote;
    asio::steady_timer timer;
    ngtcp2_conn* conn = nullptr;
    gnutls_session_t session = nullptr;
    ngtcp2_crypto_conn_ref ref{};
    // Holds pointers to the server's local address and to remote, not copies, so neither may move
    // while the connection lives.
    ngtcp2_path path{};
    std::map<std::int64_t, ServerStream> streams;
    bool dead = false;
    std::optional<SeenClose> closed_by_client;
    // A close the world asked for, held until what it wrote before is out: a
    // close discards unsent stream data, and the transport may hold data back
    // for pacing or congestion when it is written.
    struct PendingClose {
        std::uint64_t code;
        std::string reason;
    };
    std::optional<PendingClose> pending_close;
    // No more world actions: dead, or closing once the writes are out.
    bool closing() const { return dead || pending_close.has_value(); }

    Peer(Impl& s, asio::ip::udp::endpoint r) : server(s), remote(r), timer(*s.io) {}
    ~Peer() {
        if (conn != nullptr) ngtcp2_conn_del(conn);
        if (session != nullptr) gnutls_deinit(session);
    }

    // Sets up the transport and its TLS session for a first packet. On false the caller drops the
    // peer, and the destructor frees whatever was created before the failure.
    bool start(const ngtcp2_pkt_hd& hd) {
        path.local = {const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(server.local.data())),
                      static_cast<ngtcp2_socklen>(server.local.size())};
        path.remote = {reinterpret_cast<ngtcp2_sockaddr*>(remote.data()), static_cast<ngtcp2_socklen>(remote.size())};
        ngtcp2_callbacks cb{};
        // The ngtcp2 crypto helpers do the handshake and packet protection; the lambdas below
        // supply randomness and connection ids and pass events to the peer.
        cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
        cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
        cb.encrypt = ngtcp2_crypto_encrypt_cb;
        cb.decrypt = ngtcp2_crypto_decrypt_cb;
        cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
        cb.update_key = ngtcp2_crypto_update_key_cb;
        cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
        cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
        cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
        cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
        cb.rand = [](std::uint8_t* dest, std::size_t size, const ngtcp2_rand_ctx*) { random_bytes(dest, size); };
        cb.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t size, void*) {
            cid->datalen = size;
            random_bytes(cid->data, size);
            random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
            return 0;
        };
        cb.handshake_completed = [](ngtcp2_conn* c, void* self) {
            static_cast<Peer*>(self)->on_handshake(c);
            return 0;
        };
        cb.recv_datagram = [](ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t size, void* self) {
            // Handled once the packet is read: the transport takes no writes
            // from inside its callbacks.
            static_cast<Peer*>(self)->arrived_datagrams.emplace_back(data, data + size);
            return 0;
        };
        cb.recv_stream_data = [](ngtcp2_conn* c, std::uint32_t flags, std::int64_t id, std::uint64_t,
                                 const std::uint8_t* data, std::size_t size, void* self, void*) {
            // Gives the flow-control credit back as soon as data arrives. Without these calls a
            // client would stall after 8 MiB on a stream or 64 MiB on the connection.
            ngtcp2_conn_extend_max_stream_offset(c, id, size);
            ngtcp2_conn_extend_max_offset(c, size);
            static_cast<Peer*>(self)->on_stream_data(id, flags, data, size);
            return 0;
        };

        ngtcp2_settings settings;
        ngtcp2_settings_default(&settings);
        settings.initial_ts = now_ts();
        ngtcp2_transport_params params;
        ngtcp2_transport_params_default(&params);
        params.initial_max_streams_bidi = 100;
        // Remote means streams the client opens, the ones that carry its requests; local covers
        // streams opened from this side.
        params.initial_max_stream_data_bidi_remote = 8 * 1024 * 1024;
        params.initial_max_stream_data_bidi_local = 8 * 1024 * 1024;
        params.initial_max_data = 64 * 1024 * 1024;
        // Datagrams for the world; the login service takes them only when
        // asked to.
        if (server.options.on_frame || server.options.login_datagrams) params.max_datagram_frame_size = 65'535;
        params.max_idle_timeout = 30 * NGTCP2_SECONDS;
        // The client compares this with the destination id of its first packet and fails the
        // handshake if they differ.
        params.original_dcid = hd.dcid;
        params.stateless_reset_token_present = 1;
        random_bytes(params.stateless_reset_token, sizeof(params.stateless_reset_token));
        ngtcp2_cid scid{};
        scid.datalen = 18;
        random_bytes(scid.data, scid.datalen);
        // The id the client chose for itself becomes the destination of packets sent to it. The
        // last argument is the pointer each callback receives as self.
        if (ngtcp2_conn_server_new(&conn, &hd.scid, &scid, &path, hd.version, &cb, &settings, &params, nullptr, this) !=
            0) {
            conn = nullptr;
            return false;
        }
        if (gnutls_init(&session, GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA) != 0) {
            session = nullptr;
            return false;
        }
        if (ngtcp2_crypto_gnutls_configure_server_session(session) != 0) return false;
        gnutls_priority_set(session, server.priority);
        gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, server.credentials);
        if (!server.options.alpn.empty()) {
            const gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(server.options.alpn.data()),
                                      static_cast<unsigned>(server.options.alpn.size())};
            // Mandatory makes the handshake fail when the client does not offer this protocol,
            // instead of going on without one.
            gnutls_alpn_set_protocols(session, &alpn, 1, GNUTLS_ALPN_MANDATORY);
        }
        // The crypto helpers find the connection from the TLS session through this reference, so
        // it is a member and lives as long as the session.
        ref.get_conn = [](ngtcp2_crypto_conn_ref* r) { return static_cast<Peer*>(r->user_data)->conn; };
        ref.user_data = this;
        gnutls_session_set_ptr(session, &ref);
        ngtcp2_conn_set_tls_native_handle(conn, session);
        return true;
    }

    void on_handshake(ngtcp2_conn* c) {
        const ngtcp2_transport_params* p = ngtcp2_conn_get_remote_transport_params(c);
        SeenClient seen;
        if (p != nullptr) {
            // The transport counts in nanoseconds: an idle time-out of 30 s arrives as
            // 30,000,000,000 and is stored as 30,000.
            seen.max_idle_timeout_ms = p->max_idle_timeout / NGTCP2_MILLISECONDS;
            seen.initial_max_streams_bidi = p->initial_max_streams_bidi;
            seen.initial_max_streams_uni = p->initial_max_streams_uni;
            seen.initial_max_stream_data_bidi_local = p->initial_max_stream_data_bidi_local;
            seen.initial_max_data = p->initial_max_data;
            seen.max_datagram_frame_size = p->max_datagram_frame_size;
        }
        seen.streams_the_service_may_open = ngtcp2_conn_get_streams_bidi_left(c);
        std::lock_guard lock(server.mutex);
        server.clients.push_back(seen);
        // Takes the count before it goes up, so the first finished handshake is number 0.
        number = server.handshakes;
        ++server.handshakes;
    }

    // Runs inside the transport's read callback, so it stores results and sends nothing;
    // on_packet() flushes afterwards. A login request is handled once, when the end of its stream
    // arrives.
    void on_stream_data(std::int64_t id, std::uint32_t flags, const std::uint8_t* data, std::size_t size) {
        ServerStream& s = streams[id];
        s.received.append(reinterpret_cast<const char*>(data), size);
        if (server.options.on_frame) {
            world_stream = id;
            cut_frames(s);
            return;
        }
        if ((flags & NGTCP2_STREAM_DATA_FLAG_FIN) == 0 || s.answered) return;
        // Drops the length prefix: 00 00 00 02 'h' 'i' gives "hi". A request shorter than four
        // bytes reaches the handler as it is.
        const std::string body = s.received.size() >= 4 ? s.received.substr(4) : s.received;
        {
            std::lock_guard lock(server.mutex);
            server.requests.push_back(body);
        }
        // The numbered handler wins over the plain one. With neither set, the default answer ends
        // the stream without any bytes.
        Answer answer = server.options.on_request ? server.options.on_request(number, body)
                        : server.options.handler  ? server.options.handler(body)
                                                  : Answer{};
        s.answered = true;
        if (answer.silent) return;
        s.answer = std::move(answer.bytes);
        s.finish = answer.finish;
    }

    // Takes complete frames off the front of the buffer and leaves a partial one for the next
    // call. The length counts the two type bytes: 05 00 00 00 07 01 'a' 'b' 'c' has n = 5, type
    // 0x0107 and a payload of 3 bytes, and 4 + 5 = 9 bytes are removed.
    void cut_frames(ServerStream& s) {
        for (;;) {
            if (s.received.size() < 6) return;
            const auto* b = reinterpret_cast<const std::uint8_t*>(s.received.data());
            const std::uint32_t n = b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
            if (n < 2 || s.received.size() < 4 + static_cast<std::size_t>(n)) return;
            const auto type = static_cast<std::uint16_t>(b[4] | b[5] << 8);
            std::vector<std::uint8_t> payload(b + 6, b + 4 + n);
            s.received.erase(0, 4 + static_cast<std::size_t>(n));
            arrived_frames.emplace_back(type, std::move(payload));
        }
    }

    // The world handlers, in arrival order, outside the transport's callbacks.
    void dispatch() {
        // Each item leaves the queue before its handler runs, and closing() is asked again each
        // time because a handler may close the connection; what is left then stays unhandled.
        // Waiting frames go before waiting datagrams, so order holds within each kind but not
        // between them.
        while (!closing() && !arrived_frames.empty()) {
            auto [type, payload] = std::move(arrived_frames.front());
            arrived_frames.pop_front();
            server.options.on_frame(*this, type, std::move(payload));
        }
        while (!closing() && !arrived_datagrams.empty()) {
            auto datagram = std::move(arrived_datagrams.front());
            arrived_datagrams.pop_front();
            if (server.options.on_datagram) server.options.on_datagram(*this, std::move(datagram));
        }
    }

    // WorldPeer, on the service's thread.
    std::size_t index() const override { return number; }
    void send_raw(std::string_view bytes) override {
        if (closing() || world_stream < 0) return;
        // The bytes are copied into a block of their own. Adding at the end of a deque does not
        // move its elements, so pointers the transport holds into earlier blocks stay valid.
        streams[world_stream].blocks.emplace_back(bytes);
        flush();
    }
    void send_frame(std::uint16_t type, std::span<const std::uint8_t> payload) override {
        // The length includes the type: a payload of 3 bytes gives 5, written as 05 00 00 00.
        const auto n = static_cast<std::uint32_t>(payload.size() + 2);
        std::string bytes;
        for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((n >> shift) & 0xff);
        bytes += static_cast<char>(type & 0xff);
        bytes += static_cast<char>(type >> 8);
        bytes.append(reinterpret_cast<const char*>(payload.data()), payload.size());
        send_raw(bytes);
    }
    void finish_stream() override {
        if (closing() || world_stream < 0) return;
        streams[world_stream].world_finish = true;
        flush();
    }
    void send_datagram(std::span<const std::uint8_t> bytes) override {
        if (closing()) return;
        std::array<std::uint8_t, 1500> packet;
        const ngtcp2_vec piece{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
        int accepted = 0;
        // Datagrams are unreliable, so there is one attempt and nothing is queued for later. The
        // flush that follows sends other waiting data and sets the timer again.
        const ngtcp2_ssize n = ngtcp2_conn_writev_datagram(conn, nullptr, nullptr, packet.data(), packet.size(),
                                                           &accepted, NGTCP2_WRITE_DATAGRAM_FLAG_NONE, 0, &piece, 1,
                                                           now_ts());
        if (n > 0) send({packet.data(), static_cast<std::size_t>(n)});
        flush();
    }
    void close(std::uint64_t code, std::string_view reason) override {
        if (closing()) return;
        // From here closing() is true and later writes are refused. The flush sends the close at
        // once if nothing is waiting; otherwise a later flush does.
        pending_close = PendingClose{code, std::string(reason)};
        flush();
    }
    void close_now() {
        ngtcp2_connection_close_error e;
        ngtcp2_connection_close_error_set_application_error(
            &e, pending_close->code, reinterpret_cast<std::uint8_t*>(pending_close->reason.data()),
            pending_close->reason.size());
        std::array<std::uint8_t, 1500> packet;
        const ngtcp2_ssize n =
            ngtcp2_conn_write_connection_close(conn, nullptr, nullptr, packet.data(), packet.size(), &e, now_ts());
        if (n > 0) send({packet.data(), static_cast<std::size_t>(n)});
        die();
    }
    std::vector<std::uint8_t> exported(std::string_view label, std::size_t size) override {
        std::vector<std::uint8_t> out(size);
        // The TLS exporter without a context: the client gets the same bytes for the same label
        // and size.
        gnutls_prf_rfc5705(session, label.size(), label.data(), 0, nullptr, size, reinterpret_cast<char*>(out.data()));
        return out;
    }
    std::optional<SeenClose> client_close() const override { return closed_by_client; }
    void after(std::chrono::milliseconds delay, std::function<void(WorldPeer&)> action) override {
        auto timer = std::make_shared<asio::steady_timer>(*server.io, delay);
        // The handler holds the timer and the peer, so both live until it fires. A connection that
        // is closing by then skips the action.
        timer->async_wait([timer, action = std::move(action), self = shared_from_this()](std::error_code ec) {
            if (!ec && !self->closing()) action(*self);
        });
    }

    // World mode: the blocks written on each stream, in order.
    void flush_world(ServerStream& s, std::int64_t id, std::array<std::uint8_t, 1500>& packet, ngtcp2_tstamp ts) {
        // Also runs with no block left when the end of the stream has still to go out; that write
        // carries no data, just the FIN flag.
        while (!dead && (s.block < s.blocks.size() || (s.world_finish && !s.world_fin_sent))) {
            ngtcp2_vec piece{nullptr, 0};
            // With three blocks this is false at block 1 and true at block 2. It is true as well
            // once no block is left, so a late finish still gets its flag.
            const bool last = s.block + 1 >= s.blocks.size();
            if (s.block < s.blocks.size()) {
                std::string& b = s.blocks[s.block];
                piece = {reinterpret_cast<std::uint8_t*>(b.data()) + s.block_sent, b.size() - s.block_sent};
            }
            const std::uint32_t flags =
                s.world_finish && last ? NGTCP2_WRITE_STREAM_FLAG_FIN : NGTCP2_WRITE_STREAM_FLAG_NONE;
            ngtcp2_ssize taken = -1;
            const ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn, nullptr, nullptr, packet.data(), packet.size(),
                                                             &taken, flags, id, &piece, piece.len > 0 ? 1 : 0, ts);
            // The client's flow control has no room, or the stream can no longer be written. The
            // position is kept, so a later flush starts from the same byte.
            if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
                n == NGTCP2_ERR_STREAM_NOT_FOUND) {
                return;
            }
            if (n < 0) {
                die();
                return;
            }
            // A negative value means the packet took nothing from this stream, though it may carry
            // other frames and still has to be sent. Zero is a valid result for a lone end of
            // stream.
            if (taken >= 0) {
                s.block_sent += static_cast<std::size_t>(taken);
                if (s.block < s.blocks.size() && s.block_sent == s.blocks[s.block].size()) {
                    ++s.block;
                    s.block_sent = 0;
                }
                // The end goes out only with the last byte, so it counts as sent once the final
                // block has been taken whole.
                if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) != 0 && s.block >= s.blocks.size()) s.world_fin_sent = true;
            }
            // Congestion control or pacing allows no packet now; an acknowledgement or the timer
            // leads to another flush.
            if (n == 0) return;
            send({packet.data(), static_cast<std::size_t>(n)});
        }
    }

    // Called when reading a packet put the connection into the draining state, which means the
    // client sent a close. One copy stays with the peer for its handlers, the other goes to the
    // list tests read.
    void record_close() {
        ngtcp2_connection_close_error e;
        ngtcp2_conn_get_connection_close_error(conn, &e);
        SeenClose seen;
        seen.code = e.error_code;
        seen.reason.assign(reinterpret_cast<const char*>(e.reason), e.reasonlen);
        seen.application = e.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
        closed_by_client = seen;
        std::lock_guard lock(server.mutex);
        server.closes.push_back(seen);
    }

    void on_packet(std::span<const std::uint8_t> data) {
        ngtcp2_pkt_info info{};
        const int rv = ngtcp2_conn_read_pkt(conn, &path, &info, data.data(), data.size(), now_ts());
        if (rv == NGTCP2_ERR_DRAINING) record_close();
        // After a client's close nothing may be sent back, so just other errors are answered with
        // a close of our own. Either way the peer is finished, and dispatch() is skipped.
        if (rv != 0) {
            if (rv != NGTCP2_ERR_DRAINING) refuse(rv);
            die();
            return;
        }
        dispatch();
        flush();
    }

    // Tells the client why its connection ends, so its tests need not wait
    // for a time-out.
    void refuse(int rv) {
        ngtcp2_connection_close_error e;
        ngtcp2_connection_close_error_default(&e);
        // A failed handshake reports its TLS alert, so the client sees the TLS cause; other
        // library errors are mapped to transport error codes.
        if (rv == NGTCP2_ERR_CRYPTO) {
            ngtcp2_connection_close_error_set_transport_error_tls_alert(&e, ngtcp2_conn_get_tls_alert(conn), nullptr, 0);
        } else {
            ngtcp2_connection_close_error_set_transport_error_liberr(&e, rv, nullptr, 0);
        }
        std::array<std::uint8_t, 1500> packet;
        const ngtcp2_ssize n =
            ngtcp2_conn_write_connection_close(conn, nullptr, nullptr, packet.data(), packet.size(), &e, now_ts());
        if (n > 0) send({packet.data(), static_cast<std::size_t>(n)});
    }

    void die() {
        // Guards against a second call, so on_gone runs once. The peer is not freed here because
        // callers further up still use it; cancelling the timer wakes timer_loop(), which sees
        // dead and lets go of its share.
        if (dead) return;
        dead = true;
        timer.cancel();
        if (server.options.on_gone) server.options.on_gone(*this);
    }

    // Sends all that the transport allows now: stream data first, then packets without any, then a
    // pending close. It must follow whatever changes the connection's state, since it also sets
    // the timer for the next deadline.
    void flush() {
        if (dead) return;
        std::array<std::uint8_t, 1500> packet;
        const ngtcp2_tstamp ts = now_ts();
        for (auto& [id, s] : streams) {
            if (server.options.on_frame) {
                flush_world(s, id, packet, ts);
                continue;
            }
            while (!dead && s.answered && (s.sent < s.answer.size() || (s.finish && !s.fin_sent))) {
                ngtcp2_vec piece{reinterpret_cast<std::uint8_t*>(s.answer.data()) + s.sent, s.answer.size() - s.sent};
                // The flag goes with each write, but the transport ends the stream only when the
                // last byte fits. An answer of 3000 bytes takes several packets, and fin_sent is
                // set when sent reaches 3000.
                const std::uint32_t flags = s.finish ? NGTCP2_WRITE_STREAM_FLAG_FIN : NGTCP2_WRITE_STREAM_FLAG_NONE;
                ngtcp2_ssize taken = -1;
                const ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn, nullptr, nullptr, packet.data(), packet.size(),
                                                                 &taken, flags, id, &piece, 1, ts);
                if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
                    n == NGTCP2_ERR_STREAM_NOT_FOUND) {
                    break;
                }
                if (n < 0) {
                    die();
                    return;
                }
                if (taken >= 0) {
                    s.sent += static_cast<std::size_t>(taken);
                    if (s.finish && s.sent == s.answer.size()) s.fin_sent = true;
                }
                if (n == 0) break;
                send({packet.data(), static_cast<std::size_t>(n)});
            }
        }
        // Handshake messages, acknowledgements and window updates belong to no stream written
        // above; without this loop a handshake could not finish.
        for (;;) {
            const ngtcp2_ssize n = ngtcp2_conn_write_pkt(conn, nullptr, nullptr, packet.data(), packet.size(), ts);
            if (n < 0) {
                die();
                return;
            }
            if (n == 0) break;
            send({packet.data(), static_cast<std::size_t>(n)});
        }
        // A stream still blocked keeps the close waiting, and the timer below stays armed so that
        // a later flush can try again.
        if (pending_close && std::all_of(streams.begin(), streams.end(),
                                         [](const auto& entry) { return entry.second.world_sent(); })) {
            close_now();
            return;
        }
        // Pacing needs to know when this batch went out, and the expiry is read after it because
        // the update can move the deadline.
        ngtcp2_conn_update_pkt_tx_time(conn, ts);
        const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn);
        // Setting a new expiry cancels the wait in timer_loop(), which then waits again on the new
        // time. The largest value means no deadline at all.
        timer.expires_at(expiry == UINT64_MAX
                             ? Clock::time_point::max()
                             : Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(expiry))));
    }

    void send(std::span<const std::uint8_t> packet) {
        std::error_code lost;
        // A send error is treated like a packet lost on the way: the transport sends again what is
        // not acknowledged.
        server.socket->send_to(asio::buffer(packet.data(), packet.size()), remote, 0, lost);
    }

    // Takes a shared pointer by value, so the peer lives as long as its loop does, even after the
    // map has dropped it.
    static asio::awaitable<void> timer_loop(std::shared_ptr<Peer> self) {
        while (!self->dead) {
            std::error_code ec;
            co_await self->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (self->dead) break;
            // An early wake-up means flush() moved the deadline, so the loop goes back to waiting.
            if (Clock::now() < self->timer.expiry()) continue;
            // Handles loss recovery and acknowledgements that are due. A non-zero result, such as
            // an idle time-out, ends the connection without a close packet.
            if (ngtcp2_conn_handle_expiry(self->conn, now_ts()) != 0) {
                self->die();
                break;
            }
            self->flush();
        }
    }
};

asio::awaitable<void> QuicTestServer::Impl::receive_loop() {
    // Larger than any UDP payload, so no datagram is cut short.
    std::vector<std::uint8_t> buffer(65'536);
    asio::ip::udp::endpoint from;
    for (;;) {
        std::error_code ec;
        const std::size_t n = co_await socket->async_receive_from(asio::buffer(buffer), from,
                                                                 asio::redirect_error(asio::use_awaitable, ec));
        // A closed socket ends the loop; other receive errors concern a single datagram and must
        // not stop the service.
        if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;
        if (ec) continue;
        on_datagram(from, {buffer.data(), n});
    }
}

void QuicTestServer::Impl::on_datagram(const asio::ip::udp::endpoint& from, std::span<const std::uint8_t> data) {
    auto it = peers.find(from);
    // A dead peer makes room for a new connection from the same address and port. The new datagram
    // then has to pass the first-packet check below like any other.
    if (it != peers.end() && it->second->dead) {
        peers.erase(it);
        it = peers.end();
    }
    if (it == peers.end()) {
        ngtcp2_pkt_hd hd;
        // Accepts a packet that can open a connection; strays, such as late packets of an ended
        // one, are ignored without a reply.
        if (ngtcp2_accept(&hd, data.data(), data.size()) != 0) return;
        auto peer = std::make_shared<Peer>(*this, from);
        if (!peer->start(hd)) return;
        it = peers.emplace(from, peer).first;
        asio::co_spawn(*io, Peer::timer_loop(peer), asio::detached);
    }
    // Holds its own share, so the peer stays alive through the call whatever happens to the map
    // entry.
    const std::shared_ptr<Peer> peer = it->second;
    peer->on_packet(data);
}

std::string framed(std::string_view body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string out;
    out.reserve(4 + body.size());
    // Highest byte first: a body of 258 bytes gets the prefix 00 00 01 02. World frames write
    // their length the other way round.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
    out += body;
    return out;
}

QuicTestServer::QuicTestServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
    // The loop is queued before the thread starts, so run() finds work and does not return at
    // once.
    asio::co_spawn(*impl_->io, impl_->receive_loop(), asio::detached);
    impl_->thread = std::thread([this] { impl_->io->run(); });
}

QuicTestServer::~QuicTestServer() {
    // Connected clients are told nothing, and on_gone does not run for connections still alive.
    // After the join no handler can run, so the state can be freed.
    impl_->io->stop();
    impl_->thread.join();
}

namespace {

void repeat_after(std::shared_ptr<asio::steady_timer> timer, std::chrono::nanoseconds period,
                  std::shared_ptr<std::function<void()>> action) {
    // Counts from the previous due time, not from now: with a period of 10 ms, a run due at 10
    // that starts at 13 is still followed by one due at 20. Runs that fell behind follow one
    // another without a pause.
    timer->expires_at(timer->expiry() + std::chrono::duration_cast<Clock::duration>(period));
    timer->async_wait([timer, period, action](std::error_code ec) {
        // A cancelled wait ends the chain and releases the timer and the action.
        if (ec) return;
        (*action)();
        repeat_after(timer, period, action);
    });
}

}  // namespace

void QuicTestServer::repeat(std::chrono::nanoseconds period, std::function<void()> action) {
    auto shared = std::make_shared<std::function<void()>>(std::move(action));
    // May be called from any thread: the timer and the list are touched on the service's thread,
    // where the action runs too.
    asio::post(*impl_->io, [impl = impl_.get(), period, shared] {
        // Starts with an expiry of now, so that adding one period gives the first run.
        auto timer = std::make_shared<asio::steady_timer>(*impl->io, Clock::now());
        impl->repeats.push_back(timer);
        repeat_after(timer, period, shared);
    });
}

std::uint16_t QuicTestServer::port() const { return impl_->local.port(); }

std::string QuicTestServer::server() const {
    const asio::ip::address a = impl_->local.address();
    // An IPv6 address needs brackets, or its own colons would run into the one before the port.
    const std::string host = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
    return host + ":" + std::to_string(port());
}

std::vector<std::string> QuicTestServer::requests() const {
    // Returns a copy made under the lock, so the test can read it while the service goes on
    // adding.
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::vector<SeenClient> QuicTestServer::clients() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->clients;
}

std::vector<SeenClose> QuicTestServer::closes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->closes;
}

std::size_t QuicTestServer::handshakes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->handshakes;
}

SilentEndpoint::SilentEndpoint(const std::string& address) {
    const asio::ip::address a = asio::ip::make_address(address);
    const asio::ip::udp::endpoint here(a, 0);
    fd_ = ::socket(a.is_v6() ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The bound socket is never read. Being bound is enough for the system to accept datagrams
    // instead of reporting the port as unreachable, so a client sees silence and not an error.
    if (fd_ < 0 || ::bind(fd_, here.data(), static_cast<socklen_t>(here.size())) != 0) {
        throw std::runtime_error("cannot bind a silent endpoint");
    }
    asio::ip::udp::endpoint bound = here;
    // The call needs the room available in the endpoint, not the length of the address now in it;
    // it then fills in the port the system picked.
    socklen_t size = static_cast<socklen_t>(bound.capacity());
    ::getsockname(fd_, bound.data(), &size);
    port_ = bound.port();
}

SilentEndpoint::~SilentEndpoint() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace qm_net::testing
