// Helpers shared by the decimal sources: the parts of a digit form's text and
// building one from a run of digits. Not for use outside src/val.
#pragma once

#include <cstring>

#include "val/val_dec.h"

inline bool dec_char_is_digit(char c) { return c >= '0' && c <= '9'; }

inline u32 dec_int_count(const dec_t* d) { return static_cast<u32>(d->precision - d->scale); }
inline const char* dec_int_part(const dec_t* d) { return d->text + 1; }
inline const char* dec_frac_part(const dec_t* d) { return d->text + 2 + dec_int_count(d); }

// A record whose fields the text layout can hold.
inline bool dec_form_ok(const dec_t* d) {
    return d->precision >= 1 && d->precision <= DEC_MAX_WORK_PREC && d->scale <= d->precision;
}

inline bool dec_digits_all_zero(const char* d, u32 n) {
    for (u32 i = 0; i < n; i++)
        if (d[i] != '0') return false;
    return true;
}

// The form of precision digits (precision - scale integer digits, then the
// fraction) taken from digits; a zero is made positive.
inline void dec_form_build(dec_t* out, bool negative, u32 precision, u32 scale, const char* digits) {
    u32 ints = precision - scale;
    if (negative && dec_digits_all_zero(digits, precision)) negative = false;
    out->precision = static_cast<u16>(precision);
    out->scale = static_cast<u16>(scale);
    out->sign = negative ? 0 : 1;
    char* t = out->text;
    t[0] = negative ? '-' : '+';
    memcpy(t + 1, digits, ints);
    t[1 + ints] = '.';
    memcpy(t + 2 + ints, digits + ints, scale);
    t[2 + precision] = '\0';
}

// Text positions of the digits of a record, 0 to precision - 1, skipping the point.
inline void dec_form_digits(const dec_t* d, char* out) {
    u32 ints = dec_int_count(d);
    memcpy(out, dec_int_part(d), ints);
    memcpy(out + ints, dec_frac_part(d), d->scale);
}

// The text up to its first zero byte within length, without the blanks
// around it.
inline void dec_text_span(const char* text, u32 length, const char** begin, u32* n) {
    u32 len = static_cast<u32>(strnlen(text, length));
    u32 b = 0;
    while (b < len && text[b] == ' ') b++;
    while (len > b && text[len - 1] == ' ') len--;
    *begin = text + b;
    *n = len - b;
}

// What the readers of a number text that takes its precision from the text
// check first: DEC_EMPTY for a missing, empty or blank text, DEC_ERR_RANGE
// for one of DEC_TEXT_LIMIT bytes or more, else 0 with the text to read.
inline i32 dec_text_open(const char* text, u32 length, const char** t, u32* n) {
    if (text == nullptr || length == 0) return DEC_EMPTY;
    if (length >= DEC_TEXT_LIMIT) return DEC_ERR_RANGE;
    dec_text_span(text, length, t, n);
    return *n == 0 ? DEC_EMPTY : 0;
}

// A double printed "%*.*f" in the C locale whatever the process's, into
// capacity bytes: the length, or -1 when it does not fit.
int dec_format_fixed(char* out, size_t capacity, int width, int precision, double value);
// The same with "%*.*E".
int dec_format_sci(char* out, size_t capacity, int width, int precision, double value);
// Wide enough for the largest double with 38 fraction digits.
inline constexpr size_t DEC_DOUBLE_TEXT_SIZE = 400;

// Two decimal digits for every value below 100.
extern const char dec_digit_pairs[201];

// v as exactly width digits, zero-filled on the left (v must fit).
inline void dec_put_digits(char* out, u64 v, u32 width) {
    char* p = out + width;
    while (p - out >= 2) {
        u32 r = static_cast<u32>(v % 100);
        v /= 100;
        p -= 2;
        memcpy(p, dec_digit_pairs + 2 * r, 2);
    }
    if (p > out) *--p = static_cast<char>('0' + v % 10);
}

// Decimal digits of v; 1 for 0.
inline u32 dec_digit_count(u64 v) {
    u32 n = 1;
    while (v >= 10) {
        v /= 10;
        n++;
    }
    return n;
}

// Digits [d, d + n) as an integer (n at most 19).
inline u64 dec_digits_value(const char* d, u32 n) {
    u64 v = 0;
    for (u32 i = 0; i < n; i++) v = v * 10 + static_cast<u32>(d[i] - '0');
    return v;
}
