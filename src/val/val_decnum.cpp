/*
 * Implements decnum_t, a decimal of up to 38 significant digits stored as digit characters from
 * digits[first], the first weighing 10^exponent and each next one a power lower, with sign 1 for
 * negative. digit_at reads any weight, so operands of different exponents line up without being
 * shifted. Arithmetic and conversions build a run_t of digits with the weight of its first, then
 * finish_cut truncates or finish_round rounds it into a record through put, which also derives the
 * scale. Text is read plain or with an exponent, rounded to a precision and scale by round_to, and
 * written back as plain text or as the packed stored form.
 */
#include "val/val_decnum.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "util/util_numtext.h"
#include "val/val_dec.h"
#include "val/val_dec_form.h"
#include "val/val_dec_packed.h"

namespace {

// Working digits: two numbers aligned from 10^38 down to 10^-38, or a
// product of two 38-digit strings with its carry place.
constexpr u32 WORK = 80;
// Exponent digits stop counting here, far from overflowing.
constexpr i64 EXPONENT_SATURATED = 1000000;
// decnum_to_text writes into this before it copies to the caller's buffer:
// a sign, "0.", 37 zeros and 38 digits, or 38 digits, a point and 38 more.
constexpr u32 TEXT_WORK = 96;

// A run of digits: d[i] weighs 10^(top - i).
struct run_t {
    // top is the weight of d[0]; n digits are in use.
    i32 top;
    u32 n;
    char d[WORK];
};

// Weight of the last counted digit: count 5 with exponent 1 (12.345) gives -3.
i32 lowest(const decnum_t* x) { return x->exponent - static_cast<i32>(x->count) + 1; }

// The digit of weight 10^w, 0 outside the counted digits.
u32 digit_at(const decnum_t* x, i32 w) {
    if (w > x->exponent || w < lowest(x)) return 0;
    // Slots before first are padding; the counted digit of weight w sits exponent - w places after
    // first.
    u32 idx = static_cast<u32>(x->first) + static_cast<u32>(x->exponent - w);
    if (idx >= DECNUM_DIGITS_SIZE) return 0;
    char c = x->digits[idx];
    return dec_char_is_digit(c) ? static_cast<u32>(c - '0') : 0;
}

u8 scale_of(u32 count, i32 exponent) {
    // Places below the units digit: 12.345, with count 5 and exponent 1, gives 3; a number without
    // fraction digits gives 0.
    i32 s = static_cast<i32>(count) - exponent - 1;
    return static_cast<u8>(s > 0 ? s : 0);
}

// The record of n digits of weights top down, laid out from digits[first];
// a zero is made positive.
void put(decnum_t* out, bool negative, const char* d, u32 n, i32 top, u32 first) {
    memset(out, 0, sizeof *out);
    // Slots before first hold '0' and a terminator follows the digits, so digits needs room for
    // first + n + 1 characters.
    memset(out->digits, '0', first);
    memcpy(out->digits + first, d, n);
    out->digits[first + n] = '\0';
    out->first = static_cast<u16>(first);
    out->count = static_cast<u8>(n);
    out->exponent = static_cast<i16>(top);
    out->scale = scale_of(n, top);
    // A run of zeros never keeps the minus sign.
    out->sign = negative && !dec_digits_all_zero(d, n) ? 1 : 0;
}

void strip_leading(run_t* r) {
    u32 z = 0;
    while (z < r->n && r->d[z] == '0') z++;
    // The kept digits keep their weights: "00123" with top 4 becomes "123" with top 2.
    memmove(r->d, r->d + z, r->n - z);
    r->n -= z;
    r->top -= static_cast<i32>(z);
}

// Significant digits cut at 38, and at 38 fraction places.
i32 finish_cut(run_t* r, bool negative, decnum_t* out) {
    strip_leading(r);
    if (r->n == 0) {
        decnum_zero(out);
        return 0;
    }
    // Digits past the 38th are dropped without rounding, and further below those under weight
    // DECNUM_EXP_MIN are dropped as well.
    if (r->n > DECNUM_MAX_DIGITS) r->n = DECNUM_MAX_DIGITS;
    if (r->top > DECNUM_EXP_MAX) return DEC_ERR_RANGE;
    // A number whose first digit weighs 10^DECNUM_EXP_MIN or less reads as zero.
    if (r->top <= DECNUM_EXP_MIN) {
        decnum_zero(out);
        return 0;
    }
    i32 low = r->top - static_cast<i32>(r->n) + 1;
    if (low < DECNUM_EXP_MIN) r->n = static_cast<u32>(r->top - DECNUM_EXP_MIN + 1);
    put(out, negative, r->d, r->n, r->top, 0);
    return 0;
}

// Significant digits rounded half up at 38: the 39th digit decides, and a
// carry out of the first digit gives 1 at the next power.
i32 finish_round(run_t* r, bool negative, decnum_t* out) {
    strip_leading(r);
    if (r->n == 0) {
        decnum_zero(out);
        return 0;
    }
    if (r->n > DECNUM_MAX_DIGITS) {
        // Only the 39th digit decides; the rest are dropped. Example: 38 nines followed by 5 all
        // turn to 0, then d[0] becomes 1 and top rises, giving 1 and 37 zeros at the next power.
        bool up = r->d[DECNUM_MAX_DIGITS] >= '5';
        r->n = DECNUM_MAX_DIGITS;
        u32 i = r->n;
        while (up && i > 0) {
            if (r->d[--i] != '9') {
                r->d[i]++;
                up = false;
            } else {
                r->d[i] = '0';
            }
        }
        if (up) {
            r->d[0] = '1';
            r->top++;
        }
    }
    if (r->top > DECNUM_EXP_MAX) return DEC_ERR_RANGE;
    put(out, negative, r->d, r->n, r->top, 0);
    return 0;
}

bool text_span(const char* text, u32 length, const char** begin, u32* n) {
    if (text == nullptr) return false;
    dec_text_span(text, length, begin, n);
    return true;
}

// The number of n digits of weights top down, without its leading zeros;
// the zero form when none is left.
void put_exact(decnum_t* out, bool negative, const char* d, u32 n, i32 top) {
    run_t r;
    r.top = top;
    r.n = n;
    memcpy(r.d, d, n);
    strip_leading(&r);
    if (r.n == 0)
        decnum_zero(out);
    else
        put(out, negative, r.d, r.n, r.top, 0);
}

// Plain text [t, t + n) to the exact number it holds within 38 places
// from its first integer digit (or from the point, below 1); the digits
// past them are cut. Zero gives the zero form.
i32 collect_plain(const char* t, u32 n, decnum_t* out) {
    u32 i = 0;
    bool negative = false;
    if (i < n && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    bool any_digit = false;
    while (i < n && t[i] == '0') i++, any_digit = true;
    char d[DECNUM_MAX_DIGITS];
    u32 k = 0;
    for (; i < n && t[i] != '.'; i++) {
        if (!dec_char_is_digit(t[i])) return DEC_ERR_TEXT;
        if (k == DECNUM_MAX_DIGITS) return DEC_ERR_RANGE;
        d[k++] = t[i];
        any_digit = true;
    }
    const u32 ints = k;
    if (i < n) {
        i++;  // the point
        for (; i < n; i++) {
            if (!dec_char_is_digit(t[i])) return DEC_ERR_TEXT;
            any_digit = true;
            // Fraction digits past the 38 kept ones are still checked but dropped without
            // rounding.
            if (k < DECNUM_MAX_DIGITS) d[k++] = t[i];
        }
    }
    if (!any_digit) return DEC_ERR_TEXT;
    // The first kept digit weighs 10^(ints - 1): "-0012.50" gives "1250" with top 1, and ".05"
    // gives "05" with top -1, which put_exact strips to "5" with top -2.
    put_exact(out, negative, d, k, static_cast<i32>(ints) - 1);
    return 0;
}

i32 round_to(const decnum_t* d, u32 p, u32 s, decnum_t* out, u32 first) {
    if (!decnum_is_valid(d) || p < 1 || p > DECNUM_MAX_DIGITS || s > DECNUM_MAX_DIGITS) return DEC_ERR_RANGE;
    // top is the weight of the leading place of DEC(p, s): p 4 and s 2 give 1.
    const i32 top = static_cast<i32>(p) - static_cast<i32>(s) - 1;
    // A record already in exactly this layout is copied as it stands.
    if (d->count == p && d->scale == s && d->exponent == top && d->first == first) {
        decnum_copy(out, d);
        return 0;
    }
    // A non-zero digit above the leading place needs more integer places than p - s allows, so
    // -2502.
    for (i32 w = d->exponent; w > top; w--)
        if (digit_at(d, w) != 0) return DEC_ERR_RANGE;
    char buf[DECNUM_MAX_DIGITS];
    // The p places from weight top down to -s; weights outside the record read as 0.
    for (u32 k = 0; k < p; k++) buf[k] = static_cast<char>('0' + digit_at(d, top - static_cast<i32>(k)));
    // Half up on the one digit below the scale alone: 12.345 to DEC(4,2) gives "1234", and the 5
    // at weight -3 makes it "1235", 12.35; 0.0049 to two places stays 0.00, its digit there being
    // 4.
    if (digit_at(d, -static_cast<i32>(s) - 1) >= 5) {
        u32 i = p;
        for (;;) {
            // A carry through p nines has no place left, so -2502.
            if (i == 0) return DEC_ERR_RANGE;
            if (buf[--i] != '9') {
                buf[i]++;
                break;
            }
            buf[i] = '0';
        }
    }
    put(out, d->sign == 1, buf, p, top, first);
    return 0;
}

// The weight of the first non-zero digit; false for zero.
bool first_significant(const decnum_t* d, i32* weight) {
    for (i32 w = d->exponent; w >= lowest(d); w--) {
        if (digit_at(d, w) != 0) {
            *weight = w;
            return true;
        }
    }
    return false;
}

bool is_negative(const decnum_t* d) { return d->sign == 1 && !decnum_is_zero(d); }

// |a| + |b| or |a| - |b| (|a| >= |b|), rounded, with the sign given.
i32 magnitudes(const decnum_t* a, const decnum_t* b, bool subtract, bool negative, decnum_t* out) {
    // One place above both leading digits for a carry, down to the lower of the two last weights.
    const i32 hi = (a->exponent > b->exponent ? a->exponent : b->exponent) + 1;
    const i32 lo = lowest(a) < lowest(b) ? lowest(a) : lowest(b);
    run_t r;
    r.top = hi;
    r.n = static_cast<u32>(hi - lo + 1);
    i32 carry = 0;
    // Columns run from the lowest weight up with carry or borrow; a subtraction needs |a| >= |b|
    // so no borrow is left at the top. Example: 9.5 + 0.7 gives "102" with top 1, that is 10.2.
    for (i32 w = lo; w <= hi; w++) {
        i32 da = static_cast<i32>(digit_at(a, w)), db = static_cast<i32>(digit_at(b, w));
        i32 v = subtract ? da - db - carry : da + db + carry;
        carry = subtract ? (v < 0 ? 1 : 0) : (v >= 10 ? 1 : 0);
        v += subtract ? 10 * carry : -10 * carry;
        r.d[hi - w] = static_cast<char>('0' + v);
    }
    return finish_round(&r, negative, out);
}

// a + b, with b's sign flipped for a subtraction.
i32 add_signed(const decnum_t* a, const decnum_t* b, bool flip_b, decnum_t* out) {
    if (!decnum_is_valid(a) || !decnum_is_valid(b)) return DEC_ERR_RANGE;
    const bool na = is_negative(a);
    // b's sign is flipped for a subtraction, and a zero b counts as non-negative either way.
    const bool nb = is_negative(b) != flip_b && !decnum_is_zero(b);
    if (na == nb) return magnitudes(a, b, false, na, out);
    int c = decnum_compare_magnitudes(a, b);
    if (c == 0) {
        decnum_zero(out);
        return 0;
    }
    // Opposite signs subtract the smaller magnitude from the larger and keep the larger one's
    // sign: -7 + 3 becomes 7 - 3 with a minus sign.
    return c > 0 ? magnitudes(a, b, true, na, out) : magnitudes(b, a, true, nb, out);
}

}  // namespace

void decnum_zero(decnum_t* d) {
    memset(d, 0, sizeof *d);
    // The zero form: digits "00" with exponent 0 weigh 10^0 and 10^-1, so scale 1, and it passes
    // decnum_is_valid.
    memcpy(d->digits, "00", 3);
    d->count = 2;
    d->scale = 1;
}

int decnum_is_zero(const decnum_t* d) {
    // Only the counted digits are read, stopping at the end of the array.
    for (u32 i = 0; i < d->count && d->first + i < DECNUM_DIGITS_SIZE; i++)
        if (d->digits[d->first + i] != '0') return 0;
    return 1;
}

int decnum_is_valid(const decnum_t* d) {
    if (d == nullptr || d->sign > 1 || d->count < 1 || d->count > DECNUM_MAX_DIGITS) return 0;
    // first + count must leave room for the terminator inside digits.
    if (static_cast<u32>(d->first) + d->count >= DECNUM_DIGITS_SIZE) return 0;
    if (d->exponent > DECNUM_EXP_MAX || lowest(d) < DECNUM_EXP_MIN) return 0;
    // scale must equal the one derived from count and exponent.
    if (d->scale != scale_of(d->count, d->exponent)) return 0;
    for (u32 i = 0; i < d->count; i++)
        if (!dec_char_is_digit(d->digits[d->first + i])) return 0;
    return 1;
}

i32 decnum_from_digits(decnum_t* d, const char* digits, i32 f) {
    if (digits == nullptr) return DEC_ERR_TEXT;
    u32 len = static_cast<u32>(strnlen(digits, DEC_TEXT_LIMIT));
    if (len >= DEC_TEXT_LIMIT) return DEC_ERR_RANGE;
    u32 z = 0;
    while (z < len && digits[z] == '0') z++;
    for (u32 i = z; i < len; i++)
        if (!dec_char_is_digit(digits[i])) return DEC_ERR_TEXT;
    run_t r;
    u32 n = len - z;
    // The value is digits times 10^-f: "12345" with f 2 gives top 2, that is 123.45.
    i64 top = static_cast<i64>(n) - 1 - f;
    // An all-zero string has n 0 and goes on to finish_cut, which gives the zero form.
    if (top > DECNUM_EXP_MAX && n > 0) return DEC_ERR_RANGE;
    r.n = n < DECNUM_MAX_DIGITS ? n : DECNUM_MAX_DIGITS;
    // Clamped just below DECNUM_EXP_MIN so the cast stays in range and finish_cut reads the number
    // as zero; at most 38 digits are copied and the rest are cut.
    r.top = static_cast<i32>(top < DECNUM_EXP_MIN - 1 ? DECNUM_EXP_MIN - 1 : top);
    memcpy(r.d, digits + z, r.n);
    return finish_cut(&r, false, d);
}

i32 decnum_from_int64(decnum_t* d, i64 value) {
    memset(d, 0, sizeof *d);
    // digits[0] is a '0' pad and snprintf writes the decimal text after it, with '-' at digits[1]
    // for a negative value, which first skips: -42 gives "0-42", first 2, count 2, exponent 1.
    d->digits[0] = '0';
    int n = snprintf(d->digits + 1, DECNUM_DIGITS_SIZE - 1, "%" PRId64, value);
    const bool negative = value < 0;
    d->first = negative ? 2 : 1;
    d->count = static_cast<u8>(n - (negative ? 1 : 0));
    d->exponent = static_cast<i16>(d->count - 1);
    d->scale = 0;
    d->sign = negative ? 1 : 0;
    return 0;
}

i32 decnum_from_double(decnum_t* d, double value) {
    if (!std::isfinite(value)) return DEC_ERR_RANGE;
    char text[DEC_DOUBLE_TEXT_SIZE];
    // The double is formatted as fixed text and read back through decnum_from_text.
    int n = dec_format_fixed(text, sizeof text, 33, 5, value);
    if (n < 0) return DEC_ERR_RANGE;
    return decnum_from_text(d, text, static_cast<u32>(n));
}

i32 decnum_parse(decnum_t* d, u32 precision, u32 scale, const char* text, u32 length) {
    if (precision < 1 || precision > DECNUM_MAX_DIGITS || scale > DECNUM_MAX_DIGITS || length >= DEC_TEXT_LIMIT)
        return DEC_ERR_RANGE;
    const char* t;
    u32 n;
    if (!text_span(text, length, &t, &n)) return DEC_ERR_TEXT;
    decnum_t exact;
    i32 st = collect_plain(t, n, &exact);
    if (st != 0) return st;
    // The text is read exactly first, then rounded half up to the requested shape, laid out from
    // digits[1].
    return decnum_round(&exact, precision, scale, d);
}

i32 decnum_parse_plain(const char* text, u32 length, decnum_t* d) {
    if (length >= DEC_TEXT_LIMIT) return DEC_ERR_RANGE;
    const char* t;
    u32 n;
    if (!text_span(text, length, &t, &n)) return DEC_ERR_TEXT;
    // The precision counts the digits from the first significant one, the
    // scale those after the point, so that the text's own number is kept.
    u32 i = (n > 0 && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    while (i < n && t[i] == '0') i++;
    // For "0.0050" the skipped part is "0.00", leaving "50": precision 2 and scale 4, so
    // decnum_parse keeps 0.0050; "-0012.50" gives DEC(4,2).
    const char* dot = static_cast<const char*>(memchr(t, '.', n));
    if (dot != nullptr && t + i == dot) {
        i++;
        while (i < n && t[i] == '0') i++;
    }
    i64 p = 0;
    for (u32 k = i; k < n; k++)
        if (t + k != dot) p++;
    i64 s = dot != nullptr ? t + n - dot - 1 : 0;
    const i64 max = DECNUM_MAX_DIGITS;
    // Fraction places past 38 are taken off both counts.
    if (s > max) {
        p -= s - max;
        s = max;
    }
    if (p > max) {
        // The integer places stay; the fraction gives way.
        s -= p - max;
        p = max;
        if (s < 0) s = 0;
    }
    // A text of zeros leaves p at 0 and is read as DEC(1,0).
    if (p <= 0) p = 1, s = 0;
    return decnum_parse(d, static_cast<u32>(p), static_cast<u32>(s), text, length);
}

i32 decnum_from_text(decnum_t* d, const char* text, u32 length) {
    const char* t;
    u32 n;
    i32 st = dec_text_open(text, length, &t, &n);
    // An empty text still leaves the zero form in d while its status returns.
    if (st == DEC_EMPTY) decnum_zero(d);
    if (st != 0) return st;
    u32 letter = 0;
    while (letter < n && t[letter] != 'E' && t[letter] != 'e') letter++;
    if (letter == n) return decnum_parse_plain(t, n, d);

    decnum_t m;
    st = decnum_parse_plain(t, letter, &m);
    if (st != 0) return st;
    const char* e = t + letter + 1;
    u32 en = n - letter - 1;
    u32 i = 0;
    bool exp_negative = false;
    if (i < en && (e[i] == '+' || e[i] == '-')) exp_negative = e[i++] == '-';
    // The exponent needs at least one digit after its optional sign.
    if (i == en) return DEC_ERR_TEXT;
    i64 v = 0;
    for (; i < en; i++) {
        if (!dec_char_is_digit(e[i])) return DEC_ERR_TEXT;
        // Past EXPONENT_SATURATED the value stops growing while the remaining characters are still
        // checked as digits; the range test below then refuses it.
        if (v < EXPONENT_SATURATED) v = v * 10 + (e[i] - '0');
    }
    // A zero mantissa is zero whatever its exponent.
    if (decnum_is_zero(&m)) {
        decnum_copy(d, &m);
        return 0;
    }
    // Example: "1.25E2" has mantissa 1.25 with exponent 0, so top 2 and digits "125" give 125;
    // "1.25e-1" gives top -1, that is 0.125.
    const i64 top = m.exponent + (exp_negative ? -v : v);
    if (top < DECNUM_EXP_MIN + 1 || top > DECNUM_EXP_MAX) return DEC_ERR_RANGE;
    u32 count = m.count;
    // Digits past 38 fraction places are cut.
    if (top - static_cast<i64>(count) + 1 < DECNUM_EXP_MIN) count = static_cast<u32>(top - DECNUM_EXP_MIN + 1);
    put(d, m.sign == 1, m.digits + m.first, count, static_cast<i32>(top), 0);
    return 0;
}

i32 decnum_from_packed_bytes(decnum_t* d, const u8* data, u32 n, u32 flag) {
    char text[2 * DEC_PACKED_MAX + 1];
    if (dec_unpack_text(data, n, text) != 0) return DEC_ERR_RANGE;
    // unpack_text has checked for a sign at text[0] and exactly one point, so dot is found.
    const bool negative = text[0] != '+';
    const char* dot = strchr(text, '.');
    char digits[2 * DEC_PACKED_MAX];
    u32 ints = static_cast<u32>(dot - text - 1);
    u32 fraction = static_cast<u32>(strlen(dot + 1));
    memcpy(digits, text + 1, ints);
    memcpy(digits + ints, dot + 1, fraction);
    u32 len = ints + fraction;
    // flag 1 drops trailing fraction zeros: "+012.50" gives "0125" with top 2, stored as 12.5 once
    // the leading zero is stripped.
    if (flag == 1)
        while (fraction > 0 && digits[len - 1] == '0') fraction--, len--;
    put_exact(d, negative, digits, len, static_cast<i32>(ints) - 1);
    return 0;
}

i32 decnum_to_text(const decnum_t* d, char* buffer, u32 capacity) {
    // Too small even for "0"; a capacity of 1 still gets the empty text.
    if (buffer == nullptr || capacity < 2) {
        if (buffer != nullptr && capacity == 1) buffer[0] = '\0';
        return DEC_ERR_BUFFER;
    }
    // The buffer stays empty on every later error except the cut.
    buffer[0] = '\0';
    if (!decnum_is_valid(d)) return DEC_ERR_RANGE;
    i32 e;
    if (!first_significant(d, &e)) {
        memcpy(buffer, "0", 2);
        return 0;
    }
    if (e > DECNUM_EXP_MAX) return DEC_ERR_RANGE;
    char t[TEXT_WORK];
    u32 len = 0;
    if (d->sign == 1) t[len++] = '-';
    const i32 low = lowest(d);
    u32 ints;
    // Below 1 the text starts "0." and lists every place from -1 down to the last counted one,
    // zeros included: digits "5" with exponent -2 write "0.05".
    if (e < 0) {
        t[len++] = '0';
        ints = len;
        t[len++] = '.';
        for (i32 w = -1; w >= low; w--) t[len++] = static_cast<char>('0' + digit_at(d, w));
    } else {
        // Integer digits start at the first significant one, so leading zero places are skipped,
        // while the fraction keeps its trailing zeros: "0150" with exponent 1 writes "1.50".
        for (i32 w = e; w >= 0; w--) t[len++] = static_cast<char>('0' + digit_at(d, w));
        ints = len;
        if (low < 0) {
            t[len++] = '.';
            for (i32 w = -1; w >= low; w--) t[len++] = static_cast<char>('0' + digit_at(d, w));
        }
    }
    // No room for the whole integer part is an error; only fraction places are cut: "-12.50" into
    // 4 bytes writes "-12" and returns DEC_ERR_CUT.
    if (ints > capacity - 1) return DEC_ERR_BUFFER;
    if (len > capacity - 1) {
        memcpy(buffer, t, capacity - 1);
        buffer[capacity - 1] = '\0';
        return DEC_ERR_CUT;
    }
    memcpy(buffer, t, len);
    buffer[len] = '\0';
    return 0;
}

double decnum_to_double(const decnum_t* d, i32* status) {
    i32 unused;
    if (status == nullptr) status = &unused;
    char text[100];
    // Goes through the plain text, so the double is whatever util_str_to_double reads from it.
    i32 st = decnum_to_text(d, text, sizeof text);
    if (st != 0) {
        *status = st;
        return 0.0;
    }
    double v = 0.0;
    *status = util_str_to_double(text, static_cast<u32>(strlen(text)), &v);
    return *status < 0 ? 0.0 : v;
}

i32 decnum_to_int64(const decnum_t* d, i64* out) {
    if (!decnum_is_valid(d) || out == nullptr) return DEC_ERR_RANGE;
    i32 e;
    // Fraction digits are dropped toward zero, and a number below 1 gives 0.
    if (!first_significant(d, &e) || e < 0) {
        *out = 0;
        return 0;
    }
    // An integer part of 20 or more digits cannot fit.
    if (e >= 19) return DEC_ERR_RANGE;
    const bool negative = d->sign == 1;
    // A 19-digit integer part takes its last digit only after the overflow test.
    const i32 head_end = e == 18 ? 1 : 0;
    u64 v = 0;
    for (i32 w = e; w >= head_end; w--) v = v * 10 + digit_at(d, w);
    if (e == 18) {
        // 2^63 / 10, and the largest last digit of each sign.
        constexpr u64 LIMIT = 922337203685477580ull;
        u32 last = digit_at(d, 0);
        if (v > LIMIT || (v == LIMIT && (last > 8 || (last == 8 && !negative)))) return DEC_ERR_RANGE;
        v = v * 10 + last;
    }
    *out = negative ? static_cast<i64>(~v + 1) : static_cast<i64>(v);
    return 0;
}

i32 decnum_to_int32(const decnum_t* d, i32* out) {
    i64 v;
    i32 st = decnum_to_int64(d, &v);
    if (st != 0) return st;
    if (v < INT32_MIN || v > INT32_MAX || out == nullptr) return DEC_ERR_RANGE;
    *out = static_cast<i32>(v);
    return 0;
}

i32 decnum_pack(const decnum_t* d, u8* out, u32* out_len) {
    if (!decnum_is_valid(d) || out == nullptr) return DEC_ERR_RANGE;
    i32 e;
    if (first_significant(d, &e) && e > DECNUM_EXP_MAX) return DEC_ERR_RANGE;
    // The stored text: sign, integer digits (zeros up to the units place),
    // point, fraction; a number below 1 starts at the point.
    char t[TEXT_WORK];
    u32 len = 0;
    t[len++] = is_negative(d) ? '-' : '+';
    const char* digits = d->digits + d->first;
    const i32 top = d->exponent;
    // 0.05 (digits "5", exponent -2) gives "+.05" with no units zero; 1.2E3 (digits "12", exponent
    // 3) pads to "+1200.".
    if (top < 0) {
        t[len++] = '.';
        for (i32 k = 0; k < -top - 1; k++) t[len++] = '0';
        memcpy(t + len, digits, d->count);
        len += d->count;
    } else {
        const u32 ints = static_cast<u32>(top) + 1;
        for (u32 k = 0; k < ints; k++) t[len++] = k < d->count ? digits[k] : '0';
        t[len++] = '.';
        for (u32 k = ints; k < d->count; k++) t[len++] = digits[k];
    }
    // 40 characters are the most that 20 bytes hold.
    if (len > 2 * DEC_PACKED_MAX) return DEC_ERR_RANGE;
    t[len] = '\0';
    i32 st = dec_pack_text(t, out);
    if (st != 0) return st;
    // Two characters a byte, rounding up for the filler: "+.05" takes 2 bytes.
    if (out_len != nullptr) *out_len = (len + 1) / 2;
    return 0;
}

i32 decnum_store_packed_bytes(const decnum_t* d, u32 precision, u32 scale, u8* out, u32* out_len) {
    if (scale > precision) return DEC_ERR_RANGE;
    decnum_t r;
    // Rounding to the declared shape first gives p digits with zeros up to the leading place, so
    // the packed text has the declared layout: 1.5 as DEC(4,2) packs "+01.50" into 3 bytes.
    i32 st = decnum_round_fill(d, precision, scale, &r);
    if (st != 0) return st;
    return decnum_pack(&r, out, out_len);
}

void decnum_copy(decnum_t* dst, const decnum_t* src) {
    size_t n = static_cast<size_t>(src->first) + src->count + 9;
    memcpy(dst, src, n < sizeof *dst ? n : sizeof *dst);
}

i32 decnum_add(const decnum_t* a, const decnum_t* b, decnum_t* out) { return add_signed(a, b, false, out); }

i32 decnum_sub(const decnum_t* a, const decnum_t* b, decnum_t* out) { return add_signed(a, b, true, out); }

i32 decnum_add_magnitudes(const decnum_t* a, const decnum_t* b, decnum_t* out) {
    if (!decnum_is_valid(a) || !decnum_is_valid(b)) return DEC_ERR_RANGE;
    // Signs are ignored and the result is non-negative.
    return magnitudes(a, b, false, false, out);
}

i32 decnum_sub_magnitudes(const decnum_t* a, const decnum_t* b, decnum_t* out) {
    if (!decnum_is_valid(a) || !decnum_is_valid(b)) return DEC_ERR_RANGE;
    // The larger magnitude goes first, so the result is the non-negative difference.
    if (decnum_compare_magnitudes(a, b) < 0) std::swap(a, b);
    return magnitudes(a, b, true, false, out);
}

i32 decnum_mul(const decnum_t* a, const decnum_t* b, decnum_t* out) {
    if (!decnum_is_valid(a) || !decnum_is_valid(b)) return DEC_ERR_RANGE;
    // Schoolbook into count_a + count_b + 1 places, the first weighing
    // 10^(exponent_a + exponent_b + 2): digit i of a and j of b land at i + j + 2.
    const u32 ca = a->count, cb = b->count, n = ca + cb + 1;
    u32 acc[WORK] = {};
    const char* da = a->digits + a->first;
    const char* db = b->digits + b->first;
    for (u32 i = 0; i < ca; i++) {
        const u32 x = static_cast<u32>(da[i] - '0');
        if (x == 0) continue;
        // Each column sums at most 38 products of at most 81, well within u32.
        for (u32 j = 0; j < cb; j++) acc[i + j + 2] += x * static_cast<u32>(db[j] - '0');
    }
    run_t r;
    r.top = a->exponent + b->exponent + 2;
    r.n = n;
    u32 carry = 0;
    // Carries resolve from the lowest place up; slots 0 and 1 only receive carries. Example: 1.5 ×
    // 2.5 gives acc 0,0,2,15,25 and digits "00375" with top 2, which strips to 3.75.
    for (u32 k = n; k-- > 0;) {
        u32 v = acc[k] + carry;
        r.d[k] = static_cast<char>('0' + v % 10);
        carry = v / 10;
    }
    // Truncated, not rounded, to 38 digits and 38 fraction places.
    return finish_cut(&r, is_negative(a) != is_negative(b), out);
}

u32 decnum_digits_of(const decnum_t* d, char* digits, i32* f) {
    i32 e;
    if (!first_significant(d, &e)) {
        digits[0] = '\0';
        *f = 0;
        return 0;
    }
    i32 low = lowest(d);
    while (digit_at(d, low) == 0) low++;
    u32 n = 0;
    for (i32 w = e; w >= low; w--) digits[n++] = static_cast<char>('0' + digit_at(d, w));
    digits[n] = '\0';
    *f = -low;
    return n;
}

i32 decnum_div(const decnum_t* a, const decnum_t* b, decnum_t* out) {
    if (!decnum_is_valid(a) || !decnum_is_valid(b)) return DEC_ERR_RANGE;
    if (decnum_is_zero(b)) return DEC_ERR_DIV_ZERO;
    if (decnum_is_zero(a)) {
        decnum_zero(out);
        return 0;
    }
    const bool negative = is_negative(a) != is_negative(b);
    char A[DECNUM_DIGITS_SIZE], B[DECNUM_DIGITS_SIZE];
    i32 fa, fb;
    const u32 la = decnum_digits_of(a, A, &fa);
    const u32 lb = decnum_digits_of(b, B, &fb);
    run_t r;
    // The quotient is A / B as integers times 10^-(fa - fb); each zero brought down below adds one
    // place to f.
    i32 f = fa - fb;
    if (lb == 1 && B[0] == '1') {
        // Dividing by a power of ten moves the point.
        r.n = la;
        memcpy(r.d, A, la);
    } else {
        // Long division: bring down the dividend's digits, then zeros, until
        // 38 quotient digits stand or nothing remains.
        char rem[DEC_ACC_DIGITS + 2];
        u32 rem_len = 0;
        // A divisor of fewer than 9 digits is held as a u32 for the small step.
        const u32 small = lb < 9 ? static_cast<u32>(dec_digits_value(B, lb)) : 0;
        u32 used = 0;
        r.n = 0;
        while (r.n < DECNUM_MAX_DIGITS) {
            char next;
            if (used < la) {
                next = A[used++];
            } else {
                if (rem_len == 0) break;
                next = '0';
                f++;
            }
            // Leading zeros are kept out of the remainder, and zero quotient digits before the
            // first non-zero one are not recorded.
            if (rem_len > 0 || next != '0') rem[rem_len++] = next;
            rem[rem_len] = '\0';
            u32 q = lb < 9 ? dec_div_step_small(rem, &rem_len, small, lb) : dec_div_step_big(rem, &rem_len, B, lb);
            if (q != 0 || r.n > 0) r.d[r.n++] = static_cast<char>('0' + q);
        }
        // Dividend digits never brought down still stand for integer places.
        f -= static_cast<i32>(la - used);
    }
    // Example: 1 / 4 yields quotient digits "25" after two zeros brought down, so f is 2 and top =
    // 2 - 1 - 2 = -1, giving 0.25.
    r.top = static_cast<i32>(r.n) - 1 - f;
    return finish_cut(&r, negative, out);
}

i32 decnum_round(const decnum_t* d, u32 precision, u32 scale, decnum_t* out) {
    // Lays the digits out from digits[1], with digits[0] holding '0'.
    return round_to(d, precision, scale, out, 1);
}

i32 decnum_round_fill(const decnum_t* d, u32 precision, u32 scale, decnum_t* out) {
    // Lays the digits out from digits[0].
    return round_to(d, precision, scale, out, 0);
}

i32 decnum_rescale(decnum_t* d, u32 precision, u32 scale) {
    if (precision < 1 || precision > DECNUM_MAX_DIGITS || scale > precision) return DEC_ERR_RANGE;
    decnum_t r;
    i32 st = decnum_round(d, precision, scale, &r);
    // d changes only when the rounding succeeds.
    if (st == 0) *d = r;
    return st;
}

int decnum_compare_magnitudes(const decnum_t* a, const decnum_t* b) {
    const i32 hi = a->exponent > b->exponent ? a->exponent : b->exponent;
    const i32 lo = lowest(a) < lowest(b) ? lowest(a) : lowest(b);
    // Weights outside a record read as 0, so 1.50 and 1.5 compare equal.
    for (i32 w = hi; w >= lo; w--) {
        u32 x = digit_at(a, w), y = digit_at(b, w);
        if (x != y) return x > y ? 1 : -1;
    }
    return 0;
}

int decnum_compare(const decnum_t* a, const decnum_t* b) {
    const bool na = is_negative(a), nb = is_negative(b);
    // A zero is never negative here, so a zero with its sign set equals plain zero.
    if (na != nb) return na ? -1 : 1;
    int m = decnum_compare_magnitudes(a, b);
    return na ? -m : m;
}

i32 decnum_from_packed(decnum_t* d, const val_t* value) {
    if (value->type != VAL_TYPE_DEC || value->data == nullptr || val_len_is_sentinel(value->data_len))
        return DEC_ERR_RANGE;
    // The value's flag is passed on: 1 drops trailing fraction zeros.
    return decnum_from_packed_bytes(d, value->data, value->data_len, value->flag);
}

i32 decnum_store_packed(val_t* value, const decnum_t* d) {
    if (value->data == nullptr) return DEC_ERR_RANGE;
    u32 n;
    // The value's declared length and scale serve as precision and scale, and data_len takes the
    // count of bytes written.
    i32 st = decnum_store_packed_bytes(d, value->decl_len, value->scale, value->data, &n);
    if (st == 0) value->data_len = static_cast<u16>(n);
    return st;
}
