// Small pieces the element readers and validators share: turning a record's
// validation into the cursor's failure, the finite-value test over arrays, and
// the header of the kinds that take a damaged header of one version as a
// foreign file.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "qm_formats/file.hpp"

namespace qm_formats::detail {

inline std::unexpected<FormatError> failure(const char* text) { return std::unexpected(FormatError(text)); }

// Records a check's error in the cursor. Every error text is a literal, so
// its view is the literal itself.
inline bool check(Cursor& in, const Checked& result) {
    if (!result) in.fail(result.error().text().data());
    return in.ok();
}

// An element reader ends with the element's own validation, which is skipped
// once the cursor has failed (the element is then zeros and never returned).
template <class T>
bool check_valid(Cursor& in, const T& record) {
    return in.ok() && check(in, record.validate());
}

inline bool all_finite(std::span<const float> values) {
    for (float v : values) {
        if (!is_finite(v)) return false;
    }
    return true;
}

// The header of the two kinds with one version whose short or
// nonzero-reserved header counts as a foreign file rather than a damaged one:
// for `strict_version` both give "unsupported format or version"; for
// `plain_version` they give "truncated record" and "nonzero reserved bytes" as
// in every other kind.
inline FileHeader read_header_strict(Cursor& in, std::string_view magic, std::uint16_t plain_version,
                                     std::uint16_t strict_version) {
    FileHeader header;
    if (!in.check(in.remaining() >= 4, kTruncated)) return header;
    const auto magic_bytes = in.take(4);
    std::memcpy(header.magic.data(), magic_bytes.data(), 4);
    if (!in.check(std::string_view(header.magic.data(), 4) == magic, kUnsupported)) return header;
    if (!in.check(in.remaining() >= 2, kTruncated)) return header;
    header.version = in.read_u16();
    if (!in.check(header.version == plain_version || header.version == strict_version, kUnsupported)) {
        return header;
    }
    const char* damaged = header.version == strict_version ? kUnsupported : kTruncated;
    const char* reserved = header.version == strict_version ? kUnsupported : kNonzeroReserved;
    if (!in.check(in.remaining() >= 2, damaged)) return header;
    header.reserved[0] = in.read_u8();
    header.reserved[1] = in.read_u8();
    in.check(header.reserved[0] == 0 && header.reserved[1] == 0, reserved);
    return header;
}

}  // namespace qm_formats::detail
