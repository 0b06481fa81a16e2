// The crypto engine: AES, DES, triple DES and RC4 in every mode of the
// dispatch, MD5 and SHA-1, behind twelve C entry points.
//
// A handle is a 32-bit token naming a slot of a small table and the slot's
// generation; the slot holds the key the engine uses when a caller gives
// none. A context is an image
// copied to and from the caller's buffer, so it needs no alignment, holds no
// pointer and lives nowhere else. Each encryption or decryption on a keyed
// context is a message of its own, started afresh from the fixed IV.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "crypto/ceng_abi.h"
#include "crypto/cipher.h"
#include "os/os_mem.h"

#define ZT_ENGINE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The engine's own key when the setting ZT_ENGINE_KEY is not given. Sealed
// database keys in backup sets depend on it: it never changes.
const u8 ENGINE_BUILTIN_KEY[32] = {0x51, 0xf8, 0xf9, 0x78, 0x0b, 0xa5, 0xe3, 0xc7, 0x8e, 0x85, 0x55,
                                   0x75, 0x23, 0x9a, 0xd9, 0x4b, 0xc8, 0x3b, 0x89, 0x71, 0x64, 0x29,
                                   0x05, 0xc8, 0x24, 0x3e, 0x05, 0xa0, 0xcc, 0x7e, 0x1b, 0x55};

constexpr u32 SLOT_BITS = 6;
constexpr u32 SLOT_COUNT = 1u << SLOT_BITS;
// A token is a slot's generation above the slot's index. Each slot counts
// its own generations from 1 to this; a slot that has issued its last is
// never used again, and once every slot has, no handle is given at all: a
// token is never issued twice, so a destroyed handle never comes back.
constexpr u32 GENERATION_LAST = (1u << (32 - SLOT_BITS)) - 1;

constexpr u32 MAGIC_ENCRYPT = 0x5A544345;  // "ECTZ"
constexpr u32 MAGIC_DECRYPT = 0x5A544344;
constexpr u32 MAGIC_HASH = 0x5A544348;

struct slot_t {
    u32 token;       // 0: free
    u32 generation;  // of the last token the slot issued
    u8 key[32];
};

std::mutex g_lock;
slot_t g_slots[SLOT_COUNT];

struct cipher_image_t {
    u32 magic;
    u32 id;
    u32 handle;
    cipher_schedule_t schedule;
};

struct hash_image_t {
    u32 magic;
    u32 id;
    u32 handle;
    cipher_hash_ctx_t hash;
};

static_assert(sizeof(cipher_image_t) <= CENG_CIPHER_CTX_SIZE);
static_assert(sizeof(hash_image_t) <= CENG_HASH_CTX_SIZE);

// Copies the handle's key out when the handle is live.
bool handle_key(u32 handle, u8* key_out) {
    if (handle == 0) return false;
    std::lock_guard<std::mutex> guard(g_lock);
    const slot_t& s = g_slots[handle & (SLOT_COUNT - 1)];
    if (s.token != handle) return false;
    if (key_out != nullptr) memcpy(key_out, s.key, sizeof s.key);
    return true;
}

bool is_cipher(u32 id) { return cipher_key_size(id) != 0 && cipher_out_size(id, 0) >= 0; }

bool is_hash(u32 id) {
    u32 f = cipher_family(id);
    return f == CIPHER_MD5 || f == CIPHER_SHA1;
}

int cipher_init(u32 id, u32 handle, const u8* key, u32 key_len, void* ctx, int encrypt) {
    if (ctx == nullptr) return 0;
    cipher_image_t img;
    memset(&img, 0, sizeof img);
    u8 engine_key[32];
    int ok = is_cipher(id) && handle_key(handle, engine_key);
    // A caller's key must hold the algorithm's key size; a longer one is
    // taken by its first bytes.
    if (ok && key != nullptr && key_len < cipher_key_size(id)) ok = 0;
    if (ok) ok = cipher_key_setup(id, key != nullptr ? key : engine_key, &img.schedule, encrypt);
    if (ok) {
        img.magic = encrypt ? MAGIC_ENCRYPT : MAGIC_DECRYPT;
        img.id = id;
        img.handle = handle;
    }
    // A failed init leaves a context that every later call refuses.
    memcpy(ctx, &img, sizeof img);
    os_mem_wipe(&img, sizeof img);
    os_mem_wipe(engine_key, sizeof engine_key);
    return ok;
}

i32 cipher_run(u32 id, u32 handle, void* ctx, const u8* in, u32 in_len, u8* out, u32 out_cap,
               int encrypt) {
    if (ctx == nullptr || in_len > 0x7FFFFF00u) return -1;
    cipher_image_t img;
    memcpy(&img, ctx, sizeof img);
    i32 result = -1;
    if (img.magic == (encrypt ? MAGIC_ENCRYPT : MAGIC_DECRYPT) && img.id == id &&
        img.handle == handle && handle_key(handle, nullptr)) {
        u32 io = out_cap;
        int ok = encrypt ? cipher_mode_encrypt(id, in, in_len, out, &io, &img.schedule, nullptr)
                         : cipher_mode_decrypt(id, in, in_len, out, &io, &img.schedule, nullptr);
        if (ok) result = static_cast<i32>(io);
    }
    os_mem_wipe(&img, sizeof img);
    return result;
}

bool load_hash(u32 id, u32 handle, const void* ctx, hash_image_t* img) {
    if (ctx == nullptr) return false;
    memcpy(img, ctx, sizeof *img);
    return img->magic == MAGIC_HASH && img->id == id && img->handle == handle &&
           handle_key(handle, nullptr);
}

}  // namespace

ZT_ENGINE_EXPORT int crypto_engine_init(u32* handle) {
    if (handle == nullptr) return 0;
    u8 key[32];
    const char* text = getenv(CENG_ENGINE_KEY_ENV);
    if (text == nullptr) {
        memcpy(key, ENGINE_BUILTIN_KEY, sizeof key);
    } else if (!cipher_key_from_hex(text, key)) {
        return 0;  // a malformed setting is refused, never replaced
    }
    std::lock_guard<std::mutex> guard(g_lock);
    for (u32 i = 0; i < SLOT_COUNT; i++) {
        slot_t& s = g_slots[i];
        if (s.token != 0 || s.generation == GENERATION_LAST) continue;
        s.generation++;
        s.token = (s.generation << SLOT_BITS) | i;
        memcpy(s.key, key, sizeof key);
        os_mem_wipe(key, sizeof key);
        *handle = s.token;
        return 1;
    }
    os_mem_wipe(key, sizeof key);
    return 0;
}

#ifdef ZT_ENGINE_TEST_HOOKS
// Tests move the free slots on to a late generation instead of churning
// through tens of millions of handles to get there.
ZT_ENGINE_EXPORT void crypto_engine_test_generations_skip(u32 last_issued) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (slot_t& s : g_slots) {
        if (s.token == 0 && s.generation < last_issued && last_issued <= GENERATION_LAST) s.generation = last_issued;
    }
}
#endif

ZT_ENGINE_EXPORT void crypto_engine_destroy(u32 handle) {
    if (handle == 0) return;
    std::lock_guard<std::mutex> guard(g_lock);
    slot_t& s = g_slots[handle & (SLOT_COUNT - 1)];
    if (s.token != handle) return;
    s.token = 0;
    os_mem_wipe(s.key, sizeof s.key);
}

ZT_ENGINE_EXPORT int crypto_cipher_encrypt_init(u32 id, u32 handle, const u8* key, u32 key_len,
                                                void* ctx) {
    return cipher_init(id, handle, key, key_len, ctx, 1);
}

ZT_ENGINE_EXPORT int crypto_cipher_decrypt_init(u32 id, u32 handle, const u8* key, u32 key_len,
                                                void* ctx) {
    return cipher_init(id, handle, key, key_len, ctx, 0);
}

ZT_ENGINE_EXPORT u32 crypto_cipher_get_cipher_text_size(u32 id, u32 handle, void*, u32 len) {
    if (!is_cipher(id) || !handle_key(handle, nullptr)) return 0;
    i64 n = cipher_out_size(id, len);
    return n < 0 || n > 0xFFFFFFFFll ? 0 : static_cast<u32>(n);
}

// The room a decryption of `len` bytes needs: padding takes at least one
// byte off a block mode's cipher text.
ZT_ENGINE_EXPORT u32 crypto_cipher_get_plain_text_size(u32 id, u32 handle, void*, u32 len) {
    if (!is_cipher(id) || !handle_key(handle, nullptr)) return 0;
    u32 mode = cipher_mode(id);
    bool padded = cipher_family(id) != CIPHER_RC4 &&
                  (mode == CIPHER_MODE_ECB || mode == CIPHER_MODE_CBC);
    if (!padded) return len;
    u32 bs = cipher_block_size(cipher_family(id));
    return len >= bs && len % bs == 0 ? len - 1 : 0;
}

ZT_ENGINE_EXPORT i32 crypto_cipher_encrypt(u32 id, u32 handle, void* ctx, const u8* in, u32 in_len,
                                           u8* out, u32 out_cap) {
    return cipher_run(id, handle, ctx, in, in_len, out, out_cap, 1);
}

ZT_ENGINE_EXPORT i32 crypto_cipher_decrypt(u32 id, u32 handle, void* ctx, const u8* in, u32 in_len,
                                           u8* out, u32 out_cap) {
    return cipher_run(id, handle, ctx, in, in_len, out, out_cap, 0);
}

ZT_ENGINE_EXPORT int crypto_cipher_hash_init(u32 id, u32 handle, void* ctx) {
    if (ctx == nullptr) return 0;
    hash_image_t img;
    memset(&img, 0, sizeof img);
    int ok = is_hash(id) && handle_key(handle, nullptr) && cipher_hash_init(id, &img.hash);
    if (ok) {
        img.magic = MAGIC_HASH;
        img.id = id;
        img.handle = handle;
    }
    memcpy(ctx, &img, sizeof img);
    os_mem_wipe(&img, sizeof img);
    return ok;
}

ZT_ENGINE_EXPORT void crypto_cipher_hash_update(u32 id, u32 handle, void* ctx, const u8* data,
                                                u32 len) {
    hash_image_t img;
    if (load_hash(id, handle, ctx, &img)) {
        cipher_hash_update(id, &img.hash, data, len);
        memcpy(ctx, &img, sizeof img);
    }
    os_mem_wipe(&img, sizeof img);
}

ZT_ENGINE_EXPORT i32 crypto_cipher_hash_final(u32 id, u32 handle, void* ctx, u8* out, u32 out_cap) {
    hash_image_t img;
    i32 r = 0;
    if (load_hash(id, handle, ctx, &img)) {
        r = cipher_hash_final(id, &img.hash, out, out_cap);
        // A finished context is spent; one refused for its capacity stays.
        if (r > 0) os_mem_wipe(ctx, sizeof img);
    }
    os_mem_wipe(&img, sizeof img);
    return r;
}

ZT_ENGINE_EXPORT void crypto_cipher_cleanup(u32, u32, void* ctx) {
    if (ctx == nullptr) return;
    // The magic says which kind of context this is, and so how many bytes
    // of the caller's buffer are the engine's.
    u32 magic;
    memcpy(&magic, ctx, sizeof magic);
    if (magic == MAGIC_ENCRYPT || magic == MAGIC_DECRYPT) {
        os_mem_wipe(ctx, sizeof(cipher_image_t));
    } else if (magic == MAGIC_HASH) {
        os_mem_wipe(ctx, sizeof(hash_image_t));
    }
}
