/*
 * Loads a pack folder into one Pack value. A Loader runs a fixed list of steps that fill pack_,
 * and the first failure ends the load with its text. Bytes come through PackFiles, which serves
 * preloaded files first and holds listed files to the manifest's size and digest. Bodies from all
 * sources go into one vector, and builds, mounts, creatures and townsfolk refer to them by index,
 * so bodies may only be appended. The rest answers questions about a loaded pack or parses names.
 */
#include "qm_render/scene/pack.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include "qm_core/file.hpp"
#include "qm_core/text.hpp"
#include "qm_formats/items.hpp"
#include "qm_formats/manifest.hpp"

namespace qm_render::scene {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Failure = std::unexpected<std::string>;
using BuildRanges = std::map<std::string, std::pair<std::size_t, std::size_t>>;

std::string os_error(const fs::path& path, int error) { return path.string() + ": " + std::strerror(error); }

// The whole file, or "{path}: {the system's text}".
std::expected<Bytes, std::string> read_whole(const fs::path& path) {
    auto bytes = qm_core::read_file_bytes(path, kMaxPackFileBytes);
    if (!bytes) return Failure(path.string() + ": " + qm_core::read_failure_text(bytes.error(), kMaxPackFileBytes));
    return std::move(*bytes);
}

// Asks only whether the entry can be looked up, following links. A file that exists but cannot be
// opened counts as there, and reading it then reports the error.
bool metadata_readable(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// "{prefix}: {reader's text}"
std::string named(std::string_view prefix, std::string_view text) {
    std::string out(prefix);
    out += ": ";
    out += text;
    return out;
}

// For example "tile", -3 and 12 give "tile_-3_12.bin".
std::string tile_file(std::string_view kind, std::int32_t x, std::int32_t z) {
    std::string name(kind);
    name += '_';
    name += std::to_string(x);
    name += '_';
    name += std::to_string(z);
    name += ".bin";
    return name;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Decimal digits only, read into T without overflow.
template <class T>
std::optional<T> read_decimal(std::string_view digits, bool negative) {
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    // One more than the largest T, so that the size of the smallest signed value passes:
    // "2147483648" is let through here and is then refused below unless it is negative. Checking
    // after every digit also keeps the 64-bit value from overflowing on long input.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<T>::max()} + 1;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        if (value > kLimit) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(value);
}

// Takes one optional sign. A second one, as in "+-5", is left in the text and fails as a
// non-digit.
std::optional<std::int32_t> read_signed(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    return read_decimal<std::int32_t>(text, negative);
}

// The folder's entry names that are UTF-8, in byte order. Entries that
// cannot be read are skipped.
std::expected<std::vector<std::string>, std::string> list_folder(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return Failure(os_error(folder, errno));
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == ".." || !qm_core::is_utf8(name)) continue;
        // The name points into storage that the next readdir may overwrite, so it is copied now.
        names.emplace_back(name);
    }
    ::closedir(dir);
    // std::string compares as unsigned bytes, a shorter name first on a common prefix.
    std::sort(names.begin(), names.end());
    return names;
}

// Which optional files count as present: the manifest's list once it has been
// read, the folder before and without it.
class Presence {
public:
    explicit Presence(const PackFiles& files) : files_(files) {}

    // Only the pointer is kept, so the manifest must stay where it is for as long as this object
    // is asked.
    void use(const fmt::manifest::Manifest* manifest) { manifest_ = manifest; }
    // Null means either that no manifest is in use or that it does not list the name; the first
    // matching entry wins.
    const fmt::manifest::PackChunk* listed(std::string_view name) const {
        if (manifest_ == nullptr) return nullptr;
        for (const fmt::manifest::PackChunk& chunk : manifest_->chunks) {
            if (chunk.path == name) return &chunk;
        }
        return nullptr;
    }
    bool present(std::string_view name) const {
        if (manifest_ != nullptr) return listed(name) != nullptr;
        return files_.exists(name);
    }

private:
    const PackFiles& files_;
    const fmt::manifest::Manifest* manifest_ = nullptr;
};

// A character file's bodies; decode failures are prefixed with `prefix`
// unless it is empty.
std::expected<fmt::character::CharacterFile, std::string> decode_characters(const Bytes& bytes,
                                                                              std::string_view prefix) {
    auto file = fmt::character::CharacterFile::decode(bytes);
    if (!file) return Failure(prefix.empty() ? std::string(file.error().text()) : named(prefix, file.error().text()));
    return std::move(*file);
}

// Follows the same prefix rule as decode_characters.
std::expected<fmt::gear::GearFile, std::string> decode_gear(const Bytes& bytes, std::string_view prefix) {
    auto file = fmt::gear::GearFile::decode(bytes);
    if (!file) return Failure(prefix.empty() ? std::string(file.error().text()) : named(prefix, file.error().text()));
    return std::move(*file);
}

// The named builds after the canonical one, with the word their file names
// carry ("eros-broad" is read from characters-eros.bin).
struct NamedBuild {
    std::string_view name;
    std::string_view word;
};
// The order matters to Pack::player_body. With broad as build 0 and all of these present, medium
// is 1, reed 2 and the eros builds 3 to 5, so form 2 is found by adding 3.
constexpr std::array<NamedBuild, 5> kNamedBuilds = {{
    {"medium", "medium"},
    {"reed", "reed"},
    {"eros-broad", "eros"},
    {"eros-medium", "eros-medium"},
    {"eros-reed", "eros-reed"},
}};

// State of a single load. The steps depend on what earlier ones left behind: has_characters_, the
// body count, build_ranges_ and the manifest.
class Loader {
public:
    Loader(PackFiles& files, const Window& window)
        : files_(files), folder_(files.folder()), window_(window), presence_(files) {}

    std::expected<Pack, std::string> run();

private:
    std::expected<Bytes, std::string> read(std::string_view name) const { return files_.read(name); }
    bool exists(std::string_view name) const { return files_.exists(name); }
    // The window is a square: the larger of the two distances counts. Round (10, 20) with radius
    // 2, (12, 18) is inside and (13, 20) is not. The differences are taken in 64 bits because two
    // 32-bit keys can lie further apart than 32 bits hold.
    bool in_window(qm_core::TileKey key) const {
        const auto off = [](std::int32_t a, std::int32_t b) { return std::int64_t{a} - b; };
        const std::int64_t dx = off(key.x, window_.x);
        const std::int64_t dz = off(key.z, window_.z);
        return std::max(dx < 0 ? -dx : dx, dz < 0 ? -dz : dz) <= window_.radius;
    }

    std::expected<void, std::string> library();
    std::expected<void, std::string> listing();
    std::expected<void, std::string> foliage(const std::string& name);
    std::expected<void, std::string> tile(const std::string& name, qm_core::TileKey key);
    std::expected<void, std::string> canonical_build();
    std::expected<void, std::string> services();
    // Read before any other file, so that every file after it is checked
    // against it; a fault of its own is reported at its place in the order.
    void read_manifest();
    std::expected<void, std::string> manifest();
    std::expected<void, std::string> named_builds();
    std::expected<void, std::string> people();
    std::expected<void, std::string> townsfolk();
    std::expected<void, std::string> mounts();
    std::expected<void, std::string> creatures();
    std::expected<void, std::string> json_files();
    std::expected<void, std::string> planet();

    // A build's character and gear files, read and decoded in that order; a
    // character file must hold bodies.
    struct BuildPair {
        fmt::character::CharacterFile characters;
        fmt::gear::GearFile gear;
    };
    // Touches nothing in pack_, so the caller appends only after both files have decoded.
    std::expected<BuildPair, std::string> build_pair(const std::string& characters, const std::string& gear) const {
        auto c_bytes = read(characters);
        if (!c_bytes) return Failure(c_bytes.error());
        auto file = decode_characters(*c_bytes, characters);
        if (!file) return Failure(file.error());
        if (file->bodies.empty()) return Failure(characters + " has no bodies");
        auto g_bytes = read(gear);
        if (!g_bytes) return Failure(g_bytes.error());
        auto gear_file = decode_gear(*g_bytes, gear);
        if (!gear_file) return Failure(gear_file.error());
        return BuildPair{std::move(*file), std::move(*gear_file)};
    }

    // Callers that need the new range must read the size of pack_.bodies before and after this
    // call.
    void append_bodies(std::vector<fmt::character::CharacterBody>&& bodies) {
        pack_.bodies.insert(pack_.bodies.end(), std::make_move_iterator(bodies.begin()),
                            std::make_move_iterator(bodies.end()));
    }

    PackFiles& files_;
    fs::path folder_;
    Window window_;
    Presence presence_;
    Pack pack_;
    // Set once characters.bin has decoded, even if it held no bodies; steps that add further
    // bodies refuse to run without it.
    bool has_characters_ = false;
    // Stays default when there is no gear.bin, and is moved into the canonical build.
    fmt::gear::GearFile canonical_gear_;
    // Owns the manifest that presence_ points to.
    std::optional<fmt::manifest::Manifest> manifest_;
    // Starts as success, so a pack without a manifest passes the manifest step.
    std::expected<void, std::string> manifest_read_;
    // Build name to its half-open range in pack_.bodies, which townsfolk looks up by name.
    BuildRanges build_ranges_;
};

std::expected<void, std::string> Loader::library() {
    auto bytes = read("library.bin");
    if (!bytes) return Failure(bytes.error());
    auto library = fmt::library::Library::decode(*bytes);
    if (!library) return Failure(named("library.bin", library.error().text()));
    pack_.library = std::move(*library);
    return {};
}

// The name must start with "foliage_" and end in ".bin", as listing has checked; the cut below
// relies on it.
std::expected<void, std::string> Loader::foliage(const std::string& name) {
    auto bytes = read(name);
    if (!bytes) return Failure(bytes.error());
    auto species = fmt::foliage::FoliageSpecies::decode(*bytes);
    if (!species) return Failure(named(name, species.error().text()));
    const std::uint16_t held = species->species;
    // Drops the 8 characters in front and the 4 behind: "foliage_417.bin" is 15 long, which leaves
    // the 3 characters "417".
    const std::optional<std::uint16_t> code = parse_species_code(std::string_view(name).substr(8, name.size() - 12));
    // A name that is no number and a number that differs from the file's content are the same
    // fault.
    if (!code || *code != held) return Failure(name + " holds game code " + std::to_string(held));
    // Two spellings of one code, such as "foliage_07.bin" and "foliage_7.bin", both pass; the
    // later in byte order replaces the earlier.
    pack_.species.insert_or_assign(held, std::move(*species));
    return {};
}

// Gathers one tile from its client, server and overview files. The server file is required once
// the client file exists; the overview may be absent.
std::expected<void, std::string> Loader::tile(const std::string& name, qm_core::TileKey key) {
    TileData data;
    data.x = key.x;
    data.z = key.z;
    auto client_bytes = read(name);
    if (!client_bytes) return Failure(client_bytes.error());
    auto client = fmt::client::ClientTile::decode(*client_bytes);
    if (!client) return Failure(named(name, client.error().text()));
    data.client = std::move(*client);

    // Built from the parsed numbers, not from the client file's spelling, so "client_+3_4.bin"
    // goes with "tile_3_4.bin".
    const std::string server_name = tile_file("tile", key.x, key.z);
    auto server_bytes = read(server_name);
    if (!server_bytes) return Failure(server_bytes.error());
    auto server = fmt::tile::ServerTile::decode(*server_bytes);
    if (!server) return Failure(named(server_name, server.error().text()));
    data.server = std::move(*server);

    const std::string overview_name = tile_file("overview", key.x, key.z);
    const fs::path overview_path = folder_ / overview_name;
    if (exists(overview_name)) {
        auto overview_bytes = read(overview_name);
        if (!overview_bytes) return Failure(overview_bytes.error());
        auto overview = fmt::overview::TileOverview::decode(*overview_bytes);
        if (!overview) return Failure(named(overview_path.string(), overview.error().text()));
        data.overview = std::move(*overview);
    }

    const qm_core::TileKey server_key{data.server.x, data.server.z};
    // Ties file name, server tile and client tile to one key, so a renamed or swapped file cannot
    // put a tile in the wrong place.
    if (server_key != key || data.client.key != server_key) {
        return Failure(name + ": the tile key does not match its file name");
    }
    pack_.tiles.push_back(std::move(data));
    return {};
}

// Walks the names in sorted order, which makes both the order of pack_.tiles and the first fault
// reported independent of the file system's own order.
std::expected<void, std::string> Loader::listing() {
    auto names = list_folder(folder_);
    if (!names) return Failure(names.error());
    for (const std::string& name : *names) {
        if (!ends_with(name, ".bin")) continue;
        // The length test keeps size - 12 in foliage from wrapping below zero.
        if (name.size() > 11 && starts_with(name, "foliage_")) {
            if (auto done = foliage(name); !done) return done;
        } else if (name.size() >= 11 && starts_with(name, "client_")) {
            // Takes off "client_" and ".bin", 11 characters together: "client_-3_12.bin" leaves
            // "-3_12".
            const std::optional<qm_core::TileKey> key =
                parse_client_key(std::string_view(name).substr(7, name.size() - 11));
            // An unreadable key is passed over silently, unlike a bad foliage name, and tiles
            // outside the window are not read at all.
            if (!key || !in_window(*key)) continue;
            if (auto done = tile(name, *key); !done) return done;
        }
    }
    return {};
}

// Must run before any other step that adds bodies, because the broad range is taken to start at 0.
std::expected<void, std::string> Loader::canonical_build() {
    // Before the manifest is read the folder alone says what exists.
    if (exists("characters.bin")) {
        auto bytes = read("characters.bin");
        if (!bytes) return Failure(bytes.error());
        auto file = decode_characters(*bytes, "characters.bin");
        if (!file) return Failure(file.error());
        append_bodies(std::move(file->bodies));
        has_characters_ = true;
    }
    // Placed between the two files so that a fault in services.bin is reported before one in
    // gear.bin.
    if (auto done = services(); !done) return done;
    if (exists("gear.bin")) {
        auto bytes = read("gear.bin");
        if (!bytes) return Failure(bytes.error());
        auto gear = decode_gear(*bytes, "");
        if (!gear) return Failure(gear.error());
        canonical_gear_ = std::move(*gear);
    }
    // Without characters there is no build to carry the gear: gear.bin has still been decoded, and
    // its faults reported, but the result is not used.
    if (has_characters_) {
        const std::size_t count = pack_.bodies.size();
        build_ranges_.emplace("broad", std::pair{std::size_t{0}, count});
        pack_.builds.push_back(CharacterBuild{0, count, std::move(canonical_gear_)});
    }
    return {};
}

std::expected<void, std::string> Loader::services() {
    if (!exists("services.bin")) return {};
    auto bytes = read("services.bin");
    if (!bytes) return Failure(bytes.error());
    auto points = fmt::items::ServicePoints::decode(*bytes);
    if (!points) return Failure(std::string(points.error().text()));
    for (const fmt::items::ServicePoint& point : points->points) {
        // The flight point of registry code 20.
        if (point.kind == 1 && point.registry_code == 20) {
            pack_.service_anchor = Position{point.position[0], point.position[1], point.position[2]};
            // The first match in file order is the anchor; with none, service_anchor keeps its
            // initial value.
            break;
        }
    }
    return {};
}

void Loader::read_manifest() {
    if (!exists("manifest.bin")) return;
    auto bytes = read("manifest.bin");
    if (!bytes) {
        // Held back instead of returned: library, listing and canonical_build still run, and a
        // fault of theirs is reported first. The manifest step then ends the load with this one.
        manifest_read_ = Failure(bytes.error());
        return;
    }
    auto manifest = fmt::manifest::Manifest::decode(*bytes);
    if (!manifest) {
        manifest_read_ = Failure(named("manifest.bin", manifest.error().text()));
        return;
    }
    manifest_ = std::move(*manifest);
    // From here on, reading a listed file from disk compares it with its entry.
    files_.check_with(*manifest_);
}

// From this step on, presence_ answers from the manifest, so an optional file that lies in the
// folder but is not listed counts as absent to the steps that ask it.
std::expected<void, std::string> Loader::manifest() {
    if (!manifest_read_) return Failure(manifest_read_.error());
    if (manifest_) presence_.use(&*manifest_);
    return {};
}

std::expected<void, std::string> Loader::named_builds() {
    for (const NamedBuild& row : kNamedBuilds) {
        const std::string characters = "characters-" + std::string(row.word) + ".bin";
        const std::string gear = "gear-" + std::string(row.word) + ".bin";
        const bool has_c = presence_.present(characters);
        const bool has_g = presence_.present(gear);
        // Builds are optional one by one, but a pair with only one of its files is a fault.
        if (!has_c && !has_g) continue;
        if (has_c != has_g) return Failure(std::string(row.word) + " requires both " + characters + " and " + gear);
        if (!has_characters_) return Failure("character builds require characters.bin");
        if (pack_.bodies.empty()) return Failure("character builds require a canonical body");
        auto pair = build_pair(characters, gear);
        if (!pair) return Failure(pair.error());
        // Taken before the append, so start and end enclose just this pair's bodies.
        const std::size_t start = pack_.bodies.size();
        append_bodies(std::move(pair->characters.bodies));
        const std::size_t end = pack_.bodies.size();
        build_ranges_.insert_or_assign(std::string(row.name), std::pair{start, end});
        pack_.builds.push_back(CharacterBuild{start, end, std::move(pair->gear)});
    }
    return {};
}

// Every body must carry one level of detail per face level, each expecting a
// face of that level's side.
bool faces_fit(const fmt::character::CharacterFile& file, const fmt::character::FaceFile& faces) {
    return std::all_of(file.bodies.begin(), file.bodies.end(), [&](const fmt::character::CharacterBody& body) {
        if (body.levels.size() != faces.levels.size()) return false;
        for (std::size_t i = 0; i < body.levels.size(); ++i) {
            if (body.levels[i].texture_side != faces.levels[i].side) return false;
        }
        return true;
    });
}

std::expected<void, std::string> Loader::people() {
    // The first pair decides: without it the pack has no people bodies at
    // all, with it every pair must be there.
    bool first_skipped = false;
    // Form outside and people inside gives people_builds the order player_body counts on: (form -
    // 1) * 6 + people - 1.
    for (int form = 1; form <= 2; ++form) {
        for (int people = 1; people <= 6; ++people) {
            const fmt::character::PeopleFiles files = *fmt::character::people_files(people, form);
            const bool has_c = presence_.present(files.characters);
            const bool has_g = presence_.present(files.gear);
            const bool first = form == 1 && people == 1;
            // Skipping is open only to the very first pair and, after that, to pairs that are
            // missing as well.
            if (!has_c && !has_g && (first || first_skipped)) {
                first_skipped = true;
                continue;
            }
            // Catches half a pair, a gap after the first pair was found, and a pair that turns up
            // after the first was missing.
            if (has_c != has_g || !has_c || first_skipped) {
                return Failure("the six peoples need every pair: " + files.characters + " and " + files.gear);
            }
            if (!has_characters_) return Failure("the peoples' bodies require characters.bin");
            auto pair = build_pair(files.characters, files.gear);
            if (!pair) return Failure(pair.error());
            fmt::character::CharacterFile& file = pair->characters;

            // The faces below are keyed by final body index, which is known before the bodies are
            // appended.
            const std::size_t start = pack_.bodies.size();
            const std::string faces_name = *fmt::character::people_faces_file(people, form);
            if (presence_.present(faces_name)) {
                auto f_bytes = read(faces_name);
                if (!f_bytes) return Failure(f_bytes.error());
                auto faces = fmt::character::FaceFile::decode(*f_bytes);
                if (!faces) return Failure(named(faces_name, faces.error().text()));
                if (!faces_fit(file, *faces)) return Failure(faces_name + " does not fit " + files.characters);
                auto shared = std::make_shared<const fmt::character::FaceFile>(std::move(*faces));
                // All bodies of the file share one face file, kept alive by the entries that point
                // to it.
                for (std::size_t i = 0; i < file.bodies.size(); ++i) pack_.faces.emplace(start + i, shared);
            }
            append_bodies(std::move(file.bodies));
            // Records the index the next line's build will get, so it must come first.
            pack_.people_builds.push_back(pack_.builds.size());
            pack_.builds.push_back(CharacterBuild{start, pack_.bodies.size(), std::move(pair->gear)});
        }
    }
    return {};
}

std::expected<void, std::string> Loader::townsfolk() {
    constexpr std::string_view kName = "townsfolk.json";
    // With a manifest the file is content only when the manifest vouches for
    // it: an unlisted copy is a leftover, a listed one must be the very bytes.
    // The read of a listed file holds it to the manifest's size and digest.
    std::optional<Bytes> bytes;
    if (manifest_) {
        // A listed file that is missing from the folder fails in the read; it is not treated as
        // absent.
        if (presence_.listed(kName) != nullptr) {
            auto read_bytes = read(kName);
            if (!read_bytes) return Failure(read_bytes.error());
            bytes = std::move(*read_bytes);
        }
    } else if (exists(kName)) {
        auto read_bytes = read(kName);
        if (!read_bytes) return Failure(read_bytes.error());
        bytes = std::move(*read_bytes);
    }
    if (bytes) {
        auto table = fmt::townsfolk::TownsfolkTable::parse(std::span<const std::uint8_t>(*bytes));
        if (!table) return Failure(named(kName, table.error().text()));
        pack_.townsfolk = std::move(*table);
    }
    // Also checks the default table when no file was read.
    if (auto valid = pack_.townsfolk.validate(); !valid) return Failure(std::string(valid.error().text()));

    // Every resident takes a number, also one left without a body.
    const std::size_t numbered = std::min<std::size_t>(pack_.townsfolk.residents.size(), 65'535);
    for (std::size_t i = 0; i < numbered; ++i) {
        const fmt::townsfolk::PlaceholderBody& wears = pack_.townsfolk.residents[i].body;
        // An unknown build name falls back to broad here, so a resident goes without a body only
        // when the range found is empty or there is no broad build either.
        const std::optional<std::size_t> body = find_named(build_ranges_, wears.build, wears.index);
        if (body) pack_.townsfolk_bodies.emplace(static_cast<std::uint16_t>(i + 1), *body);
    }
    return {};
}

// The bodies file decides: without it mounts.bin is not even read, with it mounts.bin is required.
std::expected<void, std::string> Loader::mounts() {
    if (!exists("mount-bodies.bin")) return {};
    if (!has_characters_) return Failure("mount bodies require a rider body");
    auto table_bytes = read("mounts.bin");
    if (!table_bytes) return Failure(table_bytes.error());
    auto table = fmt::continent::MountTable::decode(*table_bytes);
    if (!table) return Failure(std::string(table.error().text()));
    auto body_bytes = read("mount-bodies.bin");
    if (!body_bytes) return Failure(body_bytes.error());
    auto file = decode_characters(*body_bytes, "");
    if (!file) return Failure(file.error());
    for (fmt::character::CharacterBody& body : file->bodies) {
        // Checked before the cast, which would otherwise cut a larger code down to some other
        // mount's number.
        if (body.code > 65'535) return Failure("invalid mount body code");
        const auto code = static_cast<std::uint16_t>(body.code);
        const auto entry = table->mounts.find(code);
        // Each body needs a table entry, but an entry without a body is no fault.
        if (entry == table->mounts.end()) return Failure("mount body absent from mount table");
        if (pack_.mount_bodies.contains(code)) return Failure("duplicate mount body");
        // The size before the push is the index the body is about to take.
        pack_.mount_bodies.emplace(code, MountBody{pack_.bodies.size(), entry->second});
        pack_.bodies.push_back(std::move(body));
    }
    return {};
}

// Works as mounts does but has no table to check against, so a code need only be non-zero, unique
// and within 16 bits.
std::expected<void, std::string> Loader::creatures() {
    if (!exists("creature-bodies.bin")) return {};
    if (!has_characters_) return Failure("creature bodies require a rider body");
    auto bytes = read("creature-bodies.bin");
    if (!bytes) return Failure(bytes.error());
    auto file = decode_characters(*bytes, "");
    if (!file) return Failure(file.error());
    for (fmt::character::CharacterBody& body : file->bodies) {
        if (body.code > 65'535) return Failure("invalid creature body code");
        const auto code = static_cast<std::uint16_t>(body.code);
        if (code == 0 || pack_.creature_bodies.contains(code)) return Failure("duplicate or zero creature body code");
        // Stores the body's coming index, so it has to stand before the push.
        pack_.creature_bodies.emplace(code, pack_.bodies.size());
        pack_.bodies.push_back(std::move(body));
    }
    return {};
}

// A missing file is success and leaves out as it was; a file that fails to parse also leaves it
// unchanged.
template <class T, class Reader>
std::expected<void, std::string> read_json_file(PackFiles& files, std::string_view name, Reader reader, T& out) {
    if (!files.exists(name)) return {};
    auto bytes = files.read(name);
    if (!bytes) return Failure(bytes.error());
    auto value = reader(*bytes);
    if (!value) return Failure(named(name, value.error()));
    out = std::move(*value);
    return {};
}

// These files are looked for in the folder and not through presence_, so an unlisted copy is read
// as well.
std::expected<void, std::string> Loader::json_files() {
    if (auto done = read_json_file(files_, "creature-names.json", read_creature_names, pack_.creature_names); !done) {
        return done;
    }
    if (auto done = read_json_file(files_, "festivals.json", read_festivals, pack_.festivals); !done) return done;
    return read_json_file(files_, "places.json", read_places, pack_.places);
}

std::expected<void, std::string> Loader::planet() {
    if (!exists("planet.bin")) return {};
    auto bytes = read("planet.bin");
    if (!bytes) return Failure(bytes.error());
    auto planet = fmt::overview::Planet::decode(*bytes);
    if (!planet) return Failure(named("planet.bin", planet.error().text()));
    pack_.planet = std::move(*planet);
    return {};
}

// Moves the result out at the end, so a Loader can be run once only.
std::expected<Pack, std::string> Loader::run() {
    // Read before any file's content, so a manifest replaced during the load leaves the earlier
    // time here. Without a usable time it is a default FileTime.
    pack_.modified = pack_modified(folder_).value_or(FileTime{});
    read_manifest();
    using Step = std::expected<void, std::string> (Loader::*)();
    // The order of the steps is the order in which a faulty pack's first
    // fault is reported; the tile count comes last.
    constexpr Step kSteps[] = {&Loader::library,    &Loader::listing,   &Loader::canonical_build,
                               &Loader::manifest,   &Loader::named_builds, &Loader::people,
                               &Loader::townsfolk,  &Loader::mounts,    &Loader::creatures,
                               &Loader::json_files, &Loader::planet};
    for (Step step : kSteps) {
        if (auto done = (this->*step)(); !done) return Failure(done.error());
    }
    // Counted after the window has been applied, so a folder full of tiles still fails if none of
    // them is near enough.
    if (auto counted = check_tile_count(folder_, pack_.tiles.size()); !counted) return Failure(counted.error());
    pack_.folder = folder_;
    return std::move(pack_);
}

}  // namespace

// Accepts 1 to kMaxTiles tiles.
std::expected<void, std::string> check_tile_count(const std::filesystem::path& folder, std::size_t tiles) {
    if (tiles == 0) return Failure(folder.string() + " holds no client tile");
    if (tiles > kMaxTiles) return Failure("at most " + std::to_string(kMaxTiles) + " tiles are drawn at once");
    return {};
}

std::expected<Pack, std::string> Pack::load_near(const std::filesystem::path& folder, std::int32_t x, std::int32_t z,
                                                 std::int32_t radius) {
    PackFiles files(folder);
    return load_near(files, x, z, radius);
}

// The PackFiles made here lives for this call only; callers who want to keep bytes ready
// beforehand pass their own.
std::expected<Pack, std::string> Pack::load(const std::filesystem::path& folder, const Window& window) {
    PackFiles files(folder);
    return load(files, window);
}

std::expected<Pack, std::string> Pack::load_near(PackFiles& files, std::int32_t x, std::int32_t z, std::int32_t radius) {
    // No distance is below zero, so a negative radius would match no tile and end in the less
    // clear message about missing tiles.
    if (radius < 0) return Failure("negative tile radius");
    return load(files, Window{x, z, radius});
}

std::expected<Pack, std::string> Pack::load(PackFiles& files, const Window& window) {
    return Loader(files, window).run();
}

// Tries three sources in turn: kept bytes, a listed file under the manifest's terms, and any other
// file up to the general size limit.
std::expected<std::vector<std::uint8_t>, std::string> PackFiles::read(std::string_view name) {
    if (auto kept = kept_.find(name); kept != kept_.end()) {
        // Moved out and erased, so kept bytes serve one read; a second read of the name goes to
        // the folder.
        std::vector<std::uint8_t> bytes = std::move(kept->second);
        kept_.erase(kept);
        return bytes;
    }
    const auto listed = listed_.find(name);
    if (listed == listed_.end()) return read_whole(folder_ / name);
    const auto mismatch = [&] {
        // Remembers the name besides failing, so the damaged files can still be told apart from
        // other errors afterwards.
        damaged_.emplace_back(name);
        return Failure(std::string(name) + " does not match the pack manifest");
    };
    // A file longer than listed is refused before its bytes are held.
    const fs::path path = folder_ / name;
    // The listed size is the limit for the read, so an oversized file stops here.
    auto bytes = qm_core::read_file_bytes(path, listed->second.size);
    // Has to come before the general error branch, which would report the excess size as a system
    // error and leave the name out of damaged_.
    if (!bytes && qm_core::is_too_large(bytes.error())) return mismatch();
    if (!bytes) return Failure(os_error(path, bytes.error().value()));
    // The size is compared first, so a file that is too short is refused without computing its
    // digest.
    if (bytes->size() != listed->second.size || fmt::manifest::sha256(*bytes) != listed->second.sha256) {
        return mismatch();
    }
    return std::move(*bytes);
}

// Replaces the entries of any earlier manifest. If a path is listed twice the first entry stays,
// which agrees with Presence::listed.
void PackFiles::check_with(const fmt::manifest::Manifest& manifest) {
    listed_.clear();
    for (const fmt::manifest::PackChunk& chunk : manifest.chunks) {
        listed_.try_emplace(chunk.path, Listed{chunk.size, chunk.sha256});
    }
}

// Looks at kept bytes and the folder, not at the manifest: a listed file that is missing does not
// exist here.
bool PackFiles::exists(std::string_view name) const {
    return kept_.find(name) != kept_.end() || metadata_readable(folder_ / name);
}

// Keeping a name again replaces the bytes held for it.
void PackFiles::keep(std::string name, std::vector<std::uint8_t> bytes) {
    kept_.insert_or_assign(std::move(name), std::move(bytes));
}

std::optional<float> Pack::ground(double x, double z) const {
    for (const TileData& tile : tiles) {
        // Made local to the tile while still in double, so the later cast to float works on a
        // small number even far from the origin.
        const double local_x = x - kTileMetres * tile.x;
        const double local_z = z - kTileMetres * tile.z;
        // The far edges are excluded, so a point on the border of two tiles belongs to the one
        // that starts there.
        if (local_x >= 0 && local_x < kTileMetres && local_z >= 0 && local_z < kTileMetres) {
            return tile.height_at(static_cast<float>(local_x), static_cast<float>(local_z));
        }
    }
    return std::nullopt;
}

// Gives an index into bodies, and 0 for any choice out of range or without a usable build; the
// caller must make sure that bodies is not empty.
std::size_t Pack::player_body(std::uint8_t people, std::uint8_t form, std::uint8_t look) const {
    if (people < 1 || people > 6 || form < 1 || form > 2) return 0;
    // People 5 of form 2 gives 1 * 6 + 4 = 10, matching the order in which the loader filled
    // people_builds.
    const std::size_t index = std::size_t{form - 1u} * 6 + (people - 1u);
    std::size_t build = 0;
    if (!people_builds.empty()) {
        if (index >= people_builds.size() || people_builds[index] >= builds.size()) return 0;
        build = people_builds[index];
    } else {
        // Without people bodies the named builds stand in: broad, medium and
        // reed for peoples 1..3 and again 4..6, their eros builds for form 2.
        const std::size_t p = people - 1u;
        const std::size_t base = p < 3 ? p : p - 3;
        // People 5 has base 1, so form 2 asks for build 4. If there are fewer builds, the form is
        // ignored and build 1 is used.
        if (base + 3 * (form - 1u) < builds.size()) {
            build = base + 3 * (form - 1u);
        } else if (base < builds.size()) {
            build = base;
        } else {
            return 0;
        }
    }
    const CharacterBuild& b = builds[build];
    // Also protects the remainder below from a division by zero.
    if (b.first >= b.end) return 0;
    // Looks count from 1, and 0 is taken as 1. Larger ones wrap round: with 3 bodies, look 5 gives
    // 4 % 3 = 1, the second body.
    const std::size_t v = look > 0 ? look - 1u : 0;
    return b.first + v % (b.end - b.first);
}

// Uses the manifest's time for the whole pack; without a manifest there is none.
std::optional<FileTime> pack_modified(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat((folder / "manifest.bin").c_str(), &info) != 0) return std::nullopt;
    // Refuses times before 1970 and nanoseconds outside one second, so the unsigned cast below
    // cannot change the value.
    if (info.st_mtim.tv_sec < 0 || info.st_mtim.tv_nsec < 0 || info.st_mtim.tv_nsec >= 1'000'000'000) {
        return std::nullopt;
    }
    return FileTime{static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
}

// Splits at the first underscore. A further one, as in "1_2_3", ends up in the second number and
// makes it fail.
std::optional<qm_core::TileKey> parse_client_key(std::string_view text) {
    const std::size_t split = text.find('_');
    if (split == std::string_view::npos) return std::nullopt;
    const std::optional<std::int32_t> x = read_signed(text.substr(0, split));
    const std::optional<std::int32_t> z = read_signed(text.substr(split + 1));
    if (!x || !z) return std::nullopt;
    return qm_core::TileKey{*x, *z};
}

std::optional<std::uint16_t> parse_species_code(std::string_view text) {
    // A leading plus is accepted; a minus is not a digit and fails, even for "-0".
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    return read_decimal<std::uint16_t>(text, false);
}

std::optional<std::size_t> find_named(const BuildRanges& builds, std::string_view build, std::size_t index) {
    auto found = builds.find(std::string(build));
    // Falls back to broad both for a name that is unknown and for a build this pack does not have.
    if (found == builds.end()) found = builds.find("broad");
    if (found == builds.end()) return std::nullopt;
    const auto [start, end] = found->second;
    if (start >= end) return std::nullopt;
    // An index past the end gives the build's first body: in the range 4 to 7, index 2 gives 6 and
    // index 9 gives 4.
    return start + index < end ? start + index : start;
}

}  // namespace qm_render::scene
