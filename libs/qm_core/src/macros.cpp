/*
 * Converts macros to and from their little-endian record: a version byte, name and icon each
 * behind a u16 length, a rule count, then the rules. Each rule is a condition mask, a step count
 * and its steps. Reading and writing mirror each other function by function, so a change of layout
 * must be made on both sides. Decoding finishes by encoding the result, which puts the writer's
 * stricter checks on records too. The first problem met is the one reported, so the order of the
 * checks decides which error a caller sees.
 */
#include "qm_core/macros.hpp"

#include "qm_core/actions.hpp"
#include "qm_core/text.hpp"
#include "qm_core/utf8.hpp"

namespace qm_core::macros {
namespace {

// Decoding refuses any other value, so raising this makes existing records unreadable unless the
// old layout is still handled.
constexpr std::uint8_t kVersion = 1;
constexpr std::uint16_t kMaskBit15 = 0x8000;

// Little-endian reads over the record; every read is preceded by a check of
// the bytes left, so the decoder can name the exact refusal.
class Reader {
public:
    // Only views the record, which must outlive the reader.
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Relies on at_ never passing the end; the unsigned difference would otherwise wrap to a huge
    // count and let every later check pass.
    std::size_t left() const { return bytes_.size() - at_; }
    std::uint8_t u8() { return bytes_[at_++]; }
    std::uint16_t u16() {
        // The low byte comes first: 0x34 0x12 reads as 0x1234.
        const auto value = static_cast<std::uint16_t>(bytes_[at_] | bytes_[at_ + 1] << 8);
        at_ += 2;
        return value;
    }
    std::uint32_t u32() {
        const std::uint32_t value = std::uint32_t{bytes_[at_]} | std::uint32_t{bytes_[at_ + 1]} << 8 |
                                    std::uint32_t{bytes_[at_ + 2]} << 16 | std::uint32_t{bytes_[at_ + 3]} << 24;
        at_ += 4;
        return value;
    }
    std::string text(std::size_t n) {
        std::string value(reinterpret_cast<const char*>(bytes_.data() + at_), n);
        at_ += n;
        return value;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// A u16 length and that many bytes of UTF-8.
std::expected<std::string, MacroError> read_text(Reader& in) {
    if (in.left() < 2) return std::unexpected(MacroError::kTruncated);
    const std::uint16_t length = in.u16();
    // A length of 0 passes and yields an empty string, so a macro may lack a name or an icon.
    if (in.left() < length) return std::unexpected(MacroError::kTruncated);
    std::string value = in.text(length);
    if (!is_utf8(value)) return std::unexpected(MacroError::kText);
    return value;
}

std::expected<Step, MacroError> read_step(Reader& in) {
    // Covers the four bytes of the code and the kind byte; each case below checks for its own
    // payload.
    if (in.left() < 5) return std::unexpected(MacroError::kTruncated);
    const std::uint32_t code = in.u32();
    const std::uint8_t kind = in.u8();
    if (kind > 3) return std::unexpected(MacroError::kKindOrDestination);
    Step step;
    // The byte is stored one higher than the kind, which leaves 0 to mean no kind: byte 1 is kind
    // 0 and byte 3 is kind 2.
    if (kind != 0) step.kind = static_cast<std::uint8_t>(kind - 1);
    switch (code) {
        case actions::kUse: step.action = Use{}; break;
        case actions::kMount: step.action = Mount{}; break;
        case actions::kCombatAttack: step.action = Attack{}; break;
        case actions::kChatSay: {
            auto words = read_text(in);
            if (!words) return std::unexpected(words.error());
            step.action = Say{std::move(*words)};
            break;
        }
        case actions::kTakeFlight:
            if (in.left() < 2) return std::unexpected(MacroError::kTruncated);
            // A destination of 0 reads; the final encode refuses it.
            step.action = TakeFlight{in.u16()};
            break;
        case actions::kCombatAbility:
            if (in.left() < 1) return std::unexpected(MacroError::kTruncated);
            step.action = Ability{in.u8()};
            break;
        default: {
            // Codes without a step type of their own are kept as plain ids, but only for kFront
            // actions: code 9 (action_submit) is accepted, while code 21 (action_move_forward) is
            // refused.
            const auto action = actions::find(code);
            if (!action || action->protection != actions::Protection::kFront) {
                return std::unexpected(MacroError::kAction);
            }
            step.action = RegistryAction{code};
            break;
        }
    }
    return step;
}

std::expected<Rule, MacroError> read_rule(Reader& in) {
    if (in.left() < 2) return std::unexpected(MacroError::kTruncated);
    const std::uint16_t mask = in.u16();
    // No condition uses this bit, so dropping it silently would make the macro encode to different
    // bytes than were read.
    if (mask & kMaskBit15) return std::unexpected(MacroError::kConditions);
    Rule rule;
    // Conditions come out in ascending order whatever order they were written in: mask 0x0041
    // gives conditions 0 and 6.
    for (unsigned c = 0; c < kConditionCount; ++c) {
        if (mask & (1u << c)) rule.conditions.push_back(static_cast<Condition>(c));
    }
    if (in.left() < 1) return std::unexpected(MacroError::kTruncated);
    const std::uint8_t count = in.u8();
    if (count > kMaxSequenceSteps) return std::unexpected(MacroError::kSequenceLength);
    // Count 0 is the single-step form; 1 to 8 a sequence (of one step, too).
    if (count == 0) {
        // Kept apart from a sequence of one because the dispatcher treats them differently: a lone
        // step never waits for complete, while a sequence step does.
        auto step = read_step(in);
        if (!step) return std::unexpected(step.error());
        rule.body = std::move(*step);
        return rule;
    }
    Sequence sequence;
    for (std::uint8_t i = 0; i < count; ++i) {
        auto step = read_step(in);
        if (!step) return std::unexpected(step.error());
        sequence.push_back(std::move(*step));
    }
    rule.body = std::move(sequence);
    return rule;
}

// Decodes one code point of text already known to be UTF-8.
char32_t next_code_point(std::string_view text, std::size_t& at) {
    // Malformed text would decode with length 0 and leave at where it was, so a loop over it would
    // never end. Callers must check is_utf8 first.
    const utf8::Sequence s = utf8::decode(text, at);
    at += s.length;
    return s.code_point;
}

std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    // Counts the bytes that are not continuations, so a two-byte letter such as 0xc3 0xa9 counts
    // once. It reads no sequence and therefore ends on malformed text too, which encode needs
    // because it counts before it checks UTF-8.
    for (char c : text) count += (static_cast<std::uint8_t>(c) & 0xc0) != 0x80;
    return count;
}

// The Unicode White_Space characters.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

// Words to say must say something, fit in 255 bytes and hold no control
// character (C0, DEL or C1).
bool can_say(std::string_view words) {
    // The UTF-8 check has to precede the loop, which advances by decoded length.
    if (words.size() > kMaxSayBytes || !is_utf8(words)) return false;
    bool any_visible = false;
    for (std::size_t at = 0; at < words.size();) {
        const char32_t c = next_code_point(words, at);
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return false;
        if (!is_white_space(c)) any_visible = true;
    }
    // False for empty words and for words made only of spaces, since nothing set the flag.
    return any_visible;
}

// Appends without any limit; the functions using it must check the record size.
class Writer {
public:
    std::vector<std::uint8_t> bytes;

    void u8(std::uint8_t value) { bytes.push_back(value); }
    void u16(std::uint16_t value) {
        bytes.push_back(static_cast<std::uint8_t>(value));
        bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    void u32(std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    void text(std::string_view value) { bytes.insert(bytes.end(), value.begin(), value.end()); }
};

// Gives the code to store for each kind of action. std::visit needs a match for every alternative,
// so a new action type does not compile until it has a code here. Its payload in write_step and
// its case in read_step get no such reminder.
struct StepCode {
    std::uint32_t operator()(const RegistryAction& a) const { return a.id; }
    std::uint32_t operator()(const Use&) const { return actions::kUse; }
    std::uint32_t operator()(const Mount&) const { return actions::kMount; }
    std::uint32_t operator()(const Say&) const { return actions::kChatSay; }
    std::uint32_t operator()(const TakeFlight&) const { return actions::kTakeFlight; }
    std::uint32_t operator()(const Attack&) const { return actions::kCombatAttack; }
    std::uint32_t operator()(const Ability&) const { return actions::kCombatAbility; }
};

std::expected<void, MacroError> write_step(Writer& out, const Step& step) {
    // Kind bytes above 3 do not read back.
    if (step.kind && *step.kind > 2) return std::unexpected(MacroError::kKindOrDestination);
    // Written before the payload is checked, so a refusal leaves a partial step in out. That does
    // no harm because encode drops the whole buffer on any error.
    out.u32(std::visit(StepCode{}, step.action));
    out.u8(step.kind ? static_cast<std::uint8_t>(*step.kind + 1) : 0);
    if (const auto* flight = std::get_if<TakeFlight>(&step.action)) {
        if (flight->destination == 0) return std::unexpected(MacroError::kKindOrDestination);
        out.u16(flight->destination);
    } else if (const auto* ability = std::get_if<Ability>(&step.action)) {
        out.u8(ability->number);
    } else if (const auto* registry = std::get_if<RegistryAction>(&step.action)) {
        // The same test as in read_step, so an action that could not be read back is never
        // written.
        const auto action = actions::find(registry->id);
        if (!action || action->protection != actions::Protection::kFront) {
            return std::unexpected(MacroError::kAction);
        }
    } else if (const auto* say = std::get_if<Say>(&step.action)) {
        // Also bounds the length at 255 bytes, so the cast to 16 bits below loses nothing.
        if (!can_say(say->words)) return std::unexpected(MacroError::kText);
        out.u16(static_cast<std::uint16_t>(say->words.size()));
        out.text(say->words);
        // Stops at the first words that overrun the record instead of building the rest; steps
        // without words are left to the final check in encode.
        if (out.bytes.size() > kMaxRecordBytes) return std::unexpected(MacroError::kTooLong);
    }
    return {};
}

std::expected<void, MacroError> write_rule(Writer& out, const Rule& rule) {
    std::uint16_t mask = 0;
    // A repeated condition is refused because its bit is already set. The range test stands before
    // the shift, which would be undefined for a value of 32 or more.
    for (Condition condition : rule.conditions) {
        const auto c = static_cast<unsigned>(condition);
        // A value past 14 would need bit 15 or beyond, which no record holds.
        if (c >= kConditionCount || (mask & (1u << c))) return std::unexpected(MacroError::kConditions);
        mask = static_cast<std::uint16_t>(mask | 1u << c);
    }
    out.u16(mask);
    if (const auto* sequence = std::get_if<Sequence>(&rule.body)) {
        // An empty sequence would be written as count 0, which reads back as the single-step form
        // and would take the following bytes for a step.
        if (sequence->empty() || sequence->size() > kMaxSequenceSteps) {
            return std::unexpected(MacroError::kSequenceLength);
        }
        out.u8(static_cast<std::uint8_t>(sequence->size()));
        for (const Step& step : *sequence) {
            if (auto written = write_step(out, step); !written) return written;
        }
        return {};
    }
    out.u8(0);
    return write_step(out, std::get<Step>(rule.body));
}

}  // namespace

std::ostream& operator<<(std::ostream& out, MacroError error) {
    // The code is widened so that it prints as a number and not as a character.
    return out << "macro error " << unsigned{code(error)};
}

std::string_view refusal_text_key(MacroError error) {
    return error == MacroError::kTooLong ? "macro_refused_long" : "macro_refused_game";
}

std::expected<Macro, MacroError> Macro::decode(std::span<const std::uint8_t> record) {
    // Refuses an oversized record before any of it is parsed or copied.
    if (record.size() > kMaxRecordBytes) return std::unexpected(MacroError::kTooLong);
    if (record.empty()) return std::unexpected(MacroError::kTruncated);
    Reader in(record);
    if (in.u8() != kVersion) return std::unexpected(MacroError::kVersion);

    Macro macro;
    auto name = read_text(in);
    if (!name) return std::unexpected(name.error());
    macro.name = std::move(*name);
    auto icon = read_text(in);
    if (!icon) return std::unexpected(icon.error());
    macro.icon = std::move(*icon);

    if (in.left() < 1) return std::unexpected(MacroError::kTruncated);
    const std::uint8_t rule_count = in.u8();
    if (rule_count > kMaxRules) return std::unexpected(MacroError::kTooManyRules);
    for (std::uint8_t i = 0; i < rule_count; ++i) {
        auto rule = read_rule(in);
        if (!rule) return std::unexpected(rule.error());
        macro.rules.push_back(std::move(*rule));
    }
    // Leftover bytes are refused, so two records that differ only in what follows the last rule
    // cannot both be read.
    if (in.left() != 0) return std::unexpected(MacroError::kTrailing);

    // A record is only as good as the macro it describes.
    if (auto encoded = macro.encode(); !encoded) return std::unexpected(encoded.error());
    // By now the trial encode has also refused what the readers let through: a name with too many
    // characters, a flight destination of 0, and words that are blank or hold control characters.
    return macro;
}

std::expected<std::vector<std::uint8_t>, MacroError> Macro::encode() const {
    // The limit on the name is in characters, not bytes; the record limit below covers its bytes.
    if (character_count(name) > kMaxNameCharacters) return std::unexpected(MacroError::kNameTooLong);
    if (rules.size() > kMaxRules) return std::unexpected(MacroError::kTooManyRules);
    if (!is_utf8(name) || !is_utf8(icon)) return std::unexpected(MacroError::kText);

    Writer out;
    out.u8(kVersion);
    // The 3 bytes are the version and the name's own length field.
    if (name.size() > kMaxRecordBytes - 3) return std::unexpected(MacroError::kTooLong);
    out.u16(static_cast<std::uint16_t>(name.size()));
    out.text(name);
    // The 2 stands for the icon's length field, which is not yet in out.
    if (out.bytes.size() + 2 + icon.size() > kMaxRecordBytes) return std::unexpected(MacroError::kTooLong);
    out.u16(static_cast<std::uint16_t>(icon.size()));
    out.text(icon);
    out.u8(static_cast<std::uint8_t>(rules.size()));
    for (const Rule& rule : rules) {
        if (auto written = write_rule(out, rule); !written) return std::unexpected(written.error());
    }
    // Rules without words are measured only here, after all of them are written.
    if (out.bytes.size() > kMaxRecordBytes) return std::unexpected(MacroError::kTooLong);
    // The move is needed: bytes is a member of a local, which a plain return would copy.
    return std::move(out.bytes);
}

}  // namespace qm_core::macros
