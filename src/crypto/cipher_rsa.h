// The RSA key blob (the form of the service key pair on disk), RSA key
// generation and the two PKCS #1 operations the key sealing uses, the random
// pool glue and a Diffie-Hellman key exchange over a built-in group.
#pragma once

#include <openssl/rsa.h>

#include "os/os_sync.h"
#include "os/os_types.h"

// The RSA key blob, a file format (integers little-endian):
//   0       u32  the key's version word, as the RSA library holds it
//   4       u32  byte length L1 of the modulus n
//   8       L1   n, big-endian, without leading zero bytes
//   8 + L1  u32  byte length of the public exponent e, then e
//   ...          the same (u32 length, big-endian bytes) for d, p, q, dmp1,
//                dmq1 and iqmp, in this order
// A value of 0 has length 0 and no bytes. There is no header, count or
// checksum; the blob's length is the sum.
inline constexpr u32 CIPHER_RSA_BLOB_FIELDS = 8;
// The keys the system makes: 1024 bits, public exponent 11.
inline constexpr int CIPHER_RSA_KEY_BITS = 1024;
inline constexpr unsigned long CIPHER_RSA_EXPONENT = 11;
// A blob of such a key is at most this long.
inline constexpr u32 CIPHER_RSA_BLOB_MAX_1024 = 613;
// No reader accepts a key file longer than this.
inline constexpr u32 CIPHER_RSA_BLOB_FILE_MAX = 672;

// Writes the blob of the key: 1 with *out_len set, or 0 for a NULL argument,
// a key without all eight numbers, or a capacity below the blob's length.
int cipher_rsa_blob_write(const RSA* key, u8* out, u32 out_cap, u32* out_len);
// Reads the eight numbers of a blob into the key: 1, or 0 for a NULL
// argument or a blob whose lengths do not fit exactly in `len` bytes.
int cipher_rsa_blob_read(RSA* key, const u8* in, u32 len);
// The number of bytes the blob of the key takes, or 0.
u32 cipher_rsa_blob_size(const RSA* key);

// A new key pair of 1024 bits with exponent 11, or NULL. Free it with
// cipher_rsa_key_free, which wipes its private numbers.
RSA* cipher_rsa_key_make();
RSA* cipher_rsa_key_new();
void cipher_rsa_key_free(RSA* key);
// PKCS #1 block type 2 padding: the number of bytes written (the modulus
// size for encryption), or -1. The output holds RSA_size(key) bytes.
i32 cipher_rsa_public_encrypt(RSA* key, const u8* in, u32 len, u8* out, u32 out_cap);
i32 cipher_rsa_private_decrypt(RSA* key, const u8* in, u32 len, u8* out, u32 out_cap);

// The random pool. Start creates the lock and makes the pool gather system
// entropy once; a second start while started changes nothing. Stop frees
// the lock and clears the pool; its result is the cleanup's (1).
extern os_mutex_t rng_pool_lock;
int rng_pool_start();
int rng_pool_stop();
// n random bytes drawn under the pool's lock: 1, or 0 when the pool failed.
int rng_pool_bytes(u8* out, u32 n);

// Diffie-Hellman over the built-in 512-bit group with generator 5.
inline constexpr u32 CIPHER_DH_KEY_BYTES = 64;
extern const u8 cipher_dh_prime[64];
extern const char cipher_dh_seed_text[19];
// Writes the private and the public key, each left-padded with zeros to 64
// bytes (the form cipher_dh_shared_secret reads back); 1, or 0 for a NULL
// argument or a failed group or generation.
int cipher_dh_key_pair_make(u8* priv_out, u8* pub_out);
// The shared secret from a 64-byte private key and a 64-byte peer public
// key, at its natural length (*secret_len when given); 1, or 0.
int cipher_dh_shared_secret(const u8* priv, const u8* peer_pub, u8* secret_out,
                            u32* secret_len = nullptr);
