// The mail that the mailbox's answers carry.
//
// Read only. Each record is an object in any member order or an array of its
// members in declaration order (optional members given, as null if empty);
// members it does not declare are skipped. The items of an opened mail are
// item records, which refuse undeclared members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qm_json/json.hpp"
#include "qm_proto/wire/items.hpp"

namespace qm_proto::wire::schema::play {

// One mail as the inbox lists it.
struct MailHeader {
    std::int64_t id = 0;  // the mail actions name the mail by it
    std::int64_t version = 0;
    std::optional<std::string> sender;  // none when the mail names no sender
    std::string subject;
    std::int64_t seconds_left = 0;
    std::int64_t coin = 0;  // in copper
    std::int64_t stacks = 0;  // item stacks attached
    bool returnable = false;
    friend bool operator==(const MailHeader&, const MailHeader&) = default;
};

// One opened mail.
struct MailView {
    MailHeader header;
    std::string body;
    std::vector<Item> items;
    friend bool operator==(const MailView&, const MailView&) = default;
};

constexpr auto describe(qm_json::Tag<MailHeader>) {
    using qm_json::field;
    using H = MailHeader;
    return qm_json::record<H>("MailHeader", field("id", &H::id), field("version", &H::version),
                              field("sender", &H::sender), field("subject", &H::subject),
                              field("seconds_left", &H::seconds_left), field("coin", &H::coin),
                              field("stacks", &H::stacks), field("returnable", &H::returnable))
        .open();
}

constexpr auto describe(qm_json::Tag<MailView>) {
    using qm_json::field;
    return qm_json::record<MailView>("MailView", field("header", &MailView::header), field("body", &MailView::body),
                                     field("items", &MailView::items))
        .open();
}

}  // namespace qm_proto::wire::schema::play
