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

// Status codes of interval arithmetic besides DTM_ERR_PRECISION (-2518 of
// dtm_datetime.h: a result field does not fit 32 bits, or a factor or
// divisor is not finite).
inline constexpr i32 DTM_ERR_DIVISION_BY_ZERO = -2503;
inline constexpr i32 DTM_ERR_BAD_INTERVAL_TYPE = -2515;  // the type word names no usable kind

// The five fields of a day-time interval by index, and what one unit of each
// holds of the next: a day 24 hours, an hour 60 minutes, a minute 60 seconds,
// a second 10^6 microseconds.
inline constexpr u32 DTM_IV_FIELD_DAYS = 0;
inline constexpr u32 DTM_IV_FIELD_HOURS = 1;
inline constexpr u32 DTM_IV_FIELD_MINUTES = 2;
inline constexpr u32 DTM_IV_FIELD_SECONDS = 3;
inline constexpr u32 DTM_IV_FIELD_MICROSECONDS = 4;
inline constexpr u32 DTM_IV_FIELDS = 5;

// The largest leading field that a literal of leading precision p may spell:
// 1, 9, 99, .. 999999999 for p = 0..9; 2147483647 for p = 10..15.
i32 dtm_interval_max_leading(u32 precision);

// The first and the last field of a day-time kind (the seconds kinds end
// with the microseconds); days..days for a kind of no day-time family.
u32 dtm_interval_kind_lead_field(u32 kind);
u32 dtm_interval_kind_last_field(u32 kind);
// 1 for the kinds that carry seconds: DAY TO SECOND, HOUR TO SECOND, MINUTE
// TO SECOND and SECOND.
int dtm_interval_kind_has_seconds(u32 kind);
// Splits a total counted in units of field last into the fields lead..last,
// each below its base but the leading one, all truncated toward zero (so
// all carry the total's sign); the other fields are 0.
void dtm_interval_split_total(i64 total, u32 lead, u32 last, i64 fields[DTM_IV_FIELDS]);
// Stores 64-bit fields into a record with the type word: 0, or
// DTM_ERR_PRECISION with out untouched when a field does not fit 32 bits.
i32 dtm_interval_dt_from_fields(const i64 fields[DTM_IV_FIELDS], dtm_interval_type_t type,
                                dtm_interval_dt_t* out);

// The type word of the result of combining two intervals: the kind that spans
// the fields of both, the larger fractional precision, and the leading
// precision of the operand whose leading field leads the result (the larger
// when both lead with the same field, the second's when neither does).
// 0, or DTM_ERR_BAD_INTERVAL_TYPE for a kind above 12.
i32 dtm_interval_result_type(dtm_interval_type_t type_a, dtm_interval_type_t type_b,
                             dtm_interval_type_t* out_type);
// A leading precision below 9 becomes 9; kind and fraction stay.
void dtm_interval_raise_precision(dtm_interval_type_t* type);

// Arithmetic. Each gives 0 with out written, or a negative status with out
// untouched. Year-month addition and multiplication raise the result's
// leading precision to 9; the others keep it.
i32 dtm_interval_ym_add(const dtm_interval_ym_t* a, const dtm_interval_ym_t* b, dtm_interval_ym_t* out);
i32 dtm_interval_ym_sub(const dtm_interval_ym_t* a, const dtm_interval_ym_t* b, dtm_interval_ym_t* out);
i32 dtm_interval_dt_add(const dtm_interval_dt_t* a, const dtm_interval_dt_t* b, dtm_interval_dt_t* out);
i32 dtm_interval_dt_sub(const dtm_interval_dt_t* a, const dtm_interval_dt_t* b, dtm_interval_dt_t* out);
i32 dtm_interval_ym_mul(const dtm_interval_ym_t* a, double factor, dtm_interval_ym_t* out);
i32 dtm_interval_ym_div(const dtm_interval_ym_t* a, double divisor, dtm_interval_ym_t* out);
i32 dtm_interval_dt_mul(const dtm_interval_dt_t* a, double factor, dtm_interval_dt_t* out);
i32 dtm_interval_dt_div(const dtm_interval_dt_t* a, double divisor, dtm_interval_dt_t* out);

// -1, 0 or 1: year-month by total months; day-time by total seconds, then
// by the microseconds. Totals are 64-bit.
i32 dtm_interval_ym_compare(const dtm_interval_ym_t* a, const dtm_interval_ym_t* b);
i32 dtm_interval_dt_compare(const dtm_interval_dt_t* a, const dtm_interval_dt_t* b);

// Normalisers, in place: 0, or DTM_ERR_PRECISION with the record untouched
// when a field would leave 32 bits.
// Fields of mixed signs are re-split from their total, by the kind's leading
// field, so that all carry the total's sign.
i32 dtm_interval_dt_normalize(dtm_interval_dt_t* dt);
// Each lower field of the kind carried into the next higher one.
i32 dtm_interval_dt_carry_up(dtm_interval_dt_t* dt);
// Writes the months of months_source (years x 12 + months) into out by out's
// kind; DTM_ERR_BAD_INTERVAL_TYPE for a kind of no year-month family.
i32 dtm_interval_ym_resplit(dtm_interval_ym_t* out, const dtm_interval_ym_t* months_source);
// Writes source into out by out's kind (out's kind 0: source's type word),
// lower fields below the kind's last field dropped; DTM_ERR_BAD_INTERVAL_TYPE
// for a kind of no day-time family.
i32 dtm_interval_dt_resplit(dtm_interval_dt_t* out, const dtm_interval_dt_t* source);

// Alternative forms with no caller in this system.
// Multiplies from the microseconds up, carrying whole units: 0, or
// DTM_ERR_PRECISION for a field that leaves 32 bits.
i32 dtm_interval_dt_mul_cascade(const dtm_interval_dt_t* a, double factor, dtm_interval_dt_t* out);
// trunc(value) split by divisor: 0, DTM_ERR_PRECISION for a value outside
// 32 bits, DTM_ERR_DIVISION_BY_ZERO for a divisor of 0.
i32 dtm_split_double(double value, i32 divisor, i32* quotient, i32* remainder);
// Divides the interval's total seconds.
i32 dtm_interval_dt_div_seconds(const dtm_interval_dt_t* a, double divisor, dtm_interval_dt_t* out);
