// Account-settings operations, the requests that carry them and the replies
// that answer them: the unit of settings synchronisation, in the same JSON
// form inside login messages, world frames and the account copy file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qm_json/json.hpp"
#include "qm_proto/login_values.hpp"

namespace qm_proto::settings {

namespace operation {

struct ReadSection {
    std::string section;
    friend bool operator==(const ReadSection&, const ReadSection&) = default;
};
struct WriteSection {
    std::string section;
    std::int64_t version = 0;  // of the stored copy written over; 0 for a new section
    Bytes value;
    friend bool operator==(const WriteSection&, const WriteSection&) = default;
};
struct ReadMacros {
    bool character = false;  // the current character's macros, else the account's
    friend bool operator==(const ReadMacros&, const ReadMacros&) = default;
};
struct ReadAccount {
    friend bool operator==(const ReadAccount&, const ReadAccount&) = default;
};
struct WriteMacro {
    bool character = false;
    std::optional<std::uint32_t> id;  // none creates a new macro
    std::int64_t version = 0;
    Bytes record;
    friend bool operator==(const WriteMacro&, const WriteMacro&) = default;
};
struct DeleteMacro {
    std::uint32_t id = 0;
    std::int64_t version = 0;
    friend bool operator==(const DeleteMacro&, const DeleteMacro&) = default;
};

}  // namespace operation

enum class ReplyReason : std::uint8_t { kInvalid, kSize, kReserved, kConflict, kLimit, kMissing, kUnavailable, kRate };

// The caller's limits for operation validation.
struct Limits {
    std::uint64_t macro_record_bytes = 0;  // the check never allows more than 1,024
    std::uint64_t section_value_bytes = 0;
};

// Tagged by "op". Two operations are equal when their variants and all their
// members are: the account copy matches answers to pending operations so.
struct Operation {
    using ReadSection = operation::ReadSection;
    using WriteSection = operation::WriteSection;
    using ReadMacros = operation::ReadMacros;
    using ReadAccount = operation::ReadAccount;
    using WriteMacro = operation::WriteMacro;
    using DeleteMacro = operation::DeleteMacro;

    std::variant<ReadSection, WriteSection, ReadMacros, ReadAccount, WriteMacro, DeleteMacro> value;

    // Whether the operation may be queued for the service: none, or the
    // reason the service would refuse it with (invalid, size or reserved), so
    // that a local refusal is handled like one from the service.
    std::optional<ReplyReason> validate(const Limits& limits) const;

    friend bool operator==(const Operation&, const Operation&) = default;
};

struct Request {
    std::uint64_t request = 0;  // chosen by the sender, echoed by the answer
    Operation operation;

    // {"request":7,"operation":{"op":"read_account"}}
    void serialize(std::string& out) const;
    // The same text in a new buffer, the payload of a settings frame.
    std::string to_json() const;

    friend bool operator==(const Request&, const Request&) = default;
};

// The name an error text shows for a reason: "Conflict".
std::string_view display_name(ReplyReason reason);

// The stored copy of one section or macro.
struct Copy {
    std::int64_t version = 0;
    Bytes value;
    friend bool operator==(const Copy&, const Copy&) = default;
};

struct Reply {
    std::optional<ReplyReason> reason;  // none: the operation succeeded
    std::optional<std::uint32_t> id;
    std::optional<Copy> current;
    std::map<std::uint32_t, Copy> macros;
    std::map<std::string, Copy> sections;

    // One reply and nothing but whitespace after it.
    static qm_json::Result<Reply> deserialize(std::string_view text);

    friend bool operator==(const Reply&, const Reply&) = default;
};

// A reply with the number of the request it answers, as the world sends it.
struct Response {
    std::uint64_t request = 0;
    Reply reply;

    static qm_json::Result<Response> deserialize(std::string_view text);
    // The payload of a world frame of type 0x10c.
    static qm_json::Result<Response> from_json(std::span<const std::uint8_t> payload);

    friend bool operator==(const Response&, const Response&) = default;
};

// The member "macros" of a reply: an object read like a map of section names
// (a repeated name: the later copy counts), each name then turned into an id
// the way the service's integer parser reads it: an optional "+", then
// decimal digits, at most 4294967295. Names that give one id ("7", "07",
// "+7") leave the copy of the name that sorts last. Anything else refuses
// the reply with the parser's message ("invalid digit found in string").
bool read_macro_map(qm_json::Reader& r, std::map<std::uint32_t, Copy>& out);

// A JSON array of operations, in order; the first that fails fails the list.
qm_json::Result<std::vector<Operation>> read_operations(std::string_view text);

constexpr auto describe(qm_json::Tag<ReplyReason>) {
    return qm_json::enumeration<ReplyReason>("invalid", "size", "reserved", "conflict", "limit", "missing",
                                             "unavailable", "rate")
        .accepts_empty_object();
}

constexpr auto describe(qm_json::Tag<Operation>) {
    using qm_json::field;
    namespace o = operation;
    return qm_json::tagged(
        "Operation", "op", &Operation::value,
        qm_json::alternative<o::ReadSection>("read_section", "ReadSection", field("section", &o::ReadSection::section)),
        qm_json::alternative<o::WriteSection>("write_section", "WriteSection", field("section", &o::WriteSection::section),
                                              field("version", &o::WriteSection::version),
                                              field("value", &o::WriteSection::value)),
        qm_json::alternative<o::ReadMacros>("read_macros", "ReadMacros", field("character", &o::ReadMacros::character)),
        qm_json::unit<o::ReadAccount>("read_account", "ReadAccount").ignoring_elements(),
        // The one login member written as null when absent.
        qm_json::alternative<o::WriteMacro>("write_macro", "WriteMacro", field("character", &o::WriteMacro::character),
                                            field("id", &o::WriteMacro::id), field("version", &o::WriteMacro::version),
                                            field("record", &o::WriteMacro::record))
            .writes_null(),
        qm_json::alternative<o::DeleteMacro>("delete_macro", "DeleteMacro", field("id", &o::DeleteMacro::id),
                                             field("version", &o::DeleteMacro::version)));
}

constexpr auto describe(qm_json::Tag<Request>) {
    return qm_json::record<Request>("Request", qm_json::field("request", &Request::request),
                                    qm_json::field("operation", &Request::operation));
}

constexpr auto describe(qm_json::Tag<Copy>) {
    return qm_json::record<Copy>("Copy", qm_json::field("version", &Copy::version), qm_json::field("value", &Copy::value))
        .open();
}

struct MacroMapKind {
    static bool read(qm_json::Reader& r, std::map<std::uint32_t, Copy>& out) { return read_macro_map(r, out); }
    static void write(qm_json::Writer& w, const std::map<std::uint32_t, Copy>& value) {
        qm_json::Kind<std::map<std::uint32_t, Copy>>::write(w, value);
    }
};

constexpr auto describe(qm_json::Tag<Reply>) {
    using qm_json::field;
    return qm_json::record<Reply>("Reply", field("reason", &Reply::reason), field("id", &Reply::id),
                                  field("current", &Reply::current),
                                  field("macros", &Reply::macros).defaulted().through<MacroMapKind>(),
                                  field("sections", &Reply::sections).defaulted())
        .open();
}

constexpr auto describe(qm_json::Tag<Response>) {
    return qm_json::record<Response>("Response", qm_json::field("request", &Response::request),
                                     qm_json::field("reply", &Response::reply));
}

}  // namespace qm_proto::settings
