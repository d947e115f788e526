// libcurl's multi interface driven by the runtime: curl names the sockets it
// waits on and the time it wants to be called back; the runtime waits for
// them and hands each event back to curl.
#include <map>
#include <mutex>
#include <optional>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <curl/curl.h>

#include "qm_net/async.hpp"
#include "qm_net/packs/sync.hpp"

namespace qm_net::packs {
namespace {

// The watches map and the pending wait handlers share one Watch per socket. Descriptor numbers are
// reused, so a late handler tests `gone` on its own Watch and cannot report readiness for a newer
// socket with the same number.
struct Watch {
    explicit Watch(const asio::any_io_executor& executor) : descriptor(executor) {}
    asio::posix::stream_descriptor descriptor;
    int wanted = 0;  // CURL_POLL_IN, CURL_POLL_OUT or both
    bool reading = false;
    bool writing = false;
    bool gone = false;  // curl is done with the socket
};

// One GET in flight; curl's callbacks reach it through its easy handle.
struct Transfer {
    explicit Transfer(asio::any_io_executor executor) : finished(std::move(executor)) {}
    CURL* easy = nullptr;
    std::vector<std::uint8_t> body;
    std::uint64_t limit = 0;
    // Set by on_body before it makes curl fail; get reports it ahead of curl's own message, which
    // would just speak of a failed write.
    std::optional<std::string> refusal;  // why this side stopped the transfer
    bool done = false;
    CURLcode result = CURLE_OK;
    char error_text[CURL_ERROR_SIZE] = {};
    Signal finished;
};

// Any return value other than size * count makes curl end the transfer, which is how a bad status
// or an overlong body stops the download early.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        t.refusal = "status " + std::to_string(status);
        return CURL_WRITEFUNC_ERROR;
    }
    // The body never outgrows the limit, so the subtraction cannot wrap. With a limit of 10 and 6
    // bytes held, a piece of 4 is kept and a piece of 5 is refused.
    if (n > t.limit - t.body.size()) {
        t.refusal = "longer than the manifest lists";
        return CURL_WRITEFUNC_ERROR;
    }
    t.body.insert(t.body.end(), data, data + n);
    return n;
}

void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Ties one curl multi handle to the executor. Handlers hold shared pointers to it, so it can
// outlive the HttpClient; a null multi marks it as shut down. No lock guards its fields, so code
// touching them has to run one at a time.
struct HttpClient::Impl : std::enable_shared_from_this<Impl> {
    Impl(asio::any_io_executor e, HttpTimes t) : executor(std::move(e)), times(t), timer(executor) {}

    asio::any_io_executor executor;
    HttpTimes times;
    CURLM* multi = nullptr;
    asio::steady_timer timer;
    std::map<curl_socket_t, std::shared_ptr<Watch>> watches;

    // Curl goes first, because its cleanup may still call back into this object. Sockets left over
    // are released rather than closed, and the cancelled waits return without touching curl.
    void shut_down() {
        if (multi != nullptr) {
            curl_multi_cleanup(multi);
            multi = nullptr;
        }
        for (auto& [fd, watch] : watches) {
            watch->gone = true;
            watch->descriptor.release();
        }
        watches.clear();
        timer.cancel();
    }

    static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
        Impl& self = *static_cast<Impl*>(user);
        if (what == CURL_POLL_REMOVE) {
            if (const auto it = self.watches.find(fd); it != self.watches.end()) {
                it->second->gone = true;
                // The socket is curl's to close: the runtime only lets go.
                it->second->descriptor.release();
                self.watches.erase(it);
            }
            return 0;
        }
        std::shared_ptr<Watch>& watch = self.watches[fd];
        if (!watch) {
            watch = std::make_shared<Watch>(self.executor);
            std::error_code error;
            watch->descriptor.assign(fd, error);
            if (error) {
                self.watches.erase(fd);
                return -1;
            }
        }
        watch->wanted = what;
        self.arm(fd, watch);
        return 0;
    }

    static int on_timer(CURLM*, long timeout_ms, void* user) {
        Impl& self = *static_cast<Impl*>(user);
        if (timeout_ms < 0) {
            self.timer.cancel();
            return 0;
        }
        // A new expiry cancels the pending wait, so curl's latest request replaces the earlier
        // one. A timeout of 0 still goes through the executor, as curl must not be re-entered from
        // its own callback.
        self.timer.expires_after(std::chrono::milliseconds(timeout_ms));
        self.timer.async_wait([self = self.shared_from_this()](std::error_code error) {
            if (!error) self->act(CURL_SOCKET_TIMEOUT, 0);
        });
        return 0;
    }

    void arm(curl_socket_t fd, const std::shared_ptr<Watch>& watch) {
        arm_one(fd, watch, CURL_POLL_IN, &Watch::reading, asio::posix::stream_descriptor::wait_read, CURL_CSELECT_IN);
        arm_one(fd, watch, CURL_POLL_OUT, &Watch::writing, asio::posix::stream_descriptor::wait_write,
                CURL_CSELECT_OUT);
    }

    // One direction of a socket: waited for while curl wants it, handed to
    // curl when ready.
    void arm_one(curl_socket_t fd, const std::shared_ptr<Watch>& watch, int poll, bool Watch::*waiting,
                 asio::posix::stream_descriptor::wait_type direction, int event) {
        // CURL_POLL_INOUT passes this test for both directions. A wait already pending is left
        // alone, so there is at most one per direction.
        if ((watch->wanted & poll) == 0 || (*watch).*waiting) return;
        (*watch).*waiting = true;
        watch->descriptor.async_wait(direction, [self = shared_from_this(), watch, fd, waiting, event](std::error_code error) {
            (*watch).*waiting = false;
            // After release() the wait ends with an error, but a success may already have been
            // queued by then, hence the second test.
            if (error || watch->gone) return;
            self->act(fd, event);
            // A wait covers one event and has to be renewed. Curl may have dropped the socket or
            // changed `wanted` during act, so both are looked at afresh.
            if (!watch->gone) self->arm(fd, watch);
        });
    }

    // Hands one event to curl and wakes the transfers it finished.
    void act(curl_socket_t fd, int events) {
        if (multi == nullptr) return;
        int running = 0;
        curl_multi_socket_action(multi, fd, events, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
            // Removing the handle invalidates the message, so the result is copied out first.
            const CURLcode result = message->data.result;
            curl_multi_remove_handle(multi, message->easy_handle);
            if (t != nullptr) {
                t->result = result;
                // Set before the wake-up because get loops until it sees it; it also tells Release
                // that the handle is already detached.
                t->done = true;
                t->finished.notify();
            }
        }
    }
};

HttpClient::HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpClient::~HttpClient() { impl_->shut_down(); }

std::expected<std::unique_ptr<HttpClient>, std::string> HttpClient::create(asio::any_io_executor executor,
                                                                           HttpTimes times) {
    init_curl();
    auto impl = std::make_shared<Impl>(std::move(executor), times);
    impl->multi = curl_multi_init();
    if (impl->multi == nullptr) return std::unexpected(std::string("the HTTP client cannot start"));
    curl_multi_setopt(impl->multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
    // Curl keeps this raw pointer for its callbacks, so the Impl must outlive the multi handle;
    // ~HttpClient ends the handle through shut_down.
    curl_multi_setopt(impl->multi, CURLMOPT_SOCKETDATA, impl.get());
    curl_multi_setopt(impl->multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
    curl_multi_setopt(impl->multi, CURLMOPT_TIMERDATA, impl.get());
    return std::unique_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

asio::awaitable<std::expected<std::vector<std::uint8_t>, std::string>> get(HttpClient& client, std::string address,
                                                                           std::uint64_t limit) {
    // This copy keeps the Impl alive if the client goes away while the coroutine is suspended.
    const std::shared_ptr<HttpClient::Impl> impl = client.impl_;
    if (impl->multi == nullptr) co_return std::unexpected(std::string("the HTTP client was shut down"));
    Transfer t(impl->executor);
    t.limit = limit;
    t.easy = curl_easy_init();
    if (t.easy == nullptr) co_return std::unexpected(std::string("the HTTP client cannot start a transfer"));
    // Whatever way the transfer ends, curl lets go of it before it goes.
    struct Release {
        Transfer& t;
        const std::shared_ptr<HttpClient::Impl>& impl;
        ~Release() {
            // A finished transfer was already detached in act, and after shut_down there is no
            // multi handle to detach from.
            if (!t.done && impl->multi != nullptr) curl_multi_remove_handle(impl->multi, t.easy);
            curl_easy_cleanup(t.easy);
        }
    } release{t, impl};

    curl_easy_setopt(t.easy, CURLOPT_URL, address.c_str());
    curl_easy_setopt(t.easy, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(t.easy, CURLOPT_ERRORBUFFER, t.error_text);
    curl_easy_setopt(t.easy, CURLOPT_NOSIGNAL, 1L);
    // With redirects off, a 302 ends as the refusal "status 302" instead of leading to an address
    // the caller has not chosen.
    curl_easy_setopt(t.easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(t.easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(t.easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(impl->times.connect.count()));
    curl_easy_setopt(t.easy, CURLOPT_TIMEOUT_MS, static_cast<long>(impl->times.request.count()));
    // Plain HTTP goes to the loopback host itself, never through a proxy
    // that would carry it in the clear over the network.
    if (address.starts_with("http://")) curl_easy_setopt(t.easy, CURLOPT_PROXY, "");
    // Adding the handle makes curl ask for a timer through on_timer, and its expiry starts the
    // transfer in act. On failure `done` is set so that Release does not remove a handle that was
    // not added.
    if (const CURLMcode added = curl_multi_add_handle(impl->multi, t.easy); added != CURLM_OK) {
        t.done = true;
        co_return std::unexpected(std::string(curl_multi_strerror(added)));
    }
    while (!t.done) co_await t.finished.wait(Deadline::max());

    if (t.refusal) co_return std::unexpected(std::move(*t.refusal));
    if (t.result != CURLE_OK) {
        co_return std::unexpected(std::string(t.error_text[0] != '\0' ? t.error_text : curl_easy_strerror(t.result)));
    }
    // on_body checks the status too, but a response without a body, such as a bare 404, does not
    // reach it.
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) co_return std::unexpected("status " + std::to_string(status));
    co_return std::move(t.body);
}

}  // namespace qm_net::packs
