// The RSA key blob, RSA key pairs, the random pool glue and the
// Diffie-Hellman key exchange, all over OpenSSL's libcrypto.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "crypto/cipher_rsa.h"

#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/rand.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "os/os_mem.h"
#include "util/util_byte.h"

// rng_pool_start creates this lock and rng_pool_stop frees it, and rng_pool_bytes holds it only
// while g_rng_started is set.
os_mutex_t rng_pool_lock;

// The key-exchange group: a 512-bit safe prime for which 5 generates a
// suitable subgroup (it passes DH_check with none of the flags 1, 2, 4, 8).
const u8 cipher_dh_prime[64] = {
    0xc6, 0xb4, 0x45, 0xb6, 0xc2, 0x96, 0x3f, 0x0b, 0xbe, 0xa1, 0xb1, 0x2c, 0x5e, 0x89, 0xb4, 0x6f,
    0xc1, 0xcc, 0xa3, 0x28, 0x8d, 0x7a, 0x8e, 0x98, 0x4d, 0xda, 0xe1, 0x9b, 0x40, 0x36, 0xcd, 0xdd,
    0xd7, 0xb0, 0xaa, 0xf8, 0x51, 0x50, 0xee, 0x96, 0xb4, 0x2f, 0x7e, 0x54, 0x32, 0x24, 0x78, 0xdc,
    0xb9, 0xaf, 0x9e, 0xd2, 0x1c, 0xc9, 0x2d, 0x8a, 0x79, 0xaa, 0xf2, 0x65, 0x4c, 0xb7, 0x03, 0xff};
// Mixed into the random pool before each DH key pair, and its size counts the terminating zero.
const char cipher_dh_seed_text[19] = "ztback key seeding";

namespace {

// Set to 1 by a successful rng_pool_start and cleared by rng_pool_stop, marking that the lock
// exists.
std::atomic<int> g_rng_started{0};

// The eight numbers in blob order.
void key_numbers(const RSA* key, const BIGNUM* v[CIPHER_RSA_BLOB_FIELDS]) {
    // Fills n, e, d, then p, q, then dmp1, dmq1, iqmp, and a number the key lacks comes back NULL.
    RSA_get0_key(key, &v[0], &v[1], &v[2]);
    RSA_get0_factors(key, &v[3], &v[4]);
    RSA_get0_crt_params(key, &v[5], &v[6], &v[7]);
}

// Each call builds a new group from the fixed prime and generator 5, with no q. On success the
// group owns p and g, and on any failure all three are freed and NULL is returned.
DH* dh_group() {
    DH* dh = DH_new();
    BIGNUM* p = BN_bin2bn(cipher_dh_prime, sizeof cipher_dh_prime, nullptr);
    BIGNUM* g = BN_new();
    if (dh == nullptr || p == nullptr || g == nullptr || BN_set_word(g, 5) != 1 ||
        DH_set0_pqg(dh, p, nullptr, g) != 1) {
        BN_free(p);
        BN_free(g);
        DH_free(dh);
        return nullptr;
    }
    return dh;
}

}  // namespace

// The size is 4 bytes of version plus, for each number, a 4-byte length and its bytes, so a zero
// number adds just 4. The result is 0 if any number is missing.
u32 cipher_rsa_blob_size(const RSA* key) {
    if (key == nullptr) return 0;
    const BIGNUM* v[CIPHER_RSA_BLOB_FIELDS];
    key_numbers(key, v);
    u32 total = 4;
    for (const BIGNUM* b : v) {
        if (b == nullptr) return 0;
        total += 4 + static_cast<u32>(BN_num_bytes(b));
    }
    return total;
}

int cipher_rsa_blob_write(const RSA* key, u8* out, u32 out_cap, u32* out_len) {
    if (out == nullptr || out_len == nullptr) return 0;
    // Computing the size first makes the capacity check cover every write below.
    u32 size = cipher_rsa_blob_size(key);
    if (size == 0 || out_cap < size) return 0;
    const BIGNUM* v[CIPHER_RSA_BLOB_FIELDS];
    key_numbers(key, v);
    le_write_u32(out, static_cast<u32>(RSA_get_version(const_cast<RSA*>(key))));
    u32 at = 4;
    for (const BIGNUM* b : v) {
        u32 n = static_cast<u32>(BN_num_bytes(b));
        le_write_u32(out + at, n);
        BN_bn2bin(b, out + at + 4);
        at += 4 + n;
    }
    *out_len = at;
    return 1;
}

int cipher_rsa_blob_read(RSA* key, const u8* in, u32 len) {
    if (key == nullptr || in == nullptr || len < 4) return 0;
    BIGNUM* v[CIPHER_RSA_BLOB_FIELDS] = {};
    u32 at = 4;  // the version word: the library keeps its own
    bool ok = true;
    for (u32 i = 0; i < CIPHER_RSA_BLOB_FIELDS && ok; i++) {
        // at never passes len, because each length is checked against the bytes left, so len - at
        // cannot wrap.
        if (len - at < 4) {
            ok = false;
            break;
        }
        u32 n = le_read_u32(in + at);
        at += 4;
        if (n > len - at) {
            ok = false;
            break;
        }
        v[i] = BN_bin2bn(in + at, static_cast<int>(n), nullptr);
        ok = v[i] != nullptr;
        at += n;
    }
    // Every byte must belong to a field, and a key needs a modulus and an
    // exponent.
    ok = ok && at == len && !BN_is_zero(v[0]) && !BN_is_zero(v[1]);
    // Once RSA_set0_key succeeds, the key owns n, e and d.
    if (ok) ok = RSA_set0_key(key, v[0], v[1], v[2]) == 1;
    if (!ok) {
        for (BIGNUM* b : v) BN_clear_free(b);
        return 0;
    }
    // The key owns the first three now; the others go in pairs.
    if (RSA_set0_factors(key, v[3], v[4]) != 1) {
        // From here on, a failure returns 0 with the key still holding the numbers already set.
        for (int i = 3; i < 8; i++) BN_clear_free(v[i]);
        return 0;
    }
    if (RSA_set0_crt_params(key, v[5], v[6], v[7]) != 1) {
        for (int i = 5; i < 8; i++) BN_clear_free(v[i]);
        return 0;
    }
    return 1;
}

RSA* cipher_rsa_key_new() { return RSA_new(); }

RSA* cipher_rsa_key_make() {
    RSA* key = RSA_new();
    BIGNUM* e = BN_new();
    bool ok = key != nullptr && e != nullptr && BN_set_word(e, CIPHER_RSA_EXPONENT) == 1 &&
              RSA_generate_key_ex(key, CIPHER_RSA_KEY_BITS, e, nullptr) == 1;
    // e is freed either way, since RSA_generate_key_ex keeps its own copy.
    BN_free(e);
    if (!ok) {
        RSA_free(key);
        return nullptr;
    }
    return key;
}

// The library clears the private numbers as it frees them.
void cipher_rsa_key_free(RSA* key) { RSA_free(key); }

i32 cipher_rsa_public_encrypt(RSA* key, const u8* in, u32 len, u8* out, u32 out_cap) {
    if (key == nullptr || in == nullptr || out == nullptr || len > INT_MAX) return -1;
    // The output must hold RSA_size bytes, and any library failure gives -1.
    if (out_cap < static_cast<u32>(RSA_size(key))) return -1;
    int r = RSA_public_encrypt(static_cast<int>(len), in, out, key, RSA_PKCS1_PADDING);
    return r > 0 ? r : -1;
}

i32 cipher_rsa_private_decrypt(RSA* key, const u8* in, u32 len, u8* out, u32 out_cap) {
    if (key == nullptr || in == nullptr || out == nullptr || len > INT_MAX) return -1;
    if (out_cap < static_cast<u32>(RSA_size(key))) return -1;
    int r = RSA_private_decrypt(static_cast<int>(len), in, out, key, RSA_PKCS1_PADDING);
    // A result of 0 is kept, since the decrypted message may be empty.
    return r >= 0 ? r : -1;
}

// The flag is set last, after the lock exists and the first draw succeeded. A failed draw frees
// the lock again and leaves the flag at 0.
int rng_pool_start() {
    if (g_rng_started.load()) return 1;
    os_mutex_create(&rng_pool_lock);
    // Drawing once makes the pool gather the system's entropy now, not on
    // the first key.
    u8 scratch[128];
    int ok = RAND_bytes(scratch, sizeof scratch) == 1;
    os_mem_wipe(scratch, sizeof scratch);
    if (!ok) {
        os_mutex_free(&rng_pool_lock);
        return 0;
    }
    g_rng_started.store(1);
    return 1;
}

int rng_pool_stop() {
    // The exchange frees the lock only when the pool was started, so a repeated stop frees
    // nothing.
    if (g_rng_started.exchange(0)) os_mutex_free(&rng_pool_lock);
    // OpenSSL 3 keeps and clears its pool itself; its cleanup call does
    // nothing and has no failure.
    RAND_cleanup();
    return 1;
}

int rng_pool_bytes(u8* out, u32 n) {
    if (out == nullptr && n > 0) return 0;
    // Before a start, or after a stop, bytes are drawn without the lock.
    bool locked = g_rng_started.load() != 0;
    if (locked) os_mutex_enter(&rng_pool_lock);
    int ok = 1;
    for (u32 at = 0; at < n && ok;) {
        // RAND_bytes takes an int count, so the draw is split into pieces of at most 2^30 bytes: n
        // = 3 * 2^30 takes three calls.
        u32 k = n - at < (1u << 30) ? n - at : (1u << 30);
        ok = RAND_bytes(out + at, static_cast<int>(k)) == 1;
        at += k;
    }
    if (locked) os_mutex_exit(&rng_pool_lock);
    return ok;
}

int cipher_dh_key_pair_make(u8* priv_out, u8* pub_out) {
    if (priv_out == nullptr || pub_out == nullptr) return 0;
    RAND_seed(cipher_dh_seed_text, sizeof cipher_dh_seed_text);
    DH* dh = dh_group();
    if (dh == nullptr) return 0;
    int codes = 0;
    int ok = DH_check(dh, &codes) == 1 && (codes & 0x0F) == 0 && DH_generate_key(dh) == 1;
    if (ok) {
        const BIGNUM* pub = nullptr;
        const BIGNUM* priv = nullptr;
        DH_get0_key(dh, &pub, &priv);
        // A key that does not fit in 64 bytes fails the equality check.
        ok = BN_bn2binpad(priv, priv_out, CIPHER_DH_KEY_BYTES) == CIPHER_DH_KEY_BYTES &&
             BN_bn2binpad(pub, pub_out, CIPHER_DH_KEY_BYTES) == CIPHER_DH_KEY_BYTES;
    }
    DH_free(dh);
    return ok;
}

// secret_out needs room for DH_size of the group, which is 64 bytes here. r is the length
// DH_compute_key returns, without leading zero bytes.
int cipher_dh_shared_secret(const u8* priv, const u8* peer_pub, u8* secret_out, u32* secret_len) {
    if (priv == nullptr || peer_pub == nullptr || secret_out == nullptr) return 0;
    DH* dh = dh_group();
    if (dh == nullptr) return 0;
    BIGNUM* own = BN_bin2bn(priv, CIPHER_DH_KEY_BYTES, nullptr);
    BIGNUM* peer = BN_bin2bn(peer_pub, CIPHER_DH_KEY_BYTES, nullptr);
    int r = -1;
    // Only the private key is set, and peer stays with this function, which frees it below.
    if (own != nullptr && peer != nullptr && DH_set0_key(dh, nullptr, own) == 1) {
        own = nullptr;  // the group owns it now
        r = DH_compute_key(secret_out, peer, dh);
    }
    // own is NULL once the group has taken it, so only an unused private number is cleared here.
    BN_clear_free(own);
    BN_free(peer);
    DH_free(dh);
    if (r <= 0) return 0;
    if (secret_len != nullptr) *secret_len = static_cast<u32>(r);
    return 1;
}
