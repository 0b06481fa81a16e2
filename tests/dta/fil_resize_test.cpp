// Fitting files to the size their page 0 records, and the header reader it
// goes through, from page images written at literal offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dta/fil.h"
#include "dta/fspace_hdr.h"
#include "fil_test_util.h"
#include "util/util_byte.h"

namespace {

using namespace fil_test;

// Each kind changes one field of a well-formed page 0. In the table, every kind but P0_GOOD keeps
// the file's length and expects the trace line.
enum page0_kind_t {
    P0_GOOD,         // names the file, records hdr pages, free_pageno 8
    P0_ZERO,         // all zero
    P0_OTHER_FILE,   // names the next file id of the group
    P0_OTHER_GROUP,  // names group + 1
    P0_XDESC_TYPE,   // a descriptor page's type
    P0_PAGE_NO,      // page number 4
    P0_BELOW_FREE,   // size below free_pageno
    P0_SIZE_ZERO,    // size 0 and free_pageno 0
};

// os_pages is the file's length as written and hdr the size page 0 records. For example, {0, 0, 8,
// P0_GOOD, 12, 12} is an 8-page file whose header says 12, expected to grow to 12.
struct resize_case_t {
    const char* what;
    u16 group_id;
    u16 file_id;
    u32 os_pages;
    page0_kind_t kind;
    u32 hdr;
    u32 want_pages;  // length after the resize
    bool traced;     // a trace line names the file as left alone
};

// No two cases share a group and file id, so each has its own path and registration. The redo log
// group's file (group 2) keeps its 12 pages although its header says 8, with no trace line.
const resize_case_t RESIZE_CASES[] = {
    {"shorter than its header grows", 0, 0, 8, P0_GOOD, 12, 12, false},
    {"longer than its header is cut", 0, 1, 12, P0_GOOD, 8, 8, false},
    {"as long as its header", 0, 2, 10, P0_GOOD, 10, 10, false},
    {"of length 0", 0, 3, 0, P0_GOOD, 0, 0, false},
    {"with a zeroed page 0", 0, 4, 10, P0_ZERO, 0, 10, true},
    {"with another file's page 0", 0, 5, 10, P0_OTHER_FILE, 8, 10, true},
    {"with another group's page 0", 0, 6, 10, P0_OTHER_GROUP, 8, 10, true},
    {"with a descriptor page's type", 0, 7, 10, P0_XDESC_TYPE, 8, 10, true},
    {"with a page number that is not 0", 0, 8, 10, P0_PAGE_NO, 8, 10, true},
    {"recording less than its formatted extents", 0, 9, 20, P0_BELOW_FREE, 8, 20, true},
    {"recording a size of 0", 0, 10, 10, P0_SIZE_ZERO, 0, 10, true},
    {"of the second group, shorter", 1, 0, 4, P0_GOOD, 10, 10, false},
    {"of the redo log group", 2, 0, 12, P0_GOOD, 8, 12, false},
};

// Pages 1 and up are blank pages carrying the file's ids; page 0 is written according to the
// case's kind.
std::vector<uint8_t> case_image(const resize_case_t& c) {
    std::vector<uint8_t> image(static_cast<size_t>(c.os_pages) * PS);
    for (u32 p = 1; p < c.os_pages; p++) blank_fill(image.data() + static_cast<size_t>(p) * PS, c.group_id, c.file_id, p);
    // A file of length 0 has no page 0 to write, so the image stays empty.
    if (c.os_pages == 0) return image;
    u8* p0 = image.data();
    switch (c.kind) {
        case P0_GOOD: page0_fill(p0, c.group_id, c.file_id, 0, 19, c.hdr, EXTENT); break;
        case P0_ZERO: memset(p0, 0, PS); break;
        case P0_OTHER_FILE: page0_fill(p0, c.group_id, c.file_id + 1, 0, 19, c.hdr, EXTENT); break;
        case P0_OTHER_GROUP: page0_fill(p0, c.group_id + 1, c.file_id, 0, 19, c.hdr, EXTENT); break;
        case P0_XDESC_TYPE: page0_fill(p0, c.group_id, c.file_id, 0, 18, c.hdr, EXTENT); break;
        case P0_PAGE_NO: page0_fill(p0, c.group_id, c.file_id, 4, 19, c.hdr, EXTENT); break;
        // With the table's hdr 8, page 0 records a size of 8 below a free_pageno of 16.
        case P0_BELOW_FREE: page0_fill(p0, c.group_id, c.file_id, 0, 19, c.hdr, 16); break;
        case P0_SIZE_ZERO: page0_fill(p0, c.group_id, c.file_id, 0, 19, 0, 0); break;
    }
    return image;
}

class FilResize : public FilTest {
protected:
    std::string case_path(const resize_case_t& c) {
        return dir.path("f" + std::to_string(c.group_id) + "_" + std::to_string(c.file_id) + ".dbf");
    }
    // Groups 1 and 2 must exist before their files are registered. Each file is written to disk
    // before fil_file_create registers it.
    void register_cases() {
        db_make();
        ASSERT_NE(fil_group_create(5, "ROLL", 1), nullptr);
        ASSERT_NE(fil_group_create(5, "RLOG", 2), nullptr);
        for (const resize_case_t& c : RESIZE_CASES) {
            std::vector<uint8_t> image = case_image(c);
            ASSERT_TRUE(zt_test::write_file(case_path(c), image.data(), image.size()));
            ASSERT_NE(fil_file_create(5, c.group_id, case_path(c).c_str(), c.file_id), nullptr);
        }
    }
};

TEST_F(FilResize, FilesAreFittedToTheSizeTheirPageZeroRecords) {
    register_cases();
    // One resize covers every case's file, so the trace is read once afterwards.
    fil_db_files_resize(5);
    std::string trace = zt_test::read_text(dir.trace_log());
    for (const resize_case_t& c : RESIZE_CASES) {
        SCOPED_TRACE(c.what);
        // The image is rebuilt rather than kept, since case_image gives the same bytes for the
        // same case.
        std::vector<uint8_t> before = case_image(c);
        std::vector<uint8_t> after = zt_test::read_file(case_path(c));
        // This is an ASSERT, so a wrong length stops the case before pages are compared by index.
        ASSERT_EQ(after.size(), static_cast<size_t>(c.want_pages) * PS);
        // For the redo log group, only the length on disk is checked.
        if (c.group_id != FIL_GROUP_RLOG) {
            EXPECT_EQ(fil_file_size_get(5, c.group_id, c.file_id), c.want_pages);
        }
        // What was there stays; what grew is blank, with the file's ids.
        size_t kept = std::min(before.size(), after.size());
        // Only the shared prefix is compared. A file cut from 12 to 8 pages compares its first 8
        // pages; one grown from 8 to 12 compares all 8 it had.
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(kept), after.begin()));
        // This loop runs only for a grown file: from 8 to 12 pages it checks pages 8 to 11.
        for (u32 p = c.os_pages; p < c.want_pages; p++) EXPECT_TRUE(page_is_blank(after, c.group_id, c.file_id, p)) << p;
        std::string line = "page 0 of database 5, group " + std::to_string(c.group_id) + ", file " +
                           std::to_string(c.file_id) + " does not record its size";
        // The line must be present exactly for traced cases, so a well-formed page 0 produces
        // none.
        EXPECT_EQ(trace.find(line) != std::string::npos, c.traced);
    }
    // The redo log's file was not even opened.
    EXPECT_EQ(file_open_flag(5, 2, 0), 0u);
}

// The missing file is registered though it was never written. The resize must not create it, yet
// it still grows the 4-page file whose header says 10.
TEST_F(FilResize, AFileThatCannotBeOpenedIsPassedOver) {
    db_make();
    std::string missing = dir.path("missing.dbf");
    std::string shorter = data_file_make(dir.path("short.dbf"), 0, 1, 4, 10);
    ASSERT_NE(fil_file_create(5, 0, missing.c_str(), 0), nullptr);
    ASSERT_NE(fil_file_create(5, 0, shorter.c_str(), 1), nullptr);
    fil_db_files_resize(5);
    EXPECT_FALSE(zt_test::file_exists(missing));
    EXPECT_EQ(zt_test::file_size(shorter), 10ull * PS);
    EXPECT_NE(zt_test::read_text(dir.trace_log()).find("can't open data file " + missing), std::string::npos);
    // Database 77 is not registered; the call only has to return.
    fil_db_files_resize(77);  // no such database
}

// Every byte of the two values differs, so a read at the wrong offset or in the wrong byte order
// gives a different number.
TEST_F(FilResize, HeaderFieldsAreReadFromPageZero) {
    db_make();
    ASSERT_NE(fil_group_create(5, "RLOG", 2), nullptr);
    std::string path = dir.path("a.dbf");
    std::vector<uint8_t> image(4 * PS);
    page0_fill(image.data(), 0, 0, 0, 19, 0x04030201, 0x08070605);
    ASSERT_TRUE(zt_test::write_file(path, image.data(), image.size()));
    ASSERT_NE(fil_file_create(5, 0, path.c_str(), 0), nullptr);
    EXPECT_EQ(fspace_file_hdr_field_get(5, 0, 0, 0), 0x04030201u);
    EXPECT_EQ(fspace_file_hdr_field_get(5, 0, 0, 4), 0x08070605u);
    // Any other n reads nothing: n 1 would straddle the two fields.
    for (u32 n : {1u, 2u, 3u, 5u, 8u, 137u, 0xFFFFFFFFu}) EXPECT_EQ(fspace_file_hdr_field_get(5, 0, 0, n), FSPACE_FIELD_NONE) << n;
    // Nothing is read for the redo log's group: its file need not exist.
    std::string redo = dir.path("redo.log");
    // The redo file is registered at a path that is never written.
    ASSERT_NE(fil_file_create(5, 2, redo.c_str(), 0), nullptr);
    EXPECT_EQ(fspace_file_hdr_field_get(5, 2, 0, 0), FSPACE_FIELD_NONE);
    EXPECT_EQ(zt_test::read_text(dir.trace_log()).find(redo), std::string::npos);
    EXPECT_EQ(file_open_flag(5, 2, 0), 0u);
    // File 9 is not registered and database 6 was never created, so both read nothing.
    EXPECT_EQ(fspace_file_hdr_field_get(5, 0, 9, 0), FSPACE_FIELD_NONE);
    EXPECT_EQ(fspace_file_hdr_field_get(6, 0, 0, 0), FSPACE_FIELD_NONE);
}

// The buffer pool's copy of page 0, as its hook hands it over.
struct pool_copy_t {
    // calls counts every hook invocation; the other fields keep the last call's arguments.
    int calls = 0;
    u16 db = 0, group = 0, file = 0;
    // page_no starts at 99 so that a call asking for page 0 can be told apart from no call.
    u32 page_no = 99, n = 0;
    // While answer is 0 the hook returns 0 and copies nothing.
    int answer = 1;
    u32 size = 0;
};
// The hook gets no context argument, so its record is global and reset by each test.
pool_copy_t g_pool;

int pool_copy(u16 db_id, u16 group_id, u16 file_id, u32 page_no, u8* out, u32 n) {
    g_pool.calls++;
    g_pool.db = db_id;
    g_pool.group = group_id;
    g_pool.file = file_id;
    g_pool.page_no = page_no;
    g_pool.n = n;
    if (!g_pool.answer) return 0;
    std::vector<uint8_t> page(PS);
    page0_fill(page.data(), group_id, file_id, 0, 19, g_pool.size, EXTENT);
    memcpy(out, page.data(), n);
    return 1;
}

TEST_F(FilResize, ARunningPoolIsAskedForPageZero) {
    db_make();
    // On disk the file is 16 pages and its header says 16.
    std::string path = data_file_make(dir.path("a.dbf"), 0, 3, 16, 16);
    ASSERT_NE(fil_file_create(5, 0, path.c_str(), 3), nullptr);
    g_pool = {};
    g_pool.size = 12;
    fspace_page_copy_hook_set(pool_copy);
    // The 12 comes from the hook's copy, not the 16 on disk.
    EXPECT_EQ(fspace_file_hdr_field_get(5, 0, 3, 0), 12u);
    EXPECT_EQ(g_pool.calls, 1);
    EXPECT_EQ(g_pool.db, 5);
    EXPECT_EQ(g_pool.file, 3);
    EXPECT_EQ(g_pool.page_no, 0u);
    EXPECT_EQ(g_pool.n, FSPACE_FILE_HDR_PREFIX);
    // The resize fits the file to the header in memory, not the one on disk.
    fil_db_files_resize(5);
    // The 16-page file is cut to the 12 pages the hook reported.
    EXPECT_EQ(zt_test::file_size(path), 12ull * PS);
    g_pool.answer = 0;
    // A hook that declines yields no value; the page on disk is not read instead.
    EXPECT_EQ(fspace_file_hdr_field_get(5, 0, 3, 4), FSPACE_FIELD_NONE);
    fspace_page_copy_hook_set(nullptr);
    // With the hook cleared, page 0 is read from disk again and gives 16.
    EXPECT_EQ(fspace_file_hdr_field_get(5, 0, 3, 0), 16u);
}

}  // namespace
