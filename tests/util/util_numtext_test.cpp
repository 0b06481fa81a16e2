#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "util/util_numtext.h"

namespace {

TEST(StrToDouble, Table) {
    struct Case {
        std::string text;
        u32 length;  // 0: the text's own length
        i32 status;
        double value;
    } cases[] = {
        {"  -1.5e2  ", 0, 0, -150.0},
        {"1.2.3", 0, -2501, 0},
        {"1e1001", 0, -2501, 0},
        {"1e1000", 0, -2502, 0},  // a power past the double's range
        {"", 0, 109, 0.0},
        {"    ", 0, 109, 0.0},
        {"12abc", 0, -2501, 0},
        {"+.5", 0, 0, 0.5},
        {".", 0, -2501, 0},
        {"-", 0, -2501, 0},
        {"+", 0, -2501, 0},
        {"e5", 0, -2501, 0},
        {"-.e1", 0, -2501, 0},
        {"1e2-3", 0, -2501, 0},
        {"1e", 0, -2501, 0},
        {"1e+", 0, -2501, 0},
        {"1e5.3", 0, -2501, 0},  // no point in the exponent
        {"1-2", 0, -2501, 0},
        {"1ee2", 0, -2501, 0},
        {"0e400", 0, 0, 0.0},
        {"1.5 x", 0, -2501, 0},
        {"2 ", 0, 0, 2.0},
        {"5.", 0, 0, 5.0},
        {"1E-2", 0, 0, 0.01},
        {"-2.5e+1", 0, 0, -25.0},
        {"12", 1, 0, 1.0},  // the length ends the text
        {"7x", 1, 0, 7.0},
        {"1e-400", 0, 0, 0.0},
    };
    for (const Case& c : cases) {
        double v = -99.0;
        u32 len = c.length != 0 ? c.length : static_cast<u32>(c.text.size());
        EXPECT_EQ(util_str_to_double(c.text.c_str(), len, &v), c.status) << "'" << c.text << "'";
        if (c.status >= 0) {
            EXPECT_EQ(v, c.value) << "'" << c.text << "'";
        } else {
            EXPECT_EQ(v, -99.0) << "written on failure: '" << c.text << "'";
        }
    }
    // Blanks up to the length and no terminator: nothing past it is read.
    char blanks[4] = {' ', ' ', ' ', ' '};
    double v = 1;
    EXPECT_EQ(util_str_to_double(blanks, sizeof blanks, &v), 109);
    EXPECT_EQ(v, 0.0);
    char digits[3] = {'4', '2', ' '};
    EXPECT_EQ(util_str_to_double(digits, sizeof digits, &v), 0);
    EXPECT_EQ(v, 42.0);
    // Digits that overflow a double on their own.
    std::string huge(400, '9');
    EXPECT_EQ(util_str_to_double(huge.c_str(), static_cast<u32>(huge.size()), &v), -2502);
    EXPECT_EQ(util_str_to_double(nullptr, 3, &v), -2501);
    EXPECT_EQ(util_str_to_double("1", 1, nullptr), -2501);
}

TEST(StrToDouble, Huge) {
    EXPECT_EQ(util_double_is_huge(std::numeric_limits<double>::max()), 0);
    EXPECT_EQ(util_double_is_huge(-std::numeric_limits<double>::max()), 0);
    EXPECT_EQ(util_double_is_huge(std::numeric_limits<double>::infinity()), -2502);
    EXPECT_EQ(util_double_is_huge(-std::numeric_limits<double>::infinity()), -2502);
    EXPECT_EQ(util_double_is_huge(0.0), 0);
}

// With at most 15 significant digits the mantissa is exact in a double, and
// so is every power of ten up to 10^22; the conversion then makes one
// correctly rounded multiplication or division, which is what glibc's
// strtod gives for the same text.
TEST(StrToDouble, AgreesWithStrtod) {
    std::mt19937_64 rng(1107);
    for (int n = 0; n < 20000; n++) {
        int digits = 1 + static_cast<int>(rng() % 15);
        std::string mantissa;
        for (int i = 0; i < digits; i++) mantissa += static_cast<char>('0' + rng() % 10);
        int point = static_cast<int>(rng() % (digits + 1));
        int fraction = digits - point;
        int exponent = static_cast<int>(rng() % 45) - 22;
        // The scale (fraction digits less the exponent) stays within 22 either way.
        if (fraction - exponent > 22) exponent = fraction - 22;
        if (fraction - exponent < -22) exponent = fraction + 22;
        std::string text = (rng() % 2 ? "-" : "") + mantissa.substr(0, point);
        if (fraction > 0 || rng() % 4 == 0) text += "." + mantissa.substr(point);
        if (exponent != 0 || rng() % 4 == 0) text += (rng() % 2 ? "e" : "E") + std::to_string(exponent);
        if (text == "-" || text[0] == '.' || text.rfind("-.", 0) == 0) text.insert(text[0] == '-' ? 1 : 0, "0");
        double got = -1;
        ASSERT_EQ(util_str_to_double(text.c_str(), static_cast<u32>(text.size()), &got), 0) << text;
        double want = strtod(text.c_str(), nullptr);
        ASSERT_EQ(got, want) << text;
    }
}

}  // namespace
