// Number text to a double, for the REAL and FLOAT values of the value layer.
#pragma once

#include "os/os_types.h"

inline constexpr i32 UTIL_NUM_ERR_TEXT = -2501;   // badly formed number
inline constexpr i32 UTIL_NUM_ERR_RANGE = -2502;  // the number overflows a double
inline constexpr i32 UTIL_NUM_EMPTY = 109;        // empty text: the value is 0.0

// Reads at most length bytes of text (a zero byte ends it sooner): blanks,
// an optional sign, digits with at most one point, and an optional exponent
// ('e' or 'E', an optional sign, at least one digit, at most 1000), then
// only blanks. 0 with *value set; 109 with 0.0 for a text of blanks only;
// -2501 for anything else, a text without a mantissa digit included; -2502
// when the number is too large for a double. *value is written only on 0
// and 109.
i32 util_str_to_double(const char* text, u32 length, double* value);

// -2502 for plus or minus infinity, else 0.
i32 util_double_is_huge(double value);
