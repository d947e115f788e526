// SipHash-1-3: the keyed 64-bit hash of the text memo (text hashes and the
// map's own hash), seeded afresh for each memo so that no text can be chosen
// to collide in every process.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

namespace qm_render::front {

class SipHasher13 {
public:
    SipHasher13(std::uint64_t k0, std::uint64_t k1)
        : v0_(k0 ^ 0x736f6d6570736575ull), v1_(k1 ^ 0x646f72616e646f6dull), v2_(k0 ^ 0x6c7967656e657261ull),
          v3_(k1 ^ 0x7465646279746573ull) {}

    void write(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        length_ += size;
        while (size > 0) {
            tail_ |= std::uint64_t{*bytes++} << (8 * tail_bytes_);
            --size;
            if (++tail_bytes_ == 8) {
                compress(tail_);
                tail_ = 0;
                tail_bytes_ = 0;
            }
        }
    }
    template <class T>
    void write_value(const T& value) {
        write(&value, sizeof value);
    }

    std::uint64_t finish() {
        compress(tail_ | (std::uint64_t{length_ & 0xff} << 56));
        v2_ ^= 0xff;
        round();
        round();
        round();
        return v0_ ^ v1_ ^ v2_ ^ v3_;
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    void round() {
        v0_ += v1_; v1_ = rotl(v1_, 13); v1_ ^= v0_; v0_ = rotl(v0_, 32);
        v2_ += v3_; v3_ = rotl(v3_, 16); v3_ ^= v2_;
        v0_ += v3_; v3_ = rotl(v3_, 21); v3_ ^= v0_;
        v2_ += v1_; v1_ = rotl(v1_, 17); v1_ ^= v2_; v2_ = rotl(v2_, 32);
    }
    void compress(std::uint64_t m) {
        v3_ ^= m;
        round();
        v0_ ^= m;
    }

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;
    unsigned tail_bytes_ = 0;
    std::uint64_t length_ = 0;
};

}  // namespace qm_render::front
