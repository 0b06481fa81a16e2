/*
 * Calendar arithmetic on date-time values: day numbers, weekdays and weeks, moves by numbers of
 * days and by intervals, differences and comparisons. Day and day-time moves unpack a value into
 * 64-bit fields with fields_of, add the signed amounts, carry time overflow into days with
 * dtm_time_normalize, move the date through its day number and repack with dtm_datetime_build
 * through rebuild, which refuses any field beyond 32 bits. Year-month moves instead fold and carry
 * the year and month and keep the day. Each add and sub pair shares one helper whose sign argument
 * is 1 or -1.
 */
#include "dtm/dtm_calendar.h"

#include <cmath>
#include <cstring>

#include "dtm/dtm_interval.h"

namespace {

// Floor division for a positive b: a = -1, b = 4 gives -((1 + 3) / 4) = -1 where a / b gives 0;
// every caller here passes a positive divisor.
i64 floor_div(i64 a, i64 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Leap years among 1..n, continued below 1 so that differences of it count
// the leap years of any range.
i64 leaps_through(i64 n) { return floor_div(n, 4) - floor_div(n, 100) + floor_div(n, 400); }

// Negative years are judged by their absolute value, so -4 is leap like 4.
int is_leap(i64 year) {
    i64 y = year < 0 ? -year : year;
    return (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 1 : 0;
}

// A field that must be an i32 before it reaches the build.
bool fits_i32(i64 v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Rebuilds a result from 64-bit fields; whatever lies outside 32 bits is no
// date at all.
i32 rebuild(dtm_datetime_t* out, i64 y, i64 m, i64 d, i64 h, i64 mi, i64 s, i64 us) {
    if (!fits_i32(y) || !fits_i32(m) || !fits_i32(d) || !fits_i32(h) || !fits_i32(mi) || !fits_i32(s) ||
        !fits_i32(us))
        return DTM_ERR_BAD_DATETIME;
    return dtm_datetime_build(out, static_cast<i32>(y), static_cast<i32>(m), static_cast<i32>(d),
                              static_cast<i32>(h), static_cast<i32>(mi), static_cast<i32>(s), static_cast<i32>(us));
}

struct fields64 {
    i64 y, m, d, h, mi, s, us;
};

fields64 fields_of(const dtm_datetime_t* dt) {
    i32 y, m, d, h, mi, s, us;
    dtm_datetime_get_fields(*dt, &y, &m, &d, &h, &mi, &s, &us);
    return {y, m, d, h, mi, s, us};
}

// The date of f moved by n days, then the whole value rebuilt.
i32 move_days_and_build(fields64 f, i64 n, dtm_datetime_t* out) {
    // The date fields are narrowed to i32 for dtm_date_add_days, so a wider one fails here before
    // the move.
    if (!fits_i32(f.y) || !fits_i32(f.m) || !fits_i32(f.d)) return DTM_ERR_BAD_DATETIME;
    i32 y = static_cast<i32>(f.y), m = static_cast<i32>(f.m), d = static_cast<i32>(f.d);
    dtm_date_add_days(&y, &m, &d, n);
    return rebuild(out, y, m, d, f.h, f.mi, f.s, f.us);
}

// A number of days that no move inside the calendar can exceed.
bool days_number_ok(double x) { return std::isfinite(x) && std::fabs(x) <= static_cast<double>(DTM_DAY_NUMBER_MAX); }

i32 date_number(const dtm_datetime_t* dt, double x, i64 sign, dtm_datetime_t* out) {
    if (dt == nullptr || out == nullptr || !days_number_ok(x)) return DTM_ERR_BAD_DATETIME;
    // std::trunc drops the fraction toward zero, so 2.9 days moves two days and, with sign -1, two
    // days back.
    return move_days_and_build(fields_of(dt), sign * static_cast<i64>(std::trunc(x)), out);
}

i32 datetime_number(const dtm_datetime_t* dt, double x, i64 sign, dtm_datetime_t* out) {
    if (dt == nullptr || out == nullptr || !days_number_ok(x)) return DTM_ERR_BAD_DATETIME;
    // The fraction is split into hours, minutes and seconds by successive truncation, each part
    // keeping the sign of x: x = 1.75 gives whole 1 and h 18, nothing below, so 1 day 18 hours are
    // added.
    double whole = std::trunc(x);
    double f = x - whole;
    double h24 = f * 24;
    double h = std::trunc(h24);
    double mf = (h24 - h) * 60;
    double mi = std::trunc(mf);
    double sf = (mf - mi) * 60;
    double s = std::trunc(sf);
    // Rounded alike for both signs, so that adding -x is subtracting x.
    double us = std::round((sf - s) * 1e6);
    fields64 v = fields_of(dt);
    v.h += sign * static_cast<i64>(h);
    v.mi += sign * static_cast<i64>(mi);
    v.s += sign * static_cast<i64>(s);
    v.us += sign * static_cast<i64>(us);
    // Normalizing lets negative parts borrow: 03:00 with x = -0.25 gives hour -3, which becomes 21
    // with a carry of -1 day added to whole below; a rounded microsecond count of 1000000 also
    // carries here.
    i64 carry = dtm_time_normalize(&v.h, &v.mi, &v.s, &v.us);
    return move_days_and_build(v, sign * static_cast<i64>(whole) + carry, out);
}

i32 ym_move(const dtm_datetime_t* dt, const dtm_interval_ym_t* iv, i64 sign, dtm_datetime_t* out) {
    if (dt == nullptr || iv == nullptr || out == nullptr) return DTM_ERR_BAD_DATETIME;
    fields64 v = fields_of(dt);
    i64 years = v.y + sign * iv->years, months = v.m + sign * iv->months;
    // Example: 2020-01 minus 2 months gives 2020 and -1; folding makes 24239 months, that is 2019
    // and 11. 2020-03 minus 3 months leaves months 0, which the carry turns into 12 of 2019.
    dtm_fold_year_month_signs(&years, &months);
    dtm_month_carry(&years, &months);
    return rebuild(out, years, months, v.d, v.h, v.mi, v.s, v.us);
}

i32 date_dt_move(const dtm_datetime_t* dt, const dtm_interval_dt_t* iv, i64 sign, dtm_datetime_t* out) {
    if (dt == nullptr || iv == nullptr || out == nullptr) return DTM_ERR_BAD_DATETIME;
    // Only the interval's days field is read for a date.
    if (dtm_interval_type_kind(iv->type) != DTM_IV_DAY) return DTM_ERR_KIND_NOT_ALLOWED;
    return move_days_and_build(fields_of(dt), sign * iv->days, out);
}

// The time fields of dt moved by the interval's lower fields; the day carry.
i64 time_move(fields64* v, const dtm_interval_dt_t* iv, i64 sign) {
    v->h += sign * iv->hours;
    v->mi += sign * iv->minutes;
    v->s += sign * iv->seconds;
    v->us += sign * iv->microseconds;
    return dtm_time_normalize(&v->h, &v->mi, &v->s, &v->us);
}

i32 datetime_dt_move(const dtm_datetime_t* dt, const dtm_interval_dt_t* iv, i64 sign, dtm_datetime_t* out) {
    if (dt == nullptr || iv == nullptr || out == nullptr) return DTM_ERR_BAD_DATETIME;
    fields64 v = fields_of(dt);
    // The time carry, for instance +1 when 23:30 plus 45 minutes reaches 00:15, joins the
    // interval's days before the date moves.
    i64 carry = time_move(&v, iv, sign);
    return move_days_and_build(v, sign * iv->days + carry, out);
}

i32 time_dt_move(const dtm_datetime_t* dt, const dtm_interval_dt_t* iv, i64 sign, dtm_datetime_t* out) {
    if (dt == nullptr || iv == nullptr || out == nullptr) return DTM_ERR_BAD_DATETIME;
    fields64 v = fields_of(dt);
    // The day carry is dropped, so the time wraps within a day: 23:00 plus 2 hours gives 01:00.
    time_move(&v, iv, sign);
    // A date of 0, 0, 0 makes the build take today's date.
    return rebuild(out, 0, 0, 0, v.h, v.mi, v.s, v.us);
}

i32 sign_of(i64 d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

}  // namespace

i32 dtm_days_before(i64 year, i32 month) {
    // Months outside 1 to 12 clamp: below 1 no days have passed, above 12 the whole year has.
    if (month < 1) return 0;
    if (month > 12) return 365 + is_leap(year);
    return dtm_days_before_month[month] + ((month > 2 && is_leap(year)) ? 1 : 0);
}

i64 dtm_day_count(i64 year, i32 month, i64 day) {
    // 0001-01-01 gives 365 + 0 + 0 + 1 = 366: year 0 counts as a year of 365 days and
    // leaps_through(0) is 0.
    return year * 365 + leaps_through(year - 1) + dtm_days_before(year, month) + day;
}

i32 dtm_weekday_of(i64 year, i32 month, i64 day) {
    i64 n = dtm_days_before(year, month) + day;
    i64 p = year - 1;
    // The divisions truncate toward zero, and the final step keeps the result in 0 to 6 when t is
    // negative. For year 2000 with n = 61: p = 1999, t = 61 + 1999 + 499 - 19 + 4 = 2544, result
    // 3.
    i64 t = n + p + p / 4 - p / 100 + p / 400;
    return static_cast<i32>(((t % 7) + 7) % 7);
}

i64 dtm_day_number(i32 year, i32 month, i32 day) {
    // The no-date triple, all three below 1, maps to day 0 instead of a count.
    if (year < 1 && month < 1 && day < 1) return 0;
    return dtm_day_count(year, month, day);
}

void dtm_day_number_to_date(i64 n, i32* year, i32* month, i32* day) {
    // Outside the day-number range all three outputs get DTM_DATE_NONE; month and day keep it too
    // if the lookup refuses the day of year.
    i32 y = DTM_DATE_NONE, m = DTM_DATE_NONE, d = DTM_DATE_NONE;
    if (n >= DTM_DAY_NUMBER_MIN && n <= DTM_DAY_NUMBER_MAX) {
        // yy estimates the year at 365.25 days each and doy is the day within it; the loop moves
        // on while doy exceeds that year's length. Example: n = 730545 gives yy 2000, z 1999, doy
        // 545 - 499 + 15 = 61, March 1 of leap year 2000.
        i64 yy = n * 100 / 36525;
        i64 z = yy - 1;
        i64 doy = n - 365 * yy - z / 4 + ((z / 100 + 1) * 3) / 4;
        while (doy > 365 + is_leap(yy)) {
            doy -= 365 + is_leap(yy);
            yy++;
        }
        y = static_cast<i32>(yy);
        dtm_day_of_year_to_month_day(static_cast<i32>(doy), y, &m, &d);
    }
    if (year != nullptr) *year = y;
    if (month != nullptr) *month = m;
    if (day != nullptr) *day = d;
}

void dtm_date_add_days(i32* year, i32* month, i32* day, i64 n) {
    if (year == nullptr || month == nullptr || day == nullptr) return;
    // Beyond twice the calendar's span no start inside it can land inside
    // it; the test also keeps the sum from overflowing.
    const i64 span = 2 * DTM_DAY_NUMBER_MAX;
    i64 target = (n > span || n < -span) ? 0 : dtm_day_number(*year, *month, *day) + n;
    dtm_day_number_to_date(target, year, month, day);
}

i64 dtm_time_normalize(i64* hour, i64* minute, i64* second, i64* microsecond) {
    if (hour == nullptr || minute == nullptr || second == nullptr || microsecond == nullptr) return 0;
    // Each step carries by floor division, so a negative field borrows from the next larger one:
    // 25:-1 gives minute 59 and hour 24, then hour 0 and a returned carry of 1; the carry is
    // negative when the time falls below midnight.
    i64 c = floor_div(*microsecond, 1000000);
    *microsecond -= c * 1000000;
    *second += c;
    c = floor_div(*second, 60);
    *second -= c * 60;
    *minute += c;
    c = floor_div(*minute, 60);
    *minute -= c * 60;
    *hour += c;
    c = floor_div(*hour, 24);
    *hour -= c * 24;
    return c;
}

void dtm_fold_year_month_signs(i64* years, i64* months) {
    if (years == nullptr || months == nullptr) return;
    // Only mixed signs are folded; the split truncates toward zero, so both parts then share one
    // sign, and a zero on either side is left alone.
    if ((*years > 0 && *months < 0) || (*years < 0 && *months > 0)) {
        i64 t = *years * 12 + *months;
        *years = t / 12;
        *months = t % 12;
    }
}

void dtm_month_carry(i64* years, i64* months) {
    if (years == nullptr || months == nullptr) return;
    *years += *months / 12;
    *months %= 12;
    if (*months == 0) {
        *months = 12;
        *years -= 1;
    }
}

i32 dtm_date_add_number(const dtm_datetime_t* dt, double days, dtm_datetime_t* out) {
    return date_number(dt, days, 1, out);
}
i32 dtm_date_sub_number(const dtm_datetime_t* dt, double days, dtm_datetime_t* out) {
    return date_number(dt, days, -1, out);
}
i32 dtm_date_add_ym(const dtm_datetime_t* dt, const dtm_interval_ym_t* iv, dtm_datetime_t* out) {
    return ym_move(dt, iv, 1, out);
}
i32 dtm_date_sub_ym(const dtm_datetime_t* dt, const dtm_interval_ym_t* iv, dtm_datetime_t* out) {
    return ym_move(dt, iv, -1, out);
}
i32 dtm_date_add_dt(const dtm_datetime_t* dt, const dtm_interval_dt_t* iv, dtm_datetime_t* out) {
    return date_dt_move(dt, iv, 1, out);
}
i32 dtm_date_sub_dt(const dtm_datetime_t* dt, const dtm_interval_dt_t* iv, dtm_datetime_t* out) {
    return date_dt_move(dt, iv, -1, out);
}

i32 dtm_datetime_add_number(const dtm_datetime_t* dt, double days, dtm_datetime_t* out) {
    return datetime_number(dt, days, 1, out);
}
i32 dtm_datetime_sub_number(const dtm_datetime_t* dt, double days, dtm_datetime_t* out) {
    return datetime_number(dt, days, -1, out);
}
i32 dtm_datetime_add_ym(const dtm_datetime_t* dt, const dtm_interval_ym_t* iv, dtm_datetime_t* out) {
    return ym_move(dt, iv, 1, out);
}
i32 dtm_datetime_sub_ym(const dtm_datetime_t* dt, const dtm_interval_ym_t* iv, dtm_datetime_t* out) {
    return ym_move(dt, iv, -1, out);
}
i32 dtm_datetime_add_dt(const dtm_datetime_t* dt, const dtm_interval_dt_t* iv, dtm_datetime_t* out) {
    return datetime_dt_move(dt, iv, 1, out);
}
i32 dtm_datetime_sub_dt(const dtm_datetime_t* dt, const dtm_interval_dt_t* iv, dtm_datetime_t* out) {
    return datetime_dt_move(dt, iv, -1, out);
}

i32 dtm_time_add_dt(const dtm_datetime_t* dt, const dtm_interval_dt_t* iv, dtm_datetime_t* out) {
    return time_dt_move(dt, iv, 1, out);
}
i32 dtm_time_sub_dt(const dtm_datetime_t* dt, const dtm_interval_dt_t* iv, dtm_datetime_t* out) {
    return time_dt_move(dt, iv, -1, out);
}

i64 dtm_datetime_diff_by_unit(i32 unit, dtm_datetime_t a, dtm_datetime_t b) {
    fields64 x = fields_of(&a), y = fields_of(&b);
    // Differences are b minus a. Year and month units read only their own fields: 2020-12-31 to
    // 2021-01-01 is 1 year and also 1 month.
    if (unit == DTM_UNIT_YEAR) return y.y - x.y;
    if (unit == DTM_UNIT_MONTH) return (y.y - x.y) * 12 + (y.m - x.m);
    if (unit < DTM_UNIT_DAY || unit > DTM_UNIT_MICROSECOND) return -1;
    i64 c = dtm_datetime_day_diff(b, a);
    if (unit == DTM_UNIT_DAY) return c;
    // Lower fields never borrow: from 10:30 to 09:00 of the next day, c is 1 day, then 24 + (9 -
    // 10) = 23 hours, though 22.5 hours have passed.
    c = c * 24 + (y.h - x.h);
    if (unit == DTM_UNIT_HOUR) return c;
    c = c * 60 + (y.mi - x.mi);
    if (unit == DTM_UNIT_MINUTE) return c;
    c = c * 60 + (y.s - x.s);
    if (unit == DTM_UNIT_SECOND) return c;
    return c * 1000000 + (y.us - x.us);
}

i32 dtm_datetime_diff_ym(const dtm_datetime_t* x, const dtm_datetime_t* y, dtm_interval_ym_t* out,
                         dtm_interval_type_t type) {
    if (x == nullptr || y == nullptr || out == nullptr) return DTM_ERR_BAD_INTERVAL_TYPE;
    i64 years = 0, months = 0;
    switch (dtm_interval_type_kind(type)) {
        case DTM_IV_YEAR:
            // The arguments go in swapped, so the interval is x minus y. For YEAR TO MONTH a count
            // of -14 months splits by truncation into -1 year and -2 months.
            years = dtm_datetime_diff_by_unit(DTM_UNIT_YEAR, *y, *x);
            break;
        case DTM_IV_YEAR_TO_MONTH: {
            i64 c = dtm_datetime_diff_by_unit(DTM_UNIT_MONTH, *y, *x);
            years = c / 12;
            months = c % 12;
            break;
        }
        case DTM_IV_MONTH:
            months = dtm_datetime_diff_by_unit(DTM_UNIT_MONTH, *y, *x);
            break;
        default:
            return DTM_ERR_BAD_INTERVAL_TYPE;
    }
    // Records hold 16-bit years, so both counts fit.
    dtm_interval_ym_clear(out);
    out->years = static_cast<i32>(years);
    out->months = static_cast<i32>(months);
    out->type = type;
    return 0;
}

i32 dtm_datetime_diff_dt(const dtm_datetime_t* x, const dtm_datetime_t* y, dtm_interval_dt_t* out,
                         dtm_interval_type_t type) {
    if (x == nullptr || y == nullptr || out == nullptr) return DTM_ERR_BAD_INTERVAL_TYPE;
    u32 kind = dtm_interval_type_kind(type);
    if (!dtm_interval_kind_is_dt(kind)) return DTM_ERR_BAD_INTERVAL_TYPE;
    // Maps the index of the kind's last field to the unit the total is counted in; the total is
    // then split over the kind's fields from lead to last.
    static const i32 UNIT_OF_LAST[5] = {DTM_UNIT_DAY, DTM_UNIT_HOUR, DTM_UNIT_MINUTE, DTM_UNIT_SECOND,
                                        DTM_UNIT_MICROSECOND};
    i64 c = dtm_datetime_diff_by_unit(UNIT_OF_LAST[dtm_interval_kind_last_field(kind)], *y, *x);
    i64 f[DTM_IV_FIELDS];
    dtm_interval_split_total(c, dtm_interval_kind_lead_field(kind), dtm_interval_kind_last_field(kind), f);
    dtm_interval_dt_t r;
    // out is written only after both the field conversion and the precision check succeed.
    if (dtm_interval_dt_from_fields(f, type, &r) != 0) return DTM_ERR_PRECISION;
    i32 st = dtm_interval_dt_check_precision(&r, type);
    if (st != 0) return st;
    *out = r;
    return 0;
}

i32 dtm_datetime_day_diff(dtm_datetime_t x, dtm_datetime_t y) {
    fields64 a = fields_of(&x), b = fields_of(&y);
    // Records hold 16-bit years and 8-bit months and days: the difference fits.
    return static_cast<i32>(dtm_day_number(static_cast<i32>(a.y), static_cast<i32>(a.m), static_cast<i32>(a.d)) -
                            dtm_day_number(static_cast<i32>(b.y), static_cast<i32>(b.m), static_cast<i32>(b.d)));
}

double dtm_datetime_diff_days(const dtm_datetime_t* x, const dtm_datetime_t* y) {
    if (x == nullptr || y == nullptr) return 0.0;
    fields64 a = fields_of(x), b = fields_of(y);
    // Only hours, minutes and seconds enter the fraction: 2000-01-02 06:00 minus 2000-01-01 18:00
    // is 1 day and -43200 seconds, so 0.5 days; microseconds are ignored.
    i64 secs = (a.h * 3600 + a.mi * 60 + a.s) - (b.h * 3600 + b.mi * 60 + b.s);
    return static_cast<double>(dtm_datetime_day_diff(*x, *y)) + static_cast<double>(secs) / 86400.0;
}

i32 dtm_date_compare(dtm_datetime_t a, dtm_datetime_t b) {
    // Each difference is taken in i64 and reduced to its sign, field by field from the largest.
    if (i32 r = sign_of(static_cast<i64>(a.year) - b.year)) return r;
    if (i32 r = sign_of(static_cast<i64>(a.month) - b.month)) return r;
    return sign_of(static_cast<i64>(a.day) - b.day);
}

i32 dtm_time_compare(dtm_datetime_t a, dtm_datetime_t b) {
    if (i32 r = sign_of(static_cast<i64>(a.hour) - b.hour)) return r;
    if (i32 r = sign_of(static_cast<i64>(a.minute) - b.minute)) return r;
    if (i32 r = sign_of(static_cast<i64>(a.second) - b.second)) return r;
    return sign_of(static_cast<i64>(dtm_datetime_get_microsecond(a)) - dtm_datetime_get_microsecond(b));
}

i32 dtm_datetime_compare(dtm_datetime_t a, dtm_datetime_t b) {
    i32 r = dtm_date_compare(a, b);
    return r != 0 ? r : dtm_time_compare(a, b);
}

i32 dtm_weekday(const dtm_datetime_t* dt) {
    if (dt == nullptr) return 0;
    return dtm_weekday_of(dt->year, dt->month, dt->day);
}

i32 dtm_week_of_year(const dtm_datetime_t* dt) {
    if (dt == nullptr) return 0;
    // A new week begins at every weekday 0: if Jan 1 has weekday 3, Jan 5 has weekday 0 and r = 4
    // > 0, so it is in week 2, while Jan 1 to 4 are in week 1.
    i32 j = dtm_day_of_year(*dt), w = dtm_weekday(dt);
    i32 q = (j - 1) / 7, r = (j - 1) % 7;
    return r > w ? q + 2 : q + 1;
}

void dtm_datetime_clear_date(dtm_datetime_t* dt) {
    if (dt == nullptr) return;
    dt->year = 0;
    dt->month = 0;
    dt->day = 0;
}

void dtm_datetime_clear_time(dtm_datetime_t* dt) {
    if (dt == nullptr) return;
    dt->hour = 0;
    dt->minute = 0;
    dt->second = 0;
    memset(dt->usec, 0, sizeof dt->usec);
}

i32 dtm_day_of_year(dtm_datetime_t dt) { return dtm_days_before(dt.year, dt.month) + dt.day; }

i32 dtm_day_of_year_to_month_day(i32 day_of_year, i32 year, i32* month, i32* day) {
    // Uses dtm_is_leap_year rather than this file's is_leap; out of range it returns 0 and writes
    // neither output.
    int leap = dtm_is_leap_year(year);
    if (day_of_year < 1 || day_of_year > 365 + leap) return 0;
    i32 m = 2, d = 29;
    // Day 60 of a leap year is February 29; later days of a leap year shift back one so the
    // common-year month lengths apply: day 61 becomes 60, less 31 and 28, March 1.
    if (!(leap && day_of_year == 60)) {
        d = (leap && day_of_year > 60) ? day_of_year - 1 : day_of_year;
        for (m = 1; d > dtm_month_days[m]; m++) d -= dtm_month_days[m];
    }
    if (month != nullptr) *month = m;
    if (day != nullptr) *day = d;
    return m;
}

i32 dtm_datetime_check(dtm_datetime_t dt) {
    i32 y, m, d, h, mi, s, us;
    dtm_datetime_get_fields(dt, &y, &m, &d, &h, &mi, &s, &us);
    i32 r = dtm_date_check(y, m, d);
    return r != 0 ? r : dtm_time_check(h, mi, s, us);
}

i32 dtm_date_from_day_count(i64 days, dtm_datetime_t* out) {
    if (out == nullptr) return DTM_ERR_BAD_DATETIME;
    // Counts from 1900-01-01: 0 days gives that date, 31 gives 1900-02-01.
    i32 y = 1900, m = 1, d = 1;
    dtm_date_add_days(&y, &m, &d, days);
    return dtm_datetime_build(out, y, m, d, 0, 0, 0, 0);
}

void dtm_seconds_split(i32 seconds, i32* hour, i32* minute, i32* second) {
    // Hours are not reduced modulo 24: 90000 seconds gives 25, 0, 0.
    if (hour != nullptr) *hour = seconds / 3600;
    if (minute != nullptr) *minute = (seconds % 3600) / 60;
    if (second != nullptr) *second = seconds % 60;
}

i32 dtm_fraction_truncate(i32 microseconds, i32 precision) {
    if (precision >= 6) return microseconds;
    if (precision < 0) precision = 0;
    // Keeps the leading precision digits of the six: 123456 at precision 2 drops everything below
    // 10^4, giving 120000.
    i32 q = static_cast<i32>(dtm_pow10(6 - precision));
    return microseconds - microseconds % q;
}

void dtm_datetime_truncate_fraction(dtm_datetime_t* dt, i32 precision) {
    if (dt == nullptr) return;
    u32 us = static_cast<u32>(dtm_fraction_truncate(dtm_datetime_get_microsecond(*dt), precision));
    // Written back as three little-endian bytes, low byte first.
    dt->usec[0] = static_cast<u8>(us & 0xFF);
    dt->usec[1] = static_cast<u8>((us >> 8) & 0xFF);
    dt->usec[2] = static_cast<u8>((us >> 16) & 0xFF);
}

i32 dtm_calendar_rec_init(dtm_calendar_rec_t* rec) {
    if (rec == nullptr) return DTM_ERR_BAD_DATETIME;
    dtm_datetime_t now = dtm_datetime_now(6), first;
    // The record describes the first day of the current month at midnight; the build yields that
    // date's fields and checks it.
    i32 r = dtm_datetime_build(&first, now.year, now.month, 1, 0, 0, 0, 0);
    if (r != 0) return r;
    rec->year = first.year;
    rec->month = first.month;
    rec->day = 1;
    rec->hour = rec->minute = rec->second = rec->microsecond = 0;
    memset(rec->further, 0, sizeof rec->further);
    // weekday is stored one above dtm_weekday, in 1 to 7, and week_of_year below is day_of_year /
    // 7 + 1 rather than dtm_week_of_year.
    rec->weekday = static_cast<u32>(dtm_weekday(&first) + 1);
    rec->after_weekday = 0;
    rec->day_of_year = static_cast<u32>(dtm_day_of_year(first));
    rec->after_day_of_year = 0;
    rec->week_of_year = rec->day_of_year / 7 + 1;
    rec->after_week[0] = 0;
    // Computed after the time fields are zeroed, so it is 0.
    rec->seconds_of_day = dtm_calendar_rec_seconds(rec);
    rec->after_seconds = 0;
    return 0;
}

u32 dtm_calendar_rec_seconds(const dtm_calendar_rec_t* rec) {
    if (rec == nullptr) return 0;
    // Seconds since midnight from the record's time fields; microseconds are not included.
    return rec->hour * 3600 + rec->minute * 60 + rec->second;
}
