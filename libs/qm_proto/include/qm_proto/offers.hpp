// What the login service offers for download: a newer client release, and the
// content pack the account's world runs on. Only read; nothing beyond the
// value kinds is checked here (an empty address or a size of 0 is the
// downloader's to refuse).
#pragma once

#include <cstdint>
#include <string>

#include "qm_core/ids.hpp"
#include "qm_json/json.hpp"
#include "qm_proto/login_values.hpp"

namespace qm_proto {

struct ReleaseOffer {
    std::uint32_t number = 0;  // releases are ordered by it
    std::string url;           // of the release archive
    Digest sha256{};           // of the whole archive
    std::uint64_t bytes = 0;   // the archive's size

    friend bool operator==(const ReleaseOffer&, const ReleaseOffer&) = default;
};

struct PackOffer {
    std::string manifest_url;
    Digest manifest_hash{};             // SHA-256 of the manifest file
    qm_core::ContentStamp content_stamp;  // the downloaded manifest must carry it

    friend bool operator==(const PackOffer&, const PackOffer&) = default;
};

// Where an answer's "pack" may stand for no offer it is a
// std::optional<PackOffer>: absent or null is none, any other value (an empty
// object included) must be a whole offer.

constexpr auto describe(qm_json::Tag<ReleaseOffer>) {
    using qm_json::field;
    return qm_json::record<ReleaseOffer>("ReleaseOffer", field("number", &ReleaseOffer::number),
                                         field("url", &ReleaseOffer::url), field("sha256", &ReleaseOffer::sha256),
                                         field("bytes", &ReleaseOffer::bytes));
}

constexpr auto describe(qm_json::Tag<PackOffer>) {
    using qm_json::field;
    return qm_json::record<PackOffer>("PackOffer", field("manifest_url", &PackOffer::manifest_url),
                                      field("manifest_hash", &PackOffer::manifest_hash),
                                      field("content_stamp", &PackOffer::content_stamp));
}

}  // namespace qm_proto
