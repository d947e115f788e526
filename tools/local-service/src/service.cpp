/*
 * Brings up the HTTP, world and login services of one local setup and holds them together.
 * LocalService::start does the whole setup in a fixed order, because later steps need addresses
 * and objects made by earlier ones, and it ends by writing the pin files and client
 * configurations. Impl owns the parts: HTTP requests reach its serve method, login requests its
 * desk. The other LocalService methods read from Impl or pass a command on to one of its parts.
 */
#include "qm_local_service/service.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <sstream>

#include "console.hpp"
#include "login.hpp"
#include "pack.hpp"
#include "qm_core/clock.hpp"
#include "qm_json/json.hpp"
#include "qm_net/client_config.hpp"
#include "qm_net/testing/http_server.hpp"
#include "qm_net/testing/login_service.hpp"
#include "qm_net/testing/pki.hpp"
#include "qm_net/testing/quic_server.hpp"
#include "qm_proto/wire/event.hpp"
#include "stop_board.hpp"
#include "tickets.hpp"
#include "world.hpp"

namespace qm_local_service {
namespace {

using qm_net::testing::Authority;

constexpr std::string_view kManifestPath = "/pack/manifest.bin";
constexpr std::string_view kBrowserPagePath = "/apple/authorize";
constexpr std::string_view kChunksPath = "/pack/chunks/";
constexpr std::string_view kReleasePath = "/release/";
// No game release comes near this; a larger file is not one.
constexpr std::uintmax_t kReleaseLimit = std::uintmax_t{4} << 30;

std::string lower_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::expected<std::string, std::string> read_release(const std::filesystem::path& archive) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(archive, error);
    if (error) return std::unexpected("release archive " + archive.string() + ": " + error.message());
    if (size > kReleaseLimit) return std::unexpected("release archive " + archive.string() + " is too large");
    std::ifstream in(archive, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // A file that did not open, or shrank since its size was taken, fails here. An empty file
    // reads without error; it is start that refuses an empty archive.
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        return std::unexpected("cannot read release archive " + archive.string());
    }
    return bytes;
}

std::expected<std::string, std::string> read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + file.string());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Written beside the target under a temporary name and moved over it, so a
// client never reads half a file.
std::expected<void, std::string> write_file(const std::filesystem::path& file, std::string_view contents) {
    std::filesystem::path part = file;
    part += ".part";
    {
        // The inner block closes the stream before the rename, so the buffered bytes are written
        // out and the file is no longer open when it is moved.
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        if (!out) return std::unexpected("cannot write " + part.string());
    }
    std::error_code error;
    std::filesystem::rename(part, file, error);
    if (error) return std::unexpected("cannot write " + file.string() + ": " + error.message());
    return {};
}

struct Roots {
    Authority active;
    std::string backup_pem;
};

// Reads all three files, then reports the first that failed. No key is read for root-b because
// nothing here is issued from it; its text is only passed on as a pin file.
std::expected<Roots, std::string> load_roots(const std::filesystem::path& folder) {
    const auto missing = [&](const std::string& why) {
        return std::unexpected("the development roots in " + folder.string() + " cannot be used (" + why +
                               "); make them with scripts/dev-roots");
    };
    auto a = read_text(folder / "root-a.pem");
    auto a_key = read_text(folder / "root-a-key.pem");
    auto b = read_text(folder / "root-b.pem");
    if (!a) return missing(a.error());
    if (!a_key) return missing(a_key.error());
    if (!b) return missing(b.error());
    try {
        return Roots{Authority::from_pem(std::move(*a), std::move(*a_key)), std::move(*b)};
    } catch (const std::exception& e) {
        return missing(e.what());
    }
}

std::string to_string_view_bytes(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

std::filesystem::path default_roots_folder() { return QM_DEV_ROOTS_DIR; }

// Stays at one heap address for its whole life, because the callbacks of the HTTP and login
// servers keep a raw pointer to it.
struct LocalService::Impl {
    Options options;
    Console console;
    ServedPack pack;
    TicketSigner signer;
    StopBoard stops;
    std::unique_ptr<LoginDesk> desk;
    std::string manifest_url;
    qm_proto::PackOffer offer;
    std::optional<qm_proto::ReleaseOffer> release;
    std::string release_path;
    // Started last and stopped first: each refers to what stands above.
    std::unique_ptr<qm_net::testing::HttpTestServer> http;
    std::unique_ptr<WorldService> world;
    std::unique_ptr<qm_net::testing::QuicTestServer> login;

    // console is built from the member options, not from the parameter o, which has been moved
    // from by then. This relies on options being declared before console.
    Impl(Options o, ServedPack p) : options(std::move(o)), console(options.console), pack(std::move(p)) {}
    // The servers go first, while the desk, pack and console their callbacks use still exist. A
    // new member that a callback reads must outlive them too.
    ~Impl() {
        login.reset();
        world.reset();
        http.reset();
    }

    // Tries the manifest, a pack chunk, the browser page and the release in turn; an empty
    // optional means there is nothing to serve. The path still carries any query string, so the
    // exact comparisons for manifest and release fail when one is present.
    std::optional<qm_net::testing::Reply> serve(std::string_view path) {
        qm_net::testing::Reply reply;
        reply.headers = {{"Content-Type", "application/octet-stream"}};
        if (path == kManifestPath) {
            console.line("pack manifest sent");
            reply.body = to_string_view_bytes(pack.manifest_bytes());
            return reply;
        }
        if (path.starts_with(kChunksPath)) {
            const std::string_view digest = path.substr(kChunksPath.size());
            const auto bytes = pack.chunk(digest);
            if (!bytes) return std::nullopt;
            // The download log: each file a client fetched, by its pack path.
            for (const qm_formats::manifest::PackChunk& chunk : pack.manifest().chunks) {
                // Pack paths with the same content share a digest; only the first one in the
                // manifest is logged then.
                if (hex(chunk.sha256) != digest) continue;
                console.line("pack file sent: " + chunk.path);
                break;
            }
            reply.body = to_string_view_bytes(*bytes);
            return reply;
        }
        // The HTTP service starts before start has made the desk, so desk can still be null when a
        // request comes in.
        if (path.starts_with(kBrowserPagePath) && path.substr(kBrowserPagePath.size()).starts_with("?") && desk) {
            const auto back = desk->browser_return(path.substr(kBrowserPagePath.size() + 1));
            if (!back) return std::nullopt;
            console.line("browser sign-in: the page sends the browser back to the game");
            reply.status = 302;
            reply.headers = {{"Location", *back}, {"Cache-Control", "no-store"}};
            return reply;
        }
        if (release && path == release_path) {
            // Read as it is now: a shorter or changed file is what a cut or
            // damaged download looks like to the game.
            auto bytes = read_release(options.release->archive);
            if (!bytes) return std::nullopt;
            reply.headers = {{"Content-Type", "application/zip"}};
            reply.body = std::move(*bytes);
            return reply;
        }
        return std::nullopt;
    }
};

LocalService::LocalService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here, where Impl is a complete type, as the unique_ptr needs that to delete it.
LocalService::~LocalService() = default;

// On an error return the local impl is destroyed, and its destructor stops the servers already
// running. The state folder and files already written stay.
std::expected<std::unique_ptr<LocalService>, std::string> LocalService::start(Options options) {
    if (options.tick_hz == 0 || options.tick_hz > 200) return std::unexpected(std::string("the tick rate must be 1 to 200"));
    auto roots = load_roots(options.roots);
    if (!roots) return std::unexpected(roots.error());
    auto pack = ServedPack::open(options.pack);
    if (!pack) return std::unexpected(pack.error());
    std::error_code error;
    std::filesystem::create_directories(options.state, error);
    if (error) return std::unexpected("cannot make the state folder " + options.state.string() + ": " + error.message());

    auto impl = std::make_unique<Impl>(std::move(options), std::move(*pack));
    // options has been moved from, so everything below reads o, which refers to the copy inside
    // Impl. Both self and o stay valid when impl is handed to the LocalService, since only the
    // pointer moves.
    Impl* self = impl.get();
    const Options& o = impl->options;
    try {
        impl->http = std::make_unique<qm_net::testing::HttpTestServer>(qm_net::testing::HttpTestServer::Options{
            .address = o.address, .port = o.http_port, .fallback = [self](std::string_view path) {
                return self->serve(path);
            }});
    } catch (const std::exception& e) {
        return std::unexpected("pack service: " + std::string(e.what()));
    }
    impl->manifest_url = impl->http->url(kManifestPath);
    impl->offer = impl->pack.offer(impl->manifest_url);
    if (o.release) {
        if (o.release->number == 0) return std::unexpected(std::string("the release number must be above 0"));
        // Read in full once for its length and digest; the bytes are then dropped, and serve reads
        // the file again for each download.
        auto bytes = read_release(o.release->archive);
        if (!bytes) return std::unexpected(bytes.error());
        if (bytes->empty()) return std::unexpected("release archive " + o.release->archive.string() + " is empty");
        qm_proto::ReleaseOffer release;
        release.number = o.release->number;
        const auto digest = qm_formats::manifest::sha256(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
        std::copy(digest.begin(), digest.end(), release.sha256.begin());
        release.bytes = bytes->size();
        // The digest is part of the path, so an archive with other contents gets another address.
        // serve compares the whole path: "/release/", 64 hex digits and ".zip".
        impl->release_path = std::string(kReleasePath) + lower_hex(release.sha256) + ".zip";
        release.url = impl->http->url(impl->release_path);
        impl->release = std::move(release);
    }

    LoginSetup login;
    login.offer = impl->offer;
    login.world_name = o.world;
    login.fixed_code = o.fixed_code;
    login.notice = o.notice;
    login.release = impl->release;
    login.rp_id = o.rp_id;
    login.offer_passkey = o.offer_passkey;
    if (o.browser_sign_in) {
        // The page is on the pack service's port; its address as the game
        // must be given it (see Options::browser_sign_in).
        std::string page = impl->http->url(kBrowserPagePath);
        page.replace(0, std::string_view("http://").size(), "https://");
        login.browser_page = std::move(page);
    }
    // The setup holds copies of the pack and release offers, so both have to be final in Impl
    // before this point.
    impl->desk = std::make_unique<LoginDesk>(std::move(login), impl->signer, impl->stops, impl->console);

    // The world before the login service, which names its address in every
    // ticket.
    WorldSetup world;
    world.address = o.address;
    world.port = o.world_port;
    world.identity = roots->active.issue(kWorldName);
    world.tick_hz = o.tick_hz;
    world.world_name = o.world;
    // NaN and infinity are ignored: NaN would pass through clamp and has no defined conversion to
    // an integer.
    if (o.sky_hour && std::isfinite(*o.sky_hour)) {
        // The shift that puts the world's clock at that hour of its day now.
        const double hour = std::clamp(*o.sky_hour, 0.0, 24.0);
        const std::int64_t day = qm_core::clock::kGameDaySeconds;
        const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
        const auto wanted = static_cast<std::int64_t>(hour * 1'800.0);
        // The double modulo keeps the time of day within 0 to day - 1 even for a negative clock
        // value, such as the -1 std::time returns on failure. The shift itself may be negative:
        // hour 6 wants 6 * 1800 = 10800, and if the day stands at 15000 the shift is -4200.
        world.sky_shift_seconds = wanted - ((now % day) + day) % day;
    }
    if (o.spawn_heading) world.spawn_heading = *o.spawn_heading;
    if (o.spawn) {
        world.spawn_x = (*o.spawn)[0];
        world.spawn_z = (*o.spawn)[1];
    }
    world.creature = o.creature;
    world.creature_hit_points = o.creature_hit_points;
    world.cooldown_scale = o.cooldown_scale;
    world.creature_lying_seconds = o.creature_lying_seconds;
    world.tree_regrow_seconds = o.tree_regrow_seconds;
    world.progress = o.progress;
    world.unnamed = o.unnamed;
    world.deletion_answers = o.deletion_answers;
    auto started = WorldService::start(std::move(world), impl->pack, *impl->desk, impl->signer, impl->stops,
                                       impl->console);
    if (!started) return std::unexpected(started.error());
    impl->world = std::move(*started);
    // The world needed the desk to start, and the desk needs the world's address, so the second
    // half of the link is made here, before the login server can pass the desk a request.
    impl->desk->set_world({impl->world->server(), std::string(kWorldName)});

    try {
        impl->login = std::make_unique<qm_net::testing::QuicTestServer>(qm_net::testing::QuicTestServer::Options{
            .identity = roots->active.issue(kLoginName),
            .alpn = "quillmarn-login/3",
            .address = o.address,
            .port = o.login_port,
            .on_request = [self](std::size_t connection, const std::string& body) {
                return qm_net::testing::Answer{qm_net::testing::answer(self->desk->answer(body, connection))};
            },
        });
    } catch (const std::exception& e) {
        return std::unexpected("login service: " + std::string(e.what()));
    }

    // The pin files and the two configurations, in the state folder.
    const std::filesystem::path& state = o.state;
    // The pin files come before the configurations that name them, so a reader of a new
    // configuration finds its pins in place.
    for (const auto& [name, text] : {std::pair<std::string, std::string>{"root-a.pem", roots->active.pem()},
                                     std::pair<std::string, std::string>{"root-b.pem", roots->backup_pem}}) {
        if (auto written = write_file(state / name, text); !written) return std::unexpected(written.error());
    }
    // The two configurations differ only in server address and expected name. The pin names must
    // match the files the loop above writes.
    const auto config = [&](const std::string& server, std::string_view name) {
        return qm_net::ClientConfig{server, std::string(name), "root-a.pem", "root-b.pem", o.world};
    };
    if (auto written = write_file(state / "signin.json", qm_json::to_json(config(impl->login->server(), kLoginName)));
        !written) {
        return std::unexpected(written.error());
    }
    if (auto written = write_file(state / "world.json", qm_json::to_json(config(impl->world->server(), kWorldName)));
        !written) {
        return std::unexpected(written.error());
    }
    return std::unique_ptr<LocalService>(new LocalService(std::move(impl)));
}

// These names repeat the ones start writes; change them together.
std::filesystem::path LocalService::signin_config() const { return impl_->options.state / "signin.json"; }
std::filesystem::path LocalService::world_config() const { return impl_->options.state / "world.json"; }
// Refers into Impl, so it is valid only while the service lives; empty when no release was
// configured.
const std::optional<qm_proto::ReleaseOffer>& LocalService::release_offer() const { return impl_->release; }

// start hands out a LocalService only once both servers are set, so these accessors dereference
// them without a check.
std::string LocalService::login_server() const { return impl_->login->server(); }
std::string LocalService::world_server() const { return impl_->world->server(); }
std::string LocalService::manifest_url() const { return impl_->manifest_url; }
const qm_proto::PackOffer& LocalService::pack_offer() const { return impl_->offer; }

std::optional<std::string> LocalService::sign_in_code(std::string_view address) const {
    return impl_->desk->code_for(address);
}

void LocalService::announce_stop(qm_proto::StopReason reason, std::uint32_t seconds, std::string text) {
    // The announcement carries one clean line; any other text is left out
    // rather than the whole announcement.
    if (!qm_proto::wire::schema::Announcement::check_text(text, true)) text.clear();
    // Goes to the one stop board that start handed to both the desk and the world; the current
    // steady time is passed along with the seconds.
    impl_->stops.announce(reason, seconds, std::move(text), Steady::now());
}

void LocalService::cancel_stop() { impl_->stops.cancel(); }

void LocalService::drop_world_links(std::chrono::milliseconds hold) { impl_->world->drop_links(hold); }
void LocalService::drop_world_sessions(std::chrono::milliseconds hold) { impl_->world->drop_sessions(hold); }

void LocalService::answer_deletions(DeletionAnswers answers) { impl_->world->answer_deletions(answers); }

void LocalService::raise_creature() { impl_->world->raise_creature(); }

void LocalService::set_down(std::array<float, 2> at) { impl_->world->set_down(at); }

WorldCounts LocalService::world_counts() const {
    const WorldFigures f = impl_->world->figures();
    // Filled by position, so this order must follow the fields of WorldCounts; two counts of the
    // same type could be swapped without an error. The figures are fetched once, above, and all
    // the counts come from that one result.
    return {f.ticks,         f.sessions,        f.snapshots,       f.inputs,           f.late_inputs,
            f.refusals,      f.door_changes,    f.settings_writes, f.macro_writes,     f.target_requests,
            f.attack_requests, f.ability_requests, f.abilities_refused};
}

}  // namespace qm_local_service
