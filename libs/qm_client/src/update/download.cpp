// The release archive's download: resumed from "<sha256>.part", checked
// against the offer's size and SHA-256 before it is renamed to
// "<sha256>.zip", and removed again once it is unpacked. The transfer runs
// on the update thread with libcurl's blocking interface: the thread has
// nothing else to do while it runs.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "io/files.hpp"
#include "qm_client/update/platform.hpp"
#include "qm_client/update/release.hpp"
#include "qm_core/text.hpp"
#include "qm_net/packs/storage.hpp"

namespace qm_client::update {
namespace {

constexpr long kConnectMilliseconds = 10'000;
// No byte for this long ends the attempt; a slow but moving download may take
// as long as it needs.
constexpr long kStallSeconds = 30;
constexpr int kAttempts = 3;

Error from_net(const qm_net::Error& error) { return Error(error.message(), error.causes()); }

// Keeps two outcomes apart: false means the file is not the offered archive, an error means that
// the check itself could not be made.
Result<bool> matches(const std::filesystem::path& file, const qm_proto::ReleaseOffer& offer) {
    auto same = qm_net::packs::release_matches(file, offer);
    if (!same) return std::unexpected(from_net(same.error()));
    return *same;
}

Result<std::uint64_t> length_of(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(Error::system(errno));
    return static_cast<std::uint64_t>(info.st_size);
}

// ftruncate leaves the descriptor's position alone, so a write straight afterwards could leave a
// gap of zeros; Attempt::begin seeks before anything is written.
Status truncate_to_zero(int fd) {
    if (::ftruncate(fd, 0) != 0) return std::unexpected(Error::system(errno));
    return {};
}

// The scheme and host of an address, as the URL parser reads them.
struct UrlParts {
    std::string scheme;
    std::string host;
};

Result<UrlParts> parse_url(const std::string& address) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url) return fail("out of memory");
    if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0); code != CURLUE_OK) {
        return fail(curl_url_strerror(code));
    }
    UrlParts parts;
    for (auto [part, out] : {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
        // libcurl allocates this text only on success, so the error return has nothing to free,
        // and the copy is made before curl_free.
        char* text = nullptr;
        if (const CURLUcode code = curl_url_get(url.get(), part, &text, 0); code != CURLUE_OK) {
            return fail(curl_url_strerror(code));
        }
        *out = text;
        curl_free(text);
    }
    return parts;
}

// Header names are case-insensitive; `prefix` is lowercase.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i]) return false;
    }
    return true;
}

// Has to run before the first transfer handle is made. fetch calls it only once it knows that a
// request is needed.
void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One GET of the archive from `offset` into the partial file.
class Attempt {
public:
    // Holds references to the offer and the state and does not own the descriptor, so all of them
    // must outlive run. `offset` is the partial file's length and must be below the offered size.
    Attempt(int fd, const qm_proto::ReleaseOffer& offer, std::uint64_t offset, CheckState& state)
        : fd_(fd), offer_(offer), offset_(offset), state_(state) {}

    // Serves a single transfer: begun_, refusal_ and offset_ are not reset, so fetch builds a new
    // Attempt for each try.
    Status run() {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
        if (!easy) return fail("out of memory");
        easy_ = easy.get();
        const std::string range = "Range: bytes=" + std::to_string(offset_) + "-";
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
        // With 1000 bytes on disk the request says "bytes=1000-". With none, the list stays null
        // and the whole archive is asked for. libcurl does not copy the list, so it must live
        // until the transfer is over.
        if (offset_ != 0) headers.reset(curl_slist_append(nullptr, range.c_str()));
        char error_text[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(easy_, CURLOPT_URL, offer_.url.c_str());
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
        // Redirects are not followed, so the address checked in download_release is the one that
        // is fetched. A 3xx answer fails in begin as a wrong status.
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "https,http");
        // Keeps libcurl from using signals for its timeouts, which would not suit a thread other
        // than the main one.
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, kConnectMilliseconds);
        curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Attempt::on_header);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Attempt::on_body);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_text);
        // Asked often, idle or not: a game that quits ends the transfer.
        curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Attempt::on_progress);
        curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);

        const CURLcode result = curl_easy_perform(easy_);
        // The order picks the most telling reason. A callback that refuses makes libcurl report
        // only a general write error, and a stop shows up as an aborted transfer, so both are
        // looked at before the result code.
        if (refusal_) return std::unexpected(std::move(*refusal_));
        if (state_.stopped()) return fail("release download stopped");
        // libcurl may leave the buffer empty even on failure, hence the fallback text.
        if (result != CURLE_OK) return fail(error_text[0] != 0 ? error_text : curl_easy_strerror(result));
        // A body of no bytes never reached on_body: its status and length
        // are checked here.
        if (!begun_) {
            if (auto begun = begin(); !begun) return begun;
        }
        // A transfer can end well and still be short, for instance when the server stated no
        // length.
        if (offset_ != offer_.bytes) return fail("release download is incomplete");
        return {};
    }

private:
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto& self = *static_cast<Attempt*>(user);
        // The data has no terminating zero, so the length must come from size * count.
        std::string_view line(data, size * count);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        // Each response (an interim 100 included) starts with its status
        // line; only the last response's headers count.
        if (line.starts_with("HTTP/")) self.content_range_.reset();
        constexpr std::string_view kName = "content-range:";
        if (starts_with_ignoring_case(line, kName)) {
            std::string_view value = line.substr(kName.size());
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            self.content_range_ = std::string(value);
        }
        // Any other number would make libcurl treat the header as failed and end the transfer.
        return size * count;
    }

    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        // A non-zero return makes curl_easy_perform give up, and run then finds the stop in the
        // state.
        return static_cast<Attempt*>(user)->state_.stopped() ? 1 : 0;
    }

    // libcurl calls this once per piece of the body. The first call has begin check the response,
    // so nothing from a refused response reaches the file.
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto& self = *static_cast<Attempt*>(user);
        const std::size_t length = size * count;
        if (!self.begun_) {
            if (auto begun = self.begin(); !begun) {
                self.refusal_ = std::move(begun.error());
                return CURL_WRITEFUNC_ERROR;
            }
        }
        // Written as a subtraction because offset_ never passes the offered size, so it cannot
        // wrap. Testing before the write keeps the file from growing beyond that size.
        if (length > self.offer_.bytes - self.offset_) {
            self.refusal_ = Error("release exceeds offered size");
            return CURL_WRITEFUNC_ERROR;
        }
        if (auto written = io::write_all(self.fd_, std::string_view(data, length)); !written) {
            self.refusal_ = Error::system(written.error());
            return CURL_WRITEFUNC_ERROR;
        }
        self.offset_ += length;
        report_progress(self.state_, self.offer_.bytes, self.offset_);
        return length;
    }

    // The response's status and stated length, before its first byte is
    // written.
    Status begin() {
        // Set before the checks, so that begin runs once per attempt whichever way they go.
        begun_ = true;
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        const std::uint64_t size = offer_.bytes;
        if (status == 206 && offset_ != 0) {
            // The last position is inclusive: resuming at 1000 of 5000 bytes expects "bytes
            // 1000-4999/5000". Anything else could put bytes in the wrong place, so the text must
            // match exactly.
            const std::string expected = "bytes " + std::to_string(offset_) + "-" + std::to_string(size - 1) + "/" +
                                         std::to_string(size);
            if (content_range_ != expected) return fail("release server gave an incorrect Content-Range");
        } else if (status == 200 && offset_ != 0) {
            // The server ignored the range: the body is the whole archive.
            if (auto emptied = truncate_to_zero(fd_); !emptied) return emptied;
            offset_ = 0;
        } else if (status != 200) {
            // This also refuses a 206 when no range was asked for.
            return fail("release download status " + std::to_string(status));
        }
        curl_off_t stated = -1;
        // The length stays -1 when the server states none; the checks in on_body and run then have
        // to do. When resuming at 1000 of 5000 bytes, a stated length must be 4000.
        if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &stated) == CURLE_OK && stated >= 0 &&
            static_cast<std::uint64_t>(stated) != size - offset_) {
            return fail("release size does not match");
        }
        // The descriptor stands at 0 after opening and keeps its place across attempts and
        // truncation, so it is moved to where this body begins.
        if (::lseek(fd_, static_cast<off_t>(offset_), SEEK_SET) < 0) return std::unexpected(Error::system(errno));
        return {};
    }

    int fd_;
    const qm_proto::ReleaseOffer& offer_;
    // Starts as the resume point and then counts the archive bytes in the file; begin sets it back
    // to 0 when the server sends everything.
    std::uint64_t offset_;
    CheckState& state_;
    CURL* easy_ = nullptr;
    bool begun_ = false;
    std::optional<std::string> content_range_;
    // The reason on_body gave for ending the transfer, handed on by run.
    std::optional<Error> refusal_;
};

// Brings "<sha256>.part" to the offer's full size, resuming what is there.
Status fetch(const std::filesystem::path& partial, const qm_proto::ReleaseOffer& offer, CheckState& state,
             io::UniqueFd& file) {
    // Opened without O_TRUNC, so that bytes from an earlier run survive. The descriptor goes back
    // to the caller through `file`, who flushes it after checking the hash.
    auto opened = io::open_file(partial, O_RDWR | O_CREAT, 0666);
    if (!opened) return std::unexpected(Error::system(opened.error()));
    file = std::move(*opened);
    auto offset = length_of(file.get());
    if (!offset) return std::unexpected(std::move(offset.error()));
    // A full file that matches needs no request. One that is too long, or full but wrong, cannot
    // be resumed, so it is emptied and fetched from the start.
    if (*offset >= offer.bytes) {
        auto same = *offset == offer.bytes ? matches(partial, offer) : Result<bool>(false);
        if (!same) return std::unexpected(std::move(same.error()));
        if (*same) return {};
        if (auto emptied = truncate_to_zero(file.get()); !emptied) return emptied;
        *offset = 0;
    }

    init_curl();
    std::optional<Error> kept;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        report_progress(state, offer.bytes, *offset);
        auto outcome = Attempt(file.get(), offer, *offset, state).run();
        // Measured anew after every try, since begin may have emptied the file and a failed write
        // may have stored part of its data. The next try resumes from what is really there.
        auto length = length_of(file.get());
        if (!length) return std::unexpected(std::move(length.error()));
        *offset = *length;
        if (outcome) return {};
        // A file of the full size will not change by asking again; its own
        // check decides.
        if (*offset == offer.bytes || state.stopped()) return outcome;
        kept = std::move(outcome.error());
        if (attempt + 1 < kAttempts) {
            // Waits 300 ms after the first failure and 600 ms after the second; the last failure
            // returns without a pause.
            const std::chrono::milliseconds pause(300 << attempt);
            if (state.stop == nullptr) {
                std::this_thread::sleep_for(pause);
            } else if (state.stop->wait_for(pause)) {
                // A true wait_for is taken as a request to stop, so the pause does not hold up a
                // game that is quitting.
                return fail("release download stopped");
            }
        }
    }
    return std::unexpected(kept ? std::move(*kept) : Error("release download failed"));
}

// A file that is already gone counts as deleted, so callers need not look first.
Status delete_file(const std::filesystem::path& file) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return std::unexpected(Error::system(errno));
    return {};
}

}  // namespace

// Clears the old stage, checks the offer, obtains the archive and unpacks it into the stage. When
// a transfer breaks off, the partial file is left in place, and a later call with the same offer
// resumes it.
Result<std::filesystem::path> download_release(const std::filesystem::path& update_folder,
                                               const std::filesystem::path& installed_game,
                                               const qm_proto::ReleaseOffer& offer, CheckState& state) {
    const std::filesystem::path stage = update_folder / "stage";
    if (auto removed = remove_stage(stage); !removed) return std::unexpected(std::move(removed.error()));
    state.events.send(Event{Event::Progress{0}});

    // The offer is judged before any folder is made or request sent. A size of zero would also
    // make every partial file look full to fetch.
    if (offer.number <= build::kReleaseNumber) return fail("release number is not newer");
    if (offer.bytes == 0) return fail("release is empty");
    if (!qm_net::packs::allowed(offer.url)) return fail("release address is not HTTPS or loopback");
    auto url = parse_url(offer.url);
    if (!url) return std::unexpected(std::move(url.error()));
    // The host is judged as libcurl's own parser reads it, the same library that makes the
    // request.
    if (url->scheme == "http" && !loopback_host(url->host)) return fail("plain HTTP release address is not loopback");

    std::error_code made;
    std::filesystem::create_directories(update_folder, made);
    if (made) return std::unexpected(Error::system(made));

    const std::string hex = qm_core::hex(offer.sha256);
    // Both names come from the hash, so a partial file is only ever resumed for the same archive.
    const std::filesystem::path archive = update_folder / (hex + ".zip");
    const std::filesystem::path partial = update_folder / (hex + ".part");

    auto present = matches(archive, offer);
    if (!present) return std::unexpected(std::move(present.error()));
    if (*present) {
        report_progress(state, 1, 1);
    } else {
        // Whatever holds the final name here is not the offered archive; usually nothing does,
        // which delete_file accepts.
        if (auto deleted = delete_file(archive); !deleted) return std::unexpected(std::move(deleted.error()));
        io::UniqueFd file;
        if (auto fetched = fetch(partial, offer, state, file); !fetched) return std::unexpected(fetched.error());
        auto same = matches(partial, offer);
        if (!same) return std::unexpected(std::move(same.error()));
        // The refused file stays behind. The next fetch finds it full but wrong and empties it
        // before asking again.
        if (!*same) return fail("release hash does not match");
        // Flushed before the rename, so that after a crash the final name does not stand for data
        // that never reached the disk.
        if (auto flushed = io::full_flush(file.get()); !flushed) return std::unexpected(Error::system(flushed.error()));
        file.reset();
        std::error_code renamed;
        std::filesystem::rename(partial, archive, renamed);
        if (renamed) return std::unexpected(Error::system(renamed));
        report_progress(state, 1, 1);
    }

    auto staged = platform::unpack_and_verify(archive, stage, installed_game, offer.number);
    // The archive never outlives its unpacking, whichever way that went.
    if (auto deleted = delete_file(archive); !deleted) return std::unexpected(std::move(deleted.error()));
    if (!staged) {
        // A failed unpacking may leave a half-filled stage, which must not be taken for a finished
        // one. If clearing it fails, that error is returned in place of the unpacking's own.
        if (auto removed = remove_stage(stage); !removed) return std::unexpected(std::move(removed.error()));
        return std::unexpected(std::move(staged.error()));
    }
    return staged;
}

}  // namespace qm_client::update
