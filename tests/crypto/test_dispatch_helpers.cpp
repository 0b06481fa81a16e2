// The helpers kept with the dispatch: seven-bit packing, zero-free DES
// texts, the 48-character texts and random texts.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/cipher.h"
#include "crypto_test_util.h"

using zt_crypto_test::hex;
using zt_crypto_test::pattern;

namespace {

// Each case gives the expected packed bytes. The input's bits, most significant first, fill the
// top seven bits of each output byte, the lowest bit of each output byte is set, and the last
// group is padded with zeros. For 0x80 0x01 the 16 bits split into 1000000, 0000000 and 01, giving
// 0x81, 0x01 and 0x41; seven 0xFF bytes give eight.
TEST(Pack7, LiteralBits) {
    struct {
        std::vector<u8> in;
        std::string out;
    } cases[] = {
        {{}, ""},
        {{0xFF}, "ff81"},
        {{0x00}, "0101"},
        {{0x80, 0x01}, "810141"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "ffffffffffffffff"},
    };
    for (const auto& c : cases) {
        u8 out[16];
        // Starts at 99 so the empty case shows that the count is written as zero.
        u32 n = 99;
        ASSERT_EQ(1, cipher_pack7(c.in.data(), static_cast<u32>(c.in.size()), out, sizeof out, &n));
        EXPECT_EQ(c.out, hex(out, n));
    }
}

TEST(Pack7, RoundTripInPlaceWithNoZeroByte) {
    for (u32 n : {1u, 6u, 7u, 8u, 13u, 100u}) {
        auto in = pattern(n, n);
        // A zero byte in the input gives the zero-byte check below something to catch; the packed
        // form must have none.
        in[0] = 0;
        std::vector<u8> buf(in);
        // The packed length is the bit count divided by seven, rounded up: 13 bytes are 104 bits
        // and give 15.
        u32 m = (8 * n + 6) / 7;
        buf.resize(m);
        u32 packed = 0;
        // Input and output share one buffer, sized for the longer packed form, and the unpacking
        // below also runs in place.
        ASSERT_EQ(1, cipher_pack7(buf.data(), n, buf.data(), m, &packed));
        EXPECT_EQ(m, packed);
        EXPECT_EQ(0, cipher_has_zero_byte(buf.data(), packed));
        u32 back = 0;
        ASSERT_EQ(1, cipher_unpack7(buf.data(), packed, buf.data(), m, &back));
        ASSERT_EQ(n, back);
        EXPECT_TRUE(std::equal(in.begin(), in.end(), buf.begin())) << n;
    }
}

TEST(Pack7, CapacityChecks) {
    u8 in[7] = {1, 2, 3, 4, 5, 6, 7};
    u8 out[16];
    u32 n = 0;
    EXPECT_EQ(0, cipher_pack7(in, 7, out, 7, &n));  // needs 8
    EXPECT_EQ(1, cipher_pack7(in, 7, out, 8, &n));
    EXPECT_EQ(0, cipher_unpack7(out, 8, in, 6, &n));  // needs 7
    EXPECT_EQ(1, cipher_unpack7(out, 8, in, 7, &n));
    // A null input with a nonzero length is refused even with room to spare.
    EXPECT_EQ(0, cipher_pack7(nullptr, 3, out, 16, &n));
}

// The 20 bytes encrypt to 24. If none of those is zero they are kept as they are with a 0xFE tail,
// giving 25 bytes; otherwise they are seven-bit packed to 28 bytes with a 0xFF tail, giving 29.
TEST(ZeroFree, RoundTripsAndTailBytes) {
    int packed = 0, plain = 0;
    for (u32 seed = 0; seed < 40; seed++) {
        auto in = pattern(20, seed);
        u8 out[64];
        u32 len = sizeof out;
        ASSERT_EQ(1, cipher_zero_free_encrypt(in.data(), 20, out, &len));
        // The tail byte is left out of the check; it is 0xFE or 0xFF in both forms.
        EXPECT_EQ(0, cipher_has_zero_byte(out, len - 1));
        if (out[len - 1] == 0xFF) {
            packed++;
            EXPECT_EQ((8u * 24 + 6) / 7 + 1, len);
        } else {
            ASSERT_EQ(0xFE, out[len - 1]);
            plain++;
            EXPECT_EQ(25u, len);
        }
        u8 back[64];
        u32 blen = sizeof back;
        ASSERT_EQ(1, cipher_zero_free_decrypt(out, len, back, &blen));
        ASSERT_EQ(20u, blen);
        EXPECT_EQ(0, memcmp(back, in.data(), 20));
    }
    // 24 random bytes hold a zero byte about one time in ten: both forms occur.
    EXPECT_GT(packed, 0);
    EXPECT_GT(plain, 0);
}

TEST(ZeroFree, Failures) {
    u8 in[20] = {0};
    u8 out[64];
    u32 len = 24;  // the cipher text alone fills it, no room for the tail
    // Room for 24 is one short of the 25 bytes that the smaller form needs.
    EXPECT_EQ(0, cipher_zero_free_encrypt(in, 20, out, &len));
    len = 0;
    EXPECT_EQ(0, cipher_zero_free_decrypt(in, 0, out, &len));
    u8 odd[6] = {1, 2, 3, 4, 5, 0xFE};  // five bytes are no whole DES block
    len = sizeof out;
    EXPECT_EQ(0, cipher_zero_free_decrypt(odd, 6, out, &len));
}

TEST(Text48, PrintableDeterministicAndKeyed) {
    char a[49], b[49], c[49];
    // The same number and text give the same 48 characters, and a different number gives others.
    ASSERT_EQ(1, cipher_text48_make(12345, "hello", a));
    ASSERT_EQ(1, cipher_text48_make(12345, "hello", b));
    ASSERT_EQ(1, cipher_text48_make(12346, "hello", c));
    EXPECT_EQ(48u, strlen(a));
    EXPECT_STREQ(a, b);
    EXPECT_STRNE(a, c);
    for (int i = 0; i < 48; i++) {
        EXPECT_GE(a[i], 33);
        EXPECT_LE(a[i], 126);
        EXPECT_NE('\'', a[i]);
        EXPECT_NE('"', a[i]);
    }
    char h[49];
    // The 0x7F fill shows whether the hex form writes past its 48 bytes.
    memset(h, 0x7F, sizeof h);
    ASSERT_EQ(1, cipher_text48_make_hex(12345, "hello", h));
    EXPECT_EQ(0x7F, h[48]);  // no terminator
    EXPECT_NE(std::string(a), std::string(h, 48));
    // The text may be up to 48 characters long; 49 is refused.
    EXPECT_EQ(1, cipher_text48_make(1, std::string(48, 'x').c_str(), a));
    EXPECT_EQ(0, cipher_text48_make(1, std::string(49, 'x').c_str(), a));
    EXPECT_EQ(0, cipher_text48_make(1, nullptr, a));
}

TEST(RandomText, DigitsAndLettersOnly) {
    char t[300];
    memset(t, 0, sizeof t);
    ASSERT_EQ(1, cipher_random_text(t, 299));
    int digits = 0, upper = 0, lower = 0;
    for (int i = 0; i < 299; i++) {
        // All 299 characters must be letters or digits, and with that many, digits, upper case and
        // lower case each show up.
        ASSERT_TRUE(isalnum(static_cast<unsigned char>(t[i]))) << i;
        digits += isdigit(static_cast<unsigned char>(t[i])) != 0;
        upper += isupper(static_cast<unsigned char>(t[i])) != 0;
        lower += islower(static_cast<unsigned char>(t[i])) != 0;
    }
    EXPECT_EQ(0, t[299]);
    EXPECT_GT(digits, 0);
    EXPECT_GT(upper, 0);
    EXPECT_GT(lower, 0);
    char u[300] = {0};
    // A second call must give a different text.
    cipher_random_text(u, 299);
    EXPECT_NE(std::string(t), std::string(u));
}

}  // namespace
