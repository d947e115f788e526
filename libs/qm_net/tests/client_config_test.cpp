/*
 * Checks how a client configuration is decoded from JSON and how it is then read from disk. The
 * ClientConfigRecord tests hand text straight to deserialize, which leaves the pin paths as
 * written. The ReadClientConfig tests go through read_client_config, which adds the size limit,
 * the resolving of relative pin paths and the error texts that name the file.
 */
#include "qm_net/client_config.hpp"

#include <gtest/gtest.h>

#include "qm_net/testing/run.hpp"

namespace qm_net {
namespace {

using testing::TempFolder;

// Objects are matched by key, so their order is free; arrays are matched by position, with the
// world as an optional fifth element. A world left out and a world of null both decode to nullopt.
TEST(ClientConfigRecord, ReadsObjectAndArrayForms) {
    const struct {
        std::string_view json;
        std::optional<std::string> world;
    } cases[] = {
        {R"({"server":"h:1","server_name":"n","active_root":"a.pem","backup_root":"b.pem"})", std::nullopt},
        {R"({"world":null,"backup_root":"b.pem","server":"h:1","server_name":"n","active_root":"a.pem"})",
         std::nullopt},
        {R"({"server":"h:1","server_name":"n","active_root":"a.pem","backup_root":"b.pem","world":"North"})",
         "North"},
        {R"(["h:1","n","a.pem","b.pem"])", std::nullopt},
        {R"(["h:1","n","a.pem","b.pem","North"])", "North"},
    };
    for (const auto& c : cases) {
        const auto config = ClientConfig::deserialize(c.json);
        ASSERT_TRUE(config) << c.json << ": " << config.error().text();
        EXPECT_EQ(*config, (ClientConfig{"h:1", "n", "a.pem", "b.pem", c.world})) << c.json;
    }
}

// Decoding is strict in both forms. An array takes four or five elements, so three and six are
// both refused.
TEST(ClientConfigRecord, RefusesWhatIsNotTheRecord) {
    const std::string_view cases[] = {
        R"({"server":"h:1","server_name":"n","active_root":"a.pem"})",                                   // missing
        R"({"server":"h:1","server_name":"n","active_root":"a.pem","backup_root":"b.pem","port":1})",    // unknown
        R"({"server":"h:1","server":"h:2","server_name":"n","active_root":"a.pem","backup_root":"b"})",  // twice
        R"({"server":1,"server_name":"n","active_root":"a.pem","backup_root":"b.pem"})",                 // type
        R"(["h:1","n","a.pem"])",                                                                        // short
        R"(["h:1","n","a.pem","b.pem","w","extra"])",
    };
    for (const std::string_view json : cases) EXPECT_FALSE(ClientConfig::deserialize(json)) << json;
}

// Decoding judges the shape only. An empty server passes here and is refused later, when connect
// checks the record.
TEST(ClientConfigRecord, AnEmptyServerStillDecodes) {
    const auto config = ClientConfig::deserialize(R"(["","","a","b"])");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->server, "");
}

TEST(ReadClientConfig, ResolvesRelativePinFilesBesideTheFile) {
    const TempFolder folder;
    const auto file = folder.write("conf/signin.json",
                                   R"({"server":"h:1","server_name":"n","active_root":"roots/a.pem",)"
                                   R"("backup_root":"/etc/b.pem"})");
    const auto config = read_client_config(file);
    ASSERT_TRUE(config) << config.error().text();
    // The relative pin is joined to the folder that holds the file, giving conf/roots/a.pem, while
    // the absolute one stays as it is.
    EXPECT_EQ(config->active_root, folder / "conf" / "roots/a.pem");
    EXPECT_EQ(config->backup_root, "/etc/b.pem");
}

TEST(ReadClientConfig, APathWithoutFolderResolvesAgainstTheCurrentOne) {
    const TempFolder folder;
    folder.write("signin.json", R"(["h:1","n","","b.pem"])");
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    const auto config = read_client_config("signin.json");
    // The current folder belongs to the whole process, so it is put back before the first ASSERT;
    // a failing one returns at once and would leave later tests in the temporary folder.
    std::filesystem::current_path(here);
    ASSERT_TRUE(config) << config.error().text();
    // A bare file name has no parent, so "." is used as its folder. The empty pin therefore
    // becomes "./" and not an empty path.
    EXPECT_EQ(config->active_root, std::filesystem::path(".") / "");
    EXPECT_EQ(config->backup_root, std::filesystem::path(".") / "b.pem");
}

TEST(ReadClientConfig, FailuresHaveTheShellsTextsAndNameTheFile) {
    const TempFolder folder;
    const auto bad = folder.write("bad.json", R"({"server":"h:1"})");
    const auto invalid = read_client_config(bad);
    ASSERT_FALSE(invalid);
    // message() is the outermost text alone, and text() adds the path after it.
    EXPECT_EQ(invalid.error().message(), "invalid sign-in configuration");
    EXPECT_EQ(invalid.error().text(), "invalid sign-in configuration: " + bad.string());
    const auto missing = read_client_config(folder / "absent.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "read sign-in configuration");
    EXPECT_EQ(missing.error().text(),
              "read sign-in configuration: " + (folder / "absent.json").string() + ": No such file or directory");
    // A world configuration says it is one.
    const auto world = read_client_config(bad, kWorldConfiguration);
    ASSERT_FALSE(world);
    EXPECT_EQ(world.error().text(), "invalid world configuration: " + bad.string());
}

// Past its limit the file is refused by its size, before its bytes are
// held; the padding past the record is a hole, so nothing is written for it.
TEST(ReadClientConfig, RefusesAFileLargerThanItsLimit) {
    const TempFolder folder;
    const std::string record = R"(["h:1","n","a.pem","b.pem"])";
    // The record has 27 bytes, so 1048549 blanks bring the file to exactly 1048576. Blanks after a
    // JSON value are allowed, so only the size is at stake.
    const auto at_limit = folder.write("full.json", record + std::string(kMaxClientConfigBytes - record.size(), ' '));
    EXPECT_TRUE(read_client_config(at_limit));

    const auto over = folder.write("over.json", record);
    std::filesystem::resize_file(over, kMaxClientConfigBytes + 1);
    const auto refused = read_client_config(over);
    ASSERT_FALSE(refused);
    // The text begins with "read" and not "invalid", which shows that the zero bytes of the hole
    // never reached the decoder.
    EXPECT_EQ(refused.error().text(), "read sign-in configuration: " + over.string() + ": file is larger than 1048576 bytes");
}

}  // namespace
}  // namespace qm_net
