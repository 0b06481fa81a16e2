// Conversions of values to integers, doubles, DEC forms, BIT, dates, texts
// and in-row LOB data, with their statuses; number text in the C locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "val/val_conv.h"
#include "val/val_dec_scaled.h"
#include "val_test_value.h"

namespace {

using zt_test::ValueSet;

// Copies exactly data_len bytes from the value into a std::string, so zero bytes and the binary
// length headers of LOB rows survive and can be compared byte for byte.
std::string bytes(const val_t* v) { return std::string(reinterpret_cast<const char*>(v->data), v->data_len); }

TEST(ValConv, ToInt64) {
    ValueSet vs;
    // One table row. The field `what` labels the failure message, so a broken row can be found in
    // the output.
    struct {
        const char* what;
        val_t* v;
        i64 result;
        i32 status;
    } rows[] = {
        {"FLOAT 2^63", vs.flt(9223372036854775808.0), -1, -2502},
        {"FLOAT -2^63", vs.flt(-9223372036854775808.0), INT64_MIN, 0},
        {"FLOAT NaN", vs.flt(std::numeric_limits<double>::quiet_NaN()), -1, -2502},
        {"FLOAT -inf", vs.flt(-std::numeric_limits<double>::infinity()), -1, -2502},
        {"FLOAT -0.7", vs.flt(-0.7), 0, 0},
        {"REAL 2.9", vs.real(2.9f), 2, 0},
        {"VARCHAR '  42 '", vs.varchar("  42 "), 42, 0},
        {"CHAR '-7.9'", vs.text(VAL_TYPE_CHAR, 8, "-7.9"), -7, 0},
        {"empty VARCHAR", vs.varchar(""), 0, 109},
        {"VARCHAR 'x'", vs.varchar("x"), 0, -2511},
        {"VARCHAR 2^63", vs.varchar("9223372036854775808"), -1, -2502},
        {"BINARY 00 00 01 00", vs.raw(VAL_TYPE_BINARY, 4, 0, {0, 0, 1, 0}), 256, 0},
        {"VARBINARY of 9 bytes", vs.raw(VAL_TYPE_VARBINARY, 9, 0, {9, 0, 0, 0, 0, 0, 0, 1, 2}), 258, 0},
        {"BIT", vs.raw(VAL_TYPE_BIT, 0, 0, {1}), 1, 0},
        {"TINYINT -5", vs.integer(-5, VAL_TYPE_TINYINT), -5, 0},
        {"SMALLINT", vs.integer(-30000, VAL_TYPE_SMALLINT), -30000, 0},
        {"BIGINT", vs.bigint(INT64_MAX), INT64_MAX, 0},
        {"DEC 12.7", vs.dec("12.7", 5, 1), 12, 0},
        {"DEC -12.7", vs.dec("-12.7", 5, 1), -12, 0},
        {"DEC 10^20", vs.dec("100000000000000000000", 21, 0), -1, -2502},
        {"DEC8 12.5", vs.dec8(125, 3, 1), 12, 114},
        {"DEC8 12.0", vs.dec8(120, 3, 1), 12, 0},
        {"DATE", vs.datetime(VAL_TYPE_DATE, 2020, 1, 2), -1, -2520},
        {"INTEGER of 2 bytes", vs.raw(VAL_TYPE_INTEGER, 0, 0, {1, 0}), -1, -2520},
    };
    for (auto& r : rows) {
        // The status is preset to a value no conversion returns, so a row that expects 0 proves
        // the status is written on success and not just left alone.
        i32 st = 12345;
        EXPECT_EQ(val_to_int64(r.v, &st), r.result) << r.what;
        EXPECT_EQ(st, r.status) << r.what;
    }
    // The CAST form leaves the status of a BIGINT as it was.
    i32 st = 77;
    EXPECT_EQ(val_to_int64_for_cast(vs.bigint(3), &st), 3);
    EXPECT_EQ(st, 77);
    // Unlike BIGINT, an INTEGER source overwrites the status with 0. A DEC8 source still reports
    // 114 for 12.5, as the plain form does.
    EXPECT_EQ(val_to_int64_for_cast(vs.integer(3), &st), 3);
    EXPECT_EQ(st, 0);
    st = 77;
    EXPECT_EQ(val_to_int64_for_cast(vs.dec8(125, 3, 1), &st), 12);
    EXPECT_EQ(st, 114);
}

TEST(ValConv, ToDoubleDecAndBit) {
    ValueSet vs;
    i32 st;
    // A DATE is refused with -2520 here too, but the double form returns 4294967295.0, not the -1
    // that val_to_int64 returns.
    EXPECT_EQ(val_to_double(vs.datetime(VAL_TYPE_DATE, 2020, 1, 2), &st), 4294967295.0);
    EXPECT_EQ(st, -2520);
    // Blanks around the number and an exponent are both accepted: " -1.5e2 " reads as -150.
    EXPECT_EQ(val_to_double(vs.varchar(" -1.5e2 "), &st), -150.0);
    EXPECT_EQ(st, 0);
    // Worked case: 319 spaces plus "5" is 320 bytes. The digit lies past the bytes that are read,
    // so only blanks are seen, and the result is 0.0 with the empty-text status 109. With 318
    // spaces the digit is byte 319 and is read. The declared length of 400 is not what limits the
    // read.
    EXPECT_EQ(val_to_double(vs.varchar(std::string(319, ' ') + "5", 400), &st), 0.0) << "319 bytes are read";
    EXPECT_EQ(st, 109);
    EXPECT_EQ(val_to_double(vs.varchar(std::string(318, ' ') + "5", 400), &st), 5.0);
    // 1e999 is beyond the range of a double, so it gives 0.0 with status -2502.
    EXPECT_EQ(val_to_double(vs.varchar("1e999"), &st), 0.0);
    EXPECT_EQ(st, -2502);
    EXPECT_EQ(val_to_double(vs.integer(1, VAL_TYPE_BIT), &st), 1.0);
    EXPECT_EQ(val_to_double(vs.bigint(-3), &st), -3.0);
    EXPECT_EQ(val_to_double(vs.dec("-2.25", 3, 2), &st), -2.25);
    EXPECT_EQ(val_to_double(vs.dec8(-225, 3, 2), &st), -2.25);
    // REAL widens exactly, so it is compared with static_cast<double>(0.1f) and not with the
    // literal 0.1.
    EXPECT_EQ(val_to_double(vs.real(0.1f), &st), static_cast<double>(0.1f));
    // A NaN FLOAT passes through as NaN with status 0, while val_to_int64 and val_to_dec refuse
    // it.
    EXPECT_TRUE(std::isnan(val_to_double(vs.flt(std::nan("")), &st)));
    EXPECT_EQ(st, 0);

    dec_t d;
    // REAL 0.1 becomes a sign, 19 integer digits and 6 fraction digits, which gives precision 25
    // and scale 6.
    EXPECT_EQ(val_to_dec(&d, vs.real(0.1f), &st), 0);
    EXPECT_STREQ(d.text, "+0000000000000000000.100000");
    EXPECT_EQ(d.precision, 25);
    EXPECT_EQ(d.scale, 6);
    // On failure the status is both returned and stored through the pointer.
    EXPECT_EQ(val_to_dec(&d, vs.datetime(VAL_TYPE_DATE, 2020, 1, 2), &st), -2520);
    EXPECT_EQ(st, -2520);
    // Empty text gives status 109 and leaves a zero DEC behind, not the previous contents.
    EXPECT_EQ(val_to_dec(&d, vs.varchar(""), &st), 109);
    EXPECT_TRUE(dec_is_zero(&d));
    // By default the declared scale's trailing zeros are kept and the leading zeros are dropped.
    // The extra argument of 1 is what trims "12.500" to "12.5".
    EXPECT_EQ(val_to_dec(&d, vs.dec("012.500", 8, 3), &st), 0);
    EXPECT_STREQ(d.text, "+12.500") << "leading zeros off";
    EXPECT_EQ(val_to_dec(&d, vs.dec("012.500", 8, 3, 1), &st), 0);
    EXPECT_STREQ(d.text, "+12.5") << "flag 1: minimal";
    // DEC8 follows the same rule: the stored 1250 at scale 2 prints "+12.50", and the flag trims
    // it.
    EXPECT_EQ(val_to_dec(&d, vs.dec8(1250, 6, 2), &st), 0);
    EXPECT_STREQ(d.text, "+12.50");
    EXPECT_EQ(val_to_dec(&d, vs.dec8(1250, 6, 2, 1), &st), 0);
    EXPECT_STREQ(d.text, "+12.5");
    EXPECT_EQ(val_to_dec(&d, vs.integer(0, VAL_TYPE_BIT), &st), 0);
    // INT64_MIN gives a leading zero before its 19 digits and a point with no fraction digits.
    EXPECT_EQ(val_to_dec(&d, vs.bigint(INT64_MIN), &st), 0);
    EXPECT_STREQ(d.text, "-09223372036854775808.");
    // Two BINARY bytes read with the first most significant: {1, 0} gives 256, as in the integer
    // case.
    EXPECT_EQ(val_to_dec(&d, vs.raw(VAL_TYPE_BINARY, 2, 0, {1, 0}), &st), 0);
    EXPECT_STREQ(d.text, "+256.");
    EXPECT_EQ(val_to_dec(&d, vs.flt(std::nan("")), &st), -2502);

    dec_scaled_t s;
    // val_to_dec8 returns its status directly. BIGINT is refused with -2520, but an INTEGER, even
    // INT32_MIN, is accepted at scale 0.
    EXPECT_EQ(val_to_dec8(vs.bigint(1), &s), -2520);
    EXPECT_EQ(val_to_dec8(vs.varchar("  "), &s), 109);
    EXPECT_EQ(val_to_dec8(vs.varchar("x"), &s), -2511);
    ASSERT_EQ(val_to_dec8(vs.varchar("-1.25"), &s), 0);
    EXPECT_EQ(s.value, -125);
    EXPECT_EQ(s.scale, 2);
    ASSERT_EQ(val_to_dec8(vs.integer(INT32_MIN), &s), 0);
    EXPECT_EQ(s.value, INT32_MIN);
    EXPECT_EQ(s.scale, 0);
    // The DEC "3.5" keeps its scale of 1, so the stored scaled value is 35.
    ASSERT_EQ(val_to_dec8(vs.dec("3.5", 2, 1), &s), 0);
    EXPECT_EQ(s.value, 35);
    // A FLOAT is scaled to 6 fraction digits: 0.5 gives 500000 at scale 6.
    ASSERT_EQ(val_to_dec8(vs.flt(0.5), &s), 0);
    EXPECT_EQ(s.value, 500000);
    EXPECT_EQ(s.scale, 6);
    EXPECT_EQ(val_to_dec8(vs.flt(1e300), &s), -2502);
    // The stored value 100 needs three digits but declares precision 2, so it is refused even
    // though the source is already DEC8.
    EXPECT_EQ(val_to_dec8(vs.dec8(100, 2, 0), &s), -2502) << "100 passes DEC8(2,0)";

    // Any non-zero number gives 1 (-4, 0.5, and the DEC8 of -0.01), and any zero gives 0
    // (including "0.00"). Text must be made of 0 and 1 digits only, and any 1 among them gives 1
    // ("0010"). Trailing padding is allowed (CHAR(5) "01"), but a leading blank (" 1") or a letter
    // is refused with -2511. All blanks give 109, and a TIME is refused with -2520.
    struct {
        val_t* v;
        u8 bit;
        i32 status;
    } bits[] = {
        {vs.varchar("0000"), 0, 0},  {vs.varchar("0010"), 1, 0},    {vs.varchar("1x"), 0, -2511},
        {vs.varchar("   "), 0, 109}, {vs.text(VAL_TYPE_CHAR, 5, "01"), 1, 0}, {vs.varchar(" 1"), 0, -2511},
        {vs.integer(-4), 1, 0},      {vs.bigint(0), 0, 0},          {vs.dec("0.00", 3, 2), 0, 0},
        {vs.flt(0.5), 1, 0},         {vs.dec8(-1, 3, 2), 1, 0},     {vs.raw(VAL_TYPE_BIT, 0, 0, {1}), 1, 0},
        {vs.datetime(VAL_TYPE_TIME, 0, 0, 0, 1), 0, -2520},
    };
    // These rows have no label, so the type number identifies a failing row. The status is checked
    // on every row, so each call has to set it.
    for (auto& b : bits) {
        EXPECT_EQ(val_to_bit(b.v, &st), b.bit) << int(b.v->type);
        EXPECT_EQ(st, b.status) << int(b.v->type);
    }
}

TEST(ValConv, Datetimes) {
    ValueSet vs;
    dtm_datetime_t dt;
    // A TIME is given the date 1900-01-01, and a DATE gets hour 0.
    ASSERT_EQ(val_datetime_get(&dt, vs.datetime(VAL_TYPE_TIME, 0, 0, 0, 13, 14, 15, 16)), 0);
    EXPECT_EQ(dt.year, 1900);
    EXPECT_EQ(dt.month, 1);
    EXPECT_EQ(dt.day, 1);
    EXPECT_EQ(dt.hour, 13);
    ASSERT_EQ(val_datetime_get(&dt, vs.datetime(VAL_TYPE_DATE, 2020, 5, 6)), 0);
    EXPECT_EQ(dt.hour, 0);
    EXPECT_EQ(dt.day, 6);
    // On failure the output is reset: year was 2020 from the DATE before, and reads 0 afterwards.
    EXPECT_EQ(val_datetime_get(&dt, vs.integer(1)), -2520);
    EXPECT_EQ(dt.year, 0);
    // A TIMESTAMP whose stored bytes are too few is refused rather than read.
    EXPECT_EQ(val_datetime_get(&dt, vs.raw(VAL_TYPE_TIMESTAMP, 0, 0, {1, 2, 3})), -2520) << "three bytes";
}

// One text-conversion case. The source is converted into a fresh destination built from dest_type
// and decl_len. The text is compared only when status is 0.
struct text_row {
    const char* what;
    val_t* src;
    u32 dest_type;
    u32 decl_len;
    i32 status;
    std::string text;
};

// For a failing row the destination must keep data_len 0, so a partial write would show up.
void check_texts(ValueSet& vs, const text_row* rows, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const text_row& r = rows[i];
        val_t* d = vs.dest(r.dest_type, r.decl_len, 0, r.decl_len);
        EXPECT_EQ(val_to_char_value(r.src, d), r.status) << r.what;
        if (r.status == 0) EXPECT_EQ(bytes(d), r.text) << r.what;
        else EXPECT_EQ(d->data_len, 0u) << r.what << ": nothing written";
    }
}

TEST(ValConv, CharValue) {
    ValueSet vs;
    auto ym = [&](i32 y, i32 m) {
        // Builds an INTERVAL YEAR TO MONTH value by writing the record into the 12-byte buffer,
        // then setting data_len by hand, since the write does not set it.
        val_t* v = vs.dest(VAL_TYPE_INTERVAL_YM, 0, dtm_interval_type_make(DTM_IV_YEAR_TO_MONTH, 2, 0), 12);
        dtm_interval_ym_t r{y, m, 0};
        dtm_interval_ym_write(&r, v->data);
        v->data_len = 12;
        return v;
    };
    // Builds a SECOND(2, 6) interval with -1 in its fourth record field and 500000 in its fifth.
    // The table fixes the text produced from it.
    val_t* dt = vs.dest(VAL_TYPE_INTERVAL_DT, 0, dtm_interval_type_make(DTM_IV_SECOND, 2, 6), 24);
    dtm_interval_dt_t rec{0, 0, 0, -1, 500000, 0};
    dtm_interval_dt_write(&rec, dt->data);
    dt->data_len = 24;
    // Floats print as a mantissa, E and an exponent, with trailing zeros trimmed: 1000 gives
    // "1E3", and -0.0 loses its sign. REAL 0.1 gives 31 characters, so VARCHAR(30) fails with
    // -2508. CHAR destinations are blank-padded, and a number too long for the destination gives
    // -2508. BINARY text stops at the first zero byte. An oversized VARBINARY gives -2502 instead.
    // DEC keeps its scale zeros; a DEC8 of precision 19 or a DEC of precision 39 is refused even
    // when there is room. TIME trims its fraction (120000 gives ".12"). Text, LOB and VARBIT
    // sources, and a BINARY destination, give -1.
    const text_row rows[] = {
        {"FLOAT 1.0", vs.flt(1.0), VAL_TYPE_VARCHAR, 10, 0, "1E0"},
        {"REAL 0.0", vs.real(0.0f), VAL_TYPE_VARCHAR, 10, 0, "0E0"},
        {"FLOAT -0.0", vs.flt(-0.0), VAL_TYPE_VARCHAR, 10, 0, "0E0"},
        {"FLOAT 1.5", vs.flt(1.5), VAL_TYPE_VARCHAR, 10, 0, "1.5E0"},
        {"FLOAT 1000", vs.flt(1000), VAL_TYPE_VARCHAR, 10, 0, "1E3"},
        {"FLOAT -0.125", vs.flt(-0.125), VAL_TYPE_VARCHAR, 20, 0, "-1.25E-1"},
        // The digits are the double's exact binary value, as "%1.32E" writes it.
        {"FLOAT -0.00125", vs.flt(-0.00125), VAL_TYPE_VARCHAR, 60, 0, "-1.25000000000000002602085213965211E-3"},
        {"FLOAT 1e-300", vs.flt(1e-300), VAL_TYPE_VARCHAR, 60, 0, "1.00000000000000002505909183520876E-300"},
        {"FLOAT 2^-1074", vs.flt(4.9406564584124654e-324), VAL_TYPE_VARCHAR, 60, 0,
         "4.94065645841246544176568792868221E-324"},
        {"REAL 0.1", vs.real(0.1f), VAL_TYPE_VARCHAR, 40, 0, "1.00000001490116119384765625E-1"},
        {"REAL 0.1 too long", vs.real(0.1f), VAL_TYPE_VARCHAR, 30, -2508, ""},
        {"FLOAT NaN", vs.flt(std::nan("")), VAL_TYPE_VARCHAR, 40, -2502, ""},
        {"INTEGER -123 into CHAR(6)", vs.integer(-123), VAL_TYPE_CHAR, 6, 0, "-123  "},
        {"INTEGER -123 into CHAR(3)", vs.integer(-123), VAL_TYPE_CHAR, 3, -2508, ""},
        {"BIGINT 12345678901 into VARCHAR(5)", vs.bigint(12345678901LL), VAL_TYPE_VARCHAR, 5, -2508, ""},
        {"BIGINT min", vs.bigint(INT64_MIN), VAL_TYPE_CHAR_VARYING, 30, 0, "-9223372036854775808"},
        {"TINYINT", vs.integer(-128, VAL_TYPE_TINYINT), VAL_TYPE_VARCHAR, 4, 0, "-128"},
        {"BIT", vs.raw(VAL_TYPE_BIT, 0, 0, {1}), VAL_TYPE_VARCHAR, 4, 0, "1"},
        {"BINARY 41 42 00 43", vs.raw(VAL_TYPE_BINARY, 4, 0, {0x41, 0x42, 0, 0x43}), VAL_TYPE_VARCHAR, 10, 0, "AB"},
        {"VARBINARY longer than L", vs.raw(VAL_TYPE_VARBINARY, 4, 0, "abcd"), VAL_TYPE_VARCHAR, 3, -2502, ""},
        {"VARBINARY of 600 bytes", vs.raw(VAL_TYPE_VARBINARY, 600, 0, std::string(600, 'w')), VAL_TYPE_VARCHAR, 600,
         0, std::string(600, 'w')},
        {"DEC -12.50", vs.dec("-12.50", 6, 2), VAL_TYPE_VARCHAR, 20, 0, "-12.50"},
        {"DEC 0.5", vs.dec("0.5", 3, 1), VAL_TYPE_CHAR, 6, 0, "0.5   "},
        {"DEC(38)", vs.dec("-12345678901234567890123456789012345678", 38, 0), VAL_TYPE_VARCHAR, 40, 0,
         "-12345678901234567890123456789012345678"},
        {"DEC8 -1.25", vs.dec8(-125, 10, 2), VAL_TYPE_VARCHAR, 20, 0, "-1.25"},
        {"DEC8 of precision 19", vs.dec8(1, 19, 0), VAL_TYPE_VARCHAR, 30, -2508, ""},
        {"DEC of precision 39", vs.raw(VAL_TYPE_DEC, 39, 0, {0x1B, 0xFA}), VAL_TYPE_VARCHAR, 30, -2508, ""},
        {"DEC8 that is no value", vs.dec8(100, 2, 0), VAL_TYPE_VARCHAR, 30, -2502, ""},
        {"corrupt DEC", vs.raw(VAL_TYPE_DEC, 3, 0, {0xEE, 0xEE, 0xEE}), VAL_TYPE_VARCHAR, 30, -2502, ""},
        {"DATE", vs.datetime(VAL_TYPE_DATE, 2020, 3, 4), VAL_TYPE_VARCHAR, 20, 0, "2020-03-04"},
        {"bad DATE", vs.raw(VAL_TYPE_DATE, 0, 0, {0, 0, 0xFF}), VAL_TYPE_VARCHAR, 20, -1, ""},
        {"TIME", vs.datetime(VAL_TYPE_TIME, 0, 0, 0, 5, 6, 7, 120000), VAL_TYPE_VARCHAR, 20, 0, "05:06:07.12"},
        {"TIMESTAMP", vs.datetime(VAL_TYPE_TIMESTAMP, 2010, 3, 2, 14, 5, 9), VAL_TYPE_VARCHAR, 30, 0,
         "2010-03-02 14:05:09"},
        {"INTERVAL 1-3", ym(1, 3), VAL_TYPE_VARCHAR, 60, 0, "INTERVAL '1-3' YEAR(2) TO MONTH"},
        {"INTERVAL -0.5 s", dt, VAL_TYPE_VARCHAR, 60, 0, "INTERVAL -'1.500000' SECOND(2, 6)"},
        {"VARCHAR source", vs.varchar("a"), VAL_TYPE_VARCHAR, 10, -1, ""},
        {"BLOB source", vs.lob(VAL_TYPE_BLOB, "a"), VAL_TYPE_VARCHAR, 10, -1, ""},
        {"VARBIT source", vs.raw(VAL_TYPE_VARBIT, 8, 0, {1}), VAL_TYPE_VARCHAR, 10, -1, ""},
        {"INTEGER into BINARY", vs.integer(1), VAL_TYPE_BINARY, 10, -1, ""},
    };
    // The row count comes from the array's size, so rows can be added without touching this call.
    check_texts(vs, rows, sizeof rows / sizeof rows[0]);
}

// Number text keeps its point under a locale whose decimal mark is a comma.
TEST(ValConv, CLocaleNumberText) {
    char probe[16];
    ValueSet vs;
    val_t* d = vs.dest(VAL_TYPE_VARCHAR, 40, 0, 40);
    i32 st, st2;
    double back;
    {
        // The results are captured inside the scope and checked after it. The probe shows the
        // decimal comma was in effect for both conversions.
        zt_test::CommaLocale comma;
        if (comma.name == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
        snprintf(probe, sizeof probe, "%.1f", 1.5);
        st = val_to_char_value(vs.flt(1.5), d);
        back = val_to_double(vs.varchar("2.5"), &st2);
    }
    EXPECT_STREQ(probe, "1,5");
    EXPECT_EQ(st, 0);
    EXPECT_EQ(bytes(d), "1.5E0");
    EXPECT_EQ(back, 2.5);
}

TEST(ValConv, CTexts) {
    ValueSet vs;
    char buf[16];
    i32 st;
    // CHAR VARYING is padded to its declared length of 5, while VARCHAR gives only its bytes.
    EXPECT_STREQ(val_to_c_text(vs.text(VAL_TYPE_CHAR_VARYING, 5, "ab"), buf, sizeof buf, &st), "ab   ");
    EXPECT_EQ(st, 0);
    EXPECT_STREQ(val_to_c_text(vs.varchar("ab", 5), buf, sizeof buf, &st), "ab");
    memset(buf, '#', sizeof buf);
    // A declared length of 16 plus the terminator needs 17 bytes, so a 16-byte buffer is refused
    // before any byte is written. Fifteen characters do fit.
    EXPECT_EQ(val_to_c_text(vs.text(VAL_TYPE_CHAR_VARYING, 16, "ab"), buf, sizeof buf, &st), nullptr);
    EXPECT_EQ(st, -2508);
    EXPECT_EQ(buf[0], '#') << "nothing written";
    EXPECT_NE(val_to_c_text(vs.varchar(std::string(15, 'x')), buf, sizeof buf, &st), nullptr);
    EXPECT_EQ(val_to_c_text(vs.sentinel(VAL_TYPE_VARCHAR, VAL_LEN_NULL), buf, sizeof buf, &st), nullptr);
    EXPECT_EQ(st, -2520);
    // Three bytes need a 4-byte buffer for the terminator, so a size of 3 is refused.
    EXPECT_STREQ(val_bytes_to_c_text(reinterpret_cast<const u8*>("hey"), 3, buf, 4, &st), "hey");
    EXPECT_EQ(val_bytes_to_c_text(reinterpret_cast<const u8*>("hey"), 3, buf, 3, &st), nullptr);
    EXPECT_EQ(st, -2508);
    char cut[6];
    // The cut form drops trailing blanks but keeps interior ones, and all-blank text becomes an
    // empty string. Six characters exceed the size of 5 and are refused.
    EXPECT_STREQ(val_to_c_text_cut(vs.text(VAL_TYPE_CHAR, 8, "abc"), cut, 5, &st), "abc");
    EXPECT_EQ(st, 0);
    EXPECT_STREQ(val_to_c_text_cut(vs.varchar("a  b  "), cut, 5, &st), "a  b");
    EXPECT_EQ(val_to_c_text_cut(vs.varchar("abcdef"), cut, 5, &st), nullptr);
    EXPECT_EQ(st, -2508);
    EXPECT_STREQ(val_to_c_text_cut(vs.varchar("  "), cut, 5, &st), "");
}

TEST(ValConv, LobInRow) {
    ValueSet vs;
    auto blob = [&](u32 type, u32 scale) { return vs.dest(type, 0, scale, VAL_LOB_STORED_MAX); };
    val_t* d = blob(VAL_TYPE_BLOB, 10);
    // Each in-row LOB starts with a 5-byte header: the byte 1, then the payload length with its
    // low byte first. With scale 10, the text is read as hex digit pairs in either case, so "0A1b"
    // gives 0x0A 0x1B.
    ASSERT_EQ(val_to_lob_in_row(d, vs.varchar("0A1b"), 0), 0);
    EXPECT_EQ(bytes(d), std::string("\x01\x02\0\0\0\x0A\x1B", 7));
    EXPECT_EQ(d->scale, 0u);
    d = blob(VAL_TYPE_BLOB, 12);
    // Text that is not hex is refused with -2504, and the destination keeps its length and scale.
    EXPECT_EQ(val_to_lob_in_row(d, vs.varchar("zz"), 0), -2504);
    EXPECT_EQ(d->data_len, 0u);
    EXPECT_EQ(d->scale, 12u) << "nothing changed";
    // An odd count is refused without a byte read past the text (the exact block).
    EXPECT_EQ(val_to_lob_in_row(d, vs.varchar("0A1"), 0), -2504);
    ASSERT_EQ(val_to_lob_in_row(d, vs.varchar(""), 0), 0);
    EXPECT_EQ(bytes(d), std::string("\x01\0\0\0\0", 5));
    EXPECT_EQ(d->scale, 2u);

    d = blob(VAL_TYPE_TEXT, 0);
    // With the last argument 1, a TEXT destination gets the number's text as val_to_char_value
    // writes it. A BIT is refused with -1.
    ASSERT_EQ(val_to_lob_in_row(d, vs.integer(7), 1), 0);
    EXPECT_EQ(d->data_len, 6u);
    EXPECT_EQ(bytes(d), std::string("\x01\x01\0\0\0" "7", 6));
    ASSERT_EQ(val_to_lob_in_row(d, vs.flt(-0.125), 1), 0);
    EXPECT_EQ(bytes(d).substr(5), "-1.25E-1");
    ASSERT_EQ(val_to_lob_in_row(d, vs.dec8(-125, 5, 2), 1), 0);
    EXPECT_EQ(bytes(d).substr(5), "-1.25");
    ASSERT_EQ(val_to_lob_in_row(d, vs.dec("2.50", 4, 2), 1), 0);
    EXPECT_EQ(bytes(d).substr(5), "2.50");
    EXPECT_EQ(val_to_lob_in_row(d, vs.integer(1, VAL_TYPE_BIT), 1), -1);
    // A BLOB takes a number's stored bytes; a TEXT a non-number's.
    d = blob(VAL_TYPE_BLOB, 0);
    ASSERT_EQ(val_to_lob_in_row(d, vs.integer(7), 0), 0);
    // Worked case: INTEGER 7 stores 4 bytes, low byte first, after a header that gives length 4.
    EXPECT_EQ(bytes(d), std::string("\x01\x04\0\0\0\x07\0\0\0", 9));
    d = blob(VAL_TYPE_TEXT, 0);
    ASSERT_EQ(val_to_lob_in_row(d, vs.varchar("hi"), 1), 0);
    EXPECT_EQ(bytes(d), std::string("\x01\x02\0\0\0hi", 7));
    // 32758 bytes fit a row, 32759 do not.
    d = blob(VAL_TYPE_BLOB, 0);
    // 32758 payload bytes plus the 5-byte header gives 32763.
    ASSERT_EQ(val_to_lob_in_row(d, vs.raw(VAL_TYPE_VARBINARY, 40000, 0, std::string(32758, 'q')), 0), 0);
    EXPECT_EQ(d->data_len, 32763u);
    d = blob(VAL_TYPE_BLOB, 0);
    EXPECT_EQ(val_to_lob_in_row(d, vs.raw(VAL_TYPE_VARBINARY, 40000, 0, std::string(32759, 'q')), 0), -2508);
    EXPECT_EQ(d->data_len, 0u);
    // A LOB source by its checked extent.
    ASSERT_EQ(val_to_lob_in_row(d, vs.lob(VAL_TYPE_BLOB, "ab", true), 0), 0);
    EXPECT_EQ(d->data_len, 12u);
    // This header claims 50 payload bytes that do not follow, so the source is refused with -2502.
    EXPECT_EQ(val_to_lob_in_row(d, vs.raw(VAL_TYPE_BLOB, 0, 0, {1, 50, 0, 0, 0}), 0), -2502);
    // A NULL source makes the destination NULL. The VAL_LEN_MAX sentinel is refused instead.
    ASSERT_EQ(val_to_lob_in_row(d, vs.sentinel(VAL_TYPE_VARCHAR, VAL_LEN_NULL), 0), 0);
    EXPECT_TRUE(val_is_null(d));
    EXPECT_EQ(val_to_lob_in_row(d, vs.sentinel(VAL_TYPE_VARCHAR, VAL_LEN_MAX), 0), -2520);
}

TEST(ValConv, RangeTests) {
    // The bounds are inclusive: the lowest value of each width fits, and one past the highest does
    // not.
    EXPECT_EQ(val_int64_fits_int8(-128), 0);
    EXPECT_EQ(val_int64_fits_int8(128), -2502);
    EXPECT_EQ(val_int64_fits_int16(-32768), 0);
    EXPECT_EQ(val_int64_fits_int16(32768), -2502);
    EXPECT_EQ(val_int64_fits_int32(INT32_MIN), 0);
    EXPECT_EQ(val_int64_fits_int32(static_cast<i64>(INT32_MAX) + 1), -2502);
    EXPECT_EQ(val_double_fits_int64(-9223372036854775808.0), 0);
    EXPECT_EQ(val_double_fits_int64(9223372036854775808.0), -2502);
    // -2^63 fits but 2^63 does not, while the next double below 2^63 fits. NaN never fits.
    EXPECT_EQ(val_double_fits_int64(std::nextafter(9223372036854775808.0, 0.0)), 0);
    EXPECT_EQ(val_double_fits_int64(std::nan("")), -2502);
    char t[8];
    // The return value is the length written: "1.5E0" is 5 characters and needs a size of 6 for
    // the terminator, so a size of 5 gives -2508. Infinity gives -2502.
    EXPECT_EQ(val_approx_text(1.5, t, 6), 5);
    EXPECT_EQ(val_approx_text(1.5, t, 5), -2508);
    EXPECT_EQ(val_approx_text(std::numeric_limits<double>::infinity(), t, 8), -2502);
}

}  // namespace
