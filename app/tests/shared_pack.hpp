// The sample pack made once for a build of the tests and then only read: the
// folder the tests' local services serve, and the folder the client's own
// download of it left (its manifest, its ".verified" record and the files
// the client keeps), as a player's pack folder is after the first start.
// Tests about something other than the download start their own service on
// the first and point the program at the second; each still has its own
// home, service and state. Both folders are read-only.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace quillmarn::testing {

struct SharedPack {
    std::filesystem::path served;
    std::filesystem::path client;
};

// The pack of this build of the test program, made by the first test that
// asks (under a lock: tests run side by side) and kept for the later ones,
// in the system's temporary folder; a failure's text when it could not be
// made.
std::expected<SharedPack, std::string> shared_pack();

// Every entry below the folder (the folder itself included) without write
// permission, as a folder the player may only read.
void make_read_only(const std::filesystem::path& folder);
// Write permission for the owner again below the folder, for its removal.
void make_writable(const std::filesystem::path& folder);

}  // namespace quillmarn::testing
