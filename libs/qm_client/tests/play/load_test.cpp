// Building the panel layer from a pack folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "fixture.hpp"
#include "qm_client/play/content.hpp"
#include "qm_formats/testing/manifest.hpp"
#include "qm_formats/testing/townsfolk.hpp"
#include "qm_sample_pack/sample_pack.hpp"

namespace qm_client::play {
namespace {

namespace ft = qm_formats::testing;
using namespace testing;

using Bytes = std::vector<std::uint8_t>;

// Writes small pack folders to a temporary directory, builds the panel layer from them and checks
// what is accepted and which error comes back. add writes a file and lists it in the manifest,
// write only writes it, and seal stores the manifest; unlisted or differing files are made by
// using these apart. PlayUi::load may succeed with no layer in it when the folder has no play
// content. The last test does the same with a generated sample pack.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct PackFolder : ::testing::Test {
    std::filesystem::path folder;
    qm_formats::manifest::Manifest manifest;

    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "qm_play_load_XXXXXX").string();
        // mkdtemp replaces the X characters in the string itself, so it needs a writable buffer,
        // and the folder's name can be read from pattern only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    void write(const std::string& name, const Bytes& bytes) {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before anything loads it.
        std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                            static_cast<std::streamsize>(bytes.size()));
    }
    // Writes the file and lists it as written.
    void add(const std::string& name, const Bytes& bytes) {
        write(name, bytes);
        manifest.chunks.push_back(ft::pack_chunk(name, bytes));
    }
    // Writes the list as it stands now, so it has to follow the last change to the manifest; a
    // chunk added later would not be in the file.
    void seal() { write("manifest.bin", ft::manifest_bytes(manifest)); }

    Bytes two_items() const {
        qm_formats::items::ItemTable t;
        t.items = {ft::plain_item(1), ft::plain_item(2)};
        return ft::item_table_bytes(t);
    }
};

TEST_F(PackFolder, NoPlayContentIsNoPanelLayer) {
    add("other.bin", bytes_of("x"));
    seal();
    auto loaded = PlayUi::load(folder);
    ASSERT_TRUE(loaded) << loaded.error();
    // Two layers of result: the load itself succeeded, and the optional inside it is empty.
    EXPECT_FALSE(loaded->has_value());
}

TEST_F(PackFolder, ItemsWithoutAManifestGiveTheManifestsReadError) {
    // seal is not called, so the folder has items but no manifest.bin, and the error must name
    // that file.
    write("items.bin", two_items());
    auto loaded = PlayUi::load(folder);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().find("manifest.bin"), std::string::npos) << loaded.error();
}

TEST_F(PackFolder, NamesInTheFolderButNotInTheManifestAreAbsent) {
    add("other.bin", bytes_of("x"));
    // Written but not listed: the file's presence in the folder does not count, only the
    // manifest's entry does.
    write("item-names.json", bytes_of(R"({"1":"Bread"})"));
    seal();
    auto loaded = PlayUi::load(folder);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), kContentAbsent);
}

TEST_F(PackFolder, ItemsLongerThanListedDiffer) {
    const Bytes items = two_items();
    Bytes longer = items;
    longer.push_back(0);
    write("items.bin", longer);
    // The manifest describes the original bytes while the file on disk has one more zero byte at
    // its end.
    manifest.chunks.push_back(ft::pack_chunk("items.bin", items));
    add("item-names.json", bytes_of(R"({"1":"Bread","2":"Rope"})"));
    seal();
    auto loaded = PlayUi::load(folder);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), kContentDiffers);
}

TEST_F(PackFolder, NamesMustMatchTheTable) {
    struct Case {
        const char* label;
        std::string names;
        bool accepted;
    };
    const std::string long_name(160, 'a');
    const std::string too_long(161, 'a');
    // The table holds codes 1 and 2, so the names must cover exactly these. A name may be 160
    // bytes long but not 161, and may not be blank or hold control characters. In the tab case the
    // raw string keeps the backslash, so the tab appears only once the JSON is read; U+0085 is put
    // in as its two UTF-8 bytes.
    const std::vector<Case> cases = {
        {"both named", R"({"1":"Bread","2":"Rope"})", true},
        {"160 bytes", "{\"1\":\"" + long_name + "\",\"2\":\"Rope\"}", true},
        {"one extra", R"({"1":"Bread","2":"Rope","3":"Oil"})", false},
        {"one missing", R"({"1":"Bread","3":"Oil"})", false},
        {"161 bytes", "{\"1\":\"" + too_long + "\",\"2\":\"Rope\"}", false},
        {"only spaces", R"({"1":"   ","2":"Rope"})", false},
        {"a tab", R"({"1":"Bre\tad","2":"Rope"})", false},
        {"U+0085", R"({"1":"Bre)" "\xC2\x85" R"(ad","2":"Rope"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one folder: add overwrites the files, but the chunk list would otherwise
        // keep the entries of the case before.
        manifest.chunks.clear();
        add("items.bin", two_items());
        add("item-names.json", bytes_of(c.names));
        seal();
        auto made = PlayUi::make(folder);
        if (c.accepted) {
            EXPECT_TRUE(made) << made.error();
        } else {
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error(), kNamesMismatch);
        }
    }
}

TEST_F(PackFolder, ACodeWrittenTwiceKeepsItsLaterName) {
    add("items.bin", two_items());
    // The spaces around the object are accepted too, and the second "1" replaces "Loaf" with
    // "Bread".
    add("item-names.json", bytes_of(R"( {"1":"Loaf","2":"Rope","1":"Bread"} )"));
    seal();
    auto made = PlayUi::make(folder);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ((*made)->item_names.at(1), "Bread");
    // Without "townsfolk.json" the table is empty and the layer works.
    EXPECT_TRUE((*made)->townsfolk_table.residents.empty());
    EXPECT_EQ((*made)->townsfolk_table.version, 1);
    // A new layer already has one request waiting, and press numbers start at 1.
    ASSERT_EQ((*made)->requests.size(), 1u);
    EXPECT_EQ((*made)->requests.front().press, 1u);
}

TEST_F(PackFolder, TownsfolkOfAnotherVersionIsRefused) {
    add("items.bin", two_items());
    add("item-names.json", bytes_of(R"({"1":"Bread","2":"Rope"})"));
    qm_formats::townsfolk::TownsfolkTable t;
    // The townsfolk table itself is well listed in the manifest; only its version, 2 instead of 1,
    // makes the load fail.
    t.version = 2;
    t.residents = {ft::resident("miller")};
    add("townsfolk.json", bytes_of(ft::townsfolk_json(t)));
    seal();
    auto made = PlayUi::make(folder);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "unsupported townsfolk format version");
}

TEST(SamplePack, LoadsWithItsTownsfolk) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm_play_sample_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    ASSERT_TRUE(qm_sample_pack::write_sample_pack(folder));
    auto loaded = PlayUi::load(folder);
    // Removed before the checks, so a failing assertion leaves no folder behind. The layer is read
    // after this, so it must not need the folder any more.
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(loaded->has_value());
    // Unwraps the load result, then the optional, then the pointer to the layer.
    const PlayUi& ui = ***loaded;
    // The ferryman, the miller, the weaver and the woodcutter.
    EXPECT_EQ(ui.townsfolk_table.residents.size(), 4u);
    EXPECT_EQ(ui.item_names.at(13), "Felt Hat");
    EXPECT_EQ(ui.sheet.kind, Sheet::Kind::Characters);
}

}  // namespace
}  // namespace qm_client::play
