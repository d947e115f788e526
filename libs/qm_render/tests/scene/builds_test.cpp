// The character bodies of a pack: the canonical and named builds, the people
// pairs with their faces, the townsfolk table and its residents' bodies, and
// the mount and creature bodies, with the presence rule of the manifest and
// every refusal's exact text.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pack_folder.hpp"
#include "qm_formats/testing/character.hpp"
#include "qm_formats/testing/continent.hpp"
#include "qm_formats/testing/gear.hpp"
#include "qm_formats/testing/manifest.hpp"
#include "qm_formats/testing/townsfolk.hpp"
#include "qm_render/scene/pack.hpp"

namespace qm_render::scene {
namespace {

namespace fmt = qm_formats;
namespace ft = qm_formats::testing;
using testing::PackFolder;

// A file of `count` valid bodies with codes first, first + 1, ...
ft::Bytes bodies(std::size_t count, std::uint32_t first = 1) {
    fmt::character::CharacterFile file;
    for (std::size_t i = 0; i < count; ++i) {
        file.bodies.push_back(ft::minimal_body());
        // Bodies of several files end up in one list in the pack, and the code tells a test which
        // file a body came from.
        file.bodies.back().code = first + static_cast<std::uint32_t>(i);
    }
    return ft::character_bytes(file);
}

// Gear files are told apart by their family count.
ft::Bytes gear(std::size_t families = 0) {
    fmt::gear::GearFile file;
    // Families get the keys 1 to `families`, so their number in a loaded build shows which gear
    // file dressed it.
    for (std::size_t i = 0; i < families; ++i) file.families.emplace(static_cast<std::uint32_t>(i + 1), ft::gear_family(0));
    return ft::gear_bytes(file);
}

// A loadable folder: the library and tile (0, 0).
struct Fixture {
    PackFolder folder;
    Fixture() {
        folder.library();
        folder.tile(0, 0);
    }
    // Reads the folder afresh on each call, so a test can change files between two loads of the
    // same fixture.
    std::expected<Pack, std::string> load() const { return Pack::load_near(folder.path(), 0, 0, 0); }
    // Success becomes the text "loaded", so a case that expects a refusal fails with a readable
    // comparison instead of reading an error that is not there.
    std::string error() const {
        auto pack = load();
        return pack ? std::string("loaded") : pack.error();
    }
    // "manifest.bin" listing the named files with their current contents.
    void manifest(const std::vector<std::string>& listed) const {
        fmt::manifest::Manifest m;
        for (const std::string& name : listed) {
            // Contents are taken at this moment. A file must be written before it is listed, and
            // one changed afterwards no longer matches its entry, which the townsfolk tests use.
            std::ifstream in(folder / name, std::ios::binary);
            // The extra parentheses round the first iterator keep the line from being parsed as a
            // function declaration.
            const ft::Bytes contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            m.chunks.push_back(ft::pack_chunk(name, contents));
        }
        folder.write("manifest.bin", ft::manifest_bytes(m));
    }
    // Writes the bodies and gear of all twelve pairs, form 1 first.
    void all_people(std::size_t bodies_each = 1) const {
        for (int form = 1; form <= 2; ++form) {
            for (int people = 1; people <= 6; ++people) {
                const fmt::character::PeopleFiles files = *fmt::character::people_files(people, form);
                // The first code in a file names its pair: people 1 of form 1 gets 100 + 10 + 1 =
                // 111 and people 6 of form 2 gets 126.
                folder.write(files.characters, bodies(bodies_each, 100 + 10 * form + people));
                folder.write(files.gear, gear());
            }
        }
    }
};

// Each range is half open and indexes pack.bodies: {1, 4} means bodies 1, 2 and 3.
std::vector<std::pair<std::size_t, std::size_t>> ranges(const Pack& pack) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const CharacterBuild& b : pack.builds) out.emplace_back(b.first, b.end);
    return out;
}

TEST(PackBuilds, CharactersAloneMakeTheCanonicalBuild) {
    Fixture f;
    f.folder.write("characters.bin", bodies(3));
    auto pack = f.load();
    ASSERT_TRUE(pack) << pack.error();
    EXPECT_EQ(pack->bodies.size(), 3u);
    EXPECT_EQ(ranges(*pack), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}}));
    // Without a gear file the build still loads, with an empty set of families.
    EXPECT_TRUE(pack->builds[0].gear.families.empty());
    EXPECT_TRUE(pack->people_builds.empty());

    // "gear.bin" dresses it; its decoding error carries no file name.
    f.folder.write("gear.bin", gear(2));
    pack = f.load();
    ASSERT_TRUE(pack) << pack.error();
    EXPECT_EQ(pack->builds[0].gear.families.size(), 2u);
    f.folder.write("gear.bin", ft::Bytes{'Q', 'M'});
    EXPECT_EQ(f.error(), "truncated record");
}

TEST(PackBuilds, NamedBuildsFollowInTableOrderFromTheirFileWords) {
    Fixture f;
    f.folder.write("characters.bin", bodies(1));
    f.folder.write("characters-eros.bin", bodies(2, 50));
    f.folder.write("gear-eros.bin", gear(1));
    f.folder.write("characters-reed.bin", bodies(3, 60));
    f.folder.write("gear-reed.bin", gear(2));
    // Not a file word of the table: never read.
    f.folder.write("characters-eros-broad.bin", ft::Bytes{1});
    auto pack = f.load();
    ASSERT_TRUE(pack) << pack.error();
    // broad, then reed (row 3), then eros-broad (row 4).
    EXPECT_EQ(ranges(*pack), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 4}, {4, 6}}));
    // The family counts show that each build got the gear of its own file word: two for reed, one
    // for eros.
    EXPECT_EQ(pack->builds[1].gear.families.size(), 2u);
    EXPECT_EQ(pack->builds[2].gear.families.size(), 1u);
    // One broad body and three reed bodies come first, so index 4 is the first body of the eros
    // file, whose codes start at 50.
    EXPECT_EQ(pack->bodies[4].code, 50u);
}

TEST(PackBuilds, NamedBuildRefusals) {
    struct Case {
        // Written in order into a fresh folder. The last name labels a failed case.
        std::vector<std::pair<std::string, ft::Bytes>> files;
        std::string error;
    };
    // Either half of a pair alone gives the same text. A named pair without the canonical file is
    // refused too, and a decoding error here starts with the name of the broken file.
    const std::vector<Case> cases = {
        {{{"characters.bin", bodies(1)}, {"characters-reed.bin", bodies(1)}},
         "reed requires both characters-reed.bin and gear-reed.bin"},
        {{{"characters.bin", bodies(1)}, {"gear-reed.bin", gear()}},
         "reed requires both characters-reed.bin and gear-reed.bin"},
        {{{"characters-medium.bin", bodies(1)}, {"gear-medium.bin", gear()}}, "character builds require characters.bin"},
        {{{"characters.bin", bodies(1)}, {"characters-medium.bin", ft::Bytes{'Q'}}, {"gear-medium.bin", gear()}},
         "characters-medium.bin: truncated record"},
        {{{"characters.bin", bodies(1)}, {"characters-medium.bin", bodies(1)}, {"gear-medium.bin", ft::Bytes{'Q'}}},
         "gear-medium.bin: truncated record"},
        {{{"characters.bin", ft::Bytes{'Q'}}}, "characters.bin: truncated record"},
    };
    for (const Case& c : cases) {
        // A new fixture for each case keeps files of an earlier case from completing a pair.
        Fixture f;
        for (const auto& [name, bytes] : c.files) f.folder.write(name, bytes);
        EXPECT_EQ(f.error(), c.error) << c.files.back().first;
    }
}

TEST(PackBuilds, WithAManifestOnlyListedBuildFilesArePresent) {
    Fixture f;
    f.folder.write("characters.bin", bodies(1));
    f.folder.write("characters-medium.bin", bodies(2));
    f.folder.write("gear-medium.bin", gear());
    f.folder.write("characters-reed.bin", bodies(1));
    f.folder.write("gear-reed.bin", gear());
    // medium unlisted: absent though in the folder; reed listed.
    f.manifest({"characters-reed.bin", "gear-reed.bin"});
    auto pack = f.load();
    ASSERT_TRUE(pack) << pack.error();
    // The canonical build is there although the manifest does not list "characters.bin", so the
    // listing rule covers the named builds but not that file. Reed follows at body 1 because
    // medium takes no place.
    EXPECT_EQ(ranges(*pack), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 2}}));

    // A listed file missing from the folder is a read error, not an absent file.
    f.manifest({"characters-medium.bin", "gear-medium.bin"});
    // Removed only after the manifest was written, because the helper needs the file's contents to
    // list it.
    f.folder.remove("gear-medium.bin");
    EXPECT_EQ(f.error(), (f.folder / "gear-medium.bin").string() + ": No such file or directory");
    // The gear file is now neither listed nor in the folder, so it counts as absent. The pair is
    // incomplete, and the pair rule answers instead of a read error.
    f.manifest({"characters-medium.bin"});
    EXPECT_EQ(f.error(), "medium requires both characters-medium.bin and gear-medium.bin");

    f.folder.write("manifest.bin", ft::Bytes{'Q', 'M'});
    EXPECT_EQ(f.error(), "manifest.bin: truncated record");
}

TEST(PackPeople, AllTwelvePairsInPairOrderWithSharedFaces) {
    Fixture f;
    f.folder.write("characters.bin", bodies(1));
    f.all_people(2);
    fmt::character::FaceFile faces;
    // One level of side 1 fits the minimal bodies. PairRefusals shows that another number of
    // levels or another side does not.
    faces.levels = {ft::face_level(1)};
    f.folder.write(*fmt::character::people_faces_file(2, 1), ft::face_bytes(faces));
    auto pack = f.load();
    ASSERT_TRUE(pack) << pack.error();
    ASSERT_EQ(pack->people_builds.size(), 12u);
    // Build 0 is the canonical one with body 0, so pair i is build i + 1 and owns bodies 1 + 2 * i
    // up to 3 + 2 * i. The last pair, i = 11, covers bodies 23 and 24.
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(pack->people_builds[i], i + 1) << i;
        EXPECT_EQ(pack->builds[i + 1].first, 1 + 2 * i) << i;
        EXPECT_EQ(pack->builds[i + 1].end, 3 + 2 * i) << i;
    }
    // Form 2 people 6 is the last pair.
    EXPECT_EQ(pack->bodies[23].code, 126u);
    // Only the two bodies of people 2, form 1 have faces, both of one file.
    ASSERT_EQ(pack->faces.size(), 2u);
    // People 2 of form 1 is pair 1, with bodies 3 and 4. Both entries must refer to the same face
    // data, not just to equal contents.
    EXPECT_EQ(pack->faces.at(3), pack->faces.at(4));
    EXPECT_EQ(pack->faces.at(3)->levels, faces.levels);

    // Looks count from 1 within the pair's range: look 2 of pair 1 is body 3 + 1 = 4, and look 1
    // of the last pair is body 23.
    EXPECT_EQ(pack->player_body(2, 1, 2), 4u);
    EXPECT_EQ(pack->player_body(6, 2, 1), 23u);
    // There is no people 7, so the answer falls back to body 0.
    EXPECT_EQ(pack->player_body(7, 1, 1), 0u);
}

TEST(PackPeople, PairRefusals) {
    // The names come from the same functions that the fixture writes with, so the expected texts
    // follow the naming scheme.
    const auto last = *fmt::character::people_files(6, 2);
    const auto first = *fmt::character::people_files(1, 1);
    const auto second = *fmt::character::people_files(2, 1);
    const std::string faces = *fmt::character::people_faces_file(1, 1);
    fmt::character::FaceFile two_levels;
    // The minimal body fits one level of side 1. This file has a level too many, and the next one
    // has the right number but a wider side.
    two_levels.levels = {ft::face_level(1), ft::face_level(1)};
    fmt::character::FaceFile wider;
    wider.levels = {ft::face_level(2)};

    struct Case {
        const char* what;
        // Applied to a folder that already holds the canonical file and all twelve pairs, so each
        // case breaks one thing only.
        std::function<void(const Fixture&)> change;
        std::string error;
    };
    // In the pair cases the message names the pair whose presence disagrees with the first one. If
    // the first pair is complete, that is the pair lacking a file. If the first pair is gone, it
    // is the second pair, which is still there. Both file names are given even when only one is
    // missing.
    const std::vector<Case> cases = {
        {"last pair missing", [&](const Fixture& f) { f.folder.remove(last.characters); },
         "the six peoples need every pair: " + last.characters + " and " + last.gear},
        {"one gear file missing", [&](const Fixture& f) { f.folder.remove(second.gear); },
         "the six peoples need every pair: " + second.characters + " and " + second.gear},
        {"first pair skipped, later present",
         [&](const Fixture& f) {
             f.folder.remove(first.characters);
             f.folder.remove(first.gear);
         },
         "the six peoples need every pair: " + second.characters + " and " + second.gear},
        {"no canonical file", [&](const Fixture& f) { f.folder.remove("characters.bin"); },
         "the peoples' bodies require characters.bin"},
        {"faces with more levels", [&](const Fixture& f) { f.folder.write(faces, ft::face_bytes(two_levels)); },
         faces + " does not fit " + first.characters},
        {"faces of another side", [&](const Fixture& f) { f.folder.write(faces, ft::face_bytes(wider)); },
         faces + " does not fit " + first.characters},
        {"broken faces", [&](const Fixture& f) { f.folder.write(faces, ft::Bytes{'Q'}); },
         faces + ": truncated record"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.folder.write("characters.bin", bodies(1));
        f.all_people();
        c.change(f);
        EXPECT_EQ(f.error(), c.error) << c.what;
    }

    // With a manifest, pairs it does not list are absent: none listed, none loaded.
    Fixture f;
    f.folder.write("characters.bin", bodies(1));
    f.all_people();
    // The 24 files stay in the folder, but an empty manifest makes them absent. That is different
    // from a missing pair, so the pack loads without people.
    f.manifest({});
    auto pack = f.load();
    ASSERT_TRUE(pack) << pack.error();
    EXPECT_TRUE(pack->people_builds.empty());
}

TEST(PackPeople, WithoutPeopleTheNamedBuildsStandIn) {
    Fixture f;
    f.folder.write("characters.bin", bodies(2));
    f.folder.write("characters-medium.bin", bodies(1));
    f.folder.write("gear-medium.bin", gear());
    f.folder.write("characters-reed.bin", bodies(1));
    f.folder.write("gear-reed.bin", gear());
    f.folder.write("characters-eros.bin", bodies(2));
    f.folder.write("gear-eros.bin", gear());
    auto pack = f.load();
    ASSERT_TRUE(pack) << pack.error();
    // broad 0..2, medium 2..3, reed 3..4, eros-broad 4..6.
    struct Case {
        // The expected value is an index into pack.bodies, not into the build.
        std::uint8_t people, form, look;
        std::size_t body;
    };
    // Looks count from 1 and wrap over the build's bodies. Look 3 on the two broad bodies gives (3
    // - 1) % 2 = 0, the first, and look 9 on the single reed body gives body 3. Look 0 also means
    // the first body. A people outside 1 to 6 or a form outside 1 to 2 gives body 0.
    const Case cases[] = {
        {1, 1, 0, 0}, {1, 1, 1, 0}, {1, 1, 2, 1}, {1, 1, 3, 0},  // look 3 wraps on two bodies
        {4, 2, 1, 4}, {4, 2, 2, 5},                              // people 4 form 2: build 3
        {2, 2, 1, 2},                                            // build 4 is missing: medium
        {3, 1, 9, 3}, {6, 1, 1, 3},
        {0, 1, 1, 0}, {7, 1, 1, 0}, {1, 0, 1, 0}, {1, 3, 1, 0},
    };
    for (const Case& c : cases) {
        // The fields are eight-bit and would print as characters, so the message turns them into
        // int.
        EXPECT_EQ(pack->player_body(c.people, c.form, c.look), c.body)
            << int(c.people) << " " << int(c.form) << " " << int(c.look);
    }

    Fixture broad_only;
    broad_only.folder.write("characters.bin", bodies(3));
    pack = broad_only.load();
    ASSERT_TRUE(pack) << pack.error();
    // With neither the eros-broad nor the medium build in the pack, people 4 of form 2 falls back
    // to broad, where look 2 is body 1.
    EXPECT_EQ(pack->player_body(4, 2, 2), 1u);
    // Look 3 picks index 2 of the three broad bodies. The reed request below gives 0 for the same
    // look, which shows that broad did not stand in for it.
    EXPECT_EQ(pack->player_body(1, 2, 3), 2u);
    // People 6 asks for reed, which this pack lacks: nothing fits.
    EXPECT_EQ(pack->player_body(6, 1, 3), 0u);
}

TEST(PackTownsfolk, ResidentsWearTheirBuildOrBroad) {
    Fixture f;
    f.folder.write("characters.bin", bodies(2));
    f.folder.write("characters-reed.bin", bodies(3, 40));
    f.folder.write("gear-reed.bin", gear());
    fmt::townsfolk::TownsfolkTable table;
    // The keys are in alphabetical order because the reader refuses a table whose keys are not
    // sorted.
    for (const char* key : {"baker", "cooper", "miller", "weaver"}) table.residents.push_back(ft::resident(key));
    // Broad holds bodies 0 and 1, reed 2 to 4.
    table.residents[0].body = {"reed", 1};
    // The index is kept when the build is replaced: index 1 of broad is body 1.
    table.residents[1].body = {"medium", 1};  // no medium build: broad
    table.residents[2].body = {"broad", 1};
    // Reed has three bodies starting at 2, so index 9 is out of range and the resident gets body
    // 2.
    table.residents[3].body = {"reed", 9};  // past the build's end: its first body
    f.folder.write("townsfolk.json", ft::townsfolk_json(table));
    auto pack = f.load();
    ASSERT_TRUE(pack) << pack.error();
    EXPECT_EQ(pack->townsfolk, table);
    // The map's keys are positions in the table counted from 1. Resident 1 wears reed index 1,
    // which is 2 + 1 = 3. Residents 2 and 3 both wear broad body 1, so a body can be shared.
    EXPECT_EQ(pack->townsfolk_bodies, (std::map<std::uint16_t, std::size_t>{{1, 3}, {2, 1}, {3, 1}, {4, 2}}));

    // Without "characters.bin" nobody has a body, and the table still loads.
    Fixture bare;
    bare.folder.write("townsfolk.json", ft::townsfolk_json(table));
    pack = bare.load();
    ASSERT_TRUE(pack) << pack.error();
    // The residents stay in the table even though no body could be found for them.
    EXPECT_EQ(pack->townsfolk.residents.size(), 4u);
    EXPECT_TRUE(pack->townsfolk_bodies.empty());
}

TEST(PackTownsfolk, TheManifestDecidesWhetherTheFileIsUsed) {
    fmt::townsfolk::TownsfolkTable table;
    table.residents.push_back(ft::resident("baker"));
    const std::string text = ft::townsfolk_json(table);

    Fixture f;
    // Text that cannot be parsed shows that an unlisted file is not even read as JSON, as the load
    // below succeeds.
    f.folder.write("townsfolk.json", "not json at all");
    // Unlisted: ignored, the table stays empty.
    f.manifest({});
    auto pack = f.load();
    ASSERT_TRUE(pack) << pack.error();
    EXPECT_EQ(pack->townsfolk, fmt::townsfolk::TownsfolkTable{});

    f.folder.write("townsfolk.json", text);
    // Written after the good text, so that the entry describes those bytes.
    f.manifest({"townsfolk.json"});
    pack = f.load();
    ASSERT_TRUE(pack) << pack.error();
    EXPECT_EQ(pack->townsfolk, table);

    // Listed with other bytes of the same length, and with another length.
    std::string same_length = text;
    // Turns "baker" into "caker", which is still valid JSON of the same length. Only a comparison
    // of the contents can find the change.
    same_length[same_length.find("baker")] = 'c';
    f.folder.write("townsfolk.json", same_length);
    EXPECT_EQ(f.error(), "townsfolk.json does not match the pack manifest");
    // A trailing space changes nothing for a JSON parser, so the refusal comes from the manifest's
    // check of the bytes.
    f.folder.write("townsfolk.json", text + " ");
    EXPECT_EQ(f.error(), "townsfolk.json does not match the pack manifest");
    // The manifest still lists the file, so its absence is a read error and not an empty table.
    f.folder.remove("townsfolk.json");
    EXPECT_EQ(f.error(), (f.folder / "townsfolk.json").string() + ": No such file or directory");
}

TEST(PackTownsfolk, ReaderAndCheckRefusals) {
    fmt::townsfolk::TownsfolkTable unsorted;
    unsorted.residents = {ft::resident("miller"), ft::resident("baker")};
    fmt::townsfolk::TownsfolkTable version2;
    version2.version = 2;
    struct Case {
        std::string text;
        std::string error;
    };
    // The order and version errors carry no file name, while the parser's error does. The short
    // text is 14 characters long, so column 14 is its closing brace, where the missing field is
    // noticed.
    const std::vector<Case> cases = {
        {ft::townsfolk_json(unsorted), "townsfolk keys must be unique and sorted"},
        {ft::townsfolk_json(version2), "unsupported townsfolk format version"},
        {R"({"version": 1})", "townsfolk.json: missing field `residents` at line 1 column 14"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.folder.write("townsfolk.json", c.text);
        EXPECT_EQ(f.error(), c.error) << c.text;
    }
}

TEST(PackCreatures, MountAndCreatureBodiesFollowEveryOtherBody) {
    Fixture f;
    f.folder.write("characters.bin", bodies(2));
    fmt::continent::MountTable mounts;
    // The table knows mounts 7 and 9 only. The codes of the mount bodies are looked up here.
    mounts.mounts.emplace(7, ft::valid_mount());
    mounts.mounts.emplace(9, ft::valid_mount(true));
    f.folder.write("mounts.bin", ft::mount_table_bytes(mounts));
    f.folder.write("mount-bodies.bin", bodies(2, 7));  // codes 7 and 8
    // Body code 7 has a mount but code 8 has none, and one unknown code is enough to refuse the
    // whole pack.
    EXPECT_EQ(f.error(), "mount body absent from mount table");

    fmt::character::CharacterFile riders;
    riders.bodies = {ft::minimal_body(), ft::minimal_body()};
    // The codes are put in falling order on purpose, to show that bodies keep the order of the
    // file and are not sorted by code.
    riders.bodies[0].code = 9;
    riders.bodies[1].code = 7;
    f.folder.write("mount-bodies.bin", ft::character_bytes(riders));
    f.folder.write("creature-bodies.bin", bodies(1, 300));
    auto pack = f.load();
    ASSERT_TRUE(pack) << pack.error();
    ASSERT_EQ(pack->mount_bodies.size(), 2u);
    // The two character bodies take 0 and 1, so code 9, first in its file, is body 2 and code 7 is
    // body 3.
    EXPECT_EQ(pack->mount_bodies.at(9).body, 2u);
    EXPECT_TRUE(pack->mount_bodies.at(9).mount.can_fly);
    EXPECT_EQ(pack->mount_bodies.at(7).body, 3u);
    // Creature bodies come after the mount bodies, so the single one is body 4, found by its code
    // 300.
    EXPECT_EQ(pack->creature_bodies, (std::map<std::uint16_t, std::size_t>{{300, 4}}));
    EXPECT_EQ(pack->bodies.size(), 5u);
}

TEST(PackCreatures, Refusals) {
    fmt::continent::MountTable mounts;
    mounts.mounts.emplace(7, ft::valid_mount());
    // Unlike bodies(), this takes the codes as given, so a file can hold repeated, zero or too
    // large ones.
    const auto coded = [](std::vector<std::uint32_t> codes) {
        fmt::character::CharacterFile file;
        for (std::uint32_t code : codes) {
            file.bodies.push_back(ft::minimal_body());
            file.bodies.back().code = code;
        }
        return ft::character_bytes(file);
    };
    struct Case {
        const char* what;
        // Whether "characters.bin" is written, which supplies the rider body that mounts and
        // creatures need.
        bool characters;
        std::vector<std::pair<std::string, ft::Bytes>> files;
        std::string error;
    };
    // The first case has no mount table either, yet the rider error wins, so the rider is checked
    // before the table is read. Code 65543 is 65536 + 7: cut to 16 bits it would become the valid
    // mount 7, so the range has to be checked on the full value. Creature code 70000 is likewise
    // above the 16-bit limit of 65535.
    const std::vector<Case> cases = {
        {"mount without rider", false, {{"mount-bodies.bin", coded({7})}}, "mount bodies require a rider body"},
        {"no mount table", true, {{"mount-bodies.bin", coded({7})}}, "/mounts.bin: No such file or directory"},
        {"duplicate mount", true, {{"mounts.bin", ft::mount_table_bytes(mounts)}, {"mount-bodies.bin", coded({7, 7})}},
         "duplicate mount body"},
        {"wide mount code", true, {{"mounts.bin", ft::mount_table_bytes(mounts)}, {"mount-bodies.bin", coded({65'543})}},
         "invalid mount body code"},
        {"broken mount bodies", true,
         {{"mounts.bin", ft::mount_table_bytes(mounts)}, {"mount-bodies.bin", ft::Bytes{'Q'}}}, "truncated record"},
        {"creature without rider", false, {{"creature-bodies.bin", coded({3})}}, "creature bodies require a rider body"},
        {"creature code 0", true, {{"creature-bodies.bin", coded({0})}}, "duplicate or zero creature body code"},
        {"duplicate creature", true, {{"creature-bodies.bin", coded({3, 3})}}, "duplicate or zero creature body code"},
        {"wide creature code", true, {{"creature-bodies.bin", coded({70'000})}}, "invalid creature body code"},
    };
    for (const Case& c : cases) {
        Fixture f;
        if (c.characters) f.folder.write("characters.bin", bodies(1));
        for (const auto& [name, bytes] : c.files) f.folder.write(name, bytes);
        const std::string error = f.error();
        // An expected text starting with a slash is the end of a path. The folder differs from
        // fixture to fixture, so its path is put in front here.
        if (c.error.starts_with("/")) {
            EXPECT_EQ(error, f.folder.path().string() + c.error) << c.what;
        } else {
            EXPECT_EQ(error, c.error) << c.what;
        }
    }
}

}  // namespace
}  // namespace qm_render::scene
