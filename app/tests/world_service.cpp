/*
 * Builds the setting of a world test and then reads the game that runs in it. WorldRun::start
 * chains the set-up: the service starts on the shared pack, a sign-in against it yields the device
 * token, and the shell loop gets a set-up made from both, so the order can't change. The program's
 * home is filled through the prepare_home callback, which next_start_setup and WorldRun::start
 * wrap with work of their own around the function it held. Once the game runs, stage_of leads to
 * the app and the panel layer, hit tests over a grid of points give places to press, and pairs of
 * pictures are reduced to single numbers.
 */
#include "world_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "qm_client/entry.hpp"
#include "qm_net/login_client.hpp"
#include "run_phases.hpp"
#include "shared_pack.hpp"
#include "sign_in_service.hpp"
#include "walk/app/seam.hpp"

namespace quillmarn::testing {

using namespace qm_client::walk::testing;

// Null means failure, with the reason in `error`; on success `error` is left as it was. The
// service keeps its state inside the world's own folder, and `folder` is declared before
// `service`, so destruction stops the service before the folder goes.
std::unique_ptr<WorldService> WorldService::start(std::string& error,
                                                 const std::function<void(qm_local_service::Options&)>& adjust) {
    run_phases().mark(RunPhases::kBegin);
    auto shared = shared_pack();
    if (!shared) {
        error = shared.error();
        return nullptr;
    }
    auto world = std::make_unique<WorldService>();
    world->pack = shared->served;
    world->client_pack = shared->client;
    qm_local_service::Options options;
    options.pack = world->pack;
    options.state = world->folder / "state";
    options.fixed_code = kFixedCode;
    // The same light whenever the tests run: the pictures they judge must
    // not depend on the hour.
    options.sky_hour = kSkyHour;
    // A silent default; WorldRun::start puts its own console in its place through `adjust`.
    options.console = [](const std::string&) {};
    // Runs after all the defaults are set, so whatever a test changes here wins. The check is
    // needed because calling an empty std::function throws.
    if (adjust) adjust(options);
    auto started = qm_local_service::LocalService::start(std::move(options));
    if (!started) {
        error = started.error();
        return nullptr;
    }
    world->service = std::move(*started);
    run_phases().mark(RunPhases::kService);
    return world;
}

std::optional<qm_proto::LoginResponse::Authenticated> WorldService::sign_in(const std::string& address) const {
    return sign_in_by_code(*service, address);
}

// Two requests travel over one link: Start names the address and brings back a flow id, and Finish
// sends that id with the fixed code. EXPECT is used with a return after it because gtest's ASSERT
// macros can't return a value from a function like this one.
std::optional<qm_proto::LoginResponse::Authenticated> sign_in_by_code(const qm_local_service::LocalService& service,
                                                                       const std::string& address) {
    using qm_proto::LoginRequest;
    using qm_proto::LoginResponse;
    auto config = qm_net::read_client_config(service.signin_config());
    EXPECT_TRUE(config);
    if (!config) return std::nullopt;
    // Declared before the link, so that the link is destroyed first.
    asio::io_context io;
    auto link = qm_net::testing::run(io, qm_net::login_client::connect(*config));
    EXPECT_TRUE(link) << (link ? "" : link.error().text());
    if (!link) return std::nullopt;
    LoginRequest start{LoginRequest::Start{qm_proto::sign_in_value::kEmailCode, address}};
    auto started = qm_net::testing::run(io, qm_net::login_client::request(*link, std::move(start)));
    // `flow` is null both when the request failed and when the service answered with some other
    // kind of response, so one check covers both.
    const auto* flow = started ? std::get_if<LoginResponse::Started>(&started->value) : nullptr;
    EXPECT_NE(flow, nullptr);
    if (flow == nullptr) return std::nullopt;
    LoginRequest finish{LoginRequest::Finish{flow->flow_id, {qm_proto::proof::Code{kFixedCode}}}};
    auto done = qm_net::testing::run(io, qm_net::login_client::request(*link, std::move(finish)));
    const auto* in = done ? std::get_if<LoginResponse::Authenticated>(&done->value) : nullptr;
    EXPECT_NE(in, nullptr);
    if (in == nullptr) return std::nullopt;
    // Copied out, as `in` points into `done`, which ends with this function.
    return *in;
}

// A sign-in that did not finish gives an empty token, which shell_setup takes as a device left
// signed out.
std::string WorldService::device_token(const std::string& address) const {
    const auto in = sign_in(address);
    run_phases().mark(RunPhases::kSignedIn);
    return in ? in->device_token : std::string();
}

// Reads the config paths from the service, so `service` must be set when this is called.
std::vector<std::string> WorldService::arguments(int width, int height) const {
    return {"--windowed",
            "--width",
            std::to_string(width),
            "--height",
            std::to_string(height),
            "--login-config",
            service->signin_config().string(),
            "--world-config",
            service->world_config().string()};
}

// On success `output` is left alone for the test to read.
std::unique_ptr<ShellLoop> start_shell(ShellLoop::Setup setup, CapturedOutput& output) {
    auto shell = ShellLoop::start(std::move(setup));
    if (!shell) {
        // The range is evaluated once, so release has returned before the first line is printed.
        for (const std::string& line : output.release()) std::printf("%s\n", line.c_str());
    }
    return shell;
}

void print_failures(const std::vector<std::string>& lines, std::size_t lines_each) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("Failure") == std::string::npos) continue;
        for (std::size_t j = i; j < std::min(i + lines_each, lines.size()); ++j) std::printf("%s\n", lines[j].c_str());
    }
}

bool WorldRun::start(const std::string& address, const std::function<void(qm_local_service::Options&)>& adjust,
                     int width, int height, std::chrono::seconds limit) {
    std::string error;
    world = WorldService::start(error, [&](qm_local_service::Options& options) {
        // Holds a pointer to this run, so the run must not move while the service lives. `console`
        // is declared before `world` and therefore outlasts it. The test's own `adjust` comes
        // afterwards and may replace this sink.
        options.console = [this](const std::string& line) { console.add(line); };
        if (adjust) adjust(options);
    });
    EXPECT_TRUE(world) << error;
    if (!world) return false;
    token = world->device_token(address);
    EXPECT_EQ(token.size(), 64u);
    ShellLoop::Setup setup = world->shell_setup(width, height, token, limit);
    setup.animations = descent;
    if (front) {
        // The earlier callback is copied into the new one before being replaced, and runs first,
        // so the token and the pack arguments are still set up. The settings begin from their
        // defaults, not from a file in the home, and `front` changes them before they are saved.
        setup.prepare_home = [kept = setup.prepare_home, front = front](const std::filesystem::path& home,
                                                                         std::vector<std::string>& arguments) {
            kept(home, arguments);
            qm_client::settings::Settings settings;
            front(settings);
            settings.save(qm_client::settings::Settings::home_path());
        };
    }
    if (captured) {
        // The capture must exist before the loop starts, or the reasons for a failed start would
        // be missed. The file lies in the world's folder, which outlives `output` by the order of
        // the members.
        output.emplace(world->folder / "stdout.txt");
        shell = start_shell(std::move(setup), *output);
    } else {
        shell = ShellLoop::start(std::move(setup));
    }
    EXPECT_TRUE(shell) << "the shell loop did not start";
    return shell != nullptr;
}

// Signs in for a session token, then opens a second link to ask with it. A failed sign-in also
// fails the test, but a failure after that just gives none, so the caller can't tell it from a
// section that isn't stored.
std::optional<std::string> WorldService::stored_section(const std::string& address, std::string_view section) const {
    using qm_proto::LoginRequest;
    using qm_proto::LoginResponse;
    const auto in = sign_in(address);
    if (!in) return std::nullopt;
    auto config = qm_net::read_client_config(service->signin_config());
    if (!config) return std::nullopt;
    asio::io_context io;
    auto link = qm_net::testing::run(io, qm_net::login_client::connect(*config));
    if (!link) return std::nullopt;
    qm_proto::settings::Operation read{qm_proto::settings::Operation::ReadSection{.section = std::string(section)}};
    LoginRequest request{LoginRequest::Settings{in->session_token, qm_proto::settings::Request{1, std::move(read)}}};
    auto answer = qm_net::testing::run(io, qm_net::login_client::request(*link, std::move(request)));
    const auto* settings = answer ? std::get_if<LoginResponse::Settings>(&answer->value) : nullptr;
    // A reply with a reason is a refusal, and one without a current value has nothing to return.
    if (settings == nullptr || settings->reply.reason || !settings->reply.current) return std::nullopt;
    const qm_proto::Bytes& value = settings->reply.current->value;
    return std::string(value.begin(), value.end());
}

ShellLoop::Setup WorldService::shell_setup(int width, int height, const std::string& token,
                                           std::chrono::seconds limit, Packs packs) const {
    ShellLoop::Setup setup;
    setup.display_width = static_cast<std::uint32_t>(width);
    setup.display_height = static_cast<std::uint32_t>(height);
    setup.limit = limit;
    setup.arguments = arguments(width, height);
    setup.animations = false;
    // Captures copies, so the callback doesn't depend on this WorldService when it runs.
    setup.prepare_home = [token, packs, shared = client_pack](const std::filesystem::path& home,
                                                              std::vector<std::string>& args) {
        if (!token.empty()) {
            // A failed ASSERT returns from the lambda, so the pack arguments below are then not
            // added. This also requires the lambda to return void.
            ASSERT_TRUE(qm_client::entry::device_token::store(token));
        }
        const std::filesystem::path folder = packs == Packs::shared ? shared : home / "client-pack";
        args.insert(args.end(), {"--packs", folder.string()});
    };
    return setup;
}

// The empty token makes the inner callback skip storing one, so the device is whatever the copied
// home holds. The packs stay at the default, the shared folder.
ShellLoop::Setup WorldService::next_start_setup(int width, int height, const std::filesystem::path& kept,
                                               std::chrono::seconds limit) const {
    ShellLoop::Setup setup = shell_setup(width, height, "", limit);
    setup.prepare_home = [kept, packs = setup.prepare_home](const std::filesystem::path& home,
                                                            std::vector<std::string>& arguments) {
        // Files already in the new home give way to the kept ones. This overload of copy throws
        // when it fails.
        std::filesystem::copy(kept, home,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        packs(home, arguments);
    };
    return setup;
}

// Null when the game holds no world and also when the world is of another kind, so steps can poll
// it at any time.
qm_client::stage::WorldStage* stage_of(qm_client::desktop::Game& game) {
    return dynamic_cast<qm_client::stage::WorldStage*>(game.world.get());
}

// Dereferences without a check: test stage_of first, as the steps here do.
qm_client::walk::App& app_of(qm_client::desktop::Game& game) { return stage_of(game)->app(); }

// Index 1 is the height. From (0, 5, 0) to (3, 90, 4) the distance is 5.
double ground_distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::hypot(a[0] - b[0], a[2] - b[2]);
}

std::optional<qm_render::front::Box> menu_hit(const qm_client::walk::App& app, qm_client::walk::menu::Row row) {
    for (const auto& hit : inspect(app).hud.menu.hits) {
        if (hit.row == row) return hit.rect;
    }
    return std::nullopt;
}

// Without a minimap nothing is covered. The bounds are strict: a card at x 100, 50 wide, with a
// margin of 10 covers x above 90 and below 160.
bool behind_minimap(const qm_client::walk::App& app, std::array<float, 2> at, float margin) {
    if (!inspect(app).maps.world_map.minimap) return false;
    const auto& card = inspect(app).maps.world_map.minimap->card;
    return at[0] > card.x - margin && at[0] < card.x + card.w + margin && at[1] > card.y - margin &&
           at[1] < card.y + card.h + margin;
}

// Picks at every twelfth pixel from 6 on, 80 by 45 points in a 960 by 540 window, and averages
// those that name the creature. Hits at x 102 and 114 give 108. A creature that falls between the
// grid points gives none.
std::optional<std::array<float, 2>> creature_point(qm_client::walk::App& app, std::uint64_t entity, int width,
                                                   int height) {
    double sx = 0, sy = 0;
    std::size_t n = 0;
    for (int y = 6; y < height; y += 12) {
        for (int x = 6; x < width; x += 12) {
            const auto picked = pick_under_pointer(app, static_cast<float>(x), static_cast<float>(y));
            if (!picked || !picked->use) continue;
            const auto* creature = std::get_if<qm_client::walk::pick::CreatureTarget>(&picked->use->target);
            if (creature == nullptr || creature->entity != entity) continue;
            sx += x;
            sy += y;
            ++n;
        }
    }
    if (n == 0) return std::nullopt;
    return std::array<float, 2>{static_cast<float>(sx / n), static_cast<float>(sy / n)};
}

// Checks the stage before going through it, so unlike app_of it may be called outside the world.
qm_client::play::PlayUi* panels_of(qm_client::desktop::Game& game) {
    auto* stage = stage_of(game);
    return stage != nullptr ? panel_layer(stage->app()) : nullptr;
}

// Settles on the first accepted widget before looking for its place. If no point hits that one,
// the result is none, even when a later widget would also be accepted.
std::optional<std::array<float, 2>> widget_point(const qm_client::play::PlayUi& ui,
                                                 const std::function<bool(const qm_client::play::Widget&)>& wanted,
                                                 int width, int height) {
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < ui.widgets.size(); ++i) {
        if (wanted(ui.widgets[i])) {
            index = i;
            break;
        }
    }
    if (!index) return std::nullopt;
    double sx = 0, sy = 0;
    std::size_t n = 0;
    for (float y = 2; y < static_cast<float>(height); y += 4) {
        for (float x = 2; x < static_cast<float>(width); x += 4) {
            if (ui.sheet_hit({x, y}) == index) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    }
    if (n == 0) return std::nullopt;
    return std::array<float, 2>{static_cast<float>(sx / n), static_cast<float>(sy / n)};
}

// Compares each pixel with the one to its right, so a box 11 wide and 10 high has 100 pairs. The
// differences of the three channels are added up: 20 in each makes 60 and doesn't count, 21 in
// each makes 63 and does. The box is first cut to the picture.
double edge_share(const Picture& p, qm_render::front::Box box) {
    const auto x0 = static_cast<std::uint32_t>(std::clamp(box.x, 0.0f, static_cast<float>(p.width)));
    const auto y0 = static_cast<std::uint32_t>(std::clamp(box.y, 0.0f, static_cast<float>(p.height)));
    const auto x1 = static_cast<std::uint32_t>(std::clamp(box.x + box.w, 0.0f, static_cast<float>(p.width)));
    const auto y1 = static_cast<std::uint32_t>(std::clamp(box.y + box.h, 0.0f, static_cast<float>(p.height)));
    // A single column has no pairs, and the division below would be by zero.
    if (x1 <= x0 + 1 || y1 <= y0) return 0;
    std::size_t edges = 0;
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x + 1 < x1; ++x) {
            int d = 0;
            for (int c = 0; c < 3; ++c) d += std::abs(int(p.at(x, y)[c]) - int(p.at(x + 1, y)[c]));
            if (d > 60) ++edges;
        }
    }
    return static_cast<double>(edges) / static_cast<double>(std::size_t{x1 - x0 - 1} * (y1 - y0));
}

// Pictures of different sizes give 0, the same as unchanged ones, so a 0 alone doesn't prove them
// alike. The three channel differences are summed: 16 in each makes 48 and doesn't count, 17 in
// each makes 51 and does.
double changed_share(const Picture& a, const Picture& b, std::optional<qm_render::front::Box> box) {
    if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 0;
    const qm_render::front::Box whole{0, 0, static_cast<float>(a.width), static_cast<float>(a.height)};
    const qm_render::front::Box r = box.value_or(whole);
    const auto x0 = static_cast<std::uint32_t>(std::clamp(r.x, 0.0f, static_cast<float>(a.width)));
    const auto y0 = static_cast<std::uint32_t>(std::clamp(r.y, 0.0f, static_cast<float>(a.height)));
    const auto x1 = static_cast<std::uint32_t>(std::clamp(r.x + r.w, 0.0f, static_cast<float>(a.width)));
    const auto y1 = static_cast<std::uint32_t>(std::clamp(r.y + r.h, 0.0f, static_cast<float>(a.height)));
    if (x1 <= x0 || y1 <= y0) return 0;
    std::size_t changed = 0;
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
            int d = 0;
            for (int c = 0; c < 3; ++c) d += std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c]));
            if (d > 48) ++changed;
        }
    }
    return static_cast<double>(changed) / static_cast<double>(std::size_t{x1 - x0} * (y1 - y0));
}

// `from` is cut to the size so the search can't begin past the end: with four lines and `from` 9
// the result is 4. The index counts from the start of the list, not from `from`; compare it with
// the size before using it.
std::size_t first_index(const std::vector<std::string>& lines, std::string_view start, std::size_t from) {
    const auto it =
        std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end(),
                     [&](const std::string& l) { return l.starts_with(start); });
    return static_cast<std::size_t>(it - lines.begin());
}

// Every channel counts without a threshold: a difference of 51 in all of them gives 51 / 255, or
// 0.2. Different sizes give 0, as the same picture would.
double mean_difference(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 0;
    std::uint64_t sum = 0;
    for (std::uint32_t y = 0; y < a.height; ++y) {
        for (std::uint32_t x = 0; x < a.width; ++x) {
            for (int c = 0; c < 3; ++c) sum += static_cast<std::uint64_t>(std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c])));
        }
    }
    return static_cast<double>(sum) / (3.0 * 255.0 * static_cast<double>(a.width) * static_cast<double>(a.height));
}

// Returned by value, so the caller's layout doesn't follow later measurements.
std::optional<qm_client::hud::layout::Layout> hud_measured(qm_client::desktop::Game& game) {
    const qm_client::play::PlayUi* ui = panels_of(game);
    if (ui == nullptr) return std::nullopt;
    return *ui->world_hud.measured.borrow();
}

// Needs a start that succeeded, as it dereferences `shell`. The last step's note keeps a pointer
// to `settling`, so the run must stay in place while the steps are in use; `settled` then counts
// from the moment the character was ready.
std::vector<Step> PressRun::into_world(bool minimap) {
    return {
        step_entering_world(*shell),
        {"the character in the world with its HUD",
         [minimap](qm_client::desktop::Game& game) {
             // Safe before the checks below since panels_of copes with a missing stage. In the
             // condition stage_of has to come before app_of, which would dereference null. Pass
             // `minimap` as false where the window shows none, or the step would go on waiting for
             // it.
             const qm_client::play::PlayUi* ui = panels_of(game);
             return game.in_world() && stage_of(game) && !inspect(app_of(game)).arrival.entry &&
                    inspect(app_of(game)).view.frames >= 5 && ui != nullptr && ui->play_state.character &&
                    hud_measured(game) && (!minimap || inspect(app_of(game)).maps.world_map.minimap);
         },
         settling.note()},
    };
}

}  // namespace quillmarn::testing
