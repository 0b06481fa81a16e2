// Block-cipher modes over any one-block function, shared by the portable AES
// path and the DES families so that one piece of code defines each mode.
// `Fn` is called as fn(in_block, out_block); in and out may be the same.
#pragma once

#include <cstring>

#include "os/os_mem.h"
#include "os/os_types.h"

namespace cipher_tpl {

template <u32 BS, class Fn>
void ecb(Fn fn, const u8* in, u8* out, size_t blocks) {
    for (size_t i = 0; i < blocks; i++) fn(in + i * BS, out + i * BS);
}

template <u32 BS, class Fn>
void cbc_encrypt(Fn enc, u8* chain, const u8* in, u8* out, size_t blocks) {
    u8 t[BS];
    for (size_t i = 0; i < blocks; i++, in += BS, out += BS) {
        for (u32 j = 0; j < BS; j++) t[j] = in[j] ^ chain[j];
        enc(t, out);
        memcpy(chain, out, BS);
    }
    os_mem_wipe(t, BS);
}

template <u32 BS, class Fn>
void cbc_decrypt(Fn dec, u8* chain, const u8* in, u8* out, size_t blocks) {
    u8 c[BS];
    for (size_t i = 0; i < blocks; i++, in += BS, out += BS) {
        memcpy(c, in, BS);  // the input may be the output
        dec(c, out);
        for (u32 j = 0; j < BS; j++) out[j] ^= chain[j];
        memcpy(chain, c, BS);
    }
}

// The feedback modes: the register is encrypted at the start of each block;
// in cipher feedback (full-block segment) it then takes the cipher-text
// bytes, in output feedback it stays the key stream.
enum feedback_t { CFB_ENCRYPT, CFB_DECRYPT, OFB };

template <u32 BS, feedback_t KIND, class Fn>
void feedback(Fn enc, const u8* iv, const u8* in, u8* out, size_t n) {
    u8 reg[BS];
    memcpy(reg, iv, BS);
    while (n > 0) {
        enc(reg, reg);
        size_t k = n < BS ? n : BS;
        for (size_t j = 0; j < k; j++) {
            u8 c = in[j];  // read first: the output may be the input
            u8 o = static_cast<u8>(c ^ reg[j]);
            out[j] = o;
            if (KIND == CFB_ENCRYPT) reg[j] = o;
            if (KIND == CFB_DECRYPT) reg[j] = c;
        }
        in += k;
        out += k;
        n -= k;
    }
    os_mem_wipe(reg, BS);
}

}  // namespace cipher_tpl
