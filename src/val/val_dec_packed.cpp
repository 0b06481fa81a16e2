/*
 * Converts DEC values between the digit form's text and its nibble-packed stored bytes, and
 * compares stored bytes without unpacking them. Two compile-time tables drive both directions: one
 * gives the two characters of every byte value, the other the nibble code of every character.
 * Unpacking expands each byte into two characters, checks that the result is a sign, digits and
 * exactly one point, and derives precision and scale from where the point falls. The shortened
 * variants then rebuild the form without leading integer zeros or trailing fraction zeros. Packing
 * walks a text two characters at a time into bytes.
 */
#include "val/val_dec_packed.h"

#include <cstring>

#include "val/val_dec_form.h"

namespace {

// Unpacked characters of 13 and 14; never part of a digit form.
constexpr char BAD_NIBBLE = '?';
// A DEC(38)'s text: 38 digits, sign and point.
constexpr u32 PACKED_TEXT_MAX = 2 * DEC_PACKED_MAX;

// Nibble code to character: 0-9 give digits, 10 to 12 the point and signs, 15 the terminator, and
// 13 and 14 give BAD_NIBBLE.
constexpr char nibble_char(u32 n) {
    return n <= 9 ? static_cast<char>('0' + n)
                  : n == 10 ? '.' : n == 11 ? '+' : n == 12 ? '-' : n == 15 ? '\0' : BAD_NIBBLE;
}

// Both characters of every byte, low nibble first.
struct byte_chars_t {
    char c[256][2];
    constexpr byte_chars_t() : c() {
        for (u32 b = 0; b < 256; b++) {
            c[b][0] = nibble_char(b & 15);
            c[b][1] = nibble_char(b >> 4);
        }
    }
};
constexpr byte_chars_t BYTE_CHARS;

struct char_codes_t {
    u8 c[256];
    constexpr char_codes_t() : c() {
        // Every character without a code maps to the filler, which pack_chars and
        // dec_char_to_nibble treat as having no code.
        for (u32 i = 0; i < 256; i++) c[i] = DEC_NIBBLE_FILL;
        for (u32 d = 0; d <= 9; d++) c['0' + d] = static_cast<u8>(d);
        c[static_cast<u8>('.')] = DEC_NIBBLE_POINT;
        c[static_cast<u8>('+')] = DEC_NIBBLE_PLUS;
        c[static_cast<u8>('-')] = DEC_NIBBLE_MINUS;
    }
};
constexpr char_codes_t CHAR_CODES;

// n stored bytes into text (with its terminator) and the digit form's shape;
// false when they do not hold one.
bool unpack_text(const u8* data, u32 n, char* text, u32* precision, u32* scale) {
    if (data == nullptr || n < DEC_PACKED_MIN || n > DEC_PACKED_MAX) return false;
    // Each byte yields two characters, low nibble first, so 2n characters are written before the
    // terminator goes in.
    for (u32 i = 0; i < n; i++) memcpy(text + 2 * i, BYTE_CHARS.c[data[i]], 2);
    u32 count = 2 * n;
    // An odd character count leaves a filler in the last high nibble, so that nibble is not
    // counted. Traced for 1B A2 F5: "+1", "2." and "5" give "+12.5", count 5.
    if (dec_nibble_high(data[n - 1]) == DEC_NIBBLE_FILL) count--;
    text[count] = '\0';
    if (text[0] != '+' && text[0] != '-') return false;
    u32 dot = 0;
    for (u32 i = 1; i < count; i++) {
        char c = text[i];
        if (dec_char_is_digit(c)) continue;
        if (c != '.' || dot != 0) return false;
        dot = i;
    }
    // Precision counts every character but the sign and the point, and scale counts those after
    // the point: for "+12.5", dot 3 gives precision 3 and scale 5 - 1 - 3 = 1.
    if (dot == 0) return false;
    *precision = count - 2;
    *scale = count - 1 - dot;
    return true;
}

i32 unpack(dec_t* dec, u32 n, const u8* data) {
    u32 p, s;
    if (!unpack_text(data, n, dec->text, &p, &s)) {
        dec_set_zero(dec);
        return DEC_ERR_RANGE;
    }
    dec->precision = static_cast<u16>(p);
    dec->scale = static_cast<u16>(s);
    // sign is 1 for '+' and 0 for '-'.
    dec->sign = dec->text[0] == '+' ? 1 : 0;
    // A stored zero with a minus sign reads as the positive zero.
    if (dec->sign == 0 && dec_is_zero(dec)) {
        dec->sign = 1;
        dec->text[0] = '+';
    }
    return 0;
}

// The unpacked form shortened: leading integer zeros off, and trailing
// fraction zeros too when trim_fraction.
i32 unpack_shortened(dec_t* dec, u32 n, const u8* data, bool trim_fraction) {
    i32 st = unpack(dec, n, data);
    if (st != 0) return st;
    const char* ip = dec_int_part(dec);
    u32 ints = dec_int_count(dec);
    u32 lead = 0;
    while (lead < ints && ip[lead] == '0') lead++;
    const char* fp = dec_frac_part(dec);
    u32 s = dec->scale;
    // For "+007.50", lead is 2 and the trimmed scale 1, giving digits "75" as precision 2, scale
    // 1; without trimming it is "750" with precision 3, scale 2.
    if (trim_fraction)
        while (s > 0 && fp[s - 1] == '0') s--;
    u32 p = ints - lead + s;
    // p == 0 means every digit was a zero, so the zero form replaces the value.
    if (p == 0) {
        dec_set_zero(dec);
        return 0;
    }
    char digits[DEC_MAX_PREC];
    memcpy(digits, ip + lead, ints - lead);
    memcpy(digits + ints - lead, fp, s);
    dec_form_build(dec, dec->sign == 0, p, s, digits);
    return 0;
}

i32 pack_chars(const char* text, u32 len, u8* out) {
    for (u32 i = 0; i < len; i += 2) {
        u8 lo = CHAR_CODES.c[static_cast<u8>(text[i])];
        // An odd length leaves the filler in the last high nibble; (len + 1) / 2 bytes are
        // written, and bytes before a character without a code are already written when the error
        // returns.
        u8 hi = i + 1 < len ? CHAR_CODES.c[static_cast<u8>(text[i + 1])] : DEC_NIBBLE_FILL;
        if (lo == DEC_NIBBLE_FILL || (i + 1 < len && hi == DEC_NIBBLE_FILL)) return DEC_ERR_NO_NIBBLE;
        out[i / 2] = static_cast<u8>(lo | (hi << 4));
    }
    return 0;
}

}  // namespace

u8 dec_char_to_nibble(char c) { return CHAR_CODES.c[static_cast<u8>(c)]; }

char dec_nibble_to_char(u8 n) {
    char c = nibble_char(n & 15);
    return c == BAD_NIBBLE ? '\0' : c;
}

u32 dec_packed_nibble_count(u32 n, const u8* data) {
    if (n == 0) return 0;
    return dec_nibble_high(data[n - 1]) == DEC_NIBBLE_FILL ? 2 * n - 1 : 2 * n;
}

i32 dec_pack(const dec_t* dec, u8* out) {
    if (dec->precision < 1 || dec->precision > DEC_MAX_PREC) return DEC_ERR_RANGE;
    // The digit form's text is a sign, precision digits and a point, so precision + 2 characters
    // are packed.
    return pack_chars(dec->text, dec->precision + 2u, out);
}

i32 dec_pack_text(const char* text, u8* out) {
    // strnlen stops one past the limit, so an over-long text is refused without scanning all of
    // it.
    u32 len = static_cast<u32>(strnlen(text, PACKED_TEXT_MAX + 1));
    if (len > PACKED_TEXT_MAX) return DEC_ERR_RANGE;
    return pack_chars(text, len, out);
}

i32 dec_unpack(dec_t* dec, u32 n, const u8* data) { return unpack(dec, n, data); }

i32 dec_unpack_text(const u8* data, u32 n, char* out) {
    char text[PACKED_TEXT_MAX + 1];
    u32 p, s;
    if (!unpack_text(data, n, text, &p, &s)) return DEC_ERR_RANGE;
    // p + 3 is the text's character count plus its terminator.
    memcpy(out, text, p + 3);
    return 0;
}

i32 dec_unpack_minimal(dec_t* dec, u32 n, const u8* data) { return unpack_shortened(dec, n, data, true); }

i32 dec_unpack_lead_trim(dec_t* dec, u32 n, const u8* data) { return unpack_shortened(dec, n, data, false); }

int dec_packed_compare(u32 n, const u8* a, const u8* b) {
    if (n == 0) return 0;
    // No stored DEC is longer; nothing past it is read.
    if (n > DEC_PACKED_MAX) n = DEC_PACKED_MAX;
    // Both values share one layout, so point and filler sit on the same nibbles; the first byte's
    // low nibble is the sign, later nibbles compare low before high, and factor reverses the order
    // for negative values.
    const int factor = dec_nibble_low(a[0]) == DEC_NIBBLE_MINUS ? -1 : 1;
    if (a[0] != b[0]) {
        // When the signs differ, the value whose sign is not minus is the larger.
        if (dec_nibble_low(a[0]) != dec_nibble_low(b[0])) return dec_nibble_low(a[0]) != DEC_NIBBLE_MINUS ? 1 : -1;
        return dec_nibble_high(a[0]) > dec_nibble_high(b[0]) ? factor : -factor;
    }
    for (u32 i = 1; i < n; i++) {
        if (a[i] == b[i]) continue;
        if (dec_nibble_low(a[i]) != dec_nibble_low(b[i]))
            return dec_nibble_low(a[i]) > dec_nibble_low(b[i]) ? factor : -factor;
        return dec_nibble_high(a[i]) > dec_nibble_high(b[i]) ? factor : -factor;
    }
    return 0;
}
