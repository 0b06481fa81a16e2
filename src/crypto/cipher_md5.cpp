// MD5 as RFC 1321 defines it; the context keeps the reference layout.
#include <cstring>

#include "crypto/cipher_aes.h"
#include "os/os_mem.h"

namespace {

// Shift amounts come only from S, each between 4 and 23.
inline u32 rotl(u32 x, int s) { return (x << s) | (x >> (32 - s)); }

inline u32 load_le(const u8* p) {
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}

inline void store_le(u8* p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}

// The sine-derived constants and the shift amounts of the four rounds.
constexpr u32 K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Compresses one 64-byte block into the four-word state. Each round runs 16 steps with its own
// mixing function and its own order of message words: step 17 (round 1) takes word (5*17+1)%16 =
// 6, and step 35 (round 2) takes (3*35+5)%16 = 14.
void transform(u32 state[4], const u8* block) {
    u32 x[16];
    for (int i = 0; i < 16; i++) x[i] = load_le(block + 4 * i);
    u32 a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; i++) {
        u32 f;
        int g;
        int round = i / 16;
        if (round == 0) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (round == 1) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (round == 2) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // Only b gets a new value while a, c and d shift along, so after four steps every register
        // holds a computed value.
        u32 t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + K[i] + x[g], S[round][i % 4]);
        a = t;
    }
    // The block's result is added to the state it started from, modulo 2^32 through u32
    // wrap-around.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    os_mem_wipe(x, sizeof x);
}

}  // namespace

void cipher_md5_init(cipher_md5_ctx_t* ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->count[0] = ctx->count[1] = 0;
    memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void cipher_md5_update(cipher_md5_ctx_t* ctx, const u8* data, size_t n) {
    if (n == 0) return;
    // count is the message length in bits, low word first, so bits/8 mod 64 is the number of bytes
    // waiting in buffer: after 100 bytes count[0] is 800 and have is 36.
    u32 have = (ctx->count[0] >> 3) & 63;
    // One 64-bit sum lets a carry out of count[0] reach count[1].
    u64 bits = (static_cast<u64>(ctx->count[1]) << 32 | ctx->count[0]) + (static_cast<u64>(n) << 3);
    ctx->count[0] = static_cast<u32>(bits);
    ctx->count[1] = static_cast<u32>(bits >> 32);
    if (have != 0) {
        size_t take = 64 - have < n ? 64 - have : n;
        memcpy(ctx->buffer + have, data, take);
        data += take;
        n -= take;
        if (have + take < 64) return;
        transform(ctx->state, ctx->buffer);
    }
    // Whole blocks are compressed straight from the input, and only a tail under 64 bytes is kept
    // in buffer.
    for (; n >= 64; n -= 64, data += 64) transform(ctx->state, data);
    if (n > 0) memcpy(ctx->buffer, data, n);
}

// The length is read before padding because the padding's updates raise the count. The pad is 0x80
// then zeros up to 56 mod 64: with 50 bytes buffered 6 are added, with 60 buffered 60 are added,
// and the 8 length bytes then end a block exactly. The context ends wiped and needs
// cipher_md5_init before reuse.
void cipher_md5_final(u8* digest, cipher_md5_ctx_t* ctx) {
    u8 length[8];
    store_le(length, ctx->count[0]);
    store_le(length + 4, ctx->count[1]);
    u32 have = (ctx->count[0] >> 3) & 63;
    static const u8 pad[64] = {0x80};
    cipher_md5_update(ctx, pad, have < 56 ? 56 - have : 120 - have);
    cipher_md5_update(ctx, length, 8);
    for (int i = 0; i < 4; i++) store_le(digest + 4 * i, ctx->state[i]);
    os_mem_wipe(ctx, sizeof *ctx);
}
