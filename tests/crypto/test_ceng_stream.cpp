// The cipher stream over a fake engine table: the stored layout (cipher
// text, digest, trailer) and every stream code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/ceng.h"
#include "crypto_test_util.h"

using zt_crypto_test::hex;
using zt_crypto_test::pattern;

namespace {

// The fake cipher XORs with 0x5A and pads to whole 16-byte blocks, so 100
// plain bytes become 112.
struct Fake {
    // Call counters let tests prove a check rejected the input before the engine was reached.
    int encrypt_calls = 0;
    int decrypt_calls = 0;
    i32 force_encrypt = 0;  // when not 0, the result of encrypt
    // Like force_encrypt, but for the decrypt callback.
    i32 force_decrypt = 0;
    // When not 0, f_hash_final returns this instead of finishing the digest, which makes the
    // stream's digest step fail.
    i32 force_hash = 0;
    // f_key stores the pointer itself, so a test can compare it with the address of the default
    // key.
    const u8* last_key = nullptr;
    u32 last_key_len = 0;
} g_fake;

// The handle written here matches engine_.handle in SetUp.
int f_init(u32* h) {
    *h = 7;
    return 1;
}
void f_destroy(u32) {}
// Serves as both encrypt_init and decrypt_init, so last_key shows whichever key was set most
// recently.
int f_key(u32, u32, const u8* key, u32 len, void*) {
    g_fake.last_key = key;
    g_fake.last_key_len = len;
    return 1;
}
// Always adds a whole block: 100 gives (6 + 1) * 16 = 112, 16 gives 32, 0 gives 16; used for both
// the cipher and the plain size.
u32 f_size(u32, u32, void*, u32 n) { return (n / 16 + 1) * 16; }
// Returns -1 when cap is below the padded size, and otherwise writes the XORed bytes and fills the
// tail with the pad count, so 100 bytes end in 12 bytes of value 12.
i32 f_encrypt(u32, u32, void*, const u8* in, u32 n, u8* out, u32 cap) {
    g_fake.encrypt_calls++;
    if (g_fake.force_encrypt != 0) return g_fake.force_encrypt;
    u32 m = f_size(0, 0, nullptr, n);
    if (m > cap) return -1;
    for (u32 i = 0; i < n; i++) out[i] = in[i] ^ 0x5A;
    memset(out + n, static_cast<int>(m - n), m - n);
    return static_cast<i32>(m);
}
i32 f_decrypt(u32, u32, void*, const u8* in, u32 n, u8* out, u32 cap) {
    g_fake.decrypt_calls++;
    if (g_fake.force_decrypt != 0) return g_fake.force_decrypt;
    // Undoes f_encrypt: the input must be a non-empty multiple of 16 whose last byte, the pad
    // count, lies in 1..16; m is the length without the padding.
    if (n == 0 || n % 16 != 0 || in[n - 1] > 16 || in[n - 1] == 0) return -1;
    u32 m = n - in[n - 1];
    if (m > cap) return -1;
    for (u32 i = 0; i < m; i++) out[i] = in[i] ^ 0x5A;
    return static_cast<i32>(m);
}
// The hash callbacks keep a real cipher_hash_ctx_t inside the stream's opaque context, copying it
// in and out each time, so the stored digest equals the dispatch's real MD5 or SHA-1.
int f_hash_init(u32 id, u32, void* ctx) {
    cipher_hash_ctx_t c;
    int ok = cipher_hash_init(id, &c);
    memcpy(ctx, &c, sizeof c);
    return ok;
}
void f_hash_update(u32 id, u32, void* ctx, const u8* d, u32 n) {
    cipher_hash_ctx_t c;
    memcpy(&c, ctx, sizeof c);
    cipher_hash_update(id, &c, d, n);
    memcpy(ctx, &c, sizeof c);
}
i32 f_hash_final(u32 id, u32, void* ctx, u8* out, u32 cap) {
    // Checked before the context is read, so a forced failure never produces a digest.
    if (g_fake.force_hash != 0) return g_fake.force_hash;
    cipher_hash_ctx_t c;
    memcpy(&c, ctx, sizeof c);
    return cipher_hash_final(id, &c, out, cap);
}
void f_cleanup(u32, u32, void*) {}

class StreamTest : public ::testing::Test {
protected:
    // Each test starts from a fresh fake table whose module points at itself, so nothing is loaded
    // from disk.
    void SetUp() override {
        // g_fake is global and the callbacks have no test pointer, so it is reset here for every
        // test.
        g_fake = Fake();
        // Zeroing the table leaves every callback not assigned below null.
        memset(&engine_, 0, sizeof engine_);
        engine_.module = &engine_;  // a table of our own: nothing to unload
        engine_.engine_init = f_init;
        engine_.engine_destroy = f_destroy;
        engine_.encrypt_init = f_key;
        engine_.get_cipher_text_size = f_size;
        engine_.encrypt = f_encrypt;
        engine_.decrypt_init = f_key;
        engine_.get_plain_text_size = f_size;
        engine_.decrypt = f_decrypt;
        engine_.hash_init = f_hash_init;
        engine_.hash_update = f_hash_update;
        engine_.hash_final = f_hash_final;
        engine_.cleanup = f_cleanup;
        engine_.handle = 7;
        // ceng_stream_init resets cipher_engine (see InitialState), so the engine and cipher id
        // are assigned after it.
        ceng_stream_init(&s_);
        s_.cipher_engine = &engine_;
        s_.cipher_id = 2052;
    }
    // Turns the digest on with the same fake table as digest engine; the defaults of 20 bytes and
    // SHA-1 match, so encrypting succeeds.
    void digest_on(u32 len = 20, cipher_alg_id_t id = CIPHER_ID_SHA1) {
        s_.digest_on = 1;
        s_.digest_engine = &engine_;
        s_.hash_id = id;
        s_.digest_len = len;
    }
    ceng_engine_t engine_;
    ceng_stream_t s_;
};

TEST_F(StreamTest, InitialState) {
    ceng_stream_t s;
    // Filling the stream with 0x11 first means every field checked below must have been written by
    // ceng_stream_init.
    memset(&s, 0x11, sizeof s);
    ceng_stream_init(&s);
    EXPECT_EQ(1u, s.no_trailer);
    EXPECT_EQ(0u, s.digest_on);
    EXPECT_EQ(nullptr, s.cipher_engine);
    EXPECT_EQ(nullptr, s.digest_engine);
    EXPECT_EQ(0u, s.digest_len);
    EXPECT_EQ(0xFFFF, s.reserved3);
}

TEST_F(StreamTest, StoredLayoutCipherDigestTrailer) {
    digest_on();
    s_.no_trailer = 0;
    auto plain = pattern(100, 1);
    // 136 = 112 cipher bytes for 100 plain bytes, plus the 20-byte digest, plus the 4-byte
    // trailer.
    EXPECT_EQ(136u, ceng_stream_get_cipher_size(&s_, 100));
    // 0xEE marks bytes the stream must not touch; out[136] is checked below.
    std::vector<u8> out(200, 0xEE);
    u16 n = 0;
    // 0x11223344 is the check word that the trailer stores and that decryption must be given
    // again.
    ASSERT_EQ(0, ceng_stream_encrypt(&s_, 0x11223344, plain.data(), 100, out.data(), 200, &n));
    ASSERT_EQ(136, n);
    // [0, 112): the engine's cipher text.
    for (int i = 0; i < 100; i++) ASSERT_EQ(plain[i] ^ 0x5A, out[i]) << i;
    // The 12 padding bytes hold the value 12, as f_encrypt writes them.
    for (int i = 100; i < 112; i++) ASSERT_EQ(12, out[i]) << i;
    // [112, 132): SHA-1 of the plain text.
    u8 sha[20];
    cipher_hash(4608, plain.data(), 100, sha, 20);
    EXPECT_EQ(hex(sha, 20), hex(out.data() + 112, 20));
    // [132, 136): the check word, little-endian.
    EXPECT_EQ("44332211", hex(out.data() + 132, 4));
    EXPECT_EQ(0xEE, out[136]);

    std::vector<u8> back(200);
    u16 m = 0;
    // Decrypting with the same check word verifies trailer and digest and returns the original 100
    // bytes.
    ASSERT_EQ(0, ceng_stream_decrypt(&s_, 0x11223344, out.data(), 136, back.data(), 200, &m));
    ASSERT_EQ(100, m);
    EXPECT_EQ(0, memcmp(back.data(), plain.data(), 100));
}

// Each row gives the stored size: the engine size of len (0 when len is 0), plus digest_len when
// the digest is on, plus 4 when no_trailer is 0; for example {0, 1, 16, 1, 36} is 16 + 16 + 4.
TEST_F(StreamTest, SizesForEachOption) {
    struct {
        u32 no_trailer, digest_on, digest_len;
        u16 len;
        u32 size;
    } cases[] = {
        {1, 0, 0, 0, 0},   {0, 0, 0, 0, 4},     {1, 0, 0, 100, 112}, {0, 0, 0, 100, 116},
        {1, 1, 20, 100, 132}, {0, 1, 16, 1, 36}, {0, 1, 20, 0, 24},
    };
    for (const auto& c : cases) {
        s_.no_trailer = c.no_trailer;
        s_.digest_on = c.digest_on;
        s_.digest_len = c.digest_len;
        EXPECT_EQ(c.size, ceng_stream_get_cipher_size(&s_, c.len)) << c.len;
        // The raw size equals the full stored size for every row, which is why the raw calls
        // reserve room for digest and trailer.
        EXPECT_EQ(c.size, ceng_stream_get_raw_size(&s_, c.len)) << c.len;
    }
    // Without a stream the length comes back unchanged.
    EXPECT_EQ(77u, ceng_stream_get_cipher_size(nullptr, 77));
    // Computed in 32 bits: the largest length with a digest passes 65535.
    digest_on();
    s_.no_trailer = 0;
    // 65535 bytes give (4095 + 1) * 16 = 65536 engine bytes, plus 20 and 4.
    EXPECT_EQ(65536u + 24, ceng_stream_get_cipher_size(&s_, 65535));
}

TEST_F(StreamTest, EncryptCodes) {
    auto plain = pattern(100, 2);
    std::vector<u8> out(70000);
    u16 n = 99;
    s_.no_trailer = 0;
    // Capacity below the stored size.
    EXPECT_EQ(CENG_ERR_CAPACITY, ceng_stream_encrypt(&s_, 1, plain.data(), 100, out.data(), 115, &n));
    EXPECT_EQ(0, n);
    EXPECT_EQ(0, g_fake.encrypt_calls);
    // A stored size that would not fit in 16 bits.
    digest_on();
    // 65535 bytes with digest and trailer need 65560, which a u16 length cannot hold, so capacity
    // is refused whatever the buffer size.
    std::vector<u8> big(65535, 1);
    EXPECT_EQ(CENG_ERR_CAPACITY,
              ceng_stream_encrypt(&s_, 1, big.data(), 65535, out.data(), 65535, &n));
    // The engine gave no bytes.
    g_fake.force_encrypt = -1;
    EXPECT_EQ(CENG_ERR_ENCRYPT, ceng_stream_encrypt(&s_, 1, plain.data(), 100, out.data(), 200, &n));
    g_fake.force_encrypt = 0;
    // A digest of the wrong length, or none.
    s_.digest_len = 16;
    EXPECT_EQ(CENG_ERR_DIGEST, ceng_stream_encrypt(&s_, 1, plain.data(), 100, out.data(), 200, &n));
    s_.digest_len = 20;
    g_fake.force_hash = -1;
    EXPECT_EQ(CENG_ERR_DIGEST, ceng_stream_encrypt(&s_, 1, plain.data(), 100, out.data(), 200, &n));
    g_fake.force_hash = 0;
    // Nothing to encrypt: 0 and no bytes, the engine not asked.
    int calls = g_fake.encrypt_calls;
    n = 5;
    EXPECT_EQ(0, ceng_stream_encrypt(&s_, 1, plain.data(), 0, out.data(), 200, &n));
    EXPECT_EQ(0, n);
    EXPECT_EQ(calls, g_fake.encrypt_calls);
}

TEST_F(StreamTest, DecryptCodes) {
    digest_on();
    s_.no_trailer = 0;
    auto plain = pattern(50, 3);
    std::vector<u8> c(200), out(200);
    u16 n = 0, m = 0;
    ASSERT_EQ(0, ceng_stream_encrypt(&s_, 42, plain.data(), 50, c.data(), 200, &n));
    // 50 plain bytes pad to 64 cipher bytes, then 20 digest bytes and the 4-byte trailer follow.
    ASSERT_EQ(64 + 20 + 4, n);

    // Another check word: refused before the engine is called.
    EXPECT_EQ(CENG_ERR_TRAILER, ceng_stream_decrypt(&s_, 43, c.data(), n, out.data(), 200, &m));
    EXPECT_EQ(0, g_fake.decrypt_calls);
    // Shorter than digest and trailer together.
    EXPECT_EQ(CENG_ERR_TRAILER, ceng_stream_decrypt(&s_, 42, c.data() + n - 23, 23, out.data(), 200, &m));
    EXPECT_EQ(0, g_fake.decrypt_calls);
    // A changed digest byte.
    c[64 + 3] ^= 1;
    EXPECT_EQ(CENG_ERR_DIGEST_MISMATCH, ceng_stream_decrypt(&s_, 42, c.data(), n, out.data(), 200, &m));
    // After a mismatch the reported length is 0 and the first 50 bytes of out, zero from the
    // start, are still zero, so no decrypted plain text is left there.
    EXPECT_EQ(0, m);
    EXPECT_EQ(std::vector<u8>(50, 0), std::vector<u8>(out.begin(), out.begin() + 50));
    c[64 + 3] ^= 1;
    // The engine gave no bytes.
    g_fake.force_decrypt = -1;
    EXPECT_EQ(CENG_ERR_DECRYPT, ceng_stream_decrypt(&s_, 42, c.data(), n, out.data(), 200, &m));
    g_fake.force_decrypt = 0;
    // Without a digest, the whole rest goes to the engine.
    s_.digest_on = 0;
    u16 k = 0;
    ASSERT_EQ(0, ceng_stream_encrypt(&s_, 9, plain.data(), 50, c.data(), 200, &k));
    ASSERT_EQ(68, k);
    ASSERT_EQ(0, ceng_stream_decrypt(&s_, 9, c.data(), k, out.data(), 200, &m));
    EXPECT_EQ(50, m);
    EXPECT_EQ(0, memcmp(out.data(), plain.data(), 50));
    // Nothing stored: nothing out.
    EXPECT_EQ(0, ceng_stream_decrypt(&s_, 9, c.data(), 0, out.data(), 200, &m));
    EXPECT_EQ(0, m);
}

TEST_F(StreamTest, RawCallsSkipDigestAndTrailerButReserveThem) {
    digest_on();
    s_.no_trailer = 0;
    auto plain = pattern(100, 4);
    std::vector<u8> c(200), out(200);
    u16 n = 0, m = 0;
    // The raw output is only 112 bytes, yet 135 is refused: raw encryption still asks for the full
    // 136-byte stored size.
    EXPECT_EQ(CENG_ERR_CAPACITY, ceng_stream_encrypt_raw(&s_, plain.data(), 100, c.data(), 135, &n));
    ASSERT_EQ(0, ceng_stream_encrypt_raw(&s_, plain.data(), 100, c.data(), 136, &n));
    // Raw encryption writes only the engine's cipher text, with no digest or trailer.
    EXPECT_EQ(112, n);
    // Raw decryption takes the bare cipher text and needs no check word.
    ASSERT_EQ(0, ceng_stream_decrypt_raw(&s_, c.data(), n, out.data(), 200, &m));
    EXPECT_EQ(100, m);
    EXPECT_EQ(0, memcmp(out.data(), plain.data(), 100));
    g_fake.force_encrypt = -1;
    EXPECT_EQ(CENG_ERR_ENCRYPT, ceng_stream_encrypt_raw(&s_, plain.data(), 100, c.data(), 200, &n));
    g_fake.force_decrypt = -1;
    // A forced engine failure gives the decrypt code even for well-formed input.
    EXPECT_EQ(CENG_ERR_DECRYPT, ceng_stream_decrypt_raw(&s_, c.data(), 112, out.data(), 200, &m));
    // A zero-length raw call succeeds with n set to 0.
    EXPECT_EQ(0, ceng_stream_encrypt_raw(&s_, plain.data(), 0, c.data(), 200, &n));
    EXPECT_EQ(0, n);
}

TEST_F(StreamTest, NullKeyMeansTheDefaultKeyWithLength256) {
    // The default key must be loaded before a null key can stand for it.
    ASSERT_EQ(1, cipher_default_key_load());
    // A null key hands the engine the default key's address and the length 256, whatever length
    // was passed.
    ASSERT_EQ(1, ceng_stream_set_encrypt_key(&s_, nullptr, 32));
    EXPECT_EQ(cipher_default_key(), g_fake.last_key);
    EXPECT_EQ(256u, g_fake.last_key_len);
    // A key of our own is passed through unchanged, with its pointer and its length.
    u8 key[16] = {1};
    ASSERT_EQ(1, ceng_stream_set_decrypt_key(&s_, key, 16));
    EXPECT_EQ(key, g_fake.last_key);
    EXPECT_EQ(16u, g_fake.last_key_len);
    ceng_stream_t none;
    ceng_stream_init(&none);
    // A stream with no cipher engine cannot take a key and returns 0.
    EXPECT_EQ(0, ceng_stream_set_encrypt_key(&none, key, 16));
}

// A stream over the real engine, keyed with the default key.
TEST(StreamOnEngine, RoundTripWithDigestAndTrailer) {
    // This test uses the engine file named by CENG_DEFAULT_ENGINE_FILE; loading and starting must
    // both succeed before any stream call.
    ceng_engine_t e;
    memset(&e, 0, sizeof e);
    ASSERT_EQ(1, ceng_engine_load(&e, CENG_DEFAULT_ENGINE_FILE));
    ASSERT_EQ(1, ceng_engine_start(&e));
    ASSERT_EQ(1, cipher_default_key_load());
    ceng_stream_t s;
    ceng_stream_init(&s);
    s.cipher_engine = &e;
    // Per the dispatch table, 1028 is AES-192 in cipher feedback and 4352 gives a 16-byte MD5
    // digest.
    s.cipher_id = 1028;
    s.digest_on = 1;
    s.digest_engine = &e;
    s.hash_id = 4352;
    s.digest_len = 16;
    s.no_trailer = 0;
    // Null keys with length 0 select the default key loaded above.
    ASSERT_EQ(1, ceng_stream_set_encrypt_key(&s, nullptr, 0));
    ASSERT_EQ(1, ceng_stream_set_decrypt_key(&s, nullptr, 0));
    auto a = pattern(33, 1), b = pattern(700, 2);
    u8 ca[64], cb[800], pa[64], pb[800];
    u16 na = 0, nb = 0, ma = 0, mb = 0;
    ASSERT_EQ(0, ceng_stream_encrypt(&s, 5, a.data(), 33, ca, sizeof ca, &na));
    ASSERT_EQ(0, ceng_stream_encrypt(&s, 6, b.data(), 700, cb, sizeof cb, &nb));
    // Cipher feedback adds no padding, so 33 plain bytes take 33 + 16 + 4 stored bytes.
    EXPECT_EQ(33 + 16 + 4, na);
    // Decrypting in the reverse order still works, so each message stands alone and depends on no
    // earlier call.
    ASSERT_EQ(0, ceng_stream_decrypt(&s, 6, cb, nb, pb, sizeof pb, &mb));
    ASSERT_EQ(0, ceng_stream_decrypt(&s, 5, ca, na, pa, sizeof pa, &ma));
    EXPECT_EQ(0, memcmp(pa, a.data(), 33));
    EXPECT_EQ(0, memcmp(pb, b.data(), 700));
    // Changing one cipher byte changes the decrypted plain text, so its digest no longer matches
    // the stored one.
    ca[0] ^= 1;
    EXPECT_EQ(CENG_ERR_DIGEST_MISMATCH, ceng_stream_decrypt(&s, 5, ca, na, pa, sizeof pa, &ma));
    // Teardown goes stream, then engine stop, then unload, the reverse of setup.
    ceng_stream_cleanup(&s);
    ceng_engine_stop(&e);
    ceng_engine_unload(&e);
}

}  // namespace
