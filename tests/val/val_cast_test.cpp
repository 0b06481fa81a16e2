// CAST: the permitted pairs, the strict and loose conversions with their
// rounding and range rules, LOB sources, and the interval re-splits.
// Destinations come in blocks of exactly their type's stored length.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dtm/dtm_interval.h"
#include "util/util_byte.h"
#include "util/util_mpool.h"
#include "val/val_cast.h"
#include "val/val_conv.h"
#include "val/val_dec_packed.h"
#include "val_test_value.h"

namespace {

using zt_test::ValueSet;

// The stored data as a string of exactly data_len bytes, embedded zeros kept, so binary results
// compare byte for byte.
std::string bytes(const val_t* v) { return std::string(reinterpret_cast<const char*>(v->data), v->data_len); }

// Unpacks a packed DEC from data and data_len into its digit text. It gives "?" when unpacking
// fails, so a bad result never matches an expected text.
std::string dec_text_of(const val_t* v) {
    dec_t d;
    if (dec_unpack(&d, v->data_len, v->data) != 0) return "?";
    return d.text;
}

// Builds an interval type word from kind, leading precision and fraction precision. Tests put it
// in a destination's scale, and the interval records carry it back in their type field.
constexpr u32 iv(u32 kind, u32 lead, u32 frac) { return dtm_interval_type_make(kind, lead, frac); }

// Each spot is checked three ways. dtype_cast_permitted with final argument 1 must give the strict
// answer and with 0 the loose one; val_cast_permitted on values with 1 gives the strict answer
// again. A 0/1 spot, such as VARCHAR from VARBIT or an interval from VARCHAR, is allowed only in
// the loose mode.
TEST(ValCast, PermittedPairs) {
    // Spots of the table, row the destination: a transposed table fails them.
    struct {
        u32 dest, src;
        int strict, loose;
    } spots[] = {
        {VAL_TYPE_DATE, VAL_TYPE_INTEGER, 1, 1},       {VAL_TYPE_INTEGER, VAL_TYPE_DATE, 0, 0},
        {VAL_TYPE_INTEGER, VAL_TYPE_BINARY, 1, 1},     {VAL_TYPE_BINARY, VAL_TYPE_DEC, 0, 0},
        {VAL_TYPE_VARCHAR, VAL_TYPE_VARBIT, 0, 1},     {VAL_TYPE_VARBIT, VAL_TYPE_VARCHAR, 1, 1},
        {VAL_TYPE_CHAR, VAL_TYPE_NONE, 0, 1},          {VAL_TYPE_INTERVAL_YM, VAL_TYPE_VARCHAR, 0, 1},
        {VAL_TYPE_VARCHAR, VAL_TYPE_INTERVAL_YM, 1, 1}, {VAL_TYPE_INTERVAL_YM, VAL_TYPE_INTERVAL_DT, 0, 0},
        {VAL_TYPE_INTERVAL_DT, VAL_TYPE_DEC8, 0, 1},   {VAL_TYPE_INTERVAL_DT, VAL_TYPE_REAL, 0, 0},
        {VAL_TYPE_TEXT, VAL_TYPE_FLOAT, 1, 1},         {VAL_TYPE_FLOAT, VAL_TYPE_TEXT, 0, 0},
        {VAL_TYPE_BLOB, VAL_TYPE_TEXT, 1, 1},          {VAL_TYPE_TEXT, VAL_TYPE_BLOB, 0, 0},
        {VAL_TYPE_TIME, VAL_TYPE_DATE, 0, 0},          {VAL_TYPE_TIMESTAMP, VAL_TYPE_TIME, 1, 1},
        {VAL_TYPE_BIT, VAL_TYPE_DEC8, 1, 1},           {VAL_TYPE_DEC8, VAL_TYPE_BIT, 1, 1},
        // Outside the table's rules.
        {VAL_TYPE_BLOB, VAL_TYPE_VARCHAR, 1, 1},       {VAL_TYPE_VARCHAR, VAL_TYPE_TEXT, 1, 1},
        {VAL_TYPE_BLOB, VAL_TYPE_VARBINARY, 1, 1},     {VAL_TYPE_VARBINARY, VAL_TYPE_BLOB, 0, 0},
        {VAL_TYPE_NULL, VAL_TYPE_DATE, 1, 1},          {VAL_TYPE_DATE, VAL_TYPE_ANY, 1, 1},
        {VAL_TYPE_INTEGER, VAL_TYPE_OBJECT_ID, 0, 0},  {VAL_TYPE_PAGE_ADDR, VAL_TYPE_PAGE_ADDR, 0, 0},
    };
    ValueSet vs;
    for (auto& s : spots) {
        // The strict call also passes nonzero lengths and scales while the loose call passes
        // zeros; both lead to the same yes or no per row.
        EXPECT_EQ(dtype_cast_permitted(s.src, 10, 2, s.dest, 20, 3, 1), s.strict) << s.dest << " from " << s.src;
        EXPECT_EQ(dtype_cast_permitted(s.src, 0, 0, s.dest, 0, 0, 0), s.loose) << s.dest << " from " << s.src;
        EXPECT_EQ(val_cast_permitted(vs.out(s.dest, 4), vs.raw(s.src, 4, 0, {1}), 1), s.strict);
    }
    // val_cast_table is laid out one row per destination, 23 entries each, so a cell sits at
    // dest*23 + src. These two cells hold 1 and 2.
    EXPECT_EQ(val_cast_table[VAL_TYPE_DATE * 23 + VAL_TYPE_INTEGER], 1);
    EXPECT_EQ(val_cast_table[VAL_TYPE_INTERVAL_YM * 23 + VAL_TYPE_CHAR], 2);
}

// Each row casts src into a fresh destination of the given type, declared length and scale, and
// checks the status and what was stored. FLOAT 2.7 and -2.7 to INTEGER give 2 and -2, the fraction
// cut. VARCHAR 'ab  ' fits CHAR(2) with status 0, while 'abc' into VARCHAR(2) gives -2508 but
// still stores "ab". INTEGER -12 to CHAR(4) is blank-padded to "-12 ".
TEST(ValCast, Strict) {
    ValueSet vs;
    struct {
        const char* what;
        // Integer sources go to binary types as big-endian bytes, no more than the source holds:
        // INTEGER 1 into VARBINARY(8) gives 4 bytes, and into VARBINARY(1) only the low byte, 01,
        // or 34 for 0x1234. Hex text needs its 0x prefix and is zero-padded to a BINARY length.
        val_t* src;
        // decl and scale are precision and scale for DEC and DEC8, and the length for text and
        // binary types. '1.005' to DEC(5,2) gives 1.01 and '-1.005' gives -1.01. 999.995 would
        // become 1000.00, four integer digits where 5-2 allow three, so -2502. The DEC text shows
        // the sign and three integer digits: "+001.01".
        u32 type, decl, scale;
        // A positive status comes with a written result: DEC8 12.5 (dec8(125, 3, 1)) to BIGINT
        // returns 114 and stores 12.
        i32 status;
        std::string stored;  // the data bytes, or a DEC's digit text
    } rows[] = {
        {"'12' to INTEGER", vs.varchar("12"), VAL_TYPE_INTEGER, 0, 0, 0, std::string("\x0c\0\0\0", 4)},
        {"'300' to TINYINT", vs.varchar("300"), VAL_TYPE_TINYINT, 0, 0, -2502, ""},
        {"'abc' to INTEGER", vs.varchar("abc"), VAL_TYPE_INTEGER, 0, 0, -2511, ""},
        {"DATE to INTEGER", vs.datetime(VAL_TYPE_DATE, 2020, 1, 1), VAL_TYPE_INTEGER, 0, 0, -2520, ""},
        {"INTEGER 1 to VARBINARY(8)", vs.raw(VAL_TYPE_INTEGER, 4, 0, {1, 0, 0, 0}), VAL_TYPE_VARBINARY, 8, 0, 0,
         std::string("\0\0\0\x01", 4)},
        {"INTEGER 1 to VARBINARY(1)", vs.raw(VAL_TYPE_INTEGER, 4, 0, {1, 0, 0, 0}), VAL_TYPE_VARBINARY, 1, 0, 0,
         "\x01"},
        {"INTEGER 0x1234 to VARBINARY(1)", vs.raw(VAL_TYPE_INTEGER, 4, 0, {0x34, 0x12, 0, 0}), VAL_TYPE_VARBINARY, 1,
         0, 0, "\x34"},
        {"TINYINT -1 to VARBINARY(8)", vs.raw(VAL_TYPE_TINYINT, 1, 0, {0xFF}), VAL_TYPE_VARBINARY, 8, 0, 0,
         "\xFF\xFF\xFF\xFF"},
        {"TINYINT -1 to BINARY(2)", vs.raw(VAL_TYPE_TINYINT, 1, 0, {0xFF}), VAL_TYPE_BINARY, 2, 0, 0, "\xFF\xFF"},
        {"BIGINT to VARBINARY(10)", vs.bigint(0x0102030405), VAL_TYPE_VARBINARY, 10, 0, 0,
         "\x01\x02\x03\x04\x05"},
        {"hex to BINARY(3)", vs.varchar("0x0aff"), VAL_TYPE_BINARY, 3, 0, 0, std::string("\x0a\xff\0", 3)},
        {"hex without 0x", vs.varchar("ABCD"), VAL_TYPE_VARBINARY, 3, 0, -2504, ""},
        {"VARBINARY to BINARY", vs.raw(VAL_TYPE_VARBINARY, 4, 0, {1, 2}), VAL_TYPE_BINARY, 3, 0, 0,
         std::string("\x01\x02\0", 3)},
        {"'1.005' to DEC(5,2)", vs.varchar("1.005"), VAL_TYPE_DEC, 5, 2, 0, "+001.01"},
        {"'-1.005' to DEC(5,2)", vs.varchar("-1.005"), VAL_TYPE_DEC, 5, 2, 0, "-001.01"},
        {"'999.995' to DEC(5,2)", vs.varchar("999.995"), VAL_TYPE_DEC, 5, 2, -2502, ""},
        {"FLOAT 1.0049999999 to DEC(5,2)", vs.flt(1.0049999999), VAL_TYPE_DEC, 5, 2, 0, "+001.01"},
        {"FLOAT 2.7 to INTEGER", vs.flt(2.7), VAL_TYPE_INTEGER, 0, 0, 0, std::string("\x02\0\0\0", 4)},
        {"FLOAT -2.7 to INTEGER", vs.flt(-2.7), VAL_TYPE_INTEGER, 0, 0, 0, "\xFE\xFF\xFF\xFF"},
        {"16777217 to REAL", vs.integer(16777217), VAL_TYPE_REAL, 0, 0, 0, std::string("\x4b\x80\0\0", 4)},
        {"3.4028235677973366e38 to REAL", vs.flt(3.4028235677973366e38), VAL_TYPE_REAL, 0, 0, -2502, ""},
        {"3.4028235677973362e38 to REAL", vs.flt(3.4028235677973362e38), VAL_TYPE_REAL, 0, 0, 0,
         "\x7f\x7f\xff\xff"},
        {"BIGINT to DEC8(12,2)", vs.bigint(12345), VAL_TYPE_DEC8, 12, 2, 0, std::string("\x44\xd6\x12\0\0\0\0\0", 8)},
        {"'12.345' to DEC8(5,2)", vs.varchar("12.345"), VAL_TYPE_DEC8, 5, 2, 0,
         std::string("\xd3\x04\0\0\0\0\0\0", 8)},
        {"'1' to BIT", vs.varchar("0010"), VAL_TYPE_BIT, 0, 0, 0, "\x01"},
        {"INTEGER to CHAR(4)", vs.integer(-12), VAL_TYPE_CHAR, 4, 0, 0, "-12 "},
        {"VARCHAR to CHAR(2)", vs.varchar("ab  "), VAL_TYPE_CHAR, 2, 0, 0, "ab"},
        {"VARCHAR to VARCHAR(2)", vs.varchar("abc"), VAL_TYPE_VARCHAR, 2, 0, -2508, "ab"},
        {"DEC8 to VARCHAR", vs.dec8(-125, 10, 2), VAL_TYPE_VARCHAR, 20, 0, 0, "-1.25"},
        {"INTEGER to TEXT", vs.integer(7), VAL_TYPE_TEXT, 0, 0, 0, std::string("\x01\x01\0\0\0" "7", 6)},
        {"VARBIT destination", vs.varchar("1"), VAL_TYPE_VARBIT, 8, 0, -2520, ""},
        {"BIGINT to BIGINT", vs.bigint(-3), VAL_TYPE_BIGINT, 0, 0, 0, "\xFD\xFF\xFF\xFF\xFF\xFF\xFF\xFF"},
        {"DEC8 12.5 to BIGINT", vs.dec8(125, 3, 1), VAL_TYPE_BIGINT, 0, 0, 114, std::string("\x0c\0\0\0\0\0\0\0", 8)},
    };
    for (auto& r : rows) {
        val_t* d = vs.out(r.type, r.decl, r.scale);
        // 0xABC is a length no cast here produces, so it marks a destination left untouched.
        d->data_len = 0xABC;
        EXPECT_EQ(val_cast(d, r.src), r.status) << r.what;
        // A failing row that lists bytes, such as the VARCHAR(2) truncation, is checked on what it
        // stored, like a success.
        if (r.status < 0 && r.stored.empty()) {
            EXPECT_EQ(d->data_len, 0xABC) << r.what << ": unchanged";
        } else {
            EXPECT_EQ(r.type == VAL_TYPE_DEC ? dec_text_of(d) : bytes(d), r.stored) << r.what;
        }
    }
}

TEST(ValCast, SentinelsEmptyTextAndDates) {
    ValueSet vs;
    // A NULL or MAX sentinel source passes its sentinel length straight to the destination, even
    // across types (DATE to INTEGER).
    val_t* d = vs.out(VAL_TYPE_INTEGER);
    EXPECT_EQ(val_cast(d, vs.sentinel(VAL_TYPE_DATE, VAL_LEN_NULL)), 0);
    EXPECT_EQ(d->data_len, VAL_LEN_NULL);
    EXPECT_EQ(val_cast(d, vs.sentinel(VAL_TYPE_DATE, VAL_LEN_MAX)), 0);
    EXPECT_EQ(d->data_len, VAL_LEN_MAX);
    // Empty text into numeric, bit, date and binary types returns 109 and leaves the destination
    // NULL.
    for (u32 type : {VAL_TYPE_INTEGER, VAL_TYPE_BIT, VAL_TYPE_DEC, VAL_TYPE_DATE, VAL_TYPE_BINARY, VAL_TYPE_VARBINARY,
                     VAL_TYPE_DEC8, VAL_TYPE_FLOAT}) {
        val_t* e = vs.out(type, 5, 2);
        EXPECT_EQ(val_cast(e, vs.varchar("")), 109) << type;
        EXPECT_EQ(e->data_len, VAL_LEN_NULL) << type;
    }
    // A NULL-typed destination becomes NULL whatever the source.
    val_t* n = vs.out(VAL_TYPE_NULL);
    EXPECT_EQ(val_cast(n, vs.integer(3)), 0);
    EXPECT_EQ(n->data_len, VAL_LEN_NULL);
    // The wildcard is left as it is; code 13 converts nothing, as VARBIT.
    val_t* any = vs.out(VAL_TYPE_ANY);
    any->data_len = 3;
    EXPECT_EQ(val_cast(any, vs.integer(3)), 0);
    EXPECT_EQ(any->data_len, 3);
    // A VAL_TYPE_NONE destination is refused with -2520, and its length of 3 survives.
    val_t* none = vs.dest(VAL_TYPE_NONE, 4, 0, 4);
    none->data_len = 3;
    EXPECT_EQ(val_cast(none, vs.raw(VAL_TYPE_NONE, 4, 0, {1, 2, 3, 4})), -2520);
    EXPECT_EQ(none->data_len, 3);

    dtm_datetime_t f;
    val_t* date = vs.out(VAL_TYPE_DATE);
    // An integer becomes a DATE as a day count from 1900-01-01: 10 gives 1900-01-11, -693595 gives
    // 0001-01-01, and 2958463 is the last accepted day. One past either end returns -2512.
    EXPECT_EQ(val_cast(date, vs.integer(10)), 0);
    val_datetime_get(&f, date);
    EXPECT_TRUE(f.year == 1900 && f.month == 1 && f.day == 11);
    EXPECT_EQ(val_cast(date, vs.bigint(-693595)), 0);
    val_datetime_get(&f, date);
    EXPECT_TRUE(f.year == 1 && f.month == 1 && f.day == 1);
    EXPECT_EQ(val_cast(date, vs.bigint(2958463)), 0);
    EXPECT_EQ(val_cast(date, vs.bigint(2958464)), -2512);
    // 4294967306 is 2^32 + 10, so it is refused whole rather than read through its low 32 bits as
    // 10.
    EXPECT_EQ(val_cast(date, vs.bigint(4294967306)), -2512) << "not 1900-01-11";
    EXPECT_EQ(val_cast(date, vs.bigint(-693596)), -2512);
    // After the refusals the DATE still holds 9999-12-31 from the last success.
    val_datetime_get(&f, date);
    EXPECT_TRUE(f.year == 9999 && f.month == 12 && f.day == 31) << "unchanged";
    // The TIMESTAMP scale limits the fraction digits: .123 into scale 2 returns -2502, while scale
    // 3 takes it.
    val_t* ts = vs.out(VAL_TYPE_TIMESTAMP, 0, 2);
    EXPECT_EQ(val_cast(ts, vs.varchar("2010-03-02 10:11:12.123")), -2502);
    ts->scale = 3;
    EXPECT_EQ(val_cast(ts, vs.varchar("2010-03-02 10:11:12.123")), 0);
    val_datetime_get(&f, ts);
    // usec holds the microseconds as three little-endian bytes; .123 gives 123000.
    EXPECT_TRUE(f.hour == 10 && f.second == 12 && f.usec[0] + 256 * f.usec[1] + 65536 * f.usec[2] == 123000);
    val_t* time = vs.out(VAL_TYPE_TIME);
    // TIMESTAMP to TIME keeps the clock fields and resets the date part to year 1900.
    EXPECT_EQ(val_cast(time, vs.datetime(VAL_TYPE_TIMESTAMP, 2010, 3, 2, 10, 11, 12)), 0);
    val_datetime_get(&f, time);
    EXPECT_TRUE(f.hour == 10 && f.minute == 11 && f.year == 1900);
}

// A LOB fetch hook that answers only calls with no caller buffer. It returns an mpool_strdup copy
// of a fixed text, cut to max characters; with a buffer it returns null.
char* hook_text(const val_t*, u32 max, char* buf, u32) {
    if (buf != nullptr) return nullptr;
    std::string t = "from the store";
    t.resize(t.size() < max ? t.size() : max);
    return mpool_strdup(t.c_str());
}

TEST(ValCast, LobSources) {
    ValueSet vs;
    val_t* v = vs.out(VAL_TYPE_VARCHAR, 10);
    // In-row TEXT is copied by its stored length, so the embedded zero and the 'b' after it
    // survive.
    EXPECT_EQ(val_cast(v, vs.lob(VAL_TYPE_TEXT, std::string("a\0b", 3))), 0);
    EXPECT_EQ(bytes(v), std::string("a\0b", 3)) << "in row by its length";
    const std::string big(9000, 'x');
    val_t* t = vs.out(VAL_TYPE_TEXT);
    // Into a TEXT destination 9000 characters arrive whole; data_len 9005 shows 5 bytes ahead of
    // the text, hence substr(5).
    EXPECT_EQ(val_cast(t, vs.lob(VAL_TYPE_TEXT, big)), 0) << "whole into a TEXT";
    EXPECT_EQ(t->data_len, 9005);
    EXPECT_EQ(bytes(t).substr(5), big);
    val_t* wide = vs.out(VAL_TYPE_VARCHAR, 8188);
    wide->data_len = 3;
    // The same text into VARCHAR(8188) returns -2508 and writes nothing, unlike the in-row
    // VARCHAR(2) truncation, which keeps the bytes that fit.
    EXPECT_EQ(val_cast(wide, vs.lob(VAL_TYPE_TEXT, big)), -2508);
    EXPECT_EQ(wide->data_len, 3) << "unchanged";
    val_t* blob = vs.out(VAL_TYPE_BLOB, 0, 10);
    // A TEXT source into a BLOB is read as hex digits with no prefix: "0A1b" gives the bytes 0A 1B
    // after the same 5-byte lead.
    EXPECT_EQ(val_cast(blob, vs.lob(VAL_TYPE_TEXT, "0A1b")), 0) << "hexadecimal text";
    EXPECT_EQ(bytes(blob), std::string("\x01\x02\0\0\0\x0a\x1b", 7));
    EXPECT_EQ(val_cast(vs.out(VAL_TYPE_VARCHAR, 10), vs.raw(VAL_TYPE_TEXT, 0, 0, {1, 9, 0, 0, 0, 'a'})), -2502)
        << "a length past the data";
    // A 21-byte TEXT value filled by val_lob_locator_write is treated as out of row. Without a
    // hook the cast gives -2520; with hook_text it fetches, keeps "from the s" for VARCHAR(10) and
    // returns -2508.
    val_t* out_of_row = vs.dest(VAL_TYPE_TEXT, 0, 0, 21);
    val_lob_locator_write(out_of_row, 1, 2, 3, 4, 5);
    EXPECT_EQ(val_cast(v, out_of_row), -2520) << "no LOB store";
    val_lob_fetch_set_hook(hook_text);
    EXPECT_EQ(val_cast(v, out_of_row), -2508);
    EXPECT_EQ(bytes(v), "from the s");
    // The hook is process-wide, so it is cleared before the test ends.
    val_lob_fetch_set_hook(nullptr);
    // TEXT to INTEGER is refused even for digit text.
    EXPECT_EQ(val_cast(vs.out(VAL_TYPE_INTEGER), vs.lob(VAL_TYPE_TEXT, "1")), -2520);
}

// Texts of 600 characters and more are cast with a block from mpool. With the pool made to fail,
// the long text gives -513, while a one-character text still casts.
TEST(ValCast, LongTextsGoThroughThePool) {
    ValueSet vs;
    std::string hex = "0x";
    // "0x" and 299 pairs "aB" make 600 characters, one byte per pair for VARBINARY(299).
    for (int i = 0; i < 299; i++) hex += "aB";
    val_t* b = vs.out(VAL_TYPE_VARBINARY, 299);
    EXPECT_EQ(val_cast(b, vs.varchar(hex, 700)), 0);
    EXPECT_EQ(bytes(b), std::string(299, '\xAB'));
    const u32 YEAR = iv(DTM_IV_YEAR, 2, 0);
    val_t* y = vs.out(VAL_TYPE_INTERVAL_YM, 0, YEAR);
    // 600 blanks and then "-5": the leading blanks are skipped and the interval holds -5 years.
    val_t* text = vs.varchar(std::string(600, ' ') + "-5", 700);
    EXPECT_EQ(val_cast(y, text), 0);
    dtm_interval_ym_t ym;
    dtm_interval_ym_read(&ym, y->data);
    EXPECT_EQ(ym.years, -5);
    // grant 0 and fail 1 make the pool refuse; both casts run before fail goes back to 0.
    mpool_seam.grant = 0;
    mpool_seam.fail = 1;
    const i32 no_block = val_cast(y, text);
    const i32 short_text = val_cast(y, vs.varchar("7"));
    mpool_seam.fail = 0;
    EXPECT_EQ(no_block, -513);
    EXPECT_EQ(short_text, 0) << "a short text needs no block";
}

TEST(ValCast, LooseIntervals) {
    ValueSet vs;
    dtm_interval_ym_t ym;
    dtm_interval_dt_t dt;
    const u32 YEAR = iv(DTM_IV_YEAR, 2, 0), MONTH = iv(DTM_IV_MONTH, 2, 0), YM = iv(DTM_IV_YEAR_TO_MONTH, 2, 0),
              SEC = iv(DTM_IV_SECOND, 9, 6), HOUR = iv(DTM_IV_HOUR, 2, 0), DS = iv(DTM_IV_DAY_TO_SECOND, 2, 6);
    val_t* y = vs.out(VAL_TYPE_INTERVAL_YM, 0, YEAR);
    // Text reaches an interval only in the loose mode, yet val_cast itself performs it.
    EXPECT_EQ(val_cast_permitted(y, vs.varchar("5"), 1), 0);
    EXPECT_EQ(val_cast_permitted(y, vs.varchar("5"), 0), 1);
    EXPECT_EQ(val_cast(y, vs.varchar("5")), 0);
    dtm_interval_ym_read(&ym, y->data);
    EXPECT_TRUE(ym.years == 5 && ym.months == 0 && ym.type == YEAR);
    EXPECT_EQ(val_cast(y, vs.integer(-7)), 0);
    dtm_interval_ym_read(&ym, y->data);
    EXPECT_EQ(ym.years, -7);
    // A number fills the only field of a one-field interval, and the leading precision is
    // enforced: 100 has three digits for YEAR(2). A BIGINT of 2^32 is -2502, and text that is no
    // number is -2515.
    EXPECT_EQ(val_cast(y, vs.integer(100)), -2518) << "three digits in YEAR(2)";
    EXPECT_EQ(val_cast(y, vs.bigint(i64{1} << 32)), -2502);
    EXPECT_EQ(val_cast(y, vs.varchar("x")), -2515);
    // A multi-field destination takes no plain number (-2505), and a SMALLINT into MONTH is
    // refused in the same way.
    EXPECT_EQ(val_cast(vs.out(VAL_TYPE_INTERVAL_YM, 0, YM), vs.integer(5)), -2505);
    EXPECT_EQ(val_cast(vs.out(VAL_TYPE_INTERVAL_YM, 0, MONTH), vs.integer(5, VAL_TYPE_SMALLINT)), -2505);
    val_t* m = vs.out(VAL_TYPE_INTERVAL_YM, 0, MONTH);
    // DEC8 12.5 into MONTH keeps the whole part, 12.
    EXPECT_EQ(val_cast(m, vs.dec8(125, 3, 1)), 0);
    dtm_interval_ym_read(&ym, m->data);
    EXPECT_EQ(ym.months, 12);

    val_t* s = vs.out(VAL_TYPE_INTERVAL_DT, 0, SEC);
    // A DEC into SECOND(9,6) splits into seconds and microseconds: 2.3 gives 2 s and 300000 µs.
    EXPECT_EQ(val_cast(s, vs.dec("2.3", 2, 1)), 0);
    dtm_interval_dt_read(&dt, s->data);
    EXPECT_TRUE(dt.seconds == 2 && dt.microseconds == 300000) << dt.microseconds;
    // -2.0000019 has seven fraction digits. The seventh is dropped rather than rounded, and both
    // fields carry the sign: -2 s and -1 µs.
    EXPECT_EQ(val_cast(s, vs.dec("-2.0000019", 8, 7)), 0);
    dtm_interval_dt_read(&dt, s->data);
    EXPECT_TRUE(dt.seconds == -2 && dt.microseconds == -1) << "six digits, cut";
    // dec8(-1234567, 10, 6) is -1.234567, giving -1 s and -234567 µs.
    EXPECT_EQ(val_cast(s, vs.dec8(-1234567, 10, 6)), 0);
    dtm_interval_dt_read(&dt, s->data);
    EXPECT_TRUE(dt.seconds == -1 && dt.microseconds == -234567);
    val_t* h = vs.out(VAL_TYPE_INTERVAL_DT, 0, HOUR);
    // An HOUR with no fraction digits keeps the whole hours of 25.9, which is 25, and no
    // microseconds.
    EXPECT_EQ(val_cast(h, vs.dec("25.9", 3, 1)), 0);
    dtm_interval_dt_read(&dt, h->data);
    EXPECT_TRUE(dt.hours == 25 && dt.microseconds == 0);
    EXPECT_EQ(val_cast(h, vs.integer(100)), -2518);
    EXPECT_EQ(val_cast(vs.out(VAL_TYPE_INTERVAL_DT, 0, DS), vs.integer(1)), -2505);
    val_t* ds = vs.out(VAL_TYPE_INTERVAL_DT, 0, DS);
    // Text in day-time form fills every field of DAY TO SECOND, ".5" becoming 500000 µs.
    EXPECT_EQ(val_cast(ds, vs.varchar("1 2:03:04.5")), 0);
    dtm_interval_dt_read(&dt, ds->data);
    EXPECT_TRUE(dt.days == 1 && dt.hours == 2 && dt.minutes == 3 && dt.seconds == 4 && dt.microseconds == 500000);
    EXPECT_EQ(val_cast(ds, vs.varchar("")), -2515) << "no empty-text test";
    // VARBIT to VARCHAR converts no text in the loose mode either and returns -1.
    EXPECT_EQ(val_cast(vs.out(VAL_TYPE_VARCHAR, 10), vs.raw(VAL_TYPE_VARBIT, 8, 0, {1})), -1) << "loose, no text";
}

// Casting between intervals of one family moves the total into the destination's fields, with the
// sign in every field. A remainder the destination cannot hold gives -2513, and a field beyond its
// precision gives -2518. For example 1-6 becomes 18 months and 30 months becomes 2-6. A zero
// destination type word keeps the source type and fields.
TEST(ValCast, Resplits) {
    ValueSet vs;
    const u32 YM9 = iv(DTM_IV_YEAR_TO_MONTH, 9, 0), Y9 = iv(DTM_IV_YEAR, 9, 0), M9 = iv(DTM_IV_MONTH, 9, 0);
    struct {
        const char* what;
        i32 years, months;
        u32 src, dest;
        i32 status, ry, rm;
    } ym_rows[] = {
        {"1-6 to YEAR", 1, 6, YM9, Y9, -2513, 0, 0},
        {"1-6 to MONTH", 1, 6, YM9, M9, 0, 0, 18},
        {"-1-6 to MONTH", -1, -6, YM9, M9, 0, 0, -18},
        {"30 months to YEAR TO MONTH", 0, 30, M9, YM9, 0, 2, 6},
        {"-30 months to YEAR TO MONTH", 0, -30, M9, YM9, 0, -2, -6},
        {"24 months to YEAR", 0, 24, M9, Y9, 0, 2, 0},
        {"a zero type word", 1, 6, YM9, 0, 0, 1, 6},
        {"years to MONTH past 32 bits", 200000000, 0, Y9, iv(DTM_IV_MONTH, 15, 0), -2518, 0, 0},
        {"100 years to YEAR(2)", 100, 0, Y9, iv(DTM_IV_YEAR, 2, 0), -2518, 100, 0},
    };
    // 200000000 years are 2.4e9 months, above the 32-bit limit, so -2518. 100 years in YEAR(2)
    // also gives -2518 yet writes the record with 100 years; the ry check below reads it.
    for (auto& r : ym_rows) {
        val_t* d = vs.out(VAL_TYPE_INTERVAL_YM, 0, r.dest);
        // A length of 1 shows whether a refused cast wrote anything, since every written record
        // sets 12 or 24.
        d->data_len = 1;
        EXPECT_EQ(val_cast(d, vs.ym(r.years, r.months, r.src)), r.status) << r.what;
        if (r.status == 0 || r.ry != 0) {
            dtm_interval_ym_t out;
            dtm_interval_ym_read(&out, d->data);
            EXPECT_EQ(d->data_len, 12) << r.what;
            EXPECT_TRUE(out.years == r.ry && out.months == r.rm) << r.what << " " << out.years << "-" << out.months;
            // The record's type word is the destination's, or the source's when the destination
            // word is zero.
            EXPECT_EQ(out.type, r.dest != 0 ? r.dest : r.src) << r.what;
        } else {
            EXPECT_EQ(d->data_len, 1) << r.what << ": nothing written";
        }
    }

    // Day-time words: nine leading digits, with six fraction digits for DAY TO SECOND and SECOND.
    const u32 DS9 = iv(DTM_IV_DAY_TO_SECOND, 9, 6), HM9 = iv(DTM_IV_HOUR_TO_MINUTE, 9, 0),
              S9 = iv(DTM_IV_SECOND, 9, 6), H9 = iv(DTM_IV_HOUR, 9, 0), D9 = iv(DTM_IV_DAY, 9, 0);
    struct {
        const char* what;
        i32 f[5];
        u32 src, dest;
        i32 status;
        i32 r[5];
    } dt_rows[] = {
        {"1 2:03:04 to HOUR TO MINUTE", {1, 2, 3, 4, 0}, DS9, HM9, -2513, {}},
        {"1 2:03:00 to HOUR TO MINUTE", {1, 2, 3, 0, 0}, DS9, HM9, 0, {0, 26, 3, 0, 0}},
        {"-1 2:03:00 to HOUR TO MINUTE", {-1, -2, -3, 0, 0}, DS9, HM9, 0, {0, -26, -3, 0, 0}},
        {"1 2:03:00 to SECOND", {1, 2, 3, 0, 0}, DS9, S9, 0, {0, 0, 0, 93780, 0}},
        {"-1 2:03:00 to SECOND", {-1, -2, -3, 0, 0}, DS9, S9, 0, {0, 0, 0, -93780, 0}},
        {"90.5 s to MINUTE TO SECOND(0)", {0, 0, 0, 90, 500000}, S9, iv(DTM_IV_MINUTE_TO_SECOND, 9, 0), -2518, {}},
        {"90.5 s to MINUTE TO SECOND(1)", {0, 0, 0, 90, 500000}, S9, iv(DTM_IV_MINUTE_TO_SECOND, 9, 1), 0,
         {0, 0, 1, 30, 500000}},
        {"-90.5 s to MINUTE TO SECOND(1)", {0, 0, 0, -90, -500000}, S9, iv(DTM_IV_MINUTE_TO_SECOND, 9, 1), 0,
         {0, 0, -1, -30, -500000}},
        {"86400 s to DAY", {0, 0, 0, 86400, 0}, S9, D9, 0, {1, 0, 0, 0, 0}},
        {"86430 s to DAY", {0, 0, 0, 86430, 0}, S9, D9, -2513, {}},
        {"3600.000001 s to HOUR", {0, 0, 0, 3600, 1}, S9, H9, -2518, {}},
        {"3600.000001 s to HOUR(9, 6)", {0, 0, 0, 3600, 1}, S9, iv(DTM_IV_HOUR, 9, 6), -2513, {}},
        {"7200 s to HOUR", {0, 0, 0, 7200, 0}, S9, H9, 0, {0, 2, 0, 0, 0}},
        {"DAY(9) 999999999 to HOUR", {999999999, 0, 0, 0, 0}, D9, H9, -2518, {}},
        {"DAY(9) -999999999 to HOUR", {-999999999, 0, 0, 0, 0}, D9, H9, -2518, {}},
        {"1000 days to DAY(2)", {1000, 0, 0, 0, 0}, D9, iv(DTM_IV_DAY, 2, 0), -2518, {}},
        {"36 hours to DAY", {0, 36, 0, 0, 0}, H9, D9, -2513, {}},
        {"48 hours to DAY TO HOUR", {0, 48, 0, 0, 0}, H9, iv(DTM_IV_DAY_TO_HOUR, 9, 0), 0, {2, 0, 0, 0, 0}},
        {"HOUR 5 to DAY TO SECOND", {0, 5, 0, 0, 0}, H9, DS9, 0, {0, 5, 0, 0, 0}},
        {"a zero type word", {1, 2, 3, 4, 5}, DS9, 0, 0, {1, 2, 3, 4, 5}},
        {"a year-month word", {1, 0, 0, 0, 0}, D9, iv(DTM_IV_YEAR, 9, 0), -2515, {}},
    };
    for (auto& r : dt_rows) {
        val_t* d = vs.out(VAL_TYPE_INTERVAL_DT, 0, r.dest);
        // On refusal the length must still be 1; on success a 24-byte day-time record.
        d->data_len = 1;
        EXPECT_EQ(val_cast(d, vs.dt(r.f[0], r.f[1], r.f[2], r.f[3], r.f[4], r.src)), r.status) << r.what;
        if (r.status != 0) {
            EXPECT_EQ(d->data_len, 1) << r.what << ": nothing written";
            continue;
        }
        dtm_interval_dt_t o;
        dtm_interval_dt_read(&o, d->data);
        EXPECT_EQ(d->data_len, 24);
        const i32 got[5] = {o.days, o.hours, o.minutes, o.seconds, o.microseconds};
        for (int i = 0; i < 5; i++) EXPECT_EQ(got[i], r.r[i]) << r.what << " field " << i;
        EXPECT_EQ(o.type, r.dest != 0 ? r.dest : r.src) << r.what;
    }
    // val_cast_interval_dt refuses a year-month source and an INTEGER destination with -2520.
    EXPECT_EQ(val_cast_interval_dt(vs.out(VAL_TYPE_INTERVAL_DT, 0, DS9), vs.ym(1, 0, YM9)), -2520);
    EXPECT_EQ(val_cast_interval_dt(vs.out(VAL_TYPE_INTEGER), vs.dt(1, 0, 0, 0, 0, DS9)), -2520) << "no room for it";
    // val_cast_interval_ym refuses a DATE destination, a VARCHAR source and a source record of one
    // byte, each with -2520.
    EXPECT_EQ(val_cast_interval_ym(vs.out(VAL_TYPE_DATE), vs.ym(1, 0, YM9)), -2520);
    EXPECT_EQ(val_cast_interval_ym(vs.out(VAL_TYPE_INTERVAL_YM, 0, YM9), vs.varchar("1-0")), -2520);
    EXPECT_EQ(val_cast_interval_ym(vs.out(VAL_TYPE_INTERVAL_YM, 0, YM9), vs.raw(VAL_TYPE_INTERVAL_YM, 0, 0, {1})),
              -2520)
        << "a short record";
}

}  // namespace
