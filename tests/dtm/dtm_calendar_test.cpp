/*
 * Exercises the calendar arithmetic of the dtm library: day numbers and day counts, adding numbers
 * of days and intervals, differences, comparisons, weekdays and weeks, day-of-year and small field
 * helpers. Most tests are tables that list a function, an input, the expected return code and the
 * expected seven fields. Outputs start as sentinel records, so a refused call can be checked to
 * leave them as they were. Tests that depend on the current date run under the ClockTest fixture,
 * whose fixed clock supplies today's date for time arithmetic and for the calendar record. The
 * helpers at, ym and dt build the datetime and interval inputs.
 */
#include "dtm/dtm_calendar.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dtm_test_clock.h"
#include "dtm_test_records.h"

namespace {

// Zeroes the record before building, so a refused build, which leaves its output unchanged,
// returns an all-zero value; the EXPECT names the date, but the test goes on with that value.
dtm_datetime_t at(i32 y, i32 m, i32 d, i32 h = 0, i32 mi = 0, i32 s = 0, i32 us = 0) {
    dtm_datetime_t v;
    memset(&v, 0, sizeof v);
    EXPECT_EQ(dtm_datetime_build(&v, y, m, d, h, mi, s, us), 0) << y << "-" << m << "-" << d;
    return v;
}

using dtm_test::expect_outcome;
using dtm_test::fields;
using dtm_test::sentinel;
using dtm_test::untouched;

// Year-month interval of the given kind, built with leading precision 9 and fractional precision
// 0; the kind defaults to YEAR_TO_MONTH.
dtm_interval_ym_t ym(i32 years, i32 months, u32 kind = DTM_IV_YEAR_TO_MONTH) {
    return {years, months, dtm_interval_type_make(kind, 9, 0)};
}

// Day-time interval whose fields run days, hours, minutes, seconds, microseconds, with leading
// precision 9 and fractional precision 6; callers always name the kind.
dtm_interval_dt_t dt(u32 kind, i32 d, i32 h = 0, i32 mi = 0, i32 s = 0, i32 us = 0) {
    return {d, h, mi, s, us, dtm_interval_type_make(kind, 9, 6)};
}

// Day numbers start at 366 for 1-01-01 and run to 3652424 for 9999-12-31. Consecutive days get
// consecutive numbers, as 730544 and 730545 show for 2000-02-29 and 2000-03-01. Each case must
// also convert back to its own date.
TEST(DtmCalendar, DayNumbersAndTheirInverse) {
    struct day_case {
        i32 y, m, d;
        i64 n;
    };
    const day_case cases[] = {
        {1, 1, 1, 366},           {2000, 2, 29, 730544}, {2000, 3, 1, 730545},
        {9999, 12, 31, 3652424},  {1900, 1, 1, 693961},  {2010, 3, 2, 734198},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.y << "-" << c.m << "-" << c.d);
        EXPECT_EQ(dtm_day_number(c.y, c.m, c.d), c.n);
        i32 y, m, d;
        dtm_day_number_to_date(c.n, &y, &m, &d);
        EXPECT_EQ((std::vector<i32>{y, m, d}), (std::vector<i32>{c.y, c.m, c.d}));
    }
    // An impossible date gives day number 0 rather than an error code.
    EXPECT_EQ(dtm_day_number(0, 0, 0), 0);
    // Numbers just outside the calendar (365 and 3652425), zero, and both 64-bit ends all write
    // the marker 99-99-99 over the 1-1-1 the outputs start with.
    for (i64 n : {static_cast<i64>(365), static_cast<i64>(3652425), static_cast<i64>(0), INT64_MIN, INT64_MAX}) {
        i32 y = 1, m = 1, d = 1;
        dtm_day_number_to_date(n, &y, &m, &d);
        EXPECT_EQ((std::vector<i32>{y, m, d}), (std::vector<i32>{99, 99, 99})) << n;
    }
}

// dtm_date_add_days moves the date in place and writes 99 into the fields when the result leaves
// the calendar; 2^40 days and INT64_MIN both do.
TEST(DtmCalendar, DayMovesThatLeaveTheCalendarGiveNoDate) {
    i32 y = 2000, m = 1, d = 1;
    dtm_date_add_days(&y, &m, &d, static_cast<i64>(1) << 40);
    EXPECT_EQ((std::vector<i32>{y, m, d}), (std::vector<i32>{99, 99, 99}));
    y = 2000, m = 1, d = 1;
    dtm_date_add_days(&y, &m, &d, INT64_MIN);
    EXPECT_EQ(y, 99);
    // Exactly the whole span back: 3652424 - 366 = 3652058 days from 9999-12-31 reaches 1-01-01.
    y = 9999, m = 12, d = 31;
    dtm_date_add_days(&y, &m, &d, -3652058);
    EXPECT_EQ((std::vector<i32>{y, m, d}), (std::vector<i32>{1, 1, 1}));

    // Day counts from 1900-01-01, 64 bits wide.
    struct count_case {
        i64 days;
        i32 want;
        i32 y, m, d;
    };
    // The ends of the range follow from the day numbers. 1900-01-01 is 693961, so 1-01-01 is 366 -
    // 693961 = -693595 and 9999-12-31 is 3652424 - 693961 = 2958463; one more day either way is
    // refused. 4294967306 is 2^32 + 10, which cut to 32 bits would become the valid count 10.
    const count_case counts[] = {
        {0, 0, 1900, 1, 1},       {-1, 0, 1899, 12, 31},  {-693595, 0, 1, 1, 1},
        {2958463, 0, 9999, 12, 31}, {-693596, DTM_ERR_BAD_DATETIME, 0, 0, 0},
        {2958464, DTM_ERR_BAD_DATETIME, 0, 0, 0}, {static_cast<i64>(1) << 40, DTM_ERR_BAD_DATETIME, 0, 0, 0},
        {4294967306LL, DTM_ERR_BAD_DATETIME, 0, 0, 0},
    };
    for (const auto& c : counts) {
        SCOPED_TRACE(c.days);
        auto out = sentinel<dtm_datetime_t>();
        // ASSERT stops the test on a wrong code, so the field check below runs only when the code
        // matched; refused counts must leave the sentinel untouched.
        ASSERT_EQ(dtm_date_from_day_count(c.days, &out), c.want);
        if (c.want == 0)
            EXPECT_EQ(fields(out), (std::vector<i64>{c.y, c.m, c.d, 0, 0, 0, 0}));
        else
            EXPECT_TRUE(untouched(out));
    }
}

// The date functions drop the fraction of the day count toward zero, so 1.9 moves one day forward
// and -1.9 one day back. The datetime functions keep the fraction as time of day: 1.5 from
// midnight is 12:00 the next day. Subtracting x gives the same result as adding -x.
TEST(DtmCalendar, AddingAndSubtractingNumbersOfDays) {
    // One pointer type fits all four functions: source, day count, output, returning 0 or an error
    // code.
    typedef i32 (*number_fn)(const dtm_datetime_t*, double, dtm_datetime_t*);
    struct number_case {
        number_fn fn;
        dtm_datetime_t from;
        double x;
        i32 want;
        std::vector<i64> to;
    };
    // Subtracting 0.5 from 1-01-01 with the date function moves zero whole days and succeeds, but
    // the datetime function lands before the calendar. 3652424.5 added to day 366 passes 3652424.
    // Huge values, NaN and infinity are refused.
    const number_case cases[] = {
        {dtm_date_add_number, at(2000, 2, 28), 1.9, 0, {2000, 2, 29, 0, 0, 0, 0}},
        {dtm_date_sub_number, at(2000, 2, 28), 1.9, 0, {2000, 2, 27, 0, 0, 0, 0}},
        {dtm_date_add_number, at(2000, 2, 28), -1.9, 0, {2000, 2, 27, 0, 0, 0, 0}},
        {dtm_datetime_add_number, at(2000, 1, 1), 1.5, 0, {2000, 1, 2, 12, 0, 0, 0}},
        {dtm_datetime_sub_number, at(2000, 1, 1), 0.25, 0, {1999, 12, 31, 18, 0, 0, 0}},
        // 1/1024 of a day is 84.375 seconds; rounded alike for both signs.
        {dtm_datetime_add_number, at(2000, 1, 1), -1.0 / 1024, 0, {1999, 12, 31, 23, 58, 35, 625000}},
        {dtm_datetime_sub_number, at(2000, 1, 1), 1.0 / 1024, 0, {1999, 12, 31, 23, 58, 35, 625000}},
        {dtm_datetime_add_number, at(2000, 1, 1), 1.0 / 1024, 0, {2000, 1, 1, 0, 1, 24, 375000}},
        {dtm_date_add_number, at(9999, 12, 31), 1, DTM_ERR_BAD_DATETIME, {}},
        {dtm_date_sub_number, at(1, 1, 1), 0.5, 0, {1, 1, 1, 0, 0, 0, 0}},
        {dtm_datetime_sub_number, at(1, 1, 1), 0.5, DTM_ERR_BAD_DATETIME, {}},
        {dtm_date_add_number, at(2000, 1, 1), 1e300, DTM_ERR_BAD_DATETIME, {}},
        {dtm_date_add_number, at(2000, 1, 1), -1e300, DTM_ERR_BAD_DATETIME, {}},
        {dtm_datetime_add_number, at(2000, 1, 1), std::numeric_limits<double>::quiet_NaN(), DTM_ERR_BAD_DATETIME, {}},
        {dtm_datetime_sub_number, at(2000, 1, 1), std::numeric_limits<double>::infinity(), DTM_ERR_BAD_DATETIME, {}},
        {dtm_date_add_number, at(1, 1, 1), 3652424.5, DTM_ERR_BAD_DATETIME, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << " from " << fields(c.from)[0]);
        // Each call writes into a fresh sentinel; expect_outcome gets the return code, the
        // expected code, the output and the expected fields, which are empty for refused cases.
        auto out = sentinel<dtm_datetime_t>();
        expect_outcome(c.fn(&c.from, c.x, &out), c.want, out, c.to);
    }
}

// Adding months keeps the day of month and refuses a day the target month lacks instead of
// clamping: 2000-01-31 plus one month and 2000-03-31 minus one month would both fall on 31
// February. Years and months are signed and add up: (-1, 5) is -7 months, so 2000-03-15 becomes
// 1999-08-15, and 2000-11 plus 1 year 3 months carries into 2002-02.
TEST(DtmCalendar, YearMonthIntervalsKeepTheDay) {
    typedef i32 (*ym_fn)(const dtm_datetime_t*, const dtm_interval_ym_t*, dtm_datetime_t*);
    struct ym_case {
        ym_fn fn;
        dtm_datetime_t from;
        dtm_interval_ym_t iv;
        i32 want;
        std::vector<i64> to;
    };
    // The time fields ride along: 2000-02-29 10:20:30.000005 plus four years keeps its time, while
    // plus one year is refused because 2001 has no 29 February.
    const ym_case cases[] = {
        {dtm_date_add_ym, at(2000, 1, 31), ym(0, 1, DTM_IV_MONTH), DTM_ERR_BAD_DATETIME, {}},
        {dtm_date_sub_ym, at(2000, 3, 31), ym(0, 1, DTM_IV_MONTH), DTM_ERR_BAD_DATETIME, {}},
        {dtm_date_sub_ym, at(2000, 1, 15), ym(0, 1, DTM_IV_MONTH), 0, {1999, 12, 15, 0, 0, 0, 0}},
        {dtm_datetime_add_ym, at(2000, 2, 29, 10, 20, 30, 5), ym(1, 0), DTM_ERR_BAD_DATETIME, {}},
        {dtm_datetime_add_ym, at(2000, 2, 29, 10, 20, 30, 5), ym(4, 0), 0, {2004, 2, 29, 10, 20, 30, 5}},
        {dtm_date_add_ym, at(2000, 11, 15), ym(1, 3), 0, {2002, 2, 15, 0, 0, 0, 0}},
        {dtm_date_add_ym, at(2000, 3, 15), ym(0, -15, DTM_IV_MONTH), 0, {1998, 12, 15, 0, 0, 0, 0}},
        {dtm_date_add_ym, at(2000, 3, 15), ym(-1, 5), 0, {1999, 8, 15, 0, 0, 0, 0}},
        {dtm_date_sub_ym, at(1, 1, 1), ym(0, 1), DTM_ERR_BAD_DATETIME, {}},
        {dtm_datetime_add_ym, at(9999, 12, 1), ym(0, 1), DTM_ERR_BAD_DATETIME, {}},
        // Fields at the ends of 32 bits leave the calendar rather than wrap into it.
        {dtm_date_add_ym, at(2000, 1, 1), ym(INT32_MAX, 0), DTM_ERR_BAD_DATETIME, {}},
        {dtm_date_sub_ym, at(2000, 1, 1), ym(INT32_MIN, 0), DTM_ERR_BAD_DATETIME, {}},
        {dtm_date_add_ym, at(2000, 1, 1), ym(0, INT32_MIN, DTM_IV_MONTH), DTM_ERR_BAD_DATETIME, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.iv.years << " years " << c.iv.months << " months");
        auto out = sentinel<dtm_datetime_t>();
        expect_outcome(c.fn(&c.from, &c.iv, &out), c.want, out, c.to);
    }
}

// Dates accept only DAY intervals: an HOUR or DAY_TO_SECOND interval is refused with
// DTM_ERR_KIND_NOT_ALLOWED even when it holds whole days. Datetimes carry through every field, so
// 23:30 on 2000-12-31 plus 30 minutes rolls into 2001, and 2 microseconds back from 2000-03-01
// 00:00:00.000001 lands on the leap day.
TEST(DtmCalendar, DayTimeIntervalsMoveDatesAndDateTimes) {
    typedef i32 (*dt_fn)(const dtm_datetime_t*, const dtm_interval_dt_t*, dtm_datetime_t*);
    struct dt_case {
        dt_fn fn;
        dtm_datetime_t from;
        dtm_interval_dt_t iv;
        i32 want;
        std::vector<i64> to;
    };
    // Fields may carry different signs and are summed as one span: -1 day -1 hour from 2000-01-01
    // 00:00 is 1999-12-30 23:00. At the 32-bit ends, hours or days leave the calendar and are
    // refused; 10^6 hours are 41666 days and 16 hours, which still fit.
    const dt_case cases[] = {
        {dtm_date_add_dt, at(2000, 2, 28), dt(DTM_IV_DAY, 2), 0, {2000, 3, 1, 0, 0, 0, 0}},
        {dtm_date_sub_dt, at(2000, 3, 1), dt(DTM_IV_DAY, 1), 0, {2000, 2, 29, 0, 0, 0, 0}},
        {dtm_date_add_dt, at(2000, 1, 1), dt(DTM_IV_HOUR, 0, 1), DTM_ERR_KIND_NOT_ALLOWED, {}},
        {dtm_date_add_dt, at(2000, 1, 1), dt(DTM_IV_DAY_TO_SECOND, 1), DTM_ERR_KIND_NOT_ALLOWED, {}},
        {dtm_datetime_add_dt, at(2000, 12, 31, 23, 30), dt(DTM_IV_DAY_TO_SECOND, 0, 0, 30), 0, {2001, 1, 1, 0, 0, 0, 0}},
        {dtm_datetime_sub_dt, at(2000, 3, 1, 0, 0, 0, 1), dt(DTM_IV_SECOND, 0, 0, 0, 0, 2), 0,
         {2000, 2, 29, 23, 59, 59, 999999}},
        {dtm_datetime_add_dt, at(2000, 1, 1), dt(DTM_IV_DAY_TO_HOUR, -1, -1), 0, {1999, 12, 30, 23, 0, 0, 0}},
        {dtm_datetime_add_dt, at(2000, 1, 1), dt(DTM_IV_HOUR, 0, INT32_MAX), DTM_ERR_BAD_DATETIME, {}},
        {dtm_datetime_sub_dt, at(2000, 1, 1), dt(DTM_IV_HOUR, 0, INT32_MIN), DTM_ERR_BAD_DATETIME, {}},
        {dtm_datetime_add_dt, at(2000, 1, 1), dt(DTM_IV_DAY, INT32_MAX), DTM_ERR_BAD_DATETIME, {}},
        {dtm_date_sub_dt, at(2000, 1, 1), dt(DTM_IV_DAY, INT32_MIN), DTM_ERR_BAD_DATETIME, {}},
        // Many hours that still land inside the calendar: 10^6 hours.
        {dtm_datetime_add_dt, at(2000, 1, 1), dt(DTM_IV_HOUR, 0, 1000000), 0, {2114, 1, 29, 16, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.iv.days << " days " << c.iv.hours << " hours");
        auto out = sentinel<dtm_datetime_t>();
        expect_outcome(c.fn(&c.from, &c.iv, &out), c.want, out, c.to);
    }
}

// A fixture name of its own for the clock tests; it adds nothing to dtm_test::ClockTest.
class DtmCalendarClock : public dtm_test::ClockTest {};

// dtm_time_add_dt and dtm_time_sub_dt use only the time of t and put the result on today's date
// from the clock, with no carry into the date. 23:30 plus one hour wraps to 00:30 on 2010-03-02.
// 23:30 minus 23:31:00.000001 wraps to 23:58:59.999999 on the same day, and the interval's 5 days
// leave the date where it is.
TEST_F(DtmCalendarClock, TimeArithmeticLandsOnToday) {
    // The fixed clock reads 2010-03-02 14:05:09 local time.
    dtm_datetime_t t = at(1900, 1, 1, 23, 30), out = sentinel<dtm_datetime_t>();
    dtm_interval_dt_t one_hour = dt(DTM_IV_HOUR, 0, 1);
    ASSERT_EQ(dtm_time_add_dt(&t, &one_hour, &out), 0);
    EXPECT_EQ(fields(out), (std::vector<i64>{2010, 3, 2, 0, 30, 0, 0}));
    dtm_interval_dt_t back = dt(DTM_IV_DAY_TO_SECOND, 5, 23, 31, 0, 1);
    ASSERT_EQ(dtm_time_sub_dt(&t, &back, &out), 0);
    EXPECT_EQ(fields(out), (std::vector<i64>{2010, 3, 2, 23, 58, 59, 999999}));
}

// dtm_calendar_rec_init fills the record for the first day of the clock's month at midnight. The
// 0xEE fill shows which words init writes: the date, time, derived and further fields are set,
// while spare and after_week[1] keep the fill.
TEST_F(DtmCalendarClock, CalendarRecordOfTheCurrentMonth) {
    dtm_calendar_rec_t rec;
    memset(&rec, 0xEE, sizeof rec);
    ASSERT_EQ(dtm_calendar_rec_init(&rec), 0);
    // 2010-03-01, a Monday, the 60th day of the year.
    EXPECT_EQ((std::vector<u32>{rec.year, rec.month, rec.day, rec.hour, rec.minute, rec.second, rec.microsecond}),
              (std::vector<u32>{2010, 3, 1, 0, 0, 0, 0}));
    EXPECT_EQ(rec.weekday, 2u);
    // 1 March comes after the 31 days of January and 28 of February, so it is day 60 of 2010.
    EXPECT_EQ(rec.day_of_year, 60u);
    EXPECT_EQ(rec.week_of_year, 9u);
    EXPECT_EQ(rec.seconds_of_day, 0u);
    for (u32 w : rec.further) EXPECT_EQ(w, 0u);
    EXPECT_EQ(rec.after_weekday | rec.after_day_of_year | rec.after_week[0] | rec.after_seconds, 0u);
    EXPECT_EQ(rec.spare, 0xEEEEEEEEu);
    EXPECT_EQ(rec.after_week[1], 0xEEEEEEEEu);

    // dtm_calendar_rec_seconds works from the hour, minute and second fields: 10*3600 + 30*60 + 15
    // = 37815, while seconds_of_day is still 0.
    rec.hour = 10, rec.minute = 30, rec.second = 15;
    EXPECT_EQ(dtm_calendar_rec_seconds(&rec), 37815u);

    // A clock beyond 9999 builds no date; the record stays as it was.
    dtm_test::fixed_clock::seconds = 253402300800;   // 10000-01-01 00:00:00 UTC
    // A refused init writes nothing: the 0x11 fill must still match its copy byte for byte.
    dtm_calendar_rec_t kept;
    memset(&kept, 0x11, sizeof kept);
    dtm_calendar_rec_t copy = kept;
    EXPECT_EQ(dtm_calendar_rec_init(&kept), DTM_ERR_BAD_DATETIME);
    EXPECT_EQ(0, memcmp(&kept, &copy, sizeof kept));
}

// Unit differences are b minus a, so swapping the arguments flips the sign, and ending one day
// earlier takes away 86400 seconds.
TEST(DtmCalendar, DifferencesByUnit) {
    dtm_datetime_t a = at(1900, 1, 1), b = at(1969, 1, 1);
    // 69 years of 365 days and 17 leap days, counted in full.
    EXPECT_EQ(dtm_datetime_diff_by_unit(DTM_UNIT_SECOND, a, b), 25202LL * 86400);
    EXPECT_EQ(dtm_datetime_diff_by_unit(DTM_UNIT_SECOND, b, a), -25202LL * 86400);
    EXPECT_EQ(dtm_datetime_diff_by_unit(DTM_UNIT_SECOND, a, at(1968, 12, 31)), 25201LL * 86400);
    // The whole calendar in microseconds, 3652059 days less one microsecond, still fits in 64
    // bits.
    EXPECT_EQ(dtm_datetime_diff_by_unit(DTM_UNIT_MICROSECOND, at(1, 1, 1), at(9999, 12, 31, 23, 59, 59, 999999)),
              3652059LL * 86400 * 1000000 - 1);
    // Years and months ignore the lower fields.
    EXPECT_EQ(dtm_datetime_diff_by_unit(DTM_UNIT_MONTH, at(2000, 1, 31), at(2000, 2, 1)), 1);
    EXPECT_EQ(dtm_datetime_diff_by_unit(DTM_UNIT_YEAR, at(2000, 12, 31), at(2001, 1, 1)), 1);
    // Hours likewise ignore minutes: 23:59 to 00:01 the next day counts one hour though only two
    // minutes pass.
    EXPECT_EQ(dtm_datetime_diff_by_unit(DTM_UNIT_HOUR, at(2000, 1, 1, 23, 59), at(2000, 1, 2, 0, 1)), 1);
    // Unit codes 0 and 8 lie outside the accepted units and give -1.
    EXPECT_EQ(dtm_datetime_diff_by_unit(0, a, b), -1);
    EXPECT_EQ(dtm_datetime_diff_by_unit(8, a, b), -1);

    // dtm_datetime_day_diff compares dates only: 23:00 on the day before is still one day.
    EXPECT_EQ(dtm_datetime_day_diff(at(2005, 1, 1), at(2004, 12, 31, 23)), 1);
    dtm_datetime_t x = at(2000, 1, 2, 12), y = at(2000, 1, 1, 0, 0, 0, 999999);
    // dtm_datetime_diff_days drops the microseconds: 1 day 12 hours less 0.999999 seconds comes
    // out as exactly 1.5.
    EXPECT_EQ(dtm_datetime_diff_days(&x, &y), 1.5);
}

// dtm_datetime_diff_dt writes x minus y into the fields of the asked type and copies the type word
// into the result. One day less one second is 0 days 23:59:59 under the default type but 24 hours
// under an HOUR type with no fraction, so the trailing field is rounded, not cut. Reversed, the
// same span is -1439 minutes -59 seconds, with both fields negative.
TEST(DtmCalendar, DifferencesAsIntervals) {
    dtm_datetime_t x = at(2000, 1, 2), y = at(2000, 1, 1, 0, 0, 1);
    dtm_interval_dt_t out;
    ASSERT_EQ(dtm_datetime_diff_dt(&x, &y, &out, DTM_IV_TYPE_DT_DEFAULT), 0);
    EXPECT_EQ((std::vector<i32>{out.days, out.hours, out.minutes, out.seconds, out.microseconds}),
              (std::vector<i32>{0, 23, 59, 59, 0}));
    EXPECT_EQ(out.type, DTM_IV_TYPE_DT_DEFAULT);
    ASSERT_EQ(dtm_datetime_diff_dt(&x, &y, &out, dtm_interval_type_make(DTM_IV_HOUR, 9, 0)), 0);
    EXPECT_EQ((std::vector<i32>{out.days, out.hours, out.minutes, out.seconds, out.microseconds}),
              (std::vector<i32>{0, 24, 0, 0, 0}));
    ASSERT_EQ(dtm_datetime_diff_dt(&y, &x, &out, dtm_interval_type_make(DTM_IV_MINUTE_TO_SECOND, 9, 6)), 0);
    EXPECT_EQ((std::vector<i32>{out.days, out.hours, out.minutes, out.seconds, out.microseconds}),
              (std::vector<i32>{0, 0, -1439, -59, 0}));

    // What does not fit: minutes over the whole calendar leave 32 bits; a
    // leading field beyond its precision; a kind of no day-time family.
    dtm_datetime_t first = at(1, 1, 1), last = at(9999, 12, 31);
    // Each refused row must leave the 0x5A fill untouched. 3652058 days are about 5.26e9 minutes,
    // past 32 bits. 87649392 hours have 8 digits against a lead of 7. Some 730000 days face a lead
    // of 2. YEAR is a year-month kind, and 13 belongs to no day-time kind.
    const struct {
        const dtm_datetime_t *a, *b;
        dtm_interval_type_t type;
        i32 want;
    } refused[] = {
        {&last, &first, dtm_interval_type_make(DTM_IV_MINUTE, 9, 0), DTM_ERR_PRECISION},
        {&last, &first, dtm_interval_type_make(DTM_IV_SECOND, 9, 6), DTM_ERR_PRECISION},
        {&first, &last, dtm_interval_type_make(DTM_IV_MINUTE_TO_SECOND, 9, 6), DTM_ERR_PRECISION},
        {&first, &last, dtm_interval_type_make(DTM_IV_HOUR_TO_SECOND, 7, 6), DTM_ERR_PRECISION},
        {&x, &first, dtm_interval_type_make(DTM_IV_DAY, 2, 0), DTM_ERR_PRECISION},
        {&x, &y, dtm_interval_type_make(DTM_IV_YEAR, 9, 0), DTM_ERR_BAD_INTERVAL_TYPE},
        {&x, &y, dtm_interval_type_make(13, 9, 0), DTM_ERR_BAD_INTERVAL_TYPE},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.type);
        dtm_interval_dt_t r;
        memset(&r, 0x5A, sizeof r);
        dtm_interval_dt_t copy = r;
        EXPECT_EQ(dtm_datetime_diff_dt(c.a, c.b, &r, c.type), c.want);
        EXPECT_EQ(0, memcmp(&r, &copy, sizeof r));
    }
    // Days fit: the whole calendar is 3652058 days.
    ASSERT_EQ(dtm_datetime_diff_dt(&last, &first, &out, dtm_interval_type_make(DTM_IV_DAY, 7, 0)), 0);
    EXPECT_EQ(out.days, 3652058);

    // dtm_datetime_diff_ym counts whole months from year and month only, so 2001-03 minus 2000-01
    // is 14 months. That is written as 1 year 2 months, as -14 months under MONTH when reversed,
    // and as 1 year with the months dropped under YEAR; a day-time type is refused.
    dtm_interval_ym_t ymo;
    x = at(2001, 3, 1), y = at(2000, 1, 31);
    ASSERT_EQ(dtm_datetime_diff_ym(&x, &y, &ymo, dtm_interval_type_make(DTM_IV_YEAR_TO_MONTH, 2, 0)), 0);
    EXPECT_EQ((std::vector<i32>{ymo.years, ymo.months}), (std::vector<i32>{1, 2}));
    ASSERT_EQ(dtm_datetime_diff_ym(&y, &x, &ymo, dtm_interval_type_make(DTM_IV_MONTH, 2, 0)), 0);
    EXPECT_EQ((std::vector<i32>{ymo.years, ymo.months}), (std::vector<i32>{0, -14}));
    ASSERT_EQ(dtm_datetime_diff_ym(&x, &y, &ymo, dtm_interval_type_make(DTM_IV_YEAR, 2, 0)), 0);
    EXPECT_EQ((std::vector<i32>{ymo.years, ymo.months}), (std::vector<i32>{1, 0}));
    EXPECT_EQ(dtm_datetime_diff_ym(&x, &y, &ymo, DTM_IV_TYPE_DT_DEFAULT), DTM_ERR_BAD_INTERVAL_TYPE);
}

// Comparisons return -1, 0 or 1. The date form ignores the time and the time form ignores the
// date, so 05:00 is later than 04:59 whatever the days.
TEST(DtmCalendar, ComparisonsWeekDaysAndWeeks) {
    EXPECT_EQ(dtm_datetime_compare(at(2010, 3, 2, 23, 59, 59), at(2010, 3, 3)), -1);
    EXPECT_EQ(dtm_datetime_compare(at(2010, 3, 2, 0, 0, 0, 2), at(2010, 3, 2, 0, 0, 0, 1)), 1);
    EXPECT_EQ(dtm_datetime_compare(at(2010, 3, 2, 5), at(2010, 3, 2, 5)), 0);
    EXPECT_EQ(dtm_date_compare(at(2010, 3, 2, 5), at(2010, 3, 2, 6)), 0);
    EXPECT_EQ(dtm_time_compare(at(2010, 3, 2, 5), at(1999, 1, 1, 4, 59)), 1);

    struct week_case {
        dtm_datetime_t d;
        i32 weekday, week;
    };
    // Weekdays count from 0 on Sunday. Week 1 holds 1 January and each Sunday opens the next week,
    // so 2000-01-02 is in week 2. 2000-12-31, a Sunday in a leap year that began on a Saturday, is
    // in week 54.
    const week_case weeks[] = {
        {at(2000, 1, 1), 6, 1},  {at(2000, 1, 2), 0, 2},   {at(2000, 1, 8), 6, 2}, {at(1, 1, 1), 1, 1},
        {at(2010, 3, 2), 2, 10}, {at(2000, 12, 31), 0, 54}, {at(2006, 12, 31), 0, 53},
    };
    for (const auto& c : weeks) {
        EXPECT_EQ(dtm_weekday(&c.d), c.weekday) << fields(c.d)[0];
        EXPECT_EQ(dtm_week_of_year(&c.d), c.week) << fields(c.d)[0];
    }
}

// A leap year moves March on by one day: 1 March is day 61 in 2004 and day 60 in 2003.
TEST(DtmCalendar, DayOfTheYearBothWays) {
    EXPECT_EQ(dtm_day_of_year(at(2004, 3, 1)), 61);
    EXPECT_EQ(dtm_day_of_year(at(2003, 3, 1)), 60);
    EXPECT_EQ(dtm_day_of_year(at(2004, 12, 31)), 366);
    struct inverse_case {
        i32 doy, year, month, day;
    };
    // The inverse returns the month and writes month and day; day 60 is 29 February in 2004 but 1
    // March in 2003.
    const inverse_case cases[] = {{60, 2004, 2, 29}, {61, 2004, 3, 1}, {60, 2003, 3, 1},
                                  {1, 2003, 1, 1},   {366, 2004, 12, 31}, {365, 2003, 12, 31}};
    for (const auto& c : cases) {
        i32 m = 0, d = 0;
        EXPECT_EQ(dtm_day_of_year_to_month_day(c.doy, c.year, &m, &d), c.month);
        EXPECT_EQ((std::vector<i32>{m, d}), (std::vector<i32>{c.month, c.day})) << c.doy << " of " << c.year;
    }
    // A day number the year lacks, such as 366 in 2003, 0 or -1, returns 0 and leaves both outputs
    // at 77.
    for (auto [doy, year] : {std::pair{0, 2004}, {366, 2003}, {367, 2004}, {-1, 2004}}) {
        i32 m = 77, d = 77;
        EXPECT_EQ(dtm_day_of_year_to_month_day(doy, year, &m, &d), 0);
        EXPECT_EQ((std::vector<i32>{m, d}), (std::vector<i32>{77, 77}));
    }
}

// dtm_time_normalize pulls every field into range and returns the carry in days. -1 microsecond
// borrows one day and gives 23:59:59.999999. 23:59:60 plus 2000000 microseconds is 24:00:02, which
// becomes 00:00:02 one day on.
TEST(DtmCalendar, FieldHelpers) {
    i64 h = 0, mi = 0, s = 0, us = -1;
    EXPECT_EQ(dtm_time_normalize(&h, &mi, &s, &us), -1);
    EXPECT_EQ((std::vector<i64>{h, mi, s, us}), (std::vector<i64>{23, 59, 59, 999999}));
    h = 23, mi = 59, s = 60, us = 2000000;
    EXPECT_EQ(dtm_time_normalize(&h, &mi, &s, &us), 1);
    EXPECT_EQ((std::vector<i64>{h, mi, s, us}), (std::vector<i64>{0, 0, 2, 0}));
    // -48 hours is exactly two days back, leaving hour 0.
    h = -48, mi = 0, s = 0, us = 0;
    EXPECT_EQ(dtm_time_normalize(&h, &mi, &s, &us), -2);
    EXPECT_EQ(h, 0);

    // dtm_fold_year_month_signs gives both fields the sign of the whole: 1 year -13 months is -1
    // month in all.
    i64 y = 1, m = -13;
    dtm_fold_year_month_signs(&y, &m);
    EXPECT_EQ((std::vector<i64>{y, m}), (std::vector<i64>{0, -1}));
    // dtm_month_carry brings the month into 1..12 by moving years: month 0 is December of the year
    // before, and month 25 is two years on with month 1.
    y = 2000, m = 0;
    dtm_month_carry(&y, &m);
    EXPECT_EQ((std::vector<i64>{y, m}), (std::vector<i64>{1999, 12}));
    y = 2000, m = 25;
    dtm_month_carry(&y, &m);
    EXPECT_EQ((std::vector<i64>{y, m}), (std::vector<i64>{2002, 1}));

    dtm_datetime_t v = at(2010, 3, 2, 5, 6, 7, 123456);
    EXPECT_EQ(dtm_datetime_check(v), 0);
    // A bad time gives DTM_ERR_REFUSED and a bad date gives DTM_ERR_BAD_DATETIME, so the code
    // tells which half failed.
    dtm_datetime_t bad = v;
    bad.hour = 24;
    EXPECT_EQ(dtm_datetime_check(bad), DTM_ERR_REFUSED);
    bad = v;
    bad.day = 31;
    bad.month = 4;
    EXPECT_EQ(dtm_datetime_check(bad), DTM_ERR_BAD_DATETIME);

    i32 hh, mm, ss;
    dtm_seconds_split(37815, &hh, &mm, &ss);
    EXPECT_EQ((std::vector<i32>{hh, mm, ss}), (std::vector<i32>{10, 30, 15}));

    // dtm_fraction_truncate keeps the given number of leading digits of a six-digit microsecond
    // value: 3 keeps 123000, 0 or fewer keeps nothing, and 6 or more keeps all.
    EXPECT_EQ(dtm_fraction_truncate(123456, 3), 123000);
    EXPECT_EQ(dtm_fraction_truncate(123456, 0), 0);
    EXPECT_EQ(dtm_fraction_truncate(123456, 6), 123456);
    EXPECT_EQ(dtm_fraction_truncate(123456, 9), 123456);
    EXPECT_EQ(dtm_fraction_truncate(123456, -3), 0);
    // Keeping one digit of 123456 leaves 100000; the other fields stay as they were.
    dtm_datetime_truncate_fraction(&v, 1);
    EXPECT_EQ(fields(v), (std::vector<i64>{2010, 3, 2, 5, 6, 7, 100000}));

    // Clearing the time zeroes hour through microsecond; clearing the date zeroes year, month and
    // day and keeps the time.
    dtm_datetime_clear_time(&v);
    EXPECT_EQ(fields(v), (std::vector<i64>{2010, 3, 2, 0, 0, 0, 0}));
    v = at(2010, 3, 2, 5, 6, 7, 8);
    dtm_datetime_clear_date(&v);
    EXPECT_EQ(fields(v), (std::vector<i64>{0, 0, 0, 5, 6, 7, 8}));
}

}  // namespace
