/*
 * Reads number text into the decimal form dec_t, either into a precision and scale the caller
 * gives or into one the text itself needs. It also converts that form to and from fixed text,
 * doubles, 64-bit integers and big-endian bytes. Every parser ends by laying out a run of digit
 * characters and handing it to dec_form_build. parse_plain reads plain text cut at the scale,
 * parse_with_exponent and dec_shift_point move a point over digits through place_digits, and
 * parse_sci sizes its result from the exponent. Number text is printed and read through a C locale
 * made once, so the point does not follow the process locale when that locale can be made.
 */
#include "val/val_dec.h"

#include <cinttypes>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "val/val_bin.h"
#include "val/val_dec_form.h"

namespace {

// Exponent digits stop counting here: far past any exponent that can leave
// a digit in 38 places, and far from overflowing.
constexpr i64 EXPONENT_SATURATED = 1000000;
// Past this exponent an exponent-form text without precision is out of range
// (or zero, for a negative exponent).
constexpr i64 SCI_EXPONENT_MAX = 76;
// Fraction digits an exponent-form text keeps for a value below 0.1.
constexpr i64 SCI_SMALL_FRACTION_MAX = 39;

// Number text is read and written in the C locale, whatever the process's.
locale_t c_locale() {
    // Made on the first call and kept. When newlocale fails this stays 0, and callers fall back to
    // the process locale: format_c skips uselocale and dec_to_double uses plain strtod.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

// Precision runs from 1 to DEC_MAX_PREC, with a scale no larger than the precision.
bool prec_scale_ok(u32 p, u32 s) { return p >= 1 && p <= DEC_MAX_PREC && s <= DEC_MAX_PREC && s <= p; }

// Plain number text [t, t + n), blanks trimmed, into DEC(p, s), cut at the
// scale: the fraction is read up to s digits and one more character, and
// the rest of the text is not looked at.
i32 parse_plain(dec_t* dec, u32 p, u32 s, const char* t, u32 n) {
    // Empty text is rejected before t[0] is read. A lone point passes the first test only because
    // memchr found it, then fails for having no digit.
    if (n == 0) return DEC_ERR_TEXT;
    const char* dot = static_cast<const char*>(memchr(t, '.', n));
    u32 i = 0;
    bool negative = false;
    if (t[0] == '+') {
        i = 1;
    } else if (t[0] == '-') {
        negative = true;
        i = 1;
    } else if (!dec_char_is_digit(t[0]) && !(dot != nullptr && t[0] == '.')) {
        return DEC_ERR_TEXT;
    }
    u32 int_end = dot != nullptr ? static_cast<u32>(dot - t) : n;
    // Every integer character must be a digit, so a second sign, a blank or a letter before the
    // point is a text error.
    for (u32 k = i; k < int_end; k++)
        if (!dec_char_is_digit(t[k])) return DEC_ERR_TEXT;
    bool has_digit = int_end > i;
    while (i < int_end && t[i] == '0') i++;
    u32 n_int = int_end - i;

    const char* frac = nullptr;
    u32 taken = 0;
    if (dot != nullptr) {
        frac = dot + 1;
        u32 j = int_end + 1;
        // At most s fraction digits are taken, and the next character, if any, must still be a
        // digit. "12.345" into DEC(5,2) takes "34", checks '5', and stores 12.34 without rounding.
        while (j < n && taken < s) {
            if (!dec_char_is_digit(t[j])) return DEC_ERR_TEXT;
            taken++, j++;
        }
        if (j < n && !dec_char_is_digit(t[j])) return DEC_ERR_TEXT;
        // A fraction digit counts as a digit, so "-.5" is accepted; with s = 0, ".5" still counts
        // and stores 0. "5." is 5, but "." and "-." are text errors.
        if (j < n || taken > 0) has_digit = true;
    }
    if (!has_digit) return DEC_ERR_TEXT;
    u32 ints = p - s;
    // Only significant integer digits count: "123" into DEC(4,2) has 3 digits for 2 places and is
    // out of range.
    if (n_int > ints) return DEC_ERR_RANGE;

    // The p digits are laid out most significant first: zeros filling the integer places, the
    // integer digits, the taken fraction digits, then zeros up to the scale.
    char digits[DEC_MAX_PREC];
    memset(digits, '0', ints - n_int);
    memcpy(digits + ints - n_int, t + i, n_int);
    if (taken > 0) memcpy(digits + ints, frac, taken);
    memset(digits + ints + taken, '0', s - taken);
    dec_form_build(dec, negative, p, s, digits);
    return 0;
}

// Digits with the point after pos of them (pos may lie outside the run) into
// DEC(p, s): cut below the scale, -2502 when a non-zero digit has no integer
// position. digit(k) gives the k-th digit for 0 <= k < len.
template <typename Digit>
i32 place_digits(dec_t* out, bool negative, u32 p, u32 s, Digit digit, i64 len, i64 pos) {
    // Only the first non-zero digit matters for range; leading zeros may fall left of the integer
    // places and are dropped.
    i64 first_nz = -1;
    for (i64 k = 0; k < len; k++) {
        if (digit(k) != '0') {
            first_nz = k;
            break;
        }
    }
    u32 ints = p - s;
    // pos - first_nz is the number of integer places the value needs; digits after the point never
    // count here.
    if (first_nz >= 0 && first_nz < pos && pos - first_nz > static_cast<i64>(ints)) return DEC_ERR_RANGE;
    char digits[DEC_MAX_WORK_PREC];
    for (u32 j = 0; j < p; j++) {
        // Output position j takes source digit pos - ints + j, which lines the source point up
        // with the point of DEC(p, s), so digits past the scale are never read. Digits "12345"
        // with pos 3 into DEC(4,1) use k = 0..3, giving "1234", stored as 123.4.
        i64 k = pos - static_cast<i64>(ints) + j;
        digits[j] = (k >= 0 && k < len) ? digit(k) : '0';
    }
    dec_form_build(out, negative, p, s, digits);
    return 0;
}

// Reads an exponent after the letter: an optional sign, then digits only.
i32 read_exponent(const char* t, u32 n, i64* out) {
    u32 i = 0;
    bool negative = false;
    if (i < n && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    if (i >= n) return DEC_ERR_TEXT;
    i64 v = 0;
    for (; i < n; i++) {
        if (!dec_char_is_digit(t[i])) return DEC_ERR_TEXT;
        // Digits past the saturation point are still checked but no longer added, so a long
        // exponent cannot overflow.
        if (v < EXPONENT_SATURATED) v = v * 10 + (t[i] - '0');
    }
    *out = negative ? -v : v;
    return 0;
}

// A mantissa with an exponent into DEC(p, s): the exact value, then cut.
i32 parse_with_exponent(dec_t* dec, u32 p, u32 s, const char* t, u32 n, u32 letter) {
    i64 exponent = 0;
    i32 st = read_exponent(t + letter + 1, n - letter - 1, &exponent);
    if (st != 0) return st;
    const char* m;
    u32 mn;
    // The exponent is read first, from the characters after the letter; the mantissa is the span
    // before the letter.
    dec_text_span(t, letter, &m, &mn);
    u32 i = 0;
    bool negative = false;
    if (i < mn && (m[i] == '+' || m[i] == '-')) negative = m[i++] == '-';
    const char* dot = static_cast<const char*>(memchr(m + i, '.', mn - i));
    u32 int_end = dot != nullptr ? static_cast<u32>(dot - m) : mn;
    // Every mantissa character except the first point must be a digit, so a sign is accepted only
    // first and a second point is a text error.
    for (u32 k = i; k < mn; k++)
        if (k != int_end && !dec_char_is_digit(m[k])) return DEC_ERR_TEXT;
    u32 n_int = int_end - i;
    u32 n_frac = dot != nullptr ? mn - int_end - 1 : 0;
    if (n_int + n_frac == 0) return DEC_ERR_TEXT;
    const char* ip = m + i;
    const char* fp = m + int_end + 1;
    // Integer and fraction digits read as one run with the point n_int places in; the exponent
    // only moves that point. "1.25E2" into DEC(5,2) gives run "125" with the point at 3, stored as
    // 125.00.
    auto digit = [&](i64 k) { return k < n_int ? ip[k] : fp[k - n_int]; };
    return place_digits(dec, negative, p, s, digit, n_int + n_frac, n_int + exponent);
}

const char* find_exponent_letter(const char* t, u32 n) {
    for (u32 i = 0; i < n; i++)
        if (t[i] == 'E' || t[i] == 'e') return t + i;
    return nullptr;
}

// Exponent-form text [t, t + n) into the digit form its value needs.
i32 parse_sci(const char* t, u32 n, dec_t* dec) {
    i64 letter = -1, dot = -1;
    for (u32 i = 0; i < n; i++) {
        char c = t[i];
        if (c == 'E' || c == 'e') {
            // This first pass only checks shape: one letter that is neither first nor last, at
            // most one point and only before the letter, signs only at the start or right after
            // the letter, and digits elsewhere.
            if (letter >= 0 || i == 0 || i == n - 1) return DEC_ERR_SCI_TEXT;
            letter = i;
        } else if (c == '.') {
            if (dot >= 0 || letter >= 0) return DEC_ERR_SCI_TEXT;
            dot = i;
        } else if (c == '+' || c == '-') {
            if (!(i == 0 || (letter >= 0 && i == letter + 1))) return DEC_ERR_SCI_TEXT;
        } else if (!dec_char_is_digit(c)) {
            return DEC_ERR_SCI_TEXT;
        }
    }
    if (letter < 0) return DEC_ERR_SCI_TEXT;

    u32 k = static_cast<u32>(letter) + 1;
    bool exp_negative = false;
    if (k < n && (t[k] == '+' || t[k] == '-')) exp_negative = t[k++] == '-';
    i64 exponent = 0;
    for (; k < n; k++) {
        // The exponent is built while checked and stops once it passes SCI_EXPONENT_MAX. A large
        // positive exponent is out of range and a large negative one gives zero, both before the
        // mantissa is read.
        exponent = exponent * 10 + (t[k] - '0');
        if (exponent > SCI_EXPONENT_MAX) {
            if (!exp_negative) return DEC_ERR_RANGE;
            dec_set_zero(dec);
            return 0;
        }
    }
    if (exp_negative) exponent = -exponent;

    u32 i = 0;
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') negative = t[i++] == '-';
    // The mantissa's digits in order, and how many stand before the point.
    char digits_buf[DEC_TEXT_LIMIT];
    i64 nd = 0, before_point = 0;
    for (; i < static_cast<u32>(letter); i++) {
        if (t[i] == '.') continue;
        // The point is skipped and only digits are kept; before_point counts those left of the
        // point, or all of them when there is no point.
        digits_buf[nd++] = t[i];
        if (dot < 0 || static_cast<i64>(i) < dot) before_point++;
    }
    i64 fz = 0;
    while (fz < nd && digits_buf[fz] == '0') fz++;
    if (fz == nd) {
        dec_set_zero(dec);
        return 0;
    }
    const char* d = digits_buf + fz;
    i64 len = nd - fz;
    // The value is 0.d x 10^point.
    i64 point = before_point - fz + exponent;
    if (point > static_cast<i64>(DEC_MAX_PREC)) return DEC_ERR_RANGE;
    // A point this far left leaves no digit within DEC_MAX_PREC places, so the value becomes zero
    // rather than an error.
    if (point <= -static_cast<i64>(DEC_MAX_PREC)) {
        dec_set_zero(dec);
        return 0;
    }
    i64 ints = point > 0 ? point : 0;
    // Fraction digit j is digit j + point of d (zeros outside it).
    i64 frac_len = point >= 0 ? (len > point ? len - point : 0) : -point + len;
    if (point < 0 && frac_len > SCI_SMALL_FRACTION_MAX) frac_len = SCI_SMALL_FRACTION_MAX;
    auto frac_digit = [&](i64 j) {
        i64 idx = j + point;
        return (idx >= 0 && idx < len) ? d[idx] : '0';
    };
    while (frac_len > 0 && frac_digit(frac_len - 1) == '0') frac_len--;
    if (ints + frac_len > static_cast<i64>(DEC_MAX_WORK_PREC)) frac_len = DEC_MAX_WORK_PREC - ints;

    char digits[DEC_MAX_WORK_PREC];
    // Integer places beyond d are zeros: "5E3" has d "5" and point 4, giving "5000" as DEC(4,0).
    // For "0.0125E3", ints is 1 and the fraction is "25", giving DEC(3,2) 1.25.
    for (i64 j = 0; j < ints; j++) digits[j] = j < len ? d[j] : '0';
    for (i64 j = 0; j < frac_len; j++) digits[ints + j] = frac_digit(j);
    dec_form_build(dec, negative, static_cast<u32>(ints + frac_len), static_cast<u32>(frac_len), digits);
    return 0;
}

}  // namespace

// The two characters for k, from 0 to 99, start at offset 2k; the last byte is the string's
// terminator.
const char dec_digit_pairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// A sign of 1 goes with '+', as dec_is_valid requires. The 4 copied bytes include the terminator.
void dec_set_zero(dec_t* dec) {
    dec->precision = 1;
    dec->scale = 0;
    dec->sign = 1;
    memcpy(dec->text, "+0.", 4);
}

int dec_is_zero(const dec_t* dec) {
    // Every character after the sign, up to the terminator or DEC_TEXT_SIZE, must be '0' or '.',
    // so "-0.00" counts as zero too.
    for (const char* p = dec->text + 1; *p != '\0' && p < dec->text + DEC_TEXT_SIZE; p++)
        if (*p != '0' && *p != '.') return 0;
    return 1;
}

int dec_is_valid(const dec_t* dec) {
    if (!dec_form_ok(dec)) return 0;
    const char* t = dec->text;
    if (!((t[0] == '+' && dec->sign == 1) || (t[0] == '-' && dec->sign == 0))) return 0;
    u32 ints = dec_int_count(dec);
    for (u32 i = 0; i < ints; i++)
        if (!dec_char_is_digit(t[1 + i])) return 0;
    if (t[1 + ints] != '.') return 0;
    for (u32 i = 0; i < dec->scale; i++)
        if (!dec_char_is_digit(t[2 + ints + i])) return 0;
    // The text is sign, integer digits, point, scale digits and terminator, so with precision -
    // scale integer digits the terminator sits at 2 + precision: "+12.34" as DEC(4,2) ends at
    // index 6.
    return t[2 + dec->precision] == '\0';
}

void dec_trim_blanks(char* s) {
    size_t n = strlen(s);
    size_t b = 0;
    while (b < n && s[b] == ' ') b++;
    while (n > b && s[n - 1] == ' ') n--;
    memmove(s, s + b, n - b);
    s[n - b] = '\0';
}

namespace {

// What every parse into a given DEC(p, s) checks first; then the text to read.
i32 checked_span(u32 p, u32 s, const char* text, u32 length, const char** t, u32* n) {
    // Range is checked before null, so a null text with a bad precision gives DEC_ERR_RANGE rather
    // than a text error. Text of DEC_TEXT_LIMIT or more characters is also out of range.
    if (!prec_scale_ok(p, s) || length >= DEC_TEXT_LIMIT) return DEC_ERR_RANGE;
    if (text == nullptr) return DEC_ERR_TEXT;
    dec_text_span(text, length, t, n);
    return 0;
}

}  // namespace

i32 dec_parse(dec_t* dec, u32 precision, u32 scale, const char* text, u32 length) {
    const char* t;
    u32 n;
    i32 st = checked_span(precision, scale, text, length, &t, &n);
    // Plain text only: an exponent letter is not a digit and is a text error here, whereas
    // dec_from_text_ps reads it.
    return st != 0 ? st : parse_plain(dec, precision, scale, t, n);
}

i32 dec_from_text_ps(dec_t* dec, u32 precision, u32 scale, const char* text, u32 length) {
    const char* t;
    u32 n;
    i32 st = checked_span(precision, scale, text, length, &t, &n);
    if (st != 0) return st;
    const char* letter = find_exponent_letter(t, n);
    if (letter == nullptr) return parse_plain(dec, precision, scale, t, n);
    return parse_with_exponent(dec, precision, scale, t, n, static_cast<u32>(letter - t));
}

i32 dec_shift_point(dec_t* dec, i32 n) {
    if (!dec_form_ok(dec)) return DEC_ERR_RANGE;
    char digits[DEC_MAX_WORK_PREC];
    dec_form_digits(dec, digits);
    auto digit = [&](i64 k) { return digits[k]; };
    // The digits are copied out first because place_digits rebuilds dec in place while reading
    // them. Precision and scale stay the same, so n > 0 can be out of range and n < 0 cuts at the
    // scale: +12.34 in DEC(4,2) with n = -1 becomes 1.23.
    return place_digits(dec, dec->sign == 0, dec->precision, dec->scale, digit, dec->precision,
                        static_cast<i64>(dec_int_count(dec)) + n);
}

i32 dec_parse_into(const char* text, u32 length, dec_t* dec) {
    // dec's current precision and scale are the target of the parse.
    return dec_from_text_ps(dec, dec->precision, dec->scale, text, length);
}

i32 dec_from_text(const char* text, u32 length, dec_t* dec) {
    const char* t;
    u32 n;
    i32 st = dec_text_open(text, length, &t, &n);
    // Empty text becomes zero and its status is still returned, so callers can tell the empty case
    // apart.
    if (st == DEC_EMPTY) dec_set_zero(dec);
    if (st != 0) return st;
    if (find_exponent_letter(t, n) != nullptr) return parse_sci(t, n, dec);

    // Precision and scale from the text: the characters after the sign and
    // the leading zeros, the point not counted.
    u32 i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    while (i < n && t[i] == '0') i++;
    u32 rest = n - i;
    const char* dot = static_cast<const char*>(memchr(t + i, '.', rest));
    u32 p, s;
    if (rest == 0) {
        p = 1, s = 0;
    } else {
        // Precision counts every character after the sign and leading zeros except the point, and
        // scale counts every character after the point: "-007.250" leaves "7.250", so DEC(4,3).
        p = dot != nullptr ? rest - 1 : rest;
        s = dot != nullptr ? static_cast<u32>(t + n - dot - 1) : 0;
    }
    // Fraction digits beyond DEC_MAX_PREC are removed from both counts, so parse_plain cuts them.
    // An integer part longer than the places left still fails there with a range error.
    if (s > DEC_MAX_PREC) {
        p -= s - DEC_MAX_PREC;
        s = DEC_MAX_PREC;
    }
    if (p > DEC_MAX_PREC) p = DEC_MAX_PREC;
    // Text such as "0." or "-0." leaves only the point, giving p 0, which is raised to 1.
    if (p == 0) p = 1;
    return parse_plain(dec, p, s, t, n);
}

i32 dec_from_sci_text(const char* text, dec_t* dec) {
    if (text == nullptr) return DEC_ERR_SCI_TEXT;
    // The text must be zero-terminated; strnlen stops at DEC_TEXT_LIMIT, and text that long is out
    // of range. Blanks are not trimmed, so parse_sci rejects them.
    u32 len = static_cast<u32>(strnlen(text, DEC_TEXT_LIMIT));
    if (len >= DEC_TEXT_LIMIT) return DEC_ERR_RANGE;
    return parse_sci(text, len, dec);
}

i32 dec_to_fixed_text(const dec_t* dec, char* buffer, u32 width) {
    if (width < 2 || buffer == nullptr) return DEC_ERR_BUFFER;
    char body[DEC_TEXT_SIZE + 1];
    const char* t = dec->text;
    u32 i = 1;
    while (t[i] == '0') i++;
    u32 len = 0;
    // Leading zeros are dropped, but one is put back when skipped zeros leave the point first:
    // "+0.50" prints "0.50". A text already starting with its point gets no zero.
    if (t[i] == '.' && i > 1) body[len++] = '0';
    u32 rest = static_cast<u32>(strnlen(t + i, DEC_TEXT_SIZE - i));
    memcpy(body + len, t + i, rest);
    len += rest;
    // With scale 0 the trailing point goes too, so "+0." prints "0".
    if (dec->scale == 0 && len > 0 && body[len - 1] == '.') len--;

    // The result is left-aligned, blank-padded to width and not zero-terminated.
    memset(buffer, ' ', width);
    if (dec->sign == 0) {
        buffer[0] = '-';
        // A negative body that does not fit keeps its first width - 1 characters after the sign
        // and returns DEC_ERR_CUT: "-12.5" in width 4 prints "-12.".
        if (len + 1 > width) {
            memcpy(buffer + 1, body, width - 1);
            return DEC_ERR_CUT;
        }
        memcpy(buffer + 1, body, len);
        return 0;
    }
    // A positive body that does not fit copies only width - 1 characters, leaving the last
    // position blank: "123.45" in width 5 prints "123. ".
    if (len > width) {
        memcpy(buffer, body, width - 1);
        return DEC_ERR_CUT;
    }
    memcpy(buffer, body, len);
    return 0;
}

namespace {

// One number printed in the C locale, whatever the process's.
int format_c(char* out, size_t capacity, const char* format, int width, int precision, double value) {
    locale_t loc = c_locale();
    // uselocale changes only the calling thread's locale, and the previous locale is restored
    // after printing.
    locale_t old = loc != static_cast<locale_t>(0) ? uselocale(loc) : static_cast<locale_t>(0);
    int n = snprintf(out, capacity, format, width, precision, value);
    if (old != static_cast<locale_t>(0)) uselocale(old);
    // An output error, or output that would not fit whole with its terminator, returns -1, so
    // callers never receive cut text.
    return n < 0 || static_cast<size_t>(n) >= capacity ? -1 : n;
}

}  // namespace

int dec_format_fixed(char* out, size_t capacity, int width, int precision, double value) {
    return format_c(out, capacity, "%*.*f", width, precision, value);
}

int dec_format_sci(char* out, size_t capacity, int width, int precision, double value) {
    return format_c(out, capacity, "%*.*E", width, precision, value);
}

double dec_to_double(const dec_t* dec) {
    locale_t loc = c_locale();
    // strtod_l reads the text's '.' as the point regardless of the process locale.
    return loc != static_cast<locale_t>(0) ? strtod_l(dec->text, nullptr, loc) : strtod(dec->text, nullptr);
}

dec_t dec_from_double(dec_t* out, double value, u32 precision, u32 scale, i32* status) {
    i32 st;
    if (!prec_scale_ok(precision, scale) || !std::isfinite(value)) {
        dec_set_zero(out);
        st = DEC_ERR_RANGE;
    } else {
        char text[DEC_DOUBLE_TEXT_SIZE];
        // printf rounds to scale fraction digits, so the parse that follows has nothing to cut.
        // 3.14159 with scale 2 prints "3.14" and stores 3.14; too many integer digits come back as
        // DEC_ERR_RANGE from the parse.
        int n = dec_format_fixed(text, sizeof text, static_cast<int>(DEC_MAX_PREC - scale), static_cast<int>(scale),
                                 value);
        // Text that does not fit DEC_DOUBLE_TEXT_SIZE gives zero and DEC_ERR_RANGE, as a
        // non-finite value does.
        if (n < 0) {
            dec_set_zero(out);
            st = DEC_ERR_RANGE;
        } else {
            st = dec_from_text_ps(out, precision, scale, text, static_cast<u32>(n));
        }
    }
    if (status != nullptr) *status = st;
    // out is both written and returned by value; status may be null.
    return *out;
}

namespace {

// An integer's text into the form of its length (a minus sign counting one
// position) plus the scale; zero when that has no room in 38 digits.
dec_t from_integer_text(dec_t* out, const char* text, int n, u32 scale) {
    // The minus sign counts as a place, so -5 with scale 2 parses into DEC(4,2) as -5.00. A
    // failure is not reported and leaves zero.
    u32 p = static_cast<u32>(n) + scale;
    if (p > DEC_MAX_PREC || dec_from_text_ps(out, p, scale, text, static_cast<u32>(n)) != 0) dec_set_zero(out);
    return *out;
}

}  // namespace

dec_t dec_from_int64(dec_t* out, i64 value, u32 scale) {
    char text[24];
    int n = snprintf(text, sizeof text, "%" PRId64, value);
    return from_integer_text(out, text, n, scale);
}

dec_t dec_from_int32(dec_t* out, i32 value, u32 scale) {
    char text[16];
    int n = snprintf(text, sizeof text, "%" PRId32, value);
    return from_integer_text(out, text, n, scale);
}

i64 dec_to_int64(const dec_t* dec, i32* status) {
    *status = DEC_ERR_RANGE;
    if (!dec_form_ok(dec)) return -1;
    const char* p = dec_int_part(dec);
    u32 ints = dec_int_count(dec);
    u32 i = 0;
    while (i < ints && p[i] == '0') i++;
    u32 n = ints - i;
    // More than 19 significant integer digits can never fit. Fraction digits are ignored, so the
    // value is cut toward zero.
    if (n > 19) return -1;
    bool negative = dec->sign == 0;
    u64 v = 0;
    u32 head = n < 19 ? n : 18;
    for (u32 k = 0; k < head; k++) v = v * 10 + static_cast<u32>(p[i + k] - '0');
    // With exactly 19 digits, the first 18 are compared with LIMIT before the last is added, so
    // the sum cannot overflow. A last digit up to 7 fits either sign; 8 fits only a negative
    // value, giving INT64_MIN.
    if (n == 19) {
        // 2^63 / 10, and the largest last digit of each sign.
        constexpr u64 LIMIT = 922337203685477580ull;
        u32 last = static_cast<u32>(p[i + 18] - '0');
        if (v > LIMIT || (v == LIMIT && (last > 8 || (last == 8 && !negative)))) return -1;
        v = v * 10 + last;
    }
    *status = 0;
    // Negating in unsigned arithmetic turns 2^63 into INT64_MIN without signed overflow. -1 is
    // also the failure value, so the status must be checked.
    return negative ? static_cast<i64>(~v + 1) : static_cast<i64>(v);
}

i32 dec_from_binary(const u8* data, u32 length, dec_t* out) {
    // At most 15 bytes; null data is accepted only with length 0.
    if (length >= 16 || (data == nullptr && length > 0)) return DEC_ERR_RANGE;
    char text[48];
    int n;
    if (length <= 8) {
        i64 v = 0;
        // Up to 8 bytes go through bin_be_to_int64 and print as a signed number, whose minus sign
        // then counts in the precision.
        bin_be_to_int64(data, length, &v);
        n = snprintf(text, sizeof text, "%" PRId64, v);
    } else {
        // Up to 120 bits, printed in base-10^18 limbs.
        constexpr u64 LIMB = 1000000000000000000ull;
        unsigned __int128 v = 0;
        // Longer data is read as an unsigned big-endian number of at most 120 bits and split into
        // three base-10^18 limbs, the lower ones printed zero-padded to 18 digits. 10^18 + 5 gives
        // mid 1 and low 5, printing "1000000000000000005".
        for (u32 i = 0; i < length; i++) v = (v << 8) | data[i];
        u64 low = static_cast<u64>(v % LIMB);
        v /= LIMB;
        u64 mid = static_cast<u64>(v % LIMB);
        u64 high = static_cast<u64>(v / LIMB);
        if (high != 0)
            n = snprintf(text, sizeof text, "%" PRIu64 "%018" PRIu64 "%018" PRIu64, high, mid, low);
        else if (mid != 0)
            n = snprintf(text, sizeof text, "%" PRIu64 "%018" PRIu64, mid, low);
        else
            n = snprintf(text, sizeof text, "%" PRIu64, low);
    }
    // The printed length becomes the precision with scale 0; a length past DEC_MAX_PREC is out of
    // range.
    return dec_from_text_ps(out, static_cast<u32>(n), 0, text, static_cast<u32>(n));
}

i64 util_str_to_int64(const char* text, u32 length, i32* code) {
    dec_t d;
    // Null text is passed with length 0. Exponent text is accepted through dec_from_text, so "1E2"
    // gives 100, and a fraction is cut, so "12.9" gives 12.
    i32 parsed = dec_from_text(text, text == nullptr ? 0 : length, &d);
    i32 unused;
    if (code == nullptr) code = &unused;
    if (parsed < 0) {
        *code = parsed;
        return 0;
    }
    i32 converted;
    i64 v = dec_to_int64(&d, &converted);
    *code = converted < 0 ? converted : parsed;
    return v;
}
