// The crypto engine's twelve C entry points, as the engine exports them and
// the client calls them. Apart from init and destroy, each takes the
// algorithm id first and the engine handle second. Contexts are memory the
// caller gives: CENG_CIPHER_CTX_SIZE bytes for a cipher, CENG_HASH_CTX_SIZE
// for a hash, with no alignment required; the engine keeps a context's whole
// state inside it.
#pragma once

#include "os/os_types.h"

inline constexpr u32 CENG_CIPHER_CTX_SIZE = 1200;
inline constexpr u32 CENG_HASH_CTX_SIZE = 200;

// The key an engine uses when a caller gives none; the setting replaces the
// built-in value (64 hexadecimal digits).
inline constexpr const char CENG_ENGINE_KEY_ENV[] = "ZT_ENGINE_KEY";

extern "C" {
typedef int (*ceng_init_fn)(u32* handle);
typedef void (*ceng_destroy_fn)(u32 handle);
typedef int (*ceng_cipher_init_fn)(u32 id, u32 handle, const u8* key, u32 key_len, void* ctx);
typedef u32 (*ceng_text_size_fn)(u32 id, u32 handle, void* ctx, u32 len);
typedef i32 (*ceng_crypt_fn)(u32 id, u32 handle, void* ctx, const u8* in, u32 in_len, u8* out,
                             u32 out_cap);
typedef int (*ceng_hash_init_fn)(u32 id, u32 handle, void* ctx);
typedef void (*ceng_hash_update_fn)(u32 id, u32 handle, void* ctx, const u8* data, u32 len);
typedef i32 (*ceng_hash_final_fn)(u32 id, u32 handle, void* ctx, u8* out, u32 out_cap);
typedef void (*ceng_cleanup_fn)(u32 id, u32 handle, void* ctx);
}

// The entry-point names, in the order of the engine record.
inline constexpr const char* const CENG_ENTRY_NAMES[12] = {
    "crypto_engine_init",
    "crypto_engine_destroy",
    "crypto_cipher_encrypt_init",
    "crypto_cipher_get_cipher_text_size",
    "crypto_cipher_encrypt",
    "crypto_cipher_decrypt_init",
    "crypto_cipher_get_plain_text_size",
    "crypto_cipher_decrypt",
    "crypto_cipher_hash_init",
    "crypto_cipher_hash_update",
    "crypto_cipher_hash_final",
    "crypto_cipher_cleanup",
};
