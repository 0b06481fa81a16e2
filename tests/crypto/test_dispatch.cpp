// The cipher and hash dispatch: the id table, the modes against OpenSSL's
// EVP, padding and capacity failures, hashes and the default key.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/cipher.h"
#include "crypto/cipher_aes.h"
#include "crypto_test_util.h"

using zt_crypto_test::EnvGuard;
using zt_crypto_test::hex;
using zt_crypto_test::pattern;
using zt_crypto_test::unhex;

namespace {

// An empty key vector passes nullptr, which selects the default key; the output buffer has 32
// bytes to spare for padding and is cut to the result, or emptied when the result is 0 or
// negative.
std::vector<u8> run(bool encrypt, cipher_alg_id_t id, const std::vector<u8>& key,
                    const std::vector<u8>& in, i32* result) {
    std::vector<u8> out(in.size() + 32);
    auto fn = encrypt ? cipher_encrypt : cipher_decrypt;
    i32 r = fn(id, key.empty() ? nullptr : key.data(), static_cast<u32>(key.size()), in.data(),
               static_cast<u32>(in.size()), out.data(), static_cast<u32>(out.size()));
    // Callers that need the code, such as -1 for refused input, read it here, because an empty
    // vector cannot tell failure from empty output.
    if (result != nullptr) *result = r;
    out.resize(r > 0 ? static_cast<size_t>(r) : 0);
    return out;
}

std::vector<u8> enc(cipher_alg_id_t id, const std::vector<u8>& key, const std::vector<u8>& in,
                    i32* result = nullptr) {
    return run(true, id, key, in, result);
}

std::vector<u8> dec(cipher_alg_id_t id, const std::vector<u8>& key, const std::vector<u8>& in,
                    i32* result = nullptr) {
    return run(false, id, key, in, result);
}

// Each row gives the block size of the family, the key size and the output size for 17 bytes:
// padded modes round up to a whole block (24 or 32), feedback modes and 4096 keep 17, and hashes,
// ids without a mode and unknown ids give -1.
TEST(CipherIds, Table) {
    struct Row {
        cipher_alg_id_t id;
        u32 block;
        u32 key;
        i64 out_of_17;
    } rows[] = {
        {129, 8, 8, 24},       {130, 8, 8, 24},       {132, 8, 8, 17},       {136, 8, 8, 17},
        {257, 8, 16, 24},      {260, 8, 16, 17},      {513, 16, 16, 32},     {514, 16, 16, 32},
        {516, 16, 16, 17},     {1028, 16, 24, 17},    {1032, 16, 24, 17},    {2049, 16, 32, 32},
        {2052, 16, 32, 17},    {4096, 0, 16, 17},     {4100, 0, 16, 17},     {4352, 0, 0, -1},
        {4608, 0, 0, -1},      {2048, 16, 32, -1},    {2051, 16, 32, -1},    {64, 0, 0, -1},
        {0x1300, 0, 0, -1},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.block, cipher_block_size(cipher_family(r.id))) << r.id;
        EXPECT_EQ(r.key, cipher_key_size(r.id)) << r.id;
        EXPECT_EQ(r.out_of_17, cipher_out_size(r.id, 17)) << r.id;
    }
    // Padded ECB always adds a block: 0 bytes give 16 and 16 bytes give 32.
    EXPECT_EQ(16, cipher_out_size(2049, 0));
    EXPECT_EQ(32, cipher_out_size(2049, 16));
    // MD5 and SHA-1 carry the RC4 bit but are hashes, not RC4.
    EXPECT_EQ(CIPHER_MD5, cipher_family(4352 | CIPHER_MODE_CFB));
    EXPECT_EQ(CIPHER_MODE_CFB, cipher_mode(4352 | CIPHER_MODE_CFB));
}

// The dispatch's bytes equal OpenSSL's for every family and mode.
class EvpCrossCheck : public ::testing::Test {
protected:
    // Both stay loaded for the whole program: with a provider loaded by
    // hand, OpenSSL no longer falls back to its default one by itself.
    static void SetUpTestSuite() {
        // The legacy provider supplies single DES (see the assertion below), and loading the
        // default provider next to it keeps AES and the others fetchable.
        legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
        default_ = OSSL_PROVIDER_load(nullptr, "default");
    }
    static OSSL_PROVIDER* legacy_;
    static OSSL_PROVIDER* default_;
};

OSSL_PROVIDER* EvpCrossCheck::legacy_ = nullptr;
OSSL_PROVIDER* EvpCrossCheck::default_ = nullptr;

// Uses the dispatch's cipher_default_iv as the IV and EVP's default padding, so its output matches
// the dispatch byte for byte; a fetch failure returns an empty vector after recording the failure.
std::vector<u8> evp_encrypt(const char* name, const std::vector<u8>& key, const std::vector<u8>& in) {
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EXPECT_NE(nullptr, c) << name;
    if (c == nullptr) return {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<u8> out(in.size() + 32);
    int n1 = 0, n2 = 0;
    EXPECT_EQ(1, EVP_EncryptInit_ex2(ctx, c, key.data(), cipher_default_iv, nullptr));
    EXPECT_EQ(1, EVP_EncryptUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())));
    EXPECT_EQ(1, EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2));
    out.resize(static_cast<size_t>(n1 + n2));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
    return out;
}

TEST_F(EvpCrossCheck, EveryFamilyModeAndLength) {
    ASSERT_NE(nullptr, legacy_) << "OpenSSL's legacy provider holds single DES";
    struct Row {
        cipher_alg_id_t id;
        const char* evp;
    } rows[] = {
        {513, "AES-128-ECB"},  {514, "AES-128-CBC"},  {516, "AES-128-CFB"},  {520, "AES-128-OFB"},
        {1025, "AES-192-ECB"}, {1026, "AES-192-CBC"}, {1028, "AES-192-CFB"}, {1032, "AES-192-OFB"},
        {2049, "AES-256-ECB"}, {2050, "AES-256-CBC"}, {2052, "AES-256-CFB"}, {2056, "AES-256-OFB"},
        {129, "DES-ECB"},      {130, "DES-CBC"},      {132, "DES-CFB"},      {136, "DES-OFB"},
        {257, "DES-EDE-ECB"},  {258, "DES-EDE-CBC"},  {260, "DES-EDE-CFB"},  {264, "DES-EDE-OFB"},
        {4096, "RC4"},
    };
    // Lengths cover empty input, part of a block, one and two block edges, and a large input.
    const size_t lengths[] = {0, 1, 15, 16, 17, 1000000};
    // Each id takes the first key-size bytes of one 32-byte key.
    const auto key = pattern(32, 2024);
    // Every AES implementation from 0 up to cipher_aes_hw_available() is checked, and the previous
    // selection is restored afterwards.
    int prev = cipher_aes_hw_selected();
    for (int hw = 0; hw <= cipher_aes_hw_available(); hw++) {
        cipher_aes_hw_select(hw);
        for (const auto& r : rows) {
            std::vector<u8> k(key.begin(), key.begin() + cipher_key_size(r.id));
            for (size_t n : lengths) {
                SCOPED_TRACE(std::string(r.evp) + " length " + std::to_string(n) + " hw " +
                             std::to_string(hw));
                auto in = pattern(n, static_cast<u32>(n) + r.id);
                i32 er = 0, dr = 0;
                auto c = enc(r.id, k, in, &er);
                // The reported length must also equal cipher_out_size for the same id and length.
                ASSERT_EQ(static_cast<i64>(er), cipher_out_size(r.id, static_cast<u32>(n)));
                auto expect = evp_encrypt(r.evp, k, in);
                ASSERT_EQ(expect.size(), c.size());
                ASSERT_TRUE(expect == c);
                auto p = dec(r.id, k, c, &dr);
                // Decryption must return exactly n bytes and the original input.
                ASSERT_EQ(static_cast<i32>(n), dr);
                ASSERT_TRUE(p == in);
            }
        }
    }
    cipher_aes_hw_select(prev);
}

// Splitting one cipher feedback input in two gives a first half matching the prefix of the whole,
// but a second half that does not, while repeating the second call gives the same bytes.
TEST(CipherModes, CfbIsRestartedFromTheIvOnEveryCall) {
    auto key = pattern(32, 1);
    auto in = pattern(100, 2);
    auto a = enc(2052, key, in);
    std::vector<u8> half1(in.begin(), in.begin() + 50), half2(in.begin() + 50, in.end());
    auto b1 = enc(2052, key, half1);
    auto b2 = enc(2052, key, half2);
    EXPECT_TRUE(std::equal(b1.begin(), b1.end(), a.begin()));
    // The second call starts again from the IV, not where the first ended.
    EXPECT_FALSE(std::equal(b2.begin(), b2.end(), a.begin() + 50));
    EXPECT_TRUE(b2 == enc(2052, key, half2));
}

TEST(CipherModes, EachInputOfABatchIsEncryptedAsItsOwnCall) {
    auto key = pattern(32, 9);
    // A count takes the first count entries, so the 1 MiB input is always first and a zero-length
    // input appears from count 4 on.
    const size_t lens[] = {1048576, 0, 15, 16, 17, 4096, 1, 1000, 33};
    for (int hw : {1, 0}) {
        // Both the AES instruction path and the portable one are tried; the previous selection is
        // saved and restored for each.
        int was = cipher_aes_hw_select(hw);
        SCOPED_TRACE(cipher_aes_hw_selected() ? "AES instructions" : "portable");
        // AES-256, AES-128 and AES-192 in cipher feedback, AES-256 and DES in
        // output feedback, DES in cipher feedback.
        for (cipher_alg_id_t id : {2052u, 516u, 1028u, 2056u, 136u, 132u}) {
            for (u32 count : {0u, 1u, 4u, 5u, 9u}) {
                std::vector<std::vector<u8>> in(count), out(count);
                std::vector<const u8*> ip(count);
                std::vector<u8*> op(count);
                std::vector<u32> len(count);
                for (u32 i = 0; i < count; i++) {
                    in[i] = pattern(lens[i], id + i);
                    // Every other input is encrypted in place.
                    out[i] = i % 2 == 1 ? in[i] : std::vector<u8>(lens[i] + 1, 0xEE);
                    ip[i] = i % 2 == 1 ? out[i].data() : in[i].data();
                    op[i] = out[i].data();
                    len[i] = static_cast<u32>(lens[i]);
                }
                ASSERT_EQ(cipher_encrypt_each(id, key.data(), 32, count, ip.data(), len.data(), op.data()), 1)
                    << id << " " << count;
                for (u32 i = 0; i < count; i++) {
                    std::vector<u8> got(out[i].begin(), out[i].begin() + static_cast<long>(lens[i]));
                    // Each batch output must equal a separate cipher_encrypt call on that input
                    // alone.
                    EXPECT_TRUE(got == enc(id, key, in[i])) << id << " " << count << " " << i;
                    if (i % 2 == 0) {
                        EXPECT_EQ(out[i][lens[i]], 0xEE) << id << " " << i;
                    }
                }
            }
        }
        cipher_aes_hw_select(was);
    }
    // Modes whose output is longer than the input, and missing buffers.
    auto in = pattern(32, 3);
    std::vector<u8> out(64);
    const u8* ip[1] = {in.data()};
    u8* op[1] = {out.data()};
    u32 len[1] = {32};
    // Per the table these are AES-256 ECB and CBC and DES ECB, whose output outgrows the input, so
    // the batch call refuses them with 0.
    for (cipher_alg_id_t id : {2049u, 2050u, 129u}) EXPECT_EQ(cipher_encrypt_each(id, key.data(), 32, 1, ip, len, op), 0);
    EXPECT_EQ(cipher_encrypt_each(2052, key.data(), 32, 1, nullptr, len, op), 0);
    const u8* none[4] = {in.data(), nullptr, in.data(), in.data()};
    u8* outs[4] = {out.data(), out.data(), out.data(), out.data()};
    u32 lens4[4] = {16, 16, 16, 16};
    // One null input among four fails the whole batch.
    EXPECT_EQ(cipher_encrypt_each(2052, key.data(), 32, 4, none, lens4, outs), 0);
    // An empty batch succeeds even with null arrays.
    EXPECT_EQ(cipher_encrypt_each(2052, key.data(), 32, 0, nullptr, nullptr, nullptr), 1);
}

TEST(CipherModes, InPlaceBuffers) {
    auto key = pattern(32, 5);
    // The buffer is 80 bytes, room for 64 bytes padded to a whole AES block; both directions read
    // from and write to the same memory.
    for (cipher_alg_id_t id : {2049u, 2050u, 2052u, 2056u, 130u, 260u, 4096u}) {
        auto in = pattern(64, id);
        std::vector<u8> buf(in);
        buf.resize(80);
        i32 n = cipher_encrypt(id, key.data(), 32, buf.data(), 64, buf.data(), 80);
        ASSERT_GT(n, 0) << id;
        EXPECT_TRUE(std::vector<u8>(buf.begin(), buf.begin() + n) == enc(id, key, in)) << id;
        i32 m = cipher_decrypt(id, key.data(), 32, buf.data(), static_cast<u32>(n), buf.data(), 80);
        ASSERT_EQ(64, m) << id;
        EXPECT_TRUE(std::equal(in.begin(), in.end(), buf.begin())) << id;
    }
}

TEST(CipherModes, PaddingEdges) {
    auto key = pattern(32, 3);
    // 16 bytes of AES ECB give 32: the last block is 16 bytes of value 16.
    auto in = pattern(16, 4);
    auto c = enc(2049, key, in);
    ASSERT_EQ(32u, c.size());
    // The last block is decrypted with the bare AES key schedule, so the padding bytes are seen
    // before the dispatch removes them.
    cipher_aes_key_t dk;
    cipher_aes_set_decrypt_key(key.data(), 32, &dk);
    u8 last[16];
    cipher_aes_decrypt_block(c.data() + 16, last, &dk);
    EXPECT_EQ(std::string(16, '\x10'), std::string(last, last + 16));
    EXPECT_TRUE(dec(2049, key, c) == in);

    // DES CBC of nothing is one block of value 8, which decrypts to nothing.
    i32 r = 0;
    auto e = enc(130, key, {}, &r);
    ASSERT_EQ(8, r);
    auto d = dec(130, key, e, &r);
    EXPECT_EQ(0, r);
    EXPECT_TRUE(d.empty());
}

// Decrypted padding outside 1..block size, or no whole blocks, fail.
TEST(CipherModes, BadPaddingAndLengthsFail) {
    auto key = pattern(32, 6);
    cipher_schedule_t s;
    // forge encrypts a single block with plain ECB and no padding, so decryption sees a final byte
    // of our choosing.
    auto forge = [&](cipher_alg_id_t id, u8 pad_byte) {
        // One block whose plain text ends in pad_byte.
        std::vector<u8> plain(16, 0x33);
        plain[15] = pad_byte;
        std::vector<u8> out(16);
        cipher_key_setup(id, key.data(), &s, 1);
        cipher_aes_ecb_encrypt(&s.aes, plain.data(), out.data(), 1);
        return out;
    };
    i32 r = 0;
    // Final bytes 0, 17 and 0xFF lie outside 1..16 and fail; 16 strips the whole block, leaving 0
    // bytes, and 1 leaves 15.
    for (u8 bad : {u8{0}, u8{17}, u8{0xFF}}) {
        dec(2049, key, forge(2049, bad), &r);
        EXPECT_EQ(-1, r) << int(bad);
    }
    dec(2049, key, forge(2049, 16), &r);
    EXPECT_EQ(0, r);
    dec(2049, key, forge(2049, 1), &r);
    EXPECT_EQ(15, r);
    struct {
        cipher_alg_id_t id;
        size_t len;
        i32 expect;
    } lengths[] = {{2049, 0, -1}, {2049, 15, -1}, {2049, 17, -1}, {2050, 0, 0},
                   {2050, 31, -1}, {129, 7, -1},  {258, 12, -1}};
    for (const auto& l : lengths) {
        dec(l.id, key, pattern(l.len, 1), &r);
        EXPECT_EQ(l.expect, r) << l.id << " " << l.len;
    }
}

TEST(CipherModes, OutputCapacityIsChecked) {
    auto key = pattern(32, 7);
    auto in = pattern(40, 8);
    u8 out[64];
    struct {
        cipher_alg_id_t id;
        u32 need;
    } cases[] = {{2049, 48}, {2050, 48}, {2052, 40}, {2056, 40}, {129, 48}, {4096, 40}};
    for (const auto& c : cases) {
        EXPECT_EQ(-1, cipher_encrypt(c.id, key.data(), 32, in.data(), 40, out, c.need - 1)) << c.id;
        EXPECT_EQ(static_cast<i32>(c.need), cipher_encrypt(c.id, key.data(), 32, in.data(), 40, out, c.need))
            << c.id;
        // Decryption needs room for the plain text only.
        u8 plain[64];
        EXPECT_EQ(-1, cipher_decrypt(c.id, key.data(), 32, out, c.need, plain, 39)) << c.id;
        EXPECT_EQ(40, cipher_decrypt(c.id, key.data(), 32, out, c.need, plain, 40)) << c.id;
    }
}

TEST(CipherModes, RefusedArguments) {
    u8 buf[32] = {0};
    u32 io = 32;
    cipher_schedule_t s;
    ASSERT_EQ(1, cipher_key_setup(2052, buf, &s, 1));
    // Each null argument in turn makes the mode call return 0.
    EXPECT_EQ(0, cipher_mode_encrypt(2052, nullptr, 16, buf, &io, &s, nullptr));
    EXPECT_EQ(0, cipher_mode_encrypt(2052, buf, 16, nullptr, &io, &s, nullptr));
    EXPECT_EQ(0, cipher_mode_encrypt(2052, buf, 16, buf, nullptr, &s, nullptr));
    EXPECT_EQ(0, cipher_mode_encrypt(2052, buf, 16, buf, &io, nullptr, nullptr));
    EXPECT_EQ(0, cipher_mode_encrypt(2048, buf, 16, buf, &io, &s, nullptr));  // no mode
    EXPECT_EQ(0, cipher_key_setup(4352, buf, &s, 1));                         // a hash
    EXPECT_EQ(0, cipher_key_setup(2052, nullptr, &s, 1));
    // Ids without a mode, an undefined mode value, hashes and unknown ids are refused in both
    // directions.
    for (cipher_alg_id_t id : {2048u, 2051u, 2064u, 4352u, 4608u, 64u, 0u}) {
        EXPECT_EQ(-1, cipher_encrypt(id, buf, 32, buf, 16, buf, 32)) << id;
        EXPECT_EQ(-1, cipher_decrypt(id, buf, 32, buf, 16, buf, 32)) << id;
    }
    // A null input is refused even with a valid id and key.
    EXPECT_EQ(-1, cipher_encrypt(2052, buf, 32, nullptr, 16, buf, 32));
}

TEST(CipherModes, KeyLengthArgumentIsNotRead) {
    auto key = pattern(32, 9);
    auto in = pattern(1000000, 10);
    std::vector<u8> a(in.size()), b(in.size());
    // Lengths 5 and 32 give the same million bytes, so the key size comes from the id (32 for 2052
    // in the table) and not from this argument.
    ASSERT_EQ(1000000, cipher_encrypt(2052, key.data(), 5, in.data(), 1000000, a.data(), 1000000));
    ASSERT_EQ(1000000, cipher_encrypt(2052, key.data(), 32, in.data(), 1000000, b.data(), 1000000));
    EXPECT_TRUE(a == b);
    // All 32 key bytes count.
    auto key2 = key;
    key2[31] ^= 1;
    EXPECT_FALSE(enc(2052, key2, in) == a);
    EXPECT_TRUE(dec(2052, key, a) == in);
}

TEST(CipherDefaultKey, NullKeyUsesTheDefaultKey) {
    // EnvGuard resets the variable afterwards; with it unset, loading picks the built-in default
    // key.
    EnvGuard env(CIPHER_DEFAULT_KEY_ENV);
    env.unset();
    ASSERT_EQ(1, cipher_default_key_load());
    auto in = pattern(33, 11);
    std::vector<u8> builtin(cipher_builtin_default_key, cipher_builtin_default_key + 32);
    EXPECT_TRUE(enc(2052, {}, in) == enc(2052, builtin, in));
    // A block cipher takes the first key-size bytes of the default key.
    EXPECT_TRUE(enc(129, {}, in) == enc(129, std::vector<u8>(builtin.begin(), builtin.begin() + 8), in));

    // The setting replaces it.
    std::string hexkey = hex(pattern(32, 12));
    // A 64-digit hex setting becomes the default key after the next load.
    env.set(hexkey.c_str());
    ASSERT_EQ(1, cipher_default_key_load());
    EXPECT_TRUE(enc(2052, {}, in) == enc(2052, pattern(32, 12), in));
    EXPECT_EQ(0, memcmp(cipher_default_key(), pattern(32, 12).data(), 32));

    // A malformed setting is refused, and no key is used in its place.
    for (const char* bad : {"", "00", "zz00000000000000000000000000000000000000000000000000000000000000",
                            "000000000000000000000000000000000000000000000000000000000000000000"}) {
        env.set(bad);
        EXPECT_EQ(0, cipher_default_key_load()) << bad;
        EXPECT_EQ(nullptr, cipher_default_key());
        u8 out[64];
        EXPECT_EQ(-1, cipher_encrypt(2052, nullptr, 0, in.data(), 33, out, sizeof out));
    }
    // Unsetting and reloading brings back the built-in key for later tests.
    env.unset();
    ASSERT_EQ(1, cipher_default_key_load());
}

TEST(CipherKeyHex, ParsesExactlySixtyFourDigits) {
    u8 out[32];
    // Upper- and lower-case digits are both accepted; hex() prints lower case, hence the expected
    // string.
    std::string upper = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
    ASSERT_EQ(1, cipher_key_from_hex(upper.c_str(), out));
    EXPECT_EQ("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", hex(out, 32));
    memset(out, 0x5A, sizeof out);
    // Too long, too short, a non-hex digit or a null string all return 0, and out[0] still holding
    // 0x5A shows nothing was written.
    EXPECT_EQ(0, cipher_key_from_hex((upper + "0").c_str(), out));
    EXPECT_EQ(0, cipher_key_from_hex(upper.substr(0, 63).c_str(), out));
    EXPECT_EQ(0, cipher_key_from_hex(("g" + upper.substr(1)).c_str(), out));
    EXPECT_EQ(0, cipher_key_from_hex(nullptr, out));
    EXPECT_EQ(0x5A, out[0]);
}

TEST(CipherHash, DigestsCapacitiesAndIds) {
    const u8* abc = reinterpret_cast<const u8*>("abc");
    u8 d[32];
    // 4352 gives 16 bytes and 4608 gives 20, here for the standard "abc" test vectors.
    EXPECT_EQ(16, cipher_hash(4352, abc, 3, d, 16));
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hex(d, 16));
    EXPECT_EQ(20, cipher_hash(4608, abc, 3, d, 32));
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", hex(d, 20));
    // A capacity one byte short returns 0, while an id that is not a hash returns -1.
    EXPECT_EQ(0, cipher_hash(4352, abc, 3, d, 15));
    EXPECT_EQ(0, cipher_hash(4608, abc, 3, d, 19));
    EXPECT_EQ(-1, cipher_hash(0x1300, abc, 3, d, 32));
    EXPECT_EQ(-1, cipher_hash(4096, abc, 3, d, 32));
    EXPECT_EQ(-1, cipher_hash(2052, abc, 3, d, 32));
    // Family by equality after the mask: mode bits do not change a hash.
    EXPECT_EQ(16, cipher_hash(4352 | 4, abc, 3, d, 16));
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hex(d, 16));
    // A null pointer with zero length is accepted as empty input.
    EXPECT_EQ(16, cipher_hash(4352, nullptr, 0, d, 16));
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", hex(d, 16));
}

TEST(CipherHash, IncrementalMatchesOneShot) {
    auto data = pattern(1000, 13);
    for (cipher_alg_id_t id : {4352u, 4608u}) {
        cipher_hash_ctx_t ctx;
        ASSERT_EQ(1, cipher_hash_init(id, &ctx));
        // 333 and 667 bytes split the 1000 unevenly, and the result must equal the one-shot
        // digest.
        cipher_hash_update(id, &ctx, data.data(), 333);
        cipher_hash_update(id, &ctx, data.data() + 333, 667);
        u8 a[20], b[20];
        i32 n = cipher_hash_final(id, &ctx, a, 20);
        EXPECT_EQ(n, cipher_hash(id, data.data(), 1000, b, 20));
        EXPECT_EQ(hex(b, n), hex(a, n));
    }
    cipher_hash_ctx_t ctx;
    // An id that is not a hash fails both init and final.
    EXPECT_EQ(0, cipher_hash_init(2052, &ctx));
    EXPECT_EQ(0, cipher_hash_final(2052, &ctx, nullptr, 20));
}

TEST(CipherHash, Verify) {
    const u8* abc = reinterpret_cast<const u8*>("abc");
    auto md5 = unhex("900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(1, cipher_hash_verify(4352, abc, 3, md5.data(), 16));
    md5[15] ^= 1;
    EXPECT_EQ(0, cipher_hash_verify(4352, abc, 3, md5.data(), 16));
    md5[15] ^= 1;
    // The given length must equal the digest length exactly; 15 and 20 fail even when the bytes
    // agree.
    EXPECT_EQ(0, cipher_hash_verify(4352, abc, 3, md5.data(), 15));
    EXPECT_EQ(0, cipher_hash_verify(4352, abc, 3, md5.data(), 20));
    // An empty digest proves nothing.
    EXPECT_EQ(0, cipher_hash_verify(4352, abc, 3, md5.data(), 0));
    // An unknown id never verifies.
    EXPECT_EQ(0, cipher_hash_verify(0x1300, abc, 3, md5.data(), 16));
}

// The set key of a backup is MD5(password) followed by MD5 of that digest;
// the dispatch's pieces give it from the published MD5 values.
TEST(CipherHash, SetKeyChainOfEmptyPassword) {
    u8 k[32];
    // The first half of k is the digest of the empty password and the second is the digest of that
    // first half.
    ASSERT_EQ(16, cipher_hash(4352, reinterpret_cast<const u8*>(""), 0, k, 16));
    ASSERT_EQ(16, cipher_hash(4352, k, 16, k + 16, 16));
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", hex(k, 16));
    cipher_md5_ctx_t c;
    // The second digest is recomputed with the low-level MD5 calls on the published constant,
    // cross-checking cipher_hash.
    cipher_md5_init(&c);
    cipher_md5_update(&c, unhex("d41d8cd98f00b204e9800998ecf8427e").data(), 16);
    u8 second[16];
    cipher_md5_final(second, &c);
    EXPECT_EQ(hex(second, 16), hex(k + 16, 16));
}

}  // namespace
