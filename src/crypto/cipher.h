// The cipher and hash dispatch: one entry keyed by a 32-bit algorithm id
// (family plus mode) over AES, DES, two-key triple DES, RC4, MD5 and SHA-1.
// Every call builds its key schedule on its own stack and wipes it after, so
// the dispatch has no shared state beyond the process's default key.
#pragma once

#include <openssl/des.h>
#include <openssl/sha.h>

#include "crypto/cipher_aes.h"
#include "os/os_types.h"

typedef u32 cipher_alg_id_t;

inline constexpr u32 CIPHER_FAMILY_MASK = 0x1FFFFF80;
inline constexpr u32 CIPHER_MODE_MASK = 0x7F;

inline u32 cipher_family(cipher_alg_id_t id) { return id & CIPHER_FAMILY_MASK; }
inline u32 cipher_mode(cipher_alg_id_t id) { return id & CIPHER_MODE_MASK; }

// Families. They are told apart by equality after the mask, never by single
// bits: MD5 and SHA-1 carry the RC4 bit.
inline constexpr u32 CIPHER_DES = 128;
inline constexpr u32 CIPHER_DES3 = 256;
inline constexpr u32 CIPHER_AES128 = 512;
inline constexpr u32 CIPHER_AES192 = 1024;
inline constexpr u32 CIPHER_AES256 = 2048;
inline constexpr u32 CIPHER_RC4 = 4096;
inline constexpr u32 CIPHER_MD5 = 0x1100;
inline constexpr u32 CIPHER_SHA1 = 0x1200;

// Modes.
inline constexpr u32 CIPHER_MODE_ECB = 1;
inline constexpr u32 CIPHER_MODE_CBC = 2;
inline constexpr u32 CIPHER_MODE_CFB = 4;
inline constexpr u32 CIPHER_MODE_OFB = 8;

// Ids the system uses.
inline constexpr cipher_alg_id_t CIPHER_ID_AES256_CFB = 2052;  // backup blocks, sealed keys
inline constexpr cipher_alg_id_t CIPHER_ID_AES192_CFB = 1028;  // handed to the crypto engine
inline constexpr cipher_alg_id_t CIPHER_ID_DES_ECB = 129;
inline constexpr cipher_alg_id_t CIPHER_ID_DES_CFB = 132;
inline constexpr cipher_alg_id_t CIPHER_ID_MD5 = CIPHER_MD5;
inline constexpr cipher_alg_id_t CIPHER_ID_SHA1 = CIPHER_SHA1;

inline constexpr u32 CIPHER_KEY_MAX = 32;
inline constexpr u32 CIPHER_BLOCK_MAX = 16;
inline constexpr u32 CIPHER_SHA1_DIGEST = 20;
// The largest digest any hash id gives.
inline constexpr u32 CIPHER_DIGEST_MAX = 20;

// The fixed initialisation vector: its first block-size bytes start every
// CBC, CFB and OFB run. It is part of every stored cipher text and is no
// secret.
extern const u8 cipher_default_iv[32];

// The built-in default key, used whenever a caller passes no key (a block
// cipher takes its first key-size bytes). The setting ZT_DEFAULT_KEY (64
// hexadecimal digits) replaces it.
extern const u8 cipher_builtin_default_key[32];
inline constexpr const char CIPHER_DEFAULT_KEY_ENV[] = "ZT_DEFAULT_KEY";

// Reads the setting into the process's default key: 1, or 0 when the setting
// is malformed (the default key is then unusable until a later load
// succeeds). Run at start; the first use loads it when start did not.
int cipher_default_key_load();
// The process's default key (32 bytes), or NULL when the setting is malformed.
const u8* cipher_default_key();
// Wipes the process's default key at the library's stop; a later use loads
// it again.
void cipher_default_key_forget();

// Parses exactly 64 hexadecimal digits into 32 bytes: 1, or 0 (out untouched).
int cipher_key_from_hex(const char* text, u8* out);

// A key schedule of any family.
union cipher_schedule_t {
    cipher_aes_key_t aes;
    DES_key_schedule des[3];
    cipher_rc4_key_t rc4;
};

// A hash context of any hash family.
union cipher_hash_ctx_t {
    cipher_md5_ctx_t md5;
    SHA_CTX sha1;
};

// Front functions. The key length is not read: the family fixes the key
// size. Results: the output length, or -1.
i32 cipher_encrypt(cipher_alg_id_t id, const u8* key, u32 key_len, const u8* in, u32 in_len, u8* out,
                   u32 out_cap);
i32 cipher_decrypt(cipher_alg_id_t id, const u8* key, u32 key_len, const u8* in, u32 in_len, u8* out,
                   u32 out_cap);
// Encrypts count inputs, each on its own as one call of cipher_encrypt
// would, in a mode whose output is as long as its input (CFB, OFB): out[i]
// receives len[i] bytes and may be in[i]. AES in cipher feedback runs four
// inputs side by side. An empty input needs no buffers. 1, or 0 for
// another mode, a missing buffer or a failure.
int cipher_encrypt_each(cipher_alg_id_t id, const u8* key, u32 key_len, u32 count, const u8* const* in,
                        const u32* len, u8* const* out);
// 16 (MD5) or 20 (SHA-1); 0 when the capacity is below that; -1 for another id.
i32 cipher_hash(cipher_alg_id_t id, const u8* data, u32 len, u8* out, u32 out_cap);
// 1 when the digest has exactly n bytes equal to `expected`; 0 otherwise and
// always for n = 0.
int cipher_hash_verify(cipher_alg_id_t id, const u8* data, u32 len, const u8* expected, u32 n);

// The id table.
u32 cipher_block_size(u32 family);
u32 cipher_key_size(cipher_alg_id_t id);
// The output length of an encryption of `len` bytes, or -1 for an unknown
// family or mode.
i64 cipher_out_size(cipher_alg_id_t id, u32 len);

// The layer under the front functions.
int cipher_key_setup(cipher_alg_id_t id, const u8* key, cipher_schedule_t* schedule, int encrypt);
void cipher_block_encrypt(u32 family, const u8* in, u8* out, const cipher_schedule_t* schedule);
void cipher_block_decrypt(u32 family, const u8* in, u8* out, const cipher_schedule_t* schedule);
// Runs the mode over the whole input. *io_len holds the output capacity on
// entry and the output length on return; iv NULL means the default IV. 1, or
// 0 for an unknown family or mode, a NULL pointer, a capacity too small, a
// decryption input of no whole number of blocks, or bad padding.
int cipher_mode_encrypt(cipher_alg_id_t id, const u8* in, u32 len, u8* out, u32* io_len,
                        cipher_schedule_t* schedule, const u8* iv);
int cipher_mode_decrypt(cipher_alg_id_t id, const u8* in, u32 len, u8* out, u32* io_len,
                        cipher_schedule_t* schedule, const u8* iv);

// 1, or 0 for an id that is no hash.
int cipher_hash_init(cipher_alg_id_t id, cipher_hash_ctx_t* ctx);
void cipher_hash_update(cipher_alg_id_t id, cipher_hash_ctx_t* ctx, const u8* data, u32 len);
// The digest length, or 0 for another id or a capacity below the digest.
i32 cipher_hash_final(cipher_alg_id_t id, cipher_hash_ctx_t* ctx, u8* out, u32 out_cap);

// Helpers kept with the dispatch.
int cipher_has_zero_byte(const u8* buf, u32 n);
// Seven bits to a byte (bits 7..1, bit 0 always 1), so no output byte is 0.
// Work in place. 1, or 0 when the capacity is below (8n + 6) / 7.
int cipher_pack7(const u8* in, u32 n, u8* out, u32 out_cap, u32* out_len);
// The inverse; 1, or 0 when the capacity is below 7n / 8.
int cipher_unpack7(const u8* in, u32 n, u8* out, u32 out_cap, u32* out_len);
// DES ECB under the default key, with a tail byte that marks whether the
// result was packed to hold no zero byte. *io_len: capacity in, length out.
int cipher_zero_free_encrypt(const u8* in, u32 n, u8* out, u32* io_len);
int cipher_zero_free_decrypt(const u8* in, u32 n, u8* out, u32* io_len);
// 48 printable characters derived from a number and a text of at most 48
// characters; out holds 49 bytes (the last a terminating zero). 1, or 0.
int cipher_text48_make(u32 number, const char* text, char* out);
// The same with hexadecimal filler, 48 characters and no terminator.
int cipher_text48_make_hex(u32 number, const char* text, char* out);
// n random digits and letters, no terminator; 1, or 0 when no random bytes.
int cipher_random_text(char* out, u32 n);
