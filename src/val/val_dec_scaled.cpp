/*
 * Implements the DEC8 form: loading, rounding, arithmetic and text conversion for a decimal held
 * as an i64 equal to the number times 10^scale, with its precision and scale alongside. Loads read
 * the 8 stored bytes and check the shape; the minimal and trim variants then shrink precision and
 * scale to the value's own digits, with trim_lead lowering the precision. Rescaling multiplies or
 * divides by ten one place at a time, rounding the last dropped digit half away from zero, and
 * addition aligns both operands through it before summing. Text writers lay out the value's digits
 * with an optional point, and the dec_t bridges pass through the digit form's text or digit
 * string.
 */
#include "val/val_dec_scaled.h"

#include <cstring>

#include "util/util_byte.h"
#include "val/val_dec_form.h"

// Entry p bounds a magnitude of precision p in fits; as a multiplier in dec_scaled_compare only a
// positive scale difference indexes it, so entry 0 is never used there.
const i64 dec_pow10[DEC_SCALED_MAX_PREC + 1] = {
    0,
    10,
    100,
    1000,
    10000,
    100000,
    1000000,
    10000000,
    100000000,
    1000000000,
    10000000000,
    100000000000,
    1000000000000,
    10000000000000,
    100000000000000,
    1000000000000000,
    10000000000000000,
    100000000000000000,
    1000000000000000000,
};

namespace {

// Negating in unsigned arithmetic keeps the most negative i64 from overflowing.
u64 magnitude(i64 v) { return v < 0 ? 0 - static_cast<u64>(v) : static_cast<u64>(v); }

// Only zero fits precision 0.
bool fits(i64 v, u32 p) { return p == 0 ? v == 0 : magnitude(v) < static_cast<u64>(dec_pow10[p]); }

bool record_ok(const dec_scaled_t* s) {
    return s->precision <= DEC_SCALED_MAX_PREC && s->scale <= s->precision && fits(s->value, s->precision);
}

// v / 10 with the removed digit rounding half away from zero; *lost is set
// when that digit is not 0.
i64 drop_digit_rounded(i64 v, bool* lost) {
    // Division truncates toward zero, so r carries v's sign: -125 gives q -12 and r -5, which
    // rounds to -13.
    i64 q = v / 10;
    i64 r = v - q * 10;
    if (r != 0) *lost = true;
    if (r >= 5) q++;
    if (r <= -5) q--;
    return q;
}

i32 load(dec_scaled_t* out, u32 precision, u32 scale, const u8* data) {
    out->precision = static_cast<u16>(precision);
    out->scale = static_cast<u16>(scale);
    // The fields are set before the check, so out holds the read shape and value even when -2502
    // comes back.
    out->value = static_cast<i64>(le_read_u64(data));
    if (precision > DEC_SCALED_MAX_PREC || scale > precision || !fits(out->value, precision)) return DEC_ERR_RANGE;
    return 0;
}

// Lowers the precision while its leading position holds no digit.
void trim_lead(dec_scaled_t* s) {
    // Example: DEC(5,2) holding 123 (1.23) drops to precision 3; holding 5 (0.05) it stops at
    // precision 2, because precision never falls below scale here.
    while (s->precision > s->scale && s->precision >= 2 &&
           magnitude(s->value) < static_cast<u64>(dec_pow10[s->precision - 1]))
        s->precision--;
}

// '-' for a negative value, precision digits with '.' before the last scale
// of them (none with scale 0), and the terminator; "0" for a zero of
// precision 0.
i32 write_text(const dec_scaled_t* s, char* buffer, u32 capacity) {
    if (s->precision == 0) {
        if (capacity < 2) return DEC_ERR_TEXT_ROOM;
        memcpy(buffer, "0", 2);
        return 0;
    }
    const bool negative = s->value < 0;
    // Digits, terminator, point and minus: -1234 as DEC(4,2) needs 7 bytes for "-12.34".
    const u32 need = s->precision + 1u + (s->scale > 0 ? 1u : 0u) + (negative ? 1u : 0u);
    if (capacity < need) return DEC_ERR_TEXT_ROOM;
    char digits[DEC_SCALED_MAX_PREC];
    dec_put_digits(digits, magnitude(s->value), s->precision);
    char* p = buffer;
    if (negative) *p++ = '-';
    // With scale equal to precision ints is 0 and the text starts at the point, as in ".05".
    const u32 ints = s->precision - s->scale;
    memcpy(p, digits, ints);
    p += ints;
    if (s->scale > 0) {
        *p++ = '.';
        memcpy(p, digits + ints, s->scale);
        p += s->scale;
    }
    *p = '\0';
    return 0;
}

}  // namespace

i32 dec_scaled_load(dec_scaled_t* out, u32 precision, u32 scale, const u8* data) {
    return load(out, precision, scale, data);
}

i32 dec_scaled_load_minimal(dec_scaled_t* out, u32 precision, u32 scale, const u8* data) {
    i32 st = load(out, precision, scale, data);
    if (st != 0) return st;
    // A zero becomes DEC(1,0) and writes as "0".
    if (out->value == 0) {
        out->precision = 1, out->scale = 0;
        return 0;
    }
    // Trailing fraction zeros leave one place at a time: 12500 as DEC(6,3) becomes 125 as
    // DEC(4,1), which trim_lead lowers to DEC(3,1), that is 12.5.
    while (out->scale > 0 && out->value % 10 == 0) {
        out->value /= 10;
        out->precision--, out->scale--;
    }
    trim_lead(out);
    return 0;
}

i32 dec_scaled_load_trim(dec_scaled_t* out, u32 precision, u32 scale, const u8* data) {
    i32 st = load(out, precision, scale, data);
    if (st != 0) return st;
    if (out->value == 0) {
        // A zero keeps its scale with no integer places; with scale 0 that is precision 0, which
        // write_text writes as "0".
        out->precision = out->scale;
        return 0;
    }
    trim_lead(out);
    return 0;
}

void dec_scaled_store(const dec_scaled_t* scaled, u8* data) { le_write_u64(data, static_cast<u64>(scaled->value)); }

i32 dec_scaled_rescale(dec_scaled_t* scaled, u32 precision, u32 scale) {
    if (!record_ok(scaled) || precision > DEC_SCALED_MAX_PREC || scale > precision) return DEC_ERR_RANGE;
    // The same shape returns without touching the record.
    if (scaled->precision == precision && scaled->scale == scale) return 0;
    i64 v = scaled->value;
    u32 s = scaled->scale;
    // Each step up stays below 10^18, so the 64-bit value never overflows.
    for (; s < scale; s++) {
        if (magnitude(v) >= static_cast<u64>(dec_pow10[DEC_SCALED_MAX_PREC - 1])) return DEC_ERR_RANGE;
        v *= 10;
    }
    bool lost = false;
    if (s > scale) {
        // Only the last digit removed, the first below the new scale, rounds.
        for (; s > scale + 1; s--) {
            if (v % 10 != 0) lost = true;
            v /= 10;
        }
        // The direction follows the original value's sign. Example: 12450 at scale 4 going to
        // scale 2 drops the 0, then rounds 1245 by its 5 to 125, that is 1.25, and reports digits
        // lost.
        const bool negative = scaled->value < 0;
        i64 q = v / 10;
        i64 r = v - q * 10;
        if (r != 0) lost = true;
        if (r >= 5 || r <= -5) q += negative ? -1 : 1;
        v = q;
    }
    // The new shape and value are stored before the fits check, so a -2502 for too few integer
    // places leaves them in the record.
    scaled->precision = static_cast<u16>(precision);
    scaled->scale = static_cast<u16>(scale);
    scaled->value = v;
    if (!fits(v, precision)) return DEC_ERR_RANGE;
    return lost ? DEC_DIGITS_LOST : 0;
}

i32 dec_scaled_add(const dec_scaled_t* a, const dec_scaled_t* b, dec_scaled_t* out) {
    if (!record_ok(a) || !record_ok(b)) return DEC_ERR_RANGE;
    // Both below 10^18: the sum cannot overflow 64 bits.
    if (a->precision == b->precision && a->scale == b->scale) {
        out->precision = a->precision;
        out->scale = a->scale;
        out->value = a->value + b->value;
        // A sum too wide for the precision gains one integer place when the scale is 0 and room
        // remains; otherwise -2502 returns with out already written.
        if (fits(out->value, out->precision)) return 0;
        out->precision++;
        if (out->precision > DEC_SCALED_MAX_PREC || out->scale != 0) return DEC_ERR_RANGE;
        return 0;
    }
    // S keeps the larger scale and P the larger integer part above it; past 18 the fraction gives
    // way: DEC(18,2) plus DEC(10,10) gives 16 integer places, S 10 and P 26, cut back to S 2 and P
    // 18.
    u32 S = a->scale > b->scale ? a->scale : b->scale;
    u32 ia = a->precision - a->scale, ib = b->precision - b->scale;
    u32 P = (ia > ib ? ia : ib) + S;
    if (P > DEC_SCALED_MAX_PREC) {
        S -= P - DEC_SCALED_MAX_PREC;
        P = DEC_SCALED_MAX_PREC;
    }
    dec_scaled_t ca = *a, cb = *b;
    i32 sa = dec_scaled_rescale(&ca, P, S);
    // Only negative statuses stop here; 114 from either rescale is carried on as lost.
    if (sa < 0) return sa;
    i32 sb = dec_scaled_rescale(&cb, P, S);
    if (sb < 0) return sb;
    bool lost = sa == DEC_DIGITS_LOST || sb == DEC_DIGITS_LOST;
    out->precision = static_cast<u16>(P);
    out->scale = static_cast<u16>(S);
    out->value = ca.value + cb.value;
    // An overflowing sum gains an integer place only with scale 0; with a scale it drops its last
    // fraction digit with rounding, so P stays and one more of its places is integer.
    if (!fits(out->value, P)) {
        if (P + 1 <= DEC_SCALED_MAX_PREC && S == 0) {
            out->precision++;
        } else if (S == 0) {
            return DEC_ERR_RANGE;
        } else {
            out->scale--;
            out->value = drop_digit_rounded(out->value, &lost);
        }
    }
    return lost ? DEC_DIGITS_LOST : 0;
}

void dec_scaled_negate(const dec_scaled_t* src, dec_scaled_t* out) {
    out->precision = src->precision;
    out->scale = src->scale;
    // Negated in unsigned arithmetic, which wraps instead of overflowing.
    out->value = static_cast<i64>(0 - static_cast<u64>(src->value));
}

i32 dec_scaled_sub(const dec_scaled_t* a, const dec_scaled_t* b, dec_scaled_t* out) {
    dec_scaled_t nb;
    dec_scaled_negate(b, &nb);
    return dec_scaled_add(a, &nb, out);
}

int dec_scaled_compare(const dec_scaled_t* a, const dec_scaled_t* b) {
    if (a->precision == b->precision && a->scale == b->scale)
        return a->value < b->value ? -1 : (a->value > b->value ? 1 : 0);
    // Both aligned on the larger scale in 128 bits: exact for every value.
    u32 sa = a->scale < DEC_SCALED_MAX_PREC ? a->scale : DEC_SCALED_MAX_PREC;
    // Clamping at 18 keeps the table index in range for a record whose scale passes it.
    u32 sb = b->scale < DEC_SCALED_MAX_PREC ? b->scale : DEC_SCALED_MAX_PREC;
    __int128 va = a->value, vb = b->value;
    if (sa < sb)
        va *= dec_pow10[sb - sa];
    else if (sb < sa)
        vb *= dec_pow10[sa - sb];
    return va < vb ? -1 : (va > vb ? 1 : 0);
}

i32 dec_scaled_to_int64(const dec_scaled_t* scaled, i64* out) {
    if (!record_ok(scaled)) return DEC_ERR_RANGE;
    i64 v = scaled->value;
    bool lost = false;
    // Each pass drops one fraction digit toward zero: -1275 at scale 2 gives -12 with digits lost;
    // the loop ends early once v reaches 0.
    for (u32 i = 0; i < scaled->scale && v != 0; i++) {
        if (v % 10 != 0) lost = true;
        v /= 10;
    }
    *out = v;
    return lost ? DEC_DIGITS_LOST : 0;
}

double dec_scaled_to_double(const dec_scaled_t* scaled) {
    double d = static_cast<double>(scaled->value);
    // One division by ten per fraction place.
    for (u32 i = 0; i < scaled->scale; i++) d /= 10.0;
    return d;
}

dec_scaled_t dec_scaled_from_int32(dec_scaled_t* out, i32 v) {
    // Precision is the digit count of the magnitude and scale 0; out is filled and also returned
    // by value.
    out->precision = static_cast<u16>(dec_digit_count(magnitude(v)));
    out->scale = 0;
    out->value = v;
    return *out;
}

i32 dec_scaled_to_text(const dec_scaled_t* scaled, char* buffer, u32 capacity) {
    if (!record_ok(scaled)) return DEC_ERR_RANGE;
    return write_text(scaled, buffer, capacity);
}

i32 dec_scaled_to_text_lead_trim(dec_scaled_t* scaled, char* buffer, u32 capacity) {
    if (!record_ok(scaled)) return DEC_ERR_RANGE;
    // trim_lead works on the caller's record, which keeps the lowered precision after the call.
    trim_lead(scaled);
    return write_text(scaled, buffer, capacity);
}

i32 dec_scaled_to_text_minimal(dec_scaled_t* scaled, char* buffer, u32 capacity) {
    if (!record_ok(scaled)) return DEC_ERR_RANGE;
    if (scaled->value == 0) {
        if (capacity < 2) return DEC_ERR_TEXT_ROOM;
        memcpy(buffer, "0", 2);
        return 0;
    }
    // As in dec_scaled_load_minimal but on the caller's record, so removed zeros stay removed; a
    // zero writes "0" and leaves the record as it was.
    while (scaled->scale > 0 && scaled->value % 10 == 0) {
        scaled->value /= 10;
        scaled->precision--, scaled->scale--;
    }
    trim_lead(scaled);
    return write_text(scaled, buffer, capacity);
}

i32 dec_scaled_to_dec_text(const dec_scaled_t* scaled, char* buffer, u32 capacity) {
    if (!record_ok(scaled)) return DEC_ERR_RANGE;
    // A zero writes "0" instead of a digit form's text; dec_from_scaled handles zero itself, so it
    // never takes this text.
    if (scaled->value == 0) {
        if (capacity < 2) return DEC_ERR_TEXT_ROOM;
        memcpy(buffer, "0", 2);
        return 0;
    }
    // The digit form's text always has a point, even at scale 0, and no digit before it when
    // precision equals scale: sign, precision digits, point and terminator make p + 3.
    const u32 p = scaled->precision, ints = p - scaled->scale;
    if (capacity < p + 3) return DEC_ERR_TEXT_ROOM;
    char digits[DEC_SCALED_MAX_PREC];
    dec_put_digits(digits, magnitude(scaled->value), p);
    buffer[0] = scaled->value < 0 ? '-' : '+';
    memcpy(buffer + 1, digits, ints);
    buffer[1 + ints] = '.';
    memcpy(buffer + 2 + ints, digits + ints, scaled->scale);
    buffer[2 + p] = '\0';
    return 0;
}

i32 dec_from_scaled(dec_t* out, const dec_scaled_t* scaled) {
    if (!record_ok(scaled)) return DEC_ERR_RANGE;
    if (scaled->value == 0) {
        dec_set_zero(out);
        return 0;
    }
    i32 st = dec_scaled_to_dec_text(scaled, out->text, DEC_TEXT_SIZE);
    if (st != 0) return st;
    out->precision = scaled->precision;
    out->scale = scaled->scale;
    // sign 1 for a non-negative value and 0 for a negative one, as the digit form keeps it.
    out->sign = scaled->value < 0 ? 0 : 1;
    return 0;
}

i32 dec_to_scaled(const dec_t* dec, dec_scaled_t* out) {
    if (!dec_form_ok(dec)) return DEC_ERR_RANGE;
    const dec_t* src = dec;
    dec_t rounded;
    bool lost = false;
    // A form wider than 18 digits keeps all its significant integer digits and as many fraction
    // places as remain: 15 integer digits at scale 5 keep 3 places, and lost is set if either of
    // the other two is non-zero.
    if (dec->precision > DEC_SCALED_MAX_PREC) {
        const char* ip = dec_int_part(dec);
        u32 ints = dec_int_count(dec);
        u32 lead = 0;
        while (lead < ints && ip[lead] == '0') lead++;
        u32 k = ints - lead;
        if (k > DEC_SCALED_MAX_PREC) return DEC_ERR_RANGE;
        u32 s = dec->scale < DEC_SCALED_MAX_PREC - k ? dec->scale : DEC_SCALED_MAX_PREC - k;
        lost = !dec_digits_all_zero(dec_frac_part(dec) + s, dec->scale - s);
        i32 st = dec_rescale_to(dec, DEC_SCALED_MAX_PREC, s, &rounded);
        if (st < 0) return st;
        src = &rounded;
    }
    char digits[DEC_SCALED_MAX_PREC];
    dec_form_digits(src, digits);
    u64 v = dec_digits_value(digits, src->precision);
    out->precision = src->precision;
    out->scale = src->scale;
    // sign 0 means negative; the magnitude is negated in u64.
    out->value = src->sign == 0 ? static_cast<i64>(0 - v) : static_cast<i64>(v);
    return lost ? DEC_DIGITS_LOST : 0;
}
