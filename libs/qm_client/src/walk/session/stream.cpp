// Streaming loads: the ground around the character is loaded on a
// short-lived thread of its own, one load at a time, and swapped in by the
// session loop without waiting. One load builds the collision world of the
// 3 x 3 server tiles around its centre with the trees of the client tiles
// and, when the app draws, the render pack around it; each pack file is read
// from disk once for both.
#include <cmath>
#include <sstream>

#include "qm_client/walk/session/pack_files.hpp"
#include "qm_formats/client.hpp"
#include "qm_formats/tile.hpp"
#include "qm_net/packs/storage.hpp"
#include "qm_render/gpu/prepared_world.hpp"
#include "qm_render/scene/pack.hpp"
#include "walk/session/state.hpp"

namespace qm_client::walk::session {

namespace fmt = qm_formats;

// The special members are defined here, where the headers of the scene pack and the GPU world are
// included, because destroying the objects a prepared pack owns needs their complete types.
PreparedPack::PreparedPack() = default;
PreparedPack::PreparedPack(PreparedPack&&) noexcept = default;
PreparedPack& PreparedPack::operator=(PreparedPack&&) noexcept = default;
PreparedPack::~PreparedPack() = default;

// ---------------------------------------------------------------- the thread

bool spawn_detached(std::size_t stack_bytes, std::function<void()> body) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    // Built only after the init above succeeded, so each return below destroys the attributes
    // exactly once.
    struct Attributes {
        pthread_attr_t& a;
        ~Attributes() { pthread_attr_destroy(&a); }
    } destroy{attributes};
    if (pthread_attr_setstacksize(&attributes, stack_bytes) != 0) return false;
    if (pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) != 0) return false;
    // pthread_create passes on a single void pointer, so the closure moves to the heap. Until a
    // thread exists this pointer owns it, and a failed creation frees it unrun.
    auto start = std::make_unique<std::function<void()>>(std::move(body));
    pthread_t handle{};
    const int rv = pthread_create(
        &handle, &attributes,
        [](void* arg) -> void* {
            // The new thread takes ownership first, so the closure and what it captured are
            // destroyed on that thread once the body has returned.
            const std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(arg));
            (*run)();
            return nullptr;
        },
        start.get());
    // The thread may already have run and freed the closure by now, so on success the pointer may
    // only be released, not dereferenced.
    if (rv != 0) return false;
    (void)start.release();  // the thread owns it now
    return true;
}

// ---------------------------------------------------------------- requests

std::int32_t stream_radius(const RenderSettings& render) {
    // The window is the larger of a fixed distance and the scaled view distance, in 512-unit tiles
    // rounded up, plus one tile of margin. High tier with view 1 gives max(3000, 1125) / 512 =
    // 5.86, so 6 + 1 = 7; with view 4 it is 4500 / 512 = 8.79, so 10.
    const double a = render.high_tier ? 3'000.0 : 1'500.0;
    const double b = render.high_tier ? 900.0 : 450.0;
    // A view setting that is not a number, or absurdly far, gives no wider
    // window than the tile table can hold.
    const double view = std::isfinite(render.view_distance) ? render.view_distance : 0.0;
    // The cap of 64 tiles limits the result to 65, and the lower bound also absorbs a zero or
    // negative view setting.
    const double reach = std::min(std::max(a, view * b * 1.25), 512.0 * 64);
    return static_cast<std::int32_t>(std::ceil(reach / 512.0)) + 1;
}

// Wraps a position on the four-season circle to the nearest index: 2.5 gives 3, and -0.4 becomes
// 3.6, rounds to 4 and wraps to 0. A position that is not finite gives 0.
std::uint8_t season_index(double season_position) {
    if (!std::isfinite(season_position)) return 0;
    // fmod keeps the sign of its first argument, so a negative remainder needs the shift by 4
    // below.
    double r = std::fmod(season_position, 4.0);
    if (r < 0) r += 4.0;
    // Halves away from zero; r lies in [0, 4], so the rounded value is 0..4.
    const auto rounded = static_cast<std::int32_t>(std::round(r));
    return static_cast<std::uint8_t>(rounded % 4);
}

// Starts a load around the tile unless one is under way or that tile is already the loaded centre.
// A tile asked for during a load is dropped, not queued, so the caller has to ask again after the
// answer has been applied.
Done stream(Session& s, std::int32_t tile_x, std::int32_t tile_z) {
    if (s.stream_answer) return {};
    if (s.loaded_tile && *s.loaded_tile == qm_core::TileKey{tile_x, tile_z}) return {};
    StreamRequest request;
    request.pack_folder = s.pack_folder;
    request.x = tile_x;
    request.z = tile_z;
    request.radius = stream_radius(s.render);
    request.render = s.render.draws;
    request.uploader = s.render.uploader;
    request.season = season_index(s.season_position);

    auto [answer, receiver] = StreamChannel::make();
    // Nobody waits for the thread: it owns everything it touches, and once
    // the session is gone its answer is refused and dropped.
    const bool started = spawn_detached(kStreamStack, [request = std::move(request), answer = std::move(answer),
                                                       cancelled = s.stream_cancelled]() mutable {
        // The closure holds its own share of the cancel flag, so the raw pointer given to the
        // loader stays valid even when the session is destroyed first.
        auto loaded = load_client_pack(request, cancelled.get());
        if (loaded) {
            answer.send({std::move(*loaded)});
        } else {
            // A failure travels as a string in the same answer type; apply_stream_answer tells the
            // two apart by the alternative held.
            answer.send({std::move(loaded.error())});
        }
    });
    // The receiver is stored only once a thread runs. Otherwise stream_answer would mark a load
    // that never ends, and stream would refuse later ones.
    if (!started) return fail(kSpawnFailed);
    s.stream_answer = std::move(receiver);
    return {};
}

// Returns success both when no load is under way and when its answer has not arrived yet, so it
// can be called on each pass.
Done poll_stream(Session& s) {
    if (!s.stream_answer) return {};
    auto answer = s.stream_answer->try_receive();
    if (!answer) return {};
    return apply_stream_answer(s, std::move(*answer));
}

// Swaps a finished load into the session. The new world and its centre tile are in place before
// the authoritative state is applied and the replay runs.
Done apply_stream_answer(Session& s, StreamAnswer answer) {
    // Cleared before the outcome is looked at, so a failed load does not count as still running.
    s.stream_answer.reset();
    // On failure the old world, client tiles and loaded tile are left as they were, and the error
    // ends the session.
    if (auto* failure = std::get_if<std::string>(&answer.value)) return end(kContentNotLoaded, std::move(*failure));
    ClientPack& pack = std::get<ClientPack>(answer.value);
    s.client_tiles = std::move(pack.client_tiles);
    s.world = std::move(pack.world);
    s.loaded_tile = qm_core::TileKey{pack.x, pack.z};
    if (auto r = apply_authoritative(s); !r) return r;
    if (auto r = replay(s); !r) return r;
    // Empty when the request did not ask for rendering; the app is then sent no prepared pack.
    if (pack.prepared) {
        if (auto r = send_app(s, {app::Prepared{std::move(pack.prepared)}}); !r) return r;
    }
    if (auto r = relay_shapes(s); !r) return r;
    // The pass runs the tick schedule only while this flag is set, so ticking needs both a loaded
    // world and an authoritative state.
    if (s.authoritative) s.ticking = true;
    return {};
}

// ---------------------------------------------------------------- tree switches

std::expected<std::uint64_t, Error> tree_site_switch(std::int32_t tile_x, std::int32_t tile_z, std::uint32_t site) {
    // Each of the three numbers gets 16 bits in the id; a larger one would spill into its
    // neighbour, so it is refused.
    if (site > 0xFFFF) return fail("grid index outside switch range");
    if (tile_x < -32'768 || tile_x > 32'767 || tile_z < -32'768 || tile_z > 32'767) {
        return fail("tile outside switch range");
    }
    // The casts to 16 bits stop a negative coordinate from sign-extending over the tag. Tile (-1,
    // 2) with site 5 gives FFFF 0002 0005 in the low 48 bits.
    return kTreeSiteTag << 48 | std::uint64_t{static_cast<std::uint16_t>(tile_x)} << 32 |
           std::uint64_t{static_cast<std::uint16_t>(tile_z)} << 16 | site;
}

// ---------------------------------------------------------------- the load

namespace {

using Failure = std::unexpected<std::string>;

std::string shown(const qm_move::UnknownSwitch& e) {
    std::ostringstream out;
    out << e;
    return out.str();
}

// Negative coordinates keep their sign: kind "tile" at (-1, 2) gives "tile_-1_2.bin".
std::string tile_name(std::string_view kind, std::int64_t x, std::int64_t z) {
    return std::string(kind) + "_" + std::to_string(x) + "_" + std::to_string(z) + ".bin";
}

// The tile and site index a tree-site switch names.
struct SiteOf {
    qm_core::TileKey tile;
    std::uint32_t site = 0;
};
// Reverses tree_site_switch; the signed 16-bit casts turn FFFF back into -1. The tag is not
// checked, so callers test is_tree_site first.
SiteOf site_of(std::uint64_t id) {
    return {{static_cast<std::int16_t>(static_cast<std::uint16_t>(id >> 32)),
             static_cast<std::int16_t>(static_cast<std::uint16_t>(id >> 16))},
            static_cast<std::uint32_t>(id & 0xFFFF)};
}

// State of a single load. The manifest comes first because the later reads go through it, then the
// world, then the trees that set its switches, and last the render pack, which reuses the bytes
// kept on the way.
class Loader {
public:
    // The request is held by reference and must outlive the loader.
    Loader(const StreamRequest& request, const std::atomic<bool>* cancelled)
        : request_(request), cancelled_(cancelled), files_(request.pack_folder) {}

    std::expected<ClientPack, std::string> run();
    // The listed files this load found holding other bytes, its own reads'
    // and the render pack's.
    std::vector<std::string> damaged() const {
        std::vector<std::string> all = damaged_;
        all.insert(all.end(), files_.damaged().begin(), files_.damaged().end());
        return all;
    }

private:
    // A null flag means the load cannot be cancelled. The flag is polled between client tiles and
    // before the render pack, so a read or build already begun runs to its end.
    bool gone() const { return cancelled_ != nullptr && cancelled_->load(); }

    std::expected<PackBytes, std::string> entry(std::string_view name) {
        return read_pack_entry(manifest_, request_.pack_folder, name, &damaged_);
    }
    // Bytes read here, handed to the render pack's load when one follows.
    void keep(std::string_view name, PackBytes&& bytes) {
        // Without rendering the bytes are not stored, so they go when the caller's buffer does.
        if (request_.render) files_.keep(std::string(name), std::move(bytes));
    }

    std::expected<void, std::string> read_manifest();
    std::expected<void, std::string> build_world();
    std::expected<void, std::string> set_trees();
    std::expected<void, std::string> render_pack();

    const StreamRequest& request_;
    const std::atomic<bool>* cancelled_;
    qm_render::scene::PackFiles files_;
    fmt::manifest::Manifest manifest_;
    ClientPack pack_;
    std::vector<std::string> damaged_;
};

std::expected<void, std::string> Loader::read_manifest() {
    auto bytes = read_whole_file(request_.pack_folder / "manifest.bin", fmt::manifest::kMaxManifestBytes);
    if (!bytes) return Failure(bytes.error());
    auto manifest = fmt::manifest::Manifest::decode(*bytes);
    if (!manifest) return Failure(std::string(manifest.error().text()));
    manifest_ = std::move(*manifest);
    // The buffer is moved away here, so decoding has to come before it.
    if (request_.render) files_.keep("manifest.bin", std::move(*bytes));
    return {};
}

std::expected<void, std::string> Loader::build_world() {
    // The envelope file is optional: when the manifest does not list it, nullopt is passed on.
    // When it is listed but cannot be read, the load fails.
    std::optional<PackBytes> envelope_bytes;
    if (find_entry(manifest_, "envelope.bin") != nullptr) {
        auto bytes = entry("envelope.bin");
        if (!bytes) return Failure(bytes.error());
        envelope_bytes = std::move(*bytes);
    }
    auto envelope = manifest_.envelope(envelope_bytes ? std::optional<std::span<const std::uint8_t>>(*envelope_bytes)
                                                      : std::nullopt);
    if (!envelope) return Failure(std::string(envelope.error().text()));

    auto continent_bytes = entry("continent.bin");
    if (!continent_bytes) return Failure(continent_bytes.error());
    auto continent = fmt::continent::Continent::decode(*continent_bytes);
    if (!continent) return Failure(std::string(continent.error().text()));

    std::vector<fmt::tile::ServerTile> tiles;
    // Counted in 64 bits so that the neighbours of a centre at the edge of the 32-bit range do not
    // overflow.
    for (std::int64_t z = std::int64_t{request_.z} - 1; z <= std::int64_t{request_.z} + 1; ++z) {
        for (std::int64_t x = std::int64_t{request_.x} - 1; x <= std::int64_t{request_.x} + 1; ++x) {
            const std::string name = tile_name("tile", x, z);
            // An unlisted neighbour is skipped, as at the edge of the map, while a listed one that
            // cannot be read or decoded fails the load.
            if (find_entry(manifest_, name) == nullptr) continue;
            auto bytes = entry(name);
            if (!bytes) return Failure(bytes.error());
            auto tile = fmt::tile::ServerTile::decode(*bytes);
            if (!tile) return Failure(std::string(tile.error().text()));
            tiles.push_back(std::move(*tile));
            keep(name, std::move(*bytes));
        }
    }
    auto world = qm_move::World::build(std::move(tiles), *continent, std::pair{envelope->x, envelope->z});
    if (!world) return Failure("collision world: " + std::string(qm_move::text(world.error())));
    pack_.world.emplace(std::move(*world));
    return {};
}

// Needs the world from build_world. Sets the switches to their defaults, then works out trunk and
// log for each tree site from its client tile.
std::expected<void, std::string> Loader::set_trees() {
    qm_move::World& world = *pack_.world;
    // Every switch starts on, the tree logs off; the trees set the logs that
    // stand.
    std::vector<qm_move::SwitchChange> initial;
    // Grouping the switches by tile lets each client file be read and decoded once, however many
    // trees stand on it.
    std::map<qm_core::TileKey, std::vector<std::pair<std::uint64_t, std::uint32_t>>> sites_by_tile;
    for (const std::uint64_t id : world.switch_ids()) {
        initial.push_back({id, !is_tree_log(id)});
        if (is_tree_site(id)) {
            const SiteOf at = site_of(id);
            sites_by_tile[at.tile].emplace_back(id, at.site);
        }
    }
    if (auto r = world.set_switch_states(initial); !r) return Failure("initial switches: " + shown(r.error()));

    std::vector<qm_move::Trunk> trunks;
    for (const auto& [key, switches] : sites_by_tile) {
        if (gone()) return Failure("the session ended");
        const std::string name = tile_name("client", key.x, key.z);
        // There is no check for a listed file here, unlike for the server tiles: a tree switch
        // whose client tile gives an error fails the load.
        auto bytes = entry(name);
        if (!bytes) return Failure(bytes.error());
        auto client = fmt::client::ClientTile::decode(*bytes);
        if (!client) return Failure(std::string(client.error().text()));
        keep(name, std::move(*bytes));
        const std::array<std::uint16_t, 16>& slots = client->slots.slots[0];
        const fmt::plant::SiteList& sites = client->sites[0];
        // When a site id occurs twice, emplace keeps the first.
        std::map<std::uint32_t, fmt::plant::SiteState> by_index;
        for (const fmt::plant::Site& site : sites.sites) by_index.emplace(site.id, site.state);

        for (const auto& [id, index] : switches) {
            const auto found = by_index.find(index);
            if (found == by_index.end()) return Failure("tree switch has no site");
            const fmt::plant::SiteState state = found->second;
            if (state.stage() >= 8 && state.stage() <= 14) return Failure("unknown life stage");
            // An empty site must carry slot 0, and the species lookup below still runs for it, so
            // slot 0 then has to hold a non-zero code.
            if (state.is_empty() && state.slot() != 0) return Failure("empty site names a species slot");
            const std::uint16_t species = slots[state.slot()];
            if (species == 0) return Failure("tree site has no species slot");
            const auto effect = world.tree_effect(id, species, state.stage());
            if (!effect) return Failure("tree site has no initial trunk");
            trunks.push_back({id, effect->trunk});
            // State 1 turns the log on and 0 turns it off; a larger value leaves the log switch as
            // it is.
            if (effect->log_state <= 1) {
                const qm_move::SwitchChange log{effect->log_switch, effect->log_state == 1};
                if (auto r = world.set_switch_states({&log, 1}); !r) return Failure("initial tree log: " + shown(r.error()));
            }
        }
        pack_.client_tiles.emplace(key, ClientTrees{slots, sites});
    }
    // The trunks are collected over the tiles and handed over in one call, after the switches are
    // set.
    if (auto r = world.set_trunks(trunks); !r) return Failure("initial tree stages: " + shown(r.error()));
    return {};
}

// Runs last, so that the files kept by the earlier steps are already in files_ when the pack
// loads.
std::expected<void, std::string> Loader::render_pack() {
    auto loaded = qm_render::scene::Pack::load_near(files_, request_.x, request_.z, request_.radius);
    if (!loaded) return Failure(loaded.error());
    const bool animated = !loaded->bodies.empty() && !loaded->bodies.front().clips.empty();
    if (!animated) return Failure("world client pack has no animated character asset");

    auto prepared = std::make_unique<PreparedPack>();
    for (const qm_render::scene::TileData& tile : loaded->tiles) {
        const qm_core::TileKey key{tile.x, tile.z};
        ForestTile forest;
        forest.sites = tile.client.sites[0];
        forest.slots = tile.client.slots.slots[0];
        for (std::size_t i = 0; i < forest.slots.size(); ++i) {
            const std::uint16_t code = forest.slots[i];
            // A slot is drawable only if it names a species and the loaded pack contains that
            // species.
            forest.drawable[i] = code != 0 && loaded->species.contains(code);
        }
        prepared->forest.emplace(key, std::move(forest));
        SitePositions positions;
        positions.sites = tile.client.sites[1];
        positions.positions.reserve(positions.sites.sites.size());
        // Filled in site order, so position i belongs to site i of the same list.
        for (const fmt::plant::Site& site : positions.sites.sites) positions.positions.push_back({site.x, site.y, site.z});
        prepared->site_positions.emplace(key, std::move(positions));
    }
    // Counted before the pack is moved away below.
    prepared->tiles = loaded->tiles.size();
    prepared->centre = {request_.x, request_.z};
    // Exactly one of the two results is set: a built world when there is an uploader, otherwise
    // the loaded pack itself.
    if (request_.uploader) {
        // Every texture, mesh and tile record in memory here; the GPU objects
        // are the main thread's.
        auto world = request_.uploader->build(std::move(*loaded), false, request_.season);
        if (!world) return Failure(world.error());
        prepared->world = std::make_unique<qm_render::gpu::PreparedWorld>(std::move(*world));
    } else {
        prepared->pack = std::make_unique<qm_render::scene::Pack>(std::move(*loaded));
    }
    pack_.prepared = std::move(prepared);
    return {};
}

// Fills pack_ step by step and stops at the first error. The result is moved out at the end, so a
// loader can run only once.
std::expected<ClientPack, std::string> Loader::run() {
    const auto started = std::chrono::steady_clock::now();
    pack_.x = request_.x;
    pack_.z = request_.z;
    if (auto r = read_manifest(); !r) return Failure(r.error());
    if (auto r = build_world(); !r) return Failure(r.error());
    if (auto r = set_trees(); !r) return Failure(r.error());
    if (request_.render) {
        if (gone()) return Failure("the session ended");
        if (auto r = render_pack(); !r) return Failure(r.error());
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Whole seconds and the remainder are converted apart and then joined as milliseconds: 2.5 s
    // is 2 + 0.5, giving 2500.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    pack_.load_ms = (static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9) * 1'000.0;
    if (pack_.prepared) pack_.prepared->background_ms = pack_.load_ms;
    return std::move(pack_);
}

}  // namespace

std::expected<ClientPack, std::string> load_client_pack(const StreamRequest& request,
                                                        const std::atomic<bool>* cancelled) {
    Loader loader(request, cancelled);
    auto loaded = loader.run();
    if (!loaded) {
        // The loader is still alive here, so its list of damaged files can be read after the
        // failed run.
        return std::unexpected(forget_damaged(request.pack_folder, std::move(loaded.error()), loader.damaged()));
    }
    return loaded;
}

std::string forget_damaged(const std::filesystem::path& folder, std::string text,
                           std::span<const std::string> damaged) {
    // A failure to forget the files does not replace the load's own error; its text is appended
    // after a semicolon.
    if (auto forgotten = qm_net::packs::forget_verified(folder, damaged); !forgotten) {
        text += "; ";
        text += forgotten.error().text();
    }
    return text;
}

}  // namespace qm_client::walk::session
