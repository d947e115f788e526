/*
 * Drives PinPrompt against a shell script that speaks the pinentry side of the Assuan protocol.
 * Each test chooses the script's reply to GETPIN, then checks what ask() returns and, where it
 * matters, the commands the script logged. The last test checks the escaping on its own.
 */
#include "qm_native/pin_prompt.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace qm_native {
namespace {

// A pinentry of the test's own: greets, logs every command, and answers
// GETPIN by running the shell line `getpin`.
class FakePinentry {
public:
    // `getpin` goes into the script unchanged, so it has to print the complete reply, with the
    // closing OK or ERR line.
    explicit FakePinentry(const std::string& getpin) {
        // The process id and test name keep parallel runs apart. Two fakes in one test would share
        // the folder, so the first must be gone before the second is made.
        dir_ = std::filesystem::temp_directory_path() /
               ("qm_pinentry_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        program_ = (dir_ / "pinentry").string();
        log_ = (dir_ / "log").string();
        // The stream is a temporary and closes at the end of this statement, so the script is
        // complete before it is made executable.
        std::ofstream(program_) << "#!/bin/sh\n"
                                   "echo 'OK Pleased to meet you'\n"
                                   "while read -r line; do\n"
                                   "  echo \"$line\" >> '" << log_ << "'\n"
                                   "  case \"$line\" in\n"
                                   "    GETPIN) " << getpin << " ;;\n"
                                   "    BYE) echo OK; exit 0 ;;\n"
                                   "    *) echo OK ;;\n"
                                   "  esac\n"
                                   "done\n";
        ::chmod(program_.c_str(), 0700);
    }
    ~FakePinentry() { std::filesystem::remove_all(dir_); }

    const std::string& program() const { return program_; }
    // Reads the file afresh on each call, which lets a test poll it. Before the first command
    // there is no file and the result is empty.
    std::string log() const {
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::filesystem::path dir_;
    std::string program_;
    std::string log_;
};

TEST(PinPrompt, AsksWithTheDescriptionAndReadsThePin) {
    // The shell's printf turns %% into %, so the line sent is "D 12%2534". Unescaping %25 to %
    // gives the PIN 12%34.
    const FakePinentry pinentry("printf 'D 12%%2534\\nOK\\n'");
    PinPrompt prompt(pinentry.program());
    const auto pin = prompt.ask("100% sure\nnext");
    ASSERT_TRUE(pin);
    EXPECT_EQ(*pin, "12%34");
    // Comparing the whole log also fixes the order of the commands and that no others were sent.
    // In the description % became %25 and the newline %0A.
    EXPECT_EQ(pinentry.log(), "SETTITLE Quillmarn\nSETDESC 100%25 sure%0Anext\nSETPROMPT PIN:\nGETPIN\nBYE\n");
}

TEST(PinPrompt, TellsACancelFromADialogThatCannotAsk) {
    struct Case {
        const char* name;
        std::string getpin;
        PinPrompt::Failure failure;
    };
    // The cancel replies must stay apart from the rest, which all mean that no PIN could be had:
    // an error, an OK without a D line, the line "D 1%G" whose escape is not hex, and output that
    // stops before its newline.
    const Case cases[] = {
        {"cancelled", "echo 'ERR 83886179 Operation cancelled <Pinentry>'", PinPrompt::Failure::kCancelled},
        {"fully cancelled", "echo 'ERR 83886278 Fully cancelled'", PinPrompt::Failure::kCancelled},
        {"no display", "echo 'ERR 83918950 Inappropriate ioctl for device'", PinPrompt::Failure::kUnavailable},
        {"empty PIN", "echo OK", PinPrompt::Failure::kUnavailable},
        {"broken escape", "printf 'D 1%%G\\nOK\\n'", PinPrompt::Failure::kUnavailable},
        {"gone mid-answer", "printf 'D 12'; exit 0", PinPrompt::Failure::kUnavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FakePinentry pinentry(c.getpin);
        PinPrompt prompt(pinentry.program());
        const auto pin = prompt.ask("PIN?");
        ASSERT_FALSE(pin);
        EXPECT_EQ(pin.error(), c.failure);
    }
    PinPrompt missing("/nonexistent/pinentry");
    EXPECT_EQ(missing.ask("PIN?").error(), PinPrompt::Failure::kUnavailable);
}

TEST(PinPrompt, CancelEndsAWaitingDialog) {
    // exec puts sleep in the shell's place, so no shell is left to answer and no separate sleep is
    // left behind.
    const FakePinentry pinentry("exec sleep 600");
    PinPrompt prompt(pinentry.program());
    // Starts with a value, so the failure checked below can only have come from ask(). The thread
    // writes it and the test reads it after the join.
    std::expected<std::string, PinPrompt::Failure> pin = "unset";
    std::thread asking([&] { pin = prompt.ask("PIN?"); });
    // The dialog is up once it has the question.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The script logs a command before acting on it, so GETPIN in the log means that ask() is
    // waiting for the answer. After the deadline the test goes on to cancel anyway, so that the
    // join can end.
    while (pinentry.log().find("GETPIN") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    prompt.cancel();
    asking.join();
    ASSERT_FALSE(pin);
    EXPECT_EQ(pin.error(), PinPrompt::Failure::kCancelled);
    // A cancelled prompt asks no more.
    EXPECT_EQ(prompt.ask("again?").error(), PinPrompt::Failure::kCancelled);
}

TEST(PinPrompt, AssuanEscaping) {
    // Escapes are written with upper-case digits but read in either case. The bad ones below are
    // cut short or have a digit that is not hex.
    EXPECT_EQ(assuan_escape("a%b\r\n\x01z"), "a%25b%0D%0A%01z");
    EXPECT_EQ(assuan_unescape("a%25b%0d%0A"), std::optional<std::string>("a%b\r\n"));
    for (const char* bad : {"%", "%4", "%G1", "1%zz"}) EXPECT_EQ(assuan_unescape(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace qm_native
