// The AES-instruction path behind the whole-buffer AES modes. Only
// cipher_aes.cpp calls these, and only when cipher_aes_hw_supported() said 1.
#pragma once

#include <cstddef>

#include "crypto/cipher_aes.h"

// Returns 1 only when the processor reports both the AES and the SSSE3 features.
int cipher_aes_hw_supported();
// encrypt is 1 to encrypt and 0 to decrypt; decryption needs a decryption schedule.
void cipher_aes_hw_ecb(const cipher_aes_key_t* key, int encrypt, const u8* in, u8* out,
                       size_t blocks);
void cipher_aes_hw_cbc_encrypt(const cipher_aes_key_t* key, u8* chain, const u8* in, u8* out,
                               size_t blocks);
void cipher_aes_hw_cbc_decrypt(const cipher_aes_key_t* key, u8* chain, const u8* in, u8* out,
                               size_t blocks);
// Both directions run the forward cipher, so key is always an encryption schedule.
void cipher_aes_hw_cfb(const cipher_aes_key_t* key, int encrypt, const u8* iv, const u8* in, u8* out,
                       size_t n);
void cipher_aes_hw_ofb(const cipher_aes_key_t* key, const u8* iv, const u8* in, u8* out, size_t n);
void cipher_aes_hw_cfb_encrypt4(const cipher_aes_key_t* key, const u8* iv, const u8* const* in, u8* const* out,
                                const size_t* n);
