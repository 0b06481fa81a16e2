// AES (FIPS-197), MD5 (RFC 1321) and RC4: the primitives under the cipher
// dispatch. Nothing here allocates or keeps global state, except the switch
// that chooses between the portable AES code and the processor's AES
// instructions, which give the same bytes.
#pragma once

#include <cstddef>

#include "os/os_types.h"

// An AES key schedule. Round-key words follow FIPS-197's key expansion: the
// first key byte is the most significant byte of the first word. A
// decryption schedule holds the round keys of the equivalent inverse cipher
// in the same layout.
struct cipher_aes_key_t {
    u32 rd_key[60];
    i32 rounds;
};

inline constexpr u32 CIPHER_AES_BLOCK = 16;

// 1 when the schedule was built; 0 for a NULL key or schedule or a length
// other than 16, 24 or 32 (the schedule is then untouched).
int cipher_aes_set_encrypt_key(const u8* key, u32 key_len, cipher_aes_key_t* schedule);
int cipher_aes_set_decrypt_key(const u8* key, u32 key_len, cipher_aes_key_t* schedule);

// One block each; in and out need no alignment and may be the same.
void cipher_aes_encrypt_block(const u8* in, u8* out, const cipher_aes_key_t* schedule);
void cipher_aes_decrypt_block(const u8* in, u8* out, const cipher_aes_key_t* schedule);

// Whole-buffer modes. in and out may be the same buffer (not otherwise
// overlapping). ECB and CBC take whole blocks; `chain` is the CBC chaining
// value, updated so that a run can be continued. CFB is full-block (128-bit
// segment) cipher feedback and OFB output feedback, both starting from `iv`
// and taking any length.
void cipher_aes_ecb_encrypt(const cipher_aes_key_t* key, const u8* in, u8* out, size_t blocks);
void cipher_aes_ecb_decrypt(const cipher_aes_key_t* key, const u8* in, u8* out, size_t blocks);
void cipher_aes_cbc_encrypt(const cipher_aes_key_t* key, u8* chain, const u8* in, u8* out,
                            size_t blocks);
void cipher_aes_cbc_decrypt(const cipher_aes_key_t* key, u8* chain, const u8* in, u8* out,
                            size_t blocks);
void cipher_aes_cfb_encrypt(const cipher_aes_key_t* key, const u8* iv, const u8* in, u8* out,
                            size_t n);
void cipher_aes_cfb_decrypt(const cipher_aes_key_t* key, const u8* iv, const u8* in, u8* out,
                            size_t n);
void cipher_aes_ofb(const cipher_aes_key_t* key, const u8* iv, const u8* in, u8* out, size_t n);
// Four CFB encryptions, each of n[i] bytes from in[i] to out[i] starting
// from `iv`: the bytes of four calls of cipher_aes_cfb_encrypt, made side by
// side where the processor can.
void cipher_aes_cfb_encrypt4(const cipher_aes_key_t* key, const u8* iv, const u8* const* in, u8* const* out,
                             const size_t* n);

// 1 when the processor has the AES instructions.
int cipher_aes_hw_available();
// Chooses the AES instructions (1, only where available) or the portable
// tables (0) for the whole-buffer modes; gives the previous choice. The
// choice starts as the processor allows; tests and the benchmark switch it.
int cipher_aes_hw_select(int on);
int cipher_aes_hw_selected();

// MD5: the layout of RFC 1321's reference context, 88 bytes.
struct cipher_md5_ctx_t {
    u32 state[4];
    u32 count[2];
    u8 buffer[64];
};

inline constexpr u32 CIPHER_MD5_DIGEST = 16;

void cipher_md5_init(cipher_md5_ctx_t* ctx);
void cipher_md5_update(cipher_md5_ctx_t* ctx, const u8* data, size_t n);
// Writes the digest, then zeroes the whole context.
void cipher_md5_final(u8* digest, cipher_md5_ctx_t* ctx);

// RC4: the two stream indices and the permutation, 1032 bytes.
struct cipher_rc4_key_t {
    u32 x;
    u32 y;
    u32 S[256];
};

// 1, or 0 for a NULL argument or an empty key.
int cipher_rc4_set_key(const u8* key, u32 key_len, cipher_rc4_key_t* state);
// Consecutive calls continue one key stream; in and out may be the same.
void cipher_rc4_crypt(const u8* in, size_t n, u8* out, cipher_rc4_key_t* state);
void cipher_rc4_decrypt(const u8* in, size_t n, u8* out, cipher_rc4_key_t* state);
// 1, or 0 when the key is refused.
int cipher_rc4_oneshot(const u8* in, size_t n, u8* out, const u8* key, u32 key_len);
