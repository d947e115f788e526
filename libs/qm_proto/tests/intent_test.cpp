/*
 * Pins the bytes of an encoded intent for three target forms.
 */
#include <gtest/gtest.h>

#include "qm_proto/wire/intent.hpp"

namespace qm_proto::wire::schema {
namespace {

using bits::Bytes;

TEST(Intent, TargetFormsAndTheirSizes) {
    Intent valued;
    valued.action = 0x01020304;
    valued.number = 5;
    valued.target = Intent::TargetForm::kValue;
    valued.target_value = 7;
    valued.tick = 0xa0b0c0d0;
    EXPECT_EQ(valued.encode(), (Bytes{4, 3, 2, 1, 5, 0, 0, 0, 3, 7, 0, 0, 0, 0xd0, 0xc0, 0xb0, 0xa0}));

    // Copies keep target_value = 7, but only kValue writes it. The other forms end the target at
    // its form byte, so the tick moves up and the size drops from 17 bytes to 13.
    Intent first = valued;
    first.target = Intent::TargetForm::kFirst;
    EXPECT_EQ(first.encode(), (Bytes{4, 3, 2, 1, 5, 0, 0, 0, 0, 0xd0, 0xc0, 0xb0, 0xa0}));
    Intent second = valued;
    second.target = Intent::TargetForm::kSecond;
    EXPECT_EQ(second.encode(), (Bytes{4, 3, 2, 1, 5, 0, 0, 0, 1, 0xd0, 0xc0, 0xb0, 0xa0}));
}

}  // namespace
}  // namespace qm_proto::wire::schema
