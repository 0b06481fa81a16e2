/*
 * Tests the text writers for the field record, interval types and interval values, the round trip
 * from interval text back through the parsers, and the weekday and month name tables. Each writer
 * runs through written(), which also checks the exact buffer size the text needs and that one byte
 * less is refused with the buffer left as it was.
 */
#include "dtm/dtm_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "dtm/dtm_interval_literal.h"

namespace {

// Shorthand for an interval type built from its kind (0 to 12 are named below), leading precision
// and fraction precision.
constexpr dtm_interval_type_t T(u32 kind, u32 lead, u32 frac) { return dtm_interval_type_make(kind, lead, frac); }

dtm_datetime_t at(i32 y, i32 m, i32 d, i32 h = 0, i32 mi = 0, i32 s = 0, i32 us = 0) {
    dtm_datetime_t v;
    memset(&v, 0, sizeof v);
    EXPECT_EQ(dtm_datetime_build(&v, y, m, d, h, mi, s, us), 0);
    return v;
}

// Runs a writer into a buffer of exactly the text's size, then of one byte
// less, which must stay as it was; returns the text.
template <class W>
std::string written(W write) {
    char buf[256];
    memset(buf, '#', sizeof buf);
    // A refusal even with 256 bytes is reported as the string <refused>, which the expectations
    // compare against.
    if (write(buf, static_cast<u32>(sizeof buf)) != 1) return "<refused>";
    std::string text = buf;
    u32 exact = static_cast<u32>(text.size() + 1);
    char small[256];
    memset(small, '#', sizeof small);
    EXPECT_EQ(write(small, exact), 1) << text;
    EXPECT_EQ(std::string(small), text);
    memset(small, '#', sizeof small);
    EXPECT_EQ(write(small, exact - 1), 0) << text;
    for (char c : small) EXPECT_EQ(c, '#');
    return text;
}

TEST(DtmText, DatetimeText) {
    auto text = [](dtm_datetime_t v) {
        return written([&](char* b, u32 n) { return dtm_datetime_to_text(v, b, n); });
    };
    // Unlike the packed text, no field here is zero-padded; the fraction drops trailing zeros and
    // is omitted when zero.
    EXPECT_EQ(text(at(2010, 3, 2, 5, 6, 7, 120000)), "2010-3-2 5:6:7.12");
    EXPECT_EQ(text(at(2010, 3, 2, 5, 6, 7)), "2010-3-2 5:6:7");
    EXPECT_EQ(text(at(2010, 3, 2, 5, 6, 7, 5)), "2010-3-2 5:6:7.000005");
    EXPECT_EQ(text(at(9999, 12, 31, 23, 59, 59, 999999)), "9999-12-31 23:59:59.999999");
    dtm_datetime_t junk;
    memset(&junk, 0xFF, sizeof junk);
    std::string t = text(junk);
    // A record of all 0xFF bytes prints these values, and the check against DTM_DATETIME_TEXT_MAX
    // shows they still fit.
    EXPECT_EQ(t, "65535-255-255 255:255:255.16777215");
    EXPECT_LT(t.size(), DTM_DATETIME_TEXT_MAX);
}

TEST(DtmText, IntervalTypeNames) {
    const char* want[13] = {
        "INTERVAL YEAR(2)",          "INTERVAL YEAR(2) TO MONTH",      "INTERVAL MONTH(2)",
        "INTERVAL DAY(2)",           "INTERVAL DAY(2) TO HOUR",        "INTERVAL DAY(2) TO MINUTE",
        "INTERVAL DAY(2) TO SECOND(6)", "INTERVAL HOUR(2)",            "INTERVAL HOUR(2) TO MINUTE",
        "INTERVAL HOUR(2) TO SECOND(6)", "INTERVAL MINUTE(2)",         "INTERVAL MINUTE(2) TO SECOND(6)",
        "INTERVAL SECOND(2, 6)",
    };
    // Kinds 0 to 2 are year-month and 3 to 12 are day-time; only kinds ending in SECOND show the
    // fraction precision, and SECOND alone shows both precisions in one pair.
    for (u32 kind = 0; kind <= 12; kind++) {
        EXPECT_EQ(written([&](char* b, u32 n) { return dtm_interval_type_name(T(kind, 2, 6), b, n); }), want[kind]);
    }
    std::string longest = written([](char* b, u32 n) { return dtm_interval_type_name(T(11, 15, 15), b, n); });
    EXPECT_EQ(longest, "INTERVAL MINUTE(15) TO SECOND(15)");
    EXPECT_LT(longest.size(), DTM_INTERVAL_TYPE_NAME_MAX);
    char buf[64] = "kept";
    // Kind 13 is refused, and the buffer keeps its old text.
    EXPECT_EQ(dtm_interval_type_name(T(13, 2, 6), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "kept");
}

TEST(DtmText, IntervalValueText) {
    auto ymt = [](dtm_interval_ym_t iv, dtm_interval_type_t type = 0) {
        return written([&](char* b, u32 n) { return dtm_interval_ym_to_text(&iv, b, n, type); });
    };
    auto dtt = [](dtm_interval_dt_t iv, dtm_interval_type_t type = 0) {
        return written([&](char* b, u32 n) { return dtm_interval_dt_to_text(&iv, b, n, type); });
    };
    // A type argument of 0 uses the record's own type, while a nonzero one replaces it. Negatives
    // put the sign before the quote and print magnitudes, so INT32_MIN prints as 2147483648.
    EXPECT_EQ(ymt({1, 3, T(1, 2, 0)}), "INTERVAL '1-3' YEAR(2) TO MONTH");
    EXPECT_EQ(ymt({0, 15, T(2, 3, 0)}), "INTERVAL '15' MONTH(3)");
    EXPECT_EQ(ymt({-1, -6, DTM_IV_TYPE_YM_DEFAULT}), "INTERVAL -'1-6' YEAR(9) TO MONTH");
    EXPECT_EQ(ymt({7, 0, DTM_IV_TYPE_YM_DEFAULT}, T(0, 4, 0)), "INTERVAL '7' YEAR(4)");
    EXPECT_EQ(ymt({INT32_MIN, 0, T(0, 9, 0)}), "INTERVAL -'2147483648' YEAR(9)");
    // A day-time kind on a year-month record is refused, as are a year-month kind and kind 13 on a
    // day-time record.
    EXPECT_EQ(ymt({0, 1, T(3, 2, 0)}), "<refused>");

    EXPECT_EQ(dtt({1, 2, 3, 4, 500000, T(6, 2, 1)}), "INTERVAL '1 2:3:4.5' DAY(2) TO SECOND(1)");
    // Fraction digits follow the type's precision: six give 0.500000, three cut 5 us to 000, zero
    // drop the point, and nine still print only six digits.
    EXPECT_EQ(dtt({0, 0, 0, 0, -500000, T(12, 2, 6)}), "INTERVAL -'0.500000' SECOND(2, 6)");
    EXPECT_EQ(dtt({0, 0, 0, 4, 5, T(12, 2, 3)}), "INTERVAL '4.000' SECOND(2, 3)");
    EXPECT_EQ(dtt({0, 0, 0, 4, 5, T(12, 2, 0)}), "INTERVAL '4' SECOND(2, 0)");
    EXPECT_EQ(dtt({0, 0, 0, 4, 5, T(12, 2, 9)}), "INTERVAL '4.000005' SECOND(2, 9)");
    EXPECT_EQ(dtt({3, 0, 0, 0, 0, T(3, 2, 0)}), "INTERVAL '3' DAY(2)");
    EXPECT_EQ(dtt({3, 4, 0, 0, 0, T(4, 2, 0)}), "INTERVAL '3 4' DAY(2) TO HOUR");
    EXPECT_EQ(dtt({3, 4, 5, 0, 0, T(5, 2, 0)}), "INTERVAL '3 4:5' DAY(2) TO MINUTE");
    EXPECT_EQ(dtt({0, 4, 0, 0, 0, T(7, 2, 0)}), "INTERVAL '4' HOUR(2)");
    EXPECT_EQ(dtt({0, -4, -5, 0, 0, T(8, 2, 0)}), "INTERVAL -'4:5' HOUR(2) TO MINUTE");
    EXPECT_EQ(dtt({0, 4, 5, 6, 7, T(9, 2, 6)}), "INTERVAL '4:5:6.000007' HOUR(2) TO SECOND(6)");
    EXPECT_EQ(dtt({0, 0, 5, 0, 0, T(10, 2, 0)}), "INTERVAL '5' MINUTE(2)");
    EXPECT_EQ(dtt({0, 0, 5, 6, 120000, T(11, 2, 2)}), "INTERVAL '5:6.12' MINUTE(2) TO SECOND(2)");
    EXPECT_EQ(dtt({INT32_MIN, 0, 0, 0, 0, DTM_IV_TYPE_DT_DEFAULT}, T(3, 9, 0)), "INTERVAL -'2147483648' DAY(9)");
    // Microseconds beyond a second, as no normal value holds, print whole.
    std::string longest = dtt({INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, T(6, 15, 15)});
    EXPECT_EQ(longest,
              "INTERVAL -'2147483648 2147483648:2147483648:2147483648.2147483648' DAY(15) TO SECOND(15)");
    // With three fraction digits, the oversized 1234567 prints as .123, its first three digits.
    EXPECT_EQ(dtt({0, 0, 0, 1, 1234567, T(12, 2, 3)}), "INTERVAL '1.123' SECOND(2, 3)");
    EXPECT_LT(longest.size(), DTM_INTERVAL_TEXT_MAX);
    EXPECT_EQ(dtt({1, 0, 0, 0, 0, T(1, 2, 0)}), "<refused>");
    EXPECT_EQ(dtt({1, 0, 0, 0, 0, T(13, 2, 0)}), "<refused>");
}

// The body of an interval's text, its sign put back in front: what a caller
// cuts out of a literal.
std::string body_of(const std::string& text) {
    // A negative interval's sign sits just before the opening quote, outside the body.
    size_t open = text.find('\''), close = text.rfind('\'');
    return (text[open - 1] == '-' ? "-" : "") + text.substr(open + 1, close - open - 1);
}

// The text of a value reads back into the same value.
template <class R, class W, class P>
void expect_reads_back(const R& v, W write, P parse) {
    char text[DTM_INTERVAL_TEXT_MAX];
    ASSERT_EQ(write(&v, text, static_cast<u32>(sizeof text), 0), 1);
    R back;
    // The body is parsed with the written value's own type, and the result must equal the original
    // record in every byte, type included; parse returns 1 on success.
    ASSERT_EQ(parse(body_of(text).c_str(), &back, v.type), 1) << text;
    EXPECT_EQ(0, memcmp(&back, &v, sizeof v)) << text;
}

TEST(DtmText, IntervalTextReadsBack) {
    // One value for each day-time kind from 3 to 12, with negatives in every field and leading
    // values of 99 at the top of two digits.
    const dtm_interval_dt_t values[] = {
        {12, 0, 0, 0, 0, T(3, 2, 0)},      {12, 5, 0, 0, 0, T(4, 2, 0)},       {12, 5, 7, 0, 0, T(5, 2, 0)},
        {-12, -5, -7, -9, -250000, T(6, 2, 6)}, {0, 23, 0, 0, 0, T(7, 2, 0)}, {0, 99, 59, 0, 0, T(8, 2, 0)},
        {0, 1, 2, 3, 4, T(9, 2, 6)},        {0, 0, 59, 0, 0, T(10, 2, 0)},     {0, 0, 0, 59, 999999, T(11, 2, 6)},
        {0, 0, 0, -99, -1, T(12, 2, 6)},
    };
    for (const auto& v : values) expect_reads_back(v, dtm_interval_dt_to_text, dtm_interval_dt_parse);
    const dtm_interval_ym_t yms[] = {{-99, 0, T(0, 2, 0)}, {99, 11, T(1, 2, 0)}, {0, -99, T(2, 2, 0)}};
    for (const auto& v : yms) expect_reads_back(v, dtm_interval_ym_to_text, dtm_interval_ym_parse);
}

TEST(DtmText, NamesOfDaysAndMonths) {
    // Weekday numbers here run from 1 for Sunday to 7 for Saturday, one above the packed weekday's
    // 0 to 6; out-of-range numbers give nullptr.
    EXPECT_STREQ(dtm_weekday_name(1), "SUNDAY");
    EXPECT_STREQ(dtm_weekday_name(4), "WEDNESDAY");
    EXPECT_STREQ(dtm_weekday_short_name(7), "SAT");
    EXPECT_STREQ(dtm_month_name(9), "SEPTEMBER");
    EXPECT_STREQ(dtm_month_short_name(12), "DEC");
    for (i32 bad : {0, 8, -1}) {
        EXPECT_EQ(dtm_weekday_name(bad), nullptr);
        EXPECT_EQ(dtm_weekday_short_name(bad), nullptr);
    }
    for (i32 bad : {0, 13, INT32_MIN}) {
        EXPECT_EQ(dtm_month_name(bad), nullptr);
        EXPECT_EQ(dtm_month_short_name(bad), nullptr);
    }
    // Lookups ignore case but match only their own form: the short-name lookup rejects DECEMBER
    // and the full-name one rejects jan. They return 0 for not found, also for empty or null text.
    EXPECT_EQ(dtm_month_from_short_name("dec"), 12);
    EXPECT_EQ(dtm_month_from_short_name("DECEMBER"), 0);
    EXPECT_EQ(dtm_month_from_name("December"), 12);
    EXPECT_EQ(dtm_month_from_name("jan"), 0);
    EXPECT_EQ(dtm_weekday_from_name("sunday"), 1);
    EXPECT_EQ(dtm_weekday_from_short_name("Sat"), 7);
    EXPECT_EQ(dtm_weekday_from_short_name(""), 0);
    EXPECT_EQ(dtm_weekday_from_name(nullptr), 0);
}

}  // namespace
