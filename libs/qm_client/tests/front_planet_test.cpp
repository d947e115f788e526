// The front planet: the pack's pair only when both files are verified against
// the manifest and agree with each other, else the stored pair, always both
// together; and the pack file reader's checks.
#include "qm_client/front/planet.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "qm_formats/testing/manifest.hpp"
#include "qm_formats/testing/overview.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "temp_folder.hpp"

namespace qm_client::front {
namespace {

namespace fs = std::filesystem;
namespace fmt = qm_formats;
using Bytes = std::vector<std::uint8_t>;
using qm_client::testing::TempFolder;

// Built from the byte range, so zero bytes are kept and do not end the string.
std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A small pack of its own: a planet whose first place is continent 7, and
// that continent's overview over tiles 2..3 by -1..0.
struct PackFiles {
    // planet and continent must stay declared before files, whose initialiser encodes them. The
    // bytes are made once, so a later change to planet has no effect until its file is encoded
    // again.
    fmt::overview::Planet planet = [] {
        fmt::overview::Planet p = fmt::testing::small_planet(8, 4);
        // The first place decides which continent file is wanted, here continent_7.bin. The second
        // place makes a wrong choice noticeable.
        p.places = {{7, 30.0, 10.0, 0.0}, {9, -20.0, 40.0, 0.0}};
        return p;
    }();
    fmt::overview::ContinentOverview continent = fmt::testing::flat_continent_overview(7, 2, -1, 3, 0, 5.0f);
    std::map<std::string, Bytes> files = {{"planet.bin", fmt::testing::planet_bytes(planet)},
                                          {"continent_7.bin", fmt::testing::continent_overview_bytes(continent)}};
    // Listed in the manifest as written, unless replaced here.
    std::map<std::string, fmt::manifest::PackChunk> listed;
    bool manifest = true;

    // By default each manifest entry is computed from the bytes being written, so the pack
    // verifies. An entry in listed overrides that, which is how a case makes the manifest and a
    // file disagree. Names in listed without a file are ignored.
    void write(const fs::path& folder) const {
        fmt::manifest::Manifest m;
        for (const auto& [name, bytes] : files) {
            qm_client::testing::write_file(folder / name, as_text(bytes));
            m.chunks.push_back(listed.contains(name) ? listed.at(name) : fmt::testing::pack_chunk(name, bytes));
        }
        // Written after the loop, once every file has its entry.
        if (manifest) qm_client::testing::write_file(folder / "manifest.bin", as_text(fmt::testing::manifest_bytes(m)));
    }
};

TEST(FrontPlanet, TakesThePackPairWhenBothAreVerified) {
    const TempFolder folder;
    const PackFiles pack;
    pack.write(folder.path());
    // The chosen pair is compared as decoded values, so this covers reading and decoding as well
    // as the choice.
    const FrontPlanet chosen = choose_planet(folder.path());
    EXPECT_EQ(chosen.planet, pack.planet);
    EXPECT_EQ(chosen.continent, pack.continent);
}

TEST(FrontPlanet, FallsBackToTheStoredPairTogether) {
    const FrontPlanet stored = builtin_planet();
    // A sound overview that lists and decodes correctly, so only its continent number can rule it
    // out.
    const Bytes continent8 = fmt::testing::continent_overview_bytes(fmt::testing::flat_continent_overview(8, 2, -1, 3, 0));
    const struct {
        const char* what;
        std::function<void(PackFiles&)> change;
    } cases[] = {
        {"no manifest", [](PackFiles& p) { p.manifest = false; }},
        {"planet listed with the wrong size",
         [](PackFiles& p) {
             auto chunk = fmt::testing::pack_chunk("planet.bin", p.files["planet.bin"]);
             // Only the size is wrong; the rest of the entry still matches the file.
             chunk.size += 1;
             p.listed["planet.bin"] = chunk;
         }},
        {"planet of the listed size but other bytes",
         [](PackFiles& p) {
             // The entry is taken before the byte is flipped. In the other order the manifest
             // would describe the changed bytes and the file would verify.
             p.listed["planet.bin"] = fmt::testing::pack_chunk("planet.bin", p.files["planet.bin"]);
             p.files["planet.bin"].back() ^= 1;
         }},
        {"planet not listed", [](PackFiles& p) { p.listed["planet.bin"] = fmt::testing::listed_chunk("Planet.bin"); }},
        {"planet that does not decode",
         [](PackFiles& p) { p.files["planet.bin"] = fmt::testing::truncated(p.files["planet.bin"]); }},
        {"planet without places",
         [](PackFiles& p) {
             // The files were encoded when the pack was built, so the planet has to be encoded
             // again for the missing places to reach the disk.
             p.planet.places.clear();
             p.files["planet.bin"] = fmt::testing::planet_bytes(p.planet);
         }},
        {"no file of the first place's continent",
         [](PackFiles& p) {
             // The same bytes move to the name of the second place's continent. The reader must
             // not try that place instead, and continent_7.bin is now missing from both folder and
             // manifest.
             p.files["continent_9.bin"] = p.files["continent_7.bin"];
             p.files.erase("continent_7.bin");
         }},
        {"continent file of another continent", [&](PackFiles& p) { p.files["continent_7.bin"] = continent8; }},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so no file left by an earlier one can make a broken pack
        // whole.
        const TempFolder folder;
        PackFiles pack;
        c.change(pack);
        pack.write(folder.path());
        const FrontPlanet chosen = choose_planet(folder.path());
        // Both halves are checked in every case. When only the planet is bad the pack's continent
        // is still sound, and taking it alone would mix the two pairs.
        EXPECT_EQ(chosen.planet, stored.planet) << c.what;
        EXPECT_EQ(chosen.continent, stored.continent) << c.what;
    }
    const FrontPlanet without_folder = choose_planet(std::nullopt);
    EXPECT_EQ(without_folder.planet, stored.planet);
    EXPECT_EQ(without_folder.continent, stored.continent);
}

TEST(FrontPlanet, ReadsAPackFileOnlyAsListed) {
    const TempFolder folder;
    const Bytes bytes = {1, 2, 3, 4, 5};
    qm_client::testing::write_file(folder.path() / "data.bin", as_text(bytes));
    qm_client::testing::write_file(folder.path() / "empty.bin", "");
    fmt::manifest::Manifest m;
    m.chunks = {fmt::testing::pack_chunk("data.bin", bytes), fmt::testing::pack_chunk("empty.bin", {})};
    EXPECT_EQ(read_pack_file(folder.path(), m, "data.bin"), bytes);
    // An empty file listed as empty is a success with no bytes, distinct from the missing result
    // expected below.
    EXPECT_EQ(read_pack_file(folder.path(), m, "empty.bin"), Bytes{});
    // Names compare byte for byte; an unlisted or missing file gives nothing.
    EXPECT_FALSE(read_pack_file(folder.path(), m, "DATA.bin"));
    EXPECT_FALSE(read_pack_file(folder.path(), m, "other.bin"));
    // Listed correctly but never written, so the failure comes from the disk and not from the
    // manifest.
    m.chunks.push_back(fmt::testing::pack_chunk("gone.bin", bytes));
    EXPECT_FALSE(read_pack_file(folder.path(), m, "gone.bin"));
    // Another size, or the same size with other bytes.
    m.chunks[0].size = 4;
    EXPECT_FALSE(read_pack_file(folder.path(), m, "data.bin"));
    // The listed bytes have the same length and differ only in the last one, so the size check
    // passes and the content check has to refuse the file.
    m.chunks[0] = fmt::testing::pack_chunk("data.bin", Bytes{1, 2, 3, 4, 6});
    EXPECT_FALSE(read_pack_file(folder.path(), m, "data.bin"));
}

// The stored pair is the one the build wrote: the sample world's planet and
// its whole continent, at the original files' sizes.
TEST(FrontPlanet, StoresThePlanetAndContinentTheBuildWrote) {
    EXPECT_EQ(builtin_planet_file().size(), 30'776u);
    EXPECT_EQ(builtin_continent_file().size(), 1'649'968u);
    const Bytes planet(builtin_planet_file().begin(), builtin_planet_file().end());
    const Bytes continent(builtin_continent_file().begin(), builtin_continent_file().end());
    // Compared inside EXPECT_TRUE, so a mismatch does not print the contents of files this large.
    EXPECT_TRUE(planet == qm_sample_pack::front_planet_file());
    EXPECT_TRUE(continent == qm_sample_pack::front_continent_file());
    const FrontPlanet stored = builtin_planet();
    // Must stop the test here, since the next line reads the first place.
    ASSERT_FALSE(stored.planet.places.empty());
    EXPECT_EQ(stored.planet.places[0].continent, stored.continent.continent);
}

// The sample pack's own pair is verified and agrees, so it is chosen.
TEST(FrontPlanet, TakesTheSamplePacksPair) {
    const TempFolder folder;
    ASSERT_TRUE(qm_sample_pack::write_sample_pack(folder.path()));
    const FrontPlanet chosen = choose_planet(folder.path());
    EXPECT_EQ(chosen.continent.continent, qm_sample_pack::kContinent);
    EXPECT_EQ(chosen.continent.x0, qm_sample_pack::kFirstTile);
    // A fall back to the stored pair would also give a valid planet, so this shows that the pack's
    // continent was really taken.
    EXPECT_NE(chosen.continent, builtin_planet().continent);
}

}  // namespace
}  // namespace qm_client::front
