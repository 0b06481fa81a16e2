// Small helpers kept with the dispatch: seven-bit packing so that a cipher
// text holds no zero byte, and printable texts made from a number.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "crypto/cipher.h"
#include "os/os_mem.h"

namespace {

// Bytes needed to hold n bytes as seven-bit groups, rounded up: n = 1 gives (8 + 6) / 7 = 2, and n
// = 7 gives 62 / 7 = 8.
inline u32 pack7_size(u32 n) { return static_cast<u32>((8ull * n + 6) / 7); }

// Bytes recovered from n seven-bit groups, rounded down so that the padding bits of a last partial
// group make no byte: n = 2 gives 14 / 8 = 1.
inline u32 unpack7_size(u32 n) { return static_cast<u32>(7ull * n / 8); }

// The filler and the key are ten-digit zero-padded texts (a u32 has at most
// ten decimal digits), so every digit of the number reaches the cipher.
int text48(u32 number, const char* text, char* out, bool hex) {
    if (text == nullptr || out == nullptr) return 0;
    size_t len = strlen(text);
    if (len > 48) return 0;
    u8 plain[48];
    memcpy(plain, text, len);
    // Pads the text to 48 bytes with ten-character pieces of number plus the current length, so
    // each piece differs by position; at len 40 only 8 characters of the last piece fit.
    while (len < 48) {
        char filler[32];
        unsigned long long v = static_cast<unsigned long long>(number) + len;
        snprintf(filler, sizeof filler, hex ? "%010llX" : "%010llu", v);
        size_t take = 48 - len < 10 ? 48 - len : 10;
        memcpy(plain + len, filler, take);
        len += take;
    }
    char key[32] = {0};
    snprintf(key, sizeof key, "%010u", number);
    u8 enc[48];
    i32 r = cipher_encrypt(CIPHER_ID_DES_CFB, reinterpret_cast<const u8*>(key), 16, plain, 48, enc,
                           sizeof enc);
    // The plain text and the key are wiped before the result is checked, so they are cleared on
    // the failure path too.
    os_mem_wipe(plain, sizeof plain);
    os_mem_wipe(key, sizeof key);
    if (r != 48) return 0;
    for (int i = 0; i < 48; i++) {
        // Maps each cipher byte onto the 94 printable characters from '!' (33) to '~' (126), then
        // turns either quote character into 'a', so out never holds a quote.
        char c = static_cast<char>(33 + enc[i] % 94);
        out[i] = (c == '\'' || c == '"') ? 'a' : c;
    }
    // The hex form writes no terminator, so out needs 48 bytes there and 49 otherwise.
    if (!hex) out[48] = '\0';
    return 1;
}

}  // namespace

// Gives 1 only when one of the n bytes is zero; a null buffer counts as having none.
int cipher_has_zero_byte(const u8* buf, u32 n) {
    if (buf == nullptr) return 0;
    return memchr(buf, 0, n) != nullptr ? 1 : 0;
}

// Reads the input as a bit stream, high bits first, and stores each seven-bit group shifted left
// with the low bit set, so every output byte is odd and never zero. For example, the byte 0xFF
// gives the groups 1111111 and 1 padded to 1000000, written as 0xFF and 0x81.
int cipher_pack7(const u8* in, u32 n, u8* out, u32 out_cap, u32* out_len) {
    if ((in == nullptr && n > 0) || out == nullptr || out_len == nullptr) return 0;
    u32 m = pack7_size(n);
    if (out_cap < m) return 0;
    // The output outruns the input, so packing in place reads from a copy.
    std::unique_ptr<u8[]> copy(new (std::nothrow) u8[n > 0 ? n : 1]);
    if (!copy) return 0;
    if (n > 0) memcpy(copy.get(), in, n);
    u32 acc = 0;
    int bits = 0;
    u32 o = 0;
    // acc keeps shifting left and old bits fall off the top; only its low `bits` bits are pending,
    // at most 14, so a u32 holds them.
    for (u32 i = 0; i < n; i++) {
        acc = (acc << 8) | copy[i];
        bits += 8;
        while (bits >= 7) {
            bits -= 7;
            out[o++] = static_cast<u8>((((acc >> bits) & 0x7F) << 1) | 1);
        }
    }
    if (bits > 0) out[o++] = static_cast<u8>((((acc << (7 - bits)) & 0x7F) << 1) | 1);
    os_mem_wipe(copy.get(), n);
    *out_len = o;
    return 1;
}

// Drops the marker bit of each byte and gathers seven bits at a time, emitting a byte once eight
// are pending. 0xFF, 0x81 gives 14 bits, and acc >> 6 is 0xFF. The stop at m bytes discards the
// padding bits of the last group.
int cipher_unpack7(const u8* in, u32 n, u8* out, u32 out_cap, u32* out_len) {
    if ((in == nullptr && n > 0) || out == nullptr || out_len == nullptr) return 0;
    u32 m = unpack7_size(n);
    if (out_cap < m) return 0;
    // The output never outruns the input, so in place is safe byte by byte.
    u32 acc = 0;
    int bits = 0;
    u32 o = 0;
    for (u32 i = 0; i < n && o < m; i++) {
        acc = (acc << 7) | (in[i] >> 1);
        bits += 7;
        if (bits >= 8) {
            bits -= 8;
            out[o++] = static_cast<u8>(acc >> bits);
        }
    }
    *out_len = o;
    return 1;
}

// On entry *io_len is the capacity of out, and on success it is the length written. Each result
// ends in a marker byte: 0xFE when the cipher text has no zero byte, otherwise 0xFF after the text
// was packed seven bits per byte.
int cipher_zero_free_encrypt(const u8* in, u32 n, u8* out, u32* io_len) {
    if (out == nullptr || io_len == nullptr) return 0;
    u32 cap = *io_len;
    i32 r = cipher_encrypt(CIPHER_ID_DES_ECB, nullptr, 0, in, n, out, cap);
    // A result that fills cap would leave no room for the marker byte.
    if (r < 0 || static_cast<u32>(r) >= cap) return 0;
    u32 len = static_cast<u32>(r);
    if (cipher_has_zero_byte(out, len)) {
        // Packs in place with cap - 1, keeping one byte free for the marker.
        if (!cipher_pack7(out, len, out, cap - 1, &len)) return 0;
        out[len++] = 0xFF;
    } else {
        out[len++] = 0xFE;
    }
    *io_len = len;
    return 1;
}

// Reads the last byte as the marker: 0xFE is stripped, and 0xFF has the rest unpacked first. Any
// other last byte leaves the whole input, that byte included, to the decryption.
int cipher_zero_free_decrypt(const u8* in, u32 n, u8* out, u32* io_len) {
    if (in == nullptr || n == 0 || out == nullptr || io_len == nullptr) return 0;
    u8 tail = in[n - 1];
    std::unique_ptr<u8[]> unpacked;
    const u8* src = in;
    u32 len = n;
    if (tail == 0xFE) {
        len = n - 1;
    } else if (tail == 0xFF) {
        // n bytes suffice, since unpacking n - 1 bytes yields at most 7(n - 1) / 8.
        unpacked.reset(new (std::nothrow) u8[n]);
        if (!unpacked || !cipher_unpack7(in, n - 1, unpacked.get(), n, &len)) return 0;
        src = unpacked.get();
    }
    i32 r = cipher_decrypt(CIPHER_ID_DES_ECB, nullptr, 0, src, len, out, *io_len);
    if (unpacked) os_mem_wipe(unpacked.get(), n);
    if (r < 0) return 0;
    *io_len = static_cast<u32>(r);
    return 1;
}

int cipher_text48_make(u32 number, const char* text, char* out) {
    return text48(number, text, out, false);
}

int cipher_text48_make_hex(u32 number, const char* text, char* out) {
    return text48(number, text, out, true);
}

// Fills out with n random digits and letters and writes no terminator. Each character takes two
// random bytes: one picks a digit, an upper-case or a lower-case letter, and the other picks the
// character. The bytes are drawn in batches of up to 32 characters, so 64 bytes per batch.
int cipher_random_text(char* out, u32 n) {
    if (out == nullptr) return 0;
    u8 r[64];
    for (u32 i = 0; i < n;) {
        u32 k = n - i < 32 ? n - i : 32;
        if (RAND_bytes(r, static_cast<int>(2 * k)) != 1) return 0;
        for (u32 j = 0; j < k; j++, i++) {
            u8 pick = r[2 * j] % 3, v = r[2 * j + 1];
            out[i] = static_cast<char>(pick == 0 ? '0' + v % 10 : pick == 1 ? 'A' + v % 26 : 'a' + v % 26);
        }
    }
    os_mem_wipe(r, sizeof r);
    return 1;
}
