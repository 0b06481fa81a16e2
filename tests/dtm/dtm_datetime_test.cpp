/*
 * Checks the datetime record itself: its byte layout and getters, building and checked setters
 * with their range rules, leap years and month lengths, interval precision and type words, small
 * numeric helpers, and reading now and today from the clock. Refused calls are shown to leave
 * their output unchanged: the output is first filled with a byte pattern and then compared byte
 * for byte. fields_of gathers the seven fields in order so a whole record compares in one
 * expectation. The clock tests run under dtm_test::ClockTest with its fixed clock.
 */
#include "dtm/dtm_datetime.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "dtm_test_clock.h"

namespace {

// Reads all seven fields in one dtm_datetime_get_fields call, year first and microsecond last.
std::vector<i32> fields_of(const dtm_datetime_t& dt) {
    std::vector<i32> f(7);
    dtm_datetime_get_fields(dt, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]);
    return f;
}

// The 0xEE fill shows the fields land at fixed offsets; only the first ten bytes are compared,
// with year and microsecond stored low byte first.
TEST(DtmDatetime, RecordLayout) {
    dtm_datetime_t dt;
    memset(&dt, 0xEE, sizeof dt);
    ASSERT_EQ(dtm_datetime_build(&dt, 2010, 3, 2, 14, 5, 9, 123456), 0);
    u8 bytes[12];
    memcpy(bytes, &dt, sizeof bytes);
    // 2010 = 0x07DA, 123456 = 0x01E240; bytes 10 and 11 carry nothing.
    const u8 want[10] = {0xDA, 0x07, 0x03, 0x02, 0x0E, 0x05, 0x09, 0x40, 0xE2, 0x01};
    EXPECT_EQ(0, memcmp(bytes, want, sizeof want));

    // The single-field getters and the date and time getters must all agree with get_fields.
    EXPECT_EQ(fields_of(dt), (std::vector<i32>{2010, 3, 2, 14, 5, 9, 123456}));
    EXPECT_EQ(dtm_datetime_get_year(dt), 2010);
    EXPECT_EQ(dtm_datetime_get_month(dt), 3);
    EXPECT_EQ(dtm_datetime_get_day(dt), 2);
    EXPECT_EQ(dtm_datetime_get_hour(dt), 14);
    EXPECT_EQ(dtm_datetime_get_minute(dt), 5);
    EXPECT_EQ(dtm_datetime_get_second(dt), 9);
    EXPECT_EQ(dtm_datetime_get_microsecond(dt), 123456);
    i32 y, m, d, h, mi, s, us;
    dtm_datetime_get_date(dt, &y, &m, &d);
    dtm_datetime_get_time(dt, &h, &mi, &s, &us);
    EXPECT_EQ((std::vector<i32>{y, m, d, h, mi, s, us}), fields_of(dt));
}

// Every refused build leaves each byte of the record as it was. Year 0 with month and day 1 is
// refused, and so is 0-0-1, whereas an all-zero date with a valid time takes today's date, as the
// clock test shows.
TEST(DtmDatetime, BuildRefusesWhatIsNoDateOrTime) {
    struct build_case {
        i32 y, m, d, h, mi, s, us;
        i32 want;
    };
    const build_case cases[] = {
        {2012, 2, 29, 0, 0, 0, 0, 0},           {2010, 2, 29, 0, 0, 0, 0, DTM_ERR_BAD_DATETIME},
        {2010, 13, 1, 0, 0, 0, 0, DTM_ERR_BAD_DATETIME}, {2010, 3, 2, 24, 0, 0, 0, DTM_ERR_BAD_DATETIME},
        {2010, 3, 2, 23, 59, 59, 999999, 0},    {2010, 3, 2, 0, 0, 0, 1000000, DTM_ERR_BAD_DATETIME},
        {2010, 3, 2, -1, 0, 0, 0, DTM_ERR_BAD_DATETIME}, {0, 1, 1, 0, 0, 0, 0, DTM_ERR_BAD_DATETIME},
        {10000, 1, 1, 0, 0, 0, 0, DTM_ERR_BAD_DATETIME}, {0, 0, 1, 0, 0, 0, 0, DTM_ERR_BAD_DATETIME},
        {1, 1, 1, 0, 0, 0, 0, 0},               {9999, 12, 31, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.y << "-" << c.m << "-" << c.d << " " << c.h << ":" << c.mi << ":"
                                          << c.s << "." << c.us);
        dtm_datetime_t dt;
        memset(&dt, 0xEE, sizeof dt);
        dtm_datetime_t before = dt;
        ASSERT_EQ(dtm_datetime_build(&dt, c.y, c.m, c.d, c.h, c.mi, c.s, c.us), c.want);
        if (c.want == 0)
            EXPECT_EQ(fields_of(dt), (std::vector<i32>{c.y, c.m, c.d, c.h, c.mi, c.s, c.us}));
        else
            EXPECT_EQ(0, memcmp(&dt, &before, sizeof dt));
    }
}

// The leap rule also holds for year 0 and for negative years: -4, 0 and 2400 are leap years, while
// -100 and 1900 are not.
TEST(DtmDatetime, ChecksAndLeapYears) {
    struct leap_case {
        i32 y;
        int want;
    };
    const leap_case leaps[] = {{2000, 1}, {1900, 0}, {2004, 1}, {2001, 0}, {-4, 1}, {-100, 0}, {0, 1}, {2400, 1}};
    for (const auto& c : leaps) EXPECT_EQ(dtm_is_leap_year(c.y), c.want) << c.y;

    // dtm_date_check answers DTM_ERR_BAD_DATETIME, while dtm_time_check answers DTM_ERR_REFUSED
    // for any field out of range, including negatives and 1000000 microseconds.
    EXPECT_EQ(dtm_date_check(0, 0, 0), DTM_ERR_BAD_DATETIME);
    EXPECT_EQ(dtm_date_check(2000, 2, 29), 0);
    EXPECT_EQ(dtm_date_check(1900, 2, 29), DTM_ERR_BAD_DATETIME);
    EXPECT_EQ(dtm_date_check(2010, 4, 31), DTM_ERR_BAD_DATETIME);
    EXPECT_EQ(dtm_date_check(2010, 12, 31), 0);
    EXPECT_EQ(dtm_date_check(2010, 1, -1), DTM_ERR_BAD_DATETIME);

    EXPECT_EQ(dtm_time_check(23, 59, 59, 999999), 0);
    EXPECT_EQ(dtm_time_check(0, 0, 0, 1000000), DTM_ERR_REFUSED);
    EXPECT_EQ(dtm_time_check(24, 0, 0, 0), DTM_ERR_REFUSED);
    EXPECT_EQ(dtm_time_check(0, 60, 0, 0), DTM_ERR_REFUSED);
    EXPECT_EQ(dtm_time_check(0, 0, 60, 0), DTM_ERR_REFUSED);
    EXPECT_EQ(dtm_time_check(0, -1, 0, 0), DTM_ERR_REFUSED);

    // February has 29 days in 2000 and 2004 and 28 in the years between; a month outside 1..12 has
    // 0 days.
    const i32 feb[] = {29, 28, 28, 28, 29};
    for (i32 y = 2000; y <= 2004; y++) EXPECT_EQ(dtm_days_in_month(y, 2), feb[y - 2000]) << y;
    EXPECT_EQ(dtm_days_in_month(2010, 4), 30);
    EXPECT_EQ(dtm_days_in_month(2010, 0), 0);
    EXPECT_EQ(dtm_days_in_month(2010, 13), 0);
}

// The day setter checks the day against the record's current year and month; a zeroed record has
// no month, so day 1 is refused and the day stays 0.
TEST(DtmDatetime, CheckedSettersRefuseAndKeepTheRecord) {
    dtm_datetime_t dt;
    memset(&dt, 0, sizeof dt);
    // Year and month never set: no day is valid.
    EXPECT_EQ(dtm_datetime_set_day(&dt, 1), DTM_ERR_REFUSED);
    EXPECT_EQ(dt.day, 0);

    ASSERT_EQ(dtm_datetime_build(&dt, 2010, 4, 30, 12, 30, 30, 500), 0);
    struct set_case {
        const char* name;
        i32 (*set)(dtm_datetime_t*, i32);
        i32 value, want;
    };
    const set_case cases[] = {
        {"year", dtm_datetime_set_year, 0, DTM_ERR_REFUSED},
        {"year", dtm_datetime_set_year, 10000, DTM_ERR_REFUSED},
        {"month", dtm_datetime_set_month, 13, DTM_ERR_REFUSED},
        {"month", dtm_datetime_set_month, 0, DTM_ERR_REFUSED},
        {"day", dtm_datetime_set_day, 31, DTM_ERR_REFUSED},
        {"day", dtm_datetime_set_day, 0, DTM_ERR_REFUSED},
        {"hour", dtm_datetime_set_hour, 24, DTM_ERR_REFUSED},
        {"hour", dtm_datetime_set_hour, -1, DTM_ERR_REFUSED},
        {"minute", dtm_datetime_set_minute, 60, DTM_ERR_REFUSED},
        {"second", dtm_datetime_set_second, 60, DTM_ERR_REFUSED},
        {"microsecond", dtm_datetime_set_microsecond, -1, DTM_ERR_REFUSED},
        {"microsecond", dtm_datetime_set_microsecond, 1000000, DTM_ERR_REFUSED},
    };
    // Every refused set must leave all seven fields as captured here.
    const std::vector<i32> before = fields_of(dt);
    for (const auto& c : cases) {
        EXPECT_EQ(c.set(&dt, c.value), c.want) << c.name << " " << c.value;
        EXPECT_EQ(fields_of(dt), before) << c.name << " " << c.value;
    }

    // In this order each value is accepted, ending at 2012-02-29 23:59:58.999999; a null record is
    // refused.
    EXPECT_EQ(dtm_datetime_set_year(&dt, 2012), 0);
    EXPECT_EQ(dtm_datetime_set_month(&dt, 2), 0);
    EXPECT_EQ(dtm_datetime_set_day(&dt, 29), 0);
    EXPECT_EQ(dtm_datetime_set_hour(&dt, 23), 0);
    EXPECT_EQ(dtm_datetime_set_minute(&dt, 59), 0);
    EXPECT_EQ(dtm_datetime_set_second(&dt, 58), 0);
    EXPECT_EQ(dtm_datetime_set_microsecond(&dt, 999999), 0);
    EXPECT_EQ(fields_of(dt), (std::vector<i32>{2012, 2, 29, 23, 59, 58, 999999}));
    EXPECT_EQ(dtm_datetime_set_year(nullptr, 2012), DTM_ERR_REFUSED);
}

// The leading precision is the number of digits the leading field may have, sign not counted: lead
// 2 allows -99..99, lead 0 refuses even 1, and INT_MIN with its ten digits needs lead 10. Only the
// leading field is checked, so months under YEAR_TO_MONTH and years under MONTH may be any size,
// and a kind outside the year-month family passes.
TEST(DtmDatetime, IntervalLeadingFieldPrecision) {
    struct ym_case {
        u32 kind, lead;
        i32 years, months, want;
    };
    const ym_case ym[] = {
        {DTM_IV_YEAR, 2, 100, 0, DTM_ERR_PRECISION},
        {DTM_IV_YEAR, 2, 99, 0, 0},
        {DTM_IV_YEAR, 2, -100, 0, DTM_ERR_PRECISION},
        {DTM_IV_YEAR, 2, -99, 0, 0},
        {DTM_IV_YEAR_TO_MONTH, 1, 9, 11, 0},
        {DTM_IV_YEAR_TO_MONTH, 1, 10, 0, DTM_ERR_PRECISION},
        {DTM_IV_MONTH, 2, 500, 100, DTM_ERR_PRECISION},
        {DTM_IV_MONTH, 3, 500, 100, 0},
        {DTM_IV_YEAR, 0, 1, 0, DTM_ERR_PRECISION},
        {DTM_IV_YEAR, 9, INT_MIN, 0, DTM_ERR_PRECISION},
        {DTM_IV_YEAR, 10, INT_MIN, 0, 0},
        {DTM_IV_DAY, 1, 100, 100, 0},
    };
    for (const auto& c : ym) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " lead " << c.lead << " " << c.years << "/"
                                          << c.months);
        dtm_interval_type_t t = dtm_interval_type_make(c.kind, c.lead, 0);
        dtm_interval_ym_t iv = {c.years, c.months, t};
        EXPECT_EQ(dtm_interval_ym_check_precision(&iv, t), c.want);
    }

    struct dt_case {
        u32 kind, lead;
        dtm_interval_dt_t iv;
        i32 want;
    };
    // Rows give days, hours, minutes, seconds, microseconds and a zero type word; the type checked
    // against is built in the loop. Non-leading fields pass at any size, so 99 seconds with 999999
    // microseconds fit lead 2, and YEAR and NONE kinds pass.
    const dt_case dt[] = {
        {DTM_IV_DAY_TO_SECOND, 2, {100, 0, 0, 0, 0, 0}, DTM_ERR_PRECISION},
        {DTM_IV_DAY_TO_HOUR, 2, {99, 1000, 0, 0, 0, 0}, 0},
        {DTM_IV_HOUR_TO_SECOND, 2, {0, -100, 0, 0, 0, 0}, DTM_ERR_PRECISION},
        {DTM_IV_HOUR, 3, {5000, 999, 0, 0, 0, 0}, 0},
        {DTM_IV_MINUTE_TO_SECOND, 2, {0, 0, 100, 0, 0, 0}, DTM_ERR_PRECISION},
        {DTM_IV_MINUTE, 2, {0, 100, 99, 0, 0, 0}, 0},
        {DTM_IV_SECOND, 2, {0, 0, 0, 100, 0, 0}, DTM_ERR_PRECISION},
        {DTM_IV_SECOND, 2, {0, 0, 0, 99, 999999, 0}, 0},
        {DTM_IV_YEAR, 1, {100, 100, 100, 100, 0, 0}, 0},
        {DTM_IV_NONE, 1, {100, 100, 100, 100, 0, 0}, 0},
    };
    for (const auto& c : dt) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " lead " << c.lead);
        EXPECT_EQ(dtm_interval_dt_check_precision(&c.iv, dtm_interval_type_make(c.kind, c.lead, 6)), c.want);
    }
}

// One type word packs kind, leading precision and fractional precision; the year-month default
// reads back as YEAR_TO_MONTH with 9 and 6.
TEST(DtmDatetime, IntervalTypeWord) {
    EXPECT_EQ(dtm_interval_type_kind(DTM_IV_TYPE_YM_DEFAULT), DTM_IV_YEAR_TO_MONTH);
    EXPECT_EQ(dtm_interval_type_lead_precision(DTM_IV_TYPE_YM_DEFAULT), 9u);
    EXPECT_EQ(dtm_interval_type_frac_precision(DTM_IV_TYPE_YM_DEFAULT), 6u);
    EXPECT_EQ(dtm_interval_type_make(DTM_IV_DAY_TO_SECOND, 9, 6), 1686u);
    EXPECT_EQ(dtm_interval_type_make(DTM_IV_MONTH, 10, 0), 672u);
    EXPECT_EQ(dtm_interval_type_make(DTM_IV_DAY_TO_SECOND, 10, 6), 1702u);

    // dtm_interval_leading_kind maps each kind 0..13 to the listed kind and an unknown kind to
    // DTM_IV_NONE. Kinds 0..2 form the year-month family and 3..12 the day-time one; 13 belongs to
    // neither.
    const u32 leading[14] = {0, 0, 2, 3, 3, 3, 3, 7, 7, 7, 10, 10, 12, 13};
    for (u32 k = 0; k < 14; k++) EXPECT_EQ(dtm_interval_leading_kind(k), leading[k]) << k;
    EXPECT_EQ(dtm_interval_leading_kind(255), DTM_IV_NONE);
    for (u32 k = 0; k < 14; k++) {
        EXPECT_EQ(dtm_interval_kind_is_ym(k), k <= 2) << k;
        EXPECT_EQ(dtm_interval_kind_is_dt(k), k >= 3 && k <= 12) << k;
    }

    // 1686 is the DAY_TO_SECOND, 9, 6 word checked above; clearing zeroes every field and the type
    // word.
    dtm_interval_dt_t dt = {1, 2, 3, 4, 5, 1686};
    dtm_interval_dt_clear(&dt);
    EXPECT_EQ(dt.days | dt.hours | dt.minutes | dt.seconds | dt.microseconds, 0);
    EXPECT_EQ(dt.type, 0u);
    dtm_interval_ym_t ym = {1, 2, 406};
    dtm_interval_ym_clear(&ym);
    EXPECT_EQ(ym.years | ym.months, 0);
    EXPECT_EQ(ym.type, 0u);
}

// dtm_pow10 gives 1 for zero and negative exponents, and dtm_digit_count counts no digits for 0.
TEST(DtmDatetime, PowersAndDigitCounts) {
    EXPECT_EQ(dtm_pow10(0), 1u);
    EXPECT_EQ(dtm_pow10(-3), 1u);
    EXPECT_EQ(dtm_pow10(1), 10u);
    EXPECT_EQ(dtm_pow10(9), 1000000000u);
    const struct {
        u16 v;
        i32 want;
    } digits[] = {{0, 0}, {5, 1}, {9, 1}, {10, 2}, {99, 2}, {100, 3}, {65535, 5}};
    for (const auto& c : digits) EXPECT_EQ(dtm_digit_count(c.v), c.want) << c.v;
}

using DtmDatetimeClock = dtm_test::ClockTest;

// dtm_datetime_now reads the clock once per call and gives the fields in local time, 14:05:09
// here. The fraction is cut to milliseconds and then to the asked digits: 125999999 ns is 125 ms,
// giving 125000 at precision 6 and 120000 at precision 2. Precision 0 or below gives 0, and
// precisions above 3 add nothing.
TEST_F(DtmDatetimeClock, NowAndTodayComeFromTheClockInLocalTime) {
    EXPECT_EQ(dtm_now_seconds(), dtm_test::CLOCK_2010_03_02_120509_UTC);

    struct now_case {
        i32 ns, precision, want_us;
    };
    const now_case cases[] = {
        {5000000, 3, 5000},     {5000000, 1, 0},        {5000000, 9, 5000},   {125999999, 2, 120000},
        {125999999, 6, 125000}, {125999999, 0, 0},      {999999999, -1, 0},   {999999999, 4, 999000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ns << " ns at precision " << c.precision);
        dtm_test::fixed_clock::nanoseconds = c.ns;
        dtm_test::fixed_clock::readings = 0;
        dtm_datetime_t now = dtm_datetime_now(c.precision);
        EXPECT_EQ(dtm_test::fixed_clock::readings, 1);
        EXPECT_EQ(fields_of(now), (std::vector<i32>{2010, 3, 2, 14, 5, 9, c.want_us}));
    }

    // A time without a date is that time of today, local today.
    dtm_test::fixed_clock::seconds = dtm_test::CLOCK_2010_03_02_120509_UTC + 11 * 3600;
    dtm_datetime_t dt;
    ASSERT_EQ(dtm_datetime_build(&dt, 0, 0, 0, 10, 30, 0, 0), 0);
    EXPECT_EQ(fields_of(dt), (std::vector<i32>{2010, 3, 3, 10, 30, 0, 0}));
    // Hour 24 is still refused when the date is left to the clock.
    EXPECT_EQ(dtm_datetime_build(&dt, 0, 0, 0, 24, 0, 0, 0), DTM_ERR_BAD_DATETIME);
}

}  // namespace
