/*
 * Tests the 8-byte packed datetime: a 3-byte date part (year in bits 0-14, month 15-18, day 19-23)
 * followed by a 5-byte time part (hour 0-4, minute 5-10, second 11-16, microsecond 17-36), each
 * stored low byte first. The cases build values through the helpers below. They then check the
 * stored bytes, getters, setters, range checks, ordering, day counts, text output and parsing
 * against hand-worked expectations. The part functions take a raw pointer, so a time part is
 * addressed as the image plus 3. The clock tests run under ClockTest, which fixes the clock
 * reading and the local zone.
 */
#include "dtm/dtm_packed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dtm_test_clock.h"

namespace {

// The seven fields in the order dtm_packed_get_fields returns them; the setter test relies on this
// order matching its table of setters.
struct fields {
    u32 y, mo, d, h, mi, s, us;
};

fields fields_of(const dtm_packed_t& v) {
    fields f;
    dtm_packed_get_fields(&v, &f.y, &f.mo, &f.d, &f.h, &f.mi, &f.s, &f.us);
    return f;
}

// The build status is ignored, so a case may hold fields no check accepts, such as the zero date
// or the all-bits values in the text test.
dtm_packed_t packed(u32 y, u32 mo, u32 d, u32 h = 0, u32 mi = 0, u32 s = 0, u32 us = 0) {
    dtm_packed_t v;
    dtm_packed_build(&v, y, mo, d, h, mi, s, us);
    return v;
}

std::string text_of(const dtm_packed_t& v) {
    // Sized with DTM_PACKED_TEXT_ANY rather than the valid-value maximum, so that every field at
    // its full bit width, as in the 32767-15-31 case, still fits.
    char buf[DTM_PACKED_TEXT_ANY];
    EXPECT_EQ(dtm_packed_to_text(&v, buf, sizeof buf), 1);
    return buf;
}

// The stored bytes of 2010-03-02 14:05:09.000123, written out from the bit
// layout: date 2010 + 3 x 2^15 + 2 x 2^19 = 0x1187DA; time 14 + 5 x 2^5 +
// 9 x 2^11 + 123 x 2^17 = 0xF648AE.
const u8 BYTES_2010[8] = {0xDA, 0x87, 0x11, 0xAE, 0x48, 0xF6, 0x00, 0x00};
// 9999-12-31 23:59:59.999999: every field at its largest valid value.
const u8 BYTES_9999[8] = {0x0F, 0x27, 0xFE, 0x77, 0xDF, 0x7F, 0x84, 0x1E};

TEST(DtmPacked, BuildWritesTheStoredBytesAndGettersReadThem) {
    dtm_packed_t v;
    // Filling with 0xA5 first shows the build writes every byte, including the three unused top
    // bits of byte 7, which come out 0 in both expectations.
    memset(&v, 0xA5, sizeof v);
    ASSERT_EQ(dtm_packed_build(&v, 2010, 3, 2, 14, 5, 9, 123), 0);
    EXPECT_EQ(0, memcmp(v.b, BYTES_2010, 8));
    EXPECT_EQ(dtm_packed_get_year(&v), 2010u);
    EXPECT_EQ(dtm_packed_get_month(&v), 3u);
    EXPECT_EQ(dtm_packed_get_day(&v), 2u);
    EXPECT_EQ(dtm_packed_get_hour(&v), 14u);
    EXPECT_EQ(dtm_packed_get_minute(&v), 5u);
    EXPECT_EQ(dtm_packed_get_second(&v), 9u);
    EXPECT_EQ(dtm_packed_get_microsecond(&v), 123u);

    // Time part worked out: 23 + 59 x 2^5 + 59 x 2^11 + 999999 x 2^17 = 0x1E847FDF77, stored low
    // byte first as 77 DF 7F 84 1E; the date is 9999 + 12 x 2^15 + 31 x 2^19 = 0xFE270F.
    ASSERT_EQ(dtm_packed_build(&v, 9999, 12, 31, 23, 59, 59, 999999), 0);
    EXPECT_EQ(0, memcmp(v.b, BYTES_9999, 8));

    // Reading a stored image back, through the part getters too.
    dtm_packed_t r = dtm_packed_read(BYTES_9999);
    fields f = fields_of(r);
    EXPECT_EQ(f.y, 9999u);
    EXPECT_EQ(f.mo, 12u);
    EXPECT_EQ(f.d, 31u);
    EXPECT_EQ(f.h, 23u);
    EXPECT_EQ(f.mi, 59u);
    EXPECT_EQ(f.s, 59u);
    EXPECT_EQ(f.us, 999999u);
    EXPECT_EQ(dtm_packed_date_get_year(BYTES_2010), 2010u);
    // The part getters take a pointer straight into a stored image; the time part starts 3 bytes
    // in.
    EXPECT_EQ(dtm_packed_time_get_microsecond(BYTES_2010 + 3), 123u);

    // Writing at an offset into a zeroed buffer shows dtm_packed_write stores exactly 8 bytes and
    // touches neither neighbour.
    u8 image[10] = {0};
    dtm_packed_t w = dtm_packed_read(BYTES_2010);
    dtm_packed_write(image + 1, &w);
    EXPECT_EQ(image[0], 0);
    EXPECT_EQ(0, memcmp(image + 1, BYTES_2010, 8));
    EXPECT_EQ(image[9], 0);
}

TEST(DtmPacked, PartBuildsWriteTheirOwnBytesOnly) {
    u8 buf[7];
    memset(buf, 0xEE, sizeof buf);
    // Guard bytes of 0xEE on both sides prove the date build stores exactly its 3 bytes.
    ASSERT_EQ(dtm_packed_date_build(buf + 1, 2010, 3, 2), 0);
    const u8 date[5] = {0xEE, 0xDA, 0x87, 0x11, 0xEE};
    EXPECT_EQ(0, memcmp(buf, date, 5));

    memset(buf, 0xEE, sizeof buf);
    // The top two time bytes are 0 because microsecond 123 needs only bits 17 to 23.
    ASSERT_EQ(dtm_packed_time_build(buf + 1, 14, 5, 9, 123), 0);
    const u8 time[7] = {0xEE, 0xAE, 0x48, 0xF6, 0x00, 0x00, 0xEE};
    EXPECT_EQ(0, memcmp(buf, time, 7));

    // The time build reports the check of what it built.
    EXPECT_EQ(dtm_packed_time_build(buf + 1, 24, 0, 0, 0), DTM_ERR_BAD_PACKED);
    // The refused hour is still stored: 24 fits the 5-bit field, so the getter reads it back.
    EXPECT_EQ(dtm_packed_time_get_hour(buf + 1), 24u);
}

// Every field, set on bytes of all ones to 0 and on zeros to its largest
// value, leaves every other field as it was; a value wider than the field is
// cut to the field.
TEST(DtmPacked, SettersKeepTheNeighbouringFields) {
    struct field_case {
        const char* name;
        void (*set)(dtm_packed_t*, u32);
        u32 width;
    };
    const field_case cases[] = {
        {"year", dtm_packed_set_year, 15},       {"month", dtm_packed_set_month, 4},
        {"day", dtm_packed_set_day, 5},          {"hour", dtm_packed_set_hour, 5},
        {"minute", dtm_packed_set_minute, 6},    {"second", dtm_packed_set_second, 6},
        {"microsecond", dtm_packed_set_microsecond, 20},
    };
    auto as_array = [](const fields& f) {
        return std::vector<u32>{f.y, f.mo, f.d, f.h, f.mi, f.s, f.us};
    };
    // The largest value of each field's width, in the same order as cases: 0x7FFF for 15 bits, 0xF
    // for 4, 0xFFFFF for 20.
    const std::vector<u32> ones = {0x7FFF, 0xF, 0x1F, 0x1F, 0x3F, 0x3F, 0xFFFFF};
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].name);
        dtm_packed_t v;
        // On all-ones bytes, clearing one field must leave every other field at its maximum, so a
        // setter that spills into a neighbour shows at once.
        memset(&v, 0xFF, sizeof v);
        cases[i].set(&v, 0);
        std::vector<u32> want = ones;
        want[i] = 0;
        EXPECT_EQ(as_array(fields_of(v)), want);

        memset(&v, 0, sizeof v);
        // A full 32-bit value on zeros must come back as just the field's maximum, so the setter
        // cuts the value to its width instead of letting high bits reach the next field.
        cases[i].set(&v, 0xFFFFFFFFu);
        want.assign(7, 0);
        want[i] = ones[i];
        EXPECT_EQ(as_array(fields_of(v)), want);
    }

    // The hour and the minute's low bits share byte 3.
    dtm_packed_t v = packed(2010, 3, 2, 0, 59, 0, 0);
    dtm_packed_set_hour(&v, 23);
    EXPECT_EQ(dtm_packed_get_minute(&v), 59u);
    EXPECT_EQ(dtm_packed_get_hour(&v), 23u);
    u8 time[5] = {0};
    // The same check on a bare 5-byte time buffer, setting the minute before the hour; the hour
    // setter returns a status, 0 for this valid time.
    dtm_packed_time_set_minute(time, 59);
    EXPECT_EQ(dtm_packed_time_set_hour(time, 14), 0);
    EXPECT_EQ(dtm_packed_time_get_minute(time), 59u);
}

TEST(DtmPacked, BitAccessAcrossThreeBytes) {
    u8 b[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Bits 17 to 36 span bytes 2, 3 and 4. Worked: the low 7 bits of 0xABCDE, 0x5E, shift up one
    // to 0xBC, and with the kept bit 16 give 0xBD; value bits 7-14 give 0x79; bits 15-19 give
    // 0x15, under the kept top three ones 0xF5.
    dtm_bits_set(b, 17, 20, 0xABCDE);
    const u8 want[5] = {0xFF, 0xFF, 0xBD, 0x79, 0xF5};
    EXPECT_EQ(0, memcmp(b, want, 5));
    EXPECT_EQ(dtm_bits_get(b, 17, 20), 0xABCDEu);
    EXPECT_EQ(dtm_bits_get(b, 0, 17), 0x1FFFFu);
    EXPECT_EQ(dtm_bits_get(b, 37, 3), 7u);
}

TEST(DtmPacked, ChecksGiveTheirCodes) {
    struct date_case {
        u32 y, m, d;
        i32 want;
    };
    // The zero date 0-0-0 passes while a year 0 with a month or day does not; years run 1 to 9999,
    // and February 29 follows the Gregorian rule, so 2000 passes and 1900 fails.
    const date_case dates[] = {
        {0, 0, 0, 0},         // the zero date
        {0, 1, 1, DTM_ERR_BAD_PACKED},   {0, 0, 1, DTM_ERR_BAD_PACKED},
        {2000, 2, 29, 0},     {1900, 2, 29, DTM_ERR_BAD_PACKED},
        {2004, 2, 29, 0},     {2001, 2, 29, DTM_ERR_BAD_PACKED},
        {2001, 2, 28, 0},     {2010, 4, 30, 0},
        {2010, 4, 31, DTM_ERR_BAD_PACKED}, {2010, 12, 31, 0},
        {2010, 13, 1, DTM_ERR_BAD_PACKED}, {2010, 0, 1, DTM_ERR_BAD_PACKED},
        {1, 1, 1, 0},         {9999, 12, 31, 0},
        {10000, 1, 1, DTM_ERR_BAD_PACKED},
    };
    for (const auto& c : dates) {
        SCOPED_TRACE(::testing::Message() << c.y << "-" << c.m << "-" << c.d);
        EXPECT_EQ(dtm_packed_date_fields_check(c.y, c.m, c.d), c.want);
        u8 part[3];
        // The build status is ignored, so out-of-range fields such as year 10000, which still fits
        // 15 bits, are stored, and the byte check must give the same code as the field check.
        dtm_packed_date_build(part, c.y, c.m, c.d);
        EXPECT_EQ(dtm_packed_date_check(part), c.want);
    }
    for (u32 m = 1; m <= 12; m++) EXPECT_EQ(dtm_packed_date_fields_check(2010, m, 0), DTM_ERR_BAD_PACKED) << m;

    struct time_case {
        u32 h, mi, s, us;
        i32 want;
    };
    const time_case times[] = {
        {23, 59, 59, 999999, 0},  {0, 0, 0, 0, 0},
        {24, 0, 0, 0, DTM_ERR_BAD_PACKED}, {0, 60, 0, 0, DTM_ERR_BAD_PACKED},
        {0, 0, 60, 0, DTM_ERR_BAD_PACKED}, {0, 0, 0, 1000000, DTM_ERR_BAD_PACKED},
    };
    for (const auto& c : times) {
        SCOPED_TRACE(::testing::Message() << c.h << ":" << c.mi << ":" << c.s << "." << c.us);
        EXPECT_EQ(dtm_packed_time_fields_check(c.h, c.mi, c.s, c.us), c.want);
        u8 part[5];
        // For the time part the build itself returns the check's code.
        EXPECT_EQ(dtm_packed_time_build(part, c.h, c.mi, c.s, c.us), c.want);
        EXPECT_EQ(dtm_packed_time_check(part), c.want);
    }

    // A DATETIME: the date check first, then the time check.
    dtm_packed_t v = dtm_packed_read(BYTES_2010);
    EXPECT_EQ(dtm_packed_check(&v), 0);
    dtm_packed_set_minute(&v, 60);
    EXPECT_EQ(dtm_packed_check(&v), DTM_ERR_BAD_PACKED);
    // A zero date with a full valid time still passes, while an invalid date alone is enough to
    // fail.
    v = packed(0, 0, 0, 23, 59, 59, 999999);
    EXPECT_EQ(dtm_packed_check(&v), 0);
    v = packed(2001, 2, 29, 12);
    EXPECT_EQ(dtm_packed_check(&v), DTM_ERR_BAD_PACKED);
}

TEST(DtmPacked, CompareOrdersDownToTheMicrosecond) {
    struct cmp_case {
        dtm_packed_t a, b;
        i32 want;
    };
    // Each pair differs at one level, from the date down to the last microsecond; the zero date
    // sorts before 0001-01-01.
    const cmp_case cases[] = {
        {packed(2010, 3, 2, 23, 59, 59), packed(2010, 3, 3), -1},
        {packed(2010, 3, 3), packed(2010, 3, 2, 23, 59, 59, 999999), 1},
        {packed(2010, 3, 2, 14, 5, 9, 123), packed(2010, 3, 2, 14, 5, 9, 123), 0},
        {packed(2010, 3, 2, 14, 5, 9, 1), packed(2010, 3, 2, 14, 5, 9, 2), -1},
        {packed(2010, 3, 2, 14, 5, 9, 999999), packed(2010, 3, 2, 14, 5, 10, 0), -1},
        {packed(2009, 12, 31), packed(2010, 1, 1), -1},
        {packed(2010, 2, 28), packed(2010, 1, 31), 1},
        {packed(2010, 1, 1, 1), packed(2010, 1, 1, 0, 59, 59, 999999), 1},
        {packed(0, 0, 0), packed(1, 1, 1), -1},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(text_of(cases[i].a) + " vs " + text_of(cases[i].b));
        EXPECT_EQ(dtm_packed_compare(&cases[i].a, &cases[i].b), cases[i].want);
        // Swapping the operands must negate the result, so compare returns exactly -1, 0 or 1 and
        // not an arbitrary signed difference.
        EXPECT_EQ(dtm_packed_compare(&cases[i].b, &cases[i].a), -cases[i].want);
    }
    dtm_packed_t a = packed(2010, 3, 2, 9), b = packed(2010, 3, 2, 10);
    // The part compares read only their own bytes: the same date with hours 9 and 10 compares
    // equal as dates and -1 as times.
    EXPECT_EQ(dtm_packed_date_compare(dtm_packed_date_part(&a), dtm_packed_date_part(&b)), 0);
    EXPECT_EQ(dtm_packed_time_compare(dtm_packed_time_part(&a), dtm_packed_time_part(&b)), -1);
}

TEST(DtmPacked, DayCountsAndWeekday) {
    struct since_case {
        u32 y, m, d;
        i32 base, want;
    };
    // Days from January 1 of the base year, negative before it. Worked: 2010-03-02 from 1900 is
    // 110 x 365 + 27 leap days + 31 + 28 + 1 = 40237.
    const since_case since[] = {
        {2004, 2, 29, 2004, 59},  {2004, 3, 1, 2004, 60},   {2004, 1, 1, 2004, 0},
        {2003, 12, 31, 2004, -1}, {2004, 12, 31, 2004, 365}, {2005, 1, 1, 2004, 366},
        {2001, 1, 1, 2000, 366},  {1901, 1, 1, 1900, 365},   {2010, 3, 2, 1900, 40237},
        {1, 1, 1, 1, 0},          {2000, 3, 1, 1, 730179},
    };
    for (const auto& c : since) {
        SCOPED_TRACE(::testing::Message() << c.y << "-" << c.m << "-" << c.d << " from " << c.base);
        u8 date[3];
        dtm_packed_date_build(date, c.y, c.m, c.d);
        EXPECT_EQ(dtm_packed_date_days_since(date, c.base), c.want);
    }

    struct diff_case {
        dtm_packed_t a, b;
        i32 want;
    };
    // The day difference ignores the time of day: one second across midnight counts 1, while
    // nearly a whole day within one date counts 0.
    const diff_case diffs[] = {
        {packed(2005, 1, 1), packed(2004, 12, 31), 1},
        {packed(2004, 12, 31), packed(2005, 1, 1), -1},
        {packed(2010, 3, 2), packed(2000, 1, 1), 3713},
        {packed(2010, 3, 2, 0, 0, 0), packed(2010, 3, 1, 23, 59, 59), 1},
        {packed(2010, 3, 2, 23, 59, 59), packed(2010, 3, 2, 0, 0, 0), 0},
    };
    for (const auto& c : diffs) {
        SCOPED_TRACE(text_of(c.a) + " - " + text_of(c.b));
        EXPECT_EQ(dtm_packed_day_diff(&c.a, &c.b), c.want);
        EXPECT_EQ(dtm_packed_date_day_diff(dtm_packed_date_part(&c.a), dtm_packed_date_part(&c.b)), c.want);
    }

    struct weekday_case {
        u32 y, m, d;
        i32 want;
    };
    // Weekdays run 0 for Sunday to 6 for Saturday: 2024-01-07 is a Sunday, 2010-03-02 a Tuesday,
    // and 0001-01-01 a Monday.
    const weekday_case days[] = {
        {2010, 3, 2, 2}, {1, 1, 1, 1},    {2000, 1, 1, 6},  {2000, 2, 29, 2},
        {2000, 3, 1, 3}, {1900, 3, 1, 4}, {2004, 12, 31, 5}, {2024, 1, 7, 0},
    };
    for (const auto& c : days) {
        u8 date[3];
        dtm_packed_date_build(date, c.y, c.m, c.d);
        EXPECT_EQ(dtm_packed_date_weekday(date), c.want) << c.y << "-" << c.m << "-" << c.d;
    }
}

TEST(DtmPacked, TextWithAndWithoutFraction) {
    struct text_case {
        dtm_packed_t v;
        const char* want;
    };
    // The year has no leading zeros and the other fields have two digits; a zero fraction is left
    // out, and a nonzero one is printed to six digits without its trailing zeros.
    const text_case cases[] = {
        {packed(2010, 3, 2, 14, 5, 9, 0), "2010-03-02 14:05:09"},
        {packed(2010, 3, 2, 14, 5, 9, 120000), "2010-03-02 14:05:09.12"},
        {packed(2010, 3, 2, 14, 5, 9, 5), "2010-03-02 14:05:09.000005"},
        {packed(2010, 3, 2, 14, 5, 9, 500000), "2010-03-02 14:05:09.5"},
        {packed(2010, 3, 2, 14, 5, 9, 123), "2010-03-02 14:05:09.000123"},
        {packed(1, 1, 1), "1-01-01 00:00:00"},
        {packed(9999, 12, 31, 23, 59, 59, 999999), "9999-12-31 23:59:59.999999"},
        // Not validated: what the bits hold is printed.
        {packed(32767, 15, 31, 31, 63, 63, 1048575), "32767-15-31 31:63:63.1048575"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(c.v), c.want);

    // The writer never passes its capacity, and writes nothing when the text
    // does not fit.
    dtm_packed_t v = packed(2010, 3, 2, 14, 5, 9, 0);
    char buf[32];
    memset(buf, 'x', sizeof buf);
    // The 19 characters need 20 bytes with the terminator, so a capacity of 19 is refused before
    // anything is written.
    EXPECT_EQ(dtm_packed_to_text(&v, buf, 19), 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(dtm_packed_to_text(&v, buf, 20), 1);
    EXPECT_STREQ(buf, "2010-03-02 14:05:09");
    EXPECT_EQ(buf[20], 'x');
    v = packed(9999, 12, 31, 23, 59, 59, 999999);
    EXPECT_EQ(dtm_packed_to_text(&v, buf, DTM_PACKED_TEXT_MAX), 1);

    // The part writers refuse an invalid part.
    u8 date[3], time[5];
    dtm_packed_date_build(date, 2010, 3, 2);
    EXPECT_EQ(dtm_packed_date_to_text(date, buf, DTM_PACKED_DATE_TEXT_MAX), 1);
    EXPECT_STREQ(buf, "2010-03-02");
    // The zero date is valid, so its text 0-00-00 is written; February 30 is not, and the buffer
    // stays as it was.
    dtm_packed_date_build(date, 0, 0, 0);
    EXPECT_EQ(dtm_packed_date_to_text(date, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "0-00-00");
    dtm_packed_date_build(date, 2010, 2, 30);
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(dtm_packed_date_to_text(date, buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], 'x');
    dtm_packed_time_build(time, 14, 5, 9, 250000);
    EXPECT_EQ(dtm_packed_time_to_text(time, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "14:05:09.25");
    dtm_packed_time_build(time, 23, 59, 59, 999999);
    EXPECT_EQ(dtm_packed_time_to_text(time, buf, DTM_PACKED_TIME_TEXT_MAX), 1);
    // Since the full size works and one byte less fails, DTM_PACKED_TIME_TEXT_MAX is exactly what
    // 23:59:59.999999 needs.
    EXPECT_EQ(dtm_packed_time_to_text(time, buf, DTM_PACKED_TIME_TEXT_MAX - 1), 0);
    dtm_packed_time_build(time, 9, 60, 0, 0);
    EXPECT_EQ(dtm_packed_time_to_text(time, buf, sizeof buf), 0);
    EXPECT_EQ(dtm_packed_to_text(nullptr, buf, sizeof buf), 0);
    EXPECT_EQ(dtm_packed_to_text(&v, nullptr, 64), 0);
}

TEST(DtmPacked, FromTextTakesTheLiteralForms) {
    struct from_case {
        const char* text;
        i32 want;
        fields f;
    };
    // Accepted forms: ISO date and time with a fraction, a timestamp literal, month/day/year with
    // blanks around it, a date alone at midnight, and a time alone on 1900-01-01. Empty or blank
    // text warns but still writes 1900-01-01 00:00:00.
    const from_case cases[] = {
        {"2010-03-02 14:05:09.000123", 0, {2010, 3, 2, 14, 5, 9, 123}},
        {"timestamp '2010-03-02 14:05:09'", 0, {2010, 3, 2, 14, 5, 9, 0}},
        {"  12/25/2010 23:59:59.5 ", 0, {2010, 12, 25, 23, 59, 59, 500000}},
        {"2010-03-02", 0, {2010, 3, 2, 0, 0, 0, 0}},
        {"10:30", 0, {1900, 1, 1, 10, 30, 0, 0}},
        {"", DTM_WARN_EMPTY, {1900, 1, 1, 0, 0, 0, 0}},
        {"   ", DTM_WARN_EMPTY, {1900, 1, 1, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        dtm_packed_t v;
        // The 0xEE fill means each field shown is one the parse wrote, and the result must also
        // pass the full check.
        memset(&v, 0xEE, sizeof v);
        ASSERT_EQ(dtm_packed_from_text(c.text, &v), c.want);
        fields f = fields_of(v);
        EXPECT_EQ(f.y, c.f.y);
        EXPECT_EQ(f.mo, c.f.mo);
        EXPECT_EQ(f.d, c.f.d);
        EXPECT_EQ(f.h, c.f.h);
        EXPECT_EQ(f.mi, c.f.mi);
        EXPECT_EQ(f.s, c.f.s);
        EXPECT_EQ(f.us, c.f.us);
        EXPECT_EQ(dtm_packed_check(&v), 0);
    }
    dtm_packed_t v;
    ASSERT_EQ(dtm_packed_from_text("2010-03-02 14:05:09.000123", &v), 0);
    EXPECT_EQ(0, memcmp(v.b, BYTES_2010, 8));

    // The refusals are text in no known form, an impossible date, hour 24, a DATETIME prefix, a
    // bare number, and the zero date, which dtm_packed_check accepts as bytes but the parser
    // refuses as text.
    const char* refused[] = {"yesterday", "2010-02-30 10:00:00", "2010-03-02 24:00:00", "DATETIME '2010-03-02'",
                             "10.5", "0000-00-00 00:00:00"};
    for (const char* t : refused) {
        memset(&v, 0xEE, sizeof v);
        EXPECT_EQ(dtm_packed_from_text(t, &v), DTM_ERR_NOT_LITERAL) << t;
        EXPECT_EQ(v.b[0], 0xEE) << t;
        EXPECT_EQ(v.b[7], 0xEE) << t;
    }
    EXPECT_EQ(dtm_packed_from_text(nullptr, &v), DTM_ERR_NOT_LITERAL);
    EXPECT_EQ(dtm_packed_from_text("2010-03-02", nullptr), DTM_ERR_NOT_LITERAL);
    // Leading blanks beyond the literal buffer's size are trimmed first.
    std::string padded = std::string(300, ' ') + "2010-03-02 14:05:09.000123";
    EXPECT_EQ(dtm_packed_from_text(padded.c_str(), &v), 0);
    EXPECT_EQ(0, memcmp(v.b, BYTES_2010, 8));
}

using DtmPackedClock = dtm_test::ClockTest;

TEST_F(DtmPackedClock, NowIsLocalTimeFromOneReading) {
    dtm_test::fixed_clock::nanoseconds = 987654321;
    dtm_packed_t now = dtm_packed_now();
    // Under the fixture's zone, two hours ahead of UTC, 12:05:09 UTC reads as 14:05:09;
    // dtm_packed_now drops the 987654321 nanoseconds entirely.
    EXPECT_EQ(text_of(now), "2010-03-02 14:05:09");
    EXPECT_EQ(dtm_test::fixed_clock::readings, 1);

    dtm_test::fixed_clock::readings = 0;
    now = dtm_packed_now_ms();
    // dtm_packed_now_ms keeps whole milliseconds: 987654321 ns gives 987 ms, printed .987, and the
    // clock is still read only once.
    EXPECT_EQ(text_of(now), "2010-03-02 14:05:09.987");
    EXPECT_EQ(dtm_test::fixed_clock::readings, 1);

    // Local midnight is a day ahead of UTC here.
    dtm_test::fixed_clock::seconds = dtm_test::CLOCK_2010_03_02_120509_UTC + 11 * 3600 + 54 * 60 + 51;
    dtm_test::fixed_clock::nanoseconds = 1000000;
    now = dtm_packed_now_ms();
    // 12:05:09 + 11:54:51 is 24:00:00 UTC, which is 2010-03-03 00:00:00 UTC and 02:00 local;
    // 1000000 ns is 1 ms.
    EXPECT_EQ(text_of(now), "2010-03-03 02:00:00.001");
}

}  // namespace
