/*
 * Turns the desktop program's arguments into an Options value and checks the result. parse_options
 * walks the arguments once from left to right, looks for each in the table of flags and then in
 * the table of options with values, and lets the matching row write straight into the Options, so
 * a later argument overwrites an earlier one. The readers for numbers, floats and hashes hand back
 * an error instead of throwing, and parsing ends at the first one. Ranges and combinations are
 * left to validate_options, which parse_options does not call and which can also fill in a
 * default, so it belongs after parsing and before the options are used.
 */
#include "qm_client/startup/options.hpp"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace qm_client::startup {
namespace {

constexpr std::uint32_t kTvWidth = 1920;
constexpr std::uint32_t kTvHeight = 1080;

using ValueSetter = Status (*)(Options&, const std::string&);

// A row of kValueOptions. The name must equal the whole argument, so "--width=800" matches no row.
// The setter stores the value or returns why it was refused, and parse_options adds the option's
// name and the value to that error.
struct ValueOption {
    std::string_view name;
    std::string_view missing;  // the message when no value follows
    ValueSetter set;
};

// The limit handed to parse_unsigned is what makes the narrowing cast lossless: "4294967295" is
// read, while "4294967296" is an error instead of wrapping to 0.
Result<std::uint32_t> read_u32(const std::string& text) {
    auto n = parse_unsigned(text, std::numeric_limits<std::uint32_t>::max());
    if (!n) return std::unexpected(std::move(n.error()));
    return static_cast<std::uint32_t>(*n);
}

Result<std::uint64_t> read_u64(const std::string& text) {
    return parse_unsigned(text, std::numeric_limits<std::uint64_t>::max());
}

// Takes any text without looking at the disk. An empty value still leaves the field set, to an
// empty path, which is not the same as the option being absent. "--login-config" and
// "--signin-config" share one field, so the later of the two wins.
Status set_path(std::optional<std::filesystem::path>& field, const std::string& value) {
    field = std::filesystem::path(value);
    return {};
}

// One row per option that takes a value; the value is the next argument,
// taken whole even when it begins with "--".
constexpr ValueOption kValueOptions[] = {
    {"--login-config", "configuration path required",
     [](Options& o, const std::string& v) { return set_path(o.login_config, v); }},
    {"--signin-config", "configuration path required",
     [](Options& o, const std::string& v) { return set_path(o.login_config, v); }},
    {"--world-config", "world configuration path required",
     [](Options& o, const std::string& v) { return set_path(o.world_config, v); }},
    {"--settings", "settings path required", [](Options& o, const std::string& v) { return set_path(o.settings, v); }},
    {"--packs", "pack folder required", [](Options& o, const std::string& v) { return set_path(o.packs, v); }},
    {"--tile", "tile path required", [](Options& o, const std::string& v) { return set_path(o.tile, v); }},
    {"--tile-sha256", "hash required",
     [](Options& o, const std::string& v) -> Status {
         auto digest = parse_sha256(v);
         if (!digest) return std::unexpected(std::move(digest.error()));
         o.tile_sha256 = *digest;
         return {};
     }},
    {"--screen", "screen required",
     [](Options& o, const std::string& v) -> Status {
         o.screen = v;
         return {};
     }},
    {"--width", "width required",
     [](Options& o, const std::string& v) -> Status {
         auto n = read_u32(v);
         if (!n) return std::unexpected(std::move(n.error()));
         o.width = *n;
         return {};
     }},
    {"--height", "height required",
     [](Options& o, const std::string& v) -> Status {
         auto n = read_u32(v);
         if (!n) return std::unexpected(std::move(n.error()));
         o.height = *n;
         return {};
     }},
    {"--text-scale", "scale required",
     [](Options& o, const std::string& v) -> Status {
         auto scale = parse_f32(v);
         if (!scale) return std::unexpected(std::move(scale.error()));
         o.text_scale = *scale;
         return {};
     }},
    {"--capture", "capture path required",
     [](Options& o, const std::string& v) { return set_path(o.capture, v); }},
    {"--capture-on", "capture screen required",
     [](Options& o, const std::string& v) -> Status {
         o.capture_on = v;
         return {};
     }},
    {"--measure-frames", "frame count required",
     [](Options& o, const std::string& v) -> Status {
         auto n = read_u64(v);
         if (!n) return std::unexpected(std::move(n.error()));
         o.measure_frames = *n;
         return {};
     }},
    {"--measurement-timeout-seconds", "timeout required",
     [](Options& o, const std::string& v) -> Status {
         auto n = read_u64(v);
         if (!n) return std::unexpected(std::move(n.error()));
         o.measurement_timeout_seconds = *n;
         return {};
     }},
    {"--exit-after-frames", "frame count required",
     [](Options& o, const std::string& v) -> Status {
         auto n = read_u64(v);
         if (!n) return std::unexpected(std::move(n.error()));
         // Kept apart from the number so that validate_options can tell that the option was given,
         // even with a count of 0.
         o.exit_after_frames_given = true;
         o.exit_after_frames = *n;
         return {};
     }},
};

// A row of kFlags. Its setter returns nothing because a flag has no value that could be refused.
struct Flag {
    std::string_view name;
    void (*set)(Options&);
};

constexpr Flag kFlags[] = {
    // The television tier's size is written where the flag stands, so a size
    // given after it still wins.
    {"--tv-tier",
     [](Options& o) {
         // "--tv-tier --width 1280" ends as 1280 by 1080, while "--width 1280 --tv-tier" ends as
         // 1920 by 1080.
         o.tv_tier = true;
         o.width = kTvWidth;
         o.height = kTvHeight;
     }},
    {"--windowed", [](Options& o) { o.windowed = true; }},
    {"--single-pass", [](Options& o) { o.single_pass = true; }},
    {"--no-auto-fallback", [](Options& o) { o.no_auto_fallback = true; }},
    {"--reduce-flashing", [](Options& o) { o.reduce_flashing = true; }},
    {"--measure-backdrop", [](Options& o) { o.measure_backdrop = true; }},
    {"--headless-measure", [](Options& o) { o.headless_measure = true; }},
    {"--headless-capture", [](Options& o) { o.headless_capture = true; }},
};

// Gives 0 to 15, or -1 for any other character, so that callers can test for a negative result.
// For example, 'c' gives 12.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A plain range test does not depend on the locale and is defined for negative char values, unlike
// std::isdigit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only `text` is folded, and only its ASCII letters, so `lower` has to be lowercase already or its
// capitals never match.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Digits with an optional fraction ("1.", ".5", "1.5") and an optional
// exponent with its own sign and at least one digit.
bool is_decimal_literal(std::string_view s) {
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    // The count covers both sides of the point, so "." and "e5" fail here while "5." and ".5"
    // pass.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    // Anything left over refuses the text. "0x10" stops at the 'x', which keeps out the
    // hexadecimal form that strtof would accept.
    return i == s.size();
}

// An argument as the player typed it, in quotes so that an empty one or one
// with blanks shows where it begins and ends.
std::string in_quotes(std::string_view argument) { return "\"" + std::string(argument) + "\""; }

}  // namespace

Result<Sha256> parse_sha256(std::string_view text) {
    Sha256 out{};
    // The length is settled first because the loop reads text[2 * i + 1] with no further bounds
    // check.
    if (text.size() != 2 * out.size()) return fail("SHA-256 must be 64 hexadecimal digits");
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hex_digit(text[2 * i]);
        const int low = hex_digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return fail("SHA-256 must be 64 hexadecimal digits");
        // The first digit of each pair is the high half: "a0" gives 10 * 16 + 0 = 160.
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return out;
}

// Reads decimal digits up to and including `max`, after at most one leading '+'. A minus sign, a
// blank or a lone "+" is an error, and leading zeros are accepted. `max` should be at least 9, so
// that subtracting a digit from it cannot wrap.
Result<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
    if (text.empty()) return fail("cannot parse integer from empty string");
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return fail("invalid digit found in string");
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (!is_digit(c)) return fail("invalid digit found in string");
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the next value can neither wrap nor pass `max`. With a max
        // of 4294967295 and a value of 429496729, a digit 5 gives a bound of 429496729 and passes,
        // while a 6 gives 429496728 and is refused.
        if (value > (max - digit) / 10) return fail("number too large to fit in target type");
        value = value * 10 + digit;
    }
    return value;
}

// The sign is taken off first and put back by multiplying, so words and digits share one path:
// "-inf" gives negative infinity and "-0" gives negative zero. A second sign, as in "+-1", fails
// as a literal, and a sign before "nan" has no effect.
Result<float> parse_f32(std::string_view text) {
    if (text.empty()) return fail("cannot parse float from empty string");
    std::string_view body = text;
    const bool negative = body.front() == '-';
    if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
    const float sign = negative ? -1.0f : 1.0f;
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
        return sign * std::numeric_limits<float>::infinity();
    }
    if (equals_ignoring_case(body, "nan")) return std::numeric_limits<float>::quiet_NaN();
    if (!is_decimal_literal(body)) return fail("invalid float literal");
    // The literal is plain decimal now, which strtof reads alike in every
    // locale the process can be in (it never leaves the "C" locale). A value
    // beyond the range comes back as infinity or zero, as wanted.
    const std::string copy(body);
    // strtof needs a terminating zero, which a view does not promise, hence the copy. No end
    // pointer is asked for because is_decimal_literal has already accounted for every character.
    const float magnitude = std::strtof(copy.c_str(), nullptr);
    return sign * magnitude;
}

Result<Options> parse_options(std::span<const std::string> arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        bool known = false;
        // The two tables have no name in common, so searching the flags first does not change what
        // an argument means.
        for (const Flag& flag : kFlags) {
            if (argument == flag.name) {
                flag.set(options);
                known = true;
                break;
            }
        }
        if (known) continue;
        for (const ValueOption& option : kValueOptions) {
            if (argument != option.name) continue;
            // Only the end of the list counts as a missing value; this test also keeps
            // arguments[i] below within bounds.
            if (i + 1 == arguments.size()) return fail(std::string(option.missing));
            // Steps onto the value, so that the outer loop's own increment passes it and it is not
            // read as an option in turn.
            ++i;
            // The reader's own text stays the root; the option and the value
            // it was given name what it refused.
            if (auto set = option.set(options, arguments[i]); !set) {
                return std::unexpected(std::move(set.error()).context("option " + std::string(option.name) + " " +
                                                                      in_quotes(arguments[i])));
            }
            known = true;
            break;
        }
        if (!known) return fail("unknown desktop argument " + in_quotes(argument));
    }
    return options;
}

// Returns the first rule that is broken. The options are taken by reference because headless
// measurement may have its frame count filled in here.
Status validate_options(Options& o) {
    // Both limits are inclusive, so 640 by 480 passes. This and the two range checks below come
    // before the headless branch and so hold for headless runs too.
    if (o.width < 640 || o.height < 480) return fail("window size too small");
    if (o.measurement_timeout_seconds < 1 || o.measurement_timeout_seconds > 3'600) {
        return fail("measurement timeout must be 1\u20133600 seconds");
    }
    if (o.measure_frames && (*o.measure_frames < 1 || *o.measure_frames > 1'000'000)) {
        return fail("measurement frame count must be 1\u20131000000");
    }
    if (o.headless()) {
        if (o.capture_on || o.exit_after_frames_given) {
            return fail("headless measurement cannot select a loading transition or present window frames");
        }
        if (o.headless_measure && o.headless_capture) return fail("choose headless measurement or capture-only mode");
        // Filled in after the range check above, which 600 satisfies, and after both modes
        // together have been refused.
        if (o.headless_measure && !o.measure_frames) o.measure_frames = 600;
        // A frame count found here was given by the caller: the default of 600 is set only for
        // headless_measure, which cannot be on together with headless_capture at this point.
        if (o.headless_capture && (o.measure_frames || !o.capture)) {
            return fail("headless capture-only mode requires a capture path and no measurement frame count");
        }
        return {};
    }
    // The first test guards the dereferences after it. A capture path without capture_on is
    // accepted.
    if (o.capture_on && (!o.capture || (*o.capture_on != "loading" && *o.capture_on != "loading-complete"))) {
        return fail("capture-on requires a capture path and loading or loading-complete");
    }
    return {};
}

}  // namespace qm_client::startup
