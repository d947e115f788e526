// local-service: the development service on this machine. Serves the pack
// folder given (by default the sample pack, written into the state folder),
// prints where it listens, the sign-in codes it would send and each pack
// file a client downloads, and takes a few commands on standard input:
//
//   stop <seconds> [restart|update|maintenance] [text]   announce a stop
//   cancel                                               cancel it
//   drop [seconds]                                       drop every world link
//                                                        (turning clients away
//                                                        that long), no stop
//   status                                               world counts
//   quit                                                 stop the service
//
// Ctrl-C or SIGTERM stops it too.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "qm_local_service/service.hpp"
#include "qm_sample_pack/sample_pack.hpp"

namespace {

using qm_local_service::LocalService;
using qm_local_service::Options;

// Printed after an argument error, which ends the program with exit code 2. The switches take a
// written yes or no because main reads its arguments in pairs of option and value.
constexpr char kUsage[] =
    "usage: local-service [--pack DIR] [--state DIR] [--roots DIR] [--address IP]\n"
    "                     [--login-port N] [--http-port N] [--world-port N] [--tick-hz N]\n"
    "                     [--world NAME] [--code CODE] [--notice TEXT] [--stop-after SECONDS]\n"
    "                     [--release ARCHIVE --release-number N]\n"
    "                     [--rp-id HOST] [--offer-passkey yes|no] [--creature yes|no]\n"
    "                     [--progress yes|no] [--answer-deletions yes|checks|no]\n";

// Reads plain decimal digits up to max. Signs and blanks, which std::stoul would take, are refused
// first, and the length limit keeps stoul from throwing on a huge number. max must not exceed
// 65535, since the result is narrowed to 16 bits: with that max, "65535" passes and "65536" does
// not. Zero passes, so a caller that cannot use it must test for it.
std::optional<std::uint16_t> number(const std::string& text, unsigned long max) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 6) return std::nullopt;
    const unsigned long n = std::stoul(text);
    if (n > max) return std::nullopt;
    return static_cast<std::uint16_t>(n);
}

// Seven digits, at most 9999999, fit 32 bits and cannot make std::stoul throw. As seconds that is
// about 115 days. The release number is read with this too, and main refuses a zero there.
std::optional<std::uint32_t> seconds(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 7) return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(text));
}

std::filesystem::path default_state() {
    const char* home = std::getenv("HOME");
    // Without HOME the state folder lands below the current directory, so it then depends on where
    // the program was started.
    return std::filesystem::path(home != nullptr ? home : ".") / ".local/state/quillmarn-local-service";
}

// Returns false, with nothing announced, when the seconds are missing or malformed; main then
// prints the command list. The reason word may be left out: a word that is no reason becomes the
// start of the text and the reason stays restart. So "stop 30 update New build" announces an
// update with "New build", and "stop 30 Back soon" a restart with "Back soon".
bool stop_command(LocalService& service, std::istringstream& words) {
    std::string when, reason_word;
    words >> when;
    // With no word left, when stays empty, and seconds refuses an empty text.
    const auto s = seconds(when);
    if (!s) return false;
    qm_proto::StopReason reason = qm_proto::StopReason::kRestart;
    std::string rest;
    if (words >> reason_word) {
        if (reason_word == "update") {
            reason = qm_proto::StopReason::kUpdate;
        } else if (reason_word == "maintenance") {
            reason = qm_proto::StopReason::kMaintenance;
        } else if (reason_word != "restart") {
            rest = reason_word;
        }
    }
    std::string more;
    std::getline(words, more);
    // Reading a word stops before the blank that follows it, so that blank heads the remainder and
    // is removed here. When the first word belongs to the text, the next line puts one back:
    // "Back" and "soon" become "Back soon".
    if (!more.empty() && more.front() == ' ') more.erase(0, 1);
    if (!rest.empty() && !more.empty()) rest += ' ';
    rest += more;
    service.announce_stop(reason, *s, rest);
    std::printf("local-service: announced a stop in %u s\n", *s);
    std::fflush(stdout);
    return true;
}

// Drops every world link as a lost connection would, turning the clients
// away for the seconds given (none: they may come back at once).
bool drop_command(LocalService& service, std::istringstream& words) {
    std::string held;
    // No word means a hold of 0 seconds. A word that cannot be read empties s, so "drop x" is
    // refused instead of acting as a plain drop.
    std::optional<std::uint32_t> s = std::uint32_t{0};
    if (words >> held) s = seconds(held);
    // An hour is the longest hold: 3600 is taken, 3601 is not.
    if (!s || *s > 3600) return false;
    service.drop_world_links(std::chrono::seconds(*s));
    std::printf("local-service: dropped every world link, new ones turned away for %u s\n", *s);
    std::fflush(stdout);
    return true;
}

// A relying party id is a host name: letters, digits, dots and dashes.
bool plausible_host(const std::string& text) {
    // A DNS name written as text has at most 253 characters.
    if (text.empty() || text.size() > 253) return false;
    return std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
}

}  // namespace

// Exit codes: 2 for bad arguments, 1 when the sample pack or the service cannot be set up, 0 after
// an ordinary stop. The arguments are read to the end before anything is written to disk, so a bad
// one leaves no files behind.
int main(int argc, char** argv) {
    Options options;
    options.state = default_state();
    // The boar to fight stands beside the spawn unless asked not to.
    options.creature = true;
    std::optional<std::uint32_t> stop_after;
    // Turns false once --pack is given. The path of the sample pack is worked out after the loop,
    // because it lies below the state folder and --state may come anywhere among the arguments.
    bool own_pack = true;
    std::optional<std::filesystem::path> release_archive;
    std::optional<std::uint32_t> release_number;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Tested before the value is read: argv[argc] is a null pointer, from which no std::string
        // can be made.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "local-service: %s needs a value\n%s", arg.c_str(), kUsage);
            return 2;
        }
        const std::string value = argv[++i];
        // Filled inside the conditions below. A known option whose value does not parse makes its
        // own condition false, falls through the rest of the chain and ends in the last branch as
        // a bad argument.
        std::optional<std::uint16_t> n;
        if (arg == "--pack") {
            options.pack = value;
            own_pack = false;
        } else if (arg == "--state") {
            options.state = value;
        } else if (arg == "--roots") {
            options.roots = value;
        } else if (arg == "--address") {
            options.address = value;
        } else if (arg == "--world") {
            options.world = value;
        } else if (arg == "--code") {
            options.fixed_code = value;
        } else if (arg == "--notice") {
            options.notice = qm_proto::WorldNotice{qm_proto::NoticeSeverity::kInfo, value};
        } else if (arg == "--rp-id" && plausible_host(value)) {
            options.rp_id = value;
        } else if (arg == "--offer-passkey" && (value == "yes" || value == "no")) {
            options.offer_passkey = value == "yes";
        } else if (arg == "--creature" && (value == "yes" || value == "no")) {
            options.creature = value == "yes";
        } else if (arg == "--progress" && (value == "yes" || value == "no")) {
            options.progress = value == "yes";
        } else if (arg == "--answer-deletions" && (value == "yes" || value == "checks" || value == "no")) {
            // "checks": the check that a character may go is answered, the
            // deletion itself is not.
            options.deletion_answers = value == "yes"      ? qm_local_service::DeletionAnswers::kAll
                                       : value == "checks" ? qm_local_service::DeletionAnswers::kChecks
                                                           : qm_local_service::DeletionAnswers::kNone;
        } else if (arg == "--stop-after" && (stop_after = seconds(value))) {
        } else if (arg == "--release") {
            release_archive = value;
        } else if (arg == "--release-number" && (release_number = seconds(value)) && *release_number > 0) {
        } else if (arg == "--login-port" && (n = number(value, 65'535))) {
            options.login_port = *n;
        } else if (arg == "--http-port" && (n = number(value, 65'535))) {
            options.http_port = *n;
        } else if (arg == "--world-port" && (n = number(value, 65'535))) {
            options.world_port = *n;
        } else if (arg == "--tick-hz" && (n = number(value, 200)) && *n > 0) {
            // From 1 to 200 here; the condition above has turned 0 away.
            options.tick_hz = *n;
        } else {
            std::fprintf(stderr, "local-service: bad argument %s %s\n%s", arg.c_str(), value.c_str(), kUsage);
            return 2;
        }
    }
    // Passes with both or with neither. The line that builds the ReleaseFile tests the archive
    // alone and relies on this for the number.
    if (release_archive.has_value() != release_number.has_value()) {
        std::fprintf(stderr, "local-service: --release and --release-number go together\n%s", kUsage);
        return 2;
    }
    if (release_archive) options.release = qm_local_service::ReleaseFile{*release_archive, *release_number};
    if (own_pack) {
        options.pack = options.state / "sample-pack";
        if (auto written = qm_sample_pack::write_sample_pack(options.pack); !written) {
            std::fprintf(stderr, "local-service: cannot write the sample pack: %s\n", written.error().c_str());
            return 1;
        }
    }

    // The signals are taken by one thread that waits for them; every other
    // thread, the service's included, inherits the blocked mask.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    // Blocking has to come before the service starts its threads. A thread that still let SIGINT
    // through could receive it, and the default action would end the process without the orderly
    // stop at the end of main.
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);

    auto service = LocalService::start(options);
    if (!service) {
        std::fprintf(stderr, "local-service: %s\n", service.error().c_str());
        return 1;
    }
    // Refers to the object that service owns, so it is valid until service->reset() below.
    LocalService& s = **service;
    std::printf("local-service: login %s (%s), world %s (%s), pack %s\n", s.login_server().c_str(),
                std::string(qm_local_service::kLoginName).c_str(), s.world_server().c_str(),
                std::string(qm_local_service::kWorldName).c_str(), s.manifest_url().c_str());
    std::printf("local-service: state folder %s (signin.json, world.json, root-a.pem, root-b.pem)\n",
                options.state.c_str());
    std::printf("local-service: run the client with --login-config %s --world-config %s --packs <its pack folder>\n",
                s.signin_config().c_str(), s.world_config().c_str());
    // A client's passkeys work only when it was built for the same party.
    std::printf("local-service: passkeys for relying party %s (%s)\n", options.rp_id.c_str(),
                options.offer_passkey ? "offered after a code sign-in, or added in the settings"
                                      : "added in the settings");
    // Standard output is fully buffered when it is a pipe or a file; without the flush a script
    // waiting for these lines might not see them while the service runs.
    std::fflush(stdout);
    if (stop_after) s.announce_stop(qm_proto::StopReason::kRestart, *stop_after, "");

    // 0 while running, the signal's number once one has come, -1 after quit. The waiter thread and
    // this one both write it, hence the atomic.
    std::atomic<int> signal_number = 0;
    std::thread waiter([&] {
        int got = 0;
        sigwait(&stopping, &got);
        signal_number = got;
    });
    // After quit the thread is still inside sigwait, so joining it would hang until a signal came.
    waiter.detach();

    bool input_open = true;
    // Holds input that has no line end yet. A read may bring half a line or several: "sta" and
    // then "tus" with its newline still make one status command.
    std::string pending;
    while (signal_number == 0) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        // The wait is bounded because a blocked signal does not interrupt poll: the loop has to
        // come round by itself to see signal_number, within about 200 ms.
        if (!input_open || poll(&fd, 1, 200) <= 0) {
            // With the input closed, poll is skipped by the condition above, and this sleep keeps
            // the loop from spinning.
            if (!input_open) usleep(200'000);
            continue;
        }
        char buffer[512];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input_open = false;  // no console: run until a signal
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        // The erase sits in the loop's step, so that the continue for a blank line removes that
        // line as well. Whatever follows the last newline stays for the next read.
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            std::istringstream words(pending.substr(0, end));
            std::string command;
            words >> command;
            if (command.empty()) continue;
            if (command == "quit") {
                // Ends the outer loop, not this one: complete lines already read after quit are
                // still carried out.
                signal_number = -1;
            } else if (command == "cancel") {
                s.cancel_stop();
            } else if (command == "drop" && drop_command(s, words)) {
            } else if (command == "status") {
                const auto c = s.world_counts();
                std::printf("local-service: ticks=%llu sessions=%llu snapshots=%llu inputs=%llu late_inputs=%llu "
                            "refusals=%llu door_changes=%llu\n",
                            static_cast<unsigned long long>(c.ticks), static_cast<unsigned long long>(c.sessions),
                            static_cast<unsigned long long>(c.snapshots), static_cast<unsigned long long>(c.inputs),
                            static_cast<unsigned long long>(c.late_inputs), static_cast<unsigned long long>(c.refusals),
                            static_cast<unsigned long long>(c.door_changes));
                std::fflush(stdout);
            } else if (command != "stop" || !stop_command(s, words)) {
                // Reached by an unknown command and also by a drop or stop with bad arguments,
                // since a false from drop_command or stop_command falls through to here.
                std::printf("local-service: commands: stop <seconds> [restart|update|maintenance] [text], cancel, "
                            "drop [seconds], status, quit\n");
                std::fflush(stdout);
            }
        }
    }
    std::printf("local-service: stopping\n");
    std::fflush(stdout);
    // Lets go of the service before main returns; s must not be used after this.
    service->reset();
    return 0;
}
