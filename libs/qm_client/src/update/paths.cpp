/*
 * Resolving a path needs it to exist, while the other two functions work on spelling alone and
 * touch no file.
 */
#include "update/paths.hpp"

#include <algorithm>

namespace qm_client::update::paths {

Result<std::filesystem::path> canonical(const std::filesystem::path& path) {
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    if (error) return std::unexpected(Error::system(error));
    return resolved;
}

// The parent of "a/b/" is "a/b". A bare "/" has no relative path, which ends the loop; its parent
// is "/" again.
std::filesystem::path without_trailing_separators(std::filesystem::path path) {
    while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o) {
        // A trailing separator is an empty last component; it adds nothing.
        if (o->empty() && std::next(o) == outer.end()) break;
        // An outer path with more components than the inner one is refused here.
        if (i == inner.end() || *i != *o) return false;
        ++i;
    }
    return true;
}

}  // namespace qm_client::update::paths
