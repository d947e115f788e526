/*
 * Checks the values and the equality of the actions that front screens offer; two actions are the
 * same only if both their kind and their data match.
 */
#include "qm_client/front/action.hpp"

#include <gtest/gtest.h>

namespace qm_client::front {
namespace {

using qm_proto::sign_in_value::kEmailCode;
using qm_proto::sign_in_value::kTextCode;

TEST(FrontAction, KindValuesAreTheStoredBytes) {
    // These numbers are pinned because they are stored: inserting or reordering enumerators ahead
    // of them would change what existing bytes mean.
    EXPECT_EQ(static_cast<int>(ActionKind::Update), 15);
    EXPECT_EQ(static_cast<int>(ActionKind::Theme), 17);
    EXPECT_EQ(static_cast<int>(ActionKind::KeySpace), 31);
}

TEST(FrontAction, EqualWhenKindAndDataAreEqual) {
    EXPECT_EQ(Action::field(kCodeField), Action::field(kCodeField));
    EXPECT_NE(Action::field(kCodeField), Action::field(kPhoneField));
    // Both carry 0, so only the kind tells them apart.
    EXPECT_NE(Action::field(0), Action::toggle(0));
    EXPECT_EQ(Action::choose(kTextCode), Action::choose(kTextCode));
    EXPECT_NE(Action::choose(kTextCode), Action::choose(kEmailCode));
    EXPECT_NE(Action::choose(kTextCode), Action::add_method(kTextCode));
    EXPECT_EQ(Action(ActionKind::Submit), Action(ActionKind::Submit));
    EXPECT_NE(Action::key(3), Action::key(4));
}

}  // namespace
}  // namespace qm_client::front
