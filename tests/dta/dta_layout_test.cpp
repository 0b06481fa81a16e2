/*
 * Checks the data-file layout helpers against literal numbers. Covered are the process-wide
 * geometry that fspace_geometry_set derives, descriptor lookup from a page number, the page in-use
 * rule, the descriptor readers and bit search, and page header and trailer encoding. The geometry
 * lives in globals shared by every test, so the LayoutTest fixture sets and restores 4096/64
 * around each test. LayoutBits and LayoutPage use no fixture and rely on those start-up values.
 * Expected bytes are spelled out as offsets rather than round-tripped, so a mistake that writer
 * and reader share still fails.
 */
#include "dta/dta_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "test_dir.h"
#include "util/util_globals.h"

namespace {

// Every test leaves the process-wide geometry at its start-up values.
class LayoutTest : public ::testing::Test {
protected:
    // ASSERT so no test body runs on a geometry left over from elsewhere.
    void SetUp() override { ASSERT_EQ(fspace_geometry_set(4096, 64), 1); }
    void TearDown() override { fspace_geometry_set(4096, 64); }
};

// The rows bear out D = page_size / 2 / 32 and I = D × E: 8192 gives D = 128 and I = 128 × 16 =
// 2048, while 32768/64 gives D = 512 and I = 32768.
TEST_F(LayoutTest, GeometryFollowsPageAndExtentSize) {
    struct Case {
        u32 page_size, extent, d, interval;
    } cases[] = {
        {4096, 64, 64, 4096},
        {8192, 16, 128, 2048},
        {16384, 8, 256, 2048},
        {32768, 64, 512, 32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page_size);
        ASSERT_EQ(fspace_geometry_set(c.page_size, c.extent), 1);
        EXPECT_EQ(g_page_size, c.page_size);
        EXPECT_EQ(fspace_extent_pages, c.extent);
        EXPECT_EQ(fspace_xdesc_per_page, c.d);
        EXPECT_EQ(fspace_xdesc_interval, c.interval);
        // The descriptors of one page fill its first half after the file header.
        EXPECT_EQ(FSPACE_XDESC_START + FSPACE_XDESC_SIZE * fspace_xdesc_per_page,
                  FSPACE_XDESC_START + c.page_size / 2);
    }
}

TEST_F(LayoutTest, GeometryRefusesSizesThatBreakTheLayout) {
    struct Case {
        u32 page_size, extent;
    } bad[] = {{0, 64}, {2048, 64}, {6144, 64}, {65536, 64}, {4096, 0},
               {4096, 4}, {4096, 12}, {4096, 72}, {8192, 128}};
    // A non-default valid geometry is set first, so a refused call that reset or changed anything
    // would show in the four checks below.
    ASSERT_EQ(fspace_geometry_set(8192, 16), 1);
    for (const Case& c : bad) {
        SCOPED_TRACE(testing::Message() << c.page_size << "/" << c.extent);
        EXPECT_EQ(fspace_geometry_valid(c.page_size, c.extent), 0);
        EXPECT_EQ(fspace_geometry_set(c.page_size, c.extent), 0);
        EXPECT_EQ(g_page_size, 8192u);
        EXPECT_EQ(fspace_extent_pages, 16u);
        EXPECT_EQ(fspace_xdesc_per_page, 128u);
        EXPECT_EQ(fspace_xdesc_interval, 2048u);
    }
}

TEST_F(LayoutTest, DescriptorLookups) {
    struct Case {
        u32 page_size, extent, page, xdesc_page, index, offset, extent_first;
    } cases[] = {
        // Defaults: E 64, D 64, I 4096.
        {4096, 64, 0, 0, 0, 145, 0},
        {4096, 64, 63, 0, 0, 145, 0},
        {4096, 64, 64, 0, 1, 177, 64},
        {4096, 64, 4095, 0, 63, 145 + 32 * 63, 4032},
        {4096, 64, 4096, 4096, 0, 145, 4096},
        {4096, 64, 4100, 4096, 0, 145, 4096},
        {4096, 64, 8200, 8192, 0, 145, 8192},
        // Page size 8192, extents of 16: D 128, I 2048.
        {8192, 16, 15, 0, 0, 145, 0},
        {8192, 16, 16, 0, 1, 177, 16},
        {8192, 16, 2047, 0, 127, 145 + 32 * 127, 2032},
        {8192, 16, 2048, 2048, 0, 145, 2048},
        {8192, 16, 2050, 2048, 0, 145, 2048},
        {8192, 16, 4100, 4096, 0, 145, 4096},
        {8192, 16, 6143, 4096, 127, 145 + 32 * 127, 6128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.page_size << "/" << c.extent << " page " << c.page);
        ASSERT_EQ(fspace_geometry_set(c.page_size, c.extent), 1);
        EXPECT_EQ(fspace_xdesc_page_no(c.page), c.xdesc_page);
        EXPECT_EQ(fspace_xdesc_index(c.page), c.index);
        EXPECT_EQ(fspace_xdesc_offset(c.page), c.offset);
        // extent_first is rebuilt from the descriptor page and offset alone, and the last two
        // checks confirm the page falls inside that extent.
        EXPECT_EQ(fspace_xdesc_extent_first(c.xdesc_page, c.offset), c.extent_first);
        EXPECT_LE(c.extent_first, c.page);
        EXPECT_LT(c.page, c.extent_first + c.extent);
    }
}

// Bit 0 is the most significant bit of the byte; indexes past 7 read as 0.
TEST(LayoutBits, BitGetIsMostSignificantFirst) {
    EXPECT_EQ(fspace_bit_get(0x80, 0), 1u);
    EXPECT_EQ(fspace_bit_get(0x80, 1), 0u);
    EXPECT_EQ(fspace_bit_get(0x01, 7), 1u);
    EXPECT_EQ(fspace_bit_get(0x01, 6), 0u);
    EXPECT_EQ(fspace_bit_get(0xFF, 8), 0u);
    EXPECT_EQ(fspace_bit_get(0xFF, 40), 0u);
}

// A descriptor with the given state and bitmap, at a realistic place.
std::vector<u8> xdesc_bytes(u32 state, std::initializer_list<u8> bitmap) {
    std::vector<u8> d(FSPACE_XDESC_SIZE, 0);
    le_write_u32(d.data() + 16, state);
    size_t i = 0;
    for (u8 b : bitmap) d[24 + i++] = b;
    return d;
}

// FULL counts as in use and FREE and NOUSE as free, whatever the bitmap holds. FRAG, SEG_OWNED and
// unknown states follow bit (page mod E), where a clear bit means in use: 0xEF has only bit 3
// clear.
TEST_F(LayoutTest, InUseRuleByStateAndBit) {
    struct Case {
        u32 state;
        u8 byte0;
        u32 page;  // page number; its bit is page mod E
        int in_use;
    } cases[] = {
        {FSPACE_XDESC_FULL, 0x00, 0, 1},
        {FSPACE_XDESC_FULL, 0xFF, 0, 1},  // FULL holds whatever the bitmap says
        {FSPACE_XDESC_FREE, 0x00, 0, 0},
        {FSPACE_XDESC_FREE, 0xFF, 0, 0},
        {FSPACE_XDESC_NOUSE, 0x00, 0, 0},
        {FSPACE_XDESC_NOUSE, 0xFF, 0, 0},
        {FSPACE_XDESC_FRAG, 0x7F, 0, 1},   // bit 0 clear: in use
        {FSPACE_XDESC_FRAG, 0x7F, 1, 0},   // bit 1 set: free
        {FSPACE_XDESC_FRAG, 0x7F, 64, 1},  // the next extent's first page, same bit
        {FSPACE_XDESC_FRAG, 0xFE, 7, 1},
        {FSPACE_XDESC_FRAG, 0xFE, 6, 0},
        {FSPACE_XDESC_SEG_OWNED, 0x00, 3, 1},
        {FSPACE_XDESC_SEG_OWNED, 0xFF, 3, 0},
        {0, 0xEF, 3, 1},  // an unknown state is answered by the bitmap
        {0, 0xEF, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << " " << int(c.byte0) << " page " << c.page);
        // The other seven bitmap bytes are 0xFF, so only byte 0 decides each case.
        std::vector<u8> d = xdesc_bytes(c.state, {c.byte0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        EXPECT_EQ(fspace_xdesc_page_in_use(d.data(), c.page), c.in_use);
    }
}

TEST_F(LayoutTest, InUseRuleAsksTheRightDescriptorOfAPage) {
    ASSERT_EQ(fspace_geometry_set(8192, 16), 1);
    std::vector<u8> page(8192, 0);
    // Extent 0 FRAG with pages 0 and 9 in use, extent 1 FULL, extent 2 FREE,
    // extent 127 (the last of the page) FRAG with its last page in use, the
    // rest NOUSE.
    for (u32 k = 0; k < fspace_xdesc_per_page; k++) le_write_u32(page.data() + 145 + 32 * k + 16, 1204);
    // 1202 is the value FRAG encodes to, as the literal-offset test below shows. In extent 0, 0x7F
    // clears bit 0 (page 0) and 0xBF clears bit 9 (page 9).
    u8* e0 = page.data() + 145;
    le_write_u32(e0 + 16, 1202);
    e0[24] = 0x7F;
    e0[25] = 0xBF;
    le_write_u32(page.data() + 177 + 16, 1201);
    le_write_u32(page.data() + 209 + 16, 1203);
    // Extent 127 covers pages 2032..2047; 0xFE in its second byte clears bit 15, so only page 2047
    // is in use.
    u8* last = page.data() + 145 + 32 * 127;
    le_write_u32(last + 16, 1202);
    last[24] = 0xFF;
    last[25] = 0xFE;
    struct Case {
        u32 page;
        int in_use;
    } cases[] = {{0, 1},    {1, 0},    {8, 0},    {9, 1},    {15, 0},  {16, 1},   {31, 1},
                 {32, 0},   {47, 0},   {48, 0},   {2032, 0}, {2047, 1}, {2048, 1}, {2049, 0},
                 {4095, 1}, {2050, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        // The descriptor page is asked about every page of its interval;
        // past it the same entries answer for the next interval's pages.
        EXPECT_EQ(fspace_page_in_use(page.data(), c.page), c.in_use);
    }
}

TEST_F(LayoutTest, DescriptorReaders) {
    // 0xF7 clears bit 4 and 0xFE clears bit 63, so exactly two pages are used, which makes the
    // extent neither full nor empty.
    std::vector<u8> d = xdesc_bytes(FSPACE_XDESC_FRAG, {0xF7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE});
    le_write_u32(d.data() + 20, 0xA1B2C3D4);
    EXPECT_EQ(fspace_xdesc_state_get(nullptr, d.data()), FSPACE_XDESC_FRAG);
    EXPECT_EQ(fspace_xdesc_seg_get(nullptr, d.data()), 0xA1B2C3D4u);
    EXPECT_EQ(fspace_xdesc_bit_get(nullptr, d.data(), 4), 0u);
    EXPECT_EQ(fspace_xdesc_bit_get(nullptr, d.data(), 3), 1u);
    EXPECT_EQ(fspace_xdesc_bit_get(nullptr, d.data(), 63), 0u);
    // Index 64 lies past the 64-page extent and reads as 0.
    EXPECT_EQ(fspace_xdesc_bit_get(nullptr, d.data(), 64), 0u);
    EXPECT_EQ(fspace_xdesc_used_count(nullptr, d.data()), 2u);
    // Looking for a used page from hint 10 finds page 63, then wraps to 4.
    EXPECT_EQ(fspace_xdesc_bit_find(nullptr, d.data(), 0, 10), 63u);
    EXPECT_EQ(fspace_xdesc_bit_find(nullptr, d.data(), 0, 0), 4u);
    // The search checks the hint itself first: bit 4 is 0, so looking for a 1 from 4 moves on to
    // 5.
    EXPECT_EQ(fspace_xdesc_bit_find(nullptr, d.data(), 1, 4), 5u);
    EXPECT_FALSE(fspace_xdesc_is_full(nullptr, d.data()));
    EXPECT_FALSE(fspace_xdesc_is_empty(nullptr, d.data()));
}

TEST_F(LayoutTest, BitFindWrapsAndReportsNone) {
    // Only page 3 free.
    std::vector<u8> one_free = xdesc_bytes(FSPACE_XDESC_FRAG, {0x10, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(fspace_xdesc_bit_find(nullptr, one_free.data(), 1, 10), 3u);
    EXPECT_EQ(fspace_xdesc_bit_find(nullptr, one_free.data(), 1, 3), 3u);
    // A hint beyond the extent stays inside it.
    EXPECT_EQ(fspace_xdesc_bit_find(nullptr, one_free.data(), 1, 500), 3u);

    // An all-clear bitmap means all 64 pages are used, so there is no free bit to find.
    std::vector<u8> full = xdesc_bytes(FSPACE_XDESC_FULL, {0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(fspace_xdesc_bit_find(nullptr, full.data(), 1, 10), FSPACE_BIT_NONE);
    EXPECT_TRUE(fspace_xdesc_is_full(nullptr, full.data()));
    EXPECT_EQ(fspace_xdesc_used_count(nullptr, full.data()), 64u);

    // With extents of 16 only the first two bytes count.
    ASSERT_EQ(fspace_geometry_set(8192, 16), 1);
    // Bits 16..63 are clear, but E is 16, so they are ignored and no used page is found.
    std::vector<u8> short_ext = xdesc_bytes(FSPACE_XDESC_FREE, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(fspace_xdesc_is_empty(nullptr, short_ext.data()));
    EXPECT_EQ(fspace_xdesc_bit_find(nullptr, short_ext.data(), 0, 5), FSPACE_BIT_NONE);
}

TEST(LayoutPage, FreshPageHeader) {
    // Without the fixture this relies on the geometry still being 4096.
    ASSERT_EQ(g_page_size, 4096u);
    // The 0xAB fill shows any byte the init leaves unwritten.
    std::vector<u8> frame(4096, 0xAB);
    fspace_page_init(nullptr, frame.data(), 0x0102, 0x0304, 0x05060708, PAGE_TYPE_FILE_HDR);
    // Group and file are u16 at 0 and 2 and the page number is u32 at 4. The prev and next links
    // are six 0xFF bytes each at 8 and 14, and the type is a u32 at 20; everything after is
    // zeroed.
    const u8 head[24] = {0x02, 0x01, 0x04, 0x03, 0x08, 0x07, 0x06, 0x05, 0xFF, 0xFF, 0xFF, 0xFF,
                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 19,   0,    0,    0};
    EXPECT_EQ(memcmp(frame.data(), head, sizeof head), 0);
    for (size_t i = sizeof head; i < frame.size(); i++) ASSERT_EQ(frame[i], 0) << "byte " << i;

    page_hdr_t h;
    page_hdr_read(frame.data(), &h);
    EXPECT_EQ(h.group_id, 0x0102);
    EXPECT_EQ(h.file_id, 0x0304);
    EXPECT_EQ(h.page_no, 0x05060708u);
    EXPECT_TRUE(page_link_is_null(h.prev));
    EXPECT_TRUE(page_link_is_null(h.next));
    EXPECT_EQ(h.page_type, 19u);
    EXPECT_EQ(h.checksum, 0u);
    EXPECT_EQ(h.lsn, 0u);
    EXPECT_EQ(page_trailer_lsn_get(frame.data(), 4096), 0u);
}

TEST(LayoutPage, HeaderAndTrailerAtLiteralOffsets) {
    const u32 ps = 8192;
    std::vector<u8> page(ps, 0);
    // Fields in order: group, file, page number, prev link, next link, type, checksum, LSN; the
    // LSN is then stored separately.
    page_hdr_t h = {7, 3, 0x00ABCDEF, {2, 0x11223344}, {PAGE_NULL_FILE, 5}, 18, 0xCAFEBABE, 0};
    page_hdr_write(page.data(), &h);
    // The LSN goes both into header bytes 28..35 and into the last 8 bytes of the page, which the
    // second memcmp checks.
    page_lsn_store(page.data(), ps, 0x0102030405060708ull);

    const u8 expect[36] = {7,    0,    3,    0,    0xEF, 0xCD, 0xAB, 0,    2,    0,    0x44, 0x33,
                           0x22, 0x11, 0xFF, 0xFF, 5,    0,    0,    0,    18,   0,    0,    0,
                           0xBE, 0xBA, 0xFE, 0xCA, 8,    7,    6,    5,    4,    3,    2,    1};
    EXPECT_EQ(memcmp(page.data(), expect, 36), 0);
    EXPECT_EQ(memcmp(page.data() + ps - 8, expect + 28, 8), 0);
    for (u32 i = 36; i < ps - 8; i++) ASSERT_EQ(page[i], 0) << "byte " << i;

    EXPECT_EQ(page_lsn_get(page.data()), 0x0102030405060708ull);
    EXPECT_EQ(page_trailer_lsn_get(page.data(), ps), 0x0102030405060708ull);
    page_link_t prev = page_prev_get(page.data());
    EXPECT_EQ(prev.file_id, 2);
    EXPECT_EQ(prev.page_no, 0x11223344u);
    EXPECT_FALSE(page_link_is_null(prev));
    // A file of 0xFFFF makes a link null whatever its page field holds.
    page_link_t next = page_next_get(page.data());
    EXPECT_EQ(next.page_no, 5u);
    EXPECT_TRUE(page_link_is_null(next));
}

TEST(LayoutPage, UnformattedPagesAreRecognised) {
    std::vector<u8> page(4096, 0);
    // A page counts as formatted when the page number at offset 4 matches the one asked about, so
    // an all-zero page passes only as page 0.
    EXPECT_TRUE(page_is_formatted(page.data(), 0));   // page 0 legitimately reads 0
    EXPECT_FALSE(page_is_formatted(page.data(), 5));  // an extension that was never formatted
    le_write_u32(page.data() + 4, 5);
    EXPECT_TRUE(page_is_formatted(page.data(), 5));
}

// A descriptor page written through the layout's writers and read back
// through literal offsets, so a mistake the writer and reader shared shows.
TEST_F(LayoutTest, FileHeaderAndDescriptorsAtLiteralOffsets) {
    std::vector<u8> page0(4096, 0);
    fspace_page_init(nullptr, page0.data(), 0, 0, 0, PAGE_TYPE_FILE_HDR);
    // The file header sits at 137..144: size at 137 and the free page number at 141, both u32
    // little-endian.
    fspace_file_hdr_t fh = {0x00012345, 0x00000C40};
    fspace_file_hdr_write(page0.data(), &fh);
    fspace_xdesc_t d = {};
    for (int i = 0; i < 16; i++) d.node[i] = static_cast<u8>(0xF0 + i);
    d.state = FSPACE_XDESC_FRAG;
    d.seg_id = 9;
    const u8 bm[8] = {0x00, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    memcpy(d.bitmap, bm, 8);
    // Descriptor 2 covers pages 128..191 under the 4096/64 geometry.
    fspace_xdesc_write(page0.data() + 145 + 32 * 2, &d);

    EXPECT_EQ(page0[137], 0x45);
    EXPECT_EQ(page0[138], 0x23);
    EXPECT_EQ(page0[139], 0x01);
    EXPECT_EQ(page0[140], 0x00);
    EXPECT_EQ(page0[141], 0x40);
    EXPECT_EQ(page0[142], 0x0C);
    EXPECT_EQ(page0[143], 0x00);
    EXPECT_EQ(page0[144], 0x00);
    // Descriptor 2 starts at 145 + 64 = 209: node 209..224, state 225, segment 229, bitmap 233.
    EXPECT_EQ(page0[209], 0xF0);
    EXPECT_EQ(page0[224], 0xFF);
    EXPECT_EQ(page0[225], 0xB2);  // 1202 = 0x04B2
    EXPECT_EQ(page0[226], 0x04);
    EXPECT_EQ(page0[227], 0);
    EXPECT_EQ(page0[229], 9);
    EXPECT_EQ(memcmp(page0.data() + 233, bm, 8), 0);
    // Byte 241 starts descriptor 3, which the write must not touch.
    EXPECT_EQ(page0[241], 0);

    fspace_file_hdr_t fh2;
    fspace_file_hdr_read(page0.data(), &fh2);
    EXPECT_EQ(fh2.size, fh.size);
    EXPECT_EQ(fh2.free_pageno, fh.free_pageno);
    fspace_xdesc_t d2;
    // Page 128 maps to descriptor 2, so this reads back the entry written above.
    fspace_xdesc_read(fspace_xdesc_in_page(page0.data(), 128), &d2);
    EXPECT_EQ(memcmp(&d2.node, d.node, 16), 0);
    EXPECT_EQ(d2.state, d.state);
    EXPECT_EQ(d2.seg_id, d.seg_id);
    EXPECT_EQ(memcmp(d2.bitmap, bm, 8), 0);
    // Page 128 + 0 in use (bit clear), 128 + 9 free, 128 + 16 in use.
    EXPECT_EQ(fspace_page_in_use(page0.data(), 128), 1);
    EXPECT_EQ(fspace_page_in_use(page0.data(), 137), 0);
    EXPECT_EQ(fspace_page_in_use(page0.data(), 144), 1);
    EXPECT_EQ(fspace_page_in_use(page0.data(), 191), 0);
}

}  // namespace
