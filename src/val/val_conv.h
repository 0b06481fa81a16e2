// A value of any type as the working forms the value layer computes with: a
// 64-bit integer, a double, the DEC digit form, the scaled DEC8 form, a BIT,
// an unpacked date-time, the text of a character destination, a C text and
// in-row LOB data; the range tests of integers, the LOB fetch hook, and the
// text of a LOB value.
//
// Every conversion reports a status: 0; 109 an empty text (the caller treats
// the value as NULL); 114 fraction digits dropped; -1 a type a text
// conversion does not take; -2502 out of range; -2504 a bad hexadecimal
// digit; -2508 a text that does not fit; -2511 bad digit text; -2520 a type
// that does not convert, or a value without data of its type's width.
// Numbers returned with a negative status carry no meaning. Number texts are
// written in the C locale's form whatever the process's.
#pragma once

#include "dtm/dtm_datetime.h"
#include "os/os_types.h"
#include "val/val_dec.h"
#include "val/val_dec_scaled.h"
#include "val/val_value.h"

// The stack buffer of the text conversions: room for every number and date text.
inline constexpr u32 VAL_TEXT_WORK = 516;
// The most of a character text that becomes a double.
inline constexpr u32 VAL_DOUBLE_TEXT_MAX = 319;
// A BLOB or TEXT destination scale from which its source is hexadecimal text.
inline constexpr u32 VAL_HEX_SCALE = 10;
// The most bytes asked of the LOB fetch hook by concatenation and comparison.
inline constexpr u32 VAL_LOB_FETCH_CONCAT_MAX = 32758;
inline constexpr u32 VAL_LOB_FETCH_COMPARE_MAX = 307200;

i64 val_to_int64(const val_t* v, i32* status);
// The same, but a BIGINT source leaves *status as the caller set it.
i64 val_to_int64_for_cast(const val_t* v, i32* status);
double val_to_double(const val_t* v, i32* status);
// Returns *status too; out is the zero form when the status is negative.
i32 val_to_dec(dec_t* out, const val_t* v, i32* status);
i32 val_to_dec8(const val_t* v, dec_scaled_t* out);
// val_to_dec8, or for a value without a scaled form of its own (a BIGINT
// among them) the scaled form of its DEC digit form (dec_to_scaled).
i32 val_to_dec8_via_dec(const val_t* v, dec_scaled_t* out);
u8 val_to_bit(const val_t* v, i32* status);
// A DATE, TIME or TIMESTAMP unpacked by its own code (a TIME on 1900-01-01,
// a DATE at 00:00:00): 0, or -2520 with the all-zero record for any other.
i32 val_datetime_get(dtm_datetime_t* out, const val_t* v);

// The text of a non-character source into a CHAR (blank-padded to its
// declared length), varying CHAR or VARCHAR destination whose buffer holds
// its declared length: 0, -1, -2502 or -2508 (nothing written).
i32 val_to_char_value(const val_t* src, val_t* dest);
// Zero-terminated copies into buf of capacity bytes: a varying CHAR shorter
// than its declared length blank-padded to it. buf, or null with -2508 when
// the text and its terminator do not fit (nothing written).
char* val_to_c_text(const val_t* v, char* buf, u32 capacity, i32* status);
char* val_bytes_to_c_text(const u8* bytes, u32 n, char* buf, u32 capacity, i32* status);
// At most max bytes (buf holds max + 1): trailing blanks are dropped to fit,
// and after the copy; null with -2508 when a byte that is no blank would be cut.
char* val_to_c_text_cut(const val_t* v, char* buf, u32 max, i32* status);
// The source as in-row LOB data of a BLOB (as_text 0) or TEXT (as_text 1)
// destination whose buffer holds 32763 bytes: the source's stored bytes, its
// hexadecimal text decoded (destination scale 10 or more, lowered by 10), or
// for a TEXT the text of a number. A NULL source makes the destination NULL.
// 0, -1, -2502, -2504, -2508 (more than 32758 bytes); nothing is written on
// failure.
i32 val_to_lob_in_row(val_t* dest, const val_t* src, u32 as_text);

// The approximate-number text of REAL and FLOAT: "0E0", or the digits of
// "%1.32E" without trailing zeros and a bare exponent ('1.5E0', '-1.25E-3').
// Its length, -2502 for a number that is not finite, -2508 when it does not
// fit capacity with its terminator.
i32 val_approx_text(double d, char* out, u32 capacity);

// The LOB fetch hook: out-of-row data reach the value layer only through
// it. Given the value, the most bytes wanted and a buffer to fill or none,
// it returns the filled buffer or a zero-terminated block that the caller
// frees with mpool_free; null when there are no data. By default there is
// no LOB store and the hook gives null; a test or the store sets its own
// and resets it with nullptr.
typedef char* (*val_lob_fetch_hook_t)(const val_t* v, u32 max, char* buf, u32 flags);
void val_lob_fetch_set_hook(val_lob_fetch_hook_t hook);
char* val_lob_fetch(const val_t* v, u32 max, char* buf, u32 flags);

// The text of a BLOB or TEXT value up to its first zero byte: in row read in
// place within the checked extent, out of row fetched through the hook (at
// most max bytes). 0; -2502 for corrupt LOB data; -2520 when the value is no
// LOB or the hook gives nothing. Release frees what was fetched.
struct val_lob_text_t {
    const char* text;
    u32 n;
    char* fetched;
};
i32 val_lob_text_get(const val_t* v, u32 max, val_lob_text_t* out);
void val_lob_text_release(val_lob_text_t* t);

// Range tests: 0, or -2502.
i32 val_int64_fits_int8(i64 n);
i32 val_int64_fits_int16(i64 n);
i32 val_int64_fits_int32(i64 n);
// 0 when -2^63 <= d < 2^63 (never for NaN).
i32 val_double_fits_int64(double d);
