// The reading shared by challenges and proofs: the known kinds first, and only
// when that reading fails, for whatever reason, the same value again as a raw
// sign-in payload. The reasons of both readings are dropped together.
#pragma once

#include <string_view>
#include <utility>

#include "qm_json/json.hpp"
#include "qm_proto/sign_in_value.hpp"

namespace qm_proto::detail {

template <class Raw, class T, class Known>
bool read_known_or_raw(qm_json::Reader& r, const Known& known, T& out, std::string_view neither) {
    const qm_json::Reader::Mark start = r.mark();
    if (qm_json::read_tagged(r, known, out)) return true;
    r.retry_from(start);
    // A fault in the text itself is the reader's own and is reported as such.
    qm_json::Value value;
    if (!r.read_value(value)) return false;
    auto payload = sign_in_value::read_payload(value);
    if (!payload) return r.fail_here(neither);
    out.value.template emplace<Raw>(Raw{std::move(*payload)});
    return true;
}

template <class Raw, class T, class Known>
void write_known_or_raw(qm_json::Writer& w, const Known& known, const T& value) {
    if (const auto* raw = std::get_if<Raw>(&value.value)) return sign_in_value::write_object(w, raw->payload);
    qm_json::write_tagged(w, known, value);
}

}  // namespace qm_proto::detail
