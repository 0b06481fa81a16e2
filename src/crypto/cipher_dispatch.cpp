// The dispatch's front functions and the process's default key.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "crypto/cipher.h"
#include "os/os_mem.h"

// cipher_default_key_load copies this into g_default_key when the CIPHER_DEFAULT_KEY_ENV variable
// is unset.
const u8 cipher_builtin_default_key[32] = {
    0x60, 0x4b, 0xff, 0x11, 0xd9, 0xb3, 0xe9, 0xe9, 0x07, 0xfa, 0xe8, 0xeb, 0x5b, 0x51, 0x00, 0xf5,
    0xde, 0xbf, 0x27, 0xf7, 0xe9, 0x87, 0xd2, 0x5a, 0x20, 0x8f, 0x3f, 0x10, 0x65, 0x24, 0xf9, 0xf8};

namespace {

// 0: not read yet; 1: g_default_key holds the key; -1: the setting is
// malformed and no key may be used.
std::atomic<int> g_key_state{0};
// Serialises load and forget so that their writes to g_default_key and g_key_state do not
// interleave.
std::mutex g_key_lock;
u8 g_default_key[32];

// The largest input whose output length still fits the signed result.
constexpr u32 INPUT_MAX = 0x7FFFFF00u;

using mode_fn = int (*)(cipher_alg_id_t, const u8*, u32, u8*, u32*, cipher_schedule_t*, const u8*);

// Returns the length written, or -1 when the input is too long, there is no key, setup is refused
// or the mode fails. io carries out_cap in and the written length out. s is wiped on every path
// once declared.
i32 crypt(cipher_alg_id_t id, const u8* key, const u8* in, u32 in_len, u8* out, u32 out_cap,
          int encrypt) {
    // INPUT_MAX leaves 0x7FFFFFFF − 0x7FFFFF00 = 255 bytes of room for output growth.
    if (in_len > INPUT_MAX) return -1;
    const u8* k = key != nullptr ? key : cipher_default_key();
    if (k == nullptr) return -1;
    cipher_schedule_t s;
    i32 result = -1;
    if (cipher_key_setup(id, k, &s, encrypt)) {
        u32 io = out_cap;
        mode_fn run = encrypt ? cipher_mode_encrypt : cipher_mode_decrypt;
        if (run(id, in, in_len, out, &io, &s, nullptr)) result = static_cast<i32>(io);
    }
    os_mem_wipe(&s, sizeof s);
    return result;
}

}  // namespace

// Re-reads the environment on each call, under the lock. An unset variable selects the built-in
// key and valid hex selects that key; anything else wipes the partly written buffer, sets -1 and
// returns 0.
int cipher_default_key_load() {
    std::lock_guard<std::mutex> guard(g_key_lock);
    const char* text = getenv(CIPHER_DEFAULT_KEY_ENV);
    if (text == nullptr) {
        memcpy(g_default_key, cipher_builtin_default_key, sizeof g_default_key);
        g_key_state.store(1);
        return 1;
    }
    if (cipher_key_from_hex(text, g_default_key)) {
        g_key_state.store(1);
        return 1;
    }
    os_mem_wipe(g_default_key, sizeof g_default_key);
    g_key_state.store(-1);
    return 0;
}

// Resets the state to 0, so the next cipher_default_key reloads from the environment.
void cipher_default_key_forget() {
    std::lock_guard<std::mutex> guard(g_key_lock);
    os_mem_wipe(g_default_key, sizeof g_default_key);
    g_key_state.store(0);
}

// Only state 0 triggers a load, so after -1 every call returns nullptr until forget resets the
// state. Threads that both see 0 load one after the other under the lock.
const u8* cipher_default_key() {
    if (g_key_state.load() == 0) cipher_default_key_load();
    return g_key_state.load() == 1 ? g_default_key : nullptr;
}

// The key-length argument is unnamed and unused; crypt takes the key without a length.
i32 cipher_encrypt(cipher_alg_id_t id, const u8* key, u32, const u8* in, u32 in_len, u8* out,
                   u32 out_cap) {
    return crypt(id, key, in, in_len, out, out_cap, 1);
}

i32 cipher_decrypt(cipher_alg_id_t id, const u8* key, u32, const u8* in, u32 in_len, u8* out,
                   u32 out_cap) {
    return crypt(id, key, in, in_len, out, out_cap, 0);
}

// Encrypts each in[i] of len[i] bytes into out[i] with one key. Only CFB and OFB are accepted,
// since each result must be exactly len[i] bytes. Returns 1 when all succeed, else 0.
int cipher_encrypt_each(cipher_alg_id_t id, const u8* key, u32, u32 count, const u8* const* in,
                        const u32* len, u8* const* out) {
    u32 family = cipher_family(id), mode = cipher_mode(id);
    if (mode != CIPHER_MODE_CFB && mode != CIPHER_MODE_OFB) return 0;
    // With count 0 the arrays may be null, and the call returns 1.
    if (count > 0 && (in == nullptr || len == nullptr || out == nullptr)) return 0;
    bool aes = family == CIPHER_AES128 || family == CIPHER_AES192 || family == CIPHER_AES256;
    u32 i = 0;
    if (aes && mode == CIPHER_MODE_CFB && count >= 4) {
        const u8* k = key != nullptr ? key : cipher_default_key();
        cipher_schedule_t s;
        if (k == nullptr || !cipher_key_setup(id, k, &s, 1)) return 0;
        // Handles the items four at a time; with count 10, items 0 to 7 go in two batches and
        // items 8 and 9 through crypt below.
        for (; i + 4 <= count; i += 4) {
            size_t n[4];
            bool ok = true;
            for (u32 j = 0; j < 4; j++) {
                n[j] = len[i + j];
                // Each batch is checked before it is encrypted; batches before a failing one have
                // already been written.
                ok = ok && (n[j] == 0 || (in[i + j] != nullptr && out[i + j] != nullptr)) && len[i + j] <= INPUT_MAX;
            }
            if (!ok) {
                os_mem_wipe(&s, sizeof s);
                return 0;
            }
            // The batch uses cipher_default_iv and the encryption schedule built above.
            cipher_aes_cfb_encrypt4(&s.aes, cipher_default_iv, in + i, out + i, n);
        }
        os_mem_wipe(&s, sizeof s);
    }
    for (; i < count; i++) {
        // An empty input has nothing to read or write, so it may come without buffers.
        if (len[i] > 0 && crypt(id, key, in[i], len[i], out[i], len[i], 1) != static_cast<i32>(len[i])) return 0;
    }
    return 1;
}

i32 cipher_hash(cipher_alg_id_t id, const u8* data, u32 len, u8* out, u32 out_cap) {
    cipher_hash_ctx_t ctx;
    if (!cipher_hash_init(id, &ctx)) return -1;
    if (data == nullptr && len > 0) {
        os_mem_wipe(&ctx, sizeof ctx);
        return -1;
    }
    cipher_hash_update(id, &ctx, data, len);
    i32 r = cipher_hash_final(id, &ctx, out, out_cap);
    os_mem_wipe(&ctx, sizeof ctx);
    return r;
}

int cipher_hash_verify(cipher_alg_id_t id, const u8* data, u32 len, const u8* expected, u32 n) {
    // An empty expected digest would match anything.
    if (n == 0 || expected == nullptr) return 0;
    u8 digest[CIPHER_DIGEST_MAX];
    // The result must equal n exactly, so an expected digest of another length does not match;
    // out_cap is n capped at the buffer's size.
    i32 r = cipher_hash(id, data, len, digest, n < sizeof digest ? n : sizeof digest);
    int ok = r > 0 && static_cast<u32>(r) == n && memcmp(digest, expected, n) == 0;
    os_mem_wipe(digest, sizeof digest);
    return ok;
}
