// Calendar arithmetic on the unpacked date-time: absolute day numbers and
// their inverse, moving a date by days, months and intervals, differences of
// two date-times, comparisons, the week day and the week of the year; and the
// small services around a date that the value code uses (day of the year,
// the day count of a number, fraction truncation, the calendar work record).
//
// Every addition rebuilds its result with dtm_datetime_build, which checks
// it: a result outside 0001-01-01..9999-12-31 or a day the month lacks gives
// DTM_ERR_BAD_DATETIME, and the output record is written only on success.
// Sums of fields are formed in 64 bits, so no interval field wraps a date.
#pragma once

#include "dtm/dtm_datetime.h"
#include "dtm/dtm_interval.h"
#include "os/os_types.h"

// Status codes besides those of dtm_datetime.h.
inline constexpr i32 DTM_ERR_KIND_NOT_ALLOWED = -2505;   // an interval kind the operation does not take

// Day numbers: 0001-01-01 is 366 and 9999-12-31 is 3652424; consecutive
// dates have consecutive numbers (the proleptic Gregorian calendar).
inline constexpr i64 DTM_DAY_NUMBER_MIN = 366;
inline constexpr i64 DTM_DAY_NUMBER_MAX = 3652424;
// What dtm_day_number_to_date gives in all three outputs for a number
// outside the calendar.
inline constexpr i32 DTM_DATE_NONE = 99;

// Units of dtm_datetime_diff_by_unit.
inline constexpr i32 DTM_UNIT_YEAR = 1;
inline constexpr i32 DTM_UNIT_MONTH = 2;
inline constexpr i32 DTM_UNIT_DAY = 3;
inline constexpr i32 DTM_UNIT_HOUR = 4;
inline constexpr i32 DTM_UNIT_MINUTE = 5;
inline constexpr i32 DTM_UNIT_SECOND = 6;
inline constexpr i32 DTM_UNIT_MICROSECOND = 7;

// The shared day counting of the packed and the unpacked forms. Months below
// 1 count as January and months above 12 as the end of the year, so a stored
// field of any value gives a defined count.
// Days of the year before the month, February counted by the leap rule.
i32 dtm_days_before(i64 year, i32 month);
// The day number of any date, year 0 and below included (no special case
// for the all-zero date): day counts of two dates subtract to the days
// between them.
i64 dtm_day_count(i64 year, i32 month, i64 day);
// 0 = Sunday .. 6 = Saturday; 0001-01-01 is a Monday.
i32 dtm_weekday_of(i64 year, i32 month, i64 day);

// Day numbers. An all-below-1 date gives 0.
i64 dtm_day_number(i32 year, i32 month, i32 day);
// The date of a day number; 99/99/99 for one outside 366..3652424.
void dtm_day_number_to_date(i64 n, i32* year, i32* month, i32* day);
// Moves a date by n days, in place; 99/99/99 when it leaves the calendar.
void dtm_date_add_days(i32* year, i32* month, i32* day, i64 n);

// Brings microseconds, seconds and minutes into their ranges by floor
// division, each carry added to the next field, then hours into 0..23; the
// hours' carry (negative for a borrow) is the result: the days to move.
i64 dtm_time_normalize(i64* hour, i64* minute, i64* second, i64* microsecond);
// Years and months of opposite signs are re-split from their total so that
// both carry its sign.
void dtm_fold_year_month_signs(i64* years, i64* months);
// Carries whole years out of the months so that a date's month is 1..12
// (a month of 0 becomes December of the year before).
void dtm_month_carry(i64* years, i64* months);

// DATE arithmetic: a number of days moves the date by its whole days
// (truncated toward zero); a year-month interval moves year and month and
// keeps the day; a day-time interval must be of kind DAY. The time fields
// are kept.
i32 dtm_date_add_number(const dtm_datetime_t* dt, double days, dtm_datetime_t* out);
i32 dtm_date_sub_number(const dtm_datetime_t* dt, double days, dtm_datetime_t* out);
i32 dtm_date_add_ym(const dtm_datetime_t* dt, const dtm_interval_ym_t* iv, dtm_datetime_t* out);
i32 dtm_date_sub_ym(const dtm_datetime_t* dt, const dtm_interval_ym_t* iv, dtm_datetime_t* out);
i32 dtm_date_add_dt(const dtm_datetime_t* dt, const dtm_interval_dt_t* iv, dtm_datetime_t* out);
i32 dtm_date_sub_dt(const dtm_datetime_t* dt, const dtm_interval_dt_t* iv, dtm_datetime_t* out);

// DATETIME arithmetic: a number of days moves the value by its whole days
// and the fraction of a day split into hours, minutes, seconds and
// microseconds (rounded to nearest, halves away from zero); a day-time
// interval moves it by all its fields.
i32 dtm_datetime_add_number(const dtm_datetime_t* dt, double days, dtm_datetime_t* out);
i32 dtm_datetime_sub_number(const dtm_datetime_t* dt, double days, dtm_datetime_t* out);
i32 dtm_datetime_add_ym(const dtm_datetime_t* dt, const dtm_interval_ym_t* iv, dtm_datetime_t* out);
i32 dtm_datetime_sub_ym(const dtm_datetime_t* dt, const dtm_interval_ym_t* iv, dtm_datetime_t* out);
i32 dtm_datetime_add_dt(const dtm_datetime_t* dt, const dtm_interval_dt_t* iv, dtm_datetime_t* out);
i32 dtm_datetime_sub_dt(const dtm_datetime_t* dt, const dtm_interval_dt_t* iv, dtm_datetime_t* out);

// TIME arithmetic: the time of day moves round the clock; the interval's days
// and the day carry are dropped, and the result is that time of today.
i32 dtm_time_add_dt(const dtm_datetime_t* dt, const dtm_interval_dt_t* iv, dtm_datetime_t* out);
i32 dtm_time_sub_dt(const dtm_datetime_t* dt, const dtm_interval_dt_t* iv, dtm_datetime_t* out);

// b - a counted in a unit (DTM_UNIT_*); -1 for another unit. Years and months
// ignore the lower fields; the others count whole days by day number.
i64 dtm_datetime_diff_by_unit(i32 unit, dtm_datetime_t a, dtm_datetime_t b);
// x - y as a year-month interval of the type word's kind: 0, or
// DTM_ERR_BAD_INTERVAL_TYPE with out untouched.
i32 dtm_datetime_diff_ym(const dtm_datetime_t* x, const dtm_datetime_t* y, dtm_interval_ym_t* out,
                         dtm_interval_type_t type);
// x - y as a day-time interval of the type word's kind, counted in the kind's
// smallest unit and split: 0; DTM_ERR_BAD_INTERVAL_TYPE; DTM_ERR_PRECISION when
// a field does not fit 32 bits or the leading field its precision. out is
// written only on 0.
i32 dtm_datetime_diff_dt(const dtm_datetime_t* x, const dtm_datetime_t* y, dtm_interval_dt_t* out,
                         dtm_interval_type_t type);
// Day number of x's date minus that of y's.
i32 dtm_datetime_day_diff(dtm_datetime_t x, dtm_datetime_t y);
// The day difference plus the difference of the times of day in whole
// seconds over 86400 (microseconds not counted).
double dtm_datetime_diff_days(const dtm_datetime_t* x, const dtm_datetime_t* y);

// -1, 0 or 1, from the most significant field.
i32 dtm_datetime_compare(dtm_datetime_t a, dtm_datetime_t b);
i32 dtm_date_compare(dtm_datetime_t a, dtm_datetime_t b);
i32 dtm_time_compare(dtm_datetime_t a, dtm_datetime_t b);

// 0 = Sunday .. 6 = Saturday.
i32 dtm_weekday(const dtm_datetime_t* dt);
// Weeks begin on Sunday; the days of 1 January's week are week 1.
i32 dtm_week_of_year(const dtm_datetime_t* dt);

// Zero the date fields or the time fields.
void dtm_datetime_clear_date(dtm_datetime_t* dt);
void dtm_datetime_clear_time(dtm_datetime_t* dt);

// The day of the year, 1 January being 1.
i32 dtm_day_of_year(dtm_datetime_t dt);
// Month and day of a day of the year; the month, or 0 with month and day
// untouched for a day outside the year.
i32 dtm_day_of_year_to_month_day(i32 day_of_year, i32 year, i32* month, i32* day);
// The date check, then the time check: 0, DTM_ERR_BAD_DATETIME or DTM_ERR_REFUSED.
i32 dtm_datetime_check(dtm_datetime_t dt);
// 1900-01-01 plus days, time 00:00:00: 0, or DTM_ERR_BAD_DATETIME with out
// untouched when that leaves the calendar.
i32 dtm_date_from_day_count(i64 days, dtm_datetime_t* out);
// Hours, minutes and seconds of a number of seconds of the day.
void dtm_seconds_split(i32 seconds, i32* hour, i32* minute, i32* second);
// Microseconds with their digits below precision (0..6) cleared.
i32 dtm_fraction_truncate(i32 microseconds, i32 precision);
void dtm_datetime_truncate_fraction(dtm_datetime_t* dt, i32 precision);

// The calendar work record: 22 words. The words named after_* and the
// spare ones carry nothing of their own.
struct dtm_calendar_rec_t {
    u32 year;
    u32 month;
    u32 day;
    u32 hour;
    u32 minute;
    u32 second;
    u32 microsecond;
    u32 spare;
    u32 further[4];
    u32 weekday;   // 1 = Sunday .. 7 = Saturday
    u32 after_weekday;
    u32 day_of_year;
    u32 after_day_of_year;
    u32 week_of_year;
    u32 after_week[2];
    u32 seconds_of_day;
    u32 after_seconds;
    u32 reserved;
};
static_assert(sizeof(dtm_calendar_rec_t) == 22 * 4);

// Sets the record to the first day of the current month, 00:00:00, with its
// week day, day of the year, week of the year (day of the year / 7 + 1) and
// seconds of the day: 0, or the build's status with the record untouched.
i32 dtm_calendar_rec_init(dtm_calendar_rec_t* rec);
// hour x 3600 + minute x 60 + second.
u32 dtm_calendar_rec_seconds(const dtm_calendar_rec_t* rec);
