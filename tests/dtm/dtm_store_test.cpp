/*
 * Tests conversion between the field record dtm_datetime_t and the stored byte forms, and the
 * fixed layout of the two interval records. Packing writes 8, 3 or 5 bytes depending on the type,
 * using the same bit layout as the packed value. Unpacking fills the missing half with midnight or
 * 1900-01-01. Interval records are 32-bit little-endian fields at fixed offsets, followed by a
 * type word.
 */
#include "dtm/dtm_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dtm/dtm_calendar.h"
#include "dtm/dtm_packed.h"

namespace {

dtm_datetime_t at(i32 y, i32 m, i32 d, i32 h = 0, i32 mi = 0, i32 s = 0, i32 us = 0) {
    dtm_datetime_t v;
    memset(&v, 0, sizeof v);
    EXPECT_EQ(dtm_datetime_build(&v, y, m, d, h, mi, s, us), 0);
    return v;
}

std::vector<i32> fields_of(const dtm_datetime_t& dt) {
    std::vector<i32> f(7);
    dtm_datetime_get_fields(dt, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]);
    return f;
}

std::vector<u8> bytes(const u8* p, size_t n) { return std::vector<u8>(p, p + n); }

// 2010-03-02 10:20:30.000005 from the bit layout: the date 2010 + 3 x 2^15 +
// 2 x 2^19 = 0x1187DA; the time 10 + 20 x 2^5 + 30 x 2^11 + 5 x 2^17 = 0x0AF28A.
const u8 STORED[8] = {0xDA, 0x87, 0x11, 0x8A, 0xF2, 0x0A, 0x00, 0x00};

TEST(DtmStore, PackWritesTheStoredBytesByType) {
    dtm_datetime_t v = at(2010, 3, 2, 10, 20, 30, 5);
    u8 out[10];
    memset(out, 0xEE, sizeof out);
    // The byte after the eighth stays 0xEE, so DATETIME writes exactly 8 bytes.
    dtm_datetime_pack(v, DTM_TYPE_DATETIME, out);
    EXPECT_EQ(bytes(out, 8), bytes(STORED, 8));
    EXPECT_EQ(out[8], 0xEE);

    memset(out, 0xEE, sizeof out);
    dtm_datetime_pack(v, DTM_TYPE_DATE, out);
    EXPECT_EQ(bytes(out, 3), bytes(STORED, 3));
    EXPECT_EQ(out[3], 0xEE);

    memset(out, 0xEE, sizeof out);
    // TIME writes its 5 bytes at the start of out, equal to STORED from offset 3.
    dtm_datetime_pack(v, DTM_TYPE_TIME, out);
    EXPECT_EQ(bytes(out, 5), bytes(STORED + 3, 5));
    EXPECT_EQ(out[5], 0xEE);

    memset(out, 0xEE, sizeof out);
    // An unknown type writes nothing at all.
    dtm_datetime_pack(v, 13, out);
    EXPECT_EQ(bytes(out, 10), std::vector<u8>(10, 0xEE));

    // Through the packed builders: the same bytes.
    for (i32 type : {DTM_TYPE_DATETIME, DTM_TYPE_DATE, DTM_TYPE_TIME}) {
        u8 a[8], b[8];
        memset(a, 0x33, sizeof a);
        memset(b, 0x33, sizeof b);
        dtm_datetime_pack(v, type, a);
        // Both buffers start from the same 0x33 fill, so equal 8-byte windows also show that both
        // paths leave the same bytes untouched.
        dtm_datetime_pack_via_builders(v, type, b);
        EXPECT_EQ(bytes(a, 8), bytes(b, 8)) << type;
    }
    memset(out, 0xEE, sizeof out);
    dtm_datetime_pack_via_builders(v, 13, out);
    EXPECT_EQ(bytes(out, 10), std::vector<u8>(10, 0xEE));
}

TEST(DtmStore, PackKeepsEachFieldInItsBits) {
    // A record no build makes: every field past its width.
    dtm_datetime_t v;
    // Every stored field comes out at its width's maximum, and the unused bits 37-39 end up 0
    // although out started as all ones, so packing masks each field into place.
    memset(&v, 0xFF, sizeof v);
    v.year = 0xFFFF;
    u8 out[8];
    memset(out, 0xFF, sizeof out);
    dtm_datetime_pack(v, DTM_TYPE_DATETIME, out);
    dtm_packed_t p = dtm_packed_read(out);
    EXPECT_EQ(dtm_packed_get_year(&p), 0x7FFFu);
    EXPECT_EQ(dtm_packed_get_month(&p), 0xFu);
    EXPECT_EQ(dtm_packed_get_day(&p), 0x1Fu);
    EXPECT_EQ(dtm_packed_get_hour(&p), 0x1Fu);
    EXPECT_EQ(dtm_packed_get_microsecond(&p), 0xFFFFFu);
    EXPECT_EQ(out[7] & 0xE0, 0);   // bits 37-39 of the time part

    // A large year does not reach the month.
    v = at(2010, 3, 2);
    // 40000 & 0x7FFF = 7232: bit 15 is dropped rather than carried into the month, which stays 3.
    v.year = 40000;   // 0x9C40: bit 15 set
    dtm_datetime_pack(v, DTM_TYPE_DATE, out);
    p = dtm_packed_read(out);
    EXPECT_EQ(dtm_packed_get_month(&p), 3u);
    EXPECT_EQ(dtm_packed_get_year(&p), 40000u & 0x7FFF);
}

TEST(DtmStore, UnpackByType) {
    dtm_datetime_t out;
    memset(&out, 0xEE, sizeof out);
    // Unpack writes the record into its out argument and also returns it; the two must match byte
    // for byte.
    dtm_datetime_t r = dtm_datetime_unpack(&out, STORED, DTM_TYPE_DATETIME);
    EXPECT_EQ(fields_of(r), (std::vector<i32>{2010, 3, 2, 10, 20, 30, 5}));
    EXPECT_EQ(0, memcmp(&r, &out, sizeof r));
    EXPECT_EQ(dtm_datetime_compare(r, at(2010, 3, 2, 10, 20, 30, 5)), 0);

    // With a null out only the return value is used; DATE fills midnight, TIME fills 1900-01-01,
    // and an unknown type gives all zeros.
    EXPECT_EQ(fields_of(dtm_datetime_unpack(nullptr, STORED, DTM_TYPE_DATE)), (std::vector<i32>{2010, 3, 2, 0, 0, 0, 0}));
    EXPECT_EQ(fields_of(dtm_datetime_unpack(nullptr, STORED + 3, DTM_TYPE_TIME)),
              (std::vector<i32>{1900, 1, 1, 10, 20, 30, 5}));
    EXPECT_EQ(fields_of(dtm_datetime_unpack(nullptr, STORED, 21)), (std::vector<i32>{0, 0, 0, 0, 0, 0, 0}));

    // Every stored bit set: each field masked to its width.
    const u8 ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(fields_of(dtm_datetime_unpack(nullptr, ones, DTM_TYPE_DATETIME)),
              (std::vector<i32>{0x7FFF, 0xF, 0x1F, 0x1F, 0x3F, 0x3F, 0xFFFFF}));

    // Worked from the expected fields: the low half 0x07DA is 2010, with month 3 and day 2 above
    // it; hour 14, minute 5 and second 9 come next. The microseconds 123456 = 0x1E240 are made of
    // 0x40 at the top of the second word and 0x1E2 in the third.
    dtm_datetime_t w = dtm_datetime_from_words(&out, 0x020307DA, 0x4009050E, 0x000001E2);
    EXPECT_EQ(fields_of(w), (std::vector<i32>{2010, 3, 2, 14, 5, 9, 123456}));
    EXPECT_EQ(0, memcmp(&w, &out, sizeof w));
}

TEST(DtmStore, IntervalRecordsAtTheirOffsets) {
    dtm_interval_dt_t minus_day = {-1, 0, 0, 0, 0, DTM_IV_TYPE_DT_DEFAULT};
    u8 out[DTM_INTERVAL_DT_STORED_SIZE + 1];
    memset(out, 0xEE, sizeof out);
    // The 24 bytes are days -1 as FF FF FF FF, the four zero fields, then the type at offset 20
    // low byte first; the guard byte after them stays 0xEE.
    dtm_interval_dt_write(&minus_day, out);
    const u8 want_dt[24] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0x96, 0x06, 0x00, 0x00};
    EXPECT_EQ(bytes(out, 24), bytes(want_dt, 24));
    EXPECT_EQ(out[24], 0xEE);
    dtm_interval_dt_t back;
    EXPECT_EQ(dtm_interval_dt_read(&back, out), &back);
    EXPECT_EQ(back.days, -1);
    EXPECT_EQ(back.type, DTM_IV_TYPE_DT_DEFAULT);

    // Each field at its own offset: days 0, hours 4, minutes 8, seconds 12,
    // microseconds 16.
    dtm_interval_dt_t fields = {0x01020304, 5, -2, 0x7FFFFFFF, -500000, 0x0C26};
    dtm_interval_dt_write(&fields, out);
    // Two's complement, low byte first: -2 is FE FF FF FF, and -500000 = 0xFFF85EE0 is E0 5E F8
    // FF.
    const u8 want_fields[24] = {0x04, 0x03, 0x02, 0x01, 0x05, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0x7F, 0xE0, 0x5E, 0xF8, 0xFF, 0x26, 0x0C, 0, 0};
    EXPECT_EQ(bytes(out, 24), bytes(want_fields, 24));
    dtm_interval_dt_read(&back, out);
    EXPECT_EQ((std::vector<i32>{back.days, back.hours, back.minutes, back.seconds, back.microseconds}),
              (std::vector<i32>{0x01020304, 5, -2, 0x7FFFFFFF, -500000}));

    dtm_interval_ym_t ym = {-2, 11, DTM_IV_TYPE_YM_DEFAULT};
    u8 ymo[12];
    dtm_interval_ym_write(&ym, ymo);
    // The year-month record is 12 bytes: years at 0, months at 4, and the type at 8 (0x0196 =
    // 406).
    const u8 want_ym[12] = {0xFE, 0xFF, 0xFF, 0xFF, 0x0B, 0, 0, 0, 0x96, 0x01, 0, 0};
    EXPECT_EQ(bytes(ymo, 12), bytes(want_ym, 12));
    dtm_interval_ym_t ymb;
    EXPECT_EQ(dtm_interval_ym_read(&ymb, ymo), &ymb);
    EXPECT_EQ((std::vector<i64>{ymb.years, ymb.months, ymb.type}), (std::vector<i64>{-2, 11, 406}));

    EXPECT_EQ(dtm_type_storage_size(DTM_TYPE_DATE), 3);
    EXPECT_EQ(dtm_type_storage_size(DTM_TYPE_TIME), 5);
    EXPECT_EQ(dtm_type_storage_size(DTM_TYPE_DATETIME), 8);
    // An unrecognised type number such as 20 also reports 8.
    EXPECT_EQ(dtm_type_storage_size(20), 8);
}

}  // namespace
