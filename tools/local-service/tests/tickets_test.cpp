/*
 * Signs a sample ticket and checks that its content comes back only from the signer that made it,
 * with payload and signature unchanged. Two signers built alike must still refuse each other's
 * tickets.
 */
#include "../src/tickets.hpp"

#include <gtest/gtest.h>

namespace qm_local_service {
namespace {

TicketContent sample() {
    TicketContent c;
    c.account = 7;
    c.world = "local";
    c.stamp.bytes.fill(0x42);
    c.issued = 1'700'000'000;
    c.expires = c.issued + kTicketSeconds;
    c.nonce = random_token();
    return c;
}

TEST(Tickets, TheSignerReadsBackWhatItSigned) {
    const TicketSigner signer;
    const TicketContent content = sample();
    const auto ticket = signer.sign(content);
    const auto back = signer.verify(ticket);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, content);
}

TEST(Tickets, AChangedByteOrAnotherSignerIsRefused) {
    const TicketSigner signer;
    const auto ticket = signer.sign(sample());
    // The first, middle and last bytes each get one bit flipped in a new copy, so a refusal comes
    // from that byte alone.
    for (std::size_t i : {std::size_t{0}, ticket.payload.size() / 2, ticket.payload.size() - 1}) {
        auto changed = ticket;
        changed.payload[i] ^= 1;
        EXPECT_FALSE(signer.verify(changed)) << "payload byte " << i;
    }
    auto cut = ticket;
    cut.signature.pop_back();
    EXPECT_FALSE(signer.verify(cut));
    const TicketSigner other;
    EXPECT_FALSE(other.verify(ticket));
}

TEST(Tickets, TokensAreFreshHex) {
    const std::string a = random_token();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    // 32 hex digits hold 128 bits, so two random tokens will practically never be equal by chance.
    EXPECT_NE(a, random_token());
}

}  // namespace
}  // namespace qm_local_service
