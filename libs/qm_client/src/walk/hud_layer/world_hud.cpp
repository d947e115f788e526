// The world HUD's per-frame decisions: the use prompt, the chat lines over
// the world and the labels over service points and doors.
#include "qm_client/walk/hud_layer/world_hud.hpp"

#include <algorithm>
#include <cmath>

#include "qm_client/hud/parts/place.hpp"
#include "qm_client/map/screen.hpp"
#include "qm_client/strings.hpp"
#include "qm_core/math.hpp"
#include "qm_core/file.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::walk {
namespace {

using Clock = std::chrono::steady_clock;
using qm_render::front::Box;
using qm_render::front::Color;

// A pack's service list is a few hundred points at most; a file beyond this
// is not one.
constexpr std::uintmax_t kMaxServicesFile = 4u << 20;
// A townsfolk this near a service point answers for the services there.
constexpr double kTownsfolkNear2 = 16.0;
// Both ids go to strings::game, which returns the game's own text; the other strings here are keys
// for strings::text.
constexpr std::uint32_t kHerbPromptText = 61022;
constexpr std::uint32_t kBankName = 61005;
// Both ranges are in the world units that labels print as metres, and each label carries its own
// as `range`. draw_world_labels drops a label past its range and fades it over the last 5 units,
// so a service label 37.5 away is drawn at half strength.
constexpr double kServiceRange = 40;
constexpr double kDoorRange = 20;

// An unknown kind falls to the shrine's key, so callers always get a usable key. service_name and
// kind_colour fall back the same way and should stay in step with this switch.
const char* service_use_key(std::uint8_t kind) {
    switch (kind) {
        case pick::kServiceBank: return "service_use_bank";
        case pick::kServiceFlight: return "service_use_flight";
        case pick::kServiceMailbox: return "service_use_mailbox";
        case pick::kServiceAuctioneer: return "service_use_auctioneer";
        default: return "service_use_shrine";
    }
}

std::string service_name(std::uint8_t kind) {
    switch (kind) {
        case pick::kServiceBank: return strings::game(kBankName);
        case pick::kServiceFlight: return strings::text("service_flight");
        case pick::kServiceMailbox: return strings::text("service_mailbox");
        case pick::kServiceAuctioneer: return strings::text("service_auctioneer");
        default: return strings::text("service_shrine");
    }
}

// Channels run from 0 to 255 but alpha from 0 to 1, which is why callers with an 8-bit alpha
// divide it by 255 themselves.
Color rgb(int r, int g, int b, float a = 1) {
    return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f, a};
}

// Takes a service kind or kDoorLabel, so doors and services share one table.
Color kind_colour(std::uint8_t kind) {
    switch (kind) {
        case pick::kServiceBank: return rgb(217, 185, 116);
        case pick::kServiceFlight: return rgb(237, 241, 245);
        case pick::kServiceMailbox: return rgb(138, 208, 216);
        case pick::kServiceAuctioneer: return rgb(226, 190, 118);
        case kDoorLabel: return rgb(224, 214, 194);
        default: return rgb(240, 196, 106);
    }
}

double distance(const pick::DVec3& a, const pick::DVec3& b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Compares squared distances, so kTownsfolkNear2 stands for a radius of 4. An offset of (3, 0, 2)
// gives 13 and counts; (3, 0, 3) gives 18 and does not. Entities with no place are passed over.
bool townsfolk_within(std::span<const pick::Entity> entities, const pick::DVec3& p) {
    for (const pick::Entity& e : entities) {
        if (e.townsfolk == 0) continue;
        const auto place = e.place();
        if (!place) continue;
        const double dx = (*place)[0] - p[0], dy = (*place)[1] - p[1], dz = (*place)[2] - p[2];
        if (dx * dx + dy * dy + dz * dz <= kTownsfolkNear2) return true;
    }
    return false;
}

// The comparisons are strict, so boxes that merely share an edge do not overlap: one ending at x =
// 10 is clear of one starting there.
bool overlaps(const Box& a, const hud::layout::Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

bool overlaps_any(const Box& box, std::span<const hud::layout::Rect> rects) {
    return std::any_of(rects.begin(), rects.end(), [&](const auto& r) { return overlaps(box, r); });
}

// A label's box off the compass and the minimap's card: the nearest place
// inside the window's margin clear of them and of the HUD's parts, and clear
// of the rounded corners as it stands; none when there is no such place.
std::optional<Box> clear_of_glance(Box box, const LabelView& view, float margin) {
    // A box that already misses the glance rects is returned untouched. It is not tested against
    // the HUD's parts here; draw_world_labels has done that before calling.
    if (!overlaps_any(box, view.glance_rects)) return box;
    // The HUD's parts join the obstacles because a box pushed off the compass could otherwise land
    // on one of them.
    std::vector<hud::layout::Rect> obstacles(view.hud_rects.begin(), view.hud_rects.end());
    obstacles.insert(obstacles.end(), view.glance_rects.begin(), view.glance_rects.end());
    const hud::layout::Rect bounds{margin, margin, view.width - 2 * margin, view.height - 2 * margin};
    const hud::layout::Rect spot = hud::parts::nearest_free({box.x, box.y, box.w, box.h}, bounds, obstacles, margin);
    const Box moved{spot.x, spot.y, spot.w, spot.h};
    // The spot found is tested again, since the search may have had no free place to give. A spot
    // the corners would still shift is refused too, as that shift could carry it back onto an
    // obstacle.
    if (overlaps_any(moved, obstacles) || view.corners.clear(spot) != spot) return std::nullopt;
    return moved;
}

}  // namespace

void read_services(const std::filesystem::path& pack_folder, std::optional<ServiceList>& services) {
    // An engaged optional means the read was already tried, whether or not it worked.
    if (services) return;
    // The empty list is set before the file is opened, so a missing, oversized or undecodable file
    // leaves "no services" and later calls do not go back to the disk.
    services.emplace();
    auto bytes = qm_core::read_file_bytes(pack_folder / "services.bin", kMaxServicesFile);
    if (!bytes) return;
    auto decoded = qm_formats::items::ServicePoints::decode(*bytes);
    if (!decoded) return;
    *services = std::move(decoded->points);
}

// The order of the tests is the priority: downed, service, door, then the use choice. Downed comes
// before the position check, so that prompt shows even when the player's own position is unknown.
std::optional<PromptChoice> choose_prompt(const PromptInputs& in) {
    if (in.downed) return PromptChoice{PromptKind::downed, "hud_wake_sanctuary", "hud_downed"};
    if (!in.own) return std::nullopt;
    const pick::DVec3& p = *in.own;
    if (const auto chosen = pick::nearest_service(in.services, p)) {
        const std::size_t kinds = pick::services_in_reach(in.services, p).size();
        // A service is named only when it is the one kind in reach and no townsfolk stand near. A
        // bank and a mailbox both in reach give two kinds, so the general services prompt is shown
        // instead.
        if (kinds < 2 && !townsfolk_within(in.entities, p)) {
            return PromptChoice{PromptKind::service, service_use_key(in.services[*chosen].kind), {}};
        }
        return PromptChoice{PromptKind::service, "townsfolk_services", {}};
    }
    for (const pick::Door& door : in.doors) {
        // The first selected door in list order decides the prompt.
        if (door.selected == 0) continue;
        return PromptChoice{PromptKind::door, door.open == 0 ? "door_use_open" : "door_use_close", {}};
    }
    if (!in.use_choice) return std::nullopt;
    const auto& choice = in.use_choice->choice;
    if (std::holds_alternative<std::uint64_t>(choice)) {
        // The herb's primary is finished text rather than a key, and prompt_of relies on the herb
        // kind to know not to look it up.
        return PromptChoice{PromptKind::herb, strings::game(kHerbPromptText), {}};
    }
    if (const auto* tree = std::get_if<pick::TreeTarget>(&choice)) {
        // A tree counts as standing unless a matching mark says otherwise, so a missing list or an
        // unlisted target offers felling, not cutting.
        bool standing = true;
        if (in.trees) {
            for (const pick::TreeMark& mark : *in.trees) {
                if (mark.target == *tree) {
                    standing = mark.standing != 0;
                    break;
                }
            }
        }
        return PromptChoice{PromptKind::tree, standing ? "hud_fell_tree" : "hud_cut_log", {}};
    }
    return PromptChoice{PromptKind::townsfolk, "townsfolk_greet", {}};
}

// Call this repeatedly with the current choice. A lost choice stays visible for kPromptLinger,
// then `visible` drops and `changed` marks the start of the fade; after another kPromptLinger
// `shown` is cleared. The prompt must stay in `shown` through the fade so there is still something
// to draw.
void step_prompt(PromptHold& hold, const std::optional<PromptChoice>& choice, Clock::time_point now, bool held) {
    if (choice) {
        // Any choice cancels the linger clock, so a short gap in the choices does not add up with
        // a later one.
        hold.gone_since.reset();
        // A prompt that came back within its linger simply stays.
        if (!hold.shown || *hold.shown != *choice || !hold.visible) {
            // `changed` moves only for a different prompt or one that had begun to fade. Resetting
            // it on every call would keep restarting the transition.
            hold.changed = now;
            hold.shown = choice;
            hold.visible = true;
        }
        return;
    }
    if (!hold.shown) return;
    if (hold.visible) {
        // The moment of loss is recorded once, on the first call without a choice, and later calls
        // measure from it.
        if (!hold.gone_since) hold.gone_since = now;
        // Holding keeps the prompt visible, but the linger clock runs on. Once released after more
        // than kPromptLinger, the prompt starts to fade on that same call.
        if (held) return;
        const double gone = std::chrono::duration<double>(now - *hold.gone_since).count();
        if (gone < kPromptLinger) return;
        // It fades out from here.
        hold.visible = false;
        hold.changed = now;
        return;
    }
    // Faded out fully: nothing is left to draw.
    if (std::chrono::duration<double>(now - hold.changed).count() >= kPromptLinger) hold.shown.reset();
}

hud::parts::Prompt prompt_of(const PromptChoice& choice, const std::optional<hud::parts::KeyCap>& key) {
    hud::parts::Prompt prompt;
    // Herb prompts carry the game text itself.
    prompt.title = choice.kind == PromptKind::herb ? choice.primary : strings::text(choice.primary);
    // An empty secondary means no detail line; it must not be looked up as a key.
    if (!choice.secondary.empty()) prompt.detail = strings::text(choice.secondary);
    prompt.downed = choice.kind == PromptKind::downed;
    // A missing key shows as the "no key set" form.
    prompt.key = key.value_or(hud::parts::KeyCap{});
    return prompt;
}

// The report gives the time left when it arrived, and the local clock carries it forward between
// reports. With 4000 ms in all, 3000 left and one second passed, 2000 remain and the result is
// 0.5.
float work_done(const play::world_hud::WorkReadout& work, Clock::time_point now) {
    // A clock that reads earlier than the report's arrival counts as no time.
    const double elapsed_ms = now > work.start ? std::chrono::duration<double, std::milli>(now - work.start).count() : 0.0;
    const double left = static_cast<double>(work.work.left_ms) - elapsed_ms;
    // The floor of 1 keeps a zero total from dividing by zero.
    const double done = 1.0 - left / static_cast<double>(std::max<std::uint32_t>(work.work.millis, 1));
    // A late follow-up report lets the time left go negative, so the share is held at 1 until new
    // data comes.
    return static_cast<float>(std::clamp(done, 0.0, 1.0));
}

// Work under way outranks a pending harvest, and with neither there is no bar.
std::optional<play::world_hud::Progress> work_progress(const play::world_hud::WorldHud& hud, bool harvest_pending,
                                                       Clock::time_point now) {
    if (hud.work) {
        return play::world_hud::Progress{strings::text(hud.work->work.felling ? "hud_felling" : "hud_cutting"),
                                         work_done(*hud.work, now)};
    }
    // A pending harvest has no timing to measure, so its bar stands at zero.
    if (harvest_pending || hud.pending_harvest) return play::world_hud::Progress{strings::text("hud_harvesting"), 0};
    return std::nullopt;
}

// Amounts are reported in tenths and eased by the time since arrival. Under water, 80 left becomes
// 8 and reads 5 after three seconds. Above water with a refill of 20, 30 left reads 7 after two
// seconds, if full allows it.
hud::parts::Breath breath_meter(const std::optional<qm_proto::wire::schema::play::Breath>& report,
                                std::optional<Clock::time_point> arrived, std::optional<std::int32_t> character_hp,
                                Clock::time_point now) {
    hud::parts::Breath shown;
    // Health below 1 hides the meter, while unknown health does not.
    if (!report || (character_hp && *character_hp < 1)) return shown;
    const float full = static_cast<float>(report->full) / 10;
    const float left = static_cast<float>(report->left) / 10;
    // With no arrival time, or one later than `now`, the report is shown as it came.
    const double since = arrived && now > *arrived ? std::chrono::duration<double>(now - *arrived).count() : 0.0;
    // Under water one unit goes each second; above it the report's own refill rate applies. The
    // cap below is the larger of full and the reported amount, so a report already over full is
    // kept as it is instead of being cut.
    const float eased = report->under ? left - static_cast<float>(since)
                                      : left + static_cast<float>(since * static_cast<double>(report->refill) / 10);
    shown.shown = true;
    shown.full = full;
    // Under water it keeps falling past empty (the meter says out of
    // breath); above it it never overfills.
    shown.left = report->under ? eased : std::min(eased, std::max(full, left));
    return shown;
}

// Running work comes first, then a request awaiting its answer, then a recent refusal. The early
// returns keep an old refusal from covering a cut that is under way.
void wood_prompt(hud::parts::Prompt& prompt, const WoodCut& cut, Clock::time_point now) {
    const play::world_hud::WorldHud* kept = cut.hud;
    if (kept && kept->work) {
        prompt.work = strings::text(kept->work->work.felling ? "hud_felling" : "hud_cutting");
        prompt.progress = work_done(*kept->work, now);
        prompt.state = hud::parts::kPromptBusy;
        return;
    }
    // Before the work report comes there is nothing to time, so the prompt turns busy and its
    // progress is left as it was.
    if (cut.requested || (kept && kept->pending_wood)) {
        prompt.work = strings::text("hud_cutting");
        prompt.state = hud::parts::kPromptBusy;
        return;
    }
    // The newer of the world's refusal and the app's own notice.
    std::optional<std::pair<std::string, Clock::time_point>> result = cut.notice;
    // Only a strictly later world message replaces the notice; on equal times the notice stays.
    if (kept && kept->wood_message && (!result || kept->wood_message->at > result->second)) {
        result = std::pair{kept->wood_message->text, kept->wood_message->at};
    }
    // A result shows for under three seconds after its time. One stamped later than `now` is held
    // back until then.
    if (result && now >= result->second && now - result->second < std::chrono::seconds(3)) {
        prompt.detail = result->first;
        prompt.state = hud::parts::kPromptError;
    }
}

// The return after the switch covers a value outside the enumerators, which then fades after
// fifteen seconds.
ChatFadeRule chat_fade_rule(qm_proto::settings::ChatFade fade) {
    switch (fade) {
        case qm_proto::settings::ChatFade::kFifteen: return {true, 15.0};
        case qm_proto::settings::ChatFade::kThirty: return {true, 30.0};
        case qm_proto::settings::ChatFade::kNever: return {false, 0.0};
    }
    return {true, 15.0};
}

// A line keeps full strength for rule.seconds and fades over the one second after. With 15
// seconds, age 15.25 gives 0.75 and age 16 gives 0.
float chat_line_life(double age, const ChatFadeRule& rule) {
    if (!rule.enabled) return 1;
    // `age == age` is false only for NaN, which would pass through the clamp. NaN and negative
    // ages count as fresh.
    if (!(age == age) || age < 0) return 1;
    return static_cast<float>(std::clamp(rule.seconds + 1 - age, 0.0, 1.0));
}

// Fully faded lines stay in the result with a life of 0, so the output matches the input in count
// and order.
std::vector<hud::parts::ChatLine> chat_lines_over_world(const std::deque<play::world_hud::ChatLine>& lines,
                                                        Clock::time_point now, const ChatFadeRule& rule) {
    std::vector<hud::parts::ChatLine> out;
    out.reserve(lines.size());
    for (const play::world_hud::ChatLine& line : lines) {
        const double age = std::chrono::duration<double>(now - line.added).count();
        // The weaker of the two wins, so a line's own strength can dim it early but cannot outlast
        // the fade.
        const float life = std::min(chat_line_life(age, rule), line.strength);
        out.push_back({line.sender, line.text, life, line.channel});
    }
    return out;
}

// Labels come out as services first, then doors, each in input order. Without a known position no
// service is selected, though a door may still be.
std::vector<WorldLabel> world_labels(std::span<const qm_formats::items::ServicePoint> services,
                                     std::span<const pick::Door> doors, const std::optional<pick::DVec3>& own) {
    std::vector<WorldLabel> labels;
    labels.reserve(services.size() + doors.size());
    const std::optional<std::size_t> chosen = own ? pick::nearest_service(services, *own) : std::nullopt;
    for (std::size_t i = 0; i < services.size(); ++i) {
        const auto& s = services[i];
        WorldLabel label;
        label.name = service_name(s.kind);
        label.use_key = service_use_key(s.kind);
        label.position = {s.position[0], s.position[1], s.position[2]};
        // Kinds above kServiceShrine are folded into it, in line with the fallback that the name
        // and use key take.
        label.kind = std::min<std::uint8_t>(s.kind, pick::kServiceShrine);
        label.color = kind_colour(label.kind);
        // An empty `chosen` compares unequal to every index, so no extra check is needed.
        label.selected = chosen == i;
        label.range = kServiceRange;
        labels.push_back(std::move(label));
    }
    for (const pick::Door& door : doors) {
        WorldLabel label;
        label.name = strings::text("door_name");
        label.use_key = door.open == 0 ? "door_use_open" : "door_use_close";
        label.position = door.position;
        label.kind = kDoorLabel;
        label.color = kind_colour(kDoorLabel);
        // A chosen service takes the selection away from doors, the same priority choose_prompt
        // uses, so the highlighted label agrees with the prompt.
        label.selected = door.selected != 0 && !chosen;
        label.range = kDoorRange;
        labels.push_back(std::move(label));
    }
    return labels;
}

// Returns the boxes of selected labels that were really drawn; one culled or left without room
// adds nothing.
std::vector<Box> draw_world_labels(qm_render::front::FrontFrame& frame, std::span<const WorldLabel> labels,
                                   const LabelView& view) {
    std::vector<Box> selected_boxes;
    const float width = view.width;
    const float height = view.height;
    const bool day = view.day;
    const Color name_ink = day ? rgb(36, 51, 42) : rgb(243, 240, 225);
    const Color selected_fill = day ? rgb(244, 241, 229) : rgb(35, 46, 40);
    const Color plain_fill = day ? rgb(243, 241, 230, 242.0f / 255) : rgb(31, 42, 37, 245.0f / 255);
    const Color plain_border = day ? rgb(106, 121, 103, 87.0f / 255) : rgb(166, 182, 163, 77.0f / 255);
    const Color second_ink = day ? rgb(87, 102, 89) : rgb(177, 192, 178);
    for (const WorldLabel& label : labels) {
        // Culled by range before anything is measured.
        const double d = distance(label.position, view.own);
        // Written as a negation so that a NaN distance is dropped as well.
        if (!(d <= label.range)) continue;
        // Despite its name this grows with distance: 0 up to 8 units away and 1 at the label's
        // range. A service 24 away gives 16 / 32 = 0.5. The floor of 1.0 guards the division for
        // short ranges.
        const double near = std::clamp((d - 8) / std::max(label.range - 8, 1.0), 0.0, 1.0);
        const auto edge = static_cast<float>(std::clamp((label.range - d) / 5, 0.0, 1.0));
        // The label spans two projected points, the position itself and one 4 units above it.
        // Either may have no screen point, and then the label is skipped.
        const auto foot = pick::screen_point(view.camera, width, height, label.position);
        const auto top = pick::screen_point(view.camera, width, height,
                                            {label.position[0], label.position[1] + 4, label.position[2]});
        if (!foot || !top) continue;
        const auto tx = static_cast<float>((*top)[0]);
        const auto ty = static_cast<float>((*top)[1]);
        const auto fy = static_cast<float>((*foot)[1]);
        // The 200 pixel allowance keeps labels whose middle is just off the side. A top point
        // above the window is let through, because the box is pushed down into view later.
        if (!(tx >= -200 && tx <= width + 200) || !(ty <= height)) continue;
        // Size falls to 60% at full range and follows the window height, with 720 as the unit and
        // a floor at half. At a height of 1080, close by and with a ui_scale of 1, s is 1.5.
        const float s = static_cast<float>(1 - 0.4 * near) * std::max(height / 720.0f, 0.5f) * view.ui_scale;
        const float name_size = 19 * s;
        const float second_size = 14 * s;
        const std::string second =
            label.selected ? strings::text(label.use_key) : std::to_string(std::lround(d)) + " m";
        const float name_w =
            qm_render::front::text::text_width(label.name, qm_render::front::FontWeight::SerifSemibold, name_size, 0);
        const float second_w =
            qm_render::front::text::text_width(second, qm_render::front::FontWeight::Regular, second_size, 0);
        // The stem is added before the box is tested for room, so a label whose box is dropped
        // further down still keeps its stem.
        if (!label.selected) {
            // The stem's thickness is 8% of its height on screen, held between 4 and 24 pixels: a
            // 100 pixel stem is 8 wide.
            const float t = std::clamp(0.08f * std::fabs(fy - ty), 4.0f, 24.0f);
            qm_render::front::Panel stem;
            stem.rect = {tx - t / 2, ty, t, std::max(fy - ty, t)};
            stem.radius = t / 2;
            stem.rounded = true;
            stem.fill = label.color.with_alpha(label.color.a * edge);
            stem.border = rgb(27, 40, 34, edge);
            stem.border_width = 1.5f;
            frame.panels.push_back(stem);
        }
        const float content = std::max(10 * s + name_w + 8 * s, second_w);
        // Wide text is held to the window less its margins, and the floor of 1 keeps the width
        // positive in a tiny window.
        const float box_w = std::max(std::min(content + 28 * s, width - 16 * s), 1.0f);
        // The box's bottom sits 8 * s above the top point. With s = 1 and ty = 100 it covers 42 to
        // 92; with ty = 30 the top is held at 8 instead.
        Box box{tx - box_w / 2, std::max(ty - 58 * s, 8 * s), box_w, 50 * s};
        // The corners are cleared first, since that may move the box and the tests below must see
        // where it ends up.
        const hud::layout::Rect cleared = view.corners.clear({box.x, box.y, box.w, box.h});
        box = {cleared.x, cleared.y, cleared.w, cleared.h};
        // Touching a HUD part drops the box outright, while touching the compass or minimap card
        // only moves it.
        if (overlaps_any(box, view.hud_rects)) continue;
        if (const std::optional<Box> clear = clear_of_glance(box, view, 8 * s)) {
            box = *clear;
        } else {
            continue;
        }
        qm_render::front::Panel panel;
        panel.rect = box;
        panel.radius = 10 * s;
        panel.rounded = true;
        // The plain colours are slightly see-through, so their own alpha is multiplied by the edge
        // fade; the selected ones are opaque and take the fade directly.
        panel.fill = label.selected ? selected_fill.with_alpha(edge) : plain_fill.with_alpha(plain_fill.a * edge);
        panel.border = label.selected ? name_ink.with_alpha(edge) : plain_border.with_alpha(plain_border.a * edge);
        panel.border_width = label.selected ? 1.5f * s : 1.0f * s;
        frame.panels.push_back(panel);
        // The dot and the name are centred together in the box.
        const float group = 10 * s + 8 * s + name_w;
        const float dot_x = box.x + (box.w - group) / 2;
        qm_render::front::Panel dot;
        // The dot's centre lies 16 * s down, the same as the middle of the name's rect, which
        // starts at 4 * s and is 24 * s tall. Move one and the other must follow.
        dot.rect = {dot_x, box.y + 16 * s - 5 * s, 10 * s, 10 * s};
        dot.radius = 5 * s;
        dot.rounded = true;
        dot.fill = label.color.with_alpha(edge);
        frame.panels.push_back(dot);
        qm_render::front::TextRun name;
        name.text = label.name;
        // The offset of 18 * s is the dot's 10 plus the gap of 8 counted in `group`.
        name.rect = {dot_x + 18 * s, box.y + 4 * s, name_w + 2, 24 * s};
        name.color = name_ink.with_alpha(edge);
        name.size = name_size;
        name.weight = qm_render::front::FontWeight::SerifSemibold;
        frame.text_runs.push_back(std::move(name));
        qm_render::front::TextRun line;
        line.text = second;
        line.rect = {box.x, box.y + 27 * s, box.w, 19 * s};
        line.color = second_ink.with_alpha(edge);
        line.size = second_size;
        line.wrap = true;
        line.align = 1;
        frame.text_runs.push_back(std::move(line));
        if (label.selected) selected_boxes.push_back(box);
    }
    return selected_boxes;
}

// Bit 1 is tested first, so with both bits held the result is 2.
std::uint8_t held_tier(std::uint8_t modifiers) {
    if ((modifiers & 0b10) != 0) return 2;
    if ((modifiers & 0b01) != 0) return 1;
    return 0;
}

// Blocks are tested before the cooldown and hide it: a blocked readout returns without `left` or
// `total` filled in. Flying outranks being mounted, and both outrank the movement mode.
RollReadout roll_readout(const RollInputs& in) {
    using hud::parts::RollBlock;
    RollReadout out;
    std::optional<RollBlock> block;
    if (in.flying) {
        block = RollBlock::FlightPath;
    } else if (in.mounted) {
        block = RollBlock::Mounted;
    } else if (in.mode == 2) {
        block = RollBlock::Swimming;
    } else if (in.mode == 3) {
        block = RollBlock::Climbing;
    }
    if (block) {
        out.state = kRollBlocked;
        out.block = block;
        return out;
    }
    // A tick rate of zero is read as 1 to keep the divisions below finite.
    const float rate = static_cast<float>(std::max<std::uint32_t>(in.tick_rate, 1));
    // A roll under way cools from its end: the whole cooldown follows its
    // own ticks.
    const std::uint32_t left =
        in.rolling_ticks != 0 ? std::uint32_t{in.rolling_ticks} + in.cooldown_whole : std::uint32_t{in.cooldown_ticks};
    if (left == 0) return out;
    out.state = hud::parts::kRollCooling;
    out.left = static_cast<float>(left) / rate;
    // During a roll the time left can exceed the plain cooldown, so the total grows to match and
    // left / total stays within 1. At 20 ticks a second, with 10 rolling and a cooldown of 40,
    // left is 2.5 s and total is raised from 2 to 2.5.
    out.total = std::max(static_cast<float>(in.cooldown_whole) / rate, out.left);
    return out;
}

bool target_changed(std::optional<std::uint64_t>& remembered, std::optional<std::uint64_t> current) {
    // Going from no target to a first one is not a change, but losing one or swapping it is.
    // `remembered` is updated either way, so each change is told once.
    const bool changed = remembered && remembered != current;
    remembered = current;
    return changed;
}

void read_nearest_place(hud::compass::Reading& reading, const std::vector<qm_render::place::PlaceLabel>& places,
                        double x, double z) {
    const auto* place = map::nearest_place(places, x, z);
    // position[1] holds the place's z. The differences fall back to 0 when there is no place, so
    // the pointer is not followed before the check below.
    const double dx = place ? static_cast<double>(place->position[0]) - x : 0;
    const double dz = place ? static_cast<double>(place->position[1]) - z : 0;
    if (!place || !std::isfinite(dx) || !std::isfinite(dz)) {
        // Bearing and distance keep their old values here, so readers must look at has_target
        // first.
        reading.has_target = false;
        reading.place.clear();
        return;
    }
    // With dx as the first argument the angle is 0 along +z and grows towards +x. A place straight
    // along +x reads 90; one along -x comes out as -90 and is wrapped to 270.
    double bearing = qm_core::math::atan2(dx, dz) * (180.0 / 3.14159265358979323846);
    if (bearing < 0) bearing += 360;
    reading.has_target = true;
    reading.bearing = static_cast<float>(bearing);
    reading.distance = static_cast<float>(qm_core::math::sqrt(dx * dx + dz * dz));
    if (reading.place != place->name) reading.place = place->name;
}

}  // namespace qm_client::walk
