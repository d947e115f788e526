/*
 * Turns auction queries and service requests into JSON text and picks the frame type a service
 * request travels under. The action held in the request decides that type, so text and type must
 * be taken from the same request.
 */
#include "qm_proto/wire/services.hpp"

#include <array>

#include "json_payload.hpp"
#include "qm_proto/wire/frame.hpp"

namespace qm_proto::wire::schema::play {

std::string AuctionQuery::to_json() const {
    std::string text;
    text.reserve(kPayloadReserve);
    qm_json::write(text, *this);
    return text;
}

std::string ServiceRequest::to_json() const {
    std::string text;
    text.reserve(kPayloadReserve);
    qm_json::write(text, *this);
    return text;
}

std::uint16_t ServiceRequest::frame_type() const {
    using namespace frame::types;
    // By the actions' order: nine mail actions, six auction actions, four
    // vendor actions, the two shrine actions.
    static constexpr std::array<std::uint16_t, 21> kFrameOfAction = {
        kServiceRequest, kServiceRequest, kServiceRequest, kServiceRequest, kServiceRequest, kServiceRequest,
        kServiceRequest, kServiceRequest, kServiceRequest, kAuctionRequest, kAuctionRequest, kAuctionRequest,
        kAuctionRequest, kAuctionRequest, kAuctionRequest, kVendorRequest,  kVendorRequest,  kVendorRequest,
        kVendorRequest,  kServiceRequest, kServiceRequest};
    // Only the count is checked here: reordering the variant's alternatives would still compile
    // but shift the types. Index 14 is the last auction action, 15 the first vendor one.
    static_assert(kFrameOfAction.size() == std::variant_size_v<decltype(action.value)>);
    return kFrameOfAction[action.value.index()];
}

}  // namespace qm_proto::wire::schema::play
