/*
 * Tests the decimal arithmetic on dec_t records, which make_dec builds from text, precision and
 * scale, and which expect_form checks as a signed text with an explicit point, plus precision and
 * scale. Comparison, addition and subtraction, multiplication, division, rescaling and the
 * significant-digit form are each checked against hand-worked tables, and failing cases must
 * return their error code. The lower-level digit-string steps are then tested alone. long_mul and
 * long_div rebuild products and quotients from those steps, so that thousands of random operands
 * can be checked against dec_mul_exact and dec_div.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "val/val_dec.h"
#include "val_dec_test_util.h"

namespace {

using zt_test::expect_form;
using zt_test::make_dec;

// Parses exponent text into a record whose precision may exceed the 38 digits a declared form
// allows; a negative status fails the test, labelled with the text.
dec_t from_text(const std::string& text) {
    dec_t d;
    EXPECT_GE(dec_from_text(text.c_str(), static_cast<u32>(text.size()), &d), 0) << text;
    return d;
}

// Each pair is compared exactly, without first bringing both to a shared precision and scale. The
// rows noted against the common form would come out equal or reversed if 0.5 or 0.4 were rounded
// into a (38, 0) place.
TEST(DecCompare, ExactOrderWithoutRounding) {
    struct {
        const char* a;
        u32 pa, sa;
        const char* b;
        u32 pb, sb;
        int result;
    } cases[] = {
        {"1.50", 3, 2, "1.5", 2, 1, 0},
        {"-2", 1, 0, "-3", 1, 0, 1},
        {"0", 1, 0, "-0.001", 4, 3, 1},
        {"-0.001", 4, 3, "0", 1, 0, -1},
        {"0", 5, 2, "0", 1, 0, 0},
        {"1", 38, 0, "0.5", 5, 5, 1},     // the common form would round 0.5 up to 1
        {"0", 38, 0, "0.4", 1, 1, -1},    // and 0.4 down to 0
        {"-1", 38, 0, "-0.5", 5, 5, -1},
        {"12.3", 5, 2, "12.30001", 7, 5, -1},
        {"99", 2, 0, "100", 3, 0, -1},
        {"-99", 2, 0, "-100", 3, 0, 1},
    };
    for (const auto& c : cases) {
        dec_t a = make_dec(c.a, c.pa, c.sa), b = make_dec(c.b, c.pb, c.sb);
        EXPECT_EQ(dec_compare(&a, &b), c.result) << c.a << " vs " << c.b;
        // Swapping the operands must negate the result, so each row checks both orders.
        EXPECT_EQ(dec_compare(&b, &a), -c.result) << c.b << " vs " << c.a;
    }
    // Wide forms from exponent text compare exactly too.
    dec_t wide = from_text("1." + std::string(44, '0') + "1E0");
    dec_t one = make_dec("1", 1, 0);
    // "1." followed by 44 zeros and a 1 is 46 significant digits, wider than any declared form,
    // yet it must still compare above 1.
    EXPECT_EQ(dec_compare(&wide, &one), 1);
}

// The sum gets one more integer place than the wider operand and the larger scale, while that fits
// 38 places: 9.9 + 0.1 has one integer place each, so the sum is "+10.0" as (3, 1). The later rows
// show what happens at the 38-place cap, and an empty expected form marks overflow.
TEST(DecAdd, CommonFormCarriesAndOverflow) {
    struct named {
        char op;
        std::string a;
        u32 pa, sa;
        std::string b;
        u32 pb, sb;
        std::string form;   // empty: overflow
        u32 p, s;
    };
    // nines37 with ".9" is a (38, 1) value; adding 0.2 carries into a 39th place, so the result
    // keeps 38 integer digits and its one fraction digit is dropped without rounding, leaving "+1"
    // and 37 zeros.
    const std::string nines37 = std::string(37, '9');
    const named more[] = {
        {'+', "9.9", 2, 1, "0.1", 2, 1, "+10.0", 3, 1},
        {'+', "-9.9", 2, 1, "-0.1", 2, 1, "-10.0", 3, 1},
        {'-', "1.5", 2, 1, "2.25", 3, 2, "-0.75", 3, 2},
        {'-', "5", 1, 0, "5", 1, 0, "+0.", 1, 0},
        {'-', "-5", 1, 0, "-5", 1, 0, "+0.", 1, 0},
        {'+', "-3", 1, 0, "2.5", 2, 1, "-0.5", 2, 1},
        {'+', "3", 1, 0, "-2.5", 2, 1, "+0.5", 2, 1},
        {'-', "-3", 1, 0, "2.5", 2, 1, "-5.5", 2, 1},
        // I = 36 and S = 2 fit 38 places: nothing is rounded.
        {'+', "1.25", 38, 2, "0.75", 2, 2, "+" + std::string(35, '0') + "2.00", 38, 2},
        // I = 38 leaves no fraction place: 0.5 is rounded to 1 first.
        {'+', "1", 38, 0, "0.5", 5, 5, "+" + std::string(37, '0') + "2.", 38, 0},
        {'+', "1", 38, 0, "-0.5", 5, 5, "+" + std::string(38, '0') + ".", 38, 0},
        // A carry out of 38 places costs the last fraction digit, cut.
        {'+', nines37 + ".9", 38, 1, "0.2", 1, 1, "+1" + std::string(37, '0') + ".", 38, 0},
        {'+', std::string(38, '9'), 38, 0, "1", 1, 0, "", 0, 0},
        {'-', std::string(38, '9'), 38, 0, "-1", 1, 0, "", 0, 0},
        {'-', "-" + std::string(38, '9'), 38, 0, "1", 1, 0, "", 0, 0},
    };
    for (const auto& c : more) {
        dec_t a = make_dec(c.a.c_str(), c.pa, c.sa), b = make_dec(c.b.c_str(), c.pb, c.sb), r;
        // overflow starts at 7 so the test sees the call write 0 on success as well as 1 on
        // overflow.
        u32 overflow = 7;
        if (c.op == '+')
            dec_add(&r, &a, &b, &overflow);
        else
            dec_sub(&r, &a, &b, &overflow);
        EXPECT_EQ(overflow, c.form.empty() ? 1u : 0u) << c.a << c.op << c.b;
        // The digits are checked only when no overflow was reported; on overflow the content of r
        // is not examined.
        if (!c.form.empty() && overflow == 0) expect_form(r, c.form.c_str(), c.p, c.s);
    }
    // An operand that cannot be brought to the common form: 38 nines and a
    // half, from exponent text, rounded to 38 integer places.
    dec_t wide = from_text(std::string(38, '9') + ".5E0"), one = make_dec("1", 1, 0), r;
    u32 overflow = 0;
    // Rounding that half up gives 10^38, which has 39 digits, so the call reports overflow.
    dec_add(&r, &wide, &one, &overflow);
    EXPECT_EQ(overflow, 1u);
    // The unsigned steps ignore the signs.
    dec_t m3 = make_dec("-3", 1, 0), p2 = make_dec("2", 1, 0);
    // −3 and 2 give +5 from the add step, and 2 less −3 gives +1 from the subtract step, a
    // positive result although |2| is below |3|.
    dec_add_magnitudes(&r, &m3, &p2, &overflow);
    EXPECT_EQ(overflow, 0u);
    expect_form(r, "+5.", 1, 0);
    dec_sub_magnitudes(&r, &p2, &m3, &overflow);
    expect_form(r, "+1.", 1, 0);
}

// With no_widen at 0 the product is exact: its scale is the sum of the operand scales and its
// precision just covers the product's digits, so 1.50 × 2.00 gives "+3.0000" as (5, 4) and 0.5 ×
// 0.5 gives (2, 2). With no_widen set, the same products come back narrower. 10^20 × 10^19 needs
// 40 digits and returns DEC_ERR_RANGE, 19 nines squared fills exactly 38 places, and a product
// with 43 fraction places is kept to 38.
TEST(DecMul, ExactProductsCutAndWidened) {
    struct {
        std::string a;
        u32 pa, sa;
        std::string b;
        u32 pb, sb;
        u32 no_widen;
        i32 status;
        std::string form;
        u32 p, s;
    } cases[] = {
        {"1.50", 3, 2, "2.00", 3, 2, 0, 0, "+3.0000", 5, 4},
        {"1.50", 3, 2, "2.00", 3, 2, 1, 0, "+3.0", 2, 1},
        {"0.5", 1, 1, "0.5", 1, 1, 0, 0, "+.25", 2, 2},
        {"-2", 1, 0, "3", 1, 0, 0, 0, "-6.", 1, 0},
        {"-2", 1, 0, "-3", 1, 0, 0, 0, "+6.", 1, 0},
        {"0", 1, 0, "1.5", 2, 1, 0, 0, "+0.0", 2, 1},
        {"0", 1, 0, "1.5", 2, 1, 1, 0, "+0.", 1, 0},
        {"1" + std::string(20, '0'), 21, 0, "1" + std::string(19, '0'), 20, 0, 0, DEC_ERR_RANGE, "", 0, 0},
        {std::string(19, '9'), 19, 0, std::string(19, '9'), 19, 0, 0, 0,
         "+99999999999999999980000000000000000001.", 38, 0},
        {"0.123456789012345678901234567890", 30, 30, "0.1234567890123", 13, 13, 0, 0,
         "+.01524157875323319738002331973798709039", 38, 38},
        {"12345.6789", 9, 4, "-1000", 4, 0, 0, 0, "-12345678.9000", 12, 4},
    };
    for (const auto& c : cases) {
        dec_t a = make_dec(c.a.c_str(), c.pa, c.sa), b = make_dec(c.b.c_str(), c.pb, c.sb), r;
        i32 st = dec_mul(&a, &b, c.no_widen, &r);
        EXPECT_EQ(st, c.status) << c.a << " x " << c.b;
        if (st == 0) expect_form(r, c.form.c_str(), c.p, c.s);
    }
    // 10^-20 x 10^-20 leaves no digit in 38 places: zero, and nothing
    // written past the text.
    dec_t tiny = from_text("1E-20"), r;
    // r is filled with 0x55 so its last text byte shows that the zero result writes nothing past
    // its own text. 1E-20 squared is 1E-40, which has no digit within 38 fraction places, so the
    // product is zero rather than an error.
    memset(&r, 0x55, sizeof r);
    ASSERT_EQ(dec_mul_exact(&tiny, &tiny, &r), 0);
    expect_form(r, "+0.", 1, 0);
    EXPECT_EQ(static_cast<u8>(r.text[DEC_TEXT_SIZE - 1]), 0x55);
}

// Quotients keep at most 38 significant digits and drop the rest without rounding, so 2 / 3 ends
// in a 6, while an exact quotient such as 10 / 4 stays short as (2, 1). A zero divisor of any
// scale returns DEC_ERR_DIV_ZERO, and 10^37 / 0.01 is 10^39, too wide, so it returns
// DEC_ERR_RANGE.
TEST(DecDiv, QuotientsCutAtThirtyEightDigits) {
    struct {
        std::string a;
        u32 pa, sa;
        std::string b;
        u32 pb, sb;
        i32 status;
        std::string form;
        u32 p, s;
    } cases[] = {
        {"1", 1, 0, "3", 1, 0, 0, "+." + std::string(38, '3'), 38, 38},
        {"2", 1, 0, "3", 1, 0, 0, "+." + std::string(38, '6'), 38, 38},   // cut, not rounded
        {"10", 2, 0, "4", 1, 0, 0, "+2.5", 2, 1},
        {"600", 3, 0, "3", 1, 0, 0, "+200.", 3, 0},
        {"-7", 1, 0, "2", 1, 0, 0, "-3.5", 2, 1},
        {"1", 1, 0, "0", 1, 0, DEC_ERR_DIV_ZERO, "", 0, 0},
        {"1", 1, 0, "0.000", 4, 3, DEC_ERR_DIV_ZERO, "", 0, 0},
        {"0", 1, 0, "7", 1, 0, 0, "+0.", 1, 0},
        {"1", 1, 0, "123456789012", 12, 0, 0, "+.00000000000810000007292268065650830941", 38, 38},
        {"-98765432109876543210.5", 21, 1, "0.000123456789", 12, 12, 0,
         "-800000007370000067072050.61035566055423", 38, 14},
        {"1" + std::string(37, '0'), 38, 0, "0.01", 2, 2, DEC_ERR_RANGE, "", 0, 0},
        {"4.5", 2, 1, "1.5", 2, 1, 0, "+3.", 1, 0},
    };
    for (const auto& c : cases) {
        dec_t a = make_dec(c.a.c_str(), c.pa, c.sa), b = make_dec(c.b.c_str(), c.pb, c.sb), r;
        i32 st = dec_div(&a, &b, &r);
        EXPECT_EQ(st, c.status) << c.a << " / " << c.b;
        if (st == 0) expect_form(r, c.form.c_str(), c.p, c.s);
    }
    // A dividend of more than 38 digits: the exact quotient, cut.
    dec_t wide = from_text("1.23456789012345678901234567890123456789012345E0"), three = make_dec("3", 1, 0), r;
    // The parser keeps all 45 digits of the dividend, so the quotient is worked from all of them
    // before being cut to 38.
    ASSERT_EQ(wide.precision, 45);
    ASSERT_EQ(dec_div(&wide, &three, &r), 0);
    expect_form(r, "+.41152263004115226300411522630041152263", 38, 38);
    dec_t tiny = from_text("1E-38"), thirty = make_dec("30", 2, 0);
    // 1E-38 / 30 is about 3.3E-40, below the last of 38 fraction places, so it comes back as zero.
    ASSERT_EQ(dec_div(&tiny, &thirty, &r), 0);
    expect_form(r, "+0.", 1, 0);
}

// Rescaling rounds the dropped digits half away from zero, so 2.345 and −2.345 both move outward
// to 2.35. A carry may lengthen the integer part: 9.99 at (3, 1) is 10.0, but at (2, 1) it no
// longer fits and fails. A precision of 0 or above 38, or a scale above the precision, is refused,
// and −0.004 rounds to zero written with a plus sign.
TEST(DecRescale, RoundingHalfAwayFromZero) {
    struct {
        const char* a;
        u32 pa, sa, p, s;
        i32 status;
        const char* form;
    } cases[] = {
        {"2.345", 4, 3, 4, 2, 0, "+02.35"},
        {"-2.345", 4, 3, 4, 2, 0, "-02.35"},
        {"2.344", 4, 3, 4, 2, 0, "+02.34"},
        {"9.99", 3, 2, 3, 1, 0, "+10.0"},
        {"9.99", 3, 2, 2, 1, DEC_ERR_RANGE, ""},
        {"12", 2, 0, 5, 3, 0, "+12.000"},
        {"123", 3, 0, 2, 0, DEC_ERR_RANGE, ""},
        {"2.5", 2, 1, 1, 0, 0, "+3."},
        {"-2.5", 2, 1, 1, 0, 0, "-3."},
        {"0.5", 1, 1, 1, 0, 0, "+1."},
        {"-0.004", 4, 3, 3, 2, 0, "+0.00"},
        {"00012.5", 7, 1, 3, 0, 0, "+013."},
        {"0.0005", 4, 4, 4, 3, 0, "+0.001"},
        {"1", 1, 0, 0, 0, DEC_ERR_RANGE, ""},
        {"1", 1, 0, 39, 0, DEC_ERR_RANGE, ""},
        {"1", 1, 0, 3, 4, DEC_ERR_RANGE, ""},
    };
    for (const auto& c : cases) {
        dec_t d = make_dec(c.a, c.pa, c.sa);
        // A byte copy taken before the call lets a failed rescale be checked as leaving every byte
        // of the record as it was.
        dec_t before = d;
        i32 st = dec_rescale(&d, c.p, c.s);
        EXPECT_EQ(st, c.status) << c.a << " to (" << c.p << "," << c.s << ")";
        if (st == 0)
            expect_form(d, c.form, c.p, c.s);
        else
            EXPECT_EQ(0, memcmp(&d, &before, sizeof d)) << "a failed rescale leaves the record";
    }
    dec_t d = make_dec("1.25", 3, 2), out;
    // out is prefilled so that a refused precision of 40 can be seen to leave its text unwritten.
    memset(&out, 0x55, sizeof out);
    EXPECT_EQ(dec_rescale_to(&d, 40, 2, &out), DEC_ERR_RANGE);
    EXPECT_EQ(static_cast<u8>(out.text[0]), 0x55);

    // rounded starts at 9 so both outcomes must be written: 9.99 at one place carries up to 10.0
    // and sets it to 1, while −2.344 at two places only drops a 4 and sets it to 0.
    u32 rounded = 9;
    dec_t x = make_dec("9.99", 3, 2);
    ASSERT_EQ(dec_round_at(&x, 1, &rounded, &out), 0);
    EXPECT_EQ(rounded, 1u);
    expect_form(out, "+10.0", 3, 1);
    x = make_dec("-2.344", 4, 3);
    ASSERT_EQ(dec_round_at(&x, 2, &rounded, &out), 0);
    EXPECT_EQ(rounded, 0u);
    expect_form(out, "-2.34", 3, 2);
    x = make_dec("2.5", 2, 1);
    ASSERT_EQ(dec_round_at(&x, 0, &rounded, &out), 0);
    expect_form(out, "+3.", 1, 0);
    // Rounding a wide form onto its 38 integer places.
    x = from_text(std::string(38, '9') + ".5E0");
    // 38 nines and a half rounded to no fraction places is 10^38, one digit more than 38, so the
    // call returns DEC_ERR_RANGE.
    EXPECT_EQ(dec_round_at(&x, 0, &rounded, &out), DEC_ERR_RANGE);
}

// dec_digits_of writes the digits from the first to the last nonzero one and returns their count,
// with f chosen so that the value is digits × 10^−f: 1200 gives "12" with f −2, and 0.05 gives "5"
// with f 2. Zero gives an empty string, and its f is not checked. dec_from_digits reverses this
// and is negative when its last argument is 0; digits beyond 38 places are dropped without
// rounding ("125" at f 39 keeps "12"), and more than 38 integer digits is DEC_ERR_RANGE.
TEST(DecDigits, SignificantDigitStrings) {
    struct {
        const char* a;
        u32 p, s;
        const char* digits;
        i32 f;
    } cases[] = {
        {"1200", 4, 0, "12", -2}, {"0.05", 3, 2, "5", 2},  {"123.4500", 7, 4, "12345", 2},
        {"100.01", 6, 2, "10001", 2}, {"0", 3, 1, "", 1},  {"7", 1, 0, "7", 0},
    };
    for (const auto& c : cases) {
        dec_t d = make_dec(c.a, c.p, c.s);
        char digits[DEC_TEXT_SIZE];
        // f starts at 99 so a call that leaves it unset fails the check for nonzero values.
        i32 f = 99;
        EXPECT_EQ(dec_digits_of(&d, digits, &f), strlen(c.digits)) << c.a;
        EXPECT_STREQ(digits, c.digits) << c.a;
        if (c.digits[0] != '\0') {
            EXPECT_EQ(f, c.f) << c.a;
        }
    }
    struct {
        std::string digits;
        i32 f;
        u32 not_negative;
        i32 status;
        std::string form;
        u32 p, s;
    } back[] = {
        {"12", 1, 0, 0, "-1.2", 2, 1},
        {"123", -2, 1, 0, "+12300.", 5, 0},
        {"5", 3, 1, 0, "+.005", 3, 3},
        {"5", 40, 1, 0, "+0.", 1, 0},                        // no digit left in 38 places
        {"1", -38, 1, DEC_ERR_RANGE, "", 0, 0},
        {std::string(39, '7'), 1, 1, 0, "+" + std::string(38, '7') + ".", 38, 0},
        {std::string(39, '7'), 0, 1, DEC_ERR_RANGE, "", 0, 0},
        {"125", 39, 1, 0, "+." + std::string(36, '0') + "12", 38, 38},
        {"", 3, 1, 0, "+0.", 1, 0},
    };
    for (const auto& c : back) {
        dec_t r;
        i32 st = dec_from_digits(&r, c.digits.c_str(), c.f, c.not_negative);
        EXPECT_EQ(st, c.status) << c.digits << " f " << c.f;
        if (st == 0) expect_form(r, c.form.c_str(), c.p, c.s);
    }
}

// The helpers work on ASCII digit strings. dec_digits_mul_digit multiplies a
// most-significant-first string by one digit and writes no digits for 0. The dec_acc_add
// accumulator is kept least significant first, and its last argument is the power of ten at which
// the addend starts, so adding 5 at offset 6 extends it to 7 places. An offset of DEC_ACC_DIGITS,
// or a carry out of the top place, is DEC_ERR_RANGE.
TEST(DecDigits, DigitStringSteps) {
    char out[DEC_ACC_DIGITS + 2];
    u32 len = 0;
    dec_digits_mul_digit("987", 3, out, &len, 9);
    EXPECT_EQ(std::string(out, len), "8883");
    dec_digits_mul_digit("987", 3, out, &len, 1);
    EXPECT_EQ(std::string(out, len), "987");
    dec_digits_mul_digit("987", 3, out, &len, 0);
    EXPECT_EQ(len, 0u);

    char acc[DEC_ACC_DIGITS];
    memset(acc, '0', sizeof acc);
    u32 acc_len = 0;
    ASSERT_EQ(dec_acc_add(acc, &acc_len, "999", 3, 0), 0);
    ASSERT_EQ(dec_acc_add(acc, &acc_len, "1", 1, 0), 0);
    EXPECT_EQ(acc_len, 4u);
    EXPECT_EQ(std::string(acc, 4), "0001");   // 1000, least significant first
    ASSERT_EQ(dec_acc_add(acc, &acc_len, "5", 1, 6), 0);
    EXPECT_EQ(acc_len, 7u);
    EXPECT_EQ(dec_acc_add(acc, &acc_len, "1", 1, DEC_ACC_DIGITS), DEC_ERR_RANGE);
    memset(acc, '0', sizeof acc);
    acc[DEC_ACC_DIGITS - 1] = '9';
    acc_len = DEC_ACC_DIGITS;
    EXPECT_EQ(dec_acc_add(acc, &acc_len, "1", 1, DEC_ACC_DIGITS - 1), DEC_ERR_RANGE);

    // dec_div_step_small takes the divisor as a number and its digit count, returns one quotient
    // digit and leaves the remainder as a digit string, empty when it is zero. A remainder below
    // the divisor gives the digit 0 and is left as it was.
    char rem[32] = "1234";
    u32 rem_len = 4;
    EXPECT_EQ(dec_div_step_small(rem, &rem_len, 137, 3), 9u);   // 1234 = 9 x 137 + 1
    EXPECT_EQ(std::string(rem, rem_len), "1");
    strcpy(rem, "1233");
    rem_len = 4;
    EXPECT_EQ(dec_div_step_small(rem, &rem_len, 137, 3), 9u);
    EXPECT_EQ(rem_len, 0u);
    strcpy(rem, "13");
    rem_len = 2;
    EXPECT_EQ(dec_div_step_small(rem, &rem_len, 137, 3), 0u);
    EXPECT_EQ(std::string(rem, rem_len), "13");

    // dec_div_step_big does the same with the divisor as a digit string: 9999999999 less 8 ×
    // 1234567890 leaves 123456879.
    const char* big = "1234567890";
    strcpy(rem, "9999999999");
    rem_len = 10;
    EXPECT_EQ(dec_div_step_big(rem, &rem_len, big, 10), 8u);   // 9999999999 - 8 x 1234567890
    EXPECT_EQ(std::string(rem, rem_len), "123456879");
    strcpy(rem, "1234567890");
    rem_len = 10;
    EXPECT_EQ(dec_div_step_big(rem, &rem_len, big, 10), 1u);
    EXPECT_EQ(rem_len, 0u);
    strcpy(rem, "123456789");
    rem_len = 9;
    EXPECT_EQ(dec_div_step_big(rem, &rem_len, big, 10), 0u);
    EXPECT_EQ(rem_len, 9u);

    // dec_digits_sub writes the difference without leading zeros, so equal operands give length 0.
    dec_digits_sub("1000", 4, "999", 3, out, &len);
    EXPECT_EQ(std::string(out, len), "1");
    dec_digits_sub("5", 1, "5", 1, out, &len);
    EXPECT_EQ(len, 0u);
}

// Long multiplication and long division on the digit strings, step by step
// as the schoolbook describes them; the machine-word products and quotients
// must give the same digit forms.
i32 long_mul(const dec_t* a, const dec_t* b, dec_t* out) {
    // Zero is handled first because dec_digits_of gives it an empty digit string, which the steps
    // below cannot scale.
    if (dec_is_zero(a) || dec_is_zero(b)) {
        dec_set_zero(out);
        return 0;
    }
    char da[DEC_TEXT_SIZE], db[DEC_TEXT_SIZE];
    i32 fa, fb;
    u32 la = dec_digits_of(a, da, &fa), lb = dec_digits_of(b, db, &fb);
    char acc[DEC_ACC_DIGITS];
    memset(acc, '0', sizeof acc);
    u32 acc_len = 0;
    char partial[DEC_ACC_DIGITS + 2];
    // Each digit of b, taken from its least significant end, multiplies all of a, and the partial
    // product is added i places up, as on paper; a zero digit adds nothing and is skipped.
    for (u32 i = 0; i < lb; i++) {
        u32 d = static_cast<u32>(db[lb - 1 - i] - '0');
        if (d == 0) continue;
        u32 plen;
        dec_digits_mul_digit(da, la, partial, &plen, d);
        if (dec_acc_add(acc, &acc_len, partial, plen, i) != 0) return DEC_ERR_RANGE;
    }
    // The accumulator is least significant first, so it is reversed for dec_from_digits. The
    // exponent is fa + fb because each operand is its digits × 10^−f, and the result is
    // non-negative when the signs match.
    std::string product(acc, acc_len);
    std::string forward(product.rbegin(), product.rend());
    return dec_from_digits(out, forward.c_str(), fa + fb, a->sign == b->sign);
}

// Digits of a are brought down one at a time into the remainder, and each step yields one quotient
// digit. Once a is used up, zeros are brought down and f grows by one for each, until the
// remainder is zero or q holds DEC_MAX_PREC digits. For 600 / 3, a is "6" with f −2 and b is "3"
// with f 0, so f starts at −2; one step gives "2" and empties the remainder, giving 2 × 10^2 =
// 200.
i32 long_div(const dec_t* a, const dec_t* b, dec_t* out) {
    if (dec_is_zero(b)) return DEC_ERR_DIV_ZERO;
    if (dec_is_zero(a)) {
        dec_set_zero(out);
        return 0;
    }
    char da[DEC_TEXT_SIZE], db[DEC_TEXT_SIZE];
    i32 fa, fb;
    u32 la = dec_digits_of(a, da, &fa), lb = dec_digits_of(b, db, &fb);
    i32 f = fa - fb;
    char rem[DEC_ACC_DIGITS + 2];
    u32 rem_len = 0, next = 0;
    std::string q;
    // Divisors under nine digits are read as a number once, so the small step can be used; longer
    // ones go through the digit-string step.
    u32 small = lb < 9 ? static_cast<u32>(strtoul(db, nullptr, 10)) : 0;
    while (q.size() < DEC_MAX_PREC) {
        char digit;
        if (next < la) {
            digit = da[next++];
        } else {
            if (rem_len == 0) break;
            digit = '0';
            f++;
        }
        // A zero brought down onto an empty remainder is not stored, which keeps the remainder
        // free of leading zeros.
        if (!(rem_len == 0 && digit == '0')) rem[rem_len++] = digit;
        rem[rem_len] = '\0';
        u32 d = lb < 9 ? dec_div_step_small(rem, &rem_len, small, lb) : dec_div_step_big(rem, &rem_len, db, lb);
        // Leading zero quotient digits are not kept, so q starts at its first significant digit.
        if (!q.empty() || d != 0) q += static_cast<char>('0' + d);
    }
    // If the digit cap stopped the loop before every digit of a was brought down, the last
    // quotient digit sits that many places higher, so f is reduced by the unused count.
    f -= static_cast<i32>(la - next);
    return dec_from_digits(out, q.c_str(), f, a->sign == b->sign);
}

// Random operands from a fixed seed, so that a failure repeats, go through both the machine-word
// routines and the schoolbook ones; status and text must match, and for division precision and
// scale must match too. random_dec picks a precision, a scale up to it and a count of significant
// digits, pads with leading zeros and favours 9s to provoke carries. Odd iterations keep b under
// nine digits to use the small division step; even ones allow 38.
TEST(DecDigits, MachineWordsGiveTheSchoolbookDigits) {
    std::mt19937_64 rng(3103);
    auto random_dec = [&](u32 max_digits) {
        u32 p = 1 + static_cast<u32>(rng() % max_digits);
        u32 s = static_cast<u32>(rng() % (p + 1));
        std::string text = rng() % 2 ? "-" : "";
        u32 n = 1 + static_cast<u32>(rng() % p);
        for (u32 i = 0; i < p; i++) {
            if (i == p - s) text += '.';
            text += i < p - n ? '0' : static_cast<char>(rng() % 4 == 0 ? '9' : '0' + rng() % 10);
        }
        // When every place is fractional the text would start with the point, so a "0" is put in
        // front of it, after any minus sign.
        if (s == p) text = (text[0] == '-' ? "-0" : "0") + text.substr(text[0] == '-' ? 1 : 0);
        return make_dec(text.c_str(), p, s);
    };
    for (int i = 0; i < 3000; i++) {
        dec_t a = random_dec(38), b = random_dec(i % 2 ? 8 : 38);
        dec_t fast, slow;
        i32 st_fast = dec_mul_exact(&a, &b, &fast), st_slow = long_mul(&a, &b, &slow);
        ASSERT_EQ(st_fast, st_slow) << a.text << " x " << b.text;
        if (st_fast == 0) {
            ASSERT_STREQ(fast.text, slow.text) << a.text << " x " << b.text;
        }
        st_fast = dec_div(&a, &b, &fast);
        st_slow = long_div(&a, &b, &slow);
        ASSERT_EQ(st_fast, st_slow) << a.text << " / " << b.text;
        if (st_fast == 0) {
            ASSERT_STREQ(fast.text, slow.text) << a.text << " / " << b.text;
            ASSERT_EQ(fast.precision, slow.precision);
            ASSERT_EQ(fast.scale, slow.scale);
        }
    }
    // A dividend wider than 38 digits, divided by a long and a short divisor.
    dec_t wide = from_text("-9.87654321098765432109876543210987654321098765432109E10");
    // The 51-digit dividend is divided by both divisors: "7" takes the small division step and the
    // 17-digit divisor the big one.
    for (const char* d : {"7", "12345678901234567"}) {
        dec_t b = make_dec(d, 17, 0), fast, slow;
        ASSERT_EQ(dec_div(&wide, &b, &fast), 0);
        ASSERT_EQ(long_div(&wide, &b, &slow), 0);
        EXPECT_STREQ(fast.text, slow.text) << d;
    }
}

}  // namespace
