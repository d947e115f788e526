// The GPU layer's error: one message in the system's words, with the context
// added where it is known ("front device: ...").
#pragma once

#include <expected>
#include <ostream>
#include <string>

namespace qm_render::gpu {

struct GpuError {
    std::string text;
    friend bool operator==(const GpuError&, const GpuError&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const GpuError& error) { return out << error.text; }

template <class T>
using Result = std::expected<T, GpuError>;

}  // namespace qm_render::gpu
