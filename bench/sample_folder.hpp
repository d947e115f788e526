// The sample pack written to a folder of the benchmark's own, removed at
// the end; an empty path when it could not be written.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "qm_sample_pack/sample_pack.hpp"

namespace bench {

class SampleFolder {
public:
    explicit SampleFolder(std::string_view name)
        : path_(std::filesystem::temp_directory_path() /
                ("qm_bench_" + std::string(name) + "_" + std::to_string(::getpid()))) {
        if (!qm_sample_pack::write_sample_pack(path_)) path_.clear();
    }
    ~SampleFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    SampleFolder(const SampleFolder&) = delete;
    SampleFolder& operator=(const SampleFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace bench
