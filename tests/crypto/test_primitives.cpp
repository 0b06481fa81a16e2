// AES, MD5 and RC4 against their published vectors, and the two AES paths
// against each other.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/cipher_aes.h"
#include "crypto_test_util.h"

using zt_crypto_test::hex;
using zt_crypto_test::pattern;
using zt_crypto_test::unhex;

namespace {

// One known answer: the key in hex, the round count its length must give (10, 12 or 14 for 16, 24
// or 32 bytes) and the block that the fixed plain text encrypts to.
struct AesVector {
    const char* key;
    i32 rounds;
    const char* cipher;
};

// FIPS-197 appendix C, plain text 00112233445566778899aabbccddeeff.
const AesVector kFips197[] = {
    {"000102030405060708090a0b0c0d0e0f", 10, "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", 12, "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 14,
     "8ea2b7ca516745bfeafc49904b496089"},
};

TEST(Aes, Fips197AppendixC) {
    const auto plain = unhex("00112233445566778899aabbccddeeff");
    for (const auto& v : kFips197) {
        SCOPED_TRACE(v.key);
        auto key = unhex(v.key);
        cipher_aes_key_t ek, dk;
        // Both schedules are built from one key, and each must report the round count for that key
        // length.
        ASSERT_EQ(1, cipher_aes_set_encrypt_key(key.data(), static_cast<u32>(key.size()), &ek));
        ASSERT_EQ(1, cipher_aes_set_decrypt_key(key.data(), static_cast<u32>(key.size()), &dk));
        EXPECT_EQ(v.rounds, ek.rounds);
        EXPECT_EQ(v.rounds, dk.rounds);
        u8 c[16], p[16];
        cipher_aes_encrypt_block(plain.data(), c, &ek);
        EXPECT_EQ(v.cipher, hex(c, 16));
        cipher_aes_decrypt_block(c, p, &dk);
        EXPECT_EQ(hex(plain), hex(p, 16));
        // Unaligned and in place.
        u8 buf[17];
        // Offset by one byte so the block is misaligned, then encrypted onto itself.
        memcpy(buf + 1, plain.data(), 16);
        cipher_aes_encrypt_block(buf + 1, buf + 1, &ek);
        EXPECT_EQ(v.cipher, hex(buf + 1, 16));
    }
}

TEST(Aes, ScheduleWordsFollowFips197KeyExpansion) {
    // FIPS-197 appendix A.1: the first key byte is the top byte of w[0].
    auto key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
    cipher_aes_key_t ek;
    ASSERT_EQ(1, cipher_aes_set_encrypt_key(key.data(), 16, &ek));
    // Words hold the key bytes big-endian. rd_key[4] starts the first round key, and rd_key[43] is
    // the last word of a ten-round schedule: four words for each of eleven round keys.
    EXPECT_EQ(0x2b7e1516u, ek.rd_key[0]);
    EXPECT_EQ(0xa0fafe17u, ek.rd_key[4]);
    EXPECT_EQ(0xb6630ca6u, ek.rd_key[43]);
    // The decryption schedule starts with the last round key, and its inner
    // round keys went through InvMixColumns.
    cipher_aes_key_t dk;
    ASSERT_EQ(1, cipher_aes_set_decrypt_key(key.data(), 16, &dk));
    // Word 40 starts the last of the eleven round keys, so at both ends the two schedules hold the
    // same keys in reverse order.
    EXPECT_EQ(ek.rd_key[40], dk.rd_key[0]);
    EXPECT_EQ(ek.rd_key[0], dk.rd_key[40]);
    EXPECT_NE(ek.rd_key[36], dk.rd_key[4]);
}

TEST(Aes, RefusedKeysLeaveTheScheduleUntouched) {
    u8 key[32] = {1};
    cipher_aes_key_t k;
    // The 0xA5 fill lets the check below see whether a refused call wrote anything.
    memset(&k, 0xA5, sizeof k);
    struct {
        const u8* key;
        u32 len;
    } cases[] = {{key, 20}, {key, 0}, {key, 33}, {nullptr, 16}};
    for (const auto& c : cases) {
        EXPECT_EQ(0, cipher_aes_set_encrypt_key(c.key, c.len, &k)) << c.len;
        EXPECT_EQ(0, cipher_aes_set_decrypt_key(c.key, c.len, &k)) << c.len;
        EXPECT_EQ(static_cast<i32>(0xA5A5A5A5), k.rounds);
    }
    EXPECT_EQ(0, cipher_aes_set_encrypt_key(key, 16, nullptr));
}

// Every whole-buffer mode gives the same bytes on both paths, in place too.
TEST(Aes, InstructionPathMatchesPortable) {
    if (!cipher_aes_hw_available()) GTEST_SKIP() << "no AES instructions on this processor";
    // The current choice is saved and restored at the end, so the other tests run on the path they
    // started with.
    int prev = cipher_aes_hw_selected();
    const auto iv = pattern(16, 99);
    for (u32 klen : {16u, 24u, 32u}) {
        auto key = pattern(klen, klen);
        cipher_aes_key_t ek, dk;
        cipher_aes_set_encrypt_key(key.data(), klen, &ek);
        cipher_aes_set_decrypt_key(key.data(), klen, &dk);
        // The sizes sit on either side of the 16-byte block and of 128; 4099 leaves three bytes
        // past 256 whole blocks.
        for (size_t n : {0u, 1u, 15u, 16u, 17u, 127u, 128u, 129u, 4099u}) {
            auto in = pattern(n, static_cast<u32>(n + klen));
            // ECB and CBC take a count of whole blocks, so tail bytes stay as they were; CFB and
            // OFB take the byte count.
            size_t blocks = n / 16;
            std::vector<std::vector<u8>> outs[2];
            for (int hw = 0; hw < 2; hw++) {
                cipher_aes_hw_select(hw);
                ASSERT_EQ(hw, cipher_aes_hw_selected());
                std::vector<u8> o(n + 16);
                // Each mode runs in place on a copy of the input with 16 spare bytes. Its result
                // is appended in run order, so the lists for the two paths line up mode by mode.
                auto run = [&](auto fn) {
                    std::vector<u8> r = in;
                    r.resize(n + 16);
                    fn(r.data());  // in place
                    outs[hw].push_back(r);
                };
                run([&](u8* b) { cipher_aes_ecb_encrypt(&ek, b, b, blocks); });
                run([&](u8* b) { cipher_aes_ecb_decrypt(&dk, b, b, blocks); });
                run([&](u8* b) {
                    u8 ch[16];
                    memcpy(ch, iv.data(), 16);
                    cipher_aes_cbc_encrypt(&ek, ch, b, b, blocks);
                    // The chaining value after the call is stored past the data, so both paths
                    // must also leave the same one.
                    memcpy(b + n, ch, 16);
                });
                run([&](u8* b) {
                    u8 ch[16];
                    memcpy(ch, iv.data(), 16);
                    cipher_aes_cbc_decrypt(&dk, ch, b, b, blocks);
                    memcpy(b + n, ch, 16);
                });
                run([&](u8* b) { cipher_aes_cfb_encrypt(&ek, iv.data(), b, b, n); });
                // CFB decryption uses the encryption schedule, because CFB only runs the cipher
                // forward.
                run([&](u8* b) { cipher_aes_cfb_decrypt(&ek, iv.data(), b, b, n); });
                run([&](u8* b) { cipher_aes_ofb(&ek, iv.data(), b, b, n); });
            }
            for (size_t m = 0; m < outs[0].size(); m++)
                EXPECT_EQ(hex(outs[0][m]), hex(outs[1][m])) << "key " << klen << " n " << n << " mode " << m;
        }
    }
    cipher_aes_hw_select(prev);
}

TEST(Aes, SelectingTheInstructionsWithoutThemKeepsPortable) {
    // The returned previous choice is used to restore the selection afterwards.
    int prev = cipher_aes_hw_select(0);
    EXPECT_EQ(0, cipher_aes_hw_selected());
    // Asking for the instructions selects them only when the processor has them; otherwise the
    // portable path stays selected.
    cipher_aes_hw_select(1);
    EXPECT_EQ(cipher_aes_hw_available(), cipher_aes_hw_selected());
    cipher_aes_hw_select(prev);
}

const std::pair<const char*, const char*> kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890"
     "1234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321Suite) {
    for (const auto& [text, digest] : kRfc1321) {
        cipher_md5_ctx_t ctx;
        cipher_md5_init(&ctx);
        // Each text goes in as one update of its strlen bytes, so the empty text gives the digest
        // of no input.
        cipher_md5_update(&ctx, reinterpret_cast<const u8*>(text), strlen(text));
        u8 d[16];
        cipher_md5_final(d, &ctx);
        EXPECT_EQ(digest, hex(d, 16)) << '"' << text << '"';
    }
}

TEST(Md5, PiecewiseUpdatesAndFinalWipe) {
    static_assert(sizeof(cipher_md5_ctx_t) == 88);
    // Pieces that cross the 64-byte block edge in every way.
    const char* text = kRfc1321[6].first;
    size_t n = strlen(text);
    // Steps of 1, 3 and 63 cross the block edge in mid-piece, 64 lands on it and 65 overruns it;
    // the last piece is whatever is left.
    for (size_t step : {1u, 3u, 63u, 64u, 65u}) {
        cipher_md5_ctx_t ctx;
        cipher_md5_init(&ctx);
        for (size_t i = 0; i < n; i += step)
            cipher_md5_update(&ctx, reinterpret_cast<const u8*>(text) + i, std::min(step, n - i));
        u8 d[16];
        cipher_md5_final(d, &ctx);
        EXPECT_EQ(kRfc1321[6].second, hex(d, 16)) << step;
        // After final, the whole 88-byte context must be zero.
        std::vector<u8> zero(sizeof ctx, 0);
        EXPECT_EQ(0, memcmp(&ctx, zero.data(), sizeof ctx));
    }
}

TEST(Md5, BitCountSpansBothWords) {
    cipher_md5_ctx_t ctx;
    cipher_md5_init(&ctx);
    ctx.count[0] = 0xFFFFFFF8u;  // one byte short of 2^32 bits
    // The count is in bits over two 32-bit words: 0xFFFFFFF8 plus the 16 bits of two bytes is 2^32
    // + 8, so the low word wraps to 8 and the high word becomes 1.
    cipher_md5_update(&ctx, reinterpret_cast<const u8*>("ab"), 2);
    EXPECT_EQ(8u, ctx.count[0]);
    EXPECT_EQ(1u, ctx.count[1]);
}

struct Rc4Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Known answers with text keys; each key is passed by its strlen, and the plain texts run from 5
// to 14 bytes.
const Rc4Vector kRc4[] = {
    {"Key", "Plaintext", "bbf316e8d940af0ad3"},
    {"Wiki", "pedia", "1021bf0420"},
    {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
};

TEST(Rc4, PublishedVectorsAndSplitCalls) {
    static_assert(sizeof(cipher_rc4_key_t) == 1032);
    for (const auto& v : kRc4) {
        size_t n = strlen(v.plain);
        const u8* p = reinterpret_cast<const u8*>(v.plain);
        cipher_rc4_key_t st;
        ASSERT_EQ(1, cipher_rc4_set_key(reinterpret_cast<const u8*>(v.key),
                                        static_cast<u32>(strlen(v.key)), &st));
        std::vector<u8> out(n);
        // The split comes after two bytes, and the second call must carry on the key stream where
        // the first stopped.
        cipher_rc4_crypt(p, 2, out.data(), &st);
        cipher_rc4_crypt(p + 2, n - 2, out.data() + 2, &st);
        EXPECT_EQ(v.cipher, hex(out)) << v.key;

        std::vector<u8> once(n);
        ASSERT_EQ(1, cipher_rc4_oneshot(p, n, once.data(), reinterpret_cast<const u8*>(v.key),
                                        static_cast<u32>(strlen(v.key))));
        EXPECT_EQ(v.cipher, hex(once));

        // The key is set again because the calls above have moved the state along; decrypting the
        // one-shot output in place must give back the text.
        cipher_rc4_set_key(reinterpret_cast<const u8*>(v.key), static_cast<u32>(strlen(v.key)), &st);
        cipher_rc4_decrypt(once.data(), n, once.data(), &st);  // in place
        EXPECT_EQ(std::string(v.plain), std::string(once.begin(), once.end()));
    }
}

TEST(Rc4, LongStreamSplitAtOddPlaces) {
    auto key = pattern(16, 7);
    auto in = pattern(1001, 8);
    cipher_rc4_key_t a, b;
    cipher_rc4_set_key(key.data(), 16, &a);
    cipher_rc4_set_key(key.data(), 16, &b);
    std::vector<u8> one(in.size()), two(in.size());
    cipher_rc4_crypt(in.data(), in.size(), one.data(), &a);
    // A split at 13 must give the same 1001 bytes as one call over all of them.
    cipher_rc4_crypt(in.data(), 13, two.data(), &b);
    cipher_rc4_crypt(in.data() + 13, in.size() - 13, two.data() + 13, &b);
    EXPECT_EQ(one, two);
    EXPECT_NE(in, one);
}

TEST(Rc4, EmptyKeyIsRefused) {
    u8 k = 1;
    cipher_rc4_key_t st;
    u8 out[4];
    // A zero-length key and a null key are refused, and the one-shot call refuses a zero-length
    // key as well.
    EXPECT_EQ(0, cipher_rc4_set_key(&k, 0, &st));
    EXPECT_EQ(0, cipher_rc4_set_key(nullptr, 5, &st));
    EXPECT_EQ(0, cipher_rc4_oneshot(&k, 1, out, &k, 0));
}

}  // namespace
