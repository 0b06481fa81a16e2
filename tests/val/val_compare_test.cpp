// The order of values: the dispatch with its asymmetric cells, exact
// integer-against-DEC comparison at the 10- and 19-digit limits, the
// tolerances, text, binary, date and interval values, TEXT through the LOB
// fetch hook, and the key comparisons.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "dtm/dtm_interval.h"
#include "dtm/dtm_store.h"
#include "util/util_mpool.h"
#include "val/val_compare.h"
#include "val/val_conv.h"
#include "val_dec_test_util.h"
#include "val_test_value.h"

namespace {

using zt_test::make_dec;
using zt_test::ValueSet;

// Descending reverses only -1 and 1. 0 and -5, which the rows return for pairs such as
// INTEGER/DATE or a NaN, stay the same.
int flipped(int r) { return r == 1 || r == -1 ? -r : r; }

// One comparison: its operands, the expected result, and the outcome code that says which side, if
// any, was NULL.
struct cmp_row {
    const char* what;
    val_t* left;
    val_t* right;
    int want;
    val_outcome_t outcome;
};

// Every row in ascending order, and again with 'D' and 'd': the result
// reversed unless 0 or -5, the outcome the same.
void check_rows(const cmp_row* rows, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const cmp_row& r = rows[i];
        // oc is cleared before each call, so the check shows the value the call itself stored.
        val_outcome_t oc = 0;
        EXPECT_EQ(val_compare(r.left, r.right, 'A', &oc), r.want) << r.what;
        EXPECT_EQ(oc, r.outcome) << r.what;
        // Both 'D' and 'd' select descending order.
        for (i8 order : {static_cast<i8>('D'), static_cast<i8>('d')}) {
            oc = 0;
            EXPECT_EQ(val_compare(r.left, r.right, order, &oc), flipped(r.want)) << r.what << " descending";
            EXPECT_EQ(oc, r.outcome) << r.what << " descending";
        }
    }
}

// Short names for the outcome codes used in the row tables.
constexpr val_outcome_t V = VAL_OUTCOME_VALUES;
constexpr val_outcome_t LN = VAL_OUTCOME_LEFT_NULL;
constexpr val_outcome_t RN = VAL_OUTCOME_RIGHT_NULL;
constexpr val_outcome_t BN = VAL_OUTCOME_BOTH_NULL;

// Sentinels sort MIN < NULL < values < MAX: NULL/5 is -1, NULL/MIN is 1 and NULL/MAX is -1. Each
// descending pass reverses these, outcome codes unchanged.
TEST(ValCompare, DispatchTable) {
    ValueSet vs;
    // NULL equals only NULL, even of another type, with outcome BN.
    val_t* null_int = vs.sentinel(VAL_TYPE_INTEGER, VAL_LEN_NULL);
    // MIN never equals itself: MIN/MIN is -1.
    val_t* min_int = vs.sentinel(VAL_TYPE_INTEGER, VAL_LEN_MIN);
    // MAX/MAX is 1, so MAX also never equals itself.
    val_t* max_int = vs.sentinel(VAL_TYPE_INTEGER, VAL_LEN_MAX);
    // INTEGER 5 equals CHAR '5' and TEXT '5', the text read as a number; against 'x' it gives -5.
    val_t* five = vs.integer(5);
    // DATE equals a TIMESTAMP at midnight and the text '2020-01-02', and a TIME equals a TIMESTAMP
    // on 1900-01-01. Text that is no date gives -5, and empty text against a date sorts as NULL
    // with outcome LN on either side.
    val_t* date = vs.datetime(VAL_TYPE_DATE, 2020, 1, 2);
    // Empty text counts as NULL against a DEC: empty CHAR/DEC 5 is -1 and DEC 5/empty CHAR is 1,
    // both with outcome LN.
    val_t* empty_char = vs.text(VAL_TYPE_CHAR, 0, "");
    // Integer against DEC compares exactly. INT32_MAX is below 2147483647.5, and 5 equals 5.000
    // declared as DEC(23,3). INT64_MIN is above -9223372036854775808.5, and INT64_MAX is below a
    // 20-digit DEC. dec8(v, p, s) is v / 10^s, so dec8(-5, 2, 1) is -0.5, and dec8(1000, 3, 0)
    // does not fit three digits and gives -5.
    val_t* dec5 = vs.dec("5", 3, 0);
    // The bytes 00 00 01 00 read big-endian as 256: INTEGER 256/BINARY is 0, but BINARY/INTEGER
    // 256 is -1.
    val_t* bin256 = vs.raw(VAL_TYPE_BINARY, 4, 0, {0, 0, 1, 0});
    // Approximate values compare within a relative band. FLOAT 1 equals 1.0000000000000004 but not
    // 1.000000000000001, and REAL against FLOAT takes 1.00000004 but not 1.00000006. REAL 0 equals
    // 4e-8 but not 5e-8, and REAL 1 is below its next float. BIGINT 2^53+1 equals FLOAT 2^53. NaN
    // or an infinity on either side gives -5.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The asymmetric cells stay as they stand: TINYINT 5/'300' is -1 but '300'/TINYINT 5 is -5,
    // and '12abc'/SMALLINT 12 is 0 but the reverse is -5. Text compares with ASCII case folded and
    // trailing blanks ignored, but not leading blanks: ' a' is below 'a'. 'A'/'[' is 1 because 'A'
    // folds to 'a' (0x61), above '[' (0x5B). Binary pads the shorter side with zeros, and a
    // varying CHAR pads with blanks to its declared length.
    const cmp_row rows[] = {
        {"NULL/NULL", null_int, vs.sentinel(VAL_TYPE_DATE, VAL_LEN_NULL), 0, BN},
        {"NULL/5", null_int, five, -1, LN},
        {"5/NULL", five, null_int, 1, RN},
        {"NULL/MIN", null_int, min_int, 1, LN},
        {"MIN/NULL", min_int, null_int, -1, RN},
        {"NULL/MAX", null_int, max_int, -1, LN},
        {"MIN/MIN", min_int, min_int, -1, V},
        {"MAX/MAX", max_int, max_int, 1, V},
        {"MIN/MAX", min_int, max_int, -1, V},
        {"MAX/MIN", max_int, min_int, 1, V},
        {"5/MIN", five, min_int, 1, V},
        {"5/MAX", five, max_int, -1, V},
        {"MAX/5", max_int, five, 1, V},
        {"NULL INTEGER/DATE", null_int, date, -1, LN},
        {"INTEGER/DATE", five, date, -5, V},
        {"BLOB/TEXT", vs.lob(VAL_TYPE_BLOB, "a"), vs.lob(VAL_TYPE_TEXT, "a"), -5, V},
        {"VARBIT/VARBIT", vs.raw(VAL_TYPE_VARBIT, 8, 0, {1}), vs.raw(VAL_TYPE_VARBIT, 8, 0, {1}), -5, V},
        {"BLOB/BLOB", vs.lob(VAL_TYPE_BLOB, "a"), vs.lob(VAL_TYPE_BLOB, "a"), -5, V},
        {"page address/itself", vs.raw(VAL_TYPE_PAGE_ADDR, 0, 0, {1, 0, 0, 0, 2, 0}),
         vs.raw(VAL_TYPE_PAGE_ADDR, 0, 0, {1, 0, 0, 0, 2, 0}), -5, V},
        {"BIT/BINARY", vs.integer(1, VAL_TYPE_BIT), bin256, -5, V},
        // The asymmetric cells as they stand.
        {"TINYINT 5/'300'", vs.integer(5, VAL_TYPE_TINYINT), vs.varchar("300"), -1, V},
        {"'300'/TINYINT 5", vs.varchar("300"), vs.integer(5, VAL_TYPE_TINYINT), -5, V},
        {"'12abc'/SMALLINT 12", vs.varchar("12abc"), vs.integer(12, VAL_TYPE_SMALLINT), 0, V},
        {"SMALLINT 12/'12abc'", vs.integer(12, VAL_TYPE_SMALLINT), vs.varchar("12abc"), -5, V},
        {"empty CHAR/DEC 5", empty_char, dec5, -1, LN},
        {"DEC 5/empty CHAR", dec5, empty_char, 1, LN},
        {"INTEGER 256/BINARY", vs.integer(256), bin256, 0, V},
        {"BINARY/INTEGER 256", bin256, vs.integer(256), -1, V},
        {"CHAR '10'/INTEGER 9", vs.text(VAL_TYPE_CHAR, 4, "10"), vs.integer(9), 1, V},
        {"INTEGER 5/CHAR '5'", five, vs.text(VAL_TYPE_CHAR, 3, "5"), 0, V},
        {"'x'/INTEGER", vs.varchar("x"), five, -5, V},
        {"INTEGER/blank text", five, vs.varchar("  "), 1, LN},
        {"blank text/INTEGER 0", vs.varchar(" "), vs.integer(0), -1, RN},
        {"blank text/SMALLINT 0", vs.varchar(" "), vs.integer(0, VAL_TYPE_SMALLINT), -1, RN},
        {"BIT 1/INTEGER 1", vs.integer(1, VAL_TYPE_BIT), vs.integer(1), 0, V},
        {"BIT 0/CHAR '0'", vs.integer(0, VAL_TYPE_BIT), vs.text(VAL_TYPE_CHAR, 3, "0"), 0, V},
        // Integers against DEC at the 10- and 19-digit limits.
        {"2147483647/DEC 2147483647.5", vs.integer(INT32_MAX), vs.dec("2147483647.5", 11, 1), -1, V},
        {"2147483647/DEC 2147483647.00", vs.integer(INT32_MAX), vs.dec("2147483647.00", 12, 2), 0, V},
        {"2147483647/DEC 2147483648", vs.integer(INT32_MAX), vs.dec("2147483648", 10, 0), -1, V},
        {"DEC 2147483648/2147483647", vs.dec("2147483648", 10, 0), vs.integer(INT32_MAX), 1, V},
        {"-2147483648/DEC -2147483648.1", vs.integer(INT32_MIN), vs.dec("-2147483648.1", 11, 1), 1, V},
        {"-2147483648/DEC -2147483648", vs.integer(INT32_MIN), vs.dec("-2147483648", 10, 0), 0, V},
        {"-2147483648/DEC -2147483649", vs.integer(INT32_MIN), vs.dec("-2147483649", 12, 0), 1, V},
        {"999999999/DEC 1000000000", vs.integer(999999999), vs.dec("1000000000", 10, 0), -1, V},
        {"1000000000/DEC 999999999.99", vs.integer(1000000000), vs.dec("999999999.99", 11, 2), 1, V},
        {"5/DEC 00000000000000000005.000", five, vs.dec("5.000", 23, 3), 0, V},
        {"INT64_MIN/DEC -9223372036854775808", vs.bigint(INT64_MIN), vs.dec("-9223372036854775808", 19, 0), 0, V},
        {"INT64_MIN/DEC -9223372036854775808.5", vs.bigint(INT64_MIN), vs.dec("-9223372036854775808.5", 20, 1), 1,
         V},
        {"DEC -9223372036854775808.5/INT64_MIN", vs.dec("-9223372036854775808.5", 20, 1), vs.bigint(INT64_MIN), -1,
         V},
        {"INT64_MAX/DEC 9223372036854775808", vs.bigint(INT64_MAX), vs.dec("9223372036854775808", 19, 0), -1, V},
        {"INT64_MAX/DEC 9223372036854775807", vs.bigint(INT64_MAX), vs.dec("9223372036854775807", 25, 0), 0, V},
        {"INT64_MAX/DEC 9223372036854775806.9", vs.bigint(INT64_MAX), vs.dec("9223372036854775806.9", 20, 1), 1, V},
        {"INT64_MAX/DEC of 20 digits", vs.bigint(INT64_MAX), vs.dec("10000000000000000000", 20, 0), -1, V},
        {"10^18/DEC 999999999999999999.9", vs.bigint(1000000000000000000LL),
         vs.dec("999999999999999999.9", 19, 1), 1, V},
        {"-1/DEC -0.5", vs.integer(-1), vs.dec("-0.5", 2, 1), -1, V},
        {"0/DEC -0.5", vs.integer(0), vs.dec("-0.5", 2, 1), 1, V},
        {"0/DEC 0.00", vs.integer(0), vs.dec("0", 3, 2), 0, V},
        {"-3/DEC 2", vs.integer(-3), vs.dec("2", 1, 0), -1, V},
        // DEC8 on either side.
        {"BIGINT 0/DEC8 -0.5", vs.bigint(0), vs.dec8(-5, 2, 1), 1, V},
        {"BIGINT 0/DEC8 0.5", vs.bigint(0), vs.dec8(5, 2, 1), -1, V},
        {"DEC8 -0.5/BIGINT 0", vs.dec8(-5, 2, 1), vs.bigint(0), -1, V},
        {"TINYINT 3/DEC8 2.99", vs.integer(3, VAL_TYPE_TINYINT), vs.dec8(299, 3, 2), 1, V},
        {"DEC8 2.99/TINYINT 3", vs.dec8(299, 3, 2), vs.integer(3, VAL_TYPE_TINYINT), -1, V},
        {"INTEGER 5/DEC8 5.00", five, vs.dec8(500, 3, 2), 0, V},
        {"DEC8 1.25/DEC8 1.30", vs.dec8(125, 3, 2), vs.dec8(130, 3, 2), -1, V},
        {"DEC8 1.25/DEC8 1.2500", vs.dec8(125, 3, 2), vs.dec8(12500, 12, 4), 0, V},
        {"DEC8 1.26/DEC8 1.2500", vs.dec8(126, 3, 2), vs.dec8(12500, 12, 4), 1, V},
        {"DEC 1.25/DEC8 1.25", vs.dec("1.25", 3, 2), vs.dec8(125, 3, 2), 0, V},
        {"DEC8 1.25/DEC 1.3", vs.dec8(125, 3, 2), vs.dec("1.3", 2, 1), -1, V},
        {"CHAR '1.5'/DEC8 1.50", vs.varchar("1.5"), vs.dec8(150, 3, 2), 0, V},
        {"DEC8 1.50/CHAR '1.4'", vs.dec8(150, 3, 2), vs.varchar("1.4"), 1, V},
        {"empty/DEC8", vs.varchar(""), vs.dec8(150, 3, 2), -1, LN},
        {"FLOAT 1.25/DEC8 1.25", vs.flt(1.25), vs.dec8(125, 3, 2), 0, V},
        {"DEC8 1.25/REAL 1.5", vs.dec8(125, 3, 2), vs.real(1.5f), -1, V},
        {"BINARY 00 07/DEC8 7", vs.raw(VAL_TYPE_BINARY, 2, 0, {0, 7}), vs.dec8(7, 1, 0), 0, V},
        {"DEC8 7/VARBINARY 08", vs.dec8(7, 1, 0), vs.raw(VAL_TYPE_VARBINARY, 2, 0, {8}), -1, V},
        {"DEC8 that is no value", vs.dec8(1000, 3, 0), five, -5, V},
        // Approximate numbers: the tolerances, NaN and infinities.
        {"FLOAT 1/1.0000000000000004", vs.flt(1.0), vs.flt(1.0000000000000004), 0, V},
        {"FLOAT 1/1.000000000000001", vs.flt(1.0), vs.flt(1.000000000000001), -1, V},
        {"FLOAT -1/-1.000000000000001", vs.flt(-1.0), vs.flt(-1.000000000000001), 1, V},
        {"FLOAT 0/-1e-300", vs.flt(0.0), vs.flt(-1e-300), 1, V},
        {"REAL 1/FLOAT 1.00000004", vs.real(1.0f), vs.flt(1.00000004), 0, V},
        {"REAL 1/FLOAT 1.00000006", vs.real(1.0f), vs.flt(1.00000006), -1, V},
        {"FLOAT 1.00000006/REAL 1", vs.flt(1.00000006), vs.real(1.0f), 1, V},
        {"REAL 0/FLOAT 4e-8", vs.real(0.0f), vs.flt(4e-8), 0, V},
        {"REAL 0/FLOAT 5e-8", vs.real(0.0f), vs.flt(5e-8), -1, V},
        {"REAL 1/REAL next", vs.real(1.0f), vs.real(std::nextafter(1.0f, 2.0f)), -1, V},
        {"INTEGER 16777217/REAL 16777216", vs.integer(16777217), vs.real(16777216.0f), 1, V},
        {"INTEGER 16777216/REAL 16777216", vs.integer(16777216), vs.real(16777216.0f), 0, V},
        {"BIGINT 2^53+1/FLOAT 2^53", vs.bigint(9007199254740993LL), vs.flt(9007199254740992.0), 0, V},
        {"REAL 0.1/DEC 0.1", vs.real(0.1f), vs.dec("0.1", 2, 1), 0, V},
        {"FLOAT 0.1/DEC 0.1", vs.flt(0.1), vs.dec("0.1", 2, 1), 0, V},
        {"FLOAT 2.5/'2.5'", vs.flt(2.5), vs.varchar("2.5"), 0, V},
        {"FLOAT NaN/FLOAT 1", vs.flt(nan), vs.flt(1.0), -5, V},
        {"INTEGER 1/FLOAT NaN", vs.integer(1), vs.flt(nan), -5, V},
        {"DEC 1/FLOAT NaN", vs.dec("1", 1, 0), vs.flt(nan), -5, V},
        {"REAL inf/REAL 1", vs.real(std::numeric_limits<float>::infinity()), vs.real(1.0f), -5, V},
        {"'1'/FLOAT -inf", vs.varchar("1"), vs.flt(-std::numeric_limits<double>::infinity()), -5, V},
        // Text, binary and dates.
        {"CHAR 'abc  '/VARCHAR 'ABC'", vs.text(VAL_TYPE_CHAR, 5, "abc"), vs.varchar("ABC"), 0, V},
        {"' a'/'a'", vs.varchar(" a"), vs.varchar("a"), -1, V},
        {"three blanks/empty", vs.varchar("   "), vs.varchar(""), 0, V},
        {"'a'/empty", vs.varchar("a"), vs.varchar(""), 1, V},
        {"'A'/'['", vs.varchar("A"), vs.varchar("["), 1, V},
        {"'ab'/'abc'", vs.varchar("ab"), vs.varchar("ABC"), -1, V},
        {"VARBINARY 01 02/BINARY 01 02 00 00", vs.raw(VAL_TYPE_VARBINARY, 4, 0, {1, 2}),
         vs.raw(VAL_TYPE_BINARY, 4, 0, {1, 2, 0, 0}), 0, V},
        {"VARBINARY 01 02/BINARY 01 02 00 01", vs.raw(VAL_TYPE_VARBINARY, 4, 0, {1, 2}),
         vs.raw(VAL_TYPE_BINARY, 4, 0, {1, 2, 0, 1}), -1, V},
        {"BINARY 01 02 00 01/VARBINARY 01 02", vs.raw(VAL_TYPE_BINARY, 4, 0, {1, 2, 0, 1}),
         vs.raw(VAL_TYPE_VARBINARY, 4, 0, {1, 2}), 1, V},
        {"varying CHAR 'ab'/BINARY 'ab  '", vs.text(VAL_TYPE_CHAR_VARYING, 4, "ab"),
         vs.raw(VAL_TYPE_BINARY, 4, 0, "ab  "), 0, V},
        {"BINARY 'ab' 00 00/varying CHAR 'ab'", vs.raw(VAL_TYPE_BINARY, 4, 0, {'a', 'b', 0, 0}),
         vs.text(VAL_TYPE_CHAR_VARYING, 4, "ab"), -1, V},
        {"varying CHAR 'ab'/BINARY 'ab!'", vs.text(VAL_TYPE_CHAR_VARYING, 4, "ab"),
         vs.raw(VAL_TYPE_BINARY, 3, 0, "ab!"), -1, V},
        {"DATE/TIMESTAMP midnight", date, vs.datetime(VAL_TYPE_TIMESTAMP, 2020, 1, 2), 0, V},
        {"DATE/TIMESTAMP a second on", date, vs.datetime(VAL_TYPE_TIMESTAMP, 2020, 1, 2, 0, 0, 1), -1, V},
        {"TIME/TIMESTAMP", vs.datetime(VAL_TYPE_TIME, 0, 0, 0, 5), vs.datetime(VAL_TYPE_TIMESTAMP, 1900, 1, 1, 5),
         0, V},
        {"'2020-01-02'/DATE", vs.varchar("2020-01-02"), date, 0, V},
        {"DATE/'2020-01-03'", date, vs.varchar("2020-01-03"), -1, V},
        {"'no date'/DATE", vs.varchar("no date"), date, -5, V},
        {"empty/DATE", vs.varchar(""), date, -1, LN},
        {"DATE/empty", date, vs.varchar(""), 1, LN},
        {"TIMESTAMP/'2020-01-02 10:00:00.5'", vs.datetime(VAL_TYPE_TIMESTAMP, 2020, 1, 2, 10, 0, 0, 500000),
         vs.varchar("2020-01-02 10:00:00.5"), 0, V},
        // TEXT read in row.
        {"TEXT 'abc'/VARCHAR 'ABC'", vs.lob(VAL_TYPE_TEXT, "abc"), vs.varchar("ABC"), 0, V},
        {"VARCHAR 'abd'/TEXT handle 'abc'", vs.varchar("abd"), vs.lob(VAL_TYPE_TEXT, "abc", true), 1, V},
        {"TEXT 'b'/TEXT 'a'", vs.lob(VAL_TYPE_TEXT, "b"), vs.lob(VAL_TYPE_TEXT, "a"), 1, V},
        {"TEXT 'a'/TEXT 'ab'", vs.lob(VAL_TYPE_TEXT, "a"), vs.lob(VAL_TYPE_TEXT, "ab"), -1, V},
        {"TEXT 'a' 00 'z'/TEXT 'a'", vs.lob(VAL_TYPE_TEXT, std::string("a\0z", 3)), vs.lob(VAL_TYPE_TEXT, "a"), 0,
         V},
        {"INTEGER 5/TEXT '5'", five, vs.lob(VAL_TYPE_TEXT, "5"), 0, V},
        {"TEXT '7'/INTEGER 5", vs.lob(VAL_TYPE_TEXT, "7"), five, 1, V},
        {"TEXT corrupt/VARCHAR", vs.raw(VAL_TYPE_TEXT, 0, 0, {1, 9, 0, 0, 0, 'a'}), vs.varchar("a"), -5, V},
        {"TEXT out of row, no hook", vs.raw(VAL_TYPE_TEXT, 0, 0, std::string(21, '\2')), vs.varchar("a"), -5, V},
    };
    // In-row TEXT compares as text up to an embedded zero, so 'a' 00 'z' equals 'a'. TEXT whose
    // stated length runs past its data, and out-of-row TEXT with no hook, give -5.
    check_rows(rows, sizeof rows / sizeof rows[0]);
}

// Intervals compare by total amount: 1-2 equals 0-14, and 1 day is above 86399 s. Year-month
// against day-time, or against a record of only 4 bytes, gives -5.
TEST(ValCompare, Intervals) {
    ValueSet vs;
    // Builds a YEAR TO MONTH(2) value; its type word sits both in scale and in the 12-byte record.
    auto ym = [&](i32 y, i32 m) {
        val_t* v = vs.dest(VAL_TYPE_INTERVAL_YM, 0, dtm_interval_type_make(DTM_IV_YEAR_TO_MONTH, 2, 0), 12);
        dtm_interval_ym_t r{y, m, v->scale};
        dtm_interval_ym_write(&r, v->data);
        v->data_len = 12;
        return v;
    };
    // Builds a DAY TO SECOND(2,6) value with only days and seconds set, in a 24-byte record; 30000
    // days still compare though DAY(2) would not hold them.
    auto dt = [&](i32 d, i32 s) {
        val_t* v = vs.dest(VAL_TYPE_INTERVAL_DT, 0, dtm_interval_type_make(DTM_IV_DAY_TO_SECOND, 2, 6), 24);
        dtm_interval_dt_t r{d, 0, 0, s, 0, v->scale};
        dtm_interval_dt_write(&r, v->data);
        v->data_len = 24;
        return v;
    };
    const cmp_row rows[] = {
        {"1-2/0-14", ym(1, 2), ym(0, 14), 0, V},
        {"1-2/1-3", ym(1, 2), ym(1, 3), -1, V},
        {"-1-0/0-1", ym(-1, 0), ym(0, 1), -1, V},
        {"1 day/86399 s", dt(1, 0), dt(0, 86399), 1, V},
        {"30000 days/1 day", dt(30000, 0), dt(1, 0), 1, V},
        {"year-month/day-time", ym(1, 0), dt(1, 0), -5, V},
        {"year-month/short data", ym(1, 0), vs.raw(VAL_TYPE_INTERVAL_YM, 0, 0x100, {1, 0, 0, 0}), -5, V},
    };
    check_rows(rows, sizeof rows / sizeof rows[0]);
    // The interval key comparators take a null outcome pointer; 'D' turns 5 s below 6 s into 1.
    EXPECT_EQ(val_key_compare_interval_ym(ym(2, 0), ym(1, 11), 'A', nullptr), 1);
    EXPECT_EQ(val_key_compare_interval_dt(dt(0, 5), dt(0, 6), 'D', nullptr), 1);
}

// Counts hook calls; HookGuard resets it.
int g_fetches;
// Checks that comparison fetches ask for VAL_LOB_FETCH_COMPARE_MAX characters without a caller
// buffer, and returns a new pool copy on each call.
char* fetch_hello(const val_t*, u32 max, char* buf, u32) {
    g_fetches++;
    EXPECT_EQ(max, VAL_LOB_FETCH_COMPARE_MAX);
    EXPECT_EQ(buf, nullptr);
    return mpool_strdup("hello");
}
// A hook whose every fetch yields no data.
char* fetch_nothing(const val_t*, u32, char*, u32) {
    g_fetches++;
    return nullptr;
}

// A LOB store that hands out a fixed text; every block it gives must come
// back (the leak checker sees one that does not).
struct HookGuard {
    // Installs the hook and resets the count; the destructor clears the hook when the scope ends,
    // even after failed expectations.
    explicit HookGuard(val_lob_fetch_hook_t h) {
        g_fetches = 0;
        val_lob_fetch_set_hook(h);
    }
    ~HookGuard() { val_lob_fetch_set_hook(nullptr); }
};

// Each out-of-row operand is fetched once per comparison: 1 + 1 + 2 + 1 = 5 fetches, loc/loc
// fetching twice. "hello" equals "HELLO" under case folding, "help" is above it since 'p' follows
// 'l', and "hello" is below "hello!", which 'D' reverses.
TEST(ValCompare, OutOfRowTextThroughTheHook) {
    ValueSet vs;
    // A 21-byte TEXT value filled by val_lob_locator_write is taken as out of row.
    val_t* loc = vs.dest(VAL_TYPE_TEXT, 0, 0, 21);
    val_lob_locator_write(loc, 1, 2, 3, 4, 5);
    {
        HookGuard hook(fetch_hello);
        EXPECT_EQ(val_compare(loc, vs.varchar("HELLO"), 'A', nullptr), 0);
        EXPECT_EQ(val_compare(vs.varchar("help"), loc, 'A', nullptr), 1);
        EXPECT_EQ(val_compare(loc, loc, 'A', nullptr), 0);
        EXPECT_EQ(val_compare(loc, vs.lob(VAL_TYPE_TEXT, "hello!"), 'D', nullptr), 1);
        EXPECT_EQ(g_fetches, 5);
        // In-row text never asks the store.
        EXPECT_EQ(val_compare(vs.lob(VAL_TYPE_TEXT, "a"), vs.varchar("a"), 'A', nullptr), 0);
        EXPECT_EQ(g_fetches, 5);
    }
    {
        HookGuard hook(fetch_nothing);
        // With no data from the store, every comparison involving the locator gives -5, through
        // val_compare and val_text_compare alike, with at least one fetch per call.
        EXPECT_EQ(val_compare(loc, vs.varchar("x"), 'A', nullptr), -5);
        EXPECT_EQ(val_compare(loc, vs.lob(VAL_TYPE_TEXT, "a"), 'A', nullptr), -5);
        EXPECT_EQ(val_text_compare(vs.varchar("x"), loc), -5);
        EXPECT_GE(g_fetches, 3);
    }
    EXPECT_EQ(val_lob_fetch(loc, 10, nullptr, 0), nullptr) << "no store: no data";
}

TEST(ValCompare, TypeTableCells) {
    // The asymmetric cells the dispatch depends on.
    EXPECT_EQ(val_compare_type(1, 19), 0);
    EXPECT_EQ(val_compare_type(19, 1), 1);
    EXPECT_EQ(val_compare_type(4, 19), 3);
    EXPECT_EQ(val_compare_type(19, 4), 4);
    // Types 5-7 against 17 or 18 take the left type's own code, while the reverse order always
    // gives 8.
    for (u32 i = 5; i <= 7; i++)
        for (u32 b = 17; b <= 18; b++) {
            EXPECT_EQ(val_compare_type(i, b), static_cast<i32>(i));
            EXPECT_EQ(val_compare_type(b, i), 8);
        }
    EXPECT_EQ(val_compare_type(8, 22), 9);
    EXPECT_EQ(val_compare_type(22, 8), 8);
    EXPECT_EQ(val_compare_type(17, 18), 18);
    EXPECT_EQ(val_compare_type(18, 17), 17);
    EXPECT_EQ(val_compare_type(19, 20), 20);
    EXPECT_EQ(val_compare_type(19, 21), 21);
    EXPECT_EQ(val_compare_type(20, 19), 0);
    EXPECT_EQ(val_compare_type(21, 19), 0);
    EXPECT_EQ(val_compare_type(5, 22), 22);
    EXPECT_EQ(val_compare_type(22, 5), 22);
    EXPECT_EQ(val_compare_type(14, 16), 16);
    EXPECT_EQ(val_compare_type(14, 15), 30);
    EXPECT_EQ(val_compare_type(12, 12), 30);
    // Codes past the 23-entry table on either side give 30.
    EXPECT_EQ(val_compare_type(23, 0), 30);
    EXPECT_EQ(val_compare_type(0, 53), 30);
    // Rows of BLOB and no type are all 30; every row and column holds only
    // codes of the table or 30.
    for (u32 c = 0; c < 23; c++) {
        EXPECT_EQ(val_compare_type(12, c), 30);
        EXPECT_EQ(val_compare_type(13, c), 30);
        for (u32 r = 0; r < 23; r++) {
            i32 e = val_compare_type(r, c);
            EXPECT_TRUE(e == 30 || (e >= 0 && e <= 22)) << r << "," << c;
        }
    }
}

TEST(ValCompare, ByTypeAndRoutines) {
    ValueSet vs;
    val_outcome_t oc = V;
    // The dispatch reads the right operand's code; the order byte is not
    // applied to -5.
    EXPECT_EQ(val_compare_by_type(vs.integer(1), vs.raw(VAL_TYPE_VARBIT, 8, 0, {1}), 'D', &oc), -5);
    EXPECT_EQ(val_compare_by_type(vs.integer(1), vs.integer(2), 'D', &oc), 1);
    // BLOB and REF on the right also give -5.
    EXPECT_EQ(val_compare_by_type(vs.integer(1), vs.lob(VAL_TYPE_BLOB, "a"), 'A', &oc), -5);
    EXPECT_EQ(val_compare_by_type(vs.integer(1), vs.raw(VAL_TYPE_REF, 0, 0, std::string(24, 'r')), 'A', &oc), -5);
    // Routines reached only by direct calls.
    EXPECT_EQ(val_compare_char(vs.datetime(VAL_TYPE_DATE, 2020, 1, 2), vs.varchar("2020-01-02"), &oc), 0);
    // val_compare_char reads the text as the left operand's type: a DATE parses '2020-01-02', but
    // a TIME does not.
    EXPECT_EQ(val_compare_char(vs.datetime(VAL_TYPE_TIME, 0, 0, 0, 10), vs.varchar("2020-01-02"), &oc), -5)
        << "a TIME takes no date-only text";
    oc = V;
    // Blank text against a DATE sorts as NULL below it, with outcome RN.
    EXPECT_EQ(val_compare_char(vs.datetime(VAL_TYPE_DATE, 2020, 1, 2), vs.varchar(" "), &oc), 1);
    EXPECT_EQ(oc, RN);
    // A BIT compares with bit text: '00' equals 0 and '01' is above it.
    EXPECT_EQ(val_compare_char(vs.integer(0, VAL_TYPE_BIT), vs.text(VAL_TYPE_CHAR, 4, "00"), &oc), 0);
    EXPECT_EQ(val_compare_char(vs.integer(0, VAL_TYPE_BIT), vs.varchar("01"), &oc), -1);
    EXPECT_EQ(val_compare_char(vs.integer(1, VAL_TYPE_BIT), vs.varchar(""), &oc), 1);
    // The leading integer is read after blanks and a sign, with trailing characters ignored: "
    // +299x" is 299, below 300.
    EXPECT_EQ(val_compare_char(vs.integer(300, VAL_TYPE_SMALLINT), vs.varchar("  +299x"), &oc), 1);
    EXPECT_EQ(val_compare_char(vs.integer(-300, VAL_TYPE_SMALLINT), vs.varchar("99999999999999999999999"), &oc), -1)
        << "the leading integer saturates";
    // An INTEGER needs the number to fit 32 bits: 4294967296 is 2^32, -5; a BIGINT compares and
    // gives -1.
    EXPECT_EQ(val_compare_char(vs.integer(5), vs.varchar("4294967296"), &oc), -5) << "no 32-bit fit";
    EXPECT_EQ(val_compare_char(vs.bigint(5), vs.varchar("4294967296"), &oc), -1);
    // DEC, DEC8 and REAL read the text as a decimal number; "2.5.1" is no number, -5.
    EXPECT_EQ(val_compare_char(vs.dec("2.5", 2, 1), vs.varchar("2.50"), &oc), 0);
    EXPECT_EQ(val_compare_char(vs.dec8(25, 2, 1), vs.varchar("2.6"), &oc), -1);
    EXPECT_EQ(val_compare_char(vs.real(2.5f), vs.varchar("2.5"), &oc), 0);
    EXPECT_EQ(val_compare_char(vs.flt(2.5), vs.varchar("2.5.1"), &oc), -5);
    EXPECT_EQ(val_compare_char(vs.raw(VAL_TYPE_VARBINARY, 4, 0, "ab"), vs.text(VAL_TYPE_CHAR_VARYING, 4, "ab"), &oc),
              0);
    EXPECT_EQ(val_compare_char(vs.lob(VAL_TYPE_BLOB, "a"), vs.varchar("a"), &oc), -5);
    oc = V;
    // Empty text against a DATE gives -1 with outcome LN.
    EXPECT_EQ(val_compare_datetime(vs.varchar(""), vs.datetime(VAL_TYPE_DATE, 2020, 1, 2), &oc), -1);
    EXPECT_EQ(oc, LN);
    EXPECT_EQ(val_compare_datetime(vs.integer(5), vs.datetime(VAL_TYPE_DATE, 2020, 1, 2), &oc), -1)
        << "another type unpacks to zeros";
    // val_compare_bit needs a BIT on the left; val_compare_integer reads a one-byte BINARY 01 as
    // 1.
    EXPECT_EQ(val_compare_bit(vs.raw(VAL_TYPE_BINARY, 1, 0, {1}), vs.integer(1, VAL_TYPE_BIT), &oc), -5);
    EXPECT_EQ(val_compare_integer(vs.raw(VAL_TYPE_BINARY, 1, 0, {1}), vs.integer(1), &oc), 0);
    EXPECT_EQ(val_compare_integer(vs.datetime(VAL_TYPE_DATE, 2020, 1, 2), vs.integer(1), &oc), -5);
    EXPECT_EQ(val_compare_dec(vs.datetime(VAL_TYPE_DATE, 2020, 1, 2), vs.dec("1", 1, 0), &oc), -5);
    // Nine bytes 01 00 00 00 00 00 00 00 00 read big-endian are 2^64 = 18446744073709551616, equal
    // to the DEC.
    EXPECT_EQ(val_compare_dec(vs.raw(VAL_TYPE_VARBINARY, 9, 0, {1, 0, 0, 0, 0, 0, 0, 0, 0}),
                              vs.dec("18446744073709551616", 20, 0), &oc),
              0);
    EXPECT_EQ(val_compare_real(vs.datetime(VAL_TYPE_DATE, 2020, 1, 2), vs.real(1), &oc), -5);
    EXPECT_EQ(val_compare_float(vs.integer(1), vs.real(1), &oc), -5) << "the right must be a FLOAT";
    EXPECT_EQ(val_compare_dec8(vs.datetime(VAL_TYPE_DATE, 2020, 1, 2), vs.dec8(1, 1, 0), &oc), -5);
    // Two packed DEC of one declared type compare by their bytes, others through the digit form.
    EXPECT_EQ(val_compare_dec(vs.dec("-12.5", 4, 1), vs.dec("-12.4", 4, 1), &oc), -1);
    EXPECT_EQ(val_compare_dec(vs.dec("-12.5", 4, 1), vs.dec("-12.50", 5, 2), &oc), 0);
    // Bytes FF FF do not unpack as a DEC, so -5.
    EXPECT_EQ(val_compare_dec(vs.raw(VAL_TYPE_DEC, 4, 1, {0xFF, 0xFF}), vs.dec("1", 4, 1), &oc), -5);
}

TEST(ValCompare, ScalarHelpers) {
    EXPECT_EQ(val_u8_compare(200, 100), 1);
    EXPECT_EQ(val_int32_compare(-1, 0), -1);
    EXPECT_EQ(val_int64_compare(INT64_MIN, INT64_MAX), -1);
    // The ratio test by signs.
    EXPECT_EQ(val_double_compare(1, -1), 1);
    EXPECT_EQ(val_double_compare(1, 0), 1);
    EXPECT_EQ(val_double_compare(0, 0), 0);
    // With a zero operand there is no band: 0 is below 1e-300.
    EXPECT_EQ(val_double_compare(0, 1e-300), -1);
    EXPECT_EQ(val_double_compare(-1, 0), -1);
    EXPECT_EQ(val_double_compare(-2, -1), -1);
    EXPECT_EQ(val_double_compare(-1, -2), 1);
    EXPECT_EQ(val_double_compare(1e300, 1e-300), 1) << "a ratio that overflows";
    // REAL compares within a band wide enough to take 1.00000004f as equal to 1.
    EXPECT_EQ(val_real_compare(1.0f, 1.00000004f), 0);
    EXPECT_EQ(val_int32_real_compare(3, 3.0f), 0);
    EXPECT_EQ(val_int64_real_compare(-3, -2.5f), -1);
    EXPECT_EQ(val_int32_float_compare(-3, -3.0000000000000004), 0);
    // INT64_MIN is exactly -2^63 as a double, so the two are equal.
    EXPECT_EQ(val_int64_float_compare(INT64_MIN, -9.223372036854775808e18), 0);
    EXPECT_EQ(val_real_double_compare(-1.0f, -1.00000006), 1);
    EXPECT_EQ(val_real_double_compare(-1.0f, 1), -1);
    EXPECT_EQ(val_real_double_compare(250.0f, 250.000004), 0) << "the band scales with the magnitude";
    // At 250 the band covers 0.000004 but not 0.00002, so 250.00002 is above.
    EXPECT_EQ(val_real_double_compare(250.0f, 250.00002), -1);
    // REAL 0 is above -5e-8 but equal to 4e-8, as in the FLOAT rows.
    EXPECT_EQ(val_real_double_compare(0.0f, -5e-8), 1);
    EXPECT_EQ(val_double_compare(std::nan(""), 1), -5);

    // make_dec builds a dec_t from digit text, precision and scale.
    dec_t d = make_dec("2147483647.5", 11, 1);
    EXPECT_EQ(val_int32_dec_compare(INT32_MAX, &d), -1);
    // The declared (12,1) does not matter: -2147483648 equals INT32_MIN.
    d = make_dec("-2147483648", 12, 1);
    EXPECT_EQ(val_int32_dec_compare(INT32_MIN, &d), 0);
    d = make_dec("0", 5, 2);
    EXPECT_EQ(val_int32_dec_compare(-1, &d), -1);
    EXPECT_EQ(val_int32_dec_compare(0, &d), 0);
    // 25 digits exceed any int64: both INT64_MAX and INT64_MIN are below the positive value, and
    // INT64_MIN is above the negative one.
    d = make_dec("12345678901234567890123.4", 25, 1);
    EXPECT_EQ(val_int64_dec_compare(INT64_MAX, &d), -1);
    EXPECT_EQ(val_int64_dec_compare(INT64_MIN, &d), -1);
    d = make_dec("-12345678901234567890123.4", 25, 1);
    EXPECT_EQ(val_int64_dec_compare(INT64_MIN, &d), 1);
    dec_t bad = d;
    // A precision of 60 is refused with -5.
    bad.precision = 60;
    EXPECT_EQ(val_int64_dec_compare(1, &bad), -5);

    // Precision 2, scale 1, value -5: -0.5, below 0. The value 5 is 0.5 and 10 is 1.0, which
    // equals 1.
    dec_scaled_t s{2, 1, -5};
    EXPECT_EQ(val_int64_dec8_compare(0, &s), 1);
    s.value = 5;
    EXPECT_EQ(val_int64_dec8_compare(0, &s), -1);
    s.value = 10;
    EXPECT_EQ(val_int64_dec8_compare(1, &s), 0);
    s.value = 100;
    EXPECT_EQ(val_int64_dec8_compare(1, &s), -5) << "100 does not fit (2,1)";
    // A zero length counts as all zero.
    u8 z[3] = {0, 0, 0};
    EXPECT_TRUE(val_bytes_all_zero(z, 3));
    z[2] = 1;
    EXPECT_FALSE(val_bytes_all_zero(z, 3));
    EXPECT_TRUE(val_bytes_all_zero(z, 0));
}

TEST(ValCompare, CharAndBinary) {
    ValueSet vs;
    EXPECT_EQ(val_char_compare(vs.varchar("abc"), vs.varchar("abc\t")), -1) << "only blanks trail";
    EXPECT_EQ(val_char_compare(vs.varchar("a b"), vs.varchar("ab")), -1) << "inner blanks count";
    EXPECT_EQ(val_char_compare(vs.varchar("\xe4"), vs.varchar("a")), 1) << "bytes unsigned, only ASCII folded";
    EXPECT_EQ(val_char_compare(vs.varchar("Z"), vs.varchar("z")), 0);
    // A NULL VARCHAR equals empty text here.
    EXPECT_EQ(val_char_compare(vs.sentinel(VAL_TYPE_VARCHAR, VAL_LEN_NULL), vs.varchar("")), 0);
    // Bytes compare unsigned, FF above 01, and trailing zero bytes are ignored, so 01 00 00 equals
    // 01.
    EXPECT_EQ(val_binary_compare(vs.raw(VAL_TYPE_BINARY, 2, 0, {0xFF}), vs.raw(VAL_TYPE_BINARY, 2, 0, {0x01})), 1);
    EXPECT_EQ(val_binary_compare(vs.raw(VAL_TYPE_VARBINARY, 3, 0, {1, 0, 0}), vs.raw(VAL_TYPE_VARBINARY, 1, 0, {1})),
              0);
    // A varying CHAR reads blank-padded to its declared length, then zeros.
    val_t* ab = vs.text(VAL_TYPE_CHAR_VARYING, 4, "ab");
    EXPECT_EQ(val_binary_compare(ab, vs.raw(VAL_TYPE_BINARY, 6, 0, {'a', 'b', ' ', ' ', 0, 0})), 0);
    EXPECT_EQ(val_binary_compare(ab, vs.raw(VAL_TYPE_BINARY, 6, 0, {'a', 'b', ' ', ' ', 0, 1})), -1);
    // The right side's third byte, a blank, matches the padding, but the right then ends where the
    // padding still has a blank: 1.
    EXPECT_EQ(val_binary_compare(ab, vs.raw(VAL_TYPE_BINARY, 3, 0, {'a', 'b', ' '})), 1)
        << "the right runs out inside the padding";
    // 0x1F is below the blank 0x20 that pads 'ab', so the left is above.
    EXPECT_EQ(val_binary_compare(ab, vs.raw(VAL_TYPE_BINARY, 3, 0, {'a', 'b', 0x1F})), 1);
}

TEST(ValKeyCompare, DirectAndSentinels) {
    ValueSet vs;
    val_outcome_t oc = 0;
    val_t* null_int = vs.sentinel(VAL_TYPE_INTEGER, VAL_LEN_NULL);
    val_t* min_int = vs.sentinel(VAL_TYPE_INTEGER, VAL_LEN_MIN);
    // Key comparators order sentinels as val_compare does: NULL above MIN, MIN never equal to
    // itself, MAX above values, and 'D' reversing every result.
    EXPECT_EQ(val_key_compare_integer(vs.integer(-2), vs.integer(1), 'A', &oc), -1);
    EXPECT_EQ(oc, V);
    EXPECT_EQ(val_key_compare_integer(vs.integer(-2), vs.integer(1), 'D', &oc), 1);
    EXPECT_EQ(val_key_compare_integer(null_int, null_int, 'D', &oc), 0);
    EXPECT_EQ(oc, BN);
    EXPECT_EQ(val_key_compare_integer(null_int, min_int, 'A', &oc), 1);
    EXPECT_EQ(oc, LN);
    EXPECT_EQ(val_key_compare_integer(null_int, min_int, 'D', &oc), -1);
    EXPECT_EQ(val_key_compare_integer(min_int, null_int, 'A', &oc), -1);
    EXPECT_EQ(oc, RN);
    EXPECT_EQ(val_key_compare_integer(vs.integer(1), null_int, 'A', &oc), 1);
    EXPECT_EQ(val_key_compare_integer(min_int, min_int, 'A', &oc), -1);
    EXPECT_EQ(val_key_compare_integer(vs.sentinel(VAL_TYPE_INTEGER, VAL_LEN_MAX), vs.integer(1), 'D', &oc), -1);
    EXPECT_EQ(val_key_compare_integer(vs.integer(1), vs.sentinel(VAL_TYPE_INTEGER, VAL_LEN_MAX), 'A', &oc), -1);
    EXPECT_EQ(val_key_compare_integer(vs.raw(VAL_TYPE_INTEGER, 0, 0, {1, 2, 3}),
                                      vs.raw(VAL_TYPE_INTEGER, 0, 0, {9, 9, 9}), 'A', &oc),
              0)
        << "lengths not the type's and no sentinel: no order";
    EXPECT_EQ(oc, V);
    EXPECT_EQ(val_key_compare_tinyint(vs.integer(-1, VAL_TYPE_TINYINT), vs.integer(1, VAL_TYPE_TINYINT), 'A', &oc),
              -1);
    EXPECT_EQ(val_key_compare_smallint(vs.integer(-300, VAL_TYPE_SMALLINT), vs.integer(2, VAL_TYPE_SMALLINT), 'A',
                                       &oc),
              -1);
    EXPECT_EQ(val_key_compare_bigint(vs.bigint(INT64_MIN), vs.bigint(INT64_MAX), 'A', &oc), -1);
    // Approximate keys by the sign of the difference, no tolerance.
    EXPECT_EQ(val_key_compare_float(vs.flt(1.0), vs.flt(1.0000000000000004), 'A', &oc), -1);
    // -0 and +0 compare equal by the sign of their difference.
    EXPECT_EQ(val_key_compare_real(vs.real(-0.0f), vs.real(0.0f), 'A', &oc), 0);
    EXPECT_EQ(val_key_compare_real(vs.real(2.0f), vs.real(1.0f), 'D', &oc), -1);
    // NaN gives -5 in either order.
    EXPECT_EQ(val_key_compare_float(vs.flt(std::nan("")), vs.flt(1.0), 'D', &oc), -5);
    // DEC through the digit strings, whatever the declared precision.
    EXPECT_EQ(val_key_compare_dec(vs.dec("1.50", 5, 2), vs.dec("1.5", 2, 1), 'A', &oc), 0);
    EXPECT_EQ(val_key_compare_dec(vs.dec("-1.5", 2, 1), vs.dec("1", 3, 0), 'A', &oc), -1);
    // Bytes that do not unpack as a DEC give -5, and a NULL DEC sorts below 1.
    EXPECT_EQ(val_key_compare_dec(vs.raw(VAL_TYPE_DEC, 2, 0, {0xEE, 0xEE}), vs.dec("1", 2, 0), 'A', &oc), -5);
    EXPECT_EQ(val_key_compare_dec(vs.sentinel(VAL_TYPE_DEC, VAL_LEN_NULL), vs.dec("1", 2, 0), 'A', &oc), -1);
    // CHAR padding and letter case are ignored in key order; empty text is below 'a', so 'D' gives
    // 1.
    EXPECT_EQ(val_key_compare_char(vs.text(VAL_TYPE_CHAR, 10, "Abc"), vs.varchar("abc"), 'A', &oc), 0);
    EXPECT_EQ(val_key_compare_char(vs.varchar(""), vs.varchar("a"), 'D', &oc), 1);
    // DATE, TIME and TIMESTAMP keys compare field by field down to microseconds: ...05.000006 is
    // below ...05.000007.
    EXPECT_EQ(val_key_compare_date(vs.datetime(VAL_TYPE_DATE, 2020, 1, 2), vs.datetime(VAL_TYPE_DATE, 2019, 12, 31),
                                   'A', &oc),
              1);
    EXPECT_EQ(val_key_compare_time(vs.datetime(VAL_TYPE_TIME, 0, 0, 0, 1), vs.datetime(VAL_TYPE_TIME, 0, 0, 0, 2),
                                   'A', &oc),
              -1);
    EXPECT_EQ(val_key_compare_timestamp(vs.datetime(VAL_TYPE_TIMESTAMP, 2020, 1, 2, 3, 4, 5, 6),
                                        vs.datetime(VAL_TYPE_TIMESTAMP, 2020, 1, 2, 3, 4, 5, 7), 'A', &oc),
              -1);
    // One function pointer per key column.
    val_key_compare_fn fn = val_key_compare_integer;
    EXPECT_EQ(fn(vs.integer(3), vs.integer(3), 'A', &oc), 0);
    // val_compare has the same signature, so it serves as a generic column comparator across
    // types, here INTEGER 3 against BIGINT 4.
    fn = val_compare;
    EXPECT_EQ(fn(vs.integer(3), vs.bigint(4), 'A', &oc), -1);
}

// Same-type exact values: the comparison is an order (antisymmetric, and
// key and general comparisons agree).
TEST(ValCompare, OrderOfOneType) {
    ValueSet vs;
    // Listed in ascending order, so comparing positions gives the expected sign for every pair,
    // all stored as DEC(6,2).
    const char* texts[] = {"-10", "-1.5", "-0.01", "0", "0.01", "1", "1.50", "9.99", "10"};
    std::vector<val_t*> decs;
    for (const char* t : texts) decs.push_back(vs.dec(t, 6, 2));
    for (size_t i = 0; i < decs.size(); i++)
        for (size_t j = 0; j < decs.size(); j++) {
            // Every ordered pair is checked both ways, so a sign mismatch in either direction
            // shows up.
            int want = i < j ? -1 : i > j ? 1 : 0;
            EXPECT_EQ(val_compare(decs[i], decs[j], 'A', nullptr), want) << texts[i] << " " << texts[j];
            EXPECT_EQ(val_key_compare_dec(decs[i], decs[j], 'A', nullptr), want) << texts[i] << " " << texts[j];
        }
}

}  // namespace
