#include "qm_formats/testing/library.hpp"
#include "registry.hpp"

namespace {

const qm_fuzz::Register kLibrary{"library", [] {
    using namespace qm_formats::testing;
    return qm_fuzz::Seeds{library_bytes(minimal_library()), library_bytes(sample_library())};
}};

}  // namespace
