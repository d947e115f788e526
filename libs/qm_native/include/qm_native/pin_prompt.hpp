// The PIN of a security key, asked through the desktop's PIN dialog: the
// pinentry program (the Assuan protocol of GnuPG's pinentry family), run as
// a child process for one question. A key without a sensor of its own
// verifies the player by its PIN; the PIN goes from the dialog to the key
// and nowhere else.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qm_native {

class PinPrompt {
public:
    // `program`: the pinentry to run, by path or by name on PATH.
    explicit PinPrompt(std::string program = "pinentry") : program_(std::move(program)) {}

    enum class Failure : std::uint8_t {
        kCancelled,    // the player cancelled the dialog, or cancel() came
        kUnavailable,  // no pinentry could run, or it did not speak the protocol
    };
    // Blocks until the player answers.
    std::expected<std::string, Failure> ask(std::string_view description);
    // Safe from any thread: ends a running question (none is answered).
    void cancel();

private:
    std::string program_;
    std::mutex mutex_;
    pid_t child_ = -1;        // under mutex_
    bool cancelled_ = false;  // under mutex_
};

// Assuan's data escaping: '%', CR, LF and every byte below 0x20 as %XX.
std::string assuan_escape(std::string_view text);
// The reverse; none for a '%' not followed by two hexadecimal digits.
std::optional<std::string> assuan_unescape(std::string_view text);

}  // namespace qm_native
