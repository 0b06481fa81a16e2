/*
 * Tests that type names and type codes map to ODBC type codes for ODBC versions 2 and 3, and to
 * column sizes and scales. It also tests which type codes count as not text and two maps between
 * pairs of codes. Name lookup ignores letter case. A name missing from the tables gives the ODBC
 * code 1 and the type code VAL_TYPE_CHAR, while a null name gives the type code 0. Mapping by type
 * code also needs the name for decimal and floating-point codes, and the interval type word for
 * interval codes.
 */
#include <gtest/gtest.h>

#include <string>

#include "dtm/dtm_interval.h"
#include "util/util_typename.h"
#include "val/val_type.h"

namespace {

// Interval type words of each kind, with leading precision 2 and 3
// fraction digits.
u32 iv(u32 kind) { return dtm_interval_type_make(kind, 2, 3); }

// One name with the ODBC codes expected for versions 2 and 3 and the type code expected for the
// same name.
struct NameRow {
    const char* name;
    i32 odbc2, odbc3;
    i32 code;
};

// Every name of the tables, in varied letter case, with its ODBC codes for
// versions 2 and 3 and its type code.
const NameRow kNames[] = {
    {"char", 1, 1, VAL_TYPE_CHAR},
    {"Charactor", 1, 1, VAL_TYPE_CHAR},
    {"VARCHAR", 12, 12, VAL_TYPE_VARCHAR},
    {"bit", -7, -7, VAL_TYPE_BIT},
    {"VARBIT", 1, 1, VAL_TYPE_VARBIT},
    {"TinyInt", -6, -6, VAL_TYPE_TINYINT},
    {"BYTE", -6, -6, VAL_TYPE_CHAR},
    {"SMALLINT", 5, 5, VAL_TYPE_SMALLINT},
    {"INT", 4, 4, VAL_TYPE_INTEGER},
    {"integer", 4, 4, VAL_TYPE_INTEGER},
    {"BIGINT", -5, -5, VAL_TYPE_BIGINT},
    {"DEC", 3, 3, VAL_TYPE_DEC},
    {"decimal", 3, 3, VAL_TYPE_DEC},
    {"NUMERIC", 2, 2, VAL_TYPE_DEC},
    {"NUMBER", 1, 1, VAL_TYPE_CHAR},  // a decimal by code only
    {"MONEY", 3, 3, VAL_TYPE_DEC},
    {"REAL", 7, 7, VAL_TYPE_REAL},
    {"FLOAT", 6, 6, VAL_TYPE_REAL},
    {"DOUBLE", 8, 8, VAL_TYPE_FLOAT},
    {"double precision", 8, 8, VAL_TYPE_FLOAT},
    {"date", 9, 91, VAL_TYPE_DATE},
    {"TIME", 10, 92, VAL_TYPE_TIME},
    {"TIMESTAMP", 11, 93, VAL_TYPE_TIMESTAMP},
    {"DATETIME", 11, 93, VAL_TYPE_TIMESTAMP},
    {"BINARY", -2, -2, VAL_TYPE_BINARY},
    {"VARBINARY", -3, -3, VAL_TYPE_VARBINARY},
    {"IMAGE", -4, -4, VAL_TYPE_BLOB},
    {"BLOB", -4, -4, VAL_TYPE_BLOB},
    {"LONGVARBINARY", -4, -4, VAL_TYPE_CHAR},
    {"TEXT", -1, -1, VAL_TYPE_TEXT},
    {"CLOB", -1, -1, VAL_TYPE_TEXT},
    {"LONGVARCHAR", -1, -1, VAL_TYPE_CHAR},
    {"INTERVAL YEAR", -80, 101, VAL_TYPE_INTERVAL_YM},
    {"INTERVAL MONTH", -81, 102, VAL_TYPE_INTERVAL_YM},
    {"INTERVAL DAY", -82, 103, VAL_TYPE_INTERVAL_DT},
    {"interval hour", -83, 104, VAL_TYPE_INTERVAL_DT},
    {"INTERVAL MINUTE", -84, 105, VAL_TYPE_INTERVAL_DT},
    {"INTERVAL SECOND", -85, 106, VAL_TYPE_INTERVAL_DT},
    {"INTERVAL YEAR() TO MONTH", -86, 107, VAL_TYPE_INTERVAL_YM},
    {"INTERVAL DAY() TO HOUR", -87, 108, VAL_TYPE_INTERVAL_DT},
    {"INTERVAL DAY() TO MINUTE", -88, 109, VAL_TYPE_INTERVAL_DT},
    {"INTERVAL DAY() TO SECOND", -89, 110, VAL_TYPE_INTERVAL_DT},
    {"INTERVAL HOUR() TO MINUTE", -90, 111, VAL_TYPE_INTERVAL_DT},
    {"INTERVAL HOUR() TO SECOND", -91, 112, VAL_TYPE_INTERVAL_DT},
    {"INTERVAL MINUTE() TO SECOND", -92, 113, VAL_TYPE_INTERVAL_DT},
    {"VARCHAR2", 1, 1, VAL_TYPE_CHAR},
    {"", 1, 1, VAL_TYPE_CHAR},
    {"INTERVAL YEAR TO MONTH", 1, 1, VAL_TYPE_CHAR},
};

// A version of 0 gives the same answer as version 2. Only date, time and interval names differ
// between the versions. The ODBC code and the type code come from separate lookups: BYTE, NUMBER,
// LONGVARBINARY and LONGVARCHAR have an ODBC code of their own but the type code VAL_TYPE_CHAR.
// "INTERVAL YEAR TO MONTH" without "()" is not found, and neither are "VARCHAR2" or the empty
// name.
TEST(TypeNames, OdbcCodesAndTypeCodesByName) {
    for (const NameRow& r : kNames) {
        EXPECT_EQ(util_type_name_to_odbc(r.name, 2), r.odbc2) << r.name;
        EXPECT_EQ(util_type_name_to_odbc(r.name, 3), r.odbc3) << r.name;
        EXPECT_EQ(util_type_name_to_odbc(r.name, 0), r.odbc2) << r.name;
        EXPECT_EQ(util_type_name_to_code(r.name), r.code) << r.name;
    }
    EXPECT_EQ(util_type_name_to_odbc(nullptr, 3), 1);
    EXPECT_EQ(util_type_name_to_code(nullptr), 0);
}

// Decimal codes decide by name: DECIMAL, DEC, NUMBER or MONEY give 3, NUMERIC gives 2, and any
// other name or null gives 1. VAL_TYPE_REAL and VAL_TYPE_FLOAT also go by name: REAL gives 7,
// FLOAT 6, and DOUBLE or DOUBLE PRECISION 8. The type word is 0 for codes other than intervals.
TEST(TypeNames, OdbcCodesByTypeCode) {
    struct Case {
        u32 code;
        const char* name;
        u32 word;
        i32 odbc2, odbc3;
    } cases[] = {
        {VAL_TYPE_CHAR, nullptr, 0, 1, 1},
        {VAL_TYPE_CHAR_VARYING, nullptr, 0, 1, 1},
        {VAL_TYPE_VARCHAR, nullptr, 0, 12, 12},
        {VAL_TYPE_BIT, nullptr, 0, -7, -7},
        {VAL_TYPE_VARBIT, nullptr, 0, 1, 1},
        {VAL_TYPE_TINYINT, nullptr, 0, -6, -6},
        {VAL_TYPE_SMALLINT, nullptr, 0, 5, 5},
        {VAL_TYPE_INTEGER, nullptr, 0, 4, 4},
        {VAL_TYPE_BIGINT, nullptr, 0, -5, -5},
        {VAL_TYPE_DEC, "DECIMAL", 0, 3, 3},
        {VAL_TYPE_DEC, "dec", 0, 3, 3},
        {VAL_TYPE_DEC8, "NUMBER", 0, 3, 3},
        {VAL_TYPE_DEC, "MONEY", 0, 3, 3},
        {VAL_TYPE_DEC8, "numeric", 0, 2, 2},
        {VAL_TYPE_DEC, "INTEGER", 0, 1, 1},
        {VAL_TYPE_DEC, nullptr, 0, 1, 1},
        {VAL_TYPE_REAL, "REAL", 0, 7, 7},
        {VAL_TYPE_FLOAT, "REAL", 0, 7, 7},
        {VAL_TYPE_REAL, "float", 0, 6, 6},
        {VAL_TYPE_FLOAT, "DOUBLE", 0, 8, 8},
        {VAL_TYPE_REAL, "DOUBLE PRECISION", 0, 8, 8},
        {VAL_TYPE_FLOAT, "DEC", 0, 1, 1},
        {VAL_TYPE_BLOB, nullptr, 0, -4, -4},
        {VAL_TYPE_NONE, nullptr, 0, 1, 1},
        {VAL_TYPE_DATE, nullptr, 0, 9, 91},
        {VAL_TYPE_TIME, nullptr, 0, 10, 92},
        {VAL_TYPE_TIMESTAMP, nullptr, 0, 11, 93},
        {VAL_TYPE_BINARY, nullptr, 0, -2, -2},
        {VAL_TYPE_VARBINARY, nullptr, 0, -3, -3},
        {VAL_TYPE_TEXT, nullptr, 0, -1, -1},
        {VAL_TYPE_NULL, nullptr, 0, 1, 1},
        {VAL_TYPE_ANY, nullptr, 0, 1, 1},
        // Intervals go by the kind in the type word, whichever interval code.
        {VAL_TYPE_INTERVAL_YM, nullptr, iv(DTM_IV_YEAR), -80, 101},
        {VAL_TYPE_INTERVAL_YM, nullptr, iv(DTM_IV_YEAR_TO_MONTH), -86, 107},
        {VAL_TYPE_INTERVAL_YM, nullptr, iv(DTM_IV_MONTH), -81, 102},
        {VAL_TYPE_INTERVAL_DT, nullptr, iv(DTM_IV_DAY), -82, 103},
        {VAL_TYPE_INTERVAL_DT, nullptr, iv(DTM_IV_DAY_TO_HOUR), -87, 108},
        {VAL_TYPE_INTERVAL_DT, nullptr, iv(DTM_IV_DAY_TO_MINUTE), -88, 109},
        {VAL_TYPE_INTERVAL_DT, nullptr, iv(DTM_IV_DAY_TO_SECOND), -89, 110},
        {VAL_TYPE_INTERVAL_DT, nullptr, iv(DTM_IV_HOUR), -83, 104},
        {VAL_TYPE_INTERVAL_DT, nullptr, iv(DTM_IV_HOUR_TO_MINUTE), -90, 111},
        {VAL_TYPE_INTERVAL_DT, nullptr, iv(DTM_IV_HOUR_TO_SECOND), -91, 112},
        {VAL_TYPE_INTERVAL_DT, nullptr, iv(DTM_IV_MINUTE), -84, 105},
        {VAL_TYPE_INTERVAL_DT, nullptr, iv(DTM_IV_MINUTE_TO_SECOND), -92, 113},
        {VAL_TYPE_INTERVAL_DT, nullptr, iv(DTM_IV_SECOND), -85, 106},
        {VAL_TYPE_INTERVAL_YM, nullptr, iv(DTM_IV_SECOND), -85, 106},
        {VAL_TYPE_INTERVAL_DT, nullptr, iv(13), 1, 1},
        {VAL_TYPE_INTERVAL_DT, nullptr, iv(200), 1, 1},
    };
    // Each case is checked for both versions. The failure message prints the code and, when
    // present, the name.
    for (const Case& c : cases) {
        EXPECT_EQ(util_type_code_to_odbc(c.code, c.name, c.word, 2), c.odbc2) << c.code << " " << (c.name ? c.name : "");
        EXPECT_EQ(util_type_code_to_odbc(c.code, c.name, c.word, 3), c.odbc3) << c.code << " " << (c.name ? c.name : "");
    }
}

// Character, binary, text and decimal names report the stored length as the column size. Integer
// names have fixed sizes of 3, 5, 10 and 19, REAL has 24, FLOAT and DOUBLE have 53, and DATE has
// 10. TIME is 8, plus one for the point and the fraction digits: 8 + 1 + 3 = 12. TIMESTAMP is 19,
// or 19 + 1 + 6 = 26 with six fraction digits, and DATETIME is 26 either way. Names without a
// scale give -2, integer names give 0, and decimal, time and timestamp names use the type word as
// the scale. BYTE has size 3 but scale -2. For seconds intervals the scale is the 3 fraction
// digits in iv. Unknown names keep the length and give -2.
TEST(TypeNames, ColumnSizesAndDigits) {
    struct Case {
        const char* name;
        u32 length, fraction;
        i32 size;
        u32 word;
        i32 scale;
    } cases[] = {
        {"CHAR", 17, 0, 17, 5, -2},
        {"VARCHAR", 40, 0, 40, 0, -2},
        {"DECIMAL", 12, 0, 12, 4, 4},
        {"DEC", 12, 0, 12, 2, 2},
        {"NUMERIC", 9, 0, 9, 3, 3},
        {"MONEY", 19, 0, 19, 4, 4},
        {"BINARY", 8, 0, 8, 0, -2},
        {"VARBINARY", 100, 0, 100, 0, -2},
        {"BLOB", 5000, 0, 5000, 0, -2},
        {"CLOB", 6000, 0, 6000, 0, -2},
        {"LONGVARCHAR", 70, 0, 70, 0, -2},
        {"TINYINT", 1, 0, 3, 0, 0},
        {"BYTE", 1, 0, 3, 0, -2},
        {"SMALLINT", 2, 0, 5, 0, 0},
        {"INT", 4, 0, 10, 0, 0},
        {"INTEGER", 4, 0, 10, 0, 0},
        {"BIGINT", 8, 0, 19, 0, 0},
        {"REAL", 4, 0, 24, 0, -2},
        {"FLOAT", 8, 0, 53, 0, -2},
        {"DOUBLE", 8, 0, 53, 0, -2},
        {"DOUBLE PRECISION", 8, 0, 53, 0, -2},
        {"DATE", 3, 0, 10, 0, 0},
        {"TIME", 5, 0, 8, 3, 3},
        {"TIME", 5, 3, 12, 3, 3},
        {"timestamp", 8, 0, 19, 6, 6},
        {"TIMESTAMP", 8, 6, 26, 6, 6},
        {"DATETIME", 8, 0, 26, 6, 6},
        {"BIT", 1, 0, 1, 0, 0},
        {"INTERVAL YEAR", 12, 0, 20, iv(DTM_IV_YEAR), 0},
        {"INTERVAL MONTH", 12, 0, 19, iv(DTM_IV_MONTH), 0},
        {"INTERVAL DAY", 24, 0, 18, iv(DTM_IV_DAY), 0},
        {"INTERVAL HOUR", 24, 0, 18, iv(DTM_IV_HOUR), 0},
        {"INTERVAL MINUTE", 24, 0, 20, iv(DTM_IV_MINUTE), 0},
        {"INTERVAL SECOND", 24, 0, 20, iv(DTM_IV_SECOND), 3},
        {"INTERVAL YEAR() TO MONTH", 12, 0, 32, iv(DTM_IV_YEAR_TO_MONTH), 0},
        {"INTERVAL DAY() TO HOUR", 24, 0, 29, iv(DTM_IV_DAY_TO_HOUR), 0},
        {"INTERVAL DAY() TO MINUTE", 24, 0, 32, iv(DTM_IV_DAY_TO_MINUTE), 0},
        {"INTERVAL DAY() TO SECOND", 24, 0, 35, iv(DTM_IV_DAY_TO_SECOND), 3},
        {"INTERVAL HOUR() TO MINUTE", 24, 0, 31, iv(DTM_IV_HOUR_TO_MINUTE), 0},
        {"INTERVAL HOUR() TO SECOND", 24, 0, 34, iv(DTM_IV_HOUR_TO_SECOND), 3},
        {"INTERVAL MINUTE() TO SECOND", 24, 0, 33, iv(DTM_IV_MINUTE_TO_SECOND), 3},
        {"NUMBER", 7, 0, 7, 2, -2},
        {"SOMETHING", 7, 0, 7, 2, -2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(util_type_name_to_col_size(c.name, c.length, c.fraction), c.size) << c.name << " " << c.fraction;
        EXPECT_EQ(util_type_name_to_scale(c.name, c.word), c.scale) << c.name;
    }
    // A null name falls back the same way as an unknown one.
    EXPECT_EQ(util_type_name_to_col_size(nullptr, 7, 0), 7);
    EXPECT_EQ(util_type_name_to_scale(nullptr, 7), -2);

    // By code, TIME gives 15 where the name path gives 8, whatever the length is. CHAR, DEC and
    // VARBINARY pass the length through. An interval with the unknown kind 13 also falls back to
    // the length 9.
    struct CodeCase {
        u32 code, length, word;
        i32 size;
    } by_code[] = {
        {VAL_TYPE_BIT, 9, 0, 1},          {VAL_TYPE_TINYINT, 9, 0, 3},
        {VAL_TYPE_SMALLINT, 9, 0, 5},     {VAL_TYPE_INTEGER, 9, 0, 10},
        {VAL_TYPE_DATE, 9, 0, 10},        {VAL_TYPE_BIGINT, 9, 0, 19},
        {VAL_TYPE_REAL, 9, 0, 24},        {VAL_TYPE_FLOAT, 9, 0, 53},
        {VAL_TYPE_TIME, 9, 0, 15},        {VAL_TYPE_TIMESTAMP, 9, 0, 26},
        {VAL_TYPE_CHAR, 9, 0, 9},         {VAL_TYPE_DEC, 12, 0, 12},
        {VAL_TYPE_VARBINARY, 300, 0, 300}, {VAL_TYPE_INTERVAL_YM, 9, iv(DTM_IV_MONTH), 19},
        {VAL_TYPE_INTERVAL_YM, 9, iv(DTM_IV_YEAR_TO_MONTH), 32},
        {VAL_TYPE_INTERVAL_DT, 9, iv(DTM_IV_DAY_TO_SECOND), 35},
        {VAL_TYPE_INTERVAL_DT, 9, iv(DTM_IV_SECOND), 20},
        {VAL_TYPE_INTERVAL_DT, 9, iv(DTM_IV_HOUR_TO_MINUTE), 31},
        {VAL_TYPE_INTERVAL_DT, 9, iv(13), 9},
    };
    for (const CodeCase& c : by_code) EXPECT_EQ(util_type_code_to_col_size(c.code, c.length, c.word), c.size) << c.code;
}

// Among codes 0 to 59, exactly the listed ones count as not text. map1 swaps 56 with 57, 58 with
// 101, and 59 with 100. map2 swaps 58 with 59 and 100 with 101, and keeps 56, 57 and 71 as they
// are. Any other code gives -1.
TEST(TypeNames, NotTextAndCodePairs) {
    for (u32 code = 0; code < 60; code++) {
        bool not_text = (code >= 3 && code <= 11) || code == 14 || code == 15 || code == 16 || code == 20 ||
                        code == 21 || code == 22 || code == 53;
        EXPECT_EQ(util_type_is_not_text(code), not_text ? 1 : 0) << code;
    }
    struct Pair {
        u16 code;
        i32 map1, map2;
    } pairs[] = {
        {56, 57, 56}, {57, 56, 57}, {58, 101, 59}, {59, 100, 58}, {71, -1, 71},
        {100, 59, 101}, {101, 58, 100}, {0, -1, -1}, {55, -1, -1}, {102, -1, -1}, {65535, -1, -1},
    };
    for (const Pair& p : pairs) {
        EXPECT_EQ(util_code_pair_map1(p.code), p.map1) << p.code;
        EXPECT_EQ(util_code_pair_map2(p.code), p.map2) << p.code;
    }
}

}  // namespace
