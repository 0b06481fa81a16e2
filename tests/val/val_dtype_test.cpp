/*
 * Tests the type descriptor rules: the result type of two operand types, the merge and union of
 * two types, and the display length, precision and equality tests of single descriptors. Each
 * table-driven test builds descriptors with T, runs one rule, and compares code, length and scale
 * through expect_type. Flag and extra are checked separately, only where a case depends on them.
 * NON_VARCHAR2_LEN lives in the process-wide ini_params, so tests that depend on it set it through
 * the NonVarchar2Len guard, which puts the old value back when the test ends.
 */
#include "val/val_dtype.h"

#include <gtest/gtest.h>

#include "dtm/dtm_interval.h"
#include "ini/ini.h"

namespace {

// Fields go in the order code, length, scale, flag, extra, and any left off are zero, so
// T(VAL_TYPE_DEC, 5, 2) is DEC(5,2) with flag and extra 0.
dtype_t T(u32 code, u32 length = 0, u32 scale = 0, u32 flag = 0, u32 extra = 0) {
    return dtype_t{code, length, scale, flag, extra};
}

// Compares only code, length and scale, so tests that care about flag or extra check them on their
// own.
void expect_type(const dtype_t& d, u32 code, u32 length, u32 scale, const char* what) {
    EXPECT_EQ(d.code, code) << what;
    EXPECT_EQ(d.length, length) << what;
    EXPECT_EQ(d.scale, scale) << what;
}

// NON_VARCHAR2_LEN set for one test and put back after it.
struct NonVarchar2Len {
    // The default member initializer runs before the constructor body, so the old value is saved
    // before it is overwritten. Guards are destroyed in reverse order, so two guards in one test
    // still leave the first saved value in place.
    u32 saved = ini_params.non_varchar2_len;
    explicit NonVarchar2Len(u32 v) { ini_params.non_varchar2_len = v; }
    ~NonVarchar2Len() { ini_params.non_varchar2_len = saved; }
};

// Each case runs once; the expected type is the same whichever fields the output held before the
// call.
TEST(DtypeResultType, OperandPairsGiveTheirResultTypes) {
    struct {
        dtype_t l, r;
        u32 code, length, scale;
        const char* what;
    } cases[] = {
        {T(VAL_TYPE_INTEGER, 4), T(VAL_TYPE_CHAR, 5), VAL_TYPE_VARCHAR, 10, 0, "INTEGER, CHAR(5)"},
        {T(VAL_TYPE_DEC, 5, 2), T(VAL_TYPE_CHAR, 3), VAL_TYPE_VARCHAR, 40, 0, "DEC counts 40 characters"},
        {T(VAL_TYPE_DEC, 30, 10), T(VAL_TYPE_DEC, 30, 20), VAL_TYPE_DEC, 38, 18, "excess digits off the scale"},
        {T(VAL_TYPE_INTEGER, 4), T(VAL_TYPE_BIGINT, 8), VAL_TYPE_BIGINT, 8, 0, "INTEGER, BIGINT"},
        {T(VAL_TYPE_SMALLINT, 2), T(VAL_TYPE_DEC, 4, 1), VAL_TYPE_DEC, 5, 1, "SMALLINT, DEC(4,1)"},
        {T(VAL_TYPE_DEC8, 18, 4), T(VAL_TYPE_DEC8, 10, 2), VAL_TYPE_DEC, 18, 4, "two DEC8 as DECs"},
        {T(VAL_TYPE_INTEGER, 4), T(VAL_TYPE_DEC8, 10, 2), VAL_TYPE_DEC, 10, 2, "DEC8 counts its precision"},
        {T(VAL_TYPE_CHAR, 1), T(VAL_TYPE_DEC8, 18, 0), VAL_TYPE_VARCHAR, 20, 0, "DEC8 counts 20 characters"},
        {T(VAL_TYPE_DEC, 20, 5), T(VAL_TYPE_DEC8, 18, 18), VAL_TYPE_DEC, 33, 18, "DEC with DEC8"},
        {T(VAL_TYPE_TIME, 5, 3), T(VAL_TYPE_TIMESTAMP, 8, 6), VAL_TYPE_TIMESTAMP, 8, 6, "TIME, TIMESTAMP"},
        {T(VAL_TYPE_DATE, 3), T(VAL_TYPE_TIMESTAMP, 8, 2), VAL_TYPE_TIMESTAMP, 8, 2, "DATE, TIMESTAMP"},
        {T(VAL_TYPE_INTERVAL_YM, 12, 102), T(VAL_TYPE_INTERVAL_YM, 12, 406), VAL_TYPE_INTERVAL_YM, 12,
         DTM_IV_TYPE_YM_DEFAULT, "two year-month intervals"},
        {T(VAL_TYPE_INTERVAL_DT, 24, 0x300), T(VAL_TYPE_INTERVAL_DT, 24, 1686), VAL_TYPE_INTERVAL_DT, 24,
         DTM_IV_TYPE_DT_DEFAULT, "two day-time intervals"},
        {T(VAL_TYPE_BINARY, 10), T(VAL_TYPE_VARBINARY, 30), VAL_TYPE_VARBINARY, 30, 0, "binary lengths"},
        {T(VAL_TYPE_INTEGER, 4), T(VAL_TYPE_VARBINARY, 7), VAL_TYPE_VARBINARY, 7, 0, "integer with binary"},
        {T(VAL_TYPE_DEC, 5, 1), T(VAL_TYPE_VARBINARY, 6), VAL_TYPE_VARBINARY, 6, 0, "DEC, VARBINARY"},
        {T(VAL_TYPE_BINARY, 4), T(VAL_TYPE_DEC8, 10, 2), VAL_TYPE_BINARY, 10, 0, "BINARY, DEC8"},
        {T(VAL_TYPE_TEXT), T(VAL_TYPE_INTEGER, 4), VAL_TYPE_VARCHAR, 8188, 0, "TEXT, INTEGER"},
        {T(VAL_TYPE_BLOB, 100), T(VAL_TYPE_BLOB, 7), VAL_TYPE_BLOB, 100, 0, "BLOB, BLOB by equality"},
        {T(VAL_TYPE_BIT, 1), T(VAL_TYPE_REAL, 4), VAL_TYPE_REAL, 4, 0, "BIT, REAL"},
    };
    for (const auto& c : cases) {
        // The output starts as 99s with flag 1, so a passing case shows that code, length and
        // scale were each written, not left over.
        dtype_t out = T(99, 99, 99, 1);
        ASSERT_EQ(dtype_result_type(&c.l, &c.r, &out), 0) << c.what;
        expect_type(out, c.code, c.length, c.scale, c.what);
    }
}

// A refused pair returns DTYPE_ERR_COMBINE and still resets the output, whatever it held before.
TEST(DtypeResultType, TypesThatDoNotCombineAreRefused) {
    struct {
        dtype_t l, r;
        const char* what;
    } cases[] = {
        {T(VAL_TYPE_DATE, 3), T(VAL_TYPE_TIME, 5), "DATE, TIME"},
        {T(VAL_TYPE_BLOB), T(VAL_TYPE_INTEGER, 4), "BLOB, INTEGER"},
        {T(VAL_TYPE_VARBINARY, 6), T(VAL_TYPE_DEC, 5, 1), "VARBINARY, DEC"},
        {T(VAL_TYPE_DEC8, 10, 2), T(VAL_TYPE_BINARY, 4), "DEC8, BINARY"},
        {T(VAL_TYPE_VARBIT, 3), T(VAL_TYPE_INTEGER, 4), "VARBIT, INTEGER"},
        {T(VAL_TYPE_OBJTYPE, 4), T(VAL_TYPE_INTEGER, 4), "a code outside the tables"},
    };
    for (const auto& c : cases) {
        // Junk in every field, so the NULL code and zero flag checked below must come from the
        // call.
        dtype_t out = T(7, 11, 12, 1);
        EXPECT_EQ(dtype_result_type(&c.l, &c.r, &out), DTYPE_ERR_COMBINE) << c.what;
        EXPECT_EQ(out.code, VAL_TYPE_NULL) << c.what;
        EXPECT_EQ(out.flag, 0u) << c.what;
    }
}

// NULL or ANY on either side yields the other descriptor unchanged, flag and extra included, not
// just its code, length and scale.
TEST(DtypeResultType, NullAndWildcardYieldTheOtherDescriptorWhole) {
    dtype_t dec = T(VAL_TYPE_DEC, 7, 3, 1, 5);
    dtype_t null_t = T(VAL_TYPE_NULL), any = T(VAL_TYPE_ANY);
    for (const dtype_t* other : {&null_t, &any}) {
        dtype_t out{};
        ASSERT_EQ(dtype_result_type(other, &dec, &out), 0);
        expect_type(out, VAL_TYPE_DEC, 7, 3, "left");
        EXPECT_EQ(out.flag, 1u);
        EXPECT_EQ(out.extra, 5u);
        out = {};
        ASSERT_EQ(dtype_result_type(&dec, other, &out), 0);
        EXPECT_EQ(out.flag, 1u);
    }
}

// With the limit at 500, CHAR(10) and CHAR(20) merge to a varying CHAR of 20, while 100 and 500,
// or 4 and 7, stay plain CHAR at the longer length.
TEST(DtypeMerge, CharacterLengthsAndTheVaryingCode) {
    NonVarchar2Len len(500);
    struct {
        u32 la, lb, code, length;
    } cases[] = {
        {10, 20, VAL_TYPE_CHAR_VARYING, 20},
        {100, 500, VAL_TYPE_CHAR, 500},
        {4, 7, VAL_TYPE_CHAR, 7},
    };
    for (const auto& c : cases) {
        dtype_t a = T(VAL_TYPE_CHAR, c.la), b = T(VAL_TYPE_CHAR, c.lb), out;
        dtype_merge(&a, &b, &out, 0);
        EXPECT_EQ(out.code, c.code) << c.la << "," << c.lb;
        EXPECT_EQ(out.length, c.length) << c.la << "," << c.lb;
    }
    // VARCHAR is never reported as varying; only CHAR's answer moves with the limit.
    EXPECT_FALSE(dtype_char_is_varying(VAL_TYPE_VARCHAR, 20));
    // A second guard in the same scope; its destructor runs first and restores 500, then len's
    // restores the value from before the test.
    NonVarchar2Len other(20);
    EXPECT_FALSE(dtype_char_is_varying(VAL_TYPE_CHAR, 20));
    EXPECT_TRUE(dtype_char_is_varying(VAL_TYPE_CHAR, 500));
}

// Mode 0 combines the operands' own digits and scales. Mode 1 gives the class's default instead,
// such as DEC(38,18), VARCHAR(8188), FLOAT(8) or TIME with scale 6. The flag stays 0 unless an
// operand sets it.
TEST(DtypeMerge, DecimalDigitsScalesFlagsAndClassDefaults) {
    struct {
        dtype_t a, b;
        u32 mode, code, length, scale;
    } cases[] = {
        {T(VAL_TYPE_SMALLINT, 2), T(VAL_TYPE_DEC, 4, 2), 0, VAL_TYPE_DEC, 5, 2},
        {T(VAL_TYPE_DEC, 10, 2), T(VAL_TYPE_DEC, 5, 4), 0, VAL_TYPE_DEC, 10, 4},
        {T(VAL_TYPE_TINYINT, 1), T(VAL_TYPE_DEC, 2, 1), 0, VAL_TYPE_DEC, 3, 1},
        {T(VAL_TYPE_BIGINT, 8), T(VAL_TYPE_DEC, 5, 5), 0, VAL_TYPE_DEC, 19, 5},
        {T(VAL_TYPE_INTEGER, 4), T(VAL_TYPE_DEC, 5, 2), 1, VAL_TYPE_DEC, 38, 18},
        {T(VAL_TYPE_VARCHAR, 5), T(VAL_TYPE_CHAR, 9), 1, VAL_TYPE_VARCHAR, 8188, 0},
        {T(VAL_TYPE_REAL, 4), T(VAL_TYPE_INTEGER, 4), 1, VAL_TYPE_FLOAT, 8, 0},
        {T(VAL_TYPE_TIME, 5, 2), T(VAL_TYPE_DATE, 3), 1, VAL_TYPE_TIME, 5, 6},
        {T(VAL_TYPE_VARBINARY, 5), T(VAL_TYPE_BINARY, 9), 1, VAL_TYPE_VARBINARY, 8188, 0},
        {T(VAL_TYPE_INTEGER, 4), T(VAL_TYPE_SMALLINT, 2), 0, VAL_TYPE_INTEGER, 4, 0},
    };
    for (const auto& c : cases) {
        dtype_t out;
        dtype_merge(&c.a, &c.b, &out, c.mode);
        expect_type(out, c.code, c.length, c.scale, "merge");
        EXPECT_EQ(out.flag, 0u);
    }
    // One operand with flag 1 is enough for the merged flag to be 1.
    dtype_t a = T(VAL_TYPE_DEC, 3, 1, 0), b = T(VAL_TYPE_DEC, 3, 1, 1), out;
    dtype_merge(&a, &b, &out, 0);
    EXPECT_EQ(out.flag, 1u);
    dtype_t date = T(VAL_TYPE_DATE, 3, 0);
    dtype_t d = dtype_class_default(&date);
    expect_type(d, VAL_TYPE_DATE, 3, 0, "a DATE is its own class");
}

// A NULL operand sets the result's flag to 1. In mode 1 the other side is widened to its class
// default (CHAR(5) to VARCHAR(8188), TIMESTAMP scale 2 to 6); in mode 0 it is kept as it is.
TEST(DtypeUnion, NullsWideningAndDec8) {
    dtype_t null_t = T(VAL_TYPE_NULL), any = T(VAL_TYPE_ANY, 0, 0, 1);
    dtype_t u = dtype_union(null_t, T(VAL_TYPE_CHAR, 5), 1);
    expect_type(u, VAL_TYPE_VARCHAR, 8188, 0, "NULL, CHAR(5) in mode 1");
    EXPECT_EQ(u.flag, 1u);
    u = dtype_union(T(VAL_TYPE_CHAR, 5), null_t, 0);
    expect_type(u, VAL_TYPE_CHAR, 5, 0, "CHAR(5), NULL in mode 0");
    EXPECT_EQ(u.flag, 1u);
    u = dtype_union(null_t, T(VAL_TYPE_TIMESTAMP, 8, 2), 1);
    expect_type(u, VAL_TYPE_TIMESTAMP, 8, 6, "NULL, TIMESTAMP in mode 1");
    // ANY with NULL stays ANY, and its flag of 1 is dropped to 0.
    u = dtype_union(null_t, any, 1);
    EXPECT_EQ(u.code, VAL_TYPE_ANY);
    EXPECT_EQ(u.flag, 0u);
    u = dtype_union(null_t, null_t, 0);
    EXPECT_EQ(u.code, VAL_TYPE_NULL);
    EXPECT_EQ(u.flag, 0u);
    // Equal types pass through, with the flag set if either operand has it.
    u = dtype_union(T(VAL_TYPE_DEC, 5, 2, 1), T(VAL_TYPE_DEC, 5, 2, 0), 0);
    expect_type(u, VAL_TYPE_DEC, 5, 2, "equal types");
    EXPECT_EQ(u.flag, 1u);

    struct {
        dtype_t a, b;
        u32 code, length, scale;
        const char* what;
    } dec8[] = {
        {T(VAL_TYPE_DEC8, 10, 2), T(VAL_TYPE_INTEGER, 4), VAL_TYPE_DEC8, 12, 2, "fits 18 digits"},
        {T(VAL_TYPE_TINYINT, 1), T(VAL_TYPE_DEC8, 4, 2), VAL_TYPE_DEC8, 5, 2, "TINYINT counts 3"},
        {T(VAL_TYPE_DEC8, 10, 2), T(VAL_TYPE_DEC8, 12, 6), VAL_TYPE_DEC8, 14, 6, "two DEC8"},
        {T(VAL_TYPE_DEC8, 17, 2), T(VAL_TYPE_BIGINT, 8), VAL_TYPE_DEC, 19, 2, "19 integer digits"},
        {T(VAL_TYPE_DEC8, 10, 2), T(VAL_TYPE_DEC, 30, 4), VAL_TYPE_DEC, 30, 4, "with a DEC"},
        {T(VAL_TYPE_DEC8, 10, 2), T(VAL_TYPE_REAL, 4), VAL_TYPE_REAL, 4, 0, "with a REAL"},
    };
    for (const auto& c : dec8) {
        u = dtype_union(c.a, c.b, 1);
        expect_type(u, c.code, c.length, c.scale, c.what);
    }
    // The merge itself, with neither operand DEC8, is the plain merge.
    dtype_t a = T(VAL_TYPE_INTEGER, 4), b = T(VAL_TYPE_DEC, 5, 2), out;
    // Called directly rather than through dtype_union, to show it does nothing special when no
    // operand is DEC8.
    dtype_merge_dec8(&a, &b, &out);
    expect_type(out, VAL_TYPE_DEC, 10, 2, "no DEC8");
}

// VARBINARY's precision is twice its length (100 gives 200, 5000 gives 10000), and its display
// length stops at 8188. DEC's precision is 40 and DEC8's 20, whatever their declared digits.
// OBJTYPE has neither a display length nor a precision.
TEST(Dtype, DisplayLengthsPrecisionsAndEquality) {
    struct {
        dtype_t d;
        u32 display, precision;
    } cases[] = {
        {T(VAL_TYPE_VARBINARY, 5000), 8188, 10000}, {T(VAL_TYPE_VARBINARY, 100), 202, 200},
        {T(VAL_TYPE_CHAR, 7), 7, 7},                {T(VAL_TYPE_DEC, 12, 2), 14, 40},
        {T(VAL_TYPE_DEC8, 12, 2), 14, 20},           {T(VAL_TYPE_BIGINT, 8), 20, 19},
        {T(VAL_TYPE_TEXT), 32758, 8188},            {T(VAL_TYPE_INTERVAL_DT, 24), 67, 35},
        {T(VAL_TYPE_VARBIT, 12), 0, 12},            {T(VAL_TYPE_OBJTYPE, 4), 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dtype_display_len(&c.d), c.display) << c.d.code;
        EXPECT_EQ(dtype_precision(&c.d), c.precision) << c.d.code;
    }
    // TEXT compares equal whatever its length, and NULL or ANY equal any type. A DEC with a
    // different scale does not.
    EXPECT_TRUE(dtype_equal(T(VAL_TYPE_TEXT, 1), T(VAL_TYPE_TEXT, 2)));
    EXPECT_TRUE(dtype_equal(T(VAL_TYPE_NULL), T(VAL_TYPE_DEC, 3)));
    EXPECT_TRUE(dtype_equal(T(VAL_TYPE_ANY), T(VAL_TYPE_DATE, 3)));
    EXPECT_FALSE(dtype_equal(T(VAL_TYPE_DEC, 3, 1), T(VAL_TYPE_DEC, 3, 2)));
    EXPECT_TRUE(dtype_equal_fields(VAL_TYPE_DEC, 3, 1, VAL_TYPE_DEC, 3, 1));
    EXPECT_TRUE(dtype_is_char(VAL_TYPE_CHAR_VARYING));
    EXPECT_FALSE(dtype_is_char(VAL_TYPE_TEXT));
    dtype_t v = T(VAL_TYPE_VARCHAR, 3);
    EXPECT_TRUE(dtype_desc_is_char(&v));

    // OBJTYPE matches whatever extra it has. OBJECT_ID matches on extra and ignores length. Two
    // identical REF descriptors are still not the same object type, and neither are mixed codes.
    dtype_t o1 = T(VAL_TYPE_OBJTYPE, 4, 0, 0, 1), o2 = T(VAL_TYPE_OBJTYPE, 4, 0, 0, 2);
    dtype_t i1 = T(VAL_TYPE_OBJECT_ID, 1, 0, 0, 9), i2 = T(VAL_TYPE_OBJECT_ID, 2, 0, 0, 9);
    dtype_t i3 = T(VAL_TYPE_OBJECT_ID, 1, 0, 0, 8), r1 = T(VAL_TYPE_REF, 24), r2 = T(VAL_TYPE_REF, 24);
    EXPECT_TRUE(dtype_same_object_type(&o1, &o2));
    EXPECT_TRUE(dtype_same_object_type(&i1, &i2));
    EXPECT_FALSE(dtype_same_object_type(&i1, &i3));
    EXPECT_FALSE(dtype_same_object_type(&r1, &r2));
    EXPECT_FALSE(dtype_same_object_type(&o1, &i1));
}

// Also shows the guards above restored the value, when it runs after them in the same process.
TEST(Dtype, NonVarchar2LenDefaultsTo500BeforeALoad) { EXPECT_EQ(ini_params.non_varchar2_len, 500u); }

}  // namespace
