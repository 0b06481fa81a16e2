// The DEC digit form: an exact decimal number kept as fixed-layout text, and
// the schoolbook arithmetic on it. Every DEC value the server computes with
// passes through this form; the stored forms are in val_dec_packed.h and
// val_dec_scaled.h.
#pragma once

#include "os/os_types.h"

// Status codes of the decimal code: 0 is success.
inline constexpr i32 DEC_ERR_CUT = -2500;         // fixed-width text cut
inline constexpr i32 DEC_ERR_BUFFER = -2501;      // fixed-width buffer unusable
inline constexpr i32 DEC_ERR_RANGE = -2502;       // value out of range
inline constexpr i32 DEC_ERR_DIV_ZERO = -2503;
inline constexpr i32 DEC_ERR_SCI_TEXT = -2504;    // bad text in exponent form
inline constexpr i32 DEC_ERR_NO_NIBBLE = -2505;   // a character with no packed code
inline constexpr i32 DEC_ERR_TEXT_ROOM = -2508;   // text buffer too small
inline constexpr i32 DEC_ERR_TEXT = -2511;        // bad number text
inline constexpr i32 DEC_EMPTY = 109;             // empty text: the result is zero
inline constexpr i32 DEC_DIGITS_LOST = 114;       // digits dropped, otherwise done

// Digits of a declared DEC.
inline constexpr u32 DEC_MAX_PREC = 38;
// Digits an exponent-form parse may leave for the next step; the text field
// holds them with sign, point and terminator.
inline constexpr u32 DEC_MAX_WORK_PREC = 53;
inline constexpr u32 DEC_TEXT_SIZE = 56;
// Number texts of this many bytes or more are refused before they are read.
inline constexpr u32 DEC_TEXT_LIMIT = 8188;

// The digit form, 64 bytes. The text always holds precision + 2 characters:
// the sign ('+' or '-', matching the sign field), precision - scale integer
// digits zero-filled on the left, '.', scale fraction digits, then a zero
// byte. Zero is always positive: "+0." in its shortest form.
struct dec_t {
    u16 precision;
    u16 scale;
    // 1 = not negative, 0 = negative.
    u32 sign;
    char text[DEC_TEXT_SIZE];
};
static_assert(sizeof(dec_t) == 64);

void dec_set_zero(dec_t* dec);
int dec_is_zero(const dec_t* dec);
int dec_is_valid(const dec_t* dec);
void dec_trim_blanks(char* s);

// Text into a digit form. Plain text is cut, not rounded, to the scale; an
// exponent is applied to the exact value before the cut.
i32 dec_parse(dec_t* dec, u32 precision, u32 scale, const char* text, u32 length);
i32 dec_from_text_ps(dec_t* dec, u32 precision, u32 scale, const char* text, u32 length);
i32 dec_shift_point(dec_t* dec, i32 n);
i32 dec_parse_into(const char* text, u32 length, dec_t* dec);
// Precision and scale follow from the text; 109 for an empty text.
i32 dec_from_text(const char* text, u32 length, dec_t* dec);
i32 dec_from_sci_text(const char* text, dec_t* dec);

// Blank-padded text of exactly width bytes, no terminator: 0, -2500 or -2501.
i32 dec_to_fixed_text(const dec_t* dec, char* buffer, u32 width);
double dec_to_double(const dec_t* dec);
dec_t dec_from_double(dec_t* out, double value, u32 precision, u32 scale, i32* status);
dec_t dec_from_int64(dec_t* out, i64 value, u32 scale);
dec_t dec_from_int32(dec_t* out, i32 value, u32 scale);
// The integer part, truncated toward zero; -1 with -2502 when it does not fit.
i64 dec_to_int64(const dec_t* dec, i32* status);
// A big-endian binary integer of up to 15 bytes.
i32 dec_from_binary(const u8* data, u32 length, dec_t* out);

// Comparison and arithmetic. Operands and results may have up to 53 digits
// (the exponent-form intermediates); declared results have at most 38.
int dec_compare(const dec_t* a, const dec_t* b);
// Both operands are taken at their common precision and scale (rounded half
// away from zero); *overflow is 1 when the result has no room in 38 digits.
void dec_add(dec_t* out, const dec_t* a, const dec_t* b, u32* overflow);
void dec_sub(dec_t* out, const dec_t* a, const dec_t* b, u32* overflow);
void dec_add_magnitudes(dec_t* out, const dec_t* a, const dec_t* b, u32* overflow);
void dec_sub_magnitudes(dec_t* out, const dec_t* a, const dec_t* b, u32* overflow);
// The exact product cut to 38 digits; unless no_widen, widened to the sum of
// the operands' scales where that fits.
i32 dec_mul(const dec_t* a, const dec_t* b, u32 no_widen, dec_t* out);
i32 dec_mul_exact(const dec_t* a, const dec_t* b, dec_t* out);
// The quotient cut after 38 significant digits.
i32 dec_div(const dec_t* a, const dec_t* b, dec_t* out);

// Significant digit strings: digits without sign, point, leading or trailing
// zeros, and f, the count of fraction digits (negative when integer zeros
// were removed), so that the value is digits x 10^-f.
u32 dec_digits_of(const dec_t* dec, char* digits, i32* f);
i32 dec_from_digits(dec_t* out, const char* digits, i32 f, u32 not_negative);

// The long-multiplication accumulator holds this many digits, least
// significant first.
inline constexpr u32 DEC_ACC_DIGITS = 119;
// digits[0..n) x d into out (no leading zero; empty for a zero product).
void dec_digits_mul_digit(const char* digits, u32 n, char* out, u32* out_len, u32 d);
// Adds digits[0..n) (most significant first) into the accumulator at offset
// places from its least significant end; 0, or -2502 when it has no room.
i32 dec_acc_add(char* acc, u32* acc_len, const char* digits, u32 n, u32 offset);
// One long-division step: the quotient digit of the partial remainder by the
// divisor, the remainder left in rem (empty when zero). The small form takes
// a divisor of fewer than 9 digits as an integer.
u32 dec_div_step_small(char* rem, u32* rem_len, u32 divisor, u32 divisor_len);
u32 dec_div_step_big(char* rem, u32* rem_len, const char* divisor_digits, u32 divisor_len);
// rem - sub (rem not smaller) into out, without leading zeros.
void dec_digits_sub(const char* rem, u32 rem_len, const char* sub, u32 sub_len, char* out, u32* out_len);

// Rounding half away from zero at scale digits (below the record's scale).
i32 dec_round_at(const dec_t* dec, u32 scale, u32* rounded, dec_t* out);
i32 dec_rescale_to(const dec_t* dec, u32 precision, u32 scale, dec_t* out);
i32 dec_rescale(dec_t* dec, u32 precision, u32 scale);

// Text to a 64-bit integer through the digit form, the fraction dropped.
// *code: 0, 109 for an empty (or null) text, or the negative parse or range
// code; the result is 0 on a parse failure and -1 when it does not fit.
i64 util_str_to_int64(const char* text, u32 length, i32* code);
