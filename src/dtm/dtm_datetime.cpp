/*
 * Validates, assembles and reads back the unpacked date-time record, and reads the clock.
 * dtm_datetime_build runs the date check and then the time check, and writes through
 * datetime_store only when both pass. Each setter checks one field; the day is checked against the
 * year and month already in the record. Every reading of now goes through dtm_clock_read, which
 * uses the process-wide hook when one is set and the system real-time clock otherwise;
 * dtm_clock_local turns its seconds into local calendar fields. The precision checks bound an
 * interval's leading field by a power of ten.
 */
#include "dtm/dtm_datetime.h"

#include <atomic>
#include <cstring>
#include <ctime>

// Index 0 is a filler so that a month number indexes the table directly; February holds 28, and
// dtm_days_in_month adds the leap day.
const u8 dtm_month_days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Entry m is the sum of dtm_month_days[1..m-1], for example 59 for March; no leap day is included.
const u16 dtm_days_before_month[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

namespace {

// The only state the file shares. It is atomic so that a hook set on one thread is seen whole by a
// clock read on another; nullptr selects the system clock.
std::atomic<dtm_clock_hook_t> g_clock_hook{nullptr};

// Tests against a leading-field precision. A 32-bit field never reaches
// 10^10, so precisions of 10 and more (the temporaries') allow any value.
i32 precision_check(i32 value, u32 precision) {
    // This also keeps dtm_pow10 below 10^10, which a u32 product cannot hold.
    if (precision >= 10) return 0;
    // Widening before the negation keeps INT32_MIN representable. The bound is 10^p on the
    // magnitude: with precision 2, 99 and -99 pass while 100 and -100 fail.
    i64 magnitude = value < 0 ? -static_cast<i64>(value) : value;
    return magnitude >= static_cast<i64>(dtm_pow10(static_cast<i32>(precision))) ? DTM_ERR_PRECISION : 0;
}

void usec_store(dtm_datetime_t* dt, u32 us) {
    // Stored low byte first, which is the order dtm_datetime_get_microsecond reads back; 999999 is
    // below 2^20, so the three bytes hold any valid value.
    dt->usec[0] = static_cast<u8>(us & 0xFF);
    dt->usec[1] = static_cast<u8>((us >> 8) & 0xFF);
    dt->usec[2] = static_cast<u8>((us >> 16) & 0xFF);
}

// Stores fields that are known to be in range.
void datetime_store(dtm_datetime_t* out, i32 y, i32 m, i32 d, i32 h, i32 mi, i32 s, i32 us) {
    // There are no checks here, and the narrowing casts would cut an out-of-range value, so only
    // checked or clock-derived fields may come here.
    out->year = static_cast<u16>(y);
    out->month = static_cast<u8>(m);
    out->day = static_cast<u8>(d);
    out->hour = static_cast<u8>(h);
    out->minute = static_cast<u8>(mi);
    out->second = static_cast<u8>(s);
    usec_store(out, static_cast<u32>(us));
}

// A checked setter of a one-byte field.
i32 byte_set(dtm_datetime_t* dt, u8 dtm_datetime_t::*field, i32 value, i32 low, i32 high) {
    // The value is refused before anything is written, so the record is unchanged on failure; the
    // member pointer lets the month, hour, minute and second setters share one range check.
    if (dt == nullptr || value < low || value > high) return DTM_ERR_REFUSED;
    dt->*field = static_cast<u8>(value);
    return 0;
}

}  // namespace

int dtm_is_leap_year(i32 year) {
    // The rule is applied to the magnitude, so year -4 counts as leap just as year 4 does; year 0
    // is leap because 0 % 400 is 0.
    i64 y = year < 0 ? -static_cast<i64>(year) : year;
    return (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 1 : 0;
}

i32 dtm_days_in_month(i32 year, i32 month) {
    // This guards the table index; dtm_date_check relies on the 0 to reject every day of a bad
    // month.
    if (month < 1 || month > 12) return 0;
    if (month == 2 && dtm_is_leap_year(year)) return 29;
    return dtm_month_days[month];
}

i32 dtm_date_check(i32 year, i32 month, i32 day) {
    // Year 0 fails here, and so does the all-zero date; only the build gives that date a meaning
    // of its own.
    if (year < 1 || year > 9999 || month < 1 || month > 12) return DTM_ERR_BAD_DATETIME;
    if (day < 1 || day > dtm_days_in_month(year, month)) return DTM_ERR_BAD_DATETIME;
    return 0;
}

i32 dtm_time_check(i32 hour, i32 minute, i32 second, i32 microsecond) {
    if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60 ||
        microsecond < 0 || microsecond > 999999)
        return DTM_ERR_REFUSED;
    return 0;
}

i32 dtm_interval_ym_check_precision(const dtm_interval_ym_t* iv, dtm_interval_type_t type) {
    if (iv == nullptr) return 0;
    u32 p = dtm_interval_type_lead_precision(type);
    // The leading field is years for YEAR and YEAR TO MONTH and months only for MONTH; a day-time
    // kind passes unchecked.
    switch (dtm_interval_type_kind(type)) {
        case DTM_IV_YEAR:
        case DTM_IV_YEAR_TO_MONTH:
            return precision_check(iv->years, p);
        case DTM_IV_MONTH:
            return precision_check(iv->months, p);
        default:
            return 0;
    }
}

i32 dtm_interval_dt_check_precision(const dtm_interval_dt_t* iv, dtm_interval_type_t type) {
    if (iv == nullptr) return 0;
    u32 p = dtm_interval_type_lead_precision(type);
    // Going through the leading kind lets every combined kind, such as HOUR TO SECOND, test the
    // field it starts with.
    switch (dtm_interval_leading_kind(dtm_interval_type_kind(type))) {
        case DTM_IV_DAY:
            return precision_check(iv->days, p);
        case DTM_IV_HOUR:
            return precision_check(iv->hours, p);
        case DTM_IV_MINUTE:
            return precision_check(iv->minutes, p);
        case DTM_IV_SECOND:
            return precision_check(iv->seconds, p);
        default:
            return 0;
    }
}

u32 dtm_pow10(i32 n) {
    u32 r = 1;
    // The callers in this file pass 0..9; for n <= 0 the loop does not run.
    for (i32 i = 0; i < n; i++) r *= 10;
    return r;
}

i32 dtm_digit_count(u16 value) {
    i32 n = 0;
    // Counts divisions until the value reaches zero: 2024 gives 4.
    for (u32 v = value; v != 0; v /= 10) n++;
    return n;
}

i32 dtm_datetime_build(dtm_datetime_t* out, i32 year, i32 month, i32 day, i32 hour, i32 minute,
                       i32 second, i32 microsecond) {
    if (out == nullptr) return DTM_ERR_BAD_DATETIME;
    // A failed date check is accepted only for the all-zero date; any other invalid date is
    // refused before the clock is read.
    if (dtm_date_check(year, month, day) != 0) {
        if (year != 0 || month != 0 || day != 0) return DTM_ERR_BAD_DATETIME;
        // A date-less time is that time of today.
        i64 now = dtm_now_seconds();
        i32 h, mi, s;
        // Only the date of the reading is used; its time goes to h, mi and s and is discarded, so
        // the caller's time fields are kept.
        dtm_clock_local(now, &year, &month, &day, &h, &mi, &s);
    }
    // The time check's DTM_ERR_REFUSED is reported as DTM_ERR_BAD_DATETIME, so the build has a
    // single failure code; out has not been written yet.
    if (dtm_time_check(hour, minute, second, microsecond) != 0) return DTM_ERR_BAD_DATETIME;
    datetime_store(out, year, month, day, hour, minute, second, microsecond);
    return 0;
}

void dtm_datetime_get_date(dtm_datetime_t dt, i32* year, i32* month, i32* day) {
    if (year != nullptr) *year = dt.year;
    if (month != nullptr) *month = dt.month;
    if (day != nullptr) *day = dt.day;
}

void dtm_datetime_get_time(dtm_datetime_t dt, i32* hour, i32* minute, i32* second, i32* microsecond) {
    if (hour != nullptr) *hour = dt.hour;
    if (minute != nullptr) *minute = dt.minute;
    if (second != nullptr) *second = dt.second;
    if (microsecond != nullptr) *microsecond = dtm_datetime_get_microsecond(dt);
}

void dtm_datetime_get_fields(dtm_datetime_t dt, i32* year, i32* month, i32* day, i32* hour,
                             i32* minute, i32* second, i32* microsecond) {
    dtm_datetime_get_date(dt, year, month, day);
    dtm_datetime_get_time(dt, hour, minute, second, microsecond);
}

i32 dtm_datetime_get_year(dtm_datetime_t dt) { return dt.year; }
i32 dtm_datetime_get_month(dtm_datetime_t dt) { return dt.month; }
i32 dtm_datetime_get_day(dtm_datetime_t dt) { return dt.day; }
i32 dtm_datetime_get_hour(dtm_datetime_t dt) { return dt.hour; }
i32 dtm_datetime_get_minute(dtm_datetime_t dt) { return dt.minute; }
i32 dtm_datetime_get_second(dtm_datetime_t dt) { return dt.second; }
i32 dtm_datetime_get_microsecond(dtm_datetime_t dt) {
    return static_cast<i32>(dt.usec[0] | (static_cast<u32>(dt.usec[1]) << 8) | (static_cast<u32>(dt.usec[2]) << 16));
}

i32 dtm_datetime_set_year(dtm_datetime_t* dt, i32 year) {
    if (dt == nullptr || year < 1 || year > 9999) return DTM_ERR_REFUSED;
    dt->year = static_cast<u16>(year);
    return 0;
}

i32 dtm_datetime_set_month(dtm_datetime_t* dt, i32 month) {
    return byte_set(dt, &dtm_datetime_t::month, month, 1, 12);
}

i32 dtm_datetime_set_day(dtm_datetime_t* dt, i32 day) {
    // With year 2023 and month 2 stored, 29 is refused and 28 is stored.
    if (dt == nullptr || dtm_date_check(dt->year, dt->month, day) != 0) return DTM_ERR_REFUSED;
    dt->day = static_cast<u8>(day);
    return 0;
}

i32 dtm_datetime_set_hour(dtm_datetime_t* dt, i32 hour) {
    return byte_set(dt, &dtm_datetime_t::hour, hour, 0, 23);
}

i32 dtm_datetime_set_minute(dtm_datetime_t* dt, i32 minute) {
    return byte_set(dt, &dtm_datetime_t::minute, minute, 0, 59);
}

i32 dtm_datetime_set_second(dtm_datetime_t* dt, i32 second) {
    return byte_set(dt, &dtm_datetime_t::second, second, 0, 59);
}

i32 dtm_datetime_set_microsecond(dtm_datetime_t* dt, i32 microsecond) {
    if (dt == nullptr || microsecond < 0 || microsecond > 999999) return DTM_ERR_REFUSED;
    usec_store(dt, static_cast<u32>(microsecond));
    return 0;
}

void dtm_clock_set_hook(dtm_clock_hook_t hook) { g_clock_hook.store(hook); }

void dtm_clock_read(i64* seconds, i32* nanoseconds) {
    i64 s = 0;
    i32 ns = 0;
    // The hook is loaded once, so a concurrent dtm_clock_set_hook cannot change it between the
    // test and the call.
    dtm_clock_hook_t hook = g_clock_hook.load();
    if (hook != nullptr) {
        hook(&s, &ns);
    } else {
        struct timespec ts;
        // If the read fails, seconds and nanoseconds stay 0.
        if (clock_gettime(CLOCK_REALTIME, &ts) == 0) {
            s = ts.tv_sec;
            ns = static_cast<i32>(ts.tv_nsec);
        }
    }
    // Nanoseconds out of range, for example from a hook, are replaced by 0 rather than passed on.
    if (ns < 0 || ns > 999999999) ns = 0;
    if (seconds != nullptr) *seconds = s;
    if (nanoseconds != nullptr) *nanoseconds = ns;
}

void dtm_clock_local(i64 seconds, i32* year, i32* month, i32* day, i32* hour, i32* minute, i32* second) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    // localtime_r applies the process's time zone.
    if (localtime_r(&t, &tm) == nullptr) {
        // Only a clock far outside the calendar gets here; take the epoch.
        memset(&tm, 0, sizeof tm);
        tm.tm_year = 70;
        tm.tm_mday = 1;
    }
    if (year != nullptr) *year = tm.tm_year + 1900;
    if (month != nullptr) *month = tm.tm_mon + 1;
    if (day != nullptr) *day = tm.tm_mday;
    if (hour != nullptr) *hour = tm.tm_hour;
    if (minute != nullptr) *minute = tm.tm_min;
    if (second != nullptr) *second = tm.tm_sec;
}

i64 dtm_now_seconds() {
    i64 s;
    dtm_clock_read(&s, nullptr);
    return s;
}

dtm_datetime_t dtm_datetime_now(i32 precision) {
    if (precision < 0) precision = 0;
    if (precision > 6) precision = 6;
    i64 s;
    i32 ns;
    dtm_clock_read(&s, &ns);
    i32 y, m, d, h, mi, sec;
    dtm_clock_local(s, &y, &m, &d, &h, &mi, &sec);
    // q is 10^(6 - precision). At precision 2, q is 10000 and 123000 microseconds become 120000,
    // which clears the digits past the second.
    u32 q = dtm_pow10(6 - precision);
    u32 us = static_cast<u32>(ns / 1000000) * 1000;
    us = us / q * q;
    dtm_datetime_t dt;
    // Zeroing first leaves the spare bytes at 0.
    memset(&dt, 0, sizeof dt);
    // The fields come from the clock: no checks.
    datetime_store(&dt, y, m, d, h, mi, sec, static_cast<i32>(us));
    return dt;
}
