// The crypto-engine client.
#include "crypto/ceng.h"

#include <dlfcn.h>

#include <cstring>

#include "crypto/cipher_rsa.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "util/util_byte.h"
#include "util/util_hex.h"

// The process-wide engine record. As a global it starts zeroed, so engine_usable rejects it until
// ceng_startup loads it. ceng_key_fill always hashes through this record.
ceng_engine_t ceng_default_engine;
// Set only after the default engine has both loaded and started. ceng_startup skips loading while
// it is set, and ceng_shutdown stops and unloads only when it is set.
u32 ceng_loaded_flag = 0;

namespace {

constexpr u32 ENTRY_COUNT = 12;
// Indexes into the resolved entry array, in CENG_ENTRY_NAMES order. Slots 3 and 6 (the text-size
// queries) have no name here, so ceng_engine_probe never checks them.
enum entry_index : u32 {
    E_INIT = 0,
    E_DESTROY = 1,
    E_ENCRYPT_INIT = 2,
    E_ENCRYPT = 4,
    E_DECRYPT_INIT = 5,
    E_DECRYPT = 7,
    E_HASH_INIT = 8,
    E_HASH_UPDATE = 9,
    E_HASH_FINAL = 10,
    E_CLEANUP = 11,
};

// Accepts names of 4 to CENG_NAME_MAX characters that end in a dot, then s, then o. OR-ing with
// 0x20 turns an upper-case letter into lower case, so "a.SO" passes: n = 4, the extension starts
// at index 1, and 'S' | 0x20 is 's'. strnlen stops scanning one character past the limit.
bool name_ok(const char* name) {
    if (name == nullptr) return false;
    size_t n = strnlen(name, CENG_NAME_MAX + 1);
    if (n < 4 || n > CENG_NAME_MAX) return false;
    const char* ext = name + n - 3;
    return ext[0] == '.' && (ext[1] | 0x20) == 's' && (ext[2] | 0x20) == 'o';
}

// Loads the library by its plain name: the caller's run path first, then
// the system's search order. Never the current folder.
void* open_library(const char* name, void* entries[ENTRY_COUNT]) {
    if (!name_ok(name)) return nullptr;
    char copy[CENG_NAME_MAX + 1];
    // The bounded local copy always ends in a terminator before it reaches dlopen.
    strncpy(copy, name, sizeof copy - 1);
    copy[CENG_NAME_MAX] = '\0';
    // RTLD_NOW resolves all of the library's symbols at load, so an unresolved dependency fails
    // here rather than at a first call. RTLD_LOCAL keeps its symbols out of the global namespace.
    void* module = dlopen(copy, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return nullptr;
    // Each slot gets its symbol, or null when the name is missing. The caller decides which nulls
    // matter: load needs all twelve, probe a subset.
    for (u32 i = 0; i < ENTRY_COUNT; i++) entries[i] = dlsym(module, CENG_ENTRY_NAMES[i]);
    return module;
}

template <class F>
F entry(void* p) {
    return reinterpret_cast<F>(p);
}

// Checks only that a module is held. A loaded engine that was never started, with handle 0, still
// counts as usable.
bool engine_usable(const ceng_engine_t* e) { return e != nullptr && e->module != nullptr; }

// Keys a stack context with init, runs the cipher once, then cleans up. cleanup runs only after a
// successful init. Returns -1 when the engine is missing or init fails, otherwise the engine's run
// result unchanged.
i32 oneshot(ceng_engine_t* engine, cipher_alg_id_t id, const u8* key, u32 key_len, const u8* in,
            u32 in_len, u8* out, u32 out_cap, int encrypt) {
    if (!engine_usable(engine)) return -1;
    u8 ctx[CENG_CIPHER_CTX_SIZE];
    ceng_cipher_init_fn init = encrypt ? engine->encrypt_init : engine->decrypt_init;
    i32 r = -1;
    if (init(id, engine->handle, key, key_len, ctx)) {
        ceng_crypt_fn run = encrypt ? engine->encrypt : engine->decrypt;
        r = run(id, engine->handle, ctx, in, in_len, out, out_cap);
        engine->cleanup(id, engine->handle, ctx);
    }
    // The context is wiped even when init failed, since init may already have written key state
    // into it.
    os_mem_wipe(ctx, sizeof ctx);
    return r;
}

// Counts the bytes stored after the cipher text. Example: digest on with digest_len 20 and the
// trailer on gives 20 + 4 = 24. digest_len is cut to 16 bits.
u32 stream_extra(const ceng_stream_t* s) {
    return (s->digest_on ? static_cast<u16>(s->digest_len) : 0u) + (s->no_trailer ? 0u : CENG_TRAILER_SIZE);
}

// A null key uses the process default key with a length of 256, whatever key_len says. It returns
// 0 when no default key is available. Otherwise the result is the engine init's, and the key goes
// into the matching encrypt or decrypt context.
int stream_key(ceng_stream_t* s, const u8* key, u16 key_len, int encrypt) {
    if (s == nullptr || !engine_usable(s->cipher_engine)) return 0;
    u32 len = key_len;
    if (key == nullptr) {
        key = cipher_default_key();
        len = 256;
        if (key == nullptr) return 0;
    }
    ceng_engine_t* e = s->cipher_engine;
    return encrypt ? e->encrypt_init(s->cipher_id, e->handle, key, len, s->encrypt_ctx)
                   : e->decrypt_init(s->cipher_id, e->handle, key, len, s->decrypt_ctx);
}

// Clears the output length; true when there is something to do and all
// that is needed to do it. An empty input is done at once.
bool stream_ready(const ceng_stream_t* s, const u8* in, u16 in_len, const u8* out, u16* out_len) {
    // The output length is cleared before any check, so every refused or empty call leaves
    // *out_len at 0.
    if (out_len != nullptr) *out_len = 0;
    return in_len > 0 && s != nullptr && out_len != nullptr && in != nullptr && out != nullptr &&
           engine_usable(s->cipher_engine);
}

// The engine's cipher over the whole buffer, without digest or trailer.
i32 stream_raw(ceng_stream_t* s, const u8* in, u16 in_len, u8* out, u16 out_cap, u16* out_len,
               int encrypt) {
    const i32 fail = encrypt ? CENG_ERR_ENCRYPT : CENG_ERR_DECRYPT;
    // An empty input returns 0 (done, length 0) even when other arguments are missing. A non-empty
    // input with anything missing returns the direction's failure code.
    if (!stream_ready(s, in, in_len, out, out_len)) return in_len == 0 ? 0 : fail;
    // An encryption must leave room for the whole stored form.
    if (encrypt && ceng_stream_get_raw_size(s, in_len) > out_cap) return CENG_ERR_CAPACITY;
    ceng_engine_t* e = s->cipher_engine;
    i32 n = encrypt ? e->encrypt(s->cipher_id, e->handle, s->encrypt_ctx, in, in_len, out, out_cap)
                    : e->decrypt(s->cipher_id, e->handle, s->decrypt_ctx, in, in_len, out, out_cap);
    // A result of 0 bytes, or more than the capacity, counts as failure, and *out_len stays 0.
    if (n < 1 || static_cast<u32>(n) > out_cap) return fail;
    *out_len = static_cast<u16>(n);
    return 0;
}

}  // namespace

int ceng_engine_load(ceng_engine_t* engine, const char* file_name) {
    // A record that already holds a module is refused, so a reload needs ceng_engine_unload first.
    if (engine == nullptr || engine->module != nullptr) return 0;
    void* p[ENTRY_COUNT];
    void* module = open_library(file_name, p);
    if (module == nullptr) return 0;
    for (void* f : p) {
        if (f == nullptr) {
            // A library without every entry point is never called.
            dlclose(module);
            // The cleared record has a null module, so no later call reaches a library that lacks
            // an entry point.
            memset(engine, 0, sizeof *engine);
            return 0;
        }
    }
    // Assignments follow CENG_ENTRY_NAMES order. The handle stays 0 until ceng_engine_start fills
    // it.
    engine->module = module;
    engine->engine_init = entry<ceng_init_fn>(p[0]);
    engine->engine_destroy = entry<ceng_destroy_fn>(p[1]);
    engine->encrypt_init = entry<ceng_cipher_init_fn>(p[2]);
    engine->get_cipher_text_size = entry<ceng_text_size_fn>(p[3]);
    engine->encrypt = entry<ceng_crypt_fn>(p[4]);
    engine->decrypt_init = entry<ceng_cipher_init_fn>(p[5]);
    engine->get_plain_text_size = entry<ceng_text_size_fn>(p[6]);
    engine->decrypt = entry<ceng_crypt_fn>(p[7]);
    engine->hash_init = entry<ceng_hash_init_fn>(p[8]);
    engine->hash_update = entry<ceng_hash_update_fn>(p[9]);
    engine->hash_final = entry<ceng_hash_final_fn>(p[10]);
    engine->cleanup = entry<ceng_cleanup_fn>(p[11]);
    engine->handle = 0;
    engine->reserved = 0;
    return 1;
}

// Does not call engine_destroy, which is why ceng_shutdown stops the engine before unloading it.
// The record is zeroed whether or not a module was held.
void ceng_engine_unload(ceng_engine_t* engine) {
    if (engine == nullptr) return;
    if (engine->module != nullptr) dlclose(engine->module);
    memset(engine, 0, sizeof *engine);
}

int ceng_engine_start(ceng_engine_t* engine) {
    if (!engine_usable(engine)) return 0;
    // engine_init writes the engine's handle into the record, and its result is returned.
    return engine->engine_init(&engine->handle);
}

void ceng_engine_stop(ceng_engine_t* engine) {
    if (!engine_usable(engine)) return;
    // The handle is reset to 0 after destroy, so later calls pass no stale handle.
    engine->engine_destroy(engine->handle);
    engine->handle = 0;
}

// The order is the default key, then the random pool, then the engine. With load_engine 0 or the
// engine already loaded, only the first two run. The flag is set only after both load and start
// succeed.
int ceng_startup(int load_engine) {
    if (!cipher_default_key_load()) return 0;
    if (!rng_pool_start()) return 0;
    if (load_engine && !ceng_loaded_flag) {
        if (!ceng_engine_load(&ceng_default_engine, CENG_DEFAULT_ENGINE_FILE)) return 0;
        if (!ceng_engine_start(&ceng_default_engine)) {
            ceng_engine_unload(&ceng_default_engine);
            return 0;
        }
        ceng_loaded_flag = 1;
    }
    return 1;
}

int ceng_shutdown() {
    // The engine is stopped before it is unloaded, while its destroy entry is still mapped.
    if (ceng_loaded_flag) {
        ceng_engine_stop(&ceng_default_engine);
        ceng_engine_unload(&ceng_default_engine);
        ceng_loaded_flag = 0;
    }
    // A key outlives no stop of the library.
    cipher_default_key_forget();
    return rng_pool_stop();
}

i32 ceng_encrypt(ceng_engine_t* engine, cipher_alg_id_t id, const u8* key, u32 key_len, const u8* in,
                 u32 in_len, u8* out, u32 out_cap) {
    return oneshot(engine, id, key, key_len, in, in_len, out, out_cap, 1);
}

i32 ceng_decrypt(ceng_engine_t* engine, cipher_alg_id_t id, const u8* key, u32 key_len, const u8* in,
                 u32 in_len, u8* out, u32 out_cap) {
    return oneshot(engine, id, key, key_len, in, in_len, out, out_cap, 0);
}

i32 ceng_hash(ceng_engine_t* engine, cipher_alg_id_t id, const u8* data, u32 len, u8* out,
              u32 out_cap) {
    // Runs init, update and final on a stack context. update's outcome is not checked. The result
    // is hash_final's, or -1 when the engine is missing or init fails.
    if (!engine_usable(engine)) return -1;
    u8 ctx[CENG_HASH_CTX_SIZE];
    i32 r = -1;
    if (engine->hash_init(id, engine->handle, ctx)) {
        engine->hash_update(id, engine->handle, ctx, data, len);
        r = engine->hash_final(id, engine->handle, ctx, out, out_cap);
    }
    os_mem_wipe(ctx, sizeof ctx);
    return r;
}

int ceng_hash_verify(ceng_engine_t* engine, cipher_alg_id_t id, const u8* data, u32 len,
                     const u8* expected, u32 n) {
    // An empty expected digest would match anything.
    if (n == 0 || expected == nullptr) return 0;
    u8 digest[CENG_DIGEST_AREA];
    // The capacity is the smaller of n and the 64-byte area. Example: n = 20 gives capacity 20; n
    // = 100 gives 64, so r can never equal 100 and the check fails.
    i32 r = ceng_hash(engine, id, data, len, digest, n < sizeof digest ? n : sizeof digest);
    // The length must equal n exactly. A digest that merely starts with the expected bytes does
    // not match.
    int ok = r > 0 && static_cast<u32>(r) == n && memcmp(digest, expected, n) == 0;
    os_mem_wipe(digest, sizeof digest);
    return ok;
}

void ceng_stream_init(ceng_stream_t* stream) {
    if (stream == nullptr) return;
    memset(stream, 0, sizeof *stream);
    // A fresh stream has no engine, no digest and no trailer until the caller sets those fields.
    stream->no_trailer = 1;
    stream->reserved3 = 0xFFFF;
}

int ceng_stream_set_encrypt_key(ceng_stream_t* stream, const u8* key, u16 key_len) {
    return stream_key(stream, key, key_len, 1);
}

int ceng_stream_set_decrypt_key(ceng_stream_t* stream, const u8* key, u16 key_len) {
    return stream_key(stream, key, key_len, 0);
}

// An empty input skips the engine and counts only the extra bytes. Without a usable engine the
// cipher text counts as len. Example: len 10, engine size 16, a 20-byte digest and a trailer give
// 40. The 64-bit sum saturates at 0xFFFFFFFF.
u32 ceng_stream_get_cipher_size(const ceng_stream_t* stream, u16 len) {
    if (stream == nullptr) return len;
    u32 n = 0;
    if (len > 0) {
        const ceng_engine_t* e = stream->cipher_engine;
        n = engine_usable(e) ? e->get_cipher_text_size(stream->cipher_id, e->handle,
                                                        const_cast<u8*>(stream->encrypt_ctx), len)
                             : len;
    }
    u64 total = static_cast<u64>(n) + stream_extra(stream);
    return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(total);
}

u32 ceng_stream_get_raw_size(const ceng_stream_t* stream, u16 len) {
    // The result includes the digest and trailer, so stream_raw's capacity check reserves that
    // room even though raw output carries neither.
    return ceng_stream_get_cipher_size(stream, len);
}

i32 ceng_stream_encrypt(ceng_stream_t* stream, u32 check, const u8* in, u16 in_len, u8* out,
                        u16 out_cap, u16* out_len) {
    if (!stream_ready(stream, in, in_len, out, out_len)) return in_len == 0 ? 0 : CENG_ERR_ENCRYPT;
    u32 size = ceng_stream_get_cipher_size(stream, in_len);
    // The size includes the extra bytes, so passing this check means out_cap is at least extra and
    // out_cap - extra cannot wrap. The 0xFFFF cap keeps the total within the 16-bit output length.
    if (size > out_cap || size > 0xFFFF) return CENG_ERR_CAPACITY;
    u32 extra = stream_extra(stream);
    ceng_engine_t* e = stream->cipher_engine;
    // The engine gets only the room before the digest and the trailer.
    i32 n = e->encrypt(stream->cipher_id, e->handle, stream->encrypt_ctx, in, in_len, out,
                       out_cap - extra);
    if (n < 1 || static_cast<u32>(n) > out_cap - extra) return CENG_ERR_ENCRYPT;
    u32 total = static_cast<u32>(n);
    if (stream->digest_on) {
        u8 digest[CENG_DIGEST_AREA];
        // The digest covers the plain input. Its length must equal digest_len, or the cipher text
        // already written is wiped.
        i32 d = ceng_hash(stream->digest_engine, stream->hash_id, in, in_len, digest, sizeof digest);
        if (d < 1 || static_cast<u32>(d) != static_cast<u16>(stream->digest_len)) {
            os_mem_wipe(out, total);
            return CENG_ERR_DIGEST;
        }
        // The engine's output was held to out_cap - extra bytes, so the digest and trailer always
        // fit after it.
        memcpy(out + total, digest, static_cast<u32>(d));
        total += static_cast<u32>(d);
        os_mem_wipe(digest, sizeof digest);
    }
    if (!stream->no_trailer) {
        // The check word is written as 4 little-endian bytes.
        le_write_u32(out + total, check);
        total += CENG_TRAILER_SIZE;
    }
    *out_len = static_cast<u16>(total);
    return 0;
}

i32 ceng_stream_decrypt(ceng_stream_t* stream, u32 check, const u8* in, u16 in_len, u8* out,
                        u16 out_cap, u16* out_len) {
    // The stored form is parsed from its end. Example: in_len 40 with a 20-byte digest and a
    // trailer puts the trailer at bytes 36 to 39, the digest at 16 to 35, and the cipher text at 0
    // to 15.
    if (!stream_ready(stream, in, in_len, out, out_len)) return in_len == 0 ? 0 : CENG_ERR_DECRYPT;
    // Rejecting a too-short input before the subtractions keeps rest from wrapping below zero.
    if (in_len < stream_extra(stream)) return CENG_ERR_TRAILER;
    u32 rest = in_len;
    if (!stream->no_trailer) {
        rest -= CENG_TRAILER_SIZE;
        if (le_read_u32(in + rest) != check) return CENG_ERR_TRAILER;
    }
    u32 dlen = stream->digest_on ? static_cast<u16>(stream->digest_len) : 0u;
    rest -= dlen;
    ceng_engine_t* e = stream->cipher_engine;
    i32 n = e->decrypt(stream->cipher_id, e->handle, stream->decrypt_ctx, in, rest, out, out_cap);
    if (n < 1 || static_cast<u32>(n) > out_cap) return CENG_ERR_DECRYPT;
    // The stored digest is checked against a digest of the decrypted plain text, not of the cipher
    // text.
    if (stream->digest_on &&
        !ceng_hash_verify(stream->digest_engine, stream->hash_id, out, static_cast<u32>(n), in + rest,
                          dlen)) {
        os_mem_wipe(out, static_cast<u32>(n));  // unverified plain text is not handed out
        return CENG_ERR_DIGEST_MISMATCH;
    }
    *out_len = static_cast<u16>(n);
    return 0;
}

i32 ceng_stream_encrypt_raw(ceng_stream_t* stream, const u8* in, u16 in_len, u8* out, u16 out_cap,
                            u16* out_len) {
    return stream_raw(stream, in, in_len, out, out_cap, out_len, 1);
}

i32 ceng_stream_decrypt_raw(ceng_stream_t* stream, const u8* in, u16 in_len, u8* out, u16 out_cap,
                            u16* out_len) {
    return stream_raw(stream, in, in_len, out, out_cap, out_len, 0);
}

void ceng_stream_cleanup(ceng_stream_t* stream) {
    if (stream == nullptr || !engine_usable(stream->cipher_engine)) return;
    ceng_engine_t* e = stream->cipher_engine;
    // Both contexts are cleaned up whether or not each was keyed.
    e->cleanup(stream->cipher_id, e->handle, stream->encrypt_ctx);
    e->cleanup(stream->cipher_id, e->handle, stream->decrypt_ctx);
}

// XORs at most the first 16 bytes. A null buffer or n = 0 gives 0. Example: bytes 0x01, 0x03 give
// 0x02.
u8 ceng_xor16(const u8* buf, u32 n) {
    if (buf == nullptr) return 0;
    u8 x = 0;
    for (u32 i = 0; i < n && i < 16; i++) x ^= buf[i];
    return x;
}

int ceng_xor16_check(const u8* buf, u32 n, u8 byte) { return ceng_xor16(buf, n) == byte ? 1 : 0; }

i32 ceng_file_md5_hex(const char* path, char* out) {
    if (path == nullptr || out == nullptr) return CENG_ERR_FILE_OPEN;
    os_file_t f = os_file_open_read_plain(path);
    if (f == OS_FILE_NONE) return CENG_ERR_FILE_OPEN;
    constexpr u32 PIECE = 4096;
    u8 piece[PIECE];
    cipher_md5_ctx_t ctx;
    cipher_md5_init(&ctx);
    bool ok = true;
    for (;;) {
        u32 got = 0;
        if (!os_file_read(f, piece, PIECE, &got)) {
            ok = false;
            break;
        }
        cipher_md5_update(&ctx, piece, got);
        // A piece shorter than 4096 bytes is taken as the end of the file, and an empty read ends
        // the loop too.
        if (got < PIECE) break;
    }
    os_file_close(f);
    u8 digest[CIPHER_MD5_DIGEST];
    // The digest is finished even after a read failure, but out is then left alone.
    cipher_md5_final(digest, &ctx);
    if (!ok) return CENG_ERR_FILE_OPEN;
    util_hex_bytes(digest, CIPHER_MD5_DIGEST, out);
    // out must hold 33 bytes: 32 digits and the terminator.
    out[2 * CIPHER_MD5_DIGEST] = '\0';
    return 0;
}

// Init, destroy and cleanup are always required. need_hash and need_cipher take effect only when
// exactly 1. The library is closed before the result is returned.
int ceng_engine_probe(const char* file_name, int need_hash, int need_cipher) {
    void* p[ENTRY_COUNT];
    void* module = open_library(file_name, p);
    if (module == nullptr) return 0;
    bool ok = p[E_INIT] && p[E_DESTROY] && p[E_CLEANUP];
    if (need_hash == 1) ok = ok && p[E_HASH_INIT] && p[E_HASH_UPDATE] && p[E_HASH_FINAL];
    if (need_cipher == 1) ok = ok && p[E_ENCRYPT_INIT] && p[E_ENCRYPT] && p[E_DECRYPT_INIT] && p[E_DECRYPT];
    dlclose(module);
    return ok ? 1 : 0;
}

i32 ceng_key_find(const char* text, const char* key) {
    // The key must be exactly 32 characters. Bad arguments return 0, which no match can give
    // because matching starts at offset 4.
    if (text == nullptr || key == nullptr || strnlen(key, 33) != 32) return 0;
    size_t n = strlen(text);
    // Only whole 32-byte windows are tested. Example: a text of length 70 is tested at 4 and 36,
    // and stops at 68 because 68 + 32 exceeds 70.
    for (size_t at = 4; at + 32 <= n; at += 32) {
        if (memcmp(text + at, key, 32) == 0) return static_cast<i32>(at);
    }
    return -1;
}

int ceng_key_fill(u32 n, const u8* value, u8* out) {
    if (value == nullptr || (out == nullptr && n > 0)) return 0;
    u32 len = le_read_u32(value);
    // The length word is followed by its bytes, so 8188 keeps the whole value within 8192 bytes.
    if (len > 8188) return 0;
    // out is cleared before hashing, so it holds zeros when the hash fails. A null out is accepted
    // only for n = 0, and the hash still runs.
    if (n > 0) memset(out, 0, n);
    u8 area[CENG_DIGEST_AREA] = {0};
    if (ceng_hash(&ceng_default_engine, CIPHER_ID_SHA1, value + 4, len, area, sizeof area) < 1) return 0;
    u32 at = 0;
    // Copies the whole 64-byte area (the digest followed by zeros) repeatedly, then a partial
    // tail. Example: n = 150 copies at 0 and 64, then 22 bytes at 128.
    for (; at + sizeof area <= n; at += sizeof area) memcpy(out + at, area, sizeof area);
    if (n > at) memcpy(out + at, area, n - at);
    os_mem_wipe(area, sizeof area);
    return 1;
}
