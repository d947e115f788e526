// Seeds of the login answer harness: answers of every status in object and
// array forms, known and raw challenges and proofs.
#include <string>
#include <vector>

#include "registry.hpp"

namespace {

qm_fuzz::Seeds login_response_seeds() {
    std::string digest = "[";
    // Entries are i * 7, from 0 to 217 at i = 31, so all 32 fit in a byte; the comma is left out
    // before the first.
    for (int i = 0; i < 32; ++i) digest += (i ? "," : "") + std::to_string(i * 7);
    digest += "]";
    // The digest is already a complete JSON array, so it is spliced in without quotes. The pack
    // and identity texts are whole objects and are inserted below in the same way.
    const std::string pack = R"({"manifest_url":"https://p/m","manifest_hash":)" + digest + R"(,"content_stamp":)" + digest + "}";
    const std::string identity = R"({"display_name":"Ann","created":true,"methods":["email_code"],"passkey_offer_expires_at":5})";
    // Twelve answers come first, then three texts without a status. In array form the status name
    // is the first element, as in "started", "renewed" and "rejected". One object puts its
    // challenge ahead of "status", so the reader meets the content before the tag. The number
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer can hold.
    const std::vector<std::string> texts = {
        R"({"status":"release","release":{"number":7,"url":"https://r","sha256":)" + digest + R"(,"bytes":9}})",
        R"({"status":"settings","request":7,"reply":{"reason":"conflict","id":3,"current":[1,[2]],"macros":{"+7":{"version":1,"value":[]}},"sections":{"interface":[2,[123,125]]}}})",
        R"({"status":"notice","notice":{"severity":{"down":null},"text":"x"},"stop":["update",60]})",
        R"({"challenge":{"kind":"passkey_create","rp_id":"r","origin":"o","challenge":[1],"user_id":[2],"account_label":"a","excluded_credentials":[[3]]},"status":"started","flow_id":"f","expires_at":1})",
        R"(["started","f",1,{"kind":"magic_link","url":"u","n":[1.5e300,-0,18446744073709551616]}])",
        R"({"status":"not_allowed","request_code":"c","identity":)" + identity + "}",
        R"({"status":"authenticated","account_id":1,"identity":)" + identity + R"(,"session_token":"s","session_expires":2,"device_token":"d","pack":)" + pack + "}",
        R"(["renewed",1,"s",2,null])",
        R"({"status":"ticket","ticket":{"payload":[1,2],"signature":[3]},"world":["w:1","w"]})",
        R"({"status":"stale_content","pack":)" + pack + "}",
        R"({"status":"passkey_skipped","ignored":[{}]})",
        R"(["rejected",{"busy":{}},30,2])",
        R"({"kind":"apple","identity_token":[1],"authorization_code":[2],"user_id":"u","state":"s"})",
        R"([1,[1],[2],[3],[4],[5]])",
        R"({"kind":"sms_link","token":"t"})",
    };
    qm_fuzz::Seeds seeds;
    // Copies the characters between begin and end, so no terminating zero enters the seed.
    for (const std::string& text : texts) seeds.emplace_back(text.begin(), text.end());
    return seeds;
}

const qm_fuzz::Register kLoginResponse{"login_response", login_response_seeds};

}  // namespace
