/*
 * Exercises the command line in its two stages: parse_options turns a list of strings into an
 * Options or an error, and validate_options then checks the filled Options for ranges and for
 * options that do not go together. Small helpers reduce either stage to one string, empty on
 * success, so that tables of cases can be compared in a loop. The readers for whole numbers,
 * floats and digests are also called directly, and their error texts turn up again beneath the
 * name of the option that used them. Validation takes an Options that parsed, and it may fill in a
 * value as well as refuse one.
 */
#include "qm_client/startup/options.hpp"

#include <gtest/gtest.h>

#include "../error_print.hpp"

#include <cmath>
#include <limits>

namespace qm_client::startup {
namespace {

using Args = std::vector<std::string>;

// Taking Args here lets the tests write a braced list of arguments at the call.
Result<Options> parse(const Args& args) { return parse_options(args); }

// The message of a failed parse, or "" when it parsed.
std::string parse_message(const Args& args) {
    const auto options = parse(args);
    return options ? "" : options.error().message();
}

// The whole text of a failed parse (message and causes), or "".
std::string parse_text(const Args& args) {
    const auto options = parse(args);
    return options ? "" : options.error().text();
}

// Parsing and then validating, as the start-up does.
std::string validation_message(const Args& args) {
    // Not const, because validate_options may write to it: it fills in the frame count of a
    // headless measurement.
    auto options = parse(args);
    // The prefix keeps a parse failure apart from a validation message, so a mistyped option in a
    // case cannot pass for the refusal the case expects.
    if (!options) return "parse: " + options.error().message();
    const auto valid = validate_options(*options);
    return valid ? "" : valid.error().message();
}

// The whole record is compared at the end, so a value that lands in the wrong field is noticed
// along with one that is lost. --tv-tier is not on this line: it writes the width and height too,
// and has its own cases further down.
TEST(CommandLine, ReadsEveryOptionIntoItsField) {
    // 64 hexadecimal digits make 32 bytes, and each pair "aa" reads as 0xaa, which is why the
    // expected digest is filled with that byte.
    const std::string digest(64, 'a');
    const auto options = parse({"--signin-config", "s.json", "--world-config", "w.json", "--settings", "f.json",
                                "--packs", "packs", "--tile", "t.bin", "--tile-sha256", digest, "--screen", "signin",
                                "--width", "800", "--height", "600", "--text-scale", "1.25", "--capture", "c.png",
                                "--capture-on", "loading", "--measure-frames", "12", "--measurement-timeout-seconds",
                                "30", "--exit-after-frames", "0", "--windowed", "--single-pass", "--no-auto-fallback",
                                "--reduce-flashing", "--measure-backdrop", "--headless-measure", "--headless-capture"});
    ASSERT_TRUE(options) << options.error().message();
    Options expected;
    // The flag records that the option was on the line, even though the count given with it is 0.
    expected.exit_after_frames_given = true;
    expected.exit_after_frames = 0;
    expected.measure_frames = 12;
    expected.login_config = "s.json";
    expected.world_config = "w.json";
    expected.packs = "packs";
    expected.tile = "t.bin";
    expected.settings = "f.json";
    expected.screen = "signin";
    expected.capture = "c.png";
    expected.capture_on = "loading";
    // 1.25 has an exact binary form, so comparing the floats for equality is sound here.
    expected.text_scale = 1.25f;
    expected.measurement_timeout_seconds = 30;
    expected.width = 800;
    expected.height = 600;
    // The digest is optional and starts empty; it has to hold an array before fill can reach
    // through it.
    expected.tile_sha256.emplace();
    expected.tile_sha256->fill(0xaa);
    expected.windowed = true;
    expected.single_pass = true;
    expected.reduce_flashing = true;
    expected.no_auto_fallback = true;
    expected.measure_backdrop = true;
    expected.headless_measure = true;
    expected.headless_capture = true;
    EXPECT_EQ(*options, expected);
}

// The comparison with Options{} only shows that parsing an empty line changes nothing. The figures
// below pin the defaults themselves, which that comparison would accept whatever they were.
TEST(CommandLine, DefaultsWithoutArguments) {
    const auto options = parse({});
    ASSERT_TRUE(options);
    EXPECT_EQ(*options, Options{});
    EXPECT_EQ(options->width, 1280u);
    EXPECT_EQ(options->height, 720u);
    EXPECT_EQ(options->measurement_timeout_seconds, 180u);
}

// The two login spellings share a message, and so do the two frame counts, so the option is
// printed on failure to tell the cases apart.
TEST(CommandLine, EachValueOptionNamesItsMissingValue) {
    const struct {
        const char* option;
        const char* message;
    } cases[] = {
        {"--login-config", "configuration path required"},
        {"--signin-config", "configuration path required"},
        {"--world-config", "world configuration path required"},
        {"--settings", "settings path required"},
        {"--packs", "pack folder required"},
        {"--tile", "tile path required"},
        {"--tile-sha256", "hash required"},
        {"--screen", "screen required"},
        {"--width", "width required"},
        {"--height", "height required"},
        {"--text-scale", "scale required"},
        {"--capture", "capture path required"},
        {"--capture-on", "capture screen required"},
        {"--measure-frames", "frame count required"},
        {"--measurement-timeout-seconds", "timeout required"},
        {"--exit-after-frames", "frame count required"},
    };
    // The option stands last, since a value counts as missing only when the line ends: any
    // argument after it would be taken as the value. The flag in front shows that arguments
    // already read do not change the message.
    for (const auto& c : cases) EXPECT_EQ(parse_message({"--windowed", c.option}), c.message) << c.option;
}

// Names match exactly: another case, a shortened name, missing dashes or a value joined with "="
// all make an argument unknown. An empty argument is refused too, not skipped. In "--widt 800" the
// error names "--widt" because reading stops there, before "800" is looked at.
TEST(CommandLine, RefusesWhatItDoesNotKnow) {
    // The mode markers are ordinary (unknown) game arguments anywhere but first.
    // The message names the argument refused, the first the line does not know.
    const struct {
        Args args;
        std::string unknown;
    } cases[] = {{{"--windowed", "--apply-update"}, "--apply-update"},
                 {{"--windowed", "--hud-review"}, "--hud-review"},
                 {{"--Windowed"}, "--Windowed"},
                 {{"--widt", "800"}, "--widt"},
                 {{"windowed"}, "windowed"},
                 {{""}, ""},
                 {{"--windowed=1"}, "--windowed=1"}};
    for (const auto& c : cases) {
        EXPECT_EQ(parse_text(c.args), "unknown desktop argument \"" + c.unknown + "\"") << c.unknown;
    }
}

// A value the option cannot take is named with its option; the reader's own
// text stays beneath them.
TEST(CommandLine, ARefusedValueNamesItsOptionAndTheValue) {
    // text() joins the message and its cause with a colon. For "80x" the message is the option
    // with its quoted value, and the cause is the number reader's "invalid digit found in string".
    const struct {
        Args args;
        std::string_view text;
    } cases[] = {
        {{"--width", "80x"}, "option --width \"80x\": invalid digit found in string"},
        {{"--height", ""}, "option --height \"\": cannot parse integer from empty string"},
        {{"--windowed", "--measure-frames", "-5"}, "option --measure-frames \"-5\": invalid digit found in string"},
        {{"--text-scale", "1,5"}, "option --text-scale \"1,5\": invalid float literal"},
        {{"--tile-sha256", "abc"}, "option --tile-sha256 \"abc\": SHA-256 must be 64 hexadecimal digits"},
    };
    // The refused value is the last argument of each case, so back() labels the failure; a new
    // case should keep that order.
    for (const auto& c : cases) EXPECT_EQ(parse_text(c.args), c.text) << c.args.back();
    // The same failure once more, through debug(), which sets the cause on an indented line under
    // a heading instead of after a colon.
    const auto refused = parse({"--width", "80x"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().debug(), "option --width \"80x\"\n\nCaused by:\n    invalid digit found in string");
}

// An option that needs a value takes the next argument without looking at it. Here "--windowed"
// becomes the pack folder, and the flag of that name stays off.
TEST(CommandLine, ValueIsTakenWholeEvenWhenItLooksLikeAnOption) {
    const auto options = parse({"--packs", "--windowed"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->packs, std::filesystem::path("--windowed"));
    EXPECT_FALSE(options->windowed);
}

// Arguments take effect from left to right, and --tv-tier acts at its own place in the line by
// writing 1920 by 1080. With "--height 900 --tv-tier --height 700" the height goes 900, 1080, 700
// while the width stays 1920. In the last case no argument touches the height, so it keeps its
// default of 720.
TEST(CommandLine, LaterOccurrencesReplaceEarlierOnes) {
    const struct {
        Args args;
        std::uint32_t width, height;
    } sizes[] = {
        {{"--width", "1600", "--tv-tier"}, 1920, 1080},
        {{"--tv-tier", "--width", "1600"}, 1600, 1080},
        {{"--height", "900", "--tv-tier", "--height", "700"}, 1920, 700},
        {{"--width", "900", "--width", "1000"}, 1000, 720},
    };
    for (const auto& c : sizes) {
        const auto options = parse(c.args);
        ASSERT_TRUE(options);
        EXPECT_EQ(options->width, c.width);
        EXPECT_EQ(options->height, c.height);
    }
    // Both spellings write login_config, so the later one wins even though the names differ.
    const auto configs = parse({"--signin-config", "first.json", "--login-config", "second.json"});
    ASSERT_TRUE(configs);
    EXPECT_EQ(configs->login_config, std::filesystem::path("second.json"));
    // Besides the size, --tv-tier leaves a flag of its own.
    EXPECT_TRUE(parse({"--tv-tier"})->tv_tier);
}

// One reader serves both integer widths, with the largest accepted value passed in: 4294967295 is
// read under the 32-bit limit and 4294967296 is too large. A single plus may lead, but a sign with
// no digits after it is an invalid digit, while empty text has a message of its own.
TEST(CommandLine, NumbersAreDecimalDigitsWithAnOptionalPlus) {
    const std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
    const struct {
        std::string_view text;
        std::uint64_t max;
        // A number means the text is accepted with that value, a string means it is refused with
        // that message. The u suffix on the literals matters: a plain int would narrow to
        // std::uint64_t, which the variant's converting constructor does not allow.
        std::variant<std::uint64_t, std::string_view> result;
    } cases[] = {
        {"800", u32_max, 800u},
        {"+800", u32_max, 800u},
        {"0", u32_max, 0u},
        {"4294967295", u32_max, u32_max},
        {"18446744073709551615", u64_max, u64_max},
        {"", u32_max, "cannot parse integer from empty string"},
        {"+", u32_max, "invalid digit found in string"},
        {"-", u32_max, "invalid digit found in string"},
        {"-800", u32_max, "invalid digit found in string"},
        {"++8", u32_max, "invalid digit found in string"},
        {" 8", u32_max, "invalid digit found in string"},
        {"8 ", u32_max, "invalid digit found in string"},
        {"0x10", u32_max, "invalid digit found in string"},
        {"4294967296", u32_max, "number too large to fit in target type"},
        {"18446744073709551616", u64_max, "number too large to fit in target type"},
        // Read left to right: the value outgrows the type before the bad digit.
        {"99999999999x", u32_max, "number too large to fit in target type"},
        {"9x9999999999", u32_max, "invalid digit found in string"},
    };
    for (const auto& c : cases) {
        const auto n = parse_unsigned(c.text, c.max);
        if (const auto* value = std::get_if<std::uint64_t>(&c.result)) {
            // An ASSERT and not an EXPECT, because the next line reads the value; a failure here
            // leaves the test and skips the remaining cases.
            ASSERT_TRUE(n) << c.text;
            EXPECT_EQ(*n, *value) << c.text;
        } else {
            ASSERT_FALSE(n) << c.text;
            EXPECT_EQ(n.error().message(), std::get<std::string_view>(c.result)) << c.text;
        }
    }
    // The limit belongs to the option: the width is held to 32 bits, while the frame count accepts
    // the same figure at this stage. Its range of 1 to 1000000 is checked only in
    // validate_options.
    EXPECT_EQ(parse_text({"--width", "4294967296"}), "option --width \"4294967296\": number too large to fit in target type");
    EXPECT_EQ(parse_message({"--measure-frames", "4294967296"}), "");
}

// Digits may be missing on one side of the point but not on both, and an exponent needs digits of
// its own. Leading spaces, a decimal comma and hexadecimal floats are refused. A number out of
// range is no error: 1e40 exceeds the largest float and reads as infinity, and 1e-60 is below the
// smallest one and reads as zero.
TEST(CommandLine, TextScaleReadsAsAFloatLiteral) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        std::string_view text;
        std::variant<float, std::string_view> result;
    } cases[] = {
        {"1.5", 1.5f},
        {"+2", 2.0f},
        {"-0.5", -0.5f},
        {".5", 0.5f},
        {"5.", 5.0f},
        {"1e-1", 0.1f},
        {"2E+2", 200.0f},
        {"inf", inf},
        {"-Infinity", -inf},
        {"1e40", inf},
        {"1e-60", 0.0f},
        {"", "cannot parse float from empty string"},
        {".", "invalid float literal"},
        {"e5", "invalid float literal"},
        {"1e", "invalid float literal"},
        {"1e+", "invalid float literal"},
        {" 1", "invalid float literal"},
        {"1,5", "invalid float literal"},
        {"0x1p3", "invalid float literal"},
        {"infinit", "invalid float literal"},
        {"+-1", "invalid float literal"},
    };
    for (const auto& c : cases) {
        const auto value = parse_f32(c.text);
        if (const auto* expected = std::get_if<float>(&c.result)) {
            ASSERT_TRUE(value) << c.text;
            // Exact equality is meant: the reader must arrive at the same nearest float as the
            // compiler does for the literal, as with "1e-1" and 0.1f.
            EXPECT_EQ(*value, *expected) << c.text;
        } else {
            ASSERT_FALSE(value) << c.text;
            EXPECT_EQ(value.error().message(), std::get<std::string_view>(c.result)) << c.text;
        }
    }
    // NaN is unequal to itself, so it cannot stand in the table above and is tested with isnan.
    // Parsing accepts it as a text scale.
    const auto nan = parse({"--text-scale", "NaN"});
    ASSERT_TRUE(nan);
    ASSERT_TRUE(nan->text_scale);
    EXPECT_TRUE(std::isnan(*nan->text_scale));
}

TEST(CommandLine, TileDigestIsParsedAtOnce) {
    // The bytes run 00, 11, 22 up to ff and then repeat, so the bytes at index 15 and 31 are both
    // ff.
    const std::string lower = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    std::string upper = lower;
    // toupper is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast to unsigned char first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& text : {lower, upper}) {
        const auto digest = parse_sha256(text);
        ASSERT_TRUE(digest) << text;
        EXPECT_EQ((*digest)[0], 0x00);
        EXPECT_EQ((*digest)[1], 0x11);
        EXPECT_EQ((*digest)[15], 0xff);
        EXPECT_EQ((*digest)[31], 0xff);
    }
    std::string letter = lower;
    letter[10] = 'g';
    // In order: 63 digits, 65 digits, the right length with one letter outside a to f, and no text
    // at all.
    for (const std::string& text : {lower.substr(1), lower + "0", letter, std::string()}) {
        // The trailing "--width" lacks its value and would fail with "width required". That the
        // digest's error comes back shows that the digest is read as soon as its option is met,
        // not after the whole line.
        EXPECT_EQ(parse_text({"--tile-sha256", text, "--width"}),
                  "option --tile-sha256 \"" + text + "\": SHA-256 must be 64 hexadecimal digits")
            << text;
    }
}

// Limits are tried on both sides: 639 is refused and 640 accepted, 3600 seconds pass and 3601 do
// not. Only the first failed check is reported. Both headless modes together also lack a capture
// path, yet the answer is to choose one mode, so that check comes before the capture path's;
// adding --exit-after-frames brings up the still earlier one about window frames.
TEST(CommandLineChecks, RunInTheirFixedOrder) {
    const struct {
        Args args;
        const char* message;  // "" when the line is accepted
    } cases[] = {
        {{"--width", "639"}, "window size too small"},
        {{"--height", "479"}, "window size too small"},
        {{"--width", "640", "--height", "480"}, ""},
        {{"--measurement-timeout-seconds", "0"}, "measurement timeout must be 1\u20133600 seconds"},
        {{"--measurement-timeout-seconds", "3601"}, "measurement timeout must be 1\u20133600 seconds"},
        {{"--measurement-timeout-seconds", "1"}, ""},
        {{"--measurement-timeout-seconds", "3600"}, ""},
        {{"--measure-frames", "0"}, "measurement frame count must be 1\u20131000000"},
        {{"--measure-frames", "1000001"}, "measurement frame count must be 1\u20131000000"},
        {{"--measure-frames", "1000000"}, ""},
        // The size is checked before the time-out, the time-out before the count.
        {{"--width", "10", "--measurement-timeout-seconds", "0"}, "window size too small"},
        {{"--measurement-timeout-seconds", "0", "--measure-frames", "0"},
         "measurement timeout must be 1\u20133600 seconds"},
        {{"--headless-measure", "--exit-after-frames", "5"},
         "headless measurement cannot select a loading transition or present window frames"},
        {{"--headless-capture", "--capture", "c.png", "--capture-on", "loading"},
         "headless measurement cannot select a loading transition or present window frames"},
        {{"--headless-measure", "--headless-capture", "--exit-after-frames", "5"},
         "headless measurement cannot select a loading transition or present window frames"},
        {{"--headless-measure", "--headless-capture"}, "choose headless measurement or capture-only mode"},
        {{"--headless-capture"}, "headless capture-only mode requires a capture path and no measurement frame count"},
        {{"--headless-capture", "--capture", "c.png", "--measure-frames", "5"},
         "headless capture-only mode requires a capture path and no measurement frame count"},
        {{"--headless-capture", "--capture", "c.png"}, ""},
        {{"--capture-on", "loading"}, "capture-on requires a capture path and loading or loading-complete"},
        {{"--capture", "c.png", "--capture-on", "title"},
         "capture-on requires a capture path and loading or loading-complete"},
        {{"--capture", "c.png", "--capture-on", "loading"}, ""},
        {{"--capture", "c.png", "--capture-on", "loading-complete"}, ""},
        {{"--capture", "c.png"}, ""},
    };
    for (const auto& c : cases) {
        std::string line;
        // An accepted case expects an empty message, which says little on failure, so the
        // arguments are joined again to label it.
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(validation_message(c.args), c.message) << line;
    }
}

// validate_options does more than check: for a headless measurement without a frame count it
// writes 600 into the options. A count from the line, 7 here, is left as it is. Code that reads
// measure_frames for this mode therefore has to run after validation.
TEST(CommandLineChecks, HeadlessMeasurementMeasuresSixHundredFramesByDefault) {
    // Both pairs spell out their types because the elements of the braced list must share one type
    // for the loop.
    for (const auto& [args, frames] : {std::pair{Args{"--headless-measure"}, std::uint64_t{600}},
                                       std::pair{Args{"--headless-measure", "--measure-frames", "7"}, std::uint64_t{7}}}) {
        auto options = parse(args);
        ASSERT_TRUE(options);
        ASSERT_TRUE(validate_options(*options));
        EXPECT_EQ(options->measure_frames, frames);
    }
    // Without headless measurement the count stays unset, so a plain window run is not turned into
    // a measured one.
    auto window = parse({});
    ASSERT_TRUE(validate_options(*window));
    EXPECT_FALSE(window->measure_frames);
}

}  // namespace
}  // namespace qm_client::startup
