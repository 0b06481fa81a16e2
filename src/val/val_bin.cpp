/*
 * Moves binary values between byte buffers, "0x" hexadecimal text and integers. bin_from_hex_text
 * checks the text's length and prefix, peels off an odd leading digit, and passes the remaining
 * pairs to bin_hex_pairs_to_bytes. Output goes the other way through the util_hex helpers.
 * Integers are read big-endian from trailing bytes, or written through put_be; bin_from_int_bytes
 * reaches put_be after widening a little-endian stored integer, and bin_from_int_value wraps that
 * for val_t. Every routine returns a status code and keeps no state.
 */
#include "val/val_bin.h"

#include <cstring>

#include "util/util_byte.h"
#include "val/val_type.h"

i32 bin_hex_pairs_to_bytes(const char* text, u8* out, u32 capacity, u32* count) {
    if (count != nullptr) *count = 0;
    if (text == nullptr || count == nullptr || (out == nullptr && capacity > 0)) return BIN_ERR_RANGE;
    // The text is read only up to the pairs that may fit, and one character more.
    size_t len = strnlen(text, 2 * static_cast<size_t>(capacity) + 2);
    // For example, with capacity 3 strnlen stops at 8. A 7-character text gives 3 pairs, whose
    // last digit is ignored, and fits. An 8-character text gives 4 pairs and is refused.
    if (len / 2 > capacity) return BIN_ERR_LONG;
    u32 n = 0;
    // Stopping at i + 1 < len leaves an unpaired final digit unread.
    for (size_t i = 0; i + 1 < len; i += 2) {
        int hi = util_hex_digit_value(text[i]);
        int lo = util_hex_digit_value(text[i + 1]);
        // The bytes already decoded stay in out, and *count reports how many there are.
        if (hi < 0 || lo < 0) {
            *count = n;
            return BIN_ERR_DIGIT;
        }
        out[n++] = static_cast<u8>(hi << 4 | lo);
    }
    *count = n;
    return 0;
}

i32 bin_from_hex_text(const char* text, bin_value_t* value) {
    if (text == nullptr || value == nullptr) return BIN_ERR_RANGE;
    // The bound is one past the limit, so an over-long text is detected without scanning the rest
    // of it.
    size_t len = strnlen(text, BIN_HEX_TEXT_MAX + 1);
    if (len > BIN_HEX_TEXT_MAX) return BIN_ERR_LONG;
    if (len == 0) {
        value->length = 0;
        return BIN_EMPTY;
    }
    // "0x" alone passes this test and decodes to zero pairs, giving length 0 and status 0. The
    // empty text instead gives 109.
    if (len < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return BIN_ERR_DIGIT;
    const char* digits = text + 2;
    u8* out = value->bytes;
    u32 lead = 0;
    // For example, "0xABC" has 3 digits. A becomes byte 0x0A, then the pair BC becomes 0xBC, for a
    // length of 2.
    if ((len - 2) % 2 == 1) {
        // An odd count: the first digit alone is the first byte.
        int v = util_hex_digit_value(digits[0]);
        if (v < 0) {
            value->length = 0;
            return BIN_ERR_DIGIT;
        }
        out[0] = static_cast<u8>(v);
        digits++;
        lead = 1;
    }
    u32 count;
    // The capacity is reduced by the lead byte, so lead plus pairs never passes BIN_VALUE_MAX.
    i32 st = bin_hex_pairs_to_bytes(digits, out + lead, BIN_VALUE_MAX - lead, &count);
    // On a bad digit inside the pairs, length counts the lead byte and the bytes decoded before
    // that digit.
    value->length = lead + count;
    return st;
}

i32 bin_value_set(const u8* bytes, u32 n, bin_value_t* value) {
    if (value == nullptr || (bytes == nullptr && n > 0)) return BIN_ERR_RANGE;
    if (n > BIN_VALUE_MAX) return BIN_ERR_LONG;
    // memmove allows the source to overlap the value's own buffer.
    if (n > 0) memmove(value->bytes, bytes, n);
    value->length = n;
    return 0;
}

i32 bin_to_hex_text(const u8* bytes, u32 n, char* out, u32 capacity) {
    if (out == nullptr || (bytes == nullptr && n > 0)) return BIN_ERR_RANGE;
    // The size is computed in 64 bits so that 2n + 3 cannot wrap for a huge n. For example, n = 4
    // needs 11 bytes.
    if (2 * static_cast<u64>(n) + 3 > capacity) return BIN_ERR_ROOM;
    out[0] = '0';
    out[1] = 'x';
    util_hex_bytes(bytes, n, out + 2);
    out[2 + 2 * static_cast<size_t>(n)] = '\0';
    return 0;
}

i32 bin_copy_to_text(const u8* bytes, u32 n, char* out, u32 capacity) {
    if (out == nullptr || (bytes == nullptr && n > 0)) return BIN_ERR_RANGE;
    // n + 1 is widened to 64 bits so that n = UINT32_MAX cannot wrap to 0.
    if (static_cast<u64>(n) + 1 > capacity) return BIN_ERR_ROOM;
    if (n > 0) memmove(out, bytes, n);
    out[n] = '\0';
    return 0;
}

i32 bin_value_to_hex_value(const bin_value_t* src, bin_value_t* dst) {
    if (src == nullptr || dst == nullptr) return BIN_ERR_RANGE;
    const u32 n = src->length;
    // 4094 source bytes give 8188 digits, which exactly fill the destination.
    if (n > BIN_HEX_VALUE_SOURCE_MAX) return BIN_ERR_LONG;
    // From the last byte backwards, so that a value may be its own destination.
    char pair[2];
    // Byte i's digits go to positions 2i and 2i+1, both at or after i. Walking backwards therefore
    // never overwrites a byte still to be read when src and dst are the same value. The pair
    // buffer covers i = 0, whose digits overwrite byte 0 itself.
    for (u32 i = n; i-- > 0;) {
        util_hex_byte(src->bytes[i], pair);
        memcpy(dst->bytes + 2 * i, pair, 2);
    }
    dst->length = 2 * n;
    return 0;
}

i32 bin_be_to_uint_n(const u8* bytes, u32 n, u32 limit, u64* out) {
    // take is min(n, limit, 8), and p starts at the last take bytes. For example, n = 10 with
    // limit 8 reads bytes 2 through 9. For n = 0 the result is 0.
    u32 take = n < limit ? n : limit;
    if (take > 8) take = 8;
    if (out == nullptr || (bytes == nullptr && take > 0)) return BIN_ERR_RANGE;
    const u8* p = bytes + (n - take);
    u64 v = 0;
    for (u32 i = 0; i < take; i++) v = (v << 8) | p[i];
    *out = v;
    return 0;
}

i32 bin_be_to_int64(const u8* bytes, u32 n, i64* out) {
    u64 v;
    i32 st = bin_be_to_uint_n(bytes, n, 8, &v);
    // *out is written only on success. Eight 0xFF bytes come out as -1.
    if (st == 0) *out = static_cast<i64>(v);
    return st;
}

namespace {

// v's bytes, most significant first, right-aligned in n bytes: what its
// upper-case hexadecimal digits give when they are laid into n bytes from
// the right, the first of an odd count alone, leading bytes zero and
// leading digits beyond 2n dropped.
void put_be(u8* out, u32 n, u64 v) {
    // Positions 8 or more bytes from the right would need a shift of 64 or more, so they are
    // filled with zero instead. An n of 0 writes nothing.
    for (u32 i = 0; i < n; i++) {
        u32 shift = 8 * i;
        out[n - 1 - i] = shift < 64 ? static_cast<u8>(v >> shift) : 0;
    }
}

}  // namespace

i32 bin_from_int64_hex(u8* out, u32 n, i64 value) {
    if (out == nullptr && n > 0) return BIN_ERR_RANGE;
    put_be(out, n, static_cast<u64>(value));
    return 0;
}

i32 bin_from_int_bytes(u32 src_type, const u8* src_data, u32 src_len, u8* dst, u32 decl_len, u32* out_len) {
    u32 width;
    switch (src_type) {
        case VAL_TYPE_TINYINT: width = 1; break;
        case VAL_TYPE_SMALLINT: width = 2; break;
        case VAL_TYPE_INTEGER: width = 4; break;
        case VAL_TYPE_BIGINT: width = 8; break;
        default: return BIN_ERR_TYPE;
    }
    if (src_data == nullptr || src_len < width || decl_len > BIN_VALUE_MAX || out_len == nullptr ||
        (dst == nullptr && decl_len > 0))
        return BIN_ERR_RANGE;
    u64 v;
    switch (width) {
        // For example, a TINYINT 0xFF sign-extends to 0xFFFFFFFF. A decl_len of 4 gives FF FF FF
        // FF, while 8 gives 00 00 00 00 FF FF FF FF and 2 gives FF FF.
        case 1: v = static_cast<u32>(static_cast<i32>(static_cast<i8>(src_data[0]))); break;
        case 2: v = static_cast<u32>(static_cast<i32>(static_cast<i16>(le_read_u16(src_data)))); break;
        case 4: v = le_read_u32(src_data); break;
        default: v = le_read_u64(src_data); break;
    }
    put_be(dst, decl_len, v);
    *out_len = decl_len;
    return 0;
}

i32 bin_from_int_value(const val_t* src, val_t* dst) {
    // A data length that val_len_is_sentinel flags has no bytes to read, so it is refused before
    // bin_from_int_bytes runs.
    if (src->data == nullptr || val_len_is_sentinel(src->data_len) || dst->data == nullptr) return BIN_ERR_RANGE;
    u32 n;
    i32 st = bin_from_int_bytes(src->type, src->data, src->data_len, dst->data, dst->decl_len, &n);
    // decl_len is capped at BIN_VALUE_MAX (8188) before this point, so it fits the 16-bit data
    // length.
    if (st == 0) dst->data_len = static_cast<u16>(n);
    return st;
}
