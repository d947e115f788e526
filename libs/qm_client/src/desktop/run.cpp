/*
 * Chooses what the process does from its first argument: the HUD review, the update helper or, for
 * anything else, the game. The review and game branches first turn their arguments into a checked
 * value, through read_review_arguments and start_game, and pass any error from that straight back.
 * start_game works in a fixed order, since each step reads what the earlier ones put into the
 * options.
 */
#include "qm_client/desktop/run.hpp"

#include <optional>

#include "qm_client/desktop/build.hpp"
#include "qm_client/desktop/config.hpp"
#include "qm_client/desktop/options.hpp"
#include "qm_client/update/helper.hpp"

namespace qm_client::desktop {
namespace {

using Kind = ReviewRequest::Kind;

struct PictureRule {
    std::string_view argument;
    Kind kind;
};

// The options that take a directory and differ only in their kind. read_review_arguments compares
// the first argument with each row for an exact match, so another option of this sort needs only a
// row here.
constexpr PictureRule kPictureRules[] = {
    {"--npc-pictures", Kind::kNpcPictures},     {"--shrine-pictures", Kind::kShrinePictures},
    {"--alert-pictures", Kind::kAlertPictures}, {"--level-pictures", Kind::kLevelPictures},
    {"--pose-pictures", Kind::kPosePictures},
};

Status run_review(std::span<const std::string> arguments) {
    auto request = read_review_arguments(arguments);
    if (!request) return std::unexpected(std::move(request.error()));
    // The review tool draws the HUD, which this build does not hold yet.
    return fail("the HUD review tool is not available in this build");
}

Status run_game(std::span<const std::string> arguments, std::ostream& diagnostics) {
    auto start = start_game(arguments, diagnostics);
    if (!start) return std::unexpected(std::move(start.error()));
    // Everything from here on (the front end with its workers, the world
    // entry, the update check, the window loop) needs the front end, which
    // this build does not hold yet.
    return fail("the game's front end is not available in this build");
}

}  // namespace

Result<StartUp> start_game(std::span<const std::string> arguments, std::ostream& diagnostics) {
    // The banner comes before anything can fail, so every game run names its
    // release.
    diagnostics << "Quillmarn client: release " << kReleaseName << " number " << kReleaseNumber
                << " commit 855a10f\n";
    diagnostics.flush();

    StartUp start;
    auto options = parse_options(arguments);
    if (!options) return std::unexpected(std::move(options.error()));
    start.options = std::move(*options);
    // Defaults are filled in before validation, so the check sees the values the run would use and
    // not just those the player typed.
    if (auto filled = fill_program_defaults(start.options, program_path()); !filled) {
        return std::unexpected(std::move(filled.error()));
    }
    if (auto valid = validate_options(start.options); !valid) return std::unexpected(std::move(valid.error()));
    // Read only after the options have passed validation. A file that is named but cannot be read
    // ends the start; no file named leaves login_config unset.
    if (start.options.login_config) {
        auto config = read_login_config(*start.options.login_config);
        if (!config) return std::unexpected(std::move(config.error()));
        start.login_config = std::move(*config);
    }
    start.settings_path = start.options.settings;
    // A path given in the options wins. A headless run without one keeps the path empty, so it
    // does not fall back on the player's own settings file.
    if (!start.settings_path && !start.options.headless()) start.settings_path = front_settings_file();
    return start;
}

Result<ReviewRequest> read_review_arguments(std::span<const std::string> arguments) {
    ReviewRequest request;
    // No arguments is a valid request: the defaults of ReviewRequest stand, and this check also
    // makes reading arguments[0] below valid.
    if (arguments.empty()) return request;
    const std::string& first = arguments[0];
    for (const PictureRule& rule : kPictureRules) {
        if (first != rule.argument) continue;
        // Whatever follows the directory is ignored.
        if (arguments.size() < 2) return fail("capture directory required");
        request.kind = rule.kind;
        request.directory = arguments[1];
        return request;
    }
    if (first == "--sweep") {
        request.kind = Kind::kSweep;
        // The permitted count depends on the flag: "--sweep" and "--sweep --faults" pass, while
        // "--sweep other" leaves faults false and fails as two arguments against a limit of one.
        request.faults = arguments.size() >= 2 && arguments[1] == "--faults";
        if (arguments.size() > (request.faults ? 2u : 1u)) return fail("unexpected HUD review argument");
        return request;
    }
    if (first == "--poses") {
        if (arguments.size() > 1) return fail("unexpected HUD review argument");
        request.kind = Kind::kPoses;
        return request;
    }
    if (first == "--capture-dir") {
        if (arguments.size() < 2) return fail("capture directory required");
        // Unlike the picture options above, this one rejects anything after its directory.
        if (arguments.size() > 2) return fail("unexpected HUD review argument");
        request.kind = Kind::kCaptures;
        request.directory = arguments[1];
        return request;
    }
    return fail("expected --capture-dir PATH, or no arguments for interactive review");
}

Status run(std::span<const std::string> arguments, std::ostream& diagnostics) {
    // A mode word counts only in first place and is cut off before the rest is passed on. The game
    // has no such word, so it gets the arguments whole.
    if (!arguments.empty() && arguments[0] == "--hud-review") return run_review(arguments.subspan(1));
    if (!arguments.empty() && arguments[0] == "--apply-update") {
        return update::run_helper(arguments.subspan(1), update::HelperContext::of_this_process());
    }
    return run_game(arguments, diagnostics);
}

}  // namespace qm_client::desktop
