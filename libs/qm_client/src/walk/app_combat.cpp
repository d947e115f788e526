// The fight inside the in-world app: the session's combat lines presented
// once per frame (clips on the gaits, sounds, hit-stop, floating texts, the
// combat log in the chat), the sparks, flashes and ground shapes handed to
// the renderer, the floating texts drawn over the world, the target key's
// cycling through the creatures near, and the world's answers that end a
// pending harvest or felling.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "qm_client/walk/app.hpp"
#include "qm_client/walk/requests.hpp"

namespace qm_client::walk {
namespace {

using blows::Actor;
namespace wire = qm_proto::wire::schema::play;

// Sparks are not made for blows farther away than this.
constexpr double kSparkDistance = 120.0;
// A floating text shows for this long after its instant, rising as it fades.
constexpr double kFloaterSeconds = 1.2;
constexpr float kFloaterRise = 48.0f;
constexpr float kFloaterLane = 26.0f;
// Over the head of a character without a body height.
constexpr double kTextHeight = 2.1;

// The world's line with its fields read by its kind: tick counts become
// seconds, fixed-point distances metres.
blows::Line line_of(const session::Blow& b, std::uint32_t tick_rate) {
    const double per_tick = 1.0 / static_cast<double>(std::max<std::uint32_t>(tick_rate, 1));
    blows::Line line;
    line.kind = b.kind;
    line.source = b.source;
    line.target = b.target;
    line.amount = b.amount.value_or(0);
    switch (b.kind) {
        case blows::kind::kSwing: line.seconds = static_cast<double>(b.bytes[0]) * per_tick; break;
        case blows::kind::kResult:
            line.missed = b.flags[0];
            line.healed = b.flags[1];
            line.dodged = b.flags[0] && b.flags[2];
            line.killing = b.line_kind == 3;
            line.ability = (b.value & 1u) != 0;
            line.ability_index = static_cast<std::uint16_t>((b.value >> 8) & 0xFFFFu);
            break;
        case blows::kind::kShape:
            line.seconds = static_cast<double>(line.amount) * per_tick;
            line.shape.round = b.flags[0];
            line.shape.centre = b.point;
            line.shape.radius = static_cast<float>(b.words[0]) / 64.0f;
            line.shape.heading = static_cast<std::uint16_t>(b.bytes[0] << 8);
            line.shape.span = b.angle;
            line.shape.width = static_cast<float>(b.bytes[1]) / 4.0f;
            line.shape.kind = b.bytes[2];
            break;
        default: break;
    }
    return line;
}

// The look of a floating text by its tone.
qm_render::front::Color tone_colour(floaters::Tone tone) {
    switch (tone) {
        case floaters::Tone::dealt: return {1.0f, 0.93f, 0.62f, 1};
        case floaters::Tone::taken: return {1.0f, 0.33f, 0.27f, 1};
        case floaters::Tone::healing: return {0.45f, 1.0f, 0.55f, 1};
        case floaters::Tone::notice: return {0.78f, 0.84f, 0.95f, 1};
    }
    return {1, 1, 1, 1};
}

}  // namespace

pick::Appearance App::own_appearance() const {
    if (!play || !play->play_state.character) return {};
    const auto& c = *play->play_state.character;
    return {c.people, c.form, c.look};
}

std::optional<std::uint64_t> App::player_entity() const {
    if (!own_view || own_view->own_entity <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(own_view->own_entity);
}

std::optional<std::array<double, 3>> App::actor_position(const std::optional<std::uint64_t>& actor) const {
    if (!actor) {
        if (own_state) return own_state->position;
        return std::nullopt;
    }
    if (const auto shown = characters.shown.find(*actor); shown != characters.shown.end() && shown->second.position)
        return shown->second.position;
    if (const auto e = session_state.entities.find(*actor); e != session_state.entities.end()) return e->second.position();
    return std::nullopt;
}

gait::Gait* App::actor_gait(const std::optional<std::uint64_t>& actor) {
    if (!actor) return &characters.own_gait;
    if (!session_state.entities.contains(*actor)) return nullptr;
    return &characters.shown[*actor].gait;
}

std::vector<std::uint64_t> App::combat_creatures() {
    (void)pick_scene();
    std::optional<pick::FVec3> player;
    if (own_state) {
        const auto& p = own_state->position;
        player = pick::FVec3{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    }
    return walk::combat_creatures(pick_entities, player);
}

void App::cycle_target(bool forward) {
    const std::vector<std::uint64_t> near = combat_creatures();
    const auto next = walk::cycle_target(near, combat_target, forward ? Cycle::kNext : Cycle::kPrevious);
    if (!next) return;
    combat_target = next;
    push_play_action(wire::PlayAction{wire::action::Target{*next}});
}

void App::present_combat() {
    const Clock::time_point t = now();
    std::vector<blows::Line> lines;
    lines.reserve(session_state.blows.size());
    for (const session::Blow& b : session_state.blows) lines.push_back(line_of(b, session_state.tick_rate));
    session_state.blows.clear();

    const pick::Appearance own_look = own_appearance();
    blows::View view;
    view.player = player_entity();
    view.mark = [&](const Actor& actor, std::string_view clip) {
        return blow_mark_time(pack.get(), session_state.entities, own_look, actor, clip);
    };
    view.creature = [&](const Actor& actor) {
        if (!actor) return false;
        const auto e = session_state.entities.find(*actor);
        return e != session_state.entities.end() && e->second.creature != 0;
    };
    view.log.player = view.player;
    if (play && play->play_state.combat && play->play_state.combat->target) {
        const auto& target = *play->play_state.combat->target;
        view.log.combat_target = std::pair{target.entity, target.name};
    }
    view.log.creature_name = [&](std::uint64_t id) -> std::optional<std::string> {
        const auto e = session_state.entities.find(id);
        if (e == session_state.entities.end() || e->second.creature == 0 || pack == nullptr) return std::nullopt;
        const auto name = pack->creature_names.find(e->second.creature);
        if (name == pack->creature_names.end()) return std::nullopt;
        return name->second;
    };
    if (play) {
        for (const wire::CombatSkill& skill : play->play_state.skills) view.log.skills.push_back(skill.name);
    }
    view.reduce_flashing = interface_settings().reduce_flashing;

    blows::Out out;
    blows::present(fight, lines, view, t, out);

    for (auto& [actor, clip] : out.clips) {
        gait::Gait* g = actor_gait(actor);
        if (g != nullptr && g->requests.size() < blows::kMaxGaitRequests) g->requests.push_back(std::move(clip));
    }
    for (const auto& [actor, seconds] : out.freezes) {
        if (gait::Gait* g = actor_gait(actor)) g->freeze = std::max(g->freeze, seconds);
    }
    if (const auto& feed = sound_board.feed()) {
        for (const blows::Cue& cue : out.cues) {
            std::optional<qm_audio::Position> at;
            if (cue.at && *cue.at) {
                if (const auto p = actor_position(*cue.at)) {
                    at = qm_audio::Position{static_cast<float>((*p)[0]), static_cast<float>((*p)[1]),
                                            static_cast<float>((*p)[2])};
                }
            }
            if (auto command = sound_board.table().play(cue.name, at)) feed->send(qm_audio::Command{qm_audio::Command::Play{std::move(*command)}});
        }
    }
    for (std::string& text : out.log_lines) {
        std::printf("combat log: %s\n", text.c_str());
        if (play) play->push_chat_line(play::world_hud::ChatLine{.sender = {}, .text = std::move(text), .channel = 2});
    }
    if (!out.log_lines.empty()) std::fflush(stdout);
}

void App::fight_record(qm_render::gpu::DrawRecord& record, std::span<qm_render::character::CharacterDraw> draws) {
    const Clock::time_point t = now();
    std::vector<blows::Standing> standing;
    const std::optional<std::uint64_t> player = player_entity();
    for (std::size_t i = 0; i < draws.size(); ++i) {
        const auto& d = draws[i];
        blows::Standing s;
        // The local character is drawn first.
        s.actor = i == 0 && own_state ? Actor{} : Actor{d.entity};
        if (player && d.entity == *player) s.actor = std::nullopt;
        s.position = d.position;
        if (pack != nullptr && d.body < pack->bodies.size()) s.height = pack->bodies[d.body].height;
        standing.push_back(s);
    }
    std::array<double, 3> eye{};
    if (frame_camera) eye = frame_camera->position;
    blows::Effects effects = blows::build_effects(fight, standing, eye, kSparkDistance, t);
    fight_solids = std::move(effects.solids);
    for (const auto& [actor, share] : effects.tints) {
        for (std::size_t i = 0; i < draws.size(); ++i) {
            if (standing[i].actor != actor) continue;
            draws[i].tint = {1.0f, 0.94f, 0.8f, std::max(draws[i].tint[3], share)};
            break;
        }
    }
    fight_ground = lay::ground_pieces(std::vector<blows::Shape>(fight.shapes.begin(), fight.shapes.end()), t,
                                      interface_settings().reduce_flashing);
    record.solids = fight_solids;
    record.ground_pieces = fight_ground;
}

std::optional<qm_render::front::FrontFrame> App::floater_frame(const qm_render::front::FrontFrame& base) {
    const Clock::time_point t = now();
    auto& list = fight.floaters.list;
    std::erase_if(list, [&](const floaters::Floater& f) {
        return std::chrono::duration<double>(t - f.shown_at).count() >= kFloaterSeconds;
    });
    if (list.empty() || !frame_camera || !renderer) return std::nullopt;
    // The HUD's frame without its parts: the same size and look, no backdrop.
    qm_render::front::FrontFrame frame = hud::parts::empty_like(base);
    const float width = frame.width, height = frame.height;
    const float rw = static_cast<float>(renderer->width()), rh = static_cast<float>(renderer->height());
    for (floaters::Floater& f : list) {
        const double age = std::chrono::duration<double>(t - f.shown_at).count();
        if (age < 0) continue;  // a blow's number waits for its impact
        const auto place = actor_position(f.entity);
        if (!place) continue;
        f.position = {(*place)[0], (*place)[1] + kTextHeight, (*place)[2]};
        f.resolved = true;
        const auto at = pick::screen_point(*frame_camera, rw, rh, f.position);
        if (!at) continue;
        const float u = static_cast<float>(age / kFloaterSeconds);
        const float x = static_cast<float>((*at)[0]) * width / rw + f.lane * kFloaterLane;
        const float y = static_cast<float>((*at)[1]) * height / rh - kFloaterRise * u;
        qm_render::front::TextRun run;
        run.text = f.text;
        run.size = f.tone == floaters::Tone::taken ? 26.0f : 22.0f;
        run.rect = {x - 80.0f, y - run.size, 160.0f, run.size * 1.4f};
        run.align = 1;
        run.weight = qm_render::front::FontWeight::Bold;
        // Full strength for the first half, then fading out.
        const float alpha = u < 0.5f ? 1.0f : std::max(0.0f, 1.0f - (u - 0.5f) / 0.5f);
        run.color = tone_colour(f.tone).with_alpha(alpha);
        run.shadow = qm_render::front::Color{0, 0, 0, 0.8f * alpha};
        frame.text_runs.push_back(std::move(run));
    }
    if (frame.text_runs.empty()) return std::nullopt;
    return frame;
}

void App::settle_actions() {
    for (const std::uint32_t press : std::exchange(session_state.answered_presses, {})) {
        if (harvest_press && *harvest_press == press) {
            harvest_press.reset();
            action_record.harvest_pending = false;
        }
        if (felling_press && *felling_press == press) {
            felling_press.reset();
            action_record.felling_pending = false;
        }
    }
}

}  // namespace qm_client::walk
