/*
 * Checks the interval body parsers and the lexical runs beneath them. Each body case pairs a text
 * with a type built by T from kind, leading precision and fraction digits, and gives either the
 * fields a parse must yield or marks that it must fail. The parsers return 1 or 0. Each output
 * starts filled with marker values, so a failing parse can be shown to write nothing. The run
 * helpers advance a text pointer and return a digit count or a DTM_RUN code.
 */
#include "dtm/dtm_interval_literal.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr dtm_interval_type_t T(u32 kind, u32 lead, u32 frac = 0) { return dtm_interval_type_make(kind, lead, frac); }

struct body_case {
    const char* body;
    dtm_interval_type_t type;
    // When false, fields stays empty and the output must keep its marker values.
    bool valid;
    std::vector<i32> fields;   // years, months; or days .. microseconds
};

TEST(DtmIntervalLiteral, YearMonthBodies) {
    // Traced rules: leading precision 2 admits 99 but not 100, and months past 11 fail. One sign
    // governs every field, so '-1-6' gives -1 and -6, and signs combine by count, so '+-+ 7' is
    // -7. Blanks inside a digit run are skipped, making '1 5-3' 15 years. A missing trailing field
    // reads as zero. Precision 0 still allows 1, and kinds 3 and 13 are refused.
    const body_case cases[] = {
        {"99", T(0, 2), true, {99, 0}},          {"100", T(0, 2), false, {}},
        {"1-11", T(1, 2), true, {1, 11}},        {"1-12", T(1, 2), false, {}},
        {"-1-6", T(1, 2), true, {-1, -6}},       {"- ", T(1, 2), false, {}},
        {"", T(1, 2), false, {}},                {"+-+ 7", T(0, 2), true, {-7, 0}},
        {"--7", T(0, 2), true, {7, 0}},          {"1 5-3", T(1, 2), true, {15, 3}},
        {"15", T(1, 2), true, {15, 0}},          {"1-", T(1, 2), true, {1, 0}},
        {"15", T(2, 3), true, {0, 15}},          {"1000", T(2, 3), false, {}},
        {"2", T(0, 0), false, {}},               {"1", T(0, 0), true, {1, 0}},
        {"2147483647", T(0, 15), true, {INT32_MAX, 0}},
        {"2147483648", T(0, 15), false, {}},     {"99999999999999999999", T(0, 15), false, {}},
        {"1x", T(0, 2), false, {}},              {"1-2-3", T(1, 2), false, {}},
        {"5", T(3, 2), false, {}},               {"5", T(13, 2), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "'" << c.body << "' as " << c.type);
        // None of these marker values is expected by any case, so a failing parse can be seen to
        // leave out untouched; the type slot is marked too.
        dtm_interval_ym_t out = {123, 456, 789};
        ASSERT_EQ(dtm_interval_ym_parse(c.body, &out, c.type), c.valid ? 1 : 0);
        if (c.valid) {
            EXPECT_EQ((std::vector<i32>{out.years, out.months}), c.fields);
            EXPECT_EQ(out.type, c.type);
        } else {
            // Widened to i64 so the marked type can sit in the same vector as the two fields.
            EXPECT_EQ((std::vector<i64>{out.years, out.months, out.type}), (std::vector<i64>{123, 456, 789}));
        }
    }
}

TEST(DtmIntervalLiteral, DayTimeBodies) {
    const dtm_interval_type_t DTS = T(6, 2, 3), HTM = T(8, 2), SEC = T(12, 2, 6);
    // zeros99 is exactly 100 digits, which one run still holds, and as kind 7 it reads as one
    // hour.
    const std::string zeros100 = std::string(100, '0') + "1", zeros99 = std::string(99, '0') + "1";
    // Traced rules: extra fraction digits fail, while fewer scale up, so '4.5' gives 500000. Hours
    // stop at 23 and minutes at 59 unless they lead, as in '99:59'. In HTM, '1 2:30' is 12 hours
    // because a blank inside one run is skipped. Trailing blanks and a bare '.' pass.
    const body_case cases[] = {
        {"1 2:3:4.5", DTS, true, {1, 2, 3, 4, 500000}},
        {"1 24:0:0", DTS, false, {}},
        {"1 2:3:4.1234", DTS, false, {}},
        {"1 2:3:4.123", DTS, true, {1, 2, 3, 4, 123000}},
        {"1", DTS, true, {1, 0, 0, 0, 0}},
        {"1   2", DTS, true, {1, 2, 0, 0, 0}},
        {"-1 2:3", DTS, true, {-1, -2, -3, 0, 0}},
        {"1 2:60:0", DTS, false, {}},
        {"100 0:0:0", DTS, false, {}},
        {"1:2", DTS, false, {}},
        {"12:60", HTM, false, {}},
        {"1 2:30", HTM, true, {0, 12, 30, 0, 0}},
        {"99:59", HTM, true, {0, 99, 59, 0, 0}},
        {"0.5", SEC, true, {0, 0, 0, 0, 500000}},
        {"- 0.000001", SEC, true, {0, 0, 0, 0, -1}},
        {"59.123456", SEC, true, {0, 0, 0, 59, 123456}},
        {"59.123456  ", SEC, true, {0, 0, 0, 59, 123456}},
        {"59.1234567", SEC, false, {}},
        {"59.123456x", SEC, false, {}},
        {"5.", SEC, true, {0, 0, 0, 5, 0}},
        {"5.1.2", SEC, false, {}},
        {"1 2", T(3, 2), true, {12, 0, 0, 0, 0}},
        {"3 4", T(4, 2), true, {3, 4, 0, 0, 0}},
        {"3 24", T(4, 2), false, {}},
        {"10:59.5", T(11, 2, 1), true, {0, 0, 10, 59, 500000}},
        {"1:2:3.5", T(9, 2, 1), true, {0, 1, 2, 3, 500000}},
        {"2147483647", T(12, 10), true, {0, 0, 0, INT32_MAX, 0}},
        {"2147483648", T(12, 10), false, {}},
        {"12", T(10, 1), false, {}},
        {"", DTS, false, {}},
        {"+", DTS, false, {}},
        {"1", T(1, 2), false, {}},
        {"1", T(13, 2), false, {}},
        // A hundred leading zeros end the run; the digit after them is no field.
        {zeros100.c_str(), T(7, 2), false, {}},
        {zeros99.c_str(), T(7, 2), true, {0, 1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "'" << c.body << "' as " << c.type);
        dtm_interval_dt_t out = {1, 2, 3, 4, 5, 6};
        ASSERT_EQ(dtm_interval_dt_parse(c.body, &out, c.type), c.valid ? 1 : 0);
        if (c.valid) {
            EXPECT_EQ((std::vector<i32>{out.days, out.hours, out.minutes, out.seconds, out.microseconds}), c.fields);
            EXPECT_EQ(out.type, c.type);
        } else {
            EXPECT_EQ((std::vector<i64>{out.days, out.hours, out.minutes, out.seconds, out.microseconds, out.type}),
                      (std::vector<i64>{1, 2, 3, 4, 5, 6}));
        }
    }
}

TEST(DtmIntervalLiteral, LexicalRuns) {
    const char* text = " -+- 12";
    i32 sign = 0;
    // Blanks and signs are consumed together up to the first digit; two minus signs leave sign at
    // 1.
    dtm_literal_sign_run(&text, &sign);
    EXPECT_EQ(sign, 1);
    EXPECT_STREQ(text, "12");

    text = "1 2 3:45";
    i32 v = -1;
    // The third argument is the stop character; blanks in the run are skipped, the digit count 3
    // is returned and text is left on the ':'.
    EXPECT_EQ(dtm_literal_digit_run(&text, &v, ':'), 3);
    EXPECT_EQ(v, 123);
    EXPECT_STREQ(text, ":45");
    text = "12a";
    const char* at = text;
    // Any other character gives DTM_RUN_BAD_CHAR without moving text.
    EXPECT_EQ(dtm_literal_digit_run(&text, &v, ':'), DTM_RUN_BAD_CHAR);
    EXPECT_EQ(text, at);
    text = "";
    EXPECT_EQ(dtm_literal_digit_run(&text, &v, ':'), 0);
    EXPECT_EQ(v, 0);
    text = "99999999999";
    // Overflow saturates v at INT32_MAX while still consuming every digit.
    EXPECT_EQ(dtm_literal_digit_run(&text, &v, '\0'), DTM_RUN_OVERFLOW);
    EXPECT_EQ(v, INT32_MAX);
    EXPECT_STREQ(text, "");
    std::string many = std::string(100, '0') + "7";
    text = many.c_str();
    // A run takes at most 100 digits; the next one stays unread.
    EXPECT_EQ(dtm_literal_digit_run(&text, &v, '\0'), 100);
    EXPECT_STREQ(text, "7");

    text = "5";
    // Fraction runs scale to microseconds: one digit 5 gives 500000, and '000123' gives 123.
    EXPECT_EQ(dtm_literal_fraction_run(&text, &v, '\0'), 1);
    EXPECT_EQ(v, 500000);
    text = "000123";
    EXPECT_EQ(dtm_literal_fraction_run(&text, &v, '\0'), 6);
    EXPECT_EQ(v, 123);
    text = "1234567";
    // Only six digits are taken; the seventh is left in the text.
    EXPECT_EQ(dtm_literal_fraction_run(&text, &v, '\0'), 6);
    EXPECT_EQ(v, 123456);
    EXPECT_STREQ(text, "7");
    text = "1-";
    EXPECT_EQ(dtm_literal_fraction_run(&text, &v, '\0'), DTM_RUN_BAD_CHAR);
}

}  // namespace
