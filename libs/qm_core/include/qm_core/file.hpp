// Reading a whole file into memory. The file is outside input: its size is
// taken from the open file and checked against the caller's limit before
// anything is allocated, and a file that grows or shrinks while it is read
// still yields what was read or a refusal, never an overrun.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace qm_core {

// For files no smaller limit applies to. The memory taken still follows the
// bytes actually read, not the size the file claims.
inline constexpr std::uint64_t kAnyFileSize = std::numeric_limits<std::uint64_t>::max();

// The bytes of the file, at most `limit` of them. A longer file, found from
// its size before reading or from more bytes arriving while it is read, is
// std::errc::file_too_large; every other failure is the system's error of the
// call that failed (in the system category, so `value()` is errno).
std::expected<std::string, std::error_code> read_file_text(const std::filesystem::path& path,
                                                           std::uint64_t limit);
std::expected<std::vector<std::uint8_t>, std::error_code> read_file_bytes(const std::filesystem::path& path,
                                                                          std::uint64_t limit);
// The same from a descriptor the caller opened (and still owns), read from
// its current offset to its end.
std::expected<std::string, std::error_code> read_file_text(int fd, std::uint64_t limit);
std::expected<std::vector<std::uint8_t>, std::error_code> read_file_bytes(int fd, std::uint64_t limit);

// The same for files a person may have put in place (settings and
// configuration): only a regular file is read. The file is opened without
// blocking, so that a FIFO or a device in its place never stalls the caller;
// anything but a regular file is `not_regular_file()`.
std::expected<std::string, std::error_code> read_regular_file_text(const std::filesystem::path& path,
                                                                   std::uint64_t limit);
std::expected<std::vector<std::uint8_t>, std::error_code> read_regular_file_bytes(const std::filesystem::path& path,
                                                                                  std::uint64_t limit);

// Whether the error is the limit's refusal rather than a failing call.
bool is_too_large(const std::error_code& error);
// The refusal of a FIFO, folder, device or socket where a file was wanted;
// its message is "not a regular file".
std::error_code not_regular_file();

// The text of a failed read: "file is larger than {limit} bytes" for the
// limit's refusal, else the system's text.
std::string read_failure_text(const std::error_code& error, std::uint64_t limit);

}  // namespace qm_core
