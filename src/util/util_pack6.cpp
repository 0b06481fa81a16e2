#include "util/util_pack6.h"

namespace {

constexpr u32 CODE_BITS = 6;
constexpr u32 RAW_BITS = 8;

// The codes of one character: a single code, an escape (0) and a code, or
// two escapes and the raw byte.
struct char_codes_t {
    u32 count;  // 1 or 2 codes; 3 means two zero codes and the raw byte
    u32 code;
};

char_codes_t codes_of(u8 c) {
    if (c == ' ') return {1, 1};
    if (c >= '0' && c <= '9') return {1, c - 46u};
    if (c >= 'A' && c <= 'Z') return {1, c - 53u};
    if (c >= 'a' && c <= 'z') return {1, c - 59u};
    if (c >= 33 && c <= 47) return {2, c - 32u};
    if (c >= 58 && c <= 64) return {2, c - 42u};
    if (c >= 91 && c <= 96) return {2, c - 68u};
    if (c >= 123 && c <= 126) return {2, c - 94u};
    if (c >= 1 && c <= 31) return {2, c + 32u};
    return {3, c};
}

u32 bits_of(const char_codes_t& k) { return k.count == 3 ? 2 * CODE_BITS + RAW_BITS : k.count * CODE_BITS; }

// The character of a first code other than 0.
u8 single_char(u32 code) {
    if (code == 1) return ' ';
    if (code <= 11) return static_cast<u8>(code + 46);
    if (code <= 37) return static_cast<u8>(code + 53);
    return static_cast<u8>(code + 59);
}

// The character of an escape code other than 0.
u8 escaped_char(u32 code) {
    if (code <= 15) return static_cast<u8>(code + 32);
    if (code <= 22) return static_cast<u8>(code + 42);
    if (code <= 28) return static_cast<u8>(code + 68);
    if (code <= 32) return static_cast<u8>(code + 94);
    return static_cast<u8>(code - 32);
}

// Reads the next character of a stream of width bits into *c; false at
// the stream's end (too few bits for the character its first code starts).
bool next_char(const u8* packed, u32* pos, u32 width, u8* c) {
    u32 p = *pos;
    i32 first = util_bits_get6(packed, &p, width);
    if (first < 0) return false;
    if (first != 0) {
        *c = single_char(static_cast<u32>(first));
    } else {
        i32 second = util_bits_get6(packed, &p, width);
        if (second < 0) return false;
        if (second != 0) {
            *c = escaped_char(static_cast<u32>(second));
        } else {
            if (width - p < RAW_BITS) return false;
            *c = static_cast<u8>(util_bits_get(packed, &p, RAW_BITS));
        }
    }
    *pos = p;
    return true;
}

}  // namespace

void util_bits_put1(u8* buffer, u32* bit_pos, u32 bit) {
    u32 p = *bit_pos;
    u8* b = buffer + p / 8;
    if (p % 8 == 0) *b = 0;
    if (bit & 1) *b = static_cast<u8>(*b | (1u << (p % 8)));
    *bit_pos = p + 1;
}

void util_bits_put6(u8* buffer, u32* bit_pos, u32 value) {
    for (u32 i = 0; i < CODE_BITS; i++) util_bits_put1(buffer, bit_pos, value >> i);
}

i32 util_bits_get(const u8* buffer, u32* bit_pos, u32 n) {
    if (n > 8) return -1;
    u32 v = 0;
    for (u32 i = 0; i < n; i++) {
        u32 p = *bit_pos + i;
        v |= ((buffer[p / 8] >> (p % 8)) & 1u) << i;
    }
    *bit_pos += n;
    return static_cast<i32>(v);
}

i32 util_bits_get6(const u8* buffer, u32* bit_pos, u32 width) {
    if (*bit_pos > width || width - *bit_pos < CODE_BITS) return -1;
    return util_bits_get(buffer, bit_pos, CODE_BITS);
}

int util_text_pack6(const char* text, u32 n, u8* out, u32 capacity, u32* out_bytes) {
    if ((text == nullptr && n > 0) || out_bytes == nullptr || (out == nullptr && capacity > 0)) return 0;
    u64 bits = 0;
    for (u32 i = 0; i < n; i++) bits += bits_of(codes_of(static_cast<u8>(text[i])));
    u64 bytes = (bits + 7) / 8;
    if (bytes > capacity) return 0;
    u32 pos = 0;
    for (u32 i = 0; i < n; i++) {
        char_codes_t k = codes_of(static_cast<u8>(text[i]));
        if (k.count == 1) {
            util_bits_put6(out, &pos, k.code);
            continue;
        }
        util_bits_put6(out, &pos, 0);
        if (k.count == 2) {
            util_bits_put6(out, &pos, k.code);
            continue;
        }
        util_bits_put6(out, &pos, 0);
        for (u32 b = 0; b < RAW_BITS; b++) util_bits_put1(out, &pos, k.code >> b);
    }
    *out_bytes = static_cast<u32>(bytes);
    return 1;
}

int util_text_unpack6(const u8* packed, u32 n_bytes, char* out, u32 capacity, u32* out_chars) {
    if ((packed == nullptr && n_bytes > 0) || out_chars == nullptr || (out == nullptr && capacity > 0)) return 0;
    // Streams past this width would overflow the bit positions.
    if (n_bytes > UINT32_MAX / 8) return 0;
    const u32 width = n_bytes * 8;
    u32 pos = 0, count = 0;
    u8 c;
    while (next_char(packed, &pos, width, &c)) count++;
    if (count > capacity) return 0;
    pos = 0;
    for (u32 i = 0; i < count; i++) {
        next_char(packed, &pos, width, &c);
        out[i] = static_cast<char>(c);
    }
    *out_chars = count;
    return 1;
}
