// Hexadecimal digits: the one writer and the one reader of the hexadecimal
// form, shared by the binary values and the cipher code, so that every
// digest, key and binary value is printed in the same upper-case digits.
// Header-only, because the crypto engine library is built from some of the
// same sources without the rest of the library.
#pragma once

#include "os/os_types.h"

// 0 to 15 for '0'-'9', 'a'-'f' and 'A'-'F'; -1 for any other character.
inline constexpr int util_hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The two upper-case digits of a byte, most significant first, into out[0]
// and out[1]; no terminator.
inline void util_hex_byte(u8 byte, char* out) {
    constexpr char digits[] = "0123456789ABCDEF";
    out[0] = digits[byte >> 4];
    out[1] = digits[byte & 15];
}

// 2n upper-case digits of bytes[0..n) into out; no terminator.
inline void util_hex_bytes(const u8* bytes, u32 n, char* out) {
    for (u32 i = 0; i < n; i++) util_hex_byte(bytes[i], out + 2 * i);
}
