// The local-service program: its arguments, its console and the files it
// leaves for a client.
#include <cstdlib>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "qm_net/client_config.hpp"
#include "qm_net/testing/run.hpp"

namespace {

using qm_net::testing::TempFolder;

// What one run left behind. The status stays -1 when the program did not exit by itself, for
// example when a signal ended it, so it cannot be taken for an exit code.
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program with the arguments and the standard input given; a time
// limit keeps a program that does not stop from holding the test.
Ran run_program(const TempFolder& folder, const std::string& arguments, const std::string& input) {
    // The three files have fixed names in the folder and each run writes them anew, so one folder
    // serves a whole table of runs, one after the other.
    folder.write("input.txt", input);
    const std::string command = "timeout 60 " + std::string(QM_LOCAL_SERVICE) + " " + arguments + " < " +
                                (folder / "input.txt").string() + " > " + (folder / "out.txt").string() + " 2> " +
                                (folder / "err.txt").string();
    const int raw = std::system(command.c_str());
    Ran r;
    // std::system returns a wait status and not the exit code, which has to be taken out with the
    // macros.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = qm_net::testing::read_file(folder / "out.txt");
    r.err = qm_net::testing::read_file(folder / "err.txt");
    return r;
}

TEST(LocalServiceProgram, ServesTheSamplePackAndStopsOnQuit) {
    TempFolder folder;
    const std::filesystem::path state = folder / "state";
    // The lines on standard input are read as console commands and cover a sound one of each sort,
    // a drop whose number cannot be read, and a word that is no command, which is answered with
    // the list of commands. The final "quit" is what brings the status 0.
    const Ran r = run_program(folder, "--state " + state.string() + " --tick-hz 30 --answer-deletions checks",
                              "status\nstop 90 update Back in a minute\ndrop 5\ndrop soon\nbogus\nquit\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("local-service: login 127.0.0.1:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--login-config " + (state / "signin.json").string()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("local-service: ticks="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("local-service: announced a stop in 90 s"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("local-service: dropped every world link, new ones turned away for 5 s"), std::string::npos)
        << r.out;
    // A drop without a number of seconds is no command.
    EXPECT_EQ(r.out.find("turned away for 0 s"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("local-service: commands:"), std::string::npos) << r.out;
    // The sample pack it wrote for itself, and configurations whose pin
    // files stand beside them.
    EXPECT_TRUE(std::filesystem::exists(state / "sample-pack" / "manifest.bin"));
    for (const char* name : {"signin.json", "world.json"}) {
        const auto config = qm_net::read_client_config(state / name);
        ASSERT_TRUE(config) << name;
        EXPECT_TRUE(std::filesystem::exists(config->active_root));
        EXPECT_TRUE(std::filesystem::exists(config->backup_root));
    }
}

TEST(LocalServiceProgram, RefusesBadArgumentsAndMissingRoots) {
    TempFolder folder;
    const std::string state = "--state " + (folder / "state").string();
    struct Case {
        std::string arguments;
        int status;
        std::string said;
    };
    // Two kinds of failure with two exit codes: 2 for arguments that cannot be accepted as
    // written, 1 for arguments that are well formed but name a folder the service cannot start
    // from. Each row also wants the message to name the culprit.
    const std::vector<Case> cases{
        {state + " --tick-hz 0", 2, "bad argument --tick-hz 0"},
        {state + " --login-port 70000", 2, "bad argument --login-port 70000"},
        {state + " --shout loud", 2, "bad argument --shout loud"},
        {state + " --rp-id https://localhost", 2, "bad argument --rp-id https://localhost"},
        {state + " --offer-passkey maybe", 2, "bad argument --offer-passkey maybe"},
        {state + " --answer-deletions later", 2, "bad argument --answer-deletions later"},
        {state + " --pack", 2, "--pack needs a value"},
        {state + " --roots " + (folder / "none").string(), 1, "make them with scripts/dev-roots"},
        {state + " --pack " + (folder / "none").string(), 1, "pack manifest"},
    };
    for (const Case& c : cases) {
        // With "quit" waiting on its input, a program that wrongly accepted the arguments would
        // end at once with 0 instead of running into the time limit.
        const Ran r = run_program(folder, c.arguments, "quit\n");
        EXPECT_EQ(r.status, c.status) << c.arguments;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.arguments << ": " << r.err;
    }
}

}  // namespace
