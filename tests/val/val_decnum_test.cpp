/*
 * Checks decnum_t, a decimal held as a digit string with a sign, a start offset first, a digit
 * count, an exponent giving the power of ten of the first counted digit, and a scale. The tests
 * build it from text, integers, doubles, digit strings and stored packed bytes, and exercise
 * arithmetic, rounding, rescaling, copying and comparison on it. The helper form prints
 * sign|digits|exponent|scale, num parses text into a form that stays alive for the whole program,
 * and text_of prints a form back as text. Only non-negative statuses have their forms checked, and
 * -2502 is the failure most cases expect.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "val/val_dec.h"
#include "val/val_dec_packed.h"
#include "val/val_decnum.h"

namespace {

// sign, the counted digits, exponent and scale: "-|12345|2|2".
std::string form(const decnum_t& d) {
    // The digits are read from offset first for count characters, so a laid-out form shows its
    // leading zeros, as in 00000000000000052500.
    return std::string(d.sign ? "-" : "+") + "|" + std::string(d.digits + d.first, d.count) + "|" +
           std::to_string(d.exponent) + "|" + std::to_string(d.scale);
}

// The form of a number text, kept for the rest of the test program so that
// its address may be passed on.
const decnum_t& num(const std::string& text) {
    // A deque keeps earlier elements in place when one is added at the end, so every reference num
    // has returned stays valid.
    static std::deque<decnum_t> kept;
    decnum_t& d = kept.emplace_back();
    i32 st = decnum_from_text(&d, text.c_str(), static_cast<u32>(text.size()));
    EXPECT_EQ(st, 0) << text;
    EXPECT_TRUE(decnum_is_valid(&d)) << text;
    return d;
}

std::string text_of(const decnum_t& d) {
    char b[100];
    // The 100-byte buffer holds any text in these tests, so a non-zero status here counts as a
    // failure.
    EXPECT_EQ(decnum_to_text(&d, b, sizeof b), 0) << form(d);
    return b;
}

// The largest 38-digit integer, used below as the edge past which sums overflow.
const std::string k38nines(38, '9');

// Parsing keeps significant digits only: leading zeros go, while trailing fraction zeros stay and
// count in the scale. So 1.50 is 150 with scale 2, and 1500 is 1500 with exponent 3. Blank text
// returns 109 with the zero form +|00|0|1, unlike the parsed zero +|0|0|0. Fractions past 38
// places are cut, and a value at 10^38 or above, or one whose only digit lies below 10^-37, fails.
TEST(DecnumText, FormsOfTexts) {
    struct Case {
        std::string text;
        i32 status;
        std::string form;
    } cases[] = {
        {"123.45", 0, "+|12345|2|2"},
        {"0.05", 0, "+|5|-2|2"},
        {"1.5E3", 0, "+|15|3|0"},
        {"1E38", -2502, ""},
        {"", 109, "+|00|0|1"},
        {"   ", 109, "+|00|0|1"},
        {"  -0.50 ", 0, "-|50|-1|2"},
        {"007", 0, "+|7|0|0"},
        {"1.50", 0, "+|150|0|2"},
        {"1500", 0, "+|1500|3|0"},
        {"+.5", 0, "+|5|-1|1"},
        {"5.", 0, "+|5|0|0"},
        {"0", 0, "+|0|0|0"},
        {"-0.000", 0, "+|0|0|0"},
        {"1e-37", 0, "+|1|-37|37"},
        {"1.5e-37", 0, "+|15|-37|38"},
        {"1.23e-37", 0, "+|12|-37|38"},  // cut at 38 fraction places
        {"1e-38", -2502, ""},
        {"12.5e-1", 0, "+|125|0|2"},
        {"-4.5E+1", 0, "-|45|1|0"},
        {"0E400", 0, "+|0|0|0"},  // a zero mantissa stays zero
        {"0.0e-99", 0, "+|0|0|0"},
        {"9.9E37", 0, "+|99|37|0"},
        {"1E", -2511, ""},
        {"1E+", -2511, ""},
        {"1E5x", -2511, ""},
        {"1 E5", 0, "+|1|5|0"},
        {"E5", -2511, ""},
        {"+", -2511, ""},
        {"-", -2511, ""},
        {".", -2511, ""},
        {"-.", -2511, ""},
        {"1.2.3", -2511, ""},
        {"12a", -2511, ""},
        {"1 2", -2511, ""},
        {std::string(38, '7'), 0, "+|" + std::string(38, '7') + "|37|0"},
        {std::string(39, '7'), -2502, ""},
        {"0000" + std::string(38, '7') + ".5", 0, "+|" + std::string(38, '7') + "|37|0"},
        // More digits than fit: the integer places stay, the fraction is cut.
        {"12." + std::string(48, '3'), 0, "+|12" + std::string(36, '3') + "|1|36"},
        {"0." + std::string(37, '0') + "5", 0, "+|5|-38|38"},
        {"0." + std::string(38, '0') + "5", 0, "+|0|0|0"},
        {"0." + std::string(10, '0') + std::string(35, '4'), 0, "+|" + std::string(28, '4') + "|-11|38"},
    };
    for (const Case& c : cases) {
        decnum_t d;
        EXPECT_EQ(decnum_from_text(&d, c.text.c_str(), static_cast<u32>(c.text.size())), c.status) << c.text;
        // Status 109 is non-negative too, so the blank cases still have their zero form checked.
        if (c.status >= 0) {
            EXPECT_EQ(form(d), c.form) << c.text;
            EXPECT_TRUE(decnum_is_valid(&d)) << c.text;
        }
    }
    decnum_t d;
    std::string long_text(DEC_TEXT_LIMIT, '1');
    EXPECT_EQ(decnum_from_text(&d, long_text.c_str(), DEC_TEXT_LIMIT), -2502);
    // decnum_parse_plain shares the length limit but treats null text as malformed, returning
    // -2511 where decnum_from_text returns 109.
    EXPECT_EQ(decnum_parse_plain(long_text.c_str(), DEC_TEXT_LIMIT, &d), -2502);
    EXPECT_EQ(decnum_from_text(&d, nullptr, 4), 109);
    EXPECT_EQ(decnum_parse_plain(nullptr, 4, &d), -2511);
    // The two zero forms.
    decnum_t z;
    // decnum_zero gives the two-digit zero form with its digits starting at offset 0.
    decnum_zero(&z);
    EXPECT_EQ(form(z), "+|00|0|1");
    EXPECT_EQ(z.first, 0);
    EXPECT_TRUE(decnum_is_zero(&z));
}

// decnum_parse rounds half up in magnitude and then lays the digits out to exactly p digits. For
// example, 1.235 in DEC(5,2) becomes 00124, and -1.235 becomes its negative. A value that rounds
// past p digits fails: 999.995 would need 1000.00.
TEST(DecnumText, ParseRoundsHalfUpToItsPrecisionAndScale) {
    struct Case {
        const char* text;
        u32 p, s;
        i32 status;
        std::string form;
    } cases[] = {
        {"1.2345", 5, 2, 0, "+|00123|2|2"},
        {"1.235", 5, 2, 0, "+|00124|2|2"},
        {"-1.235", 5, 2, 0, "-|00124|2|2"},
        {"1.2349", 3, 2, 0, "+|123|0|2"},
        {"999.995", 5, 2, -2502, ""},
        {"999.994", 5, 2, 0, "+|99999|2|2"},
        {"-0.004", 3, 2, 0, "+|000|0|2"},  // rounds to a positive zero
        {"0.05", 1, 2, 0, "+|5|-2|2"},
        {"0.5", 1, 2, -2502, ""},
        {"123", 2, 0, -2502, ""},
        {"00012", 2, 0, 0, "+|12|1|0"},
        {"5", 20, 0, 0, "+|00000000000000000005|19|0"},
        {"5", 0, 0, -2502, ""},
        {"5", 39, 0, -2502, ""},
        {"5", 5, 39, -2502, ""},
        {"abc", 5, 2, -2511, ""},
    };
    for (const Case& c : cases) {
        decnum_t d;
        EXPECT_EQ(decnum_parse(&d, c.p, c.s, c.text, static_cast<u32>(strlen(c.text))), c.status) << c.text;
        if (c.status >= 0) {
            EXPECT_EQ(form(d), c.form) << c.text << " " << c.p << "," << c.s;
            // Each successful decnum_parse result starts its digits at offset 1.
            EXPECT_EQ(d.first, 1) << c.text;
        }
    }
}

TEST(DecnumText, IntegersDoublesAndDigitStrings) {
    decnum_t d;
    EXPECT_EQ(decnum_from_int64(&d, -123), 0);
    EXPECT_EQ(form(d), "-|123|2|0");
    EXPECT_EQ(d.first, 2);  // after "0-"
    EXPECT_EQ(decnum_from_int64(&d, 0), 0);
    EXPECT_EQ(form(d), "+|0|0|0");
    EXPECT_EQ(d.first, 1);
    EXPECT_EQ(decnum_from_int64(&d, INT64_MIN), 0);
    EXPECT_EQ(text_of(d), "-9223372036854775808");
    EXPECT_EQ(decnum_from_int64(&d, INT64_MAX), 0);
    EXPECT_EQ(text_of(d), "9223372036854775807");

    // Double conversion keeps five fraction places, so 1.5 is 150000 with scale 5, and -0.000004
    // falls below them to a positive zero.
    EXPECT_EQ(decnum_from_double(&d, 1.5), 0);
    EXPECT_EQ(form(d), "+|150000|0|5");
    EXPECT_EQ(decnum_from_double(&d, -0.000004), 0);
    EXPECT_EQ(form(d), "+|0|0|0");
    EXPECT_EQ(decnum_from_double(&d, 1e300), -2502);
    EXPECT_EQ(decnum_from_double(&d, INFINITY), -2502);
    EXPECT_EQ(decnum_from_double(&d, NAN), -2502);

    // decnum_from_digits reads a digit string and f, the count of fraction places; a negative f
    // appends zeros, so 12 with -2 is 1200. Of 40 digits with five fraction places, the last two
    // fraction digits are cut; with one fraction place, 39 integer digits fail. Values at or below
    // 10^-38 and empty strings give the zero form.
    struct Case {
        const char* digits;
        i32 f;
        i32 status;
        std::string form;
    } cases[] = {
        {"12345", 2, 0, "+|12345|2|2"},
        {"12", -2, 0, "+|12|3|0"},
        {"0012", 1, 0, "+|12|0|1"},
        {"1", 38, 0, "+|00|0|1"},  // 10^-38 and below: zero
        {"15", 38, 0, "+|15|-37|38"},
        {"1", -37, 0, "+|1|37|0"},
        {"1", -38, -2502, ""},
        {"1234567890123456789012345678901234567890", 5, 0, "+|12345678901234567890123456789012345678|34|3"},
        {"1234567890123456789012345678901234567890", 1, -2502, ""},
        {"123", 45, 0, "+|00|0|1"},
        {"", 0, 0, "+|00|0|1"},
        {"12x", 0, -2511, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decnum_from_digits(&d, c.digits, c.f), c.status) << c.digits << " " << c.f;
        if (c.status >= 0) {
            EXPECT_EQ(form(d), c.form) << c.digits << " " << c.f;
        }
    }

    // decnum_digits_of returns the count of significant digits with trailing zeros removed and
    // moves them into f. For example, 1200 gives 12 with f -2, and -0.0500 gives 5 with f 2.
    // Leading zeros of a laid-out form are skipped, and zero gives an empty string.
    char digits[DECNUM_DIGITS_SIZE];
    i32 f = 99;
    EXPECT_EQ(decnum_digits_of(&num("1200"), digits, &f), 2u);
    EXPECT_STREQ(digits, "12");
    EXPECT_EQ(f, -2);
    EXPECT_EQ(decnum_digits_of(&num("-0.0500"), digits, &f), 1u);
    EXPECT_STREQ(digits, "5");
    EXPECT_EQ(f, 2);
    decnum_t padded = num("5");
    ASSERT_EQ(decnum_rescale(&padded, 20, 3), 0);
    EXPECT_EQ(decnum_digits_of(&padded, digits, &f), 1u);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(decnum_digits_of(&num("0"), digits, &f), 0u);
    EXPECT_STREQ(digits, "");
}

// The capacity counts the terminator, so 12345 needs 6. When only fraction digits do not fit, the
// text is cut and -2500 returned. When the integer part or sign does not fit, -2501 comes with an
// empty string. A capacity of 0 writes nothing.
TEST(DecnumText, TextsAndTheirCapacities) {
    struct Case {
        std::string number;
        u32 capacity;
        i32 status;
        std::string text;
    } cases[] = {
        {"0.05", 10, 0, "0.05"},
        {"-0.05", 10, 0, "-0.05"},
        {"12345", 4, -2501, ""},
        {"12345", 5, -2501, ""},
        {"12345", 6, 0, "12345"},
        {"-12.5", 5, -2500, "-12."},  // a cut text is reported
        {"-12.5", 4, -2500, "-12"},
        {"-12.5", 3, -2501, ""},
        {"-12.5", 6, 0, "-12.5"},
        {"-0.05", 3, -2500, "-0"},
        {"1.5E3", 10, 0, "1500"},
        {"1.50", 10, 0, "1.50"},
        {"0", 2, 0, "0"},
        {"1", 1, -2501, ""},
        {"1", 0, -2501, ""},
    };
    for (const Case& c : cases) {
        decnum_t d = num(c.number);
        char b[16];
        memset(b, '#', sizeof b);
        EXPECT_EQ(decnum_to_text(&d, b, c.capacity), c.status) << c.number << " " << c.capacity;
        if (c.capacity > 0) {
            EXPECT_EQ(std::string(b), c.text) << c.number << " " << c.capacity;
        }
        if (c.capacity == 0) {
            EXPECT_EQ(b[0], '#');
        }
    }
    // Laid out with leading zeros, the form prints as the number.
    decnum_t d = num("-5.25");
    // The rescaled form carries 16 leading zeros, yet it prints and converts as -5.2500.
    ASSERT_EQ(decnum_rescale(&d, 20, 4), 0);
    EXPECT_EQ(form(d), "-|00000000000000052500|15|4");
    EXPECT_EQ(text_of(d), "-5.2500");
    i32 status = 99;
    EXPECT_EQ(decnum_to_double(&d, &status), -5.25);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(decnum_to_double(&num("1.5E20"), &status), 1.5e20);
    decnum_t bad = d;
    // A count of 0 makes decnum_to_double fail with -2502 and return 0.0.
    bad.count = 0;
    EXPECT_EQ(decnum_to_double(&bad, &status), 0.0);
    EXPECT_EQ(status, -2502);
}

// decnum_to_int64 cuts the fraction toward zero, so 9223372036854775807.99 still gives INT64_MAX.
// The range test applies to the integer part alone.
TEST(DecnumInt, ToInt64AndInt32) {
    struct Case {
        std::string number;
        i32 status;
        i64 value;
    } cases[] = {
        {"12.9", 0, 12},
        {"-12.9", 0, -12},
        {"0.999", 0, 0},
        {"-9223372036854775808", 0, INT64_MIN},
        {"9223372036854775807", 0, INT64_MAX},
        {"9223372036854775808", -2502, 0},
        {"-9223372036854775809", -2502, 0},
        {"9223372036854775807.99", 0, INT64_MAX},
        {"10000000000000000000", -2502, 0},
        {"1.5E3", 0, 1500},
        {"0", 0, 0},
    };
    for (const Case& c : cases) {
        i64 v = 77;
        EXPECT_EQ(decnum_to_int64(&num(c.number), &v), c.status) << c.number;
        if (c.status == 0) {
            EXPECT_EQ(v, c.value) << c.number;
        }
    }
    // The leading zeros of a laid-out form are skipped before the range test.
    decnum_t five = num("5");
    ASSERT_EQ(decnum_rescale(&five, 20, 0), 0);
    // Laid out to 20 digits, the first counted digit stands at 10^19, beyond any int64 place, yet
    // the value is 5.
    EXPECT_EQ(five.exponent, 19);
    i64 v = 0;
    EXPECT_EQ(decnum_to_int64(&five, &v), 0);
    EXPECT_EQ(v, 5);
    i32 w = 0;
    // decnum_to_int32 cuts as well, so -2147483648.5 lands exactly on INT32_MIN.
    EXPECT_EQ(decnum_to_int32(&num("-2147483648.5"), &w), 0);
    EXPECT_EQ(w, INT32_MIN);
    EXPECT_EQ(decnum_to_int32(&num("2147483648"), &w), -2502);
    EXPECT_EQ(decnum_to_int32(&num("2147483647"), &w), 0);
    EXPECT_EQ(w, INT32_MAX);
}

// Addition and subtraction round half up when the exact result needs a 39th digit, and they fail
// when the rounded result reaches 10^38. Multiplication and division cut instead, keeping at most
// 38 digits and 38 fraction places. Each zero result takes the form +|00|0|1, and dividing by zero
// gives -2503.
TEST(DecnumArith, PartCases) {
    struct Case {
        char op;
        std::string a, b;
        i32 status;
        std::string form;
    } cases[] = {
        {'+', "0.5", "0.5", 0, "+|10|0|1"},
        {'+', "1", "-1", 0, "+|00|0|1"},
        {'-', "1.5", "2.25", 0, "-|75|-1|2"},
        {'-', "5", "5", 0, "+|00|0|1"},
        {'+', "-2", "-3", 0, "-|5|0|0"},
        {'+', "0.001", "-0.0015", 0, "-|5|-4|4"},
        // 39 digits: the 39th rounds into the 38th...
        {'+', "1" + std::string(37, '0'), "0.5", 0, "+|1" + std::string(36, '0') + "1|37|0"},
        {'+', "1" + std::string(37, '0'), "0.4", 0, "+|1" + std::string(37, '0') + "|37|0"},
        // ...and carries into a new first digit.
        {'+', std::string(37, '9') + ".9", "0.05", 0, "+|1" + std::string(37, '0') + "|37|0"},
        {'+', k38nines, "0.5", -2502, ""},
        {'+', k38nines, "1", -2502, ""},
        {'+', "9.9E37", "9.9E37", -2502, ""},  // 38 digits or fewer, still past 10^37
        {'-', "1E37", "1E-37", 0, "+|1" + std::string(37, '0') + "|37|0"},  // 74 nines round up
        {'*', "-2", "3", 0, "-|6|0|0"},
        {'*', "1.5", "2", 0, "+|30|0|1"},
        {'*', "-2", "0", 0, "+|00|0|1"},
        {'*', "1E20", "1E17", 0, "+|1|37|0"},
        {'*', "1E20", "1E18", -2502, ""},
        {'*', "1E-20", "1E-18", 0, "+|00|0|1"},  // 10^-38: zero
        {'*', "1E-20", "1.5E-17", 0, "+|15|-37|38"},
        {'*', "0.123456789", "0." + std::string(30, '0') + "7", 0, "+|8641975|-32|38"},
        {'*', "1.1", "1." + std::string(37, '1'), 0, "+|1" + std::string(37, '2') + "|0|37"},  // cut
        {'/', "1", "4", 0, "+|25|-1|2"},
        {'/', "1", "0", -2503, ""},
        {'/', "0", "7", 0, "+|00|0|1"},
        {'/', "1", "3", 0, "+|" + std::string(38, '3') + "|-1|38"},
        {'/', "2", "3", 0, "+|" + std::string(38, '6') + "|-1|38"},  // cut, not rounded
        {'/', "-10", "4", 0, "-|25|0|1"},
        {'/', "5", "100", 0, "+|5|-2|2"},
        {'/', "1E37", "0.1", -2502, ""},
        {'/', "1E-37", "10", 0, "+|00|0|1"},
        {'/', "1E-30", "123456789", 0, "+|00|0|1"},  // below 10^-38
        {'/', "1E-20", "123456789", 0, "+|8100000073|-29|38"},
        {'/', "1E30", "123456789123", 0, "+|81000000656399705319266291995738250445|18|19"},
    };
    for (const Case& c : cases) {
        decnum_t a = num(c.a), b = num(c.b), r;
        i32 st = c.op == '+' ? decnum_add(&a, &b, &r)
                 : c.op == '-' ? decnum_sub(&a, &b, &r)
                 : c.op == '*' ? decnum_mul(&a, &b, &r)
                               : decnum_div(&a, &b, &r);
        EXPECT_EQ(st, c.status) << c.a << " " << c.op << " " << c.b;
        // The form is compared only when both the call and the case succeed, so a call that
        // wrongly succeeds is caught by the status check alone.
        if (st >= 0 && c.status >= 0) {
            EXPECT_EQ(form(r), c.form) << c.a << " " << c.op << " " << c.b;
            EXPECT_TRUE(decnum_is_valid(&r)) << c.a << " " << c.op << " " << c.b;
        }
    }
    decnum_t a = num("2.5"), b = num("-7"), r;
    // The magnitude operations ignore signs: 2.5 plus 7 is 9.5, and 7 minus 2.5 is 4.5, both
    // positive.
    EXPECT_EQ(decnum_add_magnitudes(&a, &b, &r), 0);
    EXPECT_EQ(form(r), "+|95|0|1");
    EXPECT_EQ(decnum_sub_magnitudes(&b, &a, &r), 0);
    EXPECT_EQ(form(r), "+|45|0|1");
    decnum_t bad = a;
    // A non-digit inside the counted digits makes both add and mul fail with -2502.
    bad.digits[bad.first] = 'x';
    EXPECT_EQ(decnum_add(&bad, &a, &r), -2502);
    EXPECT_EQ(decnum_mul(&a, &bad, &r), -2502);
}

// Leading zeros from decnum_rescale do not change results. The sum takes the larger scale (5), the
// product the sum of the scales (7), and the quotient -50 has scale 0. The padded operands compare
// equal to their plain forms.
TEST(DecnumArith, LaidOutOperandsComputeAsTheirNumbers) {
    decnum_t a = num("12.5"), b = num("-0.25"), pa = a, pb = b, r1, r2;
    ASSERT_EQ(decnum_rescale(&pa, 30, 5), 0);
    ASSERT_EQ(decnum_rescale(&pb, 10, 2), 0);
    ASSERT_EQ(decnum_add(&pa, &pb, &r1), 0);
    EXPECT_EQ(text_of(r1), "12.25000");
    ASSERT_EQ(decnum_mul(&pa, &pb, &r2), 0);
    EXPECT_EQ(text_of(r2), "-3.1250000");
    ASSERT_EQ(decnum_div(&pa, &pb, &r2), 0);
    EXPECT_EQ(text_of(r2), "-50");
    EXPECT_EQ(decnum_compare(&pa, &a), 0);
    EXPECT_EQ(decnum_compare(&pb, &b), 0);
}

// decnum_round and decnum_round_fill give the same digits. round starts them at offset 1 with a
// '0' before, while round_fill starts at offset 0. Rounding 9.99 carries to 10.0, which DEC(3,1)
// holds but DEC(2,1) does not.
TEST(DecnumRound, LayoutsAndRanges) {
    decnum_t d = num("-2.345"), r;
    EXPECT_EQ(decnum_round(&d, 4, 2, &r), 0);
    EXPECT_EQ(form(r), "-|0235|1|2");
    EXPECT_EQ(r.first, 1);
    EXPECT_EQ(r.digits[0], '0');
    EXPECT_EQ(decnum_round_fill(&d, 4, 2, &r), 0);
    EXPECT_EQ(form(r), "-|0235|1|2");
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(decnum_round(&num("9.99"), 3, 1, &r), 0);
    EXPECT_EQ(form(r), "+|100|1|1");
    EXPECT_EQ(decnum_round(&num("9.99"), 2, 1, &r), -2502);
    EXPECT_EQ(decnum_round(&num("123"), 2, 0, &r), -2502);
    EXPECT_EQ(decnum_round(&num("12"), 5, 3, &r), 0);
    EXPECT_EQ(text_of(r), "12.000");
    // Already of that count and scale but not of that layout: 1500 is no DEC(2,0).
    EXPECT_EQ(decnum_round(&num("1.5E3"), 2, 0, &r), -2502);
    d = num("1.5E3");
    EXPECT_EQ(decnum_rescale(&d, 2, 0), -2502);
    EXPECT_EQ(form(d), "+|15|3|0");  // left alone
    // Rescaling 1500 to DEC(4,0) lays out all four digits, with the exponent unchanged.
    EXPECT_EQ(decnum_rescale(&d, 4, 0), 0);
    EXPECT_EQ(form(d), "+|1500|3|0");
    // A scale above the precision, precision 0 and precision 39 are each refused.
    EXPECT_EQ(decnum_rescale(&d, 3, 4), -2502);
    EXPECT_EQ(decnum_rescale(&d, 0, 0), -2502);
    EXPECT_EQ(decnum_rescale(&d, 39, 0), -2502);

    decnum_t copy;
    // The copy is filled with 0x55 first, so the byte after the copied digits still holding 0x55
    // shows decnum_copy stops there.
    memset(&copy, 0x55, sizeof copy);
    decnum_t src = num("-7.25");
    decnum_copy(&copy, &src);
    EXPECT_EQ(form(copy), form(src));
    EXPECT_EQ(reinterpret_cast<u8*>(&copy)[8 + src.first + src.count + 1], 0x55);  // only what the form holds
}

// Comparison looks at value only: the scale, trailing zeros and the exponent form do not matter,
// and each case is also checked with its operands swapped for the opposite result.
TEST(DecnumCompare, SignsZerosAndScales) {
    struct Case {
        std::string a, b;
        int result;
    } cases[] = {
        {"-1", "0", -1},  {"0.50", "0.5", 0}, {"1.5E3", "1500.00", 0}, {"-2", "-3", 1},
        {"0", "-0.001", 1}, {"0.001", "0.0010001", -1}, {"1E37", "9" + std::string(36, '9'), 1},
        {"-0.5", "-0.50000", 0}, {"7", "7.000000001", -1},
    };
    for (const Case& c : cases) {
        decnum_t a = num(c.a), b = num(c.b);
        EXPECT_EQ(decnum_compare(&a, &b), c.result) << c.a << " " << c.b;
        EXPECT_EQ(decnum_compare(&b, &a), -c.result) << c.a << " " << c.b;
    }
    decnum_t z1, z2 = num("0"), neg = num("0.00");
    decnum_zero(&z1);
    neg.sign = 1;  // a negative zero made by hand is still zero
    EXPECT_EQ(decnum_compare(&z1, &z2), 0);
    EXPECT_EQ(decnum_compare(&neg, &z1), 0);
    EXPECT_EQ(decnum_compare(&z1, &neg), 0);
    // Magnitudes are compared without signs, so -3 is larger than 2.
    EXPECT_EQ(decnum_compare_magnitudes(&num("-3"), &num("2")), 1);
}

// Stored DEC bytes: DEC(3,1) +12.5 is 1B A2 F5 (sign, digits and point a
// nibble each, low nibble first, F after an odd count).
TEST(DecnumPacked, StoredBytes) {
    const u8 stored[] = {0x1B, 0xA2, 0xF5};
    decnum_t d;
    ASSERT_EQ(decnum_from_packed_bytes(&d, stored, 3, 0), 0);
    EXPECT_EQ(form(d), "+|125|1|1");
    u8 out[DEC_PACKED_MAX];
    u32 n = 0;
    memset(out, 0xEE, sizeof out);
    // Storing as DEC(3,1) writes 3 bytes, and out[3] still holds 0xEE, so nothing is written past
    // them.
    ASSERT_EQ(decnum_store_packed_bytes(&d, 3, 1, out, &n), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(std::vector<u8>(out, out + 4), (std::vector<u8>{0x1B, 0xA2, 0xF5, 0xEE}));
    // DEC(6,2) +0012.50: leading zeros skipped; trailing ones only with flag 1.
    const u8 wide[] = {0x0B, 0x10, 0xA2, 0x05};
    ASSERT_EQ(decnum_from_packed_bytes(&d, wide, 4, 0), 0);
    EXPECT_EQ(form(d), "+|1250|1|2");
    ASSERT_EQ(decnum_from_packed_bytes(&d, wide, 4, 1), 0);
    EXPECT_EQ(form(d), "+|125|1|1");
    // DEC(2,2) -.05 reads as a negative 0.05.
    const u8 small[] = {0xAC, 0x50};
    ASSERT_EQ(decnum_from_packed_bytes(&d, small, 2, 0), 0);
    EXPECT_EQ(form(d), "-|5|-2|2");
    // Stored as DEC(4,3), the same value takes 3 bytes, with a trailing zero added to fill the
    // wider scale.
    ASSERT_EQ(decnum_store_packed_bytes(&d, 4, 3, out, &n), 0);
    EXPECT_EQ(std::vector<u8>(out, out + n), (std::vector<u8>{0x0C, 0x0A, 0x05}));  // -0.050
    // A stored minus zero is the zero form.
    const u8 minus_zero[] = {0x0C, 0x0A};
    ASSERT_EQ(decnum_from_packed_bytes(&d, minus_zero, 2, 1), 0);
    EXPECT_EQ(form(d), "+|00|0|1");
    // Lengths outside 2..20 and bytes that hold no digit form.
    const u8 junk[21] = {0x1B, 0xDD, 0xA2};
    EXPECT_EQ(decnum_from_packed_bytes(&d, junk, 1, 0), -2502);
    EXPECT_EQ(decnum_from_packed_bytes(&d, junk, 21, 0), -2502);
    EXPECT_EQ(decnum_from_packed_bytes(&d, junk, 3, 0), -2502);
    // A null byte pointer fails like malformed bytes.
    EXPECT_EQ(decnum_from_packed_bytes(&d, nullptr, 3, 0), -2502);

    // 123 does not fit DEC(2,0), and a scale of 3 above precision 2 is refused.
    EXPECT_EQ(decnum_store_packed_bytes(&num("123"), 2, 0, out, &n), -2502);
    EXPECT_EQ(decnum_store_packed_bytes(&num("1"), 2, 3, out, &n), -2502);
    // The packed text of a form as it is.
    ASSERT_EQ(decnum_pack(&num("1.5E3"), out, &n), 0);
    EXPECT_EQ(std::vector<u8>(out, out + n), (std::vector<u8>{0x1B, 0x05, 0xA0}));  // +1500.
    ASSERT_EQ(decnum_pack(&num("-0.05"), out, &n), 0);
    EXPECT_EQ(std::vector<u8>(out, out + n), (std::vector<u8>{0xAC, 0x50}));
    ASSERT_EQ(decnum_pack(&num("0." + std::string(37, '0') + "1"), out, &n), 0);
    // One digit at the 38th fraction place takes 20 bytes, the longest length
    // decnum_from_packed_bytes accepts.
    EXPECT_EQ(n, 20u);
}

// The key comparison's road: stored values of any precision and scale read
// back by decnum_from_packed_bytes compare as the digit forms of the same bytes.
TEST(DecnumPacked, CompareAgreesWithTheDigitForm) {
    // A fixed seed keeps the 4000 rounds the same on every run.
    std::mt19937 rng(3105);
    const u32 shapes[][2] = {{1, 0}, {2, 2}, {3, 1}, {5, 2}, {9, 4}, {18, 0}, {19, 19}, {20, 10}, {38, 0}, {38, 38},
                             {38, 19}, {37, 5}};
    // random_text builds exactly p digits, s of them after the point, with a random sign, 1 to p
    // non-padding digits after leading zeros, and extra zeros mixed in.
    auto random_text = [&](u32 p, u32 s) {
        std::string digits;
        u32 n = 1 + rng() % p;
        for (u32 i = 0; i < n; i++) digits += static_cast<char>('0' + (rng() % 3 == 0 ? 0 : rng() % 10));
        digits = std::string(p - n, '0') + digits;
        std::string t = (rng() % 2 ? "-" : "") + digits.substr(0, p - s) + "." + digits.substr(p - s);
        return t;
    };
    int checked = 0;
    for (int round = 0; round < 4000; round++) {
        const u32* sa = shapes[rng() % std::size(shapes)];
        const u32* sb = shapes[rng() % std::size(shapes)];
        std::string ta = random_text(sa[0], sa[1]);
        // Every fifth round compares a value with itself in the same shape.
        std::string tb = round % 5 == 0 ? ta : random_text(sb[0], sb[1]);
        if (round % 5 == 0) sb = sa;
        dec_t da, db;
        ASSERT_EQ(dec_parse(&da, sa[0], sa[1], ta.c_str(), static_cast<u32>(ta.size())), 0) << ta;
        ASSERT_EQ(dec_parse(&db, sb[0], sb[1], tb.c_str(), static_cast<u32>(tb.size())), 0) << tb;
        u8 pa[DEC_PACKED_MAX], pb[DEC_PACKED_MAX];
        ASSERT_EQ(dec_pack(&da, pa), 0);
        ASSERT_EQ(dec_pack(&db, pb), 0);
        // (p + 3) / 2 bytes is the packed length for precision p; for example, DEC(3,1) gives the
        // 3 bytes of the first test.
        const u32 na = (sa[0] + 3) / 2, nb = (sb[0] + 3) / 2;
        dec_t ua, ub;
        ASSERT_EQ(dec_unpack(&ua, na, pa), 0);
        ASSERT_EQ(dec_unpack(&ub, nb, pb), 0);
        // The expected order comes from dec_compare on the dec_t values unpacked from the same
        // bytes.
        const int want = dec_compare(&ua, &ub);
        // All four flag pairs must agree, so dropping trailing zeros never changes the order.
        for (u32 fa = 0; fa <= 1; fa++) {
            for (u32 fb = 0; fb <= 1; fb++) {
                decnum_t xa, xb;
                ASSERT_EQ(decnum_from_packed_bytes(&xa, pa, na, fa), 0) << ta;
                ASSERT_EQ(decnum_from_packed_bytes(&xb, pb, nb, fb), 0) << tb;
                ASSERT_EQ(decnum_compare(&xa, &xb), want) << ta << " " << tb << " flags " << fa << fb;
                checked++;
            }
        }
        // Stored back to the declared type, the same bytes.
        decnum_t xa;
        decnum_from_packed_bytes(&xa, pa, na, 1);
        u8 again[DEC_PACKED_MAX];
        u32 n = 0;
        // Stored back to the declared shape, the bytes must match the originals; zero values skip
        // the byte check.
        ASSERT_EQ(decnum_store_packed_bytes(&xa, sa[0], sa[1], again, &n), 0) << ta;
        ASSERT_EQ(n, na);
        if (!dec_is_zero(&ua)) {
            ASSERT_EQ(0, memcmp(again, pa, na)) << ta;
        }
    }
    // 4000 rounds times four flag pairs.
    EXPECT_EQ(checked, 16000);
    // 0.50 and 0.5, whatever the flags.
    dec_t a, b;
    // 0.50 in DEC(3,2) packs into 3 bytes and 0.5 in DEC(1,1) into 2, and they must compare equal
    // with either flag.
    dec_parse(&a, 3, 2, "0.50", 4);
    dec_parse(&b, 1, 1, "0.5", 3);
    u8 pa[DEC_PACKED_MAX], pb[DEC_PACKED_MAX];
    dec_pack(&a, pa);
    dec_pack(&b, pb);
    decnum_t xa, xb;
    decnum_from_packed_bytes(&xa, pa, 3, 0);
    decnum_from_packed_bytes(&xb, pb, 2, 1);
    EXPECT_EQ(decnum_compare(&xa, &xb), 0);
}

}  // namespace
