// The value descriptor: type table, stored lengths, accessors, getters and
// the stored forms byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "util/util_arena.h"
#include "dtm/dtm_store.h"
#include "val/val_bin.h"
#include "val/val_compare.h"
#include "val/val_decnum.h"
#include "val_test_value.h"
#include "val/val_value.h"

namespace {

using zt_test::ValueSet;

// Renders bytes as two uppercase hex digits each, separated by spaces. For example {0x3F, 0x80}
// gives "3F 80", which lets stored forms be compared byte for byte.
std::string hex(const u8* p, u32 n) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (u32 i = 0; i < n; i++) {
        if (i) s += ' ';
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Word 0 is the declared length. Word 1 packs flag, type and scale from the top byte down.
// 0x01160004 splits into flag 1, type 0x16 (DEC8) and scale 4, and val_header_word1 rebuilds the
// same word from those parts.
TEST(ValDescriptor, HeaderWordsAndLayout) {
    val_t v;
    memset(&v, 0, sizeof v);
    val_header_set(&v, 12, 0x01160004u);
    EXPECT_EQ(v.decl_len, 12u);
    EXPECT_EQ(v.scale, 4u);
    EXPECT_EQ(v.type, VAL_TYPE_DEC8);
    EXPECT_EQ(v.flag, 1u);
    u32 w0, w1;
    val_header_get(&v, &w0, &w1);
    EXPECT_EQ(w0, 12u);
    EXPECT_EQ(w1, 0x01160004u);
    EXPECT_EQ(val_header_word1(4, VAL_TYPE_DEC8, 1), 0x01160004u);
    dtype_t d;
    // The dtype built from the same two words carries code, length, scale and flag, with extra
    // left 0.
    val_dtype_from_header(&d, 12, 0x01160004u);
    EXPECT_EQ(d.code, VAL_TYPE_DEC8);
    EXPECT_EQ(d.length, 12u);
    EXPECT_EQ(d.scale, 4u);
    EXPECT_EQ(d.flag, 1u);
    EXPECT_EQ(d.extra, 0u);
    // The fields in their order; the pointers at their natural places.
    EXPECT_EQ(offsetof(val_t, scale), 4u);
    EXPECT_EQ(offsetof(val_t, type), 6u);
    EXPECT_EQ(offsetof(val_t, flag), 7u);
    EXPECT_EQ(offsetof(val_t, data_len), 8u);
    EXPECT_EQ(offsetof(val_t, inline_buf), 10u);
    EXPECT_LT(offsetof(val_t, data), offsetof(val_t, cipher));
}

// One expected row per type code and declared length. It holds the name, the stored length, the
// fixed length (0 for variable types), the largest data length, and the fixed, numeric and LOB
// flags as 0 or 1.
struct type_row {
    u32 code;
    u32 decl_len;
    const char* name;
    u32 stored;
    u32 fixed;
    u32 max_len;
    int is_fixed, numeric, lob;
};

// Codes 0 and 1 both name CHAR, but only 0 is fixed. VARBIT stores ceil(bits / 8): 9 bits take 2
// bytes, 8 take 1. The DEC sizes follow (p + 1) / 2 + 1, so precisions 38, 1 and 12 give 20, 2 and
// 7.
TEST(ValDescriptor, TypeTable) {
    const type_row rows[] = {
        {0, 10, "CHAR", 10, 10, 8188, 1, 0, 0},
        {1, 10, "CHAR", 10, 0, 8188, 0, 0, 0},
        {2, 32, "VARCHAR", 32, 0, 8188, 0, 0, 0},
        {3, 0, "BIT", 1, 1, 8188, 1, 1, 0},
        {4, 9, "VARBIT", 2, 0, 8188, 0, 0, 0},
        {4, 8, "VARBIT", 1, 0, 8188, 0, 0, 0},
        {5, 0, "TINYINT", 1, 1, 100, 1, 1, 0},
        {6, 0, "SMALLINT", 2, 2, 100, 1, 1, 0},
        {7, 0, "INTEGER", 4, 4, 100, 1, 1, 0},
        {8, 0, "BIGINT", 8, 8, 100, 1, 1, 0},
        {9, 38, "DEC", 20, 20, 100, 1, 1, 0},
        {9, 1, "DEC", 2, 2, 100, 1, 1, 0},
        {9, 12, "DEC", 7, 7, 100, 1, 1, 0},
        {10, 0, "REAL", 4, 4, 100, 1, 1, 0},
        {11, 0, "FLOAT", 8, 8, 100, 1, 1, 0},
        {12, 0, "BLOB", 32763, 0, 32763, 0, 0, 1},
        {13, 0, "UNKNOWN DATATYPE", 0, 0, 0, 0, 0, 0},
        {14, 0, "DATE", 3, 3, 100, 1, 0, 0},
        {15, 0, "TIME", 5, 5, 100, 1, 0, 0},
        {16, 0, "TIMESTAMP", 8, 8, 100, 1, 0, 0},
        {17, 6, "BINARY", 6, 6, 8188, 1, 0, 0},
        {18, 6, "VARBINARY", 6, 0, 8188, 0, 0, 0},
        {19, 0, "TEXT", 32763, 0, 32763, 0, 0, 1},
        {20, 0, "INTERVAL YEAR TO MONTH", 12, 12, 100, 1, 0, 0},
        {21, 0, "INTERVAL DAY TO SECOND", 24, 24, 100, 1, 0, 0},
        {22, 18, "DEC", 8, 8, 100, 1, 1, 0},
        {30, 0, "NULL", 4, 4, 0, 1, 0, 0},
        {31, 0, "UNKNOWN DATATYPE", 0, 0, 0, 1, 0, 0},
        {33, 0, "UNKNOWN DATATYPE", 0, 0, 0, 1, 0, 0},
        {40, 0, "UNKNOWN DATATYPE", 0, 0, 0, 0, 0, 0},
        {41, 0, "OBJTYPE", 4, 4, 0, 1, 0, 0},
        {42, 0, "REF", 24, 24, 0, 1, 0, 0},
        {51, 0, "UNKNOWN DATATYPE", 6, 6, 0, 1, 0, 0},
        {53, 0, "UNKNOWN DATATYPE", 0, 0, 0, 1, 0, 0},
        {54, 7, "UNKNOWN DATATYPE", 0, 0, 0, 0, 0, 0},
        {255, 7, "UNKNOWN DATATYPE", 0, 0, 0, 0, 0, 0},
    };
    for (const type_row& r : rows) {
        // Interval codes need a type word to be named. 0x100 is kind 1 and 0x600 is kind 6,
        // matching "INTERVAL YEAR TO MONTH" and "INTERVAL DAY TO SECOND" in the kinds list below.
        dtype_t d{r.code, r.decl_len, r.code == 20 ? 0x100u : r.code == 21 ? 0x600u : 0u, 0, 0};
        EXPECT_STREQ(dtype_name(&d), r.name) << r.code;
        EXPECT_EQ(val_type_stored_len(r.code, r.decl_len), r.stored) << r.code << "/" << r.decl_len;
        EXPECT_EQ(val_type_fixed_len(r.code, r.decl_len), r.fixed) << r.code;
        EXPECT_EQ(val_type_max_len(r.code), r.max_len) << r.code;
        EXPECT_EQ(val_type_is_fixed(r.code), r.is_fixed) << r.code;
        EXPECT_EQ(val_type_is_numeric(r.code), r.numeric) << r.code;
        EXPECT_EQ(val_type_is_lob(r.code), r.lob) << r.code;
    }
    // A huge declared DEC precision does not wrap.
    EXPECT_EQ(val_type_fixed_len(VAL_TYPE_DEC, 0xFFFFFFFFu), 0x80000001u);
    const char* kinds[] = {"INTERVAL YEAR",          "INTERVAL YEAR TO MONTH",   "INTERVAL MONTH",
                           "INTERVAL DAY",           "INTERVAL DAY TO HOUR",     "INTERVAL DAY TO MINUTE",
                           "INTERVAL DAY TO SECOND", "INTERVAL HOUR",            "INTERVAL HOUR TO MINUTE",
                           "INTERVAL HOUR TO SECOND", "INTERVAL MINUTE",         "INTERVAL MINUTE TO SECOND",
                           "INTERVAL SECOND"};
    // The kind sits in bits 8 and up, and the low byte 0x26 does not change the name. Kinds 0 to
    // 12 are named, and 13 is past the list.
    for (u32 k = 0; k < 13; k++) EXPECT_STREQ(dtype_interval_name(k << 8 | 0x26), kinds[k]);
    EXPECT_STREQ(dtype_interval_name(13u << 8), "UNKNOWN DATATYPE");
    // dtype_name reads an interval's kind from extra, so kind 14 is unknown even with a valid
    // interval code.
    dtype_t iv{VAL_TYPE_INTERVAL_DT, 0, 14u << 8, 0, 0};
    EXPECT_STREQ(dtype_name(&iv), "UNKNOWN DATATYPE");

    // The value-level lengths come from the header's type and declared length, not from its
    // buffer. A VARCHAR(40) with a 1-byte buffer still reports 40.
    ValueSet vs;
    val_t* v = vs.dest(VAL_TYPE_DEC, 38, 2, 20);
    EXPECT_EQ(val_stored_len(v), 20u);
    EXPECT_EQ(val_fixed_len(v), 20u);
    v = vs.dest(VAL_TYPE_VARCHAR, 40, 0, 1);
    EXPECT_EQ(val_stored_len(v), 40u);
    EXPECT_EQ(val_fixed_len(v), 0u);
}

TEST(ValDescriptor, DataBuffers) {
    arena_t* heap = arena_create(256);
    ASSERT_NE(heap, nullptr);
    val_t v;
    memset(&v, 0, sizeof v);
    u8* top = arena_get_top(heap);
    // Size 0 and each sentinel size fail with -1 and leave data null. This holds even when data
    // already pointed at the inline buffer.
    EXPECT_EQ(val_data_buf_alloc(&v, heap, 0), -1);
    EXPECT_EQ(v.data, nullptr);
    for (u32 s : {VAL_LEN_NULL, VAL_LEN_MIN, VAL_LEN_MAX}) {
        v.data = v.inline_buf;
        EXPECT_EQ(val_data_buf_alloc(&v, heap, s), -1);
        EXPECT_EQ(v.data, nullptr);
    }
    // 4 bytes fit the inline buffer and leave the arena top alone. 5 bytes are taken from the
    // arena's top and move it by 8.
    EXPECT_EQ(val_data_buf_alloc(&v, heap, 4), 0);
    EXPECT_EQ(v.data, v.inline_buf);
    EXPECT_EQ(arena_get_top(heap), top) << "inline data take no heap block";
    EXPECT_EQ(val_data_buf_alloc(&v, heap, 5), 0);
    EXPECT_EQ(v.data, top);
    EXPECT_EQ(arena_get_top(heap), top + 8) << "5 bytes, rounded as every heap block";

    // val_data_set copies data_len bytes from the source. A NULL length and a null source both
    // leave the data as they were.
    v.data_len = 3;
    const u8 src[] = {7, 8, 9};
    val_data_set(&v, src);
    EXPECT_EQ(memcmp(v.data, src, 3), 0);
    v.data_len = VAL_LEN_NULL;
    val_data_set(&v, "zzzzzzz");
    EXPECT_EQ(memcmp(v.data, src, 3), 0) << "a NULL value takes no data";
    v.data_len = 3;
    val_data_set(&v, nullptr);
    EXPECT_EQ(memcmp(v.data, src, 3), 0);

    // A heap that cannot grow gives no block: -513 and no data.
    val_heap_seam.no_grow = 1;
    // 4096 bytes exceed what remains of the 256-byte arena. With growth blocked, the call fails
    // with -513 and clears data, while 16 bytes still fit the room left.
    EXPECT_EQ(val_data_buf_alloc(&v, heap, 4096), -513);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(val_data_buf_alloc(&v, heap, 16), 0) << "room is left in the block";
    val_heap_seam.no_grow = 0;
    // The seam is reset first, so this -513 comes from the null heap alone.
    EXPECT_EQ(val_data_buf_alloc(&v, nullptr, 16), -513);
    arena_free(heap);
}

// Only VAL_LEN_NULL counts as null. MIN is a sentinel but not null, and neither 0xFFFF nor the LOB
// handle length is a sentinel.
TEST(ValDescriptor, SentinelsAndHandles) {
    ValueSet vs;
    EXPECT_TRUE(val_is_null(vs.sentinel(VAL_TYPE_INTEGER, VAL_LEN_NULL)));
    EXPECT_FALSE(val_is_null(vs.sentinel(VAL_TYPE_INTEGER, VAL_LEN_MIN)));
    EXPECT_TRUE(val_len_is_sentinel(VAL_LEN_MAX));
    EXPECT_FALSE(val_len_is_sentinel(0xFFFF));
    EXPECT_FALSE(val_len_is_sentinel(VAL_LEN_LOB_HANDLE));
    val_t* h = vs.lob(VAL_TYPE_TEXT, "abc", true);
    EXPECT_TRUE(val_is_lob_handle(h));
    EXPECT_FALSE(val_is_lob_handle(vs.lob(VAL_TYPE_TEXT, "abc")));
    // A handle length on a non-LOB type does not make a LOB handle.
    val_t* not_lob = vs.raw(VAL_TYPE_VARBINARY, 40000, 0, {1});
    not_lob->data_len = VAL_LEN_LOB_HANDLE;
    EXPECT_FALSE(val_is_lob_handle(not_lob));
}

// REAL and FLOAT are stored as big-endian IEEE words. For example 1.0f becomes 3F 80 00 00.
TEST(ValStoredForm, LiteralBytes) {
    u8 b[8];
    val_write_real_be(b, 1.0f);
    EXPECT_EQ(hex(b, 4), "3F 80 00 00");
    val_write_real_be(b, -2.5f);
    EXPECT_EQ(hex(b, 4), "C0 20 00 00");
    EXPECT_EQ(val_read_real_be(b), -2.5f);
    val_write_float_be(b, 1.0);
    EXPECT_EQ(hex(b, 8), "3F F0 00 00 00 00 00 00");
    const u8 pi[] = {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18};
    EXPECT_EQ(val_read_float_be(pi), 3.141592653589793);

    // An in-row LOB datum of 10 bytes takes 15: 01, the length, the bytes.
    ValueSet vs;
    val_t* lob = vs.dest(VAL_TYPE_BLOB, 0, 0, 15);
    // The in-row form is marker 01 and then the length as a little-endian u32. For example 10
    // becomes 0A 00 00 00.
    val_lob_mark_in_row(lob->data);
    val_lob_len_set(lob->data, 10);
    memcpy(lob->data + 5, "0123456789", 10);
    lob->data_len = 15;
    EXPECT_EQ(hex(lob->data, 5), "01 0A 00 00 00");
    EXPECT_TRUE(val_lob_is_in_row(lob->data));
    EXPECT_EQ(val_lob_len_get(lob->data), 10u);

    // The locator: 02 at 0, u32 at 1, u16 at 5, u32 at 7, the 64-bit word's
    // high half at 11 and low half at 15, u16 at 19.
    val_t* loc = vs.dest(VAL_TYPE_TEXT, 0, 0, 21);
    // Each word is written little-endian. The 64-bit word is split with its high half first, so
    // 0x11121314 shows as 14 13 12 11 at offset 11.
    val_lob_locator_write(loc, 0x04030201u, 0x0605, 0x0A090807u, 0x1112131415161718ull, 0x2019);
    EXPECT_EQ(loc->data_len, 21u);
    EXPECT_EQ(hex(loc->data, 21),
              "02 01 02 03 04 05 06 07 08 09 0A 14 13 12 11 18 17 16 15 19 20");
    u32 w1, w3;
    u16 w2, w5;
    u64 w64;
    val_lob_locator_read(loc, &w1, &w2, &w3, &w64, &w5);
    EXPECT_EQ(w1, 0x04030201u);
    EXPECT_EQ(w2, 0x0605u);
    EXPECT_EQ(w3, 0x0A090807u);
    EXPECT_EQ(w64, 0x1112131415161718ull);
    EXPECT_EQ(w5, 0x2019u);
    // A locator begins with 02, so it is not taken as in-row data.
    EXPECT_FALSE(val_lob_is_in_row(loc->data));

    // A day-time interval of -1 day: signed words, days at 0, type word at 20.
    val_t* iv = vs.dest(VAL_TYPE_INTERVAL_DT, 0, dtm_interval_type_make(DTM_IV_DAY, 2, 0), 24);
    dtm_interval_dt_t rec{-1, 0, 0, 0, 0, iv->scale};
    dtm_interval_dt_write(&rec, iv->data);
    iv->data_len = 24;
    EXPECT_EQ(hex(iv->data, 8), "FF FF FF FF 00 00 00 00");
    EXPECT_EQ(hex(iv->data + 20, 4), "20 03 00 00");
    val_t* zero = vs.dest(VAL_TYPE_INTERVAL_DT, 0, iv->scale, 24);
    dtm_interval_dt_t z{0, 0, 0, 0, 0, iv->scale};
    dtm_interval_dt_write(&z, zero->data);
    zero->data_len = 24;
    // Comparing as signed words puts -1 day below zero; the leading FF bytes alone would order it
    // above.
    EXPECT_EQ(val_compare(iv, zero, 'A', nullptr), -1);
    EXPECT_EQ(val_compare(zero, iv, 'A', nullptr), 1);
}

// An in-row extent is 5 plus the stated length, so 10 bytes give 15. A handle's extent still comes
// from its in-row prefix: "abc" gives 8.
TEST(ValStoredForm, LobExtent) {
    ValueSet vs;
    u32 n = 0;
    EXPECT_EQ(val_lob_extent(vs.lob(VAL_TYPE_BLOB, "0123456789"), &n), 0);
    EXPECT_EQ(n, 15u);
    EXPECT_EQ(val_lob_extent(vs.lob(VAL_TYPE_BLOB, "abc", true), &n), 0);
    EXPECT_EQ(n, 8u);
    // A length that says 4 GB, or more than the value holds, is corrupt.
    val_t* big = vs.raw(VAL_TYPE_BLOB, 0, 0, {1, 0xFF, 0xFF, 0xFF, 0xFF, 'x'});
    EXPECT_EQ(val_lob_extent(big, &n), -2502);
    big->data_len = VAL_LEN_LOB_HANDLE;
    EXPECT_EQ(val_lob_extent(big, &n), -2502);
    // A stated length of 4 is corrupt because only 2 data bytes follow it.
    val_t* longer = vs.raw(VAL_TYPE_TEXT, 0, 0, {1, 4, 0, 0, 0, 'a', 'b'});
    EXPECT_EQ(val_lob_extent(longer, &n), -2502);
    // Only the 5-byte prefix is allocated. The stated 32758 plus 5 gives 32763, the BLOB and TEXT
    // largest length in the type table, and one byte more is rejected.
    val_t* max = vs.raw(VAL_TYPE_TEXT, 0, 0, {1, 0xF6, 0x7F, 0, 0});
    max->data_len = VAL_LEN_LOB_HANDLE;
    EXPECT_EQ(val_lob_extent(max, &n), 0) << "32758 bytes in row";
    EXPECT_EQ(n, 32763u);
    max->data[1] = 0xF7;
    EXPECT_EQ(val_lob_extent(max, &n), -2502) << "32759 bytes do not fit a row";
    // A locator needs exactly its 21 bytes, and 20 is corrupt. A lead byte of 3, empty data and
    // NULL are all rejected with -2502.
    val_t* loc = vs.raw(VAL_TYPE_TEXT, 0, 0, std::string(21, '\2'));
    EXPECT_EQ(val_lob_extent(loc, &n), 0);
    EXPECT_EQ(n, 21u);
    val_t* short_loc = vs.raw(VAL_TYPE_TEXT, 0, 0, std::string(20, '\2'));
    EXPECT_EQ(val_lob_extent(short_loc, &n), -2502);
    EXPECT_EQ(val_lob_extent(vs.raw(VAL_TYPE_TEXT, 0, 0, {3, 0, 0, 0, 0}), &n), -2502);
    EXPECT_EQ(val_lob_extent(vs.raw(VAL_TYPE_TEXT, 0, 0, ""), &n), -2502);
    EXPECT_EQ(val_lob_extent(vs.sentinel(VAL_TYPE_TEXT, VAL_LEN_NULL), &n), -2502);
}

TEST(ValGetters, Integers) {
    ValueSet vs;
    // The status starts at 1 so that a 0 shows the getter wrote it.
    i32 st = 1;
    EXPECT_EQ(val_get_tinyint(vs.integer(-3, VAL_TYPE_TINYINT), &st), -3);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(val_get_smallint(vs.integer(1, VAL_TYPE_BIT), &st), 1);
    // BIT is read as unsigned and TINYINT as signed, each from its single byte.
    EXPECT_EQ(val_get_smallint(vs.raw(VAL_TYPE_BIT, 0, 0, {0xFF}), &st), 255) << "BIT zero-extended";
    EXPECT_EQ(val_get_smallint(vs.integer(-1, VAL_TYPE_TINYINT), &st), -1) << "TINYINT by sign, one byte read";
    EXPECT_EQ(val_get_smallint(vs.integer(-300, VAL_TYPE_SMALLINT), &st), -300);
    EXPECT_EQ(st, 0);

    // An out-of-range BIGINT returns its low 32 bits with -2502: 2^32 gives 0 and 2^31 gives
    // INT32_MIN. A wrong type, a wrong width or NULL gives -1 with -2520.
    struct {
        val_t* v;
        i32 result, status;
    } rows[] = {
        {vs.raw(VAL_TYPE_BIT, 0, 0, {0x80}), 128, 0},
        {vs.integer(-128, VAL_TYPE_TINYINT), -128, 0},
        {vs.integer(-32768, VAL_TYPE_SMALLINT), -32768, 0},
        {vs.integer(INT32_MIN), INT32_MIN, 0},
        {vs.bigint(-5), -5, 0},
        {vs.bigint(4294967296LL), 0, -2502},
        {vs.bigint(2147483648LL), INT32_MIN, -2502},
        {vs.datetime(VAL_TYPE_DATE, 2020, 1, 2), -1, -2520},
        {vs.raw(VAL_TYPE_INTEGER, 0, 0, {1, 2}), -1, -2520},
        {vs.sentinel(VAL_TYPE_INTEGER, VAL_LEN_NULL), -1, -2520},
    };
    for (auto& r : rows) {
        EXPECT_EQ(val_get_int32(r.v, &st), r.result) << int(r.v->type);
        EXPECT_EQ(st, r.status) << int(r.v->type);
    }
    EXPECT_EQ(val_get_real(vs.real(0.5f), &st), 0.5f);
    EXPECT_EQ(st, 0);
    // The REAL getter rejects FLOAT data, and the TINYINT getter rejects empty data.
    val_get_real(vs.flt(0.5), &st);
    EXPECT_EQ(st, -2520);
    val_get_tinyint(vs.raw(VAL_TYPE_TINYINT, 0, 0, ""), &st);
    EXPECT_EQ(st, -2520);
}

// A DEC(6, 2) holding "12.50" reads back with its scale. Flag 1 gives the minimal text instead. A
// non-DEC value and a NULL both fail with -2502.
TEST(ValDescriptorForms, DecnumAndBinary) {
    ValueSet vs;
    decnum_t d;
    val_t* dec = vs.dec("12.50", 6, 2);
    ASSERT_NE(dec, nullptr);
    ASSERT_EQ(decnum_from_packed(&d, dec), 0);
    char text[64];
    decnum_to_text(&d, text, sizeof text);
    EXPECT_STREQ(text, "12.50");
    dec->flag = 1;
    ASSERT_EQ(decnum_from_packed(&d, dec), 0);
    decnum_to_text(&d, text, sizeof text);
    EXPECT_STREQ(text, "12.5") << "flag 1 reads the minimal form";
    EXPECT_EQ(decnum_from_packed(&d, vs.integer(5)), -2502);
    EXPECT_EQ(decnum_from_packed(&d, vs.sentinel(VAL_TYPE_DEC, VAL_LEN_NULL, 6)), -2502);

    // DEC(4, 1) takes (4 + 1) / 2 + 1 = 3 bytes. -3.25 is stored at scale 1 with its magnitude
    // rounded up to 3.3.
    val_t* out = vs.dest(VAL_TYPE_DEC, 4, 1, 3);
    decnum_t x;
    ASSERT_EQ(decnum_from_text(&x, "-3.25", 5), 0);
    ASSERT_EQ(decnum_store_packed(out, &x), 0);
    EXPECT_EQ(out->data_len, 3u);
    EXPECT_EQ(hex(out->data, 3), "0C 30 3A") << "-003.3, rounded half up";
    // A NULL destination is refused with -2502.
    val_t* none = vs.sentinel(VAL_TYPE_DEC, VAL_LEN_NULL, 4);
    EXPECT_EQ(decnum_store_packed(none, &x), -2502);

    // The integer is written big-endian across the whole destination width. SMALLINT 258 (0x0102)
    // becomes 00 00 01 02, and TINYINT -1 is sign-extended to FF FF.
    val_t* bin = vs.dest(VAL_TYPE_BINARY, 4, 0, 4);
    ASSERT_EQ(bin_from_int_value(vs.integer(258, VAL_TYPE_SMALLINT), bin), 0);
    EXPECT_EQ(bin->data_len, 4u);
    EXPECT_EQ(hex(bin->data, 4), "00 00 01 02");
    val_t* bin2 = vs.dest(VAL_TYPE_BINARY, 2, 0, 2);
    ASSERT_EQ(bin_from_int_value(vs.integer(-1, VAL_TYPE_TINYINT), bin2), 0);
    EXPECT_EQ(hex(bin2->data, 2), "FF FF");
    // A REAL source is refused with -2520, and a NULL integer with -2502.
    EXPECT_EQ(bin_from_int_value(vs.real(1.0f), bin2), -2520);
    EXPECT_EQ(bin_from_int_value(vs.sentinel(VAL_TYPE_INTEGER, VAL_LEN_NULL), bin2), -2502);
}

}  // namespace
