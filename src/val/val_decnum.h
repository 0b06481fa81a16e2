// The second decimal calculator: a number kept as a string of significant
// digits with a sign and the power of ten of its first digit, in the manner
// of floating decimal. The key comparison of stored DEC columns reads them
// into this form; its conversions, four operations, rounding and
// comparison are complete for any other caller.
//
// Status codes are those of the digit form (val_dec.h): 0; 109 empty text;
// -2500 text cut; -2501 text buffer unusable or too small for the integer
// part; -2502 out of range (or a record that is not a digit form);
// -2503 division by zero; -2505 a character without a packed code;
// -2511 bad number text. A failed operation leaves its output unusable.
#pragma once

#include "os/os_types.h"
#include "val/val_value.h"

inline constexpr u32 DECNUM_MAX_DIGITS = 38;
inline constexpr u32 DECNUM_DIGITS_SIZE = 40;
// Exponents of the first significant digit: at most 37 for every value; a
// parsed number may reach 10^-38 (38 fraction places), an exponent-form
// text stops at -37.
inline constexpr i32 DECNUM_EXP_MAX = 37;
inline constexpr i32 DECNUM_EXP_MIN = -38;

// 48 bytes. The value is the count digits from digits[first], the first of
// them weighing 10^exponent; scale is count - exponent - 1, or 0 when that
// is negative. Forms laid out to a precision and scale (decnum_round) may
// begin with zeros. Zero has two forms: digits "00", count 2, exponent 0,
// scale 1 (decnum_zero), and "0", count 1, exponent 0, scale 0; both are
// positive.
struct decnum_t {
    u8 sign;  // 1 = negative, 0 = not negative
    u8 scale;
    u8 count;
    i16 exponent;
    u16 first;
    char digits[DECNUM_DIGITS_SIZE];  // ASCII digits, zero-terminated
};
static_assert(sizeof(decnum_t) == 48);

void decnum_zero(decnum_t* d);
int decnum_is_zero(const decnum_t* d);
// 1 when the record holds a number in the form above.
int decnum_is_valid(const decnum_t* d);

// Construction.
// A digit string with f fraction digits (negative f: trailing integer
// zeros left out); the sign is the caller's. At most 38 digits are kept
// (the rest cut) and at most 38 fraction places; -2502 when the integer
// digits need more than 38 places, the zero form when the first digit lies
// at 10^-38 or below; -2511 for a character that is not a digit.
i32 decnum_from_digits(decnum_t* d, const char* digits, i32 f);
i32 decnum_from_int64(decnum_t* d, i64 value);
// -2502 for an infinite or NaN double; else its "%33.5f" text as
// decnum_from_text reads it.
i32 decnum_from_double(decnum_t* d, double value);
// Plain or exponent-form text, blanks around it allowed: the number as it
// is written (trailing zeros kept), cut to 38 digits; 109 and the zero form
// for an empty text. An exponent form needs at least one exponent digit and
// gives -2502 for a first digit beyond 10^37 or below 10^-37.
i32 decnum_from_text(decnum_t* d, const char* text, u32 length);
// Plain text, its own precision and scale taken from the text.
i32 decnum_parse_plain(const char* text, u32 length, decnum_t* d);
// Plain text rounded half up to precision p and scale s (p 1 to 38, s 0 to
// 38; s may pass p for a number below 10^-(s-p)).
i32 decnum_parse(decnum_t* d, u32 precision, u32 scale, const char* text, u32 length);
// n stored bytes of a DEC (2 to 20, nibble-packed digit text): the sign,
// the digits without leading zeros and, with header flag 1 (the value's own
// precision and scale govern), without trailing fraction zeros.
i32 decnum_from_packed_bytes(decnum_t* d, const u8* data, u32 n, u32 flag);
// The same for a DEC value: its data and its header's flag. -2502 for a
// value of another type or without its stored bytes.
i32 decnum_from_packed(decnum_t* d, const val_t* value);

// Output.
// The shortest plain text (the digits as counted, trailing zeros kept) and
// a terminator: "0" for zero. -2501 (nothing written) when the sign and the
// integer digits do not fit capacity - 1 characters, -2500 with capacity - 1
// characters written when the rest does not.
i32 decnum_to_text(const decnum_t* d, char* buffer, u32 capacity);
// Through the text and the number-text conversion; *status (may be null)
// gets its status; 0.0 on failure.
double decnum_to_double(const decnum_t* d, i32* status);
// The integer part, the fraction dropped: 0, or -2502 when it does not fit.
i32 decnum_to_int64(const decnum_t* d, i64* out);
i32 decnum_to_int32(const decnum_t* d, i32* out);
// The nibble-packed digit text of the number (at most 20 bytes) into out;
// *out_len (may be null) gets its byte count.
i32 decnum_pack(const decnum_t* d, u8* out, u32* out_len);
// Rounded half up to a declared DEC(p, s) (s at most p) and packed into its
// (p + 3) / 2 stored bytes.
i32 decnum_store_packed_bytes(const decnum_t* d, u32 precision, u32 scale, u8* out, u32* out_len);
// The same into a DEC value of its declared precision and scale: its data
// and data length. -2502 for a value without a data buffer.
i32 decnum_store_packed(val_t* value, const decnum_t* d);
void decnum_copy(decnum_t* dst, const decnum_t* src);

// Arithmetic. Sums and differences are rounded half up to 38 significant
// digits; products and quotients are cut at 38 (quotients exact when they
// end sooner). -2502 when the result's first digit lies beyond 10^37.
i32 decnum_add(const decnum_t* a, const decnum_t* b, decnum_t* out);
i32 decnum_sub(const decnum_t* a, const decnum_t* b, decnum_t* out);
i32 decnum_mul(const decnum_t* a, const decnum_t* b, decnum_t* out);
i32 decnum_div(const decnum_t* a, const decnum_t* b, decnum_t* out);
// |a| + |b| and |a| - |b| (|a| not below |b|), not negative.
i32 decnum_add_magnitudes(const decnum_t* a, const decnum_t* b, decnum_t* out);
i32 decnum_sub_magnitudes(const decnum_t* a, const decnum_t* b, decnum_t* out);
// The significant digits (no leading or trailing zeros, terminated; digits
// holds DECNUM_DIGITS_SIZE bytes) and f, so that |d| = digits x 10^-f.
// Returns the digit count, 0 for zero.
u32 decnum_digits_of(const decnum_t* d, char* digits, i32* f);

// Rounding half up to p digits of which s after the point (p 1 to 38, s 0 to
// 38): -2502 when a non-zero digit lies above the p - s integer positions or
// the rounding carries out of them. decnum_round lays the digits out from
// digits[1], decnum_round_fill from digits[0].
i32 decnum_round(const decnum_t* d, u32 precision, u32 scale, decnum_t* out);
i32 decnum_round_fill(const decnum_t* d, u32 precision, u32 scale, decnum_t* out);
// In place to a DEC(p, s): p 1 to 38, s at most p (else -2502); d is left
// alone on failure.
i32 decnum_rescale(decnum_t* d, u32 precision, u32 scale);

// -1, 0 or 1; every zero is equal to every other.
int decnum_compare(const decnum_t* a, const decnum_t* b);
int decnum_compare_magnitudes(const decnum_t* a, const decnum_t* b);
