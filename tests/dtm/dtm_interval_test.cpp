/*
 * Exercises interval arithmetic on two families: year-month values held as years and months, and
 * day-time values held as days through microseconds, each tagged with a packed type of kind,
 * leading precision and fraction digits. Tests cover the result type of two kinds, add, subtract,
 * scaling by a double, comparison, normalising, carrying and re-splitting into another kind, plus
 * helpers for leading maxima and field splits. Outputs start as dtm_test sentinels so a failing
 * call can be checked to leave them unwritten. Status 0 means success, anything else a DTM code.
 */
#include "dtm/dtm_interval.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <limits>
#include <vector>

#include "dtm/dtm_calendar.h"
#include "dtm/dtm_datetime.h"
#include "dtm_test_records.h"

namespace {

// Defaults of leading precision 9 and six fraction digits let expected rows write a bare T(kind).
constexpr dtm_interval_type_t T(u32 kind, u32 lead = 9, u32 frac = 6) { return dtm_interval_type_make(kind, lead, frac); }

// Year-month values always carry zero fraction digits.
dtm_interval_ym_t ym(u32 kind, i32 years, i32 months, u32 lead = 2) { return {years, months, T(kind, lead, 0)}; }

dtm_interval_dt_t dt(dtm_interval_type_t type, i32 d, i32 h = 0, i32 mi = 0, i32 s = 0, i32 us = 0) {
    return {d, h, mi, s, us, type};
}

using dtm_test::expect_outcome;
using dtm_test::sentinel;
using dtm_test::untouched;
// A generic lambda so the same helper applies to either interval struct.
const auto f = [](const auto& v) { return dtm_test::fields(v); };

TEST(DtmInterval, ResultTypes) {
    struct type_case {
        dtm_interval_type_t a, b, want;
    };
    // As these rows show, the lead precision comes from the operand owning the result's leading
    // field, the larger one when both do (MONTH 3 with MONTH 5 gives 5). Fraction digits take the
    // larger, so DAY(2,1) with SECOND(7,4) gives DAY_TO_SECOND(2,4).
    const type_case cases[] = {
        {T(DTM_IV_YEAR, 2, 0), T(DTM_IV_MONTH, 3, 0), T(DTM_IV_YEAR_TO_MONTH, 2, 0)},
        {T(DTM_IV_MONTH, 3, 0), T(DTM_IV_YEAR, 2, 0), T(DTM_IV_YEAR_TO_MONTH, 2, 0)},
        {T(DTM_IV_MONTH, 3, 0), T(DTM_IV_MONTH, 5, 0), T(DTM_IV_MONTH, 5, 0)},
        {T(DTM_IV_HOUR, 4, 0), T(DTM_IV_MINUTE_TO_SECOND, 2, 3), T(DTM_IV_HOUR_TO_SECOND, 4, 3)},
        {T(DTM_IV_MINUTE_TO_SECOND, 2, 3), T(DTM_IV_HOUR, 4, 0), T(DTM_IV_HOUR_TO_SECOND, 4, 3)},
        {T(DTM_IV_DAY, 2, 0), T(DTM_IV_DAY, 5, 0), T(DTM_IV_DAY, 5, 0)},
        {T(DTM_IV_DAY, 2, 1), T(DTM_IV_SECOND, 7, 4), T(DTM_IV_DAY_TO_SECOND, 2, 4)},
        {T(DTM_IV_MINUTE, 3, 0), T(DTM_IV_HOUR_TO_MINUTE, 6, 0), T(DTM_IV_HOUR_TO_MINUTE, 6, 0)},
        // Families do not combine: the table gives YEAR and the second's precision.
        {T(DTM_IV_DAY, 2, 0), T(DTM_IV_YEAR, 5, 0), T(DTM_IV_YEAR, 5, 0)},
    };
    for (const auto& c : cases) {
        dtm_interval_type_t out = 0;
        ASSERT_EQ(dtm_interval_result_type(c.a, c.b, &out), 0);
        EXPECT_EQ(out, c.want) << c.a << " with " << c.b;
    }
    // 77 is a marker: an unknown kind in either operand fails before out is written.
    dtm_interval_type_t out = 77;
    EXPECT_EQ(dtm_interval_result_type(T(13), T(DTM_IV_DAY), &out), DTM_ERR_BAD_INTERVAL_TYPE);
    EXPECT_EQ(dtm_interval_result_type(T(DTM_IV_DAY), T(200), &out), DTM_ERR_BAD_INTERVAL_TYPE);
    EXPECT_EQ(out, 77u);

    // Every pair of day-time kinds gives the kind that spans both: from the
    // higher of the two leading fields to the lower of the two last ones.
    for (u32 a = DTM_IV_DAY; a <= DTM_IV_SECOND; a++) {
        // Field numbers grow from days toward seconds, so the higher leading field has the smaller
        // number, hence min for the lead and max for the last.
        for (u32 b = DTM_IV_DAY; b <= DTM_IV_SECOND; b++) {
            ASSERT_EQ(dtm_interval_result_type(T(a), T(b), &out), 0);
            u32 k = dtm_interval_type_kind(out);
            EXPECT_EQ(dtm_interval_kind_lead_field(k),
                      std::min(dtm_interval_kind_lead_field(a), dtm_interval_kind_lead_field(b)))
                << a << " with " << b;
            EXPECT_EQ(dtm_interval_kind_last_field(k),
                      std::max(dtm_interval_kind_last_field(a), dtm_interval_kind_last_field(b)))
                << a << " with " << b;
        }
    }

    dtm_interval_type_t t = T(DTM_IV_DAY, 2, 3);
    // Raising lifts the leading precision to 9, leaving a larger one and the fraction digits
    // alone.
    dtm_interval_raise_precision(&t);
    EXPECT_EQ(t, T(DTM_IV_DAY, 9, 3));
    t = T(DTM_IV_DAY, 12, 3);
    dtm_interval_raise_precision(&t);
    EXPECT_EQ(t, T(DTM_IV_DAY, 12, 3));
}

TEST(DtmInterval, YearMonthArithmetic) {
    typedef i32 (*ym_fn)(const dtm_interval_ym_t*, const dtm_interval_ym_t*, dtm_interval_ym_t*);
    struct ym_case {
        ym_fn fn;
        dtm_interval_ym_t a, b;
        i32 want;
        std::vector<i64> to;
    };
    // Addition carries months into years for YEAR_TO_MONTH, so 1-6 plus 0-6 gives 2-0, and raises
    // the lead to 9. Subtraction keeps the result type's lead, 2 for YEAR against MONTH. MONTH
    // kinds never carry, so 10 plus 5 stays 15 months. Mixed signs net out: -1-6 plus 3-0 is 1-6.
    const ym_case cases[] = {
        {dtm_interval_ym_add, ym(1, 1, 6), ym(1, 0, 6), 0, {2, 0, T(1, 9, 0)}},
        {dtm_interval_ym_add, ym(2, 0, 10), ym(2, 0, 5), 0, {0, 15, T(2, 9, 0)}},
        {dtm_interval_ym_sub, ym(0, 1, 0), ym(2, 0, 13, 3), 0, {0, -1, T(1, 2, 0)}},
        {dtm_interval_ym_sub, ym(2, 0, 10, 3), ym(2, 0, 25, 3), 0, {0, -15, T(2, 3, 0)}},
        {dtm_interval_ym_add, ym(1, -1, -6), ym(1, 3, 0), 0, {1, 6, T(1, 9, 0)}},
        {dtm_interval_ym_add, ym(0, INT32_MAX, 0), ym(0, 1, 0), DTM_ERR_PRECISION, {}},
        {dtm_interval_ym_add, ym(2, 0, INT32_MAX), ym(2, 0, 1), DTM_ERR_PRECISION, {}},
        // Months that carry into the years bring the years back into range.
        {dtm_interval_ym_add, ym(1, INT32_MAX, -12), ym(1, 0, 0), 0, {INT32_MAX - 1, 0, T(1, 9, 0)}},
        {dtm_interval_ym_add, ym(1, 1, 0), ym(1, 0, 0, 0) , 0, {1, 0, T(1, 9, 0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a.years << "-" << c.a.months << " and " << c.b.years << "-"
                                          << c.b.months);
        auto out = sentinel<dtm_interval_ym_t>();
        expect_outcome(c.fn(&c.a, &c.b, &out), c.want, out, c.to);
    }
    auto out = sentinel<dtm_interval_ym_t>();
    // Kind 13 is in neither family, and out must stay at its sentinel.
    dtm_interval_ym_t bad = {1, 0, T(13)};
    EXPECT_EQ(dtm_interval_ym_add(&bad, &bad, &out), DTM_ERR_BAD_INTERVAL_TYPE);
    EXPECT_TRUE(untouched(out));

    struct scale_case {
        bool divide;
        dtm_interval_ym_t a;
        double k;
        i32 want;
        std::vector<i64> to;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Traced: 12 months times 1.5 give 1-6, but a YEAR kind drops the half year left over.
    // Multiplying raises the lead to 9 while dividing keeps it, so 1 year over 12 gives 0 years
    // with lead 2. Also, 18 months over -2 is -9 months. Zero of either sign is division by zero.
    // An infinite divisor, NaN, a huge factor or 3e9 months are precision errors.
    const scale_case scales[] = {
        {false, ym(1, 1, 0), 1.5, 0, {1, 6, T(1, 9, 0)}},
        {false, ym(0, 1, 0), 1.5, 0, {1, 0, T(0, 9, 0)}},
        {true, ym(0, 1, 0), 12, 0, {0, 0, T(0, 2, 0)}},
        {false, ym(2, 0, 10), 3, 0, {0, 30, T(2, 9, 0)}},
        {true, ym(1, 1, 6), -2, 0, {0, -9, T(1, 2, 0)}},
        {true, ym(1, 1, 6), 0, DTM_ERR_DIVISION_BY_ZERO, {}},
        {true, ym(1, 1, 6), -0.0, DTM_ERR_DIVISION_BY_ZERO, {}},
        {false, ym(1, 1, 6), 1e300, DTM_ERR_PRECISION, {}},
        {false, ym(1, 1, 6), nan, DTM_ERR_PRECISION, {}},
        {true, ym(1, 1, 6), inf, DTM_ERR_PRECISION, {}},
        {false, ym(2, 0, 1000), 3e6, DTM_ERR_PRECISION, {}},
        {false, {1, 0, T(5)}, 2, DTM_ERR_BAD_INTERVAL_TYPE, {}},
    };
    for (const auto& c : scales) {
        SCOPED_TRACE(::testing::Message() << (c.divide ? "/ " : "x ") << c.k);
        auto r = sentinel<dtm_interval_ym_t>();
        i32 st = c.divide ? dtm_interval_ym_div(&c.a, c.k, &r) : dtm_interval_ym_mul(&c.a, c.k, &r);
        expect_outcome(st, c.want, r, c.to);
    }

    dtm_interval_ym_t a = ym(1, 1, 0), b = ym(2, 0, 12), c = ym(2, 0, 13);
    // Values compare as totals whatever their kind, so one year equals 12 months.
    EXPECT_EQ(dtm_interval_ym_compare(&a, &b), 0);
    EXPECT_EQ(dtm_interval_ym_compare(&a, &c), -1);
    dtm_interval_ym_t big = ym(0, INT32_MAX, 0), small = ym(2, 0, INT32_MAX);
    // INT32_MAX years outrank INT32_MAX months, though the year total in months exceeds 32 bits.
    EXPECT_EQ(dtm_interval_ym_compare(&big, &small), 1);

    dtm_interval_ym_t to = ym(1, 0, 0), from = ym(2, 0, 27);
    // Re-splitting keeps the target's type and refills its fields from the source total: 27 months
    // become 2-3.
    ASSERT_EQ(dtm_interval_ym_resplit(&to, &from), 0);
    EXPECT_EQ(f(to), (std::vector<i64>{2, 3, T(1, 2, 0)}));
    to = ym(0, 0, 0);
    // A YEAR target drops the 3 leftover months.
    ASSERT_EQ(dtm_interval_ym_resplit(&to, &from), 0);
    EXPECT_EQ(f(to), (std::vector<i64>{2, 0, T(0, 2, 0)}));
    to.type = T(DTM_IV_DAY);
    // A day-time target type is refused.
    EXPECT_EQ(dtm_interval_ym_resplit(&to, &from), DTM_ERR_BAD_INTERVAL_TYPE);
}

TEST(DtmInterval, DayTimeAdditionNormalises) {
    typedef i32 (*dt_fn)(const dtm_interval_dt_t*, const dtm_interval_dt_t*, dtm_interval_dt_t*);
    const dtm_interval_type_t DTH = T(DTM_IV_DAY_TO_HOUR, 2, 0), SEC = T(DTM_IV_SECOND, 2, 6);
    struct dt_case {
        dt_fn fn;
        dtm_interval_dt_t a, b;
        i32 want;
        std::vector<i64> to;
    };
    // Additions carry upward, so 12 h plus 13 h give 2 days 1 hour, and they keep the result
    // type's lead rather than raising it. Negative parts borrow: 30 h minus 90 min, 1 s and 1 µs
    // leave 28:29:58.999999. The fraction count 3 does not round the microseconds away.
    const dt_case cases[] = {
        {dtm_interval_dt_add, dt(DTH, 1, 12), dt(DTH, 0, 13), 0, {2, 1, 0, 0, 0, DTH}},
        {dtm_interval_dt_sub, dt(DTH, 1, 0), dt(DTH, 0, 1), 0, {0, 23, 0, 0, 0, DTH}},
        {dtm_interval_dt_add, dt(SEC, 0, 0, 0, 0, 700000), dt(SEC, 0, 0, 0, 0, 600000), 0, {0, 0, 0, 1, 300000, SEC}},
        {dtm_interval_dt_sub, dt(SEC, 0, 0, 0, 1, 0), dt(SEC, 0, 0, 0, 1, 500000), 0, {0, 0, 0, 0, -500000, SEC}},
        {dtm_interval_dt_add, dt(T(DTM_IV_HOUR, 4, 0), 0, 30), dt(T(DTM_IV_MINUTE_TO_SECOND, 2, 3), 0, 0, -90, -1, -1),
         0, {0, 28, 29, 58, 999999, T(DTM_IV_HOUR_TO_SECOND, 4, 3)}},
        {dtm_interval_dt_add, dt(SEC, 0, 0, 0, INT32_MAX), dt(SEC, 0, 0, 0, 1), DTM_ERR_PRECISION, {}},
        {dtm_interval_dt_sub, dt(SEC, 0, 0, 0, INT32_MIN), dt(SEC, 0, 0, 0, 1), DTM_ERR_PRECISION, {}},
        {dtm_interval_dt_add, dt(T(DTM_IV_DAY), INT32_MAX), dt(T(DTM_IV_DAY), INT32_MIN), 0, {-1, 0, 0, 0, 0, T(3)}},
        // Mixed signs past 24855 days: totals in 64 bits.
        {dtm_interval_dt_sub, dt(T(DTM_IV_DAY_TO_SECOND), 30000), dt(T(DTM_IV_SECOND), 0, 0, 0, 1), 0,
         {29999, 23, 59, 59, 0, T(6)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kinds " << dtm_interval_type_kind(c.a.type) << " and "
                                          << dtm_interval_type_kind(c.b.type));
        auto out = sentinel<dtm_interval_dt_t>();
        expect_outcome(c.fn(&c.a, &c.b, &out), c.want, out, c.to);
    }
    auto out = sentinel<dtm_interval_dt_t>();
    dtm_interval_dt_t bad = dt(T(13), 1);
    // Both operands carry kind 13, so the type check fails before any sum.
    EXPECT_EQ(dtm_interval_dt_add(&bad, &bad, &out), DTM_ERR_BAD_INTERVAL_TYPE);
    EXPECT_TRUE(untouched(out));
}

TEST(DtmInterval, DayTimeProductsAndQuotients) {
    const dtm_interval_type_t SEC = T(DTM_IV_SECOND, 4, 6), DTH = T(DTM_IV_DAY_TO_HOUR, 2, 0),
                              DAY = T(DTM_IV_DAY, 2, 0), DTS = T(DTM_IV_DAY_TO_SECOND, 2, 6);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct scale_case {
        bool divide;
        dtm_interval_dt_t a;
        double k;
        i32 want;
        std::vector<i64> to;
    };
    // Traced: a DAY kind drops the half day of 1.5 days, while DAY_TO_HOUR keeps it as 12 hours.
    // Doubling 23:59:59.999999 carries into 1 day 23:59:59.999998. One day over 7 is 12342.857142
    // s, truncated to 3:25:42.857142. Results past INT32_MAX in the leading field fail, as do 4e9
    // seconds or negated INT32_MIN hours.
    const scale_case cases[] = {
        {false, dt(SEC, 0, 0, 0, 100), 2, 0, {0, 0, 0, 200, 0, SEC}},
        {false, dt(DTH, 1), 1.5, 0, {1, 12, 0, 0, 0, DTH}},
        {false, dt(DAY, 1), 1.5, 0, {1, 0, 0, 0, 0, DAY}},
        {false, dt(DTS, 1, 2, 3, 4, 500000), 1.0, 0, {1, 2, 3, 4, 500000, DTS}},
        {false, dt(DTS, 1, 2, 3, 4, 500000), -1.0, 0, {-1, -2, -3, -4, -500000, DTS}},
        {false, dt(DTS, 0, 23, 59, 59, 999999), 2, 0, {1, 23, 59, 59, 999998, DTS}},
        {false, dt(SEC, 0, 0, 0, 1, 500000), -0.5, 0, {0, 0, 0, 0, -750000, SEC}},
        {true, dt(DTS, 1), 4, 0, {0, 6, 0, 0, 0, DTS}},
        {true, dt(DTS, 1), 7, 0, {0, 3, 25, 42, 857142, DTS}},
        {true, dt(SEC, 0, 0, 0, 1), 3, 0, {0, 0, 0, 0, 333333, SEC}},
        {true, dt(DTS, 1), 0, DTM_ERR_DIVISION_BY_ZERO, {}},
        {false, dt(DTS, 1), 1e300, DTM_ERR_PRECISION, {}},
        {false, dt(DTS, 1), nan, DTM_ERR_PRECISION, {}},
        {true, dt(DTS, 1), 1e-300, DTM_ERR_PRECISION, {}},
        {false, dt(SEC, 0, 0, 0, 2000000000), 2, DTM_ERR_PRECISION, {}},
        {false, dt(T(DTM_IV_DAY, 9, 0), 2000000000), 2, DTM_ERR_PRECISION, {}},
        {false, dt(T(DTM_IV_HOUR, 9, 0), 0, INT32_MIN), -1.0, DTM_ERR_PRECISION, {}},
        {false, dt(T(13), 1), 2, DTM_ERR_BAD_INTERVAL_TYPE, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.divide ? "/ " : "x ") << c.k << " kind "
                                          << dtm_interval_type_kind(c.a.type));
        auto out = sentinel<dtm_interval_dt_t>();
        i32 st = c.divide ? dtm_interval_dt_div(&c.a, c.k, &out) : dtm_interval_dt_mul(&c.a, c.k, &out);
        expect_outcome(st, c.want, out, c.to);
    }
}

TEST(DtmInterval, DayTimeCompare) {
    dtm_interval_dt_t day = dt(T(DTM_IV_DAY), 1), secs = dt(T(DTM_IV_SECOND), 0, 0, 0, 86400);
    // Compared by total duration, so one day equals 86400 seconds across kinds.
    EXPECT_EQ(dtm_interval_dt_compare(&day, &secs), 0);
    dtm_interval_dt_t a = dt(T(DTM_IV_SECOND), 0, 0, 0, 10, 1), b = dt(T(DTM_IV_SECOND), 0, 0, 0, 10);
    EXPECT_EQ(dtm_interval_dt_compare(&a, &b), 1);
    EXPECT_EQ(dtm_interval_dt_compare(&b, &a), -1);
    // 30000 days pass 32 bits of seconds.
    dtm_interval_dt_t many = dt(T(DTM_IV_DAY), 30000);
    EXPECT_EQ(dtm_interval_dt_compare(&many, &day), 1);
    EXPECT_EQ(dtm_interval_dt_compare(&day, &many), -1);
    dtm_interval_dt_t neg = dt(T(DTM_IV_DAY), -30000);
    EXPECT_EQ(dtm_interval_dt_compare(&neg, &day), -1);
}

TEST(DtmInterval, NormalisersAndResplits) {
    // Mixed signs re-split by the kind's leading field.
    dtm_interval_dt_t v = dt(T(DTM_IV_HOUR_TO_SECOND), 1, -1, 0, 0, -1);
    // 1 day, -1 hour and -1 µs total 82799.999999 s, split from hours since the kind leads with
    // hours, giving 22:59:59.999999 with zero days.
    ASSERT_EQ(dtm_interval_dt_normalize(&v), 0);
    EXPECT_EQ(f(v), (std::vector<i64>{0, 22, 59, 59, 999999, T(DTM_IV_HOUR_TO_SECOND)}));
    v = dt(T(DTM_IV_SECOND), 0, 0, 0, -5, 200000);
    ASSERT_EQ(dtm_interval_dt_normalize(&v), 0);
    // -5 s plus 0.2 s is -4.8 s, so every field takes the minus sign.
    EXPECT_EQ(f(v), (std::vector<i64>{0, 0, 0, -4, -800000, T(DTM_IV_SECOND)}));
    v = dt(T(DTM_IV_DAY_TO_SECOND), 2, 30, 70, 70, 1000001);
    ASSERT_EQ(dtm_interval_dt_normalize(&v), 0);   // one sign: nothing to do
    EXPECT_EQ(f(v), (std::vector<i64>{2, 30, 70, 70, 1000001, T(DTM_IV_DAY_TO_SECOND)}));
    // Carrying works upward: 1000001 µs give 1 s and 1 µs, 71 s give 1 min 11 s, 71 min give 1 h
    // 11 min, and 31 h give 1 day 7 h, ending at 3 days.
    ASSERT_EQ(dtm_interval_dt_carry_up(&v), 0);
    EXPECT_EQ(f(v), (std::vector<i64>{3, 7, 11, 11, 1, T(DTM_IV_DAY_TO_SECOND)}));
    v = dt(T(DTM_IV_SECOND), 0, 0, 0, -1, 0);
    v.days = 1;   // a second kind whose days fold into 86399 seconds
    ASSERT_EQ(dtm_interval_dt_normalize(&v), 0);
    EXPECT_EQ(f(v), (std::vector<i64>{0, 0, 0, 86399, 0, T(DTM_IV_SECOND)}));
    v = dt(T(DTM_IV_SECOND), INT32_MAX, 0, 0, -1);
    dtm_interval_dt_t copy = v;
    // INT32_MAX days cannot be folded into 32-bit seconds; the failure leaves v exactly as it was.
    EXPECT_EQ(dtm_interval_dt_normalize(&v), DTM_ERR_PRECISION);
    EXPECT_EQ(f(v), f(copy));

    const dtm_interval_dt_t src = dt(T(DTM_IV_DAY_TO_SECOND), 1, 2, 3, 4, 500000);
    struct resplit_case {
        dtm_interval_type_t to;
        std::vector<i64> want;
    };
    // The type set on out before the call is kept. Fields below the target's last field are
    // dropped, so DAY keeps only the day. The leading field absorbs the higher ones: HOUR gets 26
    // and MINUTE 26×60+3 = 1563. One fraction digit still keeps all 500000 µs, and a zero type
    // copies the source whole, type included.
    const resplit_case cases[] = {
        {T(DTM_IV_DAY), {1, 0, 0, 0, 0, T(3)}},
        {T(DTM_IV_DAY_TO_HOUR), {1, 2, 0, 0, 0, T(4)}},
        {T(DTM_IV_DAY_TO_MINUTE), {1, 2, 3, 0, 0, T(5)}},
        {T(DTM_IV_DAY_TO_SECOND, 2, 1), {1, 2, 3, 4, 500000, T(6, 2, 1)}},
        {T(DTM_IV_HOUR), {0, 26, 0, 0, 0, T(7)}},
        {T(DTM_IV_HOUR_TO_MINUTE), {0, 26, 3, 0, 0, T(8)}},
        {T(DTM_IV_HOUR_TO_SECOND), {0, 26, 3, 4, 500000, T(9)}},
        {T(DTM_IV_MINUTE), {0, 0, 1563, 0, 0, T(10)}},
        {T(DTM_IV_MINUTE_TO_SECOND), {0, 0, 1563, 4, 500000, T(11)}},
        {T(DTM_IV_SECOND), {0, 0, 0, 93784, 500000, T(12)}},
        {0, {1, 2, 3, 4, 500000, T(6)}},
    };
    for (const auto& c : cases) {
        auto out = sentinel<dtm_interval_dt_t>();
        out.type = c.to;
        ASSERT_EQ(dtm_interval_dt_resplit(&out, &src), 0) << c.to;
        EXPECT_EQ(f(out), c.want) << c.to;
    }
    dtm_interval_dt_t minutes = dt(T(DTM_IV_MINUTE), 0, 0, 90, 59);   // seconds outside the source's kind
    auto out = sentinel<dtm_interval_dt_t>();
    out.type = T(DTM_IV_SECOND);
    ASSERT_EQ(dtm_interval_dt_resplit(&out, &minutes), 0);
    // Only fields inside the source's kind count: 90 minutes become 5400 s and the stray 59
    // seconds are ignored.
    EXPECT_EQ(f(out), (std::vector<i64>{0, 0, 0, 5400, 0, T(12)}));
    out = sentinel<dtm_interval_dt_t>();
    out.type = T(DTM_IV_YEAR_TO_MONTH);
    EXPECT_EQ(dtm_interval_dt_resplit(&out, &src), DTM_ERR_BAD_INTERVAL_TYPE);
    out.type = T(DTM_IV_SECOND);
    dtm_interval_dt_t huge = dt(T(DTM_IV_DAY), 30000);
    dtm_interval_dt_t before = out;
    // 30000 days are 2592000000 s, past INT32_MAX, and out must stay byte for byte as it was.
    EXPECT_EQ(dtm_interval_dt_resplit(&out, &huge), DTM_ERR_PRECISION);
    EXPECT_EQ(0, memcmp(&out, &before, sizeof out));
}

TEST(DtmInterval, AlternativeProductAndQuotient) {
    i32 q = 0, r = 0;
    // The double is cut toward zero before the split: 125.7 becomes 125, which is 2 × 60 + 5; a
    // negative value gives a negative quotient and remainder.
    EXPECT_EQ(dtm_split_double(125.7, 60, &q, &r), 0);
    EXPECT_EQ((std::vector<i32>{q, r}), (std::vector<i32>{2, 5}));
    EXPECT_EQ(dtm_split_double(-125.7, 60, &q, &r), 0);
    EXPECT_EQ((std::vector<i32>{q, r}), (std::vector<i32>{-2, -5}));
    // Even INT32_MAX itself is refused, as are values below INT32_MIN and NaN; a zero divisor has
    // its own code.
    EXPECT_EQ(dtm_split_double(2147483647.0, 60, &q, &r), DTM_ERR_PRECISION);
    EXPECT_EQ(dtm_split_double(-3e9, 60, &q, &r), DTM_ERR_PRECISION);
    EXPECT_EQ(dtm_split_double(std::numeric_limits<double>::quiet_NaN(), 60, &q, &r), DTM_ERR_PRECISION);
    EXPECT_EQ(dtm_split_double(5, 0, &q, &r), DTM_ERR_DIVISION_BY_ZERO);

    const dtm_interval_type_t DTS = T(DTM_IV_DAY_TO_SECOND, 2, 6);
    dtm_interval_dt_t a = dt(DTS, 1, 12, 30, 30, 500000), out;
    // The doubled 1 day 12:30:30.5 comes back as 3 days 1:01:01, with the lead raised to 9 and the
    // fraction digits kept.
    ASSERT_EQ(dtm_interval_dt_mul_cascade(&a, 2, &out), 0);
    EXPECT_EQ(f(out), (std::vector<i64>{3, 1, 1, 1, 0, T(6, 9, 6)}));
    dtm_interval_dt_t s = dt(T(DTM_IV_SECOND, 2, 6), 0, 0, 0, 70, 750000);
    ASSERT_EQ(dtm_interval_dt_mul_cascade(&s, 2, &out), 0);
    EXPECT_EQ(f(out), (std::vector<i64>{0, 0, 0, 141, 500000, T(12, 9, 6)}));
    dtm_interval_dt_t m = dt(T(DTM_IV_MINUTE_TO_SECOND, 2, 6), 0, 0, 10, 45);
    ASSERT_EQ(dtm_interval_dt_mul_cascade(&m, 2, &out), 0);
    EXPECT_EQ(f(out), (std::vector<i64>{0, 0, 21, 30, 0, T(11, 9, 6)}));
    dtm_interval_dt_t big = dt(DTS, 2000000000), kept = sentinel<dtm_interval_dt_t>();
    // Doubling 2e9 days fails, and kept stays at its sentinel.
    EXPECT_EQ(dtm_interval_dt_mul_cascade(&big, 2, &kept), DTM_ERR_PRECISION);
    EXPECT_TRUE(untouched(kept));

    // Traced on total seconds: 131430.5 s over 2 is 65715.25 s, re-split as 18:15:15.25 under the
    // unchanged type.
    ASSERT_EQ(dtm_interval_dt_div_seconds(&a, 2, &out), 0);
    EXPECT_EQ(f(out), (std::vector<i64>{0, 18, 15, 15, 250000, DTS}));
    dtm_interval_dt_t h = dt(T(DTM_IV_HOUR, 3, 0), 0, 5);
    ASSERT_EQ(dtm_interval_dt_div_seconds(&h, 2, &out), 0);
    // 5 hours over 2 are 2.5 hours, and the HOUR kind keeps only the 2.
    EXPECT_EQ(f(out), (std::vector<i64>{0, 2, 0, 0, 0, T(7, 3, 0)}));
    EXPECT_EQ(dtm_interval_dt_div_seconds(&a, 0, &out), DTM_ERR_DIVISION_BY_ZERO);
    EXPECT_EQ(dtm_interval_dt_div_seconds(&a, 1e-300, &out), DTM_ERR_PRECISION);
}

TEST(DtmInterval, LeadingMaximaAndFields) {
    // For n digits up to nine the largest leading value is 10^n − 1, with 0 giving 1 and ten or
    // more capped at INT32_MAX.
    EXPECT_EQ(dtm_interval_max_leading(0), 1);
    EXPECT_EQ(dtm_interval_max_leading(2), 99);
    EXPECT_EQ(dtm_interval_max_leading(9), 999999999);
    EXPECT_EQ(dtm_interval_max_leading(10), INT32_MAX);
    EXPECT_EQ(dtm_interval_max_leading(15), INT32_MAX);
    i64 fields[DTM_IV_FIELDS];
    // The total is counted in units of the last field, microseconds here, and every field takes
    // its sign: -93784.5 s is 1 day 2:03:04.5 negated.
    dtm_interval_split_total(-93784500000LL, DTM_IV_FIELD_DAYS, DTM_IV_FIELD_MICROSECONDS, fields);
    EXPECT_EQ((std::vector<i64>(fields, fields + 5)), (std::vector<i64>{-1, -2, -3, -4, -500000}));
    // Here the unit is minutes: 1563 splits into 26 hours 3 minutes, and fields outside HOURS
    // through MINUTES are zero.
    dtm_interval_split_total(1563, DTM_IV_FIELD_HOURS, DTM_IV_FIELD_MINUTES, fields);
    EXPECT_EQ((std::vector<i64>(fields, fields + 5)), (std::vector<i64>{0, 26, 3, 0, 0}));
}

}  // namespace
