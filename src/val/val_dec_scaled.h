// The DEC8 form: a DEC held as a 64-bit integer, the number times 10 to the
// power of its scale, with precision and scale from the declared type. It is
// stored as those 8 bytes, least significant first.
#pragma once

#include "os/os_types.h"
#include "val/val_dec.h"

// The largest precision a scaled result may have: what 64 bits hold.
inline constexpr u32 DEC_SCALED_MAX_PREC = 18;
inline constexpr u32 DEC_SCALED_STORED_LEN = 8;

struct dec_scaled_t {
    u16 precision;
    u16 scale;
    i64 value;
};

// Entry p is 10^p for p 1 to 18; entry 0 is 0, so that only zero fits
// precision 0.
extern const i64 dec_pow10[DEC_SCALED_MAX_PREC + 1];

// Every operation with a status refuses a record whose precision passes 18,
// whose scale passes its precision, or whose value does not fit its
// precision (-2502).
i32 dec_scaled_load(dec_scaled_t* out, u32 precision, u32 scale, const u8* data);
i32 dec_scaled_load_minimal(dec_scaled_t* out, u32 precision, u32 scale, const u8* data);
i32 dec_scaled_load_trim(dec_scaled_t* out, u32 precision, u32 scale, const u8* data);
void dec_scaled_store(const dec_scaled_t* scaled, u8* data);
// In place, rounding half away from zero: 0, 114 or -2502.
i32 dec_scaled_rescale(dec_scaled_t* scaled, u32 precision, u32 scale);
i32 dec_scaled_add(const dec_scaled_t* a, const dec_scaled_t* b, dec_scaled_t* out);
i32 dec_scaled_sub(const dec_scaled_t* a, const dec_scaled_t* b, dec_scaled_t* out);
void dec_scaled_negate(const dec_scaled_t* src, dec_scaled_t* out);
int dec_scaled_compare(const dec_scaled_t* a, const dec_scaled_t* b);
// The integer part, truncated toward zero: 0, or 114 when digits were dropped.
i32 dec_scaled_to_int64(const dec_scaled_t* scaled, i64* out);
double dec_scaled_to_double(const dec_scaled_t* scaled);
dec_scaled_t dec_scaled_from_int32(dec_scaled_t* out, i32 v);
// Texts: 0, -2508 when the capacity (terminator included) is too small and
// nothing is written, -2502 for a record that is not a value.
i32 dec_scaled_to_text(const dec_scaled_t* scaled, char* buffer, u32 capacity);
i32 dec_scaled_to_text_lead_trim(dec_scaled_t* scaled, char* buffer, u32 capacity);
i32 dec_scaled_to_text_minimal(dec_scaled_t* scaled, char* buffer, u32 capacity);
i32 dec_scaled_to_dec_text(const dec_scaled_t* scaled, char* buffer, u32 capacity);
i32 dec_from_scaled(dec_t* out, const dec_scaled_t* scaled);
// Exact for a DEC(p, s) with p <= 18; a wider one is rounded to 18 digits
// keeping as much of its scale as fits: 0, 114 or -2502.
i32 dec_to_scaled(const dec_t* dec, dec_scaled_t* out);
