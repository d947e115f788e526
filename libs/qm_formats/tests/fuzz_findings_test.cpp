// Inputs the fuzz harnesses found, kept with the outcome they must have.
#include <gtest/gtest.h>

#include "outcome.hpp"
#include "qm_formats/character.hpp"
#include "qm_formats/client.hpp"
#include "qm_formats/testing/bytes.hpp"

namespace qm_formats {
namespace {

using testing::Bytes;
using testing::outcome;

// Every harness stopped at once on an array read of zero elements: the copy
// into an empty vector passed memcpy a null pointer, which the sanitizers
// report as undefined behaviour. Empty inputs (a null data pointer) and the
// zero-length lists every minimal file holds reach it.
TEST(FuzzFindings, ZeroElementArrayReadsCopyNothing) {
    Cursor empty(std::span<const std::uint8_t>{});
    EXPECT_TRUE(empty.read_bytes(0).empty());
    EXPECT_TRUE(empty.read_u16s(0).empty());
    EXPECT_TRUE(empty.read_u32s(0).empty());
    EXPECT_TRUE(empty.read_f32s(0).empty());
    EXPECT_TRUE(empty.read_vec3s(0).empty());
    EXPECT_TRUE(empty.finish());

    EXPECT_EQ(outcome(client::ClientTile::decode({})), "truncated record");
    // A face file of no levels reads two zero-length blocks of nothing.
    EXPECT_EQ(outcome(character::FaceFile::decode(testing::ByteWriter().header("QMFC", 1).u16(0).u16(0).take())),
              "a face file holds 1 to 3 levels");
}

}  // namespace
}  // namespace qm_formats
