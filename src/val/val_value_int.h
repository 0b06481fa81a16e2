// Readers of a value's data shared by the comparison, conversion and copy
// code. Not for use outside src/val.
#pragma once

#include <cstring>

#include "dtm/dtm_datetime.h"
#include "dtm/dtm_store.h"
#include "util/util_byte.h"
#include "val/val_dec.h"
#include "val/val_dec_scaled.h"
#include "val/val_value.h"

// The type table: name, stored length and largest data length of every code
// the value layer knows, and its sets.
inline constexpr u8 VAL_SET_FIXED = 1;
inline constexpr u8 VAL_SET_NUMERIC = 2;
inline constexpr u8 VAL_SET_LOB = 4;
// Stored lengths that are the declared length (CHAR, BINARY) or follow from
// it (DEC).
inline constexpr u32 VAL_STORED_DECL = 0xFFFFFFFF;
inline constexpr u32 VAL_STORED_DEC = 0xFFFFFFFE;
inline constexpr const char* VAL_UNKNOWN_TYPE_NAME = "UNKNOWN DATATYPE";
inline constexpr u32 VAL_TYPE_CODES = VAL_TYPE_ANY + 1;

struct val_type_info_t {
    const char* name;
    u32 stored;
    u32 max_len;
    u8 sets;
};

struct val_type_table_t {
    val_type_info_t t[VAL_TYPE_CODES];
    constexpr val_type_table_t() : t() {
        for (auto& e : t) e = {VAL_UNKNOWN_TYPE_NAME, 0, 0, 0};
        auto set = [this](u32 code, const char* name, u32 stored, u32 max_len, u8 sets) {
            t[code] = {name, stored, max_len, sets};
        };
        const char* unknown = VAL_UNKNOWN_TYPE_NAME;
        const u8 fixed = VAL_SET_FIXED, number = VAL_SET_FIXED | VAL_SET_NUMERIC;
        set(VAL_TYPE_CHAR, "CHAR", VAL_STORED_DECL, VAL_TEXT_MAX, fixed);
        set(VAL_TYPE_CHAR_VARYING, "CHAR", 0, VAL_TEXT_MAX, 0);
        set(VAL_TYPE_VARCHAR, "VARCHAR", 0, VAL_TEXT_MAX, 0);
        set(VAL_TYPE_BIT, "BIT", 1, VAL_TEXT_MAX, number);
        set(VAL_TYPE_VARBIT, "VARBIT", 0, VAL_TEXT_MAX, 0);
        set(VAL_TYPE_TINYINT, "TINYINT", 1, VAL_SHORT_MAX, number);
        set(VAL_TYPE_SMALLINT, "SMALLINT", 2, VAL_SHORT_MAX, number);
        set(VAL_TYPE_INTEGER, "INTEGER", 4, VAL_SHORT_MAX, number);
        set(VAL_TYPE_BIGINT, "BIGINT", 8, VAL_SHORT_MAX, number);
        set(VAL_TYPE_DEC, "DEC", VAL_STORED_DEC, VAL_SHORT_MAX, number);
        set(VAL_TYPE_REAL, "REAL", 4, VAL_SHORT_MAX, number);
        set(VAL_TYPE_FLOAT, "FLOAT", 8, VAL_SHORT_MAX, number);
        set(VAL_TYPE_BLOB, "BLOB", 0, VAL_LOB_STORED_MAX, VAL_SET_LOB);
        set(VAL_TYPE_DATE, "DATE", 3, VAL_SHORT_MAX, fixed);
        set(VAL_TYPE_TIME, "TIME", 5, VAL_SHORT_MAX, fixed);
        set(VAL_TYPE_TIMESTAMP, "TIMESTAMP", 8, VAL_SHORT_MAX, fixed);
        set(VAL_TYPE_BINARY, "BINARY", VAL_STORED_DECL, VAL_TEXT_MAX, fixed);
        set(VAL_TYPE_VARBINARY, "VARBINARY", 0, VAL_TEXT_MAX, 0);
        set(VAL_TYPE_TEXT, "TEXT", 0, VAL_LOB_STORED_MAX, VAL_SET_LOB);
        // The interval codes are named by the kind in their type word.
        set(VAL_TYPE_INTERVAL_YM, unknown, 12, VAL_SHORT_MAX, fixed);
        set(VAL_TYPE_INTERVAL_DT, unknown, 24, VAL_SHORT_MAX, fixed);
        set(VAL_TYPE_DEC8, "DEC", 8, VAL_SHORT_MAX, number);
        set(VAL_TYPE_NULL, "NULL", 4, 0, fixed);
        set(VAL_TYPE_RESERVED31, unknown, 0, 0, fixed);
        set(VAL_TYPE_RESERVED32, unknown, 0, 0, fixed);
        set(VAL_TYPE_RESERVED33, unknown, 0, 0, fixed);
        set(VAL_TYPE_OBJTYPE, "OBJTYPE", 4, 0, fixed);
        set(VAL_TYPE_REF, "REF", 24, 0, fixed);
        set(VAL_TYPE_PAGE_ADDR, unknown, 6, 0, fixed);
        set(VAL_TYPE_ANY, unknown, 0, 0, fixed);
    }
};
inline constexpr val_type_table_t VAL_TYPES;

inline const val_type_info_t* val_type_info(u32 code) { return code < VAL_TYPE_CODES ? &VAL_TYPES.t[code] : nullptr; }

inline u32 val_fixed_len_of(u32 code, u32 decl_len) {
    const val_type_info_t* t = val_type_info(code);
    if (t == nullptr || (t->sets & VAL_SET_FIXED) == 0) return 0;
    if (t->stored == VAL_STORED_DECL) return decl_len;
    // (decl_len + 3) / 2 without wrapping a huge declared length.
    if (t->stored == VAL_STORED_DEC) return decl_len / 2 + 1 + (decl_len & 1);
    return t->stored;
}

inline u32 val_stored_len_of(u32 code, u32 decl_len) {
    switch (code) {
    case VAL_TYPE_CHAR_VARYING:
    case VAL_TYPE_VARCHAR:
    case VAL_TYPE_VARBINARY:
        return decl_len;
    case VAL_TYPE_VARBIT:
        return decl_len / 8 + (decl_len % 8 != 0 ? 1 : 0);
    case VAL_TYPE_BLOB:
    case VAL_TYPE_TEXT:
        return VAL_LOB_STORED_MAX;
    default:
        return val_fixed_len_of(code, decl_len);
    }
}

// n bytes from s to d, which do not overlap; the short copies of most
// values without a call, and never a byte outside either range.
inline void val_copy_bytes(u8* d, const u8* s, u32 n) {
    if (n >= 8 && n <= 16) {
        memcpy(d, s, 8);
        memcpy(d + n - 8, s + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        memcpy(d, s, 4);
        memcpy(d + n - 4, s + n - 4, 4);
    } else if (n < 4) {
        for (u32 i = 0; i < n; i++) d[i] = s[i];
    } else {
        memcpy(d, s, n);
    }
}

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
inline bool val_int_read(const val_t* v, i64* out) {
    switch (v->type) {
    case VAL_TYPE_BIT:
        if (!val_has_bytes(v, 1)) return false;
        *out = v->data[0];
        return true;
    case VAL_TYPE_TINYINT:
        if (!val_has_bytes(v, 1)) return false;
        *out = static_cast<i8>(v->data[0]);
        return true;
    case VAL_TYPE_SMALLINT:
        if (!val_has_bytes(v, 2)) return false;
        *out = static_cast<i16>(le_read_u16(v->data));
        return true;
    case VAL_TYPE_INTEGER:
        if (!val_has_bytes(v, 4)) return false;
        *out = static_cast<i32>(le_read_u32(v->data));
        return true;
    case VAL_TYPE_BIGINT:
        if (!val_has_bytes(v, 8)) return false;
        *out = static_cast<i64>(le_read_u64(v->data));
        return true;
    default:
        return false;
    }
}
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

// The interval record of an INTERVAL year-month or day-time value: false for
// a value of another code or without the record's bytes, so that nothing
// else is ever read as an interval.
inline bool val_interval_ym_get(const val_t* v, dtm_interval_ym_t* out) {
    if (v->type != VAL_TYPE_INTERVAL_YM || !val_has_bytes(v, DTM_INTERVAL_YM_STORED_SIZE)) return false;
    dtm_interval_ym_read(out, v->data);
    return true;
}
inline bool val_interval_dt_get(const val_t* v, dtm_interval_dt_t* out) {
    if (v->type != VAL_TYPE_INTERVAL_DT || !val_has_bytes(v, DTM_INTERVAL_DT_STORED_SIZE)) return false;
    dtm_interval_dt_read(out, v->data);
    return true;
}
// The record as the value's data, with its data length.
inline void val_interval_ym_put(val_t* v, const dtm_interval_ym_t* iv) {
    dtm_interval_ym_write(iv, v->data);
    v->data_len = DTM_INTERVAL_YM_STORED_SIZE;
}
inline void val_interval_dt_put(val_t* v, const dtm_interval_dt_t* iv) {
    dtm_interval_dt_write(iv, v->data);
    v->data_len = DTM_INTERVAL_DT_STORED_SIZE;
}
