// Building the panel layer from the pack's play content: the item table and
// its names, and the townsfolk table when the manifest lists it.
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "qm_client/actions/bindings.hpp"
#include "qm_client/play/content.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_core/file.hpp"
#include "qm_core/utf8.hpp"
#include "qm_json/json.hpp"
#include "play/text.hpp"

namespace qm_client::play {
namespace {

constexpr std::string_view kManifest = "manifest.bin";
constexpr std::string_view kItems = "items.bin";
constexpr std::string_view kNames = "item-names.json";
constexpr std::string_view kTownsfolk = "townsfolk.json";
// Counted in UTF-8 bytes, not in characters, so a name with many accented letters reaches the
// limit sooner.
constexpr std::size_t kMaxNameBytes = 160;

using Manifest = qm_formats::manifest::Manifest;

// Compares the whole path exactly, case included; an empty chunk list gives false.
bool lists(const Manifest& manifest, std::string_view path) {
    for (const auto& chunk : manifest.chunks) {
        if (chunk.path == path) return true;
    }
    return false;
}

// A read failure is reported with the file's path in front, while a decode failure carries only
// the decoder's own text.
std::expected<Manifest, std::string> read_manifest(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / kManifest;
    auto bytes = qm_core::read_file_bytes(path, qm_formats::manifest::kMaxManifestBytes);
    if (!bytes) {
        return std::unexpected(path.string() + ": " +
                               qm_core::read_failure_text(bytes.error(), qm_formats::manifest::kMaxManifestBytes));
    }
    auto manifest = Manifest::decode(*bytes);
    if (!manifest) return std::unexpected(std::string(manifest.error().text()));
    return std::move(*manifest);
}

// A name the item sheets can show: not blank, at most 160 bytes, no C0 or C1
// control character.
bool usable_name(std::string_view name) {
    // Testing the size first keeps the walk over the code points below short for oversized names.
    if (name.size() > kMaxNameBytes) return false;
    for (char32_t c : text::code_points(name)) {
        if (text::is_control(c)) return false;
    }
    return !text::blank(name);
}

}  // namespace

// An empty function is replaced by the real clock, so clock_ can be called without a check.
PlayUi::PlayUi(std::function<Instant()> clock) : clock_(clock ? std::move(clock) : [] { return Clock::now(); }) {}

// Builds the panels from tables that are already decoded and touches no file. The item table and
// names are taken as they come; make does the checks before it calls this.
std::unique_ptr<PlayUi> PlayUi::with_content(qm_formats::items::ItemTable items, ItemNames names,
                                             std::function<Instant()> clock) {
    std::unique_ptr<PlayUi> ui(new PlayUi(std::move(clock)));
    ui->world_hud.start = ui->now();
    ui->front_bindings = actions::front_bindings().rows;
    ui->item_table = std::move(items);
    ui->item_names = std::move(names);
    ui->townsfolk_table = {};
    for (auto& row : ui->looks) row.fill(1);
    ui->controller_notice.dismissed = ui->now() - std::chrono::seconds(1);
    ui->last_tick = ui->now();
    // The first item listing is queued here, before the first sheet is built, so it leaves with
    // the first commands.
    ui->push_request({wire::action::List{}}, 0);
    ui->build_sheet();
    return ui;
}

// Any failure up to the end returns text and no panel layer at all. The names are checked against
// the item table before either is moved into the new object.
std::expected<std::unique_ptr<PlayUi>, std::string> PlayUi::make(const std::filesystem::path& folder) {
    auto manifest = read_manifest(folder);
    if (!manifest) return std::unexpected(manifest.error());

    auto item_bytes = check_item_content(*manifest, folder, kItems);
    if (!item_bytes) return std::unexpected(item_bytes.error());
    auto table = qm_formats::items::ItemTable::decode(*item_bytes);
    if (!table) return std::unexpected(std::string(table.error().text()));

    auto name_bytes = check_item_content(*manifest, folder, kNames);
    if (!name_bytes) return std::unexpected(name_bytes.error());
    // The view borrows name_bytes, which has to stay alive until the JSON is read.
    const std::string_view name_text(reinterpret_cast<const char*>(name_bytes->data()), name_bytes->size());
    auto names = qm_json::read<ItemNames>(name_text);
    if (!names) return std::unexpected(names.error().text());

    // Equal sizes together with a hit for each item leave no spare names, provided the item codes
    // are distinct. With 3 items and 4 names the load stops here.
    if (names->size() != table->items.size()) return std::unexpected(kNamesMismatch);
    for (const auto& definition : table->items) {
        const auto found = names->find(definition.code);
        if (found == names->end() || !usable_name(found->second)) return std::unexpected(kNamesMismatch);
    }

    auto ui = with_content(std::move(*table), std::move(*names));

    // Townsfolk are optional: an unlisted table stays empty as with_content left it, but a listed
    // one that fails to read, parse or validate fails the whole load.
    if (lists(*manifest, kTownsfolk)) {
        auto bytes = check_item_content(*manifest, folder, kTownsfolk);
        if (!bytes) return std::unexpected(bytes.error());
        auto townsfolk = qm_formats::townsfolk::TownsfolkTable::parse(std::span<const std::uint8_t>(*bytes));
        if (!townsfolk) return std::unexpected(townsfolk.error().text());
        if (auto valid = townsfolk->validate(); !valid) return std::unexpected(std::string(valid.error().text()));
        ui->townsfolk_table = std::move(*townsfolk);
    }
    return ui;
}

// Has three results: an error text, an empty optional when the folder holds no play content, or
// the finished panel layer.
std::expected<std::optional<std::unique_ptr<PlayUi>>, std::string> PlayUi::load(const std::filesystem::path& folder) {
    bool content = false;
    auto manifest_bytes = qm_core::read_file_bytes(folder / kManifest, qm_formats::manifest::kMaxManifestBytes);
    // A manifest past the format's limit is a damaged one, not a missing one.
    if (!manifest_bytes && qm_core::is_too_large(manifest_bytes.error())) {
        return std::unexpected((folder / kManifest).string() + ": " +
                               qm_core::read_failure_text(manifest_bytes.error(),
                                                          qm_formats::manifest::kMaxManifestBytes));
    }
    // Any other read failure falls through to the search for loose files below.
    if (manifest_bytes) {
        auto manifest = Manifest::decode(*manifest_bytes);
        if (!manifest) return std::unexpected(std::string(manifest.error().text()));
        content = lists(*manifest, kItems) || lists(*manifest, kNames);
    }
    if (!content) {
        // The error_code overload keeps exists from throwing, and a lookup that fails counts as no
        // file.
        std::error_code ignored;
        content = std::filesystem::exists(folder / kItems, ignored) || std::filesystem::exists(folder / kNames, ignored);
    }
    if (!content) return std::optional<std::unique_ptr<PlayUi>>{};
    // make reads the manifest again. If item files lie in the folder but the manifest cannot be
    // read, that second read turns the case into an error instead of an empty result.
    auto made = make(folder);
    if (!made) return std::unexpected(made.error());
    return std::optional<std::unique_ptr<PlayUi>>(std::move(*made));
}

}  // namespace qm_client::play
