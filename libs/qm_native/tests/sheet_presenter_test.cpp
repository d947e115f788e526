/*
 * Runs SheetPresenter with a scripted security key in place of a real one. A start opens a
 * FakeKey, which is asked away from the test's thread, records the request in the shared Script
 * and gives the scripted answer. finish() waits for that outcome and delivers it, and the
 * completion lands in g_calls. A test therefore sets up the script first, starts, finishes, and
 * only then looks at the request and the completion. The fixture's `main_thread` and `keys_opened`
 * stand for the thread check and count how often a key was asked for.
 */
#include "qm_native/sheet_presenter.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "qm_json/json.hpp"

namespace qm_native {
namespace {

// Only a bound for a run that hangs; a wait ends as soon as the outcome is in.
constexpr auto kLimit = std::chrono::seconds(10);
// The rp_id of the requests below, and the host in the origin the key is expected to see.
const std::string kParty = "login.example.net";

// What the fake key is asked and what it answers; shared with the test so it
// outlives the key the presenter drops.
struct Script {
    // Needed because the key is asked on one thread while the test cancels or releases it from
    // another. Answers are set before the start, and the recorded requests are read after
    // finish().
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;  // wait for cancel() before answering
    int cancels = 0;
    std::optional<fido2::AssertionRequest> asked_assertion;
    std::optional<fido2::RegistrationRequest> asked_registration;
    // Failure is the default, so a test that sets no answer cannot pass on an invented credential.
    std::expected<fido2::Assertion, fido2::Failure> assertion = std::unexpected(fido2::Failure::kFailed);
    std::expected<fido2::Registration, fido2::Failure> registration = std::unexpected(fido2::Failure::kFailed);
};

class FakeKey final : public fido2::Authenticator {
public:
    explicit FakeKey(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    std::expected<fido2::Assertion, fido2::Failure> get_assertion(const fido2::AssertionRequest& r) override {
        // Held from recording the request until the answer is copied, except inside wait(), which
        // gives it up so that cancel() can get in.
        std::unique_lock lock(script_->mutex);
        script_->asked_assertion = r;
        wait(lock);
        return script_->assertion;
    }
    std::expected<fido2::Registration, fido2::Failure> make_credential(const fido2::RegistrationRequest& r) override {
        std::unique_lock lock(script_->mutex);
        script_->asked_registration = r;
        wait(lock);
        return script_->registration;
    }
    // Only lifts the hold: the waiting call then returns whatever was scripted, even a success.
    // That is how a key that answers after a cancel is played.
    void cancel() override {
        const std::lock_guard lock(script_->mutex);
        ++script_->cancels;
        script_->hold = false;
        script_->changed.notify_all();
    }

private:
    void wait(std::unique_lock<std::mutex>& lock) {
        // The condition is checked before sleeping, so a cancel that came before the key was asked
        // is not missed.
        script_->changed.wait(lock, [&] { return !script_->hold; });
    }
    std::shared_ptr<Script> script_;
};

// No `json` stands for a null pointer in the completion, which is different from an empty text.
struct Call {
    std::uint64_t id = 0;
    std::int32_t status = 0;
    std::optional<std::string> json;
};
// A global because the completion is a plain function pointer with no room for a context. SetUp
// empties it, and loops over several cases do so themselves.
std::vector<Call> g_calls;
void record(std::uint64_t id, std::int32_t status, const char* json) {
    // The text is copied here, since the tests read it after the callback has returned.
    g_calls.push_back({id, status, json ? std::optional<std::string>(json) : std::nullopt});
}

class SheetPresenterTest : public ::testing::Test {
protected:
    void SetUp() override { g_calls.clear(); }

    // The closures hold the fixture, which outlives the presenters the tests make. `main_thread`
    // is read at every check, so a test can change it under a presenter that exists, while
    // `with_key` is fixed here.
    SheetPresenter::Parts parts(bool with_key = true) {
        return {
            .relying_party = kParty,
            .open_key = [this, with_key]() -> std::unique_ptr<fido2::Authenticator> {
                // Counted even when no key is given out, so it shows how often the presenter
                // tried.
                ++keys_opened;
                if (!with_key) return nullptr;
                return std::make_unique<FakeKey>(script);
            },
            .on_main_thread = [this] { return main_thread; },
        };
    }

    // Starts through the C entry's checks with the recording callback.
    std::int32_t start(SheetPresenter& p, std::uint64_t id, const std::string& json) {
        return start_sheet(p, id, json.c_str(), record);
    }

    // Waits for the worker and finishes the sheet on this thread.
    void finish(SheetPresenter& p) {
        // The completion runs inside deliver(), on the test's own thread, so g_calls needs no
        // lock.
        ASSERT_TRUE(p.wait_for_outcome(kLimit));
        p.deliver();
    }

    std::shared_ptr<Script> script = std::make_shared<Script>();
    bool main_thread = true;
    int keys_opened = 0;
};

std::string passkey_request(std::string_view extra = "") {
    // The origin is not the relying party's, to show that it is not passed on.
    // StartChecksTheCallerAndTheRequest puts its invalid byte at the word "elsewhere", so that
    // word has to stay.
    return R"({"kind":"passkey","rp_id":"login.example.net","origin":"https://elsewhere","challenge":[1,2,3],)"
           R"("allowed_credentials":[[9,9]])" +
           std::string(extra) + "}";
}

std::string create_request() {
    return R"({"kind":"passkey_create","rp_id":"login.example.net","origin":"o","challenge":[250,251],)"
           R"("user_id":[4,5],"account_label":"Ann","excluded_credentials":[[7],[8,8]]})";
}

// A JSON request of exactly `size` bytes: the passkey request with spaces
// before its closing brace.
std::string padded_request(std::size_t size) {
    std::string r = passkey_request();
    // `size` must not be below the plain request's length, since the unsigned difference would
    // wrap. Spaces there leave the JSON's meaning unchanged.
    r.insert(r.size() - 1, size - r.size(), ' ');
    return r;
}

// A name that is not there gives an empty vector, just as an empty array does. A value of another
// type makes std::get throw and fails the test.
std::vector<std::uint8_t> bytes_member(const qm_json::Value& object, std::string_view name) {
    std::vector<std::uint8_t> out;
    for (const auto& m : std::get<qm_json::Value::Object>(object.data)) {
        if (m.name != name) continue;
        for (const auto& e : std::get<qm_json::Value::Array>(m.value.data)) {
            out.push_back(static_cast<std::uint8_t>(std::get<qm_json::Number>(e.data).unsigned_value));
        }
    }
    return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST_F(SheetPresenterTest, StartChecksTheCallerAndTheRequest) {
    struct Case {
        const char* name;
        std::optional<std::string> json;  // none: NULL
        bool main_thread;
        bool key;
        std::int32_t result;
        std::optional<std::int32_t> immediate_status;  // none: no callback before the return
    };
    std::string invalid_utf8 = passkey_request();
    // The byte sits inside a JSON string, so the text is still a valid request once the byte has
    // been replaced.
    invalid_utf8.replace(invalid_utf8.find("elsewhere"), 1, "\xff");
    // One invalid byte becomes three of U+FFFD: the limit counts the text as read.
    std::string grows_past_limit = padded_request(kMaxRequestBytes - 1);
    // One byte below the limit before the change, one above it after: one byte goes and three take
    // its place.
    grows_past_limit.replace(grows_past_limit.find("elsewhere"), 1, "\xff");
    // Three outcomes: -1 with no callback when the call itself cannot be served, 1 with status 3
    // sent before the return when the request is refused, and 1 with no callback when a sheet is
    // running. The Apple request is well formed, yet it belongs to the first group.
    const Case cases[] = {
        {"null request", std::nullopt, true, true, -1, std::nullopt},
        {"off the main thread", passkey_request(), false, true, -1, std::nullopt},
        {"no key to anchor on", passkey_request(), true, false, -1, std::nullopt},
        {"apple sheet", R"({"kind":"apple","nonce":"n","state":"s"})", true, true, -1, std::nullopt},
        {"exactly the limit", padded_request(kMaxRequestBytes), true, true, 1, std::nullopt},
        {"one byte past the limit", padded_request(kMaxRequestBytes + 1), true, true, 1, 3},
        {"invalid UTF-8 is replaced", invalid_utf8, true, true, 1, std::nullopt},
        {"replacement grows past the limit", grows_past_limit, true, true, 1, 3},
        {"array", "[1,2]", true, true, 1, 3},
        {"string", R"("passkey")", true, true, 1, 3},
        {"not JSON", "{\"kind\":", true, true, 1, 3},
        {"another relying party", R"({"kind":"passkey","rp_id":"evil.example","challenge":[1],"allowed_credentials":[]})",
         true, true, 1, 3},
        {"unknown kind", R"({"kind":"email_code"})", true, true, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_calls.clear();
        main_thread = c.main_thread;
        // A presenter for each case. A sheet that did start is never finished; it is dropped at
        // the end of the round.
        SheetPresenter p(parts(c.key));
        const std::int32_t result =
            c.json ? start(p, 40, *c.json) : start_sheet(p, 40, nullptr, record);
        EXPECT_EQ(result, c.result);
        if (c.immediate_status) {
            ASSERT_EQ(g_calls.size(), 1u);
            EXPECT_EQ(g_calls[0].id, 40u);
            EXPECT_EQ(g_calls[0].status, *c.immediate_status);
            EXPECT_EQ(g_calls[0].json, std::nullopt);
            EXPECT_FALSE(p.running());  // a refused request leaves the presenter idle
        } else {
            EXPECT_TRUE(g_calls.empty());
            // With no callback, a result of 1 has to mean that a sheet is up, and -1 that none is.
            EXPECT_EQ(p.running(), c.result == 1);
        }
    }
    main_thread = true;
    SheetPresenter p(parts());
    // Without a callback nobody could be told the outcome, so even a good request is turned down.
    EXPECT_EQ(start_sheet(p, 1, passkey_request().c_str(), nullptr), -1);
    EXPECT_FALSE(p.running());
}

TEST_F(SheetPresenterTest, PasskeySignInAsksTheKeyAndAnswersWithItsAssertion) {
    script->assertion = fido2::Assertion{{9, 9}, {0xa0, 0xa1}, {0x30, 0x44}, std::vector<std::uint8_t>{0x55}};
    SheetPresenter p(parts());
    ASSERT_EQ(start(p, 7, passkey_request()), 1);
    // However fast the key answers, the completion waits for deliver().
    EXPECT_TRUE(g_calls.empty());
    finish(p);
    EXPECT_FALSE(p.running());

    const std::string client =
        R"({"type":"webauthn.get","challenge":"AQID","origin":"https://login.example.net","crossOrigin":false})";
    ASSERT_TRUE(script->asked_assertion);
    EXPECT_EQ(*script->asked_assertion,
              (fido2::AssertionRequest{kParty, client, {{9, 9}}, /*user_verification=*/true}));

    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].id, 7u);
    EXPECT_EQ(g_calls[0].status, 0);
    ASSERT_TRUE(g_calls[0].json);
    EXPECT_EQ(g_calls[0].json->find('\n'), std::string::npos);
    const auto answer = qm_json::read<qm_json::Value>(*g_calls[0].json);
    ASSERT_TRUE(answer);
    // rfind from position 0 is a test for how the text begins.
    EXPECT_EQ(g_calls[0].json->rfind(R"({"kind":"passkey",)", 0), 0u);
    EXPECT_EQ(bytes_member(*answer, "credential_id"), (std::vector<std::uint8_t>{9, 9}));
    // These must be the very bytes the key was given, since its signature covers their hash.
    EXPECT_EQ(bytes_member(*answer, "client_data_json"), bytes_of(client));
    EXPECT_EQ(bytes_member(*answer, "authenticator_data"), (std::vector<std::uint8_t>{0xa0, 0xa1}));
    EXPECT_EQ(bytes_member(*answer, "signature"), (std::vector<std::uint8_t>{0x30, 0x44}));
    EXPECT_EQ(bytes_member(*answer, "user_handle"), (std::vector<std::uint8_t>{0x55}));
}

TEST_F(SheetPresenterTest, AssertionGapsAreFilledOnlyWhereTheRequestSaysWhat) {
    struct Case {
        const char* name;
        std::string allowed;
        fido2::Assertion assertion;
        std::int32_t status;
        std::vector<std::uint8_t> credential_id;
    };
    // A key may leave out the credential id when just one was allowed, and then that one, {9, 9},
    // is filled in. With none allowed nothing tells which it was, and a missing user handle cannot
    // be worked out either, so both end with status 3.
    const Case cases[] = {
        {"one allowed, id left out", "[[9,9]]", {{}, {1}, {2}, std::vector<std::uint8_t>{3}}, 0, {9, 9}},
        {"none allowed, id left out", "[]", {{}, {1}, {2}, std::vector<std::uint8_t>{3}}, 3, {}},
        {"no user handle", "[[9,9]]", {{9, 9}, {1}, {2}, std::nullopt}, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_calls.clear();
        script->assertion = c.assertion;
        SheetPresenter p(parts());
        const std::string request = R"({"kind":"passkey","rp_id":"login.example.net","challenge":[1],"allowed_credentials":)" +
                                    c.allowed + "}";
        ASSERT_EQ(start(p, 3, request), 1);
        finish(p);
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(bytes_member(*qm_json::read<qm_json::Value>(*g_calls[0].json), "credential_id"), c.credential_id);
        } else {
            EXPECT_EQ(g_calls[0].json, std::nullopt);
        }
    }
}

TEST_F(SheetPresenterTest, PasskeyCreationAnswersWithAnAttestationThatNamesNoKeyModel) {
    // Relying-party hash, flags (user present, verified, attested credential),
    // count, then the key model's AAGUID and the credential.
    std::vector<std::uint8_t> data(32, 0x11);
    // 0x45 is 0x01 for user present, 0x04 for verified and 0x40 for an attested credential.
    data.push_back(0x45);
    data.insert(data.end(), {0, 0, 0, 1});
    data.insert(data.end(), 16, 0xaa);
    // The id's length in two bytes, 1, then the id 0x77, which matches the registration's, and one
    // byte in the public key's place.
    data.insert(data.end(), {0, 1, 0x77, 0xa1});
    script->registration = fido2::Registration{{0x77}, data};
    SheetPresenter p(parts());
    ASSERT_EQ(start(p, 8, create_request()), 1);
    finish(p);

    // Bytes 250 and 251 become "-vs": the dash shows the URL alphabet of base64, and there is no
    // padding.
    const std::string client =
        R"({"type":"webauthn.create","challenge":"-vs","origin":"https://login.example.net","crossOrigin":false})";
    ASSERT_TRUE(script->asked_registration);
    EXPECT_EQ(*script->asked_registration,
              (fido2::RegistrationRequest{kParty, client, {4, 5}, "Ann", {{7}, {8, 8}}, /*user_verification=*/true}));

    ASSERT_EQ(g_calls.size(), 1u);
    ASSERT_EQ(g_calls[0].status, 0);
    const auto answer = qm_json::read<qm_json::Value>(*g_calls[0].json);
    ASSERT_TRUE(answer);
    EXPECT_EQ(g_calls[0].json->rfind(R"({"kind":"passkey_create",)", 0), 0u);
    EXPECT_EQ(bytes_member(*answer, "credential_id"), (std::vector<std::uint8_t>{0x77}));
    EXPECT_EQ(bytes_member(*answer, "client_data_json"), bytes_of(client));
    std::vector<std::uint8_t> blanked = data;
    // The AAGUID starts after 32 bytes of hash, 1 of flags and 4 of count, at 37, and its 16 bytes
    // end before 53. The rest must come through unchanged.
    std::fill(blanked.begin() + 37, blanked.begin() + 53, 0);
    // The attestation object in CBOR, written out by hand: format "none", an empty statement, then
    // the authenticator data. 0x58 takes a length of one byte, here 57, so the data must stay
    // below 256 bytes.
    std::vector<std::uint8_t> expected = {0xa3, 0x63, 'f', 'm', 't', 0x64, 'n', 'o', 'n', 'e', 0x67, 'a', 't', 't',
                                          'S',  't',  'm', 't', 0xa0, 0x68, 'a', 'u', 't', 'h', 'D', 'a', 't', 'a',
                                          0x58, static_cast<std::uint8_t>(blanked.size())};
    expected.insert(expected.end(), blanked.begin(), blanked.end());
    EXPECT_EQ(bytes_member(*answer, "attestation_object"), expected);
}

TEST_F(SheetPresenterTest, KeyOutcomesBecomeStatuses) {
    // 37 bytes are the hash, flags and count alone, with no flag set.
    std::vector<std::uint8_t> no_credential(37, 0);  // flags without an attested credential
    struct Case {
        const char* name;
        bool create;
        fido2::Failure failure;
        bool fail;
        std::int32_t status;
    };
    // A decline gives status 1 and a key error 2, for both kinds of request. In the last case the
    // key reports success, but its data holds no credential, so the answer is refused with 3.
    const Case cases[] = {
        {"declined on the key", false, fido2::Failure::kCancelled, true, 1},
        {"key error", false, fido2::Failure::kFailed, true, 2},
        {"creation declined", true, fido2::Failure::kCancelled, true, 1},
        {"creation error", true, fido2::Failure::kFailed, true, 2},
        {"creation without a credential", true, fido2::Failure::kFailed, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_calls.clear();
        script->assertion = std::unexpected(c.failure);
        // The type is spelled out because the two branches differ, an error and a registration,
        // and need a common one.
        script->registration = c.fail ? std::expected<fido2::Registration, fido2::Failure>(std::unexpected(c.failure))
                                      : fido2::Registration{{1}, no_credential};
        SheetPresenter p(parts());
        ASSERT_EQ(start(p, 5, c.create ? create_request() : passkey_request()), 1);
        finish(p);
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].status, c.status);
        EXPECT_EQ(g_calls[0].json, std::nullopt);
    }
}

TEST_F(SheetPresenterTest, OneSheetAtATime) {
    // Keeps the first sheet open for certain, so the checks below do not depend on timing.
    script->hold = true;
    script->assertion = fido2::Assertion{{9, 9}, {1}, {2}, std::vector<std::uint8_t>{3}};
    SheetPresenter p(parts());
    ASSERT_EQ(start(p, 1, passkey_request()), 1);
    // 0 means busy, unlike the -1 of a call that cannot be served, and the second caller gets no
    // callback.
    EXPECT_EQ(start(p, 2, passkey_request()), 0);
    EXPECT_EQ(keys_opened, 1);  // the second start never reached for a key
    // A wait of zero only looks. It must be false while the key is held.
    EXPECT_FALSE(p.wait_for_outcome(std::chrono::milliseconds(0)));
    p.deliver();  // nothing in yet
    EXPECT_TRUE(g_calls.empty());
    {
        // Released by hand and not through cancel(), so that the sheet ends with the key's answer
        // and status 0.
        const std::lock_guard lock(script->mutex);
        script->hold = false;
        script->changed.notify_all();
    }
    finish(p);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].id, 1u);
    EXPECT_EQ(g_calls[0].status, 0);
}

TEST_F(SheetPresenterTest, CancelEndsOnlyTheRunningSheetAsDismissed) {
    script->hold = true;
    // Even a key that answers after the cancel ends the withdrawn sheet as dismissed.
    script->assertion = fido2::Assertion{{9, 9}, {1}, {2}, std::vector<std::uint8_t>{3}};
    SheetPresenter p(parts());
    p.cancel(4);  // idle: nothing
    ASSERT_EQ(start(p, 4, passkey_request()), 1);
    // The wrong id: a late cancel for an earlier sheet must not end the one that is up now.
    p.cancel(5);
    main_thread = false;
    p.cancel(4);  // off the main thread: refused
    main_thread = true;
    // None of the three cancels so far may have reached the key, or its hold would be gone and the
    // sheet over.
    EXPECT_EQ(script->cancels, 0);
    EXPECT_FALSE(p.wait_for_outcome(std::chrono::milliseconds(0)));

    p.cancel(4);
    finish(p);
    EXPECT_EQ(script->cancels, 1);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].id, 4u);
    // The released key gave a good assertion, but the cancel wins: the status is 1 and the
    // credential is not passed on.
    EXPECT_EQ(g_calls[0].status, 1);
    EXPECT_EQ(g_calls[0].json, std::nullopt);
}

// Lets the completion below reach the presenter, since it is given no context. It points at a
// local of the test and is cleared before that goes.
SheetPresenter* g_presenter = nullptr;
// The start value is none of the results seen in these tests, so it shows if the inner start never
// ran.
std::int32_t g_next_start = -9;
void start_next(std::uint64_t id, std::int32_t status, const char* json) {
    record(id, status, json);
    // Only the first sheet starts another; otherwise each completion would start one more.
    if (id == 1) g_next_start = start_sheet(*g_presenter, 2, passkey_request().c_str(), start_next);
}

TEST_F(SheetPresenterTest, ACompletionMayStartTheNextSheet) {
    script->assertion = std::unexpected(fido2::Failure::kFailed);
    SheetPresenter p(parts());
    g_presenter = &p;
    ASSERT_EQ(start_sheet(p, 1, passkey_request().c_str(), start_next), 1);
    finish(p);
    // 1 and not 0: the presenter is already idle when it calls the completion.
    EXPECT_EQ(g_next_start, 1);
    EXPECT_TRUE(p.running());
    // The second sheet needs a wait and delivery of its own; the first finish() does not carry it
    // along.
    finish(p);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].id, 2u);
    g_presenter = nullptr;
}

TEST_F(SheetPresenterTest, DroppingThePresenterCancelsItsSheetWithoutACallback) {
    script->hold = true;
    {
        // The inner block ends the presenter before the checks. The key is held, so without a
        // cancel from the destructor its call would wait on.
        SheetPresenter p(parts());
        ASSERT_EQ(start(p, 6, passkey_request()), 1);
    }
    EXPECT_EQ(script->cancels, 1);
    EXPECT_TRUE(g_calls.empty());
}

TEST(NativeEntryPoints, RefuseOtherThreadsAndHaveNoAppleSheet) {
    EXPECT_TRUE(on_main_thread());
    g_calls.clear();
    const std::string apple = R"({"kind":"apple","nonce":"n","state":"s"})";
    // On the main thread, so the refusal comes from the kind of sheet and not from the thread.
    EXPECT_EQ(qm_native_auth_start(1, apple.c_str(), record), -1);
    std::int32_t elsewhere = 0;
    bool elsewhere_main = true;
    // The results go into plain variables that are read after the join, so they need no lock. This
    // request is one a presenter accepts, which leaves the thread as a reason to refuse it.
    std::thread([&] {
        elsewhere_main = on_main_thread();
        elsewhere = qm_native_auth_start(2, passkey_request().c_str(), record);
    }).join();
    EXPECT_FALSE(elsewhere_main);
    EXPECT_EQ(elsewhere, -1);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(qm_native_apple_sign_in_entitled(), 0);
}

}  // namespace
}  // namespace qm_native
