// Test helpers around the single-threaded runtime and the file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

namespace qm_net::testing {

namespace detail {
template <class T>
asio::awaitable<void> store(asio::awaitable<T> task, std::optional<T>* out) {
    out->emplace(co_await std::move(task));
}
}  // namespace detail

// Runs the runtime until the task has its result. Whatever else the task left
// running (a connection's loops) stays in the runtime for the next run, or
// goes with it.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
    std::optional<T> result;
    asio::co_spawn(io, detail::store(std::move(task), &result), [&io](std::exception_ptr e) {
        io.stop();
        if (e) std::rethrow_exception(e);
    });
    io.restart();
    io.run();
    return std::move(*result);
}

// A fresh folder under the system's temporary folder, removed with everything
// in it at the end of its scope.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
    // Writes the file (and its folders) under the folder; its path.
    std::filesystem::path write(std::string_view name, std::string_view contents) const;

private:
    std::filesystem::path path_;
};

// The bytes of a text, and a whole file as text ("" when it cannot be read).
std::vector<std::uint8_t> bytes_of(std::string_view text);
std::string read_file(const std::filesystem::path& file);

}  // namespace qm_net::testing
