// RC4: the published key scheduling and generation step.
#include "crypto/cipher_aes.h"
#include "os/os_mem.h"

// The key bytes repeat cyclically through the 256 swaps, so a 16-byte key uses key[i % 16].
int cipher_rc4_set_key(const u8* key, u32 key_len, cipher_rc4_key_t* state) {
    // An empty key would divide by zero in the scheduling.
    if (key == nullptr || state == nullptr || key_len == 0) return 0;
    state->x = state->y = 0;
    for (u32 i = 0; i < 256; i++) state->S[i] = i;
    u32 j = 0;
    for (u32 i = 0; i < 256; i++) {
        j = (j + state->S[i] + key[i % key_len]) & 0xFF;
        u32 t = state->S[i];
        state->S[i] = state->S[j];
        state->S[j] = t;
    }
    return 1;
}

// Encryption and decryption are the same XOR with the key stream. x, y and S are written back, so
// each call continues where the last one stopped.
void cipher_rc4_crypt(const u8* in, size_t n, u8* out, cipher_rc4_key_t* state) {
    u32 x = state->x, y = state->y;
    u32* S = state->S;
    auto step = [&]() -> u8 {
        x = (x + 1) & 0xFF;
        u32 sx = S[x];
        y = (y + sx) & 0xFF;
        u32 sy = S[y];
        S[x] = sy;
        S[y] = sx;
        return static_cast<u8>(S[(sx + sy) & 0xFF]);
    };
    size_t i = 0;
    // Eight bytes are handled per pass and the rest one at a time, giving the same output as a
    // plain byte loop.
    for (; i + 8 <= n; i += 8) {
        for (int k = 0; k < 8; k++) out[i + k] = static_cast<u8>(in[i + k] ^ step());
    }
    for (; i < n; i++) out[i] = static_cast<u8>(in[i] ^ step());
    state->x = x;
    state->y = y;
}

void cipher_rc4_decrypt(const u8* in, size_t n, u8* out, cipher_rc4_key_t* state) {
    cipher_rc4_crypt(in, n, out, state);
}

// Keys a local state, runs it once and wipes it; the result is 0 only when the key is rejected.
int cipher_rc4_oneshot(const u8* in, size_t n, u8* out, const u8* key, u32 key_len) {
    cipher_rc4_key_t state;
    if (!cipher_rc4_set_key(key, key_len, &state)) return 0;
    cipher_rc4_crypt(in, n, out, &state);
    os_mem_wipe(&state, sizeof state);
    return 1;
}
