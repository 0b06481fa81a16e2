// The value operators: the family table, integer arithmetic at the edges of
// 64 bits, DEC and DEC8 with both flags, REAL and FLOAT, dates, times and
// intervals, and the joined texts with their cuts and pool blocks.
// Destinations come in blocks of exactly what may be written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "dtm/dtm_interval.h"
#include "util/util_byte.h"
#include "util/util_mpool.h"
#include "val/val_conv.h"
#include "val/val_dec_packed.h"
#include "val/val_op.h"
#include "val_test_value.h"

namespace {

using zt_test::ValueSet;

// Copies exactly data_len bytes, so embedded zero bytes and unterminated data compare correctly.
std::string bytes(const val_t* v) { return std::string(reinterpret_cast<const char*>(v->data), v->data_len); }

// The conversion status is thrown away; tests that care about it call val_to_int64 or check the
// operator's status instead.
i64 int_of(const val_t* v) {
    i32 st;
    return val_to_int64(v, &st);
}

// "?" for a payload that does not unpack turns a bad write into a failed comparison instead of
// reading an unset dec_t. The text holds the sign and zero-padded digits, as in "+001.01".
std::string dec_text_of(const val_t* v) {
    dec_t d;
    if (dec_unpack(&d, v->data_len, v->data) != 0) return "?";
    return d.text;
}

// The first nine follow the column order of FamilyTable's ops strings; DIFF is only reached
// through run's default case.
enum op_code { ADD, SUB, MUL, DIV, MOD, AND, OR, XOR, NOT, DIFF };

// SUB passes flag 0, plain a - b. The Dec and Dec8 tests call val_op_sub with 1, where a is
// ignored and the result is -b.
i32 run(op_code op, const val_t* a, const val_t* b, val_t* d) {
    switch (op) {
    case ADD: return val_op_add(a, b, d);
    case SUB: return val_op_sub(a, b, d, 0);
    case MUL: return val_op_mul(a, b, d);
    case DIV: return val_op_div(a, b, d);
    case MOD: return val_op_mod(a, b, d);
    case AND: return val_op_bitand(a, b, d);
    case OR: return val_op_bitor(a, b, d);
    case XOR: return val_op_bitxor(a, b, d);
    case NOT: return val_op_bitnot(a, b, d);
    default: return val_op_interval_diff(a, b, d);
    }
}

// P62 + P62 = 2^63, one past INT64_MAX, the smallest sum that overflows.
constexpr i64 P62 = i64{1} << 62;

// A '0' cell must return exactly -1. A '1' cell may return any other status, since the integer
// operands 7 and 2 need not suit every destination.
TEST(ValOp, FamilyTable) {
    // The operators each destination code has a rule for; -1 everywhere else.
    struct {
        u32 type;
        const char* ops;  // + - * / % & | ^ ~ as "1" or "0"
    } rows[] = {
        {VAL_TYPE_CHAR, "000000000"},      {VAL_TYPE_CHAR_VARYING, "100000000"}, {VAL_TYPE_VARCHAR, "100000000"},
        {VAL_TYPE_BIT, "000001111"},       {VAL_TYPE_VARBIT, "000000000"},       {VAL_TYPE_TINYINT, "111111111"},
        {VAL_TYPE_SMALLINT, "111111111"},  {VAL_TYPE_INTEGER, "111111111"},      {VAL_TYPE_BIGINT, "111111111"},
        {VAL_TYPE_DEC, "111101111"},       {VAL_TYPE_REAL, "111100000"},         {VAL_TYPE_FLOAT, "111100000"},
        {VAL_TYPE_BLOB, "000000000"},      {VAL_TYPE_NONE, "000000000"},         {VAL_TYPE_DATE, "110000000"},
        {VAL_TYPE_TIME, "110000000"},      {VAL_TYPE_TIMESTAMP, "110000000"},    {VAL_TYPE_BINARY, "000000000"},
        {VAL_TYPE_VARBINARY, "000000000"}, {VAL_TYPE_TEXT, "100000000"},         {VAL_TYPE_INTERVAL_YM, "111100000"},
        {VAL_TYPE_INTERVAL_DT, "111100000"}, {VAL_TYPE_DEC8, "111100000"},       {VAL_TYPE_NULL, "000000000"},
        {VAL_TYPE_PAGE_ADDR, "000000000"}, {VAL_TYPE_ANY, "000000000"},
    };
    ValueSet vs;
    const op_code ops[] = {ADD, SUB, MUL, DIV, MOD, AND, OR, XOR, NOT};
    for (auto& r : rows) {
        for (u32 i = 0; i < 9; i++) {
            val_t* d = vs.out(r.type, 10, 2);
            const bool ruled = r.ops[i] == '1';
            // An interval destination takes intervals of its code, and a
            // number for x and /.
            const bool iv = r.type == VAL_TYPE_INTERVAL_YM || r.type == VAL_TYPE_INTERVAL_DT;
            // Interval destinations get interval operands on both sides for + and -, and an
            // integer as b for *, / and the rest (i >= 2).
            auto interval = [&] { return r.type == VAL_TYPE_INTERVAL_YM ? vs.ym(1, 0, 0x190) : vs.dt(1, 0, 0, 0, 0, 0x390); };
            val_t* a = iv ? interval() : vs.integer(7);
            val_t* b = iv && i < 2 ? interval() : vs.integer(2);
            i32 st = run(ops[i], a, b, d);
            if (ruled) {
                EXPECT_NE(st, -1) << "type " << r.type << " op " << i;
            } else {
                EXPECT_EQ(st, -1) << "type " << r.type << " op " << i;
            }
            // NULL and the empty text come first, whatever the cell.
            EXPECT_EQ(run(ops[i], vs.sentinel(VAL_TYPE_INTEGER, VAL_LEN_NULL), vs.integer(2), d), 0);
            EXPECT_EQ(d->data_len, VAL_LEN_NULL) << "type " << r.type << " op " << i;
        }
        // Two integers are never a valid difference, for any destination code.
        EXPECT_EQ(val_op_interval_diff(vs.integer(1), vs.integer(2), vs.out(r.type, 10, 2)), -1) << r.type;
    }
    val_t* d = vs.out(VAL_TYPE_INTEGER);
    // The empty text is tested before the other operand, giving 109 with a NULL result. A NULL on
    // the right gives 0. A non-numeric "x" fails with its own status.
    EXPECT_EQ(val_op_add(vs.varchar(""), vs.integer(5), d), 109);
    EXPECT_EQ(d->data_len, VAL_LEN_NULL);
    EXPECT_EQ(val_op_add(vs.integer(5), vs.sentinel(VAL_TYPE_INTEGER, VAL_LEN_NULL), d), 0);
    EXPECT_EQ(d->data_len, VAL_LEN_NULL);
    EXPECT_EQ(val_op_add(vs.integer(5), vs.varchar("x"), d), -2511);
}

// Each row runs on BIGINT operands into a destination of the row's type. For BIGINT, an
// out-of-range result is never stored. For narrower types the 64-bit result is computed, then cut
// to the destination's width and stored along with -2502.
TEST(ValOp, Integers) {
    ValueSet vs;
    struct {
        const char* what;
        u32 type;
        op_code op;
        i64 a, b;
        i32 status;
        bool stored;
        i64 result;
    } rows[] = {
        {"2^62 + 2^62", VAL_TYPE_BIGINT, ADD, P62, P62, -2502, false, 0},
        {"-2^63 + -2^63", VAL_TYPE_BIGINT, ADD, INT64_MIN, INT64_MIN, -2502, false, 0},
        {"-2^63 + 2^63-1", VAL_TYPE_BIGINT, ADD, INT64_MIN, INT64_MAX, 0, true, -1},
        {"-2^63 - 1", VAL_TYPE_BIGINT, SUB, INT64_MIN, 1, -2502, false, 0},
        {"0 - -2^63", VAL_TYPE_BIGINT, SUB, 0, INT64_MIN, -2502, false, 0},
        {"-1 - 2^63-1", VAL_TYPE_BIGINT, SUB, -1, INT64_MAX, 0, true, INT64_MIN},
        {"2^32 x 2^31", VAL_TYPE_BIGINT, MUL, i64{1} << 32, i64{1} << 31, -2502, false, 0},
        {"-2^63 x 1", VAL_TYPE_BIGINT, MUL, INT64_MIN, 1, -2502, false, 0},
        {"7 x 1317624576693539401", VAL_TYPE_BIGINT, MUL, 7, 1317624576693539401, -2502, false, 0},
        {"3 x -5", VAL_TYPE_BIGINT, MUL, 3, -5, 0, true, -15},
        {"-2^62 x 2", VAL_TYPE_BIGINT, MUL, -P62, 2, -2502, false, 0},
        {"2^31 x -2^31", VAL_TYPE_BIGINT, MUL, i64{1} << 31, -(i64{1} << 31), 0, true, -(i64{1} << 62)},
        {"-2^63 / -1", VAL_TYPE_BIGINT, DIV, INT64_MIN, -1, -2502, false, 0},
        {"-2^63 % -1", VAL_TYPE_BIGINT, MOD, INT64_MIN, -1, 0, true, 0},
        {"-2^63 / 2", VAL_TYPE_BIGINT, DIV, INT64_MIN, 2, 0, true, INT64_MIN / 2},
        {"7 / 0", VAL_TYPE_INTEGER, DIV, 7, 0, -2503, false, 0},
        {"7 % 0", VAL_TYPE_BIGINT, MOD, 7, 0, -2503, false, 0},
        {"-7 / 2", VAL_TYPE_INTEGER, DIV, -7, 2, 0, true, -3},
        {"-7 % 2", VAL_TYPE_INTEGER, MOD, -7, 2, 0, true, -1},
        {"7 % -2", VAL_TYPE_INTEGER, MOD, 7, -2, 0, true, 1},
        {"INTEGER 2^32 x 2^32", VAL_TYPE_INTEGER, MUL, i64{1} << 32, i64{1} << 32, -2502, true, 0},
        {"INTEGER 2^31 - 1 + 1", VAL_TYPE_INTEGER, ADD, INT32_MAX, 1, -2502, true, INT32_MIN},
        {"INTEGER -2^63 / -1", VAL_TYPE_INTEGER, DIV, INT64_MIN, -1, -2502, false, 0},
        {"INTEGER -2^63 - 1", VAL_TYPE_INTEGER, SUB, INT64_MIN, 1, -2502, true, -1},
        {"TINYINT 100 + 100", VAL_TYPE_TINYINT, ADD, 100, 100, -2502, true, -56},
        {"TINYINT -100 - 28", VAL_TYPE_TINYINT, SUB, -100, 28, 0, true, -128},
        {"SMALLINT 200 x 200", VAL_TYPE_SMALLINT, MUL, 200, 200, -2502, true, -25536},
    };
    for (auto& r : rows) {
        val_t* d = vs.out(r.type);
        // 77 is no fixed length these types use, so a data_len still 77 afterwards shows nothing
        // was written.
        d->data_len = 77;
        EXPECT_EQ(run(r.op, vs.bigint(r.a), vs.bigint(r.b), d), r.status) << r.what;
        if (r.stored) {
            EXPECT_EQ(d->data_len, val_type_fixed_len(r.type, 0)) << r.what;
            EXPECT_EQ(int_of(d), r.result) << r.what;
        } else {
            EXPECT_EQ(d->data_len, 77) << r.what << ": nothing stored";
        }
    }
    // TINYINT 100 + 100 stores the byte C8.
    val_t* d = vs.out(VAL_TYPE_TINYINT);
    EXPECT_EQ(val_op_add(vs.integer(100, VAL_TYPE_TINYINT), vs.integer(100, VAL_TYPE_TINYINT), d), -2502);
    // 0xC8 is 200, the unwrapped sum, in the destination's single byte.
    EXPECT_EQ(d->data[0], 0xC8);
    // Operands of any type are read as integers.
    d = vs.out(VAL_TYPE_BIGINT);
    // " 12 " is read with its spaces, and DEC 2.9 counts as 2, since 12 + 2 = 14.
    EXPECT_EQ(val_op_add(vs.varchar(" 12 "), vs.dec("2.9", 3, 1), d), 0);
    EXPECT_EQ(int_of(d), 14);
    // 1e19 is past INT64_MAX, so the status comes from converting the operand, before any
    // multiplication.
    EXPECT_EQ(val_op_mul(vs.flt(1e19), vs.integer(1), d), -2502) << "the conversion's status";
}

TEST(ValOp, DateMinusDateAndBits) {
    ValueSet vs;
    val_t* d = vs.out(VAL_TYPE_INTEGER);
    // 2020 is a leap year, so 1 March less 1 February is 29 days. The span from 0001-01-01 to
    // 9999-12-31 is 3652058 days.
    EXPECT_EQ(val_op_sub(vs.datetime(VAL_TYPE_DATE, 2020, 3, 1), vs.datetime(VAL_TYPE_DATE, 2020, 2, 1), d, 0), 0);
    EXPECT_EQ(int_of(d), 29);
    EXPECT_EQ(val_op_sub(vs.datetime(VAL_TYPE_DATE, 1, 1, 1), vs.datetime(VAL_TYPE_DATE, 9999, 12, 31), d, 0), 0);
    EXPECT_EQ(int_of(d), -3652058);
    // A DATE less a plain integer into an INTEGER destination is no date difference and is refused
    // with -2520.
    EXPECT_EQ(val_op_sub(vs.datetime(VAL_TYPE_DATE, 2020, 3, 1), vs.integer(3), d, 0), -2520);

    struct {
        op_code op;
        i64 a, b, result;
    } bits[] = {{AND, 1, 0, 0}, {OR, 2, 0, 1}, {OR, 256, 0, 0}, {NOT, 5, 0, 1}, {NOT, 5, 1, 0}, {XOR, 3, 1, 0}};
    for (auto& r : bits) {
        val_t* b = vs.out(VAL_TYPE_BIT);
        EXPECT_EQ(run(r.op, vs.bigint(r.a), vs.bigint(r.b), b), 0);
        EXPECT_EQ(b->data_len, 1);
        EXPECT_EQ(b->data[0], r.result) << r.op << " " << r.a << " " << r.b;
    }
    val_t* t = vs.out(VAL_TYPE_TINYINT);
    // 0x1F0 | 0x0F = 0x1FF; a TINYINT keeps the low byte 0xFF with status 0, with no range check.
    EXPECT_EQ(val_op_bitor(vs.integer(0x1F0), vs.integer(0x0F), t), 0) << "low bits, no range test";
    EXPECT_EQ(t->data[0], 0xFF);
    val_t* big = vs.out(VAL_TYPE_BIGINT);
    EXPECT_EQ(val_op_bitnot(vs.sentinel(VAL_TYPE_INTEGER, VAL_LEN_MIN), vs.bigint(0), big), 0)
        << "~ tests a only for NULL";
    EXPECT_EQ(int_of(big), -1);
    EXPECT_EQ(val_op_bitnot(vs.integer(1), vs.bigint(0), big), 0);
    // Unlike ~, & does look at a, and the VAL_LEN_MIN sentinel makes it fail.
    EXPECT_EQ(val_op_bitand(vs.sentinel(VAL_TYPE_INTEGER, VAL_LEN_MIN), vs.bigint(0), big), -2520);
    val_t* dec = vs.out(VAL_TYPE_DEC, 5, 1);
    // 12 ^ 10 = 6, stored as DEC(5,1).
    EXPECT_EQ(val_op_bitxor(vs.integer(12), vs.integer(10), dec), 0);
    EXPECT_EQ(dec_text_of(dec), "+0006.0");
}

TEST(ValOp, Dec) {
    ValueSet vs;
    val_t* d = vs.out(VAL_TYPE_DEC, 5, 2);
    // 1.005 rescaled to two places is 1.01, the same for 1.005 + 0 and for 0 - (-1.005).
    EXPECT_EQ(val_op_add(vs.dec("1.005", 4, 3), vs.integer(0), d), 0);
    EXPECT_EQ(dec_text_of(d), "+001.01") << "rounded half away from zero";
    EXPECT_EQ(d->data_len, val_type_fixed_len(VAL_TYPE_DEC, 5));
    EXPECT_EQ(val_op_sub(vs.integer(0), vs.dec("-1.005", 4, 3), d, 0), 0);
    EXPECT_EQ(dec_text_of(d), "+001.01");
    // With flag 1 the 9 is ignored and the result is -2.5. Negating 0 gives "+000.00", never a
    // negative zero.
    EXPECT_EQ(val_op_sub(vs.integer(9), vs.dec("2.5", 2, 1), d, 1), 0) << "unary minus";
    EXPECT_EQ(dec_text_of(d), "-002.50");
    EXPECT_EQ(val_op_sub(vs.integer(9), vs.dec("0", 2, 1), d, 1), 0);
    EXPECT_EQ(dec_text_of(d), "+000.00");
    // 999.99 + 0.01 = 1000.00 needs six digits, one more than DEC(5,2) holds.
    EXPECT_EQ(val_op_add(vs.dec("999.99", 5, 2), vs.dec("0.01", 3, 2), d), -2502) << "rescaled past DEC(5,2)";
    // A DEC zero and a FLOAT zero divisor fail the same way as an integer zero.
    EXPECT_EQ(val_op_div(vs.integer(1), vs.dec("0.00", 3, 2), d), -2503);
    EXPECT_EQ(val_op_div(vs.integer(1), vs.flt(0.0), d), -2503);
    // DEC has no rule for %, matching the 0 in its FamilyTable row.
    EXPECT_EQ(val_op_mod(vs.integer(1), vs.integer(1), d), -1);

    // Flag 1: the result's own precision and scale, in a buffer of the
    // type's largest length.
    val_t* f = vs.out(VAL_TYPE_DEC, 0, 0, 1);
    // 1.25 × -0.5 = -0.625: the scales add up, 2 + 1 = 3, and the digits needed, 3, become the
    // declared length.
    EXPECT_EQ(val_op_mul(vs.dec("1.25", 3, 2), vs.dec("-0.5", 2, 1), f), 0);
    EXPECT_EQ(f->decl_len, 3u);
    EXPECT_EQ(f->scale, 3);
    EXPECT_EQ(f->data_len, val_type_fixed_len(VAL_TYPE_DEC, 3));
    EXPECT_EQ(dec_text_of(f), "-.625");
    EXPECT_EQ(val_op_div(vs.integer(1), vs.integer(3), f), 0);
    // 1/3 has no end, so it is cut at the 38-digit limit. 38 nines plus 1 would need 39 digits,
    // and is refused even with flag 1.
    EXPECT_EQ(f->decl_len, 38u) << "the quotient cut at 38 digits";
    EXPECT_EQ(std::string(dec_text_of(f)), "+." + std::string(38, '3'));
    const std::string nines(38, '9');
    EXPECT_EQ(val_op_add(vs.dec(nines.c_str(), 38, 0), vs.integer(1), f), -2502) << "the overflow flag";
}

TEST(ValOp, Dec8) {
    ValueSet vs;
    i32 st;
    val_t* d = vs.out(VAL_TYPE_DEC8, 10, 2);
    // DEC8(10,2) holds hundredths as a little-endian 64-bit integer: raw 150 is 1.50, plus 2 is
    // 3.50, raw 350 in 8 bytes.
    EXPECT_EQ(val_op_add(vs.dec8(150, 10, 2), vs.integer(2), d), 0);
    EXPECT_EQ(le_read_u64(d->data), 350u);
    EXPECT_EQ(d->data_len, 8);
    EXPECT_EQ(val_op_sub(vs.integer(0), vs.dec8(150, 10, 2), d, 1), 0);
    EXPECT_EQ(static_cast<i64>(le_read_u64(d->data)), -150);
    EXPECT_EQ(val_op_add(vs.bigint(5), vs.dec8(150, 10, 2), d), 0) << "a BIGINT through its DEC form";
    EXPECT_EQ(le_read_u64(d->data), 650u);
    // 1.00 / 3 is cut to 0.33 (raw 33), and the status is 114, not 0.
    EXPECT_EQ(val_op_div(vs.dec8(100, 10, 2), vs.integer(3), d), 114);
    EXPECT_EQ(le_read_u64(d->data), 33u);
    EXPECT_EQ(val_op_div(vs.dec8(100, 10, 2), vs.dec8(0, 10, 2), d), -2503);
    val_t* narrow = vs.out(VAL_TYPE_DEC8, 3, 0);
    // 6 + 5 hundred is 1100, four digits against DEC8(3,0)'s three. Flag 1 stores it and raises
    // decl_len to 4.
    EXPECT_EQ(val_op_add(vs.dec8(600, 3, 0), vs.dec8(500, 3, 0), narrow), -2502) << "1100 in DEC8(3,0)";
    val_t* f = vs.out(VAL_TYPE_DEC8, 3, 0, 1);
    EXPECT_EQ(val_op_add(vs.dec8(600, 3, 0), vs.dec8(500, 3, 0), f), 0);
    EXPECT_EQ(f->decl_len, 4u);
    EXPECT_EQ(le_read_u64(f->data), 1100u);
    // 1.25 × -2.5 = -3.125, with scale 2 + 1 = 3.
    EXPECT_EQ(val_op_mul(vs.dec8(125, 3, 2), vs.dec8(-25, 2, 1), f), 0);
    EXPECT_EQ(f->scale, 3);
    EXPECT_EQ(val_to_double(f, &st), -3.125);
}

TEST(ValOp, RealAndFloat) {
    ValueSet vs;
    val_t* r = vs.out(VAL_TYPE_REAL);
    // 1e40 is beyond single precision; the infinity is stored as well as the status returned.
    EXPECT_EQ(val_op_mul(vs.flt(1e30), vs.flt(1e10), r), -2502) << "out of single range, stored anyway";
    EXPECT_EQ(r->data_len, 4);
    EXPECT_TRUE(std::isinf(val_read_real_be(r->data)));
    // 16777217 cannot be held in a single-precision float, so 16777216 is stored, and the status
    // stays 0.
    EXPECT_EQ(val_op_add(vs.integer(16777216), vs.integer(1), r), 0);
    EXPECT_EQ(val_read_real_be(r->data), 16777216.0f);
    val_t* f = vs.out(VAL_TYPE_FLOAT);
    EXPECT_EQ(val_op_div(vs.flt(1), vs.integer(0), f), -2503);
    EXPECT_EQ(val_op_mul(vs.flt(1e300), vs.flt(1e300), f), -2502);
    EXPECT_EQ(f->data_len, 8);
    // INFINITY - INFINITY is NaN, stored in the 8 bytes while -2502 is returned.
    EXPECT_EQ(val_op_sub(vs.flt(INFINITY), vs.flt(INFINITY), f, 0), -2502) << "NaN";
    EXPECT_TRUE(std::isnan(val_read_float_be(f->data)));
    // The text "1.5" and the DEC 0.5 are both read as doubles: 1.5 / 0.5 = 3.0.
    EXPECT_EQ(val_op_div(vs.varchar("1.5"), vs.dec("0.5", 2, 1), f), 0);
    EXPECT_EQ(val_read_float_be(f->data), 3.0);
}

TEST(ValOp, DatesAndTimes) {
    ValueSet vs;
    const u32 DAY = dtm_interval_type_make(DTM_IV_DAY, 9, 0), HMS = dtm_interval_type_make(DTM_IV_HOUR_TO_SECOND, 9, 6),
              MONTH = dtm_interval_type_make(DTM_IV_MONTH, 9, 0);
    val_t* d = vs.out(VAL_TYPE_DATE);
    dtm_datetime_t f;
    auto date_is = [&](const val_t* v, i32 y, i32 m, i32 day) {
        val_datetime_get(&f, v);
        return f.year == y && f.month == m && f.day == day;
    };
    // An integer on either side counts as days: 31 January + 40 = 11 March, with 29 days in
    // February 2020.
    EXPECT_EQ(val_op_add(vs.integer(40), vs.datetime(VAL_TYPE_DATE, 2020, 1, 31), d), 0);
    EXPECT_TRUE(date_is(d, 2020, 3, 11));
    EXPECT_EQ(val_op_sub(vs.datetime(VAL_TYPE_DATE, 2020, 3, 1), vs.dt(1, 0, 0, 0, 0, DAY), d, 0), 0);
    EXPECT_TRUE(date_is(d, 2020, 2, 29));
    // 31 January plus one month is 31 February, which does not exist, so the add fails rather than
    // moving to another day.
    EXPECT_EQ(val_op_add(vs.datetime(VAL_TYPE_DATE, 2020, 1, 31), vs.ym(0, 1, MONTH), d), -2512) << "31 February";
    // A sentinel length the three failed adds below must leave untouched.
    d->data_len = 9;
    EXPECT_EQ(val_op_add(vs.datetime(VAL_TYPE_DATE, 2020, 1, 1), vs.flt(1e300), d), -2512);
    EXPECT_EQ(val_op_add(vs.datetime(VAL_TYPE_DATE, 2020, 1, 1), vs.flt(NAN), d), -2512);
    // 3652059 is one day past the span from 0001-01-01 to 9999-12-31; 3652058 lands exactly on the
    // last day.
    EXPECT_EQ(val_op_add(vs.datetime(VAL_TYPE_DATE, 1, 1, 1), vs.integer(3652059), d), -2512);
    EXPECT_EQ(d->data_len, 9) << "nothing stored";
    EXPECT_EQ(val_op_add(vs.datetime(VAL_TYPE_DATE, 1, 1, 1), vs.integer(3652058), d), 0);
    EXPECT_TRUE(date_is(d, 9999, 12, 31));
    EXPECT_EQ(val_op_add(vs.datetime(VAL_TYPE_DATE, 2020, 1, 1), vs.varchar("5"), d), -1) << "no interval code";
    // An hour-to-second interval added to a DATE is refused with -2505, not -1: the operand is an
    // interval, but of a kind the DATE does not take.
    EXPECT_EQ(val_op_add(vs.datetime(VAL_TYPE_DATE, 2020, 1, 1), vs.dt(0, 1, 0, 0, 0, HMS), d), -2505);

    val_t* ts = vs.out(VAL_TYPE_TIMESTAMP, 0, 6);
    // 23:00 on 31 December plus 1 hour 1.5 seconds passes midnight and the year: 2021-01-01
    // 00:00:01.5.
    EXPECT_EQ(val_op_add(vs.datetime(VAL_TYPE_TIMESTAMP, 2020, 12, 31, 23, 0, 0), vs.dt(0, 1, 0, 1, 500000, HMS), ts), 0);
    val_datetime_get(&f, ts);
    EXPECT_TRUE(f.year == 2021 && f.month == 1 && f.day == 1 && f.hour == 0 && f.second == 1);
    // A float counts as a fraction of a day: 0.5 is 12 hours, so noon goes back to midnight.
    EXPECT_EQ(val_op_sub(vs.datetime(VAL_TYPE_TIMESTAMP, 2020, 1, 1, 12, 0, 0), vs.flt(0.5), ts, 0), 0);
    val_datetime_get(&f, ts);
    EXPECT_TRUE(f.day == 1 && f.hour == 0);

    val_t* t = vs.out(VAL_TYPE_TIME, 0, 0);
    // A TIME has no date to carry into: 23:30 + 2 hours wraps round to 01:30.
    EXPECT_EQ(val_op_add(vs.dt(0, 2, 0, 0, 0, HMS), vs.datetime(VAL_TYPE_TIME, 1900, 1, 1, 23, 30, 0), t), 0);
    val_datetime_get(&f, t);
    EXPECT_TRUE(f.hour == 1 && f.minute == 30) << "round the clock";
    EXPECT_EQ(val_op_add(vs.datetime(VAL_TYPE_TIME, 1900, 1, 1, 23, 0, 0), vs.dt(0, 2, 0, 0, 0, HMS), t), 0);
    val_datetime_get(&f, t);
    EXPECT_TRUE(f.hour == 1 && f.minute == 0) << "the TIME on the left";
    // A TIMESTAMP on the left into a TIME destination is refused, since the TIME operand is looked
    // for on the right.
    EXPECT_EQ(val_op_add(vs.datetime(VAL_TYPE_TIMESTAMP, 2020, 1, 1, 1, 0, 0), vs.dt(0, 2, 0, 0, 0, HMS), t), -2520)
        << "the TIME is the right operand unless the left is one";
    // A TIME takes neither a plain integer nor a year-month interval.
    EXPECT_EQ(val_op_add(vs.datetime(VAL_TYPE_TIME, 1900, 1, 1, 1, 0, 0), vs.integer(1), t), -1);
    EXPECT_EQ(val_op_add(vs.datetime(VAL_TYPE_TIME, 1900, 1, 1, 1, 0, 0), vs.ym(0, 1, MONTH), t), -1);
}

TEST(ValOp, Intervals) {
    ValueSet vs;
    const u32 YEAR = dtm_interval_type_make(DTM_IV_YEAR, 9, 0), YM = dtm_interval_type_make(DTM_IV_YEAR_TO_MONTH, 9, 0),
              DS = dtm_interval_type_make(DTM_IV_DAY_TO_SECOND, 9, 6);
    dtm_interval_ym_t ym;
    dtm_interval_dt_t dt;
    val_t* y = vs.out(VAL_TYPE_INTERVAL_YM, 0, YM);
    // 1 year 6 months + 7 months = 25 months, normalized to 2 years 1 month in the 12-byte form.
    EXPECT_EQ(val_op_add(vs.ym(1, 6, YM), vs.ym(0, 7, YM), y), 0);
    EXPECT_EQ(y->data_len, 12);
    dtm_interval_ym_read(&ym, y->data);
    EXPECT_TRUE(ym.years == 2 && ym.months == 1);
    // 3 × 18 months = 54 months, 4 years 6 months.
    EXPECT_EQ(val_op_mul(vs.integer(3), vs.ym(1, 6, YM), y), 0) << "the interval on the right";
    dtm_interval_ym_read(&ym, y->data);
    EXPECT_TRUE(ym.years == 4 && ym.months == 6);
    // A sentinel length the failed calls below must leave untouched.
    y->data_len = 3;
    EXPECT_EQ(val_op_div(vs.ym(1, 0, YM), vs.integer(0), y), -2503);
    // 1e10 years is past 32 bits. Multiplying by INFINITY, or dividing by 1e-300 to get 1e300
    // years, fails the same way.
    EXPECT_EQ(val_op_mul(vs.ym(1, 0, YEAR), vs.flt(1e10), y), -2502) << "years beyond 32 bits";
    EXPECT_EQ(val_op_mul(vs.ym(1, 0, YEAR), vs.flt(INFINITY), y), -2502);
    EXPECT_EQ(val_op_div(vs.ym(1, 0, YEAR), vs.flt(1e-300), y), -2502);
    EXPECT_EQ(val_op_add(vs.ym(1, 0, YM), vs.varchar("1-0"), y), -1) << "a VARCHAR is no interval";
    EXPECT_EQ(val_op_add(vs.ym(1, 0, YM), vs.dt(1, 0, 0, 0, 0, DS), y), -1);
    EXPECT_EQ(val_op_div(vs.integer(2), vs.ym(1, 0, YM), y), -1) << "/ takes the interval on the left";
    // INT32_MAX + 1 years overflows the interval itself and gives -2518, not -2502.
    EXPECT_EQ(val_op_add(vs.ym(INT32_MAX, 0, YM), vs.ym(1, 0, YM), y), -2518);
    EXPECT_EQ(y->data_len, 3) << "nothing written";

    val_t* d = vs.out(VAL_TYPE_INTERVAL_DT, 0, DS);
    // One day less one microsecond leaves 23:59:59.999999 with zero days.
    EXPECT_EQ(val_op_sub(vs.dt(1, 0, 0, 0, 0, DS), vs.dt(0, 0, 0, 0, 1, DS), d, 0), 0);
    dtm_interval_dt_read(&dt, d->data);
    EXPECT_TRUE(dt.days == 0 && dt.hours == 23 && dt.minutes == 59 && dt.seconds == 59 && dt.microseconds == 999999);
    // One day / 4 is 6 hours, and no days remain.
    EXPECT_EQ(val_op_div(vs.dt(1, 0, 0, 0, 0, DS), vs.integer(4), d), 0);
    dtm_interval_dt_read(&dt, d->data);
    EXPECT_TRUE(dt.days == 0 && dt.hours == 6);
    EXPECT_EQ(val_op_mul(vs.dt(1, 0, 0, 0, 0, DS), vs.flt(3e9), d), -2502);

    // The difference: of two intervals, or of two date-times, in the
    // destination's qualifier.
    EXPECT_EQ(val_op_interval_diff(vs.ym(3, 0, YM), vs.ym(1, 6, YM), y), 0);
    dtm_interval_ym_read(&ym, y->data);
    EXPECT_TRUE(ym.years == 1 && ym.months == 6 && ym.type == YM);
    const u32 YEAR1 = dtm_interval_type_make(DTM_IV_YEAR, 1, 0);
    val_t* y1 = vs.out(VAL_TYPE_INTERVAL_YM, 0, YEAR1);
    // A YEAR interval of one digit cannot hold 30 years, but does hold 1.
    EXPECT_EQ(val_op_interval_diff(vs.datetime(VAL_TYPE_DATE, 2030, 1, 1), vs.datetime(VAL_TYPE_DATE, 2000, 1, 1), y1),
              -2518);
    EXPECT_EQ(val_op_interval_diff(vs.datetime(VAL_TYPE_DATE, 2001, 1, 1), vs.datetime(VAL_TYPE_DATE, 2000, 1, 1), y1),
              0);
    const u32 MIN = dtm_interval_type_make(DTM_IV_MINUTE, 9, 0);
    val_t* m = vs.out(VAL_TYPE_INTERVAL_DT, 0, MIN);
    // 24 hours 30 minutes in a MINUTE interval is 24 × 60 + 30 = 1470 minutes.
    EXPECT_EQ(val_op_interval_diff(vs.datetime(VAL_TYPE_TIMESTAMP, 2020, 1, 2, 0, 30, 0),
                                   vs.datetime(VAL_TYPE_TIMESTAMP, 2020, 1, 1), m),
              0);
    dtm_interval_dt_read(&dt, m->data);
    EXPECT_EQ(dt.minutes, 1470);
    // Mixing a year-month with a day-time interval, or a date with an integer, gives no
    // difference.
    EXPECT_EQ(val_op_interval_diff(vs.ym(1, 0, YM), vs.dt(1, 0, 0, 0, 0, DS), y), -1);
    EXPECT_EQ(val_op_interval_diff(vs.datetime(VAL_TYPE_DATE, 2020, 1, 1), vs.integer(1), m), -1);
}

// A pool for the concatenation tests, whose blocks must all come back.
class ValOpPool : public ::testing::Test {
protected:
    // mpool_create and mpool_destroy both return 1 on success.
    void SetUp() override { ASSERT_EQ(mpool_create(4), 1); }
    void TearDown() override {
        // The failure seam is cleared first, so a test that stops midway cannot make the pool's
        // own teardown fail.
        mpool_seam.fail = 0;
        EXPECT_EQ(mpool_destroy(), 1) << "every block released";
    }
};

// decl is the destination's length L. A join longer than L is cut to L and returns 101. With flag
// 1, decl_len instead grows to the joined length. Non-text operands are converted to their text
// first.
TEST_F(ValOpPool, Concatenation) {
    ValueSet vs;
    struct {
        const char* what;
        val_t* a;
        val_t* b;
        u32 decl, flag;
        i32 status;
        std::string text;
    } rows[] = {
        {"cut", vs.varchar("abc"), vs.varchar("defg"), 5, 0, 101, "abcde"},
        {"flag 1", vs.varchar("abc"), vs.varchar("defg"), 5, 1, 0, "abcdefg"},
        {"left alone too long", vs.varchar("abcdefg"), vs.varchar("x"), 5, 0, 101, "abcde"},
        {"fits", vs.varchar("ab"), vs.varchar("cde"), 5, 0, 0, "abcde"},
        {"a number", vs.varchar("x"), vs.integer(12), 10, 0, 0, "x12"},
        {"varying CHAR padded", vs.text(VAL_TYPE_CHAR_VARYING, 5, "ab"), vs.varchar("c"), 10, 0, 0, "ab   c"},
        {"CHAR as it is", vs.text(VAL_TYPE_CHAR, 3, "a"), vs.varchar("b"), 10, 0, 0, "a  b"},
        {"a date", vs.datetime(VAL_TYPE_DATE, 2020, 3, 4), vs.varchar("!"), 20, 0, 0, "2020-03-04!"},
        {"binary past L", vs.varchar("x"), vs.raw(VAL_TYPE_VARBINARY, 8, 0, "abcdefgh"), 5, 0, -2502, ""},
        {"a BLOB", vs.varchar("x"), vs.lob(VAL_TYPE_BLOB, "y"), 10, 0, -1, ""},
        {"empty texts", vs.varchar(""), vs.varchar(""), 5, 0, 0, ""},
    };
    for (auto& r : rows) {
        val_t* d = vs.out(VAL_TYPE_VARCHAR, r.decl, 0, r.flag);
        // Set again after vs.out, so the check holds whatever length the helper gave for flag 1.
        d->decl_len = r.decl;
        EXPECT_EQ(val_op_add(r.a, r.b, d), r.status) << r.what;
        // After a failure the destination's contents are not compared.
        if (r.status < 0) continue;
        EXPECT_EQ(bytes(d), r.text) << r.what;
        if (r.flag == 1) {
            EXPECT_EQ(d->decl_len, r.text.size()) << r.what;
        }
    }
    // Flag 1 stops at 8188.
    val_t* f = vs.out(VAL_TYPE_VARCHAR, 0, 0, 1);
    // 8000 + 188 = 8188 just fits with flag 1. One byte more is cut to 8188 with status 101, the
    // last byte being the 188th 'b'.
    EXPECT_EQ(val_op_add(vs.varchar(std::string(8000, 'a'), 8000), vs.varchar(std::string(188, 'b'), 188), f), 0);
    EXPECT_EQ(f->data_len, 8188);
    EXPECT_EQ(val_op_add(vs.varchar(std::string(8000, 'a'), 8000), vs.varchar(std::string(189, 'b'), 189), f), 101);
    EXPECT_EQ(f->decl_len, 8188u);
    EXPECT_EQ(f->data_len, 8188);
    EXPECT_EQ(f->data[8187], 'b');
    // A varying CHAR of a huge declared length is padded no further than a
    // result can hold.
    EXPECT_EQ(val_op_add(vs.text(VAL_TYPE_CHAR_VARYING, 4000000, "z"), vs.varchar("q"), f), 101);
    EXPECT_EQ(f->data_len, 8188);
    EXPECT_EQ(f->data[1], ' ');
}

// The TEXT form read here: byte 0 is 1 for in-row data, bytes 1 to 4 a little-endian length, and
// the text starts at byte 5.
std::string lob_text(const val_t* v) {
    return std::string(reinterpret_cast<const char*>(v->data) + 5, le_read_u32(v->data + 1));
}

// Out-of-row data as a LOB store would hand them over: a pool block.
char* fetch_hook(const val_t*, u32 max, char* buf, u32) {
    // Answers only a call with no buffer, returning a pool copy of up to max 'o's. The pool
    // fixture's teardown then passes only if the operator gives that block back.
    if (buf != nullptr) return nullptr;
    std::string t(40000, 'o');
    t.resize(max < t.size() ? max : t.size());
    return mpool_strdup(t.c_str());
}

TEST_F(ValOpPool, TextConcatenation) {
    ValueSet vs;
    val_t* d = vs.out(VAL_TYPE_TEXT);
    // "in row" + "7" is 7 bytes, plus the 5-byte header, for data_len 12.
    EXPECT_EQ(val_op_add(vs.lob(VAL_TYPE_TEXT, "in row"), vs.integer(7), d), 0);
    EXPECT_EQ(d->data[0], 1);
    EXPECT_EQ(lob_text(d), "in row7");
    EXPECT_EQ(d->data_len, 12);
    // The varying CHAR(4) pads "a" to "a   ". The in-row BLOB is read only up to its zero byte, so
    // "b\0c" gives "b".
    EXPECT_EQ(val_op_add(vs.text(VAL_TYPE_CHAR_VARYING, 4, "a"), vs.lob(VAL_TYPE_BLOB, std::string("b\0c", 3)), d), 0);
    EXPECT_EQ(lob_text(d), "a   b") << "an in-row LOB up to its first zero byte";
    val_t* out_of_row = vs.dest(VAL_TYPE_TEXT, 0, 0, 21);
    val_lob_locator_write(out_of_row, 1, 2, 3, 4, 5);
    // Without a hook the out-of-row data cannot be fetched, so the join fails.
    EXPECT_EQ(val_op_add(vs.varchar("x"), out_of_row, d), -2520) << "the hook has no data";
    val_lob_fetch_set_hook(fetch_hook);
    EXPECT_EQ(val_op_add(vs.varchar("x"), out_of_row, d), 101);
    val_lob_fetch_set_hook(nullptr);
    // 32758 is the 5-byte header plus 32753 bytes: "x" and the first 32752 fetched 'o's, with
    // status 101 for the cut.
    EXPECT_EQ(d->data_len, 32758);
    EXPECT_EQ(lob_text(d), "x" + std::string(32752, 'o'));
    // 32753 'p's fill the text exactly, so adding "" fits and adding "q" is cut.
    EXPECT_EQ(val_op_add(vs.lob(VAL_TYPE_TEXT, std::string(32753, 'p')), vs.varchar(""), d), 0);
    EXPECT_EQ(val_op_add(vs.lob(VAL_TYPE_TEXT, std::string(32753, 'p')), vs.varchar("q"), d), 101);
    // Marked in-row, but its length field claims far more bytes than its five.
    val_t* corrupt = vs.raw(VAL_TYPE_TEXT, 0, 0, {1, 0xFF, 0xFF, 0, 0});
    EXPECT_EQ(val_op_add(vs.varchar("x"), corrupt, d), -2502);
}

TEST_F(ValOpPool, NoBlockFromThePool) {
    // Each block the joining takes in turn refused: -513, and the blocks
    // taken before it given back (the fixture checks the pool).
    ValueSet vs;
    // Each run refuses one block in turn, per grant. A TEXT result takes three blocks, and for
    // every refusal the destination keeps its length of 7.
    for (int grant = 0; grant < 3; grant++) {
        mpool_seam.grant = grant;
        mpool_seam.fail = 1;
        val_t* d = vs.out(VAL_TYPE_TEXT);
        d->data_len = 7;
        EXPECT_EQ(val_op_add(vs.text(VAL_TYPE_CHAR_VARYING, 4, "a"), vs.integer(1), d), -513) << grant;
        EXPECT_EQ(d->data_len, 7);
        mpool_seam.fail = 0;
    }
    // A VARCHAR result takes only two blocks, so granting two lets the join finish with "a   1".
    for (int grant = 0; grant < 2; grant++) {
        mpool_seam.grant = grant;
        mpool_seam.fail = 1;
        EXPECT_EQ(val_op_add(vs.text(VAL_TYPE_CHAR_VARYING, 4, "a"), vs.integer(1), vs.out(VAL_TYPE_VARCHAR, 10)), -513)
            << grant;
        mpool_seam.fail = 0;
    }
    mpool_seam.grant = 2;
    mpool_seam.fail = 1;
    val_t* d = vs.out(VAL_TYPE_VARCHAR, 10);
    EXPECT_EQ(val_op_add(vs.text(VAL_TYPE_CHAR_VARYING, 4, "a"), vs.integer(1), d), 0);
    EXPECT_EQ(bytes(d), "a   1");
}

}  // namespace
