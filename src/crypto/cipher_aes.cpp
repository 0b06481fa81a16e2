// AES as FIPS-197 defines it, in the 32-bit table form: each inner round is
// four table look-ups per column. The tables are computed at compile time
// from the field arithmetic, so no table is written out by hand.
#include <array>
#include <atomic>
#include <cstring>

#include "crypto/cipher_aes.h"
#include "crypto/cipher_aes_hw.h"
#include "crypto/cipher_mode_tpl.h"

namespace {

// Multiplies by x in the AES field: shift left, and when the top bit falls out, reduce with XOR
// 0x1B, the low byte of x^8+x^4+x^3+x+1. Example: 0x57 gives 0xAE, and 0x80 gives 0x1B.
constexpr u8 gf_mul2(u8 x) { return static_cast<u8>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Shift-and-add: for each set bit of b, lowest first, XOR in a, which gf_mul2 doubles at every
// step. There are at most eight passes, and b = 0 gives 0. Example: gf_mul(0x57, 0x13) uses bits
// 0, 1 and 4, so it is 0x57 ^ 0xAE ^ 0x07 = 0xFE.
constexpr u8 gf_mul(u8 a, u8 b) {
    u8 r = 0;
    while (b != 0) {
        if (b & 1) r ^= a;
        a = gf_mul2(a);
        b >>= 1;
    }
    return r;
}

// Callers pass s from 1 to 4. Example: rotl8(0x81, 1) is 0x03.
constexpr u8 rotl8(u8 x, int s) { return static_cast<u8>((x << s) | (x >> (8 - s))); }

constexpr std::array<u8, 256> make_sbox() {
    // Inverses through the powers of the generator 3: the inverse of 3^i is
    // 3^(255 - i). This keeps the compile-time work small.
    std::array<u8, 256> pw{}, lg{};
    // p ^ gf_mul2(p) is 3·p, so pw[i] holds 3^i and lg is its logarithm: pw runs 1, 3, 5, 15 and
    // so on. Because 3 generates the non-zero elements, 255 steps reach each non-zero byte once.
    // lg[0] is never set and never read.
    u8 p = 1;
    for (int i = 0; i < 255; i++) {
        pw[i] = p;
        lg[p] = static_cast<u8>(i);
        p = static_cast<u8>(p ^ gf_mul2(p));
    }
    std::array<u8, 256> s{};
    for (int x = 0; x < 256; x++) {
        // The % 255 sends lg[x] = 0 (x = 1) to index 0 rather than the unwritten pw[255], so 1 is
        // its own inverse. 0 has no inverse and AES maps it to 0.
        u8 inv = x == 0 ? 0 : pw[(255 - lg[x]) % 255];
        // This is the affine step: the inverse XORed with its rotations by 1 to 4 and 0x63. For x
        // = 0 it gives 0x63.
        s[x] = static_cast<u8>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^
                               0x63);
    }
    return s;
}

constexpr std::array<u8, 256> SBOX = make_sbox();

constexpr std::array<u8, 256> make_inv_sbox() {
    std::array<u8, 256> s{};
    // SBOX is a permutation, so each index of s is written exactly once.
    for (int x = 0; x < 256; x++) s[SBOX[x]] = static_cast<u8>(x);
    return s;
}

constexpr std::array<u8, 256> INV_SBOX = make_inv_sbox();

// Packs a as the most significant byte. Example: word(1, 2, 3, 4) is 0x01020304, the FIPS-197 word
// order of the state and the schedule.
constexpr u32 word(u8 a, u8 b, u8 c, u8 d) {
    return (static_cast<u32>(a) << 24) | (static_cast<u32>(b) << 16) | (static_cast<u32>(c) << 8) | d;
}

// Rotates right by n bytes for n from 1 to 3. n = 0 would shift a 32-bit value by 32, which C++
// leaves undefined, so the table builders treat k == 0 apart.
constexpr u32 ror8(u32 w, int n) { return (w >> (8 * n)) | (w << (32 - 8 * n)); }

// Te[k][x]: MixColumns of the column (S[x], 0, 0, 0) rotated to row k.
constexpr std::array<std::array<u32, 256>, 4> make_te() {
    std::array<std::array<u32, 256>, 4> t{};
    for (int x = 0; x < 256; x++) {
        u8 s = SBOX[x];
        // This is S[x] times MixColumns' first column (2, 1, 1, 3), with row 0 in the most
        // significant byte.
        u32 w = word(gf_mul(s, 2), s, s, gf_mul(s, 3));
        // Row k is w rotated right by k bytes. Example: T[1][x] is (3s, 2s, s, s), the same
        // product with the byte entering from row 1.
        for (int k = 0; k < 4; k++) t[k][x] = k == 0 ? w : ror8(w, k);
    }
    return t;
}

// Td[k][x]: InvMixColumns of the column (InvS[x], 0, 0, 0) rotated to row k.
constexpr std::array<std::array<u32, 256>, 4> make_td() {
    std::array<std::array<u32, 256>, 4> t{};
    for (int x = 0; x < 256; x++) {
        u8 s = INV_SBOX[x];
        // These are the InvMixColumns coefficients 14, 9, 13 and 11, so one Td look-up does
        // InvSubBytes and InvMixColumns together.
        u32 w = word(gf_mul(s, 14), gf_mul(s, 9), gf_mul(s, 13), gf_mul(s, 11));
        for (int k = 0; k < 4; k++) t[k][x] = k == 0 ? w : ror8(w, k);
    }
    return t;
}

constexpr auto TE = make_te();
constexpr auto TD = make_td();

// Each entry holds a power of x in the top byte; doubling past 0x80 reduces to 0x1B, then to 0x36.
// Ten entries suffice: the largest index used is 9 for AES-128 (word 40), 7 for AES-192 and 6 for
// AES-256.
constexpr u32 RCON[10] = {0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
                          0x20000000, 0x40000000, 0x80000000, 0x1B000000, 0x36000000};

// The first byte becomes the most significant whatever the machine's byte order.
inline u32 load_be(const u8* p) { return word(p[0], p[1], p[2], p[3]); }

inline void store_be(u8* p, u32 v) {
    p[0] = static_cast<u8>(v >> 24);
    p[1] = static_cast<u8>(v >> 16);
    p[2] = static_cast<u8>(v >> 8);
    p[3] = static_cast<u8>(v);
}

inline u32 sub_word(u32 w) {
    return word(SBOX[w >> 24], SBOX[(w >> 16) & 0xFF], SBOX[(w >> 8) & 0xFF], SBOX[w & 0xFF]);
}

// TD[k][SBOX[b]] is InvMixColumns applied to InvS(S(b)) = b, so the result is InvMixColumns of w
// alone.
inline u32 inv_mix_word(u32 w) {
    // Td folds InvSubBytes in, so the bytes go through the S-box first.
    return TD[0][SBOX[w >> 24]] ^ TD[1][SBOX[(w >> 16) & 0xFF]] ^ TD[2][SBOX[(w >> 8) & 0xFF]] ^
           TD[3][SBOX[w & 0xFF]];
}

// Holds -1 until the first query, then 0 for the tables or 1 for the instructions. Relaxed
// ordering suffices because no other data is published through it.
std::atomic<int> g_hw_selected{-1};

// Probes on first use and caches the answer. Two threads that both see -1 each probe and store the
// answer, which only repeats work.
int hw_on() {
    int v = g_hw_selected.load(std::memory_order_relaxed);
    if (v < 0) {
        v = cipher_aes_hw_available();
        g_hw_selected.store(v, std::memory_order_relaxed);
    }
    return v;
}

// Puts the key first for the lambdas. CBC encryption and both directions of CFB and OFB run the
// forward cipher through it.
inline void enc_block(const cipher_aes_key_t* k, const u8* in, u8* out) {
    cipher_aes_encrypt_block(in, out, k);
}

}  // namespace

// nk is 4, 6 or 8, which gives 10, 12 or 14 rounds and 44, 52 or 60 words, so AES-256 fills rd_key
// exactly. Nothing is written before both checks pass.
int cipher_aes_set_encrypt_key(const u8* key, u32 key_len, cipher_aes_key_t* schedule) {
    if (key == nullptr || schedule == nullptr) return 0;
    if (key_len != 16 && key_len != 24 && key_len != 32) return 0;
    u32 nk = key_len / 4;
    i32 rounds = static_cast<i32>(nk) + 6;
    u32 total = 4 * (static_cast<u32>(rounds) + 1);
    u32* w = schedule->rd_key;
    for (u32 i = 0; i < nk; i++) w[i] = load_be(key + 4 * i);
    for (u32 i = nk; i < total; i++) {
        u32 t = w[i - 1];
        // Every nk-th word gets RotWord (rotate left one byte), then SubWord, then the round
        // constant.
        if (i % nk == 0) {
            t = sub_word((t << 8) | (t >> 24)) ^ RCON[i / nk - 1];
        } else if (nk > 6 && i % nk == 4) {
            // For AES-256 only, the word midway through each group of eight also goes through
            // SubWord.
            t = sub_word(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    // Zeroes the words a shorter key leaves unused, for example words 44 to 59 for AES-128.
    for (u32 i = total; i < 60; i++) w[i] = 0;
    schedule->rounds = rounds;
    return 1;
}

// Builds the equivalent inverse cipher's schedule: the round keys in reverse order, with
// InvMixColumns on all but the first and last. The work is done in a local copy, so a refused key
// leaves schedule as it was.
int cipher_aes_set_decrypt_key(const u8* key, u32 key_len, cipher_aes_key_t* schedule) {
    if (key == nullptr || schedule == nullptr) return 0;
    cipher_aes_key_t k;
    if (!cipher_aes_set_encrypt_key(key, key_len, &k)) return 0;
    i32 nr = k.rounds;
    u32* w = k.rd_key;
    // Swaps round i's four words with those of round nr − i. Example: for nr = 10 this swaps
    // rounds 0 and 10 through 4 and 6, then stops at i = j = 20, leaving round 5 in place.
    for (i32 i = 0, j = 4 * nr; i < j; i += 4, j -= 4) {
        for (int c = 0; c < 4; c++) {
            u32 t = w[i + c];
            w[i + c] = w[j + c];
            w[j + c] = t;
        }
    }
    // Indices 4 to 4·nr − 1 cover every round key but the first and last, which the inverse cipher
    // adds without mixing.
    for (i32 i = 4; i < 4 * nr; i++) w[i] = inv_mix_word(w[i]);
    *schedule = k;
    os_mem_wipe(&k, sizeof k);
    return 1;
}

// The schedule must come from cipher_aes_set_encrypt_key. All sixteen input bytes are in s0–s3
// before the first store, so in and out may coincide.
void cipher_aes_encrypt_block(const u8* in, u8* out, const cipher_aes_key_t* schedule) {
    const u32* rk = schedule->rd_key;
    u32 s0 = load_be(in) ^ rk[0];
    u32 s1 = load_be(in + 4) ^ rk[1];
    u32 s2 = load_be(in + 8) ^ rk[2];
    u32 s3 = load_be(in + 12) ^ rk[3];
    const auto& T0 = TE[0];
    const auto& T1 = TE[1];
    const auto& T2 = TE[2];
    const auto& T3 = TE[3];
    // Runs rounds − 1 full rounds (9 for AES-128); the last round follows without MixColumns.
    for (i32 r = 1; r < schedule->rounds; r++) {
        rk += 4;
        // ShiftRows is done by indexing: output column c takes row r from column c + r mod 4.
        u32 t0 = T0[s0 >> 24] ^ T1[(s1 >> 16) & 0xFF] ^ T2[(s2 >> 8) & 0xFF] ^ T3[s3 & 0xFF] ^ rk[0];
        u32 t1 = T0[s1 >> 24] ^ T1[(s2 >> 16) & 0xFF] ^ T2[(s3 >> 8) & 0xFF] ^ T3[s0 & 0xFF] ^ rk[1];
        u32 t2 = T0[s2 >> 24] ^ T1[(s3 >> 16) & 0xFF] ^ T2[(s0 >> 8) & 0xFF] ^ T3[s1 & 0xFF] ^ rk[2];
        u32 t3 = T0[s3 >> 24] ^ T1[(s0 >> 16) & 0xFF] ^ T2[(s1 >> 8) & 0xFF] ^ T3[s2 & 0xFF] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    // rk now points at the final round key, words 4·rounds to 4·rounds + 3, which meets the plain
    // S-box output.
    store_be(out, word(SBOX[s0 >> 24], SBOX[(s1 >> 16) & 0xFF], SBOX[(s2 >> 8) & 0xFF],
                       SBOX[s3 & 0xFF]) ^ rk[0]);
    store_be(out + 4, word(SBOX[s1 >> 24], SBOX[(s2 >> 16) & 0xFF], SBOX[(s3 >> 8) & 0xFF],
                           SBOX[s0 & 0xFF]) ^ rk[1]);
    store_be(out + 8, word(SBOX[s2 >> 24], SBOX[(s3 >> 16) & 0xFF], SBOX[(s0 >> 8) & 0xFF],
                           SBOX[s1 & 0xFF]) ^ rk[2]);
    store_be(out + 12, word(SBOX[s3 >> 24], SBOX[(s0 >> 16) & 0xFF], SBOX[(s1 >> 8) & 0xFF],
                            SBOX[s2 & 0xFF]) ^ rk[3]);
}

// The schedule must come from cipher_aes_set_decrypt_key; the tables and the byte selection are
// the inverse ones.
void cipher_aes_decrypt_block(const u8* in, u8* out, const cipher_aes_key_t* schedule) {
    const u32* rk = schedule->rd_key;
    u32 s0 = load_be(in) ^ rk[0];
    u32 s1 = load_be(in + 4) ^ rk[1];
    u32 s2 = load_be(in + 8) ^ rk[2];
    u32 s3 = load_be(in + 12) ^ rk[3];
    const auto& T0 = TD[0];
    const auto& T1 = TD[1];
    const auto& T2 = TD[2];
    const auto& T3 = TD[3];
    for (i32 r = 1; r < schedule->rounds; r++) {
        rk += 4;
        // InvShiftRows: column c takes row r from column c − r mod 4, so t0 reads s3, s2 and s1.
        u32 t0 = T0[s0 >> 24] ^ T1[(s3 >> 16) & 0xFF] ^ T2[(s2 >> 8) & 0xFF] ^ T3[s1 & 0xFF] ^ rk[0];
        u32 t1 = T0[s1 >> 24] ^ T1[(s0 >> 16) & 0xFF] ^ T2[(s3 >> 8) & 0xFF] ^ T3[s2 & 0xFF] ^ rk[1];
        u32 t2 = T0[s2 >> 24] ^ T1[(s1 >> 16) & 0xFF] ^ T2[(s0 >> 8) & 0xFF] ^ T3[s3 & 0xFF] ^ rk[2];
        u32 t3 = T0[s3 >> 24] ^ T1[(s2 >> 16) & 0xFF] ^ T2[(s1 >> 8) & 0xFF] ^ T3[s0 & 0xFF] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const auto& IS = INV_SBOX;
    store_be(out, word(IS[s0 >> 24], IS[(s3 >> 16) & 0xFF], IS[(s2 >> 8) & 0xFF], IS[s1 & 0xFF]) ^
                      rk[0]);
    store_be(out + 4, word(IS[s1 >> 24], IS[(s0 >> 16) & 0xFF], IS[(s3 >> 8) & 0xFF],
                           IS[s2 & 0xFF]) ^ rk[1]);
    store_be(out + 8, word(IS[s2 >> 24], IS[(s1 >> 16) & 0xFF], IS[(s0 >> 8) & 0xFF],
                           IS[s3 & 0xFF]) ^ rk[2]);
    store_be(out + 12, word(IS[s3 >> 24], IS[(s2 >> 16) & 0xFF], IS[(s1 >> 8) & 0xFF],
                            IS[s0 & 0xFF]) ^ rk[3]);
}

int cipher_aes_hw_available() { return cipher_aes_hw_supported(); }

// Reads through hw_on first, so the value returned is 0 or 1 even if nothing was probed yet.
// Asking for 1 without the instructions stores 0.
int cipher_aes_hw_select(int on) {
    int prev = hw_on();
    g_hw_selected.store(on && cipher_aes_hw_available() ? 1 : 0, std::memory_order_relaxed);
    return prev;
}

int cipher_aes_hw_selected() { return hw_on(); }

void cipher_aes_ecb_encrypt(const cipher_aes_key_t* key, const u8* in, u8* out, size_t blocks) {
    if (hw_on()) return cipher_aes_hw_ecb(key, 1, in, out, blocks);
    cipher_tpl::ecb<16>([key](const u8* i, u8* o) { cipher_aes_encrypt_block(i, o, key); }, in, out,
                        blocks);
}

void cipher_aes_ecb_decrypt(const cipher_aes_key_t* key, const u8* in, u8* out, size_t blocks) {
    if (hw_on()) return cipher_aes_hw_ecb(key, 0, in, out, blocks);
    cipher_tpl::ecb<16>([key](const u8* i, u8* o) { cipher_aes_decrypt_block(i, o, key); }, in, out,
                        blocks);
}

void cipher_aes_cbc_encrypt(const cipher_aes_key_t* key, u8* chain, const u8* in, u8* out,
                            size_t blocks) {
    if (hw_on()) return cipher_aes_hw_cbc_encrypt(key, chain, in, out, blocks);
    cipher_tpl::cbc_encrypt<16>([key](const u8* i, u8* o) { enc_block(key, i, o); }, chain, in, out,
                                blocks);
}

void cipher_aes_cbc_decrypt(const cipher_aes_key_t* key, u8* chain, const u8* in, u8* out,
                            size_t blocks) {
    if (hw_on()) return cipher_aes_hw_cbc_decrypt(key, chain, in, out, blocks);
    // CBC decryption runs the inverse cipher, so key must be a decryption schedule here, unlike in
    // CBC encryption.
    cipher_tpl::cbc_decrypt<16>([key](const u8* i, u8* o) { cipher_aes_decrypt_block(i, o, key); },
                                chain, in, out, blocks);
}

void cipher_aes_cfb_encrypt(const cipher_aes_key_t* key, const u8* iv, const u8* in, u8* out,
                            size_t n) {
    if (hw_on()) return cipher_aes_hw_cfb(key, 1, iv, in, out, n);
    cipher_tpl::feedback<16, cipher_tpl::CFB_ENCRYPT>([key](const u8* i, u8* o) { enc_block(key, i, o); }, iv, in, out, n);
}

void cipher_aes_cfb_decrypt(const cipher_aes_key_t* key, const u8* iv, const u8* in, u8* out,
                            size_t n) {
    if (hw_on()) return cipher_aes_hw_cfb(key, 0, iv, in, out, n);
    // CFB decrypts with the forward cipher, so this takes an encryption schedule.
    cipher_tpl::feedback<16, cipher_tpl::CFB_DECRYPT>([key](const u8* i, u8* o) { enc_block(key, i, o); }, iv, in, out, n);
}

void cipher_aes_cfb_encrypt4(const cipher_aes_key_t* key, const u8* iv, const u8* const* in, u8* const* out,
                             const size_t* n) {
    if (hw_on()) return cipher_aes_hw_cfb_encrypt4(key, iv, in, out, n);
    // Runs four separate encryptions, each starting from the same iv.
    for (int i = 0; i < 4; i++) cipher_aes_cfb_encrypt(key, iv, in[i], out[i], n[i]);
}

void cipher_aes_ofb(const cipher_aes_key_t* key, const u8* iv, const u8* in, u8* out, size_t n) {
    if (hw_on()) return cipher_aes_hw_ofb(key, iv, in, out, n);
    // The key stream depends only on key and iv, so this call serves both directions.
    cipher_tpl::feedback<16, cipher_tpl::OFB>([key](const u8* i, u8* o) { enc_block(key, i, o); }, iv, in, out, n);
}
