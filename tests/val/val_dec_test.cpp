/*
 * Checks the fixed-precision decimal dec_t: parsing plain and exponent text into a given precision
 * and scale, taking precision and scale from the text, shifting the point, writing fixed-width
 * text, and converting to and from integers, doubles and big-endian bytes. Most tests are tables:
 * each case goes to one call, the returned status is compared, and only on success is the digit
 * form checked with expect_form. That form is a sign, zero-padded integer places, a point and the
 * fraction places. The cases expect digits to be cut, never rounded, and every zero result to
 * carry the plus sign.
 */
#include "val/val_dec.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "val/val_bin.h"
#include "val_dec_test_util.h"
#include "val_test_value.h"

namespace {

using zt_test::expect_form;
using zt_test::make_dec;

// Each case gives precision p, scale s, the text, the expected status and the expected form. A
// null form skips the form check for results too long to spell out, such as 38 nines.
TEST(DecParse, PlainTextIntoAGivenPrecisionAndScale) {
    struct {
        u32 p, s;
        std::string text;
        i32 status;
        const char* form;
    } cases[] = {
        {5, 2, "12.345", 0, "+012.34"},     // cut, not rounded
        {4, 2, "123", DEC_ERR_RANGE, ""},
        {3, 1, "-0", 0, "+00.0"},           // zero is positive
        {3, 1, "-0.00", 0, "+00.0"},
        {4, 2, "  -3.5  ", 0, "-03.50"},
        {5, 2, "1.2.3", DEC_ERR_TEXT, ""},
        {5, 0, "1.2.3", 0, "+00001."},      // nothing after the examined digit is read
        {1, 1, ".5", 0, "+.5"},
        {1, 0, "5.", 0, "+5."},
        {2, 0, "+7", 0, "+07."},
        {38, 0, std::string(38, '9'), 0, nullptr},
        {38, 0, "1" + std::string(38, '0'), DEC_ERR_RANGE, ""},
        {3, 0, "0001", 0, "+001."},
        {5, 2, "", DEC_ERR_TEXT, ""},
        {5, 2, "   ", DEC_ERR_TEXT, ""},
        {5, 2, "+", DEC_ERR_TEXT, ""},      // no digit at all
        {5, 2, "-", DEC_ERR_TEXT, ""},
        {5, 2, ".", DEC_ERR_TEXT, ""},
        {5, 2, "-.", DEC_ERR_TEXT, ""},
        {5, 2, "1a", DEC_ERR_TEXT, ""},
        {5, 2, "1.x", DEC_ERR_TEXT, ""},
        {5, 2, "1 2", DEC_ERR_TEXT, ""},
        {5, 2, "+-1", DEC_ERR_TEXT, ""},
        {0, 0, "1", DEC_ERR_RANGE, ""},
        {39, 0, "1", DEC_ERR_RANGE, ""},
        {5, 39, "1", DEC_ERR_RANGE, ""},
        {3, 4, "1", DEC_ERR_RANGE, ""},     // a scale above the precision
    };
    for (const auto& c : cases) {
        dec_t d;
        // The length is passed apart from the text, so the text need not end at c_str's
        // terminator; the checks after the loop rely on this.
        i32 st = dec_parse(&d, c.p, c.s, c.text.c_str(), static_cast<u32>(c.text.size()));
        EXPECT_EQ(st, c.status) << c.text << " (" << c.p << "," << c.s << ")";
        // A failed parse leaves nothing defined to compare, so the form is read only when the
        // status is 0.
        if (st == 0 && c.form != nullptr) expect_form(d, c.form, c.p, c.s);
    }
    // The text ends at its first zero byte within the length, and at the length.
    dec_t d;
    // The zero byte at index 2 ends the text even though the length is 6, so the blank and 34
    // after it are never read and 12 fills DEC(4,0) as +0012.
    ASSERT_EQ(dec_parse(&d, 4, 0, "12\0 34", 6), 0);
    expect_form(d, "+0012.", 4, 0);
    // A length of 2 stops after "12" although three more digits follow in memory.
    ASSERT_EQ(dec_parse(&d, 4, 0, "12345", 2), 0);
    expect_form(d, "+0012.", 4, 0);
    std::string longest(DEC_TEXT_LIMIT, '1');
    // DEC_TEXT_LIMIT ones are well-formed digits, so the failure is a range error and not a text
    // error.
    EXPECT_EQ(dec_parse(&d, 5, 0, longest.c_str(), DEC_TEXT_LIMIT), DEC_ERR_RANGE);
    std::string padded = std::string(DEC_TEXT_LIMIT - 2, ' ') + "7";
    // Blanks count toward the length but not as digits: a text one shorter than DEC_TEXT_LIMIT,
    // all blanks but a final 7, still fits DEC(1,0).
    EXPECT_EQ(dec_parse(&d, 1, 0, padded.c_str(), static_cast<u32>(padded.size())), 0);
}

// The exponent scales the exact value before it is cut to the scale. For example, 12345E-7 is
// 0.0012345, and five fraction places keep +.00123. Malformed exponents, including a blank between
// E and its digits, give DEC_ERR_TEXT.
TEST(DecParse, ExponentFormsTakeTheExactValueThenCut) {
    struct {
        u32 p, s;
        const char* text;
        i32 status;
        const char* form;
    } cases[] = {
        {5, 2, "1.5E2", 0, "+150.00"},
        {5, 2, "123E1", DEC_ERR_RANGE, ""},   // the 1 has no integer place
        {5, 2, "125E-1", 0, "+012.50"},
        {5, 1, "1.25E1", 0, "+0012.5"},       // not 12.0: the exact value is cut
        {5, 0, "0.001E3", 0, "+00001."},
        {5, 2, "0.5E3", 0, "+500.00"},
        {5, 5, "12345E-7", 0, "+.00123"},     // shifted past the integer places
        {5, 2, "-1.239e1", 0, "-012.39"},
        {5, 2, "1.5 E2", 0, "+150.00"},       // blanks around the mantissa go
        {5, 2, "1E", DEC_ERR_TEXT, ""},
        {5, 2, "1E+", DEC_ERR_TEXT, ""},
        {5, 2, "1Ex", DEC_ERR_TEXT, ""},
        {5, 2, "1E2e3", DEC_ERR_TEXT, ""},
        {5, 2, "E2", DEC_ERR_TEXT, ""},
        {5, 2, "1.2.3E1", DEC_ERR_TEXT, ""},
        {5, 2, "1E 2", DEC_ERR_TEXT, ""},
        // Exponent digits saturate: a non-zero mantissa is out of range far
        // up and zero far down, whatever the digits.
        {5, 2, "1E99999999999999999999999", DEC_ERR_RANGE, ""},
        {5, 2, "0E99999999999999999999999", 0, "+000.00"},
        {5, 2, "7E-99999999999999999999999", 0, "+000.00"},
        {5, 2, "-1E-3", 0, "+000.00"},       // cut to zero, which is positive
    };
    for (const auto& c : cases) {
        dec_t d;
        // dec_from_text_ps takes the target precision and scale first, like dec_parse, but also
        // accepts an exponent part.
        i32 st = dec_from_text_ps(&d, c.p, c.s, c.text, static_cast<u32>(strlen(c.text)));
        EXPECT_EQ(st, c.status) << c.text;
        if (st == 0) expect_form(d, c.form, c.p, c.s);
    }
    dec_t rec;
    // dec_parse_into reads precision and scale from the target record, so a zeroed record gets
    // DEC(5,2) before the call; 5 is the text length.
    dec_set_zero(&rec);
    rec.precision = 5, rec.scale = 2;
    ASSERT_EQ(dec_parse_into("1.5E2", 5, &rec), 0);
    expect_form(rec, "+150.00", 5, 2);
}

// dec_shift_point multiplies by 10^n for a positive n and divides for a negative n, keeping
// DEC(p,s). For example, 1.25 shifted by 3 would be 1250, which needs four integer places, so
// DEC(5,2) fails. With the extreme counts, zero shifted up stays zero, 9 shifted up fails, and 9
// shifted down becomes zero.
TEST(DecParse, ShiftPointMovesDigitsKeepingPrecisionAndScale) {
    struct {
        const char* text;
        u32 p, s;
        i32 n;
        i32 status;
        const char* form;
    } cases[] = {
        {"1.25", 5, 2, 1, 0, "+012.50"},
        {"1.25", 5, 2, 2, 0, "+125.00"},
        {"1.25", 5, 2, 3, DEC_ERR_RANGE, ""},
        {"0.5", 5, 2, 3, 0, "+500.00"},       // a leading zero leaves, not a digit
        {"123.45", 5, 2, -2, 0, "+001.23"},   // digits falling off are cut
        {"-123.45", 5, 2, -10, 0, "+000.00"},
        {"-123.45", 5, 2, 0, 0, "-123.45"},
        {"9", 1, 0, 2147483647, DEC_ERR_RANGE, ""},
        {"0", 1, 0, 2147483647, 0, "+0."},
        {"9", 1, 0, -2147483647 - 1, 0, "+0."},
    };
    for (const auto& c : cases) {
        dec_t d = make_dec(c.text, c.p, c.s);
        // A shift toward zero that empties the value gives the positive zero, as -123.45 by -10
        // shows.
        i32 st = dec_shift_point(&d, c.n);
        EXPECT_EQ(st, c.status) << c.text << " by " << c.n;
        if (st == 0) expect_form(d, c.form, c.p, c.s);
    }
}

// dec_from_text sets precision and scale from the text. Leading zeros and the sign take no place,
// but one place always remains, so "0.0" is DEC(1,1) and "000" is DEC(1,0). An exponent moves the
// point first: -12.5e-1 is -1.25 in DEC(3,2). Faults in exponent text give DEC_ERR_SCI_TEXT, while
// plain-text faults give DEC_ERR_TEXT. With an exponent part, long fractions reach precisions of
// 45 and 53, yet plain 1. followed by 38 threes is out of range.
TEST(DecFromText, PrecisionAndScaleFollowTheText) {
    struct {
        std::string text;
        i32 status;
        const char* form;
        u32 p, s;
    } cases[] = {
        {"-0012.50", 0, "-12.50", 4, 2},
        {"0.05", 0, "+.05", 2, 2},
        {"0.0", 0, "+.0", 1, 1},
        {"000", 0, "+0.", 1, 0},
        {"-0", 0, "+0.", 1, 0},
        {"  42 ", 0, "+42.", 2, 0},
        {"2.5e0", 0, "+2.5", 2, 1},
        {"5E0", 0, "+5.", 1, 0},
        {"1.5E+3", 0, "+1500.", 4, 0},
        {"-12.5e-1", 0, "-1.25", 3, 2},
        {"1e77", DEC_ERR_RANGE, "", 0, 0},
        {"1e-77", 0, "+0.", 1, 0},
        {"1e2e3", DEC_ERR_SCI_TEXT, "", 0, 0},
        {"E5", DEC_ERR_SCI_TEXT, "", 0, 0},
        {"1e", DEC_ERR_SCI_TEXT, "", 0, 0},
        {"1e2.5", DEC_ERR_SCI_TEXT, "", 0, 0},
        {"1-e5", DEC_ERR_SCI_TEXT, "", 0, 0},
        {"1.5x", DEC_ERR_TEXT, "", 0, 0},
        {".", DEC_ERR_TEXT, "", 0, 0},
        {"+", DEC_ERR_TEXT, "", 0, 0},
        {"-.", DEC_ERR_TEXT, "", 0, 0},
        // The point position counts from the first non-zero digit: 38
        // integer digits convert, 39 do not.
        {"00001E35", 0, nullptr, 36, 0},
        {"1E37", 0, nullptr, 38, 0},
        {"1E38", DEC_ERR_RANGE, "", 0, 0},
        {"0.5E38", 0, nullptr, 38, 0},
        {"1E-38", 0, nullptr, 38, 38},
        {"1E-39", 0, "+0.", 1, 0},
        {std::string(38, '9'), 0, nullptr, 38, 0},
        {"." + std::string(50, '3'), 0, nullptr, 38, 38},   // only fraction: cut to 38
        {"1." + std::string(38, '3'), DEC_ERR_RANGE, "", 0, 0},
        {"1." + std::string(60, '7') + "E0", 0, nullptr, 53, 52},
        {"1.23456789012345678901234567890123456789012345E0", 0, nullptr, 45, 44},
        {"1.2300E1", 0, "+12.3", 3, 1},
    };
    for (const auto& c : cases) {
        dec_t d;
        i32 st = dec_from_text(c.text.c_str(), static_cast<u32>(c.text.size()), &d);
        EXPECT_EQ(st, c.status) << c.text;
        // Failed cases carry zeros for p and s, and those zeros are never compared.
        if (st != 0) continue;
        EXPECT_EQ(d.precision, c.p) << c.text;
        EXPECT_EQ(d.scale, c.s) << c.text;
        if (c.form != nullptr) expect_form(d, c.form, c.p, c.s);
    }
    dec_t d;
    // Blank text is reported as DEC_EMPTY rather than as an error, and d is still left as the zero
    // form +0. in DEC(1,0).
    EXPECT_EQ(dec_from_text("   ", 3, &d), DEC_EMPTY);
    expect_form(d, "+0.", 1, 0);
    EXPECT_EQ(dec_from_text("", 0, &d), DEC_EMPTY);
    // A null pointer with a non-zero length is treated like empty text.
    EXPECT_EQ(dec_from_text(nullptr, 5, &d), DEC_EMPTY);
    std::string longest(DEC_TEXT_LIMIT, '1');
    EXPECT_EQ(dec_from_text(longest.c_str(), DEC_TEXT_LIMIT, &d), DEC_ERR_RANGE);
    ASSERT_EQ(dec_from_text("1E-38", 5, &d), 0);
    // 1E-38 is the smallest step DEC(38,38) holds: 37 zeros and then a 1 after the point.
    EXPECT_EQ(std::string(d.text), "+." + std::string(37, '0') + "1");
    ASSERT_EQ(dec_from_sci_text("-4.5E1", &d), 0);
    expect_form(d, "-45.", 2, 0);
    // dec_from_sci_text requires an exponent part, so the plain text 45 is refused.
    EXPECT_EQ(dec_from_sci_text("45", &d), DEC_ERR_SCI_TEXT);
}

// dec_to_fixed_text writes exactly width characters, left-aligned and padded with blanks. A sign
// is written only for negatives, and no point is written for scale 0. When the value does not fit,
// the text is cut to width and DEC_ERR_CUT is returned; for example, -12.5 in four places keeps
// "-12.".
TEST(DecText, FixedWidthText) {
    struct {
        const char* text;
        u32 p, s, width;
        i32 status;
        const char* out;
    } cases[] = {
        {"-12.5", 3, 1, 4, DEC_ERR_CUT, "-12."},
        {"-12.5", 3, 1, 8, 0, "-12.5   "},
        {"0", 1, 0, 3, 0, "0  "},
        {"0", 3, 2, 5, 0, "0.00 "},
        {"0.5", 2, 1, 3, 0, "0.5"},
        {"0.5", 1, 1, 2, 0, ".5"},
        {"42", 5, 0, 2, 0, "42"},
        {"123.45", 5, 2, 4, DEC_ERR_CUT, "123 "},
        {"-7", 3, 0, 2, 0, "-7"},
    };
    for (const auto& c : cases) {
        dec_t d = make_dec(c.text, c.p, c.s);
        char buf[16];
        // The buffer is filled with # first, so a # still at buf[width] shows that nothing, not
        // even a terminator, is written past the width.
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(dec_to_fixed_text(&d, buf, c.width), c.status) << c.text;
        EXPECT_EQ(std::string(buf, c.width), c.out) << c.text;
        EXPECT_EQ(buf[c.width], '#') << c.text;
    }
    dec_t d = make_dec("1", 1, 0);
    char b[2];
    // A width of 1 is expected to fail with DEC_ERR_BUFFER even for the single digit 1.
    EXPECT_EQ(dec_to_fixed_text(&d, b, 1), DEC_ERR_BUFFER);
}

TEST(DecConvert, IntegersDoublesAndBinary) {
    dec_t d;
    dec_from_int64(&d, INT64_MIN, 0);
    expect_form(d, "-09223372036854775808.", 20, 0);   // the minus sign counts a place
    // Precision follows the digit count plus the requested scale: 42 is DEC(2,0), and 123 with
    // scale 2 becomes DEC(5,2).
    dec_from_int64(&d, 42, 0);
    expect_form(d, "+42.", 2, 0);
    // dec_from_int64 also returns the form by value, so copy holds the same DEC(5,2) as d.
    dec_t copy = dec_from_int64(&d, 123, 2);
    expect_form(copy, "+123.00", 5, 2);
    dec_from_int32(&d, INT32_MIN, 0);
    expect_form(d, "-02147483648.", 11, 0);
    dec_from_int32(&d, 7, 2);
    expect_form(d, "+7.00", 3, 2);

    // st starts at 1 so that a 0 afterwards proves dec_from_double wrote it.
    i32 st = 1;
    dec_from_double(&d, 1.5, 5, 2, &st);
    EXPECT_EQ(st, 0);
    expect_form(d, "+001.50", 5, 2);
    dec_from_double(&d, -0.125, 3, 3, &st);
    EXPECT_EQ(st, 0);
    expect_form(d, "-.125", 3, 3);
    // Values too large for the target, NaN and both infinities all report DEC_ERR_RANGE through
    // st.
    dec_from_double(&d, 1e300, 38, 0, &st);
    EXPECT_EQ(st, DEC_ERR_RANGE);
    dec_from_double(&d, std::numeric_limits<double>::max(), 38, 38, &st);
    EXPECT_EQ(st, DEC_ERR_RANGE);
    dec_from_double(&d, std::nan(""), 5, 2, &st);
    EXPECT_EQ(st, DEC_ERR_RANGE);
    dec_from_double(&d, -std::numeric_limits<double>::infinity(), 5, 2, &st);
    EXPECT_EQ(st, DEC_ERR_RANGE);
    EXPECT_EQ(dec_to_double(&copy), 123.0);
    d = make_dec("-0.0625", 5, 4);
    EXPECT_EQ(dec_to_double(&d), -0.0625);

    // dec_to_int64 drops the fraction toward zero, so -12.99 gives -12. Each out-of-range case
    // returns -1 together with DEC_ERR_RANGE. Precision alone does not fail a conversion: 5 in
    // DEC(30,0) converts.
    struct {
        const char* text;
        u32 p, s;
        i32 status;
        i64 value;
    } ints[] = {
        {"9223372036854775807", 19, 0, 0, INT64_MAX},
        {"-9223372036854775808", 19, 0, 0, INT64_MIN},
        {"9223372036854775808", 19, 0, DEC_ERR_RANGE, -1},
        {"-9223372036854775809", 19, 0, DEC_ERR_RANGE, -1},
        {"9223372036854775809", 25, 0, DEC_ERR_RANGE, -1},
        {"10000000000000000000", 20, 0, DEC_ERR_RANGE, -1},
        {"-12.99", 4, 2, 0, -12},
        {"0.99", 2, 2, 0, 0},
        {"5", 30, 0, 0, 5},
        {"922337203685477580.9", 19, 1, 0, 922337203685477580},
    };
    for (const auto& c : ints) {
        dec_t x = make_dec(c.text, c.p, c.s);
        // status starts at 1 so that each case proves the call wrote it.
        i32 status = 1;
        EXPECT_EQ(dec_to_int64(&x, &status), c.value) << c.text;
        EXPECT_EQ(status, c.status) << c.text;
    }

    const u8 nine[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    // Nine bytes are more than 64 bits, yet the conversion is exact into a 20-digit decimal.
    ASSERT_EQ(dec_from_binary(nine, 9, &d), 0);
    expect_form(d, "+18446744073709551616.", 20, 0);
    const u8 ones[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(dec_from_binary(ones, 8, &d), 0);
    // Eight 0xFF bytes read as -1, while the 15-byte run of the same bytes reads as a positive
    // 37-digit value.
    expect_form(d, "-01.", 2, 0);
    ASSERT_EQ(dec_from_binary(ones, 15, &d), 0);
    expect_form(d, "+1329227995784915872903807060280344575.", 37, 0);   // 2^120 - 1
    // 10^36 + 1: its middle base-10^18 limb is zero
    const u8 limbs[15] = {0xC0, 0x97, 0xCE, 0x7B, 0xC9, 0x07, 0x15, 0xB3, 0x4B, 0x9F, 0x10, 0x00, 0x00, 0x00, 0x01};
    ASSERT_EQ(dec_from_binary(limbs, 15, &d), 0);
    expect_form(d, "+1000000000000000000000000000000000001.", 37, 0);
    // Sixteen bytes are beyond dec_from_binary, which refuses them with DEC_ERR_RANGE.
    EXPECT_EQ(dec_from_binary(ones, 16, &d), DEC_ERR_RANGE);
    const u8 high = 0x80;
    ASSERT_EQ(dec_from_binary(&high, 1, &d), 0);
    // A single 0x80 byte reads as 128, not as a negative number.
    expect_form(d, "+128.", 3, 0);
    ASSERT_EQ(dec_from_binary(nullptr, 0, &d), 0);
    // A null pointer with length 0 gives the zero form.
    expect_form(d, "+0.", 1, 0);
}

// With ten bytes, the expected value holds only the last eight, so earlier bytes fall away. 0x80
// alone is 128, eight 0xFF bytes are -1, and a length of 0 gives 0.
TEST(DecConvert, BigEndianBytesAsAnInteger) {
    const u8 ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    i64 v = 0;
    EXPECT_EQ(bin_be_to_int64(ten, 10, &v), 0);
    EXPECT_EQ(v, 0x030405060708090All);
    const u8 high = 0x80;
    EXPECT_EQ(bin_be_to_int64(&high, 1, &v), 0);
    EXPECT_EQ(v, 128);
    const u8 ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(bin_be_to_int64(ones, 8, &v), 0);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(bin_be_to_int64(ten, 0, &v), 0);
    EXPECT_EQ(v, 0);
}

TEST(DecConvert, NumberTextIsReadAndWrittenInTheCLocale) {
    zt_test::CommaLocale comma;
    // The test runs with a decimal-comma locale and is skipped when none is available. The double
    // conversions must still give 12.5 and +02.25.
    if (comma.name == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
    dec_t d = make_dec("12.5", 3, 1);
    EXPECT_EQ(dec_to_double(&d), 12.5);
    i32 st = 1;
    dec_from_double(&d, 2.25, 4, 2, &st);
    EXPECT_EQ(st, 0);
    expect_form(d, "+02.25", 4, 2);
}

// dec_is_valid rejects each hand-broken copy below: a sign field that disagrees with the text's
// minus, a non-digit in a digit place, and a scale that does not match the point position.
TEST(DecForm, ZeroValidityAndBlanks) {
    dec_t d;
    dec_set_zero(&d);
    expect_form(d, "+0.", 1, 0);
    EXPECT_TRUE(dec_is_zero(&d));
    EXPECT_TRUE(dec_is_valid(&d));
    d = make_dec("-0.001", 4, 3);
    EXPECT_FALSE(dec_is_zero(&d));
    EXPECT_TRUE(dec_is_valid(&d));
    dec_t bad = d;
    bad.sign = 1;
    EXPECT_FALSE(dec_is_valid(&bad));
    bad = d;
    bad.text[3] = 'x';
    EXPECT_FALSE(dec_is_valid(&bad));
    bad = d;
    bad.scale = 2;
    EXPECT_FALSE(dec_is_valid(&bad));

    char s[] = "  a b  ";
    // dec_trim_blanks trims both ends in place and keeps inner blanks; an all-blank string becomes
    // empty.
    dec_trim_blanks(s);
    EXPECT_STREQ(s, "a b");
    char blanks[] = "    ";
    dec_trim_blanks(blanks);
    EXPECT_STREQ(blanks, "");
}

// util_str_to_int64 returns the value and writes a code. Fractions are cut toward zero and
// exponent text is accepted, so 1.5E3 is 1500. Blank text gives DEC_EMPTY, and a value just past
// INT64_MAX returns -1 with DEC_ERR_RANGE.
TEST(UtilStrToInt64, TextsAndCodes) {
    struct {
        std::string text;
        i64 value;
        i32 code;
    } cases[] = {
        {"12.9", 12, 0},
        {"-12.9", -12, 0},
        {"", 0, DEC_EMPTY},
        {"   ", 0, DEC_EMPTY},
        {"-9223372036854775808", INT64_MIN, 0},
        {"9223372036854775807", INT64_MAX, 0},
        {"9223372036854775808", -1, DEC_ERR_RANGE},
        {"-", 0, DEC_ERR_TEXT},
        {"abc", 0, DEC_ERR_TEXT},
        {"1.5E3", 1500, 0},
        {"1e77", 0, DEC_ERR_RANGE},
        {std::string(DEC_TEXT_LIMIT, '1'), 0, DEC_ERR_RANGE},
        {std::string(40, '9'), 0, DEC_ERR_RANGE},
    };
    for (const auto& c : cases) {
        // code starts at 12345 so every case shows that it was overwritten.
        i32 code = 12345;
        EXPECT_EQ(util_str_to_int64(c.text.c_str(), static_cast<u32>(c.text.size()), &code), c.value)
            << c.text.substr(0, 30);
        EXPECT_EQ(code, c.code) << c.text.substr(0, 30);
    }
    i32 code = 12345;
    EXPECT_EQ(util_str_to_int64(nullptr, 7, &code), 0);
    EXPECT_EQ(code, DEC_EMPTY);
    // A null code pointer is allowed, and the value is still returned.
    EXPECT_EQ(util_str_to_int64("77", 2, nullptr), 77);
}

}  // namespace
