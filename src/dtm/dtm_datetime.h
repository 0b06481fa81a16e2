// The unpacked date and time that the value code computes with: its build,
// checks, getters and checked setters, the leap-year rule, the current local
// time, and the precision checks of the interval records' leading fields.
#pragma once

#include <cstddef>

#include "dtm/dtm_interval.h"
#include "os/os_types.h"

// Status codes.
inline constexpr i32 DTM_ERR_BAD_DATETIME = -2512;   // a build or a date check refused the value
inline constexpr i32 DTM_ERR_PRECISION = -2518;      // a field does not fit its precision
inline constexpr i32 DTM_ERR_REFUSED = -1;           // a time check or a setter refused the value

// SQL type codes of the three date-time types.
inline constexpr i32 DTM_TYPE_DATE = 14;
inline constexpr i32 DTM_TYPE_TIME = 15;
inline constexpr i32 DTM_TYPE_DATETIME = 16;   // also named TIMESTAMP

// 12 bytes, 10 of them data, in this exact order: the value code hands the
// record around as three 32-bit words. Only dtm_datetime_build and the checked
// setters make records, so a record they made is valid. The two spare bytes
// carry nothing; no comparison or copy may depend on them.
struct dtm_datetime_t {
    u16 year;         // 1..9999
    u8 month;         // 1..12
    u8 day;           // 1..31
    u8 hour;          // 0..23
    u8 minute;        // 0..59
    u8 second;        // 0..59
    u8 usec[3];       // microsecond 0..999999, 24 bits, low byte first
    u8 spare[2];
};

static_assert(sizeof(dtm_datetime_t) == 12);
static_assert(offsetof(dtm_datetime_t, month) == 2 && offsetof(dtm_datetime_t, day) == 3);
static_assert(offsetof(dtm_datetime_t, hour) == 4 && offsetof(dtm_datetime_t, second) == 6);
static_assert(offsetof(dtm_datetime_t, usec) == 7 && offsetof(dtm_datetime_t, spare) == 10);

// Days of each month of a common year, indexed 1..12 (index 0 is 0), and the
// days before each month of a common year, indexed 1..12.
extern const u8 dtm_month_days[13];
extern const u16 dtm_days_before_month[13];

// Rules and checks.
int dtm_is_leap_year(i32 year);
// Days of the month, 29 for February of a leap year; 0 for a month outside 1..12.
i32 dtm_days_in_month(i32 year, i32 month);
// 0, or DTM_ERR_BAD_DATETIME. The all-zero date is invalid here.
i32 dtm_date_check(i32 year, i32 month, i32 day);
// 0, or DTM_ERR_REFUSED.
i32 dtm_time_check(i32 hour, i32 minute, i32 second, i32 microsecond);
// 0, or DTM_ERR_PRECISION when the leading field of the type word's kind has
// as many digits as its precision allows or more; 0 for a kind of the other family.
i32 dtm_interval_ym_check_precision(const dtm_interval_ym_t* iv, dtm_interval_type_t type);
i32 dtm_interval_dt_check_precision(const dtm_interval_dt_t* iv, dtm_interval_type_t type);
// 10 to the power n as a 32-bit unsigned product; 1 for n <= 0.
u32 dtm_pow10(i32 n);
// Decimal digits of the value; 0 for 0.
i32 dtm_digit_count(u16 value);

// Building and taking apart. The build gives 0, or DTM_ERR_BAD_DATETIME with
// out untouched; a date of 0, 0, 0 takes today's local date instead.
i32 dtm_datetime_build(dtm_datetime_t* out, i32 year, i32 month, i32 day, i32 hour, i32 minute,
                       i32 second, i32 microsecond);
void dtm_datetime_get_fields(dtm_datetime_t dt, i32* year, i32* month, i32* day, i32* hour,
                             i32* minute, i32* second, i32* microsecond);
void dtm_datetime_get_date(dtm_datetime_t dt, i32* year, i32* month, i32* day);
void dtm_datetime_get_time(dtm_datetime_t dt, i32* hour, i32* minute, i32* second, i32* microsecond);
i32 dtm_datetime_get_year(dtm_datetime_t dt);
i32 dtm_datetime_get_month(dtm_datetime_t dt);
i32 dtm_datetime_get_day(dtm_datetime_t dt);
i32 dtm_datetime_get_hour(dtm_datetime_t dt);
i32 dtm_datetime_get_minute(dtm_datetime_t dt);
i32 dtm_datetime_get_second(dtm_datetime_t dt);
i32 dtm_datetime_get_microsecond(dtm_datetime_t dt);

// Checked setters: 0 when stored, DTM_ERR_REFUSED with the record unchanged.
// The day is checked against the record's year and month, so set those first.
i32 dtm_datetime_set_year(dtm_datetime_t* dt, i32 year);
i32 dtm_datetime_set_month(dtm_datetime_t* dt, i32 month);
i32 dtm_datetime_set_day(dtm_datetime_t* dt, i32 day);
i32 dtm_datetime_set_hour(dtm_datetime_t* dt, i32 hour);
i32 dtm_datetime_set_minute(dtm_datetime_t* dt, i32 minute);
i32 dtm_datetime_set_second(dtm_datetime_t* dt, i32 second);
i32 dtm_datetime_set_microsecond(dtm_datetime_t* dt, i32 microsecond);

// Clock. Seconds since 1970-01-01 00:00:00 UTC.
i64 dtm_now_seconds();
// The current local date and time with at most precision (0..6, clamped)
// fractional digits; seconds and fraction come from one clock reading.
dtm_datetime_t dtm_datetime_now(i32 precision);

// The clock every "now" of the date code reads. By default the system's real
// time clock; a test sets a hook of its own and resets it with nullptr. The
// hook fills seconds since 1970 and nanoseconds (0..999999999).
typedef void (*dtm_clock_hook_t)(i64* seconds, i32* nanoseconds);
void dtm_clock_set_hook(dtm_clock_hook_t hook);
// One reading of the clock.
void dtm_clock_read(i64* seconds, i32* nanoseconds);
// The local calendar fields of a clock reading: year (full), month 1..12,
// day, hour, minute, second.
void dtm_clock_local(i64 seconds, i32* year, i32* month, i32* day, i32* hour, i32* minute, i32* second);
