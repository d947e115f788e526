// Seeds of the play event and service answer harnesses, written by the JSON
// writer from records with every member set, and a few smallest forms.
#include <string>

#include "qm_proto/testing/json.hpp"
#include "registry.hpp"

namespace {

namespace t = qm_proto::testing;

void add(qm_fuzz::Seeds& seeds, const std::string& text) { seeds.emplace_back(text.begin(), text.end()); }

const qm_fuzz::Register kPlayEvent{"play_event", [] {
    qm_fuzz::Seeds seeds;
    seeds.push_back(t::json_payload(t::sample_play_event()));
    seeds.push_back(t::json_payload(t::sample_chat_event()));
    seeds.push_back(t::json_payload(t::sample_townsfolk_event()));
    qm_proto::wire::schema::play::PlayEvent smallest;
    smallest.press = 1;
    seeds.push_back(t::json_payload(smallest));
    add(seeds, R"([1,[2,"B",[1e39,-0,3],4,5],[],[],false,null,0,null,null,null,null,[],true])");
    add(seeds, R"({"press":2,"conversation":2,"resident":3,"input_max_characters":9,"error":0,"state":{"Reply":[{"Key":"a.b"},[{"Text":"x"}]]}})");
    return seeds;
}};

const qm_fuzz::Register kServiceReply{"service_reply", [] {
    qm_fuzz::Seeds seeds;
    seeds.push_back(t::json_payload(t::sample_settings_response()));
    seeds.push_back(t::json_payload(t::sample_auction_page()));
    seeds.push_back(t::json_payload(t::sample_market_reply()));
    seeds.push_back(t::json_payload(t::sample_service_panel()));
    add(seeds, R"([3,null,[[7,1,410,3,50,null,null,2]],false])");
    add(seeds, R"({"request":5,"inbox":[],"listings":[],"extra":{"a":[1,2,{"b":null}]}})");
    return seeds;
}};

}  // namespace
