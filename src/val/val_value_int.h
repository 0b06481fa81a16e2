// Readers of a value's data shared by the comparison, conversion and copy
// code. Not for use outside src/val.
#pragma once

#include "dtm/dtm_datetime.h"
#include "val/val_dec.h"
#include "val/val_dec_scaled.h"
#include "val/val_value.h"

// True when the value has at least n data bytes to read: a data pointer and
// a data length that is no sentinel and not below n.
inline bool val_has_bytes(const val_t* v, u32 n) {
    return v->data != nullptr && v->data_len >= n && !val_len_is_sentinel(v->data_len);
}

// The bytes of a character, binary or other varying value: none for a
// sentinel or a missing data pointer.
inline void val_span(const val_t* v, const u8** p, u32* n) {
    static const u8 empty = 0;
    if (v->data == nullptr || val_len_is_sentinel(v->data_len)) {
        *p = &empty;
        *n = 0;
        return;
    }
    *p = v->data;
    *n = v->data_len;
}

inline bool val_type_is_char(u32 code) { return code <= VAL_TYPE_VARCHAR; }
inline bool val_type_is_small_int(u32 code) { return code >= VAL_TYPE_TINYINT && code <= VAL_TYPE_INTEGER; }
inline bool val_type_is_binary(u32 code) { return code == VAL_TYPE_BINARY || code == VAL_TYPE_VARBINARY; }
inline bool val_type_is_datetime(u32 code) { return code >= VAL_TYPE_DATE && code <= VAL_TYPE_TIMESTAMP; }

// The integer of a BIT (zero-extended), TINYINT, SMALLINT, INTEGER or BIGINT
// (sign-extended); false for another type or missing bytes.
bool val_int_read(const val_t* v, i64* out);
// A REAL or FLOAT as a double; false for another type, missing bytes, or a
// number that is not finite.
bool val_approx_read(const val_t* v, double* out);
// A DEC's digit form as stored (dec_unpack); false for another type or
// bytes that hold no digit form.
bool val_dec_read(const val_t* v, dec_t* out);
// A DEC8 loaded with the value's precision and scale.
bool val_dec8_read(const val_t* v, dec_scaled_t* out);
// A DATE, TIME or TIMESTAMP unpacked by its own code.
bool val_datetime_read(const val_t* v, dtm_datetime_t* out);
