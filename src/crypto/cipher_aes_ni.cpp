// AES through the processor's AES instructions, chosen at run time. The
// schedules are the portable code's (FIPS-197 words); a round key becomes a
// register by reversing the bytes of each word. The decryption schedule is
// already the equivalent inverse cipher's, which is what the decryption
// instructions expect. Modes whose blocks are independent (ECB, CBC and CFB
// decryption) run eight blocks at once to hide the instructions' latency, and
// cipher-feedback encryption runs four independent inputs side by side.
#include <cstring>

#include "crypto/cipher_aes_hw.h"
#include "os/os_mem.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

// Lets the marked functions use the AES and SSSE3 intrinsics without building the whole file for
// them; cipher_aes_hw_supported, which is unmarked, checks both at run time.
#define ZT_AES_TARGET __attribute__((target("aes,ssse3")))

namespace {

// Holds up to 15 registers, one per round key for 14 rounds plus the initial key.
struct rk_t {
    __m128i k[15];
    int rounds;
};

ZT_AES_TARGET void load_keys(const cipher_aes_key_t* key, rk_t* rk) {
    // The schedule's words sit in memory in native order, which reverses each word's bytes on x86.
    // This shuffle swaps bytes 0 and 3 and bytes 1 and 2 within each word, restoring the key's
    // byte order.
    const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    rk->rounds = key->rounds;
    // Loads rounds + 1 round keys, for example 11 for AES-128.
    for (int r = 0; r <= key->rounds; r++) {
        __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key->rd_key + 4 * r));
        rk->k[r] = _mm_shuffle_epi8(w, swap);
    }
}

ZT_AES_TARGET inline __m128i load(const u8* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

ZT_AES_TARGET inline void store(u8* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

template <int NR, bool ENC>
ZT_AES_TARGET inline __m128i crypt1(__m128i x, const __m128i* k) {
    x = _mm_xor_si128(x, k[0]);
#pragma GCC unroll 16
    for (int r = 1; r < NR; r++) x = ENC ? _mm_aesenc_si128(x, k[r]) : _mm_aesdec_si128(x, k[r]);
    return ENC ? _mm_aesenclast_si128(x, k[NR]) : _mm_aesdeclast_si128(x, k[NR]);
}

template <int NR>
ZT_AES_TARGET inline __m128i enc1(__m128i x, const __m128i* k) {
    return crypt1<NR, true>(x, k);
}

template <int NR>
ZT_AES_TARGET inline __m128i dec1(__m128i x, const __m128i* k) {
    return crypt1<NR, false>(x, k);
}

// N independent blocks through the rounds together, round by round.
template <int NR, bool ENC, int N = 8>
ZT_AES_TARGET inline void crypt_blocks(__m128i* x, const __m128i* k) {
#pragma GCC unroll 8
    for (int i = 0; i < N; i++) x[i] = _mm_xor_si128(x[i], k[0]);
#pragma GCC unroll 16
    for (int r = 1; r < NR; r++) {
        __m128i kr = k[r];
#pragma GCC unroll 8
        for (int i = 0; i < N; i++) x[i] = ENC ? _mm_aesenc_si128(x[i], kr) : _mm_aesdec_si128(x[i], kr);
    }
    __m128i kl = k[NR];
#pragma GCC unroll 8
    for (int i = 0; i < N; i++)
        x[i] = ENC ? _mm_aesenclast_si128(x[i], kl) : _mm_aesdeclast_si128(x[i], kl);
}

template <int NR>
ZT_AES_TARGET void ecb_n(const __m128i* k, int encrypt, const u8* in, u8* out, size_t blocks) {
    // Works in batches of 8 blocks (128 bytes), then one block at a time; 19 blocks make two
    // batches and 3 singles. Each batch is loaded whole before it is stored, so in == out is fine.
    for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
        __m128i x[8];
        for (int i = 0; i < 8; i++) x[i] = load(in + 16 * i);
        if (encrypt) {
            crypt_blocks<NR, true>(x, k);
        } else {
            crypt_blocks<NR, false>(x, k);
        }
        for (int i = 0; i < 8; i++) store(out + 16 * i, x[i]);
    }
    for (; blocks > 0; blocks--, in += 16, out += 16)
        store(out, encrypt ? enc1<NR>(load(in), k) : dec1<NR>(load(in), k));
}

template <int NR>
ZT_AES_TARGET void cbc_enc_n(const __m128i* k, u8* chain, const u8* in, u8* out, size_t blocks) {
    // Runs serially, since each input is XORed with the previous ciphertext. chain ends as the
    // last ciphertext block, or is stored back unchanged when blocks is 0.
    __m128i c = load(chain);
    for (; blocks > 0; blocks--, in += 16, out += 16) {
        c = enc1<NR>(_mm_xor_si128(load(in), c), k);
        store(out, c);
    }
    store(chain, c);
}

template <int NR>
ZT_AES_TARGET void cbc_dec_n(const __m128i* k, u8* chain, const u8* in, u8* out, size_t blocks) {
    __m128i prev = load(chain);
    for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
        __m128i c[8], x[8];
        // Keeps each ciphertext in c, because out may be in and every plaintext needs the
        // preceding ciphertext.
        for (int i = 0; i < 8; i++) x[i] = c[i] = load(in + 16 * i);
        crypt_blocks<NR, false>(x, k);
        // Block 0 is XORed with prev: chain on the first batch, otherwise the last ciphertext of
        // the batch before.
        store(out, _mm_xor_si128(x[0], prev));
        for (int i = 1; i < 8; i++) store(out + 16 * i, _mm_xor_si128(x[i], c[i - 1]));
        prev = c[7];
    }
    for (; blocks > 0; blocks--, in += 16, out += 16) {
        __m128i c = load(in);
        store(out, _mm_xor_si128(dec1<NR>(c, k), prev));
        prev = c;
    }
    // Leaves the last ciphertext in chain so that a later call continues the run.
    store(chain, prev);
}

template <int NR>
ZT_AES_TARGET void cfb_n(const __m128i* k, int encrypt, const u8* iv, const u8* in, u8* out,
                         size_t n) {
    __m128i reg = load(iv);
    if (encrypt) {
        // The feedback is each new ciphertext block, so encryption cannot be batched.
        for (; n >= 16; n -= 16, in += 16, out += 16) {
            reg = _mm_xor_si128(enc1<NR>(reg, k), load(in));
            store(out, reg);
        }
    } else {
        // In decryption every feedback input is a known ciphertext block, so eight key-stream
        // blocks are made at once: x[0] from reg, and x[i] from c[i − 1].
        for (; n >= 128; n -= 128, in += 128, out += 128) {
            __m128i c[8], x[8];
            x[0] = reg;
            for (int i = 0; i < 8; i++) c[i] = load(in + 16 * i);
            for (int i = 1; i < 8; i++) x[i] = c[i - 1];
            crypt_blocks<NR, true>(x, k);
            for (int i = 0; i < 8; i++) store(out + 16 * i, _mm_xor_si128(x[i], c[i]));
            reg = c[7];
        }
        for (; n >= 16; n -= 16, in += 16, out += 16) {
            __m128i c = load(in);
            store(out, _mm_xor_si128(enc1<NR>(reg, k), c));
            reg = c;
        }
    }
    // A final partial block of n < 16 bytes uses the first n bytes of E(reg); example: n = 40
    // gives two full blocks and 8 tail bytes.
    if (n > 0) {
        alignas(16) u8 ks[16];
        store(ks, enc1<NR>(reg, k));
        for (size_t j = 0; j < n; j++) out[j] = static_cast<u8>(in[j] ^ ks[j]);
        os_mem_wipe(ks, sizeof ks);
    }
}

// Four cipher-feedback encryptions side by side. Each one waits for its
// own last block, but four of them keep the AES unit busy; after the length
// they share, each goes on alone from where its register stands.
template <int NR>
ZT_AES_TARGET void cfb_enc4_n(const __m128i* k, const u8* iv, const u8* const* in, u8* const* out,
                              const size_t* n) {
    // common is the smallest of the four lengths, cut down to whole blocks. Example: lengths 50,
    // 70, 35 and 100 give 35, then 32.
    size_t common = n[0];
    for (int i = 1; i < 4; i++) common = n[i] < common ? n[i] : common;
    common -= common % 16;
    __m128i reg[4];
#pragma GCC unroll 4
    // All four streams start from the same iv.
    for (int i = 0; i < 4; i++) reg[i] = load(iv);
    for (size_t at = 0; at < common; at += 16) {
        __m128i x[4] = {reg[0], reg[1], reg[2], reg[3]};
        crypt_blocks<NR, true, 4>(x, k);
#pragma GCC unroll 4
        for (int i = 0; i < 4; i++) {
            // The new ciphertext block is also the next feedback input. Each input block is read
            // before its output block is written.
            reg[i] = _mm_xor_si128(x[i], load(in[i] + at));
            store(out[i] + at, reg[i]);
        }
    }
    alignas(16) u8 r[16];
    // Each stream continues alone from its own register, which now holds its last ciphertext
    // block, so cfb_n carries on the same stream; in the example, with 18, 38, 3 and 68 bytes.
    for (int i = 0; i < 4; i++) {
        store(r, reg[i]);
        cfb_n<NR>(k, 1, r, in[i] + common, out[i] + common, n[i] - common);
    }
    os_mem_wipe(r, sizeof r);
}

template <int NR>
ZT_AES_TARGET void ofb_n(const __m128i* k, const u8* iv, const u8* in, u8* out, size_t n) {
    // The register is re-encrypted independently of the data, so encryption and decryption are the
    // same.
    __m128i reg = load(iv);
    for (; n >= 16; n -= 16, in += 16, out += 16) {
        reg = enc1<NR>(reg, k);
        store(out, _mm_xor_si128(reg, load(in)));
    }
    if (n > 0) {
        alignas(16) u8 ks[16];
        store(ks, enc1<NR>(reg, k));
        for (size_t j = 0; j < n; j++) out[j] = static_cast<u8>(in[j] ^ ks[j]);
        os_mem_wipe(ks, sizeof ks);
    }
}

// Runs F<NR> for the schedule's round count with the round keys in
// registers, and wipes them after.
#define ZT_AES_BY_ROUNDS(F, ...)                      \
    do {                                              \
        rk_t rk;                                      \
        load_keys(key, &rk);                          \
        if (rk.rounds == 10) {                        \
            F<10>(rk.k, __VA_ARGS__);                 \
        } else if (rk.rounds == 12) {                 \
            F<12>(rk.k, __VA_ARGS__);                 \
        } else if (rk.rounds == 14) {                 \
            F<14>(rk.k, __VA_ARGS__);                 \
        }                                             \
        os_mem_wipe(&rk, sizeof rk);                  \
    } while (0)

}  // namespace

// __builtin_cpu_init sets up the data that __builtin_cpu_supports reads, which is needed if this
// runs before static constructors.
int cipher_aes_hw_supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3") ? 1 : 0;
}

void cipher_aes_hw_ecb(const cipher_aes_key_t* key, int encrypt, const u8* in, u8* out,
                       size_t blocks) {
    // For a round count other than 10, 12 or 14 no branch runs and nothing is written, but the
    // registers copy is still wiped.
    ZT_AES_BY_ROUNDS(ecb_n, encrypt, in, out, blocks);
}

void cipher_aes_hw_cbc_encrypt(const cipher_aes_key_t* key, u8* chain, const u8* in, u8* out,
                               size_t blocks) {
    ZT_AES_BY_ROUNDS(cbc_enc_n, chain, in, out, blocks);
}

void cipher_aes_hw_cbc_decrypt(const cipher_aes_key_t* key, u8* chain, const u8* in, u8* out,
                               size_t blocks) {
    ZT_AES_BY_ROUNDS(cbc_dec_n, chain, in, out, blocks);
}

void cipher_aes_hw_cfb(const cipher_aes_key_t* key, int encrypt, const u8* iv, const u8* in, u8* out,
                       size_t n) {
    ZT_AES_BY_ROUNDS(cfb_n, encrypt, iv, in, out, n);
}

void cipher_aes_hw_ofb(const cipher_aes_key_t* key, const u8* iv, const u8* in, u8* out, size_t n) {
    ZT_AES_BY_ROUNDS(ofb_n, iv, in, out, n);
}

void cipher_aes_hw_cfb_encrypt4(const cipher_aes_key_t* key, const u8* iv, const u8* const* in, u8* const* out,
                                const size_t* n) {
    ZT_AES_BY_ROUNDS(cfb_enc4_n, iv, in, out, n);
}

#else

// Other processors have no such path; the selection never turns it on.
int cipher_aes_hw_supported() { return 0; }
// cipher_aes_hw_supported returns 0 here, so hw_on and cipher_aes_hw_select keep the choice at 0
// and these are not reached.
void cipher_aes_hw_ecb(const cipher_aes_key_t*, int, const u8*, u8*, size_t) {}
void cipher_aes_hw_cbc_encrypt(const cipher_aes_key_t*, u8*, const u8*, u8*, size_t) {}
void cipher_aes_hw_cbc_decrypt(const cipher_aes_key_t*, u8*, const u8*, u8*, size_t) {}
void cipher_aes_hw_cfb(const cipher_aes_key_t*, int, const u8*, const u8*, u8*, size_t) {}
void cipher_aes_hw_ofb(const cipher_aes_key_t*, const u8*, const u8*, u8*, size_t) {}
void cipher_aes_hw_cfb_encrypt4(const cipher_aes_key_t*, const u8*, const u8* const*, u8* const*, const size_t*) {}

#endif
