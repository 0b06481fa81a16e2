// The RSA key blob, RSA key pairs, the random pool and the key exchange.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/cipher_rsa.h"
#include "crypto_test_util.h"

using zt_crypto_test::hex;
using zt_crypto_test::unhex;

namespace {

std::string bn_hex(const BIGNUM* b) {
    if (b == nullptr) return "(null)";
    char* s = BN_bn2hex(b);
    std::string r(s);
    OPENSSL_free(s);
    return r;
}

std::vector<std::string> numbers(const RSA* k) {
    const BIGNUM *n, *e, *d, *p, *q, *dp, *dq, *qi;
    RSA_get0_key(k, &n, &e, &d);
    RSA_get0_factors(k, &p, &q);
    RSA_get0_crt_params(k, &dp, &dq, &qi);
    return {bn_hex(n), bn_hex(e), bn_hex(d), bn_hex(p), bn_hex(q), bn_hex(dp), bn_hex(dq), bn_hex(qi)};
}

// A toy key (n = 61 * 53) written field by field from the blob's layout:
// version, then (u32 length, big-endian bytes) for n, e, d, p, q, dmp1,
// dmq1, iqmp.
const char* kToyBlob =
    "00000000"          // 0: version
    "02000000" "0ca1"   // 4: n = 3233
    "01000000" "11"     // 10: e = 17
    "02000000" "0ac1"   // 15: d = 2753
    "01000000" "3d"     // 21: p = 61
    "01000000" "35"     // 26: q = 53
    "01000000" "35"     // 31: dmp1 = 53
    "01000000" "31"     // 36: dmq1 = 49
    "00000000";         // 41: iqmp = 0 has length 0 and no bytes

TEST(RsaBlob, LiteralLayout) {
    auto blob = unhex(kToyBlob);
    ASSERT_EQ(45u, blob.size());
    RSA* k = cipher_rsa_key_new();
    ASSERT_EQ(1, cipher_rsa_blob_read(k, blob.data(), static_cast<u32>(blob.size())));
    EXPECT_EQ((std::vector<std::string>{"0CA1", "11", "0AC1", "3D", "35", "35", "31", "0"}), numbers(k));
    u8 out[64];
    u32 len = 0;
    ASSERT_EQ(1, cipher_rsa_blob_write(k, out, sizeof out, &len));
    EXPECT_EQ(kToyBlob, hex(out, len));
    EXPECT_EQ(0, cipher_rsa_blob_write(k, out, len - 1, &len));
    cipher_rsa_key_free(k);
}

TEST(RsaBlob, TruncatedOverlongAndCraftedBlobsAreRefused) {
    auto blob = unhex(kToyBlob);
    RSA* k = cipher_rsa_key_new();
    for (size_t n = 0; n < blob.size(); n++)
        EXPECT_EQ(0, cipher_rsa_blob_read(k, blob.data(), static_cast<u32>(n))) << n;
    auto longer = blob;
    longer.push_back(0);
    EXPECT_EQ(0, cipher_rsa_blob_read(k, longer.data(), static_cast<u32>(longer.size())));
    // A length that runs past the end, including one that wraps.
    for (const char* len : {"03000000", "ffffffff", "fdffffff"}) {
        auto bad = blob;
        auto l = unhex(len);
        memcpy(bad.data() + 4, l.data(), 4);
        EXPECT_EQ(0, cipher_rsa_blob_read(k, bad.data(), static_cast<u32>(bad.size()))) << len;
    }
    // A key without a modulus is no key.
    auto zero_n = unhex("00000000" "00000000" "0100000011" "000000000000000000000000000000000000000000000000");
    EXPECT_EQ(0, cipher_rsa_blob_read(k, zero_n.data(), static_cast<u32>(zero_n.size())));
    EXPECT_EQ(0, cipher_rsa_blob_read(nullptr, blob.data(), static_cast<u32>(blob.size())));
    EXPECT_EQ(0, cipher_rsa_blob_read(k, nullptr, 45));
    // The refusals left the key without numbers.
    const BIGNUM* n = nullptr;
    RSA_get0_key(k, &n, nullptr, nullptr);
    EXPECT_EQ(nullptr, n);
    cipher_rsa_key_free(k);
}

TEST(RsaBlob, GeneratedKeyRoundTripAndSealShape) {
    RSA* k = cipher_rsa_key_make();
    ASSERT_NE(nullptr, k);
    EXPECT_EQ(1024, RSA_bits(k));
    u8 blob[CIPHER_RSA_BLOB_FILE_MAX];
    u32 len = 0;
    ASSERT_EQ(1, cipher_rsa_blob_write(k, blob, sizeof blob, &len));
    EXPECT_LE(len, CIPHER_RSA_BLOB_MAX_1024);
    EXPECT_EQ(len, cipher_rsa_blob_size(k));
    // Version 0, the modulus of 128 bytes, then e as length 1 and 0x0B.
    EXPECT_EQ("00000000" "80000000", hex(blob, 8));
    EXPECT_EQ("010000000b", hex(blob + 136, 5));

    RSA* back = cipher_rsa_key_new();
    ASSERT_EQ(1, cipher_rsa_blob_read(back, blob, len));
    EXPECT_EQ(numbers(k), numbers(back));

    // What the key sealing does with it: 48 bytes in, 128 out, and back.
    u8 plain[48], sealed[128], opened[128];
    for (int i = 0; i < 48; i++) plain[i] = static_cast<u8>(i * 7);
    ASSERT_EQ(128, cipher_rsa_public_encrypt(k, plain, 48, sealed, sizeof sealed));
    ASSERT_EQ(48, cipher_rsa_private_decrypt(back, sealed, 128, opened, sizeof opened));
    EXPECT_EQ(0, memcmp(plain, opened, 48));
    u8 again[128];
    ASSERT_EQ(128, cipher_rsa_public_encrypt(back, plain, 48, again, sizeof again));
    EXPECT_NE(0, memcmp(sealed, again, 128));  // the padding is random
    EXPECT_EQ(-1, cipher_rsa_public_encrypt(k, plain, 48, again, 127));
    EXPECT_EQ(-1, cipher_rsa_private_decrypt(k, sealed, 128, opened, 127));
    sealed[5] ^= 0x40;
    u8 wrong[128];
    i32 r = cipher_rsa_private_decrypt(back, sealed, 128, wrong, sizeof wrong);
    EXPECT_TRUE(r != 48 || memcmp(wrong, plain, 48) != 0);
    cipher_rsa_key_free(back);
    cipher_rsa_key_free(k);
}

TEST(RngPool, StartIsIdempotentAndBytesFlow) {
    ASSERT_EQ(1, rng_pool_start());
    ASSERT_EQ(1, rng_pool_start());
    u8 a[32] = {0}, b[32] = {0};
    ASSERT_EQ(1, rng_pool_bytes(a, sizeof a));
    ASSERT_EQ(1, rng_pool_bytes(b, sizeof b));
    EXPECT_NE(0, memcmp(a, b, sizeof a));
    EXPECT_EQ(1, rng_pool_stop());
    EXPECT_EQ(1, rng_pool_stop());
    // Without a started pool the bytes still come, without the lock.
    ASSERT_EQ(1, rng_pool_bytes(a, sizeof a));
    EXPECT_EQ(0, rng_pool_bytes(nullptr, 4));
}

TEST(KeyExchange, GroupAndSharedSecret) {
    u8 apriv[64], apub[64], bpriv[64], bpub[64];
    ASSERT_EQ(1, cipher_dh_key_pair_make(apriv, apub));
    ASSERT_EQ(1, cipher_dh_key_pair_make(bpriv, bpub));
    EXPECT_NE(0, memcmp(apub, bpub, 64));
    u8 s1[64], s2[64];
    u32 n1 = 0, n2 = 0;
    ASSERT_EQ(1, cipher_dh_shared_secret(apriv, bpub, s1, &n1));
    ASSERT_EQ(1, cipher_dh_shared_secret(bpriv, apub, s2, &n2));
    ASSERT_EQ(n1, n2);
    EXPECT_GE(n1, 56u);
    EXPECT_EQ(hex(s1, n1), hex(s2, n2));

    // The 64 public bytes are 5^priv mod p, right-aligned whatever their
    // leading zeros.
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* p = BN_bin2bn(cipher_dh_prime, 64, nullptr);
    BIGNUM* x = BN_bin2bn(apriv, 64, nullptr);
    BIGNUM* g = BN_new();
    BN_set_word(g, 5);
    BIGNUM* y = BN_new();
    ASSERT_EQ(1, BN_mod_exp(y, g, x, p, ctx));
    u8 expect[64];
    ASSERT_EQ(64, BN_bn2binpad(y, expect, 64));
    EXPECT_EQ(hex(expect, 64), hex(apub, 64));
    BN_free(y);
    BN_free(g);
    BN_clear_free(x);
    BN_free(p);
    BN_CTX_free(ctx);

    EXPECT_EQ(0, cipher_dh_key_pair_make(nullptr, apub));
    EXPECT_EQ(0, cipher_dh_key_pair_make(apriv, nullptr));
    EXPECT_EQ(0, cipher_dh_shared_secret(nullptr, bpub, s1));
    EXPECT_EQ(0, cipher_dh_shared_secret(apriv, bpub, nullptr));
    // A peer key of 1 is refused by the group check.
    u8 one[64] = {0};
    one[63] = 1;
    EXPECT_EQ(0, cipher_dh_shared_secret(apriv, one, s1));
    EXPECT_EQ(18u, strlen(cipher_dh_seed_text));
}

}  // namespace
