// CAST: a source value converted into the type, length, precision and scale
// of a destination value, and the re-split of an interval into the fields of
// another interval qualifier.
//
// The conversion-permitted table decides which pairs convert: entry 1 pairs
// follow the strict rules, entry 2 pairs only the loose ones (numbers and
// text to the interval types, VARBIT and code 13 to the character types).
// The destination's header is set by the caller and its buffer holds the
// destination type's stored length.
//
// Statuses: 0; 109 the source text was empty and the destination became
// NULL; 114 digits dropped; -513 no memory in the pool; -2502 out of range
// (or corrupt LOB data); -2504 bad hexadecimal digit; -2505 the source
// cannot give this interval; -2508 cut, or no destination buffer; -2511 bad
// digit text; -2512 a date outside the calendar; -2513 the interval does
// not convert without loss; -2515 bad interval text or type word; -2518 an
// interval field beyond its precision or 32 bits; -2520 not permitted or not
// convertible; -2524 no date. On a negative status the destination is left
// as it was, except where a store writes before it reports (the cut
// character, BINARY and VARBINARY values, and the year-month interval
// written before its precision check).
#pragma once

#include "os/os_types.h"
#include "val/val_value.h"

// 23 x 23 entries, row the destination code, column the source code: 0 not
// permitted, 1 permitted, 2 permitted only when not strict.
extern const i32 val_cast_table[VAL_TYPE_TABLE_COUNT * VAL_TYPE_TABLE_COUNT];

// 1 when a CAST of src into dest is permitted (strict: entries 1 only).
int val_cast_permitted(const val_t* dest, const val_t* src, u32 strict);
// The same on type words; lengths and scales do not take part.
int dtype_cast_permitted(u32 src_code, u32 src_len, u32 src_scale, u32 dest_code, u32 dest_len, u32 dest_scale,
                         u32 strict);
i32 val_cast(val_t* dest, const val_t* src);
// An interval re-split into the destination's qualifier (a type word of 0
// takes the source's).
i32 val_cast_interval_ym(val_t* dest, const val_t* src);
i32 val_cast_interval_dt(val_t* dest, const val_t* src);
