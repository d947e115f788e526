// Path questions shared by the update's steps: canonical forms with the
// system's error, and component-wise containment.
#pragma once

#include <filesystem>

#include "qm_client/error.hpp"

namespace qm_client::update::paths {

Result<std::filesystem::path> canonical(const std::filesystem::path& path);

// "a/b/" as "a/b", so its last component is "b".
std::filesystem::path without_trailing_separators(std::filesystem::path path);

// Whether `inner` is `outer` or lies below it, compared component by
// component (so "/a/bc" is not inside "/a/b").
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace qm_client::update::paths
