// The crypto-engine client: the engine record of a loaded engine library,
// the start and stop of the process's default engine, one-shot encrypt,
// decrypt and hash calls, and the cipher stream that enciphers column values
// with an optional digest and check trailer.
#pragma once

#include "crypto/ceng_abi.h"
#include "crypto/cipher.h"
#include "os/os_types.h"

// The default engine's library, loaded by plain file name: the library's
// own folder (its run path) first, then the system's search order.
inline constexpr const char CENG_DEFAULT_ENGINE_FILE[] = "libztcrypto_engine.so";
inline constexpr u32 CENG_NAME_MAX = 256;

struct ceng_engine_t {
    void* module;
    ceng_init_fn engine_init;
    ceng_destroy_fn engine_destroy;
    ceng_cipher_init_fn encrypt_init;
    ceng_text_size_fn get_cipher_text_size;
    ceng_crypt_fn encrypt;
    ceng_cipher_init_fn decrypt_init;
    ceng_text_size_fn get_plain_text_size;
    ceng_crypt_fn decrypt;
    ceng_hash_init_fn hash_init;
    ceng_hash_update_fn hash_update;
    ceng_hash_final_fn hash_final;
    ceng_cleanup_fn cleanup;
    u32 handle;
    u32 reserved;
};

extern ceng_engine_t ceng_default_engine;
extern u32 ceng_loaded_flag;

// Stream status codes.
inline constexpr i32 CENG_ERR_ENCRYPT = -3903;
inline constexpr i32 CENG_ERR_DIGEST = -3904;
inline constexpr i32 CENG_ERR_DECRYPT = -3905;
inline constexpr i32 CENG_ERR_DIGEST_MISMATCH = -3906;
inline constexpr i32 CENG_ERR_CAPACITY = -3907;
inline constexpr i32 CENG_ERR_FILE_OPEN = -3909;
inline constexpr i32 CENG_ERR_TRAILER = -3916;

inline constexpr u32 CENG_TRAILER_SIZE = 4;
// The area a stream's digest is made in.
inline constexpr u32 CENG_DIGEST_AREA = 64;

// Loads the library and resolves its twelve entry points: 1, or 0 when the
// name is shorter than 4 characters, longer than CENG_NAME_MAX, does not end
// in ".so" (any letter case), cannot be loaded, or lacks an entry point (the
// library is then unloaded and the record cleared).
int ceng_engine_load(ceng_engine_t* engine, const char* file_name);
void ceng_engine_unload(ceng_engine_t* engine);
int ceng_engine_start(ceng_engine_t* engine);
void ceng_engine_stop(ceng_engine_t* engine);

// Starts the random pool and, with load_engine set and the default engine
// not loaded, loads and starts the default engine: 1, or 0 (an engine that
// loaded but did not start is unloaded again). Also refuses a malformed
// default-key setting.
int ceng_startup(int load_engine);
// Stops and unloads the default engine when loaded, wipes the default key,
// then stops the random pool; the pool's result.
int ceng_shutdown();

// One-shot calls with a context on the caller's stack. Results: the
// engine's, or -1 when the engine is missing or its init failed.
i32 ceng_encrypt(ceng_engine_t* engine, cipher_alg_id_t id, const u8* key, u32 key_len,
                 const u8* in, u32 in_len, u8* out, u32 out_cap);
i32 ceng_decrypt(ceng_engine_t* engine, cipher_alg_id_t id, const u8* key, u32 key_len,
                 const u8* in, u32 in_len, u8* out, u32 out_cap);
i32 ceng_hash(ceng_engine_t* engine, cipher_alg_id_t id, const u8* data, u32 len, u8* out,
              u32 out_cap);
// 1 when the digest has exactly n bytes equal to `expected`; 0 for n = 0.
int ceng_hash_verify(ceng_engine_t* engine, cipher_alg_id_t id, const u8* data, u32 len,
                     const u8* expected, u32 n);

// A cipher stream. Stored form of a value: cipher text, then the digest
// (when on), then the check word as 4 little-endian bytes (unless
// no_trailer).
struct ceng_stream_t {
    u32 no_trailer;
    u32 reserved1;
    ceng_engine_t* cipher_engine;
    cipher_alg_id_t cipher_id;
    u8 encrypt_ctx[CENG_CIPHER_CTX_SIZE];
    u8 decrypt_ctx[CENG_CIPHER_CTX_SIZE];
    u32 digest_on;
    u32 reserved2;
    ceng_engine_t* digest_engine;
    cipher_alg_id_t hash_id;
    u8 hash_ctx[CENG_HASH_CTX_SIZE];
    u32 digest_len;
    u16 reserved3;
};

void ceng_stream_init(ceng_stream_t* stream);
// Keys the stream's context through its cipher engine; a NULL key means the
// default key of the dispatch, with key length 256. The engine's result.
int ceng_stream_set_encrypt_key(ceng_stream_t* stream, const u8* key, u16 key_len);
int ceng_stream_set_decrypt_key(ceng_stream_t* stream, const u8* key, u16 key_len);
// The stored size of a value of `len` plain bytes, computed in 32 bits (a
// NULL stream gives len; len 0 gives 0 plus the trailer).
u32 ceng_stream_get_cipher_size(const ceng_stream_t* stream, u16 len);
u32 ceng_stream_get_raw_size(const ceng_stream_t* stream, u16 len);
// 0 with *out_len set, or a negative stream code.
i32 ceng_stream_encrypt(ceng_stream_t* stream, u32 check, const u8* in, u16 in_len, u8* out,
                        u16 out_cap, u16* out_len);
i32 ceng_stream_decrypt(ceng_stream_t* stream, u32 check, const u8* in, u16 in_len, u8* out,
                        u16 out_cap, u16* out_len);
// The engine's cipher alone, no digest and no trailer.
i32 ceng_stream_encrypt_raw(ceng_stream_t* stream, const u8* in, u16 in_len, u8* out, u16 out_cap,
                            u16* out_len);
i32 ceng_stream_decrypt_raw(ceng_stream_t* stream, const u8* in, u16 in_len, u8* out, u16 out_cap,
                            u16* out_len);
void ceng_stream_cleanup(ceng_stream_t* stream);

// Helpers kept with the client.
u8 ceng_xor16(const u8* buf, u32 n);
int ceng_xor16_check(const u8* buf, u32 n, u8 byte);
// The MD5 digest of a regular file's bytes as 32 upper-case hexadecimal
// digits and a terminator into out (33 bytes): 0, or -3909 with out left
// alone when the path is no regular file that can be opened for reading or
// a read fails.
i32 ceng_file_md5_hex(const char* path, char* out);
// 1 when the library has init, destroy and cleanup and, as asked, the three
// hash entry points and the four cipher ones; the library is unloaded again.
int ceng_engine_probe(const char* file_name, int need_hash, int need_cipher);
// The first offset 4, 36, 68, ... of the text at which its 32 bytes equal
// the 32-character key, or -1; 0 when the key is not 32 characters long.
i32 ceng_key_find(const char* text, const char* key);
// Fills n bytes with the SHA-1 digest (through the default engine) of a
// binary value (u32 length, then the bytes, at most 8188), repeated in
// 64-byte steps: the digest in a cleared 64-byte area. 1, or 0.
int ceng_key_fill(u32 n, const u8* value, u8* out);
