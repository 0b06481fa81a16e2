/*
 * Checks log addresses built from a window, a page within the window and a byte offset on the
 * page, for pages of 512, 1024 and 2048 bytes. The parameterised fixture sets the global page size
 * for each run and restores 512 afterwards. The cases cover which sizes are accepted, window and
 * header page counts, normalising an offset at or before the 16-byte page header to the end of the
 * page before, carrying whole windows, address order, page distance, the byte layout of the page
 * header, and locating an address as a page or byte offset in a log file.
 */
#include "rlog/rlog3_addr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "test_dir.h"
#include "util/util_byte.h"

namespace {

// These three sizes are the only valid ones, and each TEST_P runs once for each of them.
const u32 kPageSizes[] = {512, 1024, 2048};

// Runs each test at every log page size and restores the default after.
class LogPageSizeTest : public ::testing::TestWithParam<u32> {
protected:
    // W is the number of pages in a 2^28-byte window and H is the number of pages in the 4096-byte
    // file header. At P = 512 these are 524288 and 8, matching the WindowAndHeaderPages table.
    void SetUp() override {
        ASSERT_EQ(rlog3_page_size_set(GetParam()), 1);
        P = GetParam();
        W = (1u << 28) / P;
        H = 4096 / P;
    }
    // The page size is the global g_rlog_page_size, so each test restores 512 for the tests that
    // follow it.
    void TearDown() override { rlog3_page_size_set(512); }
    u32 P = 0, W = 0, H = 0;
};

// Builds an expected address directly, with no normalisation: the page goes above bit 12 and the
// offset fills the low 12 bits. For example, addr(2, 7, 100) is lsn_make(2, 28772).
lsn_t addr(u32 w, u32 q, u32 o) { return lsn_make(w, (q << 12) | o); }

TEST(LogPageSize, OnlySizesTheAddressFormHolds) {
    for (u32 ok : kPageSizes) EXPECT_EQ(rlog3_page_size_valid(ok), 1) << ok;
    for (u32 bad : {0u, 256u, 513u, 4096u, 8192u}) {
        EXPECT_EQ(rlog3_page_size_valid(bad), 0) << bad;
        EXPECT_EQ(rlog3_page_size_set(bad), 0) << bad;
        // A rejected size must leave the global untouched, not zero it or half-set it.
        EXPECT_EQ(g_rlog_page_size, 512u);
    }
}

TEST(LogPageSize, WindowAndHeaderPages) {
    struct Case {
        u32 page_size, window_pages, hdr_pages;
    } cases[] = {{512, 524288, 8}, {1024, 262144, 4}, {2048, 131072, 2}};
    for (const Case& c : cases) {
        ASSERT_EQ(rlog3_page_size_set(c.page_size), 1);
        EXPECT_EQ(rlog3_window_pages(), c.window_pages);
        EXPECT_EQ(rlog3_hdr_pages(), c.hdr_pages);
    }
    rlog3_page_size_set(512);
}

// An offset of 16 or less ends the previous page at offset P. Normalising comes before the window
// carry: for 3/(2W+1)/16, normalising gives 3/2W/P, and carrying two windows gives 5/0/P.
TEST_P(LogPageSizeTest, BuildingAnAddressAtWindowEdges) {
    struct Case {
        u32 w, p, o;
        u32 ew, eq, eo;  // expected window, page, offset
    } cases[] = {
        {2, 7, 100, 2, 7, 100},              // plain
        {2, 7, 17, 2, 7, 17},                // first data byte stays on its page
        {2, 7, 16, 2, 6, P},                 // just after the header: end of the page before
        {2, 7, 0, 2, 6, P},
        {2, 0, 16, 1, W - 1, P},             // first page of a window: end of the last page before
        {0, 0, 16, 0, 0, 16},                // the stream's start has no page before it
        {0, 0, 0, 0, 0, 0},
        {3, W + 5, 100, 4, 5, 100},          // whole windows carry into the window number
        {3, W, 16, 3, W - 1, P},             // normalised before the carry
        {3, 2 * W + 1, 16, 5, 0, P},
        {1, W - 1, static_cast<u16>(P), 1, W - 1, P},  // end of a window's last page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "/" << c.p << "/" << c.o);
        lsn_t a = rlog3_lsn_from_pos(c.w, c.p, static_cast<u16>(c.o));
        EXPECT_EQ(a, addr(c.ew, c.eq, c.eo));
        EXPECT_EQ(rlog3_lsn_window(a), c.ew);
        EXPECT_EQ(rlog3_lsn_page(a), c.eq);
        EXPECT_EQ(rlog3_lsn_offset(a), c.eo);
    }
}

TEST_P(LogPageSizeTest, AddressOrderIsStreamOrder) {
    // The end of a window's last page comes before the first data of the next window.
    lsn_t end_of_window = rlog3_lsn_from_pos(4, W - 1, static_cast<u16>(P));
    lsn_t next_data = rlog3_lsn_from_pos(5, 0, 17);
    EXPECT_LT(lsn_cmp(end_of_window, next_data), 0);
    // Offset 16 on page 0 of window 5 normalises to the end of window 4, so both name one address.
    EXPECT_EQ(rlog3_lsn_from_pos(5, 0, 16), end_of_window);
}

// Counts the pages from a to b, both ends included. From 1/3 to 3/2 that is (W - 3) + W + 3 = 2W
// pages, and equal addresses count as 0.
TEST_P(LogPageSizeTest, PageDistanceCountsBothEnds) {
    struct Case {
        lsn_t a, b;
        u64 pages;
    } cases[] = {
        {addr(1, 5, 100), addr(1, 5, 100), 0},
        {addr(1, 5, 20), addr(1, 5, 100), 1},
        {addr(1, 5, 100), addr(1, 6, 20), 2},
        {addr(1, W - 1, P), addr(2, 0, 20), 2},
        {addr(1, 3, 20), addr(3, 2, 20), 2ull * W},
        {addr(2, 0, 20), addr(1, 9, 20), 0},  // b before a: nothing to count
    };
    for (const Case& c : cases) EXPECT_EQ(rlog3_lsn_page_distance(c.a, c.b), c.pages);
}

// The window is stored in bytes 0 to 3 and the page in bytes 4 to 7. A page number of W or more
// carries into the window, so 7/(3W + 2) is stored as 10/2.
TEST_P(LogPageSizeTest, FreshPageHeaderRollsIntoTheNextWindow) {
    std::vector<u8> page(P, 0xEE);
    rlog3_page_hdr_init(page.data(), 7, W - 1, 0xA1B2C3D4);
    EXPECT_EQ(le_read_u32(page.data()), 7u);
    EXPECT_EQ(le_read_u32(page.data() + 4), W - 1);
    rlog3_page_hdr_init(page.data(), 7, W, 0xA1B2C3D4);
    EXPECT_EQ(le_read_u32(page.data()), 8u);
    EXPECT_EQ(le_read_u32(page.data() + 4), 0u);
    rlog3_page_hdr_init(page.data(), 7, 3 * W + 2, 1);
    EXPECT_EQ(le_read_u32(page.data()), 10u);
    EXPECT_EQ(le_read_u32(page.data() + 4), 2u);
    // Only the 16 header bytes are written.
    EXPECT_EQ(page[16], 0xEE);
}

// The fresh header puts 16 in the used field at bytes 8 and 9, 0 in the mtr-end field at bytes 10
// and 11, and the magic in bytes 12 to 15. The page field is 32 bits wide, so 0x0A0B fills bytes 4
// to 7.
TEST(LogPageHeader, FieldsAtLiteralOffsets) {
    u8 page[512];
    memset(page, 0, sizeof page);
    rlog3_page_hdr_init(page, 0x01020304, 0x0A0B, 0x55667788);
    const u8 fresh[16] = {0x04, 0x03, 0x02, 0x01, 0x0B, 0x0A, 0, 0,
                          16,   0,    0,    0,    0x88, 0x77, 0x66, 0x55};
    EXPECT_EQ(memcmp(page, fresh, 16), 0);

    rlog3_page_used_set(page, 0x01F0);
    rlog3_page_mtr_end_set(page, 0x0123);
    rlog3_page_magic_set(page, 0xDEADBEEF);
    rlog3_page_window_set(page, 0x11);
    rlog3_page_no_set(page, 0x22);
    const u8 changed[16] = {0x11, 0, 0, 0, 0x22, 0, 0, 0, 0xF0, 0x01, 0x23, 0x01, 0xEF, 0xBE, 0xAD, 0xDE};
    EXPECT_EQ(memcmp(page, changed, 16), 0);
    EXPECT_EQ(rlog3_page_used_get(page), 0x01F0);
    EXPECT_EQ(rlog3_page_mtr_end_get(page), 0x0123);
    EXPECT_EQ(rlog3_page_magic_get(page), 0xDEADBEEFu);
    for (size_t i = 16; i < sizeof page; i++) ASSERT_EQ(page[i], 0);
}

// The page pointer comes from data plus index times the current page size, so one buffer serves
// all three sizes.
TEST(LogBuffer, PageIOfABufferFollowsTheLogPageSize) {
    std::vector<u8> mem(8 * 2048);
    rlog3_buf_t buf = {};
    buf.data = mem.data();
    for (u32 ps : kPageSizes) {
        ASSERT_EQ(rlog3_page_size_set(ps), 1);
        EXPECT_EQ(rlog3_buf_page(&buf, 0), mem.data());
        EXPECT_EQ(rlog3_buf_page(&buf, 5), mem.data() + 5 * ps);
    }
    rlog3_page_size_set(512);
}

// Gives the page of an address in a file whose first log page, page q0 of window w0, follows H
// header pages. LSN_NULL and addresses before the file give H. For 4/(W-2), the address 5/1 lies
// three pages on, so H + 3.
TEST_P(LogPageSizeTest, PageOfAnAddressInAFile) {
    struct Case {
        lsn_t a;
        u32 w0, q0;
        u64 page;
    } cases[] = {
        {LSN_NULL, 4, 10, H},
        {addr(4, 9, 100), 4, 10, H},   // before the file
        {addr(3, W - 1, 20), 4, 0, H},
        {addr(4, 10, 20), 4, 10, H},
        {addr(4, 13, P), 4, 10, H + 3},
        {addr(5, 1, 20), 4, W - 2, H + 3},  // across a window boundary
        {addr(6, 0, 20), 4, 0, H + 2ull * W},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.a);
        EXPECT_EQ(rlog3_lsn_file_page(c.a, c.w0, c.q0), c.page);
    }
}

class LogFileOffsetTest : public LogPageSizeTest {
protected:
    // A log file whose first log page is page q0 of window w0.
    os_file_t make_log(u32 w0, u32 q0) {
        // The file is a zeroed 4096-byte header followed by two log pages, and only the first log
        // page gets a header, which gives the file's start.
        std::vector<u8> bytes(4096 + 2 * P, 0);
        rlog3_page_hdr_init(bytes.data() + 4096, w0, q0, 77);
        std::string path = dir.path("work/t.log");
        EXPECT_TRUE(zt_test::write_file(path, bytes.data(), bytes.size()));
        return os_file_open_existing(path.c_str(), OS_FILE_SYNC);
    }
    zt_test::TestDir dir;
};

// An address anywhere on the page just before the file's first page maps to offset 0. Any earlier
// address, or one on the first page, maps to 4096. A later address maps to 4096 + n * P, where n
// is its page distance from q0.
TEST_P(LogFileOffsetTest, OffsetOfAnAddressInAnOpenFile) {
    struct Case {
        u32 w0, q0;
        lsn_t a;
        i64 offset;
    } cases[] = {
        // a ends the page right before the file's first page.
        {4, 10, addr(4, 9, P), 0},
        {4, 10, addr(4, 9, 40), 0},
        {5, 0, addr(4, W - 1, P), 0},  // across a window boundary
        // One window and one page earlier is not the page right before.
        {5, 10, addr(4, 9, 40), 4096},
        {5, 1, addr(4, 0, 40), 4096},
        {4, 10, addr(4, 3, 40), 4096},
        {4, 10, addr(2, 50, 40), 4096},
        // Inside the file.
        {4, 10, addr(4, 10, 40), 4096},
        {4, 10, addr(4, 12, 40), 4096 + 2 * static_cast<i64>(P)},
        {4, W - 2, addr(5, 1, 40), 4096 + 3 * static_cast<i64>(P)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w0 << "/" << c.q0 << " a " << std::hex << c.a);
        os_file_t f = make_log(c.w0, c.q0);
        ASSERT_NE(f, OS_FILE_NONE);
        EXPECT_EQ(rlog3_file_lsn_offset(f, c.a), c.offset);
        os_file_close(f);
    }
}

// A file with only its 4096-byte header has no first log page to read, so the result is -1 rather
// than an offset of 0. A missing file handle also gives -1.
TEST_P(LogFileOffsetTest, UnreadableFirstPageIsAFailureNotZero) {
    std::vector<u8> only_header(4096, 0);
    std::string path = dir.path("work/short.log");
    ASSERT_TRUE(zt_test::write_file(path, only_header.data(), only_header.size()));
    os_file_t f = os_file_open_existing(path.c_str(), OS_FILE_SYNC);
    ASSERT_NE(f, OS_FILE_NONE);
    EXPECT_EQ(rlog3_file_lsn_offset(f, addr(0, 5, 40)), -1);
    os_file_close(f);
    EXPECT_EQ(rlog3_file_lsn_offset(OS_FILE_NONE, addr(0, 5, 40)), -1);
}

INSTANTIATE_TEST_SUITE_P(PageSizes, LogPageSizeTest, ::testing::ValuesIn(kPageSizes));
INSTANTIATE_TEST_SUITE_P(PageSizes, LogFileOffsetTest, ::testing::ValuesIn(kPageSizes));

}  // namespace
