// The id table, key setup, block operations, modes and hash contexts of the
// dispatch. This layer keeps no state at all, so the crypto engine is built
// from the same source.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <cstring>

#include "crypto/cipher.h"
#include "crypto/cipher_mode_tpl.h"
#include "util/util_hex.h"

// run_mode uses this when no IV is given and reads only its first block-size bytes: 8 for the DES
// families, 16 for AES.
const u8 cipher_default_iv[32] = {0x40, 0x36, 0x37, 0xff, 0xb4, 0xbf, 0xb5, 0x5d, 0x18, 0x34, 0xbe,
                                  0xad, 0x74, 0xb7, 0x31, 0x53, 0x50, 0x04, 0xff, 0x86, 0xcd, 0x5e,
                                  0x74, 0xd7, 0x6b, 0x35, 0x8e, 0xab, 0x78, 0x9d, 0x47, 0x9d};

namespace {

// AES families use the AES module's own mode functions, and all others go through the shared
// templates with 8-byte blocks.
bool is_aes(u32 family) {
    return family == CIPHER_AES128 || family == CIPHER_AES192 || family == CIPHER_AES256;
}

// The DES calls take blocks as non-const arrays even where they only read.
inline DES_cblock* des_blk(const u8* p) { return reinterpret_cast<DES_cblock*>(const_cast<u8*>(p)); }

// A family with no case leaves out unwritten.
void block_op(u32 family, const u8* in, u8* out, const cipher_schedule_t* schedule, int encrypt) {
    auto* s = const_cast<cipher_schedule_t*>(schedule);  // the DES calls take no const
    int dir = encrypt ? DES_ENCRYPT : DES_DECRYPT;
    switch (family & CIPHER_FAMILY_MASK) {
        case CIPHER_DES:
            DES_ecb_encrypt(des_blk(in), des_blk(out), &s->des[0], dir);
            break;
        case CIPHER_DES3:
            DES_ecb3_encrypt(des_blk(in), des_blk(out), &s->des[0], &s->des[1], &s->des[2], dir);
            break;
        case CIPHER_AES128:
        case CIPHER_AES192:
        case CIPHER_AES256:
            if (encrypt) {
                cipher_aes_encrypt_block(in, out, &schedule->aes);
            } else {
                cipher_aes_decrypt_block(in, out, &schedule->aes);
            }
            break;
        default:
            break;
    }
}

// The callable goes back through cipher_block_encrypt or cipher_block_decrypt, so the family picks
// single or triple DES.
auto des_block(u32 family, const cipher_schedule_t* s, int encrypt) {
    return [family, s, encrypt](const u8* i, u8* o) {
        if (encrypt) {
            cipher_block_encrypt(family, i, o, s);
        } else {
            cipher_block_decrypt(family, i, o, s);
        }
    };
}

void run_ecb(u32 family, const cipher_schedule_t* s, int encrypt, const u8* in, u8* out,
             size_t blocks) {
    if (is_aes(family)) {
        if (encrypt) {
            cipher_aes_ecb_encrypt(&s->aes, in, out, blocks);
        } else {
            cipher_aes_ecb_decrypt(&s->aes, in, out, blocks);
        }
    } else {
        cipher_tpl::ecb<8>(des_block(family, s, encrypt), in, out, blocks);
    }
}

// chain enters as the IV or the previous cipher-text block and leaves as the last cipher-text
// block, so a second call continues the same chain.
void run_cbc(u32 family, const cipher_schedule_t* s, int encrypt, u8* chain, const u8* in, u8* out,
             size_t blocks) {
    if (is_aes(family)) {
        if (encrypt) {
            cipher_aes_cbc_encrypt(&s->aes, chain, in, out, blocks);
        } else {
            cipher_aes_cbc_decrypt(&s->aes, chain, in, out, blocks);
        }
    } else if (encrypt) {
        cipher_tpl::cbc_encrypt<8>(des_block(family, s, 1), chain, in, out, blocks);
    } else {
        cipher_tpl::cbc_decrypt<8>(des_block(family, s, 0), chain, in, out, blocks);
    }
}

void run_stream(u32 family, u32 mode, const cipher_schedule_t* s, int encrypt, const u8* iv,
                const u8* in, u8* out, size_t n) {
    if (is_aes(family)) {
        if (mode == CIPHER_MODE_OFB) {
            cipher_aes_ofb(&s->aes, iv, in, out, n);
        } else if (encrypt) {
            cipher_aes_cfb_encrypt(&s->aes, iv, in, out, n);
        } else {
            cipher_aes_cfb_decrypt(&s->aes, iv, in, out, n);
        }
        return;
    }
    // CFB and OFB run the block cipher forwards in both directions.
    auto enc = des_block(family, s, 1);
    // In the template path each call starts the register from iv, so split calls do not continue
    // one stream.
    if (mode == CIPHER_MODE_OFB) {
        cipher_tpl::feedback<8, cipher_tpl::OFB>(enc, iv, in, out, n);
    } else if (encrypt) {
        cipher_tpl::feedback<8, cipher_tpl::CFB_ENCRYPT>(enc, iv, in, out, n);
    } else {
        cipher_tpl::feedback<8, cipher_tpl::CFB_DECRYPT>(enc, iv, in, out, n);
    }
}

// io_len holds the output capacity on entry and the written length on success, and the result is 1
// or 0. RC4 ignores mode and iv and continues the key stream kept in s.
int run_mode(cipher_alg_id_t id, int encrypt, const u8* in, u32 len, u8* out, u32* io_len,
             cipher_schedule_t* s, const u8* iv) {
    // An empty input has nothing to read, so it may come without a buffer.
    if ((in == nullptr && len > 0) || out == nullptr || io_len == nullptr || s == nullptr) return 0;
    u32 family = cipher_family(id);
    u32 mode = cipher_mode(id);
    if (family == CIPHER_RC4) {
        if (*io_len < len) return 0;
        cipher_rc4_crypt(in, len, out, &s->rc4);
        *io_len = len;
        return 1;
    }
    u32 bs = cipher_block_size(family);
    // Any family without a block size fails here.
    if (bs == 0) return 0;
    if (iv == nullptr) iv = cipher_default_iv;

    if (mode == CIPHER_MODE_CFB || mode == CIPHER_MODE_OFB) {
        if (*io_len < len) return 0;
        run_stream(family, mode, s, encrypt, iv, in, out, len);
        *io_len = len;
        return 1;
    }
    if (mode != CIPHER_MODE_ECB && mode != CIPHER_MODE_CBC) return 0;

    u8 chain[CIPHER_BLOCK_MAX];
    u8 last[CIPHER_BLOCK_MAX];
    // chain is the CBC register, and ECB never reads it.
    memcpy(chain, iv, bs);
    int ok = 0;
    if (encrypt) {
        // Padding of n bytes of value n, 1 <= n <= bs: always one block more
        // than the whole blocks of the input.
        u32 whole = len / bs;
        // With bs 16, len 20 gives whole 1, rest 4 and need 32, and last holds the 4 tail bytes
        // then 12 bytes of value 12; len 32 gives need 48 and a full block of 16s.
        u32 rest = len - whole * bs;
        u64 need = static_cast<u64>(whole + 1) * bs;
        // A short capacity leaves ok at 0, nothing written and *io_len unchanged.
        if (*io_len >= need) {
            if (rest > 0) memcpy(last, in + whole * bs, rest);
            memset(last + rest, static_cast<int>(bs - rest), bs - rest);
            if (mode == CIPHER_MODE_ECB) {
                run_ecb(family, s, 1, in, out, whole);
                run_ecb(family, s, 1, last, out + whole * bs, 1);
            } else {
                // The same chain runs from the whole blocks into the padded block.
                run_cbc(family, s, 1, chain, in, out, whole);
                run_cbc(family, s, 1, chain, last, out + whole * bs, 1);
            }
            *io_len = static_cast<u32>(need);
            ok = 1;
        }
    } else if (len == 0) {
        // An empty cipher text succeeds with length 0 in CBC only; in ECB ok stays 0.
        if (mode == CIPHER_MODE_CBC) {
            *io_len = 0;
            ok = 1;
        }
    } else if (len % bs == 0 && *io_len >= len - bs) {
        // The last block goes to the stack, so the output needs room for the
        // plain text only.
        u32 head = len - bs;
        // The leading blocks decrypt into out and the final block into last, and CBC keeps the
        // chain across both calls.
        if (mode == CIPHER_MODE_ECB) {
            run_ecb(family, s, 0, in, out, head / bs);
            run_ecb(family, s, 0, in + head, last, 1);
        } else {
            run_cbc(family, s, 0, chain, in, out, head / bs);
            run_cbc(family, s, 0, chain, in + head, last, 1);
        }
        // The pad length is taken from the final byte and must lie in 1..bs with room for len - n
        // bytes. For len 32, bs 16 and a final byte of 4, the result is 28 bytes, with the 12
        // leading bytes of last copied to out + 16.
        u32 n = last[bs - 1];
        if (n >= 1 && n <= bs && *io_len >= len - n) {
            memcpy(out + head, last, bs - n);
            *io_len = len - n;
            ok = 1;
        } else {
            // On a rejected pad, the plain text already written is wiped and the call returns 0.
            os_mem_wipe(out, head);
        }
    }
    // Both stack blocks are wiped on every path.
    os_mem_wipe(last, sizeof last);
    os_mem_wipe(chain, sizeof chain);
    return ok;
}

}  // namespace

// Parses exactly 64 hex digits into 32 key bytes. out is written only when all of them parse and
// the string ends right after them, so a longer string fails at the terminator check.
int cipher_key_from_hex(const char* text, u8* out) {
    if (text == nullptr || out == nullptr) return 0;
    u8 key[32];
    for (int i = 0; i < 32; i++) {
        int hi = util_hex_digit_value(text[2 * i]);
        // The second digit is read only after the first one parsed, so parsing stops at the first
        // character that is not a hex digit.
        int lo = hi < 0 ? -1 : util_hex_digit_value(text[2 * i + 1]);
        if (lo < 0) {
            os_mem_wipe(key, sizeof key);
            return 0;
        }
        key[i] = static_cast<u8>(hi * 16 + lo);
    }
    int ok = text[64] == '\0';
    if (ok) memcpy(out, key, sizeof key);
    os_mem_wipe(key, sizeof key);
    return ok;
}

// Mode bits are masked off before the lookup, and any other family gives 0.
u32 cipher_block_size(u32 family) {
    switch (family & CIPHER_FAMILY_MASK) {
        case CIPHER_DES:
        case CIPHER_DES3:
            return 8;
        case CIPHER_AES128:
        case CIPHER_AES192:
        case CIPHER_AES256:
            return 16;
        default:
            return 0;
    }
}

// DES3's 16 bytes are two 8-byte DES keys, and RC4 is always keyed with 16 bytes.
u32 cipher_key_size(cipher_alg_id_t id) {
    switch (cipher_family(id)) {
        case CIPHER_DES:
            return 8;
        case CIPHER_DES3:
        case CIPHER_AES128:
        case CIPHER_RC4:
            return 16;
        case CIPHER_AES192:
            return 24;
        case CIPHER_AES256:
            return 32;
        default:
            return 0;
    }
}

// ECB and CBC always add one padding block, so with 16-byte blocks len 20 gives 32 and len 32
// gives 48. The result is -1 for an unsupported family or mode.
i64 cipher_out_size(cipher_alg_id_t id, u32 len) {
    u32 family = cipher_family(id);
    if (family == CIPHER_RC4) return len;
    u32 bs = cipher_block_size(family);
    if (bs == 0) return -1;
    switch (cipher_mode(id)) {
        case CIPHER_MODE_ECB:
        case CIPHER_MODE_CBC:
            return (static_cast<i64>(len / bs) + 1) * bs;
        case CIPHER_MODE_CFB:
        case CIPHER_MODE_OFB:
            return len;
        default:
            return -1;
    }
}

// Only ECB and CBC decryption get the AES decryption schedule, because CFB and OFB run the cipher
// forwards in both directions. DES and RC4 ignore the encrypt flag.
int cipher_key_setup(cipher_alg_id_t id, const u8* key, cipher_schedule_t* schedule, int encrypt) {
    if (key == nullptr || schedule == nullptr) return 0;
    u32 family = cipher_family(id);
    u32 mode = cipher_mode(id);
    switch (family) {
        case CIPHER_DES:
            DES_set_key_unchecked(des_blk(key), &schedule->des[0]);
            return 1;
        case CIPHER_DES3:
            DES_set_key_unchecked(des_blk(key), &schedule->des[0]);
            DES_set_key_unchecked(des_blk(key + 8), &schedule->des[1]);
            // The third schedule repeats the first, so triple DES runs with keys K1, K2, K1.
            schedule->des[2] = schedule->des[0];
            return 1;
        case CIPHER_AES128:
        case CIPHER_AES192:
        case CIPHER_AES256:
            if (!encrypt && (mode == CIPHER_MODE_ECB || mode == CIPHER_MODE_CBC))
                return cipher_aes_set_decrypt_key(key, cipher_key_size(id), &schedule->aes);
            return cipher_aes_set_encrypt_key(key, cipher_key_size(id), &schedule->aes);
        case CIPHER_RC4:
            // The RC4 key length is fixed at 16 bytes.
            return cipher_rc4_set_key(key, 16, &schedule->rc4);
        default:
            return 0;
    }
}

void cipher_block_encrypt(u32 family, const u8* in, u8* out, const cipher_schedule_t* schedule) {
    block_op(family, in, out, schedule, 1);
}

void cipher_block_decrypt(u32 family, const u8* in, u8* out, const cipher_schedule_t* schedule) {
    block_op(family, in, out, schedule, 0);
}

int cipher_mode_encrypt(cipher_alg_id_t id, const u8* in, u32 len, u8* out, u32* io_len,
                        cipher_schedule_t* schedule, const u8* iv) {
    return run_mode(id, 1, in, len, out, io_len, schedule, iv);
}

int cipher_mode_decrypt(cipher_alg_id_t id, const u8* in, u32 len, u8* out, u32* io_len,
                        cipher_schedule_t* schedule, const u8* iv) {
    return run_mode(id, 0, in, len, out, io_len, schedule, iv);
}

int cipher_hash_init(cipher_alg_id_t id, cipher_hash_ctx_t* ctx) {
    if (ctx == nullptr) return 0;
    switch (cipher_family(id)) {
        case CIPHER_MD5:
            cipher_md5_init(&ctx->md5);
            return 1;
        case CIPHER_SHA1:
            return SHA1_Init(&ctx->sha1) == 1 ? 1 : 0;
        default:
            return 0;
    }
}

void cipher_hash_update(cipher_alg_id_t id, cipher_hash_ctx_t* ctx, const u8* data, u32 len) {
    // Empty, null or unknown input leaves the context as it was.
    if (ctx == nullptr || len == 0 || data == nullptr) return;
    switch (cipher_family(id)) {
        case CIPHER_MD5:
            cipher_md5_update(&ctx->md5, data, len);
            break;
        case CIPHER_SHA1:
            SHA1_Update(&ctx->sha1, data, len);
            break;
        default:
            break;
    }
}

// The result is the digest length, or 0 with the context untouched when out_cap is too small, so
// the caller can retry. MD5 is wiped inside cipher_md5_final and SHA-1 here.
i32 cipher_hash_final(cipher_alg_id_t id, cipher_hash_ctx_t* ctx, u8* out, u32 out_cap) {
    if (ctx == nullptr || out == nullptr) return 0;
    switch (cipher_family(id)) {
        case CIPHER_MD5:
            if (out_cap < CIPHER_MD5_DIGEST) return 0;
            cipher_md5_final(out, &ctx->md5);
            return CIPHER_MD5_DIGEST;
        case CIPHER_SHA1:
            if (out_cap < CIPHER_SHA1_DIGEST) return 0;
            SHA1_Final(out, &ctx->sha1);
            os_mem_wipe(&ctx->sha1, sizeof ctx->sha1);
            return CIPHER_SHA1_DIGEST;
        default:
            return 0;
    }
}
