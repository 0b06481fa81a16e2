/*
 * Parses decimal number text in one pass, gathering every mantissa digit into one whole number,
 * counting the digits after the point and reading the exponent. It then scales once by the power
 * of ten those two give. util_double_is_huge flags an infinite double with the same overflow code.
 */
#include "util/util_numtext.h"

#include <cmath>

namespace {

constexpr i64 EXPONENT_MAX = 1000;

}  // namespace

i32 util_str_to_double(const char* text, u32 length, double* value) {
    if (text == nullptr || value == nullptr) return UTIL_NUM_ERR_TEXT;
    u32 i = 0;
    while (i < length && text[i] == ' ') i++;
    if (i == length || text[i] == '\0') {
        *value = 0.0;
        return UTIL_NUM_EMPTY;
    }
    bool negative = false;
    if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';

    double v = 0.0;
    i64 fraction_digits = 0, exponent = 0;
    bool point = false, in_exponent = false, exponent_negative = false;
    bool mantissa_digit = false, exponent_digit = false;
    // A sign is taken only as the character right after the exponent mark.
    bool sign_allowed = false;
    for (; i < length && text[i] != '\0'; i++) {
        const char c = text[i];
        const bool may_sign = sign_allowed;
        sign_allowed = false;
        if (c >= '0' && c <= '9') {
            if (in_exponent) {
                exponent = exponent * 10 + (c - '0');
                // An exponent above 1000 counts as bad text, not as an overflow, and the cap keeps
                // exponent from wrapping.
                if (exponent > EXPONENT_MAX) return UTIL_NUM_ERR_TEXT;
                exponent_digit = true;
            } else {
                v = v * 10.0 + (c - '0');
                if (std::isinf(v)) return UTIL_NUM_ERR_RANGE;
                if (point) fraction_digits++;
                mantissa_digit = true;
            }
        } else if (c == '.') {
            // A point belongs to the mantissa only.
            if (point || in_exponent) return UTIL_NUM_ERR_TEXT;
            point = true;
        } else if (c == 'e' || c == 'E') {
            if (in_exponent) return UTIL_NUM_ERR_TEXT;
            in_exponent = true;
            sign_allowed = true;
        } else if (c == '+' || c == '-') {
            // A leading sign was taken before the loop, so a sign anywhere else is an error: "1-2"
            // fails.
            if (!may_sign) return UTIL_NUM_ERR_TEXT;
            exponent_negative = c == '-';
        } else if (c == ' ') {
            for (; i < length && text[i] != '\0'; i++)
                if (text[i] != ' ') return UTIL_NUM_ERR_TEXT;
            break;
        } else {
            return UTIL_NUM_ERR_TEXT;
        }
    }
    if (!mantissa_digit || (in_exponent && !exponent_digit)) return UTIL_NUM_ERR_TEXT;

    // A zero mantissa stays zero whatever the exponent: 0 x infinity is no number.
    if (v != 0.0) {
        // For "1.5e-3", v is 15 with one fraction digit and an exponent of -3, so scale is 4 and
        // the result is 15 / 10^4 = 0.0015.
        i64 scale = fraction_digits - (exponent_negative ? -exponent : exponent);
        i64 steps = scale < 0 ? -scale : scale;
        double power = 1.0;
        // The loop stops once power is infinite. Dividing by that gives 0, so only overflow is an
        // error, never a result too small for a double.
        for (i64 k = 0; k < steps && !std::isinf(power); k++) power *= 10.0;
        v = scale > 0 ? v / power : v * power;
        if (std::isinf(v)) return UTIL_NUM_ERR_RANGE;
    }
    *value = negative ? -v : v;
    return 0;
}

i32 util_double_is_huge(double value) { return std::isinf(value) ? UTIL_NUM_ERR_RANGE : 0; }
