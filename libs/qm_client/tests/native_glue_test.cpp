/*
 * Checks the native sign-in glue and the code field without any real system sheet. A challenge
 * goes out through apple::start to a fake start function, and answers come back through on_answer
 * into a queue that take_answer empties. The code field works the same way: window events go in
 * through feed, on_event queues what the field reports, and take_event hands it out. The queues
 * and the shown field outlive a single test, so the tests drain the events and hide the field
 * themselves.
 */
#include "qm_client/native.hpp"

#include <gtest/gtest.h>

namespace qm_client::native {
namespace {

using front::NativeFailure;

// These two globals are how a test talks to fake_start, a plain function that can capture nothing:
// the status goes in and the JSON comes out. They keep their values between tests, so g_status is
// set before each use.
std::string g_sent;
std::int32_t g_status = 1;

// Copies the JSON so that it can be compared after the call returns. The callback is never
// invoked, so no answer arrives by this route.
std::int32_t fake_start(std::uint64_t, const char* json, qm_native_auth_callback) {
    g_sent = json;
    return g_status;
}

qm_proto::SignInChallenge passkey_challenge() {
    qm_proto::SignInChallenge c;
    qm_proto::SignInChallenge::Passkey p;
    p.rp_id = "halvane.example";
    p.challenge = {1, 2, 3};
    c.value = p;
    return c;
}

TEST(NativeGlue, StartPassesTheChallengeJsonAndReportsARefusedStart) {
    g_status = 1;
    EXPECT_EQ(apple::start(5, passkey_challenge(), fake_start), std::nullopt);
    std::string expected;
    passkey_challenge().serialize(expected);
    EXPECT_EQ(g_sent, expected);
    EXPECT_NE(g_sent.find("\"kind\":\"passkey\""), std::string::npos);

    // Zero and a negative status both count as a refusal; the accepted start above returned 1.
    for (const std::int32_t refused : {0, -1}) {
        g_status = refused;
        EXPECT_EQ(apple::start(6, passkey_challenge(), fake_start), NativeFailure::Unavailable);
    }
    EXPECT_FALSE(apple::take_answer());  // nothing queued by a refused start
    // There is no Apple sheet on this platform: the browser hand-off serves.
    qm_proto::SignInChallenge apple_challenge;
    apple_challenge.value = qm_proto::SignInChallenge::Apple{"nonce", "state"};
    EXPECT_EQ(apple::start(7, apple_challenge), NativeFailure::Unavailable);
    EXPECT_EQ(qm_native_apple_sign_in_entitled(), 0);
    EXPECT_FALSE(apple::take_answer());
}

TEST(NativeGlue, AnswerStatusesBecomeProofsOrFailures) {
    struct Case {
        std::int32_t status;
        const char* json;
        std::optional<NativeFailure> failure;  // none: a proof
    };
    // Status 0 gives a proof only if the whole text parses: space around the object is fine, but a
    // cut-off object or a trailing "x" is not. Other statuses are failures whatever the text, as
    // the "{}" with status 2 shows.
    const Case cases[] = {
        {0, nullptr, NativeFailure::Unavailable},
        {0, "{\"kind\":\"code\",", NativeFailure::Unavailable},
        {0, "{\"kind\":\"code\",\"code\":\"123456\"} x", NativeFailure::Unavailable},
        {0, " {\"kind\":\"code\",\"code\":\"123456\"}\n", std::nullopt},
        {0, "{\"kind\":\"some_future_kind\",\"x\":1}", std::nullopt},
        {1, nullptr, NativeFailure::Cancelled},
        {3, nullptr, NativeFailure::Unsupported},
        {2, "{}", NativeFailure::Unavailable},
        {7, nullptr, NativeFailure::Unavailable},
    };
    for (const Case& c : cases) {
        const Result r = apple::result_of(c.status, c.json);
        if (c.failure) {
            ASSERT_TRUE(std::holds_alternative<NativeFailure>(r)) << c.status << " " << (c.json ? c.json : "null");
            EXPECT_EQ(std::get<NativeFailure>(r), *c.failure);
        } else {
            EXPECT_TRUE(std::holds_alternative<qm_proto::SignInProof>(r)) << c.json;
        }
    }
    // A kind this client does not know is kept as Raw instead of being turned into a failure.
    const Result raw = apple::result_of(0, "{\"kind\":\"some_future_kind\",\"x\":1}");
    EXPECT_TRUE(std::holds_alternative<qm_proto::SignInProof::Raw>(std::get<qm_proto::SignInProof>(raw).value));
}

TEST(NativeGlue, AnswersAndEventsAreTakenInOrder) {
    apple::on_answer(1, 1, nullptr);
    apple::on_answer(2, 3, nullptr);
    const auto first = apple::take_answer();
    const auto second = apple::take_answer();
    // Both must hold a value before the lines below dereference them.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->first, 1u);
    EXPECT_EQ(std::get<NativeFailure>(first->second), NativeFailure::Cancelled);
    EXPECT_EQ(second->first, 2u);
    EXPECT_FALSE(apple::take_answer());

    // The literal is split because "\xff3" would be read as one hex escape. The stray byte 0xFF is
    // not valid UTF-8 and comes out as U+FFFD, the bytes EF BF BD.
    code_field::on_event(0, "12\xff" "3");
    code_field::on_event(0, nullptr);  // ignored
    code_field::on_event(5, "x");      // ignored
    // Event 1 becomes Submit, and the text passed with it is dropped.
    code_field::on_event(1, "ignored text");
    using K = code_field::CodeEvent::Kind;
    EXPECT_EQ(code_field::take_event(), (code_field::CodeEvent{K::Changed, "12\xEF\xBF\xBD" "3"}));
    EXPECT_EQ(code_field::take_event(), (code_field::CodeEvent{K::Submit, ""}));
    EXPECT_FALSE(code_field::take_event());
}

using qm_render::front::Control;
using qm_render::front::ControlKind;
using qm_render::window::Event;

Event key(std::uint32_t scancode, bool pressed = true) {
    Event e;
    e.kind = Event::Kind::key;
    e.scancode = scancode;
    e.pressed = pressed;
    return e;
}

Event typed(std::string text) {
    Event e;
    e.kind = Event::Kind::text;
    e.text = std::move(text);
    return e;
}

TEST(NativeCodeField, WindowInputReachesTheShownFieldAndItsEventsTheQueue) {
    // Events left by an earlier test would otherwise be taken first below.
    while (code_field::take_event()) {
    }
    qm_native_code_field_hide();
    EXPECT_FALSE(code_field::feed(typed("1")));  // hidden: the front end's
    qm_native_code_field_show(10, 20, 200, 40, "12", code_field::on_event);
    EXPECT_TRUE(code_field::feed(typed("3")));
    EXPECT_TRUE(code_field::feed(key(40)));  // Return
    // The release is consumed like the press, so it does not leak to the front end, but it queues
    // nothing.
    EXPECT_TRUE(code_field::feed(key(40, false)));
    Event resized;
    resized.kind = Event::Kind::resized;
    EXPECT_FALSE(code_field::feed(resized));
    using K = code_field::CodeEvent::Kind;
    // One typed character and one Return give three events: the text twice, then an empty Submit.
    // The receiver therefore has the final text before it sees the Submit.
    EXPECT_EQ(code_field::take_event(), (code_field::CodeEvent{K::Changed, "123"}));
    EXPECT_EQ(code_field::take_event(), (code_field::CodeEvent{K::Changed, "123"}));
    EXPECT_EQ(code_field::take_event(), (code_field::CodeEvent{K::Submit, ""}));
    EXPECT_FALSE(code_field::take_event());
    qm_native_code_field_hide();
}

TEST(NativeCodeField, DrawnOverTheFrontFieldInItsLook) {
    qm_native_code_field_show(10, 20, 200, 40, "12", code_field::on_event);
    code_field::feed(key(80));  // the caret one to the left

    qm_render::front::FrontFrame frame;
    // The button has exactly the shown rectangle and the front field is 0.2 off, so the look must
    // be taken by control kind, with some tolerance in position.
    Control other;
    other.kind = ControlKind::Button;
    other.rect = {10, 20, 200, 40};
    Control front_field;
    front_field.kind = ControlKind::TextField;
    front_field.rect = {10.2f, 20, 200, 40};
    front_field.size = 21;
    front_field.light_ground = true;
    front_field.label = "12";
    front_field.select_all = true;
    frame.controls = {front_field, other};
    code_field::draw(frame);
    ASSERT_EQ(frame.controls.size(), 3u);
    const Control& drawn = frame.controls.back();  // drawn last: over everything
    EXPECT_EQ(drawn.kind, ControlKind::TextField);
    EXPECT_EQ(drawn.rect, (qm_render::front::Box{10, 20, 200, 40}));
    EXPECT_EQ(drawn.size, 21);
    EXPECT_TRUE(drawn.light_ground);
    EXPECT_EQ(drawn.label, "12");
    // Showing "12" puts the caret after it, at 2; the one key press moved it to 1.
    EXPECT_EQ(drawn.caret, 1u);
    EXPECT_TRUE(drawn.focused);
    // Size and ground are taken from the front field, but its selection is not.
    EXPECT_FALSE(drawn.select_all);

    // With no front field under it, it still shows, in the plain look.
    qm_render::front::FrontFrame bare;
    code_field::draw(bare);
    ASSERT_EQ(bare.controls.size(), 1u);
    EXPECT_EQ(bare.controls[0].kind, ControlKind::TextField);
    EXPECT_EQ(bare.controls[0].label, "12");

    qm_native_code_field_hide();
    qm_render::front::FrontFrame hidden;
    code_field::draw(hidden);
    EXPECT_TRUE(hidden.controls.empty());
    while (code_field::take_event()) {
    }
}

}  // namespace
}  // namespace qm_client::native
