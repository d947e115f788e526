// Seeds of the native sheet request harness: each kind, accepted and refused.
#include <string>
#include <vector>

#include "registry.hpp"

namespace {

qm_fuzz::Seeds sheet_request_seeds() {
    const std::vector<std::string> texts = {
        R"({"kind":"passkey","rp_id":"login.example.net","origin":"https://login.example.net","challenge":[1,2,3.0],"allowed_credentials":[[4],[5,6]]})",
        R"({"kind":"passkey_create","account_label":"Ann","rp_id":"login.example.net","challenge":[9],"user_id":[1,2],"excluded_credentials":[]})",
        R"({"kind":"apple","nonce":"n","state":"s"})",
        R"({"kind":"passkey","rp_id":"other.example.net","challenge":[256],"allowed_credentials":[[]]})",
        R"({"kind":"apple_web","url":"https://x","state":"s"})",
    };
    qm_fuzz::Seeds seeds;
    for (const std::string& text : texts) seeds.emplace_back(text.begin(), text.end());
    return seeds;
}

const qm_fuzz::Register kSheetRequest{"sheet_request", sheet_request_seeds};

}  // namespace
