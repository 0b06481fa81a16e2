// Copies of a value between tuples, records and work values, and the stores
// that put a number, a text or a date into a destination value in its
// stored form, with the destination's declared length, precision and scale.
// Memory comes from the caller's heap, which is freed whole; nothing here
// frees.
//
// Status codes: 0; -513 the heap gave no block; -2502 out of range (or LOB
// data whose extent is corrupt); -2505 a DEC text character with no nibble
// code; -2508 text or bytes cut; -2524 no date or time.
#pragma once

#include "dtm/dtm_datetime.h"
#include "os/os_types.h"
#include "util/util_arena.h"
#include "val/val_dec.h"
#include "val/val_dec_scaled.h"
#include "val/val_value.h"

// Copies.
// The deep copy: header, length, and the data in a buffer of the larger of
// the type's stored length and the data length (inline up to 4 bytes), so
// that the copy can later take any value of its type; a LOB handle's data
// by their checked extent; the cipher stream in a block of its own. On -513
// or -2502 the header and length are set and the data pointer may be null.
i32 val_copy_to_heap(val_t* dst, const val_t* src, arena_t* heap);
// Into the destination's buffer when *cap (its capacity; cap may be null
// for none) holds the data, else into a new block of the data's size, *cap
// updated. A sentinel or empty value copies header and length only. The
// cipher pointer is left as it was.
i32 val_copy_to_buf(val_t* dst, u32* cap, const val_t* src, arena_t* heap);
// The deep copy that keeps the destination's buffer (capacity *cap, as for
// val_copy_to_buf) when the copy fits it, else gives it one of the source
// type's largest length. The cipher pointer is left as it was.
i32 val_copy_to_heap_reuse(val_t* dst, u32* cap, const val_t* src, arena_t* heap);
// Data length and bytes only, into the destination's buffer (a LOB handle's
// data shared): 0, or -2508 with the destination unchanged when the data
// pass the destination's stored length.
i32 val_copy_shallow(val_t* dst, const val_t* src);
// Header and length; data of more than 4 bytes (and a sentinel's pointer)
// shared, shorter data copied inline.
void val_copy_ref(val_t* dst, const val_t* src);

// Stores. The destination's header is set and its buffer holds the type's
// stored length; each sets data_len.
void val_store_bit(val_t* v, u8 b);
void val_store_tinyint(val_t* v, i8 b);
void val_store_smallint(val_t* v, i16 n);
void val_store_integer(val_t* v, i32 n);
void val_store_bigint(val_t* v, i64 n);
// -2502 (nothing written) when the number is not finite in single precision.
i32 val_store_real(val_t* v, double f);
// -2502 (nothing written) for an infinite or NaN number.
i32 val_store_float(val_t* v, double d);
// Rounded half away from zero to the declared precision and scale, then
// packed: 0, -2502 (a header outside DEC(1..38), or no fit), -2505.
i32 val_store_dec(val_t* v, const dec_t* dec);
// Rescaled to the declared precision and scale: 0 (digits dropped or not),
// or -2502.
i32 val_store_dec8(val_t* v, const dec_scaled_t* scaled);
// Into a CHAR, blank-padded: -2508 with nothing changed when a byte past the
// declared length is neither a blank nor a zero byte.
i32 val_store_char(val_t* v, const void* text, u32 n);
// Into a varying CHAR or VARCHAR: cut to the declared length, -2508 when a
// cut byte is neither a blank nor a zero byte (the cut text stored).
i32 val_store_varchar(val_t* v, const void* text, u32 n);
// Into a BINARY, zero-padded: -2508 when a cut byte is not a blank (the cut
// bytes stored).
i32 val_store_binary(val_t* v, const void* bytes, u32 n);
// Into a VARBINARY: -2508 when cut (the cut bytes stored).
i32 val_store_varbinary(val_t* v, const void* bytes, u32 n);
// Into a DATE, TIME or TIMESTAMP: -2524 when the fields that the type's
// stored bytes would begin with are all zero (for a DATE year and month),
// -2520 for another type.
i32 val_store_datetime(val_t* v, dtm_datetime_t fields);
// -2502 when the number rounded to single precision is infinite or NaN.
i32 val_real_range_check(double d);
// Raw input into a value of any supported type: text for CHAR, VARCHAR, DEC
// and the date types (a date text that is empty makes the value NULL with
// 109), bytes in their stored form for the others. -1 for another type or
// for fewer bytes than a fixed-width type needs.
i32 val_store_from_bytes(val_t* v, const void* bytes, u32 n);
