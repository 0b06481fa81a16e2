// Interval values: the type word that carries an interval's kind and its two
// precisions, and the in-memory records of the two interval families.
#pragma once

#include "os/os_types.h"

// The interval type word: bits 8-15 the kind, bits 4-7 the leading-field
// precision (digits allowed in the first field), bits 0-3 the precision of
// the fractional seconds (0 to 6). It is also the scale word of an interval
// value's descriptor.
typedef u32 dtm_interval_type_t;

// Kinds. 0 to 2 are year-month kinds, 3 to 12 day-time kinds.
inline constexpr u32 DTM_IV_YEAR = 0;
inline constexpr u32 DTM_IV_YEAR_TO_MONTH = 1;
inline constexpr u32 DTM_IV_MONTH = 2;
inline constexpr u32 DTM_IV_DAY = 3;
inline constexpr u32 DTM_IV_DAY_TO_HOUR = 4;
inline constexpr u32 DTM_IV_DAY_TO_MINUTE = 5;
inline constexpr u32 DTM_IV_DAY_TO_SECOND = 6;
inline constexpr u32 DTM_IV_HOUR = 7;
inline constexpr u32 DTM_IV_HOUR_TO_MINUTE = 8;
inline constexpr u32 DTM_IV_HOUR_TO_SECOND = 9;
inline constexpr u32 DTM_IV_MINUTE = 10;
inline constexpr u32 DTM_IV_MINUTE_TO_SECOND = 11;
inline constexpr u32 DTM_IV_SECOND = 12;
// What dtm_interval_leading_kind gives for a value that is no kind.
inline constexpr u32 DTM_IV_NONE = 13;

inline constexpr u32 dtm_interval_type_kind(dtm_interval_type_t t) { return (t >> 8) & 0xFF; }
inline constexpr u32 dtm_interval_type_lead_precision(dtm_interval_type_t t) { return (t >> 4) & 0xF; }
inline constexpr u32 dtm_interval_type_frac_precision(dtm_interval_type_t t) { return t & 0xF; }
inline constexpr dtm_interval_type_t dtm_interval_type_make(u32 kind, u32 lead, u32 frac) {
    return ((kind & 0xFF) << 8) | ((lead & 0xF) << 4) | (frac & 0xF);
}
inline constexpr bool dtm_interval_kind_is_ym(u32 kind) { return kind <= DTM_IV_MONTH; }
inline constexpr bool dtm_interval_kind_is_dt(u32 kind) { return kind >= DTM_IV_DAY && kind <= DTM_IV_SECOND; }

// Type words in use: the defaults of the two interval types, and the words
// of the temporaries that interval arithmetic computes in.
inline constexpr dtm_interval_type_t DTM_IV_TYPE_YM_DEFAULT = 406;    // YEAR(9) TO MONTH, fraction 6
inline constexpr dtm_interval_type_t DTM_IV_TYPE_DT_DEFAULT = 1686;   // DAY(9) TO SECOND(6)
inline constexpr dtm_interval_type_t DTM_IV_TYPE_MONTH_TEMP = 672;    // MONTH(10)
inline constexpr dtm_interval_type_t DTM_IV_TYPE_DT_TEMP = 1702;      // DAY(10) TO SECOND(6)

// A year-month interval. All fields of one value carry the same sign in
// normal form.
struct dtm_interval_ym_t {
    i32 years;
    i32 months;
    dtm_interval_type_t type;
};

// A day-time interval, same sign rule.
struct dtm_interval_dt_t {
    i32 days;
    i32 hours;
    i32 minutes;
    i32 seconds;
    i32 microseconds;
    dtm_interval_type_t type;
};

static_assert(sizeof(dtm_interval_ym_t) == 12);
static_assert(sizeof(dtm_interval_dt_t) == 24);

// Zero a whole record, type word included.
void dtm_interval_ym_clear(dtm_interval_ym_t* iv);
void dtm_interval_dt_clear(dtm_interval_dt_t* iv);

// The single-field kind of a kind's leading field (YEAR, MONTH, DAY, HOUR,
// MINUTE or SECOND); DTM_IV_NONE for a value that is no kind.
u32 dtm_interval_leading_kind(u32 kind);
