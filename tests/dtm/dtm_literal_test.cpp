/*
 * Tests the date-time literal scanner and its helpers. dtm_literal_scan reads at most the given
 * length. It returns 1 with the fields, a form code and the fraction digit count, or 0 with form 0
 * and the output unwritten. dtm_literal_parse reports the same texts as 0, DTM_WARN_EMPTY or
 * DTM_ERR_NOT_LITERAL, and dtm_datetime_parse also checks them against a target type. Trim,
 * unquote, date detection, a case-blind compare and the separate year-first and month-first
 * parsers are tried on their own.
 */
#include "dtm/dtm_literal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns year, month, day, hour, minute, second and microsecond, in the order the getter fills
// them.
std::vector<i32> fields_of(const dtm_datetime_t& dt) {
    std::vector<i32> f(7);
    dtm_datetime_get_fields(dt, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]);
    return f;
}

struct accepted_case {
    const char* text;
    std::vector<i32> want;
    i32 form, precision;
};

TEST(DtmLiteral, AcceptedForms) {
    // Traced rules: a time alone lands on 1900-01-01. Precision counts fraction digits up to six,
    // and a seventh is cut, so '.1234567' keeps 123456. Blanks inside the quotes are trimmed.
    // '01-02-03' stays year first, giving year 1. DATETIME and TIMESTAMP both give
    // DTM_FORM_DATETIME.
    const accepted_case cases[] = {
        // Date separators, interchangeable.
        {"2010-03-02", {2010, 3, 2, 0, 0, 0, 0}, DTM_FORM_DATE, 0},
        {"2010/03/02", {2010, 3, 2, 0, 0, 0, 0}, DTM_FORM_DATE, 0},
        {"2010.03.02", {2010, 3, 2, 0, 0, 0, 0}, DTM_FORM_DATE, 0},
        {"2010-03/02", {2010, 3, 2, 0, 0, 0, 0}, DTM_FORM_DATE, 0},
        // Month first when the second field exceeds 12 or the third 31.
        {"12/25/2010", {2010, 12, 25, 0, 0, 0, 0}, DTM_FORM_DATE, 0},
        {"03/02/2010", {2010, 3, 2, 0, 0, 0, 0}, DTM_FORM_DATE, 0},
        {"01-02-03", {1, 2, 3, 0, 0, 0, 0}, DTM_FORM_DATE, 0},
        {"2012-02-29", {2012, 2, 29, 0, 0, 0, 0}, DTM_FORM_DATE, 0},
        // A blank inside a field is skipped; outer blanks are trimmed.
        {"20 10-03-02", {2010, 3, 2, 0, 0, 0, 0}, DTM_FORM_DATE, 0},
        {"  2010-03-02  ", {2010, 3, 2, 0, 0, 0, 0}, DTM_FORM_DATE, 0},
        // Keywords, in any case, with or without a blank before the quote.
        {"date '2010-03-02'", {2010, 3, 2, 0, 0, 0, 0}, DTM_FORM_DATE, 0},
        {"DATE'2010-03-02'", {2010, 3, 2, 0, 0, 0, 0}, DTM_FORM_DATE, 0},
        {"DATE '2010-03-02  '", {2010, 3, 2, 0, 0, 0, 0}, DTM_FORM_DATE, 0},
        {"timestamp '2010-03-02 10:30:15'", {2010, 3, 2, 10, 30, 15, 0}, DTM_FORM_DATETIME, 0},
        {"DateTime '2010-03-02 10:30:15.5'", {2010, 3, 2, 10, 30, 15, 500000}, DTM_FORM_DATETIME, 1},
        {"TIME '10:30'", {1900, 1, 1, 10, 30, 0, 0}, DTM_FORM_TIME, 0},
        // Times.
        {"10:30", {1900, 1, 1, 10, 30, 0, 0}, DTM_FORM_TIME, 0},
        {"10:30:15.5", {1900, 1, 1, 10, 30, 15, 500000}, DTM_FORM_TIME, 1},
        {"10:30:15.000123", {1900, 1, 1, 10, 30, 15, 123}, DTM_FORM_TIME, 6},
        {"10:30:15.1234567", {1900, 1, 1, 10, 30, 15, 123456}, DTM_FORM_TIME, 6},
        {"23:59:59.999999", {1900, 1, 1, 23, 59, 59, 999999}, DTM_FORM_TIME, 6},
        {"0:0", {1900, 1, 1, 0, 0, 0, 0}, DTM_FORM_TIME, 0},
        // Date and time.
        {"2010-03-02 10:30:15.25", {2010, 3, 2, 10, 30, 15, 250000}, DTM_FORM_DATETIME, 2},
        {"2010.03.02 10:00", {2010, 3, 2, 10, 0, 0, 0}, DTM_FORM_DATETIME, 0},
        {"12/25/2010 23:59:59", {2010, 12, 25, 23, 59, 59, 0}, DTM_FORM_DATETIME, 0},
        {"03/02/2010  01:02:03.4", {2010, 3, 2, 1, 2, 3, 400000}, DTM_FORM_DATETIME, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        dtm_datetime_t dt;
        i32 form = -1, precision = -1;
        ASSERT_EQ(dtm_literal_scan(c.text, static_cast<u32>(strlen(c.text)), &dt, &form, &precision), 1);
        EXPECT_EQ(fields_of(dt), c.want);
        EXPECT_EQ(form, c.form);
        EXPECT_EQ(precision, c.precision);
        dtm_datetime_t parsed;
        // Every accepted text must also parse with status 0 to the same fields.
        EXPECT_EQ(dtm_literal_parse(c.text, static_cast<u32>(strlen(c.text)), &parsed), 0);
        EXPECT_EQ(fields_of(parsed), c.want);
    }
}

TEST(DtmLiteral, RefusedTexts) {
    // Refusals include an impossible day in either reading, a keyword that disagrees with its
    // value, a time field out of range and text left after the seconds.
    const char* cases[] = {
        "2010-02-30",                      // no such day
        "2010-13-45",                      // neither order reads
        "DATE '2010-03-02 10:00:00'",      // a time in a DATE literal
        "DATE ''",                         // an empty value
        "DATE '2010-03-02",                // no closing quote
        "DATE 2010-03-02",                 // no quotes at all
        "DATE '",                          // a lone quote
        "DATEX'2010-03-02'",               // a keyword without a quote after it
        "DATETIME '2010-03-02'",           // a date-time needs its time
        "TIMESTAMP '10:30'",               // and its date
        "24:00:00",
        "10:60",
        "10:30:60",
        "10:30:15.5x",
        "10:30:1 5",                       // no blank inside the seconds
        "10:",
        "10:30:",
        "10.5",                            // reads as a date, and is none
        "1-2",
        "2010-03-02T10:30",
        "2010-03-02 10",
        "2010-02-30 10:00",
        "10000-01-01",
        "hello",
        "2010-03-02 10:30:15 PM",
        // All-zero dates spell no day.
        "0000-00-00",
        "0-0-0 10:00:00",
    };
    for (const char* t : cases) {
        SCOPED_TRACE(t);
        dtm_datetime_t dt;
        // The 0xEE fill lets the year check show that a refused text writes nothing to dt.
        memset(&dt, 0xEE, sizeof dt);
        i32 form = -1;
        // A null precision pointer is allowed, and form is set to 0 on refusal.
        EXPECT_EQ(dtm_literal_scan(t, static_cast<u32>(strlen(t)), &dt, &form, nullptr), 0);
        EXPECT_EQ(form, 0);
        EXPECT_EQ(dt.year, 0xEEEE);
        EXPECT_EQ(dtm_literal_parse(t, static_cast<u32>(strlen(t)), &dt), DTM_ERR_NOT_LITERAL);
        EXPECT_EQ(dt.year, 0xEEEE);
    }
}

TEST(DtmLiteral, EmptyTextGivesTheDefaultAndItsCode) {
    for (const char* t : {"", " ", "      "}) {
        SCOPED_TRACE(std::string("'") + t + "'");
        dtm_datetime_t dt;
        i32 form = -1, precision = -1;
        // Empty or all-blank text succeeds with form DTM_FORM_EMPTY, no fraction digits and the
        // 1900-01-01 midnight default.
        ASSERT_EQ(dtm_literal_scan(t, static_cast<u32>(strlen(t)), &dt, &form, &precision), 1);
        EXPECT_EQ(form, DTM_FORM_EMPTY);
        EXPECT_EQ(precision, 0);
        EXPECT_EQ(fields_of(dt), (std::vector<i32>{1900, 1, 1, 0, 0, 0, 0}));
        // Both parse calls flag this case with DTM_WARN_EMPTY instead of 0.
        EXPECT_EQ(dtm_literal_parse(t, static_cast<u32>(strlen(t)), &dt), DTM_WARN_EMPTY);
        EXPECT_EQ(dtm_datetime_parse(t, static_cast<u32>(strlen(t)), DTM_TYPE_DATE, &dt, &precision), DTM_WARN_EMPTY);
    }
    dtm_datetime_t dt;
    // A null text or a null output is refused outright, even with a nonzero length; null form and
    // precision pointers are accepted.
    EXPECT_EQ(dtm_literal_scan(nullptr, 4, &dt, nullptr, nullptr), 0);
    EXPECT_EQ(dtm_literal_scan("10:30", 5, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dtm_literal_parse(nullptr, 0, &dt), DTM_ERR_NOT_LITERAL);
}

TEST(DtmLiteral, ParseForATargetType) {
    struct target_case {
        const char* text;
        i32 target, want, precision;
    };
    // A full date-time is accepted for DATE and for TIME, and DATETIME accepts a date or a time
    // alone; a date for TIME or a time for DATE fails with DTM_ERR_NOT_LITERAL.
    const target_case cases[] = {
        {"2010-03-02", DTM_TYPE_TIME, DTM_ERR_NOT_LITERAL, 0},
        {"10:30", DTM_TYPE_DATE, DTM_ERR_NOT_LITERAL, 0},
        {"2010-03-02 10:30", DTM_TYPE_DATE, 0, 0},
        {"2010-03-02 10:30:00.12", DTM_TYPE_TIME, 0, 2},
        {"10:30:00.125", DTM_TYPE_TIME, 0, 3},
        {"2010-03-02", DTM_TYPE_DATE, 0, 0},
        {"2010-03-02", DTM_TYPE_DATETIME, 0, 0},
        {"10:30", DTM_TYPE_DATETIME, 0, 0},
        {"nonsense", DTM_TYPE_DATETIME, DTM_ERR_NOT_LITERAL, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.text << " as " << c.target);
        dtm_datetime_t dt;
        memset(&dt, 0xEE, sizeof dt);
        i32 precision = -1;
        EXPECT_EQ(dtm_datetime_parse(c.text, static_cast<u32>(strlen(c.text)), c.target, &dt, &precision), c.want);
        if (c.want == 0) {
            EXPECT_EQ(precision, c.precision);
        } else {
            EXPECT_EQ(dt.year, 0xEEEE);
        }
    }
}

TEST(DtmLiteral, LengthLimitsTheText) {
    // Only the given length is read.
    const char* text = "2010-03-02 10:30:15";
    dtm_datetime_t dt;
    i32 form = -1;
    // Ten bytes end just before the blank, so the time is never seen.
    ASSERT_EQ(dtm_literal_scan(text, 10, &dt, &form, nullptr), 1);
    EXPECT_EQ(form, DTM_FORM_DATE);
    EXPECT_EQ(fields_of(dt), (std::vector<i32>{2010, 3, 2, 0, 0, 0, 0}));

    // A trimmed literal must be shorter than the 128-byte buffer. Blanks
    // inside the day field are skipped, so the length can be chosen.
    std::string ok = "2010-03-" + std::string(DTM_LITERAL_BUF - 1 - 10, ' ') + "02";
    // The eight characters of '2010-03-', DTM_LITERAL_BUF − 11 blanks and '02' make
    // DTM_LITERAL_BUF − 1.
    ASSERT_EQ(ok.size(), DTM_LITERAL_BUF - 1);
    std::string padded = "   " + ok + "   ";
    // The outer blanks are trimmed first, so only the inner DTM_LITERAL_BUF − 1 characters count.
    EXPECT_EQ(dtm_literal_scan(padded.c_str(), static_cast<u32>(padded.size()), &dt, &form, nullptr), 1);
    EXPECT_EQ(fields_of(dt), (std::vector<i32>{2010, 3, 2, 0, 0, 0, 0}));
    std::string too_long = "2010-03-" + std::string(DTM_LITERAL_BUF - 10, ' ') + "02";
    // One more blank makes the trimmed text DTM_LITERAL_BUF long, and it is refused.
    EXPECT_EQ(dtm_literal_scan(too_long.c_str(), static_cast<u32>(too_long.size()), &dt, &form, nullptr), 0);
}

TEST(DtmLiteral, Helpers) {
    char buf[16];
    // trim returns the trimmed length and writes a terminated copy; only the given length is read,
    // so 3 bytes give 'a'.
    EXPECT_EQ(dtm_literal_trim("  ab c  ", 8, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "ab c");
    EXPECT_EQ(dtm_literal_trim("  ab c  ", 3, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "a");
    // The buffer must hold the terminator too: four bytes cannot take 'abcd' and give -1, five
    // can.
    EXPECT_EQ(dtm_literal_trim("abcd", 4, buf, 4), -1);
    EXPECT_EQ(dtm_literal_trim("abcd", 4, buf, 5), 4);

    struct unquote_case {
        const char* in;
        u32 keyword;
        int want;
        const char* out;
    };
    // unquote rewrites the buffer in place. After the keyword length it skips blanks, then needs
    // an opening and a closing quote. It trims blanks before the closing quote but keeps those
    // after the opening one, as ' 10:30' shows. An empty value passes here, though scan refuses
    // DATE ''.
    const unquote_case unq[] = {
        {"DATE '2010-03-02'", 4, 1, "2010-03-02"},
        {"DATE'x  '", 4, 1, "x"},
        {"TIME   ' 10:30 '", 4, 1, " 10:30"},
        {"DATE ''", 4, 1, ""},
        {"DATE '", 4, 0, nullptr},
        {"DATE 'x", 4, 0, nullptr},
        {"DATE x'", 4, 0, nullptr},
        {"DAT", 4, 0, nullptr},
    };
    for (const auto& c : unq) {
        SCOPED_TRACE(c.in);
        char b[64];
        strcpy(b, c.in);
        EXPECT_EQ(dtm_literal_unquote(b, c.keyword), c.want);
        if (c.want == 1) {
            EXPECT_STREQ(b, c.out);
        }
    }

    const struct {
        const char* text;
        int want;
    } has[] = {
        {"2010-03-02", 1}, {"12/25/2010", 1}, {"2010.03.02", 1}, {"10.5", 1},
        {"10:30:15.5", 0}, {"2010.03.02 10:00", 1}, {"10:30", 0}, {"", 0},
    };
    // '10.5' counts as having a date, which is why RefusedTexts rejects it as one, while
    // '10:30:15.5' does not.
    for (const auto& c : has) EXPECT_EQ(dtm_literal_has_date(c.text), c.want) << c.text;

    // Case-blind comparison of at most n bytes, with a strcmp-like sign; bytes past n are ignored,
    // and a shorter text differs from a longer one.
    EXPECT_EQ(dtm_strnicmp("timestamp'x'", "TIMESTAMP", 9), 0);
    EXPECT_EQ(dtm_strnicmp("Date", "DATE", 4), 0);
    EXPECT_NE(dtm_strnicmp("DAT", "DATE", 4), 0);
    EXPECT_LT(dtm_strnicmp("DATA", "DATE", 4), 0);
    EXPECT_GT(dtm_strnicmp("TIMF", "TIME", 4), 0);
    EXPECT_EQ(dtm_strnicmp("abcX", "ABCY", 3), 0);
}

TEST(DtmLiteral, FieldParsersDirectly) {
    dtm_datetime_t dt;
    i32 precision = -1, form = -1;
    // Empty text fails at this level for each parser.
    EXPECT_EQ(dtm_literal_parse_date_ymd("", &dt), 0);
    EXPECT_EQ(dtm_literal_parse_date_mdy("12/25/2010", &dt), 1);
    EXPECT_EQ(fields_of(dt), (std::vector<i32>{2010, 12, 25, 0, 0, 0, 0}));
    // Month first has no further fallback.
    EXPECT_EQ(dtm_literal_parse_date_mdy("2010-03-02", &dt), 0);
    EXPECT_EQ(dtm_literal_parse_date_mdy("12/32/2010", &dt), 0);
    EXPECT_EQ(dtm_literal_parse_time("", &dt, &precision), 0);
    // For empty text the year-first date-time parser returns 0 yet reports DTM_FORM_EMPTY, unlike
    // scan, which accepts empty text.
    EXPECT_EQ(dtm_literal_parse_datetime_ymd("", &dt, &precision, &form), 0);
    EXPECT_EQ(form, DTM_FORM_EMPTY);
    // '.05' is two fraction digits, 50000 µs.
    EXPECT_EQ(dtm_literal_parse_datetime_mdy("12/25/2010 10:00:00.05", &dt, &precision), 1);
    EXPECT_EQ(fields_of(dt), (std::vector<i32>{2010, 12, 25, 10, 0, 0, 50000}));
    EXPECT_EQ(precision, 2);
    // In a month-first date-time, a blank inside the day field makes the text fail.
    EXPECT_EQ(dtm_literal_parse_datetime_mdy("12/2 5/2010 10:00", &dt, &precision), 0);
}

}  // namespace
