// The game mode's command line: one record read from every argument after the
// program path, then completed from the files beside the program and checked
// in a fixed order. Every refusal is one fixed message.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qm_client/error.hpp"

namespace qm_client::startup {

using Sha256 = std::array<std::uint8_t, 32>;

struct Options {
    bool exit_after_frames_given = false;
    std::uint64_t exit_after_frames = 0;
    std::optional<std::uint64_t> measure_frames;
    std::optional<std::filesystem::path> login_config;
    std::optional<std::filesystem::path> world_config;
    std::optional<std::filesystem::path> packs;
    std::optional<std::filesystem::path> tile;
    std::optional<std::filesystem::path> settings;
    std::optional<std::string> screen;
    std::optional<std::filesystem::path> capture;
    std::optional<std::string> capture_on;
    // Stored as read, NaN and infinities included; the start-up uses it only
    // when finite.
    std::optional<float> text_scale;
    std::uint64_t measurement_timeout_seconds = 180;
    std::uint32_t width = 1280;
    std::uint32_t height = 720;
    std::optional<Sha256> tile_sha256;
    bool tv_tier = false;
    bool windowed = false;
    bool single_pass = false;
    bool reduce_flashing = false;
    bool no_auto_fallback = false;
    bool measure_backdrop = false;
    bool headless_measure = false;
    bool headless_capture = false;

    bool headless() const { return headless_measure || headless_capture; }

    friend bool operator==(const Options&, const Options&) = default;
};

// Reads the arguments after the program path, left to right; a later
// occurrence of an option replaces the earlier value. Stops at the first
// unknown argument or missing or malformed value.
Result<Options> parse_options(std::span<const std::string> arguments);

// The checks that need the whole line and its defaults, in their fixed order;
// fills the headless measurement's default frame count.
Status validate_options(Options& options);

// 64 hexadecimal digits, either case, to the 32 bytes they spell.
Result<Sha256> parse_sha256(std::string_view text);

// The numbers of the command line: plain decimal digits with an optional
// leading "+", read left to right, so a value that outgrows `max` is too large
// even when a bad character follows it.
Result<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);
// A decimal fraction, an exponent, "inf", "infinity" or "nan" in any case,
// with an optional sign; out-of-range values round to infinity or zero.
Result<float> parse_f32(std::string_view text);

}  // namespace qm_client::startup
